// The explore screen as the window composes it: the real scaffold of each brand over a real
// container (database file, downloads queue, followed sources, working preset), its search run by
// a yt-dlp that answers searches from a fixture and hands everything else to the system's yt-dlp,
// which downloads a clip served from loopback through home's road.

#include "app/wiring/explore_screen_wiring.h"
#include "features/home/handoffs/home_container_fixture.h"

#include "core/config/brand_config.h"
#include "core/tools/binary_manager.h"
#include "core/tools/system_tools.h"
#include "core/utils/detached_task.h"
#include "features/download_views/public/list/download_action_services.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/explore/domain/result_download_match.h"
#include "features/explore/explore_providers.h"
#include "features/explore/ui/results/youtube_result_delegate.h"
#include "features/explore/ui/results/youtube_results_view.h"
#include "features/explore/ui/screen/author_results_list.h"
#include "features/explore/ui/screen/youtube_explore_screen.h"
#include "features/explore/ui/screen/youtube_search_sheet.h"
#include "features/explore/ui/youtube_explore_notifier.h"
#include "features/explore/ui/youtube_search_notifier.h"
#include "features/explore/ui/youtube_results_model.h"
#include "features/following/data/channel_subscription_local_data_source.h"
#include "features/following/following_providers.h"
#include "features/following/ui/channel_subscription_notifier.h"
#include "features/following/ui/following_workspace.h"
#include "features/home/ui/command_bar_preset_chip.h"
#include "features/download_views/public/list/download_deletion.h"
#include "features/engines/public/tiktok/tikwm_data_source.h"
#include "features/player/ui/video_player_screen.h"
#include "widgets/navigation/page_layer.h"
#include "l10n/app_localizations.h"
#include "support/build_paths.h"
#include "support/follow_feed_extractor.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/navigation/navigation_constants.h"
#include "widgets/navigation/navigation_notifier.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace app::shell {
namespace {

using explore::ResultAction;

// The fixture puts real parts around one replaced piece, the yt-dlp program. SetUp starts the
// loopback server, writes the searching script and hands a tool manager that finds it to the base
// fixture, whose SetUp runs last. Each test then opens a window over the shared container, drives
// its widgets with keys and clicks, and polls models and stored rows, since searches, downloads
// and follows finish asynchronously. The container outlives a window, so a test can open several
// in turn, but state kept in the container carries over from one window to the next.
class ExploreScreenWiringTest : public home::HomeContainerTest {
 protected:
  // The order matters: the server has to run before the script is written, because the script
  // embeds the server's addresses, and the tool manager override has to be in place before the
  // base SetUp. The skips come before the environment is changed, so a skipped test leaves config_
  // null and XDG_CONFIG_HOME untouched.
  void SetUp() override {
    system_ = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    if (system_.isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
    const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
    ASSERT_TRUE(clips.ok()) << clips.error;
    server_ = std::make_unique<app::testing::LoopbackHttpServer>(clips.folder);
    ASSERT_TRUE(server_->isRunning());
    clip_ = server_->url(QLatin1Char('/') + clips.relativePath(clips.mp4));
    QFile real(system_);
    // The script ends in "from yt_dlp import main" under /usr/bin/python3, so the installed tool
    // has to be a script of that same interpreter. A standalone binary, or a script whose first
    // line names another Python, skips the test, as that import could not be counted on there.
    if (!real.open(QIODevice::ReadOnly) || !real.readLine().startsWith("#!/usr/bin/python3")) {
      GTEST_SKIP() << "the installed yt-dlp is not the Python one the stand-in runs";
    }
    // The followed channel's feed, listed by yt-dlp through the tests' extractor.
    server_->addBody(QStringLiteral("/channel/feeds/chan-a.xml"),
                     "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Chan A</title><item><guid>a1</guid>"
                     "<title>First</title><link>" + clip_.toUtf8() +
                         "</link><pubDate>Mon, 01 Jan 2024 10:00:00 +0000</pubDate></item></channel></rss>",
                     "application/rss+xml");
    config_ = std::make_unique<QTemporaryDir>();
    // yt-dlp looks for plugins in its folder under XDG_CONFIG_HOME, and loads extractors only from
    // a yt_dlp_plugins/extractor package inside a plugin's folder. With another nesting the feed
    // extractor would not be loaded.
    const QString plugin = config_->filePath(QStringLiteral("yt-dlp/plugins/followfeed/yt_dlp_plugins/extractor"));
    ASSERT_TRUE(QDir().mkpath(plugin));
    QFile extractor(plugin + QStringLiteral("/followfeed.py"));
    ASSERT_TRUE(extractor.open(QIODevice::WriteOnly));
    extractor.write(app::testing::kFollowFeedExtractor);
    // Closing flushes the extractor to disk before any yt-dlp process can load it.
    extractor.close();
    // Kept for TearDown, because the variable belongs to the whole process and the folder it is
    // about to name disappears with this fixture. An unset variable reads as empty and is put back
    // as empty, which the XDG rules treat like unset.
    previousConfigHome_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
    tools_ = std::make_unique<QTemporaryDir>();
    writeSearchingTool();
    // The stand-in first, then the system's other tools.
    core::BinaryManager::Options options;
    // The manager's own data goes under the test's temporary folder, apart from any data folder of
    // the user's.
    options.dataFolder = tempDir().filePath(QStringLiteral("data"));
    options.systemTools = core::SystemToolSearch{{tools_->path(), QStringLiteral("/usr/bin")}, false};
    options.pythonCandidates = {};
    binaries_ = std::make_shared<core::BinaryManager>(std::move(options));
    // The lambda holds its own shared pointer, so fixture and container use one manager. It has to
    // be assigned before the base SetUp below, which builds on the overrides.
    adjustOverrides = [tools = binaries_](core::AppContainer::Overrides& overrides) { overrides.binaryManager = tools; };
    HomeContainerTest::SetUp();
  }

  void TearDown() override {
    // The window goes first because its home factory refers to the container, which the base
    // TearDown deals with next. When a test has already deleted the window, the QPointer is null
    // and the delete does nothing.
    delete window_.data();
    HomeContainerTest::TearDown();
    // Null when SetUp skipped before the server was made.
    if (server_) server_->stop();
    // config_ is made shortly before the variable is changed, so a null config_ means there is
    // nothing to put back.
    if (config_) qputenv("XDG_CONFIG_HOME", previousConfigHome_);
  }

  // Searches answer two videos, the first of them the loopback clip, and a search for "loop
  // channel" the loopback channel; anything else runs the system's yt-dlp.
  void writeSearchingTool() {
    QFile file(tools_->filePath(QStringLiteral("yt-dlp")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The script looks at its last argument only. "ytsearch5:loopback clip" matches the pattern,
    // is appended as one line to the searches file and gets the two videos; a plain address does
    // not match and falls through to the real main(). Searches exit before yt_dlp is imported, so
    // they never reach the network. The three-argument arg() fills %1 to %3 in one pass, so a
    // percent sequence inside an address is not substituted again. Any new text in the script must
    // avoid a percent sign followed by a digit.
    file.write(QStringLiteral(R"PY(#!/usr/bin/python3
import json, re, sys
last = sys.argv[-1] if len(sys.argv) > 1 else ''
if re.match(r'^ytsearch[0-9]+:', last):
    with open('%1/searches', 'a') as log:
        log.write(last + '\n')
    if last.endswith(':loop channel'):
        print(json.dumps({'id': 'chan-a', 'title': 'Chan A', 'url': '%3', 'channel_id': 'chan-a', 'channel': 'Chan A'}))
        sys.exit(0)
    print(json.dumps({'id': 'loopclip001', 'title': 'Loopback clip', 'duration': 3, 'url': '%2',
                      'channel_id': 'UCloop', 'channel': 'Loop'}))
    print(json.dumps({'id': 'otherclip01', 'title': 'Other clip', 'duration': 4,
                      'url': 'https://www.youtube.com/watch?v=otherclip01', 'channel_id': 'UCloop', 'channel': 'Loop'}))
    sys.exit(0)
from yt_dlp import main
main()
)PY")
                   .arg(tools_->path(), clip_, server_->url(QStringLiteral("/channel/feeds/chan-a.xml")))
                   .toUtf8());
    file.close();
    // A newly written file has no execute permission, and without it the script could not be
    // started as a program.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  // The window of `brand` as the application composes it, on `destination`.
  navigation::AppScaffold* openWindow(core::Brand brand, int destination) {
    // Each window gets a fresh notifier, so the tab chosen in one window does not leak into the
    // next.
    navigation_ = std::make_shared<navigation::NavigationNotifier>(brand);
    navigation::AppScaffoldDependencies dependencies;
    dependencies.brand = brand;
    dependencies.navigation = navigation_;
    dependencies.createHome = [this](const navigation::HomeScreenHooks& hooks, QWidget* page) {
      return home::createHomeScreen(*container_, hooks, page, nullptr);
    };
    // The hooks need the window, but the window is built from dependencies that already contain
    // what was made with the hooks. The shared QPointer breaks that circle: it is null while the
    // scaffold is being built, is filled right after, and turns null again when the window is
    // deleted. Both hooks check it on each call.
    auto holder = std::make_shared<QPointer<navigation::AppScaffold>>();
    ExploreDestinationHooks hooks;
    hooks.home = [holder]() -> navigation::HomeScreenState* {
      return *holder ? (*holder)->homeScreenState() : nullptr;
    };
    // The address is taken by value so that it lives in the coroutine's frame rather than
    // depending on the caller's string. With no window or no home state the hook answers nullopt
    // instead of admitting a download.
    hooks.admit = [holder](QString url) -> QCoro::Task<std::optional<qint64>> {
      navigation::HomeScreenState* home = *holder ? (*holder)->homeScreenState() : nullptr;
      if (!home) co_return std::nullopt;
      co_return co_await home->admitFollowingDownload(std::move(url));
    };
    // This has to run before the scaffold is constructed, because it fills the destinations that
    // the constructor then receives.
    addExploreDestinations(*container_, brand, dependencies, hooks);
    // Cleared on each call, as one test opens several windows and compares the list for each. The
    // ids are read here because the dependencies are moved away on the next statement.
    registered_ = {};
    for (const auto& [id, factory] : dependencies.destinations) registered_ << id;
    window_ = new navigation::AppScaffold(std::move(dependencies));
    // The full-window pages the players open in, as the application gives its window.
    new navigation::PageLayer(window_);
    *holder = window_;
    // Wide enough for the command bar to stay in one row, which the drawing test relies on.
    window_->resize(1400, 900);
    window_->show();
    // EXPECT rather than ASSERT, because a fatal assertion returns nothing and this function
    // returns a pointer.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_));
    // The tab is chosen once the window is exposed, so the screen is reached by navigating, as a
    // user would reach it.
    navigation_->navigateToTab(destination);
    return window_;
  }

  // Null both without a window and when the brand composes no explore screen, so callers assert on
  // it before use.
  explore::YouTubeExploreScreen* screen() const {
    return window_ ? window_->findChild<explore::YouTubeExploreScreen*>() : nullptr;
  }

  // Searches run, or those of `query` only (discovery's feeds search too).
  int searches(const QString& query = {}) const {
    // The script creates this file at its first search, so a missing file means zero searches
    // rather than an error.
    QFile file(tools_->filePath(QStringLiteral("searches")));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    int count = 0;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
      // A line is the whole yt-dlp argument, so the query is matched with the colon before it.
      // "ytsearch5:lofi music" counts for "lofi music", but not for "music", since that is not
      // what directly follows the colon. An empty query counts each line.
      count += query.isEmpty() || line.endsWith(u':' + query) ? 1 : 0;
    }
    return count;
  }

  QString system_;
  QString clip_;
  // Stands in for the user's configuration folder. It is also TearDown's sign that the environment
  // was changed.
  std::unique_ptr<QTemporaryDir> config_;
  QByteArray previousConfigHome_;
  std::shared_ptr<core::BinaryManager> binaries_;
  // Holds the script and the searches file it writes, so the count starts at zero for each test.
  std::unique_ptr<QTemporaryDir> tools_;
  std::unique_ptr<app::testing::LoopbackHttpServer> server_;
  std::shared_ptr<navigation::NavigationNotifier> navigation_;
  // A QPointer, because tests delete the window themselves between cases and TearDown must then
  // see null.
  QPointer<navigation::AppScaffold> window_;
  // Destination ids in the order the dependencies list them, as filled by the latest openWindow
  // call.
  QList<int> registered_;
};

// Walks through the brands in one container, opening and deleting a window per case. Brands that
// register no destination must show no explore screen at all, and those that do are checked for
// the preset chip, the tab header and the tab they start on.
TEST_F(ExploreScreenWiringTest, EachBrandRegistersTheDestinationsItOffersAndTheScreenTakesItsShape) {
  struct Case {
    core::Brand brand;
    QList<int> registered;
    int destination;
    bool screen;
    bool presetChip;
    bool tabs;
  };
  // The tabs column covers two shapes: with tabs the destination picks the starting tab, without
  // them the screen is only the following workspace. The last two rows navigate to a destination
  // that was not registered and expect no screen.
  const Case cases[] = {
      {core::Brand::dorvick, {1, 2}, 1, true, true, true},
      {core::Brand::dorvick, {1, 2}, 2, true, true, true},
      {core::Brand::pelmor, {2}, 2, true, false, false},
      {core::Brand::tarnu, {}, 1, false, false, false},
      {core::Brand::brantiko, {}, 2, false, false, false},
  };
  for (const Case& c : cases) {
    // Puts brand and destination in a failure's trace as one number: a brand of value 3 on
    // destination 1 reads 31.
    SCOPED_TRACE(static_cast<int>(c.brand) * 10 + c.destination);
    openWindow(c.brand, c.destination);
    EXPECT_EQ(registered_, c.registered);
    explore::YouTubeExploreScreen* shown = screen();
    // Checks presence in both directions and is fatal, so the block below runs only for cases that
    // are meant to have a screen.
    ASSERT_EQ(shown != nullptr, c.screen);
    if (shown) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return shown->isVisible(); }, 5000));
      EXPECT_EQ(shown->findChild<home::CommandBarPresetChip*>() != nullptr, c.presetChip);
      // The header is looked up for both shapes and judged by its visibility, so a brand without
      // tabs is expected to hide it, not to lack it.
      EXPECT_EQ(shown->findChild<QWidget*>(QStringLiteral("explore-content-header"))->isVisible(), c.tabs);
      // dorvick on destination 1 expects discovery. pelmor has no tabs, so it expects
      // subscriptions whatever the destination.
      const bool following = c.destination == navigation::AppDestination::following || !c.tabs;
      EXPECT_EQ(shown->activeTab(), following ? explore::ExploreContentTab::subscriptions
                                              : explore::ExploreContentTab::discovery);
      // The following tab holds the real workspace, filtered by the field's text.
      if (following) {
        auto* workspace = shown->findChild<following::FollowingWorkspace*>();
        ASSERT_NE(workspace, nullptr);
        // Only typed, without Return: on this tab the text filters the workspace as it changes.
        // The count after the loop confirms that none of it became a search.
        QTest::keyClicks(shown->field(), QStringLiteral("lofi"));
        EXPECT_EQ(workspace->viewState().searchQuery, QStringLiteral("lofi"));
        EXPECT_EQ(shown->paneKey(), QStringLiteral("subscriptions"));
        // Finding a source to follow opens the search sheet in following mode.
        QTest::mouseClick(workspace->findChild<QPushButton*>(QStringLiteral("explore_find_channels_action")), Qt::LeftButton);
        explore::YouTubeSearchSheet* sheet = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
              sheet = window_->findChild<explore::YouTubeSearchSheet*>();
              return sheet && sheet->isVisible();
            },
            5000));
        EXPECT_EQ(sheet->field()->placeholderText(), QStringLiteral("Search channels"));
        EXPECT_EQ(sheet->youtubeContent(), QStringLiteral("empty"));
        // Closes the sheet before its window is deleted at the end of the case.
        sheet->reject();
      }
    }
    // Deleted here so that the next case's lookups cannot find this window's widgets, and so that
    // openWindow does not leave an earlier window behind.
    delete window_.data();
  }
  EXPECT_EQ(searches(QStringLiteral("lofi")), 0);
}

