// The browser screen's state without a window: tabs, loading addresses, the navigation decisions
// and the guards that keep late page events of one page out of another, driven through scripted
// page controllers.

#include "features/browser/ui/browser_session.h"

#include "features/browser/browser_open_coordinator.h"
#include "features/browser/ui/browser_preferences.h"
#include "features/browser/ui/browser_tab_notifier.h"
#include "support/await_task.h"
#include "support/scripted_web_view_controller.h"

#include <QtCore/QCoreApplication>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace app::browser {
namespace {

using ::app::testing::ScriptedWebViewController;
using Record = ScriptedWebViewController::Record;

// Runs one browser session against scripted page controllers, so a test plays the web engine
// itself: it fires a callback kept in a page's record, lets the event loop run, then compares the
// session's ui state, the shared tabs and the calls the record noted. The tabs, preferences,
// hand-off and records belong to the fixture and are shared with the session, so they live on when
// makeSession replaces it. GoogleTest builds a new fixture per test, so no state carries over
// between tests.
class BrowserSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { makeSession(); }

  // Builds a session over the fixture's stores and mounts it. `beforeSettling` runs between
  // construction and mount, the one moment when a signal spy can attach early enough to see what
  // mounting emits.
  void makeSession(bool visible = true, std::function<void(BrowserSession&)> beforeSettling = {}) {
    // The old session goes first. Without this the assignment below would build the new one while
    // the old one still lived on the same stores.
    session.reset();
    BrowserSessionDependencies deps;
    deps.state.tabs = tabs;
    deps.state.preferences = preferences;
    deps.state.handOff = handOff;
    deps.pages.createController = ScriptedWebViewController::factory(records);
    // Notes the address and reports success, so nothing leaves the process and a test can tell a
    // launch from a refusal by the list alone.
    deps.pages.launchExternal = [this](const QUrl& url) {
      launched << url.toString();
      return true;
    };
    // Tab id and address are joined by a space, so one string comparison checks both.
    deps.hooks.onPageAccepted = [this](const QString& tabId, const QString& url) {
      accepted << tabId + QLatin1Char(' ') + url;
    };
    session = std::make_unique<BrowserSession>(std::move(deps));
    if (beforeSettling) beforeSettling(*session);
    session->mount(visible);
    // Runs what mounting queued on the event loop, so callers start from a settled screen.
    QCoreApplication::processEvents();
  }

  // Needs at least one record, since back() on an empty vector is undefined. The vector holds
  // pointers, so the reference stays good when more records are added.
  Record& last() { return *records->back(); }
  // The cast is unchecked and holds because the session's controllers come from the scripted
  // factory. A blank tab may have no controller, so call this only for a tab that has one.
  Record& recordOf(const QString& tabId) {
    return static_cast<ScriptedWebViewController*>(session->controller(tabId))->record();
  }
  // Loads `url` in the active tab and plays the engine's answer.
  Record& open(const QString& url) {
    // The load comes before the record lookup because a new blank tab can be without a controller
    // until it is given an address.
    session->pageCommands().loadActiveUrl(url);
    Record& record = recordOf(session->activeTabId());
    ScriptedWebViewController::playLoad(record, url);
    QCoreApplication::processEvents();
    // What the test looks at is what happens after this load.
    record.loads.clear();
    return record;
  }

  std::shared_ptr<BrowserTabNotifier> tabs = std::make_shared<BrowserTabNotifier>([] { return QStringLiteral("New"); });
  std::shared_ptr<BrowserPreferences> preferences = std::make_shared<BrowserPreferences>(nullptr, QStringLiteral("tarnu"));
  std::shared_ptr<BrowserNavigationHandOff> handOff = std::make_shared<BrowserNavigationHandOff>();
  std::shared_ptr<std::vector<std::shared_ptr<Record>>> records = std::make_shared<std::vector<std::shared_ptr<Record>>>();
  QStringList launched;
  QStringList accepted;
  // Declared last and therefore destroyed first: the hooks handed to the session capture the
  // fixture and write to the lists above.
  std::unique_ptr<BrowserSession> session;
};

