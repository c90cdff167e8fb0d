// What the home screen does with an execution of the download list: the rules it reads the
// execution's downloads and folder by, then the container's home screen over a real database
// file: opening by target (options, right panel, detail dialog) with the list's selection
// cleared, the menu's play, copy, browser and folder entries (the folder over a stand-in file
// manager on the session bus), the cancel question only when something is left, and removal with
// and without files, a file that became a folder reported and kept listed.

#include "features/home/domain/home_execution_rules.h"
#include "features/home/handoffs/home_container_fixture.h"
#include "features/home/ui/playlist_execution_actions_menu.h"
#include "features/home/ui/playlist_execution_detail_dialog.h"

#include "core/database/table_updates.h"
#include "core/l10n/localization_layer.h"
#include "core/utils/detached_task.h"
#include "database/playlist_execution_sessions_table.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/playlist_library_providers.h"
#include "features/executions/public/data/playlist_execution_providers.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "features/player/playback_services.h"
#include "features/player/public/playback_session.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/fake_file_manager.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/navigation/navigation_constants.h"
#include "widgets/navigation/navigation_notifier.h"
#include "widgets/navigation/right_panel_notifier.h"
#include "widgets/theme/app_theme.h"
#include "core/config/brand_config.h"

#include <QtCore/QFile>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace app::home::execution_opening_test {
namespace {

using app::testing::runUntil;
using downloads::DownloadEntity;
using downloads::DownloadStatus;
using executions::PlaylistExecutionAction;
using executions::PlaylistExecutionSession;
using l10n::AppLocalizations;
using namespace std::chrono_literals;

// Builds a download in memory only. The save path carries the id ("/media/d4" for id 4), so an
// expected folder tells which download a rule took it from.
DownloadEntity entry(qint64 id, const QString& group, std::optional<qint64> index, const QString& file,
                     DownloadStatus status = DownloadStatus::completed) {
  DownloadEntity out;
  out.id = id;
  out.playlistId = group;
  out.playlistIndex = index;
  out.filename = file;
  out.savePath = QStringLiteral("/media/d%1").arg(id);
  out.status = status;
  return out;
}

// Keeps the list's order and any duplicates, so comparing two id lists checks the sorting as well
// as the members.
QList<qint64> ids(const QList<DownloadEntity>& list) {
  QList<qint64> out;
  for (const DownloadEntity& d : list) out.append(d.id);
  return out;
}

TEST(HomeExecutionRulesTest, DownloadsComeInPlaylistOrderAndOnlyFinishedMediaPlays) {
  PlaylistExecutionSession session;
  session.id = QStringLiteral("e1");
  // The group id is asked of the session rather than written out, because downloads belong to an
  // execution by this value. Entry 9 carries another group and has to drop out, although its index
  // 0 would put it near the front.
  const QString group = session.downloadGroupId();
  // The input is in neither index nor id order, so handing it through unchanged fails. Sorted:
  // index 0 gives 6, index 1 gives 4 and 5, index 2 gives 1 and 3 although 3 is listed first, and
  // the two without an index close the list as 2 and 7.
  const QList<DownloadEntity> listed{
      entry(7, group, std::nullopt, QStringLiteral("late.mp3")),
      entry(3, group, 2, QStringLiteral("b.mp4")),
      entry(9, QStringLiteral("batch_other"), 0, QStringLiteral("other.mp4")),
      entry(1, group, 2, QStringLiteral("a.m4a")),
      entry(4, group, 1, QStringLiteral("cover.jpg")),
      entry(5, group, 1, QStringLiteral("broken.mp4"), DownloadStatus::failed),
      entry(2, group, std::nullopt, QStringLiteral("unknown.mkv")),
      entry(6, group, 0, QStringLiteral("running.webm"), DownloadStatus::downloading),
  };
  EXPECT_EQ(ids(downloadsForPlaylistExecution(session, listed)), (QList<qint64>{6, 4, 5, 1, 3, 2, 7}))
      << "by index, an absent index last, equal indexes by id, other groups left out";
  // From 6, 4, 5, 1, 3, 2, 7 this drops 6 (still downloading), 4 (an image) and 5 (failed). What
  // remains keeps its playlist order.
  EXPECT_EQ(ids(playableDownloadsForExecution(session, listed)), (QList<qint64>{1, 3, 2, 7}))
      << "completed audio and video only";
  // A completed image alone leaves an empty list, so callers have to cope with an execution that
  // has downloads but nothing to play.
  EXPECT_TRUE(playableDownloadsForExecution(session, {entry(4, group, 1, QStringLiteral("cover.jpg"))}).isEmpty());
}

TEST(HomeExecutionRulesTest, TheFolderIsTheCollectionElseTheFirstDownloadsFolder) {
  PlaylistExecutionSession session;
  // "First" means the first in the list handed in, not the lowest id: id 4 stands before id 2, so
  // the expected folder is /media/d4.
  const QList<DownloadEntity> listed{entry(4, QString(), 1, QStringLiteral("x.mp4")),
                                     entry(2, QString(), 2, QStringLiteral("y.mp4"))};
  const struct {
    const char* name;
    std::optional<QString> collection;
    QList<DownloadEntity> downloads;
    std::optional<QString> folder;
  } cases[] = {
      {"the collection, trimmed", QStringLiteral("  /media/Trip "), listed, QStringLiteral("/media/Trip")},
      {"a blank collection: the first download's folder", QStringLiteral("   "), listed, QStringLiteral("/media/d4")},
      {"no collection: the first download's folder", std::nullopt, listed, QStringLiteral("/media/d4")},
      {"neither", std::nullopt, {}, std::nullopt},
  };
  // One session serves all the cases, so the collection is assigned every time, also when it is
  // absent; otherwise the value of the case before would leak into the next. A collection of
  // blanks counts as none, since trimming leaves nothing of it.
  for (const auto& c : cases) {
    session.resolvedCollectionPath = c.collection;
    EXPECT_EQ(playlistExecutionFolder(session, c.downloads), c.folder) << c.name;
  }
}

TEST(HomeExecutionRulesTest, TheStoredFormReadsBackAsTheSameSession) {
  PlaylistExecutionSession session;
  // The id has a non-ASCII letter, a space and a slash, which must come through the row form
  // unchanged.
  session.id = QStringLiteral("hero-ü 1/2");
  session.sourcePlaylistId = QStringLiteral("PL1");
  session.sourceUrl = QStringLiteral("https://example.test/list?x=1");
  session.title = QStringLiteral("Trip");
  session.thumbnail = QStringLiteral("https://example.test/t.jpg");
  session.reportedTotal = 12;
  session.resolvedTotal = 10;
  session.state = executions::PlaylistExecutionState::awaitingChoice;
  session.selectionMode = executions::PlaylistExecutionSelectionMode::explicit_;
  session.selectedVideoIds = {QStringLiteral("a"), QStringLiteral("b")};
  session.excludedVideoIds = {QStringLiteral("c")};
  session.defaultPresetJson = QStringLiteral("{\"q\":1}");
  session.createFolder = true;
  session.resolvedCollectionPath = QStringLiteral("/media/Trip");
  session.controlIntent = executions::PlaylistExecutionControlIntent::pause;
  session.sourceKind = QStringLiteral("single_media");
  session.sourcePlatform = QStringLiteral("tiktok");
  session.historyProjection = QStringLiteral("item");
  session.errorSummary = QStringLiteral("boom");
  // Whole seconds in UTC, so the comparison does not hinge on how the row form treats fractions of
  // a second or the local time zone.
  session.createdAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
  session.updatedAt = QDateTime::fromSecsSinceEpoch(1'700'000'100, Qt::UTC);
  // A field lost in toRow or fromRow shows here only if it was given a value other than its
  // default above. A field added to the session therefore needs a line in this test too.
  EXPECT_EQ(PlaylistExecutionSession::fromRow(session.toRow()), session);
}

// ---- the home screen over a real database ----

class ExecutionOpeningWindowTest : public HomeContainerTest {
 protected:
  // Writes straight to the database, past the repositories, and reports all three tables as
  // updated whichever one the statement touched. The tests rely on the running screen noticing
  // such rows: they insert downloads here and then wait for the download list to hold them. A
  // failed assertion ends only this helper, not the test that called it.
  void exec(const QString& sql) {
    const auto done = app::testing::awaitTask(container_->database().customStatement(
        sql, {},
        database::tableUpdates(database::TableUpdate::updated(QStringLiteral("playlist_execution_sessions")),
                               database::TableUpdate::updated(QStringLiteral("playlist_execution_items")),
                               database::TableUpdate::updated(QStringLiteral("downloads")))));
    ASSERT_TRUE(done.isSuccess()) << sql.toStdString() << ": " << done.toString().toStdString();
  }

  // Reads the first column of the first row. "(none)" stands for a failed query as well as for no
  // rows, and "(null)" for a null column, so callers can compare plain strings.
  QString text(const QString& sql) {
    const auto found = app::testing::awaitTask(container_->database().customSelect(sql, {}));
    if (!found.isSuccess() || found.dataOrThrow().rows.empty()) return QStringLiteral("(none)");
    return found.dataOrThrow().rows.front().at(0).toText().value_or(QStringLiteral("(null)"));
  }

  // A session row; `extra` sets more columns ("history_projection = 'item'").
  void addSession(const QString& id, const QString& state, const QString& extra = {}) {
    // Values are pasted into the SQL unescaped, so ids and states must not contain a single quote.
    // The id also makes the title and the link: "e1" becomes "List e1" and a link ending in
    // /list/e1, which the copy test expects. The link points at this machine, so no outside server
    // is involved.
    exec(QStringLiteral("INSERT INTO playlist_execution_sessions (id, source_url, title, state, selection_mode, "
                        "default_preset_json, control_intent, created_at, updated_at) VALUES ('%1', "
                        "'http://127.0.0.1:9/list/%1', 'List %1', '%2', 'entire_playlist', '{}', 'run', 1, 1)")
             .arg(id, state));
    // The extra columns come in a second statement, pasted in as raw SQL so that one call can set
    // several. Until it has run, the row exists with the plain values of the insert.
    if (!extra.isEmpty()) {
      exec(QStringLiteral("UPDATE playlist_execution_sessions SET %1 WHERE id = '%2'").arg(extra, id));
    }
  }

  // Returns a copy of the record as it is stored at this moment; a later exec() does not change
  // it, so tests read again after writing. A missing record fails the test but still returns an
  // empty session, because a function with a return value cannot use the ASSERT macros.
  PlaylistExecutionSession session(const QString& id) {
    const auto read =
        app::testing::awaitTask(container_->sources().playlistExecutions().executionRepository().getSession(id));
    EXPECT_TRUE(read.isSuccess() && read.dataOrThrow()) << id.toStdString();
    return read.isSuccess() && read.dataOrThrow() ? *read.dataOrThrow() : PlaylistExecutionSession{};
  }

  // A download of the execution with its item; `file`: written into the download folder unless empty.
  void addDownload(const QString& execution, qint64 id, std::optional<qint64> index, const QString& file,
                   const QString& status = QStringLiteral("completed"), bool write = true) {
    // Needs the session row, so addSession() has to come first. The group id is what ties the
    // download to the execution.
    const QString group = session(execution).downloadGroupId();
    // The id is filled in first, by itself, because the call with several arguments takes strings
    // only. That second call replaces its places in one pass, so a percent sign in a file name is
    // not taken for another place. NULL goes in without quotes to be a real null. All downloads
    // share the one download folder here, unlike those made by entry().
    exec(QStringLiteral("INSERT INTO downloads (id, url, filename, save_path, status, playlist_id, playlist_index) "
                        "VALUES (%1, 'http://127.0.0.1:9/v%1', '%2', '%3', '%4', '%5', %6)")
             .arg(id)
             .arg(file, folder_, status, group, index ? QString::number(*index) : QStringLiteral("NULL")));
    // The download's id also serves as the item's position, so position and playlist index can
    // differ: download 4 with index 1 gets position 4. Any status other than "completed" makes the
    // item failed, which still counts as having reached its end.
    exec(QStringLiteral("INSERT INTO playlist_execution_items (execution_id, video_id, canonical_url, position, state, "
                        "download_id, created_at, updated_at) VALUES ('%1', 'v%2', 'http://127.0.0.1:9/v%2', %2, '%3', "
                        "%2, 1, 1)")
             .arg(execution)
             .arg(id)
             .arg(status == QLatin1String("completed") ? QStringLiteral("completed") : QStringLiteral("failed")));
    // With `write` off, the row names a file that is not on disk. The file is closed and its
    // content flushed when `out` goes out of scope.
    if (write && !file.isEmpty()) {
      QFile out(QDir(folder_).filePath(file));
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      out.write("media");
    }
  }

  // Looks in the screen's live download list, not in the database. The list follows the tables
  // with a delay, so this is polled with runUntil after a write.
  bool listed(qint64 id) {
    for (const DownloadEntity& d : downloads().state().downloads) {
      if (d.id == id) return true;
    }
    return false;
  }

  // Searches from the window, so dialogs opened above the screen are found as well. The visibility
  // check matters because a closed dialog can stay among the children until it is deleted; without
  // it, waiting for a question to go away could wait on a dead one.
  template <typename T>
  T* shown(const QString& name) const {
    for (T* found : screen_->window()->findChildren<T*>(name)) {
      if (found->isVisible()) return found;
    }
    return nullptr;
  }

  // Empty when no toast is up, so a poll can compare the text without checking for a toast first.
  QString snack() const {
    const controls::SnackToast* toast = controls::AppSnackBar::current(screen_);
    return toast ? toast->message() : QString();
  }

  // Starts the action and returns without waiting for it. Cancelling and deleting may stop at a
  // question which the test itself has to answer, so awaiting them here would never come to that
  // answer. Callers poll for the effect instead. The record is read just before the action starts.
  void act(const QString& id, PlaylistExecutionAction action) {
    core::runDetached(screen_->executionDetail().handleAction(session(id), action), QStringLiteral("[Home]"));
  }

  navigation::RightPanelNotifier& panel() { return container_->shell().rightPanel(); }
  downloads::BatchSelectionProvider& listSelection() {
    return container_->downloads().road().lists().batchSelectionProvider();
  }
};

TEST_F(ExecutionOpeningWindowTest, OpensByTargetWithTheListsSelectionCleared) {
  // The 'item' projection is what sends an execution to the right panel. The "group" session below
  // does not set it and gets the dialog.
  addSession(QStringLiteral("single"), QStringLiteral("active"), QStringLiteral("history_projection = 'item'"));
  addSession(QStringLiteral("hero-wait"), QStringLiteral("awaitingChoice"),
             QStringLiteral("history_projection = 'item', source_kind = 'single_media'"));
  exec(QStringLiteral(
      "INSERT INTO playlist_execution_items (execution_id, video_id, canonical_url, position, state, "
      "created_at, updated_at) VALUES ('hero-wait', 'v', 'http://127.0.0.1:9/v', 0, 'awaitingChoice', 1, 1)"));
  addSession(QStringLiteral("group"), QStringLiteral("active"), QStringLiteral("resolved_total = 3"));

  // A single-item execution: the right panel with its four operations, no dialog.
  listSelection().set({11, 12});
  // This can be awaited because the panel path needs no answer from the user. The group further
  // down has to run detached, since its opening lasts until the dialog is closed.
  static_cast<void>(
      app::testing::awaitTask(screen_->executionDetail().openExecution(session(QStringLiteral("single")))));
  EXPECT_TRUE(listSelection().value().isEmpty());
  ASSERT_EQ(panel().state().executionId(), QStringLiteral("single"));
  ASSERT_TRUE(panel().state().executionActions.has_value());
  EXPECT_EQ(PlaylistExecutionSession::fromRow(*panel().state().execution), session(QStringLiteral("single")))
      << "the panel is handed the whole record";
  EXPECT_EQ(screen_->window()->findChild<PlaylistExecutionDetailDialog*>(), nullptr);
  // Its remove asks nothing and keeps nothing.
  static_cast<void>(app::testing::awaitTask(panel().state().executionActions->remove()));
  // The await above would not have ended if remove() had put up a question nobody answers, so
  // reaching this line already shows that it asked nothing.
  EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_sessions WHERE id = 'single'")),
            QStringLiteral("0"));

  // Waiting for a choice: the options are taken up again, even for a single item; no panel, no dialog.
  panel().showQuickStart();
  // The selection is filled again before each opening; an empty one would pass the check for
  // clearing without anything having been cleared.
  listSelection().set({11});
  core::runDetached(screen_->executionDetail().openExecution(session(QStringLiteral("hero-wait"))),
                    QStringLiteral("[Home]"));
  // Any state other than awaitingChoice will do: it shows that the options were taken up, and
  // which state comes next is not the point of this test.
  ASSERT_TRUE(runUntil(
      [&] {
        return text(QStringLiteral("SELECT state FROM playlist_execution_sessions WHERE id = 'hero-wait'")) !=
               QStringLiteral("awaitingChoice");
      },
      30s));
  EXPECT_TRUE(listSelection().value().isEmpty());
  EXPECT_TRUE(panel().state().isQuickStart());
  EXPECT_EQ(screen_->window()->findChild<PlaylistExecutionDetailDialog*>(), nullptr);

  // A group: its dialog, with a selection of its own; the list's is cleared again when it closes.
  listSelection().set({11});
  // Set once openExecution() has returned, which for a group is after its dialog has closed.
  bool closed = false;
  // The coroutine gets everything as parameters and captures nothing. Parameters are copied into
  // the coroutine's frame, whereas captures live in the lambda object, a temporary that is gone
  // once this statement ends while the coroutine is still waiting on the dialog.
  core::runDetached(
      [](QPointer<HomeScreen> home, PlaylistExecutionSession s, bool* done) -> QCoro::Task<void> {
        if (home) co_await home->executionDetail().openExecution(std::move(s));
        *done = true;
      }(screen_, session(QStringLiteral("group")), &closed),
      QStringLiteral("[Home]"));
  ASSERT_TRUE(runUntil(
      [&] { return shown<PlaylistExecutionDetailDialog>(QStringLiteral("download-history-execution-detail-group")); },
      30s));
  EXPECT_TRUE(listSelection().value().isEmpty());
  EXPECT_TRUE(panel().state().isQuickStart());
  // Set while the dialog is open, after the first clearing was checked. The empty selection after
  // closing can then come only from a second clearing.
  listSelection().set({12});
  shown<PlaylistExecutionDetailDialog>(QStringLiteral("download-history-execution-detail-group"))->reject();
  ASSERT_TRUE(runUntil([&] { return closed; }, 30s));
  EXPECT_TRUE(listSelection().value().isEmpty());

  // A notice's id: a missing execution is ignored, an existing one opens by its target.
  static_cast<void>(app::testing::awaitTask(screen_->executionDetail().openPendingExecution(QStringLiteral("gone"))));
  // The panel still shows the quick start, so the unknown id opened nothing there.
  EXPECT_TRUE(panel().state().isQuickStart());
  addSession(QStringLiteral("single-2"), QStringLiteral("failed"), QStringLiteral("history_projection = 'item'"));
  // Only the pending id is set; the screen has to notice it and open the execution by itself.
  container_->sources().playlistExecutions().pendingOpen().set(QStringLiteral("single-2"));
  ASSERT_TRUE(runUntil([&] { return panel().state().executionId() == QStringLiteral("single-2"); }, 30s));
  // The request is used up on opening. An id left standing would keep asking for an execution that
  // has already been opened.
  EXPECT_FALSE(container_->sources().playlistExecutions().pendingOpen().value().has_value());
}

TEST_F(ExecutionOpeningWindowTest, PlayCopyBrowserAndTheFolderOverTheFileManager) {
  addSession(QStringLiteral("e1"), QStringLiteral("completedWithErrors"), QStringLiteral("resolved_total = 5"));
  // The rows go in as 4, 5, 3, 1, 2. In playlist order they are 4, 5 (index 1), 1, 3 (index 2), 2
  // (no index); without the image 4 and the failed 5, the queue must be 1, 3, 2.
  addDownload(QStringLiteral("e1"), 4, 1, QStringLiteral("cover.jpg"));
  addDownload(QStringLiteral("e1"), 5, 1, QStringLiteral("broken.mp4"), QStringLiteral("failed"), false);
  addDownload(QStringLiteral("e1"), 3, 2, QStringLiteral("b.mp4"));
  addDownload(QStringLiteral("e1"), 1, 2, QStringLiteral("a.m4a"));
  addDownload(QStringLiteral("e1"), 2, std::nullopt, QStringLiteral("last.mp3"));
  // The rows reach the live list some time after the inserts. All five must be there first, also
  // because front() below needs a list that is not empty.
  ASSERT_TRUE(runUntil([&] { return downloads().state().downloads.size() == 5; }, 30s));

  // Play: the finished audio and video in playlist order become the queue, the first one plays.
  container_->downloads().road().lists().activePlaylistContextProvider()->set(QStringLiteral("user:old"));
  panel().showDetail(downloads().state().downloads.front());
  act(QStringLiteral("e1"), PlaylistExecutionAction::play);
  // The id alone would not prove that play ran, since the panel was just given the list's front
  // download, which may be number 1 itself. Hence autoPlay is asked for too.
  ASSERT_TRUE(runUntil([&] { return panel().state().downloadId() == 1 && panel().state().autoPlay; }, 30s));
  EXPECT_EQ(ids(container_->player().playback().queue().state().items), (QList<qint64>{1, 3, 2}));
  EXPECT_EQ(container_->player().playback().queue().state().currentIndex, 0);
  // The context set before playing is gone, so the new queue is not taken for a part of the older
  // playlist.
  EXPECT_FALSE(container_->downloads().road().lists().activePlaylistContextProvider()->value().has_value());

  // Copy: the source link on the clipboard, and the success snack.
  act(QStringLiteral("e1"), PlaylistExecutionAction::copyUrl);
  ASSERT_TRUE(runUntil([&] { return snack() == AppLocalizations::downloadsUrlCopied(); }, 10s));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("http://127.0.0.1:9/list/e1"));

