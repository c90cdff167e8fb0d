/*
 * Moves real files between folders and checks after each move that disk and database agree: the
 * bytes, the stored asset path, the collection assignment and the pending record in app_settings.
 * The fixture builds a new service for each move, so state passes between moves only through disk
 * and database. Options replace the copy step, the usage policy or the step callback, which lets a
 * test cause a failure or a race at a chosen point. The last test writes the pending record by
 * hand, in the state an interrupted move would leave, and runs recovery on it.
 */
#include "features/library/data/library_media_move_service.h"

#include "core/database/schema/app_settings_queries.h"
#include "core/files/file_placement.h"
#include "features/library/data/library_file_operation_recovery_service.h"
#include "features/library/data/library_file_usage_policy.h"
#include "features/library/data/library_file_services_test_support.h"

namespace app::library {
namespace {

class LibraryMediaMoveTest : public testing::LibraryFileServicesTest {
 protected:
  // A collectionId of nullopt stands for the Library Root. The call waits for the move to end, so
  // callers can look at disk and database right after it.
  core::Result<void> move(std::optional<QString> collectionId, QList<LibraryMediaItem> items,
                          LibraryMediaMoveOptions options = {}) {
    LibraryMediaMoveService service(*db_, *repository_, std::move(options));
    return testing::awaitTask(service.move(std::move(collectionId), std::move(items), root_));
  }