// Follows one result through its whole cycle: search, click download, watch the row change until
// it offers play, open and leave the player, then delete from the menu until the row offers the
// download again. The checks read the model and the stored rows together, so a row that changes
// without its download, or the reverse, fails.
TEST_F(ExploreScreenWiringTest, AResultsDownloadGoesThroughHomeItsRowFollowsItToPlayWhichOpensThePlayerAndItsMenuDeletes) {
  openWindow(core::Brand::dorvick, navigation::AppDestination::explore);
  explore::YouTubeExploreScreen* shown = screen();
  ASSERT_NE(shown, nullptr);
  QTest::keyClicks(shown->field(), QStringLiteral("loopback clip"));
  QTest::keyClick(shown->field(), Qt::Key_Return);
  explore::YouTubeResultsView* results = nullptr;
  // Waits for rows and for the list state together, because the clicks further down need a list
  // that is really laid out. A timeout prints the pane, the search count and the notifier's error,
  // which tells a search that never ran from one that failed.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        results = shown->findChild<explore::YouTubeResultsView*>();
        return results && results->isVisible() && results->model()->rowCount() >= 2 &&
               results->listState() == explore::YouTubeResultsView::ListState::list;
      },
      20000))
      << "pane " << shown->paneKey().toStdString() << ", searches " << searches() << ", error "
      << container_->sources().explore().search().state().error.value_or(QString()).toStdString() << ", results "
      << container_->sources().explore().search().state().results.size();
  EXPECT_EQ(shown->paneKey(), QStringLiteral("results"));
  // Counted by query, as discovery's own searches may be in the file too.
  EXPECT_EQ(searches(QStringLiteral("loopback clip")), 1);
  // Ensures that the row about to be clicked downloads from loopback and not from the second
  // result's outside address.
  ASSERT_EQ(results->model()->results().first().url, clip_);

  // Every announced change of a row, with the action it shows then.
  QList<int> changedRows;
  // Starts with the action shown before the click, then grows only when the action differs from
  // the last one, giving a list of transitions such as download, preparing, play. Polling alone
  // could miss the short preparing state.
  QList<ResultAction> seen{results->model()->actionOf(0)};
  QObject::connect(results->model(), &QAbstractItemModel::dataChanged, results,
                   [&](const QModelIndex& from, const QModelIndex& to) {
                     // One signal can cover a range of rows, so each row of it is recorded. An
                     // update announced for rows 0 to 1 would put row 1 in the list and fail the
                     // check further down.
                     for (int row = from.row(); row <= to.row(); ++row) changedRows << row;
                     const ResultAction now = results->model()->actionOf(0);
                     if (seen.last() != now) seen << now;
                   });
  EXPECT_EQ(seen.first(), ResultAction::download);
  QListView* list = results->list();
  const QRect row = list->visualRect(results->model()->index(0));
  // A row's actions are not widgets, so the test asks the delegate for their rectangles and clicks
  // the list's viewport there. The action passed in has to be the one the row shows, since the
  // layout is worked out for it.
  const explore::YouTubeResultDelegate::Geometry g =
      explore::YouTubeResultDelegate::geometryOf(row, false, ResultAction::download, list->layoutDirection());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, g.action.center());

  // The long limit covers a real yt-dlp run, from its start to the finished file.
  ASSERT_TRUE(QTest::qWaitFor([&] { return results->model()->actionOf(0) == ResultAction::play; }, 120000))
      << "the row shows " << static_cast<int>(results->model()->actionOf(0));
  const QList<downloads::DownloadEntity> stored = rows();
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(downloads::name(stored.first().status), QStringLiteral("completed"));
  // Fatal, because the later check that the file is gone would prove nothing if it had never
  // existed.
  ASSERT_TRUE(QFileInfo::exists(QDir(stored.first().savePath).filePath(stored.first().filename)));
  EXPECT_EQ(seen.first(), ResultAction::download);
  EXPECT_EQ(seen.last(), ResultAction::play);
  EXPECT_TRUE(seen.contains(ResultAction::preparing)) << seen.size();
  // The other result's row never changed while the download ran.
  EXPECT_FALSE(changedRows.contains(1));
  // The download must have been admitted without a question to the user.
  EXPECT_TRUE(noDialogOpen());

  // Play opens the downloaded clip in the player's page over the window. The page draws through
  // OpenGL, which the offscreen platform lacks: only on a display.
  const explore::YouTubeResultDelegate::Geometry done =
      explore::YouTubeResultDelegate::geometryOf(list->visualRect(results->model()->index(0)), false,
                                                 ResultAction::play, list->layoutDirection());
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, done.play.center());
    navigation::PageLayer* layer = navigation::PageLayer::of(window_);
    ASSERT_NE(layer, nullptr);
    player::VideoPlayerScreen* player = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          player = qobject_cast<player::VideoPlayerScreen*>(layer->topPage());
          return player && player->isVisible();
        },
        10000));
    // The player has to leave the layer before the test goes on, since the next clicks are meant
    // for the list beneath it.
    ASSERT_TRUE(layer->leave(player));
    ASSERT_TRUE(QTest::qWaitFor([&] { return layer->pageCount() == 0 && list->isVisible(); }, 5000));
  }

  // The row's menu deletes through the download list's dialog; the row then offers the download again.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, done.menu.center());
  QMenu* menu = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        menu = results->findChild<QMenu*>(QStringLiteral("youtube-result-menu"));
        return menu && menu->isVisible();
      },
      5000));
  QAction* remove = nullptr;
  // The entry is found by its data rather than its text, so the test does not depend on the
  // wording or the language.
  for (QAction* action : menu->actions()) {
    if (action->data().toString() == QStringLiteral("delete")) remove = action;
  }
  ASSERT_NE(remove, nullptr);
  // Triggering an action from code does not close its menu, so the menu is closed explicitly on
  // the next statement.
  remove->trigger();
  menu->close();
  download_views::DownloadDeleteDialog* dialog = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        dialog = window_->findChild<download_views::DownloadDeleteDialog*>();
        return dialog && dialog->isVisible();
      },
      5000));
  QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
  // The stored row goes first and the list's row follows it through the notifiers, so the two are
  // awaited one after the other.
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows().isEmpty(); }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return results->model()->actionOf(0) == ResultAction::download; }, 10000))
      << "the row shows " << static_cast<int>(results->model()->actionOf(0));
  // Built from the copy taken after the download, because the stored row no longer exists. The
  // dialog's delete button must have removed the file as well as the row.
  const QString file = QDir(stored.first().savePath).filePath(stored.first().filename);
  EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
}