  // The browser takes the source link.
  act(QStringLiteral("e1"), PlaylistExecutionAction::openInBrowser);
  ASSERT_TRUE(
      runUntil([&] { return container_->shell().navigation()->state() == navigation::AppDestination::browser; }, 10s));

  // The folder: the collection's, over D-Bus; a refusal is shown with the file manager's words.
  app::testing::FakeFileManager files;
  ASSERT_TRUE(files.start());
  // The name has a space and a dash after it. The folder must arrive as one encoded URL with the
  // space as %20, not cut in two at the space.
  const QString collection = QDir(folder_).filePath(QStringLiteral("Trip -x"));
  ASSERT_TRUE(QDir().mkpath(collection));
  // Stored with blanks around it, so the folder reaches the file manager correctly only if the
  // path is trimmed on the way.
  exec(QStringLiteral("UPDATE playlist_execution_sessions SET resolved_collection_path = '  %1 ' WHERE id = 'e1'")
           .arg(collection));
  act(QStringLiteral("e1"), PlaylistExecutionAction::openFolder);
  ASSERT_TRUE(runUntil([&] { return files.shownFolders.size() == 1; }, 10s));
  EXPECT_EQ(files.shownFolders.front(), QStringList{QUrl::fromLocalFile(collection).toString(QUrl::FullyEncoded)});
  files.answer = app::testing::FakeFileManager::Answer::error;
  act(QStringLiteral("e1"), PlaylistExecutionAction::openFolder);
  ASSERT_TRUE(runUntil(
      [&] {
        return snack() == AppLocalizations::downloadsFailedToOpenLocation(QStringLiteral("The file manager refused"));
      },
      10s))
      << snack().toStdString();
  // Without a collection, the first download's folder; a folder gone from disk is said so and
  // never handed over.
  files.answer = app::testing::FakeFileManager::Answer::reply;
  exec(QStringLiteral("UPDATE playlist_execution_sessions SET resolved_collection_path = NULL WHERE id = 'e1'"));
  act(QStringLiteral("e1"), PlaylistExecutionAction::openFolder);
  ASSERT_TRUE(runUntil([&] { return files.shownFolders.size() == 3; }, 10s));
  EXPECT_EQ(files.shownFolders.back(), QStringList{QUrl::fromLocalFile(folder_).toString(QUrl::FullyEncoded)});
  // A path inside the download folder that was never created. The count staying at 3 below shows
  // that the file manager was not called for it.
  exec(QStringLiteral("UPDATE playlist_execution_sessions SET resolved_collection_path = '%1/gone' WHERE id = 'e1'")
           .arg(folder_));
  act(QStringLiteral("e1"), PlaylistExecutionAction::openFolder);
  ASSERT_TRUE(runUntil(
      [&] {
        return snack() == AppLocalizations::downloadsFailedToOpenLocation(
                              AppLocalizations::errorFeedbackTitle(QStringLiteral("pathNotFound")));
      },
      10s))
      << snack().toStdString();
  EXPECT_EQ(files.shownFolders.size(), 3);
  // No collection and no download: nothing at all.
  addSession(QStringLiteral("empty"), QStringLiteral("failed"));
  act(QStringLiteral("empty"), PlaylistExecutionAction::openFolder);
  act(QStringLiteral("empty"), PlaylistExecutionAction::play);
  // Nothing happening cannot be waited for as a condition, so the event loop runs for a while and
  // the counts are compared afterwards. The queue still being 1, 3, 2 means that playing an empty
  // execution leaves the earlier queue alone.
  app::testing::runFor(500ms);
  EXPECT_EQ(files.shownFolders.size(), 3);
  EXPECT_EQ(ids(container_->player().playback().queue().state().items), (QList<qint64>{1, 3, 2}));
}

