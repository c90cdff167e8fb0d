/*
 * Moves a library of real files to another folder and then checks the disk and the database rows:
 * across file systems, after the process is killed part way, and onto folders that cannot hold the
 * library. The seeding step stores row ids in the fixture's fields and the closing check reads
 * them back, so a test seeds before it moves. The kill test closes its database, runs this same
 * binary as a child that kills itself, then reopens the file and carries on. The mount tests also
 * rerun the binary, and an environment variable tells each run its role.
 */
#include "features/library/data/library_root_test_support.h"
#include "features/library/library_mount_namespace.h"
#include "support/child_runs.h"
#include "support/media_clips.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QProcess>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/mount.h>
#include <unistd.h>

namespace app::library {
namespace {

using testing::awaitTask;
using testing::messageOf;

// The child run of a move that SIGKILLs itself: the step to die at, and the paths it works on.
constexpr char kKillStep[] = "TARNU_LIBRARY_ROOT_KILL_STEP";
constexpr char kKillDatabase[] = "TARNU_LIBRARY_ROOT_KILL_DB";
constexpr char kKillTarget[] = "TARNU_LIBRARY_ROOT_KILL_TARGET";
// Set for the run of this binary inside a private mount namespace.
constexpr char kRootInsideNamespace[] = "TARNU_LIBRARY_ROOT_MOUNT_NAMESPACE";

// Every regular file below `folder` by relative path, with the SHA-256 of its bytes.
QMap<QString, QByteArray> contentsBelow(const QString& folder) {
  // A file that cannot be opened is left out, so it shows up as a missing key when two maps are
  // compared. A folder that does not exist gives an empty map. Empty folders leave no entry, so a
  // test that cares about one must look at the folder itself.
  QMap<QString, QByteArray> contents;
  QStringList files;
  // Hidden makes leftover dot files count as differences. FollowSymlinks is not given, so the walk
  // does not descend into linked folders.
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) files << QDir(folder).relativeFilePath(it.next());
  for (const QString& file : files) {
    QFile in(QDir(folder).filePath(file));
    if (!in.open(QIODevice::ReadOnly)) continue;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&in);
    contents.insert(file, hash.result());
  }
  return contents;
}

// Adds a second place to move to, below /dev/shm. The id fields are filled by seedLibrary and
// sorted by what a move does to the rows: terminal_ and imported_ follow their files, while the
// vaulted, paused, vanished and outside rows keep their paths.
class LibraryRootMoveTest : public testing::LibraryRootTest {
 protected:
  void SetUp() override {
    LibraryRootTest::SetUp();
    shm_ = QStringLiteral("/dev/shm/tarnu-library-root-%1-%2")
               .arg(QCoreApplication::applicationPid())
               .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    if (!QDir().mkpath(shm_)) GTEST_SKIP() << "/dev/shm is not writable here";
  }

  void TearDown() override {
    // QDir takes an empty path as the current directory, which removeRecursively would then
    // delete, so the guard has to stay. TearDown also runs after a skipped SetUp.
    if (!shm_.isEmpty()) QDir(shm_).removeRecursively();
    LibraryRootTest::TearDown();
  }

  // Copies one of the ffmpeg-made clips to `folder/name` and records it as a download.
  qint64 clipDownload(const QString& folder, const QString& name, const QString& status = QStringLiteral("completed")) {
    // clipIndex_ cycles through the three sources across calls, so neighbouring files differ and a
    // mixed-up copy shows in the hashes. The given name is kept whatever the source, so "clip
    // 1.mp4" holds the webm clip. QFile::copy does not overwrite, so using a name twice in one
    // folder fails here.
    const testing::MediaClips& clips = testing::MediaClips::shared();
    const QStringList sources{clips.mp4, clips.webm, clips.mp3};
    QDir().mkpath(folder);
    EXPECT_TRUE(QFile::copy(sources[clipIndex_++ % sources.size()], QDir(folder).filePath(name)));
    return downloadRow(folder, name, status);
  }

  // A library file that came in without a download.
  QString importedAsset(const QString& folder, const QString& name) {
    // Both ids are built from the name alone, which must therefore be unique in the whole test and
    // not just in its folder. Without a downloads row, physical_assets is the table that ties the
    // library to this file.
    const QString mediaId = QStringLiteral("media_imported_") + name;
    const QString assetId = QStringLiteral("asset_imported_") + name;
    QDir().mkpath(folder);
    EXPECT_TRUE(QFile::copy(testing::MediaClips::shared().mp4, QDir(folder).filePath(name)));
    exec(QStringLiteral("INSERT INTO media_items (id) VALUES (?)"), database::sqlArgs(mediaId));
    exec(QStringLiteral("INSERT INTO physical_assets (id, media_item_id, path, filename) VALUES (?, ?, ?, ?)"),
         database::sqlArgs(assetId, mediaId, folder, name));
    return assetId;
  }

