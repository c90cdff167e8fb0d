// Live recordings and stalled downloads over a real database file: ffmpeg writes a live HLS
// stream in real time, a loopback server serves it, Debian's yt-dlp records it and the saved file
// is read back with ffprobe.
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/data/live_recording_capture.h"

#include "core/process/process_work_admission_gate.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/engines/ytdlp/ytdlp_run_test_support.h"
#include "features/media_output/public/plan/media_source_bundle.h"
#include "features/media_output/public/run/file_integrity_service.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>

#include <gtest/gtest.h>

#include <sys/mount.h>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;
using testing::failureOf;
using testing::messageOf;

// Waits by running a nested event loop in 20 ms steps, so coroutines, timers and process signals
// go on while the test stands still. The condition is tested before the deadline, so one that
// already holds succeeds even with a zero timeout, and it gets one last test after the final step
// before false is returned.
bool livePumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The loop is also the timer's context object, so a pending shot is dropped together with the
    // loop and cannot quit one that no longer exists.
    QEventLoop loop;
    QTimer::singleShot(20, &loop, [&loop] { loop.quit(); });
    loop.exec();
  }
  return true;
}

// Lets the event loop run for `duration`.
void liveWait(std::chrono::milliseconds duration) { livePumpUntil([] { return false; }, duration); }

// Compared as a whole against the messages of resume and retry, so a change of wording there has
// to be made here too.
const QString kLiveCannotContinueText = QStringLiteral(
    "This live recording can no longer be continued. Use Stop and save to keep what was recorded, then start a new "
    "recording.");

// ffmpeg writing a live HLS stream (one-second segments, no end tag) in real time into a folder.
class LiveHlsWriter final {
public:
  // The folder has to be the one the loopback server serves, otherwise the playlist is written but
  // can't be fetched.
  explicit LiveHlsWriter(QString folder) : folder_(std::move(folder)) {}
  ~LiveHlsWriter() { stop(); }

  bool start() {
    QDir().mkpath(folder_);
    // The playlist name passed to ffmpeg is relative, so the working directory decides where the
    // playlist and its segments land.
    process_.setWorkingDirectory(folder_);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // Both inputs are generated, and -re on each holds them to real time; without it ffmpeg would
    // encode as fast as it can and recorded length would mean nothing. A key frame every 25 frames
    // at 25 frames per second gives one cut point a second, which -hls_time 1 needs. A list size
    // of 1 keeps just the newest segment in the playlist.
    process_.start(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                    QStringLiteral("-re"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("testsrc=size=320x180:rate=25"), QStringLiteral("-re"), QStringLiteral("-f"),
                    QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=44100"),
                    QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                    QStringLiteral("ultrafast"), QStringLiteral("-g"), QStringLiteral("25"), QStringLiteral("-c:a"),
                    QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("128k"), QStringLiteral("-f"),
                    QStringLiteral("hls"), QStringLiteral("-hls_time"), QStringLiteral("1"),
                    QStringLiteral("-hls_list_size"), QStringLiteral("1"), QStringLiteral("live.m3u8")});
    // This covers the launch alone. The first segment is finished about a second later, hence the
    // polling that follows.
    if (!process_.waitForStarted()) return false;
    // A reader starts with the one segment listed, so a recording holds what came after its start.
    return livePumpUntil(
        [this] {
          // Until ffmpeg has written the playlist the open fails, which counts as not ready yet
          // rather than as an error.
          QFile playlist(QDir(folder_).filePath(QStringLiteral("live.m3u8")));
          return playlist.open(QIODevice::ReadOnly) && playlist.readAll().count("#EXTINF") >= 1;
        },
        20s);
  }

  void stop() {
    // Makes a second call, or a call after a failed start, do nothing; the destructor relies on
    // this when stop() has already run.
    if (process_.state() == QProcess::NotRunning) return;
    // Killing gives ffmpeg no chance to close the playlist with an end tag, so the stream never
    // turns into a finished one.
    process_.kill();
    process_.waitForFinished(5000);
  }

private:
  QString folder_;
  QProcess process_;
};

