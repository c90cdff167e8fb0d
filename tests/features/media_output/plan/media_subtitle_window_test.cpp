/*
 * Checks how a subtitle window, or a list of windows placed on an output timeline, becomes ffmpeg
 * arguments, and what those arguments do to real caption files. The first tests compare limits,
 * tick rounding and refusals without starting a process. The later ones make a caption file, read
 * its time base with ffprobe, build the arguments from it, run ffmpeg and read the cues back, so
 * they need both programs. Windows are given in microseconds, while cues are compared in
 * milliseconds.
 */
#include "features/media_output/plan/media_subtitle_window.h"

#include "core/database/database_errors.h"
#include "core/process/process_helper.h"
#include "features/media_output/run/subtitle_time_base_reader.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <vector>

namespace app::media_output {
namespace {

// Microseconds in one millisecond, so 2500 * kMs is 2.5 s.
constexpr std::int64_t kMs = 1000;

// For windows that are meant to be valid; a bad range throws here instead of returning a failed
// result.
MediaSubtitleWindow window(std::int64_t start, std::int64_t end) {
  return MediaSubtitleWindow::create(start, end).dataOrThrow();
}

// Gives null when the result succeeded or failed with another type, so callers check for null
// first. The returned pointer shares ownership, which keeps the error alive after the temporary
// result passed in is gone.
std::shared_ptr<const database::ArgumentError> argumentError(const core::Result<QStringList>& result) {
  return std::dynamic_pointer_cast<const database::ArgumentError>(result.exceptionOrNull());
}

TEST(MediaSubtitleWindowTest, WindowsStayWithinWhatADoubleHoldsExactly) {
  EXPECT_TRUE(MediaSubtitleWindow::create(0, MediaSubtitleWindow::kMaxUs).isSuccess());
  // One step above the maximum, an empty window and a negative start: the end must be strictly
  // greater than the start, and the start may be zero.
  for (const auto& [start, end] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {0, MediaSubtitleWindow::kMaxUs + 1}, {5, 5}, {-1, 5}}) {
    const auto error =
        std::dynamic_pointer_cast<const database::FormatException>(MediaSubtitleWindow::create(start, end).exceptionOrNull());
    ASSERT_NE(error, nullptr) << start << ".." << end;
    EXPECT_EQ(error->message(), "Invalid subtitle window");
  }
}

TEST(MediaSubtitleWindowTest, TimeBaseConvertsMicrosecondsToWholeTicks) {
  EXPECT_EQ(SubtitleTimeBase::parse("1/100"), (SubtitleTimeBase{1, 100}));
  // Both numbers must be above zero, and exactly one slash must separate them; a third part is
  // refused rather than ignored.
  for (const char* bad : {"", "0/1000", "1/0", "1:1000", "a/b", "1/1000/2"}) EXPECT_EQ(SubtitleTimeBase::parse(bad), std::nullopt) << bad;
  EXPECT_EQ((SubtitleTimeBase{1, 1000}).ticks(2500 * kMs), 2500);
  // 2.505 s at 1/100 is 250.5 ticks and becomes 251, so the value is not cut off. The next line
  // gives 900719925474.0991 and becomes 900719925474, so it is not always raised either: ticks go
  // to the nearest whole number.
  EXPECT_EQ((SubtitleTimeBase{1, 100}).ticks(2505 * kMs), 251);
  EXPECT_EQ((SubtitleTimeBase{1, 100}).ticks(MediaSubtitleWindow::kMaxUs), 900719925474);
}

TEST(MediaSubtitleWindowTest, FormatNamesTheMuxerAndUnknownFormatsAreRefused) {
  const SubtitleTimeBase ms{1, 1000};
  // The file format and ffmpeg's muxer name are not always the same: vtt has to be passed as
  // webvtt. The last three arguments are compared because ffmpeg applies options to the output
  // file that follows them.
  for (const auto& [format, muxer] : std::vector<std::pair<QString, QString>>{{"srt", "srt"}, {"vtt", "webvtt"}, {"ass", "ass"}}) {
    const QStringList list = window(0, 1000 * kMs).arguments("in", "out", format, ms).dataOrThrow();
    EXPECT_EQ(list.mid(list.size() - 3), QStringList({"-f", muxer, "out"}));
  }
  const auto refused = argumentError(window(0, 1000 * kMs).arguments("in", "out", "ssa", ms));
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->name(), "format");
  EXPECT_EQ(refused->value(), "ssa");
  // An empty input, an empty output and one path used for both share a single message. The output
  // must be a different file because ffmpeg cannot rewrite its input in place.
  for (const auto& [input, output] : std::vector<std::pair<QString, QString>>{{"", "out"}, {"in", ""}, {"same", "same"}}) {
    const auto error = argumentError(window(0, 1000 * kMs).arguments(input, output, "srt", ms));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message(), "Subtitle transformation requires distinct files");
  }
}

