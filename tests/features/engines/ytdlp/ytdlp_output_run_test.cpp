// The output step of yt-dlp runs with Debian's yt-dlp and ffmpeg over loopback: a separate video
// and audio pair with a cover and captions becomes one verified file delivered into the save
// folder, and a run stopped after its transfer resumes from the workspace's journal without
// transferring again.

#include "features/engines/public/ytdlp/ytdlp_data_source.h"

#include "bridge/native_bridge.h"
#include "core/backend/engine_kill_switches.h"
#include "core/tools/binary_manager.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/engines/ytdlp/ytdlp_output_delivery.h"
#include "features/engines/ytdlp/ytdlp_output_handoff.h"
#include "features/engines/public/ytdlp/ytdlp_workspace.h"
#include "features/media_output/public/checkpoint/media_output_checkpoint.h"
#include "features/media_output/public/run/engine_step_stats.h"
#include "features/media_output/public/run/mp4_tag_edit.h"
#include "support/child_runs.h"
#include "support/loopback_http_server.h"
#include "support/processes.h"
#include "ytdlp_run_test_support.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <optional>

#include <fcntl.h>
#include <linux/falloc.h>
#include <signal.h>
#include <sys/stat.h>

namespace app::engines {
namespace {

using namespace std::chrono_literals;

QByteArray outputRunBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool outputRunFfmpeg(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + arguments);
  return process.waitForFinished(120'000) && process.exitCode() == 0;
}

// What a tool prints for `arguments`; empty where it failed.
QByteArray outputRunPrinted(const QString& tool, const QStringList& arguments) {
  QProcess process;
  process.start(tool, arguments);
  return process.waitForFinished(120'000) && process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray();
}

// Every packet of each stream (times, size, hash) and each stream's kind and duration.
QByteArray outputRunPackets(const QString& path) {
  return outputRunPrinted(QStringLiteral("ffmpeg"),
                          {"-nostdin", "-v", "error", "-i", path, "-map", "0", "-c", "copy", "-f", "framemd5", "-"});
}
QByteArray outputRunDurations(const QString& path) {
  return outputRunPrinted(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "stream=codec_type,duration", "-of",
                                                      "compact", path});
}

// "video:h264 audio:aac video:png(cover)" for a delivered file.
QString outputRunStreams(const QString& path) {
  QProcess probe;
  probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "stream=codec_type,codec_name:stream_disposition=attached_pic",
                                          "-of", "json", path});
  probe.waitForFinished(60'000);
  QStringList streams;
  for (const QJsonValue& value : QJsonDocument::fromJson(probe.readAllStandardOutput()).object().value("streams").toArray()) {
    const QJsonObject stream = value.toObject();
    QString text = stream.value("codec_type").toString() + QLatin1Char(':') + stream.value("codec_name").toString();
    if (stream.value("disposition").toObject().value("attached_pic").toInt() == 1) text += QStringLiteral("(cover)");
    streams << text;
  }
  return streams.join(QLatin1Char(' '));
}

// An analysed page whose video and audio are separate formats, with a cover and captions.
YtDlpDownloadRequest outputRunPairRequest(const QString& baseUrl, qint64 downloadId, const QString& saveFolder,
                                          const QString& videoPath = QStringLiteral("/video.mp4")) {
  const auto url = [&baseUrl](const char* path) { return baseUrl + QLatin1String(path); };
  const QJsonObject video{{"format_id", "v1"}, {"url", baseUrl + videoPath}, {"ext", "mp4"},
                          {"vcodec", "avc1.64000d"}, {"acodec", "none"}, {"protocol", "http"}, {"height", 180}};
  const QJsonObject audio{{"format_id", "a1"}, {"url", url("/audio.m4a")}, {"ext", "m4a"}, {"vcodec", "none"},
                          {"acodec", "mp4a.40.2"}, {"protocol", "http"}, {"language", "en"}};
  const QJsonObject info{
      {"id", "pair1"},
      {"title", "Pair Clip"},
      {"extractor", "generic"},
      {"extractor_key", "Generic"},
      {"webpage_url", url("/page")},
      {"duration", 3},
      {"formats", QJsonArray{video, audio}},
      {"thumbnails", QJsonArray{QJsonObject{{"url", url("/cover.png")}, {"id", "0"}}}},
      {"subtitles", QJsonObject{{"en", QJsonArray{QJsonObject{{"url", url("/captions.vtt")}, {"ext", "vtt"}}}}}},
      {"chapters", QJsonArray{QJsonObject{{"start_time", 0}, {"end_time", 1.5}, {"title", "One"}},
                              QJsonObject{{"start_time", 1.5}, {"end_time", 3}, {"title", "Two"}}}},
  };
  YtDlpDownloadRequest request;
  request.url = url("/page");
  request.downloadId = downloadId;
  request.saveFolder = saveFolder;
  request.outputTemplate = QStringLiteral("%(title)s.%(ext)s");
  request.socketTimeout = 5;
  request.maxRetries = 0;
  request.format = QStringLiteral("bv+ba");
  request.videoFormat = QStringLiteral("mp4");
  request.extras.embedThumbnail = true;
  request.extras.embedChapters = true;
  request.extras.embedMetadata = true;
  request.extras.subtitlesEnabled = true;
  request.extras.subtitlesLanguages = {QStringLiteral("en")};
  request.extras.subtitlesFormat = QStringLiteral("srt");
  request.resolvedMediaInfoJson = QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact));
  return request;
}


constexpr char kOutputKillServerEnv[] = "APP_OUTPUT_KILL_SERVER";
constexpr char kOutputKillRootEnv[] = "APP_OUTPUT_KILL_ROOT";
constexpr char kOutputKillSaveEnv[] = "APP_OUTPUT_KILL_SAVE";
constexpr char kOutputKillIdEnv[] = "APP_OUTPUT_KILL_ID";

// How far ffmpeg `pid` has read `input`: its read offset over the file's size, 0 when it holds no
// such file open.
double outputRunReadShare(qint64 pid, const QString& input) {
  const qint64 size = QFileInfo(input).size();
  const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
  for (const QString& fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
    if (QFileInfo(fds.filePath(fd)).symLinkTarget() != QFileInfo(input).absoluteFilePath()) continue;
    QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd));
    if (!info.open(QIODevice::ReadOnly) || size <= 0) return 0;
    for (const QByteArray& line : info.readAll().split('\n')) {
      if (line.startsWith("pos:")) return double(line.mid(4).trimmed().toLongLong()) / double(size);
    }
  }
  return 0;
}

// The application side, run only as a child of the kill test: it downloads the long pair as WebM
// and is killed while the output step converts it.
TEST(YtDlpOutputKillChild, Runs) {
  const QString server = qEnvironmentVariable(kOutputKillServerEnv);
  if (server.isEmpty()) GTEST_SKIP() << "runs only as the child of the kill test";
  ASSERT_TRUE(bridge::NativeBridge::initialize().isSuccess());
  testing::TempDir data;
  core::BinaryManager::Options toolOptions;
  toolOptions.dataFolder = data.filePath(QStringLiteral("appdata"));
  core::BinaryManager tools(std::move(toolOptions));
  YtDlpDataSource::Options options;
  options.binaryManager = &tools;
  options.workspaceRoot = qEnvironmentVariable(kOutputKillRootEnv);
  YtDlpDataSource source(std::move(options));
  const qint64 id = qEnvironmentVariableIsSet(kOutputKillIdEnv) ? qEnvironmentVariableIntValue(kOutputKillIdEnv) : 65;
  YtDlpDownloadRequest request = outputRunPairRequest(server, id, qEnvironmentVariable(kOutputKillSaveEnv), "/long.mp4");
  request.videoFormat = QStringLiteral("webm");
  const auto events = testing::collect(source.downloadWithProgress(request));
  testing::runUntil([&] { return events->ended; }, 600s);
}

// A single mp4 that only takes its title: written into the transferred file itself.
YtDlpDownloadRequest outputRunTitleRequest(const QString& baseUrl, qint64 downloadId, const QString& saveFolder,
                                           const QString& path = QStringLiteral("/merged.mp4")) {
  YtDlpDownloadRequest request;
  request.url = baseUrl + path;
  request.downloadId = downloadId;
  request.saveFolder = saveFolder;
  request.outputTemplate = QStringLiteral("%(title)s.%(ext)s");
  request.socketTimeout = 5;
  request.maxRetries = 0;
  request.videoFormat = QStringLiteral("mp4");
  request.extras.embedMetadata = true;
  return request;
}

constexpr char kTagEditKillAtEnv[] = "APP_TAG_EDIT_KILL_AT";
// The file the child downloads when it is not "/merged.mp4".
constexpr char kTagEditPathEnv[] = "APP_TAG_EDIT_PATH";

void tagEditKillAtStep(media_output::Mp4TagEditStep step) {
  const QByteArray at = qgetenv(kTagEditKillAtEnv);
  if ((at == "appended" && step == media_output::Mp4TagEditStep::appended) || (at == "freed" && step == media_output::Mp4TagEditStep::freed)) ::raise(SIGKILL);
  if ((at == "inserted" && step == media_output::Mp4TagEditStep::inserted) ||
      (at == "headWritten" && step == media_output::Mp4TagEditStep::headWritten)) {
    ::raise(SIGKILL);
  }
}

