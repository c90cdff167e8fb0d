// Whole playlists as executions over the container's home screen: a real database file, the
// library under a confirmed root, the real yt-dlp and ffmpeg against a loopback server. An
// execution downloads item by item into its own folder and ends with errors for the links that
// are gone; executions of one title get numbered folders; a refused commit takes back the new
// folder and the empty player playlist; pause, resume and cancel reach the linked downloads.

#include "features/home/handoffs/home_container_fixture.h"
#include "features/home/road/playlist_executions.h"

#include "core/database/app_database.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "features/executions/public/domain/playlist_execution_coordinator.h"
#include "features/library/data/library_root_service.h"
#include "features/library/public/domain/library_repository.h"
#include "features/library/public/ui/library_destination_popover.h"
#include "features/library/ui/library_providers.h"
#include "features/settings/public/presets/format_preset_extended.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"

#include "core/work/source_preparation_permit_pool.h"
#include "core/work/work_interfaces.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

namespace app::home {
namespace {

// Drives stored playlist executions through the screen's own PlaylistExecutions and reads the
// results back through a separate repository on the same container database. Each test begins with
// acceptListed, which leaves an execution in the database with its items. The test then starts the
// work by running it, organizing it or changing its destination, and checks the outcome with
// session, items, count or the download rows. Much of the work goes on after the starting call has
// returned, so the tests turn the event loop with runUntil and a time limit before they assert on
// state that changes later.
class PlaylistExecutionsTest : public HomeContainerTest {
 protected:
  void SetUp() override {
    HomeContainerTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so without this
    // check the lines below would go on to use a screen and container that may not be there.
    if (IsSkipped() || HasFatalFailure()) return;
    executions_ = screen_->playlistExecutions();
    ASSERT_NE(executions_, nullptr);
    repository_ = std::make_unique<executions::PlaylistExecutionRepository>(container_->database());
    // This same string becomes the destinationPath of each command, so the root has to be
    // confirmed before a test stores an execution.
    root_ = container_->library().providers().libraryRoot();
    ASSERT_TRUE(app::testing::awaitTask(container_->library().providers().rootService().confirm(root_)).isSuccess());
  }

  // A stored execution into a new folder and player playlist, its items already listed.
  QString acceptListed(const QString& id, const QString& title, const QStringList& links, bool audio = true) {
    executions::PlaylistExecutionCommand command;
    command.id = id;
    command.sourceUrl = QStringLiteral("http://127.0.0.1/list/") + id;
    command.title = title;
    settings::FormatPresetExtended preset;
    preset.name = QStringLiteral("Sound");
    preset.audioOnly = audio;
    preset.containerFormat = QStringLiteral("mp3");
    command.defaultPresetJson = QString::fromStdString(preset.toJson().dump());
    command.createFolder = true;
    command.createPlayerPlaylist = true;
    command.destinationPath = root_;
    // One title names both the folder and the player playlist, so two executions with equal titles
    // ask for the same folder. The numbering test relies on that collision.
    command.requestedCollectionName = title;
    command.requestedPlayerPlaylistName = title;
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns a QString.
    EXPECT_TRUE(app::testing::awaitTask(repository_->accept(command)).isSuccess());
    // The position of a link in the list gives the item its id, position and title. With no links
    // the execution is stored without items, which is enough for the test that only organizes
    // folders.
    QList<executions::PlaylistExecutionItemSeed> seeds;
    for (int i = 0; i < links.size(); ++i) {
      executions::PlaylistExecutionItemSeed seed;
      // The first test turns this id back into an index by dropping one character, so the prefix
      // has to stay one character long: "v4" is link 4.
      seed.videoId = QStringLiteral("v%1").arg(i);
      seed.canonicalUrl = links.at(i);
      seed.position = i;
      seed.title = QStringLiteral("Entry %1").arg(i);
      seeds.append(seed);
    }
    const auto stored = app::testing::awaitTask(repository_->materializeItems(id, seeds, 0));
    // The task can succeed and still carry false, so both are checked. The short circuit keeps
    // dataOrThrow from being called on a failure.
    EXPECT_TRUE(stored.isSuccess() && stored.dataOrThrow());
    return id;
  }

  std::optional<executions::PlaylistExecutionSession> session(const QString& id) {
    // A failed read and an absent session both come back as nullopt. Callers that dereference the
    // result at once count on the execution being stored.
    const auto read = app::testing::awaitTask(repository_->getSession(id));
    return read.isSuccess() ? read.dataOrThrow() : std::nullopt;
  }