TEST(MediaSubtitleWindowTest, TimelinesMustBeShortAndInOrder) {
  const SubtitleTimeBase ms{1, 1000};
  QList<SubtitleTimelineSegment> segments;
  // Segment 1 takes 20-30 ms of the source and puts it at 10 ms, segment 2 takes 40-50 ms and puts
  // it at 20 ms. Windows and outputs are in order without overlap, so only the count matters: 32
  // pass and 33 do not.
  for (int i = 0; i < 33; ++i) segments.append({i * 10 * kMs, window(i * 20 * kMs, i * 20 * kMs + 10 * kMs)});
  EXPECT_TRUE(MediaSubtitleWindow::piecewiseArguments("in", "out", segments.mid(0, 32), "srt", ms).isSuccess());
  struct Case {
    const char* name;
    QList<SubtitleTimelineSegment> segments;
    QString message;
  };
  // Overlap is checked separately on the source and on the output. In the fourth row the windows
  // 0-5 ms and 6-8 ms are apart, but the second starts at 4 ms on the output, before the first
  // ends at 5. In the last row, the maximum minus 1 plus a length of 2 ends one past the limit.
  const std::vector<Case> refused{
      {"none", {}, "Unsupported subtitle timeline size"},
      {"33", segments, "Unsupported subtitle timeline size"},
      {"window starts before the previous end", {{0, window(0, 5 * kMs)}, {5 * kMs, window(4 * kMs, 6 * kMs)}}, "Overlapping subtitle timeline"},
      {"output starts before the previous output end", {{0, window(0, 5 * kMs)}, {4 * kMs, window(6 * kMs, 8 * kMs)}}, "Overlapping subtitle timeline"},
      {"output end past 2^53 - 1", {{MediaSubtitleWindow::kMaxUs - 1, window(0, 2)}}, "Invalid timeline"},
  };
  for (const Case& c : refused) {
    const auto error = argumentError(MediaSubtitleWindow::piecewiseArguments("in", "out", c.segments, "srt", ms));
    ASSERT_NE(error, nullptr) << c.name;
    EXPECT_EQ(error->message(), c.message) << c.name;
  }
  // An end equal to the next start is no overlap, on the source or on the output.
  const QList<SubtitleTimelineSegment> touching{{0, window(0, 5 * kMs)}, {5 * kMs, window(5 * kMs, 8 * kMs)}};
  EXPECT_TRUE(MediaSubtitleWindow::piecewiseArguments("in", "out", touching, "srt", ms).isSuccess());
}

// Caption runs through Debian's ffmpeg on files made here.
class SubtitleClipRunTest : public testing::TempDirTest {
 protected:
  struct Cue {
    std::int64_t startMs;
    std::int64_t endMs;
    QString text;
    // Lets whole cue lists be compared with one equality check.
    bool operator==(const Cue&) const = default;
  };

  // Tells apart a program that could not be run from one that ended with a non-zero code, and puts
  // the reason in failure. On success that string is left untouched.
  static bool run(const QString& program, const QStringList& arguments, QString* failure) {
    const auto result = testing::awaitTask(core::ProcessHelper::runDirect(program, arguments));
    if (result.isFailure()) {
      *failure = result.toString();
      return false;
    }
    if (result.dataOrThrow().exitCode != 0) *failure = result.dataOrThrow().standardError;
    return result.dataOrThrow().exitCode == 0;
  }

  // The source captions as a file of `format`, made by ffmpeg from an SRT text.
  QString source(const QString& format) {
    const QString srt = tempDir().writeFile("source.srt",
                                            "1\n00:00:00,500 --> 00:00:01,500\none\n\n"
                                            "2\n00:00:02,000 --> 00:00:04,000\ntwo\n\n"
                                            "3\n00:00:05,000 --> 00:00:06,000\nthree\n\n"
                                            "4\n00:00:07,000 --> 00:00:09,000\nfour\n");
    if (format == "srt") return srt;
    // The file extension selects the format ffmpeg writes. With -nostdin, ffmpeg cannot ask about
    // overwriting and stops if the file exists, so a test should request each converted format
    // once.
    const QString converted = tempDir().filePath("source." + format);
    QString failure;
    EXPECT_TRUE(run("ffmpeg", {"-nostdin", "-v", "error", "-i", srt, converted}, &failure)) << failure.toStdString();
    return converted;
  }

