/*
 * Exercises the yt-dlp engine from its pure helpers up to complete runs of the installed tool. The
 * plain tests feed fixed values to the progress parser, the throttle, the file delivery and the
 * event predicates. The fixture's tests start a loopback HTTP server over generated clips, hand
 * its URLs to a YtDlpDataSource and pump events until the collected stream has ended. One
 * temporary folder, one BinaryManager and a set of HLS playlists are shared by the suite; server,
 * engine and save folder are new for each test. Results are judged by the last event, the bytes on
 * disk, the server's request counts and the state of live processes.
 */
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "features/engines/ytdlp/ytdlp_warm_starts.h"

#include "bridge/native_bridge.h"
#include "core/logging/app_log_output.h"
#include "core/process/process_work_admission_gate.h"
#include "core/tools/binary_manager.h"
#include "features/engines/ytdlp/ytdlp_run_delivery.h"
#include "features/engines/ytdlp/ytdlp_run_progress.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"
#include "ytdlp_run_test_support.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

namespace app::engines {
namespace {

using namespace std::chrono_literals;
using testing::awaitDone;
using testing::awaitResult;
using testing::collect;
using testing::runFor;
using testing::processesWith;
using testing::procStatField;
using testing::runUntil;

// A file that cannot be opened yields the same empty array as an empty file. A comparison with
// non-empty expected bytes therefore also proves that the file is there.
QByteArray sourceFileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Blocks for up to 60 seconds. A program that cannot be started, times out, crashes or exits with
// a code other than 0 counts as failed. The output is filled in as soon as the program has
// finished, even with a failing exit code; after a failed start or a timeout it is left as it was.
bool runProgram(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  // ffmpeg reads commands from its standard input; the null device gives it an immediate end of
  // input instead of whatever the test process was started with.
  process.setStandardInputFile(QProcess::nullDevice());
  process.start();
  // This also returns false when the program never started, so a tool that is not installed ends
  // here. The QProcess destructor kills a child that is still running after the timeout.
  if (!process.waitForFinished(60000)) return false;
  if (output) *output = process.readAllStandardOutput();
  // The exit code means nothing after a crash, so the exit status is tested first.
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The streams of a media file: codec type and, for video, the height.
struct ProbedStream {
  QString type;
  // Stays 0 for audio, since ffprobe reports no height there and toInt() of an absent value gives
  // 0.
  int height = 0;
};

// Lists the streams in the order ffprobe prints them. For example
// {"streams":[{"codec_type":"video","height":240},{"codec_type":"audio"}]} becomes {video, 240}
// and {audio, 0}. An empty list stands for a failed probe as well as for a file without streams,
// so callers compare with the streams they expect.
QList<ProbedStream> probe(const QString& path) {
  QByteArray output;
  if (!runProgram(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                   QStringLiteral("stream=codec_type,height"), QStringLiteral("-of"), QStringLiteral("json"), path},
                  &output)) {
    return {};
  }
  QList<ProbedStream> streams;
  // Each step of this chain gives an empty value when its input is malformed or lacks the key, so
  // unreadable output ends as an empty list without a check of its own.
  for (const QJsonValue& value : QJsonDocument::fromJson(output).object().value(QStringLiteral("streams")).toArray()) {
    const QJsonObject stream = value.toObject();
    streams.append({stream.value(QStringLiteral("codec_type")).toString(), stream.value(QStringLiteral("height")).toInt()});
  }
  return streams;
}

// --- pure parts -----------------------------------------------------------------------------

TEST(YtDlpRunProgressTest, NamesThePhaseFromTheNativeStatusAndTheToolTag) {
  // Both texts go into phaseOf because the status word alone does not settle the phase:
  // "postprocessing" stands for four different results below.
  struct Case {
    const char* status;
    const char* line;
    YtDlpDownloadStatus expected;
  };
  // The five postprocessing rows differ only in the bracketed tag at the start of the line.
  // ExtractAudio counts as converting just as VideoConvertor does, and a tag without a phase of
  // its own, as in the last of the five, falls back to the general postProcessing.
  const Case cases[] = {
      {"downloading", "[progress] downloading 1 2 NA NA NA NA NA", YtDlpDownloadStatus::downloading},
      {"finished", "[progress] finished 2 2 NA NA NA NA NA", YtDlpDownloadStatus::finished},
      {"postprocessing", "[Merger] Merging formats into \"a.mp4\"", YtDlpDownloadStatus::merging},
      {"postprocessing", "[VideoRemuxer] Remuxing video from webm to mp4", YtDlpDownloadStatus::remuxing},
      {"postprocessing", "[VideoConvertor] Converting video from webm to mp4", YtDlpDownloadStatus::converting},
      {"postprocessing", "[ExtractAudio] Destination: a.mp3", YtDlpDownloadStatus::converting},
      {"postprocessing", "[FixupM3u8] Fixing MPEG-TS in MP4 container", YtDlpDownloadStatus::postProcessing},
      {"error", "[progress] error NA NA NA NA NA NA NA", YtDlpDownloadStatus::error},
  };
  for (const Case& c : cases) {
    // The line is streamed into the message so that a failing row of the table can be told from
    // the others.
    EXPECT_EQ(phaseOf(QString::fromLatin1(c.status), QString::fromLatin1(c.line)), c.expected) << c.line;
  }
  // The tag decides, not the words after it: the [info] line contains "Downloading" and is still
  // turned away, while the [download] line passes although it carries no figures.
  EXPECT_FALSE(mayCarryProgress(QStringLiteral("[info] clip: Downloading 1 format(s): 0")));
  EXPECT_FALSE(mayCarryProgress(QStringLiteral("ERROR: something")));
  EXPECT_TRUE(mayCarryProgress(QStringLiteral("[download] Destination: a.mp4")));
}

// The time of each reading is an argument of admit(), so the test walks through 170 ms without
// sleeping and does not depend on how fast the machine is.
TEST(YtDlpRunProgressTest, ThrottleKeepsOneTransferReadingPerIntervalButEveryPhaseChangeAndTheEnd) {
  YtDlpProgressThrottle throttle(100ms);
  const auto start = YtDlpProgressThrottle::Clock::now();
  YtDlpProgress reading;
  reading.progress = 10;
  // Nothing was admitted before, so there is no interval to wait for and the first reading passes.
  EXPECT_TRUE(throttle.admit(reading, start));
  reading.progress = 20;
  // Only 40 ms have gone by since the admitted reading, less than the interval of 100 ms, and the
  // phase is the same.
  EXPECT_FALSE(throttle.admit(reading, start + 40ms));
  reading.progress = 99.6;
  // At 50 ms the interval is still running. The reading passes because 99.6 percent already counts
  // as the end of the transfer, so a consumer is not left at an older, lower figure.
  EXPECT_TRUE(throttle.admit(reading, start + 50ms));
  reading.progress = 100;
  reading.status = YtDlpDownloadStatus::merging;
  // Just 10 ms after the previous reading, the change from downloading to merging is enough to
  // pass.
  EXPECT_TRUE(throttle.admit(reading, start + 60ms));
  reading.status = YtDlpDownloadStatus::downloading;
  reading.progress = 30;
  // Going back to downloading is a phase change too, even though the percentage falls from 100 to
  // 30. This happens when a second stream is fetched after the first.
  EXPECT_TRUE(throttle.admit(reading, start + 70ms));
  // The interval counts from the last admitted reading, at 70 ms: 120 - 70 = 50 is too early.
  // Counted from the very first reading it would be 120 and would pass.
  EXPECT_FALSE(throttle.admit(reading, start + 120ms));
  // 170 - 70 = 100 is exactly the interval and passes, so the limit is inclusive. The refused
  // reading at 120 ms did not restart the interval, or only 50 ms would have gone by here.
  EXPECT_TRUE(throttle.admit(reading, start + 170ms));
}

TEST(YtDlpRunDeliveryTest, NumbersTheNameOfATakenFileAndKeepsTheDotOfHiddenNames) {
  // Number 0 means the plain name, so a caller can count up from 0 until it meets a free one.
  EXPECT_EQ(numberedFileName(QStringLiteral("Clip.mp4"), 0), QStringLiteral("Clip.mp4"));
  EXPECT_EQ(numberedFileName(QStringLiteral("Clip.mp4"), 2), QStringLiteral("Clip (2).mp4"));
  // Only the last suffix is split off: "Clip.en.srt" is "Clip.en" plus ".srt", and the number goes
  // between them. The language part stays with the stem.
  EXPECT_EQ(numberedFileName(QStringLiteral("Clip.en.srt"), 1), QStringLiteral("Clip.en (1).srt"));
  EXPECT_EQ(numberedFileName(QStringLiteral("noext"), 1), QStringLiteral("noext (1)"));
  // A leading dot does not begin a suffix. Split there, the name would become " (1).hidden" and
  // the file would no longer be hidden.
  EXPECT_EQ(numberedFileName(QStringLiteral(".hidden"), 1), QStringLiteral(".hidden (1)"));
}

TEST(YtDlpRunDeliveryTest, NeverReplacesAFileAlreadyInTheSaveFolder) {
  testing::TempDir work;
  // Numbers 0 and 1 are both taken in the save folder, so the search for a free name has to go
  // past the first collision and end at "Clip (2).mp4".
  const QString existing = work.writeFile(QStringLiteral("save/Clip.mp4"), "older");
  work.writeFile(QStringLiteral("save/Clip (1).mp4"), "older too");
  const QString finished = work.writeFile(QStringLiteral("ws/Clip.mp4"), "new bytes");
  const QString subtitle = work.writeFile(QStringLiteral("ws/Clip.en.srt"), "1\n");

  // Neither planned names nor a rename callback are passed, so delivery picks the free names by
  // itself.
  const core::Result<YtDlpDelivery> delivered =
      awaitResult(deliverFinishedFiles({finished, subtitle}, work.filePath(QStringLiteral("save"))));
  ASSERT_TRUE(delivered.isSuccess()) << delivered.toString().toStdString();
  // outputPath is the target of the first file in the list, which is the media file here; the
  // subtitle appears only in deliveredPaths.
  EXPECT_EQ(delivered.dataOrNull()->outputPath, work.filePath(QStringLiteral("save/Clip (2).mp4")));
  EXPECT_EQ(delivered.dataOrNull()->deliveredPaths.size(), 2);
  EXPECT_EQ(sourceFileBytes(existing), QByteArray("older"));
  EXPECT_EQ(sourceFileBytes(delivered.dataOrNull()->outputPath), QByteArray("new bytes"));
  // Each file is numbered by its own collisions. "Clip.en.srt" is free and keeps its plain name
  // although the media file beside it became number 2.
  EXPECT_TRUE(QFileInfo::exists(work.filePath(QStringLiteral("save/Clip.en.srt"))));
  // Delivery moves files, so nothing is left under the workspace name.
  EXPECT_FALSE(QFileInfo::exists(finished));
}

// The names journalled before the move are the names delivered; a name taken since is replaced by
// a free one, and the journal hears of it before the file moves.
TEST(YtDlpRunDeliveryTest, DeliversThePlannedNamesAndRenamesBeforeMovingWhenOneWasTaken) {
  testing::TempDir work;
  const QString save = work.filePath(QStringLiteral("save"));
  const QString finished = work.writeFile(QStringLiteral("ws/Clip.mp4"), "new bytes");
  const QString subtitle = work.writeFile(QStringLiteral("ws/Clip.en.srt"), "1\n");
  // Appeared after the journal planned "Clip.mp4".
  const QString stranger = work.writeFile(QStringLiteral("save/Clip.mp4"), "another download's file");
  // The subtitle was planned under a numbered name; it keeps it although its own name is free.
  const QStringList planned = {QStringLiteral("Clip.mp4"), QStringLiteral("Clip.en (1).srt")};

  // Records each call of the callback as the position of the file in the delivered list and its
  // new name.
  QList<std::pair<int, QString>> renames;
  bool sourceStillInPlace = false;
  // A coroutine lambda reaches its captures through the closure object, not through the coroutine
  // frame. The callback is therefore held in a local that lives until awaitResult has returned.
  const RenameBeforeDelivery rejournal = [&](int index, QString fileName) -> QCoro::Task<bool> {
    renames.append({index, fileName});
    // Looks at both ends of the move at the moment of the call: the source must still exist and
    // the new target must not. A move made before the callback would break one of the two.
    sourceStillInPlace = QFileInfo::exists(finished) && !QFileInfo::exists(QDir(save).filePath(fileName));
    co_return true;
  };
  const core::Result<YtDlpDelivery> delivered =
      awaitResult(deliverFinishedFiles({finished, subtitle}, save, planned, rejournal));
  ASSERT_TRUE(delivered.isSuccess()) << delivered.toString().toStdString();
  // Exactly one call, for index 0. The subtitle's planned name was free, so there was nothing to
  // tell the journal about it.
  EXPECT_EQ(renames, (QList<std::pair<int, QString>>{{0, QStringLiteral("Clip (1).mp4")}}));
  EXPECT_TRUE(sourceStillInPlace);
  // The planned "Clip.mp4" is taken, so the next free number is used, and the result reports the
  // name really used instead of the planned one.
  EXPECT_EQ(delivered.dataOrNull()->outputPath, QDir(save).filePath(QStringLiteral("Clip (1).mp4")));
  EXPECT_EQ(delivered.dataOrNull()->deliveredPaths,
            (QStringList{QDir(save).filePath(QStringLiteral("Clip (1).mp4")),
                         QDir(save).filePath(QStringLiteral("Clip.en (1).srt"))}));
  EXPECT_EQ(sourceFileBytes(stranger), QByteArray("another download's file"));
  EXPECT_FALSE(QFileInfo::exists(QDir(save).filePath(QStringLiteral("Clip.en.srt"))));

  // A journal that cannot follow stops the delivery before that file moves.
  testing::TempDir refused;
  // The same collision again, this time with a callback that answers false.
  const QString kept = refused.writeFile(QStringLiteral("ws/Clip.mp4"), "new bytes");
  refused.writeFile(QStringLiteral("save/Clip.mp4"), "another download's file");
  const RenameBeforeDelivery failing = [](int, QString) -> QCoro::Task<bool> { co_return false; };
  const core::Result<YtDlpDelivery> stopped = awaitResult(
      deliverFinishedFiles({kept}, refused.filePath(QStringLiteral("save")), {QStringLiteral("Clip.mp4")}, failing));
  EXPECT_TRUE(stopped.isFailure());
  // The refusal leaves the source with its bytes, and the line below checks that the newly chosen
  // name was not created either, so a later attempt can start from the same state.
  EXPECT_EQ(sourceFileBytes(kept), QByteArray("new bytes"));
  EXPECT_FALSE(QFileInfo::exists(refused.filePath(QStringLiteral("save/Clip (1).mp4"))));
}

// Adds the conditions one by one, so each EXPECT_FALSE shows that the facts set up to that point
// are not enough.
TEST(YtDlpEventsTest, VerifiedPlaybackOutputNeedsTargetContainerAndMatchingExtension) {
  YtDlpDownloadComplete complete;
  complete.outputPath = QStringLiteral("/save/Clip.MP4");
  EXPECT_FALSE(complete.verifiedPlaybackOutput());
  complete.verifiedPlaybackTarget = settings::PlaybackPlatformTarget::ios;
  EXPECT_FALSE(complete.verifiedPlaybackOutput());
  complete.playbackOutputContainer = QStringLiteral("mp4");
  // The extension here is "MP4" and the container "mp4", so the comparison ignores case.
  EXPECT_TRUE(complete.verifiedPlaybackOutput());
  complete.outputPath = QStringLiteral("/save/Clip.mkv");
  // The container still says mp4, but the file name now ends in mkv; the two have to agree.
  EXPECT_FALSE(complete.verifiedPlaybackOutput());
  // A paused run closes its event stream just as a completed or failed one does. A progress update
  // must not, or consumers would stop listening in the middle of the run.
  EXPECT_TRUE(isFinalEvent(YtDlpDownloadPaused{}));
  EXPECT_FALSE(isFinalEvent(YtDlpProgressUpdate{}));
}

// --- real yt-dlp over loopback --------------------------------------------------------------

class YtDlpDataSourceTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. A bridge that cannot be loaded is only noted
  // here, and SetUp then skips each test with that text, so a machine without the bridge reports
  // skips instead of failures.
  static void SetUpTestSuite() {
    const core::Result<void> loaded = bridge::NativeBridge::initialize();
    if (loaded.isFailure()) bridgeError_ = new QString(loaded.toString());
    suiteDir_ = new testing::TempDir();
    core::BinaryManager::Options options;
    // The data folder lies inside the suite's temporary folder, so the test run does not work on
    // the user's own application data.
    options.dataFolder = suiteDir_->filePath(QStringLiteral("appdata"));
    tools_ = new core::BinaryManager(std::move(options));
    makeSeparateStreams();
  }
  // The manager goes before the folder that holds its data. The pointers are set back to null
  // because a repeated run in the same process calls SetUpTestSuite again, and an old bridge error
  // would otherwise make it skip.
  static void TearDownTestSuite() {
    delete tools_;
    tools_ = nullptr;
    delete suiteDir_;
    suiteDir_ = nullptr;
    delete bridgeError_;
    bridgeError_ = nullptr;
  }

