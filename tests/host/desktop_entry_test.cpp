/*
 * Checks the desktop entry in three stages: how a program path is written on an Exec line, the
 * text of the whole entry, and when the file on disk is replaced. The first two work on strings
 * alone; the last uses a temporary folder.
 */
#include "host/desktop_entry.h"
#include "support/temp_dir.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace app::host {
namespace {

// The layers multiply: the one backslash in /x/back\slash becomes two by quoting and four by
// string escaping. A percent sign is doubled but needs no quotes, so only the path with a space
// beside it gets them.
TEST(DesktopExecArgument, QuotesReservedCharactersAndEscapesPercentAndBackslash) {
  struct Case {
    const char* argument;
    const char* exec;
  };
  // The entry's text: string escapes (\\) over the quoting rules (\" \` \$ \\) over %%.
  const Case cases[] = {
      {"/opt/tarnu/bin/tarnu", "/opt/tarnu/bin/tarnu"},
      {"/home/a b/tarnu", R"("/home/a b/tarnu")"},
      {"/home/it's/tarnu", R"("/home/it's/tarnu")"},
      {R"(/x/"q"/tarnu)", R"("/x/\\"q\\"/tarnu")"},
      {"/x/100%/tarnu", "/x/100%%/tarnu"},
      {"/x/50% off/tarnu", R"("/x/50%% off/tarnu")"},
      {R"(/x/back\slash)", R"("/x/back\\\\slash")"},
      {"/x/$HOME/`id`", R"("/x/\\$HOME/\\`id\\`")"},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(desktopExecArgument(QString::fromUtf8(item.argument)), QString::fromUtf8(item.exec)) << item.argument;
  }
}

TEST(DesktopEntryText, OpensTheSchemeWithTheLinkAndOffersBothActions) {
  const QString text = desktopEntryText({QStringLiteral("/home/a b/tarnu"), QStringLiteral("Tarnu"),
                                         QStringLiteral("tarnu"), QStringLiteral("tarnu"),
                                         QStringLiteral("Download Selected Link"), QStringLiteral("Settings")});
  EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
  // The line feed at the end of each expected line makes sure that nothing follows it, such as a
  // %u after an action's switch.
  for (const char* line : {"Exec=\"/home/a b/tarnu\" %u\n", "MimeType=x-scheme-handler/tarnu;\n",
                           "Exec=\"/home/a b/tarnu\" --download-selection\n",
                           "Exec=\"/home/a b/tarnu\" --settings\n"}) {
    EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();
  }
}

class DesktopEntryFileTest : public testing::TempDirTest {};

TEST_F(DesktopEntryFileTest, IsWrittenWhenAbsentOrStaleAndOtherwiseLeftAlone) {
  const QString path = tempDir().filePath(QStringLiteral("data/applications/com.tarnu.app.desktop"));
  EXPECT_EQ(writeDesktopEntryIfStale(path, QStringLiteral("[Desktop Entry]\nName=A\n")), DesktopEntryWrite::written);
  const QDateTime written = QFileInfo(path).lastModified();
  // The inode reveals a file that was replaced by a new one with equal text, even if both were
  // written within one tick of the clock.
  const ino_t inode = [&] {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_ino;
  }();
  EXPECT_EQ(writeDesktopEntryIfStale(path, QStringLiteral("[Desktop Entry]\nName=A\n")), DesktopEntryWrite::unchanged);
  struct stat after {};
  ::stat(QFile::encodeName(path).constData(), &after);
  EXPECT_EQ(after.st_ino, inode);
  EXPECT_EQ(QFileInfo(path).lastModified(), written);

  // Only the name differs and the length is the same, so comparing sizes would not be enough to
  // find the file stale.
  EXPECT_EQ(writeDesktopEntryIfStale(path, QStringLiteral("[Desktop Entry]\nName=B\n")), DesktopEntryWrite::written);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("[Desktop Entry]\nName=B\n"));
}

}  // namespace
}  // namespace app::host