// The yt-dlp info of the live stream: the generic extractor does not know the playlist is live, so
// the run loads a resolved description that says so, as a browser recipe hands it over.
QString liveInfoJson(const QString& playlistUrl) {
  // One format carries both a video and an audio codec, so there is a single stream to record and
  // no separate tracks to merge.
  QJsonObject format{{QStringLiteral("format_id"), QStringLiteral("hls")},
                     {QStringLiteral("url"), playlistUrl},
                     {QStringLiteral("protocol"), QStringLiteral("m3u8")},
                     {QStringLiteral("ext"), QStringLiteral("mp4")},
                     {QStringLiteral("vcodec"), QStringLiteral("avc1")},
                     {QStringLiteral("acodec"), QStringLiteral("mp4a")}};
  // is_live is the entry that makes this a live recording. The playlist address stands both as the
  // page and as the format's URL, so there is no other page to resolve.
  QJsonObject info{{QStringLiteral("id"), QStringLiteral("live")},
                   {QStringLiteral("title"), QStringLiteral("live")},
                   {QStringLiteral("extractor"), QStringLiteral("generic")},
                   {QStringLiteral("extractor_key"), QStringLiteral("Generic")},
                   {QStringLiteral("webpage_url"), playlistUrl},
                   {QStringLiteral("is_live"), true},
                   {QStringLiteral("formats"), QJsonArray{format}}};
  return QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact));
}