// Whether the file system under `folder` inserts room into a file, as a tag edit of an MP4 whose
// index is in front needs.
bool outputRunInsertsRoom(const QString& folder) {
  QDir().mkpath(folder);
  const QByteArray path = QFile::encodeName(QDir(folder).filePath(QStringLiteral(".insert-probe")));
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat status {};
  const bool inserted = ::fstat(fd, &status) == 0 && ::ftruncate(fd, 3 * status.st_blksize) == 0 &&
                        ::fallocate(fd, FALLOC_FL_INSERT_RANGE, status.st_blksize, status.st_blksize) == 0;
  ::close(fd);
  ::unlink(path.constData());
  return inserted;
}

// The second durable journal write of a title written in place records its output.
void tagEditKillAtRecord(media_output::MediaOutputCheckpoint::WriteStep step) {
  static std::atomic<int> synced{0};
  if (qgetenv(kTagEditKillAtEnv) == "recorded" && step == media_output::MediaOutputCheckpoint::WriteStep::folderSynced && ++synced == 2) {
    ::raise(SIGKILL);
  }
}

// The steps of a tag edit in place seen, those seen on the event loop's thread, and the workspace
// whose edited media the `freed` step spoils (its last bytes, the new index, zeroed) when set.
std::atomic<int> outputRunTagSteps{0};
std::atomic<int> outputRunTagStepsOnEventLoop{0};
QString outputRunTagSpoiledWorkspace;

void outputRunWatchTagStep(media_output::Mp4TagEditStep step) {
  ++outputRunTagSteps;
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++outputRunTagStepsOnEventLoop;
  if (step != media_output::Mp4TagEditStep::freed || outputRunTagSpoiledWorkspace.isEmpty()) return;
  QDirIterator media(outputRunTagSpoiledWorkspace, {QStringLiteral("*.mp4")}, QDir::Files, QDirIterator::Subdirectories);
  while (media.hasNext()) {
    QFile file(media.next());
    if (file.open(QIODevice::ReadWrite) && file.seek(file.size() - 16)) file.write(QByteArray(16, '\0'));
  }
}

// The application side of the tag edit kill test: it downloads a single mp4 that takes its title
// in place and dies at the step the parent names.
TEST(YtDlpTagEditKillChild, Runs) {
  const QString server = qEnvironmentVariable(kOutputKillServerEnv);
  if (server.isEmpty() || qEnvironmentVariable(kTagEditKillAtEnv).isEmpty()) {
    GTEST_SKIP() << "runs only as the child of the tag edit kill test";
  }
  ASSERT_TRUE(bridge::NativeBridge::initialize().isSuccess());
  testing::TempDir data;
  core::BinaryManager::Options toolOptions;
  toolOptions.dataFolder = data.filePath(QStringLiteral("appdata"));
  core::BinaryManager tools(std::move(toolOptions));
  YtDlpDataSource::Options options;
  options.binaryManager = &tools;
  options.workspaceRoot = qEnvironmentVariable(kOutputKillRootEnv);
  YtDlpDataSource source(std::move(options));
  setMp4TagEditStepHookForTesting(&tagEditKillAtStep);
  media_output::MediaOutputCheckpoint::setWriteStepHookForTesting(&tagEditKillAtRecord);
  const YtDlpDownloadRequest request = outputRunTitleRequest(
      server, qEnvironmentVariableIntValue(kOutputKillIdEnv), qEnvironmentVariable(kOutputKillSaveEnv),
      qEnvironmentVariable(kTagEditPathEnv, QStringLiteral("/merged.mp4")));
  const auto events = testing::collect(source.downloadWithProgress(request));
  testing::runUntil([&] { return events->ended; }, 600s);
}

// Starts the tag edit kill child on download `id` of `path` and waits until it died at step `at`.
void outputRunCrashTagEditChild(const QString& server, const QString& root, const QString& save, qint64 id,
                                const char* at, const QString& path) {
  QProcess child;
  QProcessEnvironment environment = testing::childTestEnvironment();
  environment.insert(QString::fromLatin1(kOutputKillServerEnv), server);
  environment.insert(QString::fromLatin1(kOutputKillRootEnv), root);
  environment.insert(QString::fromLatin1(kOutputKillSaveEnv), save);
  environment.insert(QString::fromLatin1(kOutputKillIdEnv), QString::number(id));
  environment.insert(QString::fromLatin1(kTagEditKillAtEnv), QString::fromLatin1(at));
  environment.insert(QString::fromLatin1(kTagEditPathEnv), path);
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=YtDlpTagEditKillChild.Runs")});
  ASSERT_TRUE(child.waitForStarted(10000));
  ASSERT_TRUE(testing::runUntil([&] { return child.state() != QProcess::Running; }, 300s));
  ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();
}

