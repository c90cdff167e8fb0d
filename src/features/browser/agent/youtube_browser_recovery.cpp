#include "features/browser/agent/youtube_browser_recovery.h"

#include "core/database/database_errors.h"
#include "core/links/safe_uri.h"
#include "core/links/uri.h"
#include "core/links/url_normalizer.h"
#include "core/logging/app_logger.h"
#include "features/browser/domain/entities/browser_download_envelope.h"
#include "features/downloads/records/download_entity.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFileInfo>
#include <QtCore/QUuid>

namespace app::browser {
namespace {

QString streamOrigin(const QUrl& url) {
  QString origin = url.scheme() + QStringLiteral("://") + url.host();
  if (url.port() > 0) origin += QLatin1Char(':') + QString::number(url.port());
  return origin;
}

BrowserHeaderList headerList(const QMap<QString, QString>& headers) {
  BrowserHeaderList list;
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) list.append({it.key(), it.value()});
  return list;
}

}  // namespace

void YouTubeWebViewStreamsNotifier::process(const ObservedMediaResponse& response, const std::optional<QString>& pageUrl) {
  if (!pageUrl) return;
  if (streamsPageUrl_ && !core::UrlNormalizer::same(*streamsPageUrl_, *pageUrl)) clear();
  streamsPageUrl_ = pageUrl;
  const std::optional<YouTubeWebViewStream> stream = YouTubeWebViewStream::fromResponse(response);
  if (!stream) return;
  bool isNew = true;
  QList<YouTubeWebViewStream> next;
  for (const YouTubeWebViewStream& held : streams_) {
    if (held.itag == stream->itag) {
      isNew = false;
      continue;
    }
    next << held;
  }
  next << *stream;
  streams_ = next;
  if (isNew) {
    const qint64 expiresIn = stream->expiresAt ? stream->capturedAt.secsTo(*stream->expiresAt) : -1;
    core::appLogger.info(QStringLiteral("youtube_webview_capture stream kind=%1 itag=%2 height=%3 fps=%4 expires_in_s=%5 pot=%6")
                             .arg(stream->kind == YouTubeWebViewStreamKind::video ? QStringLiteral("video") : QStringLiteral("audio"),
                                  stream->itag)
                             .arg(stream->height.value_or(0))
                             .arg(stream->fps.value_or(0))
                             .arg(expiresIn)
                             .arg(stream->gvsPoToken() ? QStringLiteral("true") : QStringLiteral("false")));
  }
  if (!pairReady_) {
    bool video = false;
    bool audio = false;
    for (const YouTubeWebViewStream& held : streams_) {
      video = video || held.kind == YouTubeWebViewStreamKind::video;
      audio = audio || held.kind == YouTubeWebViewStreamKind::audio;
    }
    if (video && audio) {
      pairReady_ = true;
      core::appLogger.info(QStringLiteral("youtube_webview_capture pair_ready"));
    }
  }
  Q_EMIT changed();
}

void YouTubeWebViewStreamsNotifier::clear() {
  pairReady_ = false;
  streamsPageUrl_.reset();
  streams_.clear();
  Q_EMIT changed();
}

std::optional<QString> YouTubeWebViewStreamsNotifier::newestGvsPoTokenForPage(const std::optional<QString>& pageUrl) const {
  if (!pageUrl || !streamsPageUrl_ || !core::UrlNormalizer::same(*streamsPageUrl_, *pageUrl)) return std::nullopt;
  const YouTubeWebViewStream* newest = nullptr;
  for (const YouTubeWebViewStream& stream : streams_) {
    if (!stream.gvsPoToken()) continue;
    if (!newest || stream.capturedAt > newest->capturedAt) newest = &stream;
  }
  if (!newest) return std::nullopt;
  return newest->gvsPoToken();
}

YouTubeBrowserRecoveryNotifier::YouTubeBrowserRecoveryNotifier(YouTubeBrowserRecoveryDependencies dependencies,
                                                               YouTubeWebViewStreamsNotifier* streams, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)), streams_(streams) {}

QDateTime YouTubeBrowserRecoveryNotifier::now() const { return deps_.clock ? deps_.clock() : QDateTime::currentDateTime(); }