// One value of ffprobe's answer for the file ("format=duration", "stream=bit_rate", ...).
QString liveProbe(const QString& path, const QString& entries, const QString& streams = {}) {
  QProcess probe;
  QStringList arguments{QStringLiteral("-v"), QStringLiteral("error")};
  if (!streams.isEmpty()) arguments << QStringLiteral("-select_streams") << streams;
  arguments << QStringLiteral("-show_entries") << entries << QStringLiteral("-of") << QStringLiteral("csv=p=0") << path;
  probe.start(QStringLiteral("ffprobe"), arguments);
  probe.waitForFinished(30000);
  return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

// Ties a real repository and yt-dlp engine to a server over a temporary folder. Tests reach a
// capture in two ways: startRecording() records a running stream, while captureFolder() plants the
// files a recording would have left, which needs no ffmpeg stream and no waiting.
class DownloadRepositoryLiveTest : public testing::EngineDataTest {
protected:
  void SetUp() override {
    EngineDataTest::SetUp();
    // A skip in the base class ends only the base method, so it has to be checked here. The
    // members then stay null, which is why TearDown() tests the pointers before using them.
    if (IsSkipped()) return;
    clips_ = &testing::MediaClips::shared();
    ASSERT_TRUE(clips_->ok()) << clips_->error;
    liveFolder_ = tempDir().filePath(QStringLiteral("live"));
    QDir().mkpath(liveFolder_);
    // The server's root is the folder the writer fills, so /live.m3u8 is the playlist ffmpeg keeps
    // rewriting.
    server_ = std::make_unique<testing::LoopbackHttpServer>(liveFolder_);
    ASSERT_TRUE(server_->isRunning());
    engineRoot_ = tempDir().filePath(QStringLiteral("engine"));
    saveFolder_ = tempDir().filePath(QStringLiteral("save"));
    QDir().mkpath(saveFolder_);
    buildEngine();
  }

  // Kept apart from SetUp() because the full-disk test changes engineRoot_ and builds the engine
  // and repository a second time. The root is read here, so it has to be set before the call.
  void buildEngine() {
    engines::YtDlpDataSource::Options options;
    options.binaryManager = tools_;
    options.workspaceRoot = engineRoot_;
    // The engine gets a plain pointer to the gate while the repository shares ownership of the
    // same object, so both admit work through one gate. The fixture's own reference keeps it alive
    // for the engine.
    options.processGate = gate_.get();
    ytDlp_ = std::make_shared<engines::YtDlpDataSource>(std::move(options));
    // Initialization has to finish before the tool paths are read below.
    testing::awaitDone(ytDlp_->initialize());
    ASSERT_TRUE(ytDlp_->tools().ytDlpPath().has_value()) << "yt-dlp is not installed (./dev installs it)";
    ASSERT_TRUE(ytDlp_->tools().ffmpegPath().has_value()) << "ffmpeg is not installed (./dev installs it)";

    DownloadRepositoryDependencies deps;
    deps.localDataSource = source_;
    deps.ytDlpDataSource = ytDlp_;
    deps.playlistContextHolder = std::make_shared<testing::NoPlaylistContexts>();
    deps.vaultAdmission = std::make_shared<testing::OpenVaultAdmission>();
    deps.workAdmissionGate = gate_;
    // The path is copied into the lambda, so the integrity service does not reach back into the
    // engine for it.
    const QString ffmpeg = *ytDlp_->tools().ffmpegPath();
    deps.fileIntegrityService = std::make_shared<media_output::FileIntegrityService>(
        [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; });
    // The wait between transient retries ends at once, so a test never spends real time on
    // back-off.
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    repository_ = std::make_unique<DownloadRepositoryImpl>(std::move(deps));
  }

  void TearDown() override {
    // The order matters: running engine work is interrupted first, then the retry monitors that
    // follow it get up to 60 seconds to end, and only then are the repository and the engine
    // released. Destroying the repository earlier would leave monitors running past their owner.
    if (ytDlp_) testing::awaitDone(ytDlp_->interruptAll());
    if (repository_) {
      EXPECT_TRUE(pumpUntilTrue([this] { return repository_->engineRuns().runningYtdlpRetryMonitorCount() == 0; }, 60s));
    }
    repository_.reset();
    ytDlp_.reset();
    // The stream's writer and the server go last, once nothing started by the test should still be
    // reading from them.
    writer_.reset();
    if (server_) server_->stop();
    DownloadDataTest::TearDown();
  }

  // The common starting point; tests alter their own copy, for instance to ask for mp3 or to clear
  // isLiveStream. With maxRetries at 0 the plan itself asks for no further attempts.
  static RetryDownloadPlan livePlan() {
    RetryDownloadPlan plan;
    plan.isLiveStream = true;
    plan.socketTimeout = 5;
    plan.maxRetries = 0;
    return plan;
  }

  // The callback fills the row before it is inserted. The URL need not answer for tests that plant
  // a capture, since they never start the writer.
  qint64 liveRow(DownloadStatus status, const RetryDownloadPlan& plan,
                 const QString& filename = QStringLiteral("live.mp4")) {
    return insertRow(status, server_->url(QStringLiteral("/live.m3u8")), [&](NewDownloadRow& row) {
      row.filename = filename;
      row.savePath = saveFolder_;
      row.executionPlanJson = plan.toJsonString();
    });
  }

  // A capture folder of the download inside the engine root: `part` as its ".part" file and an
  // identity receipt of `protocol` (none when empty).
  QString captureFolder(qint64 id, const QByteArray& part, const QString& protocol = QStringLiteral("m3u8")) {
    // For download 7 the folder is 7_work under the engine root.
    const QString folder = QDir(engineRoot_).filePath(QStringLiteral("%1_work").arg(id));
    QDir().mkpath(folder);
    QFile capture(QDir(folder).filePath(QStringLiteral("live.mp4.part")));
    EXPECT_TRUE(capture.open(QIODevice::WriteOnly));
    capture.write(part);
    capture.close();
    // An empty protocol leaves the receipt out, which is how the refusal test gets a capture that
    // has bytes but no identity.
    if (!protocol.isEmpty()) {
      QFile receipt(QDir(folder).filePath(QString::fromLatin1(engines::kYtDlpIdentitySidecarName)));
      EXPECT_TRUE(receipt.open(QIODevice::WriteOnly));
      receipt.write(QStringLiteral("{\"protocol\": \"%1\", \"format_id\": \"hls\", \"ext\": \"mp4\"}\n").arg(protocol).toUtf8());
    }
    // Planting files is not enough: the row has to name the folder, otherwise stop and save
    // answers that the checkpoint is unavailable.
    exec(QStringLiteral("UPDATE downloads SET temp_dir_path = ?1 WHERE id = ?2"), database::sqlArgs(folder, id));
    return folder;
  }

  // MPEG-TS bytes of the shared clip's lowest HLS rendition: a capture as ffmpeg records it.
  QByteArray transportStreamBytes() const {
    QByteArray bytes;
    const QDir rendition = QFileInfo(clips_->hlsPlaylist(clips_->hlsHeights.first())).dir();
    // MPEG-TS segments can be joined by appending their bytes, and sorting by name sets the order
    // in which they are appended.
    for (const QString& segment : rendition.entryList({QStringLiteral("*.ts")}, QDir::Files, QDir::Name)) {
      QFile file(rendition.filePath(segment));
      if (file.open(QIODevice::ReadOnly)) bytes += file.readAll();
    }
    return bytes;
  }

  // Starts recording the live stream through a retry and waits until bytes are captured; the
  // elapsed timer starts when the recording fetches its first segment.
  qint64 startRecording(RetryDownloadPlan plan, const QString& filename, QElapsedTimer& recording) {
    // The writer has to be up before the retry starts, so that yt-dlp finds a playlist with a
    // segment in it. It then runs until TearDown(), so the stream does not end by itself during a
    // test.
    writer_ = std::make_unique<LiveHlsWriter>(liveFolder_);
    if (!writer_->start()) {
      ADD_FAILURE() << "ffmpeg did not start the live stream";
      // Zero stands for no recording; callers check for an id above 0 before they go on.
      return 0;
    }
    // Filled in here because the address is known only once the server runs. The same plan goes
    // into the row and into the retry call.
    plan.resolvedMediaInfoJson = liveInfoJson(server_->url(QStringLiteral("/live.m3u8")));
    const qint64 id = liveRow(DownloadStatus::queued, plan, filename);
    const core::Result<RetryStart> started = testing::awaitResult(repository_->retryDownload(id, false, false, plan));
    EXPECT_TRUE(started.isSuccess()) << failureOf(started);
    // The writer puts segments straight on disk, so a request for a .ts file can only come from
    // the recording side and marks its beginning.
    const bool reading = pumpUntilTrue(
        [this] {
          const QList<testing::RecordedRequest> requests = server_->requests();
          return std::any_of(requests.cbegin(), requests.cend(), [](const testing::RecordedRequest& request) {
            return request.path.endsWith(QLatin1String(".ts"));
          });
        },
        60s);
    // Started before the wait for captured bytes; starting it after that wait would leave out
    // media that is already being recorded.
    recording.start();
    EXPECT_TRUE(reading) << "the stream was never read";
    const bool capturing = pumpUntilTrue(
        [&] {
          // column() gives a missing value as the text null, which must not be taken for a folder
          // name. A named folder is not enough either: it has to hold captured bytes and an HLS
          // receipt.
          const QString folder = column(id, QStringLiteral("temp_dir_path"));
          return folder != QLatin1String("null") && engines::hasSavableLiveRecording(folder);
        },
        60s);
    EXPECT_TRUE(capturing) << "nothing was captured";
    return id;
  }

  const testing::MediaClips* clips_ = nullptr;
  // Declared before the engine and the repository, so it is destroyed after them; the engine holds
  // only a plain pointer to it.
  std::shared_ptr<core::ProcessWorkAdmissionGate> gate_ = std::make_shared<core::ProcessWorkAdmissionGate>();
  std::unique_ptr<testing::LoopbackHttpServer> server_;
  std::unique_ptr<LiveHlsWriter> writer_;
  std::shared_ptr<engines::YtDlpDataSource> ytDlp_;
  std::unique_ptr<DownloadRepositoryImpl> repository_;
  QString liveFolder_;
  QString engineRoot_;
  QString saveFolder_;
};

TEST_F(DownloadRepositoryLiveTest, ARecordedStreamIsSavedAsAnMp4OfTheRecordedLength) {
  QElapsedTimer recording;
  const qint64 id = startRecording(livePlan(), QStringLiteral("live.mp4"), recording);
  ASSERT_GT(id, 0);
  liveWait(4s);
  // Read before the stop is requested, so the time spent on finalizing does not count as recorded
  // time.
  const double recordedSeconds = recording.elapsed() / 1000.0;
  const core::Result<void> saved = testing::awaitResult(repository_->stopAndSaveDownload(id));
  ASSERT_TRUE(saved.isSuccess()) << failureOf(saved);

  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("completed"))
      << column(id, QStringLiteral("error_message")).toStdString();
  EXPECT_EQ(column(id, QStringLiteral("temp_dir_path")), QStringLiteral("null"));
  const QString path = QDir(saveFolder_).filePath(QStringLiteral("live.mp4"));
  ASSERT_TRUE(QFileInfo(path).isFile());
  // The stored size has to be that of the finished file, not of the capture it was made from.
  EXPECT_EQ(column(id, QStringLiteral("total_bytes")).toLongLong(), QFileInfo(path).size());
  EXPECT_TRUE(liveProbe(path, QStringLiteral("format=format_name")).contains(QStringLiteral("mp4")));
  const double duration = liveProbe(path, QStringLiteral("format=duration")).toDouble();
  // Recording goes by segments of about a second, so either end may be off by a part of one. With
  // 5.3 seconds on the timer, a file between 3.3 and 7.3 seconds passes.
  EXPECT_NEAR(duration, recordedSeconds, 2.0);
  EXPECT_EQ(liveProbe(path, QStringLiteral("stream=codec_type")).split(QLatin1Char('\n')).size(), 2)
      << "picture and sound are both kept";
  // The recording's workspaces are gone, and so is every process that read the stream.
  EXPECT_TRUE(QDir(engineRoot_).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty())
      << QDir(engineRoot_).entryList(QDir::Dirs | QDir::NoDotAndDotDot).join(QLatin1Char(' ')).toStdString();
  EXPECT_FALSE(ytDlp_->ownsDownloadWork(id));
  // A process may need a moment to exit after the save has returned, so this is polled. The
  // playlist address picks out the processes of this test.
  EXPECT_TRUE(pumpUntilTrue([this] {
    return testing::processesWith(server_->url(QStringLiteral("/live.m3u8")).toUtf8()).isEmpty();
  }, 10s));
}

