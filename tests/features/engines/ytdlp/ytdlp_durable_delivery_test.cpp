// A delivery that does not wait for the disk, with Debian's yt-dlp and ffmpeg over loopback: the
// application killed once its file is published but before the delivery is recorded as durable,
// and the next start finding the file as a power cut may leave it (its tail zeros, its time and
// size unchanged) or whole; and a disk that fills up between the publication and that record.

#include "features/engines/public/ytdlp/ytdlp_data_source.h"

#include "bridge/native_bridge.h"
#include "core/tools/binary_manager.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/engines/ytdlp/ytdlp_delivery_check.h"
#include "features/media_output/public/checkpoint/media_output_checkpoint.h"
#include "features/media_output/public/run/media_output_service.h"
#include "support/child_runs.h"
#include "support/loopback_http_server.h"
#include "support/processes.h"
#include "ytdlp_run_test_support.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::engines {
namespace {

using namespace std::chrono_literals;

constexpr char kDurableServerEnv[] = "APP_DURABLE_SERVER";
constexpr char kDurableRootEnv[] = "APP_DURABLE_ROOT";
constexpr char kDurableSaveEnv[] = "APP_DURABLE_SAVE";
constexpr char kDurableIdEnv[] = "APP_DURABLE_ID";
constexpr char kDurablePathEnv[] = "APP_DURABLE_PATH";
// The folder the full-disk child mounts a small file system over.
constexpr char kDurableFullEnv[] = "APP_DURABLE_FULL";

QByteArray durableBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool durableFfmpeg(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + arguments);
  return process.waitForFinished(120'000) && process.exitCode() == 0;
}

// The title tag and the stream kinds of a file as ffprobe reads them: "merged|video,audio".
QString durableDescription(const QString& path) {
  QProcess probe;
  probe.start(QStringLiteral("ffprobe"),
              {"-v", "error", "-show_entries", "format_tags=title:stream=codec_type", "-of", "json", path});
  if (!probe.waitForFinished(60'000) || probe.exitCode() != 0) return QStringLiteral("unreadable");
  const QJsonObject json = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
  QStringList kinds;
  for (const QJsonValue& stream : json.value("streams").toArray()) kinds << stream.toObject().value("codec_type").toString();
  return json.value("format").toObject().value("tags").toObject().value("title").toString() + QLatin1Char('|') +
         kinds.join(QLatin1Char(','));
}

// A single mp4 that takes its title: written into the transferred file itself, which is then
// published by a link.
YtDlpDownloadRequest durableRequest(const QString& baseUrl, qint64 downloadId, const QString& saveFolder,
                                    const QString& path) {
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

void durableSay(const QString& line) {
  std::fputs(line.toUtf8().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void durableKillAtDeferred(media_output::MediaOutputCheckpoint::DeferredStep step) {
  if (step == media_output::MediaOutputCheckpoint::DeferredStep::begun) ::raise(SIGKILL);
}

// Fills the small file system the child mounted, once the file is published.
void durableFillAtDeferred(media_output::MediaOutputCheckpoint::DeferredStep step) {
  if (step != media_output::MediaOutputCheckpoint::DeferredStep::begun) return;
  const QByteArray filler = QFile::encodeName(qEnvironmentVariable(kDurableFullEnv) + QStringLiteral("/filler"));
  const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const QByteArray block(4096, 'f');
  while (fd >= 0 && ::write(fd, block.constData(), std::size_t(block.size())) == block.size()) {
  }
  if (fd >= 0) ::close(fd);
}

std::shared_ptr<testing::RunEvents> durableRun(YtDlpDataSource& source, const YtDlpDownloadRequest& request,
                                               const QString& root) {
  auto events = testing::collect(source.downloadWithProgress(request));
  testing::runUntilEnded(*events, QFile::encodeName(root));
  return events;
}

// The application side of the kill test: it downloads until its file is published and dies as the
// delivery's durable record begins.
TEST(YtDlpDurableDeliveryKillChild, Runs) {
  const QString server = qEnvironmentVariable(kDurableServerEnv);
  if (server.isEmpty() || qEnvironmentVariableIsSet(kDurableFullEnv)) GTEST_SKIP() << "runs only as the child of the kill test";
  ASSERT_TRUE(bridge::NativeBridge::initialize().isSuccess());
  testing::TempDir data;
  core::BinaryManager::Options toolOptions;
  toolOptions.dataFolder = data.filePath(QStringLiteral("appdata"));
  core::BinaryManager tools(std::move(toolOptions));
  YtDlpDataSource::Options options;
  options.binaryManager = &tools;
  options.workspaceRoot = qEnvironmentVariable(kDurableRootEnv);
  YtDlpDataSource source(std::move(options));
  media_output::MediaOutputCheckpoint::setDeferredStepHookForTesting(&durableKillAtDeferred);
  const YtDlpDownloadRequest request = durableRequest(server, qEnvironmentVariableIntValue(kDurableIdEnv),
                                                      qEnvironmentVariable(kDurableSaveEnv), qEnvironmentVariable(kDurablePathEnv));
  const auto events = testing::collect(source.downloadWithProgress(request));
  testing::runUntil([&] { return events->ended; }, 600s);
}

// The application side of the full-disk test, in a mount namespace of its own with a small file
// system for the workspaces and the save folder: the disk fills up once the file is published, and
// a second data source over the same folders then resumes the download as the next start would.
TEST(YtDlpDurableDeliveryFullChild, Runs) {
  const QString full = qEnvironmentVariable(kDurableFullEnv);
  if (full.isEmpty()) GTEST_SKIP() << "runs only as the child of the full-disk test";
  // Before any other thread exists, so that every worker and tool sees the mount.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", QFile::encodeName(full).constData(), "tmpfs", 0, "size=4m") != 0) {
    durableSay(QStringLiteral("unsupported"));
    return;
  }
  ASSERT_TRUE(bridge::NativeBridge::initialize().isSuccess());
  testing::TempDir data;
  core::BinaryManager::Options toolOptions;
  toolOptions.dataFolder = data.filePath(QStringLiteral("appdata"));
  core::BinaryManager tools(std::move(toolOptions));
  const QString root = full + QStringLiteral("/engine");
  const QString save = full + QStringLiteral("/save");
  QDir().mkpath(save);
  const YtDlpDownloadRequest request =
      durableRequest(qEnvironmentVariable(kDurableServerEnv), 91, save, QStringLiteral("/merged.mp4"));
  QString workspace;
  {
    YtDlpDataSource::Options options;
    options.binaryManager = &tools;
    options.workspaceRoot = root;
    YtDlpDataSource source(std::move(options));
    testing::awaitDone(source.initialize());
    media_output::MediaOutputCheckpoint::setDeferredStepHookForTesting(&durableFillAtDeferred);
    auto events = testing::collect(source.downloadWithProgress(request, [&workspace](const QString& folder) { workspace = folder; }));
    testing::runUntilEnded(*events, QFile::encodeName(root));
    media_output::MediaOutputCheckpoint::setDeferredStepHookForTesting(nullptr);
    const auto* complete = events->lastAs<YtDlpDownloadComplete>();
    durableSay(QStringLiteral("first: ") + (complete ? QStringLiteral("completed ") + complete->outputPath : testing::describe(*events->last())));
    durableSay(QStringLiteral("kept for the next start: ") +
               (media_output::MediaOutputCheckpoint::deferredDeliveryFailed(workspace) ? QStringLiteral("yes") : QStringLiteral("no")));
    testing::awaitDone(source.interruptAll());
  }
  const QString published = save + QStringLiteral("/merged.mp4");
  const QByteArray before = durableBytes(published);
  {
    YtDlpDataSource::Options options;
    options.binaryManager = &tools;
    options.workspaceRoot = root;
    YtDlpDataSource source(std::move(options));
    testing::awaitDone(source.initialize());
    YtDlpDownloadRequest resumed = request;
    resumed.existingTempDir = workspace;
    const auto events = durableRun(source, resumed, root);
    const auto* error = events->lastAs<YtDlpDownloadError>();
    durableSay(QStringLiteral("next start: ") +
               (error ? QStringLiteral("%1 %2").arg(name(error->error.type), error->error.message.section(QLatin1Char('\n'), 0, 0))
                      : testing::describe(*events->last())));
    durableSay(QStringLiteral("published kept: ") +
               (!before.isEmpty() && durableBytes(published) == before ? QStringLiteral("yes") : QStringLiteral("no")));
    durableSay(QStringLiteral("published reads: ") + durableDescription(published));
    // With room again, the next start completes without a transfer.
    QFile::remove(full + QStringLiteral("/filler"));
    const auto again = durableRun(source, resumed, root);
    const auto* complete = again->lastAs<YtDlpDownloadComplete>();
    durableSay(QStringLiteral("with room: ") + (complete ? QStringLiteral("completed ") + complete->outputPath : testing::describe(*again->last())));
    durableSay(QStringLiteral("saved: ") + QDir(save).entryList(QDir::Files).join(QLatin1Char(' ')));
    testing::awaitDone(source.interruptAll());
  }
}

class YtDlpDurableDeliveryTest : public testing::EngineDataTest {
 protected:
  static void SetUpTestSuite() {
    EngineDataTest::SetUpTestSuite();
    const QString media = suiteDir_->filePath(QStringLiteral("durable-media"));
    QDir().mkpath(media);
    mediaReady_ =
        durableFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=3", "-f", "lavfi", "-i", "sine=d=3", "-c:v",
                       "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", media + "/merged.mp4"}) &&
        // The same with its index in front, where a zeroed tail leaves the index readable.
        durableFfmpeg({"-i", media + "/merged.mp4", "-c", "copy", "-movflags", "+faststart", media + "/front.mp4"}) &&
        // A container only ffprobe describes.
        durableFfmpeg({"-i", media + "/merged.mp4", "-c", "copy", "-f", "matroska", media + "/clip.mkv"});
  }

  void SetUp() override {
    EngineDataTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(mediaReady_) << "ffmpeg could not make the media";
    server_ = std::make_unique<testing::LoopbackHttpServer>(suiteDir_->filePath(QStringLiteral("durable-media")));
    ASSERT_TRUE(server_->isRunning());
    YtDlpDataSource::Options options;
    options.binaryManager = tools_;
    options.workspaceRoot = root();
    source_ = std::make_unique<YtDlpDataSource>(std::move(options));
    testing::awaitDone(source_->initialize());
    ASSERT_TRUE(source_->tools().ytDlpPath().has_value()) << "yt-dlp is not installed (./dev installs it)";
  }

  void TearDown() override {
    if (source_) testing::awaitDone(source_->interruptAll());
    source_.reset();
    if (server_) server_->stop();
    EngineDataTest::TearDown();
  }

  QString root() const { return tempDir().filePath(QStringLiteral("engine")); }

  // Starts the kill child on download `id` of `path` and waits until it died.
  void crashAfterPublication(qint64 id, const QString& path, const QString& save) {
    QProcess child;
    QProcessEnvironment environment = testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(kDurableServerEnv), server_->baseUrl());
    environment.insert(QString::fromLatin1(kDurableRootEnv), root());
    environment.insert(QString::fromLatin1(kDurableSaveEnv), save);
    environment.insert(QString::fromLatin1(kDurableIdEnv), QString::number(id));
    environment.insert(QString::fromLatin1(kDurablePathEnv), path);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=YtDlpDurableDeliveryKillChild.Runs")});
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(testing::runUntil([&] { return child.state() != QProcess::Running; }, 300s));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();
  }

  static QString journalStage(const QString& workspace) {
    const QDir state(media_output::MediaOutputCheckpoint::stateDirectoryOf(workspace));
    const QStringList revisions = state.entryList({QStringLiteral("[0-9][0-9][0-9][0-9].json")}, QDir::Files, QDir::Name);
    if (revisions.isEmpty()) return {};
    return QJsonDocument::fromJson(durableBytes(state.filePath(revisions.last()))).object().value("stage").toString();
  }

  static inline bool mediaReady_ = false;
  std::unique_ptr<testing::LoopbackHttpServer> server_;
  std::unique_ptr<YtDlpDataSource> source_;
};

// Killed after the file was published under its final name and before the delivery was recorded
// as durable. A power cut can leave such a file with zeros at its end and its size and time
// unchanged: the next start reads it back, takes it away and does the download again, which is
// delivered whole under the same name. Without the damage the next start completes at once,
// without a second transfer.
TEST_F(YtDlpDurableDeliveryTest, AFileCutByACrashBeforeItsDurableRecordIsCheckedAtTheNextStart) {
  struct Case {
    const char* name;
    const char* path;
    qint64 zeroedTail;  // bytes made zero at the published file's end, 0 for none
    bool transferredAgain;
  };
  const Case cases[] = {
      {"a whole file", "/merged.mp4", 0, false},
      {"an index at the end, its tail zeros", "/merged.mp4", 48 * 1024, true},
      {"an index in front, the media's tail zeros", "/front.mp4", 48 * 1024, true},
  };
  qint64 id = 81;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->clearRequests();
    const QString save = tempDir().filePath(QStringLiteral("save-%1").arg(id));
    QDir().mkpath(save);
    const QString workspace = QDir(root()).filePath(QStringLiteral("%1_work").arg(id));
    ASSERT_NO_FATAL_FAILURE(crashAfterPublication(id, QString::fromLatin1(c.path), save));
    EXPECT_TRUE(testing::runUntil([&] { return testing::processesWith(workspace.toUtf8()).isEmpty(); }, 10s));
    const QString title = QFileInfo(QString::fromLatin1(c.path)).completeBaseName();
    const QString published = QDir(save).filePath(title + QStringLiteral(".mp4"));
    ASSERT_TRUE(QFileInfo::exists(published)) << "the file was published before the crash";
    EXPECT_NE(journalStage(workspace), QStringLiteral("delivered"));
    const int transferred = server_->requestCount(QString::fromLatin1(c.path));
    ASSERT_GT(transferred, 0);
    const qint64 size = QFileInfo(published).size();

    if (c.zeroedTail > 0) {
      // What a power cut can leave: the last pages never written, size and time as they were.
      struct stat before {};
      ASSERT_EQ(::stat(QFile::encodeName(published).constData(), &before), 0);
      QFile file(published);
      ASSERT_TRUE(file.open(QIODevice::ReadWrite));
      ASSERT_TRUE(file.seek(size - c.zeroedTail));
      ASSERT_EQ(file.write(QByteArray(c.zeroedTail, '\0')), c.zeroedTail);
      file.close();
      const struct timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(published).constData(), times, 0), 0);
    }

