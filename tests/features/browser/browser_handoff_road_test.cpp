// Browser hand-offs over the application's real download road: the container's start use case,
// yt-dlp and ffmpeg against clips served from loopback, the database file and its intent journal.
// A direct clip goes with the recipe's Referer and the page's cookies (and its subtitle inventory
// reads the clip through a private cookie file), a resolved pair of streams downloads without the
// page being asked, and a retried hand-off is restored from the journal with the same Referer and
// cookie.

#include <gtest/gtest.h>

#include "app/di/app_container.h"
#include "support/quiet_stand_ins.h"
#include "app/wiring/browser_handoff_wiring.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "features/browser/domain/browser_envelope_fixtures.h"
#include "features/browser/data/browser_intent_journal.h"
#include "features/browser/data/services/browser_secret_storage.h"
#include "features/browser/data/services/browser_session_cookie_vault.h"
#include "features/browser/domain/services/browser_download_intent_materializer.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/domain/services/download_referer_holder.h"
#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"
#include "features/downloads/public/domain/usecases/start_download_usecase.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/settings/public/presets/format_preset_extended.h"
#include "features/settings/settings_test_support.h"
#include "support/await_task.h"
#include "support/child_runs.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <sys/stat.h>

namespace app::browser {
namespace {

using namespace app::browser::testing;
using app::testing::awaitTask;
using downloads::DownloadEntity;

double probedDuration(const QString& file) {
  QProcess probe;
  probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                          QStringLiteral("format=duration"), QStringLiteral("-of"),
                                          QStringLiteral("default=nw=1:nk=1"), file});
  probe.waitForFinished(60000);
  return probe.readAllStandardOutput().trimmed().toDouble();
}

constexpr char kCookieName[] = "sid";
constexpr char kCookieValue[] = "page-session-7";

class BrowserHandoffRoadTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (QStandardPaths::findExecutable(QStringLiteral("yt-dlp")).isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
    ASSERT_TRUE(app::testing::MediaClips::shared().ok()) << app::testing::MediaClips::shared().error;
    ASSERT_TRUE(server_.isRunning());
    folder_ = tempDir().filePath(QStringLiteral("Downloads"));
    ASSERT_TRUE(QDir().mkpath(folder_));
    extractRoot_ = tempDir().filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(extractRoot_));
    const QString preferences = tempDir().filePath(QStringLiteral("preferences.json"));
    // No automatic retries: the retry here is the test's own.
    settings::testing::writeFile(preferences, R"({"settings_auto_retry_enabled": false, "settings_download_path": ")" +
                                                  folder_.toUtf8() + "\"}");
    core::AppContainer::Inputs inputs;
    inputs.preferences = settings::testing::openStore(preferences);
    inputs.telemetryPolicy = std::make_shared<app::testing::QuietTelemetryPolicy>();
    inputs.telemetryStore = std::make_shared<app::testing::QuietTelemetryStore>();
    inputs.proxySink = std::make_shared<app::testing::IgnoringProxySink>();
    core::AppContainer::Overrides overrides;
    overrides.databaseExecutor = database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("app.db")),
                                                                 database::holdWalIndexInProcess);
    overrides.secureStorage = std::make_shared<core::InMemorySecureStorage>();
    overrides.browserSecretStorage = vaultStorage_;
    const QString engineRoot = tempDir().filePath(QStringLiteral("engine"));
    overrides.adjustDownloads = [engineRoot, this](downloads::DownloadsQueueInputs& road) {
      road.runs.ytDlpWorkspaceRoot = engineRoot;
      // With a vault of its own the container's restorer reads the credentials from there.
      if (vaultStorage_) return;
      // The session cookie vault's part: the page's cookies of the intent, kept since the hand-off.
      road.browser.browserRecipeRestorer = home::browserRecipeRestorerOver(
          road.shared.database,
          [this](QString intentId, QString) -> QCoro::Task<core::Result<std::optional<BrowserRecipeCredentials>>> {
            askedCredentials_.append(intentId);
            BrowserRecipeCredentials credentials;
            credentials.cookies = cookieText();
            co_return core::Result<std::optional<BrowserRecipeCredentials>>::success(credentials);
          });
    };
    auto created = core::AppContainer::create(inputs, overrides);
    ASSERT_TRUE(created.isSuccess()) << created.toString().toStdString();
    container_ = std::move(created).dataOrThrow();
    settings::SettingsNotifier* notifier = &container_->settings().notifier();
    ASSERT_TRUE(settings::testing::waitUntil([notifier] { return notifier->isLoaded(); }));
    static_cast<void>(awaitTask(container_->tools().binaryManager().initialize()));

    deps_ = home::browserMaterializerDependencies(*container_);
    deps_.library.libraryMode = false;
    deps_.folders.temporaryFolder = extractRoot_;
    // Plain files, so that what arrives is what was served.
    preset_.embedThumbnail = false;
    preset_.embedMetadata = false;
    preset_.embedChapters = false;
    deps_.configuration.activePreset = [this] { return preset_; };
  }

  void TearDown() override {
    if (container_) {
      app::testing::runFor(std::chrono::milliseconds(300));
      EXPECT_TRUE(awaitTask(container_->database().close()).isSuccess());
      container_.reset();
    }
  }

  QString cookieText() const {
    return QStringLiteral("# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\t%1\t%2\n")
        .arg(QString::fromLatin1(kCookieName), QString::fromLatin1(kCookieValue));
  }

  // A direct MP4 of this server with the page as the recipe's Referer.
  Json directClip(const QString& path) const {
    Json handoff = directHandoff();
    at(handoff, "/intent/recipeCompatibility/requiredDownloaderCapabilities") =
        Json::array({"direct-download-v1", "stream-copy-v1"});
    at(handoff, "/recipe/sourceUrl") = server_.url(path).toStdString();
    at(handoff, "/recipe/pageUrl") = server_.url(QStringLiteral("/watch/1")).toStdString();
    at(handoff, "/recipe/headers") = Json::object({{"Referer", server_.url(QStringLiteral("/watch/1")).toStdString()}});
    return handoff;
  }

  core::Result<DownloadEntity> materialize(const Json& handoff, std::optional<QString> cookies,
                                           BrowserHeaderScopes scopes = {}) {
    const BrowserDownloadIntentMaterializer materializer(deps_);
    return awaitTask(materializer.materialize(envelopeOf(handoff), std::move(cookies), std::move(scopes)),
                     std::chrono::seconds(120));
  }

  DownloadEntity settled(qint64 id) {
    std::optional<DownloadEntity> row;
    const QStringList terminal{QStringLiteral("completed"), QStringLiteral("failed"), QStringLiteral("cancelled")};
    app::testing::runUntil(
        [&] {
          row = awaitTask(container_->downloads().road().repository()->rows()->getDownloadById(id)).dataOrThrow();
          return row && terminal.contains(downloads::name(row->status));
        },
        std::chrono::seconds(120));
    return row.value_or(DownloadEntity{});
  }

  static QString fileOf(const DownloadEntity& row) { return QDir(row.savePath).filePath(row.filename); }

  void serveClip(const QString& path) {
    QFile clip(app::testing::MediaClips::shared().mp4);
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    app::testing::HttpBehavior behavior;
    behavior.body = clip.readAll();
    behavior.contentType = "video/mp4";
    server_.setBehavior(path, behavior);
  }

  // Every fetch of `path` by yt-dlp (the analysis and the download) carried the page as Referer
  // and the page's cookie. (The start's own size probe is a HEAD without either.)
  void expectBrowserContext(const QString& path, int atLeast) {
    int fetches = 0;
    for (const app::testing::RecordedRequest& request : server_.requestsFor(path)) {
      if (request.method != "GET") continue;
      ++fetches;
      EXPECT_EQ(QString::fromUtf8(request.header("Referer")), server_.url(QStringLiteral("/watch/1"))) << request.method.constData();
      EXPECT_TRUE(request.header("Cookie").contains(QByteArray(kCookieName) + '=' + kCookieValue))
          << request.method.constData() << " " << request.header("Cookie").constData();
    }
    EXPECT_GE(fetches, atLeast) << path.toStdString();
  }

  app::testing::LoopbackHttpServer server_;
  QString folder_;
  QString extractRoot_;
  std::unique_ptr<core::AppContainer> container_;
  BrowserMaterializerDependencies deps_;
  settings::FormatPresetExtended preset_;
  QStringList askedCredentials_;
  // Where the intents' session credentials live; none: the restorer is handed them directly.
  std::shared_ptr<BrowserSecretStorage> vaultStorage_;
};

constexpr char kVaultChildVariable[] = "APP_TEST_HANDOFF_ROAD_VAULT_CHILD";