// The title tag of a delivered file as ffprobe reads it; nothing when ffprobe did not finish.
std::optional<QByteArray> outputRunTitle(const QString& path) {
  QProcess probe;
  probe.start(QStringLiteral("ffprobe"),
              {"-v", "error", "-show_entries", "format_tags=title", "-of", "default=nw=1:nk=1", path});
  if (!probe.waitForFinished(60'000)) return std::nullopt;
  return probe.readAllStandardOutput().trimmed();
}

// The top-level boxes of an MP4 file by type: "ftyp free mdat moov".
QString outputRunTopBoxes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList types;
  qint64 at = 0;
  while (at + 8 <= file.size() && file.seek(at)) {
    const QByteArray header = file.read(16);
    const auto be32 = [&header](int offset) {
      return (quint64(quint8(header[offset])) << 24) | (quint64(quint8(header[offset + 1])) << 16) |
             (quint64(quint8(header[offset + 2])) << 8) | quint64(quint8(header[offset + 3]));
    };
    quint64 size = be32(0);
    if (size == 1 && header.size() >= 16) size = (be32(8) << 32) | be32(12);
    types << QString::fromLatin1(header.mid(4, 4));
    if (size < 8) break;
    at += qint64(size);
  }
  return types.join(QLatin1Char(' '));
}

class YtDlpOutputRunTest : public testing::EngineDataTest {
 protected:
  static void SetUpTestSuite() {
    EngineDataTest::SetUpTestSuite();
    // A video-only and an audio-only file, as a site serving separate streams has them, a cover
    // and captions.
    const QString media = suiteDir_->filePath(QStringLiteral("media"));
    QDir().mkpath(media);
    mediaReady_ =
        outputRunFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=3", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                         media + "/video.mp4"}) &&
        outputRunFfmpeg({"-f", "lavfi", "-i", "sine=d=3", "-c:a", "aac", "-ac", "2", media + "/audio.m4a"}) &&
        outputRunFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=200x200", "-frames:v", "1", media + "/cover.png"}) &&
        // Both in one file, for a download of a single format.
        outputRunFfmpeg(
            {"-i", media + "/video.mp4", "-i", media + "/audio.m4a", "-c", "copy", media + "/merged.mp4"}) &&
        // The same with its index in front, as most files on the web have it.
        outputRunFfmpeg({"-i", media + "/merged.mp4", "-c", "copy", "-movflags", "+faststart", media + "/front.mp4"}) &&
        // The video in Matroska, which only ffprobe describes.
        outputRunFfmpeg({"-i", media + "/video.mp4", "-c", "copy", "-f", "matroska", media + "/video-mkv.mp4"}) &&
        // Long enough that converting it to WebM takes a while.
        outputRunFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=15", "-c:v", "libx264", "-preset", "ultrafast",
                         "-pix_fmt", "yuv420p", media + "/long.mp4"}) &&
        // The video and the sound as an HLS ladder serves them apart, in MPEG-TS segments.
        outputRunFfmpeg({"-i", media + "/video.mp4", "-c", "copy", "-f", "hls", "-hls_time", "1", "-hls_playlist_type",
                         "vod", "-hls_segment_filename", media + "/hls-video%03d.ts", media + "/hls-video.m3u8"}) &&
        outputRunFfmpeg({"-i", media + "/audio.m4a", "-c", "copy", "-f", "hls", "-hls_time", "1", "-hls_playlist_type",
                         "vod", "-hls_segment_filename", media + "/hls-audio%03d.ts", media + "/hls-audio.m3u8"}) &&
        // Both in each segment, as most HLS variants serve them.
        outputRunFfmpeg({"-i", media + "/merged.mp4", "-c", "copy", "-f", "hls", "-hls_time", "1", "-hls_playlist_type",
                         "vod", "-hls_segment_filename", media + "/hls-muxed%03d.ts", media + "/hls-muxed.m3u8"});
    QFile captions(media + QStringLiteral("/captions.vtt"));
    mediaReady_ = mediaReady_ && captions.open(QIODevice::WriteOnly) &&
                  captions.write("WEBVTT\n\n00:00:00.200 --> 00:00:01.000\nHello\n") > 0;
  }

  void SetUp() override {
    EngineDataTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(mediaReady_) << "ffmpeg could not make the media";
    server_ = std::make_unique<testing::LoopbackHttpServer>(suiteDir_->filePath(QStringLiteral("media")));
    ASSERT_TRUE(server_->isRunning());
    YtDlpDataSource::Options options;
    options.binaryManager = tools_;
    options.workspaceRoot = tempDir().filePath(QStringLiteral("engine"));
    source_ = std::make_unique<YtDlpDataSource>(std::move(options));
    testing::awaitDone(source_->initialize());
    ASSERT_TRUE(source_->tools().ytDlpPath().has_value()) << "yt-dlp is not installed (./dev installs it)";
    saveFolder_ = tempDir().filePath(QStringLiteral("save"));
    QDir().mkpath(saveFolder_);
  }

  void TearDown() override {
    if (source_) testing::awaitDone(source_->interruptAll());
    source_.reset();
    if (server_) server_->stop();
    EngineDataTest::TearDown();
  }

  YtDlpDownloadRequest pairRequest(qint64 downloadId) const {
    return outputRunPairRequest(server_->baseUrl(), downloadId, saveFolder_);
  }

  std::shared_ptr<testing::RunEvents> runToEnd(const YtDlpDownloadRequest& request, QStringList* tempDirs = nullptr) {
    auto events = testing::collect(source_->downloadWithProgress(request, [tempDirs](const QString& folder) {
      if (tempDirs) tempDirs->append(folder);
    }));
    EXPECT_TRUE(testing::runUntilEnded(*events, QFile::encodeName(tempDir().filePath(QStringLiteral("engine")))))
        << "the run stopped advancing before its end";
    return events;
  }

  int transfers() const { return server_->requestCount("/video.mp4") + server_->requestCount("/audio.m4a"); }

  // What moves while the child application downloads into `workspace`: its own CPU time and its tools'.
  static QByteArray childActivity(const QProcess& child, const QString& workspace) {
    const qint64 pid = child.processId();
    return testing::procStatField(pid, 14) + '+' + testing::procStatField(pid, 15) + ' ' +
           testing::toolActivity(QFile::encodeName(workspace));
  }

  static QString stageOf(const QString& workspace, qint64 downloadId) {
    QString stage;
    const core::Result<void> read = testing::awaitResult(media_output::MediaOutputCheckpoint::withLease(
        workspace, downloadId, [&stage](media_output::MediaOutputCheckpoint checkpoint) -> QCoro::Task<core::Result<void>> {
          const core::Result<std::optional<QByteArray>> document = co_await checkpoint.currentDocument();
          if (document.isSuccess() && document.dataOrThrow()) {
            const QJsonDocument json = QJsonDocument::fromJson(*document.dataOrThrow());
            stage = json.object().value("stage").toString();
            if (stage.isEmpty()) stage = QString::fromUtf8(document.dataOrThrow()->left(300));
          }
          co_return core::Result<void>::success();
        }));
    return read.isSuccess() ? stage : read.toString();
  }

  // The stage of the journal's newest revision, read from disk while another process holds it.
  static QString journalStageOnDisk(const QString& workspace) {
    const QDir state(QDir(workspace).filePath(QString::fromLatin1(media_output::MediaOutputCheckpoint::kStateDirectoryName)));
    const QStringList revisions = state.entryList({QStringLiteral("[0-9][0-9][0-9][0-9].json")}, QDir::Files, QDir::Name);
    if (revisions.isEmpty()) return {};
    QFile file(state.filePath(revisions.last()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object().value("stage").toString();
  }

  static inline bool mediaReady_ = false;
  std::unique_ptr<testing::LoopbackHttpServer> server_;
  std::unique_ptr<YtDlpDataSource> source_;
  QString saveFolder_;
};

TEST_F(YtDlpOutputRunTest, ASeparatePairWithCoverAndCaptionsBecomesOneVerifiedDeliveredFile) {
  media_output::EngineStepStats::resetForTesting();
  QStringList tempDirs;
  const auto events = runToEnd(pairRequest(61), &tempDirs);
  const auto* complete = events->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();

  EXPECT_EQ(complete->outputPath, QDir(saveFolder_).filePath(QStringLiteral("Pair Clip.mp4")));
  EXPECT_TRUE(outputRunStreams(complete->outputPath).startsWith(QStringLiteral("video:h264 audio:aac")))
      << outputRunStreams(complete->outputPath).toStdString();
  EXPECT_TRUE(outputRunStreams(complete->outputPath).contains(QStringLiteral("(cover)")))
      << "the cover embedded, the captions beside the file";
  EXPECT_TRUE(QFileInfo::exists(QDir(saveFolder_).filePath(QStringLiteral("Pair Clip.en.srt"))));
  EXPECT_EQ(QDir(saveFolder_).entryList(QDir::Files | QDir::Hidden).size(), 2)
      << QDir(saveFolder_).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
  EXPECT_TRUE(complete->hasVerifiedMediaCheckpoint);
  EXPECT_EQ(complete->deliveredWidth, std::optional<qint64>(320));
  EXPECT_EQ(complete->deliveredHeight, std::optional<qint64>(180));

  // The app's output step was announced first, and the pipeline's phases followed.
  bool opened = false;
  for (const YtDlpProgressEvent& event : events->events) {
    if (const auto* update = std::get_if<YtDlpProgressUpdate>(&event); update && update->progress.startsAppOutput) {
      opened = true;
      break;
    }
  }
  EXPECT_TRUE(opened);
  EXPECT_TRUE(events->sawStatus(YtDlpDownloadStatus::merging));

  // On one file system the delivery copies no bytes.
  const std::optional<QString> way = media_output::EngineStepStats::take(61).delivery;
  ASSERT_TRUE(way.has_value());
  EXPECT_TRUE(*way == QLatin1String("clone") || *way == QLatin1String("link")) << way->toStdString();

  ASSERT_EQ(tempDirs.size(), 1);
  EXPECT_EQ(stageOf(tempDirs.first(), 61).toStdString(), "delivered");
  EXPECT_TRUE(testing::awaitResult(source_->workspace().discardFinishedCheckpoint(61, tempDirs.first())));
  EXPECT_FALSE(QFileInfo::exists(tempDirs.first()));
  EXPECT_TRUE(QFileInfo::exists(complete->outputPath)) << "retiring the workspace leaves the delivered file";
}

// A protected format is never chosen, even when it is the best: yt-dlp selects among the others,
// transfers the chosen video and audio one by one under their own names, and the output step joins
// them.
TEST_F(YtDlpOutputRunTest, AProtectedFormatIsNotChosenAndTheChosenPairIsJoinedByTheOutputStep) {
  YtDlpDownloadRequest request = pairRequest(66);
  QJsonObject info = QJsonDocument::fromJson(request.resolvedMediaInfoJson->toUtf8()).object();
  QJsonArray formats = info.value("formats").toArray();
  formats.append(QJsonObject{{"format_id", "guarded"}, {"url", server_->url(QStringLiteral("/long.mp4"))}, {"ext", "mp4"},
                             {"vcodec", "avc1.64001e"}, {"acodec", "none"}, {"protocol", "http"}, {"height", 360},
                             {"has_drm", true}});
  info.insert("formats", formats);
  request.resolvedMediaInfoJson = QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact));
  request.extras.embedThumbnail = false;
  request.extras.subtitlesEnabled = false;
  QStringList tempDirs;
  const auto events = runToEnd(request, &tempDirs);
  const auto* complete = events->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();

  EXPECT_EQ(server_->requestCount("/long.mp4"), 0) << "the protected format was transferred";
  EXPECT_EQ(complete->outputPath, QDir(saveFolder_).filePath(QStringLiteral("Pair Clip.mp4")));
  EXPECT_TRUE(outputRunStreams(complete->outputPath).startsWith(QStringLiteral("video:h264 audio:aac")))
      << outputRunStreams(complete->outputPath).toStdString();
  EXPECT_EQ(complete->deliveredHeight, std::optional<qint64>(180));
  ASSERT_EQ(tempDirs.size(), 1);
  const QStringList transferred = QDir(tempDirs.first()).entryList({QStringLiteral("Pair Clip.f*")}, QDir::Files, QDir::Name);
  EXPECT_EQ(transferred, (QStringList{QStringLiteral("Pair Clip.fa1.m4a"), QStringLiteral("Pair Clip.fv1.mp4")}))
      << "each format is its own file, not joined by yt-dlp";
  EXPECT_TRUE(events->sawStatus(YtDlpDownloadStatus::merging));
  EXPECT_EQ(QDir(saveFolder_).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Pair Clip.mp4")});
}

