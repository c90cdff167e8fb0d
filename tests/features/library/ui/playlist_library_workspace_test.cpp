/*
 * Drives the playlist workspace through its widgets and its coroutines against a test database,
 * after two table-driven checks of the free text and width helpers. Test rows go in through the
 * data source and the row store; the workspace reads them back, and the tests compare its views,
 * controller state, toasts and tables with what was stored. The player is replaced by lambdas that
 * record the queue, the start index and the opened ids in the fixture. Loading is asynchronous, so
 * a test waits for a body name or for the end of loading before it checks anything. The workspace
 * works on the fixture's database and has to be destroyed before it.
 */
#include "features/library/ui/playlist_library_workspace.h"

#include "core/database/queries/user_playlist_queries.h"
#include "core/l10n/localization_layer.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/data/download_row_store.h"
#include "features/downloads/public/data/repository_ports.h"
#include "features/library/library_test_support.h"
#include "features/library/ui/library_command_ports.h"
#include "features/library/ui/library_dialogs.h"
#include "features/library/ui/playlist_library_views.h"
#include "core/config/brand_config.h"
#include "support/build_paths.h"
#include "support/language_switch_check.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"
#include "widgets/controls/snack_toast.h"

#include <QCoro/QCoroTask>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace app::library {
namespace {

using testing::awaitTask;

// Both helpers are checked without a workspace or a database. English is loaded first because the
// expected strings are English text, not keys.
TEST(PlaylistTextsTest, DurationsAndUpdatedTimes) {
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
  const struct {
    qint64 seconds;
    const char* text;
  } durations[] = {{0, "00:00"}, {59, "00:59"}, {65, "01:05"}, {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"}};
  for (const auto& d : durations) EXPECT_EQ(playlistDuration(d.seconds), QLatin1String(d.text)) << d.seconds;
  // The current time is passed in, so the result does not depend on the day the test runs. The
  // second case is only 21 hours before 18:00 but falls on the day before, so "Today" has to
  // follow the calendar date and not the elapsed time.
  const QDateTime now(QDate(2026, 3, 10), QTime(18, 0));
  EXPECT_TRUE(playlistUpdated(QDateTime(QDate(2026, 3, 10), QTime(8, 15)), now).startsWith(QStringLiteral("Today")));
  EXPECT_FALSE(playlistUpdated(QDateTime(QDate(2026, 3, 9), QTime(21, 0)), now).startsWith(QStringLiteral("Today")));
  PlaylistOverviewItem item;
  item.itemCount = 3;
  item.totalDurationSeconds = 65;
  EXPECT_EQ(playlistMetadata(item), QStringLiteral("3 items  ·  01:05"));
  // The unavailable part is added at the end only when the count is above zero; with the default
  // count the text above stops after the duration.
  item.unavailableCount = 2;
  EXPECT_TRUE(playlistMetadata(item).endsWith(QStringLiteral("  ·  2 unavailable")));
}

// The base width is 280, or 210 when compact, times a scale held between 1.0 and 1.5. So 280 at
// 1.25 gives 350, compact at 3.0 stops at 210 * 1.5 = 315, and 0.8 does not shrink the field below
// 280.
TEST(PlaylistTextsTest, TheSearchFieldGrowsWithTheTextScaleUpToHalfAgain) {
  const struct {
    bool compact;
    double scale;
    int width;
  } cases[] = {{false, 1.0, 280}, {true, 1.0, 210}, {false, 1.25, 350}, {true, 1.2, 252},
               {false, 1.5, 420}, {false, 2.0, 420},  {true, 3.0, 315},   {false, 0.8, 280}};
  for (const auto& c : cases) EXPECT_EQ(playlistSearchFieldWidth(c.compact, c.scale), c.width) << c.compact << " " << c.scale;
}

// Lets every download through; the playlists here never touch the vault.
class AdmitAll final : public downloads::ports::VaultDirectDownloadAdmission {
 public:
  QCoro::Task<core::Result<void>> validate(std::optional<QString>, QString) override {
    co_return core::Result<void>::success();
  }
  QCoro::Task<core::Result<void>> validateBound(qint64, QString) override { co_return core::Result<void>::success(); }
  // False means that no download has a direct vault binding, so the rows of these tests count as
  // ordinary downloads.
  QCoro::Task<core::Result<bool>> hasDirectBinding(qint64) override { co_return core::Result<bool>::success(false); }
  bool looksLikeInboxPath(const QString&) const override { return false; }
};

// Wires a shown workspace to a real row store and a recording player. Tests fill the database with
// playlistOf, open a playlist with openAndLoad, and read the outcome through titles, toastText or
// the recorded player calls.
class PlaylistWorkspaceTest : public testing::LibraryDatabaseTest {
 protected:
  // A completed download with its media identity, through the data source.
  qint64 insertRow(downloads::DownloadStatus status, const QString& url,
                   std::function<void(downloads::NewDownloadRow&)> adjust = {}) {
    downloads::NewDownloadRow row;
    row.url = url;
    row.filename = QStringLiteral("clip.mp4");
    row.savePath = tempDir().path();
    row.initialStatus = status;
    row.platform = QStringLiteral("generic");
    row.downloadMethod = QStringLiteral("ytdlp");
    // Runs after the defaults are set, so a test can override any of them, as playlistOf does with
    // the file name and the title.
    if (adjust) adjust(row);
    auto inserted = awaitTask(source_->insertDownload(std::move(row)));
    EXPECT_TRUE(inserted.isSuccess()) << inserted.toString().toStdString();
    // A failed insert is reported by the expectation above and gives 0, which lets the calling
    // test go on to its own checks.
    return inserted.isSuccess() ? inserted.dataOrThrow() : 0;
  }

  void SetUp() override {
    // The base class has to run first: the data source and the workspace below are both built on
    // db_.
    LibraryDatabaseTest::SetUp();
    source_ = std::make_shared<downloads::DownloadLocalDataSource>(*db_);
    // Loaded before the workspace exists, so its first texts are already English and match what tx
    // returns.
    l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
    store_ = std::make_shared<downloads::DownloadRowStore>(source_, std::make_shared<AdmitAll>());
    auto ports = std::make_shared<LibraryCommandPorts>();
    ports->database = db_.get();
    ports->playlists.downloads = store_;
    // Keeps the queue and the start index for the test to inspect; nothing is played. The lambdas
    // write to fixture members, so the workspace that calls them must not outlive the fixture.
    ports->player.setQueue = [this](const QList<downloads::DownloadEntity>& queue, int start) {
      queued_ = queue;
      startIndex_ = start;
    };
    ports->player.openPlayer = [this](QWidget*, downloads::DownloadEntity download) -> QCoro::Task<void> {
      opened_.append(download.id);
      co_return;
    };
    ports->playlists.addDownloadsToPlaylist = [this](QWidget*, QString playlistId,
                                                     QString) -> QCoro::Task<std::optional<qint64>> {
      const auto added = co_await store_->addToUserPlaylist(pendingAdd_, playlistId);
      // The caller gets the number of items added, or no value when the store refused, which is
      // different from an added count of zero.
      co_return added.isSuccess() ? std::optional<qint64>(added.dataOrThrow().addedCount) : std::nullopt;
    };
    ports_ = ports;
    PlaylistLibraryWorkspace::Dependencies deps;
    deps.database = db_.get();
    deps.ports = ports_;
    // A short debounce keeps the search tests quick, but typing still takes effect only after a
    // delay, so they have to wait for the result.
    deps.searchDebounceMs = 20;
    workspace_ = std::make_unique<PlaylistLibraryWorkspace>(std::move(deps));
    // At this width the search field uses its wide base of 280; the text scale test narrows the
    // window to reach the compact one.
    workspace_->resize(1200, 800);
    // Needed because many checks ask isVisible, which is false for children of a window that is
    // not shown.
    workspace_->show();
  }

  void TearDown() override {
    // The workspace goes first because it was given a raw pointer to the database. The short wait
    // then lets the event loop run what is still queued while the database is open; the base class
    // takes its turn last.
    workspace_.reset();
    QTest::qWait(20);
    store_.reset();
    source_.reset();
    LibraryDatabaseTest::TearDown();
  }

  // A playlist of `count` completed downloads, through the repository.
  QString playlistOf(int count, const QString& title = QStringLiteral("Mix")) {
    std::vector<qint64> ids;
    for (int i = 0; i < count; ++i) {
      ids.push_back(insertRow(downloads::DownloadStatus::completed, QStringLiteral("https://example.test/v%1").arg(i),
                              [i](downloads::NewDownloadRow& row) {
                                // Three digits with leading zeros make titles sort in insertion
                                // order and keep searches exact: item 14 is "Clip 014", so a
                                // search for "Clip 14" does not match it.
                                row.filename = QStringLiteral("clip%1.mp4").arg(i, 3, 10, QLatin1Char('0'));
                                row.title = QStringLiteral("Clip %1").arg(i, 3, 10, QLatin1Char('0'));
                              }));
    }
    // With no playlist id and a title the store creates the playlist and fills it in one call.
    // Passing an id instead, as the reorder test does, appends to an existing one.
    auto made = awaitTask(store_->addToUserPlaylist(ids, std::nullopt, title));
    EXPECT_TRUE(made.isSuccess()) << made.toString().toStdString();
    // Holds the ids of the latest call only, in playlist order. A test that makes two playlists
    // loses the first list.
    downloadIds_ = ids;
    return made.isSuccess() ? made.dataOrThrow().playlistId : QString();
  }

  // Reads the playlist back as an overview row, limited to one row and to this id, because
  // openPlaylist takes such an item and not a bare id.
  PlaylistOverviewItem summary(const QString& id) {
    database::UserPlaylistQueries queries(*db_);
    auto rows = awaitTask(queries.getUserPlaylistSummaryPage(1, id));
    EXPECT_TRUE(rows.isSuccess() && !rows.dataOrThrow().empty());
    return PlaylistOverviewItem::fromRow(rows.dataOrThrow().front());
  }

  void openAndLoad(const QString& id) {
    workspace_->openPlaylist(summary(id));
    // The assertion leaves only this helper when it times out. The test is marked as failed but
    // continues after the call.
    ASSERT_TRUE(QTest::qWaitFor([&] { return detailLoaded(); }, 5000));
  }

  bool detailLoaded() {
    // There is no detail controller until a playlist is opened, hence the null check. The result
    // is also true before a new load has begun, so after a change of the search a test must first
    // wait for the change itself.
    return workspace_->detailController() && !workspace_->detailController()->state().loading;
  }

  QStringList titles() {
    QStringList out;
    // An item without a title becomes an empty string and is not skipped, so the list keeps one
    // entry per loaded item.
    for (const PlaylistDetailItem& item : workspace_->detailController()->state().items) out.append(item.title.value_or(QString()));
    return out;
  }

  QString toastText() {
    controls::SnackToast* toast = controls::AppSnackBar::current(workspace_.get());
    return toast ? toast->message() : QString();
  }

  // Expected texts are looked up by key in the active language, so rewording a translation does
  // not break these tests.
  QString tx(const char* key) { return l10n::translate(QLatin1String(key)); }

  // Polls for up to five seconds, since a dialog opens from a coroutine some time after the click.
  // Only visible ones count: a closed dialog of the same type may still be a child of the window.
  // Returns null on a timeout, so callers assert on the result.
  template <typename Dialog>
  Dialog* waitForDialog() {
    Dialog* found = nullptr;
    (void)QTest::qWaitFor([&] {
      for (Dialog* d : workspace_->window()->findChildren<Dialog*>())
        if (d->isVisible()) found = d;
      return found != nullptr;
    }, 5000);
    return found;
  }

  std::shared_ptr<downloads::DownloadLocalDataSource> source_;
  std::shared_ptr<downloads::DownloadRowStore> store_;
  std::shared_ptr<const LibraryCommandPorts> ports_;
  std::unique_ptr<PlaylistLibraryWorkspace> workspace_;
  std::vector<qint64> downloadIds_;
  std::vector<qint64> pendingAdd_;
  QList<downloads::DownloadEntity> queued_;
  // -1 tells that setQueue has not been called, as 0 is a valid start.
  int startIndex_ = -1;
  QList<qint64> opened_;
};

TEST_F(PlaylistWorkspaceTest, CreateRenameAndDeleteThroughTheNameDialog) {
  PlaylistOverviewView* overview = workspace_->overviewView();
  ASSERT_TRUE(QTest::qWaitFor([&] { return overview->shownBody() == QLatin1String("message"); }, 5000));
  EXPECT_EQ(overview->messageLabel()->text(), tx("playlistLibrary.empty"));
  EXPECT_TRUE(overview->messageButton()->isVisible());

  QSignalSpy finished(workspace_.get(), &PlaylistLibraryWorkspace::operationFinished);
  QTest::mouseClick(overview->newButton(), Qt::LeftButton);
  PlaylistNameDialog* dialog = waitForDialog<PlaylistNameDialog>();
  ASSERT_TRUE(dialog);
  // Spaces alone are no name: Return leaves the dialog open and nothing is created. The field is
  // then cleared so the spaces do not end up in the next name.
  QTest::keyClicks(dialog->field(), QStringLiteral("   "));
  QTest::keyClick(dialog->field(), Qt::Key_Return);
  EXPECT_TRUE(dialog->isVisible());
  dialog->field()->clear();
  QTest::keyClicks(dialog->field(), QStringLiteral("  Road trip  "));
  QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return workspace_->openedPlaylist().has_value(); }, 5000));
  // The surrounding spaces are trimmed before storing, and the new playlist is opened right away
  // at revision 0.
  EXPECT_EQ(workspace_->openedPlaylist()->title, QStringLiteral("Road trip"));
  EXPECT_EQ(workspace_->openedPlaylist()->revision, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return workspace_->detailView() && workspace_->detailView()->shownBody() == QLatin1String("message"); }, 5000));
  EXPECT_EQ(workspace_->detailView()->messageLabel()->text(), tx("playlistLibrary.emptyPlaylist"));
  // An empty playlist has nothing to queue, so playing it is not offered.
  EXPECT_FALSE(workspace_->detailView()->playAllButton()->isEnabled());
  const PlaylistOverviewItem road = *workspace_->openedPlaylist();

  // Renaming a playlist deleted elsewhere says it changed.
  auto other = awaitTask(store_->createUserPlaylist(QStringLiteral("Gone")));
  ASSERT_TRUE(other.isSuccess());
  // Built by hand to stand for an item the user still sees. The row is deleted through the store,
  // behind the workspace's back, so the rename finds nothing to update.
  PlaylistOverviewItem gone;
  gone.playlistId = other.dataOrThrow().playlistId;
  gone.title = QStringLiteral("Gone");
  ASSERT_TRUE(awaitTask(store_->deleteUserPlaylist(gone.playlistId)).isSuccess());
  // The task is kept and not awaited here: it is suspended while its dialog is open, and awaiting
  // it now would keep the test from typing the name. It is awaited once the dialog has been
  // answered.
  QCoro::Task<void> renaming = workspace_->renamePlaylist(gone);
  dialog = waitForDialog<PlaylistNameDialog>();
  ASSERT_TRUE(dialog);
  // Typing then replaces whatever the field holds instead of adding to it.
  dialog->field()->selectAll();
  QTest::keyClicks(dialog->field(), QStringLiteral("Back"));
  QTest::keyClick(dialog->field(), Qt::Key_Return);
  awaitTask(std::move(renaming));
  EXPECT_EQ(toastText(), tx("playlistLibrary.revisionConflict"));

  // Deleting the open playlist returns to the overview.
  QCoro::Task<void> deleting = workspace_->deletePlaylist(road);
  LibraryChoiceDialog* sure = waitForDialog<LibraryChoiceDialog>();
  ASSERT_TRUE(sure);
  QTest::mouseClick(sure->button(QStringLiteral("playlist_delete_confirm")), Qt::LeftButton);
  awaitTask(std::move(deleting));
  EXPECT_FALSE(workspace_->openedPlaylist());
  // Zero because both playlists are gone: "Gone" was deleted through the store above and "Road
  // trip" through the dialog.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM user_playlists")), 0);
}