// A plain http main-frame request is refused and loaded again as https, while a subframe's request
// goes through unchanged. The switches are turned off at the end to show that the same requests
// then pass.
TEST_F(BrowserSessionTest, PlainHttpIsReissuedOverHttpsOnTheMainFrameOnly) {
  Record& page = open(QStringLiteral("https://media.example/"));
  // The callback is copied once and used for the whole test, also after the preferences change, so
  // its answers must follow the current switches and not those at creation.
  const auto request = page.callbacks.onNavigationRequest;
  struct Case {
    const char* url;
    bool mainFrame;
    bool proceeds;
    // Null means that no load may follow the answer.
    const char* reissued;
  };
  // The upgrade keeps port, path and query, as the 8080 row shows. The loopback address stays on
  // http, but 10.example.com is upgraded: it is a host name that merely starts like a private
  // address. The ad host is refused in both kinds of frame, with nothing loaded in its place.
  const Case cases[] = {
      {"http://plain.test:8080/a?b=1", true, false, "https://plain.test:8080/a?b=1"},
      {"http://plain.test/frame", false, true, nullptr},
      {"http://127.0.0.1:4000/", true, true, nullptr},
      {"http://10.example.com/", true, false, "https://10.example.com/"},
      {"https://doubleclick.net/ad", false, false, nullptr},
      {"https://doubleclick.net/ad", true, false, nullptr},
      {"https://media.example/next", true, true, nullptr},
  };
  for (const Case& c : cases) {
    // Without this the reissue of an earlier row would be counted for the next one.
    page.loads.clear();
    // Comparing with a filled optional also fails when the callback gives no answer at all.
    EXPECT_EQ(request(QString::fromLatin1(c.url), c.mainFrame), std::optional<bool>(c.proceeds)) << c.url;
    // The reissued load is looked for only after queued work has run, not straight after the
    // refusal.
    QCoreApplication::processEvents();
    EXPECT_EQ(page.loads, c.reissued ? QStringList{QString::fromLatin1(c.reissued)} : QStringList()) << c.url;
  }
  ::app::testing::awaitTask(preferences->httpsEnforcementEnabled().setValue(false));
  ::app::testing::awaitTask(preferences->adBlockEnabled().setValue(false));
  EXPECT_EQ(request(QStringLiteral("http://plain.test/"), true), std::optional<bool>(true));
  EXPECT_EQ(request(QStringLiteral("https://doubleclick.net/ad"), false), std::optional<bool>(true));
}

// The refusal has to hold on two paths: a navigation asked for by the page, in either frame, and
// an address given to the session directly.
TEST_F(BrowserSessionTest, ScriptFileAndForeignSchemesAreNeverLoadedNorHandedOut) {
  Record& page = open(QStringLiteral("https://media.example/"));
  const QStringList refused{QStringLiteral("javascript:alert(1)"), QStringLiteral("file:///etc/passwd"),
                            QStringLiteral("chrome://settings"), QStringLiteral("mailto:someone@media.example"),
                            QStringLiteral("customapp://run?x=1")};
  for (const QString& url : refused) {
    EXPECT_EQ(page.callbacks.onNavigationRequest(url, true), std::optional<bool>(false)) << url.toStdString();
    EXPECT_EQ(page.callbacks.onNavigationRequest(url, false), std::optional<bool>(false)) << url.toStdString();
    session->pageCommands().loadActiveUrl(url);
  }
  // One pass after the loop is enough, because a single load or launch from any of the addresses
  // would leave its list non-empty.
  QCoreApplication::processEvents();
  EXPECT_TRUE(page.loads.isEmpty());
  EXPECT_TRUE(launched.isEmpty());
  // A refused address must not reach the tab either, or the address field would name a page that
  // was never loaded.
  EXPECT_EQ(tabs->state().activeTab()->url, QStringLiteral("https://media.example/"));
}

