/*
 * Checks where the media tools live on disk and how older or staged files are brought into that
 * layout. The fixture builds small trees under a temporary folder, runs a layout function on them,
 * and compares the returned counts, flag or path with what is left on disk. A tool appears either
 * as a plain program with `.bak`, `.retired-` and `.version.json` files beside it, or as a
 * `.bundle` pointer to a build under `.bundles`. Many files hold a short marker text, so a check
 * can tell which copy survived.
 */
#include "core/tools/tool_layout.h"

#include "tools_test_support.h"

#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

namespace app::core {
namespace {

using testing::TempDirTest;

// Returns a marker instead of an empty array when the file cannot be opened, so a missing file
// never compares equal to an empty one.
QByteArray contentOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The path is cleaned before the suffix is added: with the trailing slash kept, `tarnu/` would
// give `tarnu/.tools/bin`, a folder inside the data folder instead of beside it.
TEST(MediaToolsBinDirTest, IsTheSiblingFolderOfTheDataFolder) {
  EXPECT_EQ(mediaToolsBinDir(QStringLiteral("/home/u/.local/share/tarnu")), QStringLiteral("/home/u/.local/share/tarnu.tools/bin"));
  EXPECT_EQ(mediaToolsBinDir(QStringLiteral("/home/u/.local/share/tarnu/")), QStringLiteral("/home/u/.local/share/tarnu.tools/bin"));
  EXPECT_EQ(mediaToolsBinDir(QStringLiteral("/home/u/x/../share//tarnu")), QStringLiteral("/home/u/share/tarnu.tools/bin"));
  EXPECT_EQ(legacyMacMediaToolsBinDir(QStringLiteral("/d/tarnu/")), QStringLiteral("/d/tarnu/bin"));
  // Four different counts make a swapped pair of fields visible. The extra parentheses keep the
  // commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((MediaToolsMoveResult{1, 2, 3, 4}.toProperties()),
            (QMap<QString, QString>{{QStringLiteral("moved"), QStringLiteral("1")},
                                    {QStringLiteral("replaced"), QStringLiteral("2")},
                                    {QStringLiteral("removed"), QStringLiteral("3")},
                                    {QStringLiteral("failed"), QStringLiteral("4")}}));
}

class ToolLayoutTest : public TempDirTest {
 protected:
  QString tools() const { return tempDir().filePath(QStringLiteral("data.tools/bin")); }
  QString legacy() const { return tempDir().filePath(QStringLiteral("data/bin")); }
  // Returns the written file's path, which several tests keep as the live or kept program. The
  // default content serves tests where only existence matters.
  QString write(const QString& relative, const QByteArray& content = "x") const { return tempDir().writeFile(relative, content); }
};

// Counts are per top-level entry: `yt-dlp` and the whole `deno.bundles` tree make 2 moved, and
// `ffmpeg`, whose place is already taken, makes 1 replaced.
TEST_F(ToolLayoutTest, MovesTheLegacyFolderIntoTheToolFolder) {
  write(QStringLiteral("data/bin/yt-dlp"), "legacy yt-dlp");
  write(QStringLiteral("data/bin/ffmpeg"), "legacy ffmpeg");
  write(QStringLiteral("data/bin/deno.bundles/1/deno"), "legacy deno");
  write(QStringLiteral("data.tools/bin/ffmpeg"), "current ffmpeg");

  const MediaToolsMoveResult result = moveLegacyMacMediaTools(legacy(), tools());
  EXPECT_EQ(result, (MediaToolsMoveResult{2, 1, 0, 0}));
  EXPECT_EQ(contentOf(tools() + QStringLiteral("/yt-dlp")), "legacy yt-dlp");
  // On a name clash the copy in the tool folder wins and the legacy one is discarded.
  EXPECT_EQ(contentOf(tools() + QStringLiteral("/ffmpeg")), "current ffmpeg");
  EXPECT_EQ(contentOf(tools() + QStringLiteral("/deno.bundles/1/deno")), "legacy deno");
  EXPECT_FALSE(QFileInfo::exists(legacy()));
}

// `sub` exists on both sides with different files, yet it counts as one clash like `yt-dlp`,
// giving 0 moved and 2 replaced. What the tool folder already had in `sub` stays.
TEST_F(ToolLayoutTest, EmptiesALegacyFolderWhoseEntriesAreAllThere) {
  write(QStringLiteral("data/bin/yt-dlp"));
  write(QStringLiteral("data/bin/sub/file"));
  write(QStringLiteral("data.tools/bin/yt-dlp"));
  write(QStringLiteral("data.tools/bin/sub/other"));
  EXPECT_EQ(moveLegacyMacMediaTools(legacy(), tools()), (MediaToolsMoveResult{0, 2, 0, 0}));
  EXPECT_FALSE(QFileInfo::exists(legacy()));
  EXPECT_TRUE(QFileInfo::exists(tools() + QStringLiteral("/sub/other")));
}

TEST_F(ToolLayoutTest, NothingOrAFileAtTheLegacyPath) {
  EXPECT_EQ(moveLegacyMacMediaTools(legacy(), tools()), MediaToolsMoveResult{});
  // Source and target are the same folder, spelled with and without a trailing slash; the expected
  // result is all zeros.
  EXPECT_EQ(moveLegacyMacMediaTools(tools(), tools() + QStringLiteral("/")), MediaToolsMoveResult{});

  // A plain file in the folder's place holds no tools, so it is deleted and counted as removed,
  // the third field.
  write(QStringLiteral("data/bin"), "a file where the folder was");
  EXPECT_EQ(moveLegacyMacMediaTools(legacy(), tools()), (MediaToolsMoveResult{0, 0, 1, 0}));
  EXPECT_FALSE(QFileInfo::exists(legacy()));
}

// Folder names under `.update` are compared as numbers: 17 beats 5, although "5" sorts after "17"
// as text. 99 is higher but holds no `yt-dlp`, and `x100` is not a number, so neither is a
// candidate.
TEST_F(ToolLayoutTest, TakesTheNewestStagedUpdateLive) {
  const QString live = write(QStringLiteral("data.tools/bin/yt-dlp"), "old");
  write(QStringLiteral("data.tools/bin/yt-dlp.version.json"), "old note");
  write(QStringLiteral("data.tools/bin/.update/5/yt-dlp"), "five");
  write(QStringLiteral("data.tools/bin/.update/17/yt-dlp"), "seventeen");
  write(QStringLiteral("data.tools/bin/.update/17/yt-dlp.version.json"), "seventeen note");
  write(QStringLiteral("data.tools/bin/.update/99/other"), "no yt-dlp here");
  write(QStringLiteral("data.tools/bin/.update/x100/yt-dlp"), "not a number");

  EXPECT_TRUE(takeStagedYtDlpUpdateLive(tools(), live));
  EXPECT_EQ(contentOf(live), "seventeen");
  // The note travels with its program; otherwise the new program would sit beside the old one's
  // version.
  EXPECT_EQ(contentOf(live + QStringLiteral(".version.json")), "seventeen note");
  EXPECT_FALSE(QFileInfo::exists(tools() + QStringLiteral("/.update")));
}

// There is no live program here, only its note, and the staged one still goes live. The old note
// describes another program, so it is dropped when the update brings none.
TEST_F(ToolLayoutTest, AStagedUpdateWithoutANoteDropsTheLiveNote) {
  const QString live = tools() + QStringLiteral("/yt-dlp");
  write(QStringLiteral("data.tools/bin/yt-dlp.version.json"), "old note");
  write(QStringLiteral("data.tools/bin/.update/3/yt-dlp"), "three");
  EXPECT_TRUE(takeStagedYtDlpUpdateLive(tools(), live));
  EXPECT_EQ(contentOf(live), "three");
  EXPECT_FALSE(QFileInfo::exists(live + QStringLiteral(".version.json")));

  // Nothing usable staged: the folder still goes.
  write(QStringLiteral("data.tools/bin/.update/4/readme"));
  EXPECT_FALSE(takeStagedYtDlpUpdateLive(tools(), live));
  EXPECT_EQ(contentOf(live), "three");
  EXPECT_FALSE(QFileInfo::exists(tools() + QStringLiteral("/.update")));
}

// Adopting is a move: the `.bak` file is gone afterwards. With the program in place the call
// returns false and the program's content stays.
TEST_F(ToolLayoutTest, AdoptsABackupOnlyWhenTheProgramIsMissing) {
  const QString program = tools() + QStringLiteral("/ffmpeg");
  write(QStringLiteral("data.tools/bin/ffmpeg.bak"), "backup");
  EXPECT_TRUE(adoptBackupProgram(program));
  EXPECT_EQ(contentOf(program), "backup");
  EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral(".bak")));

  write(QStringLiteral("data.tools/bin/ffmpeg.bak"), "second backup");
  EXPECT_FALSE(adoptBackupProgram(program));
  EXPECT_EQ(contentOf(program), "backup");
}