TEST_F(PlaylistWorkspaceTest, ReorderAtTheShownRevisionAndConflictsReload) {
  const QString id = playlistOf(4);
  openAndLoad(id);
  ASSERT_EQ(titles(), (QStringList{"Clip 000", "Clip 001", "Clip 002", "Clip 003"}));
  // All four items fit in the first page and no filter is set, the two conditions for reordering.
  EXPECT_TRUE(workspace_->detailView()->reorderAllowed());
  const qint64 revision = workspace_->openedPlaylist()->revision;

  // The third to the top: the stored order follows and the revision rises by one.
  awaitTask(workspace_->reorderItems(*workspace_->openedPlaylist(), workspace_->detailController()->state().items, 2, 0));
  EXPECT_EQ(titles(), (QStringList{"Clip 002", "Clip 000", "Clip 001", "Clip 003"}));
  EXPECT_EQ(workspace_->openedPlaylist()->revision, revision + 1);

  // By keyboard: Control+Down on the first row moves it one down.
  QListView* list = workspace_->detailView()->list();
  list->setFocus();
  list->setCurrentIndex(list->model()->index(0, 0));
  QSignalSpy finished(workspace_.get(), &PlaylistLibraryWorkspace::operationFinished);
  QTest::keyClick(list, Qt::Key_Down, Qt::ControlModifier);
  // A key press gives the test no task to await, so it polls for the new order. Moving the first
  // row down turns 2, 0, 1, 3 into 0, 2, 1, 3.
  ASSERT_TRUE(QTest::qWaitFor([&] { return titles() == QStringList({"Clip 000", "Clip 002", "Clip 001", "Clip 003"}); }, 5000))
      << titles().join(QLatin1Char(',')).toStdString();

  // Another part of the app adds an item meanwhile: the reorder is refused and the stored order shows.
  const qint64 extra = insertRow(downloads::DownloadStatus::completed, QStringLiteral("https://example.test/extra"),
                                 [](downloads::NewDownloadRow& row) { row.title = QStringLiteral("Extra"); });
  // Written through the store, so the workspace still holds the older revision and the four old
  // items when the next move starts.
  ASSERT_TRUE(awaitTask(store_->addToUserPlaylist({extra}, id)).isSuccess());
  awaitTask(workspace_->reorderItems(*workspace_->openedPlaylist(), workspace_->detailController()->state().items, 3, 0));
  EXPECT_EQ(toastText(), tx("playlistLibrary.revisionConflict"));
  // The refused move would have put "Clip 003" first. The list shows the stored order instead,
  // with the added item last, and the count rises from 4 to 5, which proves the reload.
  EXPECT_EQ(titles(), (QStringList{"Clip 000", "Clip 002", "Clip 001", "Clip 003", "Extra"}));
  EXPECT_EQ(workspace_->openedPlaylist()->itemCount, 5);
}

