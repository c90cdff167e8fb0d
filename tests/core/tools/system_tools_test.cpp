/*
 * Checks which installed programs are offered for a BinaryType. Each test lays out files in
 * folders of a temporary directory and passes those folders in a SystemToolSearch, whose second
 * field says whether PATH is searched too. One test changes PATH for the whole process, so the
 * fixture saves it before a test and restores it afterwards.
 */
#include "core/tools/system_tools.h"

#include "support/temp_dir.h"
#include "tools_test_support.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <cstdlib>

namespace app::core {
namespace {

using testing::versionTool;
using testing::writeToolFile;

class SystemToolsTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    savedPath_ = qgetenv("PATH");
  }
  void TearDown() override { qputenv("PATH", savedPath_); }
  QString folder(const QString& name) const { return tempDir().filePath(name); }

 private:
  QByteArray savedPath_;
};

TEST_F(SystemToolsTest, LooksInTheFixedFoldersThenOnThePath) {
  writeToolFile(folder(QStringLiteral("usr")), QStringLiteral("yt-dlp"), versionTool("2023.03.04"));
  writeToolFile(folder(QStringLiteral("home")), QStringLiteral("yt-dlp"), versionTool("2024.01.01"));
  writeToolFile(folder(QStringLiteral("relative")), QStringLiteral("yt-dlp"), versionTool("2024.01.01"));
  // PATH holds home, a relative entry, an empty one and usr. The fixed folder is searched first,
  // so usr/yt-dlp leads, and its second hit through PATH is dropped: two results.
  qputenv("PATH", (folder(QStringLiteral("home")) + QStringLiteral(":relative::") + folder(QStringLiteral("usr"))).toLocal8Bit());

  const SystemToolSearch search{{folder(QStringLiteral("usr")), folder(QStringLiteral("missing"))}, true};
  // The same file reached twice is listed once; a relative PATH entry never supplies a tool.
  EXPECT_EQ(systemToolCandidates(BinaryType::ytDlp, search),
            (QStringList{folder(QStringLiteral("usr/yt-dlp")), folder(QStringLiteral("home/yt-dlp"))}));
  EXPECT_EQ(systemToolCandidates(BinaryType::ytDlp, {{folder(QStringLiteral("usr"))}, false}),
            QStringList{folder(QStringLiteral("usr/yt-dlp"))});
  EXPECT_TRUE(systemToolCandidates(BinaryType::ytDlp, SystemToolSearch::none()).isEmpty());
}

TEST_F(SystemToolsTest, SkipsWhatIsNotAnExecutableFile) {
  tempDir().writeFile(QStringLiteral("bin/gallery-dl"), "not executable");
  // A directory normally has its execute bit set, so that bit alone is not enough; the entry has
  // to be a file.
  QDir().mkpath(folder(QStringLiteral("bin/ffmpeg")));
  EXPECT_TRUE(systemToolCandidates(BinaryType::galleryDl, {{folder(QStringLiteral("bin"))}, false}).isEmpty());
  EXPECT_TRUE(systemToolCandidates(BinaryType::ffmpeg, {{folder(QStringLiteral("bin"))}, false}).isEmpty());
}

TEST_F(SystemToolsTest, TheJavaScriptRuntimeIsDenoBeforeNode) {
  writeToolFile(folder(QStringLiteral("a")), QStringLiteral("node"), versionTool("v20.0.0"));
  writeToolFile(folder(QStringLiteral("b")), QStringLiteral("deno"), versionTool("deno 2.0.0"));
  // Gives the same file a second name. The result lists a/node once, and deno from the later
  // folder stands ahead of it, so the order of names counts before the order of folders.
  ASSERT_TRUE(QFile::link(folder(QStringLiteral("a/node")), folder(QStringLiteral("a/nodejs"))));
  const SystemToolSearch search{{folder(QStringLiteral("a")), folder(QStringLiteral("b"))}, false};
  EXPECT_EQ(systemToolCandidates(BinaryType::deno, search),
            (QStringList{folder(QStringLiteral("b/deno")), folder(QStringLiteral("a/node"))}));
  EXPECT_EQ(javaScriptRuntimeKind(folder(QStringLiteral("a/nodejs"))), QStringLiteral("node"));
  EXPECT_EQ(systemToolNames(BinaryType::ffmpeg), QStringList{QStringLiteral("ffmpeg")});
}

}  // namespace
}  // namespace app::core