// The script answers this query with a single entry whose address is the feed, so following it
// runs the real yt-dlp with the tests' extractor. The test then looks at the row, the stored
// subscription and the toast, and repeats the search to see that the state comes from the followed
// sources and not from the old row.
TEST_F(ExploreScreenWiringTest, AChannelRowFollowsTheLoopbackChannelThroughTheFollowedSourcesAndShowsFollowing) {
  openWindow(core::Brand::dorvick, navigation::AppDestination::explore);
  explore::YouTubeExploreScreen* shown = screen();
  ASSERT_NE(shown, nullptr);
  QTest::keyClicks(shown->field(), QStringLiteral("loop channel"));
  QTest::keyClick(shown->field(), Qt::Key_Return);
  explore::YouTubeResultsView* results = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        results = shown->findChild<explore::YouTubeResultsView*>();
        return results && results->isVisible() && results->model()->rowCount() == 1 &&
               results->listState() == explore::YouTubeResultsView::ListState::list;
      },
      20000));
  using Follow = explore::YouTubeResultsModel::FollowState;
  ASSERT_TRUE(results->model()->results().first().isChannel());
  // Waits for the row to offer following before the click, because that state may arrive after the
  // result itself.
  ASSERT_TRUE(QTest::qWaitFor([&] { return results->model()->followStateOf(0) == Follow::follow; }, 10000));
  QListView* list = results->list();
  // A channel row is laid out differently from a video row and has no download action, hence the
  // other arguments here than in the download test.
  const explore::YouTubeResultDelegate::Geometry g = explore::YouTubeResultDelegate::geometryOf(
      list->visualRect(results->model()->index(0)), true, ResultAction::none, list->layoutDirection(), true);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, g.action.center());
  // Following lists the feed through a yt-dlp process, so this gets the same long limit as a
  // download.
  ASSERT_TRUE(QTest::qWaitFor([&] { return results->model()->followStateOf(0) == Follow::following; }, 120000))
      << "the row shows " << static_cast<int>(results->model()->followStateOf(0));
  // The followed sources hold the channel at its loopback address, its feed's item as the baseline.
  const std::vector<following::SubscribedChannel> followed =
      app::testing::awaitTask(container_->sources().following().sharedNotifier()->local()->getAllSubscriptions());
  ASSERT_EQ(followed.size(), 1u);
  EXPECT_EQ(followed.front().channelId, QStringLiteral("chan-a"));
  EXPECT_EQ(followed.front().webpageUrl, server_->url(QStringLiteral("/channel/feeds/chan-a.xml")));
  controls::SnackToast* toast = controls::AppSnackBar::current(results);
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->message(), QStringLiteral("Following Chan A"));
  // A second look at the same search still knows the channel is followed.
  container_->sources().explore().explore().backToDiscovery();
  // keyClicks adds to what the field holds; without clearing, the query could become "loop
  // channelloop channel" and get the two videos instead of the channel.
  shown->field()->clear();
  QTest::keyClicks(shown->field(), QStringLiteral("loop channel"));
  QTest::keyClick(shown->field(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Looked up again on each poll, as the view found for the first search need not be the one
        // showing the second.
        results = shown->findChild<explore::YouTubeResultsView*>();
        return results && results->isVisible() && results->model()->rowCount() == 1 &&
               results->model()->followStateOf(0) == Follow::following;
      },
      20000));
}