TEST_F(PlaylistWorkspaceTest, RemovalStopsAtTheFirstFailureAndKeepsTheSelection) {
  const QString id = playlistOf(3);
  openAndLoad(id);
  // A copy, because the trigger below needs the second item's id and the controller's own list may
  // change.
  const QList<PlaylistDetailItem> items = workspace_->detailController()->state().items;
  for (const PlaylistDetailItem& item : items) workspace_->toggleDetailSelection(item);
  ASSERT_TRUE(workspace_->detailView()->selectionBar()->isVisible());
  EXPECT_EQ(workspace_->detailView()->selectionLabel()->text(),
            l10n::plural(QStringLiteral("libraryExplorer.selectedPlain"), 3, {{QStringLiteral("count"), QStringLiteral("3")}}));
  // Makes the database refuse to delete the second item only. The id is put into the text because
  // SQLite does not accept bound parameters inside a trigger.
  exec(QStringLiteral("CREATE TRIGGER refuse_second BEFORE DELETE ON user_playlist_items WHEN OLD.media_item_id = '%1' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END")
           .arg(items[1].mediaItemId));
  QTest::mouseClick(workspace_->detailView()->removeSelectedButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return toastText() == tx("playlistLibrary.removeFailed"); }, 5000)) << toastText().toStdString();
  // The selection keeps all three, even the item already removed. In the table the first row is
  // gone, the second was refused and the third was not tried, which leaves 3 - 1 = 2.
  EXPECT_EQ(workspace_->selection().size(), 3);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM user_playlist_items")), 2);
  // Not reloaded: the first item still shows until the next load.
  EXPECT_EQ(titles().size(), 3);
  exec(QStringLiteral("DROP TRIGGER refuse_second"));
}