TEST_F(ExecutionOpeningWindowTest, CancelAsksOnlyWhileSomethingIsLeftAndUsesTheNewestRecord) {
  // Every item reached its end: no question and nothing cancelled (the execution completes instead).
  addSession(QStringLiteral("done"), QStringLiteral("active"));
  addDownload(QStringLiteral("done"), 1, 0, QStringLiteral("a.mp4"));
  act(QStringLiteral("done"), PlaylistExecutionAction::cancel);
  // Gives a question, or a cancellation on its way to the database, time to show up before both
  // are ruled out.
  app::testing::runFor(1s);
  EXPECT_EQ(shown<QDialog>(QStringLiteral("playlist-execution-cancel-dialog")), nullptr);
  // Only "cancelled" is ruled out, because the completion runs on its own and may or may not be
  // stored by now.
  EXPECT_NE(text(QStringLiteral("SELECT state FROM playlist_execution_sessions WHERE id = 'done'")),
            QStringLiteral("cancelled"));

  // No items and no totals: the question without counts; keeping on cancels nothing, confirming cancels.
  addSession(QStringLiteral("fresh"), QStringLiteral("active"));
  act(QStringLiteral("fresh"), PlaylistExecutionAction::cancel);
  ASSERT_TRUE(
      runUntil([&] { return shown<QDialog>(QStringLiteral("playlist-execution-cancel-dialog")) != nullptr; }, 10s));
  QDialog* question = shown<QDialog>(QStringLiteral("playlist-execution-cancel-dialog"));
  // With neither items nor totals there is no number of remaining items to give, so the question
  // has to use its wording for an unknown amount.
  EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("playlist-execution-cancel-remaining-copy"))->text(),
            AppLocalizations::playlistExecutionCancelRemainingUnknown());
  QTest::keyClick(question, Qt::Key_Escape);
  ASSERT_TRUE(
      runUntil([&] { return shown<QDialog>(QStringLiteral("playlist-execution-cancel-dialog")) == nullptr; }, 10s));
  // The question is gone, but a cancellation started by mistake would reach the database only
  // later; the pause lets it get there before the state is read.
  app::testing::runFor(300ms);
  EXPECT_EQ(text(QStringLiteral("SELECT state FROM playlist_execution_sessions WHERE id = 'fresh'")),
            QStringLiteral("active"));
  act(QStringLiteral("fresh"), PlaylistExecutionAction::cancel);
  ASSERT_TRUE(
      runUntil([&] { return shown<QDialog>(QStringLiteral("playlist-execution-cancel-dialog")) != nullptr; }, 10s));
  // Looked up afresh, because the earlier pointer belongs to the question that Escape closed.
  shown<QDialog>(QStringLiteral("playlist-execution-cancel-dialog"))
      ->findChild<QPushButton*>(QStringLiteral("playlist-execution-confirm-cancel"))
      ->click();
  ASSERT_TRUE(runUntil(
      [&] {
        return text(QStringLiteral("SELECT state FROM playlist_execution_sessions WHERE id = 'fresh'")) ==
               QStringLiteral("cancelled");
      },
      30s));

  // Chosen in the detail dialog, the action takes the newest record: the execution became a single
  // item since the dialog opened, so it is cancelled at once.
  addSession(QStringLiteral("grown"), QStringLiteral("active"), QStringLiteral("resolved_total = 4"));
  core::runDetached(screen_->executionDetail().openExecution(session(QStringLiteral("grown"))),
                    QStringLiteral("[Home]"));
  ASSERT_TRUE(runUntil(
      [&] { return shown<PlaylistExecutionDetailDialog>(QStringLiteral("download-history-execution-detail-grown")); },
      30s));
  // A guarded pointer, since the dialog may be destroyed by the time the cancellation is through;
  // the check before reject() depends on it turning null.
  QPointer<PlaylistExecutionDetailDialog> detail =
      shown<PlaylistExecutionDetailDialog>(QStringLiteral("download-history-execution-detail-grown"));
  // Changes the stored record behind the open dialog, which was opened with a group of 4 and
  // nothing finished. Acting on that older copy would bring up the cancel question.
  exec(QStringLiteral("UPDATE playlist_execution_sessions SET history_projection = 'item' WHERE id = 'grown'"));
  auto* menu = detail->findChild<PlaylistExecutionActionsMenu*>();
  ASSERT_NE(menu, nullptr);
  // Sends the menu's signal directly, as a choice in it would, without having to open the popup.
  Q_EMIT menu->actionChosen(PlaylistExecutionAction::cancel);
  ASSERT_TRUE(runUntil(
      [&] {
        return text(QStringLiteral("SELECT state FROM playlist_execution_sessions WHERE id = 'grown'")) ==
               QStringLiteral("cancelled");
      },
      30s));
  EXPECT_EQ(shown<QDialog>(QStringLiteral("playlist-execution-cancel-dialog")), nullptr);
  if (detail) detail->reject();
  // Closing the dialog does not end its opening at once. The test stays until the screen no longer
  // counts the execution as open, so that task is not left running into the teardown.
  ASSERT_TRUE(runUntil([&] { return !screen_->executionDetail().isOpen(QStringLiteral("grown")); }, 30s));
}