  QString mediaOf(qint64 downloadId) {
    return text(QStringLiteral("SELECT media_item_id FROM downloads WHERE id = ?"), database::sqlArgs(downloadId));
  }

  // ~50 clips in nested collections, with tags, a playlist and rows a move must leave alone.
  void seedLibrary() {
    if (!testing::MediaClips::shared().ok()) GTEST_SKIP() << testing::MediaClips::shared().error;
    confirmRoot(root_);
    // Kept apart from root_, which the kill test reassigns after each round, while rows that do
    // not move go on naming the folder seeded here.
    seededRoot_ = root_;
    const LibraryCollection films = create(QStringLiteral("Films"));
    const LibraryCollection drama = create(QStringLiteral("Drama"), films.id);
    const LibraryCollection old = create(QStringLiteral("Old Ones"), drama.id);
    create(QStringLiteral("Empty"));
    const QStringList folders{root_, root_ + QStringLiteral("/Films"), root_ + QStringLiteral("/Films/Drama"),
                              root_ + QStringLiteral("/Films/Drama/Old Ones"), root_ + QStringLiteral("/Music")};
    const QStringList statuses{QStringLiteral("completed"), QStringLiteral("failed"), QStringLiteral("cancelled")};
    // Remainders spread the cases. Clip 4 goes to folder 4 (Music) with status 1 (failed), and
    // since 4 % 9 is 4 it gets the non-ASCII name, as do 13, 22, 31 and 40. Folders repeat every 5
    // clips and statuses every 3, so each pairing occurs three times in 45.
    for (int i = 0; i < 45; ++i) {
      const QString& folder = folders[i % folders.size()];
      const QString name = i % 9 == 4 ? QStringLiteral("Ünïcode – clip %1.mp4").arg(i) : QStringLiteral("clip %1.mp4").arg(i);
      const qint64 id = clipDownload(folder, name, statuses[i % statuses.size()]);
      terminal_ << id;
      if (folder == root_ + QStringLiteral("/Films/Drama/Old Ones")) {
        ASSERT_TRUE(awaitTask(source_->upsertAssignment(old.id, id, {})).isSuccess());
      }
    }
    imported_ << importedAsset(root_ + QStringLiteral("/Music"), QStringLiteral("imported a.mp4"))
              << importedAsset(root_, QStringLiteral("imported b.mp4"));
    // vaulted.mp4 is still a file below the root, so a move copies it with the rest although its
    // row keeps the old path. The paused download is held back twice over, by its status and by
    // lying outside the root.
    vaulted_ = clipDownload(root_ + QStringLiteral("/Films"), QStringLiteral("vaulted.mp4"));
    exec(QStringLiteral("UPDATE downloads SET is_vaulted = 1 WHERE id = ?"), database::sqlArgs(vaulted_));
    paused_ = clipDownload(tempDir().filePath(QStringLiteral("Incoming")), QStringLiteral("paused.mp4"),
                           QStringLiteral("paused"));
    vanished_ = clipDownload(root_ + QStringLiteral("/Films"), QStringLiteral("vanished.mp4"));
    ASSERT_TRUE(QFile::remove(root_ + QStringLiteral("/Films/vanished.mp4")));
    outside_ = clipDownload(tempDir().filePath(QStringLiteral("Outside")), QStringLiteral("outside.mp4"));

    for (int i = 0; i < 6; ++i) {
      exec(QStringLiteral("INSERT INTO media_tags (media_item_id, tag) VALUES (?, 'favourite')"),
           database::sqlArgs(mediaOf(terminal_[i])));
    }
    exec(QStringLiteral("INSERT INTO user_playlists (id, title) VALUES ('user_trip', 'Trip')"));
    for (int i = 0; i < 4; ++i) {
      exec(QStringLiteral("INSERT INTO user_playlist_items (playlist_id, media_item_id, download_id, position) VALUES "
                          "('user_trip', ?, ?, ?)"),
           database::sqlArgs(mediaOf(terminal_[i * 7]), terminal_[i * 7], i));
    }
  }

