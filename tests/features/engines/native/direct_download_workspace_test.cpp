/*
 * Exercises the private folder in which a direct download collects its bytes before the finished
 * file enters the save folder. Opening makes or reuses the folder and names the transfer file
 * inside it. Promotion then moves that file to the wanted name, or to a numbered one if the name
 * is taken. A marker in the folder can record the kept file's name, and a successful promotion
 * clears it. File names are checked both on opening and on promotion, since both build paths from
 * them.
 */
#include "features/engines/public/native/direct_download_workspace.h"

#include "core/config/brand_config.h"
#include "core/files/files_test_helpers.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace app::engines {
namespace {

using testing::awaitTask;
using testing::entryExists;
using testing::readBytes;
using testing::writeBytes;

class DirectDownloadWorkspaceTest : public testing::TempDirTest {
 protected:
  QString saveFolder() const { return tempDir().filePath(QStringLiteral("save")); }
  QString inSave(const QString& name) const { return QDir(saveFolder()).filePath(name); }

  // A failed open is recorded as a test failure but doesn't stop the test, and the caller then
  // gets a workspace with empty paths. Pass existing to reuse a folder instead of making a new
  // one.
  DirectDownloadWorkspace open(const QString& fileName, bool copyLegacy = false,
                               std::optional<QString> existing = std::nullopt, qint64 id = 7) {
    const core::Result<DirectDownloadWorkspace> opened =
        awaitTask(DirectDownloadWorkspace::open(copyLegacy, id, fileName, existing, saveFolder()));
    EXPECT_TRUE(opened.isSuccess()) << opened.toString().toStdString();
    return opened.isSuccess() ? opened.dataOrThrow() : DirectDownloadWorkspace{};
  }
};

TEST_F(DirectDownloadWorkspaceTest, OpensAHiddenBrandedFolderInsideTheSaveFolder) {
  // The fixture never creates the save folder, so opening has to make it along with the workspace.
  const DirectDownloadWorkspace workspace = open(QStringLiteral("clip.mp4"));
  const QFileInfo folder(workspace.directory);
  EXPECT_TRUE(folder.isDir());
  // absolutePath() of a QFileInfo leaves out the last part, so this compares the workspace's
  // parent with the save folder.
  EXPECT_EQ(folder.absolutePath(), QDir(saveFolder()).absolutePath());
  // The 7 is the default id of the helper above. The dash after it ends the id, and the random
  // part follows.
  const QString prefix = QLatin1Char('.') + core::BrandConfig::current().brandWord().toLower() +
                         QStringLiteral("-direct-7-");
  EXPECT_TRUE(folder.fileName().startsWith(prefix)) << folder.fileName().toStdString();
  EXPECT_GT(folder.fileName().size(), prefix.size()) << "a random suffix keeps workspaces apart";
  EXPECT_EQ(workspace.transferFile, QDir(workspace.directory).filePath(QStringLiteral("transfer.mp4")));
  EXPECT_FALSE(entryExists(workspace.transferFile));

  // The transfer file takes only the extension from the wanted name, so README, which has none,
  // gives plain "transfer".
  EXPECT_EQ(open(QStringLiteral("README")).transferFile.section(QLatin1Char('/'), -1), QStringLiteral("transfer"));
  EXPECT_NE(open(QStringLiteral("clip.mp4")).directory, workspace.directory);
}

TEST_F(DirectDownloadWorkspaceTest, CopiesAPartialAtTheFinalNameOnlyIntoANewWorkspace) {
  writeBytes(inSave(QStringLiteral("clip.mp4")), QByteArray(1000, 'p'));
  // The file at the final name is taken as the start of the transfer and is copied, not moved, so
  // the user's file survives.
  const DirectDownloadWorkspace fresh = open(QStringLiteral("clip.mp4"), /*copyLegacy=*/true);
  EXPECT_EQ(readBytes(fresh.transferFile), QByteArray(1000, 'p'));
  EXPECT_EQ(readBytes(inSave(QStringLiteral("clip.mp4"))), QByteArray(1000, 'p')) << "the original stays";

  // This folder doesn't exist yet. Opening creates it under exactly the given path, without adding
  // a random suffix.
  const QString reused = tempDir().filePath(QStringLiteral("save/.kept"));
  const DirectDownloadWorkspace again = open(QStringLiteral("clip.mp4"), /*copyLegacy=*/true, reused);
  EXPECT_EQ(again.directory, reused);
  EXPECT_TRUE(QFileInfo(reused).isDir());
  // A reused workspace may hold its own progress, so the copy is skipped even though copyLegacy is
  // true and clip.mp4 is still there.
  EXPECT_FALSE(entryExists(again.transferFile)) << "a given workspace never takes the final file";

  const DirectDownloadWorkspace noCopy = open(QStringLiteral("clip.mp4"), /*copyLegacy=*/false);
  EXPECT_FALSE(entryExists(noCopy.transferFile));
}

TEST_F(DirectDownloadWorkspaceTest, PartialBytesCountTheTransferFileAndItsPieces) {
  const DirectDownloadWorkspace workspace = open(QStringLiteral("clip.mp4"));
  // An existing workspace without data counts as 0 bytes, which differs from the missing folder
  // below, where there is no answer at all.
  EXPECT_EQ(awaitTask(DirectDownloadWorkspace::partialBytes(QStringLiteral("clip.mp4"), workspace.directory)), 0);

  QDir dir(workspace.directory);
  writeBytes(dir.filePath(QStringLiteral("transfer.mp4")), QByteArray(100, 'a'));
  writeBytes(dir.filePath(QStringLiteral("transfer.mp4.part0")), QByteArray(50, 'b'));
  writeBytes(dir.filePath(QStringLiteral("transfer.mp4.part1")), QByteArray(25, 'c'));
  // This name starts like a piece, but "partial" is not "part" followed by a number. Neither it
  // nor the file with another extension may be counted.
  writeBytes(dir.filePath(QStringLiteral("transfer.mp4.partial")), QByteArray(1000, 'x'));
  writeBytes(dir.filePath(QStringLiteral("transfer.mkv")), QByteArray(1000, 'x'));
  // A folder can bear a piece's name too, and it adds nothing to the sum.
  ASSERT_TRUE(dir.mkdir(QStringLiteral("transfer.mp4.part2")));
  // 100 for the transfer file, 50 for part0 and 25 for part1 make 175.
  EXPECT_EQ(awaitTask(DirectDownloadWorkspace::partialBytes(QStringLiteral("clip.mp4"), workspace.directory)), 175);

  EXPECT_EQ(awaitTask(DirectDownloadWorkspace::partialBytes(QStringLiteral("clip.mp4"),
                                                            tempDir().filePath(QStringLiteral("missing")))),
            std::nullopt);
}

TEST_F(DirectDownloadWorkspaceTest, PromotesWithoutReplacingAndNumbersTakenNames) {
  writeBytes(inSave(QStringLiteral("clip.mp4")), "first");
  writeBytes(inSave(QStringLiteral("clip (1).mp4")), "second");
  const DirectDownloadWorkspace workspace = open(QStringLiteral("clip.mp4"));
  writeBytes(workspace.transferFile, "new bytes");
  // The marker is set beforehand so that its absence after the promotion proves it was cleared and
  // not merely never written.
  ASSERT_TRUE(awaitTask(workspace.markPromoted(inSave(QStringLiteral("old.mp4")))).isSuccess());

  const core::Result<QString> promoted = awaitTask(workspace.promote(saveFolder(), QStringLiteral("clip.mp4")));
  ASSERT_TRUE(promoted.isSuccess()) << promoted.toString().toStdString();
  // clip.mp4 and clip (1).mp4 are taken, so the first free number is 2, placed before the
  // extension.
  EXPECT_EQ(promoted.dataOrThrow(), inSave(QStringLiteral("clip (2).mp4")));
  EXPECT_EQ(readBytes(promoted.dataOrThrow()), QByteArray("new bytes"));
  EXPECT_EQ(readBytes(inSave(QStringLiteral("clip.mp4"))), QByteArray("first"));
  EXPECT_EQ(readBytes(inSave(QStringLiteral("clip (1).mp4"))), QByteArray("second"));
  // The bytes were moved out of the workspace, not copied.
  EXPECT_FALSE(entryExists(workspace.transferFile));
  EXPECT_EQ(awaitTask(DirectDownloadWorkspace::promotedFilename(workspace.directory)), std::nullopt)
      << "promotion clears the marker";

  // A name without extension counts the same way.
  writeBytes(inSave(QStringLiteral("notes")), "taken");
  const DirectDownloadWorkspace plain = open(QStringLiteral("notes"));
  writeBytes(plain.transferFile, "x");
  EXPECT_EQ(awaitTask(plain.promote(saveFolder(), QStringLiteral("notes"))).dataOrNull(),
            inSave(QStringLiteral("notes (1)")));
}

TEST_F(DirectDownloadWorkspaceTest, PromotionRefusesMissingOrEmptyOutput) {
  const DirectDownloadWorkspace workspace = open(QStringLiteral("clip.mp4"));
  // The first round has no transfer file at all and the second has one of zero bytes. Both must
  // give the same error.
  for (const bool empty : {false, true}) {
    if (empty) writeBytes(workspace.transferFile, QByteArray());
    const core::Result<QString> promoted = awaitTask(workspace.promote(saveFolder(), QStringLiteral("clip.mp4")));
    ASSERT_TRUE(promoted.isFailure());
    EXPECT_TRUE(promoted.exceptionOrNull()->toString().contains(QLatin1String("Direct output is missing or empty")))
        << promoted.toString().toStdString();
  }
  // A refused promotion must not leave a reserved or empty file at the final name.
  EXPECT_FALSE(entryExists(inSave(QStringLiteral("clip.mp4"))));
}

TEST_F(DirectDownloadWorkspaceTest, FileNamesMustStayInsideTheSaveFolder) {
  // This file lies one level above the save folder, just where "../victim.txt" would lead.
  writeBytes(tempDir().filePath(QStringLiteral("victim.txt")), "keep");
  const DirectDownloadWorkspace workspace = open(QStringLiteral("clip.mp4"));
  writeBytes(workspace.transferFile, "payload");
  // The list covers parent and absolute paths, subfolders, the dot names, an empty name, a hidden
  // name and a backslash, which is a separator on Windows.
  for (const char* name : {"../victim.txt", "sub/clip.mp4", "/etc/passwd", "..", ".", "", ".hidden.mp4",
                           "a\\b.mp4"}) {
    SCOPED_TRACE(name);
    const QString fileName = QString::fromUtf8(name);
    EXPECT_TRUE(DirectDownloadWorkspace::refusedFileName(fileName).has_value());
    EXPECT_TRUE(awaitTask(DirectDownloadWorkspace::open(false, 7, fileName, std::nullopt, saveFolder())).isFailure());
    EXPECT_TRUE(awaitTask(workspace.promote(saveFolder(), fileName)).isFailure());
  }
  EXPECT_EQ(readBytes(tempDir().filePath(QStringLiteral("victim.txt"))), QByteArray("keep"));
  // The refusal comes before the move, so the transfer file keeps its content and can still be
  // promoted under a valid name.
  EXPECT_EQ(readBytes(workspace.transferFile), QByteArray("payload"));
  // Spaces, brackets and non-ASCII letters are ordinary in titles and must pass.
  EXPECT_FALSE(DirectDownloadWorkspace::refusedFileName(QStringLiteral("Ünïcode clip (1).mp4")).has_value());
}

TEST_F(DirectDownloadWorkspaceTest, TheMarkerNamesTheKeptFile) {
  const DirectDownloadWorkspace workspace = open(QStringLiteral("clip.mp4"));
  EXPECT_EQ(awaitTask(DirectDownloadWorkspace::promotedFilename(workspace.directory)), std::nullopt);
  // A full path goes in, but only the file name comes back out.
  ASSERT_TRUE(awaitTask(workspace.markPromoted(inSave(QStringLiteral("clip (3).mp4")))).isSuccess());
  EXPECT_EQ(awaitTask(DirectDownloadWorkspace::promotedFilename(workspace.directory)),
            QStringLiteral("clip (3).mp4"));

  const QString marker = QDir(workspace.directory).filePath(QStringLiteral(".promoted"));
  // The marker is a plain file that may hold anything when it is read. Empty content, or a name
  // that leads out of the folder, counts as no marker.
  for (const QByteArray& content : {QByteArray(), QByteArray("../outside.mp4")}) {
    writeBytes(marker, content);
    EXPECT_EQ(awaitTask(DirectDownloadWorkspace::promotedFilename(workspace.directory)), std::nullopt)
        << content.constData();
  }
}

TEST_F(DirectDownloadWorkspaceTest, OwnsOnlyItsDownloadsFoldersDirectlyInTheSaveFolder) {
  const QString prefix = QLatin1Char('.') + core::BrandConfig::current().brandWord().toLower() +
                         QStringLiteral("-direct-");
  // These paths are never created by the test, so the answer has to come from the paths
  // themselves.
  const QString save = QStringLiteral("/media/save");
  EXPECT_TRUE(DirectDownloadWorkspace::isOwnWorkspace(7, save, save + QLatin1Char('/') + prefix + QStringLiteral("7-ab12")));
  // A trailing slash on either path makes no difference.
  EXPECT_TRUE(DirectDownloadWorkspace::isOwnWorkspace(7, save + QLatin1Char('/'),
                                                      save + QLatin1Char('/') + prefix + QStringLiteral("7-ab12/")));
  // Id 71 begins with the same digit as id 7. Only the dash after the id tells them apart, so a
  // comparison without it would claim another download's folder.
  EXPECT_FALSE(DirectDownloadWorkspace::isOwnWorkspace(7, save, save + QLatin1Char('/') + prefix + QStringLiteral("71-ab12")));
  EXPECT_FALSE(DirectDownloadWorkspace::isOwnWorkspace(7, save, QStringLiteral("/media/other/") + prefix + QStringLiteral("7-ab12")));
  EXPECT_FALSE(DirectDownloadWorkspace::isOwnWorkspace(
      7, save, save + QStringLiteral("/sub/") + prefix + QStringLiteral("7-ab12")));
  // Without the dash and suffix after the id the name isn't one that opening would make.
  EXPECT_FALSE(DirectDownloadWorkspace::isOwnWorkspace(7, save, save + QStringLiteral("/") + prefix + QStringLiteral("7")));
}

}  // namespace
}  // namespace app::engines