TEST_F(DownloadRepositoryLiveTest, ARecordingPlannedAsMp3IsSavedAsAnMp3AtItsBitrate) {
  RetryDownloadPlan plan = livePlan();
  plan.extractAudio = true;
  plan.audioFormat = QStringLiteral("mp3");
  // Given in kilobits, while ffprobe reports bits: 192 has to come back as 192000.
  plan.audioBitrateKbps = 192;
  QElapsedTimer recording;
  const qint64 id = startRecording(plan, QStringLiteral("live.mp3"), recording);
  ASSERT_GT(id, 0);
  liveWait(3s);
  const core::Result<void> saved = testing::awaitResult(repository_->stopAndSaveDownload(id));
  ASSERT_TRUE(saved.isSuccess()) << failureOf(saved);

  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("completed"));
  const QString path = QDir(saveFolder_).filePath(QStringLiteral("live.mp3"));
  ASSERT_TRUE(QFileInfo(path).isFile());
  EXPECT_EQ(column(id, QStringLiteral("filename")), QStringLiteral("live.mp3"));
  // An exact match also proves that there is a single stream, because a picture left in the file
  // would add a second line.
  EXPECT_EQ(liveProbe(path, QStringLiteral("stream=codec_type")), QStringLiteral("audio"));
  EXPECT_EQ(liveProbe(path, QStringLiteral("stream=codec_name")), QStringLiteral("mp3"));
  EXPECT_EQ(liveProbe(path, QStringLiteral("stream=bit_rate"), QStringLiteral("a:0")), QStringLiteral("192000"));
}

