#include "app/host/web/web_request_observer.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimer>
#include <QtWebEngineCore/QWebEngineUrlRequestInfo>

namespace app::host::web {
namespace {

QString resourceTypeName(QWebEngineUrlRequestInfo::ResourceType type) {
  switch (type) {
    case QWebEngineUrlRequestInfo::ResourceTypeMainFrame: return QStringLiteral("mainFrame");
    case QWebEngineUrlRequestInfo::ResourceTypeSubFrame: return QStringLiteral("subFrame");
    case QWebEngineUrlRequestInfo::ResourceTypeMedia: return QStringLiteral("media");
    case QWebEngineUrlRequestInfo::ResourceTypeXhr: return QStringLiteral("xhr");
    case QWebEngineUrlRequestInfo::ResourceTypeScript: return QStringLiteral("script");
    case QWebEngineUrlRequestInfo::ResourceTypeImage: return QStringLiteral("image");
    case QWebEngineUrlRequestInfo::ResourceTypeWorker:
    case QWebEngineUrlRequestInfo::ResourceTypeSharedWorker:
    case QWebEngineUrlRequestInfo::ResourceTypeServiceWorker: return QStringLiteral("worker");
    case QWebEngineUrlRequestInfo::ResourceTypePluginResource: return QStringLiteral("plugin");
    default: return QStringLiteral("other");
  }
}

const QStringList& mediaEndings() {
  static const QStringList endings{QStringLiteral(".m3u8"), QStringLiteral(".mpd"), QStringLiteral(".mp4"),
                                   QStringLiteral(".m4v"),  QStringLiteral(".m4a"), QStringLiteral(".m4s"),
                                   QStringLiteral(".webm"), QStringLiteral(".mkv"), QStringLiteral(".mov"),
                                   QStringLiteral(".ts"),   QStringLiteral(".mp3"), QStringLiteral(".aac"),
                                   QStringLiteral(".ogg"),  QStringLiteral(".opus"), QStringLiteral(".flv"),
                                   QStringLiteral(".f4m")};
  return endings;
}

}  // namespace

WebRequestObserver::WebRequestObserver(QByteArray userAgent, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), userAgent_(std::move(userAgent)) {}

WebRequestObserver::~WebRequestObserver() = default;

bool WebRequestObserver::isMediaLike(const QUrl& url, int resourceType) {
  if (resourceType == QWebEngineUrlRequestInfo::ResourceTypeMedia) return true;
  const QString path = url.path().toLower();
  for (const QString& ending : mediaEndings()) {
    if (path.endsWith(ending)) return true;
  }
  return false;
}

void WebRequestObserver::interceptRequest(QWebEngineUrlRequestInfo& info) {
  if (!userAgent_.isEmpty()) info.setHttpHeader(QByteArrayLiteral("User-Agent"), userAgent_);
  const QWebEngineUrlRequestInfo::ResourceType type = info.resourceType();
  const bool document = type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
                        type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame;
  if (!document && !isMediaLike(info.requestUrl(), type)) return;
  browser::WebPageRequest request;
  request.url = info.requestUrl();
  request.firstParty = info.firstPartyUrl();
  request.initiator = info.initiator();
  request.resourceType = resourceTypeName(type);
  request.method = QString::fromLatin1(info.requestMethod());
  request.isDocument = document;
  request.at = QDateTime::currentDateTimeUtc();
  if (ring_.size() == kCapacity) ring_.pop_front();
  ring_.push_back(request);
  if (document || !mediaListener_) return;
  browser::WebViewMediaRequest media;
  media.url = request.url.toString();
  media.initiator = request.initiator.toString();
  media.resourceType = request.resourceType;
  // The frame that asked: the newest document of its origin.
  const QUrl origin = request.initiator;
  for (auto it = ring_.crbegin(); it != ring_.crend(); ++it) {
    if (!it->isDocument) continue;
    const QUrl& url = it->url;
    if (url.scheme() == origin.scheme() && url.host() == origin.host() && url.port() == origin.port()) {
      media.documentUrl = url.toString();
      break;
    }
  }
  // Not from inside the engine's own call: the listener may run scripts or touch the page.
  QTimer::singleShot(0, this, [this, media = std::move(media)] {
    if (mediaListener_) mediaListener_(media);
  });
}

}  // namespace app::host::web
