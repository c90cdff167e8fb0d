#include "features/downloads/public/domain/usecases/start_download_usecase.h"

#include "core/errors/app_exception.h"
#include "core/l10n/localization_layer.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/domain/services/download_dispatch_guard.h"
#include "features/downloads/public/domain/services/playlist_context_holder.h"
#include "features/downloads/public/domain/usecases/playlist_download_service.h"
#include "features/engines/public/relay/adaptive_request_relay.h"
#include "features/engines/ytdlp/ytdlp_info_reader.h"
#include "features/engines/public/ytdlp/ytdlp_workspace.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"

#include <QCoro/QCoroTask>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace app::downloads {
namespace {

using testing::awaitTask;
using testing::messageOf;

class StartDownloadUseCaseTest : public testing::DownloadDataTest {
 protected:
  void SetUp() override {
    DownloadDataTest::SetUp();
    saveDir_ = tempDir().filePath(QStringLiteral("save"));
    ASSERT_TRUE(QDir().mkpath(saveDir_));
    DownloadRepositoryDependencies deps;
    deps.localDataSource = source_;
    deps.playlistContextHolder = playlists_;
    deps.vaultAdmission = std::make_shared<testing::OpenVaultAdmission>();
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    repository_ = std::make_shared<DownloadRepositoryImpl>(std::move(deps));
    build();
  }

  void TearDown() override {
    useCase_.reset();
    repository_.reset();
    DownloadDataTest::TearDown();
  }

  void build() {
    StartDownloadUseCase::Environment environment;
    environment.workspaceRoot = tempDir().filePath(QStringLiteral("work"));
    environment.machineIsArm64 = false;
    environment.ffmpegAvailable = [this]() -> QCoro::Task<bool> { co_return ffmpeg_; };
    environment.galleryDlAvailable = []() -> QCoro::Task<bool> { co_return false; };
    environment.remoteMediaBytes = [this](QString url, std::optional<double>, std::optional<QString>,
                                          std::optional<QString>) -> QCoro::Task<std::optional<qint64>> {
      remoteAsked_ << url;
      co_return remoteBytes_;
    };
    auto guard = std::make_shared<DownloadDispatchGuard>([this] { return wifiOnly_; },
                                                         [this]() -> QCoro::Task<bool> { co_return onWifi_; });
    useCase_ = std::make_unique<StartDownloadUseCase>(
        repository_, nullptr, nullptr, nullptr, nullptr, guard, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, [] { return 3; },
        [this](QString path) -> QCoro::Task<std::optional<qint64>> {
          probed_ << path;
          if (path.startsWith(tempDir().filePath(QStringLiteral("work")))) co_return tempFree_;
          co_return path.startsWith(saveDir_) || path.startsWith(QDir::homePath()) ? saveFree_ : tempFree_;
        },
        std::move(environment));
  }

  static VideoInfo info(const QString& url = QStringLiteral("https://example.test/watch/1")) {
    VideoInfo video;
    video.url = url;
    video.title = QStringLiteral("A clip: part 1/2");
    video.downloadMethod = QStringLiteral("ytdlp");
    video.duration = std::chrono::seconds(600);
    return video;
  }

  static Quality quality(const QString& key, const QString& label = QStringLiteral("720p"),
                         MediaType type = MediaType::video) {
    Quality q;
    q.qualityText = label;
    q.encryptedUrl = key;
    q.mediaType = type;
    q.vcodec = QStringLiteral("avc1.4d401f");
    q.acodec = QStringLiteral("mp4a.40.2");
    return q;
  }

  StartDownloadRequest request(const Quality& q, const VideoInfo& video = info()) {
    StartDownloadRequest r;
    r.info = video;
    r.quality = q;
    r.savePath = saveDir_;
    return r;
  }

  core::Result<DownloadEntity> start(StartDownloadRequest r, DownloadCreationContext context = {}) {
    return awaitTask(useCase_->call(std::move(r), std::move(context)));
  }

  qint64 rows() { return count(QStringLiteral("SELECT COUNT(*) FROM downloads")); }