// Shows that the preference reaches the data source: the only server with this answer is the
// loopback one, so the author's row can appear only if the sheet searched at the stored address.
TEST_F(ExploreScreenWiringTest, TheSheetsTikTokTabSearchesAtTheAddressThePreferencesHold) {
  server_->addBody(QStringLiteral("/api/user/search"),
                   R"({"code":0,"msg":"success","data":{"user_list":[{"user":{"uniqueId":"chef.tok","nickname":"Chef Tok","id":"id-chef"},"stats":{}}],"cursor":1,"hasMore":false}})",
                   "application/json");
  // Awaited before the window opens, so the address is already stored when the sheet is made. The
  // stored value ends in "/api/" and the search arrives at "/api/user/search", so the value is a
  // base that the request path is added to.
  ASSERT_TRUE(app::testing::awaitTask(container_->sharedPreferencesHandle()->setString(
      QString::fromLatin1(engines::kTikwmEndpointKey), server_->url(QStringLiteral("/api/")))));
  openWindow(core::Brand::dorvick, navigation::AppDestination::following);
  explore::YouTubeExploreScreen* shown = screen();
  ASSERT_NE(shown, nullptr);
  auto* workspace = shown->findChild<following::FollowingWorkspace*>();
  ASSERT_NE(workspace, nullptr);
  QTest::mouseClick(workspace->findChild<QPushButton*>(QStringLiteral("explore_find_channels_action")), Qt::LeftButton);
  explore::YouTubeSearchSheet* sheet = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        sheet = window_->findChild<explore::YouTubeSearchSheet*>();
        return sheet && sheet->isVisible();
      },
      5000));
  sheet->selectPlatform(explore::SearchDialogPlatform::tiktok);
  sheet->field()->setText(QStringLiteral("chef"));
  sheet->performSearch();
  // The row is found by a name built from the fixture's uniqueId: "chef.tok" gives
  // "tiktok-author-chef.tok". A negative row means it is not there yet.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return sheet->tiktokModel()->rowOfName(QStringLiteral("tiktok-author-chef.tok")) >= 0; }, 20000));
  EXPECT_GE(server_->requestCount(QStringLiteral("/api/user/search")), 1);
  // The window as the user sees it: dimmed under the sheet.
  {
    // Grabbing the window does not include the sheet, so the sheet is grabbed separately and
    // painted at the difference of the two global positions, which is its place over the window.
    QImage shot = window_->grab().toImage();
    QPainter painter(&shot);
    painter.drawPixmap(sheet->mapToGlobal(QPoint(0, 0)) - window_->mapToGlobal(QPoint(0, 0)), sheet->grab());
    // Ends painting before the image is saved, as the painter must not be active on it any longer.
    painter.end();
    EXPECT_TRUE(shot.save(QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("explore_window_sheet_backdrop.png"))));
  }
  // A click beside the sheet, on the composed window, lands on the sheet's backdrop and closes it.
  const QPointer<explore::YouTubeSearchSheet> held(sheet);
  // The widget there is found in the window's own geometry: where the window system has put the
  // window on the screen does not matter.
  const QPoint beside(8, window_->height() - 8);
  QWidget* under = window_->childAt(beside);
  ASSERT_NE(under, nullptr);
  EXPECT_EQ(under->objectName(), QStringLiteral("youtube-search-sheet-backdrop"));
  // The point is in window coordinates and the click needs the backdrop's own, so it is mapped;
  // unmapped it would be right only if the backdrop started at the window's origin.
  QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(window_, beside));
  ASSERT_TRUE(QTest::qWaitFor([&] { return held.isNull(); }, 5000));
  // The backdrop has to go with its sheet, or it would keep covering the window and taking its
  // clicks.
  EXPECT_EQ(window_->findChild<QWidget*>(QStringLiteral("youtube-search-sheet-backdrop")), nullptr);
}

