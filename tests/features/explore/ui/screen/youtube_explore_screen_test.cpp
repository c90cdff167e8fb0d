// The explore screen in a real window over the real notifiers: suggestions from a loopback suggest
// endpoint, recent searches in a real preference file and searches through a yt-dlp stand-in. The
// field's keys, the overlay's contents and width, both tabs' texts and the paste rule.

#include "features/explore/ui/screen/youtube_explore_screen.h"

#include "core/config/brand_config.h"
#include "core/errors/result.h"
#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "features/explore/data/recent_searches_service.h"
#include "features/explore/domain/youtube_search_filters.h"
#include "features/explore/ui/autocomplete_notifier.h"
#include "features/explore/ui/recent_searches_notifier.h"
#include "features/explore/ui/screen/suggestion_overlay.h"
#include "features/explore/ui/youtube_explore_notifier.h"
#include "features/explore/ui/youtube_search_notifier.h"
#include "features/explore/public/youtube_search_repository.h"
#include "features/explore/youtube_suggest_service.h"
#include "support/await_task.h"
#include "support/language_switch_check.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::explore {
namespace {

using namespace std::chrono_literals;

// The same path is used to register the answer and to count requests, so the two cannot drift
// apart.
const QString kSuggestPath = QStringLiteral("/complete/search");

// Writes a tool that gives the same single video for any query. These tests look at the screen
// around a search and not at its results, so one valid line is enough.
QString writeSearchTool(const QString& folder) {
  const QString path = QDir(folder).filePath(QStringLiteral("yt-dlp"));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QStringLiteral(R"SH(#!/bin/bash
last="${@: -1}"
printf '%s\n' "$last" >> '%1/calls'
printf '{"id":"vid00000001","title":"one","url":"https://www.youtube.com/watch?v=vid00000001"}\n'
)SH").arg(folder).toUtf8());
  file.close();
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

// Waits for the asynchronous open. A failure is reported by the check and then thrown by
// dataOrThrow, so no caller goes on with a null store.
std::shared_ptr<preferences::PreferenceStore> openStore(const QString& path) {
  preferences::PreferenceStore::Options options;
  options.filePath = path;
  auto opened = testing::awaitTask(preferences::PreferenceStore::open(options));
  EXPECT_TRUE(opened.isSuccess());
  return opened.dataOrThrow();
}

// What a test may vary, meant for designated initializers so that it names only what differs. Both
// byte arrays are JSON text used as it stands: the suggestions are the server's whole answer, the
// query followed by the list, and the stored searches are pasted into the preference file as an
// array.
struct ScreenOptions {
  ExploreSection section = ExploreSection::discovery;
  bool followingStandalone = false;
  QByteArray suggestions = R"(["lofi",["lofi hip hop","lofi girl","lofi beats"]])";
  QByteArray storedSearches = "[]";
};

// Builds the screen over real notifiers and records each callback it makes. The screen holds raw
// pointers to the notifiers and the explore notifier holds one to the search notifier, so the
// destructor takes them down in the opposite order to their creation.
struct ScreenFixture {
  testing::TempDir folder;
  testing::LoopbackHttpServer server;
  std::unique_ptr<AutocompleteNotifier> autocomplete;
  std::unique_ptr<RecentSearchesNotifier> recent;
  std::unique_ptr<YouTubeSearchNotifier> search;
  std::unique_ptr<YouTubeExploreNotifier> explore;
  std::unique_ptr<QWidget> window;
  // Owned by the window as its child, so this pointer is not to be used after the window has been
  // reset.
  YouTubeExploreScreen* screen = nullptr;

  QList<std::pair<QString, QVariantMap>> events;
  QStringList followingQueries;
  QList<std::pair<QString, bool>> sheets;
  // Plays the part of a source picked in the following tab; the screen reads it through a callback
  // and clears it through another.
  bool selectedSource = false;
  int clearedSelections = 0;
  QList<int> feedLimits;
  QString clipboard;
  // Holds the screen's callback when the clipboard is set to answer late, so a test decides when
  // the text arrives.
  std::function<void(const QString&)> pendingClipboard;
  bool deferClipboard = false;
  std::function<void(const QString&)> openSource;
  std::function<void(const QString&)> findSource;

  explicit ScreenFixture(const ScreenOptions& options = {}) {
    EXPECT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
    // The answer is registered before the screen exists, so even the first request finds it.
    server.addBody(kSuggestPath, options.suggestions, "application/json");
    YouTubeSuggestService::Options suggest;
    // Points the service at the loopback server, which keeps the suggestions the same on each run
    // and lets the requests be counted.
    suggest.endpointRoot = server.baseUrl();
    autocomplete = std::make_unique<AutocompleteNotifier>(std::make_shared<const YouTubeSuggestService>(suggest));
    const QString prefs = folder.filePath(QStringLiteral("preferences.json"));
    QFile file(prefs);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"youtube_recent_searches\": " + options.storedSearches + "}");
    file.close();
    recent = std::make_unique<RecentSearchesNotifier>(std::make_shared<RecentSearchesService>(openStore(prefs)));
    YouTubeSearchRepository::Config config;
    config.ytDlpPath = writeSearchTool(folder.path());
    auto repository = std::make_shared<const YouTubeSearchRepository>(config);
    YouTubeSearchNotifier::Dependencies searchDeps;
    // The lambda holds its own shared pointer, so the repository lives on after this constructor
    // returns.
    searchDeps.repository = [repository]() -> QCoro::Task<core::Result<std::shared_ptr<const YouTubeSearchRepository>>> {
      co_return core::Result<std::shared_ptr<const YouTubeSearchRepository>>::success(repository);
    };
    search = std::make_unique<YouTubeSearchNotifier>(std::move(searchDeps));
    YouTubeExploreNotifier::Dependencies exploreDeps;
    exploreDeps.search = search.get();
    explore = std::make_unique<YouTubeExploreNotifier>(std::move(exploreDeps));

    YouTubeExploreScreen::Dependencies deps;
    deps.autocomplete = autocomplete.get();
    deps.recentSearches = recent.get();
    deps.explore = explore.get();
    deps.section = options.section;
    // The standalone following screen is the one without explore, so one option sets both flags in
    // opposite ways.
    deps.exploreEnabled = !options.followingStandalone;
    deps.followingStandalone = options.followingStandalone;
    // Plain labels take the place of the panes: the tests ask the screen which pane it shows and
    // do not look inside it.
    deps.makeResults = [](QWidget* parent) { return new QLabel(QStringLiteral("results"), parent); };
    deps.makeDiscovery = [](QWidget* parent, auto) { return new QLabel(QStringLiteral("discovery"), parent); };
    // Keeps the hooks the screen offers to the pane, so a test can call them as the pane would,
    // and hands back a widget with the function that receives each new filter text.
    deps.makeFollowing = [this](QWidget* parent, FollowingViewHooks hooks) {
      openSource = hooks.openSource;
      findSource = hooks.findSource;
      return FollowingViewHandle{new QLabel(QStringLiteral("following"), parent),
                                 [this](const QString& q) { followingQueries << q; }};
    };
    deps.makePresetChip = [](QWidget* parent) {
      auto* chip = new QPushButton(QStringLiteral("preset"), parent);
      // The object name is how tests find the chip, and how the standalone test shows that none
      // was made.
      chip->setObjectName(QStringLiteral("preset-chip"));
      return chip;
    };
    deps.hasSelectedSource = [this] { return selectedSource; };
    deps.clearSelectedSource = [this] {
      selectedSource = false;
      ++clearedSelections;
    };
    deps.setFeedLimit = [this](int limit) { feedLimits << limit; };
    deps.openSearchSheet = [this](const QString& q, bool following) { sheets << std::pair{q, following}; };
    deps.track = [this](const QString& name, const QVariantMap& props) { events << std::pair{name, props}; };
    // Stands in for the system clipboard. It answers within the call by default, or keeps the
    // callback so the answer can come after the screen has gone.
    deps.readClipboard = [this](std::function<void(const QString&)> receive) {
      if (deferClipboard) {
        pendingClipboard = std::move(receive);
      } else {
        receive(clipboard);
      }
    };
    window = std::make_unique<QWidget>();
    window->resize(1200, 800);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    screen = new YouTubeExploreScreen(std::move(deps), window.get());
    layout->addWidget(screen);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    // Focus decides when the overlay shows, and a line edit gets real keyboard focus only in an
    // active window.
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  // The window goes first because its screen uses the notifiers, then the explore notifier because
  // it points at the search notifier. Resetting a window that a test has already reset does
  // nothing.
  ~ScreenFixture() {
    window.reset();
    explore.reset();
    search->dispose();
    autocomplete->dispose();
  }

  QLineEdit* field() const { return screen->field(); }
  // Focuses the field and sends one key press and release per character. The field is not cleared
  // first, so a second call adds to the text already there.
  void type(const QString& text) {
    field()->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(field(), text);
  }
  void key(Qt::Key k) { QTest::keyClick(field(), k); }
  // The number of tiles alone could match an earlier list, so the overlay must also be visible and
  // the notifier done loading.
  bool waitForTiles(int count) {
    return testing::runUntil([&] { return screen->overlay()->isVisible() && screen->overlay()->tiles().size() == count &&
                                          !autocomplete->state().isLoading; }, 10s);
  }
  // Reads the text as the tile shows it, which can differ from what the server sent.
  QStringList tileTexts() const {
    QStringList texts;
    for (SuggestionTile* tile : screen->overlay()->tiles()) texts << tile->shownText();
    return texts;
  }
  bool searchResultsShown() const { return explore->state().mode == ExploreMode::searchResults; }
};

TEST(YouTubeExploreScreenTest, TypingShowsTheServersSuggestionsAndDownDownEnterSearchesTheSecond) {
  ScreenFixture f;
  EXPECT_EQ(f.screen->paneKey(), QStringLiteral("discovery"));
  f.type(QStringLiteral("lofi"));
  ASSERT_TRUE(f.waitForTiles(3));
  EXPECT_EQ(f.tileTexts(), (QStringList{"lofi hip hop", "lofi girl", "lofi beats"}));
  EXPECT_EQ(f.screen->overlay()->heading(), l10n::translate(QStringLiteral("youtubeSearch.suggestions")));
  // The footer is compared as written text and not through its key, so this also shows that the
  // arrows and symbols arrive intact.
  EXPECT_EQ(f.screen->overlay()->footer(), QStringLiteral("↑↓ navigate  ↵ select  esc close"));
  // The overlay sits 60 below the field's top and never takes the keyboard.
  EXPECT_EQ(f.screen->overlay()->y(), f.screen->findChild<QWidget*>(QStringLiteral("explore-scope-search-box"))
                                              ->mapTo(f.screen, QPoint(0, 0)).y() + YouTubeExploreScreen::kOverlayOffset);
  EXPECT_TRUE(f.field()->hasFocus());
  f.key(Qt::Key_Down);
  f.key(Qt::Key_Down);
  // The highlight starts at -1, so the first Down gives 0 and the second gives 1, the second
  // suggestion.
  EXPECT_EQ(f.screen->highlighted(), 1);
  EXPECT_TRUE(f.screen->overlay()->tiles().at(1)->highlighted());
  f.key(Qt::Key_Return);
  // Enter takes the highlighted suggestion over the typed text, and the field is changed to match
  // what was searched.
  EXPECT_EQ(f.field()->text(), QStringLiteral("lofi girl"));
  EXPECT_TRUE(f.searchResultsShown());
  EXPECT_FALSE(f.screen->overlay()->isVisible());
  EXPECT_FALSE(f.field()->hasFocus());
  // Exactly one event: filling the field with the suggestion must not count as a further search.
  ASSERT_EQ(f.events.size(), 1);
  EXPECT_EQ(f.events.first().first, QStringLiteral("search_performed"));
  EXPECT_EQ(f.events.first().second.value(QStringLiteral("platform")).toString(), QStringLiteral("youtube"));
  // The search is saved asynchronously, so it is waited for, while the checks above hold as soon
  // as the key is handled.
  ASSERT_TRUE(testing::runUntil([&] { return f.recent->searches() == QStringList{"lofi girl"}; }, 5s));
  EXPECT_EQ(f.screen->paneKey(), QStringLiteral("results"));
  auto* back = f.screen->findChild<QToolButton*>(QStringLiteral("explore-back"));
  ASSERT_TRUE(back->isVisible());
  EXPECT_FALSE(f.screen->findChild<QWidget*>(QStringLiteral("explore-content-header"))->isVisible());

  back->click();
  // The back button does its whole work within the click: text, mode and pane are all checked
  // without waiting.
  EXPECT_TRUE(f.field()->text().isEmpty());
  EXPECT_FALSE(f.searchResultsShown());
  EXPECT_EQ(f.screen->paneKey(), QStringLiteral("discovery"));
  EXPECT_FALSE(back->isVisible());
}

TEST(YouTubeExploreScreenTest, EscapeHidesTheOverlayAndEnterThenSearchesTheFieldsText) {
  ScreenFixture f;
  f.type(QStringLiteral("lofi"));
  ASSERT_TRUE(f.waitForTiles(3));
  // A row is highlighted before Escape on purpose. If the highlight outlived the overlay, Enter
  // would search "lofi hip hop" and not the typed "lofi".
  f.key(Qt::Key_Down);
  f.key(Qt::Key_Escape);
  // overlayShown() tells whether the screen wants the overlay, isVisible() whether it is on
  // screen. Escape has to end both.
  EXPECT_FALSE(f.screen->overlayShown());
  EXPECT_FALSE(f.screen->overlay()->isVisible());
  EXPECT_EQ(f.screen->highlighted(), -1);
  // With the overlay gone, arrows are the field's own again.
  f.key(Qt::Key_Down);
  EXPECT_EQ(f.screen->highlighted(), -1);
  f.key(Qt::Key_Return);
  EXPECT_TRUE(f.searchResultsShown());
  EXPECT_EQ(f.field()->text(), QStringLiteral("lofi"));
}

TEST(YouTubeExploreScreenTest, ArrowsWrapAndEnterWithNothingHighlightedSearchesTheText) {
  ScreenFixture f;
  f.type(QStringLiteral("lofi"));
  ASSERT_TRUE(f.waitForTiles(3));
  // Up with nothing highlighted goes to the last item, Down from the last back to the first, Up from
  // the first to the last.
  const std::pair<Qt::Key, int> steps[] = {{Qt::Key_Up, 2}, {Qt::Key_Down, 0}, {Qt::Key_Up, 2}, {Qt::Key_Up, 1}};
  for (const auto& [key, expected] : steps) {
    // Runs from no highlight through 2, 0, 2 and 1, so both wraps are covered: Up from -1 or 0
    // gives 2, and Down from 2 gives 0.
    f.key(key);
    EXPECT_EQ(f.screen->highlighted(), expected);
  }
  // Tab and other keys are the field's.
  f.key(Qt::Key_Left);
  // Left moved the cursor inside the text, so End brings it back; otherwise the typing below would
  // land before the last letter.
  f.key(Qt::Key_End);
  EXPECT_EQ(f.screen->highlighted(), 1);
  f.type(QStringLiteral(" x"));
  // Changing the text drops the highlight, since the list it pointed into belongs to the old text.
  // Enter then searches the text itself.
  EXPECT_EQ(f.screen->highlighted(), -1);
  // Key_Enter is the one on the number pad and Key_Return the main one; both have to start a
  // search.
  f.key(Qt::Key_Enter);
  EXPECT_TRUE(f.searchResultsShown());
  EXPECT_EQ(f.field()->text(), QStringLiteral("lofi x"));
}

TEST(YouTubeExploreScreenTest, TwelveHostileSuggestionsShowAsEightPlainOneLineRows) {
  QByteArray many = R"(["q",[)";
  for (int i = 0; i < 12; ++i) many += (i ? "," : "") + QByteArray(R"("<b>s)") + QByteArray::number(i) + R"(</b>\u202e\nx")";
  many += "]]";
  ScreenFixture f({.suggestions = many});
  f.type(QStringLiteral("q"));
  ASSERT_TRUE(f.waitForTiles(8));
  EXPECT_EQ(f.screen->overlayItems().size(), 8);
  // The tags stay as visible characters and are not read as markup, the direction override is
  // dropped and the line break becomes a space.
  EXPECT_EQ(f.tileTexts().first(), QStringLiteral("<b>s0</b> x"));
  EXPECT_LE(f.screen->overlay()->height(), YouTubeExploreScreen::kOverlayMaxHeight);
}

TEST(YouTubeExploreScreenTest, WithoutSuggestionsTheOverlayShowsFiveRecentSearches) {
  ScreenFixture f({.suggestions = R"(["zz",[]])", .storedSearches = R"(["a","b","c","d","e","f","g"])"});
  // The saved searches load asynchronously; typing before they are there could show an overlay
  // with too few rows.
  ASSERT_TRUE(testing::runUntil([&] { return f.recent->searches().size() == 7; }, 5s));
  f.type(QStringLiteral("zz"));
  ASSERT_TRUE(f.waitForTiles(5));
  // The first five of the seven in stored order, so the overlay cuts the list and does not sort
  // it.
  EXPECT_EQ(f.tileTexts(), (QStringList{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(f.screen->overlay()->heading(), l10n::translate(QStringLiteral("youtubeSearch.recentSearches")));
}

TEST(YouTubeExploreScreenTest, NoSuggestionsAndNoRecentSearchesShowNothing) {
  ScreenFixture f({.suggestions = R"(["zz",[]])"});
  f.type(QStringLiteral("zz"));
  // An idle notifier is not proof by itself, as it is also idle before it starts. The request
  // count shows that the server was really asked.
  ASSERT_TRUE(testing::runUntil([&] { return !f.autocomplete->state().isLoading && f.server.requestCount(kSuggestPath) == 1; }, 10s));
  // The overlay is wanted, because the field has focus and text, but with no rows it is not put on
  // screen.
  EXPECT_TRUE(f.screen->overlayShown());
  EXPECT_FALSE(f.screen->overlay()->isVisible());
  f.key(Qt::Key_Down);
  // With no rows there is nothing to move to, so the highlight stays at -1 and does not wrap to an
  // index outside the list.
  EXPECT_EQ(f.screen->highlighted(), -1);
}

TEST(YouTubeExploreScreenTest, ABlankTextRunsNoSearch) {
  ScreenFixture f;
  // Empty text, spaces and a tab are each tried through the Enter key and through the button, as
  // either could start a search by its own path.
  for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\t")}) {
    f.field()->setText(blank);
    f.field()->setFocus();
    f.key(Qt::Key_Return);
    f.screen->findChild<QPushButton*>(QStringLiteral("explore-search-submit"))->click();
  }
  EXPECT_TRUE(f.events.isEmpty());
  EXPECT_FALSE(f.searchResultsShown());
  // A blank text must not reach the saved searches either, where it would show up as an empty row.
  EXPECT_TRUE(f.recent->searches().isEmpty());
}

TEST(YouTubeExploreScreenTest, LosingFocusRemovesTheOverlayAfterAPause) {
  ScreenFixture f;
  f.type(QStringLiteral("lofi"));
  ASSERT_TRUE(f.waitForTiles(3));
  // The preset chip is simply another widget that can take the focus away from the field.
  f.screen->findChild<QPushButton*>(QStringLiteral("preset-chip"))->setFocus(Qt::MouseFocusReason);
  // Still wanted directly after the focus has left: the removal is delayed, which the wait below
  // then sees through.
  EXPECT_TRUE(f.screen->overlayShown());
  ASSERT_TRUE(testing::runUntil([&] { return !f.screen->overlayShown(); }, 2s));
  // Focus back with text shows it again.
  f.field()->setFocus(Qt::MouseFocusReason);
  EXPECT_TRUE(f.screen->overlay()->isVisible());
}

TEST(YouTubeExploreScreenTest, TheFollowingTabFiltersByItsOwnTextAndNeverSearches) {
  ScreenFixture f;
  f.type(QStringLiteral("lofi"));
  ASSERT_TRUE(f.waitForTiles(3));
  f.screen->findChild<QPushButton*>(QStringLiteral("explore-tab-subscriptions"))->click();
  EXPECT_EQ(f.screen->paneKey(), QStringLiteral("subscriptions"));
  // Each tab keeps its own text, so the following tab starts empty although "lofi" was typed on
  // discovery.
  EXPECT_TRUE(f.field()->text().isEmpty());
  EXPECT_EQ(f.field()->placeholderText(), l10n::translate(QStringLiteral("followingWorkspace.searchVideos")));

  f.selectedSource = true;
  // A single space changes the text but filters nothing, so the selected source must stay.
  f.type(QStringLiteral(" "));
  EXPECT_EQ(f.clearedSelections, 0);
  f.type(QStringLiteral("cats "));
  // Five keys are typed but the count is 1: the first letter clears the source, and from then on
  // hasSelectedSource answers false. The feed limit is likewise set once.
  EXPECT_EQ(f.clearedSelections, 1);
  EXPECT_EQ(f.feedLimits, QList<int>{50});
  // The pane gets the text as typed, with the spaces at both ends, and not a trimmed form.
  EXPECT_EQ(f.followingQueries.last(), QStringLiteral(" cats "));
  EXPECT_FALSE(f.screen->overlayShown());
  f.key(Qt::Key_Return);
  EXPECT_FALSE(f.searchResultsShown());
  EXPECT_TRUE(f.events.isEmpty());
  EXPECT_EQ(f.screen->followingSearchText(), QStringLiteral(" cats "));

  // The pane's request to find a source opens the search sheet, and the flag tells that it came
  // from the following side.
  f.findSource(QString());
  ASSERT_EQ(f.sheets.size(), 1);
  EXPECT_TRUE(f.sheets.first().second);

  // Back on discovery: its own text returns, with suggestions, although the field has no focus.
  f.screen->findChild<QPushButton*>(QStringLiteral("explore-tab-discovery"))->click();
  EXPECT_EQ(f.field()->text(), QStringLiteral("lofi"));
  EXPECT_FALSE(f.field()->hasFocus());
  ASSERT_TRUE(f.waitForTiles(3));
  f.screen->findChild<QPushButton*>(QStringLiteral("explore-tab-subscriptions"))->click();
  // The filter text survives the trip to discovery and back, just as "lofi" did the other way.
  EXPECT_EQ(f.field()->text(), QStringLiteral(" cats "));
}

TEST(YouTubeExploreScreenTest, TheStandaloneFollowingScreenHasNoTabsNoChipAndOnlyFilters) {
  ScreenFixture f({.followingStandalone = true});
  EXPECT_EQ(f.screen->activeTab(), ExploreContentTab::subscriptions);
  EXPECT_EQ(f.screen->paneKey(), QStringLiteral("subscriptions"));
  // The header with the tabs exists but is hidden, whereas the preset chip is not created at all,
  // hence the null check below.
  EXPECT_FALSE(f.screen->findChild<QWidget*>(QStringLiteral("explore-content-header"))->isVisible());
  EXPECT_EQ(f.screen->findChild<QWidget*>(QStringLiteral("preset-chip")), nullptr);
  f.type(QStringLiteral("news"));
  // The button filters here as well, where on discovery it would search.
  f.screen->findChild<QPushButton*>(QStringLiteral("explore-search-submit"))->click();
  EXPECT_FALSE(f.searchResultsShown());
  EXPECT_EQ(f.followingQueries.last(), QStringLiteral("news"));
  // Typing in a filter must not ask the server for suggestions.
  EXPECT_EQ(f.server.requestCount(kSuggestPath), 0);
}

TEST(YouTubeExploreScreenTest, PasteTrimsAndNeverSearchesAndAClosedScreenIsLeftAlone) {
  ScreenFixture f;
  auto* action = f.screen->findChild<QToolButton*>(QStringLiteral("explore-field-action"));
  // One button has two uses, and its tooltip tells which applies: paste while the field is empty,
  // clear once it has text.
  EXPECT_EQ(action->toolTip(), l10n::translate(QStringLiteral("home.pasteTooltip")));
  f.clipboard = QStringLiteral("   \n ");
  action->click();
  // A clipboard of blanks is nothing to paste, so the field stays empty and the button stays a
  // paste button.
  EXPECT_TRUE(f.field()->text().isEmpty());
  f.clipboard = QStringLiteral("  lo\nfi  ");
  action->click();
  // The ends are trimmed and the line break inside becomes a space, as the field holds one line.
  EXPECT_EQ(f.field()->text(), QStringLiteral("lo fi"));
  EXPECT_TRUE(f.field()->hasFocus());
  EXPECT_FALSE(f.searchResultsShown());
  EXPECT_EQ(action->toolTip(), l10n::translate(QStringLiteral("common.clear")));
  action->click();
  EXPECT_TRUE(f.field()->text().isEmpty());

  f.deferClipboard = true;
  // The field is empty again, so this click is a paste, and its answer is now kept back.
  action->click();
  ASSERT_TRUE(f.pendingClipboard);
  // Deleting the child also takes it out of its parent window, so the fixture's destructor does
  // not delete it twice. From here on f.screen must not be used.
  delete f.screen;
  // The answer comes after the screen has gone, so the callback has to notice this and not reach
  // into the deleted object.
  f.pendingClipboard(QStringLiteral("late"));
}

TEST(YouTubeExploreScreenTest, AHundredFastKeystrokesSendOneRequestForTheWholeText) {
  ScreenFixture f;
  const QString text = QString(100, QLatin1Char('k'));
  f.type(text);
  ASSERT_TRUE(f.waitForTiles(3));
  // The keys come faster than the notifier sends requests, so 100 changes end in one request, and
  // the checks below show it was for the full text.
  EXPECT_EQ(f.server.requestCount(kSuggestPath), 1);
  EXPECT_EQ(f.autocomplete->state().currentQuery, text);
  EXPECT_EQ(f.screen->discoveryText(), text);
}

TEST(YouTubeExploreScreenTest, RightToLeftTheOverlayHangsFromTheFieldsTrailingEdge) {
  ScreenFixture f;
  f.window->setLayoutDirection(Qt::RightToLeft);
  f.type(QStringLiteral("lofi"));
  ASSERT_TRUE(f.waitForTiles(3));
  auto* box = f.screen->findChild<QWidget*>(QStringLiteral("explore-scope-search-box"));
  const QRect field(box->mapTo(f.screen, QPoint(0, 0)), box->size());
  // QRect::right() is left plus width minus 1 for both rectangles, so the offset cancels out and
  // equal values mean edges in line.
  EXPECT_EQ(f.screen->overlay()->geometry().right(), field.right());
  EXPECT_EQ(f.screen->overlay()->width(), autocompleteOverlayWidth(field.width()));
}

TEST(YouTubeExploreScreenTest, ALiveLanguageSwitchLeavesNoOldText) {
  ScreenFixture f;
  // The fixture's screen goes before new ones are built on the same notifiers, so two screens do
  // not react to the same changes.
  f.window.reset();
  const QStringList differences = testing::liveSwitchDifferences([&]() -> QWidget* {
    // Only the three notifiers are set; the lambda leaves the other dependencies at their
    // defaults.
    YouTubeExploreScreen::Dependencies deps;
    deps.autocomplete = f.autocomplete.get();
    deps.recentSearches = f.recent.get();
    deps.explore = f.explore.get();
    auto* screen = new YouTubeExploreScreen(std::move(deps));
    screen->resize(1200, 700);
    return screen;
  });
  EXPECT_TRUE(differences.isEmpty()) << differences.join(u'\n').toStdString();
}

TEST(YouTubeExploreScreenTest, BothBrandsInLightAndDarkAndBothDirectionsWithTheOverlayOpen) {
  const QString folder = qEnvironmentVariable("EXPLORE_SCREEN_SHOTS");
  for (const bool standalone : {false, true}) {
    // A new fixture for each mode, since the mode is fixed when the screen is built. Theme and
    // direction change on the living screen instead.
    ScreenFixture f({.followingStandalone = standalone});
    const core::Brand brand = standalone ? core::Brand::pelmor : core::Brand::dorvick;
    for (const bool dark : {false, true}) {
      for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        f.window->setLayoutDirection(direction);
        // type() adds to the text, so without clearing, the second pass would hold "lofilofi".
        f.field()->clear();
        f.type(QStringLiteral("lofi"));
        if (!standalone) {
          ASSERT_TRUE(f.waitForTiles(3));
          const QRect overlay = f.screen->overlay()->geometry();
          // The overlay must lie wholly inside the screen in both directions, as a child widget is
          // cut off at its parent's edge.
          EXPECT_TRUE(f.screen->rect().contains(overlay));
          // Every row shows, not only the first.
          for (SuggestionTile* tile : f.screen->overlay()->tiles()) EXPECT_TRUE(tile->isVisible() && !tile->visibleRegion().isEmpty());
          EXPECT_TRUE(f.screen->findChild<QWidget*>(QStringLiteral("explore-tab-discovery"))->isVisible());
        } else {
          EXPECT_FALSE(f.screen->overlayShown());
        }
        QCoreApplication::processEvents();
        const QImage shot = f.window->grab().toImage();
        ASSERT_FALSE(shot.isNull());
        if (!folder.isEmpty()) {
          // Each mode has its own brand, so the eight file names differ although the mode is not
          // part of them.
          shot.save(QDir(folder).filePath(QStringLiteral("explore_%1_%2_%3.png")
                                             .arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                                  direction == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr"))));
        }
      }
    }
  }
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));
}

TEST(ExploreScreenRules, PastedTextIsOneTrimmedLineOfAtMost4096Characters) {
  // Four bytes in UTF-8 but a surrogate pair in a QString, so it counts as two towards the length.
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  // In the second row the carriage return and the line feed each become a space, hence two between
  // a and b. Direction controls and the bell character vanish without leaving a space, and half a
  // surrogate pair is dropped. In the last row 4095 letters and the emoji make 4097 units; a cut
  // at 4096 would split the pair, so the whole emoji goes and 4095 remain.
  struct Case {
    QString in;
    QString out;
  } cases[] = {
      {QStringLiteral("  a b  "), QStringLiteral("a b")},
      {QStringLiteral("a\r\nb\tc"), QStringLiteral("a  b c")},
      {QStringLiteral("x\u202Ey\u2066z\u0007"), QStringLiteral("xyz")},
      {QString(QChar(0xD800)) + QStringLiteral("ok"), QStringLiteral("ok")},
      {QString(4095, QLatin1Char('a')) + emoji, QString(4095, QLatin1Char('a'))},
  };
  // The input is cut to 40 characters in the message, as one row is over four thousand long.
  for (const Case& c : cases) EXPECT_EQ(pastedSearchText(c.in), c.out) << c.in.left(40).toStdString();
  const QString big = pastedSearchText(QString(1 << 20, QLatin1Char('m')));
  EXPECT_EQ(big.size(), 4096);
  QByteArray binary(4096, '\0');
  // i % 32 runs through the codes 0 to 31 again and again, so the text consists of control
  // characters alone and nothing of it may remain.
  for (int i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i % 32);
  EXPECT_TRUE(pastedSearchText(QString::fromLatin1(binary)).isEmpty());
}

TEST(ExploreScreenRules, TheOverlayIsAsWideAsANarrowFieldElseBetween320And720) {
  // Up to 720 the overlay takes the field's own width, on either side of 320 too; at 900 it stops
  // at 720.
  const std::pair<int, int> widths[] = {{250, 250}, {319, 319}, {320, 320}, {400, 400}, {720, 720}, {900, 720}};
  for (const auto& [field, overlay] : widths) EXPECT_EQ(autocompleteOverlayWidth(field), overlay) << field;
}

TEST(YouTubeExploreScreenTest, TheCommandBarTakesTwoRowsBelow820AndTheColumnStops1440Wide) {
  ScreenFixture f;
  EXPECT_FALSE(f.screen->twoRowCommandBar());
  f.window->resize(760, 700);
  // Resizing reaches the screen through the window's layout, so the test waits for the new width
  // before asking about the rows.
  ASSERT_TRUE(testing::runUntil([&] { return f.screen->width() == 760; }, 2s));
  EXPECT_TRUE(f.screen->twoRowCommandBar());
  auto* field = f.screen->findChild<QWidget*>(QStringLiteral("explore-scope-search-box"));
  auto* submit = f.screen->findChild<QWidget*>(QStringLiteral("explore-search-submit"));
  // The button has to start at least 12 pixels below the field's lower edge, so it truly has a row
  // of its own and is not just shifted. Both positions are streamed to explain a failure.
  EXPECT_TRUE(testing::runUntil([&] { return submit->y() >= field->y() + field->height() + 12; }, 2s))
      << submit->y() << " " << field->y();
  f.window->resize(1800, 700);
  ASSERT_TRUE(testing::runUntil([&] { return f.screen->width() == 1800; }, 2s));
  EXPECT_FALSE(f.screen->twoRowCommandBar());
  auto* bar = f.screen->findChild<QWidget*>(QStringLiteral("explore-command-bar"));
  // At 1800 the bar stops growing at 1440 and begins at the left edge of its parent.
  EXPECT_TRUE(testing::runUntil([&] { return bar->width() == 1440 && bar->x() == 0; }, 2s)) << bar->width();
  // Back in one row: the button stands beside the field again.
  EXPECT_TRUE(testing::runUntil(
      [&] { return submit->geometry().center().y() == field->geometry().center().y() && submit->x() > field->x(); }, 2s))
      << submit->y() << " " << field->y();
}

}  // namespace
}  // namespace app::explore