TEST_F(PlaylistWorkspaceTest, PlayingQueuesEveryPlayableItemInPagesAndStartsAtTheChosenOne) {
  // 600 items span several pages of 100, so a queue built only from what the view has loaded would
  // be too short.
  const QString id = playlistOf(600);
  // One file in ten is missing.
  exec(QStringLiteral("UPDATE physical_assets SET availability = 'missing' WHERE media_item_id IN (SELECT media_item_id "
                      "FROM user_playlist_items WHERE playlist_id = ?1 AND position % 10 = 3)"),
       database::sqlArgs(id));
  openAndLoad(id);
  const PlaylistDetailController* detail = workspace_->detailController();
  EXPECT_EQ(detail->state().items.size(), 100);
  // Only 100 of 600 items are loaded, so a move could not be expressed against the full order.
  EXPECT_TRUE(workspace_->detailView()->reorderBlocked());
  EXPECT_TRUE(workspace_->detailView()->footer()->isVisible());
  // Item 150 lies beyond the loaded page: read it as the view would after loading more.
  awaitTask(workspace_->detailController()->loadMore());
  // Index 149 is on the second page, and 149 % 10 is 9, so its file is not among the missing ones.
  const PlaylistDetailItem chosen = workspace_->detailController()->state().items.at(149);
  ASSERT_TRUE(chosen.playable());
  awaitTask(workspace_->playItem(*workspace_->openedPlaylist(), chosen));
  // 600 - 60 missing = 540, although only 200 items are loaded in the view.
  EXPECT_EQ(queued_.size(), 540);
  ASSERT_GE(startIndex_, 0);
  // The start index counts within the queue, not the playlist. With the 15 missing items at 3 to
  // 143 left out, item 149 stands at 149 - 15 = 134, so the test compares ids and not positions.
  EXPECT_EQ(queued_.at(startIndex_).id, *chosen.downloadId);
  EXPECT_EQ(opened_, QList<qint64>{*chosen.downloadId});
  awaitTask(workspace_->playPlaylist(*workspace_->openedPlaylist()));
  EXPECT_EQ(startIndex_, 0);
  // Position 0 is not missing, so playing the whole playlist opens its first download.
  EXPECT_EQ(opened_.last(), downloadIds_.front());
}

