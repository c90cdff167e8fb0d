#include "features/media_output/public/run/download_thumbnail_service.h"

#include "core/config/brand_config.h"
#include "core/process/process_helper.h"
#include "support/await_task.h"
#include "support/fake_tool.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace app::media_output {
namespace {

using std::chrono::milliseconds;

class DownloadThumbnailServiceTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    testing::TempDirTest::SetUp();
    // Only a path at this point: SetUp does not create the folder, so a test that puts its own
    // files there has to make it first.
    folder_ = tempDir().filePath("thumbnails");
    const auto made = testing::awaitTask(core::ProcessHelper::runDirect(
        QStringLiteral("ffmpeg"), {"-y", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=2",
                                   "-c:v", "libx264", tempDir().filePath("clip.mp4")}));
    // A fatal failure in SetUp keeps the test body from running, so no test mistakes a missing
    // clip for a fault in the service.
    ASSERT_TRUE(made.isSuccess() && made.dataOrThrow().exitCode == 0);
  }

  // Builds a service whose record callback writes into this fixture, so the service must not
  // outlive the test. The folder is captured by value and does not depend on later changes to
  // folder_.
  DownloadThumbnailService service() {
    const QString folder = folder_;
    return DownloadThumbnailService(
        [folder]() -> QCoro::Task<QString> { co_return folder; },
        []() -> QCoro::Task<std::optional<QString>> { co_return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")); },
        [this](qint64 id, std::optional<QString> path) -> QCoro::Task<void> {
          // Appending instead of overwriting lets a test tell one recorded result from two, and a
          // recorded nullopt from no call at all.
          written_[id].push_back(path);
          co_return;
        });
  }

  // Describes a completed download whose file is the SetUp clip unless another filename is given.
  // The thumbnail argument is the remote address; nullopt leaves the local file as the only
  // source, and a filename that does not exist takes that source away too.
  downloads::DownloadEntity download(qint64 id, std::optional<QString> thumbnail, const QString& filename = QStringLiteral("clip.mp4")) {
    downloads::DownloadEntity d;
    d.id = id;
    d.filename = filename;
    d.savePath = tempDir().path();
    d.status = downloads::DownloadStatus::completed;
    d.thumbnail = std::move(thumbnail);
    return d;
  }

  QString folder_;
  // Indexing with [] adds an empty list for an unknown id, so a check on written_.empty() holds
  // only in a test that has not indexed the map before.
  std::map<qint64, std::vector<std::optional<QString>>> written_;
};

// Eight signature bytes plus 64 zeros give 72 bytes. The length 8 is passed explicitly, and the
// result is no complete picture, so a fetched copy is recognised by its start and size.
const QByteArray kThumbnailPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, '\0');

// Only the first address yields a usable image. The other four each fail in a different way, and
// all must end with a frame from clip.mp4, so the caller gets a thumbnail either way.
TEST_F(DownloadThumbnailServiceTest, RemoteImagesAreKeptAndAnythingElseFallsBackToAFrame) {
  testing::LoopbackHttpServer server;
  server.addBody("/thumb.png", kThumbnailPng, "image/png");
  server.addBody("/page", "<!doctype html><html></html>", "text/html");
  // Begins with the same bytes as the good image and has the same content type, so its size,
  // 9,000,072 bytes, is what sets it apart.
  server.addBody("/huge.png", kThumbnailPng + QByteArray(9'000'000, 'x'), "image/png");
  // The redirect leaves HTTP for a local file address. The expected 4.jpg shows that the target is
  // not taken as the image.
  server.setRedirect("/to-file", "file:///etc/passwd");
  server.setStatus("/gone", 404);
  struct Case {
    qint64 id;
    QString address;
    QString expectedFile;
  };
  const std::vector<Case> cases{
      {1, server.url("/thumb.png"), "1.png"},
      {2, server.url("/page"), "2.jpg"},
      {3, server.url("/huge.png"), "3.jpg"},
      {4, server.url("/to-file"), "4.jpg"},
      {5, server.url("/gone"), "5.jpg"},
  };
  DownloadThumbnailService thumbnails = service();
  for (const Case& c : cases) {
    testing::awaitTask(thumbnails.ensureThumbnail(download(c.id, c.address)));
    // Must be fatal, because the next line reads element 0.
    ASSERT_EQ(written_[c.id].size(), 1u) << c.id;
    EXPECT_EQ(written_[c.id][0], QDir(folder_).filePath(c.expectedFile)) << c.id;
    EXPECT_TRUE(QFile::exists(QDir(folder_).filePath(c.expectedFile))) << c.id;
  }
  // The fetched image is stored byte for byte in length: 72 bytes in, 72 bytes on disk, with no
  // re-encoding.
  EXPECT_EQ(QFile(QDir(folder_).filePath("1.png")).size(), kThumbnailPng.size());
  // Nothing half-written stays behind, and no page was read past its declared size.
  EXPECT_EQ(QDir(folder_).entryList({"*.part*"}, QDir::Files), QStringList());
}