TEST_F(DownloadRepositoryLiveTest, APausedRecordingWithItsCaptureIsNeverResumedOrRetriedOverIt) {
  const qint64 id = liveRow(DownloadStatus::paused, livePlan());
  const QString folder = captureFolder(id, transportStreamBytes());

  const core::Result<void> resumed = testing::awaitResult(repository_->lifecycle()->resumeDownload(id));
  EXPECT_EQ(messageOf(resumed), kLiveCannotContinueText);
  // Asking by hand does not lift the refusal; a manual retry gets the same answer as a resume.
  RetryDownloadOptions manual;
  manual.manualRetry = true;
  const core::Result<RetryStart> retried = testing::awaitResult(repository_->retryDownload(id, false, true, livePlan(), manual));
  EXPECT_EQ(messageOf(retried), kLiveCannotContinueText);
  // A refusal must leave the row as it was: still paused and still naming the folder, so that stop
  // and save can find the capture.
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("paused"));
  EXPECT_EQ(column(id, QStringLiteral("temp_dir_path")), folder);

  // Once the capture is gone there is nothing left to lose.
  ASSERT_TRUE(QFile::remove(QDir(folder).filePath(QStringLiteral("live.mp4.part"))));
  const core::Result<void> resumedLater = testing::awaitResult(repository_->lifecycle()->resumeDownload(id));
  EXPECT_TRUE(resumedLater.isSuccess()) << failureOf(resumedLater);
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("queued"));
}

TEST_F(DownloadRepositoryLiveTest, StopAndSaveRefusesRowsWithoutASavableCaptureAndLeavesThemAlone) {
  // Each entry spoils one thing about an otherwise savable recording, so the expected message can
  // be traced to that one condition.
  struct Case {
    const char* name;
    bool live;
    std::optional<QByteArray> part;  // none: no temp folder at all
    QString protocol;
    QString expected;
  };
  const QString noMedia = QStringLiteral("The live recording contains no captured media bytes.");
  // The two bytes are enough wherever another condition is under test, because these rows are
  // refused before the content matters. A missing part means no folder at all, an empty one a
  // folder with an empty capture, and the two get different messages.
  const Case cases[] = {
      {"not live", false, QByteArray("ts"), QStringLiteral("m3u8"),
       QStringLiteral("This download is not a savable live recording.")},
      {"corrupt plan", true, QByteArray("ts"), QStringLiteral("m3u8"),
       QStringLiteral("This download is not a savable live recording.")},
      {"no temp folder", true, std::nullopt, QStringLiteral("m3u8"),
       QStringLiteral("The live recording checkpoint is unavailable.")},
      {"empty capture", true, QByteArray(), QStringLiteral("m3u8"), noMedia},
      {"no identity receipt", true, QByteArray("ts"), QString(), noMedia},
      {"receipt without HLS", true, QByteArray("ts"), QStringLiteral("https"), noMedia},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RetryDownloadPlan plan = livePlan();
    plan.isLiveStream = c.live;
    const qint64 id = liveRow(DownloadStatus::failed, plan);
    // The plan is written as live first and then cut off in the middle of a value. A plan that
    // cannot be parsed is thus treated like one that is not live.
    if (QLatin1String(c.name) == QLatin1String("corrupt plan")) {
      exec(QStringLiteral("UPDATE downloads SET execution_plan_json = '{\"isLiveStream\": tru' WHERE id = ?1"),
           database::sqlArgs(id));
    }
    // Matches what column() returns for an unset folder, so one comparison below serves rows with
    // and without a capture.
    QString folder = QStringLiteral("null");
    if (c.part) folder = captureFolder(id, *c.part, c.protocol);
    const core::Result<void> saved = testing::awaitResult(repository_->stopAndSaveDownload(id));
    EXPECT_EQ(messageOf(saved), c.expected);
    EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("failed"));
    EXPECT_EQ(column(id, QStringLiteral("temp_dir_path")), folder);
  }
  EXPECT_EQ(messageOf(testing::awaitResult(repository_->stopAndSaveDownload(987654))), QStringLiteral("Download not found"));
}

