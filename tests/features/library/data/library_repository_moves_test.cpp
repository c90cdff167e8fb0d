/*
 * Moves completed downloads into collections and checks the names they get, the rows that follow
 * them, the refusals, and what is left after a failure or a copy between file systems. A test lays
 * out files and rows with the base fixture, calls the repository, then compares disk, database and
 * journal. Where a usage policy or a step callback is needed, makeRepository swaps in a new
 * repository after the collection is created; the rows live in the database and carry over. A list
 * of downloads is handled as a unit, so one refused entry leaves the others where they were.
 */
#include "features/library/data/library_repository_test_support.h"

#include "features/library/data/library_file_usage_policy.h"
#include "features/library/data/library_player_usage.h"
#include "features/player/public/media_player.h"
#include "features/player/public/playback_session.h"
#include "features/player/public/player_state_holders.h"
#include "support/media_clips.h"

namespace app::library {
namespace {

class LibraryMovesTest : public testing::LibraryRepositoryTest {};

// A new name must avoid the files in the target and the names given out earlier in the same call.
// clip.mp4 exists, so the first gets (1) and the second (2). The last asks for "clip (1).mp4",
// taken by then, and goes on to (3) instead of becoming "clip (1) (1).mp4".
TEST_F(LibraryMovesTest, TakenNamesGetFreeNumbersInTheOrderOfTheList) {
  const LibraryCollection clips = create(QStringLiteral("Clips"));
  const QString target = root_ + QStringLiteral("/Clips");
  download(target, QStringLiteral("clip.mp4"), "already there");
  const qint64 first = download(tempDir().filePath(QStringLiteral("a")), QStringLiteral("clip.mp4"), "first");
  const qint64 second = download(tempDir().filePath(QStringLiteral("b")), QStringLiteral("clip.mp4"), "second");
  // Free on disk but reserved by the one before it: the number is replaced, not extended.
  const qint64 numbered = download(tempDir().filePath(QStringLiteral("c")), QStringLiteral("clip (1).mp4"), "third");
  // The job reads the first file. Being completed it does not block the move, but its input path
  // has to follow the file to the new name.
  conversionJob(QStringLiteral("done"), tempDir().filePath(QStringLiteral("a/clip.mp4")), QStringLiteral("completed"));

  // The first download is listed twice. The repeat must neither move it again nor use up a number,
  // so the second still gets (2).
  auto moved =
      testing::awaitTask(repository_->moveCompletedDownloads(clips.id, {first, second, first, numbered}, root_));
  ASSERT_TRUE(moved.isSuccess()) << moved.toString().toStdString();
  EXPECT_EQ(fileNameOf(first), QStringLiteral("clip (1).mp4"));
  EXPECT_EQ(fileNameOf(second), QStringLiteral("clip (2).mp4"));
  EXPECT_EQ(fileNameOf(numbered), QStringLiteral("clip (3).mp4"));
  EXPECT_EQ(savePathOf(first), target);
  EXPECT_EQ(assetPathOf(second), target + QStringLiteral("/clip (2).mp4"));
  EXPECT_EQ(filesBelow(target), (QStringList{QStringLiteral("clip (1).mp4"), QStringLiteral("clip (2).mp4"),
                                             QStringLiteral("clip (3).mp4"), QStringLiteral("clip.mp4")}));
  // The right names could still hold swapped contents; the bytes show which file really became
  // "clip (1).mp4".
  QFile moved1(target + QStringLiteral("/clip (1).mp4"));
  ASSERT_TRUE(moved1.open(QIODevice::ReadOnly));
  EXPECT_EQ(moved1.readAll(), QByteArray("first"));
  EXPECT_EQ(text(QStringLiteral("SELECT input_path FROM conversion_jobs")), target + QStringLiteral("/clip (1).mp4"));
  // Four files lie in the folder, but only the three moved ones are assigned. The one that was
  // there from the start got a row without an assignment.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM library_collection_assignments WHERE collection_id = ?"),
                  database::sqlArgs(clips.id)),
            3);
  EXPECT_EQ(journalRows(), 0);