  static std::optional<QString> dataOf(const core::Result<DownloadEntity>& result) {
    const core::ExceptionPtr error = result.exceptionOrNull();
    if (const auto* download = dynamic_cast<const core::DownloadException*>(error.get())) {
      if (const QString* text = download->data().asString()) return *text;
      return std::nullopt;
    }
    if (const auto* network = dynamic_cast<const core::NetworkException*>(error.get())) {
      if (const QString* text = network->data().asString()) return *text;
    }
    return std::nullopt;
  }

  QString saveDir_;
  std::shared_ptr<PlaylistContextHolder> playlists_ = std::make_shared<PlaylistContextHolder>();
  std::shared_ptr<DownloadRepositoryImpl> repository_;
  std::unique_ptr<StartDownloadUseCase> useCase_;
  bool wifiOnly_ = false;
  bool onWifi_ = true;
  bool ffmpeg_ = true;
  std::optional<qint64> saveFree_;
  std::optional<qint64> tempFree_;
  QStringList probed_;
  std::optional<qint64> remoteBytes_;
  QStringList remoteAsked_;
};

TEST_F(StartDownloadUseCaseTest, RefusalsCreateNoRowFolderOrProcess) {
  const QString file = tempDir().writeFile(QStringLiteral("a-file"), "x");
  const QString missing = tempDir().filePath(QStringLiteral("missing/deeper"));
  const QString link = tempDir().filePath(QStringLiteral("link"));
  ASSERT_TRUE(QFile::link(tempDir().filePath(QStringLiteral("elsewhere")), link));
  QDir().mkpath(tempDir().filePath(QStringLiteral("elsewhere")));

  struct Case {
    const char* name;
    std::function<void(StartDownloadRequest&)> change;
    QString message;  // the start of the refusal text
  };
  const Case cases[] = {
      {"one-shot POST queued",
       [](StartDownloadRequest& r) {
         r.adaptiveOneShotRequest = std::make_shared<AdaptiveOneShotRequest>();
         r.queueOnly = true;
       },
       QStringLiteral("A one-shot browser POST must start immediately")},
      {"gallery browser count 1", [](StartDownloadRequest& r) { r.quality = quality(QStringLiteral("gallerydl:browser:all:1")); },
       QStringLiteral("Unsupported gallery selection")},
      {"gallery browser count 97", [](StartDownloadRequest& r) { r.quality = quality(QStringLiteral("gallerydl:browser:all:97")); },
       QStringLiteral("Unsupported gallery selection")},
      {"gallery browser count text",
       [](StartDownloadRequest& r) { r.quality = quality(QStringLiteral("gallerydl:browser:all:x5")); },
       QStringLiteral("Unsupported gallery selection")},
      {"gallery-dl missing", [](StartDownloadRequest& r) { r.quality = quality(QStringLiteral("gallerydl:all:1")); },
       QStringLiteral("gallery-dl is not available")},
      {"one-part key", [](StartDownloadRequest& r) { r.quality = quality(QStringLiteral("ytdlp")); },
       QStringLiteral("Unsupported quality")},
      {"unknown kind", [](StartDownloadRequest& r) { r.quality = quality(QStringLiteral("ytdlp:whatever:1")); },
       QStringLiteral("Unsupported quality")},
      {"raw audio webm", [](StartDownloadRequest& r) { r.quality = quality(QStringLiteral("ytdlp:rawaudio:251:webm")); },
       QStringLiteral("Unsupported quality")},
      {"unknown engine", [](StartDownloadRequest& r) { r.quality = quality(QStringLiteral("https://x/y.mp4")); },
       QStringLiteral("Unsupported quality")},
      {"unsafe subtitle language",
       [](StartDownloadRequest& r) { r.quality = quality(QStringLiteral("ytdlp:subtitle:../../x")); },
       QStringLiteral("Unsupported subtitle language")},
      {"reversed section",
       [](StartDownloadRequest& r) {
         r.sectionStartTime = std::chrono::seconds(30);
         r.sectionEndTime = std::chrono::seconds(10);
       },
       QStringLiteral("The section must end after it starts.")},
      {"reversed chapter range",
       [](StartDownloadRequest& r) {
         r.selectedChapterRanges = QList<ChapterRange>{{std::chrono::seconds(5), std::chrono::seconds(1)}};
       },
       QStringLiteral("Every chapter range")},
      {"cookie text of megabytes",
       [](StartDownloadRequest& r) { r.cookiesNetscapeContent = QString(2 << 20, QLatin1Char('a')); },
       QStringLiteral("The browser cookies")},
      {"browser name with a line break",
       [](StartDownloadRequest& r) { r.cookiesFromBrowser = QStringLiteral("firefox\n--exec"); },
       QStringLiteral("The cookie source is invalid.")},
      {"cookie file with a line break",
       [](StartDownloadRequest& r) { r.cookiesFile = QStringLiteral("/tmp/c.txt\r"); },
       QStringLiteral("The cookie source is invalid.")},
      {"relative folder", [](StartDownloadRequest& r) { r.savePath = QStringLiteral("videos"); },
       QStringLiteral("The download folder must be an absolute path.")},
      {"folder with ..", [this](StartDownloadRequest& r) { r.savePath = saveDir_ + QStringLiteral("/../save"); },
       QStringLiteral("The download folder must not contain")},
      {"folder is a file", [file](StartDownloadRequest& r) { r.savePath = file; },
       QStringLiteral("The download folder is not a folder.")},
      {"folder is missing", [missing](StartDownloadRequest& r) { r.savePath = missing; },
       QStringLiteral("The download folder does not exist.")},
      {"folder is a link", [link](StartDownloadRequest& r) { r.savePath = link; },
       QStringLiteral("The download folder is a link to another place.")},
  };
  for (const Case& c : cases) {
    StartDownloadRequest r = request(quality(QStringLiteral("ytdlp:best:mp4"), QStringLiteral("Best Available")));
    c.change(r);
    const core::Result<DownloadEntity> result = start(std::move(r));
    ASSERT_TRUE(result.isFailure()) << c.name;
    EXPECT_TRUE(messageOf(result).startsWith(c.message)) << c.name << ": " << messageOf(result).toStdString();
  }
  EXPECT_EQ(rows(), 0);
  EXPECT_FALSE(QFileInfo::exists(missing));
  EXPECT_FALSE(QFileInfo::exists(tempDir().filePath(QStringLiteral("work"))));
  EXPECT_TRUE(probed_.isEmpty()) << "refused before the disk was asked";

  if (::geteuid() != 0) {
    const QString readOnly = tempDir().filePath(QStringLiteral("read-only"));
    QDir().mkpath(readOnly);
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    StartDownloadRequest r = request(quality(QStringLiteral("ytdlp:best:mp4")));
    r.savePath = readOnly;
    EXPECT_EQ(messageOf(start(std::move(r))), QStringLiteral("No write permission to download folder"));
    EXPECT_EQ(rows(), 0);
  }
}

TEST_F(StartDownloadUseCaseTest, WifiOnlyAndDiskSpaceRefusalsCarryTheirCodes) {
  wifiOnly_ = true;
  onWifi_ = false;
  const core::Result<DownloadEntity> offWifi = start(request(quality(QStringLiteral("ytdlp:720p"))));
  ASSERT_TRUE(offWifi.isFailure());
  EXPECT_NE(dynamic_cast<const core::NetworkException*>(offWifi.exceptionOrNull().get()), nullptr);
  EXPECT_EQ(dataOf(offWifi), QStringLiteral("wifi_only_required"));
  // A parked download dispatches nothing, so the rule does not hold it back.
  StartDownloadRequest parked = request(quality(QStringLiteral("ytdlp:720p")));
  parked.queueOnly = true;
  const core::Result<DownloadEntity> queued = start(std::move(parked));
  ASSERT_TRUE(queued.isSuccess()) << messageOf(queued).toStdString();
  EXPECT_EQ(queued.dataOrThrow().status, DownloadStatus::queued);
  wifiOnly_ = false;

  // 600 s at 5000 kbit/s: 375,000,000 bytes in the save folder, twice that in the workspace.
  Quality big = quality(QStringLiteral("ytdlp:720p"));
  big.tbr = 5000;
  saveFree_ = 1'000;
  const core::Result<DownloadEntity> saveShort = start(request(big));
  EXPECT_EQ(dataOf(saveShort), QStringLiteral("insufficient_disk_space"));
  EXPECT_TRUE(messageOf(saveShort).contains(saveDir_)) << messageOf(saveShort).toStdString();
  EXPECT_TRUE(probed_.contains(tempDir().filePath(QStringLiteral("work"))));

  saveFree_ = 400'000'000;
  tempFree_ = 700'000'000;
  const core::Result<DownloadEntity> tempShort = start(request(big));
  EXPECT_EQ(dataOf(tempShort), QStringLiteral("insufficient_disk_space"));
  EXPECT_TRUE(messageOf(tempShort).contains(tempDir().filePath(QStringLiteral("work"))));
  EXPECT_EQ(rows(), 1) << "only the parked download exists";

  // Free space nobody can tell lets the start go on.
  saveFree_.reset();
  tempFree_.reset();
  EXPECT_TRUE(start(request(big)).isSuccess());
  EXPECT_EQ(rows(), 2);
}

// A save folder on another disk than the workspace root gets its workspace beside it: that disk
// must hold the transfer and the output, and the refusal names it.
TEST_F(StartDownloadUseCaseTest, ASaveFolderOnAnotherDiskMustHoldTheWorkspaceToo) {
  QTemporaryDir other(QStringLiteral("/dev/shm/start-preflight-XXXXXX"));
  struct stat here {}, there {};
  if (!other.isValid() || ::stat(QFile::encodeName(tempDir().path()).constData(), &here) != 0 ||
      ::stat(QFile::encodeName(other.path()).constData(), &there) != 0 || here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  saveDir_ = other.path();
  const QString beside = QDir(saveDir_).filePath(engines::YtDlpWorkspace::besideRootName());
  // 600 s at 5000 kbit/s: 375,000,000 bytes of output, twice that while the workspace holds both.
  Quality big = quality(QStringLiteral("ytdlp:720p"));
  big.tbr = 5000;
  saveFree_ = 500'000'000;
  tempFree_ = 10'000'000'000;
  const core::Result<DownloadEntity> refused = start(request(big));
  EXPECT_EQ(dataOf(refused), QStringLiteral("insufficient_disk_space"));
  EXPECT_TRUE(messageOf(refused).contains(saveDir_)) << messageOf(refused).toStdString();
  EXPECT_TRUE(probed_.contains(beside)) << probed_.join(QLatin1Char(' ')).toStdString();
  EXPECT_FALSE(probed_.contains(tempDir().filePath(QStringLiteral("work"))));
  EXPECT_EQ(rows(), 0);

  saveFree_ = 800'000'000;
  EXPECT_TRUE(start(request(big)).isSuccess());
  EXPECT_EQ(rows(), 1);
}

// yt-dlp tells no size for a direct file or an HLS playlist; the server's figure keeps such a
// start from filling a disk, and the refusal names the disk that is short.
TEST_F(StartDownloadUseCaseTest, LinksWithoutAnAnalysedSizeAreMeasuredAtTheServer) {
  constexpr qint64 kMiB = 1 << 20;
  const QString downloads = QDir::homePath() + QStringLiteral("/Downloads");
  ASSERT_TRUE(QDir().mkpath(downloads));
  const QString work = tempDir().filePath(QStringLiteral("work"));
  const auto expectedShort = [](const QString& location, const char* free, const char* needed) {
    return l10n::translate(QStringLiteral("home.notEnoughSpaceOnDisk"),
                           {{QStringLiteral("location"), location},
                            {QStringLiteral("available"), QString::fromLatin1(free)},
                            {QStringLiteral("required"), QString::fromLatin1(needed)}});
  };
  VideoInfo direct = info(QStringLiteral("https://cdn.example.test/media/film.mp4"));
  direct.extractor = QStringLiteral("generic");
  direct.duration.reset();
  VideoInfo site = info();
  site.extractor = QStringLiteral("youtube");
  Quality best = quality(QStringLiteral("ytdlp:best:mp4"), QStringLiteral("Best Available"));
  best.vcodec.reset();
  best.acodec.reset();
  Quality sized = best;
  sized.filesizeBytes = 10 * kMiB;

  struct Case {
    const char* name;
    VideoInfo video;
    Quality quality;
    std::optional<qint64> remote;
    std::optional<qint64> saveFree;
    std::optional<qint64> tempFree;
    bool asks;
    QString refusal;  // empty: the start goes on
  };
  const std::vector<Case> cases{
      {"direct file, save disk short", direct, best, 203 * kMiB, 180 * kMiB, 4096 * kMiB, true,
       QStringLiteral("Not enough space on the disk of ~/Downloads: 180 MB free, about 203 MB needed")},
      {"direct file, workspace short", direct, best, 203 * kMiB, 4096 * kMiB, 300 * kMiB, true,
       expectedShort(work, "300 MB", "406 MB")},
      {"direct file that fits", direct, best, 203 * kMiB, 4096 * kMiB, 4096 * kMiB, true, QString()},
      {"server tells nothing", direct, best, std::nullopt, 1 * kMiB, 1 * kMiB, true, QString()},
      {"analysed size stands", direct, sized, 203 * kMiB, 100 * kMiB, 4096 * kMiB, false, QString()},
      {"site link is not asked", site, best, 203 * kMiB, 4096 * kMiB, 4096 * kMiB, false, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remoteAsked_.clear();
    remoteBytes_ = c.remote;
    saveFree_ = c.saveFree;
    tempFree_ = c.tempFree;
    const qint64 before = rows();
    StartDownloadRequest r = request(c.quality, c.video);
    r.savePath = downloads;
    const core::Result<DownloadEntity> started = start(std::move(r));
    EXPECT_EQ(remoteAsked_, c.asks ? QStringList{c.video.url} : QStringList());
    if (c.refusal.isEmpty()) {
      EXPECT_TRUE(started.isSuccess()) << messageOf(started).toStdString();
      EXPECT_EQ(rows(), before + 1);
      continue;
    }
    ASSERT_TRUE(started.isFailure());
    EXPECT_EQ(dataOf(started), QStringLiteral("insufficient_disk_space"));
    EXPECT_EQ(messageOf(started), c.refusal);
    EXPECT_EQ(rows(), before) << "nothing was recorded, so nothing is transferred";
  }
  EXPECT_EQ(expectedShort(QStringLiteral("~/Downloads"), "180 MB", "203 MB"),
            QStringLiteral("Not enough space on the disk of ~/Downloads: 180 MB free, about 203 MB needed"));
}

TEST_F(StartDownloadUseCaseTest, DecidedStartsAreStoredWithTheirPlansAndRunContext) {
  // Audio converted at a known rate: the label names it; the plan extracts audio.
  StartDownloadRequest audio = request(quality(QStringLiteral("ytdlp:audio:mp3"), QStringLiteral("Audio"), MediaType::audio));
  audio.audioBitrateKbps = 192;
  audio.proxyUrl = QStringLiteral("http://user:secret@127.0.0.1:3128");
  const DownloadEntity audioRow = start(std::move(audio)).dataOrThrow();
  EXPECT_EQ(audioRow.qualityLabel, QStringLiteral("MP3 · 192kbps"));
  EXPECT_EQ(audioRow.engine, DownloadEngine::ytdlp);
  EXPECT_EQ(audioRow.status, DownloadStatus::pending);
  EXPECT_TRUE(audioRow.filename.endsWith(QStringLiteral(".mp3")));
  EXPECT_FALSE(audioRow.filename.contains(QLatin1Char('/')));
  const std::optional<RetryDownloadPlan> audioPlan = RetryDownloadPlan::tryFromJsonString(*audioRow.executionPlanJson);
  ASSERT_TRUE(audioPlan);
  EXPECT_TRUE(audioPlan->extractAudio);
  EXPECT_EQ(audioPlan->audioFormat, QStringLiteral("mp3"));
  EXPECT_FALSE(audioRow.executionPlanJson->contains(QStringLiteral("secret"))) << "no proxy password is stored";

  // A video-only raw stream gets audio merged in; the container rules apply.
  Quality videoOnly = quality(QStringLiteral("ytdlp:raw:137"), QStringLiteral("1080p"));
  videoOnly.isVideoOnly = true;
  videoOnly.acodec = QStringLiteral("none");
  StartDownloadRequest video = request(videoOnly);
  video.containerFormatPreference = settings::ContainerFormatPreference::mkv;
  const auto scoped = PlaylistContextHolder::runScoped(video.info.url,
                                                       {QStringLiteral("batch_7"), QStringLiteral("Batch"), 2});
  DownloadCreationContext context = DownloadSourceIdentityContext::forTikTokPost(
      QStringLiteral("https://www.tiktok.com/@u/video/42"), DownloadCreationContext{.playlistContexts = scoped});
  const DownloadEntity videoRow = start(std::move(video), context).dataOrThrow();
  const RetryDownloadPlan videoPlan = *RetryDownloadPlan::tryFromJsonString(*videoRow.executionPlanJson);
  EXPECT_EQ(videoPlan.format, QStringLiteral("137+bestaudio/137"));
  EXPECT_EQ(videoPlan.videoFormat, QStringLiteral("mkv"));
  EXPECT_EQ(videoPlan.remuxVideo, QStringLiteral("mkv"));
  EXPECT_EQ(videoPlan.targetVideoHeight, 1080);
  EXPECT_EQ(videoRow.playlistId, QStringLiteral("batch_7"));
  EXPECT_EQ(videoRow.playlistIndex, 2);
  EXPECT_EQ(videoRow.sourceKind, QStringLiteral("tiktok_post"));
  EXPECT_EQ(videoRow.sourceId, QStringLiteral("42"));
  EXPECT_TRUE(scoped->isEmpty()) << "the run's entry was taken by its row";

  // Without ffmpeg a container that needs conversion falls back to MKV, and the caller hears it.
  ffmpeg_ = false;
  QStringList warnings;
  StartDownloadRequest avi = request(quality(QStringLiteral("ytdlp:720p")));
  avi.containerFormatPreference = settings::ContainerFormatPreference::avi;
  avi.onContainerChangeWarning = [&warnings](const QString& text) { warnings << text; };
  const DownloadEntity aviRow = start(std::move(avi)).dataOrThrow();
  EXPECT_EQ(RetryDownloadPlan::tryFromJsonString(*aviRow.executionPlanJson)->videoFormat, QStringLiteral("mkv"));
  ASSERT_EQ(warnings.size(), 1);
  EXPECT_TRUE(warnings[0].contains(QStringLiteral("AVI")));
  StartDownloadRequest explicitAvi = request(quality(QStringLiteral("ytdlp:720p")));
  explicitAvi.containerFormatPreference = settings::ContainerFormatPreference::avi;
  explicitAvi.preserveExplicitContainer = true;
  EXPECT_EQ(RetryDownloadPlan::tryFromJsonString(*start(std::move(explicitAvi)).dataOrThrow().executionPlanJson)->videoFormat,
            QStringLiteral("avi"));

  // A subtitle, a browser gallery of 96 items and a one-shot POST each take their own engine.
  const DownloadEntity subtitle =
      start(request(quality(QStringLiteral("ytdlp:subtitle:auto:de"), QStringLiteral("German"), MediaType::subtitle)))
          .dataOrThrow();
  EXPECT_EQ(subtitle.engine, DownloadEngine::ytdlpSubtitle);
  const RetryDownloadPlan subtitlePlan = *RetryDownloadPlan::tryFromJsonString(*subtitle.executionPlanJson);
  EXPECT_TRUE(subtitlePlan.skipDownload);
  EXPECT_EQ(subtitlePlan.extras.subtitlesLanguages, QStringList{QStringLiteral("de")});
  EXPECT_TRUE(subtitlePlan.autoSubsOnly);
  EXPECT_EQ(start(request(quality(QStringLiteral("gallerydl:browser:all:96"), QStringLiteral("All"), MediaType::image)))
                .dataOrThrow()
                .engine,
            DownloadEngine::galleryDl);
  StartDownloadRequest post = request(quality(QStringLiteral("ytdlp:best:mp4")));
  post.adaptiveOneShotRequest = std::make_shared<AdaptiveOneShotRequest>();
  EXPECT_EQ(start(std::move(post)).dataOrThrow().engine, DownloadEngine::ytdlpPostOnce);
}

// An analysed start notes in its stored plan which media it is of, so that another link to the
// same media finds the row; the generic extractor's id is only a file's name and names nothing.
TEST_F(StartDownloadUseCaseTest, AnAnalysedStartNotesWhichMediaItIsOf) {
  const struct {
    const char* extractor;
    const char* id;
    std::optional<QString> noted;
  } cases[] = {{"youtube", "AbCdEfGhIjK", QStringLiteral("youtube:AbCdEfGhIjK")},
               {"Vimeo", "76979871", QStringLiteral("vimeo:76979871")},
               {"generic", "clip", std::nullopt},
               {"youtube", "", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extractor);
    VideoInfo video = info();
    video.extractor = QString::fromLatin1(c.extractor);
    video.mediaId = QString::fromLatin1(c.id);
    const DownloadEntity row = start(request(quality(QStringLiteral("ytdlp:720p")), video)).dataOrThrow();
    const std::optional<RetryDownloadPlan> plan =
        RetryDownloadPlan::tryFromJsonString(column(row.id, QStringLiteral("execution_plan_json")));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->mediaKey, c.noted);
  }
}

TEST(StartDownloadUseCaseStaticsTest, OutputTemplatesAndGalleryCounts) {
  EXPECT_EQ(StartDownloadUseCase::outputTemplateFor(QStringLiteral("100% clip.v2.mp4"), QStringLiteral("%(title)s.%(ext)s")),
            QStringLiteral("100%% clip.v2.%(ext)s"));
  EXPECT_EQ(StartDownloadUseCase::outputTemplateFor(QStringLiteral("clip.mp4"), QStringLiteral("%(id)s.%(ext)s")),
            QStringLiteral("%(id)s.%(ext)s"));
  for (const char* key : {"gallerydl:browser:all:2", "gallerydl:browser:all:96", "gallerydl:browser:1", "ytdlp:best"}) {
    EXPECT_TRUE(StartDownloadUseCase::isAcceptedGalleryBrowserKey(QString::fromLatin1(key))) << key;
  }
  for (const char* key : {"gallerydl:browser:all:1", "gallerydl:browser:all:97", "gallerydl:browser:all:",
                          "gallerydl:browser:all:002", "gallerydl:browser:all:-5"}) {
    EXPECT_FALSE(StartDownloadUseCase::isAcceptedGalleryBrowserKey(QString::fromLatin1(key))) << key;
  }
}

TEST_F(StartDownloadUseCaseTest, CompletedPlaylistDownloadsAreFoundOnStoredRows) {
  const QString selection = sourcePlaylistSelectionId(QStringLiteral("yt_PL1"), {QStringLiteral("https://youtu.be/a")});
  const auto stamped = [&](NewDownloadRow& row) { row.sourceSelectionId = selection; };
  const qint64 inSelection = insertRow(DownloadStatus::completed, QStringLiteral("https://youtu.be/a"), stamped);
  insertRow(DownloadStatus::completed, QStringLiteral("https://www.youtube.com/watch?v=a&si=x"));
  insertRow(DownloadStatus::failed, QStringLiteral("https://www.youtube.com/watch?v=b"));
  const QList<DownloadEntity> stored = awaitTask(repository_->rows()->getAllDownloads()).dataOrThrow();
  const QStringList links = PlaylistDownloadService::deduplicateUrls(
      {QStringLiteral("https://www.youtube.com/watch?v=a"), QStringLiteral("https://youtu.be/a?si=1"),
       QStringLiteral("https://www.youtube.com/watch?v=b")});
  EXPECT_EQ(links.size(), 2);
  EXPECT_EQ(PlaylistDownloadService::completedDownloadIdsFor(links, stored, selection), QList<qint64>{inSelection});
}

// Real tools end to end: yt-dlp analyses the loopback HLS ladder, the start stores its plan for
// the chosen rung, and that plan's selector makes yt-dlp deliver exactly that height.
TEST_F(StartDownloadUseCaseTest, StoredPlanOfALadderRungDeliversThatHeight) {
  const QString ytDlp = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
  if (ytDlp.isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
  const testing::MediaClips& clips = testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  testing::LoopbackHttpServer server(clips.folder);
  const QString master = server.url(QLatin1Char('/') + clips.relativePath(clips.hlsMaster));
  const auto run = [&](const QStringList& arguments) {
    QProcess process;
    process.start(ytDlp, QStringList{QStringLiteral("--no-config"), QStringLiteral("--no-cache-dir")} + arguments);
    process.waitForFinished(120000);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
  };
  const VideoInfo analysed = engines::YtDlpInfoReader::read(run({QStringLiteral("-J"), master}), master).dataOrThrow();
  std::optional<Quality> rung;
  for (const Quality& q : analysed.availableQualities) {
    if (q.qualityText == QStringLiteral("240p")) rung = q;
  }
  ASSERT_TRUE(rung) << "the ladder offers 240p";

  const DownloadEntity row = start(request(*rung, analysed)).dataOrThrow();
  const RetryDownloadPlan plan = *RetryDownloadPlan::tryFromJsonString(*row.executionPlanJson);
  QStringList arguments{QStringLiteral("-s"), QStringLiteral("--print"), QStringLiteral("height"),
                        QStringLiteral("-f"), *plan.format};
  if (plan.sortOptions) arguments << QStringLiteral("-S") << *plan.sortOptions;
  EXPECT_EQ(run(arguments << row.url).trimmed(), QByteArray("240"));

  // The best choice under a 240 bound and the 240 height kind pick the same rung.
  for (const char* key : {"ytdlp:240p"}) {
    const DownloadEntity keyed = start(request(quality(QString::fromLatin1(key), QStringLiteral("240p")), analysed)).dataOrThrow();
    const RetryDownloadPlan keyedPlan = *RetryDownloadPlan::tryFromJsonString(*keyed.executionPlanJson);
    QStringList keyedArguments{QStringLiteral("-s"), QStringLiteral("--print"), QStringLiteral("height"),
                               QStringLiteral("-f"), *keyedPlan.format};
    if (keyedPlan.sortOptions) keyedArguments << QStringLiteral("-S") << *keyedPlan.sortOptions;
    EXPECT_EQ(run(keyedArguments << keyed.url).trimmed(), QByteArray("240")) << key;
  }
}

// The engine's relay takes the browser's POST over once: the body leaves this object wiped, and a
// second attempt of the same download finds nothing to send.
TEST(AdaptiveOneShotRequestTest, IsHandedToTheRelayOnceAndWipedHere) {
  AdaptiveOneShotRequest post;
  post.method = QStringLiteral("POST");
  post.url = QStringLiteral("https://media.example/manifest");
  post.body = QByteArray("token=secret");
  post.manifestHint = engines::relay::AdaptiveManifestHint::dash;
  const std::shared_ptr<engines::relay::AdaptiveOneShotRequest> taken = post.takeForRelay();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->url(), "https://media.example/manifest");
  EXPECT_EQ(taken->manifestHint(), engines::relay::AdaptiveManifestHint::dash);
  EXPECT_FALSE(taken->consumed());
  const std::vector<unsigned char> body = taken->consume();
  EXPECT_EQ(std::string(body.begin(), body.end()), "token=secret");
  EXPECT_TRUE(post.body.isEmpty());
  EXPECT_EQ(post.takeForRelay(), nullptr);

  // Without a manifest kind, or with a link the relay refuses, there is nothing to replay.
  AdaptiveOneShotRequest unknownKind;
  unknownKind.url = post.url;
  unknownKind.body = QByteArray("x");
  EXPECT_EQ(unknownKind.takeForRelay(), nullptr);
  EXPECT_TRUE(unknownKind.body.isEmpty());
  AdaptiveOneShotRequest badLink;
  badLink.url = QStringLiteral("ftp://media.example/manifest");
  badLink.manifestHint = engines::relay::AdaptiveManifestHint::hls;
  EXPECT_EQ(badLink.takeForRelay(), nullptr);
}

}  // namespace
}  // namespace app::downloads
