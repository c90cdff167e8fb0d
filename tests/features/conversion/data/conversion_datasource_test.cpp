/*
 * Tests the conversion data source, from its parsing and argument rewriting up to whole jobs run
 * with the system's ffmpeg and ffprobe or with shell scripts put in their place. The pure pieces
 * are called directly with literal input. Jobs are started on a data source from source() and
 * answer with a stream of progress events, read to its end by runStream or alongside the test by
 * readProgress. Afterwards the tests look at the last event, the job log, the output as ffprobe
 * sees it, the permits still taken and the processes and temporary files left behind.
 */
#include "features/conversion/data/conversion_datasource.h"

#include "core/files/file_status_stamp.h"
#include "core/files/private_files.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_process.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/data/hw_encoder_probe.h"
#include "support/await_task.h"
#include "support/fake_tool.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace app::conversion {
namespace {

using namespace std::chrono_literals;

// Makes a locator with a fixed answer, where an empty path means that no ffmpeg was found. The
// coroutine reads path from the lambda object, which is fine because it reaches co_return without
// suspending.
FfmpegLocator ffmpegAt(std::optional<QString> path) {
  return [path]() -> QCoro::Task<std::optional<QString>> { co_return path; };
}

// Takes the generator by value so that the coroutine's frame owns it across suspensions. Both
// begin() and the increment are awaited, since either may have to wait for the next event, and the
// list is handed over once the stream has ended.
QCoro::Task<std::vector<ConversionProgress>> collectEvents(QCoro::AsyncGenerator<ConversionProgress> events) {
  std::vector<ConversionProgress> all;
  for (auto it = co_await events.begin(); it != events.end(); co_await ++it) all.push_back(*it);
  co_return all;
}

// The limit covers the whole stream, not the gap between two events, so a long job needs a larger
// one.
std::vector<ConversionProgress> runStream(QCoro::AsyncGenerator<ConversionProgress> events, std::chrono::milliseconds limit = 120s) {
  return testing::awaitTask(collectEvents(std::move(events)), limit);
}

// A job's progress read as it comes, while the test goes on. The reader can outlive a test that
// gave up waiting, so what it writes is shared with the test rather than kept on its stack.
struct ProgressReading {
  std::shared_ptr<std::vector<ConversionProgress>> events = std::make_shared<std::vector<ConversionProgress>>();
  // Set after the generator has run to its end. The last event alone does not show that, because
  // the stream may still have work to do after yielding it.
  std::shared_ptr<bool> done = std::make_shared<bool>(false);
};

// Starts the reader and returns at once. The lambda captures nothing and gets the stream and the
// shared handles as parameters, because parameters are kept in the coroutine's frame while
// captures would die with the lambda object. Dropping the task at the end does not stop the
// reader, as QCoro lets a started coroutine run on.
ProgressReading readProgress(QCoro::AsyncGenerator<ConversionProgress> stream) {
  ProgressReading reading;
  QCoro::Task<void> reader =
      [](QCoro::AsyncGenerator<ConversionProgress> gen, ProgressReading into) -> QCoro::Task<void> {
    for (auto it = co_await gen.begin(); it != gen.end(); co_await ++it) into.events->push_back(*it);
    *into.done = true;
  }(std::move(stream), reading);
  return reading;
}

// ffprobe's answer on a file: {codec, width, height, duration seconds}.
struct OutputFacts {
  QString codec;
  int width = 0;
  int height = 0;
  double duration = 0;
};

// Asks the real ffprobe about one stream, the first video stream unless told otherwise. The
// duration is that of the container, so it is there for a sound file too. When ffprobe gives no
// usable answer the empty defaults come back, and the caller's comparisons fail on them.
OutputFacts probeOutput(const QString& file, const QString& stream = QStringLiteral("v:0")) {
  QProcess ffprobe;
  ffprobe.start(QStringLiteral("/usr/bin/ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), stream, QStringLiteral("-show_entries"),
                 QStringLiteral("stream=codec_name,width,height:format=duration"), QStringLiteral("-of"), QStringLiteral("json"), file});
  ffprobe.waitForFinished(30000);
  // The false turns parse exceptions off, so unreadable output becomes a value that is not an
  // object and is caught by the next check.
  const auto json = nlohmann::json::parse(ffprobe.readAllStandardOutput().toStdString(), nullptr, false);
  OutputFacts probed;
  if (!json.is_object()) return probed;
  if (json.contains("streams") && !json["streams"].empty()) {
    const auto& s = json["streams"][0];
    probed.codec = QString::fromStdString(s.value("codec_name", ""));
    probed.width = s.value("width", 0);
    probed.height = s.value("height", 0);
  }
  // ffprobe writes the container's duration as text, such as "10.000000", hence the detour through
  // a string.
  if (json.contains("format")) probed.duration = QString::fromStdString(json["format"].value("duration", "0")).toDouble();
  return probed;
}

class ConversionDatasourceTest : public testing::TempDirTest {
 protected:
  // Builds the data source for a test. The gate is held by a QPointer and not owned, so tests
  // declare their gate before the data source and it outlives it. Tests with an ffmpeg script of
  // their own pass its path as the second argument.
  std::shared_ptr<ConversionDatasource> source(core::ProcessWorkAdmissionGate* gate = nullptr,
                                               std::optional<QString> ffmpeg = QStringLiteral("/usr/bin/ffmpeg"),
                                               ConversionDatasourceOptions options = {}) {
    // A cache inside the test's own folder keeps thumbnails of one test from answering another.
    if (options.thumbnailCacheFolder.isEmpty()) options.thumbnailCacheFolder = tempDir().filePath("thumbs");
    // Replaces whatever wait the caller's options held. The test of a tool that ignores SIGTERM
    // measures against these 2 seconds.
    options.timing.termWait = 2s;
    return ConversionDatasource::create(ffmpegAt(std::move(ffmpeg)), QPointer<core::ProcessWorkAdmissionGate>(gate),
                                        std::move(options));
  }
  const testing::ConversionClips& clips() {
    const auto& shared = testing::ConversionClips::shared();
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and the test goes on.
    if (!shared.ok()) ADD_FAILURE() << "clips could not be made";
    return shared;
  }
  // A folder whose name holds what paths may hold.
  QString awkwardFolder() {
    // The apostrophe matters to quoting in ffmpeg's filters and concat lists, the percent sign to
    // its numbered output names, the colon to protocol prefixes and filter options, and the other
    // letters to path encoding. Calling this again is harmless, because mkpath also succeeds on a
    // folder that exists.
    const QString folder = tempDir().filePath("it's 100% a:b [c] \u00e9t\u00e9 \u65e5\u672c");
    QDir().mkpath(folder);
    return folder;
  }
};

// ------------------------------------------------------------------ parsing

TEST(ConversionProgressParsing, StatusLinesOfBothFfmpegGenerations) {
  struct Case {
    const char* line;
    qint64 durationMs;
    std::optional<ConversionProgress> expected;
  };
  // Builds an expected event. An empty optional means that the parsed event must lack that value,
  // as the comparison covers the whole struct.
  const auto event = [](double p, std::optional<QString> speed, std::optional<qint64> eta, std::optional<qint64> size) {
    ConversionProgress e;
    e.progress = p;
    e.speed = speed;
    if (eta) e.eta = std::chrono::milliseconds(*eta);
    e.outputSize = size;
    return std::optional(e);
  };
  // In the first two rows 4 of 10 seconds are done, which gives 0.4, and the 6 seconds left at
  // double speed take 3000 ms. The size is 512 * 1024 = 524288 bytes whether ffmpeg writes kB or
  // KiB.
  const std::vector<Case> cases{
      {"frame=  120 fps= 60 q=28.0 size=     512kB time=00:00:04.00 bitrate=1048.6kbits/s speed=2.00x", 10000,
       event(0.4, QStringLiteral("2.00x"), 3000, 524288)},
      {"frame=  120 fps= 60 q=28.0 size=     512KiB time=00:00:04.00 bitrate=1048.6kbits/s speed=2.00x", 10000,
       event(0.4, QStringLiteral("2.00x"), 3000, 524288)},
      {"size=N/A time=00:00:01.500 bitrate=N/A speed=N/A", 0, event(0.0, std::nullopt, std::nullopt, std::nullopt)},
      {"time=00:00:01.50", 3000, event(0.5, std::nullopt, std::nullopt, std::nullopt)},
      {"time=00:00:01.5 speed=1x", 3000, std::nullopt},
      {"size=N/A time=N/A bitrate=N/A speed=N/A", 3000, std::nullopt},
      {"time=00:00:20.00 speed=1.0x", 10000, event(1.0, QStringLiteral("1.0x"), std::nullopt, std::nullopt)},
      {"\xff\xfe garbage === time=", 1000, std::nullopt},
  };
  // No event and an event with zero progress are different answers. A readable time with an
  // unknown duration gives progress 0, while a time of N/A or with a single decimal gives nothing.
  // A time past the end, 20 of 10 seconds, is held at 1.0 and has no time left to report.
  for (const Case& c : cases) {
    EXPECT_EQ(ConversionDatasource::parseProgress(QString::fromUtf8(c.line), c.durationMs), c.expected) << c.line;
  }
}

TEST(ConversionProgressParsing, ProgressBlocks) {
  // Builds the key and value map of one report as ffmpeg writes it under -progress.
  const auto block = [](std::initializer_list<std::pair<const char*, const char*>> pairs) {
    QHash<QString, QString> b;
    for (const auto& [k, v] : pairs) b.insert(QString::fromLatin1(k), QString::fromLatin1(v));
    return b;
  };
  // The time is in microseconds, so 4000000 is 4 of 10 seconds. The expected values are those of
  // the matching status line: 0.4 done and 3000 ms to go.
  auto full = ConversionDatasource::parseProgressBlock(
      block({{"out_time_us", "4000000"}, {"speed", "2.00x"}, {"total_size", "524288"}}), 10000);
  ASSERT_TRUE(full);
  EXPECT_DOUBLE_EQ(full->progress, 0.4);
  EXPECT_EQ(full->speed, QString("2.00x"));
  EXPECT_EQ(full->eta, 3000ms);
  EXPECT_EQ(full->outputSize, 524288);
  // With a duration of 0 there is no share to compute, yet the block is still an event, equal to a
  // blank one.
  auto unknown = ConversionDatasource::parseProgressBlock(block({{"out_time_us", "1000"}, {"speed", "N/A"}, {"total_size", "N/A"}}), 0);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, ConversionProgress{});
  // An unusable time gives no event rather than one at zero, which would send the progress
  // backwards. That holds for N/A, a hugely negative number, digits followed by letters and a
  // missing key.
  EXPECT_FALSE(ConversionDatasource::parseProgressBlock(block({{"out_time_us", "N/A"}}), 1000));
  EXPECT_FALSE(ConversionDatasource::parseProgressBlock(block({{"out_time_us", "-9223372036854775807"}}), 1000));
  EXPECT_FALSE(ConversionDatasource::parseProgressBlock(block({{"out_time_us", "12abc"}}), 1000));
  EXPECT_FALSE(ConversionDatasource::parseProgressBlock({}, 1000));
}

