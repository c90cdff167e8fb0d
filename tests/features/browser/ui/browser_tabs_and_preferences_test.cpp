// The browser's tab set and its switches over a real preference file.

#include "features/browser/ui/browser_preferences.h"
#include "features/browser/ui/browser_tab_notifier.h"

#include "core/preferences/preference_store.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

namespace app::browser {
namespace {

using ::app::testing::awaitTask;

// Exercises the tab list through its state and change signal, and the browser's switches through a
// store kept in a JSON file in a temporary directory. The tab tests keep ids or a copy of the
// state from before an operation and compare them with the state after it, while expectOneActive
// checks that the active flags and activeTab() agree. The preference tests call the fixture's
// open() more than once on the same path, so a later instance reads what an earlier one stored.
// Asynchronous steps are awaited before the next expectation runs.
QStringList ids(const BrowserTabState& state) {
  QStringList out;
  for (const BrowserTab& tab : state.tabs) out << tab.id;
  return out;
}

// Counts the flags on the tabs and then checks the tab that the state itself names, since the two
// could drift apart. The ASSERT guards the dereference after it and leaves only this helper, not
// the calling test.
void expectOneActive(const BrowserTabState& state) {
  int active = 0;
  for (const BrowserTab& tab : state.tabs) active += tab.isActive ? 1 : 0;
  EXPECT_EQ(active, 1);
  ASSERT_TRUE(state.activeTab());
  EXPECT_TRUE(state.activeTab()->isActive);
}

TEST(BrowserTabNotifier, StartsWithOneBlankTabAndCapsAtTen) {
  BrowserTabNotifier tabs([] { return QStringLiteral("Fresh"); });
  ASSERT_EQ(tabs.state().tabs.size(), 1);
  const BrowserTab first = tabs.state().tabs.first();
  EXPECT_EQ(first.url, QStringLiteral("about:blank"));
  EXPECT_EQ(first.title, QStringLiteral("Fresh"));
  // QUuid::fromString gives a null id for text it cannot parse, so this proves the id is a
  // well-formed UUID before its version is read.
  EXPECT_FALSE(QUuid::fromString(first.id).isNull());
  EXPECT_EQ(QUuid::fromString(first.id).version(), QUuid::Random);
  // Counts from 1 because the constructor has already made the first tab, so the loop ends exactly
  // at the limit.
  for (int i = 1; i < BrowserTabState::kMaxTabs; ++i) ASSERT_TRUE(tabs.addTab());
  // Attached after the list is full, so the count covers the refused tab alone.
  QSignalSpy changes(&tabs, &BrowserTabNotifier::changed);
  const BrowserTabState before = tabs.state();
  EXPECT_EQ(tabs.addTab(), std::nullopt);
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(ids(tabs.state()), ids(before));
  // Each added tab becomes the active one, so the last tab is active here and the refused call
  // must leave it so.
  EXPECT_EQ(tabs.state().activeTabId, before.tabs.last().id);
  expectOneActive(tabs.state());
}

TEST(BrowserTabNotifier, ClosingPicksTheNeighbour) {
  struct Case {
    int active;  // index of A, B, C
    int closed;
    int expectedActive;  // index in the original list
  };
  // Closing the active B (1) activates C (2), the right-hand neighbour; closing the active C (2)
  // has nothing to its right and falls back to B (1). Closing A while B is active keeps B,
  // although B moves from position 1 to 0.
  const Case cases[] = {{1, 1, 2}, {2, 2, 1}, {1, 0, 1}, {0, 0, 1}, {0, 2, 0}};
  for (const Case& c : cases) {
    BrowserTabNotifier tabs([] { return QStringLiteral("New"); });
    tabs.addTab();
    tabs.addTab();
    // Positions shift once a tab is closed, so the expectations go by the ids taken here.
    const QStringList original = ids(tabs.state());
    tabs.switchTab(original[c.active]);
    QSignalSpy changes(&tabs, &BrowserTabNotifier::changed);
    tabs.closeTab(original[c.closed]);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(tabs.state().tabs.size(), 2);
    EXPECT_FALSE(ids(tabs.state()).contains(original[c.closed]));
    EXPECT_EQ(tabs.state().activeTabId, original[c.expectedActive]) << c.active << " " << c.closed;
    expectOneActive(tabs.state());
  }
}

TEST(BrowserTabNotifier, ClosingTheOnlyTabGivesAFreshOne) {
  BrowserTabNotifier tabs([] { return QStringLiteral("New"); });
  const QString only = tabs.state().activeTabId;
  // Gives the tab an address and a title, so that the reset to a blank one shows in both fields
  // and not only in the id.
  tabs.updateTabInfo(only, QStringLiteral("https://media.example/"), QStringLiteral("Page"));
  // With a single tab, closing replaces it even for an id that matches no tab.
  tabs.closeTab(QStringLiteral("no-such-id"));
  ASSERT_EQ(tabs.state().tabs.size(), 1);
  EXPECT_NE(tabs.state().activeTabId, only);
  EXPECT_EQ(tabs.state().tabs.first().url, QStringLiteral("about:blank"));
  EXPECT_EQ(tabs.state().tabs.first().title, QStringLiteral("New"));
  expectOneActive(tabs.state());
}

TEST(BrowserTabNotifier, UnknownIdsChangeNothingAndUpdatesKeepOtherFields) {
  BrowserTabNotifier tabs;
  // Two tabs are needed here: with only one, closing an unknown id would replace it.
  tabs.addTab();
  const BrowserTabState before = tabs.state();
  // The second tab is active, so the updates below go to a background tab and must not activate
  // it.
  const QString id = before.tabs.first().id;
  tabs.closeTab(QStringLiteral("missing"));
  tabs.switchTab(QStringLiteral("missing"));
  // The count covers switching to the tab that is already active; the comparison of ids covers the
  // unknown ids too.
  QSignalSpy changes(&tabs, &BrowserTabNotifier::changed);
  tabs.switchTab(before.activeTabId);
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(ids(tabs.state()), ids(before));

  // std::nullopt leaves a field as it is: the address set here must survive the title update that
  // follows, and both must survive the navigation update.
  tabs.updateTabInfo(id, QStringLiteral("https://media.example/a"), std::nullopt);
  tabs.updateTabInfo(id, std::nullopt, QStringLiteral("A page"));
  tabs.updateNavState(id, true, false);
  const BrowserTab updated = *tabs.state().tab(id);
  EXPECT_EQ(updated.url, QStringLiteral("https://media.example/a"));
  EXPECT_EQ(updated.title, QStringLiteral("A page"));
  EXPECT_TRUE(updated.canGoBack);
  EXPECT_FALSE(updated.canGoForward);
  EXPECT_EQ(tabs.state().activeTabId, before.activeTabId);
  // Tabs are told apart by id only.
  EXPECT_EQ(updated, before.tabs.first());
  // The copy differs in its id alone, which is enough to make the tabs unequal.
  BrowserTab twin = updated;
  twin.id = QStringLiteral("other");
  EXPECT_NE(twin, updated);
}

class BrowserPreferencesTest : public ::app::testing::TempDirTest {
 protected:
  // The path stays the same within a test, so a second call reads the file that an earlier store
  // wrote.
  std::shared_ptr<preferences::PreferenceStore> open() {
    preferences::PreferenceStore::Options options;
    options.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    return awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
  }
};

TEST_F(BrowserPreferencesTest, FreshInstallDefaultsAndStoredValues) {
  {
    // The enclosing block ends this instance before the same file is opened again.
    BrowserPreferences fresh(open(), QStringLiteral("tarnu"));
    EXPECT_TRUE(fresh.adBlockEnabled().value());
    EXPECT_TRUE(fresh.httpsEnforcementEnabled().value());
    EXPECT_TRUE(fresh.mediaSniffingEnabled().value());
    EXPECT_TRUE(fresh.popupBlockEnabled().value());
    EXPECT_EQ(fresh.searchEngine().value(), SearchEngine::google);
    QSignalSpy changes(&fresh.popupBlockEnabled(), &BrowserBoolPreference::changed);
    awaitTask(fresh.popupBlockEnabled().toggle());
    EXPECT_EQ(changes.count(), 1);
    // Two toggles bring the value from true through false back to true, while the popup switch,
    // toggled once, must be read back as false.
    awaitTask(fresh.adBlockEnabled().toggle());
    awaitTask(fresh.adBlockEnabled().toggle());
    awaitTask(fresh.searchEngine().setEngine(SearchEngine::brave));
  }
  BrowserPreferences again(open(), QStringLiteral("tarnu"));
  EXPECT_FALSE(again.popupBlockEnabled().value());
  EXPECT_TRUE(again.adBlockEnabled().value());
  EXPECT_EQ(again.searchEngine().value(), SearchEngine::brave);
}

TEST_F(BrowserPreferencesTest, UnknownEngineTextsFallBackToGoogle) {
  // The stored text is matched with its case: "duckDuckGo" is known, "DuckDuckGo" is not.
  const struct {
    const char* stored;
    SearchEngine engine;
  } cases[] = {{"DuckDuckGo", SearchEngine::google},
               {"altavista", SearchEngine::google},
               {"duckDuckGo", SearchEngine::duckDuckGo},
               {"bing", SearchEngine::bing}};
  for (const auto& c : cases) {
    std::shared_ptr<preferences::PreferenceStore> store = open();
    // Writes the raw text under the key, because setEngine takes an enum value and could not store
    // an unknown name.
    awaitTask(store->setString(QStringLiteral("browser_search_engine"), QString::fromLatin1(c.stored)));
    EXPECT_EQ(SearchEnginePreference(store).value(), c.engine) << c.stored;
  }
}

}  // namespace
}  // namespace app::browser