TEST_F(PlaylistWorkspaceTest, ViewsBlockDraggingUntilAllIsLoadedAndFiltersKeepNumbers) {
  const QString id = playlistOf(150);
  openAndLoad(id);
  PlaylistDetailView* view = workspace_->detailView();
  EXPECT_FALSE(view->reorderAllowed());
  EXPECT_TRUE(view->reorderBlocked());
  EXPECT_EQ(view->footerLabel()->text(), l10n::translate(QStringLiteral("playlistLibrary.loadedOf"),
                                                         {{QStringLiteral("loaded"), QStringLiteral("100")},
                                                          {QStringLiteral("total"), QStringLiteral("150")}}));
  QTest::mouseClick(view->loadMoreButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return workspace_->detailController()->state().items.size() == 150; }, 5000));
  // The footer is updated apart from the controller's list, so it gets its own wait. Once 150 of
  // 150 are loaded it has nothing left to offer, and dragging is allowed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->footer()->isVisible(); }, 2000));
  EXPECT_TRUE(view->reorderAllowed());

  // A filter blocks dragging and keeps the playlist's own numbers.
  QTest::keyClicks(view->searchField(), QStringLiteral("Clip 14"));
  // First wait until the debounced text has reached the controller. Loading is already finished
  // before that, so detailLoaded alone could return at once with the unfiltered items.
  ASSERT_TRUE(QTest::qWaitFor([&] { return workspace_->detailController()->state().search == QLatin1String("Clip 14"); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return detailLoaded(); }, 5000));
  EXPECT_FALSE(view->reorderAllowed());
  EXPECT_TRUE(view->reorderBlocked());
  // "Clip 140" to "Clip 149" match. The first keeps its zero-based position 140 and is not
  // renumbered to 0.
  ASSERT_EQ(workspace_->detailController()->state().items.size(), 10);
  EXPECT_EQ(workspace_->detailController()->state().items.first().position, 140);

  // Back to the overview: a filter without a match shows no button.
  QTest::mouseClick(view->backButton(), Qt::LeftButton);
  PlaylistOverviewView* overview = workspace_->overviewView();
  ASSERT_TRUE(QTest::qWaitFor([&] { return overview->shownBody() == QLatin1String("table"); }, 5000));
  QTest::keyClicks(overview->searchField(), QStringLiteral("nothing like it"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return overview->shownBody() == QLatin1String("message"); }, 5000));
  EXPECT_EQ(overview->messageLabel()->text(), tx("playlistLibrary.noMatches"));
  // The button belongs to the empty library, where the first test finds it visible. Here playlists
  // exist and only the filter hides them.
  EXPECT_FALSE(overview->messageButton()->isVisible());
  // The view is switched while the message is shown, so the choice has to be remembered: clearing
  // the filter brings the rows back as a grid and not as the table.
  QTest::mouseClick(overview->gridSwitch(), Qt::LeftButton);
  overview->searchField()->clear();
  ASSERT_TRUE(QTest::qWaitFor([&] { return overview->shownBody() == QLatin1String("grid"); }, 5000));
}