    YtDlpDownloadRequest request = durableRequest(server_->baseUrl(), id, save, QString::fromLatin1(c.path));
    request.existingTempDir = workspace;
    const auto events = durableRun(*source_, request, root());
    const auto* complete = events->lastAs<YtDlpDownloadComplete>();
    ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();
    EXPECT_EQ(complete->outputPath, published);
    EXPECT_EQ(server_->requestCount(QString::fromLatin1(c.path)) > transferred, c.transferredAgain);
    EXPECT_EQ(QDir(save).entryList(QDir::Files | QDir::Hidden), QStringList{title + QStringLiteral(".mp4")})
        << "one file under the final name, no numbered second one";
    EXPECT_EQ(QFileInfo(published).size(), size);
    EXPECT_TRUE(testing::awaitResult(ytdlpMediaFileSurvived(published, size, nullptr))) << "delivered whole";
    EXPECT_EQ(durableDescription(published), title + QStringLiteral("|video,audio"));
    EXPECT_EQ(journalStage(workspace), QStringLiteral("delivered"));
    ++id;
  }
}

// What a resume reads back of a file a crash may have cut: its size, no page of its last 64 KiB
// all zeros, and its index (MP4) or its duration from ffprobe (any other container).
TEST_F(YtDlpDurableDeliveryTest, AWrittenFileSurvivesOnlyWithItsSizeItsTailAndItsIndexOrDuration) {
  struct Case {
    const char* name;
    const char* file;
    qint64 zeroAt;     // bytes from the end where 4 KiB of zeros go, 0 for none
    qint64 sizeDelta;  // added to the recorded size
    bool survives;
  };
  const Case cases[] = {
      {"a whole mp4", "merged.mp4", 0, 0, true},
      {"a whole mp4, index in front", "front.mp4", 0, 0, true},
      {"a whole Matroska file", "clip.mkv", 0, 0, true},
      {"its last page zeros", "front.mp4", 4096, 0, false},
      {"a page zeros 40 KiB before its end", "front.mp4", 40 * 1024, 0, false},
      {"a page zeros in a Matroska tail", "clip.mkv", 12 * 1024, 0, false},
      {"another size than recorded", "merged.mp4", 0, 1, false},
  };
  auto prober = std::make_shared<media_output::MediaOutputService>(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")),
                                                     QStandardPaths::findExecutable(QStringLiteral("ffprobe")),
                                                     media_output::MediaOutputServiceOptions{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = tempDir().filePath(QStringLiteral("check-") + QString::fromLatin1(c.file));
    QFile::remove(path);
    ASSERT_TRUE(QFile::copy(suiteDir_->filePath(QStringLiteral("durable-media/")) + QString::fromLatin1(c.file), path));
    const qint64 size = QFileInfo(path).size();
    if (c.zeroAt > 0) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::ReadWrite));
      const qint64 at = size - c.zeroAt;
      ASSERT_TRUE(file.seek(at - at % 4096));
      ASSERT_EQ(file.write(QByteArray(4096, '\0')), 4096);
    }
    EXPECT_EQ(testing::awaitResult(ytdlpMediaFileSurvived(path, size + c.sizeDelta, prober)), c.survives);
  }
}