// The road with the session cookie vault on a real gnome-keyring of the test's own. The keychain
// library keeps the first keyring it talked to for the life of the process, so the test runs in a
// child process of its own that talks to the keyring its parent started.
class BrowserHandoffVaultRoadTest : public BrowserHandoffRoadTest {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("yt-dlp")).isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
    if (!qEnvironmentVariableIsSet(kVaultChildVariable)) {
      const QString refused = keyring_.start(home_.path(), QByteArray("road-test-password"));
      if (!refused.isEmpty()) GTEST_SKIP() << refused.toStdString();
      parent_ = true;
      return;
    }
    vaultStorage_ = BrowserSecretStorage::keychain(QStringLiteral("com.example.handoff-road-tests"), std::chrono::seconds(20));
    BrowserHandoffRoadTest::SetUp();
  }

  // In the parent: runs this test in a child and answers true.
  bool ranInChild() {
    if (!parent_) return false;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    QProcessEnvironment environment = app::testing::childTestEnvironment();
    environment.insert(QLatin1String(kVaultChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromLatin1(test->test_suite_name()),
                                                          QString::fromLatin1(test->name()))});
    EXPECT_TRUE(child.waitForStarted());
    EXPECT_TRUE(child.waitForFinished(300000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
    return true;
  }

  app::testing::TempDir home_;
  app::testing::KeyringDaemon keyring_;
  bool parent_ = false;
};

TEST_F(BrowserHandoffRoadTest, ADirectClipDownloadsWithTheRecipesRefererAndThePagesCookies) {
  serveClip(QStringLiteral("/media/clip.mp4"));
  // German subtitles when there are any, else automatic ones: the clip is read first.
  preset_.subtitlesEnabled = true;
  preset_.subtitleLanguagePolicy = settings::LanguagePreferencePolicy::preferredIfAvailable;
  preset_.preferredSubtitleLanguage = QStringLiteral("de");
  preset_.subtitleTrackFallback = settings::SubtitleTrackFallback::automatic;
  Json handoff = directClip(QStringLiteral("/media/clip.mp4"));
  at(handoff, "/recipe").erase("pageUrl");
  at(handoff, "/recipe/title") = "Road clip";
  struct Seen {
    QString folder;
    unsigned fileMode = 0;
    unsigned folderMode = 0;
  };
  QList<Seen> seen;
  const auto analyse = deps_.runs.analyse;
  deps_.runs.analyse = [&seen, analyse](QString url, std::optional<QString> cookiesFile,
                                        downloads::ExtractVideoInfoOptions options) {
    Seen one;
    if (cookiesFile) {
      struct stat fileStat {};
      struct stat folderStat {};
      one.folder = QFileInfo(*cookiesFile).absolutePath();
      ::stat(QFile::encodeName(*cookiesFile).constData(), &fileStat);
      ::stat(QFile::encodeName(one.folder).constData(), &folderStat);
      one.fileMode = fileStat.st_mode & 0777;
      one.folderMode = folderStat.st_mode & 0777;
    }
    seen.append(one);
    return analyse(std::move(url), std::move(cookiesFile), std::move(options));
  };

  const auto started = materialize(handoff, cookieText());
  ASSERT_FALSE(started.isFailure()) << started.exceptionOrNull()->toString().toStdString();
  const DownloadEntity row = settled(started.dataOrThrow().id);
  ASSERT_EQ(downloads::name(row.status), QStringLiteral("completed")) << row.errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(row.browserIntentId, QString::fromLatin1(kIntentId));

  ASSERT_EQ(seen.size(), 1) << "the subtitle inventory was read once";
  EXPECT_TRUE(QFileInfo(seen.first().folder).fileName().startsWith(BrowserDownloadIntentMaterializer::extractFolderPrefix()));
  EXPECT_EQ(seen.first().fileMode, 0600u);
  EXPECT_EQ(seen.first().folderMode, 0700u);
  EXPECT_TRUE(QDir(extractRoot_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

  expectBrowserContext(QStringLiteral("/media/clip.mp4"), 2);
  EXPECT_EQ(app::testing::probedLayout(fileOf(row)).mid(1), (QStringList{QStringLiteral("h264"), QStringLiteral("aac")}));
  EXPECT_EQ(app::testing::probedVideoHeight(fileOf(row)), 144);
}

TEST_F(BrowserHandoffRoadTest, AResolvedPairOfStreamsDownloadsWithoutAskingThePage) {
  const QString video = tempDir().filePath(QStringLiteral("video-only.mp4"));
  const QString audio = tempDir().filePath(QStringLiteral("audio-only.m4a"));
  ASSERT_TRUE(app::testing::makeMediaFile(video, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                  QStringLiteral("testsrc=size=320x180:rate=25"), QStringLiteral("-t"),
                                                  QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                                  QStringLiteral("-an")}));
  ASSERT_TRUE(app::testing::makeMediaFile(audio, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                  QStringLiteral("sine=frequency=440"), QStringLiteral("-t"),
                                                  QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                                                  QStringLiteral("-vn")}));
  for (const auto& [path, file, type] : {std::tuple{QStringLiteral("/s/video.mp4"), video, QByteArray("video/mp4")},
                                         std::tuple{QStringLiteral("/s/audio.m4a"), audio, QByteArray("audio/mp4")}}) {
    QFile served(file);
    ASSERT_TRUE(served.open(QIODevice::ReadOnly));
    server_.addBody(path, served.readAll(), type);
  }
  Json handoff = resolvedHandoff();
  at(handoff, "/intent/recipeCompatibility/requiredDownloaderCapabilities") =
      Json::array({"resolved-media-v1", "adaptive-merge-v1", "stream-copy-v1"});
  at(handoff, "/recipe/sourceUrl") = server_.url(QStringLiteral("/s/video.mp4")).toStdString();
  at(handoff, "/recipe/audioSourceUrls") = Json::array({server_.url(QStringLiteral("/s/audio.m4a")).toStdString()});
  at(handoff, "/recipe/pageUrl") = server_.url(QStringLiteral("/page")).toStdString();
  at(handoff, "/recipe/title") = "Two streams";

  const auto started = materialize(handoff, std::nullopt);
  ASSERT_FALSE(started.isFailure()) << started.exceptionOrNull()->toString().toStdString();
  const DownloadEntity row = settled(started.dataOrThrow().id);
  ASSERT_EQ(downloads::name(row.status), QStringLiteral("completed")) << row.errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(server_.requestCount(QStringLiteral("/page")), 0);
  EXPECT_GT(server_.requestCount(QStringLiteral("/s/video.mp4")), 0);
  EXPECT_GT(server_.requestCount(QStringLiteral("/s/audio.m4a")), 0);
  QStringList streams = app::testing::probedLayout(fileOf(row)).mid(1);
  streams.sort();
  EXPECT_EQ(streams, (QStringList{QStringLiteral("aac"), QStringLiteral("h264")}));
  EXPECT_EQ(app::testing::probedVideoHeight(fileOf(row)), 180);
}