// Pictures to look at: the overview as table and cards, and a detail with a selection and the
// load-more footer, light and dark, left to right and Arabic.
TEST_F(PlaylistWorkspaceTest, TheOverviewFieldFollowsTheTextScale) {
  // 280 * 1.3 = 364 at the wide size.
  workspace_->setTextScale(1.3);
  EXPECT_EQ(workspace_->overviewView()->searchField()->width(), 364);
  // At 1000 pixels the workspace counts as compact; the wait lets the resize be handled. Scale 2.0
  // is then capped at 1.5, giving 210 * 1.5 = 315.
  workspace_->resize(1000, 800);
  QTest::qWait(20);
  workspace_->setTextScale(2.0);
  EXPECT_EQ(workspace_->overviewView()->searchField()->width(), 315);
}

// The overview and an open playlist's detail, with its dialogs' texts, after live switches.
TEST_F(PlaylistWorkspaceTest, TextsFollowALiveLanguageSwitch) {
  const QString id = playlistOf(3, QStringLiteral("Evening mix"));
  (void)playlistOf(2, QStringLiteral("Short"));
  // Builds a separate workspace over the same database and ports for the comparison, so the
  // fixture's own one does not take part.
  const auto open = [&]() -> QWidget* {
    PlaylistLibraryWorkspace::Dependencies deps;
    deps.database = db_.get();
    deps.ports = ports_;
    deps.searchDebounceMs = 20;
    auto* fresh = new PlaylistLibraryWorkspace(std::move(deps));
    fresh->setObjectName(QStringLiteral("playlist_workspace"));
    fresh->resize(1200, 800);
    return fresh;
  };
  // Waits for the rows, since a comparison made while they load would differ for reasons other
  // than language. It returns nothing because the assertion needs a void function.
  const auto overviewLoaded = [](QWidget* widget) {
    auto* w = static_cast<PlaylistLibraryWorkspace*>(widget);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->overviewView()->shownBody() == QLatin1String("table"); }, 5000));
  };
  QStringList differences = testing::liveSwitchDifferences(open, {QStringLiteral("ar"), QStringLiteral("de")}, overviewLoaded);
  EXPECT_TRUE(differences.isEmpty()) << "overview:\n" << differences.join('\n').toStdString();
  const PlaylistOverviewItem item = summary(id);
  differences = testing::liveSwitchDifferences(open, {QStringLiteral("ar"), QStringLiteral("de")}, [&](QWidget* widget) {
    auto* w = static_cast<PlaylistLibraryWorkspace*>(widget);
    w->openPlaylist(item);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->detailController() && !w->detailController()->state().loading; }, 5000));
    // Selecting one item brings up the selection bar, so its counted text is compared as well.
    w->toggleDetailSelection(w->detailController()->state().items.at(1));
  });
  EXPECT_TRUE(differences.isEmpty()) << "detail:\n" << differences.join('\n').toStdString();
}

