// The download manager region in a real window over the application's container and a seeded
// database file: tabs, search, sort, the filter panel, user playlists through the repository (and
// the names it refuses), the Pelmor paged history, the TikTok post body, and the toolbar as placed:
// the collapsible search, the view-mode menu over the real preference file, the side-by-side or
// stacked layout and the batch bar; and the platform chips of the downloads history screen. With MANAGER_SCREENSHOTS set to a folder, each
// brand is drawn there in the light and the dark theme.

#include "features/download_views/manager/download_manager_region.h"
#include "features/download_views/manager/manager_body.h"
#include "features/download_views/manager/manager_playlist_actions.h"
#include "features/download_views/manager/manager_toolbar.h"

#include "app/di/app_container.h"
#include "app/wiring/downloads_history_screen_wiring.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "core/errors/app_exception.h"
#include "core/l10n/localization_layer.h"
#include "core/tools/binary_manager.h"
#include "features/download_views/history/download_history_controller.h"
#include "features/download_views/history_view/downloads_history_screen.h"
#include "features/download_views/public/item_view/tiktok_post_detail_view.h"
#include "features/download_views/list/filtered_downloads.h"
#include "features/download_views/public/list/toolbar/batch_operations_bar.h"
#include "features/download_views/list/toolbar/collapsible_download_search.h"
#include "features/download_views/list/toolbar/download_manager_toolbar.h"
#include "features/download_views/list/toolbar/platform_filter_chips.h"
#include "features/download_views/manager/manager_widgets.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/queue/download_queue_dispatcher.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/public/queue/playlist_library_providers.h"
#include "features/player/playback_services.h"
#include "features/player/public/playback_session.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/settings_test_support.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/download_history_seed.h"
#include "support/language_switch_check.h"
#include "support/quiet_stand_ins.h"
#include "support/saved_looks.h"
#include "support/temp_dir.h"
#include "widgets/theme/app_theme.h"
#include "widgets/theme/app_typography.h"

#include <gtest/gtest.h>

#include <tuple>

#include <QCoro/QCoroTask>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtGui/QGlyphRun>
#include <QtGui/QRawFont>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtTest/QTest>
#include <QtTest/QSignalSpy>

namespace app::download_views::manager {
namespace {

// Runs the event loop in slices of about 5 ms until the condition holds. The condition is tried
// before the deadline is looked at, so one that already holds returns true without running any
// events, and one that becomes true during the last slice still counts. On a timeout it returns
// false and reports nothing itself, so callers wrap it in ASSERT_TRUE or EXPECT_TRUE. Passing a
// condition that is always false turns it into a plain wait of `ms` that keeps events flowing.
bool pumpUntil(const std::function<bool()>& condition, int ms = 10000) {
  const QDeadlineTimer deadline(ms);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QEventLoop loop;
    // The timer is what ends the slice: exec() would otherwise run on with nobody to quit it. The
    // loop is also the timer's context object, so the callback cannot run once the loop is gone.
    QTimer::singleShot(5, &loop, [&loop] { loop.quit(); });
    loop.exec();
  }
  return true;
}

// Runs each test against a real container over two files in the test's own folder, the preferences
// and the database. SetUp writes the preferences, opens the container, seeds the database and
// waits for the downloads to arrive; a test then calls makeRegion for the brand it wants. The
// filter, the selection and the settings belong to the container and not to the region, so they
// carry over from one region to the next inside a test.
class DownloadManagerRegionTest : public ::app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const QString folder = tempDir().filePath(QStringLiteral("Downloads"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The preference file has to be written before openContainer, which opens its store over this
    // path. Only the download folder is set; every other setting, the view mode among them, starts
    // at its default.
    settings::testing::writeFile(tempDir().filePath(QStringLiteral("preferences.json")),
                                 R"({"settings_download_path": ")" + folder.toUtf8() + R"("})");
    // An ASSERT inside a helper leaves only that helper. The wrapper passes the failure on, so
    // that seed() does not go on with a container that was never made.
    ASSERT_NO_FATAL_FAILURE(openContainer());
    ASSERT_NO_FATAL_FAILURE(seed());
    startDownloads();
  }

  // Fills the open database. The tests lean on the amount: the search test expects a match on
  // fewer than 200 rows, and the history tests need at least two full pages of 60, which is 120
  // entries. The seed is planned against the current time. It needs container_, so openContainer
  // comes first.
  void seed() {
    ::app::testing::DownloadHistorySeedOptions options;
    options.downloads = 200;
    options.executions = 0;
    options.now = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(::app::testing::awaitTask(::app::testing::writeDownloadHistorySeed(
                                              container_->database(), ::app::testing::planDownloadHistorySeed(options)))
                    .isSuccess());
  }

  // The container over the preference file and the database file of the test folder.
  void openContainer() {
    // Both structs start empty on every opening, so a container made by restart() shares no object
    // in memory with the one before it. What survives is what the two files hold; the secure
    // storage is a new in-memory one each time and starts empty.
    inputs_ = {};
    overrides_ = {};
    inputs_.preferences = settings::testing::openStore(tempDir().filePath(QStringLiteral("preferences.json")));
    inputs_.telemetryPolicy = std::make_shared<app::testing::QuietTelemetryPolicy>();
    inputs_.telemetryStore = std::make_shared<app::testing::QuietTelemetryStore>();
    inputs_.proxySink = std::make_shared<app::testing::IgnoringProxySink>();
    overrides_.secureStorage = std::make_shared<core::InMemorySecureStorage>();
    // The path is the same on every call. That is how a restart finds the earlier rows, and why
    // startOverSettled has to remove the file to get an empty database.
    overrides_.databaseExecutor =
        database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess);
    auto created = core::AppContainer::create(inputs_, overrides_);
    ASSERT_TRUE(created.isSuccess()) << created.toString().toStdString();
    // The container is moved out of the result, which must not be read for its value afterwards.
    // The assertion above comes first because dataOrThrow has no container to give when the
    // creation failed.
    container_ = std::move(created).dataOrThrow();
    settings::SettingsNotifier* notifier = &container_->settings().notifier();
    // Settings load asynchronously. Waiting here lets a test read a stored value, such as
    // downloadsViewMode after a restart, straight after opening and without polling for it.
    ASSERT_TRUE(settings::testing::waitUntil([notifier] { return notifier->isLoaded(); }));
    // The start-up pass of the downloads waits for the tools.
    static_cast<void>(::app::testing::awaitTask(container_->tools().binaryManager().initialize()));
  }

  // Takes the download services out of the open container, starts the two playlist providers and
  // waits for rows to reach the notifier. The wait is met by 150 rows although 200 are seeded, so
  // a test must not conclude from it that the whole set has arrived; tests that need a count
  // compare with the live state instead. The rows may come from a fresh seed or, after restart(),
  // from the file alone.
  void startDownloads() {
    road_ = &container_->downloads().road();
    road_->lists().userPlaylistsProvider()->start();
    road_->lists().userPlaylistMembershipsProvider()->start();
    notifier_ = road_->notifier();
    ASSERT_TRUE(pumpUntil([this] { return notifier_->state().downloads.size() >= 150; }))
        << notifier_->state().downloads.size();
  }

  // A new database whose seed is written after the start-up recovery, with the queue held: the
  // rows keep the statuses they were seeded with while they are drawn.
  void startOverSettled() {
    // The order carries this method. The container is closed before its database file is removed;
    // the queue is held and the recovery awaited while the new database is still empty; only then
    // are the rows written. Seeding any earlier would let the recovery rewrite statuses, and a
    // queue that is not held could start on the new rows. Nothing in the fixture ends the hold, so
    // it lasts as long as this container does.
    closeContainer();
    ASSERT_TRUE(QFile::remove(tempDir().filePath(QStringLiteral("app.db"))));
    ASSERT_NO_FATAL_FAILURE(openContainer());
    road_ = &container_->downloads().road();
    notifier_ = road_->notifier();
    notifier_->queue().holds().begin();
    ::app::testing::awaitTask(notifier_->startupRecovered());
    ASSERT_NO_FATAL_FAILURE(seed());
    ASSERT_NO_FATAL_FAILURE(startDownloads());
  }

  // Takes things down from the user inwards: the region, which reads the container's providers,
  // then the shared notifier, then the container. After this, road_ and any reference a test took
  // from the container are stale until startDownloads sets road_ again.
  void closeContainer() {
    region_.reset();
    notifier_.reset();
    // There may be no container: googletest calls TearDown even when SetUp failed, for example
    // because openContainer could not create one. The check also makes a second call do nothing.
    if (container_) {
      // The condition never holds, so this is a fixed wait of 300 ms in which queued events and
      // running tasks can finish before the database is closed under them. The false it returns is
      // expected and ignored.
      pumpUntil([] { return false; }, 300);
      EXPECT_TRUE(::app::testing::awaitTask(container_->database().close()).isSuccess());
      container_.reset();
    }
  }

  // Quits and starts again over the same files.
  void restart() {
    // No seeding here: the rows and settings seen afterwards can only have come from the files,
    // which is what makes a restart test prove that something was stored.
    closeContainer();
    ASSERT_NO_FATAL_FAILURE(openContainer());
    ASSERT_NO_FATAL_FAILURE(startDownloads());
  }

  void TearDown() override { closeContainer(); }