TEST(ConversionProgressParsing, InputDurationsFromFfmpegsHeader) {
  // The fraction is read as decimals, so .5 is 500 ms and two hours with it are 7200500 ms, while
  // .123456 is cut to 123 ms. A zero length, 9999 hours and 61 minutes are refused. The word has
  // to open the line, otherwise a title tag that contains a duration would be taken for the file's
  // own.
  const struct {
    const char* line;
    std::optional<qint64> ms;
  } cases[] = {
      {"  Duration: 00:01:00.04, start: 0.000000, bitrate: 5012 kb/s", 60040},
      {"  Duration: 02:00:00.5, start: 0.000000, bitrate: N/A", 7200500},
      {"  Duration: 00:00:04.123456, start: 1.4", 4123},
      {"  Duration: N/A, start: 0.000000, bitrate: N/A", std::nullopt},
      {"  Duration: 00:00:00.00, start: 0.000000", std::nullopt},
      {"  Duration: 9999:00:00.00, start: 0.000000", std::nullopt},
      {"  Duration: 00:61:00.00, start: 0.000000", std::nullopt},
      {"    title           : Duration: 00:01:00.00, a tag", std::nullopt},
      {"frame=  100 fps=0.0 q=-1.0 size=1024kB time=00:00:04.00 bitrate=2097.2kbits/s speed=8x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ConversionDatasource::reportedDurationMs(c.line), c.ms) << c.line;
}

TEST(ConversionPieces, BalancedDenoiserReplacesOnlyTheVoiceFilter) {
  // The noise filter is replaced inside the chain, its quoted model path included, and the filters
  // before and after it stay in place.
  const QStringList in{"-y", "-i", "a.wav", "-af", "highpass=f=80,arnndn=m='model.rnnn':mix=0.6,loudnorm", "out.wav"};
  EXPECT_EQ(ConversionDatasource::balancedDenoiseFallback(in),
            QStringList({"-y", "-i", "a.wav", "-af", "highpass=f=80,afftdn=nr=6:nf=-25,loudnorm", "out.wav"}));
  // The strength follows the mix but not in proportion: 0.6 becomes nr=6 above, 1.0 becomes nr=24,
  // and a filter without a mix gets nr=12.
  EXPECT_EQ(ConversionDatasource::balancedDenoiseFallback({"-af", "arnndn=m=x:mix=1.0"}), QStringList({"-af", "afftdn=nr=24:nf=-25"}));
  EXPECT_EQ(ConversionDatasource::balancedDenoiseFallback({"-af", "arnndn=m=x"}), QStringList({"-af", "afftdn=nr=12:nf=-25"}));
  // No value means there is nothing to fall back to, either because the chain lacks the voice
  // filter or because -af has no argument after it.
  EXPECT_EQ(ConversionDatasource::balancedDenoiseFallback({"-af", "volume=2"}), std::nullopt);
  EXPECT_EQ(ConversionDatasource::balancedDenoiseFallback({"-af"}), std::nullopt);
}

TEST(ConversionPieces, RunnerListsReadOnlyLocalFilesAndNeverATerminal) {
  // An ffmpeg input option applies to the next -i alone, so the whitelist has to be repeated
  // before every input. -nostdin keeps ffmpeg from waiting on a terminal, and pipe:1 sends the
  // progress blocks to standard output.
  EXPECT_EQ(ConversionDatasource::runnerArguments({"-y", "-i", "a.mp4", "-i", "b.png", "out.mp4"}),
            QStringList({"-y", "-nostdin", "-progress", "pipe:1", "-nostats", "-protocol_whitelist", "file", "-i", "a.mp4",
                         "-protocol_whitelist", "file", "-i", "b.png", "out.mp4"}));
  // With false the progress options are left out, but -nostdin and the file whitelist stay.
  EXPECT_EQ(ConversionDatasource::runnerArguments({"-y", "-i", "a.mp4", "o.srt"}, false),
            QStringList({"-y", "-nostdin", "-protocol_whitelist", "file", "-i", "a.mp4", "o.srt"}));
  // ffmpeg reads a percent sign in a numbered output name as the start of a counter, so those that
  // belong to the name are doubled.
  EXPECT_EQ(ConversionDatasource::escapePatternBase("100% pure %d"), QString("100%% pure %%d"));
}

TEST(ConversionPieces, HardwareRewrites) {
  // The starting list for the first two rewrites. Its -crf 23 turns into the quality option of the
  // chosen encoder, -cq or -global_quality, with the number kept, and -b:v 0 is dropped.
  const QStringList sw{"-y", "-i", "a.mkv", "-c:v", "libx264", "-crf", "23", "-b:v", "0", "-preset", "medium", "o.mp4"};
  EXPECT_EQ(HwEncoderProbe::rewrite(sw, "h264_nvenc"),
            QStringList({"-y", "-i", "a.mkv", "-c:v", "h264_nvenc", "-cq", "23", "-preset", "medium", "o.mp4"}));
  EXPECT_EQ(HwEncoderProbe::rewrite(sw, "h264_qsv"),
            QStringList({"-y", "-i", "a.mkv", "-c:v", "h264_qsv", "-global_quality", "23", "-preset", "medium", "o.mp4"}));
  // VAAPI encodes frames that lie in GPU memory, so the upload comes after the software scaling,
  // and the device is named before the input. The -pix_fmt option goes, since the format is now
  // set ahead of the upload, and -crf 28 becomes -qp 28.
  EXPECT_EQ(HwEncoderProbe::rewrite({"-y", "-i", "a.mkv", "-vf", "scale=-2:720", "-c:v", "libx265", "-crf", "28", "-pix_fmt", "yuv420p", "o.mp4"},
                                    "hevc_vaapi", "/dev/dri/renderD128"),
            QStringList({"-y", "-vaapi_device", "/dev/dri/renderD128", "-i", "a.mkv", "-vf", "scale=-2:720,format=nv12,hwupload",
                         "-c:v", "hevc_vaapi", "-qp", "28", "o.mp4"}));
  // Without a filter of its own the command gets a -vf made for the upload alone.
  EXPECT_EQ(HwEncoderProbe::rewrite({"-y", "-i", "a", "-c:v", "libx264", "-crf", "20", "o"}, "h264_vaapi", "/dev/dri/renderD128"),
            QStringList({"-y", "-vaapi_device", "/dev/dri/renderD128", "-i", "a", "-vf", "format=nv12,hwupload", "-c:v",
                         "h264_vaapi", "-qp", "20", "o"}));
  // An empty answer means the command cannot be carried over: a VP9 encode asked of an H.264
  // encoder, a bitrate target without -crf, an encoder the rewrite does not know, and a filter
  // graph for VAAPI without a device.
  EXPECT_EQ(HwEncoderProbe::rewrite({"-y", "-i", "a", "-c:v", "libvpx-vp9", "-crf", "30", "o"}, "h264_nvenc"), std::nullopt);
  EXPECT_EQ(HwEncoderProbe::rewrite({"-y", "-i", "a", "-c:v", "libx264", "-b:v", "2M", "o"}, "h264_nvenc"), std::nullopt);
  EXPECT_EQ(HwEncoderProbe::rewrite({"-y", "-i", "a", "-c:v", "libx264", "-crf", "20", "o"}, "h264_mf"), std::nullopt);
  EXPECT_EQ(HwEncoderProbe::rewrite({"-y", "-i", "a", "-i", "b", "-filter_complex", "x", "-c:v", "libx264", "-crf", "2", "o"},
                                    "h264_vaapi"),
            std::nullopt);
  // The order of the names counts in this comparison, and a codec without hardware counterparts
  // gives an empty list rather than an error.
  EXPECT_EQ(HwEncoderProbe::candidates("libx265"), QStringList({"hevc_nvenc", "hevc_qsv", "hevc_vaapi"}));
  EXPECT_TRUE(HwEncoderProbe::candidates("libvpx-vp9").isEmpty());
}

TEST(ConversionPieces, TrimSourceFacts) {
  // Feeds one ffprobe answer and a trim start in milliseconds to the parser. The expected triples
  // hold whether the start counts as a keyframe, the millisecond of that keyframe, and whether the
  // picture is deep or HDR; an empty entry means not known.
  const auto facts = [](const char* json, qint64 startMs) { return TrimSourceFacts::fromProbe(nlohmann::json::parse(json), startMs); };
  const char* onKeyframe = R"({"streams":[{"pix_fmt":"yuv420p","avg_frame_rate":"30/1"}],"format":{"start_time":"0.000"},
      "packets":[{"pts_time":"9.5","flags":"K__"},{"pts_time":"10.0333","flags":"K__"},{"pts_time":"10.0","flags":"___"}]})";
  // The keyframe at 10.0333 s is 33.3 ms after the start, within one frame at 30 fps, so the start
  // counts as being on it. It is rounded up to 10034 ms, as 10033 would lie before the keyframe.
  // The packets are not in time order, and the one at exactly 10.0 is no keyframe.
  EXPECT_EQ(facts(onKeyframe, 10000), (TrimSourceFacts{true, 10034, false}));
  // The one keyframe is half a second early, so it does not serve this start. The pixel format is
  // 8-bit, yet the smpte2084 transfer marks the picture as HDR. An average rate of 0/0 is
  // unusable, and r_frame_rate takes its place.
  const char* before = R"({"streams":[{"pix_fmt":"yuv420p","color_transfer":"smpte2084","avg_frame_rate":"0/0","r_frame_rate":"30/1"}],
      "packets":[{"pts_time":"9.5","flags":"K_"}]})";
  EXPECT_EQ(facts(before, 10000), (TrimSourceFacts{false, std::nullopt, true}));
  // Packet times include the container's start time: 3.4 - 1.4 is 2.0 s, which is the asked start.
  const char* shifted = R"({"streams":[{"avg_frame_rate":"25/1"}],"format":{"start_time":"1.4"},"packets":[{"pts_time":"3.4","flags":"K"}]})";
  // A keyframe on a whole ms is the start itself, so the copy keeps it as its first frame.
  EXPECT_EQ(facts(shifted, 2000), (TrimSourceFacts{true, 2000, std::nullopt}));
  const char* exact = R"({"streams":[{"avg_frame_rate":"30/1"}],"packets":[{"pts_time":"1.966667","flags":"K"},{"pts_time":"2.000000","flags":"K"}]})";
  EXPECT_EQ(facts(exact, 2000), (TrimSourceFacts{true, 2000, std::nullopt}));
  // Here the keyframe at 2000 ms is 10 ms after the start, less than a frame at 30 fps, so it
  // still counts.
  EXPECT_EQ(facts(exact, 1990), (TrimSourceFacts{true, 2000, std::nullopt}));
  EXPECT_EQ(facts(R"({"streams":null,"packets":[]})", 1000), TrimSourceFacts{});
  // Without any usable frame rate there is no frame length to measure against, so the keyframe
  // question stays open even with a keyframe right on the start. The pixel format is judged all
  // the same.
  EXPECT_EQ(facts(R"({"streams":[{"avg_frame_rate":"0/0","pix_fmt":"p010le"}],"packets":[{"pts_time":"1","flags":"K"}]})", 1000),
            (TrimSourceFacts{std::nullopt, std::nullopt, true}));
  for (const char* deep : {"yuv420p10le", "p010le", "v210", "y210", "xv36be"}) EXPECT_TRUE(TrimSourceFacts::isDeepPixelFormat(deep)) << deep;
  for (const char* plain : {"yuv420p", "nv12", "rgb24"}) EXPECT_FALSE(TrimSourceFacts::isDeepPixelFormat(plain)) << plain;
  // The window of packets to read runs from 0.000 to 3.000 s for a start at 1 s: it reaches 2 s
  // past the start and does not go below zero. The index ties this check to the order of the
  // arguments.
  EXPECT_EQ(TrimSourceFacts::ffprobeArgs("a b.mp4", 1000)[7], QString("0.000%3.000"));
}