// With the save folder on another file system than the temporary folder, the download works
// beside the save folder: the output step's file is linked into it, never copied across (the
// transfer and the output are the only copies), and nothing of the work stays once it is retired.
TEST_F(YtDlpOutputRunTest, ASaveFolderOnAnotherFileSystemGetsItsFileByLinkFromAWorkspaceBesideIt) {
  QTemporaryDir other(QStringLiteral("/dev/shm/save-XXXXXX"));
  struct stat there {};
  struct stat here {};
  if (!other.isValid() || ::stat(QFile::encodeName(other.path()).constData(), &there) != 0 ||
      ::stat(QFile::encodeName(tempDir().path()).constData(), &here) != 0 || there.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system here (/dev/shm is missing or shares the disk)";
  }
  media_output::EngineStepStats::resetForTesting();
  QStringList tempDirs;
  const auto events = runToEnd(outputRunPairRequest(server_->baseUrl(), 67, other.path()), &tempDirs);
  const auto* complete = events->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();
  EXPECT_EQ(complete->outputPath, QDir(other.path()).filePath(QStringLiteral("Pair Clip.mp4")));
  EXPECT_TRUE(outputRunStreams(complete->outputPath).startsWith(QStringLiteral("video:h264 audio:aac")))
      << outputRunStreams(complete->outputPath).toStdString();
  ASSERT_EQ(tempDirs.size(), 1);
  EXPECT_TRUE(tempDirs.first().startsWith(other.path() + QLatin1Char('/') + YtDlpWorkspace::besideRootName() + QLatin1Char('/')))
      << tempDirs.first().toStdString();
  const std::optional<QString> way = media_output::EngineStepStats::take(67).delivery;
  ASSERT_TRUE(way.has_value());
  EXPECT_TRUE(*way == QLatin1String("clone") || *way == QLatin1String("link")) << way->toStdString();

  EXPECT_TRUE(testing::awaitResult(source_->workspace().discardFinishedCheckpoint(67, tempDirs.first())));
  QStringList left = QDir(other.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  EXPECT_EQ(left, (QStringList{QStringLiteral("Pair Clip.en.srt"), QStringLiteral("Pair Clip.mp4")}));
}

TEST_F(YtDlpOutputRunTest, AMissingSaveFolderFailsClearlyAndTheNextRunDeliversWithoutTransferringAgain) {
  YtDlpDownloadRequest request = pairRequest(62);
  request.saveFolder = tempDir().filePath(QStringLiteral("removed"));
  QStringList tempDirs;
  const auto failed = runToEnd(request, &tempDirs);
  const auto* error = failed->lastAs<YtDlpDownloadError>();
  ASSERT_NE(error, nullptr) << testing::describe(*failed->last()).toStdString();
  EXPECT_TRUE(error->error.message.contains(QStringLiteral("save folder does not exist"))) << error->error.message.toStdString();
  EXPECT_FALSE(QFileInfo::exists(request.saveFolder)) << "nothing was made outside the workspace";
  ASSERT_EQ(tempDirs.size(), 1);
  EXPECT_EQ(stageOf(tempDirs.first(), 62).toStdString(), "outputVerified");
  const int transferred = transfers();
  EXPECT_EQ(transferred, 2);

  // The folder is back: the run resumes from the journal, delivers once and transfers nothing.
  QDir().mkpath(request.saveFolder);
  request.existingTempDir = tempDirs.first();
  const auto resumed = runToEnd(request);
  const auto* complete = resumed->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*resumed->last()).toStdString();
  EXPECT_EQ(transfers(), transferred);
  EXPECT_EQ(QDir(request.saveFolder).entryList(QDir::Files).size(), 2);
  EXPECT_TRUE(outputRunStreams(complete->outputPath).startsWith(QStringLiteral("video:h264 audio:aac")))
      << outputRunStreams(complete->outputPath).toStdString();
  EXPECT_EQ(stageOf(tempDirs.first(), 62).toStdString(), "delivered");

  // A third run of the delivered workspace completes with the same file, still without a transfer.
  const auto again = runToEnd(request);
  const auto* repeated = again->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(repeated, nullptr) << testing::describe(*again->last()).toStdString();
  EXPECT_EQ(repeated->outputPath, complete->outputPath);
  EXPECT_EQ(QDir(request.saveFolder).entryList(QDir::Files).size(), 2);
  EXPECT_EQ(transfers(), transferred);
}

TEST_F(YtDlpOutputRunTest, ChangedSourcesAreTransferredAgainAndAFileOutsideIsNeverTouched) {
  YtDlpDownloadRequest request = pairRequest(63);
  request.saveFolder = tempDir().filePath(QStringLiteral("later"));
  QStringList tempDirs;
  runToEnd(request, &tempDirs);
  ASSERT_EQ(tempDirs.size(), 1);
  ASSERT_EQ(stageOf(tempDirs.first(), 63).toStdString(), "outputVerified");

  // Everything the journal knows is swapped for links to a file outside the workspace.
  const QString outside = tempDir().filePath(QStringLiteral("outside.mp4"));
  ASSERT_TRUE(QFile::copy(suiteDir_->filePath(QStringLiteral("media/video.mp4")), outside));
  const QByteArray outsideBytes = outputRunBytes(outside);
  QDirIterator files(tempDirs.first(), QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  QStringList swapped;
  while (files.hasNext()) {
    const QString path = files.next();
    if (path.contains(QLatin1Char('/') + QLatin1String(media_output::MediaOutputCheckpoint::kStateDirectoryName)) ||
        QFileInfo(path).suffix() != QLatin1String("mp4"))
      continue;
    swapped << path;
  }
  ASSERT_GE(swapped.size(), 2) << "the video source and the verified output";
  for (const QString& path : swapped) {
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::link(outside, path));
  }
  const int transferred = transfers();

  QDir().mkpath(request.saveFolder);
  request.existingTempDir = tempDirs.first();
  const auto resumed = runToEnd(request);
  const auto* complete = resumed->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*resumed->last()).toStdString();
  EXPECT_GT(transfers(), transferred) << "sources that changed are transferred again, never trusted";
  EXPECT_TRUE(outputRunStreams(complete->outputPath).startsWith(QStringLiteral("video:h264 audio:aac")))
      << outputRunStreams(complete->outputPath).toStdString();
  EXPECT_EQ(outputRunBytes(outside), outsideBytes);
  EXPECT_NE(outputRunBytes(complete->outputPath), outsideBytes);
}

TEST_F(YtDlpOutputRunTest, ANameTakenMeanwhileGetsTheNextFreeNameAndAnAnnouncedDeliveryIsFinishedOnce) {
  // Two verified outputs in a journal, as a finished output step leaves them.
  const QString workspace = tempDir().filePath(QStringLiteral("engine/64_work"));
  QDir().mkpath(workspace);
  ASSERT_TRUE(QFile::copy(suiteDir_->filePath(QStringLiteral("media/video.mp4")), workspace + "/clip.mp4"));
  ASSERT_TRUE(QFile::copy(suiteDir_->filePath(QStringLiteral("media/captions.vtt")), workspace + "/clip.en.vtt"));
  const auto asset = [&](const QString& name, media_output::MediaAssetRole role) {
    return media_output::MediaSourceAsset::create(name, role, QFileInfo(workspace + "/" + name).size()).dataOrThrow();
  };
  media_output::MediaSourceBundleFields fields;
  fields.assets = {asset("clip.mp4", media_output::MediaAssetRole::media), asset("clip.en.vtt", media_output::MediaAssetRole::subtitle)};
  fields.tracks = {{"clip.mp4", 0, media_output::MediaTrackType::video, "v", std::nullopt}};
  fields.request.container = QStringLiteral("mp4");
  fields.request.subtitleDelivery = media_output::MediaSubtitleDelivery::sidecar;
  const media_output::MediaSourceBundle bundle = media_output::MediaSourceBundle::build(fields).dataOrThrow();
  QFile::copy(suiteDir_->filePath(QStringLiteral("media/cover.png")), saveFolder_ + "/Clip.mp4");  // taken already

  const auto deliver = [&](std::function<QCoro::Task<core::Result<void>>(media_output::MediaOutputCheckpoint)> before,
                           QStringList* paths) {
    return testing::awaitResult(media_output::MediaOutputCheckpoint::withLease(
        workspace, 64, [&, before](media_output::MediaOutputCheckpoint checkpoint) -> QCoro::Task<core::Result<void>> {
          if (before) {
            core::Result<void> prepared = co_await before(checkpoint);
            if (prepared.isFailure()) co_return prepared;
          }
          core::Result<YtDlpDeliveredFiles> delivered =
              co_await deliverCheckpointOutputs(checkpoint, saveFolder_, {"Clip.mp4", "Clip.en.vtt"});
          if (delivered.isFailure()) co_return core::Result<void>::failure(delivered.exceptionOrNull());
          *paths = delivered.dataOrThrow().paths;
          co_return core::Result<void>::success();
        }));
  };
  QStringList paths;
  const core::Result<void> first = deliver(
      [&](media_output::MediaOutputCheckpoint checkpoint) -> QCoro::Task<core::Result<void>> {
        core::Result<void> step = co_await checkpoint.create(bundle);
        if (step.isSuccess()) step = co_await checkpoint.beginProcessing();
        if (step.isSuccess()) {
          step = co_await checkpoint.recordVerifiedOutputs({"clip.mp4", "clip.en.vtt"},
                                                           media_output::MediaCheckpointOutcome{"clip.mp4", "mp4", std::nullopt, std::nullopt});
        }
        if (step.isSuccess()) {
          // Announced under names one of which another file takes before the files move.
          step = co_await checkpoint.beginDelivery(saveFolder_, {"Clip (1).mp4", "Clip.en.vtt"});
          QFile::copy(suiteDir_->filePath(QStringLiteral("media/cover.png")), saveFolder_ + "/Clip (1).mp4");
        }
        co_return step;
      },
      &paths);
  ASSERT_TRUE(first.isSuccess()) << first.toString().toStdString();
  EXPECT_EQ(paths.join('|').toStdString(), (saveFolder_ + "/Clip (2).mp4|" + saveFolder_ + "/Clip.en.vtt").toStdString());
  EXPECT_EQ(outputRunBytes(saveFolder_ + "/Clip (1).mp4"), outputRunBytes(suiteDir_->filePath("media/cover.png")))
      << "the other file stays as it was";
  EXPECT_EQ(outputRunBytes(paths.first()), outputRunBytes(workspace + "/clip.mp4"));
  EXPECT_EQ(stageOf(workspace, 64).toStdString(), "delivered");

  // Delivering a delivered journal again answers the same files and publishes nothing new.
  QStringList again;
  ASSERT_TRUE(deliver({}, &again).isSuccess());
  EXPECT_EQ(again, paths);
  EXPECT_EQ(QDir(saveFolder_).entryList(QDir::Files).size(), 4);
}

