// Stream records from fed responses, the choice of the best usable pair, and the recovery of a
// failed YouTube download through both notifiers, with a stand-in materializer.

#include "features/browser/agent/youtube_browser_recovery.h"

#include "core/errors/app_exception.h"
#include "features/browser/domain/entities/browser_download_envelope.h"
#include "features/downloads/records/download_entity.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::browser::recovery_tests {
namespace {

using ::app::testing::awaitTask;

const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000);
const QString kPot = QString(40, u'p');

ObservedMediaResponse response(const QString& query, const QString& mime = {}, int status = 206,
                               const QString& host = QStringLiteral("rr1.googlevideo.com")) {
  ObservedMediaResponse r;
  r.url = QUrl(QStringLiteral("https://") + host + QStringLiteral("/videoplayback?") + query);
  r.statusCode = status;
  if (!mime.isEmpty()) r.mimeType = mime;
  r.requestHeaders = {{QStringLiteral("Referer"), QStringLiteral("https://www.youtube.com/")},
                      {QStringLiteral("Cookie"), QStringLiteral("secret")},
                      {QStringLiteral("User-Agent"), QStringLiteral("Agent")}};
  return r;
}

QString expiresIn(qint64 seconds) { return QStringLiteral("expire=%1").arg(kNow.toSecsSinceEpoch() + seconds); }

TEST(YouTubeWebViewStreams, RecordsFromResponses) {
  EXPECT_FALSE(YouTubeWebViewStream::fromResponse(response(QStringLiteral("itag=137"), QStringLiteral("video/mp4"), 302), kNow));
  EXPECT_FALSE(YouTubeWebViewStream::fromResponse(response(QStringLiteral("itag=137"), QStringLiteral("video/mp4"), 403), kNow));
  EXPECT_FALSE(YouTubeWebViewStream::fromResponse(response(QStringLiteral("x=1"), QStringLiteral("video/mp4")), kNow));
  EXPECT_FALSE(YouTubeWebViewStream::fromResponse(response(QStringLiteral("itag=1"), QStringLiteral("text/plain")), kNow));

  const auto audio = YouTubeWebViewStream::fromResponse(
      response(QStringLiteral("itag=251&mime=audio%2Fwebm"), QStringLiteral("video/mp4; codecs=\"avc1.4d401f\"")), kNow);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->kind, YouTubeWebViewStreamKind::audio);
  EXPECT_EQ(audio->mimeType, QStringLiteral("audio/webm"));
  EXPECT_FALSE(audio->audioCodec);
  EXPECT_EQ(audio->replayHeaders, (QMap<QString, QString>{{QStringLiteral("referer"), QStringLiteral("https://www.youtube.com/")},
                                                          {QStringLiteral("user-agent"), QStringLiteral("Agent")}}));

  const auto muxed = YouTubeWebViewStream::fromResponse(
      response(QStringLiteral("itag=18&height=360&") + expiresIn(121), QStringLiteral("video/mp4; codecs=\"avc1.42001E, mp4a.40.2\"")), kNow);
  ASSERT_TRUE(muxed);
  EXPECT_EQ(muxed->videoCodec, QStringLiteral("avc1.42001E"));
  EXPECT_EQ(muxed->audioCodec, QStringLiteral("mp4a.40.2"));
  EXPECT_TRUE(muxed->isUsableAt(kNow));
  const auto receipt = YouTubeBrowserReceipt::select({*muxed}, kNow);
  ASSERT_TRUE(receipt);
  EXPECT_FALSE(receipt->audio);
  EXPECT_EQ(receipt->container, QStringLiteral("mp4"));
  const auto soon = YouTubeWebViewStream::fromResponse(response(QStringLiteral("itag=18&") + expiresIn(119), QStringLiteral("video/mp4")), kNow);
  EXPECT_FALSE(soon->isUsableAt(kNow));

  const auto replay = YouTubeWebViewStream::fromResponse(
      response(QStringLiteral("itag=137&range=0-100&RN=3&rbuf=9&expire=1&pot=") + kPot, QStringLiteral("video/mp4")), kNow);
  EXPECT_EQ(replay->replayUrl().query(), QStringLiteral("itag=137&expire=1&pot=") + kPot);
  EXPECT_EQ(replay->gvsPoToken(), kPot);
  for (const QString& bad : {QString(19, u'p'), QStringLiteral("aaaaaaaaaaaaaaaaaaaa=")}) {
    const auto stream = YouTubeWebViewStream::fromResponse(
        response(QStringLiteral("itag=137&pot=") + QString::fromLatin1(QUrl::toPercentEncoding(bad)), QStringLiteral("video/mp4")), kNow);
    EXPECT_FALSE(stream->gvsPoToken()) << bad.toStdString();
  }
}

