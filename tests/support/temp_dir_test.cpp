/*
 * Checks that the temporary folder holds what is written, disappears with its object and is never
 * shared between tests.
 */
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

namespace app::testing {
namespace {

// A file that cannot be opened reads as empty, so compare against content that is not.
QByteArray tempFileContent(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(TempDir, WritesFilesInSubFoldersAndRemovesEverythingAtTheEnd) {
  QString root;
  {
    TempDir dir;
    ASSERT_TRUE(dir.isValid());
    // Copied to the outer scope because the folder has to be checked again after `dir` is
    // destroyed.
    root = dir.path();
    EXPECT_TRUE(QFileInfo(root).isDir());
    EXPECT_EQ(dir.filePath(QStringLiteral("a/b.txt")), root + QStringLiteral("/a/b.txt"));

    // The length is spelled out because the first byte is zero: measured as a C string, the
    // literal would be empty.
    const QString written = dir.writeFile(QStringLiteral("a/b/c.bin"), QByteArray("\x00\x01two", 5));
    EXPECT_EQ(written, dir.filePath(QStringLiteral("a/b/c.bin")));
    EXPECT_EQ(tempFileContent(written), QByteArray("\x00\x01two", 5));
    // Writing again replaces the content.
    dir.writeFile(QStringLiteral("a/b/c.bin"), "x");
    EXPECT_EQ(tempFileContent(written), "x");
  }
  EXPECT_FALSE(QFileInfo::exists(root));
}

class TempDirFixture : public TempDirTest {};

TEST_F(TempDirFixture, EachTestHasItsOwnEmptyFolder) {
  EXPECT_TRUE(QDir(tempDir().path()).isEmpty());
  // This test and the next leave the same file behind, so whichever runs second would find it if
  // the folder were shared.
  tempDir().writeFile(QStringLiteral("left-over"), "x");
}

TEST_F(TempDirFixture, AnotherTestDoesNotSeeThePreviousOne) {
  EXPECT_TRUE(QDir(tempDir().path()).isEmpty());
  tempDir().writeFile(QStringLiteral("left-over"), "x");
}

}  // namespace
}  // namespace app::testing
