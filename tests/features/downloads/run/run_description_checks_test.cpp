// A download started from its link alone (no analysis ahead): the run's own description of the
// media gives the row its title and name and the link its kept analysis, and the checks on it
// (the room in the save folder, a duplicate the user does not want) stop the run before delivery.
// Real yt-dlp and ffmpeg over loopback, real database file.

#include "features/downloads/run/run_description_checks.h"

#include "core/utils/detached_task.h"
#include "features/downloads/public/domain/retry_download_plan.h"
#include "features/downloads/public/domain/services/extraction_failure_record.h"
#include "features/downloads/domain/usecases/start_run_test_support.h"
#include "features/downloads/run/ytdlp_runs.h"
#include "features/media_output/public/run/download_thumbnail_service.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

TEST(RunDescriptionChecksTest, TheExpectedSizeIsTheSelectionsOwnOrTheSumOfWhatItJoins) {
  struct Case {
    const char* name;
    QByteArray document;
    std::optional<qint64> expected;
  };
  const QList<Case> cases{
      {"its size", R"({"id":"a","filesize":1000,"filesize_approx":900})", 1000},
      {"its approximate size", R"({"id":"a","filesize":null,"filesize_approx":900.5})", 900},
      {"the joined formats", R"({"id":"a","filesize":5,"requested_formats":[{"filesize":700},{"filesize_approx":300}]})",
       1000},
      {"a joined format of unknown size", R"({"id":"a","requested_formats":[{"filesize":700},{"format_id":"140"}]})",
       std::nullopt},
      {"no size", R"({"id":"a"})", std::nullopt},
      {"no object", R"([1,2])", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunDescriptionChecks::expectedBytes(c.document), c.expected) << c.name;
  }
}

TEST(RunDescriptionChecksTest, ASaveFolderThatCannotHoldTheMediaFailsTheRunAsAFullDisk) {
  struct Case {
    const char* name;
    std::optional<qint64> free;
    QByteArray document;
    bool stops;
  };
  const QList<Case> cases{
      {"too little room", 999, R"({"id":"a","filesize":1000})", true},
      {"just enough", 1000, R"({"id":"a","filesize":1000})", false},
      {"room unknown", std::nullopt, R"({"id":"a","filesize":1000})", false},
      {"size unknown", 1, R"({"id":"a"})", false},
  };
  for (const Case& c : cases) {
    RunDescriptionChecks::Dependencies deps;
    deps.freeBytes = [free = c.free](QString) -> QCoro::Task<std::optional<qint64>> { co_return free; };
    RunDescriptionChecks checks(deps, {1, QStringLiteral("https://example.com/v.mp4"), QStringLiteral("/tmp"),
                                       QStringLiteral("mp4"), std::nullopt});
    const engines::YtDlpRunVerdict verdict = testing::awaitTask(checks.described(VideoInfo{}, c.document));
    EXPECT_EQ(verdict.stop, c.stops) << c.name;
    if (c.stops) {
      ASSERT_TRUE(verdict.failure) << c.name;
      EXPECT_EQ(verdict.failure->type, engines::YtDlpErrorType::diskFull) << c.name;
      EXPECT_EQ(verdict.failure->downloadErrorCode(), DownloadErrorCode::diskFull) << c.name;
    }
  }
}

class RunDescriptionDownloadTest : public testing::StartRunTest {
 protected:
  void SetUp() override {
    StartRunTest::SetUp();
    if (IsSkipped()) return;
    clips_ = &testing::MediaClips::shared();
    ASSERT_TRUE(clips_->ok()) << clips_->error;
    server_ = std::make_unique<testing::LoopbackHttpServer>(clips_->folder);
    ASSERT_TRUE(server_->isRunning());
    testing::awaitDone(ytDlp_->initialize());
    ASSERT_TRUE(ytDlp_->tools().ytDlpPath().has_value()) << "yt-dlp is not installed (./dev installs it)";
  }
  void TearDown() override {
    if (server_) server_->stop();
    StartRunTest::TearDown();
  }

  // A start decided from the link alone: its provisional title and name are the link's.
  DecidedDownloadStart linkOnlyStart(const QString& link) {
    DecidedDownloadStart start = ytdlpStart(link, link, QStringLiteral("Best Available"));
    start.describedByRun = true;
    return start;
  }

  const testing::MediaClips* clips_ = nullptr;
  std::unique_ptr<testing::LoopbackHttpServer> server_;
};