TEST_F(DownloadRepositoryLiveTest, AnUnreadableCaptureFailsTheRowAndKeepsItForAnotherTry) {
  const qint64 id = liveRow(DownloadStatus::failed, livePlan());
  // Cut-off segments: the bytes of no container at all.
  const QByteArray garbage = QByteArray(64 * 1024, '\x5a');
  // The capture has bytes and an HLS receipt, so it passes the checks for a savable recording and
  // fails only when its content is read.
  const QString folder = captureFolder(id, garbage);

  const core::Result<void> saved = testing::awaitResult(repository_->stopAndSaveDownload(id));
  ASSERT_TRUE(saved.isFailure());
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("failed"));
  const QString stored = column(id, QStringLiteral("error_message"));
  // The stored message begins with the error code, as in ffmpegError:vault_download_failed, and
  // the code is parsed back from it here.
  EXPECT_EQ(DownloadErrorCodeX::fromStoredMessage(stored), DownloadErrorCode::ffmpegError) << stored.toStdString();
  EXPECT_TRUE(stored.contains(QStringLiteral("not readable media"))) << stored.toStdString();
  // The capture moved into a new workspace of the download, which the row now names.
  const QString kept = column(id, QStringLiteral("temp_dir_path"));
  EXPECT_NE(kept, folder);
  EXPECT_TRUE(ytDlp_->workspace().belongsToDownload(id, kept)) << kept.toStdString();
  QFile capture(QDir(kept).filePath(QStringLiteral("capture.part")));
  ASSERT_TRUE(capture.open(QIODevice::ReadOnly));
  // A failed save must not cost the recording: the bytes are unchanged, the new folder still
  // counts as savable, and no partial output is left in the save folder.
  EXPECT_EQ(capture.readAll(), garbage);
  EXPECT_TRUE(engines::hasSavableLiveRecording(kept));
  EXPECT_TRUE(QDir(saveFolder_).entryList(QDir::Files).isEmpty());

  // A recording bound for the vault keeps the engine's words out of its row.
  const qint64 vaulted = insertRow(DownloadStatus::failed, server_->url(QStringLiteral("/live.m3u8")), [&](NewDownloadRow& row) {
    row.filename = QStringLiteral("live.mp4");
    // The save path is all that sets this row apart from the one above; it alone replaces the
    // detailed error with the fixed text.
    row.savePath = tempDir().filePath(QStringLiteral("vault/inbox/r1"));
    row.executionPlanJson = livePlan().toJsonString();
  });
  captureFolder(vaulted, garbage);
  EXPECT_TRUE(testing::awaitResult(repository_->stopAndSaveDownload(vaulted)).isFailure());
  EXPECT_EQ(column(vaulted, QStringLiteral("error_message")), QStringLiteral("ffmpegError:vault_download_failed"));
}

