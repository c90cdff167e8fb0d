#include "core/network/tool_http_client.h"

#include "core/links/proxy_url.h"
#include "core/tools/binary_sources.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkProxyFactory>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

namespace app::core {

void collectCappedReplyBody(QNetworkReply* reply, const std::shared_ptr<CappedReplyBody>& into, qint64 maxBody) {
  QPointer<QNetworkReply> guarded(reply);
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [into, guarded, maxBody] {
    if (!guarded || into->tooLarge) return;
    into->body += guarded->readAll();
    if (into->body.size() > maxBody) {
      into->tooLarge = true;
      into->body.clear();
      guarded->abort();
    }
  });
}

namespace {

// The user's proxy, applied at start-up and whenever the setting changes; none: direct.
std::optional<QNetworkProxy>& toolAppProxy() {
  static std::optional<QNetworkProxy> proxy;
  return proxy;
}

// The system configuration reads http_proxy, https_proxy and no_proxy on Linux; loopback hosts
// always go direct so that a proxy in the environment never sees local traffic.
class ToolProxyFactory final : public QNetworkProxyFactory {
 public:
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
    if (isLoopbackHttpUrl(query.url().toString()) || query.peerHostName() == QStringLiteral("localhost"))
      return {QNetworkProxy(QNetworkProxy::NoProxy)};
    if (const std::optional<QNetworkProxy>& app = toolAppProxy()) return {*app};
    return QNetworkProxyFactory::systemProxyForQuery(query);
  }
};

bool toolProxyEnvironmentSet() {
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
    if (!qEnvironmentVariable(name).trimmed().isEmpty()) return true;
  }
  return false;
}

}  // namespace

QByteArray ToolHttpResponse::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

ToolHttpClient::ToolHttpClient() = default;

ToolHttpClient::~ToolHttpClient() = default;

std::shared_ptr<ToolHttpClient> ToolHttpClient::shared() {
  // Never destroyed: the network manager must not outlive the application object at exit.
  static auto* const client = new std::shared_ptr<ToolHttpClient>(std::make_shared<ToolHttpClient>());
  return *client;
}

QNetworkAccessManager& ToolHttpClient::network() {
  if (!network_) {
    network_ = std::make_unique<QNetworkAccessManager>();
    network_->setProxyFactory(new ToolProxyFactory);
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  }
  return *network_;
}

QCoro::Task<ToolHttpResponse> ToolHttpClient::request(QByteArray method, QUrl url, HttpHeaderList headers,
                                                      std::chrono::milliseconds limit, qint64 maxBody) {
  ToolHttpResponse response;
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))) {
    response.error = QStringLiteral("unsupported URL: ") + url.toString();
    co_return response;
  }

  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);

  QNetworkReply* reply = nullptr;
  if (method == "GET") {
    reply = network().get(request);
  } else if (method == "HEAD") {
    reply = network().head(request);
  } else {
    reply = network().sendCustomRequest(request, method);
  }
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });

  auto exchange = std::make_shared<CappedReplyBody>();
  QPointer<QNetworkReply> guarded(reply);
  QTimer limitTimer;
  limitTimer.setSingleShot(true);
  QObject::connect(&limitTimer, &QTimer::timeout, reply, [exchange, guarded] {
    exchange->timedOut = true;
    if (guarded) guarded->abort();
  });
  limitTimer.start(limit);
  collectCappedReplyBody(reply, exchange, maxBody);

  if (!reply->isFinished()) co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
  limitTimer.stop();
  if (!exchange->tooLarge && reply->isOpen()) exchange->body += reply->readAll();

  if (exchange->timedOut) {
    response.error = QStringLiteral("timeout");
    response.timedOut = true;
    co_return response;
  }
  if (exchange->tooLarge || exchange->body.size() > maxBody) {
    response.error = QStringLiteral("response too large");
    co_return response;
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) {
    response.error = reply->errorString();
    co_return response;
  }
  response.status = status.toInt();
  response.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
  for (const auto& pair : reply->rawHeaderPairs()) response.headers.append({pair.first, pair.second});
  response.body = exchange->body;
  co_return response;
}

QCoro::Task<void> toolProxyReady() {
  // The system configuration is read per request from the environment: nothing to wait for.
  co_return;
}

QString toolProxySummary() {
  if (toolAppProxy()) return QStringLiteral("app");
  return toolProxyEnvironmentSet() ? QStringLiteral("env") : QStringLiteral("none");
}

void useToolAppProxy(const std::optional<QString>& proxyUrl) {
  const std::optional<QString> normalized = proxyUrl ? normalizeProxyUrl(*proxyUrl) : std::nullopt;
  if (!normalized) {
    toolAppProxy().reset();
    return;
  }
  const QUrl url(*normalized);
  const QNetworkProxy::ProxyType type = url.scheme().toLower() == QLatin1String("socks5")
                                            ? QNetworkProxy::Socks5Proxy
                                            : QNetworkProxy::HttpProxy;
  toolAppProxy() = QNetworkProxy(type, url.host(), static_cast<quint16>(url.port()), url.userName(QUrl::FullyDecoded),
                                 url.password(QUrl::FullyDecoded));
}

}  // namespace app::core