TEST_F(ToolLayoutTest, AcceptsOnlyWellFormedBundlePointers) {
  write(QStringLiteral("data.tools/bin/yt-dlp.bundles/b1/yt-dlp_linux"), "program");
  write(QStringLiteral("data.tools/bin/yt-dlp.bundles/b1/_internal/base_library.zip"), "runtime");
  write(QStringLiteral("data.tools/bin/yt-dlp.bundles/b2/yt-dlp_linux"), "program without runtime");
  // This build is complete, so the leading dot of its folder name is the one thing that can refuse
  // it below.
  write(QStringLiteral("data.tools/bin/yt-dlp.bundles/.hidden/yt-dlp_linux"), "program");
  write(QStringLiteral("data.tools/bin/yt-dlp.bundles/.hidden/_internal/base_library.zip"), "runtime");

  const QString pointer = QStringLiteral("data.tools/bin/yt-dlp.bundle");
  write(pointer, R"({"folder":"b1","executable":"yt-dlp_linux"})");
  EXPECT_EQ(bundleProgram(tools(), BinaryType::ytDlp), tools() + QStringLiteral("/yt-dlp.bundles/b1/yt-dlp_linux"));

  // Names holding a path are refused even where they resolve to the valid build: `b1/../b1` is
  // `b1` again. Wrong types, a missing key and text that is no JSON object also yield no program.
  const QByteArray refused[] = {
      R"({"folder":"b2","executable":"yt-dlp_linux"})",     // runtime missing
      R"({"folder":".hidden","executable":"yt-dlp_linux"})",  // begins with a dot
      R"({"folder":"b1/../b1","executable":"yt-dlp_linux"})",
      R"({"folder":"b1","executable":"../b1/yt-dlp_linux"})",
      R"({"folder":"b1","executable":".."})",
      R"({"folder":"b1","executable":"missing"})",
      R"({"folder":"b1"})",
      R"({"folder":1,"executable":"yt-dlp_linux"})",
      R"(["b1","yt-dlp_linux"])",
      "garbage",
  };
  for (const QByteArray& text : refused) {
    write(pointer, text);
    EXPECT_EQ(bundleProgram(tools(), BinaryType::ytDlp), std::nullopt) << text.constData();
  }
  EXPECT_TRUE(isBundleProgram(tools(), BinaryType::ytDlp, tools() + QStringLiteral("/yt-dlp.bundles/b1/yt-dlp_linux")));
  EXPECT_FALSE(isBundleProgram(tools(), BinaryType::ytDlp, tools() + QStringLiteral("/yt-dlp")));
  // `yt-dlp.bundles-old` begins with the same text as the bundles folder, so the match has to end
  // at a path separator. With an empty tool folder, plain joining would make the next path match
  // as well.
  EXPECT_FALSE(isBundleProgram(tools(), BinaryType::ytDlp, tools() + QStringLiteral("/yt-dlp.bundles-old/b1/x")));
  EXPECT_FALSE(isBundleProgram(QString(), BinaryType::ytDlp, QStringLiteral("/yt-dlp.bundles/b1/x")));
}

