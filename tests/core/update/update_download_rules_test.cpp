/*
 * Pins down the rules a resumed download leans on: which Content-Range answers can be used, what
 * the image file is called, and who may enter the folder that holds it. The header and name checks
 * are plain input and output. The folder check works on a real temporary directory and reads the
 * mode bits back with stat, calling the helper again on the same folder to show that it also
 * repairs an existing one.
 */
#include "core/update/update_download_rules.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace app::core {
namespace {

TEST(UpdateContentRangeTest, OnlyAWholeAndOrderedRangeReads) {
  using Range = UpdateContentRange;
  // Range ends are inclusive, so with a total of 200 the last usable end is 199: 100-199/200
  // reads, 100-200/200 does not. An unknown total, a second range or a total too large for 64 bits
  // gives no value instead of a partly filled range.
  const struct {
    std::optional<QString> header;
    std::optional<Range> range;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {QStringLiteral("bytes 100-199/200"), Range{100, 199, 200}},
      {QStringLiteral("  bytes 0-0/1 "), Range{0, 0, 1}},
      {QStringLiteral("bytes 100-199/*"), std::nullopt},
      {QStringLiteral("bytes */200"), std::nullopt},
      {QStringLiteral("Bytes 100-199/200"), std::nullopt},
      {QStringLiteral("bytes  100-199/200"), std::nullopt},
      {QStringLiteral("bytes 200-100/300"), std::nullopt},
      {QStringLiteral("bytes 100-200/200"), std::nullopt},
      {QStringLiteral("bytes -1-199/200"), std::nullopt},
      {QStringLiteral("bytes 1-2/3,bytes 4-5/6"), std::nullopt},
      {QStringLiteral("bytes 0-1/99999999999999999999999"), std::nullopt},
      {QStringLiteral("garbage"), std::nullopt},
      {QString(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpdateContentRange::parse(c.header), c.range) << c.header.value_or(QStringLiteral("(none)")).toStdString();
  }
}

TEST(UpdateImageFileTest, TheImageIsNamedByBrandAndVersionAndNoVersionLeavesItsFolder) {
  EXPECT_EQ(updateImageFileName(QStringLiteral("tarnu"), QStringLiteral("2.1.0")), QStringLiteral("tarnu_update_2.1.0.tar.zst"));
  // Slashes become underscores while dots stay, so the version yields one plain file name and
  // cannot climb out of the folder.
  EXPECT_EQ(updateImageFileName(QStringLiteral("pelmor"), QStringLiteral("../../etc/x")),
            QStringLiteral("pelmor_update_.._.._etc_x.tar.zst"));
}

TEST(UpdateImageFileTest, TheUpdateFolderIsPrivateAndNeverALink) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString cache = QDir(root.path()).filePath(QStringLiteral("cache"));
  const auto made = privateUpdateFolder(cache);
  ASSERT_TRUE(made.isSuccess()) << made.toString().toStdString();
  struct stat status {};
  ASSERT_EQ(::stat(QFile::encodeName(made.dataOrThrow()).constData(), &status), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  // One left open to others is closed again.
  ASSERT_EQ(::chmod(QFile::encodeName(made.dataOrThrow()).constData(), 0777), 0);
  ASSERT_TRUE(privateUpdateFolder(cache).isSuccess());
  ASSERT_EQ(::stat(QFile::encodeName(made.dataOrThrow()).constData(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  // A link planted in its place is refused, and what it points to is left alone.
  const QString elsewhere = QDir(root.path()).filePath(QStringLiteral("elsewhere"));
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
  const QString linked = QDir(root.path()).filePath(QStringLiteral("linked"));
  ASSERT_TRUE(QDir().mkpath(linked));
  ASSERT_TRUE(QFile::link(elsewhere, QDir(linked).filePath(QStringLiteral("updates"))));
  EXPECT_TRUE(privateUpdateFolder(linked).isFailure());
  ASSERT_EQ(::stat(QFile::encodeName(elsewhere).constData(), &status), 0);
  // Still 0755: the mode was not tightened through the link.
  EXPECT_EQ(status.st_mode & 0777, 0755u);
}

}  // namespace
}  // namespace app::core