  // A video-only and an audio-only HLS rendition of the MP4 clip, tied by a master playlist.
  static void makeSeparateStreams() {
    // An early return anywhere below skips the last line, which sets separateStreamsReady_. The
    // tests that need these playlists check that flag and fail with a message of their own, while
    // the other tests still run.
    const testing::MediaClips& clips = testing::MediaClips::shared();
    if (!clips.ok()) return;
    const QString root = suiteDir_->filePath(QStringLiteral("av"));
    QDir().mkpath(root + QStringLiteral("/video"));
    QDir().mkpath(root + QStringLiteral("/audio"));
    // Copies one track of the clip into an HLS playlist without encoding it again. With "video"
    // and "0:v" it writes av/video/seg_000.ts and so on, plus av/video/index.m3u8. The vod
    // playlist type closes the list with an end mark; without one a downloader would take it for a
    // live stream and wait for more segments.
    auto rendition = [&](const QString& name, const QString& map) {
      return runProgram(QStringLiteral("ffmpeg"),
                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"),
                         clips.mp4, QStringLiteral("-map"), map, QStringLiteral("-c"), QStringLiteral("copy"),
                         QStringLiteral("-f"), QStringLiteral("hls"), QStringLiteral("-hls_time"), QStringLiteral("1"),
                         QStringLiteral("-hls_playlist_type"), QStringLiteral("vod"),
                         QStringLiteral("-hls_segment_filename"), root + QLatin1Char('/') + name + "/seg_%03d.ts",
                         root + QLatin1Char('/') + name + QStringLiteral("/index.m3u8")});
    };
    if (!rendition(QStringLiteral("video"), QStringLiteral("0:v")) ||
        !rendition(QStringLiteral("audio"), QStringLiteral("0:a"))) {
      return;
    }
    // The URIs in the playlist are relative to the playlist itself, so the tests have to serve the
    // "av" folder as the server's root. CODECS names a video codec alone, and AUDIO ties the
    // variant to the group holding the sound.
    QFile master(root + QStringLiteral("/master.m3u8"));
    if (!master.open(QIODevice::WriteOnly)) return;
    master.write(
        "#EXTM3U\n#EXT-X-VERSION:3\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,AUTOSELECT=YES,"
        "URI=\"audio/index.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=150000,RESOLUTION=256x144,CODECS=\"avc1.42c00c\",AUDIO=\"aud\"\n"
        "video/index.m3u8\n");
    // The same ladder as ffmpeg writes it for a stream-copied variant: no codecs named.
    QFile bare(root + QStringLiteral("/master-nocodecs.m3u8"));
    if (!bare.open(QIODevice::WriteOnly)) return;
    bare.write(
        "#EXTM3U\n#EXT-X-VERSION:3\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"audio\",DEFAULT=YES,URI=\"audio/index.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=150000,RESOLUTION=256x144,AUDIO=\"aud\"\n"
        "video/index.m3u8\n");
    // Two spoken languages, each its own audio rendition (the same sound under a second name).
    if (!QFile::copy(root + QStringLiteral("/audio/index.m3u8"), root + QStringLiteral("/audio/index-de.m3u8"))) return;
    // The LANGUAGE attributes are what a selector such as bestaudio[language=de] matches later.
    // Both renditions belong to the same group, so the video variant can be paired with either of
    // them.
    QFile spoken(root + QStringLiteral("/master-languages.m3u8"));
    if (!spoken.open(QIODevice::WriteOnly)) return;
    spoken.write(
        "#EXTM3U\n#EXT-X-VERSION:3\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,AUTOSELECT=YES,"
        "URI=\"audio/index.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Deutsch\",LANGUAGE=\"de\",DEFAULT=NO,AUTOSELECT=YES,"
        "URI=\"audio/index-de.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=150000,RESOLUTION=256x144,CODECS=\"avc1.42c00c\",AUDIO=\"aud\"\n"
        "video/index.m3u8\n");
    // Set last, so true means that both renditions were made and the three master playlists could
    // be opened for writing.
    separateStreamsReady_ = true;
  }