TEST(ConversionPieces, ProbeAnswers) {
  // Parses a literal answer as if ffprobe had given it for /x/clip.m4a. The file need not exist,
  // as the name is taken from the path and the size from the answer.
  const auto parse = [](const char* json) { return ConversionDatasource::parseProbeResult(nlohmann::json::parse(json), "/x/clip.m4a"); };
  const auto cover = parse(R"({"format":{"size":"1234","duration":"72000.0004"},"streams":[
      {"codec_type":"video","codec_name":"mjpeg","width":600,"height":600,"disposition":{"attached_pic":1}},
      {"codec_type":"audio","codec_name":"aac","channels":2},
      {"codec_type":"subtitle","tags":{"language":"eng"}},{"codec_type":"subtitle"},{"codec_type":"subtitle","tags":{"language":"fra"}}]})");
  ASSERT_TRUE(cover.isSuccess());
  const MediaInfo info = cover.dataOrThrow();
  // The one video stream is an attached picture, a cover, and does not make the file a video.
  EXPECT_FALSE(info.videoPresent);
  EXPECT_TRUE(info.audioPresent);
  EXPECT_EQ(info.filename, QString("clip.m4a"));
  EXPECT_EQ(info.size, 1234);
  EXPECT_EQ(info.duration, 72000000ms);
  // The second subtitle stream has no language and is left out, so a position in this list is not
  // a subtitle stream's number.
  EXPECT_EQ(info.subtitleLanguages, QStringList({"eng", "fra"}));
  // A null counts as absent and is accepted, while a value of the wrong type makes the whole
  // answer a failure.
  EXPECT_TRUE(parse(R"({"streams":null,"format":null})").isSuccess());
  EXPECT_TRUE(parse(R"({"streams":"x"})").isFailure());
  EXPECT_TRUE(parse(R"({"streams":[1]})").isFailure());
  EXPECT_TRUE(parse(R"({"format":[]})").isFailure());
  // Numbers that do not fit or do not parse empty their own field and leave the rest of the answer
  // usable.
  EXPECT_EQ(parse(R"({"format":{"duration":"1e400","size":"x"}})").dataOrThrow().duration, std::nullopt);
  // The rates that decide whether parts can be joined by copy; an unreadable one is none.
  const MediaInfo rates = parse(R"({"streams":[{"codec_type":"video","r_frame_rate":"30000/1001"},
      {"codec_type":"audio","sample_rate":"44100"}]})").dataOrThrow();
  // The rate stays the text of a fraction. As a decimal, 30000/1001 would lose the exact value
  // that a comparison of two files needs.
  EXPECT_EQ(rates.frameRate, QString("30000/1001"));
  EXPECT_EQ(rates.sampleRate, 44100);
  EXPECT_EQ(parse(R"({"streams":[{"codec_type":"audio","sample_rate":"x"}]})").dataOrThrow().sampleRate, std::nullopt);
  EXPECT_EQ(info.sampleRate, std::nullopt);
}

TEST(ConversionPieces, ProbedRotation) {
  // Wraps one stream in a minimal answer and returns the rotation read from it. Both the display
  // matrix and the older rotate tag are understood, and the sign is kept as given, so -90 is not
  // turned into 270.
  const auto rotation = [](const char* stream) {
    const std::string json = std::string(R"({"streams":[)") + stream + "]}";
    return ConversionDatasource::parseProbeResult(nlohmann::json::parse(json), "/x/clip.mp4").dataOrThrow().rotation;
  };
  EXPECT_EQ(rotation(R"({"codec_type":"video","width":1280,"height":720,
      "side_data_list":[{"side_data_type":"Display Matrix","rotation":-90}]})"), -90);
  EXPECT_EQ(rotation(R"({"codec_type":"video","tags":{"rotate":"270"}})"), 270);
  // Text and numbers far out of range count as no rotation, in the matrix as well as in the tag.
  EXPECT_EQ(rotation(R"({"codec_type":"video","side_data_list":[{"rotation":"x"}],"tags":{"rotate":"1e99"}})"), 0);
  EXPECT_EQ(rotation(R"({"codec_type":"video","side_data_list":[{"rotation":1e300}]})"), 0);
  EXPECT_EQ(rotation(R"({"codec_type":"video"})"), 0);
}

// ------------------------------------------------------------------ the process layer

TEST_F(ConversionDatasourceTest, TheJobLogKeepsItsNewest600Lines) {
  auto ds = source();
  EXPECT_EQ(ds->getJobLog("j"), std::nullopt);
  for (int i = 0; i < 601; ++i) ds->appendJobLog("j", QString::number(i));
  const QStringList lines = ds->getJobLog("j")->split('\n');
  EXPECT_EQ(lines.size(), 600);
  EXPECT_EQ(lines.front(), QString("1"));
  EXPECT_EQ(lines.back(), QString("600"));
  ds->clearJobLog("j");
  EXPECT_EQ(ds->getJobLog("j"), std::nullopt);
  ds->cancelConversion("unknown");
}

TEST_F(ConversionDatasourceTest, NoFfmpegGivesExactlyOneFailure) {
  auto ds = source(nullptr, std::nullopt);
  const auto events = runStream(ds->convert(ConversionConfig(), std::nullopt, clips().hd, "job-nothing", tempDir().filePath("o.mp4")));
  // One event and no more: the blank event that opens a normal run does not come before this
  // failure.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].error, QString("FFmpeg binary not found"));
}

TEST_F(ConversionDatasourceTest, CancelWhileWaitingForAPermitStartsNothing) {
  core::ProcessWorkAdmissionGate gate;
  // With room for a single output and the test itself holding that permit, the job below has to
  // wait.
  gate.setOutputCapacity(1);
  core::CancellationSignal never;
  auto held = testing::awaitTask(gate.acquireOutputPermit(never, false));
  ASSERT_TRUE(held.isSuccess());
  const QString marker = tempDir().filePath("started");
  testing::FakeTool tool;
  // The tool would write its arguments to this file, so the file's absence at the end shows that
  // it was not run.
  tool.argumentsFile = marker;
  const QString fake = testing::writeScriptTool(tempDir().path(), "ffmpeg", tool);
  auto ds = source(&gate, fake);
  ConversionConfig config;
  const ProgressReading reading =
      readProgress(ds->convert(config, 5000ms, clips().hd, "job-waiting", tempDir().filePath("o.mp4")));
  const auto& events = reading.events;
  ASSERT_TRUE(testing::runUntil([&] { return gate.runningWorkCount() == 1 && !events->empty(); }, 10s));
  // Gives a job that wrongly went ahead time to start its tool, which the marker would then
  // betray.
  testing::runFor(100ms);
  ds->cancelConversion("job-waiting");
  ASSERT_TRUE(testing::runUntil([&] { return *reading.done; }, 10s));
  ASSERT_FALSE(events->empty());
  EXPECT_EQ(events->back().error, QString("Cancelled"));
  EXPECT_FALSE(QFile::exists(marker));
  // The count falls to zero with the test's own permit, so the cancelled job has left none behind.
  held.dataOrThrow()->release();
  EXPECT_EQ(gate.runningWorkCount(), 0);
}

TEST_F(ConversionDatasourceTest, ToolThatIgnoresSigtermIsKilledAndLeavesNothing) {
  core::ProcessWorkAdmissionGate gate;
  gate.setOutputCapacity(1);
  const QString pidFile = tempDir().filePath("pid");
  // An ignored SIGTERM stays ignored in child processes, so the sleep survives it just as the
  // shell does, and both need a SIGKILL. The pid is written before the first progress line, so it
  // is on disk once that progress has been seen.
  const QString fake = tempDir().writeFile(
      "ffmpeg", "#!/bin/bash\ntrap '' TERM\necho $$ > " + testing::shellQuote(pidFile.toUtf8()) +
                    "\necho 'out_time_us=1000000'\necho 'progress=continue'\n/usr/bin/sleep 600 & wait\n");
  ASSERT_EQ(::chmod(QFile::encodeName(fake).constData(), 0700), 0);
  auto ds = source(&gate, fake);
  const ProgressReading reading =
      readProgress(ds->convert(ConversionConfig(), 600000ms, clips().hd, "job-stubborn", tempDir().filePath("o.mp4")));
  const auto& events = reading.events;
  // The first event is the blank one at the start; the second needs the script's own output.
  ASSERT_TRUE(testing::runUntil([&] { return events->size() >= 2 && QFile::exists(pidFile); }, 20s));
  QFile pidText(pidFile);
  ASSERT_TRUE(pidText.open(QIODevice::ReadOnly));
  const qint64 pid = pidText.readAll().trimmed().toLongLong();
  QElapsedTimer timer;
  timer.start();
  ds->cancelConversion("job-stubborn");
  ASSERT_TRUE(testing::runUntil([&] { return *reading.done; }, 20s));
  // The stream may not end before the 2 seconds of grace given in source() are over. The 100 ms
  // below that leave room for timer rounding.
  EXPECT_GE(timer.elapsed(), 1900);
  EXPECT_EQ(events->back().error, QString("Cancelled"));
  EXPECT_FALSE(testing::isProcessAlive(pid));
  EXPECT_TRUE(testing::processesWith(fake.toUtf8()).isEmpty());
  EXPECT_EQ(gate.runningWorkCount(), 0);
}