TEST_F(DownloadRepositoryLiveTest, ASecondFinalizationOfTheSameDownloadIsRefusedWhileTheFirstRuns) {
  const qint64 id = liveRow(DownloadStatus::failed, livePlan());
  const QString folder = captureFolder(id, transportStreamBytes());
  // The request is derived from the stored row. The lambda is a temporary with captures, which is
  // fine here because awaitTask() finishes the coroutine within the same expression.
  const media_output::MediaOutputRequest request =
      LiveRecordingCapture::outputRequest(testing::awaitTask([this, id]() -> QCoro::Task<DownloadEntity> {
        co_return (co_await repository_->rows()->getDownloadById(id)).dataOrThrow();
      }()));

  // Stays empty until the first finalization ends, so it serves both as the finished flag and as
  // the result. Shared ownership keeps it valid for the coroutine even if the test returns early.
  auto first = std::make_shared<std::optional<core::Result<QString>>>();
  // Nothing awaits this task, so it outlives the lambda that made it. Everything is therefore
  // passed by value as a parameter and lives in the coroutine frame; captures would go with the
  // lambda. A QCoro task starts running at once, so the first finalization is under way before the
  // second is requested.
  [](std::shared_ptr<engines::YtDlpDataSource> engine, QString saveFolder, media_output::MediaOutputRequest output, QString capture,
     qint64 downloadId, std::shared_ptr<std::optional<core::Result<QString>>> out) -> QCoro::Task<> {
    *out = co_await engine->stopAndFinalizeLiveHls(QStringLiteral("live.mp4"), downloadId, {}, saveFolder, output,
                                                   capture);
  }(ytDlp_, saveFolder_, request, folder, id, first);
  const core::Result<QString> second = testing::awaitTask(ytDlp_->stopAndFinalizeLiveHls(
      QStringLiteral("live.mp4"), id, {}, saveFolder_, request, folder));
  EXPECT_TRUE(failureOf(second).find("Live finalization is already active") != std::string::npos) << failureOf(second);
  // The refused call must not release the claim held by the first, which still runs.
  EXPECT_TRUE(ytDlp_->ownsDownloadWork(id));

  ASSERT_TRUE(pumpUntilTrue([&] { return first->has_value(); }, 60s));
  ASSERT_TRUE((*first)->isSuccess()) << failureOf(**first);
  EXPECT_EQ(QFileInfo((*first)->dataOrThrow()).fileName(), QStringLiteral("live.mp4"));
  EXPECT_FALSE(ytDlp_->ownsDownloadWork(id));
}

TEST_F(DownloadRepositoryLiveTest, AFullDiskWhileSavingFailsTheRowAndKeepsTheCapture) {
  // The engine's workspaces on a file system with room for the capture but not for a second copy.
  const QByteArray capture = transportStreamBytes();
  const QString mounted = tempDir().filePath(QStringLiteral("small"));
  QDir().mkpath(mounted);
  // A capture of 600000 bytes gives size=616384. The spare 16 KiB leave room for the receipt and
  // folders, but not for an output about as large as the capture.
  const QByteArray options = QByteArray("size=") + QByteArray::number(capture.size() + 16 * 1024);
  // Mounting needs privileges that an ordinary test run may lack, so a refusal skips the test
  // instead of failing it.
  if (::mount("tmpfs", QFile::encodeName(mounted).constData(), "tmpfs", 0, options.constData()) != 0) {
    GTEST_SKIP() << "this test may not mount a small file system";
  }
  // Created only after the mount succeeded, so the skip above unmounts nothing. It runs when the
  // test body ends, before TearDown(), while the engine may still use the folder; a lazy detach
  // works then, where a plain unmount could report it as busy.
  struct Unmount {
    QByteArray path;
    ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
  } unmount{QFile::encodeName(mounted)};
  // Only the workspaces move to the small file system. The save folder stays where it was, so the
  // space runs out inside the workspace.
  engineRoot_ = QDir(mounted).filePath(QStringLiteral("engine"));
  // The old repository is released before buildEngine() replaces the engine it was built on.
  repository_.reset();
  buildEngine();
  const qint64 id = liveRow(DownloadStatus::failed, livePlan());
  captureFolder(id, capture);

  const core::Result<void> saved = testing::awaitResult(repository_->stopAndSaveDownload(id));
  EXPECT_TRUE(saved.isFailure());
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("failed"));
  const QString stored = column(id, QStringLiteral("error_message"));
  // Running out of space has its own code and must not be stored as the general ffmpeg error that
  // an unreadable capture gets.
  EXPECT_EQ(DownloadErrorCodeX::fromStoredMessage(stored), DownloadErrorCode::diskFull) << stored.toStdString();
  const QString kept = column(id, QStringLiteral("temp_dir_path"));
  QFile part(QDir(kept).filePath(QStringLiteral("capture.part")));
  ASSERT_TRUE(part.open(QIODevice::ReadOnly)) << kept.toStdString();
  // With no room for a second copy, the full capture can be here only because it was moved, and
  // the failed save left it whole.
  EXPECT_EQ(part.readAll(), capture);
  EXPECT_TRUE(QDir(saveFolder_).entryList(QDir::Files).isEmpty());
}

