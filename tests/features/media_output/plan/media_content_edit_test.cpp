/*
 * Checks the arithmetic of content cuts in microseconds and the ffmpeg command that carries out
 * one cut. A range is created with its bounds checked, a set of cuts is subtracted from a
 * selection to give the retained ranges, and a single range is turned into stream-copy arguments.
 * Most tests compare values or argument lists exactly. The last test runs ffmpeg and ffprobe on a
 * generated clip, so it needs both programs installed, with libx264 available.
 */
#include "features/media_output/public/plan/media_content_edit.h"

#include "core/database/database_errors.h"
#include "core/process/process_helper.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace app::media_output {
namespace {

constexpr std::int64_t kSecond = 1000000;

// Throws on invalid bounds, so it suits only ranges meant to be valid; tests of refused bounds
// call create directly.
MediaContentRange span(std::int64_t start, std::int64_t end) { return MediaContentRange::create(start, end).dataOrThrow(); }

// A null error or one of another type gives a placeholder, so a wrong outcome shows up as a
// readable mismatch and not as a crash.
QString formatMessage(const core::ExceptionPtr& error) {
  const auto* format = dynamic_cast<const database::FormatException*>(error.get());
  return format ? format->message() : QStringLiteral("<not a format error>");
}

using Spans = std::vector<std::pair<std::int64_t, std::int64_t>>;

Spans spansOf(const QList<MediaContentRange>& ranges) {
  Spans spans;
  for (const MediaContentRange& range : ranges) spans.emplace_back(range.startUs(), range.endUs());
  return spans;
}

TEST(MediaContentRangeTest, RefusesSpansThatAreEmptyOrStartBeforeZero) {
  // A range needs a start of at least 0 and an end strictly after it. The smallest valid one, 0 to
  // 1, is checked below.
  for (const auto& [start, end] : Spans{{-1, 5}, {5, 5}, {6, 5}}) {
    EXPECT_EQ(formatMessage(MediaContentRange::create(start, end).exceptionOrNull()), "Invalid content range")
        << start << ".." << end;
  }
  EXPECT_TRUE(MediaContentRange::create(0, 1).isSuccess());
}

// Cuts may come in any order and may overlap. Without a selection, the whole duration is used.
struct RetainedCase {
  const char* name;
  QList<MediaContentRange> excluded;
  std::optional<MediaContentRange> selection;
  Spans expected;
};

TEST(MediaContentRangeTest, RetainedSpansAreWhatTheCutsLeaveOfTheSelection) {
  const std::int64_t s = kSecond;
  // With a duration of 10 s, the cuts 4-6 and 2-4 are given in reverse and meet at 4, leaving 0-2
  // and 6-10 with no empty range between them. When two cuts share a start, the shorter one must
  // not pull the end back: 2-5 with 2-3 still resumes at 5. A selection of 2-99 is first clamped
  // to 2-10, so a cut of 3-4 leaves 2-3 and 4-10.
  const std::vector<RetainedCase> cases{
      {"nothing cut", {}, std::nullopt, {{0, 10 * s}}},
      {"cut at the start", {span(0, 2 * s)}, std::nullopt, {{2 * s, 10 * s}}},
      {"touching cuts leave no empty span", {span(4 * s, 6 * s), span(2 * s, 4 * s)}, std::nullopt, {{0, 2 * s}, {6 * s, 10 * s}}},
      {"same start, longer first", {span(2 * s, 5 * s), span(2 * s, 3 * s)}, std::nullopt, {{0, 2 * s}, {5 * s, 10 * s}}},
      {"same start, shorter first", {span(2 * s, 3 * s), span(2 * s, 5 * s)}, std::nullopt, {{0, 2 * s}, {5 * s, 10 * s}}},
      {"overlapping cuts", {span(1 * s, 4 * s), span(3 * s, 7 * s)}, std::nullopt, {{0, 1 * s}, {7 * s, 10 * s}}},
      {"cuts outside the selection", {span(0, 1 * s), span(8 * s, 20 * s)}, span(2 * s, 6 * s), {{2 * s, 6 * s}}},
      {"cut past the duration", {span(9 * s, 30 * s)}, std::nullopt, {{0, 9 * s}}},
      {"selection end clamped to the duration", {span(3 * s, 4 * s)}, span(2 * s, 99 * s), {{2 * s, 3 * s}, {4 * s, 10 * s}}},
  };
  for (const RetainedCase& c : cases) {
    const auto result = MediaContentRange::retained(10 * s, c.excluded, c.selection);
    ASSERT_TRUE(result.isSuccess()) << c.name << ": " << result.toString().toStdString();
    EXPECT_EQ(spansOf(result.dataOrThrow()), c.expected) << c.name;
  }
}

TEST(MediaContentRangeTest, RetainedFailsWithTheFirstBrokenRule) {
  const std::int64_t s = kSecond;
  const QList<MediaContentRange> tooMany(1025, span(0, 10 * s));
  const QList<MediaContentRange> atLimit(1024, span(1 * s, 2 * s));
  // This call breaks several rules at once: one cut too many, cuts that cover everything, and a
  // selection beyond the duration. The expected message fixes the count check as the first to
  // report.
  EXPECT_EQ(formatMessage(MediaContentRange::retained(10 * s, tooMany, span(20 * s, 30 * s)).exceptionOrNull()),
            "Invalid edit duration or interval count");
  EXPECT_EQ(formatMessage(MediaContentRange::retained(0, {}).exceptionOrNull()), "Invalid edit duration or interval count");
  // The limit of 1024 is inclusive, and identical cuts act as one.
  EXPECT_EQ(spansOf(MediaContentRange::retained(10 * s, atLimit).dataOrThrow()), (Spans{{0, 1 * s}, {2 * s, 10 * s}}));
  // The selection starts exactly at the duration, so clamping its end to 10 s leaves nothing.
  EXPECT_EQ(formatMessage(MediaContentRange::retained(10 * s, {}, span(10 * s, 12 * s)).exceptionOrNull()),
            "Empty content selection");
  // Neither cut covers the selection of 2-8 alone, but 1-3 and 3-8 together do, and an empty
  // result is reported as an error.
  EXPECT_EQ(formatMessage(MediaContentRange::retained(10 * s, {span(1 * s, 3 * s), span(3 * s, 8 * s)}, span(2 * s, 8 * s))
                              .exceptionOrNull()),
            "Content edits remove the entire selection");
}

TEST(MediaContentRangeTest, StreamCopyCutSeeksTheInputAndLimitsWhereTimestampsAsk) {
  const MediaContentRange range = span(1500000, 4000000);
  const QStringList tail{"-map_metadata", "-1", "-map_chapters", "-1", "-c", "copy", "-avoid_negative_ts"};
  // ffmpeg applies options to the file that follows them, so their position matters. Here -t comes
  // after the input and limits what is written: 4.0 minus 1.5 gives 2.5 seconds. make_zero then
  // shifts the timestamps to begin at zero.
  EXPECT_EQ(range.arguments("in.mp4", "out.mp4", {0, 1}, false).dataOrThrow(),
            QStringList({"-nostdin", "-v", "error", "-n", "-ss", "1.500000", "-protocol_whitelist", "file", "-i", "in.mp4",
                         "-t", "2.500000", "-map", "0:0", "-map", "0:1"}) +
                tail + QStringList({"make_zero", "out.mp4"}));
  // When timestamps are kept, -t moves in front of the input and limits what is read, and shifting
  // is disabled so that the original times survive.
  EXPECT_EQ(range.arguments("in.mp4", "out.mp4", {2}, true).dataOrThrow(),
            QStringList({"-nostdin", "-v", "error", "-n", "-copyts", "-ss", "1.500000", "-t", "2.500000",
                         "-protocol_whitelist", "file", "-i", "in.mp4", "-map", "0:2"}) +
                tail + QStringList({"disabled", "out.mp4"}));
}

TEST(MediaContentRangeTest, StreamCopyCutRefusesUnusableStreamsAndTheSameFile) {
  const MediaContentRange range = span(0, kSecond);
  // The output is fixed as in.mp4, so the first row fails for reading and writing the same file.
  // The other rows use a different input and fail on their streams: none, a negative index, and a
  // duplicate that is not adjacent.
  const std::vector<std::pair<QString, QList<int>>> cases{{"in.mp4", {0}}, {"out.mp4", {}}, {"out.mp4", {0, -1}}, {"out.mp4", {1, 0, 1}}};
  for (const auto& [input, streams] : cases) {
    const auto error = std::dynamic_pointer_cast<const database::ArgumentError>(
        range.arguments(input, "in.mp4", streams, false).exceptionOrNull());
    ASSERT_NE(error, nullptr) << input.toStdString();
    EXPECT_EQ(error->message(), "Invalid stream-copy edit");
  }
}

TEST(MediaContentRangeTest, SecondsTextsHaveSixDecimals) {
  EXPECT_EQ(mediaSecondsText(0), "0.000000");
  EXPECT_EQ(mediaSecondsText(1500000), "1.500000");
  // Small values keep their leading zeros; dropping them would turn 7 microseconds into a much
  // longer time.
  EXPECT_EQ(mediaSecondsText(7), "0.000007");
}

using StreamCopyCutRunTest = testing::TempDirTest;

QString runTool(const QString& program, const QStringList& arguments) {
  const auto run = testing::awaitTask(core::ProcessHelper::runDirect(program, arguments));
  // A non-fatal check is used because the fatal gtest macros cannot appear in a function that
  // returns a value. The caller therefore continues after a failure, with an empty text if the
  // tool could not be run.
  EXPECT_TRUE(run.isSuccess() && run.dataOrThrow().exitCode == 0) << run.toString().toStdString();
  return run.isSuccess() ? run.dataOrThrow().standardOutput.trimmed() : QString();
}

TEST_F(StreamCopyCutRunTest, DebiansFfmpegCutsTheSpanWithOrWithoutItsTimestamps) {
  // Four seconds with a key frame every half second, so the copy can start close to the span.
  const QString source = tempDir().filePath("source.mp4");
  runTool("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=256x144:rate=30:duration=4", "-f",
                     "lavfi", "-i", "sine=duration=4", "-c:v", "libx264", "-g", "15", "-c:a", "aac", "-shortest", source});
  // The range starts at 1 s, which falls on a key frame: frame 30 at 30 frames per second, with
  // one every 15 frames. A stream copy cannot begin decoding between key frames.
  const MediaContentRange range = span(1 * kSecond, 3 * kSecond);
  struct Case {
    bool preserve;
    double start;
  };
  for (const Case c : {Case{false, 0.0}, Case{true, 1.0}}) {
    const QString output = tempDir().filePath(c.preserve ? "kept.mp4" : "zero.mp4");
    runTool("ffmpeg", range.arguments(source, output, {0, 1}, c.preserve).dataOrThrow());
    const QStringList probed = runTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=start_time,duration", "-of",
                                                   "csv=p=0", output})
                                   .split(',');
    // Guards the two index accesses below. The probe prints start time and duration on one line
    // separated by a comma.
    ASSERT_EQ(probed.size(), 2) << c.preserve;
    // The limits are loose because a copy cuts at packet boundaries and not at exact times.
    EXPECT_NEAR(probed[0].toDouble(), c.start, 0.1) << c.preserve;
    EXPECT_NEAR(probed[1].toDouble(), 2.0, 0.3) << c.preserve;
    // "-n": an existing output is never overwritten.
    const auto again = testing::awaitTask(core::ProcessHelper::runDirect("ffmpeg", range.arguments(source, output, {0}, c.preserve).dataOrThrow()));
    // The second run goes straight to the process helper, since runTool would report the expected
    // failure as a test error.
    EXPECT_NE(again.dataOrThrow().exitCode, 0) << c.preserve;
  }
}

}  // namespace
}  // namespace app::media_output