TEST_F(ConversionDatasourceTest, AbandonedStreamStopsItsEncodeAndFreesThePermit) {
  core::ProcessWorkAdmissionGate gate;
  auto ds = source(&gate);
  ConversionConfig config;
  config.videoCodec = VideoCodecOption::h264;
  config.encoderPreset = "veryslow";
  const QString output = tempDir().filePath("long.mp4");
  // Ten minutes of a slow encode: it must be stopped, not finished.
  const QString input = testing::sharedMediaFile({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=600", "-c:v", "libx264",
                                                  "-preset", "ultrafast", "-crf", "40"},
                                                 ".mp4");
  ASSERT_FALSE(input.isEmpty());
  {
    // Held through a shared pointer because both this block and the reading coroutine need it. The
    // generator is destroyed when the last of the two lets go.
    auto gen = std::make_shared<QCoro::AsyncGenerator<ConversionProgress>>(ds->convert(config, 600000ms, input, "job-long", output));
    int seen = 0;
    // Stops after three events, while the encode is still running. Returning releases the
    // coroutine's hold on the generator, and the end of the block releases the other.
    auto reading = [](std::shared_ptr<QCoro::AsyncGenerator<ConversionProgress>> g, int* count) -> QCoro::Task<void> {
      for (auto it = co_await g->begin(); it != g->end(); co_await ++it) {
        if (++*count >= 3) co_return;
      }
    }(gen, &seen);
    ASSERT_TRUE(testing::runUntil([&] { return seen >= 3; }, 60s));
  }
  // Destroying the stream does not wait for ffmpeg to be gone, so the permit is awaited rather
  // than read once.
  ASSERT_TRUE(testing::runUntil([&] { return gate.runningWorkCount() == 0; }, 10s));
  EXPECT_TRUE(testing::processesWith(output.toUtf8()).isEmpty());
}

TEST_F(ConversionDatasourceTest, CancellingARealEncodeDeletesItsPartialOutputAndReturnsThePermit) {
  core::ProcessWorkAdmissionGate gate;
  auto ds = source(&gate);
  // The job goes through the repository here, because the removal of the partial output is part of
  // what is checked.
  ConversionRepositoryImpl repository(ds);
  const QString input = testing::sharedMediaFile({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=600", "-c:v", "libx264",
                                                  "-preset", "ultrafast", "-crf", "40"},
                                                 ".mp4");
  ASSERT_FALSE(input.isEmpty());
  ConversionJob job;
  job.id = "job-cancel-real";
  job.inputPath = input;
  job.outputPath = awkwardFolder() + "/cancelled.mp4";
  job.duration = 600000ms;
  job.config.videoCodec = VideoCodecOption::h264;
  job.config.encoderPreset = "veryslow";
  const ProgressReading reading = readProgress(repository.convertFile(job));
  const auto& events = reading.events;
  // Waits until the output file is really there, as its absence after the cancel would prove
  // nothing otherwise.
  ASSERT_TRUE(testing::runUntil([&] { return events->size() >= 3 && QFile::exists(job.outputPath); }, 60s));
  repository.cancelConversion(job.id);
  ASSERT_TRUE(testing::runUntil([&] { return *reading.done; }, 20s));
  EXPECT_EQ(events->back().error, QString("Cancelled"));
  EXPECT_FALSE(QFile::exists(job.outputPath));
  EXPECT_EQ(gate.runningWorkCount(), 0);
  EXPECT_TRUE(testing::processesWith(job.outputPath.toUtf8()).isEmpty());
}

// ------------------------------------------------------------------ real conversions

TEST_F(ConversionDatasourceTest, ConversionsRiseToCompletionAndComeOutAsAsked) {
  // One conversion and what ffprobe should find in its result. The stream is an ffprobe selector,
  // since the sound file has to be asked about a:0. A width of 0 is what a stream without a
  // picture reports, and -1 skips the check.
  struct Case {
    const char* name;
    OutputFormat format;
    std::optional<VideoCodecOption> video;
    std::optional<AudioCodecOption> audio;
    const char* stream;
    const char* codec;
    int width;
  };
  const std::vector<Case> cases{
      {"crf.mp4", OutputFormat::mp4, VideoCodecOption::h264, AudioCodecOption::aac, "v:0", "h264", 1280},
      {"sound.mp3", OutputFormat::mp3, std::nullopt, AudioCodecOption::mp3, "a:0", "mp3", 0},
      {"clip.webm", OutputFormat::webm, VideoCodecOption::vp9, AudioCodecOption::opus, "v:0", "vp9", 1280},
      // The animation's width is the builder's choice.
      {"loop.gif", OutputFormat::gif, std::nullopt, std::nullopt, "v:0", "gif", -1},
  };
  core::ProcessWorkAdmissionGate gate;
  auto ds = source(&gate);
  const QString folder = awkwardFolder();
  for (const Case& c : cases) {
    ConversionConfig config(c.format);
    config.videoCodec = c.video;
    config.audioCodec = c.audio;
    config.crf = 30;
    config.encoderPreset = "ultrafast";
    if (c.format == OutputFormat::mp3) config.removeVideo = true;
    const QString output = folder + "/" + c.name;
    const auto events = runStream(ds->convert(config, std::nullopt, clips().hd, QString("job-") + c.name, output));
    ASSERT_GE(events.size(), 2u) << c.name;
    // Every run opens with a blank event, before ffmpeg has reported anything.
    EXPECT_EQ(events.front(), ConversionProgress{}) << c.name;
    EXPECT_TRUE(events.back().isComplete) << c.name << " " << events.back().error.value_or("").toStdString() << "\n"
                                          << ds->getJobLog(QString("job-") + c.name).value_or("").toStdString();
    double last = 0;
    for (const auto& e : events) {
      // Progress may stand still but not fall back, also where the job passes from one step to the
      // next.
      EXPECT_GE(e.progress, last) << c.name;
      last = e.progress;
    }
    const OutputFacts probed = probeOutput(output, c.stream);
    EXPECT_EQ(probed.codec, QString(c.codec)) << c.name;
    if (c.width >= 0) EXPECT_EQ(probed.width, c.width) << c.name;
    // The clip lasts 10 s. The tenth of a second allows for the padding audio encoders add and for
    // frame timing.
    EXPECT_NEAR(probed.duration, 10.0, 0.1) << c.name;
  }
  EXPECT_EQ(gate.runningWorkCount(), 0);
}

TEST_F(ConversionDatasourceTest, AnUnknownDurationIsProbedOnlyWhenTheCommandNeedsIt) {
  // ffmpeg and an ffprobe beside it that counts its runs.
  const QString runs = tempDir().filePath("probes");
  // Progress every 50 ms, so an encode that finishes within ffmpeg's default half second on a quiet
  // machine still reports between its start and its end.
  const QString ffmpeg =
      tempDir().writeFile("bin/ffmpeg", "#!/bin/bash\nexec /usr/bin/ffmpeg -stats_period 0.05 \"$@\"\n");
  // Adds one line to a file per run and then becomes the real ffprobe. It lies next to the ffmpeg
  // script because the data source takes the ffprobe found beside its ffmpeg.
  const QString ffprobe = tempDir().writeFile("bin/ffprobe", "#!/bin/bash\necho run >> " + testing::shellQuote(runs.toUtf8()) +
                                                                 "\nexec /usr/bin/ffprobe \"$@\"\n");
  ASSERT_EQ(::chmod(QFile::encodeName(ffmpeg).constData(), 0700), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(ffprobe).constData(), 0700), 0);
  const auto probes = [&] {
    QFile file(runs);
    // The file appears with the first run, so failing to open it means no probe at all.
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
  };
  auto ds = source(nullptr, ffmpeg);
  const struct {
    const char* name;
    bool fadeOut;
    int probes;
  } cases[] = {
      {"plain encode: ffmpeg's own header", false, 0},
      // The fade-out starts a second before the end.
      {"fade-out", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases write to the same file, so the count has to start afresh for each.
    QFile::remove(runs);
    ConversionConfig config;
    config.videoCodec = VideoCodecOption::h264;
    config.encoderPreset = "ultrafast";
    config.fadeOut = c.fadeOut;
    const QString output = tempDir().filePath(QString(c.name) + ".mp4");
    // The duration is left empty on purpose. The plain encode can learn it from the header ffmpeg
    // prints, while a fade-out needs it before the command can be built.
    const auto events = runStream(ds->convert(config, std::nullopt, clips().hd, "job-unknown", output));
    ASSERT_TRUE(events.back().isComplete) << ds->getJobLog("job-unknown").value_or("").toStdString();
    EXPECT_EQ(probes(), c.probes);
    double last = 0;
    bool between = false;
    for (const auto& e : events) {
      EXPECT_GE(e.progress, last);
      last = e.progress;
      // With an unknown duration the progress would stay at 0 until the end, so a value in between
      // shows that the length was learned during the run.
      between = between || (e.progress > 0.05 && e.progress < 1.0);
    }
    EXPECT_TRUE(between) << "progress never rose before the end";
  }
}

TEST_F(ConversionDatasourceTest, AProbedFileIsReadAgainUntilItIsWrittenOrReplaced) {
  const QString runs = tempDir().filePath("probe-runs");
  // Counts its runs in a file, which shows whether an answer came from ffprobe or from memory.
  const QString ffprobe = tempDir().writeFile("counted/ffprobe", "#!/bin/bash\necho run >> " + testing::shellQuote(runs.toUtf8()) +
                                                                      "\nexec /usr/bin/ffprobe \"$@\"\n");
  ASSERT_EQ(::chmod(QFile::encodeName(ffprobe).constData(), 0700), 0);
  // A link to the real ffmpeg in the same folder makes the counting script the ffprobe beside it.
  QFile::link("/usr/bin/ffmpeg", tempDir().filePath("counted/ffmpeg"));
  const auto probes = [&] {
    QFile file(runs);
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
  };
  auto ds = source(nullptr, tempDir().filePath("counted/ffmpeg"));
  const QString clip = tempDir().filePath("clip.mp4");
  ASSERT_TRUE(QFile::copy(clips().hd, clip));
  // An answer is kept once the file's last change is old enough that a write in the same clock
  // tick as its status read could not hide.
  const auto settle = [&] {
    // Called again after each change below, because a change renews the file's status time and a
    // fresh stamp is not yet settled.
    return testing::runUntil([&] {
      const std::optional<core::FileStatusStamp> stamp = core::fileStatusStampOf(QFile::encodeName(clip).toStdString(), true);
      return stamp && stamp->settled();
    }, 10s);
  };
  const auto probe = [&] {
    const core::Result<MediaInfo> probed = testing::awaitTask(ds->probeMediaInfo(clip));
    return probed.isSuccess() ? std::optional<MediaInfo>(probed.dataOrThrow()) : std::nullopt;
  };

  ASSERT_TRUE(settle());
  const std::optional<MediaInfo> first = probe();
  ASSERT_TRUE(first && first->videoPresent);
  EXPECT_EQ(probes(), 1);
  const std::optional<MediaInfo> again = probe();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->duration, first->duration);
  EXPECT_TRUE(again->videoPresent);
  EXPECT_EQ(probes(), 1) << "an unchanged file probed twice";

  // Written in place with its size and modification time kept: only the status change time tells.
  {
    const QDateTime modified = QFileInfo(clip).lastModified();
    QFile file(clip);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray head = file.read(16);
    // Puts back the same 16 bytes it has just read, so that content and size stay as they were.
    ASSERT_TRUE(file.seek(0));
    file.write(head);
    // The write has to reach the file before its time is set back, since a later flush would renew
    // the modification time.
    ASSERT_TRUE(file.flush());
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
  }
  ASSERT_TRUE(settle());
  ASSERT_TRUE(probe());
  EXPECT_EQ(probes(), 2);

  // Another file renamed over it: its own answer.
  const QString other = tempDir().filePath("other.wav");
  ASSERT_TRUE(QFile::copy(clips().wav, other));
  // The rename puts another file under the old path. It is a sound file, so a remembered answer
  // would show up by still having a picture.
  ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(clip).constData()), 0);
  ASSERT_TRUE(settle());
  const std::optional<MediaInfo> replaced = probe();
  ASSERT_TRUE(replaced);
  EXPECT_FALSE(replaced->videoPresent);
  EXPECT_NE(replaced->duration, first->duration);
  EXPECT_EQ(probes(), 3);
  // The new file's answer is kept in turn, so the count stays at 3.
  ASSERT_TRUE(probe());
  EXPECT_EQ(probes(), 3);

  // A file gone is not answered from what it was.
  ASSERT_TRUE(QFile::remove(clip));
  // A missing file has no current status to match a remembered answer against, so the probe fails
  // instead of describing the old file.
  EXPECT_FALSE(probe());
}