TEST(YouTubeBrowserReceipts, BestPairAndContainer) {
  const auto stream = [](const QString& query, const QString& mime) {
    return *YouTubeWebViewStream::fromResponse(response(query, mime), kNow);
  };
  const auto v1080 = stream(QStringLiteral("itag=137&height=1080&fps=30&id=a"), QStringLiteral("video/mp4"));
  const auto v720 = stream(QStringLiteral("itag=298&height=720&fps=60&id=a"), QStringLiteral("video/mp4"));
  const auto webmVideo = stream(QStringLiteral("itag=248&height=1080&fps=30&bitrate=9&id=a"), QStringLiteral("video/webm"));
  const auto webmAudio = stream(QStringLiteral("itag=251&bitrate=160&id=a"), QStringLiteral("audio/webm"));
  const auto otherAudio = stream(QStringLiteral("itag=140&bitrate=999&id=b"), QStringLiteral("audio/mp4"));
  const auto anyAudio = stream(QStringLiteral("itag=139&bitrate=48"), QStringLiteral("audio/mp4"));

  auto receipt = YouTubeBrowserReceipt::select({v720, v1080, otherAudio, anyAudio}, kNow);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->video.itag, QStringLiteral("137"));
  EXPECT_EQ(receipt->audio->itag, QStringLiteral("139"));
  EXPECT_EQ(receipt->container, QStringLiteral("mp4"));
  EXPECT_EQ(YouTubeBrowserReceipt::select({webmVideo, webmAudio}, kNow)->container, QStringLiteral("webm"));
  EXPECT_EQ(YouTubeBrowserReceipt::select({v1080, webmAudio}, kNow)->container, QStringLiteral("mkv"));
  EXPECT_FALSE(YouTubeBrowserReceipt::select({v1080, otherAudio}, kNow));
  EXPECT_FALSE(YouTubeBrowserReceipt::select({webmAudio}, kNow));
}

class RecoveryTest : public ::testing::Test {
 protected:
  RecoveryTest() {
    YouTubeBrowserRecoveryDependencies deps;
    deps.clock = [] { return QDateTime::currentDateTime(); };
    deps.pageCookies = [this](QString page) -> QCoro::Task<std::optional<QString>> {
      cookiePages_ << page;
      co_return QStringLiteral("# Netscape HTTP Cookie File\n");
    };
    deps.materialize = [this](BrowserDownloadEnvelope envelope, std::optional<QString> cookies, BrowserHeaderScopes scopes,
                              std::optional<QString> token) -> QCoro::Task<core::Result<downloads::DownloadEntity>> {
      envelopes_ << envelope;
      scopes_ = scopes;
      token_ = token;
      cookies_ = cookies;
      if (refuse_) co_return core::Result<downloads::DownloadEntity>::failure(core::AppException::download(QStringLiteral("no")));
      co_return core::Result<downloads::DownloadEntity>::success(downloads::DownloadEntity{});
    };
    recovery_ = std::make_unique<YouTubeBrowserRecoveryNotifier>(deps, &streams_);
  }

  static downloads::DownloadEntity failed() {
    downloads::DownloadEntity row;
    row.id = 42;
    row.url = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    row.filename = QStringLiteral("Song.mp4");
    return row;
  }

  YouTubeWebViewStreamsNotifier streams_;
  std::unique_ptr<YouTubeBrowserRecoveryNotifier> recovery_;
  QStringList cookiePages_;
  QList<BrowserDownloadEnvelope> envelopes_;
  BrowserHeaderScopes scopes_;
  std::optional<QString> token_;
  std::optional<QString> cookies_;
  bool refuse_ = false;
};