void YouTubeBrowserRecoveryNotifier::publish(YouTubeBrowserRecoveryStatus status, std::optional<QString> errorCode) {
  state_.status = status;
  state_.errorCode = std::move(errorCode);
  Q_EMIT changed();
}

bool YouTubeBrowserRecoveryNotifier::isYouTubeVideoPage(const QString& url) {
  const std::optional<core::Uri> uri = core::Uri::parse(url);
  if (!uri || uri->scheme() != u"https") return false;
  const QString host = uri->host().toLower();
  if (host != u"youtube.com" && !host.endsWith(QLatin1String(".youtube.com"))) return false;
  if (uri->path() == u"/watch") {
    return !core::queryValue(core::SafeUriQuery(*uri).safeQueryParameters(), u"v").value_or(QString()).isEmpty();
  }
  return uri->path().startsWith(QLatin1String("/shorts/")) || uri->path().startsWith(QLatin1String("/live/"));
}

void YouTubeBrowserRecoveryNotifier::begin(const downloads::DownloadEntity& download) {
  capturedStreams_.clear();
  receipt_.reset();
  submitting_ = false;
  state_ = YouTubeBrowserRecoveryState{};
  state_.sourceDownloadId = download.id;
  state_.pageUrl = download.browserUrl();
  state_.title = download.title && !download.title->isEmpty() ? *download.title : QFileInfo(download.filename).completeBaseName();
  publish(YouTubeBrowserRecoveryStatus::waitingForPlayback);
  if (streams_) streams_->clear();
}

bool YouTubeBrowserRecoveryNotifier::process(const ObservedMediaResponse& response, const QString& pageUrl) {
  if (submitting_) return false;
  const YouTubeBrowserRecoveryStatus status = state_.status;
  if ((status != YouTubeBrowserRecoveryStatus::waitingForPlayback && status != YouTubeBrowserRecoveryStatus::ready &&
       status != YouTubeBrowserRecoveryStatus::failed) ||
      !state_.sourceDownloadId) {
    return false;
  }
  if (!isYouTubeVideoPage(pageUrl) || !core::UrlNormalizer::same(pageUrl, state_.pageUrl.value_or(QString()))) return false;
  const std::optional<YouTubeWebViewStream> stream = YouTubeWebViewStream::fromResponse(response, now());
  if (!stream) return false;
  capturedStreams_.insert(stream->itag, *stream);
  const std::optional<YouTubeBrowserReceipt> receipt = YouTubeBrowserReceipt::select(capturedStreams_.values(), now());
  if (!receipt) return false;
  receipt_ = receipt;
  publish(YouTubeBrowserRecoveryStatus::ready);
  return status != YouTubeBrowserRecoveryStatus::ready;
}

QCoro::Task<YouTubeBrowserRecoveryStatus> YouTubeBrowserRecoveryNotifier::download() {
  if (submitting_) co_return state_.status;
  if (receipt_) {
    QList<YouTubeWebViewStream> own{receipt_->video};
    if (receipt_->audio) own << *receipt_->audio;
    if (YouTubeBrowserReceipt::select(own, now())) {
      submitting_ = true;
      const QPointer<YouTubeBrowserRecoveryNotifier> self(this);
      co_await submit(*receipt_);
      if (!self) co_return YouTubeBrowserRecoveryStatus::failed;
      co_return state_.status;
    }
  }
  capturedStreams_.clear();
  receipt_.reset();
  publish(YouTubeBrowserRecoveryStatus::waitingForPlayback);
  co_return YouTubeBrowserRecoveryStatus::waitingForPlayback;
}