// The disk fills up between the publication and the durable record: the download completed, its
// workspace stays for the next start, which finds the file whole, keeps it, and fails with a
// clear full-disk error because the record still cannot be written; with room again it completes
// without transferring anything.
TEST_F(YtDlpDurableDeliveryTest, AFullDiskBeforeTheDurableRecordKeepsTheFileAndFailsClearlyAtTheNextStart) {
  // What one download asks of the server, for the count of the child's.
  const QString baseline = tempDir().filePath(QStringLiteral("baseline"));
  QDir().mkpath(baseline);
  const auto once = durableRun(*source_, durableRequest(server_->baseUrl(), 90, baseline, QStringLiteral("/merged.mp4")), root());
  ASSERT_NE(once->lastAs<YtDlpDownloadComplete>(), nullptr) << testing::describe(*once->last()).toStdString();
  const int oneDownload = server_->requestCount(QStringLiteral("/merged.mp4"));
  ASSERT_GT(oneDownload, 0);

  const QString full = tempDir().filePath(QStringLiteral("full"));
  QDir().mkpath(full);
  QProcess child;
  QProcessEnvironment environment = testing::childTestEnvironment();
  environment.insert(QString::fromLatin1(kDurableServerEnv), server_->baseUrl());
  environment.insert(QString::fromLatin1(kDurableFullEnv), full);
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=YtDlpDurableDeliveryFullChild.Runs")});
  ASSERT_TRUE(child.waitForStarted(10000));
  ASSERT_TRUE(testing::runUntil([&] { return child.state() != QProcess::Running; }, 600s));
  const QString output = QString::fromUtf8(child.readAllStandardOutput());
  if (output.contains(QStringLiteral("unsupported\n"))) GTEST_SKIP() << "no private mount of a small file system here";
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("first: completed ") + full + QStringLiteral("/save/merged.mp4\n"))) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("kept for the next start: yes\n"))) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("next start: diskFull "))) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("published kept: yes\n"))) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("published reads: merged|video,audio\n"))) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("with room: completed ") + full + QStringLiteral("/save/merged.mp4\n"))) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("saved: merged.mp4\n"))) << output.toStdString();
  EXPECT_EQ(server_->requestCount(QStringLiteral("/merged.mp4")), 2 * oneDownload) << "the next starts transferred nothing";
}

}  // namespace
}  // namespace app::engines