  // Builds the region from the container's live objects, shows it at 1280 by 820 and refreshes it
  // once, so a test can read its body and content at once. It replaces the region made before, so
  // a reference returned by an earlier call dangles after the next one.
  DownloadManagerRegion& makeRegion(core::Brand brand) {
    // The old region goes before the new one is built. Left to the assignment further down, both
    // would exist for a while and listen to the same providers.
    region_.reset();
    DownloadManagerSources sources;
    sources.list.downloads = notifier_;
    sources.list.selection = &road_->lists().batchSelectionProvider();
    sources.filtering.filter = &container_->downloads().filter();
    sources.filtering.filtered = &container_->downloads().filtered();
    sources.playlists.library = road_->lists().playlistLibraryProvider();
    sources.playlists.userPlaylists = road_->lists().userPlaylistsProvider();
    sources.playlists.memberships = road_->lists().userPlaylistMembershipsProvider();
    sources.playlists.activePlaylist = road_->lists().activePlaylistContextProvider();
    sources.playlists.repository = road_->repository()->rows();
    sources.playlists.playbackQueue = &container_->player().playback().queue();
    sources.display.settings = &container_->settings().notifier();
    // Only this brand is handed the history controller. With it the body is the paged "history";
    // the others have no controller and show the filtered downloads as "list".
    if (brand == core::Brand::pelmor) sources.history = container_->downloads().historyController();
    // As home hands them in: the batch bar and the post view.
    auto actions = std::make_shared<DownloadActionServices>(DownloadActionServices{}.withDefaults());
    // The bar's services point at the same notifier and the same selection as the region. A
    // selection made by a test is therefore the one the bar acts on.
    actions->downloads = notifier_;
    actions->lists.selection = &road_->lists().batchSelectionProvider();
    // The factory captures the shared services by value, so they live as long as the region keeps
    // the function, well past the end of makeRegion. The bar it returns belongs to the given
    // parent, as any child widget does, and `embedded` decides whether it is drawn as an inline
    // bar.
    sources.parts.batchBar = [actions](const QList<downloads::DownloadEntity>& selectable, bool embedded,
                                       QWidget* parent) -> QWidget* {
      BatchOperationsBarOptions options;
      options.inlineBar = embedded;
      BatchOperationsBarServices services;
      services.actions = actions;
      auto* bar = new BatchOperationsBar(std::move(services), std::move(options), parent);
      bar->setDownloads(selectable);
      return bar;
    };
    TikTokPostDetailDependencies post;
    post.downloads = notifier_;
    sources.parts.postView = tikTokPostViewFactory(post);
    region_ = std::make_unique<DownloadManagerRegion>(sources, core::BrandConfig::resolve(brand));
    region_->resize(1280, 820);
    region_->show();
    // Brings the body up to date now and not on some later turn of the event loop. Without it the
    // first test could not read the body's kind immediately after makeRegion.
    region_->refreshNow();
    return *region_;
  }

  // The region, or `widget` when given.
  void screenshot(const QString& name, QWidget* widget = nullptr) {
    // Does nothing at all unless the variable names a folder, so the calls scattered through the
    // tests cost an ordinary run no time and turn no events. With the variable set, each call lets
    // 400 ms of events pass before the picture, so checks after it run a little later than they
    // would otherwise.
    const QString folder = qEnvironmentVariable("MANAGER_SCREENSHOTS");
    if (!widget) widget = region_.get();
    if (folder.isEmpty() || !widget) return;
    QDir().mkpath(folder);
    pumpUntil([] { return false; }, 400);
    widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
  }

  core::AppContainer::Inputs inputs_;
  core::AppContainer::Overrides overrides_;
  std::unique_ptr<core::AppContainer> container_;
  // Not owned: it points into container_ and is valid from startDownloads or startOverSettled
  // until closeContainer.
  downloads::DownloadsQueueServices* road_ = nullptr;
  std::shared_ptr<downloads::DownloadsNotifier> notifier_;
  // Declared last, so that even without closeContainer it is destroyed before the notifier and the
  // container it reads from.
  std::unique_ptr<DownloadManagerRegion> region_;
};

// Walks one region through search, sort and filters. Each step changes the container's filter or
// the search field, calls refreshNow and then reads the toolbar and the body, and each step undoes
// its change so that the next one starts from the full list.
TEST_F(DownloadManagerRegionTest, TabsSearchSortAndPanelOverTheSeededDownloads) {
  DownloadManagerRegion& region = makeRegion(core::Brand::tarnu);
  EXPECT_EQ(region.body()->kind(), QStringLiteral("list"));
  EXPECT_EQ(region.content().visibleDownloads().size(), container_->downloads().filtered().filteredDownloads().size());
  ASSERT_EQ(region.toolbar()->tabRow()->tabs().size(), 4);
  EXPECT_TRUE(region.toolbar()->tabRow()->tabs()[0].selected);

  // Typing narrows the list; the filter holds the trimmed text.
  auto* search = qobject_cast<CollapsibleDownloadSearch*>(region.searchField().widget());
  ASSERT_TRUE(search);
  QLineEdit* edit = search->field();
  ASSERT_TRUE(edit);
  region.searchField().setText(QStringLiteral("  clip_1 "));
  // The field keeps exactly what was typed, spaces included, while the filter gets "clip_1".
  // Writing the trimmed text back would take away a space the user had just typed between two
  // words.
  EXPECT_EQ(edit->text(), QStringLiteral("  clip_1 "));
  region.refreshNow();
  EXPECT_EQ(container_->downloads().filter().state().searchQuery, QStringLiteral("clip_1"));
  const qsizetype found = region.content().visibleDownloads().size();
  EXPECT_GT(found, 0);
  // Both bounds matter: more than 0 shows that the query matches something, fewer than 200 that it
  // leaves some of the seeded rows out.
  EXPECT_LT(found, 200);
  region.searchField().setText(QStringLiteral("no-such-download-anywhere"));
  region.refreshNow();
  EXPECT_EQ(region.body()->kind(), QStringLiteral("noResults"));
  // Clearing the filters must reach the search field as well as the filter state; the empty text
  // checked below shows that the two do not drift apart.
  region.navigation().clearManagerFilters(false);
  region.refreshNow();
  EXPECT_TRUE(edit->text().isEmpty());
  EXPECT_EQ(region.body()->kind(), QStringLiteral("list"));

  // A stored option the menu does not offer shows as itself, checked.
  container_->downloads().filter().updateSort(SortOption::viewsHighest);
  region.refreshNow();
  EXPECT_EQ(region.toolbar()->sortButton()->property("shownSortOption").toString(), QStringLiteral("viewsHighest"));
  // Collects the checked entries from the menu itself. The comparison then covers two things: the
  // option that is not normally offered has an entry of its own, and no other entry is checked
  // beside it.
  QStringList checked;
  for (QAction* action : region.toolbar()->sortButton()->menu()->actions()) {
    if (action->isChecked()) checked.append(action->data().toString());
  }
  EXPECT_EQ(checked, QStringList{QStringLiteral("viewsHighest")});
  container_->downloads().filter().updateSort(SortOption::dateNewest);

  // Statuses and a date range count on the badge; the panel's rows follow the filter.
  container_->downloads().filter().setStatusFilters({downloads::DownloadStatus::paused, downloads::DownloadStatus::failed});
  container_->downloads().filter().setDateRange(DownloadDateRange::today);
  region.refreshNow();
  auto* badge = region.toolbar()->filterToggle()->findChild<QLabel*>(QStringLiteral("download_filter_badge"));
  ASSERT_TRUE(badge);
  EXPECT_TRUE(badge->isVisible());
  // The badge counts single choices and not kinds of filter: two statuses, paused and failed, and
  // one date range make 2 + 1 = 3.
  EXPECT_EQ(badge->text(), QStringLiteral("3"));
  region.toolbar()->filterToggle()->click();
  region.refreshNow();
  EXPECT_TRUE(region.filterPanel()->isVisible());
  // The badge stands in for the panel while that is closed. With the panel open the filters can be
  // seen there, so the badge hides although all three are still set.
  EXPECT_FALSE(badge->isVisible());
  EXPECT_EQ(region.filterPanel()->rowCaptions().first(), QStringLiteral("sortingRules.platform"));
  screenshot(QStringLiteral("tarnu_panel_light"));
  region.navigation().clearManagerFilters(false);
  region.navigation().closeFilterDrawer();
}