  // A skip or a failed assertion in here keeps the test body from running, but TearDown is still
  // called. The order matters: the clips must exist before the server can serve their folder, and
  // the server before its page can be added.
  void SetUp() override {
    if (bridgeError_) GTEST_SKIP() << "native bridge: " << bridgeError_->toStdString();
    clips_ = &testing::MediaClips::shared();
    ASSERT_TRUE(clips_->ok()) << clips_->error;
    server_ = std::make_unique<testing::LoopbackHttpServer>(clips_->folder);
    ASSERT_TRUE(server_->isRunning());
    // The page holds nothing but a title and a video element. yt-dlp has to find the media link in
    // it, and the title becomes the file name through the %(title)s template in request().
    server_->addBody(QStringLiteral("/page.html"),
                     "<html><head><title>Clip page</title></head><body>"
                     "<video controls src=\"/clip.mp4\"></video></body></html>",
                     "text/html");
    YtDlpDataSource::Options options;
    options.binaryManager = tools_;
    // The engine works in a folder of this test alone, so workspaces and kept analyses from one
    // test cannot turn up in the counts of another.
    options.workspaceRoot = work_.filePath(QStringLiteral("engine"));
    source_ = std::make_unique<YtDlpDataSource>(std::move(options));
    // Looking up the tools is part of initialize(), so it has to finish before the yt-dlp path is
    // checked.
    awaitDone(source_->initialize());
    ASSERT_TRUE(source_->tools().ytDlpPath().has_value()) << "yt-dlp is not installed (./dev installs it)";
    saveFolder_ = work_.filePath(QStringLiteral("save"));
    QDir().mkpath(saveFolder_);
  }

  // Running downloads are ended before the engine is destroyed, and the server is stopped after
  // that, so no run loses its server while it is still fetching. The null checks cover a SetUp
  // that was skipped or failed half way.
  void TearDown() override {
    if (source_) awaitDone(source_->interruptAll());
    source_.reset();
    if (server_) server_->stop();
  }

  // The base request for the tests: it leaves the format open and has no speed limit. Tests change
  // single fields on the returned copy.
  YtDlpDownloadRequest request(qint64 downloadId, const QString& url) const {
    YtDlpDownloadRequest request;
    request.url = url;
    request.downloadId = downloadId;
    request.saveFolder = saveFolder_;
    request.outputTemplate = QStringLiteral("%(title)s.%(ext)s");
    // A short socket timeout together with no retries lets a failing transfer end within seconds.
    // With retries, the error tests would sit through several timeouts.
    request.socketTimeout = 5;
    request.maxRetries = 0;
    return request;
  }

  // Runs to the end and answers every event.
  std::shared_ptr<testing::RunEvents> runToEnd(const YtDlpDownloadRequest& request, QStringList* tempDirs = nullptr) {
    // The callback hands out the folder the run works in. The lambda holds a copy of the pointer,
    // so the list behind it has to outlive the run.
    auto events = collect(source_->downloadWithProgress(request, [tempDirs](const QString& folder) {
      if (tempDirs) tempDirs->append(folder);
    }));
    // ASSERT_TRUE cannot be used in a function that returns a value. After a timeout the events
    // gathered so far are returned with ended still false, and the caller's check of the last
    // event fails in turn.
    EXPECT_TRUE(runUntil([&] { return events->ended; }, 120s)) << "the run did not end";
    return events;
  }

  // Hidden files are included so that a leftover whose name begins with a dot is counted too.
  QStringList savedFiles() const { return QDir(saveFolder_).entryList(QDir::Files | QDir::Hidden); }

  static inline QString* bridgeError_ = nullptr;
  static inline testing::TempDir* suiteDir_ = nullptr;
  static inline core::BinaryManager* tools_ = nullptr;
  static inline bool separateStreamsReady_ = false;

  // Declared before the server and the engine and therefore destroyed after them: the folder must
  // not vanish while the engine still uses its workspace in it.
  testing::TempDir work_;
  const testing::MediaClips* clips_ = nullptr;
  std::unique_ptr<testing::LoopbackHttpServer> server_;
  std::unique_ptr<YtDlpDataSource> source_;
  QString saveFolder_;
};

// Follows one link through the whole life of a download: analysis, run, delivery, and the removal
// of the workspace at the end.
TEST_F(YtDlpDataSourceTest, AnalysesAndDownloadsAPageWithAVideoElement) {
  YtDlpAnalysisRequest analysis;
  analysis.url = server_->url(QStringLiteral("/page.html"));
  const core::Result<downloads::VideoInfo> analysed = awaitResult(source_->extractInfo(analysis));
  ASSERT_TRUE(analysed.isSuccess()) << analysed.toString().toStdString();
  EXPECT_TRUE(analysed.dataOrNull()->title.contains(QStringLiteral("Clip page")));
  EXPECT_FALSE(analysed.dataOrNull()->availableQualities.isEmpty());

  QStringList tempDirs;
  const auto events = runToEnd(request(11, analysis.url), &tempDirs);
  const auto* complete = events->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();
  EXPECT_TRUE(events->hasProgress());
  // The highest reading must equal the size of the clip, which fails if the last reading of the
  // transfer is dropped on its way to the consumer.
  EXPECT_EQ(events->highestDownloaded(), QFileInfo(clips_->mp4).size());
  EXPECT_EQ(QFileInfo(complete->outputPath).absolutePath(), QFileInfo(saveFolder_).absoluteFilePath());
  // The delivered file matches the served clip byte for byte, so the media passed through
  // unaltered.
  EXPECT_EQ(sourceFileBytes(complete->outputPath), sourceFileBytes(clips_->mp4));
  EXPECT_EQ(savedFiles().size(), 1) << savedFiles().join(QLatin1Char(',')).toStdString();

  ASSERT_EQ(tempDirs.size(), 1);
  EXPECT_TRUE(source_->workspace().belongsToDownload(11, tempDirs.first()));
  EXPECT_TRUE(complete->hasVerifiedMediaCheckpoint);
  // Ownership of the work ends with the run, although its workspace folder is still on disk at
  // this point.
  EXPECT_FALSE(source_->ownsDownloadWork(11));
  // The workspace keeps its delivered journal until the download is recorded as complete; then it
  // is retired for good.
  EXPECT_TRUE(hasMediaCheckpointState(tempDirs.first()));
  EXPECT_TRUE(awaitResult(source_->workspace().discardFinishedCheckpoint(11, tempDirs.first())));
  EXPECT_FALSE(QFileInfo::exists(tempDirs.first()));
}