  // Back to the Library Root: unsorted again.
  ASSERT_TRUE(testing::awaitTask(repository_->moveCompletedDownloads(std::nullopt, {second}, root_)).isSuccess());
  EXPECT_EQ(savePathOf(second), root_);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM library_collection_assignments WHERE download_id = ?"),
                  database::sqlArgs(second)),
            0);
}

// Each refusal leaves fine.mp4 in place, so the next step can use it again with another obstacle.
// Deleting its file therefore has to come last.
TEST_F(LibraryMovesTest, OneUnsuitableDownloadMovesNothing) {
  const LibraryCollection clips = create(QStringLiteral("Clips"));
  const qint64 fine = download(tempDir().filePath(QStringLiteral("a")), QStringLiteral("fine.mp4"));
  // The paused download has a file on disk too, so its status alone is the reason for the refusal.
  const qint64 paused =
      download(tempDir().filePath(QStringLiteral("a")), QStringLiteral("paused.mp4"), "p", QStringLiteral("paused"));
  auto refused = testing::awaitTask(repository_->moveCompletedDownloads(clips.id, {fine, paused}, root_));
  EXPECT_EQ(testing::messageOf(refused), QStringLiteral("Only completed files can be moved between Collections"));
  EXPECT_EQ(savePathOf(fine), tempDir().filePath(QStringLiteral("a")));

  // This one is completed and its file exists; the ytdlp method is what sets it apart from
  // fine.mp4 and leads to the refusal over the manifest.
  const qint64 old = download(tempDir().filePath(QStringLiteral("a")), QStringLiteral("old.mp4"), "o",
                              QStringLiteral("completed"), QStringLiteral("ytdlp"));
  auto noManifest = testing::awaitTask(repository_->moveCompletedDownloads(clips.id, {fine, old}, root_));
  EXPECT_EQ(testing::messageOf(noManifest), QString::fromUtf8(LibraryFileUsagePolicy::kNoManifestMessage));

  conversionJob(QStringLiteral("queued"), QStringLiteral("file://") + tempDir().filePath(QStringLiteral("a/fine.mp4")),
                QStringLiteral("paused"));
  auto converting = testing::awaitTask(repository_->moveCompletedDownloads(clips.id, {fine}, root_));
  EXPECT_EQ(testing::messageOf(converting), QString::fromUtf8(LibraryFileUsagePolicy::kActiveJobMessage));

  // The paused job still names this file, so the message expected below also shows that a missing
  // file is reported ahead of an active job.
  QFile::remove(tempDir().filePath(QStringLiteral("a/fine.mp4")));
  auto missing = testing::awaitTask(repository_->moveCompletedDownloads(clips.id, {fine}, root_));
  EXPECT_EQ(testing::messageOf(missing), QStringLiteral("Downloaded file is missing"));
  EXPECT_EQ(journalRows(), 0);
  EXPECT_TRUE(filesBelow(root_ + QStringLiteral("/Clips")).isEmpty());
}

TEST_F(LibraryMovesTest, FileOpenInThePlayerRefusesTheMove) {
  const LibraryCollection clips = create(QStringLiteral("Clips"));
  const qint64 id = download(tempDir().filePath(QStringLiteral("a")), QStringLiteral("open.mp4"));
  // The policy's callback captures this string by reference, so a later change reaches the
  // repository without building a new one. The callback must not run after the test body has
  // ended.
  QString openPath = tempDir().filePath(QStringLiteral("a/open.mp4"));
  LibraryRepositoryOptions options;
  options.usage = std::make_shared<LibraryFileUsagePolicy>(
      *db_, [] { return std::optional<QString>(); }, [&openPath] { return std::optional<QString>(openPath); });
  makeRepository(options);
  auto refused = testing::awaitTask(repository_->moveCompletedDownloads(clips.id, {id}, root_));
  EXPECT_EQ(testing::messageOf(refused), QString::fromUtf8(LibraryFileUsagePolicy::kOpenInPlayerMessage));
  // Asked at the time of the check: once closed, the move goes through.
  openPath.clear();
  // The callback now returns an empty string, not an absent value, and that has to count as
  // nothing open.
  EXPECT_TRUE(testing::awaitTask(repository_->moveCompletedDownloads(clips.id, {id}, root_)).isSuccess());
}