// A delivery by link that a stop cut before its record finds its own link again; a file of the
// user's under the name, even with the same bytes, is left alone and the delivery takes the next name.
TEST_F(YtDlpOutputRunTest, ARedoOfALinkedDeliveryFindsItsLinkAndLeavesAnEqualFileOfTheUsersAlone) {
  struct Case {
    const char* what;
    bool linkedBefore;  // the stopped run had placed its link under the name
    QStringList expected;
  };
  const std::vector<Case> cases{
      {"a link placed before the stop", true, {"Clip.mp4"}},
      {"the user's copy with the same bytes", false, {"Clip (1).mp4", "Clip.mp4"}},
  };
  qint64 id = 80;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(saveFolder_).removeRecursively();
    QDir().mkpath(saveFolder_);
    const QString workspace = tempDir().filePath(QStringLiteral("engine/%1_work").arg(++id));
    QDir().mkpath(workspace);
    ASSERT_TRUE(QFile::copy(suiteDir_->filePath(QStringLiteral("media/video.mp4")), workspace + "/clip.mp4"));
    media_output::MediaSourceBundleFields fields;
    fields.assets = {media_output::MediaSourceAsset::create("clip.mp4", media_output::MediaAssetRole::media, QFileInfo(workspace + "/clip.mp4").size()).dataOrThrow()};
    fields.tracks = {{"clip.mp4", 0, media_output::MediaTrackType::video, "v", std::nullopt}};
    fields.request.container = QStringLiteral("mp4");
    const media_output::MediaSourceBundle bundle = media_output::MediaSourceBundle::build(fields).dataOrThrow();
    if (c.linkedBefore) {
      ASSERT_EQ(::link(QFile::encodeName(workspace + "/clip.mp4").constData(), QFile::encodeName(saveFolder_ + "/Clip.mp4").constData()),
                0);
    } else {
      ASSERT_TRUE(QFile::copy(workspace + "/clip.mp4", saveFolder_ + "/Clip.mp4"));
    }
    QStringList paths;
    const core::Result<void> delivered = testing::awaitResult(media_output::MediaOutputCheckpoint::withLease(
        workspace, id, [&](media_output::MediaOutputCheckpoint checkpoint) -> QCoro::Task<core::Result<void>> {
          checkpoint.markFilesByIdentity();
          core::Result<void> step = co_await checkpoint.create(bundle);
          if (step.isSuccess()) step = co_await checkpoint.beginProcessing();
          if (step.isSuccess()) {
            step = co_await checkpoint.recordVerifiedOutputs({"clip.mp4"}, media_output::MediaCheckpointOutcome{"clip.mp4", "mp4", std::nullopt, std::nullopt});
          }
          if (step.isFailure()) co_return step;
          core::Result<YtDlpDeliveredFiles> files = co_await deliverCheckpointOutputs(checkpoint, saveFolder_, {"Clip.mp4"});
          if (files.isFailure()) co_return core::Result<void>::failure(files.exceptionOrNull());
          paths = files.dataOrThrow().paths;
          co_return core::Result<void>::success();
        }));
    ASSERT_TRUE(delivered.isSuccess()) << delivered.toString().toStdString();
    ASSERT_EQ(paths.size(), 1);
    EXPECT_EQ(QFileInfo(paths.first()).fileName(), c.expected.first());
    EXPECT_EQ(QDir(saveFolder_).entryList(QDir::Files, QDir::Name), c.expected);
    EXPECT_EQ(stageOf(workspace, id).toStdString(), "delivered");
  }
}

TEST_F(YtDlpOutputRunTest, WithLinkDeliverySwitchedOffTheOutputIsCopied) {
  backend::EngineKillSwitches::apply({{QStringLiteral("engine_link_delivery_off"), true}}, nullptr);
  const QString workspace = tempDir().filePath(QStringLiteral("engine/90_work"));
  QDir().mkpath(workspace);
  ASSERT_TRUE(QFile::copy(suiteDir_->filePath(QStringLiteral("media/video.mp4")), workspace + "/clip.mp4"));
  media_output::MediaSourceBundleFields fields;
  fields.assets = {media_output::MediaSourceAsset::create("clip.mp4", media_output::MediaAssetRole::media, QFileInfo(workspace + "/clip.mp4").size()).dataOrThrow()};
  fields.tracks = {{"clip.mp4", 0, media_output::MediaTrackType::video, "v", std::nullopt}};
  fields.request.container = QStringLiteral("mp4");
  const media_output::MediaSourceBundle bundle = media_output::MediaSourceBundle::build(fields).dataOrThrow();
  YtDlpDeliveredFiles files;
  const core::Result<void> delivered = testing::awaitResult(media_output::MediaOutputCheckpoint::withLease(
      workspace, 90, [&](media_output::MediaOutputCheckpoint checkpoint) -> QCoro::Task<core::Result<void>> {
        core::Result<void> step = co_await checkpoint.create(bundle);
        if (step.isSuccess()) step = co_await checkpoint.beginProcessing();
        if (step.isSuccess()) {
          step = co_await checkpoint.recordVerifiedOutputs({"clip.mp4"}, media_output::MediaCheckpointOutcome{"clip.mp4", "mp4", std::nullopt, std::nullopt});
        }
        if (step.isFailure()) co_return step;
        core::Result<YtDlpDeliveredFiles> result = co_await deliverCheckpointOutputs(checkpoint, saveFolder_, {"Clip.mp4"});
        if (result.isFailure()) co_return core::Result<void>::failure(result.exceptionOrNull());
        files = result.dataOrThrow();
        co_return core::Result<void>::success();
      }));
  backend::EngineKillSwitches::resetForTesting();
  ASSERT_TRUE(delivered.isSuccess()) << delivered.toString().toStdString();
  EXPECT_EQ(files.way, QStringLiteral("copy"));
  struct stat source {};
  struct stat target {};
  ASSERT_EQ(::stat(QFile::encodeName(workspace + "/clip.mp4").constData(), &source), 0);
  ASSERT_EQ(::stat(QFile::encodeName(saveFolder_ + "/Clip.mp4").constData(), &target), 0);
  EXPECT_NE(source.st_ino, target.st_ino);
  EXPECT_EQ(outputRunBytes(saveFolder_ + "/Clip.mp4"), outputRunBytes(workspace + "/clip.mp4"));
}

TEST_F(YtDlpOutputRunTest, KilledWhileConvertingTheNextRunFinishesWithoutTransferringAgain) {
  const QString root = tempDir().filePath(QStringLiteral("engine"));
  const QString workspace = QDir(root).filePath(QStringLiteral("65_work"));
  QProcess child;
  QProcessEnvironment environment = testing::childTestEnvironment();
  environment.insert(QString::fromLatin1(kOutputKillServerEnv), server_->baseUrl());
  environment.insert(QString::fromLatin1(kOutputKillRootEnv), root);
  environment.insert(QString::fromLatin1(kOutputKillSaveEnv), saveFolder_);
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=YtDlpOutputKillChild.Runs")});
  ASSERT_TRUE(child.waitForStarted(10000));
  // Killed without warning once the conversion runs.
  const bool converting = testing::runWhileAdvancing(
      [&] { return child.state() != QProcess::Running || journalStageOnDisk(workspace) == QLatin1String("processing"); },
      [&] { return childActivity(child, workspace); });
  ASSERT_TRUE(converting && child.state() == QProcess::Running)
      << "the child ended before converting: " << child.readAllStandardOutput().toStdString();
  testing::runUntil([] { return false; }, 500ms);
  child.kill();
  ASSERT_TRUE(child.waitForFinished(10000));
  // The conversion went with the application.
  EXPECT_TRUE(testing::runUntil([&] { return testing::processesWith(workspace.toUtf8()).isEmpty(); }, 10s))
      << "a tool of the killed run still writes into the workspace";
  const int transferred = server_->requestCount("/long.mp4") + server_->requestCount("/audio.m4a");
  EXPECT_EQ(transferred, 2);
  EXPECT_TRUE(QDir(saveFolder_).entryList(QDir::Files).isEmpty()) << "nothing half-made reached the save folder";

  YtDlpDownloadRequest request = outputRunPairRequest(server_->baseUrl(), 65, saveFolder_, "/long.mp4");
  request.videoFormat = QStringLiteral("webm");
  request.existingTempDir = workspace;
  const auto resumed = runToEnd(request);
  const auto* complete = resumed->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*resumed->last()).toStdString();
  EXPECT_EQ(server_->requestCount("/long.mp4") + server_->requestCount("/audio.m4a"), transferred);
  EXPECT_EQ(QFileInfo(complete->outputPath).fileName(), QStringLiteral("Pair Clip.webm"));
  EXPECT_TRUE(outputRunStreams(complete->outputPath).startsWith(QStringLiteral("video:vp9 audio:opus")))
      << outputRunStreams(complete->outputPath).toStdString();
  EXPECT_EQ(QDir(saveFolder_).entryList(QDir::Files).size(), 2) << "the file and its captions, once";
}