  QList<executions::PlaylistExecutionItem> items(const QString& id) {
    // One page is enough here, as the longest list in these tests has six items. A failed read
    // gives an empty list.
    const auto read = app::testing::awaitTask(repository_->getItemsPage(id, 1000, 0));
    return read.isSuccess() ? read.dataOrThrow() : QList<executions::PlaylistExecutionItem>{};
  }

  qint64 count(const QString& sql, database::SqlValues args) {
    const auto rows = app::testing::awaitTask(container_->database().customSelect(sql, std::move(args)));
    // Failure, no rows and a value that is not an integer all give -1, which no COUNT can return.
    // An expectation of 0 therefore cannot be met by a query that did not work.
    if (rows.isFailure() || rows.dataOrThrow().rows.empty()) return -1;
    return rows.dataOrThrow().rows.front().at(0).toInteger().value_or(-1);
  }

  void run(const QString& id) {
    bool done = false;
    // The coroutine gets its values as parameters, not captures. The lambda object is a temporary
    // that is gone after this statement, while parameters are copied into the coroutine frame and
    // survive each suspension.
    core::runDetached(
        [](QPointer<PlaylistExecutions> owner, QString executionId, bool* finished) -> QCoro::Task<void> {
          // The flag is set even when the owner is already gone, so the wait below ends in that
          // case too.
          if (owner) co_await owner->runPlaylistExecution(executionId);
          *finished = true;
        }(executions_, id, &done),
        QStringLiteral("[test]"));
    // done means only that runPlaylistExecution has returned; downloads it started may still be
    // going on. A timeout here returns from run alone, and the calling test carries on with its
    // next line.
    ASSERT_TRUE(app::testing::runUntil([&] { return done; }, std::chrono::seconds(120)));
  }

  // Served under distinct paths, so that no link is a repeat of another.
  QStringList clipLinks(app::testing::LoopbackHttpServer& server, int count, const QSet<int>& gone,
                        bool throttled = false) {
    const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
    QFile file(clips.mp4);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray body = file.readAll();
    QStringList links;
    for (int i = 0; i < count; ++i) {
      // QString::arg replaces every occurrence of the same marker, so for i = 2 the path is
      // /clips/2/clip2.mp4.
      const QString path = QStringLiteral("/clips/%1/clip%1.mp4").arg(i);
      if (gone.contains(i)) {
        // A missing link still goes into the returned list below, which keeps the list index equal
        // to the item index that the tests look up in gone.
        server.setStatus(path, 404);
      } else {
        app::testing::HttpBehavior behavior;
        behavior.body = body;
        behavior.contentType = "video/mp4";
        if (throttled) {
          // With a 200 ms pause for each 4096 bytes, a clip arrives at about 20 KB a second at
          // most. That keeps a download running long enough to be seen and paused.
          behavior.throttleBytes = 4096;
          behavior.throttlePause = std::chrono::milliseconds(200);
        }
        server.setBehavior(path, behavior);
      }
      links.append(server.url(path));
    }
    return links;
  }