  // The record describes the move in progress. Tests expect an empty string here once a move has
  // ended, whether it succeeded or failed.
  QString pendingRecord() {
    return text(QStringLiteral("SELECT value FROM app_settings WHERE key = ?"),
                database::sqlArgs(QString::fromLatin1(LibraryMediaMoveService::kPendingMoveKey)));
  }
};

TEST_F(LibraryMediaMoveTest, TakenNamesAreNeverReplacedOnEitherFileSystem) {
  const LibraryCollection clips = create(QStringLiteral("Clips"));
  const QString target = root_ + QStringLiteral("/Clips");
  writeBytes(target + QStringLiteral("/clip.mp4"), "first");
  writeBytes(target + QStringLiteral("/clip (1).mp4"), "second");
  QStringList sources{tempDir().filePath(QStringLiteral("outside"))};
  // otherVolume_ is empty when there is no second file system to test on; then only the first
  // source is used. Moving from another volume matters because a plain rename cannot cross file
  // systems.
  if (!otherVolume_.isEmpty()) sources << otherVolume_;
  // "clip.mp4" and "clip (1).mp4" are taken, so the first source must become "clip (2).mp4" and
  // the second "clip (3).mp4".
  int next = 2;
  for (const QString& folder : sources) {
    SCOPED_TRACE(folder.toStdString());
    // The folder is part of the content, so the bytes at the target show which source they came
    // from.
    const LibraryMediaItem item = mediaFile(folder, QStringLiteral("clip.mp4"), "moved from " + folder.toUtf8());
    // A completed job that names the file as its input. The move has to rewrite input_path, or the
    // job would point to a place where the file no longer is.
    conversionJob(QStringLiteral("done-") + QString::number(next), folder + QStringLiteral("/clip.mp4"),
                  QStringLiteral("completed"));
    ASSERT_TRUE(move(clips.id, {item}).isSuccess());
    const QString published = target + QStringLiteral("/clip (%1).mp4").arg(next);
    EXPECT_EQ(bytesOf(published), "moved from " + folder.toUtf8());
    // Checked after the bytes at the target: a move counts as done only when the source is gone as
    // well.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/clip.mp4")));
    EXPECT_EQ(assetOf(item.id), published);
    EXPECT_EQ(assignmentOf(item.id), clips.id);
    EXPECT_EQ(text(QStringLiteral("SELECT input_path FROM conversion_jobs WHERE id = ?"),
                   database::sqlArgs(QStringLiteral("done-") + QString::number(next))),
              published);
    ++next;
  }
  EXPECT_EQ(bytesOf(target + QStringLiteral("/clip.mp4")), "first");
  EXPECT_EQ(bytesOf(target + QStringLiteral("/clip (1).mp4")), "second");
  // Work files are looked for below the whole root, not just in the target folder.
  EXPECT_TRUE(workFilesBelow({root_}).isEmpty());
  EXPECT_EQ(pendingRecord(), QString());
}

TEST_F(LibraryMediaMoveTest, AFileThatStaysInItsFolderOnlyChangesItsCollection) {
  const LibraryCollection clips = create(QStringLiteral("Clips"));
  const LibraryMediaItem item = mediaFile(root_ + QStringLiteral("/Clips"), QStringLiteral("a.mp4"), "a");
  // The file already lies in the target folder, and the item is passed twice. Neither may lead to
  // a rename such as "a (1).mp4"; only the assignment changes.
  ASSERT_TRUE(move(clips.id, {item, item}).isSuccess());
  EXPECT_EQ(assignmentOf(item.id), clips.id);
  EXPECT_EQ(assetOf(item.id), root_ + QStringLiteral("/Clips/a.mp4"));

  // To the Library Root: the file moves up and the item becomes unsorted.
  ASSERT_TRUE(move(std::nullopt, {item}).isSuccess());
  EXPECT_EQ(assetOf(item.id), root_ + QStringLiteral("/a.mp4"));
  EXPECT_EQ(bytesOf(root_ + QStringLiteral("/a.mp4")), "a");
  // Unsorted means that there is no assignment row at all, not a row with an empty collection.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM library_collection_assignments")), 0);
  EXPECT_EQ(filesBelow(root_ + QStringLiteral("/Clips")), QStringList());
}

TEST_F(LibraryMediaMoveTest, DownloadsGoThroughTheRepositoryAndFilesBesideThem) {
  const LibraryCollection clips = create(QStringLiteral("Clips"));
  const qint64 id = download(tempDir().filePath(QStringLiteral("dl")), QStringLiteral("d.mp4"), "download");
  LibraryMediaItem withDownload;
  // The download has its own media item, so the id is read from its row instead of being made up
  // here.
  withDownload.id = text(QStringLiteral("SELECT media_item_id FROM downloads WHERE id = ?"), database::sqlArgs(id));
  downloads::DownloadEntity entity;
  entity.id = id;
  // Only the id of the entity is filled in; having a download at all is what sets this item apart
  // from the plain file.
  withDownload.download = entity;
  const LibraryMediaItem plain = mediaFile(tempDir().filePath(QStringLiteral("in")), QStringLiteral("p.mp4"), "p");
  ASSERT_TRUE(move(clips.id, {withDownload, plain}).isSuccess());
  // The two kinds keep their place differently: a download stores the folder it is saved in, a
  // plain file the full path of its asset.
  EXPECT_EQ(savePathOf(id), root_ + QStringLiteral("/Clips"));
  EXPECT_EQ(assetOf(plain.id), root_ + QStringLiteral("/Clips/p.mp4"));
}

TEST_F(LibraryMediaMoveTest, FailuresLeaveTheSourceAndNoWorkFiles) {
  const LibraryCollection clips = create(QStringLiteral("Clips"));
  const QString outside = tempDir().filePath(QStringLiteral("outside"));
  // An empty message or an error of 0 means that this part is not checked for the case.
  struct Case {
    const char* name;
    LibraryCopyStep copy;
    QString message;
    int error;
  };
  // One source grows while it is being copied, so the copy cannot be complete; the other copy runs
  // into a full disk and must pass ENOSPC on to the caller.
  const std::vector<Case> cases = {
      {"growing", copyWhileSourceGrows(), QString::fromLatin1(LibraryMediaMoveService::kIncompleteMessage), 0},
      {"full", copyUntilDiskFull(), QString(), ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a file of its own, named after it ("growing.mp4", "full.mp4"), so nothing
    // left from one case can hide a failure in the next.
    const LibraryMediaItem item = mediaFile(outside, QString::fromLatin1(c.name) + QStringLiteral(".mp4"), "bytes");
    LibraryMediaMoveOptions options;
    options.copy = c.copy;
    const core::Result<void> failed = move(clips.id, {item}, std::move(options));
    ASSERT_TRUE(failed.isFailure());
    if (!c.message.isEmpty()) EXPECT_EQ(testing::messageOf(failed), c.message);
    if (c.error != 0) EXPECT_EQ(errnoOf(failed), c.error);
    EXPECT_TRUE(QFileInfo::exists(outside + QLatin1Char('/') + item.fileName));
    EXPECT_EQ(assetOf(item.id), outside + QLatin1Char('/') + item.fileName);
    EXPECT_EQ(assignmentOf(item.id), QStringLiteral("<null>"));
    // Nothing may remain in the target folder, neither a published file nor a partial copy.
    EXPECT_EQ(filesBelow(root_ + QStringLiteral("/Clips")), QStringList());
    EXPECT_EQ(pendingRecord(), QString());
  }

  // The file is deleted after its item was created, so the database still names a path with
  // nothing behind it.
  LibraryMediaItem gone = mediaFile(outside, QStringLiteral("gone.mp4"), "g");
  QFile::remove(outside + QStringLiteral("/gone.mp4"));
  EXPECT_EQ(testing::messageOf(move(clips.id, {gone})),
            QString::fromLatin1(LibraryMediaMoveService::kUnavailableMessage));

  // The player has it open: refused before anything changes.
  const LibraryMediaItem playing = mediaFile(outside, QStringLiteral("playing.mp4"), "p");
  LibraryMediaMoveOptions playerOptions;
  // The policy asks two callbacks what is playing. The download id is left empty and the path
  // names this file, so the refusal comes from the path alone.
  playerOptions.usage = std::make_shared<LibraryFileUsagePolicy>(
      *db_, LibraryFileUsagePolicy::PlayingDownloadId{},
      [path = outside + QStringLiteral("/playing.mp4")] { return std::optional<QString>(path); });
  EXPECT_EQ(testing::messageOf(move(clips.id, {playing}, std::move(playerOptions))),
            QString::fromUtf8(LibraryFileUsagePolicy::kOpenInPlayerMessage));
  EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/playing.mp4")));

  // The database refuses the new location: the published copy goes again, the source stays.
  exec(
      QStringLiteral("CREATE TRIGGER refuse_moves BEFORE UPDATE OF path ON physical_assets BEGIN SELECT "
                     "RAISE(ABORT, 'refused'); END"));
  // The trigger stays in place for the rest of the test, so a case that needs a successful move
  // has to go above it. It fires on updates alone, so the asset row for this file can still be
  // inserted.
  const LibraryMediaItem refused = mediaFile(outside, QStringLiteral("refused.mp4"), "r");
  EXPECT_TRUE(move(clips.id, {refused}).isFailure());
  EXPECT_EQ(bytesOf(outside + QStringLiteral("/refused.mp4")), "r");
  EXPECT_EQ(filesBelow(root_ + QStringLiteral("/Clips")), QStringList());
  EXPECT_TRUE(workFilesBelow({root_}).isEmpty());
}

// Several files go as one batch: same names from two folders get two free names, and a failure
// in the middle keeps the files before it moved and leaves the rest where they were.
TEST_F(LibraryMediaMoveTest, ABatchNamesEachFileAndStopsAtItsFirstFailure) {
  const LibraryCollection clips = create(QStringLiteral("Clips"));
  const QString target = root_ + QStringLiteral("/Clips");
  const QString left = tempDir().filePath(QStringLiteral("left"));
  const QString right = tempDir().filePath(QStringLiteral("right"));
  // With this name taken, the two incoming clips must become (1) and (2), in the order they are
  // passed.
  writeBytes(target + QStringLiteral("/clip.mp4"), "resident");
  const LibraryMediaItem first = mediaFile(left, QStringLiteral("clip.mp4"), "left clip");
  const LibraryMediaItem second = mediaFile(right, QStringLiteral("clip.mp4"), "right clip");
  const LibraryMediaItem inPlace = mediaFile(target, QStringLiteral("here.mp4"), "here");
  // The file that is already in place sits between the other two, so skipping its copy must not
  // upset the naming of the one after it.
  ASSERT_TRUE(move(clips.id, {first, inPlace, second}).isSuccess());
  EXPECT_EQ(bytesOf(target + QStringLiteral("/clip.mp4")), "resident");
  EXPECT_EQ(assetOf(first.id), target + QStringLiteral("/clip (1).mp4"));
  EXPECT_EQ(bytesOf(target + QStringLiteral("/clip (1).mp4")), "left clip");
  EXPECT_EQ(assetOf(second.id), target + QStringLiteral("/clip (2).mp4"));
  EXPECT_EQ(bytesOf(target + QStringLiteral("/clip (2).mp4")), "right clip");
  // All three are assigned to the collection, including the one whose file did not move.
  for (const LibraryMediaItem& item : {first, inPlace, second}) EXPECT_EQ(assignmentOf(item.id), clips.id);
  EXPECT_FALSE(QFileInfo::exists(left + QStringLiteral("/clip.mp4")));
  EXPECT_FALSE(QFileInfo::exists(right + QStringLiteral("/clip.mp4")));

  // A name taken between choosing and publishing: that file takes the next one, the others keep theirs.
  const LibraryMediaItem raced = mediaFile(left, QStringLiteral("raced.mp4"), "raced");
  const LibraryMediaItem calm = mediaFile(left, QStringLiteral("calm.mp4"), "calm");
  LibraryMediaMoveOptions racing;
  // Writes the intruding file at the first "named" step, after the names were chosen and before
  // anything is published. The intruded flag belongs to the lambda and makes this happen once, so
  // the next name, "raced (1).mp4", stays free for the retry.
  racing.onStep = [&, intruded = false](const QString& step) mutable {
    if (step != QStringLiteral("named") || intruded) return;
    intruded = true;
    writeBytes(target + QStringLiteral("/raced.mp4"), "intruder");
  };
  ASSERT_TRUE(move(clips.id, {raced, calm}, std::move(racing)).isSuccess());
  EXPECT_EQ(bytesOf(target + QStringLiteral("/raced.mp4")), "intruder");
  EXPECT_EQ(assetOf(raced.id), target + QStringLiteral("/raced (1).mp4"));
  EXPECT_EQ(bytesOf(target + QStringLiteral("/raced (1).mp4")), "raced");
  EXPECT_EQ(assetOf(calm.id), target + QStringLiteral("/calm.mp4"));
  EXPECT_TRUE(workFilesBelow({root_}).isEmpty());

  // The second copy fails: the first is moved, the second and third stay with their rows.
  const QString outside = tempDir().filePath(QStringLiteral("outside"));
  const LibraryMediaItem a = mediaFile(outside, QStringLiteral("a.mp4"), "a");
  const LibraryMediaItem b = mediaFile(outside, QStringLiteral("b.mp4"), "b");
  const LibraryMediaItem c = mediaFile(outside, QStringLiteral("c.mp4"), "c");
  LibraryMediaMoveOptions options;
  // Only b.mp4 meets the full disk; the other files go through the real copy. The failing step is
  // captured by value so that it lives as long as the options.
  options.copy = [full = copyUntilDiskFull()](const QString& source, const QString& part) {
    return source.endsWith(QStringLiteral("/b.mp4")) ? full(source, part) : core::copyFileNow(source, part);
  };
  const core::Result<void> failed = move(std::nullopt, {a, b, c}, std::move(options));
  ASSERT_TRUE(failed.isFailure());
  EXPECT_EQ(errnoOf(failed), ENOSPC);
  // The first file keeps its new place: a later failure does not undo the moves before it.
  EXPECT_EQ(assetOf(a.id), root_ + QStringLiteral("/a.mp4"));
  EXPECT_EQ(bytesOf(root_ + QStringLiteral("/a.mp4")), "a");
  EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/a.mp4")));
  // The third file could have been copied without trouble, so finding it untouched shows that the
  // batch stopped instead of skipping the failed one.
  for (const LibraryMediaItem& item : {b, c}) {
    EXPECT_EQ(assetOf(item.id), outside + QLatin1Char('/') + item.fileName);
    EXPECT_TRUE(QFileInfo::exists(outside + QLatin1Char('/') + item.fileName));
    EXPECT_FALSE(QFileInfo::exists(root_ + QLatin1Char('/') + item.fileName));
  }
  EXPECT_TRUE(workFilesBelow({root_}).isEmpty());
  EXPECT_EQ(pendingRecord(), QString());
}

TEST_F(LibraryMediaMoveTest, RecoveryFinishesAPublishedCopyAndDropsAnUnfinishedOne) {
  const LibraryCollection clips = create(QStringLiteral("Clips"));
  const QString outside = tempDir().filePath(QStringLiteral("outside"));
  // Writes the record an interrupted move leaves behind. All records share one key, so each call
  // replaces the one before. An empty staging value means that no staging folder is named. The
  // values go into the JSON as they are, so the names used here must contain no quotes or
  // backslashes.
  auto record = [&](const LibraryMediaItem& item, const QString& target, const QString& staging) {
    exec(QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?, ?)"),
         database::sqlArgs(QString::fromLatin1(LibraryMediaMoveService::kPendingMoveKey),
                           QStringLiteral("{\"mediaItemId\":\"%1\",\"collectionId\":\"%2\",\"source\":\"%3\","
                                          "\"target\":\"%4\",\"staging\":\"%5\"}")
                               .arg(item.id, clips.id, outside + QLatin1Char('/') + item.fileName, target, staging)));
  };
  LibraryFileOperationRecoveryService recovery(*db_);

  // Published whole, database not yet told: the move is finished.
  const LibraryMediaItem published = mediaFile(outside, QStringLiteral("published.mp4"), "whole");
  // Source and target both hold "whole". Equal content is what lets recovery take the target for
  // the finished copy.
  writeBytes(root_ + QStringLiteral("/Clips/published.mp4"), "whole");
  record(published, root_ + QStringLiteral("/Clips/published.mp4"), QString());
  auto report = testing::awaitTask(recovery.recover(root_));
  ASSERT_TRUE(report.isSuccess());
  // One move was completed; the checks after this cover all it still had to do: set the path,
  // assign the collection, remove the source and clear the record.
  EXPECT_EQ(report.dataOrThrow().recovered, 1);
  EXPECT_EQ(assetOf(published.id), root_ + QStringLiteral("/Clips/published.mp4"));
  EXPECT_EQ(assignmentOf(published.id), clips.id);
  EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/published.mp4")));
  EXPECT_EQ(pendingRecord(), QString());

  // Cut off while copying: the staging folder goes, the source and its row stay.
  const LibraryMediaItem copying = mediaFile(outside, QStringLiteral("copying.mp4"), "complete bytes");
  const QString staging = root_ + QStringLiteral("/Clips/.pelmor-library-move-abc123");
  // Holds only the first four bytes of "complete bytes", and nothing exists yet under the target
  // name.
  writeBytes(staging + QStringLiteral("/transfer.part"), "comp");
  record(copying, root_ + QStringLiteral("/Clips/copying.mp4"), staging);
  ASSERT_TRUE(testing::awaitTask(recovery.recover(root_)).isSuccess());
  EXPECT_FALSE(QFileInfo::exists(staging));
  EXPECT_EQ(bytesOf(outside + QStringLiteral("/copying.mp4")), "complete bytes");
  // The row was never changed, so dropping the staging folder is enough to be back where the move
  // began.
  EXPECT_EQ(assetOf(copying.id), outside + QStringLiteral("/copying.mp4"));

  // A different file under the target name is not ours: both stay.
  const LibraryMediaItem clash = mediaFile(outside, QStringLiteral("clash.mp4"), "mine");
  writeBytes(root_ + QStringLiteral("/Clips/clash.mp4"), "someone else's");
  // The record has the same form as that of the finished move above, again without staging, so
  // only the differing bytes can tell recovery to leave both files alone.
  record(clash, root_ + QStringLiteral("/Clips/clash.mp4"), QString());
  ASSERT_TRUE(testing::awaitTask(recovery.recover(root_)).isSuccess());
  EXPECT_EQ(bytesOf(outside + QStringLiteral("/clash.mp4")), "mine");
  EXPECT_EQ(bytesOf(root_ + QStringLiteral("/Clips/clash.mp4")), "someone else's");
  EXPECT_EQ(assetOf(clash.id), outside + QStringLiteral("/clash.mp4"));

  // An unreadable record fails and stays for a later look.
  exec(QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?, '{\"mediaItemId\":1')"),
       database::sqlArgs(QString::fromLatin1(LibraryMediaMoveService::kPendingMoveKey)));
  // Calls the step for pending moves directly, so the failure belongs to this record and not to
  // other recovery work. The JSON has no closing brace and cannot be parsed.
  EXPECT_TRUE(testing::awaitTask(recoverPendingLibraryMediaMove(*db_)).isFailure());
  // The record must remain exactly as written, because it is the only trace of the move it
  // describes.
  EXPECT_EQ(pendingRecord(), QStringLiteral("{\"mediaItemId\":1"));
}

}  // namespace
}  // namespace app::library