// The pass killed half way through its output, the application with it or only its ffmpeg: nothing
// half-made is left under the final name, and the next start resumes from the journal without
// transferring again.
TEST_F(YtDlpOutputRunTest, APassKilledHalfWayResumesFromTheJournalWithoutTransferringAgain) {
  struct Case {
    const char* name;
    qint64 downloadId;
    bool killApplication;
  };
  const Case cases[] = {{"the application", 67, true}, {"its ffmpeg", 68, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->clearRequests();
    const QString root = tempDir().filePath(QStringLiteral("engine"));
    const QString workspace = QDir(root).filePath(QStringLiteral("%1_work").arg(c.downloadId));
    const QString save = tempDir().filePath(QStringLiteral("save-%1").arg(c.downloadId));
    QDir().mkpath(save);
    QProcess child;
    QProcessEnvironment environment = testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(kOutputKillServerEnv), server_->baseUrl());
    environment.insert(QString::fromLatin1(kOutputKillRootEnv), root);
    environment.insert(QString::fromLatin1(kOutputKillSaveEnv), save);
    environment.insert(QString::fromLatin1(kOutputKillIdEnv), QString::number(c.downloadId));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=YtDlpOutputKillChild.Runs")});
    ASSERT_TRUE(child.waitForStarted(10000));
    // Half of the transferred video read by the pass's ffmpeg (past its look at the file's index).
    const QString video = QDir(workspace).filePath(QStringLiteral("Pair Clip.fv1.mp4"));
    qint64 ffmpeg = 0;
    const bool halfWay = testing::runWhileAdvancing(
        [&] {
          if (child.state() != QProcess::Running) return true;
          for (const qint64 pid : testing::processesWith(workspace.toUtf8())) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains("ffmpeg")) continue;
            const double share = outputRunReadShare(pid, video);
            if (share >= 0.45 && share <= 0.9) {
              ffmpeg = pid;
              return true;
            }
          }
          return false;
        },
        [&] { return childActivity(child, workspace); });
    ASSERT_TRUE(halfWay && ffmpeg > 0 && child.state() == QProcess::Running)
        << "the child ended before its pass was half way: " << child.readAllStandardOutput().toStdString();
    if (c.killApplication) {
      child.kill();
    } else {
      ::kill(pid_t(ffmpeg), SIGKILL);
    }
    ASSERT_TRUE(child.waitForFinished(120000));
    EXPECT_TRUE(testing::runUntil([&] { return testing::processesWith(workspace.toUtf8()).isEmpty(); }, 10s))
        << "a tool of the killed pass still writes into the workspace";
    const int transferred = server_->requestCount("/long.mp4") + server_->requestCount("/audio.m4a");
    EXPECT_EQ(transferred, 2);
    EXPECT_TRUE(QDir(save).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << QDir(save).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();

    YtDlpDownloadRequest request = outputRunPairRequest(server_->baseUrl(), c.downloadId, save, "/long.mp4");
    request.videoFormat = QStringLiteral("webm");
    request.existingTempDir = workspace;
    const auto resumed = runToEnd(request);
    const auto* complete = resumed->lastAs<YtDlpDownloadComplete>();
    ASSERT_NE(complete, nullptr) << testing::describe(*resumed->last()).toStdString();
    EXPECT_EQ(server_->requestCount("/long.mp4") + server_->requestCount("/audio.m4a"), transferred);
    EXPECT_EQ(QFileInfo(complete->outputPath).fileName(), QStringLiteral("Pair Clip.webm"));
    EXPECT_TRUE(outputRunStreams(complete->outputPath).startsWith(QStringLiteral("video:vp9 audio:opus")))
        << outputRunStreams(complete->outputPath).toStdString();
    EXPECT_EQ(QDir(save).entryList(QDir::Files | QDir::Hidden).size(), 2) << "the file and its captions, once";
  }
}

// Journal revisions written to the disk with their folder (the last step of a durable write).
std::atomic<int> outputRunDurableWrites{0};
void outputRunCountDurableWrite(media_output::MediaOutputCheckpoint::WriteStep step) {
  if (step == media_output::MediaOutputCheckpoint::WriteStep::folderSynced) ++outputRunDurableWrites;
}

// The tool runs of a download after the registry's own checks, and its journal's durable writes.
// A single mp4 that needs only its title written runs yt-dlp once, starts no ffprobe (the
// transfer is described from its own index) and runs no ffmpeg at all (the title is written into
// the transferred file itself, which is checked by reading it back). Two formats merged into an
// mp4 run one ffmpeg whose result is checked by reading its index back; only a transfer the index
// cannot describe (Matroska here) is probed, once, as soon as yt-dlp reports it finished, so no
// probe is left for after yt-dlp's exit, unless the file changed since (touched here before
// yt-dlp's wrapper exits). Each tool is a wrapper that notes its
// run and its parent before starting the real one; yt-dlp's also notes its exit, a second after
// the real one's, so that a probe started on the last file's report is seen before it. An HLS
// ladder's MPEG-TS video and sound are described from their packets and remuxed in process: no
// ffprobe and no ffmpeg at all.
TEST_F(YtDlpOutputRunTest, EachToolRunsOnceAfterTheTransfer) {
  const QString logged = tempDir().filePath(QStringLiteral("logged"));
  const QString log = tempDir().filePath(QStringLiteral("tool-runs.log"));
  const QString engineRoot = tempDir().filePath(QStringLiteral("logged-engine"));
  const QString touchFlag = tempDir().filePath(QStringLiteral("touch-video"));
  QDir().mkpath(logged);
  for (const char* name : {"yt-dlp", "ffmpeg", "ffprobe"}) {
    const QString real = QStandardPaths::findExecutable(QString::fromLatin1(name));
    ASSERT_FALSE(real.isEmpty()) << name << " is not installed";
    QByteArray script = "#!/bin/sh\necho " + QByteArray(name) + " \"$(cat /proc/$PPID/comm)\" >> '" + log.toUtf8() + "'\n";
    if (QByteArray(name) == "yt-dlp") {
      script += "'" + real.toUtf8() + "' \"$@\"\nstatus=$?\nsleep 1\n[ -f '" + touchFlag.toUtf8() + "' ] && find '" +
                engineRoot.toUtf8() + "' -name '*.fv1.*' -exec touch {} +\necho yt-dlp-exit >> '" + log.toUtf8() +
                "'\nexit $status\n";
    } else {
      script += "exec '" + real.toUtf8() + "' \"$@\"\n";
    }
    const QString wrapper = tempDir().writeFile(QStringLiteral("logged/") + QString::fromLatin1(name), script);
    ASSERT_TRUE(QFile::setPermissions(wrapper, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  }
  core::BinaryManager::Options toolOptions;
  toolOptions.dataFolder = tempDir().filePath(QStringLiteral("logged-appdata"));
  toolOptions.systemTools = core::SystemToolSearch{{logged}, false};
  core::BinaryManager tools(std::move(toolOptions));
  YtDlpDataSource::Options options;
  options.binaryManager = &tools;
  options.workspaceRoot = engineRoot;
  YtDlpDataSource source(std::move(options));
  testing::awaitDone(source.initialize());
  ASSERT_EQ(source.tools().ytDlpPath(), logged + QStringLiteral("/yt-dlp"));

  YtDlpDownloadRequest single;
  single.url = server_->baseUrl() + QStringLiteral("/merged.mp4");
  single.downloadId = 71;
  single.saveFolder = tempDir().filePath(QStringLiteral("saved-single"));
  single.outputTemplate = QStringLiteral("%(title)s.%(ext)s");
  single.socketTimeout = 5;
  single.maxRetries = 0;
  single.videoFormat = QStringLiteral("mp4");
  single.extras.embedMetadata = true;
  YtDlpDownloadRequest pair = outputRunPairRequest(server_->baseUrl(), 72, tempDir().filePath(QStringLiteral("saved-pair")));
  pair.extras.embedThumbnail = false;
  pair.extras.embedChapters = false;
  pair.extras.subtitlesEnabled = false;
  YtDlpDownloadRequest matroska =
      outputRunPairRequest(server_->baseUrl(), 74, tempDir().filePath(QStringLiteral("saved-matroska")),
                           QStringLiteral("/video-mkv.mp4"));
  matroska.extras = pair.extras;
  // The HLS ladder's two playlists: both transfers are MPEG-TS, described from their packets and
  // remuxed in process.
  YtDlpDownloadRequest hls = pair;
  hls.downloadId = 75;
  hls.saveFolder = tempDir().filePath(QStringLiteral("saved-hls"));
  {
    QJsonObject info = QJsonDocument::fromJson(pair.resolvedMediaInfoJson->toUtf8()).object();
    const auto playlist = [&](const char* id, const char* name, const char* vcodec, const char* acodec) {
      return QJsonObject{{"format_id", id}, {"url", server_->baseUrl() + QLatin1String(name)}, {"ext", "mp4"},
                         {"protocol", "m3u8_native"}, {"vcodec", vcodec}, {"acodec", acodec}};
    };
    info["formats"] = QJsonArray{playlist("v1", "/hls-video.m3u8", "avc1.64000d", "none"),
                                 playlist("a1", "/hls-audio.m3u8", "none", "mp4a.40.2")};
    hls.resolvedMediaInfoJson = QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact));
  }
  // One HLS variant holding the video and the sound in the same MPEG-TS segments.
  YtDlpDownloadRequest muxed = hls;
  muxed.downloadId = 76;
  muxed.saveFolder = tempDir().filePath(QStringLiteral("saved-muxed"));
  muxed.format = QStringLiteral("b");
  {
    QJsonObject info = QJsonDocument::fromJson(pair.resolvedMediaInfoJson->toUtf8()).object();
    info["formats"] = QJsonArray{QJsonObject{{"format_id", "m1"}, {"url", server_->baseUrl() + "/hls-muxed.m3u8"},
                                             {"ext", "mp4"}, {"protocol", "m3u8_native"}, {"vcodec", "avc1.64000d"},
                                             {"acodec", "mp4a.40.2"}}};
    muxed.resolvedMediaInfoJson = QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact));
  }
  YtDlpDownloadRequest touched = matroska;
  touched.downloadId = 73;
  touched.saveFolder = tempDir().filePath(QStringLiteral("saved-touched"));
  // The audio comes late, so the video is surely probed while yt-dlp still fetches.
  server_->setDelay(QStringLiteral("/audio.m4a"), 1500ms);
  struct Case {
    const char* name;
    YtDlpDownloadRequest request;
    bool touchVideo;
    int ytDlp;
    int ffprobe;
    int ffprobeAfterExit;
    int ffmpeg;
    const char* title;
    const char* streams;
    // The segments whose joined copy by ffmpeg holds the same packets as the output, where given.
    const char* segments = nullptr;
  };
  const QList<Case> cases{
      {"a single mp4 that takes its title in place", single, false, 1, 0, 0, 0, "merged", "video:h264 audio:aac"},
      // "bv+ba" is first resolved to the two format ids that the transfer asks for separately;
      // two MP4 streams are merged, with their title, in process.
      {"two formats merged into an mp4", pair, false, 2, 0, 0, 0, "Pair Clip", "video:h264 audio:aac"},
      {"a Matroska video merged with mp4 audio", matroska, false, 2, 1, 0, 1, "Pair Clip", "video:h264 audio:aac"},
      {"an HLS ladder's video and sound remuxed", hls, false, 2, 0, 0, 0, "Pair Clip", "video:h264 audio:aac"},
      {"an HLS variant of video and sound in one stream remuxed", muxed, false, 1, 0, 0, 0, "Pair Clip",
       "video:h264 audio:aac", "hls-muxed"},
      {"a Matroska video that changed after its probe", touched, true, 2, 2, 1, 1, "Pair Clip", "video:h264 audio:aac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir().mkpath(c.request.saveFolder);
    QFile::remove(log);
    QFile::remove(touchFlag);
    if (c.touchVideo) tempDir().writeFile(QStringLiteral("touch-video"), "1");
    outputRunDurableWrites = 0;
    media_output::MediaOutputCheckpoint::setWriteStepHookForTesting(&outputRunCountDurableWrite);
    const auto events = testing::collect(source.downloadWithProgress(c.request));
    ASSERT_TRUE(testing::runUntilEnded(*events, QFile::encodeName(engineRoot)))
        << "the run stopped advancing before its end";
    media_output::MediaOutputCheckpoint::setWriteStepHookForTesting(nullptr);
    const auto* complete = events->lastAs<YtDlpDownloadComplete>();
    ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();
    testing::awaitDone(source.interruptAll());
    // Every journal write comes after the transfer: the pass's start (the sources, the pass begun,
    // its output folder), its verified and settled output, and the delivery.
    EXPECT_EQ(outputRunDurableWrites.load(), 3);

    // "<tool> <parent>"; what yt-dlp starts itself (its check of ffmpeg) belongs to its own run.
    // The ffprobe runs after the last yt-dlp's exit are counted again from each exit.
    QMap<QString, int> runs;
    int probesAfterExit = 0;
    for (const QByteArray& line : outputRunBytes(log).split('\n')) {
      if (line == "yt-dlp-exit") probesAfterExit = 0;
      const QList<QByteArray> words = line.split(' ');
      if (words.size() != 2 || words[1] == "yt-dlp" || words[1].startsWith("python")) continue;
      ++runs[QString::fromUtf8(words[0])];
      if (words[0] == "ffprobe") ++probesAfterExit;
    }
    EXPECT_EQ(runs.value(QStringLiteral("yt-dlp")), c.ytDlp);
    EXPECT_EQ(runs.value(QStringLiteral("ffprobe")), c.ffprobe) << "a probe only for a transfer its index does not describe";
    EXPECT_EQ(probesAfterExit, c.ffprobeAfterExit) << outputRunBytes(log).toStdString();
    EXPECT_EQ(runs.value(QStringLiteral("ffmpeg")), c.ffmpeg);

    const std::optional<QByteArray> title = outputRunTitle(complete->outputPath);
    ASSERT_TRUE(title.has_value());
    EXPECT_EQ(*title, QByteArray(c.title));
    EXPECT_TRUE(outputRunStreams(complete->outputPath).startsWith(QString::fromLatin1(c.streams)))
        << outputRunStreams(complete->outputPath).toStdString();
    if (c.segments) {
      // The remux made in process plays as ffmpeg's copy of the same transfer: the same packets
      // with the same times, the same streams lasting as long.
      QByteArray joined;
      const QDir media(suiteDir_->filePath(QStringLiteral("media")));
      for (const QString& name : media.entryList({QLatin1String(c.segments) + QStringLiteral("*.ts")}, QDir::Files, QDir::Name)) {
        joined += outputRunBytes(media.filePath(name));
      }
      ASSERT_FALSE(joined.isEmpty());
      const QString input = tempDir().writeFile(QStringLiteral("joined.ts"), joined);
      const QString copied = tempDir().filePath(QStringLiteral("copied.mp4"));
      ASSERT_TRUE(outputRunFfmpeg({"-i", input, "-map", "0", "-c", "copy", copied}));
      const QByteArray packets = outputRunPackets(complete->outputPath);
      EXPECT_FALSE(packets.isEmpty());
      EXPECT_EQ(packets, outputRunPackets(copied));
      EXPECT_EQ(outputRunDurations(complete->outputPath), outputRunDurations(copied));
      EXPECT_TRUE(outputRunDurations(complete->outputPath).contains("codec_type=audio"));
      // The video was written into the output while the variant was fetched: its media first,
      // the index after it.
      EXPECT_EQ(outputRunTopBoxes(complete->outputPath), QStringLiteral("ftyp free mdat moov"));
    }
  }
}