TEST_F(ConversionDatasourceTest, TwoPassHitsItsTargetSizeAndLeavesNoPassFolder) {
  auto ds = source();
  ConversionConfig config;
  config.videoCodec = VideoCodecOption::h264;
  config.audioCodec = AudioCodecOption::aac;
  config.audioBitrate = 64;
  // The two-pass encode aims at a bitrate rather than a quality, so one has to be set.
  config.videoBitrate = 400;
  config.twoPass = true;
  config.encoderPreset = "ultrafast";
  const QString output = awkwardFolder() + "/two pass.mp4";
  const auto events = runStream(ds->convert(config, std::nullopt, clips().hd, "job-two-pass", output));
  ASSERT_TRUE(events.back().isComplete) << events.back().error.value_or("").toStdString() << ds->getJobLog("job-two-pass").value_or("").toStdString();
  bool sawSecondHalf = false;
  for (const auto& e : events) {
    // The size stays empty until the job is complete, in both passes.
    if (!e.isComplete) EXPECT_FALSE(e.outputSize);
    // The two passes share one scale, so anything above one half belongs to the second.
    if (e.progress > 0.5 && !e.isComplete) sawSecondHalf = true;
  }
  EXPECT_TRUE(sawSecondHalf);
  // 464 kbit/s for 10 s are 464000 / 8 * 10 = 580000 bytes, and the result may be 58000 bytes off
  // either way.
  const double expectedBytes = (400 + 64) * 1000.0 / 8 * 10;
  EXPECT_NEAR(double(QFileInfo(output).size()), expectedBytes, expectedBytes * 0.1);
  const QString root = QFileInfo(core::privateTempRootPath()).absoluteFilePath();
  EXPECT_TRUE(QDir(root).entryList({"kvel_twopass_*"}, QDir::Dirs).isEmpty());
}

TEST_F(ConversionDatasourceTest, BadInputsEndInTheirFailure) {
  auto ds = source();
  // Opening a pipe that nobody writes to blocks, so a job that simply read it would hang until the
  // limit.
  const QString fifo = tempDir().filePath("pipe.mkv");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString text = tempDir().writeFile("text.mp4", "just some words\n");
  const QString empty = tempDir().writeFile("empty.mp4", "");
  QFile hd(clips().hd);
  ASSERT_TRUE(hd.open(QIODevice::ReadOnly));
  const QString truncated = tempDir().writeFile("cut.mp4", hd.read(hd.size() / 3));
  testing::LoopbackHttpServer server;
  // A playlist under an .mp4 name. ffmpeg goes by content, so it could open this as a stream and
  // fetch the segment it lists.
  const QString playlist = tempDir().writeFile(
      "list.mp4", ("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + server.url("/seg.ts") + "\n#EXT-X-ENDLIST\n").toUtf8());
  for (const QString& input : {fifo, text, empty, truncated, playlist}) {
    const auto events = runStream(ds->convert(ConversionConfig(), std::nullopt, input, "job-bad", tempDir().filePath("bad out.mp4")), 60s);
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back().isFailure()) << input.toStdString();
  }
  // The job has to fail without asking for the segment. The whitelist before each input allows the
  // file protocol and nothing that reaches a network.
  EXPECT_EQ(server.requestCount("/seg.ts"), 0);
}

// Whether an ffmpeg of this test holds `path` open.
bool ffmpegHoldsOpen(const QString& path) {
  // The links under /proc hold absolute paths, so the path is made absolute before it is compared.
  const QString wanted = QFileInfo(path).absoluteFilePath();
  for (const qint64 pid : testing::processesWith(QFile::encodeName(wanted))) {
    // The path also appears in the command line of an ffprobe or a wrapper, so the process name is
    // checked as well.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "ffmpeg") continue;
    QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // Descriptors of pipes and sockets are links without a real target, which QDir lists as system
    // entries.
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
      if (fd.symLinkTarget() == wanted) return true;
    }
  }
  return false;
}

TEST_F(ConversionDatasourceTest, AnInputDeletedMidRunEndsCleanly) {
  const QString clip = testing::sharedMediaFile({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=12", "-c:v",
                                                 "libx264", "-preset", "ultrafast", "-crf", "40"},
                                                ".mp4");
  ASSERT_FALSE(clip.isEmpty());
  struct Case {
    const char* name;
    bool twoPass;
    bool stabilize;
    // A run that already holds the file reads it to its end; a second pass opens it again.
    bool completes;
  };
  const std::vector<Case> cases{
      {"one pass", false, false, true},
      {"two passes", true, false, false},
      {"stabilising", false, true, false},
  };
  const QString root = QFileInfo(core::privateTempRootPath()).absoluteFilePath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::ProcessWorkAdmissionGate gate;
    auto ds = source(&gate);
    ConversionRepositoryImpl repository(ds);
    ConversionJob job;
    // Each case has its own job id, so the log checked below holds the commands of this run alone.
    job.id = QString("job-deleted-") + c.name;
    job.inputPath = awkwardFolder() + "/going " + c.name + ".mp4";
    ASSERT_TRUE(QFile::copy(clip, job.inputPath));
    job.outputPath = awkwardFolder() + "/out of " + c.name + ".mp4";
    job.config.videoCodec = VideoCodecOption::h264;
    // Slow enough that the first run is caught with the file open.
    job.config.encoderPreset = "veryslow";
    job.config.stabilize = c.stabilize;
    if (c.twoPass) {
      job.config.twoPass = true;
      job.config.videoBitrate = 300;
    }
    const ProgressReading reading =
        readProgress(c.stabilize ? repository.stabilizeFile(job) : repository.convertFile(job));
    const auto& events = reading.events;
    // Stops waiting when the job ends too, so that a run which was too quick fails on the next
    // line at once instead of after a minute.
    ASSERT_TRUE(testing::runUntil([&] { return *reading.done || ffmpegHoldsOpen(job.inputPath); }, 60s));
    ASSERT_FALSE(*reading.done) << "the first run ended before it was caught";
    // On Linux a removed file stays readable through descriptors that are already open, but its
    // name is gone. The run in progress therefore reads on to the end, while a second pass cannot
    // open the input.
    ASSERT_TRUE(QFile::remove(job.inputPath));
    ASSERT_TRUE(testing::runUntil([&] { return *reading.done; }, 180s));
    ASSERT_FALSE(events->empty());
    if (c.completes) {
      EXPECT_TRUE(events->back().isComplete) << ds->getJobLog(job.id).value_or("").toStdString();
      EXPECT_NEAR(probeOutput(job.outputPath).duration, 12.0, 0.1);
    } else {
      EXPECT_TRUE(events->back().isFailure());
      EXPECT_FALSE(QFile::exists(job.outputPath));
      // The first pass ran to its end; the second started and could not open the file.
      const QString log = ds->getJobLog(job.id).value_or("");
      // Each command is logged with a leading dollar sign. Two of them show that the failure came
      // from the second run and not from a first one broken by the removal.
      EXPECT_EQ(log.count("$ /usr/bin/ffmpeg"), 2) << log.toStdString();
    }
    EXPECT_EQ(gate.runningWorkCount(), 0);
    EXPECT_TRUE(testing::processesWith(job.outputPath.toUtf8()).isEmpty());
    EXPECT_TRUE(QDir(root).entryList({"kvel_twopass_*"}, QDir::Dirs).isEmpty());
    // The stabiliser's motion data lies next to the output while it works and has to go on failure
    // too.
    EXPECT_TRUE(QDir(awkwardFolder()).entryList({"transforms_*"}).isEmpty());
  }
}

TEST_F(ConversionDatasourceTest, AFullDiskEndsWithTheDiskFullText) {
  const QString mountPoint = tempDir().filePath("small");
  ASSERT_TRUE(QDir().mkpath(mountPoint));
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs in a private mount namespace needs root";
  // ffmpeg runs in a mount namespace of its own where the output folder is a 2 MiB tmpfs.
  const QString fake = tempDir().writeFile(
      "ffmpeg", "#!/bin/bash\nexec /usr/bin/unshare -m -- /bin/sh -c 'mount -t tmpfs -o size=2m tmpfs \"$0\" || exit 97; exec /usr/bin/ffmpeg \"$@\"' " +
                    testing::shellQuote(mountPoint.toUtf8()) + " \"$@\"\n");
  ASSERT_EQ(::chmod(QFile::encodeName(fake).constData(), 0700), 0);
  // The data source looks for ffprobe beside the script, and the real one serves.
  QFile::link("/usr/bin/ffprobe", tempDir().filePath("ffprobe"));
  auto ds = source(nullptr, fake);
  ConversionConfig config(OutputFormat::avi);
  // Uncompressed video is what fills the disk: a 1280x720 frame at 4:2:0 takes 1382400 bytes, so
  // two of them already exceed 2 MiB.
  config.extraArgs = QStringList{"-c:v", "rawvideo"};
  const auto events = runStream(ds->convert(config, 10000ms, clips().hd, "job-full", mountPoint + "/full.avi"));
  const QString log = ds->getJobLog("job-full").value_or("");
  // The script leaves with 97 when the mount fails, which tells a system that forbids mounting
  // from a conversion that went wrong.
  if (log.contains("[exit code: 97]")) GTEST_SKIP() << "mounting was refused";
  // The plain message about ffmpeg's exit code would be just as true here, but the full disk has
  // to win over it.
  EXPECT_EQ(events.back().error, QString("Disk full. Free up space on the output or temporary drive, then Retry. Conversion will restart from the original input."))
      << log.toStdString();
  EXPECT_TRUE(log.contains("[kvel] Disk full during this process"));
}