TEST_F(RunDescriptionDownloadTest, TheRowTakesTheTitleAndNameTheRunDescribesAndTheLinkKeepsItsAnalysis) {
  StartRunServices s = services(true);
  QList<std::pair<QString, VideoInfo>> kept;
  s.reports.rememberAnalysis = [&kept](QString link, VideoInfo info) { kept.append({link, info}); };
  useBranches(std::move(s));
  const QString link = server_->url(QStringLiteral("/clip.mp4"));
  const DownloadEntity created = startOk(linkOnlyStart(link));
  ASSERT_GT(created.id, 0);
  ASSERT_TRUE(settled(created.id, std::chrono::minutes(3)));
  EXPECT_EQ(column(created.id, QStringLiteral("status")), QStringLiteral("completed"))
      << column(created.id, "error_message").toStdString();
  EXPECT_EQ(column(created.id, QStringLiteral("title")), QStringLiteral("clip"));
  // Named as a start with an analysis names it: "<title> [<label>].<ext>".
  EXPECT_EQ(column(created.id, QStringLiteral("filename")), QStringLiteral("clip [Best Available].mp4"));
  EXPECT_EQ(QDir(saveFolder_).entryList(QDir::Files), QStringList{QStringLiteral("clip [Best Available].mp4")});
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(kept.first().first, link);
  EXPECT_EQ(kept.first().second.title, QStringLiteral("clip"));
  EXPECT_FALSE(kept.first().second.availableQualities.isEmpty());
}