// A title written into the transferred file itself, the application killed at each step of the
// edit. At the next start an edit whose output the journal does not hold is undone (the old index
// back, the file cut to its old size and its time put back), so the journal's source stands: the
// file is not transferred again and takes its title once. An edit whose output the journal holds
// is kept and delivered as it is.
TEST_F(YtDlpOutputRunTest, ATagEditCutByACrashIsUndoneAtTheNextStart) {
  struct Case {
    const char* name;
    const char* at;
    qint64 downloadId;
  };
  const Case cases[] = {{"after the new index was appended", "appended", 74},
                        {"after the old index was freed", "freed", 75},
                        {"after its output was recorded", "recorded", 76}};
  const QString before = outputRunTopBoxes(suiteDir_->filePath(QStringLiteral("media/merged.mp4")));
  ASSERT_TRUE(before.endsWith(QStringLiteral("mdat moov"))) << before.toStdString();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->clearRequests();
    const QString root = tempDir().filePath(QStringLiteral("engine"));
    const QString workspace = QDir(root).filePath(QStringLiteral("%1_work").arg(c.downloadId));
    const QString save = tempDir().filePath(QStringLiteral("save-%1").arg(c.downloadId));
    QDir().mkpath(save);
    ASSERT_NO_FATAL_FAILURE(outputRunCrashTagEditChild(server_->baseUrl(), root, save, c.downloadId, c.at,
                                                       QStringLiteral("/merged.mp4")));
    EXPECT_TRUE(testing::runUntil([&] { return testing::processesWith(workspace.toUtf8()).isEmpty(); }, 10s));
    EXPECT_EQ(media_output::mp4TagEditRecordsIn(workspace).size(), 1) << "the edit's record was left by the crash";
    const int transferred = server_->requestCount("/merged.mp4");
    EXPECT_GT(transferred, 0);

    YtDlpDownloadRequest request = outputRunTitleRequest(server_->baseUrl(), c.downloadId, save);
    request.existingTempDir = workspace;
    const auto resumed = runToEnd(request);
    const auto* complete = resumed->lastAs<YtDlpDownloadComplete>();
    ASSERT_NE(complete, nullptr) << testing::describe(*resumed->last()).toStdString();
    EXPECT_EQ(server_->requestCount("/merged.mp4"), transferred) << "the source stood: it was not transferred again";
    EXPECT_TRUE(media_output::mp4TagEditRecordsIn(workspace).isEmpty());
    // One edit's trace: the old index freed, one new index at the end.
    EXPECT_EQ(outputRunTopBoxes(complete->outputPath), before.chopped(4) + QStringLiteral("free moov"));
    const std::optional<QByteArray> title = outputRunTitle(complete->outputPath);
    ASSERT_TRUE(title.has_value());
    EXPECT_EQ(*title, QByteArray("merged"));
    EXPECT_TRUE(outputRunStreams(complete->outputPath).startsWith(QStringLiteral("video:h264 audio:aac")))
        << outputRunStreams(complete->outputPath).toStdString();
  }
}

// The title written into the transferred file itself: every step of the edit (the file read, the
// record, the flushes of the whole file) runs off the event loop, and the edit still lands; an
// edit that does not read back as written is undone and the run fails saying so.
TEST_F(YtDlpOutputRunTest, ATagEditInPlaceRunsOffTheEventLoopAndOneThatDoesNotReadBackFails) {
  media_output::setMp4TagEditStepHookForTesting(&outputRunWatchTagStep);
  struct Reset {
    ~Reset() {
      media_output::setMp4TagEditStepHookForTesting(nullptr);
      outputRunTagSpoiledWorkspace.clear();
    }
  } reset;

  outputRunTagSteps = 0;
  outputRunTagStepsOnEventLoop = 0;
  const auto landed = runToEnd(outputRunTitleRequest(server_->baseUrl(), 81, saveFolder_));
  const auto* complete = landed->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*landed->last()).toStdString();
  EXPECT_GT(outputRunTagSteps.load(), 0) << "the title was written in place";
  EXPECT_EQ(outputRunTagStepsOnEventLoop.load(), 0);
  const std::optional<QByteArray> title = outputRunTitle(complete->outputPath);
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(*title, QByteArray("merged"));

  const QString save = tempDir().filePath(QStringLiteral("save-spoiled"));
  QDir().mkpath(save);
  outputRunTagSpoiledWorkspace = tempDir().filePath(QStringLiteral("engine"));
  const auto spoiled = runToEnd(outputRunTitleRequest(server_->baseUrl(), 82, save));
  const auto* error = spoiled->lastAs<YtDlpDownloadError>();
  ASSERT_NE(error, nullptr) << testing::describe(*spoiled->last()).toStdString();
  EXPECT_TRUE(error->error.message.contains(QStringLiteral("did not read back"))) << error->error.message.toStdString();
  EXPECT_TRUE(QDir(save).entryList(QDir::Files).isEmpty()) << "nothing was delivered";
}