// The analysis the user just saw is the download's: yt-dlp loads its document instead of reading
// the page again. The document is kept owner-only and serves one download.
TEST_F(YtDlpDataSourceTest, TheDownloadOfAnAnalysedLinkReadsThePageNoSecondTime) {
  YtDlpAnalysisRequest analysis;
  // The query makes this a link of its own, while the server counts requests by the path alone, so
  // the counts below ask for "/page.html".
  analysis.url = server_->url(QStringLiteral("/page.html?kept"));
  ASSERT_TRUE(awaitResult(source_->extractInfo(analysis)).isSuccess());
  ASSERT_EQ(server_->requestCount(QStringLiteral("/page.html")), 1);
  // The kept document shows up as a file named kept_* directly in the workspace root. Exactly one
  // is expected, as one link was analysed.
  const QStringList kept = QDir(work_.filePath(QStringLiteral("engine"))).entryList({QStringLiteral("kept_*")}, QDir::Files);
  ASSERT_EQ(kept.size(), 1);
  // Qt keeps the group's permission bits in 0x0070 and those of all others in 0x0007. An
  // owner-only file has bits in 0x7700 at most, so the mask leaves 0; a file readable by the group
  // would leave 0x0040.
  EXPECT_EQ(QFileInfo(QDir(work_.filePath(QStringLiteral("engine"))).filePath(kept.first())).permissions() & 0x0077, 0)
      << "readable by others";

  const auto events = runToEnd(request(14, analysis.url));
  const auto* complete = events->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();
  EXPECT_EQ(sourceFileBytes(complete->outputPath), sourceFileBytes(clips_->mp4));
  EXPECT_EQ(server_->requestCount(QStringLiteral("/page.html")), 1) << "the download read the page again";
  // The kept file is gone once the download has taken it, so no document with the page's data
  // stays behind in the workspace root.
  EXPECT_TRUE(QDir(work_.filePath(QStringLiteral("engine"))).entryList({QStringLiteral("kept_*")}, QDir::Files).isEmpty());

  // Used once: the next download of the link reads it afresh.
  const auto again = runToEnd(request(15, analysis.url));
  ASSERT_NE(again->lastAs<YtDlpDownloadComplete>(), nullptr) << testing::describe(*again->last()).toStdString();
  // One read by the analysis and one by this second download make 2; the first download added
  // none.
  EXPECT_EQ(server_->requestCount(QStringLiteral("/page.html")), 2);
}

// An analysis starts yt-dlp ahead for what follows: the next analysis and the download of the
// link run in those processes (the attempts started ahead are taken and forgotten) and answer as
// fresh runs do; what nobody took ends with the engine.
TEST_F(YtDlpDataSourceTest, RunsThatFollowAnAnalysisTakeTheProcessesItStartedAhead) {
  // Declared before the engine that points to it, so it outlives the engine. The last check asks
  // it about processes after the engine has been destroyed.
  core::ContainedProcessGateway gateway;
  YtDlpDataSource::Options options;
  options.binaryManager = tools_;
  options.gateway = &gateway;
  options.warmStarts = true;
  options.workspaceRoot = work_.filePath(QStringLiteral("ahead-engine"));
  // With kept reads switched off the download has to read the link itself, so it does the full
  // work of a fresh run inside the process started ahead.
  options.keepLinkReads = false;
  auto source = std::make_unique<YtDlpDataSource>(std::move(options));
  awaitDone(source->initialize());
  // Not every yt-dlp can be started before its link is known. Without a warm command there is
  // nothing to observe, so the test is skipped rather than failed.
  if (!YtDlpWarmStarts::warmCommandFor(source->tools().ytDlpPath().value_or(QString()))) {
    GTEST_SKIP() << "the installed yt-dlp cannot be started ahead";
  }
  YtDlpAnalysisRequest analysis;
  analysis.url = server_->url(QStringLiteral("/page.html?ahead"));
  const core::Result<downloads::VideoInfo> first = awaitResult(source->extractInfo(analysis));
  ASSERT_TRUE(first.isSuccess()) << first.toString().toStdString();
  // Attempts are numbered in the order they are started. After the first analysis two are waiting:
  // one for the next analysis and one for the download.
  EXPECT_TRUE(gateway.hasAttempt(QStringLiteral("ytdlp-warm-1")));
  EXPECT_TRUE(gateway.hasAttempt(QStringLiteral("ytdlp-warm-2")));

  const core::Result<downloads::VideoInfo> second = awaitResult(source->extractInfo(analysis));
  ASSERT_TRUE(second.isSuccess()) << second.toString().toStdString();
  EXPECT_EQ(second.dataOrNull()->title, first.dataOrNull()->title);
  EXPECT_EQ(second.dataOrNull()->availableQualities, first.dataOrNull()->availableQualities);
  // Two analyses, two page reads. The waiting processes have not asked the server for the page,
  // since they do not know the link until they are taken.
  EXPECT_EQ(server_->requestCount(QStringLiteral("/page.html")), 2);
  // The result can arrive shortly before the gateway has dropped the finished attempt, so this
  // waits instead of looking once.
  EXPECT_TRUE(runUntil([&] { return !gateway.hasAttempt(QStringLiteral("ytdlp-warm-1")); }, 10s))
      << "the second analysis ran in the first process started ahead";

  auto events = collect(source->downloadWithProgress(request(16, analysis.url)));
  ASSERT_TRUE(runUntil([&] { return events->ended; }, 120s));
  const auto* complete = events->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();
  EXPECT_EQ(sourceFileBytes(complete->outputPath), sourceFileBytes(clips_->mp4));
  EXPECT_FALSE(gateway.hasAttempt(QStringLiteral("ytdlp-warm-2"))) << "the download ran in the second one";

  awaitDone(source->interruptAll());
  source.reset();
  EXPECT_TRUE(runUntil(
      [&] {
        // Taken processes may have been replaced by new ones under higher numbers. The loop does
        // not need to know how many there were, because a number that was never used has no
        // attempt either.
        for (int i = 3; i <= 6; ++i) {
          if (gateway.hasAttempt(QStringLiteral("ytdlp-warm-%1").arg(i))) return false;
        }
        return true;
      },
      10s))
      << "a process started ahead outlived the engine";
}

// The first link typed in a new profile finds nothing looked up yet: the tools are found first,
// and its analysis still runs in a yt-dlp started while the link was typed.
TEST_F(YtDlpDataSourceTest, TheFirstTypedLinkOfANewEngineHasYtDlpStartedAhead) {
  core::ContainedProcessGateway gateway;
  YtDlpDataSource::Options options;
  options.binaryManager = tools_;
  options.gateway = &gateway;
  options.warmStarts = true;
  options.workspaceRoot = work_.filePath(QStringLiteral("typed-engine"));
  options.keepLinkReads = false;
  auto source = std::make_unique<YtDlpDataSource>(std::move(options));
  // initialize() is left out on purpose: the test needs an engine that has not looked for its
  // tools yet.
  ASSERT_FALSE(source->tools().isResolved());
  // Returns before the lookup is done, which is why the test then waits, first for the tools and
  // after that for the process; the command to start depends on the path found.
  source->prepareForAnalysis();
  ASSERT_TRUE(runUntil([&] { return source->tools().isResolved(); }, 30s));
  if (!YtDlpWarmStarts::warmCommandFor(source->tools().ytDlpPath().value_or(QString()))) {
    GTEST_SKIP() << "the installed yt-dlp cannot be started ahead";
  }
  ASSERT_TRUE(runUntil([&] { return gateway.hasAttempt(QStringLiteral("ytdlp-warm-1")); }, 10s));

  YtDlpAnalysisRequest analysis;
  analysis.url = server_->url(QStringLiteral("/page.html?typed"));
  const core::Result<downloads::VideoInfo> read = awaitResult(source->extractInfo(analysis));
  ASSERT_TRUE(read.isSuccess()) << read.toString().toStdString();
  // The waiting attempt disappears once the analysis has used it. If the analysis had run in a
  // process of its own, number 1 would still be waiting.
  EXPECT_TRUE(runUntil([&] { return !gateway.hasAttempt(QStringLiteral("ytdlp-warm-1")); }, 10s))
      << "the analysis did not run in the process started while the link was typed";
  awaitDone(source->interruptAll());
}