// Tarnu, Brantiko and Dorvick draw the manager on a card: a rounded border with a shadow outside
// it and the pieces inside; Pelmor draws it edge to edge, without one.
TEST_F(DownloadManagerRegionTest, TheOtherBrandsDrawTheManagerOnACardAndPelmorDrawsNone) {
  for (core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    SCOPED_TRACE(core::brandName(brand).toStdString());
    DownloadManagerRegion& region = makeRegion(brand);
    // The checks below read pixels of this picture but compare them with positions in widget
    // coordinates. The two agree when one widget unit is one pixel, that is at a device pixel
    // ratio of 1.
    const QImage drawn = region.grab().toImage();
    const int middle = drawn.height() / 2;
    const QPoint listAt = region.body()->list()->mapTo(&region, QPoint(0, 0));
    if (brand == core::Brand::pelmor) {
      EXPECT_EQ(listAt.x(), 0);
      continue;
    }
    // The expected colour is read from the list's own look, so the test follows a change of the
    // theme and fails only when the border is missing or drawn elsewhere.
    const QColor border(region.body()->list()->look().roles().border);
    // Adds up the differences of the three channels and accepts a sum below 24, which leaves room
    // for blending at the edge. A border of (200, 200, 200) matches (207, 207, 207), where the sum
    // is 21, but not (208, 208, 208), where it is 24.
    const auto near = [](const QColor& a, const QColor& b) {
      return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 24;
    };
    // The border on the left and right at x 5 and width - 6, the list inside it, the corner rounded.
    EXPECT_TRUE(near(drawn.pixelColor(5, middle), border)) << drawn.pixelColor(5, middle).name().toStdString();
    // The two columns mirror each other: at a width of 1280 they are 5 and 1274, each with five
    // pixels outside it for the shadow.
    EXPECT_TRUE(near(drawn.pixelColor(drawn.width() - 6, middle), border));
    // With square corners the pixel at (5, 5) would lie on the border. It must not have the
    // border's colour, which shows that the corner is rounded off.
    EXPECT_FALSE(near(drawn.pixelColor(5, 5), border));
    EXPECT_GE(listAt.x(), 8);
    EXPECT_LE(region.body()->list()->mapTo(&region, QPoint(region.body()->list()->width(), region.body()->list()->height())).y(),
              drawn.height() - 8);
  }
}

// Follows one playlist from creation to its removal by another writer. The name asker is replaced
// by one that answers at once, so no dialog opens, and the awaited calls return only when the
// repository has replied and lastMessage can be read.
TEST_F(DownloadManagerRegionTest, UserPlaylistsCreateRenameAndDeletedElsewhere) {
  DownloadManagerRegion& region = makeRegion(core::Brand::tarnu);
  QString answer = QStringLiteral("  Road trip  ");
  // The asker holds `answer` by reference, so whatever the test assigned last is the next reply.
  // Set it before every create or rename, since returning it from the coroutine may move the text
  // out and leave it empty.
  region.playlists().setNameAsker([&answer](QWidget*, l10n::LiveText, l10n::LiveText, QString) -> QCoro::Task<std::optional<QString>> {
    co_return answer;
  });
  container_->downloads().filter().selectTab(FilterTab::video);
  ::app::testing::awaitTask(region.playlists().createPlaylist());
  region.refreshNow();
  ASSERT_TRUE(region.navigation().selectedPlaylistKey());
  const QString key = *region.navigation().selectedPlaylistKey();
  // The key joins the kind and the stored id: "user:" followed by an id that itself begins with
  // "user_".
  EXPECT_TRUE(key.startsWith(QStringLiteral("user:user_")));
  // The test starts on the video tab on purpose: creating a playlist has to switch to the playlist
  // tab and open the new entry, otherwise the user would see no result.
  EXPECT_EQ(container_->downloads().filter().state().selectedTab, FilterTab::playlist);
  // The key is selected at once, but the playlist itself comes through the provider's next list.
  // Until then selectedPlaylist is empty, so the region is refreshed on every turn.
  ASSERT_TRUE(pumpUntil([&] {
    region.refreshNow();
    return region.content().selectedPlaylist.has_value();
  }));
  EXPECT_EQ(region.content().selectedPlaylist->title, QStringLiteral("Road trip"));
  EXPECT_EQ(region.body()->kind(), QStringLiteral("playlistEmpty"));
  // A copy, because the content is replaced on refresh, and the test still needs the id and key
  // after the playlist has gone.
  const downloads::PlaylistLibraryItem created = *region.content().selectedPlaylist;

  // The detail header: from 720 on the actions end the title row; below, they take a row of
  // their own under the title, at its end. The region may build the header again on a resize.
  enum class Actions { missing, inTitleRow, belowTitle };
  // Classifies the header as it stands now, looking the widgets up again on every call. An
  // arrangement that fits neither description counts as `missing`, so a half-finished layout keeps
  // pumpUntil waiting and a wrong one makes it time out.
  const auto placed = [&region] {
    auto* header = region.findChild<QFrame*>(QStringLiteral("playlist_detail_header"));
    QLabel* title = header ? header->findChild<QLabel*>(QStringLiteral("playlist_detail_title")) : nullptr;
    QWidget* actions = header ? header->findChild<QWidget*>(QStringLiteral("playlist_detail_actions")) : nullptr;
    auto* play = header ? header->findChild<QPushButton*>(QStringLiteral("playlist_play")) : nullptr;
    if (!title || !actions || !play || !header->isVisible() || !play->isVisible()) return Actions::missing;
    // Below the title, three things must hold together: the header is narrower than 720, the
    // actions end within 2 px of the content's right edge less 12, and the title may grow past
    // three lines. With a content edge at 680 the actions have to end between 666 and 670.
    if (actions->geometry().top() >= title->geometry().bottom()) {
      const bool atEnd = std::abs(actions->geometry().right() - (header->contentsRect().right() - 12)) <= 2;
      const bool fourLines = title->maximumHeight() > 3 * title->fontMetrics().lineSpacing();
      return header->width() < 720 && atEnd && fourLines ? Actions::belowTitle : Actions::missing;
    }
    return header->width() >= 720 && actions->geometry().left() > title->geometry().left() ? Actions::inTitleRow
                                                                                             : Actions::missing;
  };
  EXPECT_TRUE(pumpUntil([&] { return placed() == Actions::inTitleRow; }));
  region.resize(700, 820);
  EXPECT_TRUE(pumpUntil([&] { return placed() == Actions::belowTitle; }));
  screenshot(QStringLiteral("tarnu_playlist_header_narrow_light"));
  region.resize(1280, 820);
  EXPECT_TRUE(pumpUntil([&] { return placed() == Actions::inTitleRow; }));

  // Blank names are refused by the repository, and nothing changes.
  answer = QStringLiteral(" \t ");
  // The count is taken before the refused create, so that the check further down can tell a
  // refusal from a playlist that was added in spite of the message.
  const qsizetype before = road_->lists().playlistLibraryProvider()->items().size();
  ::app::testing::awaitTask(region.playlists().createPlaylist());
  EXPECT_EQ(region.playlists().lastMessage(), QStringLiteral("Playlist title cannot be empty"));
  EXPECT_EQ(region.navigation().selectedPlaylistKey(), key);
  EXPECT_EQ(road_->lists().playlistLibraryProvider()->items().size(), before);
  answer = QStringLiteral("   ");
  ::app::testing::awaitTask(region.playlists().renamePlaylist(created));
  EXPECT_EQ(region.playlists().lastMessage(), QStringLiteral("Playlist title cannot be empty"));

  // Another writer deletes it; renaming then reports it gone, and the view drops it after a frame.
  ASSERT_TRUE(::app::testing::awaitTask(road_->repository()->rows()->deleteUserPlaylist(created.id)).isSuccess());
  answer = QStringLiteral("New name");
  ::app::testing::awaitTask(region.playlists().renamePlaylist(created));
  EXPECT_TRUE(region.playlists().lastMessage().contains(QStringLiteral("no longer exists"))) << region.playlists().lastMessage().toStdString();
  // The deletion went straight to the repository, not through the region, so the provider is asked
  // to read again. The region then drops the selection by itself, and the test only waits for
  // that.
  road_->lists().userPlaylistsProvider()->refresh();
  ASSERT_TRUE(pumpUntil([&] {
    region.refreshNow();
    return !region.navigation().selectedPlaylistKey();
  }));
  // Only the selected playlist is let go. The view stays on playlists and falls back to their
  // root, so the user is not thrown back to the downloads.
  EXPECT_EQ(region.navigation().view(), DownloadManagerView::playlist);

  // The root lists the seeded source playlists, without the deleted one.
  region.refreshNow();
  EXPECT_EQ(region.body()->kind(), QStringLiteral("library"));
  for (const downloads::PlaylistLibraryItem& shown : region.content().visiblePlaylists) EXPECT_NE(shown.key(), key);
  screenshot(QStringLiteral("tarnu_playlists_light"));
}

TEST_F(DownloadManagerRegionTest, TheGroupDialogShowsTheNewLanguageAsAFreshOneDoes) {
  DownloadManagerRegion& region = makeRegion(core::Brand::tarnu);
  // The lists arrive asynchronously, and front() on an empty list is undefined, so the wait has to
  // come first.
  ASSERT_TRUE(pumpUntil([&] { return !road_->lists().playlistLibraryProvider()->items().isEmpty(); }));
  const QString key = road_->lists().playlistLibraryProvider()->items().front().key();
  const QStringList differences = ::app::testing::liveSwitchDifferences([&]() -> QWidget* {
    // Remembers the windows that exist before the dialog is opened. Every dialog for this key has
    // the same object name, so one that is still around from an earlier call of this function
    // could otherwise be taken for the new one.
    const QWidgetList before = QApplication::topLevelWidgets();
    region.playlists().openPlaylistByKey(key);
    QWidget* dialog = nullptr;
    pumpUntil([&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QStringLiteral("download-group-dialog-") + key && widget->isVisible() &&
            !before.contains(widget))
          dialog = widget;
      }
      return dialog != nullptr;
    });
    EXPECT_NE(dialog, nullptr);
    // When no dialog appeared the expectation above has already failed. An empty widget is
    // returned so that the helper has something to work on and the test ends with that failure and
    // not with a crash.
    return dialog ? dialog : new QWidget;
  });
  // The differences are joined into one string so that a failure prints all of them, one to a
  // line, where a check on the list's size would print only a number.
  EXPECT_EQ(differences.join(QLatin1Char('\n')).toStdString(), "");
}

