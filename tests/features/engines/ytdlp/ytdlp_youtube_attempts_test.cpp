// YouTube attempts of the yt-dlp engine with Debian's real yt-dlp: links under a "/www.youtube.com/"
// path of a loopback server count as YouTube here, so the attempt policy, the identity sidecar and
// the HTTP recovery run for them while yt-dlp itself downloads them with its generic extractor.

#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/engines/ytdlp/ytdlp_kept_reads.h"

#include "features/downloads/data/download_data_test_support.h"
#include "features/engines/youtube/youtube_download_identity.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "ytdlp_run_test_support.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

namespace app::engines {
namespace {

using namespace std::chrono_literals;

QByteArray attemptFileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class YtDlpYouTubeAttemptsTest : public testing::EngineDataTest {
 protected:
  void SetUp() override {
    EngineDataTest::SetUp();
    if (IsSkipped()) return;
    server_ = std::make_unique<testing::LoopbackHttpServer>();
    ASSERT_TRUE(server_->isRunning());
    recoveryState_ = tempDir().filePath(QStringLiteral("recovery"));

    YtDlpDataSource::Options options;
    options.binaryManager = tools_;
    options.workspaceRoot = tempDir().filePath(QStringLiteral("engine"));
    options.isYouTubeLink = [](const QString& url) { return url.contains(QLatin1String("/www.youtube.com/")); };
    options.youtubeRecoveryDirectory = [this] { return recoveryState_; };
    options.youtubeRecoveryDelay = [] { return std::chrono::milliseconds(0); };
    options.trackEvent = [this](const QString& name, const QVariantMap& properties) {
      events_.append({name, properties});
    };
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

  YtDlpDownloadRequest request(qint64 downloadId, const QString& path) const {
    YtDlpDownloadRequest request;
    request.url = server_->url(path);
    request.downloadId = downloadId;
    request.saveFolder = saveFolder_;
    request.outputTemplate = QStringLiteral("%(title)s.%(ext)s");
    request.socketTimeout = 5;
    request.maxRetries = 3;
    return request;
  }

  std::shared_ptr<testing::RunEvents> runToEnd(const YtDlpDownloadRequest& request, QStringList* tempDirs) {
    auto events = testing::collect(source_->downloadWithProgress(request, [tempDirs](const QString& folder) {
      tempDirs->append(folder);
    }));
    EXPECT_TRUE(testing::runUntil([&] { return events->ended; }, 180s)) << "the run did not end";
    return events;
  }

  // The finished run's workspace keeps its delivered journal until the download is recorded as
  // complete; retiring it then leaves nothing behind.
  void retire(qint64 downloadId, const QString& folder) const {
    EXPECT_TRUE(testing::awaitResult(source_->workspace().discardFinishedCheckpoint(downloadId, folder))) << folder.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
  }

  QJsonObject recoveryStateOf(qint64 downloadId) const {
    QFile file(QDir(recoveryState_).filePath(QStringLiteral("%1.json").arg(downloadId)));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
  }

  struct TrackedEvent {
    QString name;
    QVariantMap properties;
  };

  std::unique_ptr<testing::LoopbackHttpServer> server_;
  std::unique_ptr<YtDlpDataSource> source_;
  QString saveFolder_;
  QString recoveryState_;
  QList<TrackedEvent> events_;
};

TEST_F(YtDlpYouTubeAttemptsTest, TheBuiltInPolicyAppliesWithoutARemoteOneAndOutcomesAreReported) {
  const YouTubeAttemptPolicy policy = testing::awaitResult(source_->resolveYouTubeAttemptPolicy());
  EXPECT_EQ(policy.source(), YouTubePolicySource::builtin);
  EXPECT_EQ(policy.ytDlpVersion(), source_->tools().ytDlpVersion().value_or(QStringLiteral("unknown")));
  EXPECT_EQ(source_->youtubeEngineRevision(),
            QStringLiteral("yt-dlp:%1:no-pot").arg(source_->tools().ytDlpVersion().value_or(QStringLiteral("unknown"))));

  YtDlpDataSource::YouTubeAttemptOutcome outcome;
  outcome.recoveryReason = QStringLiteral("initial");
  outcome.errorCode = downloads::DownloadErrorCode::accessDenied;
  source_->emitYouTubeAttemptOutcome(policy.initialAttempt(false), false, outcome);
  ASSERT_EQ(events_.size(), 1);
  EXPECT_EQ(events_.first().properties.value(QStringLiteral("auth_mode")).toString(), QStringLiteral("anonymous"));
  EXPECT_EQ(events_.first().properties.value(QStringLiteral("error_code")).toString(), QStringLiteral("accessDenied"));
  EXPECT_FALSE(events_.first().properties.value(QStringLiteral("success")).toBool());
}

TEST_F(YtDlpYouTubeAttemptsTest, ADownloadWritesItsIdentityAndCompletesUnderTheInitialAttempt) {
  const QByteArray body = testing::noisyMp4Bytes(300000);
  server_->addBody(QStringLiteral("/www.youtube.com/plain.mp4"), body, "video/mp4");
  YtDlpDownloadRequest plain = request(41, QStringLiteral("/www.youtube.com/plain.mp4"));
  plain.youtubeRecoveryChainId = QStringLiteral("chain-plain-0001");

  QStringList tempDirs;
  const auto events = runToEnd(plain, &tempDirs);
  const auto* complete = events->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();
  EXPECT_EQ(attemptFileBytes(complete->outputPath), body);
  EXPECT_EQ(complete->youtubeEngineRevision, source_->youtubeEngineRevision());
  EXPECT_FALSE(complete->usedHlsFallback);
  ASSERT_EQ(tempDirs.size(), 1);
  EXPECT_FALSE(source_->ownsDownloadWork(41));
  retire(41, tempDirs.first());
  // Internal files of the workspace never reach the save folder.
  EXPECT_EQ(QDir(saveFolder_).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(YtDlpYouTubeAttemptsTest, AMediaForbiddenInMidTransferRestartsInAFreshFolderAndCompletes) {
  const QString path = QStringLiteral("/www.youtube.com/clip.mp4");
  const QByteArray body = testing::noisyMp4Bytes(2 * 1024 * 1024);
  server_->addBody(path, body, "video/mp4");
  // The analysis reads the headers; the transfer stalls after half a megabyte and drops; its
  // resumed request is refused.
  testing::HttpBehavior analysis;
  analysis.body = body;
  analysis.contentType = "video/mp4";
  testing::HttpBehavior stalled = analysis;
  stalled.stall = testing::HttpStall{512 * 1024, 1000ms};
  testing::HttpBehavior forbidden;
  forbidden.status = 403;
  server_->queueBehavior(path, analysis);
  server_->queueBehavior(path, stalled);
  server_->queueBehavior(path, forbidden);

  YtDlpDownloadRequest cut = request(42, path);
  cut.youtubeRecoveryChainId = QStringLiteral("chain-cut-00000001");
  QStringList tempDirs;
  const auto events = runToEnd(cut, &tempDirs);
  const auto* complete = events->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString() << " requests: "
                               << server_->requestCount(path);
  EXPECT_EQ(attemptFileBytes(complete->outputPath), body);

  // One strategy was spent, and it is remembered for the download's link.
  const QJsonObject state = recoveryStateOf(42);
  EXPECT_EQ(state.value(QStringLiteral("url")).toString(), cut.url);
  ASSERT_EQ(state.value(QStringLiteral("used")).toArray().size(), 1) << QJsonDocument(state).toJson().toStdString();
  // The partial was not protected (a direct link has no codec identity), so it started over.
  EXPECT_EQ(state.value(QStringLiteral("used")).toArray().first().toString(), QStringLiteral("restart"));
  ASSERT_EQ(tempDirs.size(), 2) << tempDirs.join(QLatin1Char(',')).toStdString();
  EXPECT_TRUE(QFileInfo(tempDirs.at(1)).fileName().startsWith(QStringLiteral("42_recovery_")));
  EXPECT_FALSE(QFileInfo::exists(tempDirs.at(0)));
  retire(42, tempDirs.at(1));
  EXPECT_FALSE(source_->ownsDownloadWork(42));
}

TEST_F(YtDlpYouTubeAttemptsTest, APauseDuringTheWaitBeforeAStrategyEndsPausedWithoutSpendingIt) {
  const QString path = QStringLiteral("/www.youtube.com/held.mp4");
  const QByteArray body = testing::noisyMp4Bytes(1024 * 1024);
  server_->addBody(path, body, "video/mp4");
  server_->setStatus(path, 403);
  // The analysis gets through; the transfer is refused.
  testing::HttpBehavior analysis;
  analysis.body = body;
  analysis.contentType = "video/mp4";
  server_->queueBehavior(path, analysis);

  // A long wait gives the test time to pause it.
  YtDlpDataSource::Options options;
  options.binaryManager = tools_;
  options.workspaceRoot = tempDir().filePath(QStringLiteral("engine2"));
  options.isYouTubeLink = [](const QString& url) { return url.contains(QLatin1String("/www.youtube.com/")); };
  options.youtubeRecoveryDirectory = [this] { return recoveryState_; };
  options.youtubeRecoveryDelay = [] { return std::chrono::milliseconds(60000); };
  YtDlpDataSource waiting(std::move(options));
  testing::awaitDone(waiting.initialize());

  YtDlpDownloadRequest held = request(43, path);
  held.youtubeRecoveryChainId = QStringLiteral("chain-held-0000001");
  QStringList tempDirs;
  auto events = testing::collect(waiting.downloadWithProgress(held, [&](const QString& folder) { tempDirs << folder; }));
  ASSERT_TRUE(testing::runUntil(
      [&] { return waiting.youtubeRecovery().isRecovering(43) || events->ended; }, 120s));
  ASSERT_FALSE(events->ended) << testing::describe(*events->last()).toStdString();
  EXPECT_TRUE(waiting.ownsDownloadWork(43));
  EXPECT_FALSE(waiting.canStopForRestart(43));
  EXPECT_TRUE(testing::awaitResult(waiting.pauseByDownloadId(43)));
  ASSERT_TRUE(testing::runUntil([&] { return events->ended; }, 30s));
  EXPECT_NE(events->lastAs<YtDlpDownloadPaused>(), nullptr) << testing::describe(*events->last()).toStdString();
  EXPECT_TRUE(recoveryStateOf(43).value(QStringLiteral("used")).toArray().isEmpty());
  EXPECT_FALSE(waiting.ownsDownloadWork(43));
}


TEST_F(YtDlpYouTubeAttemptsTest, AnAnalysisIsKeptAndTheDownloadThatFollowsStartsFromIt) {
  const QByteArray body = testing::noisyMp4Bytes(200000);
  // yt-dlp names a direct link's video after its last path step, which here is the video id.
  const QString page = QStringLiteral("/www.youtube.com/embed/abcdefghijk");
  server_->addBody(page, body, "video/mp4");
  const QString url = server_->url(page);
  const YouTubeAttemptPolicy policy = testing::awaitResult(source_->resolveYouTubeAttemptPolicy());

  YtDlpAnalysisRequest analysis;
  analysis.url = url;
  analysis.extractorClient = policy.initialAttempt(false).clients().join(QLatin1Char(','));
  const core::Result<downloads::VideoInfo> analysed = testing::awaitResult(source_->extractInfo(analysis));
  ASSERT_TRUE(analysed.isSuccess()) << analysed.toString().toStdString();
  const std::optional<KeptYouTubeRead> kept = source_->keptReads().keptYouTubeReadFor(QStringLiteral("abcdefghijk"));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(QFileInfo(kept->infoJsonPath).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
            QFileDevice::Permissions());
  const int pageReads = server_->requestCount(page);

  YtDlpDownloadRequest download = request(44, page);
  download.url = url;
  download.youtubeRecoveryChainId = QStringLiteral("chain-kept-0000001");
  QStringList tempDirs;
  const auto events = runToEnd(download, &tempDirs);
  const auto* complete = events->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();
  // The link names no container; the output step remuxed the media into one.
  EXPECT_EQ(QFileInfo(complete->outputPath).fileName(), QStringLiteral("abcdefghijk.mp4"));
  EXPECT_GT(QFileInfo(complete->outputPath).size(), 0);
  // One request for the transfer; the link was not read again.
  EXPECT_EQ(server_->requestCount(page), pageReads + 1);
}


TEST_F(YtDlpYouTubeAttemptsTest, AMediaForbiddenOfAProtectedPartialRefreshesTheLocatorAndResumesIt) {
  // yt-dlp names the format of a direct ".mp4" link "mp4", which as a selector also means the
  // extension, so the relaunch can select it exactly; the title is the one it gives the link too, so
  // both attempts write the same partial file.
  const QString path = QStringLiteral("/www.youtube.com/embed/refreshvid1.mp4");
  const QByteArray body = testing::noisyMp4Bytes(2 * 1024 * 1024);
  server_->addBody(path, body, "video/mp4");
  // The first transfer stalls after half a megabyte and drops; its resumed request is refused.
  testing::HttpBehavior stalled;
  stalled.body = body;
  stalled.contentType = "video/mp4";
  stalled.stall = testing::HttpStall{512 * 1024, 1000ms};
  testing::HttpBehavior forbidden;
  forbidden.status = 403;
  server_->queueBehavior(path, stalled);
  server_->queueBehavior(path, forbidden);

  // The first attempt starts from an analysis that names the stream's codecs, so yt-dlp records a
  // complete identity of what it transfers and the partial can be protected. The format id is the
  // one yt-dlp gives the link itself when the relaunch reads it again.
  const QString url = server_->url(path);
  const QJsonObject format{{"format_id", "mp4"},     {"url", url},
                           {"ext", "mp4"},           {"vcodec", "avc1.4d401e"},
                           {"acodec", "mp4a.40.2"},  {"protocol", "http"}};
  const QJsonObject info{{"id", "refreshvid1"},   {"title", "refreshvid1"}, {"extractor", "generic"},
                         {"extractor_key", "Generic"}, {"webpage_url", url}, {"formats", QJsonArray{format}}};
  YtDlpDownloadRequest cut = request(45, path);
  cut.youtubeRecoveryChainId = QStringLiteral("chain-refresh-0001");
  cut.resolvedMediaInfoJson = QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact));

  QStringList tempDirs;
  const auto events = runToEnd(cut, &tempDirs);
  const auto* complete = events->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();
  EXPECT_EQ(attemptFileBytes(complete->outputPath), body);

  const QJsonObject state = recoveryStateOf(45);
  ASSERT_EQ(state.value(QStringLiteral("used")).toArray().size(), 1) << QJsonDocument(state).toJson().toStdString();
  EXPECT_EQ(state.value(QStringLiteral("used")).toArray().first().toString(), QStringLiteral("refresh"));
  // The same folder went on, and the last transfer asked only for what was missing.
  ASSERT_EQ(tempDirs.size(), 1) << tempDirs.join(QLatin1Char(',')).toStdString();
  const QByteArray range = server_->requestsFor(path).last().header("Range");
  EXPECT_TRUE(range.startsWith("bytes=") && !range.startsWith("bytes=0-")) << range.toStdString();
  retire(45, tempDirs.first());
}


TEST_F(YtDlpYouTubeAttemptsTest, OnlyAnAuthenticatedAttemptTakesTheCookiesTheAppCanSupply) {
  YtDlpDataSource::Options options;
  options.binaryManager = tools_;
  options.workspaceRoot = tempDir().filePath(QStringLiteral("engine3"));
  options.isYouTubeLink = [](const QString& url) { return url.contains(QLatin1String("/www.youtube.com/")); };
  options.youtubeRecoveryDirectory = [this] { return recoveryState_; };
  options.cookieExporter = [](QString) -> QCoro::Task<std::optional<QString>> {
    co_return QStringLiteral("# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\texported\n");
  };
  YtDlpDataSource withSession(std::move(options));
  testing::awaitDone(withSession.initialize());
  const YouTubeAttemptPolicy policy = testing::awaitResult(withSession.resolveYouTubeAttemptPolicy());

  struct Case {
    const char* path;
    YouTubeAuthMode mode;
    bool cookieSent;
  };
  const Case cases[] = {{"/www.youtube.com/anonymous.mp4", YouTubeAuthMode::anonymous, false},
                        {"/www.youtube.com/signed-in.mp4", YouTubeAuthMode::authenticated, true}};
  qint64 downloadId = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const QString path = QString::fromLatin1(c.path);
    server_->addBody(path, testing::noisyMp4Bytes(100000), "video/mp4");
    YtDlpDownloadRequest signedIn = request(++downloadId, path);
    signedIn.youtubeAttempt = policy.recoveryAttempt(c.mode, false);
    auto events = testing::collect(withSession.downloadWithProgress(signedIn));
    ASSERT_TRUE(testing::runUntil([&] { return events->ended; }, 120s));
    ASSERT_NE(events->lastAs<YtDlpDownloadComplete>(), nullptr) << testing::describe(*events->last()).toStdString();
    const QList<QByteArray> cookies = server_->receivedCookies(path);
    EXPECT_EQ(!cookies.isEmpty() && cookies.first().contains("sid=exported"), c.cookieSent);
    EXPECT_EQ(cookies.isEmpty(), !c.cookieSent);
  }
}

}  // namespace
}  // namespace app::engines