// An analysis too old, made through another proxy or no longer readable is not used: the
// download reads the page itself and says why once.
TEST_F(YtDlpDataSourceTest, AKeptAnalysisTooOldFromAnotherProxyOrUnreadableIsReadAgain) {
  // The engine's clock reads this variable by reference, so moving it ahead ages a kept analysis
  // at once. It is declared before the engine because the engine keeps using it.
  QDateTime now = QDateTime::currentDateTime();
  YtDlpDataSource::Options options;
  options.binaryManager = tools_;
  options.workspaceRoot = work_.filePath(QStringLiteral("clocked"));
  options.clock = [&now] { return now; };
  YtDlpDataSource source(std::move(options));
  awaitDone(source.initialize());
  const QByteArray page = "<html><head><title>Clip page</title></head><body><video controls src=\"/clip.mp4\"></video></body></html>";
  // One way for a kept analysis to become unusable: analyse changes the request before the
  // analysis, meanwhile acts between analysis and download, and reason is the word expected in the
  // log. An empty function means that step is left out.
  struct Case {
    const char* name;
    std::function<void(YtDlpAnalysisRequest&)> analyse;
    std::function<void()> meanwhile;
    const char* reason;
  };
  // Overwrites each kept document with JSON that breaks off inside a list, so the file exists and
  // can be opened but not parsed. An ASSERT in a lambda leaves only the lambda, not the test.
  const auto corruptKept = [this] {
    const QDir root(work_.filePath(QStringLiteral("clocked")));
    for (const QString& name : root.entryList({QStringLiteral("kept_*")}, QDir::Files)) {
      QFile file(root.filePath(name));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write("{\"formats\": [");
    }
  };
  // The clock jumps by 1801 seconds in the first case and stays there. The later cases are
  // analysed after the jump, so their documents are fresh by the moved clock and are turned down
  // for their own reasons only.
  const Case cases[] = {
      {"expired", {}, [&now] { now = now.addSecs(1801); }, "expired"},
      // The loopback server answers the proxy's requests for the page too.
      {"proxy", [this](YtDlpAnalysisRequest& a) { a.proxyUrl = server_->baseUrl(); }, {}, "mismatch"},
      {"unreadable", {}, corruptKept, "unreadable"},
  };
  qint64 downloadId = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = QStringLiteral("/page.html");
    // The case name in the query gives every case a link of its own, so a document kept for one is
    // not found by another.
    const QString url = server_->url(path) + QStringLiteral("?case=") + QString::fromLatin1(c.name);
    // A client that uses a proxy sends the whole URL in its request line. The page is therefore
    // also registered under its absolute URL without the query, beside the plain path added in
    // SetUp.
    server_->addBody(url.left(url.indexOf(u'?')), page, "text/html");
    YtDlpAnalysisRequest analysis;
    analysis.url = url;
    if (c.analyse) c.analyse(analysis);
    const core::Result<downloads::VideoInfo> analysed = awaitResult(source.extractInfo(analysis));
    ASSERT_TRUE(analysed.isSuccess()) << analysed.toString().toStdString();
    if (c.meanwhile) c.meanwhile();
    // Forgets the analysis's own read, so the count of 1 below belongs to the download alone.
    server_->clearRequests();

    const auto events = collect(source.downloadWithProgress(request(++downloadId, url)));
    ASSERT_TRUE(runUntil([&] { return events->ended; }, 120s));
    ASSERT_NE(events->lastAs<YtDlpDownloadComplete>(), nullptr) << testing::describe(*events->last()).toStdString();
    EXPECT_EQ(server_->requestCount(path), 1) << "the link was not read again";
    auto& log = core::AppLogOutput::instance();
    log.waitForInitialisation();
    // The download id makes the line unique to its case: the first one looks for "kept for
    // download #71 is not used (expired)".
    const QString line = QStringLiteral("kept for download #%1 is not used (%2)").arg(downloadId).arg(QString::fromLatin1(c.reason));
    // Exactly one line: 0 would mean the document was dropped silently, 2 that the reason was
    // repeated.
    EXPECT_EQ(log.readRecentLogs(400).count(line), 1) << line.toStdString();
  }
  awaitDone(source.interruptAll());
}

TEST_F(YtDlpDataSourceTest, AnalysisOfAMissingPageFailsWithTheClassifiedType) {
  YtDlpAnalysisRequest analysis;
  analysis.url = server_->url(QStringLiteral("/gone.html"));
  const core::Result<downloads::VideoInfo> analysed = awaitResult(source_->extractInfo(analysis, 20s));
  ASSERT_TRUE(analysed.isFailure());
  // Finds the engine's own failure inside the general exception. It is null for a failure of
  // another kind, so it has to be checked before the code is read.
  const YtDlpException* failure = ytDlpFailureOf(analysed.exceptionOrNull());
  ASSERT_NE(failure, nullptr) << analysed.toString().toStdString();
  EXPECT_EQ(failure->effectiveDownloadErrorCode(), downloads::DownloadErrorCode::videoNotFound) << failure->message.toStdString();
}

TEST_F(YtDlpDataSourceTest, DeliversTheChosenHeightOfAnHlsLadder) {
  ASSERT_TRUE(clips_->hlsHeights.contains(240));
  // The playlist is one of the generated clips; its path relative to the served folder is also its
  // path on the server.
  YtDlpDownloadRequest hls = request(12, server_->url(QLatin1Char('/') + clips_->relativePath(clips_->hlsMaster)));
  // The equals sign admits this height alone. With another rung chosen, or a silent change to the
  // best one, the probed height would differ.
  hls.format = QStringLiteral("best[height=240]");
  hls.videoFormat = QStringLiteral("mp4");
  const auto events = runToEnd(hls);
  const auto* complete = events->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();
  // Stays 0 when the probe fails or finds no video stream, so those cases fail the comparison
  // below as well.
  int height = 0;
  for (const ProbedStream& stream : probe(complete->outputPath)) {
    if (stream.type == QLatin1String("video")) height = stream.height;
  }
  EXPECT_EQ(height, 240);
  // The height reported in the event must agree with the one measured in the file itself.
  EXPECT_EQ(complete->actualVideoHeight, std::optional<qint64>(240));
}

TEST_F(YtDlpDataSourceTest, MergesSeparateVideoAndAudioStreamsIntoOneFile) {
  ASSERT_TRUE(separateStreamsReady_) << "ffmpeg could not make the separate renditions";
  // The playlists lie in the suite's folder, not among the clips, so they need a server of their
  // own with that folder as its root.
  testing::LoopbackHttpServer avServer(suiteDir_->filePath(QStringLiteral("av")));
  YtDlpDownloadRequest merged = request(13, avServer.url(QStringLiteral("/master.m3u8")));
  // Asks for the best video-only and the best audio-only stream, joined. That forces two transfers
  // and a merge.
  merged.format = QStringLiteral("bv+ba");
  merged.videoFormat = QStringLiteral("mp4");
  const auto events = runToEnd(merged);
  const auto* complete = events->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();
  if (const auto* error = std::get_if<YtDlpDownloadError>(events->last())) ADD_FAILURE() << error->error.message.toStdString();
  EXPECT_TRUE(events->sawStatus(YtDlpDownloadStatus::merging));
  QStringList types;
  for (const ProbedStream& stream : probe(complete->outputPath)) types.append(stream.type);
  // The order of streams inside the file does not matter here; sorting makes the comparison
  // independent of it.
  types.sort();
  EXPECT_EQ(types, (QStringList{QStringLiteral("audio"), QStringLiteral("video")}));
  // The separate tracks must stay in the workspace; only the joined file may reach the save
  // folder.
  EXPECT_EQ(savedFiles().size(), 1) << savedFiles().join(QLatin1Char(',')).toStdString();
  avServer.stop();
}