// Writes the pictures without comparing them; apart from the waits, the test fails only when a
// file cannot be saved.
TEST_F(PlaylistWorkspaceTest, Screenshots) {
  const QDir directory(testing::screenshotDirectory());
  const auto brand = core::Brand::pelmor;
  // 120 items are more than one page of 100, which keeps the load-more footer in the detail
  // picture.
  const QString id = playlistOf(120, QStringLiteral("Evening mix"));
  (void)playlistOf(2, QStringLiteral("Short"));
  exec(QStringLiteral("UPDATE physical_assets SET availability = 'missing' WHERE media_item_id IN (SELECT media_item_id "
                      "FROM user_playlist_items WHERE playlist_id = ?1 AND position IN (1, 4))"),
       database::sqlArgs(id));
  struct Look {
    const char* name;
    bool dark;
    bool arabic;
  };
  for (const Look& look : {Look{"light-ltr", false, false}, Look{"dark-ltr", true, false}, Look{"light-rtl", false, true},
                           Look{"dark-rtl", true, true}}) {
    theme::AppTheme::apply(look.dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
    l10n::activateLanguage(look.arabic ? QStringLiteral("ar") : QStringLiteral("en"));
    const auto save = [&](const char* kind) {
      // Gives layout, painting and the theme or language change time to settle before the window
      // is grabbed.
      QTest::qWait(200);
      const QString file = QStringLiteral("playlists-%1-%2.png").arg(QLatin1String(kind), QLatin1String(look.name));
      EXPECT_TRUE(workspace_->grab().save(directory.filePath(file))) << file.toStdString();
    };
    // The previous round leaves the detail open, so each look starts by going back to the
    // overview.
    workspace_->backToOverview();
    ASSERT_TRUE(QTest::qWaitFor([&] { return workspace_->overviewView()->shownBody() == QLatin1String("table"); }, 5000));
    save("overview-table");
    workspace_->setGridView(true);
    save("overview-grid");
    // Back to the table, because the next round waits for the body named "table" and would time
    // out on the grid.
    workspace_->setGridView(false);
    openAndLoad(id);
    const QList<PlaylistDetailItem> items = workspace_->detailController()->state().items;
    workspace_->toggleDetailSelection(items.at(0));
    workspace_->toggleDetailSelection(items.at(2));
    save("detail");
  }
  // Theme and language are set for the whole process, so they are put back for the tests that run
  // afterwards.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(brand), false);
  l10n::activateLanguage(QStringLiteral("en"));
}

}  // namespace
}  // namespace app::library