TEST_F(ConversionDatasourceTest, FailedHardwareEncodeIsRedoneInSoftware) {
  // Passes every test encode, fails every real encode on the NVIDIA encoder, runs the rest.
  const QString fake = tempDir().writeFile("ffmpeg",
                                           "#!/bin/bash\n"
                                           "case \" $* \" in\n"
                                           "  *' -f null /dev/null '*) exit 0 ;;\n"
                                           "  *h264_nvenc*) echo 'No NVENC capable devices found' >&2; exit 1 ;;\n"
                                           "esac\n"
                                           "exec /usr/bin/ffmpeg \"$@\"\n");
  ASSERT_EQ(::chmod(QFile::encodeName(fake).constData(), 0700), 0);
  QFile::link("/usr/bin/ffprobe", tempDir().filePath("ffprobe"));
  ConversionDatasourceOptions options;
  // Claims that the NVENC device exists, and no other, so the choice of encoder does not depend on
  // the machine the test runs on.
  options.deviceExists = [](const QString& path) { return path == QLatin1String(HwEncoderProbe::kNvidiaDevice); };
  auto ds = source(nullptr, fake, options);
  ConversionConfig config;
  config.videoCodec = VideoCodecOption::h264;
  config.crf = 30;
  config.encoderPreset = "ultrafast";
  const QString output = tempDir().filePath("retried.mp4");
  const auto events = runStream(ds->convert(config, std::nullopt, clips().hd, "job-hw", output));
  ASSERT_TRUE(events.back().isComplete) << events.back().error.value_or("").toStdString();
  const QString log = ds->getJobLog("job-hw").value_or("");
  // The three texts have to appear in this order: the hardware command with -crf 30 rewritten as
  // -cq 30, the note, and then the software command. A position of -1 means that the text is
  // missing.
  const qsizetype hardware = log.indexOf("h264_nvenc -cq 30");
  const qsizetype note = log.indexOf("[kvel] h264_nvenc failed on this file. Re-encoding with the software encoder, which is slower.");
  const qsizetype software = log.indexOf("-c:v libx264 -crf 30");
  EXPECT_GE(hardware, 0) << log.toStdString();
  EXPECT_GT(note, hardware);
  EXPECT_GT(software, note);
  EXPECT_EQ(probeOutput(output).codec, QString("h264"));
}

TEST_F(ConversionDatasourceTest, AnotherFfmpegFromTheRegistryGetsItsOwnEncoderProofs) {
  // Two installs of ffmpeg, each noting its test encodes; neither has an NVIDIA encoder that works.
  const auto install = [&](const QString& name) {
    // Each install writes its test encodes to a file in its own folder, so the counts cannot mix.
    const QString folder = tempDir().filePath(name);
    const QString ffmpeg = tempDir().writeFile(name + "/ffmpeg", "#!/bin/bash\ncase \" $* \" in *' -f null /dev/null '*) echo probe >> " +
                                                                     testing::shellQuote((folder + "/probes").toUtf8()) +
                                                                     ";; esac\nexec /usr/bin/ffmpeg \"$@\"\n");
    EXPECT_EQ(::chmod(QFile::encodeName(ffmpeg).constData(), 0700), 0);
    QFile::link("/usr/bin/ffprobe", folder + "/ffprobe");
    return ffmpeg;
  };
  const QString first = install("first");
  const QString second = install("second");
  QString current = first;
  ConversionDatasourceOptions options;
  options.thumbnailCacheFolder = tempDir().filePath("thumbs");
  options.timing.termWait = 2s;
  options.deviceExists = [](const QString& path) { return path == QLatin1String(HwEncoderProbe::kNvidiaDevice); };
  // The locator holds current by reference, so assigning it between jobs is what a changed
  // registry looks like to the data source. source() fixes one path and could not do this, which
  // is why the options are filled in here.
  auto ds = ConversionDatasource::create([&current]() -> QCoro::Task<std::optional<QString>> { co_return current; }, nullptr,
                                         std::move(options));
  ConversionConfig config;
  config.videoCodec = VideoCodecOption::h264;
  config.encoderPreset = "ultrafast";
  const auto probesOf = [&](const QString& name) {
    QFile file(tempDir().filePath(name + "/probes"));
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
  };
  // The second job on the first install has to use the answer already found, while the switch to
  // the other install has to test again.
  for (const QString& ffmpeg : {first, first, second}) {
    current = ffmpeg;
    const auto events = runStream(ds->convert(config, 10000ms, clips().hd, "job-tools", tempDir().filePath("tools.mp4")));
    ASSERT_TRUE(events.back().isComplete) << ds->getJobLog("job-tools").value_or("").toStdString();
    // The job id is the same for all three runs, so a log that begins with this run's program also
    // shows that the earlier log was replaced.
    EXPECT_TRUE(ds->getJobLog("job-tools")->startsWith("$ " + ffmpeg + " "));
  }
  // One proof per program: the first install's answer is not taken for the second's.
  EXPECT_EQ(probesOf("first"), 1);
  EXPECT_EQ(probesOf("second"), 1);
}

TEST_F(ConversionDatasourceTest, WithoutAGpuEveryCandidateIsUnavailable) {
  HwEncoderProbe encoders("/usr/bin/ffmpeg");
  EXPECT_EQ(testing::awaitTask(encoders.resolve("libx264")), std::nullopt);
  EXPECT_EQ(testing::awaitTask(encoders.resolve("libx265")), std::nullopt);
  // VP9 has no hardware candidates, so this one is empty on any machine, while the two above
  // depend on there being no GPU encoder that works.
  EXPECT_EQ(testing::awaitTask(encoders.resolve("libvpx-vp9")), std::nullopt);
}

TEST_F(ConversionDatasourceTest, HostileProbeAnswersFailAsValues) {
  struct Case {
    const char* name;
    QByteArray output;
  };
  // The last answer is 40 MiB of blanks before a valid object, so its length has to fail it and
  // not its syntax. The deep one is 1000 nested arrays, well formed but not an object.
  const std::vector<Case> cases{
      {"not json", "this is not json"},
      {"deep", QByteArray(1000, '[') + QByteArray(1000, ']')},
      {"streams string", R"({"streams":"x"})"},
      {"huge", QByteArray(40 * 1024 * 1024, ' ') + "{}"},
  };
  for (const Case& c : cases) {
    const QString folder = tempDir().filePath(c.name);
    QDir().mkpath(folder);
    const QString body = tempDir().writeFile(QString(c.name) + ".out", c.output);
    // The answer is printed from a file, since the largest would not fit in a script as text.
    const QString ffprobe = tempDir().writeFile(QString(c.name) + "/ffprobe", "#!/bin/bash\n/usr/bin/cat " + testing::shellQuote(body.toUtf8()) + "\n");
    ASSERT_EQ(::chmod(QFile::encodeName(ffprobe).constData(), 0700), 0);
    // There is no ffmpeg at this path. A probe uses the path only to find the ffprobe beside it.
    auto ds = source(nullptr, folder + "/ffmpeg");
    const auto probed = testing::awaitTask(ds->probeMediaInfo(clips().hd));
    EXPECT_TRUE(probed.isFailure()) << c.name;
  }
  auto ds = source();
  const QString fifo = tempDir().filePath("probe.mkv");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // Opening the pipe would block, so the failure has to come within 5 s and without waiting for a
  // writer.
  EXPECT_TRUE(testing::awaitTask(ds->probeMediaInfo(fifo), 5s).isFailure());
  // A real file with the real ffprobe shows that the failures above come from the answers and not
  // from probing as such.
  const auto real = testing::awaitTask(ds->probeMediaInfo(clips().mkvSrt));
  ASSERT_TRUE(real.isSuccess());
  EXPECT_EQ(real.dataOrThrow().subtitleLanguages, QStringList({"eng"}));
}

TEST_F(ConversionDatasourceTest, StreamCopyTrimsFollowTheSourcesKeyframes) {
  struct Case {
    const char* name;
    QString input;
    qint64 startMs;
    qint64 endMs;
    // The log line that states which way the trim was done. The duration alone would not tell a
    // copy on a keyframe from an exact encode.
    const char* reason;
    double duration;
    double tolerance;
  };
  // The clip has a keyframe every second; the 10-bit one only at its start.
  const std::vector<Case> cases{
      {"on a keyframe", clips().hd, 2000, 5000, "[kvel] Trim starts on a keyframe; copying.", 3.0, 0.1},
      {"between keyframes", clips().hd, 2500, 5000, "[kvel] Trim starts between keyframes or is unknown; re-encoding for an exact cut.",
       2.5, 1.0 / 30},
      // The copy begins at the keyframe before the start (the clip's first frame), so it runs longer.
      {"ten-bit", clips().hevc10, 1000, 2500, "[kvel] Trim is 10-bit or HDR; copying from the keyframe before the start.", 2.5, 0.2},
  };
  auto ds = source();
  for (const Case& c : cases) {
    // The result keeps the container of its source, so that a copied stream is not also put into
    // another format.
    ConversionConfig config(QFileInfo(c.input).suffix() == "mkv" ? OutputFormat::mkv : OutputFormat::mp4);
    config.videoCodec = VideoCodecOption::copy;
    config.audioCodec = AudioCodecOption::copy;
    config.trim = TrimRange{c.startMs, c.endMs};
    const QString output = awkwardFolder() + "/" + c.name + "." + QFileInfo(c.input).suffix();
    const QString job = QString("job-trim-") + c.name;
    const auto events = runStream(ds->convert(config, std::nullopt, c.input, job, output));
    ASSERT_TRUE(events.back().isComplete) << c.name << ds->getJobLog(job).value_or("").toStdString();
    EXPECT_TRUE(ds->getJobLog(job)->contains(c.reason)) << c.name << ds->getJobLog(job).value_or("").toStdString();
    // From 2000 to 5000 ms makes 3.0 s, and the exact cut from 2500 makes 2.5 s to within one
    // frame at 30 fps. The 10-bit copy ends at 2500 but begins at 0 instead of 1000, which gives
    // 2.5 s rather than 1.5.
    EXPECT_NEAR(probeOutput(output).duration, c.duration, c.tolerance) << c.name;
  }
}