  // The screen's object, not owned here; the pointer becomes null if that object is destroyed.
  QPointer<PlaylistExecutions> executions_;
  std::unique_ptr<executions::PlaylistExecutionRepository> repository_;
  QString root_;
};

TEST_F(PlaylistExecutionsTest, AnExecutionFillsItsFolderItemByItemAndEndsWithErrorsForTheMissingLinks) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server;
  // Both missing links have served ones after them, so the test also shows that a failed item does
  // not stop the later ones. Six links less two gives the 4 expected for files, playlist entries
  // and downloads below.
  const QSet<int> gone = {1, 4};
  const QString id = acceptListed(QStringLiteral("exec-1"), QStringLiteral("Loopback list"), clipLinks(server, 6, gone));
  run(id);
  // From here the screen's listener folds the downloads back into the items and starts the runs
  // that prepare the rest and end the execution.
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        // An open dialog ends the wait early, so the assertions below report the state reached
        // instead of the test sitting out the full 240 seconds.
        if (!noDialogOpen()) return true;
        const auto current = session(id);
        // A session that cannot be read ends the wait as well; the has_value check after it then
        // fails.
        return !current || executions::isTerminal(current->state);
      },
      std::chrono::seconds(240)));
  const auto ended = session(id);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(executions::wireValue(ended->state), QStringLiteral("completed_with_errors"))
      << ended->errorSummary.value_or(QString()).toStdString();
  ASSERT_TRUE(ended->resolvedCollectionPath.has_value());
  // The ending also rules out a numbered name such as "Loopback list (2)": the first execution of
  // a title gets the plain one.
  EXPECT_TRUE(ended->resolvedCollectionPath->endsWith(QStringLiteral("/Loopback list")))
      << ended->resolvedCollectionPath->toStdString();
  for (const executions::PlaylistExecutionItem& item : items(id)) {
    const int index = item.videoId.mid(1).toInt();
    EXPECT_EQ(executions::wireValue(item.state),
              gone.contains(index) ? QStringLiteral("failed") : QStringLiteral("completed"))
        << item.videoId.toStdString();
    // An item may hold its download in the list or in the single id, and either one counts.
    if (!gone.contains(index)) EXPECT_EQ(item.downloadIds.size() + (item.downloadId ? 1 : 0) > 0, true);
  }
  // The app's own layout below the folder (by kind) is kept.
  QStringList files;
  // The walk goes into subfolders because the files do not lie directly in the execution's folder.
  // The served clips are mp4, so counting only mp3 files counts the converted results.
  QDirIterator walk(*ended->resolvedCollectionPath, {QStringLiteral("*.mp3")}, QDir::Files, QDirIterator::Subdirectories);
  while (walk.hasNext()) files.append(walk.next());
  EXPECT_EQ(files.size(), 4) << files.join(QLatin1Char(',')).toStdString();
  ASSERT_TRUE(ended->resolvedPlayerPlaylistId.has_value());
  // The playlist id is a fixed prefix followed by the execution id, here with its hyphen kept.
  EXPECT_EQ(*ended->resolvedPlayerPlaylistId, QStringLiteral("user_exec_exec-1"));
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM user_playlist_items WHERE playlist_id = ?"),
                  database::sqlArgs(QStringLiteral("user_exec_exec-1"))),
            4);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM downloads"), {}), 4)
      << "one download per served item, none for the missing links";
}

TEST_F(PlaylistExecutionsTest, ExecutionsOfOneTitleGetNumberedFoldersAndARefusedCommitTakesBackWhatItMade) {
  const QString first = acceptListed(QStringLiteral("same-1"), QStringLiteral("Title"), {});
  const QString second = acceptListed(QStringLiteral("same-2"), QStringLiteral("Title"), {});
  // The order matters: the execution organized first takes the plain name and the next one finds
  // it in use.
  for (const QString& id : {first, second}) {
    const auto organized = app::testing::awaitTask(executions_->ensureOrganization(*session(id)));
    ASSERT_TRUE(organized.isSuccess()) << organized.exceptionOrNull()->toString().toStdString();
  }
  // The sessions are read again because the resolved fields are filled in by ensureOrganization; a
  // copy read before it would not have them.
  EXPECT_EQ(QFileInfo(*session(first)->resolvedCollectionPath).fileName(), QStringLiteral("Title"));
  EXPECT_EQ(QFileInfo(*session(second)->resolvedCollectionPath).fileName(), QStringLiteral("Title (2)"));
  EXPECT_TRUE(QFileInfo(*session(second)->resolvedCollectionPath).isDir());
  EXPECT_EQ(*session(second)->resolvedCollectionId, QStringLiteral("col_exec_same-2"));

  // The commit is refused: the organisation was taken back to pending behind the preparation's
  // back (as another owner would), once the player playlist was written.
  const QString third = acceptListed(QStringLiteral("same 3/x"), QStringLiteral("Title"), {});
  // SQLite allows no bound parameters inside a trigger, so the id is spelled out and has to match
  // the one passed to acceptListed. The trigger changes only that row, and being TEMP it exists
  // only for the connection that created it.
  ASSERT_TRUE(app::testing::awaitTask(container_->database().customStatement(
                                          QStringLiteral("CREATE TEMP TRIGGER refuse_commit AFTER INSERT ON user_playlists "
                                                         "BEGIN UPDATE playlist_execution_sessions SET "
                                                         "organization_state = 'pending' WHERE id = 'same 3/x'; END"),
                                          {}, {}))
                  .isSuccess());
  const auto refused = app::testing::awaitTask(executions_->ensureOrganization(*session(third)));
  ASSERT_TRUE(refused.isFailure());
  EXPECT_TRUE(refused.exceptionOrNull()->toString().contains(QStringLiteral("organization_preparation_commit_rejected")));
  // The space and the slash of "same 3/x" both become underscores in the derived ids, giving
  // user_exec_same_3_x here and col_exec_same_3_x for the collection.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM user_playlists WHERE id = ?"),
                  database::sqlArgs(QStringLiteral("user_exec_same_3_x"))),
            0)
      << "the empty player playlist is gone";
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM library_collections WHERE id = ?"),
                  database::sqlArgs(QStringLiteral("col_exec_same_3_x"))),
            0)
      << "the new collection is gone";
  // "Title" and "Title (2)" are taken by the first two executions, so "Title (3)" is the folder
  // the refused one would have had.
  EXPECT_FALSE(QFileInfo(QDir(root_).filePath(QStringLiteral("Title (3)"))).exists());
  EXPECT_TRUE(QFileInfo(*session(second)->resolvedCollectionPath).isDir()) << "what others made stays";
}