// The two files are held in different ways: one by the download id in the surface claim, the other
// by the path in currentMedia. The first is refused although the player itself has opened only
// open.mp4.
TEST_F(LibraryMovesTest, AClipOpenInARealPlayerIsNotMovedUntilThePlayerLetsGo) {
  const testing::MediaClips& clips = testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  const LibraryCollection target = create(QStringLiteral("Clips"));
  const QString folder = tempDir().filePath(QStringLiteral("a"));
  QDir().mkpath(folder);
  // The player needs a file that it can really open, so clips are copied in and downloadRow adds
  // only the rows; download would overwrite them with a few plain bytes.
  ASSERT_TRUE(QFile::copy(clips.mp4, folder + QStringLiteral("/playing.mp4")));
  ASSERT_TRUE(QFile::copy(clips.mp4, folder + QStringLiteral("/open.mp4")));
  const qint64 playing = downloadRow(folder, QStringLiteral("playing.mp4"));
  const qint64 open = downloadRow(folder, QStringLiteral("open.mp4"));
  player::PlaybackSurfaceSessionNotifier session;
  player::PlayerStateHolders holders;
  LibraryRepositoryOptions options;
  // The policy is built before the session or the holders have any state, so it must read them at
  // each check and not once at the start.
  options.usage = playerAwareFileUsagePolicy(*db_, session, holders);
  makeRepository(options);

  // What the player screen does: open the file, claim the surface for its download, publish the path.
  player::MediaPlayerOptions silent;
  // The null output lets the player run on a machine without a sound device.
  silent.audioOutput = QStringLiteral("null");
  auto mediaPlayer = std::make_shared<player::MediaPlayer>(silent);
  const QString openPath = folder + QStringLiteral("/open.mp4");
  auto opened = testing::awaitTask(mediaPlayer->open(openPath));
  ASSERT_TRUE(opened.isSuccess()) << opened.toString().toStdString();
  session.claim(player::PlaybackSurfaceKind::expanded, QString::number(playing));
  holders.currentMedia.set(openPath);

  // The played download by its id, the open file by its path; a "file://" spelling is the same file.
  auto refused = testing::awaitTask(repository_->moveCompletedDownloads(target.id, {playing}, root_));
  EXPECT_EQ(testing::messageOf(refused), QString::fromUtf8(LibraryFileUsagePolicy::kOpenInPlayerMessage));
  holders.currentMedia.set(QStringLiteral("file://") + openPath);
  auto openRefused = testing::awaitTask(repository_->moveCompletedDownloads(target.id, {open}, root_));
  EXPECT_EQ(testing::messageOf(openRefused), QString::fromUtf8(LibraryFileUsagePolicy::kOpenInPlayerMessage));
  EXPECT_EQ(filesBelow(folder), (QStringList{QStringLiteral("open.mp4"), QStringLiteral("playing.mp4")}));
  EXPECT_EQ(journalRows(), 0);

  // The open path counts only while the session has an owner: asked again at the next call.
  mediaPlayer->dispose();
  // currentMedia still holds the open path here, so releasing the claim alone has to free both
  // files. The kind and the id are the same as in the claim.
  session.release(player::PlaybackSurfaceKind::expanded, QString::number(playing));
  auto moved = testing::awaitTask(repository_->moveCompletedDownloads(target.id, {playing, open}, root_));
  ASSERT_TRUE(moved.isSuccess()) << moved.toString().toStdString();
  EXPECT_EQ(filesBelow(root_ + QStringLiteral("/Clips")),
            (QStringList{QStringLiteral("open.mp4"), QStringLiteral("playing.mp4")}));
}

