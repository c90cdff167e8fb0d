/*
 * Checks the owner-only temporary root and the private folders and files made through the same
 * header. The root has a fixed place in the user's cache, outside the fixture's temporary folder,
 * so state could pass from one test to the next unless it is removed. Other private entries are
 * created inside the temporary folder.
 */
#include "core/files/private_files.h"

#include "core/files/file_system_exception.h"
#include "files_test_helpers.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace app::core {
namespace {

using testing::permissionBits;

class PrivateFilesTest : public testing::TempDirTest {
 protected:
  // Each test must start without a root, because one of them puts a link in its place.
  void TearDown() override { QDir(privateTempRootPath()).removeRecursively(); }
};

TEST_F(PrivateFilesTest, RootLivesInTheUserCacheAndIsOwnerOnly) {
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  // Guards the real user cache, since this fixture deletes the root recursively afterwards.
  ASSERT_TRUE(cache.contains(QStringLiteral("app-test-home-"))) << "the test main gives a private cache";
  EXPECT_TRUE(privateTempRootPath().startsWith(cache + QLatin1Char('/')));
  EXPECT_TRUE(privateTempRootPath().endsWith(QStringLiteral("/tmp")));

  const Result<QString> root = privateTempRoot();
  ASSERT_TRUE(root.isSuccess()) << root.toString().toStdString();
  EXPECT_EQ(*root.dataOrNull(), privateTempRootPath());
  EXPECT_EQ(permissionBits(*root.dataOrNull()), 0700u);
  // The parent folder is narrowed too, not just the root itself.
  EXPECT_EQ(permissionBits(QFileInfo(*root.dataOrNull()).absolutePath()), 0700u);

  // Someone widened it: the next call narrows it again.
  ASSERT_EQ(::chmod(QFile::encodeName(*root.dataOrNull()).constData(), 0755), 0);
  ASSERT_TRUE(privateTempRoot().isSuccess());
  EXPECT_EQ(permissionBits(*root.dataOrNull()), 0700u);
}

TEST_F(PrivateFilesTest, RootThatIsALinkOrAnotherUsersIsRefused) {
  const QString root = privateTempRootPath();
  ASSERT_TRUE(QDir().mkpath(QFileInfo(root).absolutePath()));
  const QString elsewhere = tempDir().filePath(QStringLiteral("elsewhere"));
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  // The link leads to a usable folder, so a check that follows it would accept the root.
  ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(root).constData()), 0);
  const Result<QString> linked = privateTempRoot();
  ASSERT_TRUE(linked.isFailure());
  EXPECT_NE(dynamic_cast<const FileSystemException*>(linked.exceptionOrNull().get()), nullptr);
  // The link has to go before mkpath below can make a real folder under that name.
  ASSERT_EQ(::unlink(QFile::encodeName(root).constData()), 0);

  // The link half has already run at this point; its failures still count when the rest is
  // skipped.
  if (!testing::runningAsRoot()) GTEST_SKIP() << "only root can hand a folder to another user";
  ASSERT_TRUE(QDir().mkpath(root));
  ASSERT_EQ(::chown(QFile::encodeName(root).constData(), 65534, 65534), 0);
  const Result<QString> foreign = privateTempRoot();
  ASSERT_TRUE(foreign.isFailure());
  const auto* error = dynamic_cast<const FileSystemException*>(foreign.exceptionOrNull().get());
  ASSERT_NE(error, nullptr);
  // Root could change the mode of a foreign folder without trouble, so this error has to come from
  // comparing the owner.
  EXPECT_EQ(error->errorCode(), EPERM);
}

TEST_F(PrivateFilesTest, PrivateFoldersAndFilesAreOwnerOnlyFromTheStart) {
  const Result<QString> folder = createPrivateDirectory(tempDir().path(), QStringLiteral(".tarnu-ytdlp-auth-"));
  ASSERT_TRUE(folder.isSuccess()) << folder.toString().toStdString();
  const QString name = QFileInfo(*folder.dataOrNull()).fileName();
  EXPECT_TRUE(name.startsWith(QStringLiteral(".tarnu-ytdlp-auth-")));
  EXPECT_GT(name.size(), QStringLiteral(".tarnu-ytdlp-auth-").size());
  EXPECT_EQ(permissionBits(*folder.dataOrNull()), 0700u);
  // The same prefix gives a new folder on a second call, so the part after the prefix has to
  // differ.
  EXPECT_NE(*createPrivateDirectory(tempDir().path(), QStringLiteral(".tarnu-ytdlp-auth-")).dataOrNull(),
            *folder.dataOrNull());

  const QString file = QDir(*folder.dataOrNull()).filePath(QStringLiteral("headers.conf"));
  ASSERT_TRUE(writePrivateFile(file, "Authorization: secret\n").isSuccess());
  EXPECT_EQ(permissionBits(file), 0600u);
  EXPECT_EQ(testing::readBytes(file), "Authorization: secret\n");

  // Rewriting replaces the whole file and leaves no temporary name behind.
  ASSERT_TRUE(writePrivateFile(file, "Cookie: b\n").isSuccess());
  EXPECT_EQ(testing::readBytes(file), "Cookie: b\n");
  EXPECT_EQ(QDir(*folder.dataOrNull()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("headers.conf")});

  // Neither function creates a missing parent; both report a failure.
  const Result<void> nowhere = writePrivateFile(tempDir().filePath(QStringLiteral("missing/x.conf")), "x");
  ASSERT_TRUE(nowhere.isFailure());
  EXPECT_TRUE(createPrivateDirectory(tempDir().filePath(QStringLiteral("missing")), QStringLiteral("p-")).isFailure());
}

}  // namespace
}  // namespace app::core