TEST_F(ExecutionOpeningWindowTest, RemovalKeepsOrDeletesFilesAndKeepsWhatCouldNotGo) {
  // The record only: at once, the file stays on disk.
  addSession(QStringLiteral("keep"), QStringLiteral("completed"));
  addDownload(QStringLiteral("keep"), 1, 0, QStringLiteral("kept.mp4"));
  // The download has to be in the live list before the removal starts, so that the action meets an
  // execution with its download in place.
  ASSERT_TRUE(runUntil([&] { return listed(1); }, 30s));
  act(QStringLiteral("keep"), PlaylistExecutionAction::removeRecord);
  ASSERT_TRUE(runUntil(
      [&] {
        return text(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_sessions WHERE id = 'keep'")) ==
               QStringLiteral("0");
      },
      30s));
  EXPECT_TRUE(QFile::exists(QDir(folder_).filePath(QStringLiteral("kept.mp4"))));

  // Files and record: a press outside the question deletes nothing.
  addSession(QStringLiteral("drop"), QStringLiteral("completed"));
  addDownload(QStringLiteral("drop"), 2, 0, QStringLiteral("a.mp4"));
  // The row gets no file, because mkpath() below could not make a folder where a file of that name
  // stands. With something inside, the folder cannot be removed by a plain file deletion or an
  // rmdir.
  addDownload(QStringLiteral("drop"), 3, 1, QStringLiteral("b.mp4"), QStringLiteral("completed"), false);
  // The second file was replaced by a folder with something in it.
  ASSERT_TRUE(QDir().mkpath(QDir(folder_).filePath(QStringLiteral("b.mp4/inside"))));
  ASSERT_TRUE(runUntil([&] { return listed(2) && listed(3); }, 30s));
  act(QStringLiteral("drop"), PlaylistExecutionAction::deleteFilesAndRecord);
  ASSERT_TRUE(runUntil([&] { return shown<QDialog>(QStringLiteral("app_confirm_dialog")) != nullptr; }, 10s));
  QDialog* question = shown<QDialog>(QStringLiteral("app_confirm_dialog"));
  EXPECT_EQ(question->findChild<QPushButton*>(QStringLiteral("app_confirm_confirm"))->text(),
            AppLocalizations::commonDelete());
  // The point lies near the corner of the dialog widget, which reaches beyond the visible
  // question, so the press lands on the dialog but beside the question. That has to count as a no.
  QTest::mouseClick(question, Qt::LeftButton, {}, QPoint(4, 4));
  ASSERT_TRUE(runUntil([&] { return shown<QDialog>(QStringLiteral("app_confirm_dialog")) == nullptr; }, 10s));
  // Leaves time for a deletion started by mistake to do its work before the file and the record
  // are checked.
  app::testing::runFor(300ms);
  EXPECT_TRUE(QFile::exists(QDir(folder_).filePath(QStringLiteral("a.mp4"))));
  EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_sessions WHERE id = 'drop'")),
            QStringLiteral("1"));

  // Confirmed: the file goes, the folder in the other's place is reported and its download stays.
  act(QStringLiteral("drop"), PlaylistExecutionAction::deleteFilesAndRecord);
  ASSERT_TRUE(runUntil([&] { return shown<QDialog>(QStringLiteral("app_confirm_dialog")) != nullptr; }, 10s));
  shown<QDialog>(QStringLiteral("app_confirm_dialog"))
      ->findChild<QPushButton*>(QStringLiteral("app_confirm_confirm"))
      ->click();
  // The execution's record goes even though one of its files could not be deleted; only the
  // download of that file is kept.
  ASSERT_TRUE(runUntil(
      [&] {
        return text(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_sessions WHERE id = 'drop'")) ==
               QStringLiteral("0");
      },
      60s));
  ASSERT_TRUE(runUntil([&] { return !listed(2); }, 30s));
  EXPECT_FALSE(QFile::exists(QDir(folder_).filePath(QStringLiteral("a.mp4"))));
  EXPECT_TRUE(QFileInfo(QDir(folder_).filePath(QStringLiteral("b.mp4/inside"))).isDir());
  EXPECT_TRUE(listed(3)) << "what could not be deleted stays listed";
  // One success is a.mp4 and one failure is b.mp4. The text is built from the same translation
  // key, so the check does not depend on the language in use.
  const QString partial = l10n::translate(
      QStringLiteral("batchOps.partialFailure"),
      {{QStringLiteral("succeeded"), QStringLiteral("1")}, {QStringLiteral("failed"), QStringLiteral("1")}});
  ASSERT_TRUE(runUntil([&] { return snack() == partial; }, 10s)) << snack().toStdString();
}

// Pictures for a person to look at: the two questions and the folder's failure, light and dark,
// left to right and right to left. Only with APP_SHOT_DIR.
TEST_F(ExecutionOpeningWindowTest, QuestionsAndTheFolderFailureAsTheyLook) {
  const QByteArray shots = qgetenv("APP_SHOT_DIR");
  if (shots.isEmpty()) GTEST_SKIP() << "APP_SHOT_DIR is not set";
  // "shot" has one finished download of three, which gives it files to delete and a folder to
  // open; "shot-new" has no items. Both questions are turned down each time, so the same two rows
  // serve all the passes.
  addSession(QStringLiteral("shot"), QStringLiteral("active"), QStringLiteral("resolved_total = 3"));
  addDownload(QStringLiteral("shot"), 1, 0, QStringLiteral("a.mp4"));
  addSession(QStringLiteral("shot-new"), QStringLiteral("active"), QStringLiteral("resolved_total = 3"));
  app::testing::FakeFileManager files;
  ASSERT_TRUE(files.start());
  files.answer = app::testing::FakeFileManager::Answer::error;
  // Four passes with the suffixes _light, _light_rtl, _dark and _dark_rtl, three pictures each,
  // make twelve files.
  for (const bool dark : {false, true}) {
    for (const bool rtl : {false, true}) {
      const core::Brand brand = core::BrandConfig::current().brand();
      theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
      QApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
      // The theme and direction have just changed for the whole application; events run for a
      // moment so that the widgets are laid out and painted anew before a picture is taken.
      QTest::qWait(200);
      const QString suffix = QString::fromLatin1(dark ? "_dark" : "_light") + QString::fromLatin1(rtl ? "_rtl" : "");
      const QString folder = QString::fromUtf8(shots);
      act(QStringLiteral("shot"), PlaylistExecutionAction::deleteFilesAndRecord);
      ASSERT_TRUE(runUntil([&] { return shown<QDialog>(QStringLiteral("app_confirm_dialog")) != nullptr; }, 10s));
      QTest::qWait(200);
      QDialog* question = shown<QDialog>(QStringLiteral("app_confirm_dialog"));
      question->grab().save(folder + QStringLiteral("/execution_delete_question") + suffix + QStringLiteral(".png"));
      question->reject();
      act(QStringLiteral("shot-new"), PlaylistExecutionAction::cancel);
      ASSERT_TRUE(
          runUntil([&] { return shown<QDialog>(QStringLiteral("playlist-execution-cancel-dialog")) != nullptr; }, 10s));
      QTest::qWait(200);
      question = shown<QDialog>(QStringLiteral("playlist-execution-cancel-dialog"));
      question->grab().save(folder + QStringLiteral("/execution_cancel_question") + suffix + QStringLiteral(".png"));
      question->reject();
      act(QStringLiteral("shot"), PlaylistExecutionAction::openFolder);
      // Waits for some message to appear rather than for its exact wording, leaving out the one
      // for a copied link.
      ASSERT_TRUE(
          runUntil([&] { return !snack().isEmpty() && snack() != AppLocalizations::downloadsUrlCopied(); }, 10s));
      QTest::qWait(400);
      screen_->window()->grab().save(folder + QStringLiteral("/execution_folder_failure") + suffix +
                                     QStringLiteral(".png"));
      // The message has to be gone before the next pass, whose wait for any text would otherwise
      // be met at once by this one, still in the colours and direction of the pass before.
      controls::AppSnackBar::dismiss(screen_);
      QTest::qWait(300);
    }
  }
  // Theme and layout direction belong to the application and outlive the fixture, so they are put
  // back for the tests that run afterwards in the same process.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::BrandConfig::current().brand()), false);
  QApplication::setLayoutDirection(Qt::LeftToRight);
}

}  // namespace
}  // namespace app::home::execution_opening_test
