// The download manager region in a real window over the application's container and a seeded
// database file: tabs, search, sort, the filter panel, user playlists through the repository, the
// Pelmor paged history and the TikTok post body. With MANAGER_SCREENSHOTS set to a folder, each
// brand is drawn there in the light and the dark theme.

#include "features/downloads/manager/download_manager_region.h"

#include "core/credentials/in_memory_secure_storage.h"
#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "core/di/app_container.h"
#include "core/errors/app_exception.h"
#include "core/l10n/localization_layer.h"
#include "core/theme/app_theme.h"
#include "core/tools/binary_manager.h"
#include "features/downloads/data/download_local_data_source.h"
#include "features/downloads/data/download_repository.h"
#include "features/downloads/history/download_history_controller.h"
#include "features/downloads/list/filtered_downloads.h"
#include "features/downloads/manager/manager_widgets.h"
#include "features/downloads/queue/downloads_queue_services.h"
#include "features/downloads/queue/playlist_library_providers.h"
#include "features/downloads/ui/download_selection_providers.h"
#include "features/downloads/ui/downloads_notifier.h"
#include "features/player/playback_services.h"
#include "features/player/playback_session.h"
#include "features/settings/settings_test_support.h"
#include "features/settings/ui/settings_notifier.h"
#include "support/await_task.h"
#include "support/download_history_seed.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>