  // Terminal downloads and assets below the old root point into `target`; the others are as seeded.
  void expectMovedTo(const QString& target) {
    // oldFolder is read after the move, so despite its name it must already lie below target. The
    // download row, the file on disk and the asset row are checked separately, because a move
    // could update one and miss another.
    for (qint64 id : terminal_) {
      const QString oldFolder = savePathOf(id);
      EXPECT_TRUE(oldFolder.startsWith(target)) << oldFolder.toStdString();
      EXPECT_TRUE(QFileInfo(QDir(oldFolder).filePath(fileNameOf(id))).isFile()) << id;
      EXPECT_EQ(assetPathOf(id), QDir(savePathOf(id)).filePath(fileNameOf(id)));
    }
    for (const QString& asset : imported_) {
      const QString path =
          text(QStringLiteral("SELECT path || '/' || filename FROM physical_assets WHERE id = ?"), database::sqlArgs(asset));
      EXPECT_TRUE(path.startsWith(target + QStringLiteral("/"))) << path.toStdString();
      EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
    }
    EXPECT_EQ(savePathOf(vaulted_), seededRoot_ + QStringLiteral("/Films"));
    EXPECT_EQ(savePathOf(paused_), tempDir().filePath(QStringLiteral("Incoming")));
    EXPECT_EQ(savePathOf(vanished_), seededRoot_ + QStringLiteral("/Films"));
    EXPECT_EQ(savePathOf(outside_), tempDir().filePath(QStringLiteral("Outside")));
    // The join on the path makes the count show two things: the tags survived, and their downloads
    // were repointed. A tagged download still at the old path would drop out and bring the total
    // below the 6 that were seeded.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM media_tags t JOIN downloads d ON d.media_item_id = "
                                   "t.media_item_id WHERE d.save_path LIKE ? || '%'"),
                    database::sqlArgs(target)),
              6);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM user_playlist_items i JOIN physical_assets a ON "
                                   "a.media_item_id = i.media_item_id WHERE i.playlist_id = 'user_trip' AND a.path "
                                   "LIKE ? || '%'"),
                    database::sqlArgs(target)),
              4);
    EXPECT_EQ(confirmedSetting(), target);
    // Empty text is expected here, not "<absent>": the move wrote its record and blanked it at the
    // end.
    EXPECT_TRUE(recordSetting().isEmpty());
    EXPECT_TRUE(isConfirmed(target));
  }

  QString shm_;
  QString seededRoot_;
  int clipIndex_ = 0;
  QList<qint64> terminal_;
  QStringList imported_;
  qint64 vaulted_ = 0;
  qint64 paused_ = 0;
  qint64 vanished_ = 0;
  qint64 outside_ = 0;
};

TEST_F(LibraryRootMoveTest, MovesTheLibraryOntoAnotherFileSystem) {
  seedLibrary();
  const QMap<QString, QByteArray> before = contentsBelow(root_);
  // 45 clips, 2 imported files and the vaulted one make 48. The vanished file was deleted, and the
  // paused and outside ones lie elsewhere.
  ASSERT_EQ(before.size(), 48);
  const QString target = shm_ + QStringLiteral("/Library");

  ASSERT_TRUE(changeRoot(true, target).isSuccess());
  EXPECT_EQ(contentsBelow(target), before);
  // The old files stay where they were, unchanged.
  EXPECT_EQ(contentsBelow(root_), before);
  // Empty holds no files, so the hash maps cannot tell whether it was created.
  EXPECT_TRUE(QFileInfo(target + QStringLiteral("/Empty")).isDir());
  expectMovedTo(target);
  auto folder = awaitTask(repository_->resolveCollectionPath(
      text(QStringLiteral("SELECT id FROM library_collections WHERE name = 'Old Ones'")), target));
  ASSERT_TRUE(folder.isSuccess());
  EXPECT_EQ(folder.dataOrThrow(), target + QStringLiteral("/Films/Drama/Old Ones"));
  EXPECT_EQ(probesBelow(target), QStringList());

  // A link in the library now refuses the next move.
  ASSERT_TRUE(QFile::link(target + QStringLiteral("/Music"), target + QStringLiteral("/Films/music link")));
  const QString next = shm_ + QStringLiteral("/Next");
  EXPECT_EQ(messageOf(changeRoot(true, next)),
            QStringLiteral("Library Root contains a symbolic link or reparse point that cannot be copied safely"));
  EXPECT_EQ(confirmedSetting(), target);
  EXPECT_TRUE(recordSetting().isEmpty());
  EXPECT_EQ(contentsBelow(next), (QMap<QString, QByteArray>()));
}