// A manifest whose origin wants a header the page kept to it: yt-dlp reaches the ladder only through
// the relay, which adds the scope, the Referer and the page's cookie to every request.
TEST_F(BrowserHandoffRoadTest, AnHlsLadderWithAScopedHeaderDownloadsThroughTheRelay) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  server_.setRootFolder(clips.folder);
  const QString master = QLatin1Char('/') + clips.relativePath(clips.hlsMaster);
  const QByteArray cookie = QByteArray(kCookieName) + '=' + kCookieValue;
  server_.setRequiredHeaders({{"x-scope", "granted"}, {"Cookie", cookie}});
  Json handoff = directClip(master);
  at(handoff, "/intent/recipeCompatibility/requiredDownloaderCapabilities") = Json::array({"hls-download-v1", "stream-copy-v1"});
  at(handoff, "/recipe/kind") = "hls";
  at(handoff, "/recipe/mimeType") = "application/vnd.apple.mpegurl";
  at(handoff, "/recipe/title") = "Scoped ladder";
  const BrowserHeaderScopes scopes{{server_.baseUrl(), {{QStringLiteral("x-scope"), QStringLiteral("granted")}}}};

  const auto started = materialize(handoff, cookieText(), scopes);
  ASSERT_FALSE(started.isFailure()) << started.exceptionOrNull()->toString().toStdString();
  const DownloadEntity row = settled(started.dataOrThrow().id);
  ASSERT_EQ(downloads::name(row.status), QStringLiteral("completed")) << row.errorMessage.value_or(QString()).toStdString();

  // Every request carried the page's context: the relay's, and the start's size estimate, which
  // reads the playlist with the same headers and cookies.
  int fetches = 0;
  QStringList withoutContext;
  for (const app::testing::RecordedRequest& request : server_.requests()) {
    if (request.method != "GET") continue;
    if (!request.hasHeader("x-scope")) {
      withoutContext.append(request.path);
      continue;
    }
    ++fetches;
    EXPECT_EQ(request.header("Cookie"), cookie) << request.path.toStdString();
    EXPECT_EQ(QString::fromUtf8(request.header("Referer")), server_.url(QStringLiteral("/watch/1"))) << request.path.toStdString();
    EXPECT_EQ(request.header("Accept-Encoding"), QByteArray("identity")) << request.path.toStdString();
  }
  EXPECT_TRUE(withoutContext.isEmpty()) << withoutContext.join(u',').toStdString();
  EXPECT_GT(fetches, 2) << "the master, a media playlist and its segments";
  EXPECT_GT(server_.requestCount(master), 0);
  EXPECT_NEAR(probedDuration(fileOf(row)), clips.durationSeconds, 0.2);
}