TEST_F(DownloadManagerRegionTest, GroupDialogClosesWhenItsGroupIsDeletedAndPostsOpenInPlace) {
  DownloadManagerRegion& region = makeRegion(core::Brand::tarnu);
  ASSERT_TRUE(pumpUntil([&] { return !road_->lists().playlistLibraryProvider()->items().isEmpty(); }));
  // A copy of the group, because the library's own list changes when the rows are deleted below,
  // while the ids and the key are still needed.
  const downloads::PlaylistLibraryItem group = road_->lists().playlistLibraryProvider()->items().front();
  ASSERT_FALSE(group.downloads.isEmpty());
  // A selection is made first so that there is something to lose: opening the group has to empty
  // it, as checked once the dialog is up. Otherwise batch actions in the dialog could reach rows
  // chosen outside it.
  road_->lists().batchSelectionProvider().set({group.downloads.front().id});
  region.playlists().openPlaylistByKey(group.key());
  ASSERT_TRUE(pumpUntil([] { return QApplication::activeModalWidget() != nullptr; }));
  QWidget* dialog = QApplication::activeModalWidget();
  EXPECT_EQ(dialog->objectName(), QStringLiteral("download-group-dialog-") + group.key());
  EXPECT_TRUE(road_->lists().batchSelectionProvider().value().isEmpty());
  // Its downloads go; once the group leaves the library the dialog closes after the frame.
  QStringList ids;
  for (const downloads::DownloadEntity& download : group.downloads) ids.append(QString::number(download.id));
  // The rows are deleted by plain SQL together with a note of which table changed. Nothing tells
  // the dialog directly: it has to close because its group disappears from the library.
  ASSERT_TRUE(::app::testing::awaitTask(container_->database().customStatement(
                                            QStringLiteral("DELETE FROM downloads WHERE id IN (%1)").arg(ids.join(u',')), {},
                                            database::tableUpdates(database::TableUpdate::deleted(QStringLiteral("downloads")))))
                  .isSuccess());
  ASSERT_TRUE(pumpUntil([] { return QApplication::activeModalWidget() == nullptr; }));

  // A TikTok post takes the body and gives it back.
  ASSERT_TRUE(::app::testing::awaitTask(container_->database().customStatement(
                                            QStringLiteral("UPDATE downloads SET source_kind = 'tiktok_post', "
                                                           "source_selection_id = 'post-7' WHERE id IN (SELECT id FROM "
                                                           "downloads ORDER BY id LIMIT 2)"),
                                            {}, database::tableUpdates(database::TableUpdate::updated(QStringLiteral("downloads")))))
                  .isSuccess());
  // Both changed rows must have reached the notifier before the post is opened. After the first
  // alone, the counts of 2 below would fail for a reason that has nothing to do with the view.
  ASSERT_TRUE(pumpUntil([&] {
    int posts = 0;
    for (const downloads::DownloadEntity& d : notifier_->state().downloads) posts += d.sourceSelectionId == QStringLiteral("post-7");
    return posts == 2;
  }));
  region.navigation().openTikTokPost(QStringLiteral("post-7"));
  region.refreshNow();
  EXPECT_EQ(region.body()->kind(), QStringLiteral("post"));
  EXPECT_EQ(region.content().visibleDownloads().size(), 2);
  // The filters do not apply to a single post, so their button is hidden for as long as the post
  // fills the body.
  EXPECT_FALSE(region.toolbar()->filterToggle()->isVisible());
  auto* post = qobject_cast<TikTokPostDetailView*>(region.body()->currentWidget());
  ASSERT_TRUE(post);
  EXPECT_EQ(post->summary().downloads.size(), 2);
  // Later refreshes keep the view the user is looking at.
  region.refreshNow();
  // Compares the widget itself and not just the kind. A refresh that built the post view again
  // would still say "post" but would lose the state of the view the user is looking at.
  EXPECT_EQ(region.body()->currentWidget(), post);
  screenshot(QStringLiteral("tarnu_post_light"));
  post->backButton()->click();
  region.refreshNow();
  EXPECT_EQ(region.body()->kind(), QStringLiteral("list"));
  // A post that no longer resolves closes after the frame.
  region.navigation().openTikTokPost(QStringLiteral("post-missing"));
  region.refreshNow();
  // The selection is not refused when it is made; it is cleared afterwards, once the content shows
  // that no download belongs to the post. That is why the test pumps events here and does not
  // check at once.
  EXPECT_TRUE(pumpUntil([&] { return !region.navigation().selectedTikTokPostId(); }));
}

TEST_F(DownloadManagerRegionTest, PelmorPagedHistoryLoadsPagesOfSixty) {
  DownloadManagerRegion& region = makeRegion(core::Brand::pelmor);
  std::shared_ptr<history::DownloadHistoryController> controller = container_->downloads().historyController();
  // Both parts are needed: the entry count shows that the first page is in, and the loading flag
  // that the controller is ready to be asked for the next one.
  ASSERT_TRUE(pumpUntil([&] { return controller->state().entries.size() == 60 && !controller->state().isInitialLoading; }));
  region.refreshNow();
  EXPECT_EQ(region.body()->kind(), QStringLiteral("history"));
  ASSERT_EQ(region.toolbar()->tabRow()->tabs().size(), 3);
  int shownTabs = 0;
  // tabs() is only the description of the row. Counting the visible buttons as well catches a
  // button left over from another set of tabs, or one that was never shown.
  for (QWidget* button : region.toolbar()->tabRow()->findChildren<ManagerTabButton*>()) shownTabs += button->isVisible() ? 1 : 0;
  EXPECT_EQ(shownTabs, 3);
  EXPECT_TRUE(region.body()->historyFooter()->isVisible());
  auto* count = region.body()->historyFooter()->findChild<QLabel*>(QStringLiteral("download_history_count"));
  EXPECT_TRUE(count->text().contains(QStringLiteral("60")));
  // Scrolling to the end loads the next page.
  QScrollBar* bar = region.body()->list()->view().verticalScrollBar();
  bar->setValue(bar->maximum());
  // The second page is added to the first, 60 + 60 = 120. A page that replaced the first would
  // leave the count at 60 and time out here.
  ASSERT_TRUE(pumpUntil([&] { return controller->state().entries.size() == 120; }));
  screenshot(QStringLiteral("pelmor_history_light"));
  // A scope tab sets the status filter.
  region.navigation().showDownloads(DownloadHistoryQuickScope::needsAttention);
  region.refreshNow();
  // The tab is never clicked: the scope is set through the navigation, and the third tab has to
  // show itself as selected from that state.
  EXPECT_TRUE(region.toolbar()->tabRow()->tabs()[2].selected);
}

// Checks that new results do not move the list under a reader. Two pages are loaded and the view
// is placed halfway, then a row is inserted; the controller must flag it as pending, leave entries
// and scroll position alone, and apply it when the view returns to the top.
TEST_F(DownloadManagerRegionTest, PelmorHistoryResultsThatArriveWhileScrolledDownWaitForTheTop) {
  DownloadManagerRegion& region = makeRegion(core::Brand::pelmor);
  std::shared_ptr<history::DownloadHistoryController> controller = container_->downloads().historyController();
  ASSERT_TRUE(pumpUntil([&] { return controller->state().entries.size() == 60 && !controller->state().isInitialLoading; }));
  region.refreshNow();
  QScrollBar* bar = region.body()->list()->view().verticalScrollBar();
  bar->setValue(bar->maximum());
  ASSERT_TRUE(pumpUntil([&] { return controller->state().entries.size() == 120; }));
  // Halfway is away from both ends: at the top the new row would be applied at once, and at the
  // bottom a further page would be loaded and upset the count of 120.
  bar->setValue(bar->maximum() / 2);
  const QString firstBefore = controller->state().entries.front().entryKey;
  const int scrolledTo = bar->value();
  // A guard for the test itself. If the list were too short to scroll, the position would count as
  // the top and the checks below would mean nothing.
  ASSERT_GT(scrolledTo, 8);

  // A new download lands at the top of the newest-first history while the user reads further down.
  downloads::DownloadLocalDataSource source(container_->database());
  downloads::NewDownloadRow row;
  row.url = QStringLiteral("http://127.0.0.1:9/arrived.mp4");
  row.filename = QStringLiteral("arrived.mp4");
  row.savePath = tempDir().filePath(QStringLiteral("Downloads"));
  row.initialStatus = downloads::DownloadStatus::failed;
  row.platform = QStringLiteral("generic");
  row.downloadMethod = QStringLiteral("native");
  row.title = QStringLiteral("Arrived while scrolled down");
  row.errorMessage = QStringLiteral("offline");
  const core::Result<qint64> inserted = ::app::testing::awaitTask(source.insertDownload(std::move(row)));
  ASSERT_TRUE(inserted.isSuccess()) << inserted.toString().toStdString();

  // The row is written to the database behind the controller's back, so it has to notice the
  // change and query again. This wait gets 15 seconds where the others have 10.
  ASSERT_TRUE(pumpUntil([&] { return controller->state().hasPendingResults; }, 15000));
  region.refreshNow();
  // Held back: the same entries, the same place.
  EXPECT_EQ(controller->state().entries.front().entryKey, firstBefore);
  EXPECT_EQ(controller->state().entries.size(), 120);
  EXPECT_EQ(bar->value(), scrolledTo);

  // Back at the top, the new results are applied.
  bar->setValue(0);
  ASSERT_TRUE(pumpUntil([&] { return !controller->state().hasPendingResults && !controller->state().isInitialLoading; }));
  ASSERT_FALSE(controller->state().entries.isEmpty());
  const auto& top = controller->state().entries.front().representative;
  ASSERT_TRUE(top.has_value());
  // Compares ids, so the top entry has to be the very row inserted above. A reload that simply
  // cleared the pending flag would pass the wait but fail here.
  EXPECT_EQ(top->id, inserted.dataOrThrow());
}