// The reverse road of the download test: home receives words instead of an address, opens the
// search sheet itself, and downloads what is picked there.
TEST_F(ExploreScreenWiringTest, WordsInHomesFieldOpenTheSheetWhosePickedVideoHomeDownloads) {
  openWindow(core::Brand::dorvick, navigation::AppDestination::explore);
  navigation::HomeScreenState* home = window_->homeScreenState();
  ASSERT_NE(home, nullptr);
  // Run detached because the task may stay pending while the sheet waits for a choice, and that
  // choice is made by this same test further down. Awaiting it here would keep the test from ever
  // reaching the click.
  core::runDetached(home->setUrlAndStart(QStringLiteral("lofi music")), QStringLiteral("[Test]"));
  explore::YouTubeSearchSheet* sheet = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        sheet = window_->findChild<explore::YouTubeSearchSheet*>();
        return sheet && sheet->isVisible() && sheet->youtubeContent() == QStringLiteral("list");
      },
      20000));
  EXPECT_EQ(sheet->field()->text(), QStringLiteral("lofi music"));
  EXPECT_EQ(sheet->field()->placeholderText(), QStringLiteral("Search YouTube"));
  EXPECT_EQ(searches(QStringLiteral("lofi music")), 1);
  ASSERT_EQ(sheet->youtubeModel()->resultAt(0)->url, clip_);
  // Guards against use after the pick, which closes and deletes the sheet.
  QPointer<explore::YouTubeSearchSheet> held(sheet);
  QListView* list = sheet->youtubeList();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(sheet->youtubeModel()->index(0)).center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return held.isNull(); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QList<downloads::DownloadEntity> stored = rows();
        return stored.size() == 1 && downloads::name(stored.first().status) == QStringLiteral("completed");
      },
      120000))
      << rows().size() << " downloads, first " << (rows().isEmpty() ? std::string() : downloads::name(rows().first().status).toStdString());
  EXPECT_EQ(rows().first().url, clip_);
}