TEST_F(ConversionDatasourceTest, ACopyTrimStartsBesideItsKeyframeCheckAndIsRedoneOffAKeyframe) {
  // ffprobe answers only once the copy has started, so a copy that waited for it would never come.
  const QString runs = tempDir().filePath("early/runs");
  const QString started = tempDir().filePath("early/copy-started");
  // Notes its arguments on one line per run, then creates the marker the ffprobe script waits for,
  // and only then becomes the real ffmpeg.
  const QString ffmpeg = tempDir().writeFile("early/ffmpeg", "#!/bin/bash\necho \"$*\" >> " + testing::shellQuote(runs.toUtf8()) +
                                                                 "\n: > " + testing::shellQuote(started.toUtf8()) +
                                                                 "\nexec /usr/bin/ffmpeg \"$@\"\n");
  const QString ffprobe = tempDir().writeFile("early/ffprobe", "#!/bin/bash\nwhile [ ! -e " + testing::shellQuote(started.toUtf8()) +
                                                                   " ]; do /usr/bin/sleep 0.01; done\nexec /usr/bin/ffprobe \"$@\"\n");
  ASSERT_EQ(::chmod(QFile::encodeName(ffmpeg).constData(), 0700), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(ffprobe).constData(), 0700), 0);
  auto ds = source(nullptr, ffmpeg);
  const struct {
    const char* name;
    qint64 startMs;
    double duration;
    double tolerance;
  } cases[] = {
      // The clip has a keyframe every second.
      {"on a keyframe", 2000, 3.0, 0.1},
      {"off a keyframe", 2500, 2.5, 1.0 / 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files have to go between cases: the old lines would spoil the count of runs, and the
    // old marker would let ffprobe answer before the copy starts.
    QFile::remove(runs);
    QFile::remove(started);
    ConversionConfig config(OutputFormat::mp4);
    config.videoCodec = VideoCodecOption::copy;
    config.audioCodec = AudioCodecOption::copy;
    config.trim = TrimRange{c.startMs, 5000};
    const QString output = tempDir().filePath(QString(c.name) + ".mp4");
    const QString job = QString("job-early-") + c.name;
    const auto events = runStream(ds->convert(config, std::nullopt, clips().hd, job, output));
    const std::string log = ds->getJobLog(job).value_or("").toStdString();
    ASSERT_TRUE(events.back().isComplete) << log;
    QFile file(runs);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    // The first run is the copy in either case, because the answer about the keyframe is not known
    // when it starts.
    EXPECT_TRUE(lines.front().contains("-c:v copy")) << lines.front().toStdString() << "\n" << log;
    const OutputFacts made = probeOutput(output);
    // From here to the end of the loop body this name hides the fixture's function of the same
    // name.
    const OutputFacts source = probeOutput(clips().hd);
    EXPECT_NEAR(made.duration, c.duration, c.tolerance);
    EXPECT_EQ(made.width, source.width);
    EXPECT_EQ(made.height, source.height);
    EXPECT_TRUE(QString::fromStdString(log).contains("ffprobe")) << log;
    if (c.startMs == 2000) {
      // The copy is the result: one run, the source's stream as it was.
      EXPECT_EQ(lines.size(), 1);
      EXPECT_EQ(made.codec, source.codec);
      EXPECT_FALSE(QString::fromStdString(log).contains("discarded")) << log;
    } else {
      // Discarded for exactly the encode a job that waited for the check runs.
      ASSERT_EQ(lines.size(), 2);
      const auto exact = FFmpegCommandBuilder().buildArgs(config, std::nullopt, clips().hd, output, false, false);
      ASSERT_TRUE(exact.isSuccess());
      // The script joins its arguments with blanks through "$*", so the expected list is joined
      // the same way. The line must equal the command the builder gives without any early copy.
      EXPECT_EQ(lines.back(), ConversionDatasource::runnerArguments(exact.dataOrThrow()).join(' '));
      EXPECT_TRUE(QString::fromStdString(log).contains("discarded")) << log;
    }
  }
}