// The same for a file whose index is in front: killed once room was inserted ahead of the media,
// or once the new head was written, the edit is undone at the next start (the room collapsed, the
// old bytes and time back), the source stands and takes its title once, the index still in front.
TEST_F(YtDlpOutputRunTest, ATagEditInFrontCutByACrashIsUndoneAtTheNextStart) {
  const QString root = tempDir().filePath(QStringLiteral("engine"));
  if (!outputRunInsertsRoom(root)) GTEST_SKIP() << "the test folder's file system cannot insert room into a file";
  struct Case {
    const char* name;
    const char* at;
    qint64 downloadId;
  };
  const Case cases[] = {{"after the room was inserted", "inserted", 77},
                        {"after the new head was written", "headWritten", 78}};
  ASSERT_TRUE(outputRunTopBoxes(suiteDir_->filePath(QStringLiteral("media/front.mp4")))
                  .startsWith(QStringLiteral("ftyp moov")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->clearRequests();
    const QString workspace = QDir(root).filePath(QStringLiteral("%1_work").arg(c.downloadId));
    const QString save = tempDir().filePath(QStringLiteral("save-%1").arg(c.downloadId));
    QDir().mkpath(save);
    ASSERT_NO_FATAL_FAILURE(outputRunCrashTagEditChild(server_->baseUrl(), root, save, c.downloadId, c.at,
                                                       QStringLiteral("/front.mp4")));
    EXPECT_TRUE(testing::runUntil([&] { return testing::processesWith(workspace.toUtf8()).isEmpty(); }, 10s));
    EXPECT_EQ(media_output::mp4TagEditRecordsIn(workspace).size(), 1) << "the edit's record was left by the crash";
    const int transferred = server_->requestCount("/front.mp4");
    EXPECT_GT(transferred, 0);

    YtDlpDownloadRequest request =
        outputRunTitleRequest(server_->baseUrl(), c.downloadId, save, QStringLiteral("/front.mp4"));
    request.existingTempDir = workspace;
    const auto resumed = runToEnd(request);
    const auto* complete = resumed->lastAs<YtDlpDownloadComplete>();
    ASSERT_NE(complete, nullptr) << testing::describe(*resumed->last()).toStdString();
    EXPECT_EQ(server_->requestCount("/front.mp4"), transferred) << "the source stood: it was not transferred again";
    EXPECT_TRUE(media_output::mp4TagEditRecordsIn(workspace).isEmpty());
    // One edit's trace: the new index in front, a free box filling the room up to the media.
    EXPECT_EQ(outputRunTopBoxes(complete->outputPath), QStringLiteral("ftyp moov free mdat"));
    const std::optional<QByteArray> title = outputRunTitle(complete->outputPath);
    ASSERT_TRUE(title.has_value());
    EXPECT_EQ(*title, QByteArray("front"));
    EXPECT_TRUE(outputRunStreams(complete->outputPath).startsWith(QStringLiteral("video:h264 audio:aac")))
        << outputRunStreams(complete->outputPath).toStdString();
  }
}

TEST_F(YtDlpOutputRunTest, AChapterSplitDeliversTheWholeAndOneFilePerChapter) {
  YtDlpDownloadRequest request = outputRunPairRequest(server_->baseUrl(), 66, saveFolder_, "/merged.mp4");
  // One format holding both streams.
  QJsonObject info = QJsonDocument::fromJson(request.resolvedMediaInfoJson->toUtf8()).object();
  info["formats"] = QJsonArray{QJsonObject{{"format_id", "m1"}, {"url", server_->url("/merged.mp4")}, {"ext", "mp4"},
                                           {"vcodec", "avc1.64000d"}, {"acodec", "mp4a.40.2"}, {"protocol", "http"}}};
  request.resolvedMediaInfoJson = QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact));
  request.format = QStringLiteral("b");
  request.extras.subtitlesEnabled = false;
  request.extras.embedThumbnail = false;
  request.splitChapters = true;
  QStringList tempDirs;
  const auto events = runToEnd(request, &tempDirs);
  const auto* complete = events->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();
  QStringList saved = QDir(saveFolder_).entryList(QDir::Files);
  saved.sort();
  EXPECT_EQ(saved.join('|').toStdString(), "Pair Clip - 001 - One.mp4|Pair Clip - 002 - Two.mp4|Pair Clip.mp4");
  EXPECT_EQ(QFileInfo(complete->outputPath).fileName(), QStringLiteral("Pair Clip.mp4"));
  for (const QString& name : saved) {
    EXPECT_TRUE(outputRunStreams(QDir(saveFolder_).filePath(name)).startsWith(QStringLiteral("video:h264 audio:aac")))
        << name.toStdString();
  }
  ASSERT_EQ(tempDirs.size(), 1);
  EXPECT_EQ(stageOf(tempDirs.first(), 66).toStdString(), "delivered");
}

// A link left in the workspace in place of a transferred file is never handed over.
TEST(YtDlpOutputHandoffTest, FilesOfTheWorkspaceByRole) {
  testing::TempDir work;
  const QString workspace = work.filePath(QStringLiteral("ws"));
  QDir().mkpath(workspace + "/" + media_output::MediaOutputCheckpoint::kStateDirectoryName);
  QDir().mkpath(workspace + "/" + media_output::MediaOutputCheckpoint::kLegacyStateDirectoryName);
  for (const char* name : {"Clip.f137.mp4", "Clip.f140.m4a", "Clip.en.vtt", "Clip.webp", "Clip.f137.mp4.part", ".run-facts.ndjson",
                           ".download-identity.ndjson", "empty.mp4", "Clip.f140.m4a.ytdl"}) {
    QFile file(workspace + "/" + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    if (QByteArray(name) != "empty.mp4") file.write(QByteArray(QByteArray(name) == "Clip.f137.mp4" ? 64 : 16, 'x'));
  }
  ASSERT_TRUE(QFile::link(work.filePath(QStringLiteral("elsewhere.mp4")), workspace + "/linked.mp4"));
  const YtDlpWorkspaceFiles files = ytdlpWorkspaceFiles(workspace);
  EXPECT_EQ(files.media, (QStringList{"Clip.f137.mp4", "Clip.f140.m4a"})) << "largest first";
  EXPECT_EQ(files.subtitles, QStringList{"Clip.en.vtt"});
  EXPECT_EQ(files.covers, QStringList{"Clip.webp"});
}

TEST(YtDlpOutputHandoffTest, TheRunsRequestBecomesTheOutputRequest) {
  struct Case {
    const char* name;
    std::function<void(YtDlpDownloadRequest&)> set;
    QString container;
    bool audioOnly;
  };
  const Case cases[] = {
      {"nothing asked", [](YtDlpDownloadRequest&) {}, "auto", false},
      {"merge container", [](YtDlpDownloadRequest& r) { r.videoFormat = "MKV"; }, "mkv", false},
      {"recode wins over remux", [](YtDlpDownloadRequest& r) { r.remuxVideo = "mp4"; r.recodeVideo = "webm"; }, "webm", false},
      {"universal profile", [](YtDlpDownloadRequest& r) { r.videoFormat = "mkv"; r.enforceUniversalPlaybackProfile = true; }, "mp4", false},
      {"audio", [](YtDlpDownloadRequest& r) { r.extractAudio = true; r.audioFormat = "mp3"; r.audioBitrateKbps = 192; }, "mp3", true},
      {"best audio", [](YtDlpDownloadRequest& r) { r.extractAudio = true; r.audioFormat = "best"; }, "auto", true},
      {"vorbis", [](YtDlpDownloadRequest& r) { r.extractAudio = true; r.audioFormat = "vorbis"; }, "ogg", true},
      {"odd container text", [](YtDlpDownloadRequest& r) { r.videoFormat = "mp4/../x"; }, "auto", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    YtDlpDownloadRequest request;
    c.set(request);
    const media_output::MediaOutputRequest output = ytdlpOutputRequest(request);
    EXPECT_EQ(output.container, c.container);
    EXPECT_EQ(output.audioOnly, c.audioOnly);
    EXPECT_TRUE(output.valid());
  }
  YtDlpDownloadRequest audio;
  audio.extractAudio = true;
  audio.audioFormat = "mp3";
  audio.audioBitrateKbps = 192;
  audio.extras.embedThumbnail = true;
  audio.extras.writeThumbnail = true;
  const media_output::MediaOutputRequest output = ytdlpOutputRequest(audio);
  EXPECT_EQ(output.audioBitrateKbps, std::optional<int>(192));
  EXPECT_TRUE(output.cover);
  EXPECT_FALSE(output.coverSidecar) << "an embedded cover is not also kept beside the file";
  EXPECT_EQ(output.subtitleDelivery, media_output::MediaSubtitleDelivery::sidecar);
}

}  // namespace
}  // namespace app::engines