namespace app::downloads::manager {
namespace {

// Both telemetry switches are off and stay off, because setSwitches drops what it is given.
class RegionPolicy final : public settings::TelemetrySwitchPolicy {
 public:
  bool crashReportsEnabled() const override { return false; }
  bool usageEnabled() const override { return false; }
  void setSwitches(std::optional<bool>, std::optional<bool>) override {}
};
// Reports success without keeping anything, so a settings write never fails on account of this
// store.
class RegionNoStore final : public settings::TelemetrySwitchStore {
 public:
  QCoro::Task<core::Result<void>> setUsageEnabled(bool) override { co_return core::Result<void>::success(); }
  QCoro::Task<core::Result<void>> setCrashReportsEnabled(bool) override { co_return core::Result<void>::success(); }
};
// Swallows the proxy setting, so nothing in the test process is rerouted.
class RegionSink final : public settings::AppProxySink {
 public:
  void useAppProxy(const std::optional<QString>&) override {}
};

// Waits for a condition while the event loop keeps running, in slices of about 5 ms. The condition
// is tested before the deadline, so one that already holds returns true without handling any
// event. Timing out returns false and does not fail the test by itself. A condition that is always
// false turns the call into a fixed pause, which TearDown and screenshot use.
bool pumpUntil(const std::function<bool()>& condition, int ms = 10000) {
  const QDeadlineTimer deadline(ms);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QEventLoop loop;
    // The loop is also the timer's context, so the timer cannot fire into a loop that is already
    // gone.
    QTimer::singleShot(5, &loop, [&loop] { loop.quit(); });
    loop.exec();
  }
  return true;
}

// Builds the application's container over files in a temporary folder and a seeded database, then
// lends its parts to one region at a time. Tests change the shared filter, selection or database
// and look at what the region makes of it.
class DownloadManagerRegionTest : public ::app::testing::TempDirTest {
 protected:
  // The order matters: preferences are written before the store opens them, settings are loaded
  // and tools initialized before the downloads are used, and the seed is in the database before
  // the notifier is waited for. A fatal assertion here skips the test body, but TearDown still
  // runs.
  void SetUp() override {
    // The base class comes first because tempDir() is used on the next line.
    TempDirTest::SetUp();
    const QString folder = tempDir().filePath(QStringLiteral("Downloads"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Points the download folder into the temporary directory.
    settings::testing::writeFile(tempDir().filePath(QStringLiteral("preferences.json")),
                                 R"({"settings_download_path": ")" + folder.toUtf8() + R"("})");
    inputs_.preferences = settings::testing::openStore(tempDir().filePath(QStringLiteral("preferences.json")));
    inputs_.telemetryPolicy = std::make_shared<RegionPolicy>();
    inputs_.telemetryStore = std::make_shared<RegionNoStore>();
    inputs_.proxySink = std::make_shared<RegionSink>();
    // Credentials stay in memory, while the database below is a real file.
    overrides_.secureStorage = std::make_shared<core::InMemorySecureStorage>();
    overrides_.databaseExecutor =
        database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess);
    auto created = core::AppContainer::create(inputs_, overrides_);
    // The result is checked before its value is taken, since dataOrThrow throws on a failure.
    ASSERT_TRUE(created.isSuccess()) << created.toString().toStdString();
    container_ = std::move(created).dataOrThrow();
    settings::SettingsNotifier* notifier = &container_->settings();
    ASSERT_TRUE(settings::testing::waitUntil([notifier] { return notifier->isLoaded(); }));
    // The start-up pass of the downloads waits for the tools.
    static_cast<void>(::app::testing::awaitTask(container_->binaryManager().initialize()));
    ::app::testing::DownloadHistorySeedOptions options;
    // 200 downloads and no executions, dated from the current time.
    options.downloads = 200;
    options.executions = 0;
    options.now = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(::app::testing::awaitTask(::app::testing::writeDownloadHistorySeed(
                                              container_->database(), ::app::testing::planDownloadHistorySeed(options)))
                    .isSuccess());
    road_ = &container_->downloads();
    // Both playlist providers are started by hand, before any region is built on them.
    road_->userPlaylistsProvider()->start();
    road_->userPlaylistMembershipsProvider()->start();
    notifier_ = road_->notifier();
    // The rows reach the notifier after the write has returned, so this has to wait. It settles
    // for 150 of the 200, so a test should not count on seeing an exact 200 in the notifier.
    ASSERT_TRUE(pumpUntil([this] { return notifier_->state().downloads.size() >= 150; }))
        << notifier_->state().downloads.size();
  }

  void TearDown() override {
    // The region goes first because it holds pointers into the container. The database is closed
    // before the container is destroyed.
    region_.reset();
    notifier_.reset();
    // Null when SetUp stopped before the container was made.
    if (container_) {
      // A pause of 300 ms that lets work already queued on the event loop finish before the
      // database closes.
      pumpUntil([] { return false; }, 300);
      EXPECT_TRUE(::app::testing::awaitTask(container_->database().close()).isSuccess());
      container_.reset();
    }
  }

  // Replaces the current region with one for the given brand. The returned reference is good until
  // the next call or TearDown. The sources are mostly borrowed from the container, so filter and
  // selection carry over from one region to the next.
  DownloadManagerRegion& makeRegion(core::Brand brand) {
    // The old region is destroyed before its successor is attached to the same providers.
    region_.reset();
    DownloadManagerSources sources;
    sources.list.downloads = notifier_;
    sources.list.selection = &road_->batchSelectionProvider();
    sources.filter = &container_->downloadFilter();
    sources.filtered = &container_->filteredDownloads();
    sources.library = road_->playlistLibraryProvider();
    sources.userPlaylists = road_->userPlaylistsProvider();
    sources.memberships = road_->userPlaylistMembershipsProvider();
    sources.activePlaylist = road_->activePlaylistContextProvider();
    sources.repository = road_->repository();
    sources.playbackQueue = &container_->playback().queue();
    // Only Pelmor gets the paged history; for the other brands the field keeps its default.
    if (brand == core::Brand::pelmor) sources.history = container_->downloadHistoryController();
    region_ = std::make_unique<DownloadManagerRegion>(sources, core::BrandConfig::resolve(brand));
    region_->resize(1280, 820);
    region_->show();
    // Brings the region up to date at once, so callers can read its body and tabs without pumping
    // events. The tests do the same after each change they make.
    region_->refreshNow();
    return *region_;
  }

  // Does nothing unless the folder variable is set, so ordinary runs pay neither the pause nor the
  // drawing.
  void screenshot(const QString& name) {
    const QString folder = qEnvironmentVariable("MANAGER_SCREENSHOTS");
    if (folder.isEmpty() || !region_) return;
    QDir().mkpath(folder);
    // Gives pending layout and painting 150 ms to settle before the picture is taken.
    pumpUntil([] { return false; }, 150);
    region_->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
  }

  core::AppContainer::Inputs inputs_;
  core::AppContainer::Overrides overrides_;
  std::unique_ptr<core::AppContainer> container_;
  // Borrowed from the container, and invalid once container_ is reset.
  DownloadsQueueServices* road_ = nullptr;
  std::shared_ptr<DownloadsNotifier> notifier_;
  // Declared last, so it is destroyed before the container even without the reset in TearDown.
  std::unique_ptr<DownloadManagerRegion> region_;
};

TEST_F(DownloadManagerRegionTest, TabsSearchSortAndPanelOverTheSeededDownloads) {
  DownloadManagerRegion& region = makeRegion(core::Brand::tarnu);
  EXPECT_EQ(region.bodyKind(), QStringLiteral("list"));
  // Compared with the container's own filtered list and not with a fixed 200.
  EXPECT_EQ(region.visibleDownloads().size(), container_->filteredDownloads().filteredDownloads().size());
  ASSERT_EQ(region.tabs().size(), 4);
  EXPECT_TRUE(region.tabs()[0].selected);

  // Typing narrows the list; the filter holds the trimmed text.
  auto* edit = qobject_cast<QLineEdit*>(region.searchField().widget());
  ASSERT_TRUE(edit);
  edit->setText(QStringLiteral("  clip_1 "));
  region.refreshNow();
  EXPECT_EQ(container_->downloadFilter().state().searchQuery, QStringLiteral("clip_1"));
  const qsizetype found = region.visibleDownloads().size();
  // The seed decides how many names match, so the check only asks that some do and some do not.
  EXPECT_GT(found, 0);
  EXPECT_LT(found, 200);
  edit->setText(QStringLiteral("no-such-download-anywhere"));
  region.refreshNow();
  EXPECT_EQ(region.bodyKind(), QStringLiteral("noResults"));
  region.navigation().clearManagerFilters(false);
  region.refreshNow();
  // Clearing the filter has to empty the text field too, not just the stored query.
  EXPECT_TRUE(edit->text().isEmpty());
  EXPECT_EQ(region.bodyKind(), QStringLiteral("list"));

  // A stored option the menu does not offer shows as itself, checked.
  container_->downloadFilter().updateSort(SortOption::viewsHighest);
  region.refreshNow();
  EXPECT_EQ(region.sortButton()->property("shownSortOption").toString(), QStringLiteral("viewsHighest"));
  QStringList checked;
  // Collects each checked entry, so a second check mark left over from the former option would
  // show up here.
  for (QAction* action : region.sortButton()->menu()->actions()) {
    if (action->isChecked()) checked.append(action->data().toString());
  }
  EXPECT_EQ(checked, QStringList{QStringLiteral("viewsHighest")});
  // The filter belongs to the container, so the unusual sort is put back before the next checks.
  container_->downloadFilter().updateSort(SortOption::dateNewest);

  // Statuses and a date range count on the badge; the panel's rows follow the filter.
  container_->downloadFilter().setStatusFilters({DownloadStatus::paused, DownloadStatus::failed});
  container_->downloadFilter().setDateRange(DownloadDateRange::today);
  region.refreshNow();
  auto* badge = region.filterToggle()->findChild<QLabel*>(QStringLiteral("download_filter_badge"));
  ASSERT_TRUE(badge);
  EXPECT_TRUE(badge->isVisible());
  // Two statuses plus one date range make 3.
  EXPECT_EQ(badge->text(), QStringLiteral("3"));
  region.filterToggle()->click();
  region.refreshNow();
  EXPECT_TRUE(region.filterPanel()->isVisible());
  // With the panel open the badge hides, although the filters are still set.
  EXPECT_FALSE(badge->isVisible());
  EXPECT_EQ(region.filterPanel()->rowCaptions().first(), QStringLiteral("sortingRules.platform"));
  screenshot(QStringLiteral("tarnu_panel_light"));
  region.navigation().clearManagerFilters(false);
  region.navigation().closeFilterDrawer();
}

TEST_F(DownloadManagerRegionTest, UserPlaylistsCreateRenameAndDeletedElsewhere) {
  DownloadManagerRegion& region = makeRegion(core::Brand::tarnu);
  QString answer = QStringLiteral("  Road trip  ");
  // The asker reads the answer by reference at each call, so assigning to it changes what the next
  // dialog "types".
  region.setNameAsker([&answer](QWidget*, QString, QString, QString) -> QCoro::Task<std::optional<QString>> {
    co_return answer;
  });
  // Starts on another tab, so the later check proves that creating a playlist switches to the
  // playlist tab.
  container_->downloadFilter().selectTab(FilterTab::video);
  ::app::testing::awaitTask(region.createPlaylist());
  region.refreshNow();
  // Guards the dereference on the next line.
  ASSERT_TRUE(region.navigation().selectedPlaylistKey());
  const QString key = *region.navigation().selectedPlaylistKey();
  EXPECT_TRUE(key.startsWith(QStringLiteral("user:user_")));
  EXPECT_EQ(container_->downloadFilter().state().selectedTab, FilterTab::playlist);
  // The key is selected as soon as the playlist is created, but the item behind it has to come
  // through the library first. Refreshing inside the condition lets the region pick it up.
  ASSERT_TRUE(pumpUntil([&] {
    region.refreshNow();
    return region.selectedPlaylist().has_value();
  }));
  // The padding typed around the name is gone.
  EXPECT_EQ(region.selectedPlaylist()->title, QStringLiteral("Road trip"));
  EXPECT_EQ(region.bodyKind(), QStringLiteral("playlistEmpty"));
  // A copy, because the region drops its selected playlist once it is deleted, and the rename
  // below still needs it.
  const PlaylistLibraryItem created = *region.selectedPlaylist();

  // Blank names are refused by the repository, and nothing changes.
  answer = QStringLiteral(" \t ");
  const qsizetype before = road_->playlistLibraryProvider()->items().size();
  ::app::testing::awaitTask(region.createPlaylist());
  EXPECT_EQ(region.lastMessage(), QStringLiteral("Playlist title cannot be empty"));
  EXPECT_EQ(region.navigation().selectedPlaylistKey(), key);
  EXPECT_EQ(road_->playlistLibraryProvider()->items().size(), before);
  answer = QStringLiteral("   ");
  ::app::testing::awaitTask(region.renamePlaylist(created));
  EXPECT_EQ(region.lastMessage(), QStringLiteral("Playlist title cannot be empty"));

  // Another writer deletes it; renaming then reports it gone, and the view drops it after a frame.
  ASSERT_TRUE(::app::testing::awaitTask(road_->repository()->deleteUserPlaylist(created.id)).isSuccess());
  // A valid name this time: a blank one would bring back the empty title message and hide the one
  // about the missing playlist.
  answer = QStringLiteral("New name");
  ::app::testing::awaitTask(region.renamePlaylist(created));
  EXPECT_TRUE(region.lastMessage().contains(QStringLiteral("no longer exists"))) << region.lastMessage().toStdString();
  // The deletion went straight to the repository, so the provider is asked to read again.
  road_->userPlaylistsProvider()->refresh();
  ASSERT_TRUE(pumpUntil([&] {
    region.refreshNow();
    return !region.navigation().selectedPlaylistKey();
  }));
  // Losing the playlist leads back to the playlist root and not to the downloads.
  EXPECT_EQ(region.navigation().view(), DownloadManagerView::playlist);

  // The root lists the seeded source playlists, without the deleted one.
  region.refreshNow();
  EXPECT_EQ(region.bodyKind(), QStringLiteral("library"));
  for (const PlaylistLibraryItem& shown : region.visiblePlaylists()) EXPECT_NE(shown.key(), key);
  screenshot(QStringLiteral("tarnu_playlists_light"));
}

TEST_F(DownloadManagerRegionTest, GroupDialogClosesWhenItsGroupIsDeletedAndPostsOpenInPlace) {
  DownloadManagerRegion& region = makeRegion(core::Brand::tarnu);
  ASSERT_TRUE(pumpUntil([&] { return !road_->playlistLibraryProvider()->items().isEmpty(); }));
  // Taken by value, since its downloads are still needed after the rows and the library entry are
  // gone.
  const PlaylistLibraryItem group = road_->playlistLibraryProvider()->items().front();
  ASSERT_FALSE(group.downloads.isEmpty());
  // Selects a download beforehand, so the empty selection checked below shows that opening the
  // group clears it.
  road_->batchSelectionProvider().set({group.downloads.front().id});
  region.openPlaylistByKey(group.key());
  // Reaching this line with the dialog open means that openPlaylistByKey does not block until it
  // closes.
  ASSERT_TRUE(pumpUntil([] { return QApplication::activeModalWidget() != nullptr; }));
  QWidget* dialog = QApplication::activeModalWidget();
  EXPECT_EQ(dialog->objectName(), QStringLiteral("download-group-dialog-") + group.key());
  EXPECT_TRUE(road_->batchSelectionProvider().value().isEmpty());
  // Its downloads go; once the group leaves the library the dialog closes after the frame.
  QStringList ids;
  for (const DownloadEntity& download : group.downloads) ids.append(QString::number(download.id));
  // Raw SQL goes around the repository, so the statement also names the table it changed. The ids
  // are numbers joined into the text, which is why the argument list is empty.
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
  // Each match adds 1, and both rows must have reached the notifier before the post is opened; a
  // post that does not resolve would be closed again.
  ASSERT_TRUE(pumpUntil([&] {
    int posts = 0;
    for (const DownloadEntity& d : notifier_->state().downloads) posts += d.sourceSelectionId == QStringLiteral("post-7");
    return posts == 2;
  }));
  region.navigation().openTikTokPost(QStringLiteral("post-7"));
  region.refreshNow();
  EXPECT_EQ(region.bodyKind(), QStringLiteral("post"));
  EXPECT_EQ(region.visibleDownloads().size(), 2);
  // The filter button gives way while the post has the body.
  EXPECT_FALSE(region.filterToggle()->isVisible());
  region.navigation().closeTikTokPost();
  region.refreshNow();
  EXPECT_EQ(region.bodyKind(), QStringLiteral("list"));
  // A post that no longer resolves closes after the frame.
  region.navigation().openTikTokPost(QStringLiteral("post-missing"));
  region.refreshNow();
  EXPECT_TRUE(pumpUntil([&] { return !region.navigation().selectedTikTokPostId(); }));
}

TEST_F(DownloadManagerRegionTest, PelmorPagedHistoryLoadsPagesOfSixty) {
  DownloadManagerRegion& region = makeRegion(core::Brand::pelmor);
  std::shared_ptr<history::DownloadHistoryController> controller = container_->downloadHistoryController();
  // Waits for the first page and for the end of the initial load, so the checks below do not meet
  // a half-loaded state.
  ASSERT_TRUE(pumpUntil([&] { return controller->state().entries.size() == 60 && !controller->state().isInitialLoading; }));
  region.refreshNow();
  EXPECT_EQ(region.bodyKind(), QStringLiteral("history"));
  ASSERT_EQ(region.tabs().size(), 3);
  int shownTabs = 0;
  // The search also returns hidden buttons, so only visible ones are counted. Pelmor shows 3 tabs
  // where the first test expects 4.
  for (QWidget* button : region.tabRow()->findChildren<ManagerTabButton*>()) shownTabs += button->isVisible() ? 1 : 0;
  EXPECT_EQ(shownTabs, 3);
  EXPECT_TRUE(region.historyFooter()->isVisible());
  auto* count = region.historyFooter()->findChild<QLabel*>(QStringLiteral("download_history_count"));
  EXPECT_TRUE(count->text().contains(QStringLiteral("60")));
  // Scrolling to the end loads the next page.
  QScrollBar* bar = region.list()->view().verticalScrollBar();
  bar->setValue(bar->maximum());
  // A second page of 60 on top of the first.
  ASSERT_TRUE(pumpUntil([&] { return controller->state().entries.size() == 120; }));
  screenshot(QStringLiteral("pelmor_history_light"));
  // A scope tab sets the status filter.
  region.navigation().showDownloads(DownloadHistoryQuickScope::needsAttention);
  region.refreshNow();
  // The needs-attention scope is the last of the three tabs.
  EXPECT_TRUE(region.tabs()[2].selected);
}

TEST_F(DownloadManagerRegionTest, PelmorHistoryResultsThatArriveWhileScrolledDownWaitForTheTop) {
  DownloadManagerRegion& region = makeRegion(core::Brand::pelmor);
  std::shared_ptr<history::DownloadHistoryController> controller = container_->downloadHistoryController();
  ASSERT_TRUE(pumpUntil([&] { return controller->state().entries.size() == 60 && !controller->state().isInitialLoading; }));
  region.refreshNow();
  QScrollBar* bar = region.list()->view().verticalScrollBar();
  bar->setValue(bar->maximum());
  // Loads two pages, so that there is a long way to scroll.
  ASSERT_TRUE(pumpUntil([&] { return controller->state().entries.size() == 120; }));
  bar->setValue(bar->maximum() / 2);
  // The key of the first entry is remembered to prove later that nothing was put above it.
  const QString firstBefore = controller->state().entries.front().entryKey;
  const int scrolledTo = bar->value();
  // If the bar were near the top, the held-back case would not be tested at all.
  ASSERT_GT(scrolledTo, 8);

  // A new download lands at the top of the newest-first history while the user reads further down.
  DownloadLocalDataSource source(container_->database());
  NewDownloadRow row;
  row.url = QStringLiteral("http://127.0.0.1:9/arrived.mp4");
  row.filename = QStringLiteral("arrived.mp4");
  row.savePath = tempDir().filePath(QStringLiteral("Downloads"));
  // The row arrives already failed, with its message, so the test needs no transfer to take place.
  row.initialStatus = DownloadStatus::failed;
  row.platform = QStringLiteral("generic");
  row.downloadMethod = QStringLiteral("native");
  row.title = QStringLiteral("Arrived while scrolled down");
  row.errorMessage = QStringLiteral("offline");
  const core::Result<qint64> inserted = ::app::testing::awaitTask(source.insertDownload(std::move(row)));
  ASSERT_TRUE(inserted.isSuccess()) << inserted.toString().toStdString();

  ASSERT_TRUE(pumpUntil([&] { return controller->state().hasPendingResults; }, 15000));
  // Even an explicit refresh must not let the waiting results in.
  region.refreshNow();
  // Held back: the same entries, the same place.
  EXPECT_EQ(controller->state().entries.front().entryKey, firstBefore);
  // Still 120 and not 121, with the scroll bar where it was.
  EXPECT_EQ(controller->state().entries.size(), 120);
  EXPECT_EQ(bar->value(), scrolledTo);

  // Back at the top, the new results are applied.
  bar->setValue(0);
  // Both parts are needed: the pending flag has to clear and the reload behind it has to finish
  // before the entries are read.
  ASSERT_TRUE(pumpUntil([&] { return !controller->state().hasPendingResults && !controller->state().isInitialLoading; }));
  ASSERT_FALSE(controller->state().entries.isEmpty());
  const auto& top = controller->state().entries.front().representative;
  ASSERT_TRUE(top.has_value());
  // The id returned by the insert identifies the new row, now at the top.
  EXPECT_EQ(top->id, inserted.dataOrThrow());
}

TEST_F(DownloadManagerRegionTest, PelmorHistoryThatFailsToLoadShowsTheErrorPanelAndRetries) {
  // The counter is shared by the loader and the test, so the test can see how often a page was
  // asked for.
  auto calls = std::make_shared<int>(0);
  auto controller = std::make_shared<history::DownloadHistoryController>(
      [calls](history::DownloadHistoryQuery, bool) -> QCoro::Task<core::Result<history::DownloadHistoryPage>> {
        ++*calls;
        // The first call fails; later ones return an empty page with a matching count of 0.
        if (*calls == 1) co_return core::Result<history::DownloadHistoryPage>::failure(
            core::AppException::validation(QStringLiteral("disk gone")));
        history::DownloadHistoryPage page;
        page.matchingCount = 0;
        co_return core::Result<history::DownloadHistoryPage>::success(page);
      },
      [](QList<history::DownloadHistoryEntry>) -> QCoro::Task<core::Result<history::DownloadHistoryLifecyclePatch>> {
        co_return core::Result<history::DownloadHistoryLifecyclePatch>::success({});
      });
  // Built by hand and not through makeRegion, because this region needs its own controller in
  // place of the container's.
  DownloadManagerSources sources;
  sources.list.downloads = notifier_;
  sources.filter = &container_->downloadFilter();
  sources.filtered = &container_->filteredDownloads();
  sources.history = controller;
  DownloadManagerRegion region(sources, core::BrandConfig::resolve(core::Brand::pelmor));
  region.resize(900, 600);
  region.show();
  // Starts the first load, the one that fails.
  controller->updateQuery(history::DownloadHistoryQuery{}, false);
  ASSERT_TRUE(pumpUntil([&] {
    region.refreshNow();
    return region.bodyKind() == QStringLiteral("historyError");
  }));
  auto* panel = region.currentBody();
  auto* retry = panel->findChild<QPushButton*>();
  ASSERT_TRUE(retry);
  retry->click();
  ASSERT_TRUE(pumpUntil([&] {
    region.refreshNow();
    // One click leads to a second load, and its empty page is enough to leave the error panel.
    return *calls == 2 && region.bodyKind() != QStringLiteral("historyError");
  }));
  // The controller is disposed while the local region still exists; the region goes at the end of
  // the scope.
  controller->dispose();
}

TEST_F(DownloadManagerRegionTest, ScreenshotsInEveryBrandLightAndDark) {
  // This test draws and asserts nothing of its own, so without a folder it is skipped and does not
  // count as passed.
  if (qEnvironmentVariable("MANAGER_SCREENSHOTS").isEmpty()) GTEST_SKIP() << "MANAGER_SCREENSHOTS not set";
  for (core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    for (bool dark : {false, true}) {
      // The theme is applied before the region is built, so the widgets are created under it. Four
      // brands in two themes give 8 rounds.
      theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
      DownloadManagerRegion& region = makeRegion(brand);
      if (brand == core::Brand::pelmor) {
        std::shared_ptr<history::DownloadHistoryController> controller = container_->downloadHistoryController();
        // The result is ignored: if the history stays empty, the picture is still taken after the
        // timeout.
        pumpUntil([&] { return !controller->state().entries.isEmpty(); });
      }
      container_->downloadFilter().setStatusFilters({DownloadStatus::completed});
      region.navigation().toggleFilterDrawer();
      region.refreshNow();
      const QString name = core::brandName(brand) + (dark ? QStringLiteral("_dark") : QStringLiteral("_light"));
      screenshot(name);
      // The filter outlives the region, so each round clears it for the next one.
      region.navigation().clearManagerFilters(false);
      region.navigation().closeFilterDrawer();
    }
  }
  // The theme is not tied to a region either, so the light Tarnu one is applied for whatever runs
  // afterwards.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

}  // namespace
}  // namespace app::downloads::manager