// Three cases, two themes and two directions make twelve windows, each saved as a picture. Besides
// saving them, the test checks the direction, the single-row command bar and the alignment of the
// submit button with the search box.
TEST_F(ExploreScreenWiringTest, TheComposedWindowDrawsTheScreenInLightAndDarkAndBothDirections) {
  struct Case {
    core::Brand brand;
    int destination;
    QString search;
  };
  const Case cases[] = {
      {core::Brand::dorvick, navigation::AppDestination::explore, QStringLiteral("loopback clip")},
      {core::Brand::dorvick, navigation::AppDestination::following, QString()},
      {core::Brand::pelmor, navigation::AppDestination::following, QString()},
  };
  const QDir shots(app::testing::screenshotDirectory());
  for (const Case& c : cases) {
    for (const bool dark : {false, true}) {
      for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        // Theme and direction belong to the whole application and are set before the window is
        // built, so its widgets are created under them and need no change afterwards.
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(c.brand) : theme::AppTheme::lightTheme(c.brand), false);
        QGuiApplication::setLayoutDirection(direction);
        openWindow(c.brand, c.destination);
        explore::YouTubeExploreScreen* shown = screen();
        ASSERT_NE(shown, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown->isVisible(); }, 5000));
        EXPECT_EQ(shown->layoutDirection(), direction);
        // The bar is far wider than 820 here: one row.
        EXPECT_FALSE(shown->twoRowCommandBar())
            << shown->findChild<QWidget*>(QStringLiteral("explore-command-bar"))->width() << " of " << shown->width();
        const QWidget* submit = shown->findChild<QWidget*>(QStringLiteral("explore-search-submit"));
        const QWidget* box = shown->findChild<QWidget*>(QStringLiteral("explore-scope-search-box"));
        // Compares vertical centres rather than tops, so the two may differ in height and still
        // count as aligned.
        EXPECT_EQ(submit->geometry().center().y(), box->geometry().center().y())
            << submit->geometry().y() << " " << box->geometry().y() << " " << submit->width() << " " << box->width();
        // Only the explore case has a query. The following cases have nothing to search and go on
        // to wait for their workspace.
        if (!c.search.isEmpty()) {
          QTest::keyClicks(shown->field(), c.search);
          QTest::keyClick(shown->field(), Qt::Key_Return);
          ASSERT_TRUE(QTest::qWaitFor(
              [&] {
                auto* results = shown->findChild<explore::YouTubeResultsView*>();
                return results && results->isVisible() && results->model()->rowCount() >= 2;
              },
              20000));
        }
        // The followed sources have been read: the workspace says there are none.
        if (auto* workspace = shown->findChild<following::FollowingWorkspace*>()) {
          ASSERT_TRUE(QTest::qWaitFor(
              [&] {
                const QList<QLabel*> labels = workspace->findChildren<QLabel*>();
                return std::any_of(labels.begin(), labels.end(), [](const QLabel* label) {
                  return label->isVisible() && label->text() == l10n::AppLocalizations::followingWorkspaceNoFollowedSources();
                });
              },
              60000));
        }
        // The picture once painting has settled (the fades ended): no change over 150 ms.
        QImage shot = window_->grab().toImage();
        QElapsedTimer still;
        still.start();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
              QImage next = window_->grab().toImage();
              // A differing picture replaces the kept one and restarts the clock. If the last
              // change comes 100 ms in, the wait ends at about 250 ms, and the picture saved is
              // the settled one.
              if (next != shot) {
                shot = std::move(next);
                still.restart();
              }
              return still.elapsed() >= 150;
            },
            20000));
        // Brand, destination, theme and direction are all in the name, so the twelve pictures do
        // not overwrite each other: following in dark, right to left, ends in "_2_dark_rtl.png".
        EXPECT_TRUE(shot.save(shots.filePath(
            QStringLiteral("explore_window_%1_%2_%3_%4.png")
                .arg(core::brandName(c.brand), QString::number(c.destination), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                     direction == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr")))));
        // Leaving the results for the next picture.
        container_->sources().explore().explore().backToDiscovery();
        // The container, and with it the search state, survives this delete, which is why the
        // results are left first; otherwise the next window could open on them.
        delete window_.data();
      }
    }
  }
  // Direction and theme outlive the test in this process, so both are set back for the tests that
  // run after it.
  QGuiApplication::setLayoutDirection(Qt::LeftToRight);
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

}  // namespace
}  // namespace app::shell
