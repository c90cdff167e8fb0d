#include "features/library/data/library_file_operation_recovery_service.h"
#include "features/library/data/library_repository_test_support.h"
#include "features/library/library_mount_namespace.h"

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

namespace app::library {
namespace {

// Set for the run of this binary inside a private mount namespace, where the test may mount.
constexpr char kInsideNamespace[] = "TARNU_LIBRARY_MOUNT_NAMESPACE";

class LibraryMountedCollectionTest : public testing::LibraryRepositoryTest {
 protected:
  void mountTmpfs(const QString& folder, const char* options) {
    ASSERT_EQ(::mount("none", QFile::encodeName(folder).constData(), "tmpfs", 0, options), 0)
        << "mount " << folder.toStdString() << ": " << std::strerror(errno);
    mounts_ << folder;
  }

  void TearDown() override {
    // The temporary folder can only go once nothing is mounted inside it.
    for (const QString& folder : mounts_) ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    LibraryRepositoryTest::TearDown();
  }

  QStringList mounts_;
};

TEST_F(LibraryMountedCollectionTest, RunsInAPrivateMountNamespace) {
  if (qEnvironmentVariableIsSet(kInsideNamespace)) GTEST_SKIP() << "this is the run inside the namespace";
  testing::expectPassesInPrivateMountNamespace(
      kInsideNamespace, QStringLiteral("LibraryMountedCollectionTest.InsideThePrivateMountNamespace"));
}

TEST_F(LibraryMountedCollectionTest, InsideThePrivateMountNamespace) {
  if (!qEnvironmentVariableIsSet(kInsideNamespace)) GTEST_SKIP() << "runs only inside its mount namespace";
  const LibraryCollection mounted = create(QStringLiteral("Mounted"));
  const LibraryCollection small = create(QStringLiteral("Small"));
  const LibraryCollection other = create(QStringLiteral("Other"));
  const QString mountedFolder = root_ + QStringLiteral("/Mounted");
  mountTmpfs(mountedFolder, "size=64m");
  mountTmpfs(root_ + QStringLiteral("/Small"), "size=1m");

  // Two clips from elsewhere into a folder on another file system that already holds one.
  download(mountedFolder, QStringLiteral("clip.mp4"), "resident");
  const qint64 first = download(tempDir().filePath(QStringLiteral("a")), QStringLiteral("clip.mp4"), "first");
  const qint64 second = download(tempDir().filePath(QStringLiteral("b")), QStringLiteral("clip.mp4"), "second");
  conversionJob(QStringLiteral("done"), tempDir().filePath(QStringLiteral("b/clip.mp4")), QStringLiteral("completed"),
                second);
  auto moved = testing::awaitTask(repository_->moveCompletedDownloads(mounted.id, {first, second}, root_));
  ASSERT_TRUE(moved.isSuccess()) << moved.toString().toStdString();
  EXPECT_EQ(filesBelow(mountedFolder),
            (QStringList{QStringLiteral("clip (1).mp4"), QStringLiteral("clip (2).mp4"), QStringLiteral("clip.mp4")}));
  EXPECT_FALSE(QFileInfo::exists(tempDir().filePath(QStringLiteral("a/clip.mp4"))));
  EXPECT_EQ(assetPathOf(second), mountedFolder + QStringLiteral("/clip (2).mp4"));
  EXPECT_EQ(text(QStringLiteral("SELECT input_path FROM conversion_jobs")),
            mountedFolder + QStringLiteral("/clip (2).mp4"));
  EXPECT_EQ(journalRows(), 0);

  // A collection folder is only renamed: a mount point, or a move onto another file system, is
  // refused before the database changes and leaves no journal row.
  auto renamed = testing::awaitTask(repository_->renameCollection(mounted.id, root_, QStringLiteral("Renamed")));
  EXPECT_EQ(testing::messageOf(renamed), QStringLiteral("Collection folder lies on another file system"));
  auto reparented = testing::awaitTask(repository_->moveCollection(other.id, root_, mounted.id, std::nullopt));
  EXPECT_EQ(testing::messageOf(reparented), QStringLiteral("Collection folder lies on another file system"));
  EXPECT_EQ(journalRows(), 0);
  EXPECT_EQ(text(QStringLiteral("SELECT name FROM library_collections WHERE id = ?"), database::sqlArgs(mounted.id)),
            QStringLiteral("Mounted"));
  EXPECT_TRUE(
      single(QStringLiteral("SELECT parent_id FROM library_collections WHERE id = ?"), database::sqlArgs(other.id))
          .isNull());
  EXPECT_TRUE(QFileInfo(root_ + QStringLiteral("/Other")).isDir());

  // A paused download in the subtree holds it.
  const qint64 paused = downloadRow(mountedFolder, QStringLiteral("paused.mp4"), QStringLiteral("paused"));
  ASSERT_TRUE(testing::awaitTask(source_->upsertAssignment(mounted.id, paused, {})).isSuccess());
  auto held = testing::awaitTask(repository_->moveCollection(mounted.id, root_, other.id, std::nullopt));
  EXPECT_EQ(testing::messageOf(held), QStringLiteral("Wait for downloads in this Collection to become idle"));

  // A full disk leaves the source in place, no work file and the database as it was.
  const QString bigFolder = tempDir().filePath(QStringLiteral("big"));
  const qint64 big = download(bigFolder, QStringLiteral("big.mp4"), QByteArray(3 * 1024 * 1024, 'b'));
  auto full = testing::awaitTask(repository_->moveCompletedDownloads(small.id, {big}, root_));
  ASSERT_TRUE(full.isFailure());
  EXPECT_TRUE(QFileInfo::exists(bigFolder + QStringLiteral("/big.mp4")));
  EXPECT_EQ(filesBelow(root_ + QStringLiteral("/Small")), QStringList());
  EXPECT_EQ(savePathOf(big), bigFolder);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM library_collection_assignments WHERE download_id = ?"),
                  database::sqlArgs(big)),
            0);
  // Its journal row waits in "prepared" and recovery drops it.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM library_file_operations WHERE phase = 'prepared'")), 1);
  LibraryFileOperationRecoveryService recovery(*db_);
  auto report = testing::awaitTask(recovery.recover(root_));
  ASSERT_TRUE(report.isSuccess());
  EXPECT_EQ(report.dataOrThrow(), (LibraryRecoveryReport{0, 1, 0}));
  EXPECT_EQ(journalRows(), 0);
}

}  // namespace
}  // namespace app::library