TEST_F(PlaylistExecutionsTest, PauseResumeAndCancelReachTheLinkedDownloads) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server;
  const QString id =
      acceptListed(QStringLiteral("slow"), QStringLiteral("Slow list"), clipLinks(server, 2, {}, true), false);
  run(id);
  // Reads the rows afresh on each call, so the waits below see current statuses. Sorting makes the
  // failure output independent of row order.
  const auto statuses = [this] {
    QStringList out;
    for (const downloads::DownloadEntity& row : rows()) out.append(downloads::name(row.status));
    out.sort();
    return out;
  };
  // At least one download has to be running before the pause. Otherwise the wait for none to be
  // downloading would be met at once and show nothing.
  ASSERT_TRUE(app::testing::runUntil([&] { return statuses().contains(QStringLiteral("downloading")); },
                                     std::chrono::seconds(90)))
      << statuses().join(QLatin1Char(',')).toStdString();

  app::testing::awaitTask(executions_->pausePlaylistExecution(id));
  // The intent is already stored when the pause task returns, but the downloads may take longer to
  // stop, hence the separate wait.
  EXPECT_EQ(session(id)->controlIntent, executions::PlaylistExecutionControlIntent::pause);
  ASSERT_TRUE(app::testing::runUntil([&] { return !statuses().contains(QStringLiteral("downloading")); },
                                     std::chrono::seconds(60)))
      << statuses().join(QLatin1Char(',')).toStdString();
  EXPECT_FALSE(session(id)->controlFailure().has_value()) << "every linked download obeyed";

  app::testing::awaitTask(executions_->resumePlaylistExecution(id));
  EXPECT_EQ(session(id)->controlIntent, executions::PlaylistExecutionControlIntent::run);
  // Leaving "paused" is all that is required; a resumed download may be queued or already running
  // again.
  ASSERT_TRUE(app::testing::runUntil([&] { return !statuses().contains(QStringLiteral("paused")); },
                                     std::chrono::seconds(60)))
      << statuses().join(QLatin1Char(',')).toStdString();

  app::testing::awaitTask(executions_->cancelPlaylistExecution(id));
  // The execution itself is cancelled as soon as the call returns, while its downloads are given
  // time to follow.
  EXPECT_EQ(executions::wireValue(session(id)->state), QStringLiteral("cancelled"));
  ASSERT_TRUE(app::testing::runUntil([&] { return !anyActive(); }, std::chrono::seconds(60)))
      << statuses().join(QLatin1Char(',')).toStdString();
  for (const QString& status : statuses()) EXPECT_EQ(status, QStringLiteral("cancelled"));

  // The record goes with its downloads.
  app::testing::awaitTask(executions_->removePlaylistExecution(id, true));
  EXPECT_FALSE(session(id).has_value());
  ASSERT_TRUE(app::testing::runUntil([&] { return rows().isEmpty(); }, std::chrono::seconds(30)));
}