TEST_F(DownloadRepositoryLiveTest, APausedRecordingWhoseProcessIsSuspendedIsSavedToo) {
  QElapsedTimer recording;
  const qint64 id = startRecording(livePlan(), QStringLiteral("paused.mp4"), recording);
  ASSERT_GT(id, 0);
  liveWait(2s);
  const core::Result<void> paused = testing::awaitResult(repository_->lifecycle()->pauseDownload(id));
  ASSERT_TRUE(paused.isSuccess()) << failureOf(paused);
  ASSERT_EQ(column(id, QStringLiteral("status")), QStringLiteral("paused"));

  const core::Result<void> saved = testing::awaitResult(repository_->stopAndSaveDownload(id));
  ASSERT_TRUE(saved.isSuccess()) << failureOf(saved);
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("completed"))
      << column(id, QStringLiteral("error_message")).toStdString();
  const QString path = QDir(saveFolder_).filePath(QStringLiteral("paused.mp4"));
  // Only a lower bound: pausing takes time of its own, so the timer is not compared with the
  // length here.
  EXPECT_GT(liveProbe(path, QStringLiteral("format=duration")).toDouble(), 1.0);
  // The suspended process has to be gone as well; one that was merely left stopped would still
  // show up here.
  EXPECT_TRUE(livePumpUntil([this] {
    return testing::processesWith(server_->url(QStringLiteral("/live.m3u8")).toUtf8()).isEmpty();
  }, 20s));
}

// Needs no fixture, because the request is computed from a row built in memory, without database,
// engine or files.
TEST(LiveRecordingOutputRequestTest, ThePlanDecidesWhatTheRecordingBecomes) {
  struct Case {
    const char* name;
    std::function<void(RetryDownloadPlan&)> plan;  // none: the row has no readable plan
    QString filename;
    bool audioOnly;
    QString container;
    std::optional<int> bitrate;
    std::optional<settings::PlaybackPlatformTarget> target;
  };
  // The cases show the precedence. A playback target of ios yields mp4 although the plan says mkv,
  // and a plan's mkv wins over the name talk.mp4. A bitrate is dropped unless audio is extracted,
  // MP3 is lowered to mp3, and best falls back to m4a. Without a plan the file's extension
  // decides, in lower case, and mp4 is used when there is none.
  const Case cases[] = {
      {"mp3 at 192", [](RetryDownloadPlan& p) { p.extractAudio = true; p.audioFormat = QStringLiteral("MP3"); p.audioBitrateKbps = 192; },
       QStringLiteral("talk.mp3"), true, QStringLiteral("mp3"), 192, std::nullopt},
      {"playback target", [](RetryDownloadPlan& p) { p.playbackTarget = settings::PlaybackPlatformTarget::ios; p.videoFormat = QStringLiteral("mkv"); },
       QStringLiteral("talk.mkv"), false, QStringLiteral("mp4"), std::nullopt, settings::PlaybackPlatformTarget::ios},
      {"merge container", [](RetryDownloadPlan& p) { p.videoFormat = QStringLiteral("mkv"); p.audioBitrateKbps = 128; },
       QStringLiteral("talk.mp4"), false, QStringLiteral("mkv"), std::nullopt, std::nullopt},
      {"remux over nothing", [](RetryDownloadPlan& p) { p.remuxVideo = QStringLiteral("webm"); },
       QStringLiteral("talk.mp4"), false, QStringLiteral("webm"), std::nullopt, std::nullopt},
      {"audio without format", [](RetryDownloadPlan& p) { p.extractAudio = true; p.audioFormat = QStringLiteral("best"); },
       QStringLiteral("talk.m4a"), true, QStringLiteral("m4a"), std::nullopt, std::nullopt},
      {"no plan, audio name", nullptr, QStringLiteral("talk.m4a"), true, QStringLiteral("m4a"), std::nullopt, std::nullopt},
      {"no plan, video name", nullptr, QStringLiteral("talk.MKV"), false, QStringLiteral("mkv"), std::nullopt, std::nullopt},
      {"no plan, no extension", nullptr, QStringLiteral("talk"), false, QStringLiteral("mp4"), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadEntity row;
    row.engine = DownloadEngine::ytdlp;
    row.filename = c.filename;
    // An empty function leaves the row without plan JSON, which is a different case from a plan
    // with default values.
    if (c.plan) {
      RetryDownloadPlan plan;
      plan.isLiveStream = true;
      c.plan(plan);
      row.executionPlanJson = plan.toJsonString();
    }
    const media_output::MediaOutputRequest request = LiveRecordingCapture::outputRequest(row);
    EXPECT_EQ(request.audioOnly, c.audioOnly);
    EXPECT_EQ(request.container, c.container);
    EXPECT_EQ(request.audioBitrateKbps, c.bitrate);
    EXPECT_EQ(request.playbackTarget, c.target);
    // The same for every entry: neither the plan nor the file name turns on chapters or covers for
    // a recording.
    EXPECT_FALSE(request.chapters || request.cover || request.coverSidecar);
    EXPECT_EQ(request.subtitleDelivery, media_output::MediaSubtitleDelivery::embedded);
  }
}

}  // namespace
}  // namespace app::downloads