TEST_F(DownloadManagerRegionTest, PelmorHistoryThatFailsToLoadShowsTheErrorPanelAndRetries) {
  // The counter is shared with the load function, which the controller keeps. The test reads from
  // it how often a page was asked for.
  auto calls = std::make_shared<int>(0);
  auto controller = std::make_shared<history::DownloadHistoryController>(
      [calls](history::DownloadHistoryQuery, bool) -> QCoro::Task<core::Result<history::DownloadHistoryPage>> {
        ++*calls;
        // The first load fails and every later one succeeds with an empty page, so the error panel
        // can go away only through a second load.
        if (*calls == 1) co_return core::Result<history::DownloadHistoryPage>::failure(
            core::AppException::validation(QStringLiteral("disk gone")));
        history::DownloadHistoryPage page;
        page.matchingCount = 0;
        co_return core::Result<history::DownloadHistoryPage>::success(page);
      },
      [](QList<history::DownloadHistoryEntry>) -> QCoro::Task<core::Result<history::DownloadHistoryLifecyclePatch>> {
        co_return core::Result<history::DownloadHistoryLifecyclePatch>::success({});
      });
  DownloadManagerSources sources;
  sources.list.downloads = notifier_;
  sources.filtering.filter = &container_->downloads().filter();
  sources.filtering.filtered = &container_->downloads().filtered();
  sources.history = controller;
  // This region is local and does not use region_, because it needs its own controller. It is
  // destroyed when the test body ends, before TearDown closes the container whose filter it reads.
  DownloadManagerRegion region(sources, core::BrandConfig::resolve(core::Brand::pelmor));
  region.resize(900, 600);
  region.show();
  // Nothing is loaded until a query is set; this starts the first and failing call.
  controller->updateQuery(history::DownloadHistoryQuery{}, false);
  ASSERT_TRUE(pumpUntil([&] {
    region.refreshNow();
    return region.body()->kind() == QStringLiteral("historyError");
  }));
  auto* panel = region.body()->currentWidget();
  auto* retry = panel->findChild<QPushButton*>();
  ASSERT_TRUE(retry);
  retry->click();
  ASSERT_TRUE(pumpUntil([&] {
    region.refreshNow();
    // Checks the count and the panel together. Exactly 2 means that one click caused one load; if
    // the region retried on its own the count would run past 2 and the wait would time out.
    return *calls == 2 && region.body()->kind() != QStringLiteral("historyError");
  }));
  controller->dispose();
}

TEST_F(DownloadManagerRegionTest, TheToolbarSearchOpensFiltersWhileTypingAndEscapeClearsThenCloses) {
  DownloadManagerRegion& region = makeRegion(core::Brand::tarnu);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&region));
  // A field can have the keyboard focus only in the active window. Without this the waits for
  // hasFocus() below depend on what the display made active.
  QApplication::setActiveWindow(&region);
  auto* search = qobject_cast<CollapsibleDownloadSearch*>(region.searchField().widget());
  ASSERT_TRUE(search);
  // Collapsed to its button while nothing is searched.
  EXPECT_FALSE(search->isExpanded());
  EXPECT_TRUE(search->toggleButton()->isVisible());
  // The unfiltered count is the yardstick for the whole test: typing has to bring the list below
  // it, and clearing has to bring back exactly the same number.
  const qsizetype all = region.content().visibleDownloads().size();
  ASSERT_GT(all, 100);

  QTest::mouseClick(search->toggleButton(), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return search->field()->hasFocus(); }));
  EXPECT_TRUE(search->isExpanded());
  screenshot(QStringLiteral("tarnu_search_open_light"));
  QTest::keyClicks(search->field(), QStringLiteral("clip_1"));
  EXPECT_EQ(container_->downloads().filter().state().searchQuery, QStringLiteral("clip_1"));
  // The filter takes the query with each key, so it is checked directly above without waiting. The
  // region redraws later, in its own time, so the list needs the pump; no refreshNow is called
  // here, which shows that typing alone is enough.
  ASSERT_TRUE(pumpUntil([&] { return region.content().visibleDownloads().size() < all; }));
  const qsizetype found = region.content().visibleDownloads().size();
  EXPECT_GT(found, 0);
  EXPECT_EQ(found, container_->downloads().filtered().filteredDownloads().size());
  EXPECT_EQ(region.body()->kind(), QStringLiteral("list"));
  screenshot(QStringLiteral("tarnu_search_typed_light"));

  // Escape clears the text first (the field stays open with the focus), then closes it.
  QTest::keyClick(search->field(), Qt::Key_Escape);
  EXPECT_TRUE(search->field()->text().isEmpty());
  EXPECT_TRUE(container_->downloads().filter().state().searchQuery.isEmpty());
  EXPECT_TRUE(search->isExpanded());
  ASSERT_TRUE(pumpUntil([&] { return region.content().visibleDownloads().size() == all; }));
  QTest::keyClick(search->field(), Qt::Key_Escape);
  // Closing has to give up the focus as well. A hidden field that kept it would go on swallowing
  // keys.
  EXPECT_FALSE(search->field()->hasFocus());
  EXPECT_FALSE(search->isExpanded());
  ASSERT_TRUE(pumpUntil([&] { return search->toggleButton()->isVisible(); }));
  // The search shortcut opens it again with the focus in the field; Escape closes it.
  region.openSearch();
  ASSERT_TRUE(pumpUntil([&] { return search->field()->hasFocus(); }));
  EXPECT_TRUE(search->isExpanded());
  QTest::keyClick(search->field(), Qt::Key_Escape);
  ASSERT_TRUE(pumpUntil([&] { return !search->isExpanded(); }));

  // A query set elsewhere keeps the field open; clearing the filters empties and closes it.
  container_->downloads().filter().updateSearchQuery(QStringLiteral("file_3"));
  region.searchField().setText(QStringLiteral("file_3"));
  region.refreshNow();
  EXPECT_TRUE(search->isExpanded());
  region.navigation().clearManagerFilters(false);
  region.refreshNow();
  EXPECT_TRUE(search->field()->text().isEmpty());
  // It closes here without Escape because the field is empty and does not have the focus; either
  // one alone would keep it open.
  EXPECT_FALSE(search->isExpanded());
}

TEST_F(DownloadManagerRegionTest, TheViewModeMenuSwitchesListAndGridAndTheChoiceSurvivesARestart) {
  // This reference belongs to the first container. restart() destroys that one, so the code after
  // it asks container_ again and must not use `stored`.
  settings::SettingsNotifier& stored = container_->settings().notifier();
  {
    DownloadManagerRegion& region = makeRegion(core::Brand::pelmor);
    ASSERT_TRUE(region.toolbar()->viewModeMenu());
    EXPECT_TRUE(region.toolbar()->viewModeMenu()->isVisible());
    EXPECT_FALSE(region.body()->list()->gridMode());

    QTest::mouseClick(region.toolbar()->viewModeMenu(), Qt::LeftButton);
    // The menu can be fetched directly after the click, so showing it does not block the test the
    // way a menu run with exec() would.
    QMenu* menu = region.toolbar()->viewModeMenu()->openMenu();
    ASSERT_TRUE(menu);
    QAction* grid = menu->findChild<QAction*>(QStringLiteral("downloads-view-mode-option-grid"));
    ASSERT_TRUE(grid);
    grid->trigger();
    menu->close();
    // Two waits, because the choice takes two steps: the settings take the new value first, and
    // the region then follows the settings. If the second wait alone fails, the region is not
    // listening.
    ASSERT_TRUE(pumpUntil([&] { return stored.state().downloadsViewMode == QStringLiteral("grid"); }));
    ASSERT_TRUE(pumpUntil([&] { return region.body()->list()->gridMode(); }));
    region.refreshNow();
    EXPECT_TRUE(region.body()->list()->gridMode());
    EXPECT_EQ(region.toolbar()->viewModeMenu()->value(), QStringLiteral("grid"));
    // Pelmor's divider shows over the grid.
    screenshot(QStringLiteral("pelmor_grid_light"));

    // A change of the stored setting from elsewhere redraws the region.
    ASSERT_TRUE(::app::testing::awaitTask(stored.update(settings::table::downloadsViewMode, QStringLiteral("list"))));
    ASSERT_TRUE(pumpUntil([&] { return !region.body()->list()->gridMode(); }));
    EXPECT_EQ(region.toolbar()->viewModeMenu()->value(), QStringLiteral("list"));
    // Grid is stored again before the restart because list is the default. A choice that was lost
    // would read as list, and ending on list would hide that.
    ASSERT_TRUE(::app::testing::awaitTask(stored.update(settings::table::downloadsViewMode, QStringLiteral("grid"))));
    ASSERT_TRUE(pumpUntil([&] { return region.body()->list()->gridMode(); }));
  }

  // The stored mode is read at start.
  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_EQ(container_->settings().notifier().state().downloadsViewMode, QStringLiteral("grid"));
  DownloadManagerRegion& again = makeRegion(core::Brand::pelmor);
  ASSERT_TRUE(again.toolbar()->viewModeMenu());
  EXPECT_EQ(again.toolbar()->viewModeMenu()->value(), QStringLiteral("grid"));
  EXPECT_TRUE(again.body()->list()->gridMode());
  std::shared_ptr<history::DownloadHistoryController> controller = container_->downloads().historyController();
  ASSERT_TRUE(pumpUntil([&] { return !controller->state().entries.isEmpty(); }));
  again.refreshNow();
  EXPECT_EQ(again.body()->kind(), QStringLiteral("history"));
  EXPECT_TRUE(again.body()->list()->gridMode());
  // The other brands always list, without the menu.
  DownloadManagerRegion& tarnu = makeRegion(core::Brand::tarnu);
  EXPECT_EQ(tarnu.toolbar()->viewModeMenu(), nullptr);
  EXPECT_FALSE(tarnu.body()->list()->gridMode());
}