TEST_F(PlaylistExecutionsTest, AFailedFolderMovesToTheCollectionChosenInTheFolderPopoverAndRunsAgain) {
  app::testing::LoopbackHttpServer server;
  // The only link answers 404, because this test is about where the folder is made and needs no
  // finished download.
  const QString id = acceptListed(QStringLiteral("moved"), QStringLiteral("Moved list"), clipLinks(server, 1, {0}));
  // Its folder could not be made: the organisation waits for another destination.
  ASSERT_TRUE(app::testing::awaitTask(container_->database().customStatement(
                                          QStringLiteral("UPDATE playlist_execution_sessions SET state = "
                                                         "'needs_attention', organization_state = 'needs_attention' "
                                                         "WHERE id = ?"),
                                          database::sqlArgs(id), {}))
                  .isSuccess());
  // This has to be the only collection under the root, since the keyboard steps below count on it
  // being one row down.
  const auto elsewhere = app::testing::awaitTask(container_->library().providers().repository().createCollection(
      root_, QStringLiteral("Elsewhere"), std::nullopt));
  ASSERT_TRUE(elsewhere.isSuccess()) << elsewhere.toString().toStdString();

  bool changed = false;
  // The call does not finish until a folder is chosen in the popover, so it runs detached.
  // Awaiting it here would keep the key presses below from ever being sent.
  core::runDetached(
      [](QPointer<PlaylistExecutions> owner, QString executionId, bool* done) -> QCoro::Task<void> {
        if (owner) co_await owner->changePlaylistExecutionDestination(executionId);
        *done = true;
      }(executions_, id, &changed),
      QStringLiteral("[test]"));
  library::LibraryDestinationPopover* popover = nullptr;
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        // The popover appears some time after the call, so it is looked up on each pass. It must
        // also be loaded, or the keys would reach a tree without its rows.
        popover = library::LibraryDestinationPopover::current(screen_->window());
        return popover && popover->loaded();
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(popover->computerFolderButton(), nullptr) << "an execution's folder stays in the library";
  // The root, then the one collection.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : popover->tree(), Qt::Key_Down);
  // The focus is looked up again for the second key because the first may have moved it. The tree
  // is the fallback when the application has no focused widget.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : popover->tree(), Qt::Key_Return);
  ASSERT_TRUE(app::testing::runUntil([&] { return changed; }, std::chrono::seconds(120)));

  const auto after = session(id);
  ASSERT_TRUE(after.has_value());
  // Canonical paths are compared on both sides, so a symbolic link in the path to the root does
  // not make equal folders look different.
  const QString chosen = QFileInfo(QDir(root_).filePath(QStringLiteral("Elsewhere"))).canonicalFilePath();
  ASSERT_TRUE(after->destinationPath.has_value());
  EXPECT_EQ(QFileInfo(*after->destinationPath).canonicalFilePath(), chosen);
  EXPECT_NE(after->organizationState, QStringLiteral("needs_attention"));
  // The run that followed made the execution's folder under the new destination.
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        const auto current = session(id);
        return current && current->resolvedCollectionPath;
      },
      std::chrono::seconds(60)));
  // absolutePath gives the directory that holds the folder: for .../Elsewhere/Moved list it is
  // .../Elsewhere, which has to be the chosen collection.
  EXPECT_EQ(QFileInfo(QFileInfo(*session(id)->resolvedCollectionPath).absolutePath()).canonicalFilePath(), chosen);
}

TEST_F(PlaylistExecutionsTest, PreparationWaitsForTheShellsSharedPermits) {
  app::testing::LoopbackHttpServer server;
  const QString id = acceptListed(QStringLiteral("shared"), QStringLiteral("Shared list"), clipLinks(server, 1, {0}));
  const std::shared_ptr<work::SourcePreparationPermitPool> pool =
      container_->sources().sourceExecutions().preparationPermits;
  ASSERT_NE(pool, nullptr);
  // Both of the shell's preparation steps are taken (as two source executions would take them).
  std::optional<work::SourcePreparationPermitPool::Permit> first(app::testing::awaitTask(pool->acquire()));
  // The permits sit in optionals so that they can be given back in the middle of the test instead
  // of at the end of the scope.
  std::optional<work::SourcePreparationPermitPool::Permit> second(app::testing::awaitTask(pool->acquire()));
  bool done = false;
  core::runDetached(
      [](QPointer<PlaylistExecutions> owner, QString executionId, bool* finished) -> QCoro::Task<void> {
        if (owner) co_await owner->runPlaylistExecution(executionId);
        *finished = true;
      }(executions_, id, &done),
      QStringLiteral("[test]"));
  // The two permits above were already granted, so the single waiter is the execution's own
  // preparation step.
  ASSERT_TRUE(app::testing::runUntil([&] { return pool->waiting() == 1; }, std::chrono::seconds(30)))
      << "the execution's step waits in the shell's pool";
  EXPECT_FALSE(done);
  // Destroying a permit returns it to the pool, which lets the waiting step go on and the run
  // finish.
  first.reset();
  second.reset();
  ASSERT_TRUE(app::testing::runUntil([&] { return done; }, std::chrono::seconds(120)));
  // The waiter has left the queue by being served, and the finished run has left no other request
  // behind.
  EXPECT_EQ(pool->waiting(), 0);
}

}  // namespace
}  // namespace app::home