QCoro::Task<void> YouTubeBrowserRecoveryNotifier::submit(YouTubeBrowserReceipt receipt) {
  const QPointer<YouTubeBrowserRecoveryNotifier> self(this);
  const QString page = state_.pageUrl.value_or(QString());
  const std::optional<core::Uri> pageUri = core::Uri::parse(page);
  if (!pageUri || page.isEmpty()) {
    fail(QStringLiteral("browser_recovery_page_invalid"));
    submitting_ = false;
    co_return;
  }
  publish(YouTubeBrowserRecoveryStatus::submitting);
  try {
    const QString token = QUuid::createUuid().toString(QUuid::Id128).left(24);
    const YouTubeWebViewStream& video = receipt.video;
    BrowserDownloadEnvelope envelope;
    envelope.intentId = QStringLiteral("intent_") + token;
    envelope.handoffVersion = 2;
    envelope.analysisId = QStringLiteral("analysis_") + token;
    envelope.selection.mode = BrowserSelectionMode::video;
    envelope.selection.container = receipt.container;
    envelope.selection.operation = BrowserDownloadOperation::remux;
    envelope.requiredDownloaderCapabilities = {QStringLiteral("resolved-media-v1"), QStringLiteral("stream-copy-v1"),
                                               QStringLiteral("adaptive-merge-v1")};
    BrowserDownloadRecipe& recipe = envelope.recipe;
    recipe.kind = BrowserRecipeKind::resolved;
    recipe.sourceUrl = video.replayUrl().toString(QUrl::FullyEncoded);
    recipe.pageUrl = pageUri->toString();
    recipe.mimeType = video.mimeType;
    recipe.headers = headerList(video.replayHeaders);
    recipe.videoFormatId = video.itag;
    if (receipt.audio) {
      recipe.audioFormatIds = {receipt.audio->itag};
      recipe.audioSourceUrls = {receipt.audio->replayUrl().toString(QUrl::FullyEncoded)};
      recipe.audioMimeType = receipt.audio->mimeType;
    }
    recipe.videoCodec = video.videoCodec;
    recipe.audioCodec = receipt.audio && receipt.audio->audioCodec ? receipt.audio->audioCodec : video.audioCodec;
    recipe.title = state_.title;
    recipe.qualityLabel = video.height ? QString::number(*video.height) + QStringLiteral("p Browser capture")
                                       : QStringLiteral("Browser capture");

    std::optional<QString> cookies;
    if (deps_.pageCookies) cookies = co_await deps_.pageCookies(pageUri->toString());
    if (!self) co_return;
    BrowserHeaderScopes byOrigin{{streamOrigin(video.replayUrl()), headerList(video.replayHeaders)}};
    if (receipt.audio) {
      const QString audioOrigin = streamOrigin(receipt.audio->replayUrl());
      byOrigin.removeIf([&](const auto& scope) { return scope.first == audioOrigin; });
      byOrigin.append({audioOrigin, headerList(receipt.audio->replayHeaders)});
    }
    if (!deps_.materialize) throw database::StateError(QStringLiteral("no materializer"));
    const core::Result<downloads::DownloadEntity> made =
        co_await deps_.materialize(envelope, cookies, byOrigin, receipt.gvsPoToken());
    if (!self) co_return;
    if (made.isFailure()) {
      fail(QStringLiteral("browser_recovery_failed"));
      submitting_ = false;
      co_return;
    }
    publish(YouTubeBrowserRecoveryStatus::started);
    core::appLogger.info(QStringLiteral("youtube_browser_recovery started source_download=%1 video_itag=%2 audio_itag=%3")
                             .arg(state_.sourceDownloadId.value_or(-1))
                             .arg(video.itag, receipt.audio ? receipt.audio->itag : QStringLiteral("progressive")));
    co_return;
  } catch (...) {
    core::appLogger.warning(QStringLiteral("YouTube browser recovery could not start"), core::exceptionFromCurrent());
  }
  if (!self) co_return;
  fail(QStringLiteral("browser_recovery_failed"));
  submitting_ = false;
}

void YouTubeBrowserRecoveryNotifier::fail(const QString& code) { publish(YouTubeBrowserRecoveryStatus::failed, code); }

void YouTubeBrowserRecoveryNotifier::cancel() {
  capturedStreams_.clear();
  receipt_.reset();
  submitting_ = false;
  state_ = YouTubeBrowserRecoveryState{};
  Q_EMIT changed();
}

void YouTubeBrowserRecoveryNotifier::onPageChanged(const QString& url) {
  if (state_.status == YouTubeBrowserRecoveryStatus::idle) return;
  if (!core::UrlNormalizer::same(url, state_.pageUrl.value_or(QString())) && !state_.sourceDownloadId) cancel();
}

}  // namespace app::browser