TEST_F(DownloadManagerRegionTest, TheToolbarStandsBesideTheTabsOrUnderThemAndTheBatchBarTakesTheControlsPlace) {
  for (core::Brand brand : {core::Brand::tarnu, core::Brand::pelmor}) {
    SCOPED_TRACE(core::brandName(brand).toStdString());
    DownloadManagerRegion& region = makeRegion(brand);
    if (brand == core::Brand::pelmor) {
      std::shared_ptr<history::DownloadHistoryController> controller = container_->downloads().historyController();
      ASSERT_TRUE(pumpUntil([&] { return !controller->state().entries.isEmpty(); }));
      region.refreshNow();
    }
    DownloadManagerToolbarLayout* layout = region.toolbar()->toolbarLayout();
    ASSERT_TRUE(layout);
    QWidget* tabs = layout->leading();
    QWidget* controls = layout->trailing();
    ASSERT_TRUE(tabs && controls);
    EXPECT_EQ(controls, region.toolbar()->controlsScroll());
    // The room the layout has is the region less the frame's and the toolbar's side margins.
    const int sides = (brand == core::Brand::pelmor ? 0 : 16) + 16;
    const int tabsWidth = tabs->sizeHint().width();
    // The narrowest region in which the controls still fit beside the tabs. With tabs 700 wide, a
    // gap of 16, a minimum room of 220 and sides of 32 it is 968; at 967 the room falls to 219 and
    // the controls move under the tabs.
    const int exact = tabsWidth + kToolbarHorizontalGap + kToolbarMinimumTrailingRoom + sides;

    region.resize(exact, 820);
    // A resize reaches the inner layout only after events have run. Waiting for its exact width
    // keeps the checks below from reading the arrangement of the previous size.
    ASSERT_TRUE(pumpUntil([&] { return layout->geometry().width() == exact - sides; }));
    EXPECT_TRUE(layout->sideBySide());
    EXPECT_GE(controls->geometry().left(), tabs->geometry().right() + 1 + kToolbarHorizontalGap);
    EXPECT_EQ(controls->geometry().right(), layout->geometry().right());
    EXPECT_EQ(controls->geometry().center().y(), tabs->geometry().center().y());
    screenshot(core::brandName(brand) + QStringLiteral("_toolbar_side_by_side_light"));

    region.resize(exact - 1, 820);
    ASSERT_TRUE(pumpUntil([&] { return layout->geometry().width() == exact - 1 - sides; }));
    EXPECT_FALSE(layout->sideBySide());
    // QRect::bottom() is the last row inside the rectangle, so 1 is added before the gap. Tabs 36
    // high that start at 0 end at 35, and the controls then start at 35 + 1 + 8 = 44.
    EXPECT_EQ(controls->geometry().top(), tabs->geometry().bottom() + 1 + kToolbarVerticalGap);
    EXPECT_EQ(controls->geometry().right(), layout->geometry().right());
    // A row too wide shows its trailing end; Pelmor's keeps its search, the first control, in view.
    const QRect shown = region.toolbar()->controlsScroll()->visibleRowRect();
    const QRect row = region.toolbar()->controlsScroll()->row()->rect();
    if (brand == core::Brand::pelmor) {
      EXPECT_TRUE(region.toolbar()->controlsScroll()->preserveLeading());
      // The visible part is given in the row's own coordinates, so equal left edges mean that the
      // row is not scrolled at all and its first control is in view.
      EXPECT_EQ(shown.left(), row.left());
    } else if (row.width() > shown.width()) {
      EXPECT_EQ(shown.right(), row.right());
    }
    screenshot(core::brandName(brand) + QStringLiteral("_toolbar_stacked_light"));

    // A selected row: the batch bar in the controls' place (Pelmor's history: the whole row with
    // the select-visible box, without tabs).
    region.resize(1280, 820);
    road_->lists().batchSelectionProvider().set({region.content().selectableDownloads().front().id});
    region.refreshNow();
    ASSERT_TRUE(region.toolbar()->batchBar());
    ASSERT_TRUE(pumpUntil([&] { return region.toolbar()->batchBar()->isVisible(); }));
    // Later refreshes keep the bar (its buttons stay laid out).
    QPointer<QWidget> bar = region.toolbar()->batchBar();
    region.refreshNow();
    // The earlier bar is held in a QPointer, which turns null when its widget is destroyed. A bar
    // that was built anew therefore fails here, even if the new one landed at the same address.
    EXPECT_EQ(region.toolbar()->batchBar(), bar.data());
    EXPECT_FALSE(region.toolbar()->controlsScroll()->isVisible());
    QWidget* selectAll = region.findChild<QWidget*>(QStringLiteral("download-list-check-all"));
    ASSERT_TRUE(selectAll);
    if (brand == core::Brand::pelmor) {
      EXPECT_FALSE(tabs->isVisible());
      QWidget* row = region.findChild<QWidget*>(QStringLiteral("selection_toolbar"));
      ASSERT_TRUE(row);
      EXPECT_TRUE(row->isVisible());
      // There is one select-all box, and it moves: into the selection row while something is
      // selected, and back into the controls row afterwards, as the last check of the loop
      // confirms. Code that looks it up by its parent has to allow for both.
      EXPECT_EQ(selectAll->parentWidget(), row);
      EXPECT_TRUE(selectAll->isVisible());
      EXPECT_GT(selectAll->geometry().left(), region.toolbar()->batchBar()->geometry().right());
    } else {
      EXPECT_TRUE(tabs->isVisible());
      // The bar and the tabs may have different parents, so both are mapped into the region before
      // they are compared. The move follows the layout, hence the wait.
      EXPECT_TRUE(pumpUntil([&] {
        return region.toolbar()->batchBar()->mapTo(&region, QPoint()).y() ==
               tabs->mapTo(&region, QPoint(0, tabs->height())).y() + kToolbarVerticalGap;
      })) << region.toolbar()->batchBar()->mapTo(&region, QPoint()).y();
    }
    screenshot(core::brandName(brand) + QStringLiteral("_toolbar_selection_light"));
    // Clearing the selection undoes all of it: the bar is destroyed and not merely hidden, and the
    // tabs and controls return. It also has to be empty for the next brand, since the selection
    // outlives the region.
    road_->lists().batchSelectionProvider().set({});
    region.refreshNow();
    ASSERT_TRUE(pumpUntil([&] { return region.toolbar()->controlsScroll()->isVisible(); }));
    EXPECT_EQ(region.toolbar()->batchBar(), nullptr);
    EXPECT_TRUE(tabs->isVisible());
    if (brand == core::Brand::pelmor) EXPECT_EQ(selectAll->parentWidget(), region.toolbar()->controlsScroll()->row());
  }
}

// The families a label's glyphs are drawn from.
QStringList drawnFamilies(const QString& text, const QFont& font) {
  // Lays the text out as one line and asks every glyph run for its raw font. That is the font
  // really used after fallback, which QFont::families() cannot tell, as it only lists what was
  // asked for. A family appears once per run, so the list may hold repeats.
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QStringList families;
  for (const QGlyphRun& run : layout.glyphRuns()) families.append(run.rawFont().familyName());
  return families;
}