// The video of a separate-format HLS download is written into an MP4 while its sound is still
// fetched; where the output step makes the file another way (here with ffmpeg), that head goes
// with the run: the delivered file plays both streams and no hidden head is left anywhere.
TEST_F(YtDlpDataSourceTest, AnHlsVideoHeadTheOutputStepDoesNotTakeLeavesNoFile) {
  ASSERT_TRUE(separateStreamsReady_) << "ffmpeg could not make the separate renditions";
  testing::LoopbackHttpServer avServer(suiteDir_->filePath(QStringLiteral("av")));
  YtDlpDownloadRequest merged = request(17, avServer.url(QStringLiteral("/master.m3u8")));
  merged.format = QStringLiteral("bv+ba");
  merged.videoFormat = QStringLiteral("mp4");
  const auto events = runToEnd(merged);
  const auto* complete = events->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();
  QStringList types;
  for (const ProbedStream& stream : probe(complete->outputPath)) types.append(stream.type);
  types.sort();
  EXPECT_EQ(types, (QStringList{QStringLiteral("audio"), QStringLiteral("video")}));
  // Searches the whole folder of the test, so both the save folder and the engine's workspaces are
  // covered. QDir::Hidden is essential, because names that begin with a dot are otherwise passed
  // over and the check would prove nothing.
  QDirIterator left(work_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (left.hasNext()) EXPECT_FALSE(QFileInfo(left.next()).fileName().startsWith(QLatin1String(".media-head-")));
  avServer.stop();
}

// A variant whose master playlist names no codecs but an audio rendition is a video stream: the
// analysis offers it as one, and the download joins it with the rendition's sound instead of
// delivering a silent file.
TEST_F(YtDlpDataSourceTest, AVariantWithoutCodecsIsJoinedWithItsAudioRendition) {
  ASSERT_TRUE(separateStreamsReady_) << "ffmpeg could not make the separate renditions";
  testing::LoopbackHttpServer avServer(suiteDir_->filePath(QStringLiteral("av")));
  YtDlpAnalysisRequest analysis;
  analysis.url = avServer.url(QStringLiteral("/master-nocodecs.m3u8"));
  const core::Result<downloads::VideoInfo> analysed = awaitResult(source_->extractInfo(analysis));
  ASSERT_TRUE(analysed.isSuccess()) << analysed.toString().toStdString();
  const QList<downloads::Quality> qualities = analysed.dataOrNull()->availableQualities;
  std::optional<downloads::Quality> variant;
  for (const downloads::Quality& quality : qualities) {
    // A stream taken straight from yt-dlp's list is addressed as "ytdlp:raw:" followed by its
    // format id.
    if (quality.mediaType == downloads::MediaType::video && quality.encryptedUrl.startsWith(QLatin1String("ytdlp:raw:"))) {
      variant = quality;
    }
  }
  ASSERT_TRUE(variant.has_value());
  EXPECT_TRUE(variant->isVideoOnly) << "its sound is the rendition's";
  // Cuts the prefix off, so "ytdlp:raw:7" becomes "7", the id that yt-dlp's own format option
  // understands.
  const QString id = variant->encryptedUrl.mid(QStringLiteral("ytdlp:raw:").size());

  // What a start asks for a chosen video stream.
  YtDlpDownloadRequest joined = request(16, analysis.url);
  // With the id 7 this is "7+bestaudio/7". The part after the slash is the fallback to the video
  // alone, so a run that found no sound would still complete; the stream check below is what tells
  // the two apart.
  joined.format = id + QStringLiteral("+bestaudio/") + id;
  joined.videoFormat = QStringLiteral("mp4");
  const auto events = runToEnd(joined);
  const auto* complete = events->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();
  QStringList types;
  for (const ProbedStream& stream : probe(complete->outputPath)) types.append(stream.type);
  types.sort();
  EXPECT_EQ(types, (QStringList{QStringLiteral("audio"), QStringLiteral("video")}));
  avServer.stop();
}

// The pair a start names for a chosen video stream ("<video>+bestaudio/<video>") is read from the
// info document without a selection run only where yt-dlp's own selection answers the same.
TEST_F(YtDlpDataSourceTest, AVideoStreamsPairReadFromTheDocumentIsTheOneYtDlpSelects) {
  ASSERT_TRUE(separateStreamsReady_) << "ffmpeg could not make the separate renditions";
  testing::LoopbackHttpServer avServer(suiteDir_->filePath(QStringLiteral("av")));
  const QString tool = source_->tools().ytDlpPath().value_or(QString());
  // Runs the installed yt-dlp directly, beside the engine. --ignore-config keeps a user's
  // configuration from changing the selection. A failed run gives an empty array, which the format
  // check below catches.
  const auto ytDlp = [&tool](const QStringList& arguments) {
    QProcess process;
    process.start(tool, QStringList{QStringLiteral("--ignore-config"), QStringLiteral("--no-colors")} + arguments);
    const bool ended = process.waitForFinished(60000) && process.exitCode() == 0;
    return ended ? process.readAllStandardOutput() : QByteArray();
  };
  // One playlist with one language preference, and whether ytdlpExactFormatIds is expected to
  // settle the pair on its own.
  struct Ladder {
    const char* master;
    // The start's preferred audio language; empty: none.
    const char* language;
    bool readInProcess;
  };
  // Named codecs tell the audio rendition from the video; without them the video's sound is unknown.
  // With a preferred language the pair is the rendition in it; with none in it, the only one there
  // is; two renditions in other languages leave the choice to yt-dlp.
  const Ladder ladders[] = {{"/master.m3u8", "", true},           {"/master-nocodecs.m3u8", "", false},
                            {"/master-languages.m3u8", "de", true}, {"/master-languages.m3u8", "en", true},
                            {"/master-languages.m3u8", "fr", false}, {"/master.m3u8", "de", true}};
  for (const Ladder& ladder : ladders) {
    // The double dash ends the options, so the link after it is taken as a link whatever it begins
    // with.
    const QByteArray info = ytDlp({QStringLiteral("--dump-single-json"), QStringLiteral("--"),
                                   avServer.url(QString::fromLatin1(ladder.master))});
    const QJsonArray formats = QJsonDocument::fromJson(info).object().value(QStringLiteral("formats")).toArray();
    ASSERT_FALSE(formats.isEmpty()) << ladder.master;
    QString video;
    for (const QJsonValue& format : formats) {
      // Only an explicit "none" rules a format out. An absent vcodec reads as an empty string and
      // counts as video, so the variant without named codecs is found as well.
      if (format.toObject().value(QStringLiteral("vcodec")).toString() != QLatin1String("none")) {
        video = format.toObject().value(QStringLiteral("format_id")).toString();
      }
    }
    ASSERT_FALSE(video.isEmpty()) << ladder.master;
    const QString language = QString::fromLatin1(ladder.language);
    // With the video id 7 and the language "de" this gives
    // "7+bestaudio[language=de]/7+bestaudio/7"; without a language, "7+bestaudio/7". yt-dlp takes
    // the first alternative that can be met, so the preference comes first and the silent video
    // last.
    const QString selector =
        (language.isEmpty() ? QString() : video + QStringLiteral("+bestaudio[language=") + language + QStringLiteral("]/")) +
        video + QStringLiteral("+bestaudio/") + video;
    // An empty list means that the document alone does not settle the choice. There is then
    // nothing to compare, and the loop goes on to the next row.
    const QStringList read = ytdlpExactFormatIds(info, selector);
    EXPECT_EQ(!read.isEmpty(), ladder.readInProcess) << ladder.master << " " << ladder.language;
    if (read.isEmpty()) continue;
    const QString document = suiteDir_->filePath(QStringLiteral("pair-info.json"));
    QFile file(document);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(info) == info.size());
    // Closing writes out the buffered bytes before another process reads the file. The same name
    // is reused for each row, hence the Truncate above.
    file.close();
    // yt-dlp makes its choice from the very document the helper was given, so both answer the same
    // question. --print only shows the chosen ids; nothing is downloaded.
    const QByteArray selected = ytDlp({QStringLiteral("--no-playlist"), QStringLiteral("--audio-multistreams"),
                                       QStringLiteral("--format"), selector, QStringLiteral("--print"),
                                       QStringLiteral("%(format_id)s"), QStringLiteral("--load-info-json"), document});
    // The order of the ids is compared too, not just which ones were chosen.
    EXPECT_EQ(read, ytdlpSelectedFormatIds(QString::fromUtf8(selected))) << ladder.master << " " << ladder.language;
  }
  avServer.stop();
}