TEST_F(BrowserSessionTest, AFinishedPageIsAcceptedOnlyForTheTabsAddress) {
  const QString tabId = session->activeTabId();
  Record& page = open(QStringLiteral("https://media.example/"));
  page.title = QStringLiteral("Example");
  // open() has already played a load, so its traces are dropped to leave just those of the
  // finishes fired below.
  page.scripts.clear();
  accepted.clear();
  // The tab holds media.example, so a finish for another address must run no script, report no
  // acceptance and leave the title alone.
  page.callbacks.onPageFinished(QStringLiteral("https://other.example/"));
  EXPECT_TRUE(page.scripts.isEmpty());
  EXPECT_TRUE(accepted.isEmpty());
  EXPECT_NE(tabs->state().tab(tabId)->title, QStringLiteral("Example"));

  page.callbacks.onPageFinished(QStringLiteral("https://media.example/"));
  EXPECT_EQ(tabs->state().tab(tabId)->title, QStringLiteral("Example"));
  // Both filters travel in a single script, hence one entry that contains both markers.
  ASSERT_EQ(page.scripts.size(), 1);
  EXPECT_TRUE(page.scripts.first().contains(QStringLiteral("tarnu-adblock")));
  EXPECT_TRUE(page.scripts.first().contains(QStringLiteral("__tarnu_popup_blocked")));
  EXPECT_EQ(accepted, QStringList{tabId + QStringLiteral(" https://media.example/")});
  EXPECT_EQ(session->ui().pageUrl, QStringLiteral("https://media.example/"));
  EXPECT_FALSE(session->ui().isLoading);
  // A progress report after the finish does not bring the bar back.
  page.callbacks.onProgress(80);
  EXPECT_FALSE(session->ui().isLoading);
}

// Subframe scripts are part of the options a controller is created with. The check with the
// switches off therefore needs a new tab, as the first tab's controller was made while they were
// on.
TEST_F(BrowserSessionTest, FilterScriptsFollowTheSwitches) {
  ASSERT_FALSE(records->empty());
  EXPECT_EQ(last().options.subframeScripts.size(), 1);
  ::app::testing::awaitTask(preferences->popupBlockEnabled().setValue(false));
  ::app::testing::awaitTask(preferences->adBlockEnabled().setValue(false));
  session->tabCommands().onNewTab();
  Record& page = open(QStringLiteral("https://media.example/"));
  EXPECT_TRUE(page.options.subframeScripts.isEmpty());
  // With both filters off, a finished load runs no script at all, not even an empty one.
  EXPECT_TRUE(page.scripts.isEmpty());
}

TEST_F(BrowserSessionTest, OnlyTheActiveTabsMainFrameErrorsShowAndReloadLoadsAfresh) {
  const QString first = session->activeTabId();
  Record& page = open(QStringLiteral("https://media.example/a"));
  // These two reports must stay silent: the first has its main-frame flag false, the second has it
  // true but the flag after it is set as well.
  page.callbacks.onWebResourceError({QStringLiteral("net::ERR_FAILED"), false, false, QStringLiteral("https://media.example/a")});
  page.callbacks.onWebResourceError({QStringLiteral("net::ERR_FAILED"), true, true, QStringLiteral("https://media.example/a")});
  EXPECT_FALSE(session->ui().errorMessage);
  // A dead renderer reports no failing address.
  page.callbacks.onWebResourceError({QStringLiteral("render process gone"), true, false, std::nullopt});
  EXPECT_TRUE(session->ui().errorMessage);
  session->pageCommands().reloadActivePage();
  QCoreApplication::processEvents();
  // After an error, reload is a new load of the tab's address and not the controller's own reload,
  // so the reload counter stays at zero.
  EXPECT_EQ(page.loads, QStringList{QStringLiteral("https://media.example/a")});
  EXPECT_EQ(page.reloads, 0);

  session->tabCommands().onNewTab();
  // The same report that showed the error above now comes from a background tab, and the blank tab
  // on screen must not show it.
  page.callbacks.onWebResourceError({QStringLiteral("net::ERR_FAILED"), true, false, std::nullopt});
  EXPECT_FALSE(session->ui().errorMessage);
  EXPECT_NE(session->activeTabId(), first);
}