  // The cues of a caption file, read back through an SRT copy.
  std::vector<Cue> cuesOf(const QString& file) {
    // ffmpeg cannot read back an SRT file without cues.
    if (QFileInfo(file).size() == 0) return {};
    // A new number for each copy avoids an existing output file, which ffmpeg would refuse to
    // overwrite here.
    const QString srt = tempDir().filePath(QStringLiteral("read-%1.srt").arg(++reads_));
    QString failure;
    EXPECT_TRUE(run("ffmpeg", {"-nostdin", "-v", "error", "-i", file, srt}, &failure)) << failure.toStdString();
    QFile in(srt);
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(in.readAll());
    // Groups 1 to 4 are the start time, 5 to 8 the end time, and 9 the first line of text.
    static const QRegularExpression cue(
        QStringLiteral(R"((\d\d):(\d\d):(\d\d),(\d{3}) --> (\d\d):(\d\d):(\d\d),(\d{3})\r?\n([^\r\n]*))"));
    std::vector<Cue> cues;
    for (auto it = cue.globalMatch(text); it.hasNext();) {
      const auto m = it.next();
      // Turns four neighbouring groups into milliseconds, starting at the given one: 00:00:02,500
      // gives (0 * 60 + 0) * 60 + 2 = 2 seconds, times 1000, plus 500, which is 2500.
      const auto ms = [&](int first) {
        return ((m.captured(first).toLongLong() * 60 + m.captured(first + 1).toLongLong()) * 60 +
                m.captured(first + 2).toLongLong()) * 1000 + m.captured(first + 3).toLongLong();
      };
      cues.push_back({ms(1), ms(5), m.captured(9)});
    }
    return cues;
  }

  // The arguments are made by a callback because the time base is known only after the source file
  // exists and has been probed. It can differ between formats, so it is read each time rather than
  // assumed.
  std::vector<Cue> clip(const QString& format, const std::function<core::Result<QStringList>(const QString&, const QString&, SubtitleTimeBase)>& build) {
    const QString input = source(format);
    const auto timeBase = testing::awaitTask(readSubtitleTimeBase("ffprobe", input));
    EXPECT_TRUE(timeBase.isSuccess()) << timeBase.toString().toStdString();
    if (timeBase.isFailure()) return {};
    const QString output = tempDir().filePath(QStringLiteral("clip-%1.%2").arg(++reads_).arg(format));
    const auto arguments = build(input, output, timeBase.dataOrThrow());
    EXPECT_TRUE(arguments.isSuccess()) << arguments.toString().toStdString();
    QString failure;
    EXPECT_TRUE(run("ffmpeg", arguments.dataOrThrow(), &failure)) << failure.toStdString();
    return cuesOf(output);
  }

  int reads_ = 0;
};

// Times are counted from the window start, so 2.5 s is subtracted: "three" moves from 5-6 s to
// 2.5-3.5 s. "two" is cut to 2.5-4 s and lands at 0-1.5 s, "four" is cut to 7-8 s and lands at
// 4.5-5.5 s. "one" ends before the window and disappears.
TEST_F(SubtitleClipRunTest, OneWindowKeepsShiftsAndCutsCuesInEveryFormat) {
  // Cues: one 0.5-1.5, two 2-4, three 5-6, four 7-9; the window 2.5-8 cuts two and four.
  const std::vector<Cue> expected{{0, 1500, "two"}, {2500, 3500, "three"}, {4500, 5500, "four"}};
  for (const QString format : {"srt", "vtt", "ass"}) {
    const auto cues = clip(format, [&](const QString& in, const QString& out, SubtitleTimeBase timeBase) {
      return window(2500 * kMs, 8000 * kMs).arguments(in, out, format, timeBase);
    });
    EXPECT_EQ(cues, expected) << format.toStdString();
  }
}

TEST_F(SubtitleClipRunTest, SegmentsMoveEachCueToItsPlaceOnTheOutputTimeline) {
  // 1-3 s goes to 0 and 5-8 s to 2 s; "two" ends in the cut between them, "four" past the last window.
  const QList<SubtitleTimelineSegment> segments{{0, window(1000 * kMs, 3000 * kMs)}, {2000 * kMs, window(5000 * kMs, 8000 * kMs)}};
  const std::vector<Cue> expected{{0, 500, "one"}, {1000, 2000, "two"}, {2000, 3000, "three"}, {4000, 5000, "four"}};
  for (const QString format : {"srt", "vtt", "ass"}) {
    const auto cues = clip(format, [&](const QString& in, const QString& out, SubtitleTimeBase timeBase) {
      return MediaSubtitleWindow::piecewiseArguments(in, out, segments, format, timeBase);
    });
    EXPECT_EQ(cues, expected) << format.toStdString();
  }
}

// The window starts at 9.5 s, after the last cue has ended at 9 s. ffmpeg must still finish with
// exit code 0, which clip checks, and the result must hold no cue.
TEST_F(SubtitleClipRunTest, CaptionFilesWithoutAnyCueInTheWindowComeOutEmpty) {
  const auto cues = clip("srt", [&](const QString& in, const QString& out, SubtitleTimeBase timeBase) {
    return window(9500 * kMs, 12000 * kMs).arguments(in, out, "srt", timeBase);
  });
  EXPECT_TRUE(cues.empty());
}

}  // namespace
}  // namespace app::media_output