// A start of a chosen video stream with a preferred language whose rendition the document names
// runs one yt-dlp: the download itself, with no format-choice run before it. The tools are
// stand-ins that note each run and then run the real ones.
TEST_F(YtDlpDataSourceTest, AStartPreferringALanguageTheDocumentNamesRunsOneYtDlp) {
  ASSERT_TRUE(separateStreamsReady_) << "ffmpeg could not make the separate renditions";
  const QString ytDlp = source_->tools().ytDlpPath().value_or(QString());
  const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
  const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
  QFile installed(ytDlp);
  // The wrapper script below imports the yt_dlp module with this same interpreter, so the
  // installed tool has to be started by it as well. The file is read only if it could be opened.
  if (ffmpeg.isEmpty() || ffprobe.isEmpty() || !installed.open(QIODevice::ReadOnly) ||
      !installed.readLine().startsWith("#!/usr/bin/python3")) {
    GTEST_SKIP() << "the installed yt-dlp is not the Python one the stand-in runs";
  }
  const QString stands = work_.filePath(QStringLiteral("stand-ins"));
  const QString log = work_.filePath(QStringLiteral("runs.log"));
  ASSERT_TRUE(QDir().mkpath(stands));
  // Writes an executable script. The file is closed, and its text written out, when the lambda
  // returns, so it is complete before anything runs it.
  const auto standIn = [&stands](const QString& name, const QByteArray& script) {
    QFile file(QDir(stands).filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(script) == script.size() &&
           file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  };
  // Adds one line with its arguments to the log and then calls yt-dlp's own main in the same
  // process, with the same arguments. One run therefore means one log line.
  ASSERT_TRUE(standIn(QStringLiteral("yt-dlp"), "#!/usr/bin/python3\nimport sys\nwith open('" + log.toUtf8() +
                                                     "', 'a') as log:\n    log.write('yt-dlp ' + ' '.join(sys.argv[1:]) "
                                                     "+ '\\n')\nfrom yt_dlp import main\nmain()\n"));
  // The shell scripts log their arguments joined by $* and pass them on separately through "$@".
  // exec replaces the shell by the real tool, so process id, signals and exit code are the tool's
  // own.
  for (const auto& [name, real] : {std::pair{QStringLiteral("ffmpeg"), ffmpeg}, std::pair{QStringLiteral("ffprobe"), ffprobe}}) {
    ASSERT_TRUE(standIn(name, "#!/bin/bash\nprintf '%s\\n' \"" + name.toUtf8() + " $*\" >> '" + log.toUtf8() +
                                  "'\nexec '" + real.toUtf8() + "' \"$@\"\n"));
  }
  core::BinaryManager::Options toolOptions;
  toolOptions.dataFolder = work_.filePath(QStringLiteral("stand-in-data"));
  // The search list holds the folder with the wrapper scripts alone, so the engine's runs are the
  // ones that get logged.
  toolOptions.systemTools = core::SystemToolSearch{{stands}, false};
  toolOptions.pythonCandidates = {};
  core::BinaryManager counted(std::move(toolOptions));
  YtDlpDataSource::Options options;
  options.binaryManager = &counted;
  options.workspaceRoot = work_.filePath(QStringLiteral("counted-engine"));
  YtDlpDataSource source(std::move(options));
  awaitDone(source.initialize());
  // Without this check a different yt-dlp could be in use, and the run count below would say
  // nothing.
  ASSERT_EQ(source.tools().ytDlpPath().value_or(QString()), QDir(stands).filePath(QStringLiteral("yt-dlp")));

  testing::LoopbackHttpServer avServer(suiteDir_->filePath(QStringLiteral("av")));
  const QString link = avServer.url(QStringLiteral("/master-languages.m3u8"));
  QProcess describe;
  // Uses the installed tool, not the logging script, so fetching the document does not add to the
  // count.
  describe.start(ytDlp, {QStringLiteral("--ignore-config"), QStringLiteral("--dump-single-json"), QStringLiteral("--"), link});
  ASSERT_TRUE(describe.waitForFinished(60000) && describe.exitCode() == 0);
  const QByteArray info = describe.readAllStandardOutput();
  QString video;
  QString german;
  for (const QJsonValue& format : QJsonDocument::fromJson(info).object().value(QStringLiteral("formats")).toArray()) {
    const QJsonObject entry = format.toObject();
    if (entry.value(QStringLiteral("vcodec")).toString() != QLatin1String("none"))
      video = entry.value(QStringLiteral("format_id")).toString();
    if (entry.value(QStringLiteral("language")).toString() == QLatin1String("de"))
      german = entry.value(QStringLiteral("format_id")).toString();
  }
  ASSERT_FALSE(video.isEmpty());
  ASSERT_FALSE(german.isEmpty());
  // Drops whatever the tool lookup in initialize() may have logged, so that only runs of the
  // download are counted.
  QFile::remove(log);

  YtDlpDownloadRequest start = request(17, link);
  start.format = video + QStringLiteral("+bestaudio[language=de]/") + video + QStringLiteral("+bestaudio/") + video;
  start.videoFormat = QStringLiteral("mp4");
  // Hands the document over with the request, which lets the engine settle the formats without
  // asking yt-dlp first.
  start.resolvedMediaInfoJson = QString::fromUtf8(info);
  auto events = collect(source.downloadWithProgress(start));
  ASSERT_TRUE(runUntil([&] { return events->ended; }, 120s)) << "the run did not end";
  const auto* complete = events->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();
  QFile runs(log);
  ASSERT_TRUE(runs.open(QIODevice::ReadOnly));
  const QStringList ran = QString::fromUtf8(runs.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  const QStringList ytDlpRuns = ran.filter(QRegularExpression(QStringLiteral("^yt-dlp ")));
  // An ASSERT, because the checks below read the first entry of this list.
  ASSERT_EQ(ytDlpRuns.size(), 1) << ran.join(QLatin1Char('\n')).toStdString();
  // The download itself, taking the German rendition the document named.
  EXPECT_FALSE(ytDlpRuns.first().contains(QLatin1String("--print %(format_id)s"))) << ytDlpRuns.first().toStdString();
  // The comma asks yt-dlp for two separate files, while a plus would have it join them. The ids
  // stand in the selector's order, video first.
  EXPECT_TRUE(ytDlpRuns.first().contains(QStringLiteral("--format %1,%2").arg(video, german)))
      << ytDlpRuns.first().toStdString();
  awaitDone(source.interruptAll());
  avServer.stop();
}

TEST_F(YtDlpDataSourceTest, StallForbiddenAndMissingMediaEachEndInTheirOwnErrorCode) {
  QByteArray body(400000, 'x');
  server_->addBody(QStringLiteral("/stall.mp4"), body, "video/mp4");
  // The server sends the first 4096 of 400000 bytes and then stays silent for 20 seconds, so the
  // transfer begins normally and then hangs.
  server_->setStall(QStringLiteral("/stall.mp4"), 4096, 20s);
  server_->addBody(QStringLiteral("/forbidden.mp4"), body, "video/mp4");
  server_->setStatus(QStringLiteral("/forbidden.mp4"), 403);

  struct Case {
    const char* path;
    downloads::DownloadErrorCode expected;
  };
  const Case cases[] = {
      {"/stall.mp4", downloads::DownloadErrorCode::networkTimeout},
      {"/forbidden.mp4", downloads::DownloadErrorCode::accessDenied},
      {"/missing.mp4", downloads::DownloadErrorCode::videoNotFound},
  };
  // Raised before each use, so the cases run as downloads 21, 22 and 23 and the ownership check
  // asks about the right one.
  qint64 downloadId = 20;
  for (const Case& c : cases) {
    YtDlpDownloadRequest failing = request(++downloadId, server_->url(QString::fromLatin1(c.path)));
    // Two seconds of silence end the run long before the server's 20 seconds are over, so the
    // timeout comes from yt-dlp and not from the server closing the connection.
    failing.socketTimeout = 2;
    const auto events = runToEnd(failing);
    const auto* error = events->lastAs<YtDlpDownloadError>();
    ASSERT_NE(error, nullptr) << c.path << ": " << testing::describe(*events->last()).toStdString();
    EXPECT_EQ(error->error.effectiveDownloadErrorCode(), c.expected)
        << c.path << ": " << error->error.message.toStdString();
    EXPECT_FALSE(error->error.message.isEmpty());
    // The failure details name the partial bytes in all three cases, also where the server refused
    // before sending any media.
    EXPECT_TRUE(error->error.details.contains(QString::fromLatin1(kYtDlpDetailPartialBytes)));
    // The stalled case has already received part of its body; it must not show up in the save
    // folder.
    EXPECT_TRUE(savedFiles().isEmpty()) << c.path;
    EXPECT_FALSE(source_->ownsDownloadWork(downloadId));
  }
}

TEST_F(YtDlpDataSourceTest, PauseStopsTheProcessGroupAndResumeCompletesTheSameBytes) {
  YtDlpDownloadRequest slow = request(31, server_->url(QStringLiteral("/clip.mp4")));
  // Slows the transfer so that the run is still going when the pause arrives.
  slow.speedLimitBytes = 30000;
  // processesWith looks the run's processes up by this URL.
  const QByteArray needle = server_->url(QStringLiteral("/clip.mp4")).toUtf8();
  auto events = collect(source_->downloadWithProgress(slow));
  // Also stops waiting when the run ends early, so the assertion below can report that at once
  // instead of after 30 seconds.
  ASSERT_TRUE(runUntil([&] { return events->highestDownloaded() > 20000 || events->ended; }, 30s));
  ASSERT_FALSE(events->ended) << "finished before it could be paused";

  EXPECT_TRUE(awaitResult(source_->pauseByDownloadId(31)));
  EXPECT_FALSE(awaitResult(source_->pauseByDownloadId(31))) << "already suspended";
  // The launcher and the tool it started: one process group, all of it stopped.
  const QList<qint64> group = processesWith(needle);
  ASSERT_FALSE(group.isEmpty());
  EXPECT_TRUE(runUntil(
      [&] {
        for (const qint64 pid : group) {
          // In Linux's /proc stat line, field 3 is the state, where T means stopped by a signal,
          // and field 5 is the process group. Comparing with the first process shows that all of
          // them share one group.
          if (procStatField(pid, 3) != "T" || procStatField(pid, 5) != procStatField(group.first(), 5)) return false;
        }
        return true;
      },
      5s));
  // Lets readings that were already on their way arrive before the count is taken; they would look
  // like progress during the pause.
  runFor(300ms);
  const qsizetype seen = events->events.size();
  runFor(1500ms);
  EXPECT_EQ(events->events.size(), seen) << "progress while suspended";
  // A paused run still holds its work, so no second run can start for the same download.
  EXPECT_TRUE(source_->ownsDownloadWork(31));

  EXPECT_TRUE(awaitResult(source_->resumeByDownloadId(31)));
  EXPECT_FALSE(awaitResult(source_->resumeByDownloadId(31)));
  EXPECT_TRUE(runUntil([&] { return events->ended; }, 60s));
  const auto* complete = events->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();
  // Equal bytes show that the transfer went on without a gap or a repeated part after the stop.
  EXPECT_EQ(sourceFileBytes(complete->outputPath), sourceFileBytes(clips_->mp4));
  EXPECT_FALSE(awaitResult(source_->pauseByDownloadId(31))) << "nothing runs any more";
}

// The row says downloading as soon as the run is registered, before its process has started: a
// pause then holds the run, and its process is stopped from its start until the resume.
TEST_F(YtDlpDataSourceTest, APauseBeforeTheProcessStartedHoldsItFromItsStartUntilTheResume) {
  YtDlpDownloadRequest slow = request(32, server_->url(QStringLiteral("/clip.mp4")));
  slow.speedLimitBytes = 30000;
  const QByteArray needle = server_->url(QStringLiteral("/clip.mp4")).toUtf8();
  auto events = collect(source_->downloadWithProgress(slow));
  // Ownership is there as soon as the stream is being collected, before the test has waited for
  // anything. The pause below can therefore come ahead of the process.
  ASSERT_TRUE(source_->ownsDownloadWork(32));

  EXPECT_TRUE(awaitResult(source_->pauseByDownloadId(32)));
  EXPECT_FALSE(awaitResult(source_->pauseByDownloadId(32))) << "already paused";
  QList<qint64> group;
  ASSERT_TRUE(runUntil(
      [&] {
        group = processesWith(needle);
        // Without this line an empty list would pass the loop below untested, and the wait would
        // end before any process exists.
        if (group.isEmpty()) return false;
        for (const qint64 pid : group) {
          if (procStatField(pid, 3) != "T") return false;
        }
        return true;
      },
      30s))
      << "the process was not held at its start";
  // At 30000 bytes per second an unheld run could fetch about 45000 bytes in this time, so a
  // reading of 0 is a clear result.
  runFor(1500ms);
  EXPECT_EQ(events->highestDownloaded(), 0) << "bytes fetched while paused";
  EXPECT_FALSE(events->ended);

  EXPECT_TRUE(awaitResult(source_->resumeByDownloadId(32)));
  EXPECT_FALSE(awaitResult(source_->resumeByDownloadId(32)));
  EXPECT_TRUE(runUntil([&] { return events->ended; }, 60s));
  const auto* complete = events->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();
  EXPECT_EQ(sourceFileBytes(complete->outputPath), sourceFileBytes(clips_->mp4));
}

TEST_F(YtDlpDataSourceTest, ALaunchGivesItsWorkLeaseBackAndIsRefusedWhileAnInstallIsHeld) {
  // Declared before the engine that uses it, so it is destroyed after it.
  core::ProcessWorkAdmissionGate gate;
  YtDlpDataSource::Options options;
  options.binaryManager = tools_;
  options.workspaceRoot = work_.filePath(QStringLiteral("gated"));
  options.processGate = &gate;
  auto gated = std::make_unique<YtDlpDataSource>(std::move(options));
  awaitDone(gated->initialize());
  const QString url = server_->url(QStringLiteral("/clip.mp4"));

  // A finished download leaves no admission behind: an install can start.
  const auto done = collect(gated->downloadWithProgress(request(21, url), [](const QString&) {}));
  ASSERT_TRUE(runUntil([&] { return done->ended; }, 120s));
  ASSERT_NE(done->lastAs<YtDlpDownloadComplete>(), nullptr) << testing::describe(*done->last()).toStdString();
  // The lease has to be returned by the time the last event arrives; one still held would block
  // installs although nothing runs.
  EXPECT_EQ(gate.runningWorkCount(), 0);

  // While an install is held the launch is refused, and the refusal holds nothing either.
  core::ProcessAdmissionLeasePtr install = gate.tryAcquireInstall();
  ASSERT_NE(install, nullptr);
  const auto refused = collect(gated->downloadWithProgress(request(22, url), [](const QString&) {}));
  ASSERT_TRUE(runUntil([&] { return refused->ended; }, 30s));
  // A refused launch ends at once with an error event; it does not wait for the install to finish.
  ASSERT_NE(refused->lastAs<YtDlpDownloadError>(), nullptr) << testing::describe(*refused->last()).toStdString();
  EXPECT_EQ(gate.runningWorkCount(), 0);
  // Dropping the lease releases the gate, which the next line confirms.
  install.reset();
  EXPECT_FALSE(gate.isInstallHeld());

  awaitDone(gated->interruptAll());
}

TEST_F(YtDlpDataSourceTest, CancelLeavesNoProcessAndNoPartialFileBehind) {
  for (const bool preserve : {false, true}) {
    const qint64 downloadId = preserve ? 42 : 41;
    // The id in the query keeps the two passes apart: the search for leftover processes in one
    // does not find those of the other.
    const QString path = QStringLiteral("/clip.mp4?cancel=%1").arg(downloadId);
    YtDlpDownloadRequest slow = request(downloadId, server_->url(path));
    slow.speedLimitBytes = 20000;
    QStringList tempDirs;
    auto events = collect(source_->downloadWithProgress(slow, [&](const QString& folder) { tempDirs.append(folder); }));
    ASSERT_TRUE(runUntil([&] { return events->highestDownloaded() > 10000 || events->ended; }, 30s));
    ASSERT_FALSE(events->ended);
    // A suspended run is cancelled as well.
    if (preserve) {
      // A process stopped by a signal acts on a request to terminate only after it is continued,
      // so cancelling a suspended run is a case of its own.
      EXPECT_TRUE(awaitResult(source_->pauseByDownloadId(downloadId)));
    }

    awaitDone(source_->cancelByDownloadId(downloadId, preserve));
    EXPECT_FALSE(source_->ownsDownloadWork(downloadId));
    EXPECT_TRUE(runUntil([&] { return events->ended; }, 10s));
    EXPECT_NE(events->lastAs<YtDlpDownloadCancelled>(), nullptr) << testing::describe(*events->last()).toStdString();
    // Looks for the processes themselves, since the final event alone does not prove that the
    // whole group has gone.
    EXPECT_TRUE(runUntil([&] { return processesWith(path.toUtf8()).isEmpty(); }, 10s))
        << "a process of the run is still there";
    EXPECT_TRUE(savedFiles().isEmpty()) << savedFiles().join(QLatin1Char(',')).toStdString();
    ASSERT_EQ(tempDirs.size(), 1);
    // The workspace survives only when the caller asked to preserve it. The save folder stays
    // empty either way.
    EXPECT_EQ(QFileInfo::exists(tempDirs.first()), preserve);
    if (preserve) {
      EXPECT_TRUE(source_->workspace().isInsideRoot(tempDirs.first()));
    }
    // The mark of a cancelled download outlives the run. It goes away only when a retry is
    // prepared, which the next two lines show.
    EXPECT_TRUE(source_->wasCancelled(downloadId));
    EXPECT_TRUE(source_->prepareRetryAfterCancellation(downloadId));
    EXPECT_FALSE(source_->wasCancelled(downloadId));
  }
}

TEST_F(YtDlpDataSourceTest, StopForRestartEndsAsPausedAndTheNextRunFinishesFromTheKeptWorkspace) {
  YtDlpDownloadRequest slow = request(51, server_->url(QStringLiteral("/clip.mp4?restart")));
  slow.speedLimitBytes = 20000;
  // Nothing runs under this id yet, so there is nothing to stop.
  EXPECT_FALSE(source_->canStopForRestart(51));
  QStringList tempDirs;
  auto events = collect(source_->downloadWithProgress(slow, [&](const QString& folder) { tempDirs.append(folder); }));
  ASSERT_TRUE(runUntil([&] { return events->highestDownloaded() > 10000 || events->ended; }, 30s));
  ASSERT_FALSE(events->ended);
  EXPECT_TRUE(source_->canStopForRestart(51));
  // A retry cannot be prepared while the run still owns its work; the same call succeeds below,
  // once it has stopped.
  EXPECT_FALSE(source_->prepareRetryAfterCancellation(51)) << "its work still runs";

  EXPECT_TRUE(awaitResult(source_->stopForRestartByDownloadId(51)));
  EXPECT_TRUE(runUntil([&] { return events->ended; }, 10s));
  // The stream ends with a paused event rather than a cancelled one, although the process is gone.
  // The download can go on only through a new run in the kept folder.
  EXPECT_NE(events->lastAs<YtDlpDownloadPaused>(), nullptr) << testing::describe(*events->last()).toStdString();
  ASSERT_EQ(tempDirs.size(), 1);
  EXPECT_TRUE(QFileInfo::exists(tempDirs.first()));
  // The run has ended, so a second stop finds nothing and says so.
  EXPECT_FALSE(awaitResult(source_->stopForRestartByDownloadId(51)));
  EXPECT_TRUE(source_->prepareRetryAfterCancellation(51));

  // Built anew from the link alone, without the speed limit, so the second run finishes quickly.
  YtDlpDownloadRequest again = request(51, slow.url);
  again.existingTempDir = tempDirs.first();
  QStringList secondDirs;
  const auto resumed = runToEnd(again, &secondDirs);
  const auto* complete = resumed->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*resumed->last()).toStdString();
  // Both runs reported the same folder, which shows that the kept workspace was taken up again
  // instead of a new one being made.
  EXPECT_EQ(secondDirs, tempDirs);
  EXPECT_EQ(sourceFileBytes(complete->outputPath), sourceFileBytes(clips_->mp4));
}

TEST_F(YtDlpDataSourceTest, ASecondRunForTheSameDownloadIsRefused) {
  YtDlpDownloadRequest slow = request(61, server_->url(QStringLiteral("/clip.mp4?twice")));
  slow.speedLimitBytes = 20000;
  auto first = collect(source_->downloadWithProgress(slow));
  // The second run must come after the first has registered its work, or there would be nothing to
  // collide with.
  ASSERT_TRUE(runUntil([&] { return source_->ownsDownloadWork(61); }, 10s));
  const auto second = runToEnd(slow);
  // The refusal is the only event: the second run reports no progress and does not start beside
  // the first.
  ASSERT_EQ(second->events.size(), 1);
  EXPECT_NE(second->lastAs<YtDlpDownloadError>(), nullptr);
  awaitDone(source_->cancelByDownloadId(61));
  // The first run is still going after the refusal and is ended here, before the fixture takes its
  // engine down.
  EXPECT_TRUE(runUntil([&] { return first->ended; }, 10s));
}

// Needs neither bridge, clips nor server, so it stays outside the fixture. No BinaryManager is set
// and initialize() is not called, so the engine knows no yt-dlp path when the download starts.
TEST(YtDlpDataSourceWithoutToolsTest, EndsWithBinaryNotFoundWhenNoYtDlpIsKnown) {
  testing::TempDir work;
  YtDlpDataSource::Options options;
  options.workspaceRoot = work.filePath(QStringLiteral("engine"));
  YtDlpDataSource source(std::move(options));
  YtDlpDownloadRequest request;
  request.url = QStringLiteral("http://127.0.0.1:9/clip.mp4");
  request.downloadId = 5;
  request.saveFolder = work.path();
  auto events = collect(source.downloadWithProgress(request));
  ASSERT_TRUE(runUntil([&] { return events->ended; }, 10s));
  const auto* error = events->lastAs<YtDlpDownloadError>();
  ASSERT_NE(error, nullptr);
  // The failure is checked on two levels: the engine's own type, and the general download error
  // code that the type is turned into.
  EXPECT_EQ(error->error.type, YtDlpErrorType::binaryNotFound);
  EXPECT_EQ(error->error.effectiveDownloadErrorCode(), downloads::DownloadErrorCode::ytdlpBinaryMissing);
  // A run that failed before any process started must give up its claim on the download as well.
  EXPECT_FALSE(source.ownsDownloadWork(5));
}

}  // namespace
}  // namespace app::engines