TEST_F(DownloadThumbnailServiceTest, TheFetchNamesTheBrandInItsUserAgent) {
  testing::LoopbackHttpServer server;
  server.addBody("/thumb.png", kThumbnailPng, "image/png");
  DownloadThumbnailService thumbnails = service();
  testing::awaitTask(thumbnails.ensureThumbnail(download(1, server.url("/thumb.png"))));
  const QList<testing::RecordedRequest> fetched = server.requestsFor("/thumb.png");
  ASSERT_EQ(fetched.size(), 1);
  // The header sent is compared with the brand of the running build, whichever that is. The two
  // checks after it resolve a brand by name, so both strings are pinned in every build.
  EXPECT_EQ(fetched[0].header("user-agent"), DownloadThumbnailService::userAgent(core::BrandConfig::current()));
  EXPECT_EQ(DownloadThumbnailService::userAgent(core::BrandConfig::resolve(core::Brand::tarnu)),
            "Mozilla/5.0 Tarnu-Thumbnail/1.0");
  EXPECT_EQ(DownloadThumbnailService::userAgent(core::BrandConfig::resolve(core::Brand::brantiko)),
            "Mozilla/5.0 Brantiko-Thumbnail/1.0");
}

TEST_F(DownloadThumbnailServiceTest, OneJobPerDownloadAndRecordedThumbnailsAreKeptOrCleared) {
  testing::LoopbackHttpServer server;
  server.addBody("/thumb.png", kThumbnailPng, "image/png");
  // The delay keeps the first job for download 7 busy while the second call for the same id
  // arrives; without it the first could finish before the two overlap.
  server.setDelay("/thumb.png", milliseconds(300));
  DownloadThumbnailService thumbnails = service();
  // Two calls for one download while its job runs: one job.
  testing::awaitTask(thumbnails.ensureThumbnails({download(7, server.url("/thumb.png")), download(7, server.url("/thumb.png"))}));
  EXPECT_EQ(written_[7].size(), 1u);
  EXPECT_EQ(server.requestCount("/thumb.png"), 1);

  downloads::DownloadEntity kept = download(8, server.url("/thumb.png"));
  // Relies on the step above having stored 7.png. The file belongs to another id, yet its
  // existence is enough: nothing is recorded for download 8.
  kept.localThumbnailPath = QDir(folder_).filePath("7.png");
  testing::awaitTask(thumbnails.ensureThumbnail(kept));
  EXPECT_TRUE(written_[8].empty());

  // Recorded but missing, with nothing to make it from: the record is cleared.
  downloads::DownloadEntity stale = download(9, std::nullopt, QStringLiteral("missing.mp4"));
  // This file is never created, there is no remote address, and missing.mp4 does not exist, so
  // every source is ruled out.
  stale.localThumbnailPath = QDir(folder_).filePath("9.jpg");
  testing::awaitTask(thumbnails.ensureThumbnail(stale));
  ASSERT_EQ(written_[9].size(), 1u);
  EXPECT_EQ(written_[9][0], std::nullopt);

  // The address is good, so the status alone keeps this download from getting a thumbnail. Nothing
  // is recorded, not even a cleared path.
  downloads::DownloadEntity unfinished = download(10, server.url("/thumb.png"));
  unfinished.status = downloads::DownloadStatus::downloading;
  testing::awaitTask(thumbnails.ensureThumbnail(unfinished));
  EXPECT_TRUE(written_[10].empty());
}