TEST_F(ToolLayoutTest, CleanUpsRemoveWhatTheRegisteredBuildReplaced) {
  const QString kept = write(QStringLiteral("data.tools/bin/yt-dlp.bundles/new/yt-dlp_linux"));
  write(QStringLiteral("data.tools/bin/yt-dlp.bundles/old/yt-dlp_linux"));
  write(QStringLiteral("data.tools/bin/yt-dlp"));
  write(QStringLiteral("data.tools/bin/yt-dlp.bak"));
  write(QStringLiteral("data.tools/bin/yt-dlp.version.json"));
  // The path passed as kept decides which build folder stays. The other build, the plain program,
  // its backup and its note all go.
  dropReplacedBuilds(tools(), BinaryType::ytDlp, kept);
  EXPECT_TRUE(QFileInfo::exists(kept));
  EXPECT_EQ(QDir(tools()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QStringLiteral("yt-dlp.bundles")});
  EXPECT_EQ(QDir(tools() + QStringLiteral("/yt-dlp.bundles")).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{QStringLiteral("new")});

  const QString program = write(QStringLiteral("data.tools/bin/ffmpeg"));
  write(QStringLiteral("data.tools/bin/ffmpeg.bak"));
  write(QStringLiteral("data.tools/bin/ffmpeg.retired-1"));
  write(QStringLiteral("data.tools/bin/ffmpeg.retired-abc"));
  write(QStringLiteral("data.tools/bin/ffmpeg.bundle"));
  write(QStringLiteral("data.tools/bin/ffmpeg.bundles/1/ffmpeg"));
  write(QStringLiteral("data.tools/bin/ffprobe.retired-1"));
  // Between them the two calls remove the backup, both `.retired-` files, whether the ending is a
  // number or not, the pointer and the bundles folder. `ffprobe.retired-1` stays because it
  // belongs to another program.
  dropStaleBackups(program);
  dropRetiredBundles(tools(), BinaryType::ffmpeg);
  QStringList left = QDir(tools()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  // The first half of the test left this folder in place, so it is taken out before comparing.
  left.removeAll(QStringLiteral("yt-dlp.bundles"));
  EXPECT_EQ(left, (QStringList{QStringLiteral("ffmpeg"), QStringLiteral("ffprobe.retired-1")}));
}

}  // namespace
}  // namespace app::core
