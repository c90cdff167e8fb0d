/*
 * Checks how a tool program is judged usable, by running small fake tools as real processes
 * through `runToolProgram`. Programs the app manages must pass a size floor, an execute bit and,
 * for ffmpeg, a trial run and a sound ffprobe in the same folder. Tools of the system are judged
 * by the version they print instead. The tests block on each coroutine with `QCoro::waitFor`, so a
 * fake tool that hangs takes as long as the limit passed in; those tests pass short limits.
 */
#include "core/tools/tool_validation.h"

#include "support/temp_dir.h"
#include "tools_test_support.h"

#include <QCoro/QCoroTask>

#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::core {
namespace {

using namespace std::chrono_literals;
using testing::FakeTool;
using testing::versionTool;
using testing::writeToolFile;

class ToolValidationTest : public testing::TempDirTest {
 protected:
  QString folder() const { return tempDir().path(); }
  // Waits for the coroutine and returns its verdict as a plain bool. The limit applies to the
  // programs that the check starts.
  bool validate(BinaryType type, const QString& path, std::chrono::milliseconds limit = 5s) const {
    return QCoro::waitFor(validateManagedProgram(type, path, runToolProgram, limit));
  }
};

TEST_F(ToolValidationTest, ASizeFloorGuardsDownloadedPrograms) {
  // The floor is inclusive: 1,499,999 bytes fail, and the same file passes once it has grown by
  // one byte to 1,500,000.
  const QString short_ = writeToolFile(folder(), QStringLiteral("yt-dlp"), versionTool("2024.01.01"), 1'499'999);
  EXPECT_FALSE(validate(BinaryType::ytDlp, short_));
  ASSERT_TRUE(QFile::resize(short_, 1'500'000));
  EXPECT_TRUE(validate(BinaryType::ytDlp, short_));
  EXPECT_FALSE(validate(BinaryType::ytDlp, folder() + QStringLiteral("/missing")));
}

TEST_F(ToolValidationTest, NeedsAnExecuteBit) {
  // The size stays the same throughout, so the permissions alone decide. The owner's execute bit
  // is enough.
  const QString program = writeToolFile(folder(), QStringLiteral("gallery-dl"), versionTool("1.0.0"), 5'000'000);
  const auto readWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
  ASSERT_TRUE(QFile::setPermissions(program, readWrite));
  EXPECT_FALSE(validate(BinaryType::galleryDl, program));
  ASSERT_TRUE(QFile::setPermissions(program, readWrite | QFileDevice::ExeOwner));
  EXPECT_TRUE(validate(BinaryType::galleryDl, program));
}

TEST_F(ToolValidationTest, FfmpegNeedsASoundFfprobeBesideIt) {
  const QString ffmpeg = writeToolFile(folder(), QStringLiteral("ffmpeg"), versionTool("ffmpeg version 6.0"), 10'000'000);
  EXPECT_FALSE(validate(BinaryType::ffmpeg, ffmpeg));  // no ffprobe
  // ffprobe has its own floor: 999,999 bytes fail and 1,000,000 pass, while ffmpeg itself stays
  // unchanged.
  const QString ffprobe = writeToolFile(folder(), QStringLiteral("ffprobe"), versionTool("ffprobe version 6.0"), 999'999);
  EXPECT_FALSE(validate(BinaryType::ffmpeg, ffmpeg));
  ASSERT_TRUE(QFile::resize(ffprobe, 1'000'000));
  EXPECT_TRUE(validate(BinaryType::ffmpeg, ffmpeg));

  // This ffprobe is large enough but exits with 127, so size alone does not make ffmpeg pass.
  FakeTool broken;
  broken.err("ffprobe: cannot load libavformat").exitCode = 127;
  writeToolFile(folder(), QStringLiteral("ffprobe"), broken, 1'000'000);
  EXPECT_FALSE(validate(BinaryType::ffmpeg, ffmpeg));
}

// `std::nullopt` means that there is no reason against the tool. Running out of time counts as
// that, so a slow machine does not cost the user a working ffmpeg.
TEST_F(ToolValidationTest, OnlyFfmpegIsRunAndAHangDoesNotDiscardIt) {
  FakeTool hanging;
  hanging.hang = true;
  const QString ffmpeg = writeToolFile(folder(), QStringLiteral("ffmpeg"), hanging, 10'000'000);
  writeToolFile(folder(), QStringLiteral("ffprobe"), versionTool("ffprobe version 6.0"), 1'000'000);
  EXPECT_EQ(QCoro::waitFor(toolExecutionCheck(BinaryType::ffmpeg, ffmpeg, runToolProgram, 500ms)), std::nullopt);
  EXPECT_TRUE(validate(BinaryType::ffmpeg, ffmpeg, 500ms));

  // Any other tool passes without being started, even one that would fail.
  FakeTool failing;
  // An exit code of 3 would be reported if the program were started, so the empty result shows
  // that it was not.
  failing.exitCode = 3;
  const QString ytDlp = writeToolFile(folder(), QStringLiteral("yt-dlp"), failing);
  EXPECT_EQ(QCoro::waitFor(toolExecutionCheck(BinaryType::ytDlp, ytDlp, runToolProgram, 500ms)), std::nullopt);
}

TEST_F(ToolValidationTest, ExecutionCheckReasons) {
  FakeTool failing;
  // The reason holds the exit code and the first error line, trimmed; the second line is left out.
  failing.err("  first problem  ").err("second problem").exitCode = 2;
  const QString broken = writeToolFile(folder(), QStringLiteral("ffmpeg"), failing);
  EXPECT_EQ(QCoro::waitFor(toolExecutionCheck(BinaryType::ffmpeg, broken, runToolProgram, 30s)),
            QStringLiteral("exit 2: first problem"));

  // A file the kernel cannot execute: the wrong-architecture reason.
  const QString foreign = tempDir().writeFile(QStringLiteral("foreign/ffmpeg"), QByteArray(64, '\x7f'));
  // The execute bit is set so that the start fails because of the file's content and not its
  // permissions.
  ASSERT_TRUE(QFile::setPermissions(foreign, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  const auto reason = QCoro::waitFor(toolExecutionCheck(BinaryType::ffmpeg, foreign, runToolProgram, 5s));
  ASSERT_TRUE(reason.has_value());
  EXPECT_TRUE(reason->startsWith(QStringLiteral("wrong architecture"))) << reason->toStdString();

  const auto missing = QCoro::waitFor(toolExecutionCheck(BinaryType::ffmpeg, folder() + QStringLiteral("/none"), runToolProgram, 5s));
  ASSERT_TRUE(missing.has_value());
  // Only the prefix is compared, because the text after it describes the system's own error.
  EXPECT_TRUE(missing->startsWith(QStringLiteral("process error: "))) << missing->toStdString();
}

// The fields are the error, then the version. A healthy tool fills the version, a failing one the
// error.
TEST_F(ToolValidationTest, StartCheckOfYtDlp) {
  FakeTool healthy = versionTool("2024.08.06");
  EXPECT_EQ(QCoro::waitFor(checkYtDlpStarts(writeToolFile(folder(), QStringLiteral("ok"), healthy), runToolProgram)),
            (YtDlpStartCheck{std::nullopt, QStringLiteral("2024.08.06")}));

  FakeTool longError;
  // Here the last error line that is not blank is reported, unlike the first one in the execution
  // check. Its 300 characters are cut to 200 and an ellipsis is added.
  longError.err("Traceback (most recent call last):").err(QByteArray(300, 'e')).err("   ").exitCode = 2;
  EXPECT_EQ(QCoro::waitFor(checkYtDlpStarts(writeToolFile(folder(), QStringLiteral("long"), longError), runToolProgram)),
            (YtDlpStartCheck{QStringLiteral("exit 2: ") + QString(200, u'e') + QStringLiteral("…"), std::nullopt}));

  FakeTool silent;
  silent.exitCode = 1;
  EXPECT_EQ(QCoro::waitFor(checkYtDlpStarts(writeToolFile(folder(), QStringLiteral("silent"), silent), runToolProgram)),
            (YtDlpStartCheck{QStringLiteral("exit 1"), std::nullopt}));

  // A hang fills neither field: the check reports no error and no version.
  FakeTool hanging;
  hanging.hang = true;
  EXPECT_EQ(QCoro::waitFor(checkYtDlpStarts(writeToolFile(folder(), QStringLiteral("hang"), hanging), runToolProgram, 300ms)),
            YtDlpStartCheck{});

  const YtDlpStartCheck missing = QCoro::waitFor(checkYtDlpStarts(folder() + QStringLiteral("/none"), runToolProgram));
  ASSERT_TRUE(missing.error.has_value());
  EXPECT_TRUE(missing.error->startsWith(QStringLiteral("it could not start: "))) << missing.error->toStdString();
  EXPECT_EQ(missing.version, std::nullopt);
}

TEST_F(ToolValidationTest, SystemToolsAreVerifiedByTheirVersionOutput) {
  struct Case {
    const char* name;
    FakeTool tool;
    bool passes;
    const char* reasonStart;
    // Generous, so a slow machine does not fail the cases that answer. The hanging case sets
    // 300ms, which its expected message gives back as 0.3s.
    std::chrono::milliseconds limit = 30s;
  };
  FakeTool garbage;
  // Control bytes and invalid UTF-8 have to end up as a reason, whose fixed start is all that is
  // compared.
  garbage.out("\x01\x02 Segmentation fault \xff\xfe");
  FakeTool empty;
  FakeTool failing;
  failing.err("ImportError: No module named yt_dlp").exitCode = 1;
  FakeTool hanging;
  hanging.hang = true;
  const Case cases[] = {
      {"dated", versionTool("2023.03.04"), true, ""},
      {"nightly", versionTool("2025.11.12.232949"), true, ""},
      {"garbage", garbage, false, "unexpected version output: "},
      {"wrong tool", versionTool("v20.1.0"), false, "unexpected version output: v20.1.0"},
      {"silent", empty, false, "no version output"},
      {"failing", failing, false, "exit 1: ImportError: No module named yt_dlp"},
      {"hanging", hanging, false, "did not answer within 0.3s", 300ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file carries the case's name, not the tool's, so the passed type alone decides which
    // version format is expected.
    const QString program = writeToolFile(folder(), QString::fromLatin1(c.name), c.tool);
    const SystemToolCheck check = QCoro::waitFor(verifySystemTool(BinaryType::ytDlp, program, runToolProgram, c.limit));
    EXPECT_EQ(check.passed(), c.passes) << check.reason.value_or(QString()).toStdString();
    if (!c.passes) {
      EXPECT_TRUE(check.reason.value_or(QString()).startsWith(QString::fromLatin1(c.reasonStart)))
          << check.reason.value_or(QString()).toStdString();
      // A refused tool reports no version, even where its output held one, as with `v20.1.0`.
      EXPECT_EQ(check.version, std::nullopt);
    }
  }
}

TEST_F(ToolValidationTest, SystemFfmpegNeedsItsFfprobe) {
  const QString ffmpeg = writeToolFile(folder(), QStringLiteral("ffmpeg"), versionTool("ffmpeg version 5.1.9 Copyright"));
  EXPECT_EQ(QCoro::waitFor(verifySystemTool(BinaryType::ffmpeg, ffmpeg, runToolProgram, 30s)).reason,
            QStringLiteral("FFprobe: missing at ") + folder() + QStringLiteral("/ffprobe"));
  // An ffprobe is there now, but it answers as ffmpeg, so each program has to name itself
  // correctly.
  writeToolFile(folder(), QStringLiteral("ffprobe"), versionTool("ffmpeg version 5.1.9 Copyright"));
  EXPECT_FALSE(QCoro::waitFor(verifySystemTool(BinaryType::ffmpeg, ffmpeg, runToolProgram, 30s)).passed());
  writeToolFile(folder(), QStringLiteral("ffprobe"), versionTool("ffprobe version 5.1.9 Copyright"));
  // The version is cut out of the printed line. The order here is version, then reason, the
  // reverse of `YtDlpStartCheck`.
  EXPECT_EQ(QCoro::waitFor(verifySystemTool(BinaryType::ffmpeg, ffmpeg, runToolProgram, 30s)),
            (SystemToolCheck{QStringLiteral("5.1.9"), std::nullopt}));
}

// The formats differ by tool: `1.25.3` fits gallery-dl but not yt-dlp, whose versions are dates.
// The deno type also accepts a plain `v20.20.2`, as Node prints it, but not a usage text.
TEST(VersionSignatureTest, TellsToolsApart) {
  EXPECT_TRUE(looksLikeVersionOf(BinaryType::galleryDl, QStringLiteral("1.25.3")));
  EXPECT_TRUE(looksLikeVersionOf(BinaryType::galleryDl, QStringLiteral("1.26.0-dev")));
  EXPECT_TRUE(looksLikeVersionOf(BinaryType::deno, QStringLiteral("deno 2.1.4 (stable, release)")));
  EXPECT_TRUE(looksLikeVersionOf(BinaryType::deno, QStringLiteral("v20.20.2")));
  EXPECT_FALSE(looksLikeVersionOf(BinaryType::deno, QStringLiteral("usage: node [options]")));
  EXPECT_FALSE(looksLikeVersionOf(BinaryType::ffmpeg, QStringLiteral("ffprobe version 5.1")));
  EXPECT_FALSE(looksLikeVersionOf(BinaryType::ytDlp, QStringLiteral("1.25.3")));
}

// The distribution's tools pass as they are, although every one is below the download floors.
TEST(SystemToolVerificationTest, DebianToolsPass) {
  // The deno type is paired with `node`, which can stand in for it as a system tool.
  const std::pair<BinaryType, const char*> tools[] = {
      {BinaryType::ytDlp, "yt-dlp"}, {BinaryType::ffmpeg, "ffmpeg"}, {BinaryType::galleryDl, "gallery-dl"}, {BinaryType::deno, "node"}};
  int checked = 0;
  for (const auto& [type, name] : tools) {
    const QString program = testing::installedSystemTool(QString::fromLatin1(name));
    if (program.isEmpty()) continue;
    ++checked;
    const SystemToolCheck check = QCoro::waitFor(verifySystemTool(type, program, runToolProgram, 60s));
    EXPECT_TRUE(check.passed()) << name << ": " << check.reason.value_or(QString()).toStdString();
    EXPECT_TRUE(check.version.has_value()) << name;
  }
  // If no tool was found, nothing was checked, so the test reports itself as skipped instead of
  // passed.
  if (checked == 0) GTEST_SKIP() << "none of the tools is installed";
}

}  // namespace
}  // namespace app::core