TEST_F(DownloadThumbnailServiceTest, ATikTokImageIsItsOwnThumbnail) {
  testing::LoopbackHttpServer server;
  server.addBody("/thumb.png", kThumbnailPng, "image/png");
  const auto made = testing::awaitTask(core::ProcessHelper::runDirect(
      QStringLiteral("ffmpeg"),
      {"-y", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=200x200", "-frames:v", "1", tempDir().filePath("post.png")}));
  ASSERT_TRUE(made.isSuccess() && made.dataOrThrow().exitCode == 0);
  // The entity also carries a working remote address. The request count of 0 at the end proves
  // that the local picture was preferred, not merely used after a failed fetch.
  downloads::DownloadEntity post = download(11, server.url("/thumb.png"), QStringLiteral("post.png"));
  post.sourceKind = QStringLiteral("tiktok_post");
  DownloadThumbnailService thumbnails = service();
  testing::awaitTask(thumbnails.ensureThumbnail(post));
  ASSERT_EQ(written_[11].size(), 1u);
  EXPECT_EQ(written_[11][0], QDir(folder_).filePath("11.jpg"));
  EXPECT_EQ(server.requestCount("/thumb.png"), 0);
}

TEST_F(DownloadThumbnailServiceTest, DeletingRemovesOnlyTheDownloadsFilesAndCancelsItsWaitingJob) {
  DownloadThumbnailService thumbnails = service();
  QDir().mkpath(folder_);
  // 123.jpg begins with the same digits as id 12, so deleting by bare prefix would remove it as
  // well. The .part file stands for a job that was cut short and must go with the rest.
  for (const char* name : {"12.jpg", "12.png", "12.part.jpg", "123.jpg"}) {
    QFile file(QDir(folder_).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  testing::awaitTask(thumbnails.deleteThumbnail(12, std::nullopt));
  EXPECT_EQ(QDir(folder_).entryList(QDir::Files), QStringList{"123.jpg"});

  // A job waiting behind a slow one is cancelled by the delete and leaves nothing.
  testing::LoopbackHttpServer server;
  server.addBody("/slow.png", kThumbnailPng, "image/png");
  server.setDelay("/slow.png", milliseconds(500));
  // A QCoro task starts running when it is called, so the 500 ms request is already under way when
  // the second job is queued and the delete arrives.
  QCoro::Task<> first = thumbnails.ensureThumbnail(download(20, server.url("/slow.png")));
  QCoro::Task<> second = thumbnails.ensureThumbnail(download(21, server.url("/slow.png")));
  testing::awaitTask(thumbnails.deleteThumbnail(21, std::nullopt));
  testing::awaitTask(std::move(first));
  // The cancelled job's task must still finish; a waiter left suspended would hang here.
  testing::awaitTask(std::move(second));
  EXPECT_EQ(written_[20].size(), 1u);
  EXPECT_TRUE(written_[21].empty());
  EXPECT_EQ(QDir(folder_).entryList({"21.*"}, QDir::Files), QStringList());
}

// The application closing the service while ffmpeg still works stops the job there: its waiter
// resumes, nothing is recorded and no frame of it is left running at exit.
TEST_F(DownloadThumbnailServiceTest, ClosingTheServiceEndsTheJobUnderWay) {
  testing::FakeTool hanging;
  hanging.argumentsFile = tempDir().filePath("ffmpeg-arguments");
  hanging.hang = true;
  hanging.hangLimit = std::chrono::seconds(120);
  const QString ffmpeg = testing::writeScriptTool(tempDir().path(), "ffmpeg-stand-in", hanging);
  const QString folder = folder_;
  // Held by pointer so that the test can destroy the service at a chosen moment, while the job is
  // still running.
  auto thumbnails = std::make_unique<DownloadThumbnailService>(
      [folder]() -> QCoro::Task<QString> { co_return folder; },
      [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; },
      [this](qint64 id, std::optional<QString> path) -> QCoro::Task<void> {
        written_[id].push_back(path);
        co_return;
      });
  bool ended = false;
  // Sets the flag once the job's waiter resumes. The lambda captures nothing and takes the task by
  // value, so the coroutine keeps what it needs after the lambda object is gone; only ended is
  // held by reference.
  [](QCoro::Task<> job, bool& done) -> QCoro::Task<> {
    co_await std::move(job);
    done = true;
  }(thumbnails->ensureThumbnail(download(30, std::nullopt)), ended);
  // The arguments file shows that the tool has started. Resetting earlier would close the service
  // before there was a process to stop.
  ASSERT_TRUE(testing::runUntil([&] { return QFile::exists(hanging.argumentsFile); }, std::chrono::seconds(10)));

  thumbnails.reset();
  ASSERT_TRUE(testing::runUntil([&] { return ended; }, std::chrono::seconds(20))) << "the job outlived its service";
  EXPECT_TRUE(written_.empty());
  EXPECT_EQ(QDir(folder_).entryList(QDir::Files), QStringList());
}

// The grab runs on one thread and reads only the picture, yet stores the very frame a plain
// ffmpeg run makes from the same position: the lists, library and player show what they showed.
TEST_F(DownloadThumbnailServiceTest, TheStoredFrameIsThePlainRunsFrame) {
  // The sound track gives the grab something to leave out. Keyframes are up to 60 frames, or 2
  // seconds at 30 fps, apart, so second 1 (frame 30) normally has to be decoded from an earlier
  // keyframe.
  const QString clip = tempDir().filePath("sound.mp4");
  const auto made = testing::awaitTask(core::ProcessHelper::runDirect(
      QStringLiteral("ffmpeg"),
      {"-y", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=3", "-f", "lavfi", "-i",
       "sine=frequency=440:d=3", "-c:v", "libx264", "-g", "60", "-c:a", "aac", clip}));
  ASSERT_TRUE(made.isSuccess() && made.dataOrThrow().exitCode == 0);
  // Makes the reference picture, 640 pixels wide. It uses EXPECT because a fatal assertion cannot
  // be used in a function that returns a value; an unreadable file gives an empty array.
  const auto plainFrame = [&](const QString& position) {
    const QString out = tempDir().filePath(QStringLiteral("plain-%1.jpg").arg(position));
    const auto ran = testing::awaitTask(core::ProcessHelper::runDirect(
        QStringLiteral("ffmpeg"),
        {"-v", "error", "-ss", position, "-i", clip, "-frames:v", "1", "-vf", "scale=640:-2", "-q:v", "3", "-y", out}));
    EXPECT_TRUE(ran.isSuccess() && ran.dataOrThrow().exitCode == 0);
    QFile file(out);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  DownloadThumbnailService thumbnails = service();
  testing::awaitTask(thumbnails.ensureThumbnail(download(40, std::nullopt, QStringLiteral("sound.mp4"))));
  ASSERT_EQ(written_[40].size(), 1u);
  ASSERT_EQ(written_[40][0], QDir(folder_).filePath("40.jpg"));
  QFile stored(QDir(folder_).filePath("40.jpg"));
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  const QByteArray picture = stored.readAll();
  // Checks for the start of a JPEG, so that two empty arrays cannot count as equal pictures.
  EXPECT_TRUE(picture.startsWith("\xFF\xD8\xFF"));
  EXPECT_EQ(picture, plainFrame(QStringLiteral("1")));

  // The arguments alone, for the other positions the service asks for.
  const QString position0 = tempDir().filePath("grab-0.jpg");
  const auto grabbed = testing::awaitTask(core::ProcessHelper::runDirect(
      QStringLiteral("ffmpeg"),
      DownloadThumbnailService::buildFfmpegThumbnailArguments(clip, position0, QStringLiteral("0"))));
  ASSERT_TRUE(grabbed.isSuccess() && grabbed.dataOrThrow().exitCode == 0);
  QFile first(position0);
  ASSERT_TRUE(first.open(QIODevice::ReadOnly));
  EXPECT_EQ(first.readAll(), plainFrame(QStringLiteral("0")));
  // Without a position the seek option is left out altogether. Only the argument list is built, so
  // these paths need not exist.
  EXPECT_FALSE(DownloadThumbnailService::buildFfmpegThumbnailArguments("/in.png", "/out.jpg", std::nullopt).contains("-ss"));
}

}  // namespace
}  // namespace app::media_output