TEST_F(DownloadManagerRegionTest, TheToolbarsSymbolLabelsComeFromFamiliesNamedEarlyAndFollowTheToolbarsFont) {
  // The application's own font: Inter, then its fallback list.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
  DownloadManagerRegion& region = makeRegion(core::Brand::tarnu);
  ManagerToolbar* toolbar = region.toolbar();
  QToolButton* selectVisible = region.findChild<QToolButton*>(QStringLiteral("download-list-check-all"));
  ASSERT_TRUE(selectVisible);
  const QList<QToolButton*> buttons{toolbar->pauseAllButton(), toolbar->resumeAllButton(),
                                    toolbar->batchActionsButton(), selectVisible};
  // Each glyph is found among the first families the font names (the text's own and the symbol
  // ones), never at the end of the fallback list: getting there makes fontconfig match family
  // after family the first time a label shows.
  for (QToolButton* button : buttons) {
    SCOPED_TRACE(button->text().toStdString());
    const QStringList named = button->font().families();
    // There have to be families beyond the text's own and the symbol ones, otherwise "early in the
    // list" would cover the whole list and the check below would always pass.
    ASSERT_GE(named.size(), 3);
    EXPECT_EQ(named.front(), toolbar->font().families().front());
    // The first family plus as many as there are symbol families: if there were two of those, the
    // first three names of the font.
    const QStringList early = named.mid(0, 1 + theme::AppTypography::symbolFontFamilies().size());
    for (const QString& family : drawnFamilies(button->text(), button->font())) {
      EXPECT_TRUE(early.contains(family)) << family.toStdString() << " not in " << early.join(u',').toStdString();
    }
  }

  // A new font of the toolbar's (a theme, another language's fallback order) reaches the buttons, the
  // symbol families still right after its first family.
  const QString before = toolbar->font().families().front();
  QFont changed;
  changed.setFamilies({QStringLiteral("DejaVu Serif"), QStringLiteral("Noto Sans CJK KR"), QStringLiteral("sans-serif")});
  toolbar->setFont(changed);
  // The symbol families go in directly after the first name, and the rest follow in their old
  // order. Put at the end they would be reached only after the whole fallback list; put first they
  // would draw the ordinary letters too.
  const QStringList expected = QStringList{QStringLiteral("DejaVu Serif")} +
                               theme::AppTypography::symbolFontFamilies() +
                               QStringList{QStringLiteral("Noto Sans CJK KR"), QStringLiteral("sans-serif")};
  for (QToolButton* button : buttons) EXPECT_EQ(button->font().families(), expected) << button->text().toStdString();
  // An empty QFont takes back the font set above, so the toolbar inherits again. The buttons must
  // return to the first family they had before, which shows that they hold no copy of the changed
  // one.
  toolbar->setFont(QFont());
  for (QToolButton* button : buttons) EXPECT_EQ(button->font().families().front(), before) << button->text().toStdString();
}

TEST_F(DownloadManagerRegionTest, ThePlatformChipsOfTheHistoryScreenCountEachPlatformAndFilterByIt) {
  // Three platforms among the seeded downloads, and no audio files.
  ASSERT_TRUE(::app::testing::awaitTask(container_->database().customStatement(
                                            QStringLiteral("UPDATE downloads SET platform = CASE WHEN id % 5 = 0 THEN "
                                                           "'tiktok' WHEN id % 7 = 0 THEN 'instagram' ELSE platform END, "
                                                           "filename = CASE WHEN filename LIKE '%.mp3' OR filename LIKE "
                                                           "'%.m4a' THEN filename || '.mkv' ELSE filename END"),
                                            {}, database::tableUpdates(database::TableUpdate::updated(QStringLiteral("downloads")))))
                  .isSuccess());
  // One instagram row is proof enough that the update has arrived, since a single statement
  // changed all the rows. CASE takes the first match, so id 35, which divides by both 5 and 7,
  // becomes tiktok and id 7 instagram. The same statement turns "a.mp3" into "a.mp3.mkv", which
  // leaves the audio tab empty for the last step.
  ASSERT_TRUE(pumpUntil([&] {
    for (const downloads::DownloadEntity& d : notifier_->state().downloads) {
      if (d.platform == QStringLiteral("instagram")) return true;
    }
    return false;
  }));
  // Made without a parent, so `page` owns the screen; `screen` is only a typed view of the same
  // object and goes with it at the end of the test.
  std::unique_ptr<QWidget> page(downloads::createDownloadsHistoryScreen(*container_, nullptr));
  auto* screen = qobject_cast<DownloadsHistoryScreen*>(page.get());
  ASSERT_TRUE(screen);
  screen->resize(1100, 800);
  screen->show();
  PlatformFilterChips* chips = screen->platformChips();
  ASSERT_TRUE(chips);
  // One chip for all platforms and one for each of the three that occur.
  ASSERT_TRUE(pumpUntil([&] { return chips->chips().size() == 4; })) << chips->chips().size();
  const QList<NocturneChip*> row = chips->chips();
  EXPECT_EQ(row[0]->text(), l10n::AppLocalizations::downloadsAllPlatforms());
  EXPECT_TRUE(row[0]->isSelected());
  const qsizetype everything = screen->shownDownloads().size();
  screenshot(QStringLiteral("history_chips_light"), screen);

  // Each platform chip: its count is what it shows once tapped, and only that platform.
  qsizetype summed = 0;
  QSet<QString> seen;
  // Starts at 1 to pass over the chip for all platforms. The chip is fetched by index each time
  // and not kept, because the row may be built again when the filter changes.
  for (int i = 1; i < 4; ++i) {
    const QString label = chips->chips()[i]->text();
    // Splits a label such as "Name (12)" into the name and the number. The pattern is anchored at
    // both ends, so brackets inside a name stay in the name and only the last pair is read as the
    // count.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^(.+) \\((\\d+)\\)$")).match(label);
    ASSERT_TRUE(match.hasMatch()) << label.toStdString();
    const qsizetype count = match.captured(2).toLongLong();
    QTest::mouseClick(chips->chips()[i], Qt::LeftButton);
    const std::optional<core::VideoPlatform> chosen = container_->downloads().filter().state().selectedPlatform;
    ASSERT_TRUE(chosen);
    EXPECT_EQ(core::displayName(*chosen), match.captured(1));
    ASSERT_TRUE(pumpUntil([&] { return screen->shownDownloads().size() == count; }))
        << label.toStdString() << " shows " << screen->shownDownloads().size();
    for (DownloadRef d : screen->shownDownloads()) EXPECT_EQ(core::VideoPlatforms::fromDbString(d->platform), *chosen);
    ASSERT_TRUE(pumpUntil([&] { return chips->chips()[i]->isSelected() && !chips->chips()[0]->isSelected(); }));
    seen.insert(core::name(*chosen));
    summed += count;
    // Tapped again it stays chosen.
    QTest::mouseClick(chips->chips()[i], Qt::LeftButton);
    // These chips choose and do not toggle: a second tap leaves the platform set, and only the
    // first chip takes the filter off again.
    EXPECT_EQ(container_->downloads().filter().state().selectedPlatform, chosen);
  }
  EXPECT_EQ(seen.size(), 3);
  // Three different platforms whose counts add up to the unfiltered total: no download is counted
  // twice, and none is left without a chip.
  EXPECT_EQ(summed, everything);
  screenshot(QStringLiteral("history_chips_chosen_light"), screen);
  QTest::mouseClick(chips->chips()[0], Qt::LeftButton);
  EXPECT_FALSE(container_->downloads().filter().state().selectedPlatform);
  ASSERT_TRUE(pumpUntil([&] { return screen->shownDownloads().size() == everything; }));

  // A tab without downloads shows no chips at all.
  container_->downloads().filter().selectTab(FilterTab::audio);
  // Without downloads there is not even a chip for all platforms. The list of chips is empty and
  // the part that holds them hides, so no blank strip stays behind; switching back to the full tab
  // brings all four back.
  ASSERT_TRUE(pumpUntil([&] { return chips->chips().isEmpty(); }));
  EXPECT_FALSE(screen->chips()->isVisible());
  container_->downloads().filter().selectTab(FilterTab::all);
  ASSERT_TRUE(pumpUntil([&] { return chips->chips().size() == 4 && screen->chips()->isVisible(); }));
}