// The child: moves the library of the given database and dies at the given step.
TEST(LibraryRootKillChild, MovesUntilKilled) {
  if (!qEnvironmentVariableIsSet(kKillStep)) GTEST_SKIP() << "runs only as the child of a kill test";
  const QString killStep = qEnvironmentVariable(kKillStep);
  database::AppDatabase db(
      database::LazyExecutor::forFile(qEnvironmentVariable(kKillDatabase), database::holdWalIndexInProcess));
  LibraryRootServiceOptions options;
  // Counts just the reports of a copied file, because the increment is reached only after the step
  // has matched. That case lets 19 files through and dies at the 20th of 48, leaving a partial
  // library at the target. For the other step the first report is fatal.
  std::atomic<int> copied{0};
  options.onStep = [&](const QString& step) {
    // Half way through the copy, or once the copy is recorded as verified.
    const bool now = step == killStep && (step != QLatin1String(library_root_step::fileCopied) || ++copied == 20);
    // SIGKILL cannot be caught, so no destructor, rollback or clean-up runs, and the files and the
    // database stay exactly as they were at this step.
    if (now) ::kill(::getpid(), SIGKILL);
  };
  LibraryRootService service(db, std::move(options));
  (void)awaitTask(service.changeRoot(true, qEnvironmentVariable(kKillTarget)));
  ADD_FAILURE() << "the move was not killed at " << killStep.toStdString();
}

TEST_F(LibraryRootMoveTest, AMoveKilledMidwayIsFinishedByTheNextChangeToTheSameFolder) {
  seedLibrary();
  const QMap<QString, QByteArray> before = contentsBelow(root_);
  struct Case {
    const char* step;
    const char* phase;
  };
  // The phase is what the record must hold after the kill. At "copying" there are still files to
  // bring over; at "copied" they are all there, but the confirmed root has not changed yet.
  for (const Case& c : {Case{library_root_step::fileCopied, "copying"}, Case{library_root_step::copied, "copied"}}) {
    SCOPED_TRACE(c.step);
    const QString target = shm_ + QStringLiteral("/") + QString::fromUtf8(c.step);
    const QString stored = confirmedSetting();
    // The child owns the database while it runs.
    service_.reset();
    repository_.reset();
    source_.reset();
    ASSERT_TRUE(awaitTask(db_->close()).isSuccess());
    QProcess child;
    QProcessEnvironment environment = testing::childTestEnvironment();
    environment.insert(QString::fromUtf8(kKillStep), QString::fromUtf8(c.step));
    environment.insert(QString::fromUtf8(kKillDatabase), dbPath_);
    environment.insert(QString::fromUtf8(kKillTarget), target);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=LibraryRootKillChild.MovesUntilKilled")});
    ASSERT_TRUE(child.waitForFinished(120000));
    // QProcess reports death by a signal as CrashExit, which tells the intended kill from a child
    // that skipped, failed or finished the move.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().toStdString();

    // The assignment destroys the old database object. The datasource is given a reference to it,
    // so everything built on the database is dropped before the close and rebuilt here in order of
    // dependence.
    db_ = std::make_unique<database::AppDatabase>(
        database::LazyExecutor::forFile(dbPath_, database::holdWalIndexInProcess));
    source_ = std::make_unique<LibraryLocalDatasource>(*db_);
    makeRepository({});
    makeService({});
    EXPECT_EQ(recordSetting(), QStringLiteral(R"({"oldRoot":"%1","newRoot":"%2","phase":"%3"})")
                                   .arg(stored, target, QString::fromUtf8(c.phase)));
    EXPECT_EQ(confirmedSetting(), stored);
    EXPECT_FALSE(isConfirmed(stored));
    EXPECT_FALSE(isConfirmed(target));
    EXPECT_EQ(messageOf(changeRoot(true, shm_ + QStringLiteral("/Other"))),
              QStringLiteral("Finish the pending Library Root recovery first"));

    // The same call as the child's takes the move up again. The target already holds files, which
    // would refuse a fresh move, so it is the pending record that lets this one through.
    ASSERT_TRUE(changeRoot(true, target).isSuccess());
    EXPECT_EQ(contentsBelow(target), before);
    expectMovedTo(target);
    // Back to the disk for the next case, the same way.
    ASSERT_TRUE(changeRoot(true, root_ + QStringLiteral("-back-") + QString::fromUtf8(c.phase)).isSuccess());
    root_ = confirmedSetting();
  }
}