TEST_F(LibraryMovesTest, AFailedRenameMovesTheEarlierFilesBack) {
  const LibraryCollection clips = create(QStringLiteral("Clips"));
  const QString from = tempDir().filePath(QStringLiteral("src"));
  const qint64 one = download(from, QStringLiteral("one.mp4"));
  const qint64 two = download(from, QStringLiteral("two.mp4"));
  const qint64 three = download(from, QStringLiteral("three.mp4"));
  int started = 0;
  LibraryRepositoryOptions options;
  options.onStep = [&](const QString& step, const QString&) {
    // The second file vanishes between its journal row and its rename.
    if (step == QLatin1String(library_step::beforeFilesystem) && ++started == 2)
      QFile::remove(from + QStringLiteral("/two.mp4"));
  };
  makeRepository(options);
  auto failed = testing::awaitTask(repository_->moveCompletedDownloads(clips.id, {one, two, three}, root_));
  ASSERT_TRUE(failed.isFailure());
  EXPECT_TRUE(QFileInfo::exists(from + QStringLiteral("/one.mp4")));
  EXPECT_TRUE(QFileInfo::exists(from + QStringLiteral("/three.mp4")));
  EXPECT_TRUE(filesBelow(root_ + QStringLiteral("/Clips")).isEmpty());
  EXPECT_EQ(savePathOf(one), from);
  // The failing download's row stays for recovery.
  EXPECT_EQ(journalRows(), 1);
  // With a single journal row the query yields the download id itself as the number. The phase is
  // still "prepared", as the rename never took place.
  EXPECT_EQ(count(QStringLiteral("SELECT download_id FROM library_file_operations WHERE phase = 'prepared'")), two);
}

// On Linux /dev/shm is usually a memory file system apart from the one that holds the temp folder.
// A rename cannot cross that border, so the file has to be copied and its source removed
// afterwards.
TEST_F(LibraryMovesTest, AcrossFileSystemsTheCopyGoesThroughANamedWorkFile) {
  const QString shmFolder = QStringLiteral("/dev/shm/tarnu-library-%1").arg(QCoreApplication::applicationPid());
  if (!QDir().mkpath(shmFolder)) GTEST_SKIP() << "/dev/shm is not writable here";
  const LibraryCollection clips = create(QStringLiteral("Clips"));
  // This is 3,145,728 bytes; the comparison of the whole content at the end would show a copy that
  // was cut short.
  QByteArray bytes(3 * 1024 * 1024, 'x');
  const qint64 id = download(shmFolder, QStringLiteral("clip.mp4"), bytes);
  QStringList seenWorkFiles;
  LibraryRepositoryOptions options;
  options.onStep = [&](const QString& step, const QString& operationId) {
    // At this step the copy has its final name and the source still exists, so stopping here would
    // not lose the content. The listing must show clip.mp4 alone, with no work file beside it.
    if (step == QLatin1String(library_step::published)) {
      seenWorkFiles = filesBelow(root_ + QStringLiteral("/Clips"));
      EXPECT_TRUE(QFileInfo::exists(shmFolder + QStringLiteral("/clip.mp4"))) << "the source goes after publishing";
      EXPECT_FALSE(operationId.isEmpty());
    }
  };
  makeRepository(options);
  auto moved = testing::awaitTask(repository_->moveCompletedDownloads(clips.id, {id}, root_));
  ASSERT_TRUE(moved.isSuccess()) << moved.toString().toStdString();
  // The list is filled only inside the callback, so this also proves that the step was reached and
  // that the checks in there have run.
  EXPECT_EQ(seenWorkFiles, QStringList{QStringLiteral("clip.mp4")});
  EXPECT_EQ(filesBelow(root_ + QStringLiteral("/Clips")), QStringList{QStringLiteral("clip.mp4")});
  EXPECT_FALSE(QFileInfo::exists(shmFolder + QStringLiteral("/clip.mp4")));
  QFile copy(root_ + QStringLiteral("/Clips/clip.mp4"));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), bytes);
  EXPECT_EQ(journalRows(), 0);
  // The folder lies outside the test's temp folder and is therefore removed here.
  QDir(shmFolder).removeRecursively();
}

}  // namespace
}  // namespace app::library