TEST_F(RunDescriptionDownloadTest, ADuplicateTheUserDoesNotWantStopsTheRunBeforeAnythingIsDelivered) {
  useBranches(services(true));
  // The list's picture of the row, cached under its id and at the path the row names, as the
  // list's thumbnail service keeps it; a user's delete drops both.
  const QString pictures = tempDir().filePath(QStringLiteral("thumbnails"));
  ASSERT_TRUE(QDir().mkpath(pictures));
  auto thumbnails = std::make_shared<media_output::DownloadThumbnailService>(
      [pictures]() -> QCoro::Task<QString> { co_return pictures; },
      []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
      [](qint64, std::optional<QString>) -> QCoro::Task<void> { co_return; });
  QList<qint64> pictureDrops;
  repository_->ytDlpRuns().setWithdrawnCleanup([thumbnails, &pictureDrops](qint64 id, std::optional<QString> path) {
    pictureDrops.append(id);
    core::runDetached(thumbnails->deleteThumbnail(id, std::move(path)), QStringLiteral("[test] picture"));
  });
  const auto writePicture = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("picture") == 7;
  };
  QStringList cachedPictures;
  QList<std::pair<VideoInfo, QString>> asked;
  DecidedDownloadStart start = linkOnlyStart(server_->url(QStringLiteral("/clip.mp4")));
  start.keepDuplicate = [&](qint64 id, VideoInfo info, QString page) -> QCoro::Task<bool> {
    asked.append({info, page});
    cachedPictures = {QDir(pictures).filePath(QStringLiteral("%1.jpg").arg(id)),
                      tempDir().filePath(QStringLiteral("row-picture.webp"))};
    for (const QString& path : cachedPictures) EXPECT_TRUE(writePicture(path)) << path.toStdString();
    EXPECT_TRUE((co_await source_->fields().updateLocalThumbnailPath(id, cachedPictures.last())).isSuccess());
    co_return false;
  };
  const DownloadEntity created = startOk(std::move(start));
  ASSERT_GT(created.id, 0);
  // Not wanted beside the other download, it never was one: its row leaves the list as a row the
  // user deletes does.
  EXPECT_TRUE(pumpUntilTrue([&] { return column(created.id, QStringLiteral("history_visible")) == QLatin1String("0"); },
                            std::chrono::minutes(3)))
      << column(created.id, QStringLiteral("status")).toStdString();
  EXPECT_EQ(column(created.id, QStringLiteral("status")), QStringLiteral("cancelled"));
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(asked.first().first.title, QStringLiteral("clip"));
  EXPECT_EQ(asked.first().second, server_->url(QStringLiteral("/clip.mp4")));
  EXPECT_TRUE(QDir(saveFolder_).entryList(QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_EQ(pictureDrops, QList<qint64>{created.id});
  ASSERT_EQ(cachedPictures.size(), 2);
  EXPECT_TRUE(pumpUntilTrue(
      [&] { return !QFileInfo::exists(cachedPictures.first()) && !QFileInfo::exists(cachedPictures.last()); },
      std::chrono::seconds(30)))
      << "the withdrawn row's picture stays";
}

// Which media a row is of is noted in its stored plan when its run describes it, so that another
// link to the same media finds the row later: a site's own id, never the generic extractor's,
// which is only the file's name.
TEST_F(RunDescriptionDownloadTest, TheRowNotesInItsStoredPlanWhichMediaItsRunDescribed) {
  RetryDownloadPlan stored;
  stored.format = QStringLiteral("bv*+ba/b");
  stored.videoFormat = QStringLiteral("mp4");
  stored.describedByRun = true;
  const struct {
    const char* what;
    std::optional<QString> extractor;
    std::optional<QString> id;
    std::optional<QString> plan;
    std::optional<QString> noted;
  } cases[] = {
      {"a site's media", QStringLiteral("Vimeo"), QStringLiteral("76979871"), stored.toJsonString(),
       QStringLiteral("vimeo:76979871")},
      {"a file the generic extractor names", QStringLiteral("generic"), QStringLiteral("clip"), stored.toJsonString(),
       std::nullopt},
      {"no id", QStringLiteral("vimeo"), std::nullopt, stored.toJsonString(), std::nullopt},
      {"no yt-dlp plan", QStringLiteral("vimeo"), QStringLiteral("76979871"), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CreateDownloadRequest request;
    request.downloadMethod = QStringLiteral("ytdlp");
    request.filename = QStringLiteral("clip.mp4");
    request.platform = QStringLiteral("generic");
    request.savePath = saveFolder_;
    request.title = QStringLiteral("https://media.example/v/1.mp4");
    request.url = QStringLiteral("https://media.example/v/1.mp4");
    request.executionPlanJson = c.plan;
    const core::Result<DownloadEntity> created = awaitTask(repository_->createDownload(request));
    ASSERT_TRUE(created.isSuccess());
    const qint64 id = created.dataOrThrow().id;
    RunDescriptionChecks::Dependencies deps;
    deps.rows = repository_->rows();
    RunDescriptionChecks checks(deps, {id, request.url, saveFolder_, QStringLiteral("mp4"), std::nullopt});
    VideoInfo info;
    info.title = QStringLiteral("A described clip");
    info.extractor = c.extractor;
    info.mediaId = c.id;
    EXPECT_FALSE(awaitTask(checks.described(info, R"({"id":"76979871"})")).stop);
    EXPECT_EQ(column(id, QStringLiteral("title")), QStringLiteral("A described clip"));
    if (!c.plan) {
      const core::Result<DownloadEntity> row = awaitTask(repository_->rows()->getDownloadById(id));
      ASSERT_TRUE(row.isSuccess());
      EXPECT_EQ(row.dataOrThrow().executionPlanJson, std::nullopt);
      continue;
    }
    const QString text = column(id, QStringLiteral("execution_plan_json"));
    const std::optional<RetryDownloadPlan> read = RetryDownloadPlan::tryFromJsonString(text);
    ASSERT_TRUE(read) << text.toStdString();
    RetryDownloadPlan expected = stored;
    expected.mediaKey = c.noted;
    EXPECT_EQ(*read, expected) << text.toStdString();
  }
}

// A run that cannot read its link fails as an analysis of it would: its row is the record of a
// failed analysis of the link, which the clipboard history does not count as a download of it.
TEST_F(RunDescriptionDownloadTest, ARunThatNeverReadItsMediaIsRecordedAsAFailedAnalysisOfItsLink) {
  useBranches(services(true));
  const QString link = server_->url(QStringLiteral("/gone.mp4"));
  const DownloadEntity created = startOk(linkOnlyStart(link));
  ASSERT_GT(created.id, 0);
  ASSERT_TRUE(settled(created.id, std::chrono::minutes(3)));
  EXPECT_EQ(column(created.id, QStringLiteral("status")), QStringLiteral("failed"));
  const core::Result<DownloadEntity> row = awaitTask(repository_->rows()->getDownloadById(created.id));
  ASSERT_TRUE(row.isSuccess());
  EXPECT_TRUE(ExtractionFailureRecord::isRecordOf(row.dataOrThrow(), link)) << row.dataOrThrow().filename.toStdString();
  EXPECT_TRUE(ExtractionFailureRecord::isRecord(row.dataOrThrow()));
  EXPECT_TRUE(QDir(saveFolder_).entryList(QDir::Files | QDir::Hidden).isEmpty());

  // Once the link leads to a file, trying again names it from the title the run reads, not from
  // the record's name.
  QFile clip(clips_->mp4);
  ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
  server_->addBody(QStringLiteral("/gone.mp4"), clip.readAll(), "video/mp4");
  const core::Result<RetryStart> retried =
      awaitTask(repository_->retryDownload(created.id, false, false, std::nullopt));
  ASSERT_TRUE(retried.isSuccess());
  ASSERT_TRUE(pumpUntilTrue([&] { return column(created.id, QStringLiteral("status")) == QLatin1String("completed"); },
                            std::chrono::minutes(3)))
      << column(created.id, QStringLiteral("status")).toStdString() << " "
      << column(created.id, QStringLiteral("error_message")).toStdString();
  EXPECT_EQ(column(created.id, QStringLiteral("filename")), QStringLiteral("gone.mp4"));
  EXPECT_EQ(QDir(saveFolder_).entryList(QDir::Files), QStringList{QStringLiteral("gone.mp4")});
  EXPECT_TRUE(
      pumpUntilTrue([&] { return repository_->ytDlpRuns().runningStoredCount() == 0; }, std::chrono::minutes(1)));
}

}  // namespace
}  // namespace app::downloads