class LibraryRootMountTest : public testing::LibraryRootTest {
 protected:
  void TearDown() override {
    // MNT_DETACH takes the mount out of the tree even while something on it is open, where a plain
    // unmount would fail as busy.
    for (const QString& folder : mounts_) ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    LibraryRootTest::TearDown();
  }
  QStringList mounts_;
};

TEST_F(LibraryRootMountTest, RunsInAPrivateMountNamespace) {
  if (qEnvironmentVariableIsSet(kRootInsideNamespace)) GTEST_SKIP() << "this is the run inside the namespace";
  // The test is named by a string, so it has to be changed along with the name of the test below.
  testing::expectPassesInPrivateMountNamespace(kRootInsideNamespace,
                                               QStringLiteral("LibraryRootMountTest.FoldersThatCannotTakeTheLibraryAreRefused"));
}

TEST_F(LibraryRootMountTest, FoldersThatCannotTakeTheLibraryAreRefused) {
  if (!qEnvironmentVariableIsSet(kRootInsideNamespace)) GTEST_SKIP() << "runs only inside its mount namespace";
  const QString readOnly = tempDir().filePath(QStringLiteral("ReadOnly"));
  ASSERT_TRUE(QDir().mkpath(readOnly));
  // A read-only mount refuses writes even to root, which permission bits would not stop.
  ASSERT_EQ(::mount("none", QFile::encodeName(readOnly).constData(), "tmpfs", MS_RDONLY, "size=1m"), 0)
      << std::strerror(errno);
  mounts_ << readOnly;

  for (const QString& root : {readOnly, readOnly + QStringLiteral("/Library")}) {
    SCOPED_TRACE(root.toStdString());
    const auto confirmed = awaitTask(service_->confirm(root));
    ASSERT_TRUE(confirmed.isFailure());
    const auto* denied = dynamic_cast<const core::PermissionException*>(confirmed.exceptionOrNull().get());
    if (root == readOnly) {
      ASSERT_NE(denied, nullptr) << confirmed.toString().toStdString();
      EXPECT_EQ(denied->message(), QStringLiteral("Library Root is not writable: Read-only file system"));
      EXPECT_EQ(denied->resource(), readOnly);
    }
    EXPECT_EQ(confirmedSetting(), QStringLiteral("<absent>"));
    EXPECT_EQ(recordSetting(), QStringLiteral("<absent>"));
  }

  confirmRoot(root_);
  download(root_, QStringLiteral("clip.mp4"));
  // Moving and starting empty are refused alike, and before any record is stored, which is why the
  // record reads "<absent>" and not empty.
  for (bool move : {true, false}) {
    const auto changed = changeRoot(move, readOnly);
    EXPECT_EQ(messageOf(changed), QStringLiteral("Library Root is not writable: Read-only file system"));
    EXPECT_EQ(confirmedSetting(), root_);
    EXPECT_EQ(recordSetting(), QStringLiteral("<absent>"));
  }

  // A file system that fills up half way: the copy fails, the record goes, the library stays and
  // no partial copy of the file that did not fit is left.
  const QString small = tempDir().filePath(QStringLiteral("Small"));
  ASSERT_TRUE(QDir().mkpath(small));
  ASSERT_EQ(::mount("none", QFile::encodeName(small).constData(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  mounts_ << small;
  // 3 << 20 is 3 MiB against the 1 MiB that size=1m allows, so this file cannot fit, whatever was
  // copied before it.
  const qint64 big = download(root_ + QStringLiteral("/Films"), QStringLiteral("big.mp4"), QByteArray(3 << 20, 'b'));
  const auto full = changeRoot(true, small + QStringLiteral("/Library"));
  ASSERT_TRUE(full.isFailure());
  EXPECT_TRUE(messageOf(full).contains(QStringLiteral("No space left on device"))) << messageOf(full).toStdString();
  EXPECT_TRUE(recordSetting().isEmpty());
  EXPECT_EQ(confirmedSetting(), root_);
  EXPECT_EQ(QFileInfo(root_ + QStringLiteral("/Films/big.mp4")).size(), 3 << 20);
  EXPECT_EQ(savePathOf(big), root_ + QStringLiteral("/Films"));
  EXPECT_FALSE(QFileInfo::exists(small + QStringLiteral("/Library/Films/big.mp4")));
  EXPECT_EQ(probesBelow(tempDir().path()), QStringList());
}

}  // namespace
}  // namespace app::library