TEST_F(RecoveryTest, FedStreamsMakeItReadyAndTheButtonHandsThemOver) {
  const downloads::DownloadEntity row = failed();
  recovery_->begin(row);
  const QString page = recovery_->state().pageUrl.value_or(QString());
  ASSERT_FALSE(page.isEmpty());
  EXPECT_EQ(recovery_->state().status, YouTubeBrowserRecoveryStatus::waitingForPlayback);
  EXPECT_EQ(recovery_->state().title, QStringLiteral("Song"));
  EXPECT_EQ(awaitTask(recovery_->download()), YouTubeBrowserRecoveryStatus::waitingForPlayback);

  const QString later = QStringLiteral("&expire=%1").arg(QDateTime::currentSecsSinceEpoch() + 3600);
  const auto video = response(QStringLiteral("itag=137&height=1080&range=0-9&pot=") + kPot + later, QStringLiteral("video/mp4; codecs=\"avc1\""));
  const auto audio = response(QStringLiteral("itag=140&bitrate=128") + later, QStringLiteral("audio/mp4; codecs=\"mp4a.40.2\""), 206,
                              QStringLiteral("rr2.googlevideo.com"));
  EXPECT_FALSE(recovery_->process(video, QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa")));
  EXPECT_FALSE(recovery_->process(video, page));
  EXPECT_TRUE(recovery_->process(audio, page));
  EXPECT_EQ(recovery_->state().status, YouTubeBrowserRecoveryStatus::ready);
  EXPECT_FALSE(recovery_->process(audio, page));
  recovery_->onPageChanged(QStringLiteral("https://www.youtube.com/"));
  EXPECT_EQ(recovery_->state().status, YouTubeBrowserRecoveryStatus::ready);

  refuse_ = true;
  EXPECT_EQ(awaitTask(recovery_->download()), YouTubeBrowserRecoveryStatus::failed);
  EXPECT_EQ(recovery_->state().errorCode, QStringLiteral("browser_recovery_failed"));
  refuse_ = false;
  EXPECT_EQ(awaitTask(recovery_->download()), YouTubeBrowserRecoveryStatus::started);
  ASSERT_EQ(envelopes_.size(), 2);
  const BrowserDownloadEnvelope& envelope = envelopes_.last();
  EXPECT_TRUE(envelope.intentId.startsWith(QLatin1String("intent_")));
  EXPECT_EQ(envelope.intentId.size(), 7 + 24);
  EXPECT_EQ(envelope.analysisId.mid(9), envelope.intentId.mid(7));
  EXPECT_EQ(envelope.recipe.kind, BrowserRecipeKind::resolved);
  EXPECT_FALSE(envelope.recipe.sourceUrl.contains(QLatin1String("range=")));
  EXPECT_EQ(envelope.recipe.videoFormatId, QStringLiteral("137"));
  EXPECT_EQ(envelope.recipe.audioFormatIds, QStringList{QStringLiteral("140")});
  EXPECT_EQ(envelope.recipe.audioCodec, QStringLiteral("mp4a.40.2"));
  EXPECT_EQ(envelope.recipe.qualityLabel, QStringLiteral("1080p Browser capture"));
  EXPECT_EQ(envelope.selection.container, QStringLiteral("mp4"));
  EXPECT_EQ(token_, kPot);
  EXPECT_EQ(scopes_.size(), 2);
  for (const auto& [origin, headers] : scopes_) {
    for (const auto& [name, value] : headers) EXPECT_NE(name, QStringLiteral("cookie")) << origin.toStdString();
  }
  EXPECT_EQ(cookiePages_.last(), page);
  // Started is final: more playback changes nothing.
  EXPECT_FALSE(recovery_->process(video, page));
  recovery_->cancel();
  EXPECT_EQ(recovery_->state(), YouTubeBrowserRecoveryState{});
}

TEST_F(RecoveryTest, ThePageStreamsGiveTheNewestTokenOfTheirPage) {
  const QString page = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  const QString other = QString(30, u'q');
  streams_.process(response(QStringLiteral("itag=137&pot=") + kPot, QStringLiteral("video/mp4")), page);
  EXPECT_EQ(streams_.newestGvsPoTokenForPage(page), kPot);
  EXPECT_FALSE(streams_.newestGvsPoTokenForPage(QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa")));
  streams_.process(response(QStringLiteral("itag=137&pot=") + other, QStringLiteral("video/mp4")), page);
  EXPECT_EQ(streams_.state().size(), 1);
  EXPECT_EQ(streams_.newestGvsPoTokenForPage(page), other);
  streams_.process(response(QStringLiteral("itag=140"), QStringLiteral("audio/mp4")), QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa"));
  EXPECT_EQ(streams_.state().size(), 1);
  EXPECT_FALSE(streams_.newestGvsPoTokenForPage(page));
}

}  // namespace
}  // namespace app::browser::recovery_tests