TEST_F(BrowserSessionTest, TabsKeepTheirPagesAndTheEleventhGivesTheToast) {
  const QString first = session->activeTabId();
  Record& page = open(QStringLiteral("https://media.example/a"));
  QSignalSpy toasts(session.get(), &BrowserSession::infoToast);
  // Counting starts at 1 because the session already has one tab, so the loop ends exactly at the
  // cap and no toast is due yet.
  for (int i = 1; i < BrowserTabState::kMaxTabs; ++i) session->tabCommands().onNewTab();
  EXPECT_EQ(toasts.count(), 0);
  EXPECT_TRUE(session->isBlank());
  EXPECT_EQ(session->ui().addressText, QString());
  // One tab over the cap: the toast appears once and the number of tabs stays the same.
  session->tabCommands().onNewTab();
  ASSERT_EQ(toasts.count(), 1);
  EXPECT_EQ(toasts.first().first().toString(), QStringLiteral("browser.maxTabsReached"));
  EXPECT_EQ(tabs->state().tabs.size(), BrowserTabState::kMaxTabs);

  // From the last tab, next wraps to the first, which shows its page as it was left.
  const size_t created = records->size();
  session->tabCommands().nextTab();
  EXPECT_EQ(session->activeTabId(), first);
  // Going back to a tab reuses its controller. A new record here would mean the page had been
  // rebuilt and its state lost.
  EXPECT_EQ(records->size(), created);
  EXPECT_EQ(session->activeController(), session->controller(first));
  EXPECT_EQ(page.loads.size(), 0);
  EXPECT_EQ(session->ui().addressText, QStringLiteral("https://media.example/a"));
  // Wrapping works in the other direction too: from the first tab, previous goes to the last.
  session->tabCommands().previousTab();
  EXPECT_EQ(session->activeTabId(), tabs->state().tabs.last().id);
}

