// Imports and media moves into a collection whose folder is a 1 MiB tmpfs: the copy runs out of
// room for real (ENOSPC). Mounting needs a private mount namespace, so the checks run in a child
// of this binary started under unshare.

#include "features/library/data/library_file_services_test_support.h"
#include "features/library/data/library_import_service.h"
#include "features/library/data/library_media_move_service.h"
#include "features/library/library_mount_namespace.h"

#include <cstring>
#include <sys/mount.h>

namespace app::library {
namespace {

// Only its presence counts, never its value: unset, the first test starts the child run and the
// second skips; set, they swap.
constexpr char kFullDiskNamespace[] = "TARNU_LIBRARY_FULL_DISK_NAMESPACE";

class LibraryFullDiskTest : public testing::LibraryFileServicesTest {
 protected:
  void TearDown() override {
    // Must come before the base teardown, while the mount still covers the folder. MNT_DETACH
    // takes it out of the tree at once, even if a file in it is still open. In the run that skips,
    // mounted_ is empty and nothing is unmounted.
    if (!mounted_.isEmpty()) ::umount2(QFile::encodeName(mounted_).constData(), MNT_DETACH);
    LibraryFileServicesTest::TearDown();
  }
  QString mounted_;
};

TEST_F(LibraryFullDiskTest, RunsInAPrivateMountNamespace) {
  if (qEnvironmentVariableIsSet(kFullDiskNamespace)) GTEST_SKIP() << "this is the run inside the namespace";
  testing::expectPassesInPrivateMountNamespace(
      kFullDiskNamespace, QStringLiteral("LibraryFullDiskTest.AFullTargetKeepsSourcesAndLeavesNoWorkFiles"));
}

TEST_F(LibraryFullDiskTest, AFullTargetKeepsSourcesAndLeavesNoWorkFiles) {
  if (!qEnvironmentVariableIsSet(kFullDiskNamespace)) GTEST_SKIP() << "runs only inside its mount namespace";
  const LibraryCollection small = create(QStringLiteral("Small"));
  mounted_ = root_ + QStringLiteral("/Small");
  // mount needs an existing directory, so the collection is created first and the tmpfs then
  // covers its folder.
  ASSERT_EQ(::mount("none", QFile::encodeName(mounted_).constData(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  const QString outside = tempDir().filePath(QStringLiteral("outside"));
  // 3 << 20 is 3,145,728 bytes against the 1,048,576 of the tmpfs, so not even one copy fits.
  const QByteArray big(3 << 20, 'b');
  const QString file = writeBytes(outside + QStringLiteral("/big.mp4"), big);
  writeBytes(outside + QStringLiteral("/Folder/big.mp4"), big);

  // The sources lie on another file system than the target, so move mode cannot get by with a
  // rename and has to copy as well. Both modes reuse the same sources.
  for (const LibraryImportMode mode : {LibraryImportMode::copy, LibraryImportMode::move}) {
    SCOPED_TRACE(int(mode));
    LibraryImportService imports(*repository_);
    auto files = testing::awaitTask(imports.importFiles(small.id, root_, mode, {file}));
    // errnoOf gives 0 for a success and for other kinds of exception, so this also fails if the
    // import went through.
    EXPECT_EQ(errnoOf(files), ENOSPC) << files.toString().toStdString();
    auto folder = testing::awaitTask(imports.importFolder(small.id, root_, mode, outside + QStringLiteral("/Folder")));
    EXPECT_EQ(errnoOf(folder), ENOSPC) << folder.toString().toStdString();
  }
  const LibraryMediaItem item = mediaFile(outside, QStringLiteral("item.mp4"), big);
  LibraryMediaMoveService moves(*db_, *repository_);
  auto moved = testing::awaitTask(moves.move(small.id, {item}, root_));
  EXPECT_EQ(errnoOf(moved), ENOSPC) << moved.toString().toStdString();
  // The asset row must still name the old place, since the file never left it.
  EXPECT_EQ(assetOf(item.id), outside + QStringLiteral("/item.mp4"));

  for (const QString& source :
       {file, outside + QStringLiteral("/Folder/big.mp4"), outside + QStringLiteral("/item.mp4")}) {
    EXPECT_EQ(bytesOf(source), big) << source.toStdString();
  }
  // Hidden and System bring dot-named work files into the listing. One check at the end covers all
  // five failed operations.
  EXPECT_EQ(QDir(mounted_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList());
}

}  // namespace
}  // namespace app::library