TEST_F(ConversionDatasourceTest, ACancelDuringTheKeyframeCheckStopsBothToolsAndLeavesNoFile) {
  // The check never answers; the copy either finishes or hangs after writing part of its output.
  const struct {
    const char* name;
    bool copyHangs;
  } cases[] = {{"copy finished", false}, {"copy running", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so a leftover of one cannot be found by the search in the
    // other.
    const QString name = QString("hang-") + (c.copyHangs ? "running" : "finished");
    const QString folder = tempDir().filePath(name);
    const QString probePid = folder + "/probe.pid";
    const QString copyPid = folder + "/ffmpeg.pid";
    // The last argument is the output path, so the hanging variant leaves a partial file there. It
    // notes its pid and then becomes sleep through exec, which keeps the pid, so the number on
    // file stays that of the process to be stopped.
    const QString ffmpeg =
        c.copyHangs ? tempDir().writeFile(name + "/ffmpeg", "#!/bin/bash\necho partial > \"${@: -1}\"\necho $$ > " +
                                                                  testing::shellQuote(copyPid.toUtf8()) + "\nexec /usr/bin/sleep 600\n")
                    : tempDir().writeFile(name + "/ffmpeg", "#!/bin/bash\nexec /usr/bin/ffmpeg \"$@\"\n");
    const QString ffprobe = tempDir().writeFile(
        name + "/ffprobe", "#!/bin/bash\necho $$ > " + testing::shellQuote(probePid.toUtf8()) + "\nexec /usr/bin/sleep 600\n");
    ASSERT_EQ(::chmod(QFile::encodeName(ffmpeg).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(ffprobe).constData(), 0700), 0);
    // Room for both tools: with one permit the copy would wait for the check.
    core::ProcessWorkAdmissionGate gate;
    gate.setOutputCapacity(2);
    auto ds = source(&gate, ffmpeg);
    ConversionRepositoryImpl repository(ds);
    ConversionJob job;
    job.id = QString("job-hang-") + (c.copyHangs ? "running" : "finished");
    job.inputPath = clips().hd;
    job.outputPath = awkwardFolder() + "/" + job.id + ".mp4";
    job.duration = 10000ms;
    job.config = ConversionConfig(OutputFormat::mp4);
    job.config.videoCodec = VideoCodecOption::copy;
    job.config.audioCodec = AudioCodecOption::copy;
    job.config.trim = TrimRange{2000, 5000};
    const ProgressReading reading = readProgress(repository.convertFile(job));
    const auto& events = reading.events;
    const auto copyDone = [&] {
      // The hanging script writes its pid after the partial output, so the pid file stands for
      // both. The real copy is done once its output exists and no process carries that path any
      // more.
      return c.copyHangs ? QFile::exists(copyPid)
                         : QFile::exists(job.outputPath) && testing::processesWith(job.outputPath.toUtf8()).isEmpty();
    };
    ASSERT_TRUE(testing::runUntil([&] { return QFile::exists(probePid) && copyDone(); }, 30s));
    const auto pidIn = [](const QString& path) {
      QFile file(path);
      return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : qint64(0);
    };
    const qint64 probe = pidIn(probePid);
    // Alive before the cancel, so that its absence afterwards is the cancel's doing.
    ASSERT_TRUE(testing::isProcessAlive(probe));
    repository.cancelConversion(job.id);
    ASSERT_TRUE(testing::runUntil([&] { return *reading.done; }, 20s));
    ASSERT_FALSE(events->empty());
    EXPECT_EQ(events->back().error, QString("Cancelled"));
    EXPECT_FALSE(QFile::exists(job.outputPath));
    EXPECT_FALSE(testing::isProcessAlive(probe));
    if (c.copyHangs) EXPECT_FALSE(testing::isProcessAlive(pidIn(copyPid)));
    EXPECT_TRUE(testing::processesWith(folder.toUtf8()).isEmpty());
    // Looks at every descendant of the test, which also catches a process whose command line does
    // not name the folder.
    EXPECT_FALSE(testing::hasDescendants());
    EXPECT_EQ(gate.runningWorkCount(), 0);
  }
}

// The motion from frame to frame as vid.stab's detector measures it: per frame the median of its
// local motions (|dx| + |dy| in pixels), averaged over the frames.
double frameToFrameMotion(const QString& video, const QString& transforms) {
  QProcess detect;
  detect.start(QStringLiteral("/usr/bin/ffmpeg"), {"-nostdin", "-v", "error", "-y", "-i", video, "-vf",
                                                   "vidstabdetect=shakiness=5:accuracy=15:result=" + transforms, "-f", "null", "-"});
  // A negative result means that nothing could be measured, which no real motion can produce.
  if (!detect.waitForFinished(120000) || detect.exitCode() != 0) return -1;
  QFile file(transforms);
  if (!file.open(QIODevice::ReadOnly)) return -1;
  // Each local motion in the detector's text file begins with LM and its dx and dy. The rest of
  // the entry is not needed.
  static const QRegularExpression motion(QStringLiteral("\\(LM (-?\\d+) (-?\\d+) "));
  double sum = 0;
  int frames = 0;
  for (const QByteArray& line : file.readAll().split('\n')) {
    std::vector<int> xs;
    std::vector<int> ys;
    for (auto it = motion.globalMatch(QString::fromLatin1(line)); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      xs.push_back(m.captured(1).toInt());
      ys.push_back(m.captured(2).toInt());
    }
    // Lines without any motion, such as a header, are not frames at rest and would pull the
    // average down if they were counted.
    if (xs.empty()) continue;
    // Puts the middle value in its place without sorting the rest. A median ignores a few fields
    // that were matched wrongly, and with an even count the upper of the two middle values is
    // taken.
    std::nth_element(xs.begin(), xs.begin() + qsizetype(xs.size() / 2), xs.end());
    std::nth_element(ys.begin(), ys.begin() + qsizetype(ys.size() / 2), ys.end());
    sum += std::abs(xs[xs.size() / 2]) + std::abs(ys[ys.size() / 2]);
    ++frames;
  }
  return frames > 0 ? sum / frames : -1;
}

TEST_F(ConversionDatasourceTest, StabilisingRunsBothPassesAndRemovesItsTransforms) {
  auto ds = source();
  ConversionConfig config;
  config.stabilize = true;
  config.videoCodec = VideoCodecOption::h264;
  config.encoderPreset = "ultrafast";
  const QString folder = awkwardFolder();
  const QString output = folder + "/steady.mp4";
  const auto events = runStream(ds->stabilize(config, std::nullopt, clips().shaky, "job-steady-1234", output));
  ASSERT_TRUE(events.back().isComplete) << ds->getJobLog("job-steady-1234").value_or("").toStdString();
  bool secondHalf = false;
  // Progress beyond one half with the job still running belongs to the second pass, so both passes
  // have reported.
  for (const auto& e : events) secondHalf = secondHalf || (e.progress > 0.5 && !e.isComplete);
  EXPECT_TRUE(secondHalf);
  EXPECT_NEAR(probeOutput(output).duration, 4.0, 0.1);
  EXPECT_TRUE(QDir(folder).entryList({"transforms_*"}).isEmpty());
  // The picture holds much stiller than the jittering window it came from.
  const double before = frameToFrameMotion(clips().shaky, tempDir().filePath("before.trf"));
  const double after = frameToFrameMotion(output, tempDir().filePath("after.trf"));
  ASSERT_GT(before, 0);
  // Zero is a fair result for a picture that stands still, but -1 means the measurement failed and
  // would otherwise pass the comparison below.
  ASSERT_GE(after, 0);
  // At least a fifth of the motion has to go: a measure of 5.0 before allows less than 4.0 after.
  EXPECT_LT(after, before * 0.8) << "before " << before << " after " << after;
}

TEST_F(ConversionDatasourceTest, AFloodOfErrorLinesKeepsTheLastSixHundred) {
  // 20000 short lines overrun the log, and 3000000 characters without a line end follow them to
  // test the limit on a single line.
  const QString fake = tempDir().writeFile(
      "ffmpeg", "#!/bin/bash\nfor i in $(/usr/bin/seq 1 20000); do echo \"noise line $i\" >&2; done\n"
                "/usr/bin/head -c 3000000 /dev/zero | /usr/bin/tr '\\0' x >&2\nexit 3\n");
  ASSERT_EQ(::chmod(QFile::encodeName(fake).constData(), 0700), 0);
  auto ds = source(nullptr, fake);
  const auto events = runStream(ds->convert(ConversionConfig(), 1000ms, clips().hd, "job-flood", tempDir().filePath("o.mp4")));
  // The noise matches no known failure, so the message falls back to the exit code.
  EXPECT_EQ(events.back().error, QString("FFmpeg exited with code 3"));
  const QStringList log = ds->getJobLog("job-flood")->split('\n');
  EXPECT_EQ(log.size(), 600);
  // The closing line with the exit code counts towards the 600, so the cut line is the one before
  // it.
  EXPECT_EQ(log.back(), QString("[exit code: 3]"));
  // The line that never ended is cut, not kept whole.
  EXPECT_EQ(log[log.size() - 2].size(), ConversionProcess::kMaxLineBytes);
}

// ------------------------------------------------------------------ special operations

TEST_F(ConversionDatasourceTest, JoinsSplitsTracksAndThumbnails) {
  auto ds = source();
  const QString folder = awkwardFolder();
  const QString first = folder + "/one's clip.mp4";
  ASSERT_TRUE(QFile::copy(clips().hd, first));
  // Demuxer copy of two clips: 20 s.
  ConversionConfig copy;
  // Copying both streams lets the files be joined without decoding, which works because the two
  // are the same clip. The apostrophe in the first name has to survive the list of files that
  // ffmpeg reads.
  copy.videoCodec = VideoCodecOption::copy;
  copy.audioCodec = AudioCodecOption::copy;
  const QString joined = folder + "/joined.mp4";
  auto events = runStream(ds->concat(copy, {first, clips().hd}, "job-concat-1", joined, std::nullopt));
  ASSERT_TRUE(events.back().isComplete) << ds->getJobLog("job-concat-1").value_or("").toStdString();
  EXPECT_NEAR(probeOutput(joined).duration, 20.0, 0.15);
  EXPECT_TRUE(QDir(folder).entryList({"concat_*"}).isEmpty());

  // Transitions of 10 s and 8 s over 1 s: 17 s.
  const QString eight = folder + "/eight.mp4";
  ASSERT_TRUE(testing::makeMediaFile(eight, {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=8", "-f", "lavfi", "-i",
                                             "sine=duration=8", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"}));
  ConversionConfig fade;
  fade.videoCodec = VideoCodecOption::h264;
  fade.encoderPreset = "ultrafast";
  const QString faded = folder + "/faded.mp4";
  // The transition overlaps the clips by its own second, so 10 + 8 - 1 leaves 17 s.
  events = runStream(ds->concatWithTransitions(fade, {clips().hd, eight}, "job-xfade", faded, 1.0));
  ASSERT_TRUE(events.back().isComplete) << ds->getJobLog("job-xfade").value_or("").toStdString();
  EXPECT_NEAR(probeOutput(faded).duration, 17.0, 0.1);

  // Segments of 4 s from a name holding "%".
  const QString percent = folder + "/100% sure.mp4";
  ASSERT_TRUE(QFile::copy(clips().hd, percent));
  const QString parts = folder + "/parts";
  // 10 s cut every 4 s gives parts of 4, 4 and 2 s, numbered from 000. The percent sign in the
  // name must not be taken for the counter.
  events = runStream(ds->splitVideo(std::nullopt, percent, 4, "job-split", parts));
  ASSERT_TRUE(events.back().isComplete) << ds->getJobLog("job-split").value_or("").toStdString();
  const QStringList segments = QDir(parts).entryList(QDir::Files, QDir::Name);
  EXPECT_EQ(segments, QStringList({"100% sure_segment_000.mp4", "100% sure_segment_001.mp4", "100% sure_segment_002.mp4"}));
  // The log's last line gives the same total as the final event, so the -1 would make this fail if
  // the event had no size.
  EXPECT_TRUE(ds->getJobLog("job-split")->endsWith(QString("[segments: 3, total bytes: %1]").arg(events.back().outputSize.value_or(-1))));
  // One frame every 2 s of 10 makes 5. The files come out as .jpg although webp is passed here.
  events = runStream(ds->splitVideo(10000ms, percent, 2, "job-frames", folder + "/frames", true, QString("webp")));
  ASSERT_TRUE(events.back().isComplete);
  EXPECT_EQ(QDir(folder + "/frames").entryList({"100% sure_frame_*.jpg"}, QDir::Files).size(), 5);

  // An embedded track extracted as SRT; two muxed tracks keep their languages.
  const QString srt = folder + "/track: 1.srt";
  // The 0 is the first subtitle track of the file, counted among its subtitles.
  const auto extracted = testing::awaitTask(ds->extractSubtitles(clips().mkvSrt, "job-extract", srt, 0));
  ASSERT_TRUE(extracted.isSuccess());
  ASSERT_EQ(extracted.dataOrThrow(), srt);
  QFile srtFile(srt);
  ASSERT_TRUE(srtFile.open(QIODevice::ReadOnly));
  EXPECT_TRUE(srtFile.readAll().contains(" --> "));
  ConversionConfig mux(OutputFormat::mkv);
  // One track taken from the input by its number and one from a file, where either the number or
  // the path is set.
  mux.subtitleTracks = std::vector<SubtitleTrackSpec>{SubtitleTrackSpec{0, std::nullopt, "eng", "English"},
                                                SubtitleTrackSpec{std::nullopt, srt, "deu", ""}};
  const QString muxed = folder + "/muxed.mkv";
  events = runStream(ds->muxSubtitleTracks(mux, std::nullopt, clips().mkvSrt, "job-mux", muxed));
  ASSERT_TRUE(events.back().isComplete) << ds->getJobLog("job-mux").value_or("").toStdString();
  QProcess languages;
  // Prints one language per line in the order of the streams, so the comparison also checks that
  // the tracks kept their order.
  languages.start("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "s", "-show_entries", "stream_tags=language", "-of", "csv=p=0", muxed});
  languages.waitForFinished(30000);
  EXPECT_EQ(QString::fromUtf8(languages.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts), QStringList({"eng", "deu"}));

  // ffmpeg's image writer also reads a percent sign in an output name as a pattern, so a single
  // picture needs the same care as the segments.
  const QString still = folder + "/still 50%.jpg";
  EXPECT_EQ(testing::awaitTask(ds->extractThumbnail(clips().hd, "job-still", still, 2.5)).dataOrThrow(), still);
  EXPECT_GT(QFileInfo(still).size(), 0);
}

TEST_F(ConversionDatasourceTest, AFilterJoinFitsEachPictureIntoTheFirstFilesSize) {
  auto ds = source();
  const QString folder = awkwardFolder();
  const QString small = folder + "/small 640.mp4";
  // Differs from the other clip in size and in frame rate, so the two cannot be joined by copying.
  ASSERT_TRUE(testing::makeMediaFile(small, {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=4", "-f", "lavfi", "-i",
                                             "sine=duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"}));
  ConversionConfig join;
  join.videoCodec = VideoCodecOption::h264;
  join.encoderPreset = "ultrafast";
  const struct {
    const char* name;
    // The same two files in both orders show that the first one decides the size and not the
    // larger one. The length is 10 + 4 s either way.
    QStringList files;
    int width;
    int height;
    double duration;
  } cases[] = {
      {"large first", {clips().hd, small}, 1280, 720, 14.0},
      {"small first", {small, clips().hd}, 640, 360, 14.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString joined = folder + "/joined " + c.name + ".mp4";
    const auto events = runStream(ds->concat(join, c.files, "job-mixed", joined, std::nullopt));
    ASSERT_TRUE(events.back().isComplete) << ds->getJobLog("job-mixed").value_or("").toStdString();
    const OutputFacts facts = probeOutput(joined);
    EXPECT_EQ(facts.width, c.width);
    EXPECT_EQ(facts.height, c.height);
    EXPECT_NEAR(facts.duration, c.duration, 0.1);
  }
}

TEST_F(ConversionDatasourceTest, TwentyThumbnailRequestsRunOneFfmpegInAnOwnerOnlyCache) {
  const QString runs = tempDir().filePath("runs");
  const QString fake = tempDir().writeFile("bin/ffmpeg", "#!/bin/bash\necho run >> " + testing::shellQuote(runs.toUtf8()) +
                                                             "\nexec /usr/bin/ffmpeg \"$@\"\n");
  ASSERT_EQ(::chmod(QFile::encodeName(fake).constData(), 0700), 0);
  auto ds = source(nullptr, fake);
  // Given its full size at once, because each task keeps a pointer to its own element and a vector
  // that grew would move them.
  std::vector<std::optional<QString>> answers(20);
  int finished = 0;
  std::vector<QCoro::Task<void>> tasks;
  for (int i = 0; i < 20; ++i) {
    // The lambda has no captures and its parameters are copied into the coroutine's frame, which
    // keeps the data source alive until the answer is in. All the requests are made before the
    // loop below starts to wait.
    tasks.push_back([](std::shared_ptr<ConversionDatasource> d, QString in, std::optional<QString>* out, int* count) -> QCoro::Task<void> {
      *out = co_await d->getOrExtractInputThumbnail(in);
      ++*count;
    }(ds, clips().hd, &answers[std::size_t(i)], &finished));
  }
  ASSERT_TRUE(testing::runUntil([&] { return finished == 20; }, 60s));
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, *answers[0]);
  }
  QFile counted(runs);
  ASSERT_TRUE(counted.open(QIODevice::ReadOnly));
  // A single line means that 19 of the 20 requests shared the run of another.
  EXPECT_EQ(counted.readAll(), "run\n");
  struct stat status {};
  ASSERT_EQ(::stat(QFile::encodeName(ds->thumbnailCacheFolder()).constData(), &status), 0);
  // The mask leaves the permission bits alone, and 0700 gives group and others no access to the
  // folder.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // A missing input has no thumbnail, which is an empty answer and not an error to handle.
  EXPECT_EQ(testing::awaitTask(ds->getOrExtractInputThumbnail(tempDir().filePath("missing.mp4"))), std::nullopt);
}

TEST_F(ConversionDatasourceTest, TheRepositoryRemovesAFailedConversionsOutput) {
  auto ds = source();
  ConversionRepositoryImpl repository(ds);
  ConversionJob job;
  job.id = "job-repo-fail";
  job.inputPath = clips().hd;
  job.outputPath = tempDir().filePath("partial.mp4");
  job.config.videoCodec = VideoCodecOption::h264;
  // An option ffmpeg refuses after the output was opened.
  job.config.extraArgs = QStringList{"-frames:v", "1", "-bsf:v", "nonexistent_filter"};
  // The file is put there beforehand, so the check for its removal means something even if ffmpeg
  // stops before it writes a byte.
  tempDir().writeFile("partial.mp4", "half");
  const auto events = runStream(repository.convertFile(job));
  ASSERT_TRUE(events.back().isFailure());
  EXPECT_FALSE(QFile::exists(job.outputPath));
  // The use case passes a failed probe on as a value, so the caller has nothing to catch.
  ProbeMediaUseCase probeUseCase(repository);
  EXPECT_TRUE(testing::awaitTask(probeUseCase.call(tempDir().filePath("nothing here.mp4"))).isFailure());
}

}  // namespace
}  // namespace app::conversion