// Sends the same bad names down three roads, create, rename and add to a playlist by name, and
// checks after each that the stored titles are what they were. It then checks the names just
// inside the limits, and last the real dialog, which has to refuse with the same wording.
TEST_F(DownloadManagerRegionTest, PlaylistNamesTheRepositoryRefusesChangeNothingAndTheNameDialogSaysWhy) {
  DownloadManagerRegion& region = makeRegion(core::Brand::tarnu);
  std::shared_ptr<downloads::DownloadRepository> repository = road_->repository();
  // One real playlist has to exist, as the target for the renames and so that an unchanged list of
  // titles is not merely an empty one.
  const core::Result<downloads::UserPlaylistChange> kept = ::app::testing::awaitTask(repository->rows()->createUserPlaylist(QStringLiteral("Keep me")));
  ASSERT_TRUE(kept.isSuccess());
  const QString keptId = kept.dataOrThrow().playlistId;
  // Reads the titles from the repository on each call, not from a provider that might lag behind,
  // and sorts them so that comparing two lists does not depend on the order of the rows.
  const auto titles = [&] {
    QStringList out;
    for (const downloads::UserPlaylistSummary& p : ::app::testing::awaitTask(repository->rows()->getUserPlaylists()).dataOrThrow()) {
      out.append(p.title);
    }
    out.sort();
    return out;
  };
  const QString tooLong = QStringLiteral("Playlist title cannot be longer than 200 characters");
  const QString slash = QStringLiteral("Playlist title cannot contain \"/\"");
  const QString control = QStringLiteral("Playlist title cannot contain control characters");
  // 201 is the first length that is refused; 200 is accepted further down. The control characters
  // stand inside the names because blanks at the ends are trimmed away: "  Road trip \t" is fine,
  // "left\tright" is not.
  const struct {
    const char* what;
    QString name;
    QString message;
  } refused[] = {
      {"blank", QStringLiteral(" \t "), QStringLiteral("Playlist title cannot be empty")},
      {"10,000 characters", QString(10000, QLatin1Char('x')), tooLong},
      {"201 characters", QString(201, QLatin1Char('x')), tooLong},
      {"a slash", QStringLiteral("AC/DC"), slash},
      {"a path", QStringLiteral("../../etc/passwd"), slash},
      {"a tab inside", QStringLiteral("left\tright"), control},
      {"a line break inside", QStringLiteral("first\nsecond"), control},
      {"a NUL", QStringLiteral("nul") + QChar(0) + QStringLiteral("end"), control},
      {"DEL", QStringLiteral("del") + QChar(0x7f), control},
      {"a C1 control inside", QStringLiteral("next") + QChar(0x85) + QStringLiteral("line"), control},
  };
  QString answer;
  // A copy each time: the compiler moves from a named capture in co_return.
  region.playlists().setNameAsker([&answer](QWidget*, l10n::LiveText, l10n::LiveText, QString) -> QCoro::Task<std::optional<QString>> {
    co_return QString(answer);
  });
  const downloads::PlaylistLibraryItem keptItem{keptId, QStringLiteral("Keep me"), downloads::PlaylistLibraryKind::user, {}};
  const QStringList before = titles();
  const std::vector<qint64> one{notifier_->state().downloads.front().id};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    answer = c.name;
    ::app::testing::awaitTask(region.playlists().createPlaylist());
    EXPECT_EQ(region.playlists().lastMessage(), c.message);
    ::app::testing::awaitTask(region.playlists().renamePlaylist(keptItem));
    EXPECT_EQ(region.playlists().lastMessage(), c.message);
    // The third road gives a name and no playlist id. It returns its error in the result and does
    // not set lastMessage, so the message is read from the exception.
    const core::Result<downloads::UserPlaylistChange> added =
        ::app::testing::awaitTask(repository->rows()->addToUserPlaylist(one, std::nullopt, c.name));
    ASSERT_FALSE(added.isSuccess());
    // Blank keeps its own wording there.
    if (c.message != QStringLiteral("Playlist title cannot be empty")) {
      EXPECT_EQ(core::readableMessage(added.exceptionOrNull()), c.message);
    }
    EXPECT_EQ(titles(), before);
    EXPECT_FALSE(region.navigation().selectedPlaylistKey());
  }

  // The edges that are kept: 200 characters, 200 characters of two UTF-16 units each, spaces
  // around the name.
  QString wide;
  // This character lies outside the basic plane and takes two QChars, so the name has a size() of
  // 400 but 200 characters. A limit checked against size() would refuse it.
  for (int i = 0; i < 200; ++i) wide += QString::fromUcs4(U"\U0001F3B5", 1);
  for (const QString& name : {QString(200, QLatin1Char('y')), wide, QStringLiteral("  Road trip \t")}) {
    const core::Result<downloads::UserPlaylistChange> created = ::app::testing::awaitTask(repository->rows()->createUserPlaylist(name));
    ASSERT_TRUE(created.isSuccess()) << core::readableMessage(created.exceptionOrNull()).toStdString();
    // The stored title is the trimmed one, so the three names that are accepted include one that
    // differs from what was sent.
    EXPECT_EQ(created.dataOrThrow().title, name.trimmed());
  }
  EXPECT_EQ(titles().size(), before.size() + 3);

  // The name dialog says why before anything is sent, and will not confirm.
  region.playlists().setNameAsker([](QWidget* context, l10n::LiveText title, l10n::LiveText confirm, QString initial) {
    return showPlaylistNameDialog(context, std::move(title), std::move(confirm), std::move(initial));
  });
  // The task is kept and not awaited here: it is suspended until the dialog is answered, and
  // waiting for it now would block the very clicks that answer it. It is awaited after Cancel, so
  // that it has finished before the region goes away.
  QCoro::Task<void> creating = region.playlists().createPlaylist();
  ASSERT_TRUE(pumpUntil([] { return QApplication::activeModalWidget() != nullptr; }));
  QWidget* dialog = QApplication::activeModalWidget();
  EXPECT_EQ(dialog->objectName(), QStringLiteral("playlist_name_dialog"));
  auto* field = dialog->findChild<QLineEdit*>();
  auto* problem = dialog->findChild<QLabel*>(QStringLiteral("playlist_name_problem"));
  auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("playlist_name_confirm"));
  ASSERT_TRUE(field && problem && confirm);
  // An empty field cannot be confirmed, but it does not complain either: the message waits until
  // something wrong has been typed.
  EXPECT_FALSE(problem->isVisible());
  EXPECT_FALSE(confirm->isEnabled());
  QTest::keyClicks(field, QStringLiteral("AC/DC"));
  EXPECT_TRUE(problem->isVisible());
  EXPECT_EQ(problem->text(), slash);
  EXPECT_FALSE(confirm->isEnabled());
  screenshot(QStringLiteral("playlist_name_refused_light"), dialog);
  // Enter does not confirm a refused name.
  QTest::keyClick(field, Qt::Key_Return);
  // Return goes through the same check as the button. If it did not, the dialog would have closed
  // here and sent the refused name.
  EXPECT_EQ(QApplication::activeModalWidget(), dialog);
  field->clear();
  QTest::keyClicks(field, QStringLiteral("AC-DC"));
  EXPECT_FALSE(problem->isVisible());
  EXPECT_TRUE(confirm->isEnabled());
  field->setText(QString(201, QLatin1Char('z')));
  EXPECT_EQ(problem->text(), tooLong);
  EXPECT_FALSE(confirm->isEnabled());
  // Finds the cancel button as the one that is not the confirm button, which holds as long as the
  // dialog has just those two.
  QPushButton* cancel = nullptr;
  for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
    if (button != confirm) cancel = button;
  }
  ASSERT_TRUE(cancel);
  cancel->click();
  ::app::testing::awaitTask(std::move(creating));
  // Still only the three accepted names on top of the first list: cancelling has created nothing.
  EXPECT_EQ(titles().size(), before.size() + 3);
}

// Each brand's manager over the seeded downloads as it was drawn when the brand's looks were last
// meant to change. The start-up recovery would otherwise change rows while the pictures are taken.
TEST_F(DownloadManagerRegionTest, EveryBrandDrawsItsSavedLook) {
  // This has to run before any region exists, because it closes and replaces the container. The
  // history controller is fetched from the new container further down.
  ASSERT_NO_FATAL_FAILURE(startOverSettled());
  for (core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    // The theme belongs to the whole application, so it is set before the region is built and put
    // back at the end; otherwise the last brand's theme would carry over into the tests that
    // follow.
    theme::AppTheme::apply(theme::AppTheme::lightTheme(brand), false);
    DownloadManagerRegion& region = makeRegion(brand);
    if (brand == core::Brand::pelmor) {
      std::shared_ptr<history::DownloadHistoryController> controller = container_->downloads().historyController();
      ASSERT_TRUE(pumpUntil(
          [&] { return controller->state().entries.size() == 60 && !controller->state().isInitialLoading; }));
    }
    // The saved pictures are compared at this size, so a change of the numbers means new pictures
    // for every brand.
    region.resize(1000, 560);
    ::app::testing::movePointerAway();
    // The look without keyboard focus: whether a new window takes the focus depends on what the
    // display was left with by the tests before.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    region.refreshNow();
    // A fixed wait of 400 ms lets late layout and repaint events run out. Only after it are the
    // animations put under the stepped clock and settled, so the picture does not depend on how
    // far one had got.
    pumpUntil([] { return false; }, 400);
    ::app::testing::SteppedAnimations clock;
    ::app::testing::settleLook(clock);
    ::app::testing::expectSavedLook(region.grab().toImage(), QStringLiteral("download_manager_") + core::brandName(brand));
  }
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

TEST_F(DownloadManagerRegionTest, ScreenshotsInEveryBrandLightAndDark) {
  if (qEnvironmentVariable("MANAGER_SCREENSHOTS").isEmpty()) GTEST_SKIP() << "MANAGER_SCREENSHOTS not set";
  for (core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    for (bool dark : {false, true}) {
      theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
      DownloadManagerRegion& region = makeRegion(brand);
      if (brand == core::Brand::pelmor) {
        std::shared_ptr<history::DownloadHistoryController> controller = container_->downloads().historyController();
        // The result is ignored here: this test checks nothing and only draws, so an empty history
        // after the timeout still gives a picture.
        pumpUntil([&] { return !controller->state().entries.isEmpty(); });
      }
      container_->downloads().filter().setStatusFilters({downloads::DownloadStatus::completed});
      region.navigation().toggleFilterDrawer();
      region.refreshNow();
      const QString name = core::brandName(brand) + (dark ? QStringLiteral("_dark") : QStringLiteral("_light"));
      screenshot(name);
      // The filter lives in the container, so the status filter and the open drawer would
      // otherwise show up in the next pictures too.
      region.navigation().clearManagerFilters(false);
      region.navigation().closeFilterDrawer();
      // The toolbar: a search typed, then narrow (stacked), then with a row selected.
      region.searchField().setText(QStringLiteral("file"));
      region.refreshNow();
      screenshot(name + QStringLiteral("_search"));
      region.resize(640, 820);
      region.refreshNow();
      screenshot(name + QStringLiteral("_narrow"));
      region.resize(1280, 820);
      region.searchField().setText({});
      region.refreshNow();
      // front() needs at least one row. When nothing can be selected the selection picture is left
      // out and the run goes on.
      if (!region.content().selectableDownloads().isEmpty()) {
        road_->lists().batchSelectionProvider().set({region.content().selectableDownloads().front().id});
        region.refreshNow();
        screenshot(name + QStringLiteral("_selection"));
        road_->lists().batchSelectionProvider().set({});
      }
    }
  }
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

}  // namespace
}  // namespace app::download_views::manager