TEST_F(BrowserHandoffRoadTest, ARetriedHandOffIsRestoredFromItsJournalEntry) {
  const QString path = QStringLiteral("/media/later.mp4");
  server_.setStatus(path, 404);
  const Json handoff = directClip(path);
  BrowserIntentJournal journal(container_->database());
  const auto claim =
      awaitTask(journal.claim(QString::fromStdString(handoff.dump()), QStringLiteral("handoff-1"), 2, QString::fromLatin1(kIntentId)));
  ASSERT_TRUE(claim.isSuccess());
  ASSERT_EQ(claim.dataOrThrow().status, BrowserIntentClaimStatus::acquired);
  const auto started = materialize(handoff, cookieText());
  ASSERT_FALSE(started.isFailure()) << started.exceptionOrNull()->toString().toStdString();
  const qint64 id = started.dataOrThrow().id;
  ASSERT_TRUE(awaitTask(journal.markQueued(QString::fromLatin1(kIntentId), id, *claim.dataOrThrow().attempt)).dataOrThrow());
  ASSERT_EQ(downloads::name(settled(id).status), QStringLiteral("failed"));

  // The media is there now; the registry's context of the first start is gone with a restart.
  serveClip(path);
  server_.clearRequests();
  container_->downloads().road().refererHolder()->remove(server_.url(path));
  downloads::RetryDownloadOptions manual;
  manual.manualRetry = true;
  const auto retried =
      awaitTask(container_->downloads().road().repository()->retryDownload(id, false, true, std::nullopt, manual));
  ASSERT_TRUE(retried.isSuccess()) << retried.exceptionOrNull()->toString().toStdString();
  const DownloadEntity row = settled(id);
  ASSERT_EQ(downloads::name(row.status), QStringLiteral("completed")) << row.errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(askedCredentials_, QStringList{QString::fromLatin1(kIntentId)});
  expectBrowserContext(path, 1);
  EXPECT_EQ(app::testing::probedLayout(fileOf(row)).mid(1), (QStringList{QStringLiteral("h264"), QStringLiteral("aac")}));
}

// A hand-off whose first run fails is retried after a restart: its recipe comes back from the
// journal and the page's cookies from the keyring, and they go once the download completes.
TEST_F(BrowserHandoffVaultRoadTest, ARetriedHandOffReadsThePagesCookiesBackFromTheVault) {
  if (ranInChild()) return;
  const QString path = QStringLiteral("/media/vaulted.mp4");
  server_.setStatus(path, 404);
  const Json handoff = directClip(path);
  const QString intent = QString::fromLatin1(kIntentId);
  BrowserSessionCookieVault vault(vaultStorage_);
  ASSERT_TRUE(awaitTask(vault.write(intent, cookieText(), {})));
  BrowserIntentJournal journal(container_->database());
  const auto claim = awaitTask(journal.claim(QString::fromStdString(handoff.dump()), QStringLiteral("handoff-2"), 2, intent));
  ASSERT_TRUE(claim.isSuccess());
  ASSERT_EQ(claim.dataOrThrow().status, BrowserIntentClaimStatus::acquired);
  const auto started = materialize(handoff, cookieText());
  ASSERT_FALSE(started.isFailure()) << started.exceptionOrNull()->toString().toStdString();
  const qint64 id = started.dataOrThrow().id;
  ASSERT_TRUE(awaitTask(journal.markQueued(intent, id, *claim.dataOrThrow().attempt)).dataOrThrow());
  ASSERT_EQ(downloads::name(settled(id).status), QStringLiteral("failed"));
  ASSERT_TRUE(awaitTask(vault.readCredentials(intent)).has_value()) << "a failed download keeps its credentials";

  serveClip(path);
  server_.clearRequests();
  container_->downloads().road().refererHolder()->remove(server_.url(path));
  downloads::RetryDownloadOptions manual;
  manual.manualRetry = true;
  const auto retried =
      awaitTask(container_->downloads().road().repository()->retryDownload(id, false, true, std::nullopt, manual));
  ASSERT_TRUE(retried.isSuccess()) << retried.exceptionOrNull()->toString().toStdString();
  const DownloadEntity row = settled(id);
  ASSERT_EQ(downloads::name(row.status), QStringLiteral("completed")) << row.errorMessage.value_or(QString()).toStdString();
  expectBrowserContext(path, 1);
  EXPECT_TRUE(app::testing::runUntil([&] { return !awaitTask(vault.readCredentials(intent)).has_value(); },
                                     std::chrono::seconds(30)))
      << "the completed download's credentials are still in the keyring";
}

}  // namespace
}  // namespace app::browser