TEST_F(BrowserSessionTest, PopUpsOpenAsTabsWhenTheBlockerAdmitsThemAndWithinTheCap) {
  const QString opener = session->activeTabId();
  Record& page = open(QStringLiteral("https://media.example/a"));
  // Sets the address the controller itself reports for the opener, against which the rows below
  // are same-origin or foreign.
  page.url = QStringLiteral("https://media.example/a");
  const auto popup = page.options.events.onPopupRequested;
  // Calling an empty std::function throws, so the test stops here if no handler was installed.
  ASSERT_TRUE(popup);
  struct Case {
    const char* url;
    bool userInitiated;
    bool blocking;
    bool opens;
  };
  // With blocking on and no click, a pop-up must share the opener's scheme, host and port, so 8443
  // and plain http both fail; the Google sign-in host passes although it is foreign. A click or a
  // switched-off blocker admits the ad address. Script, file and empty addresses are refused even
  // with both in their favour.
  const Case cases[] = {
      {"https://media.example/b", false, true, true},
      {"https://accounts.google.com/signin", false, true, true},
      {"https://ads.test/win", false, true, false},
      {"https://media.example:8443/b", false, true, false},
      {"http://media.example/b", false, true, false},
      // A link with a target, or a call in answer to a click.
      {"https://ads.test/win", true, true, true},
      {"https://ads.test/win", false, false, true},
      {"javascript:alert(1)", true, false, false},
      {"file:///etc/passwd", true, false, false},
      {"", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ::app::testing::awaitTask(preferences->popupBlockEnabled().setValue(c.blocking));
    // The count is taken after returning to the opener, so each row is measured from the same
    // starting point.
    session->tabCommands().onTabSwitch(opener);
    const qsizetype before = tabs->state().tabs.size();
    // The handler answers at once: a controller for the engine to fill, or null to refuse the
    // window.
    AppWebViewController* made = popup({QString::fromLatin1(c.url), c.userInitiated});
    QCoreApplication::processEvents();
    if (!c.opens) {
      EXPECT_EQ(made, nullptr);
      EXPECT_EQ(tabs->state().tabs.size(), before);
      EXPECT_EQ(session->activeTabId(), opener);
      continue;
    }
    // The new tab is active, shows the address and holds the page the engine fills.
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(tabs->state().tabs.size(), before + 1);
    EXPECT_NE(session->activeTabId(), opener);
    EXPECT_EQ(session->activeController(), made);
    EXPECT_EQ(tabs->state().activeTab()->url, QString::fromLatin1(c.url));
    EXPECT_FALSE(session->isBlank());
    // An empty initial address shows that the session starts no load of its own in the new page.
    EXPECT_EQ(last().initialUrl, QString());
    // The new page has a pop-up handler too, so windows it opens take the same route.
    EXPECT_TRUE(last().options.events.onPopupRequested);
    // Closing the tab keeps the admitted rows from adding up towards the cap.
    session->tabCommands().closeActiveTab();
  }

  QSignalSpy toasts(session.get(), &BrowserSession::infoToast);
  while (tabs->state().tabs.size() < BrowserTabState::kMaxTabs) session->tabCommands().onNewTab();
  session->tabCommands().onTabSwitch(opener);
  // The cap outranks the click: this address is same-origin and user-initiated, yet it gets null
  // and the toast, and the opener stays active.
  EXPECT_EQ(popup({QStringLiteral("https://media.example/c"), true}), nullptr);
  ASSERT_EQ(toasts.count(), 1);
  EXPECT_EQ(toasts.first().first().toString(), QStringLiteral("browser.maxTabsReached"));
  EXPECT_EQ(tabs->state().tabs.size(), BrowserTabState::kMaxTabs);
  EXPECT_EQ(session->activeTabId(), opener);
}

// Full screen has two sources, the page and the user, that share one ui flag. The steps check that
// either can end the page's mode, that a late report cannot end the user's, and that changing tabs
// ends the page's.
TEST_F(BrowserSessionTest, APagesFullScreenIsTheScreensAndLeavingItTakesThePageOut) {
  const QString first = session->activeTabId();
  Record& page = open(QStringLiteral("https://media.example/video"));
  const auto fullScreen = page.options.events.onFullScreenChanged;
  ASSERT_TRUE(fullScreen);
  fullScreen(true);
  EXPECT_TRUE(session->ui().isFullscreen);
  // Here the page leaves by its own choice, so the flag just follows it.
  fullScreen(false);
  EXPECT_FALSE(session->ui().isFullscreen);

  // F11 or Escape while the page is full screen asks the page to leave it.
  const QString exit = QStringLiteral("if (document.fullscreenElement) document.exitFullscreen();");
  fullScreen(true);
  page.scripts.clear();
  session->pageCommands().toggleFullscreen();
  EXPECT_FALSE(session->ui().isFullscreen);
  // The ui drops full screen at once, without waiting for the page to confirm. The script tests
  // fullscreenElement first, so it does nothing if the page has already left.
  EXPECT_EQ(page.scripts, QStringList{exit});
  // The page's late answer changes nothing; the screen's own mode stays the user's.
  session->pageCommands().toggleFullscreen();
  fullScreen(false);
  EXPECT_TRUE(session->ui().isFullscreen);
  // Leaves the user's own mode, so the next steps start with full screen off.
  session->pageCommands().toggleFullscreen();

  // Another tab takes the screen, new or switched to: the page leaves its full screen.
  fullScreen(true);
  page.scripts.clear();
  session->tabCommands().onNewTab();
  EXPECT_EQ(page.scripts, QStringList{exit});
  EXPECT_FALSE(session->ui().isFullscreen);
  open(QStringLiteral("https://media.example/other"));
  session->tabCommands().onTabSwitch(first);
  fullScreen(true);
  page.scripts.clear();
  // There are two tabs and the first is active, so previous wraps round to the second.
  session->tabCommands().previousTab();
  EXPECT_EQ(page.scripts, QStringList{exit});
  EXPECT_FALSE(session->ui().isFullscreen);
  session->tabCommands().onTabSwitch(first);
  // A page in the background cannot take the screen.
  session->tabCommands().onNewTab();
  fullScreen(true);
  EXPECT_FALSE(session->ui().isFullscreen);
}

// The error belongs to the tab as well as to the screen, so it must survive a tab change and be
// cleared in both places when the page starts again.
TEST_F(BrowserSessionTest, ADeadRendererShowsTheErrorStripUntilItsPageLoadsAgain) {
  const QString first = session->activeTabId();
  Record& page = open(QStringLiteral("https://media.example/a"));
  const auto gone = page.options.events.onRenderProcessGone;
  ASSERT_TRUE(gone);
  // Puts the page into loading, so that the later check proves the dead renderer ended it.
  page.callbacks.onPageStarted(QStringLiteral("https://media.example/a"));
  ASSERT_TRUE(session->ui().isLoading);
  gone(QStringLiteral("killed"), 9);
  EXPECT_TRUE(session->ui().errorMessage);
  EXPECT_FALSE(session->ui().isLoading);

  // Away and back: the tab still shows the strip, not an empty page that looks loaded.
  session->tabCommands().onNewTab();
  EXPECT_FALSE(session->ui().errorMessage);
  session->tabCommands().onTabSwitch(first);
  EXPECT_TRUE(session->ui().errorMessage);

  // Refresh navigates afresh, which brings a new renderer; its start clears the strip.
  page.loads.clear();
  session->pageCommands().reloadActivePage();
  QCoreApplication::processEvents();
  EXPECT_EQ(page.loads, QStringList{QStringLiteral("https://media.example/a")});
  page.callbacks.onPageStarted(QStringLiteral("https://media.example/a"));
  EXPECT_FALSE(session->ui().errorMessage);
  // Switching away and back again proves that the tab's remembered error is gone, not just the one
  // on screen.
  session->tabCommands().onNewTab();
  session->tabCommands().onTabSwitch(first);
  EXPECT_FALSE(session->ui().errorMessage);
}

// Three tabs in the order a, b, c, where b never loads a page. This covers closing a background
// tab, closing the active last tab, and closing the only tab left.
TEST_F(BrowserSessionTest, ClosingTheActiveTabShowsItsNeighbour) {
  const QString a = session->activeTabId();
  Record& pageA = open(QStringLiteral("https://media.example/a"));
  session->tabCommands().onNewTab();
  const QString b = session->activeTabId();
  session->tabCommands().onNewTab();
  const QString c = session->activeTabId();
  open(QStringLiteral("https://media.example/c"));

  // Closing a tab in the background leaves the page on screen alone.
  session->tabCommands().onTabSwitch(c);
  session->tabCommands().onTabClose(a);
  // The record can still be read after its controller is gone, because the records vector keeps it
  // alive.
  EXPECT_TRUE(pageA.disposed);
  EXPECT_FALSE(pageA.alive);
  EXPECT_EQ(session->activeTabId(), c);

  // The blank neighbour takes over: the new-tab page and an empty address field, no controller.
  session->tabCommands().onTabSwitch(b);
  session->tabCommands().onTabSwitch(c);
  session->tabCommands().closeActiveTab();
  EXPECT_EQ(session->activeTabId(), b);
  EXPECT_TRUE(session->isBlank());
  EXPECT_EQ(session->ui().addressText, QString());
  EXPECT_EQ(session->controller(b), nullptr);

  // Closing the only tab does not leave an empty list: a blank tab with a new id takes its place.
  session->tabCommands().closeActiveTab();
  ASSERT_EQ(tabs->state().tabs.size(), 1);
  EXPECT_NE(session->activeTabId(), b);
  EXPECT_TRUE(session->isBlank());
}

TEST_F(BrowserSessionTest, LateEventsOfAnotherPageChangeNothing) {
  const QString first = session->activeTabId();
  Record& page = open(QStringLiteral("https://media.example/a"));
  session->tabCommands().onNewTab();
  // Controller and address still match the first tab; the answer is false because that tab is no
  // longer the active one.
  EXPECT_FALSE(session->stillShowing(first, session->controller(first), QStringLiteral("https://media.example/a")));
  // A copy, so the comparison below covers the whole ui state and not selected fields.
  const BrowserPageUiState before = session->ui();
  page.callbacks.onProgress(40);
  page.callbacks.onPageStarted(QStringLiteral("https://media.example/b"));
  EXPECT_EQ(session->ui(), before);
  // The background tab still records its own page.
  EXPECT_EQ(tabs->state().tab(first)->url, QStringLiteral("https://media.example/b"));
  page.title = QStringLiteral("B");
  // The engine shows the new page once it finishes.
  page.url = QStringLiteral("https://media.example/b");
  page.callbacks.onPageFinished(QStringLiteral("https://media.example/b"));
  EXPECT_EQ(tabs->state().tab(first)->title, QStringLiteral("B"));
  // The title went to the background tab, while the blank tab on screen still has no page address.
  EXPECT_EQ(session->ui().pageUrl, std::nullopt);
}

// An address travels from the coordinator through the shared hand-off to the session, which loads
// it in the active tab and sets the hand-off back to about:blank.
TEST_F(BrowserSessionTest, HandedOverAddressesLoadInTheActiveTab) {
  BrowserOpenCoordinator coordinator(handOff, {});
  coordinator.open(QStringLiteral("https://media.example/a"));
  QCoreApplication::processEvents();
  Record& page = recordOf(session->activeTabId());
  EXPECT_EQ(page.loads, QStringList{QStringLiteral("https://media.example/a")});
  // The load has to be played to its end, as the next step depends on this page counting as the
  // one on screen.
  ScriptedWebViewController::playLoad(page, QStringLiteral("https://media.example/a"));
  EXPECT_EQ(handOff->initialUrl(), QStringLiteral("about:blank"));
  page.loads.clear();
  // The page already on screen is not loaded again; another one is.
  coordinator.open(QStringLiteral("https://media.example/a"));
  QCoreApplication::processEvents();
  EXPECT_TRUE(page.loads.isEmpty());
  coordinator.open(QStringLiteral("https://media.example/b"));
  QCoreApplication::processEvents();
  EXPECT_EQ(page.loads, QStringList{QStringLiteral("https://media.example/b")});
  // Not a web address: the browser opens and loads nothing.
  coordinator.open(QStringLiteral("javascript:alert(1)"));
  QCoreApplication::processEvents();
  // The list was not cleared after the previous load, so a size of 1 means the script address
  // added nothing.
  EXPECT_EQ(page.loads.size(), 1);
}

TEST_F(BrowserSessionTest, AScreenMountedLaterShowsTheHandedOverAddress) {
  // With no session alive, the address has to wait in the hand-off. The old records are cleared so
  // that the count below covers just the new mount.
  session.reset();
  records->clear();
  // The coordinator is a temporary that is gone after this statement, so the address survives only
  // in the shared hand-off.
  BrowserOpenCoordinator(handOff, {}).open(QStringLiteral("https://media.example/later"));
  std::unique_ptr<QSignalSpy> views;
  makeSession(true, [&views](BrowserSession& mounted) {
    views = std::make_unique<QSignalSpy>(&mounted, &BrowserSession::activeViewChanged);
  });
  // The page made at mount comes forward once the tab holds the address.
  EXPECT_GE(views->count(), 1);
  ASSERT_EQ(records->size(), 1u);
  // The page is created with the address, so one controller serves both the mount and the waiting
  // load.
  EXPECT_EQ(last().initialUrl, QStringLiteral("https://media.example/later"));
  EXPECT_EQ(tabs->state().activeTab()->url, QStringLiteral("https://media.example/later"));
  EXPECT_EQ(handOff->initialUrl(), QStringLiteral("about:blank"));
  EXPECT_EQ(session->ui().addressText, QStringLiteral("https://media.example/later"));
}

TEST_F(BrowserSessionTest, HiddenScreensSuspendTheirPagesAndShowingAgainMakesTheActiveOne) {
  Record& page = open(QStringLiteral("https://media.example/a"));
  session->setVisible(false);
  QCoreApplication::processEvents();
  EXPECT_EQ(page.suspends, 1);
  // Going to about:blank while hidden leaves the tab without a controller, which sets up the case
  // where showing the screen has to make one.
  session->pageCommands().loadActiveUrl(QStringLiteral("about:blank"));
  EXPECT_EQ(session->activeController(), nullptr);
  const size_t before = records->size();
  session->setVisible(true);
  // A blank tab gets its controller too; its view stays behind the new-tab page.
  EXPECT_EQ(records->size(), before + 1);
  EXPECT_TRUE(session->isBlank());
}

// Text that is not an address becomes a search with the chosen engine, and a changed engine
// applies from the next entry. The second half sends the page's address to the desktop browser.
TEST_F(BrowserSessionTest, TypedTextAndTheDesktopBrowser) {
  session->pageCommands().navigateToUrl(QStringLiteral("cute cats"));
  EXPECT_EQ(tabs->state().activeTab()->url, QStringLiteral("https://www.google.com/search?q=cute%20cats"));
  ::app::testing::awaitTask(preferences->searchEngine().setEngine(SearchEngine::duckDuckGo));
  session->pageCommands().navigateToUrl(QStringLiteral("cats"));
  EXPECT_EQ(tabs->state().activeTab()->url, QStringLiteral("https://duckduckgo.com/?q=cats"));

  Record& page = *records->back();
  // The record's address is set directly because openExternal goes by what the page reports: a
  // mailto address gives an error toast and no launch, an https one is launched.
  page.url = QStringLiteral("mailto:someone@media.example");
  QSignalSpy errors(session.get(), &BrowserSession::errorToast);
  session->pageCommands().openExternal();
  EXPECT_TRUE(launched.isEmpty());
  EXPECT_EQ(errors.count(), 1);
  page.url = QStringLiteral("https://media.example/x");
  session->pageCommands().openExternal();
  EXPECT_EQ(launched, QStringList{QStringLiteral("https://media.example/x")});
}

}  // namespace
}  // namespace app::browser
