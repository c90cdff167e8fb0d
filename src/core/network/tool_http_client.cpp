/*
 * Sends a request along the proxy route ToolProxy gives for its URL and moves to the next entry
 * when a way cannot be connected. The manager's proxy factory serves the first entry, and
 * managerThrough() keeps a manager for each later one. Every attempt has its own CappedReplyBody,
 * filled by the limit timer, the connect watch and the body collector and read by request() after
 * the wait. Redirects are returned as answers, not followed.
 */
#include "core/network/tool_http_client.h"

#include "core/network/tool_proxy.h"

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

void limitReplyConnect(QNetworkReply* reply, const std::shared_ptr<CappedReplyBody>& into, std::chrono::milliseconds limit) {
  // A child of the reply, so the watch goes when the reply is deleted and cannot fire for it
  // afterwards.
  auto* watch = new QTimer(reply);
  watch->setSingleShot(true);
  QPointer<QNetworkReply> guarded(reply);
  QObject::connect(watch, &QTimer::timeout, reply, [into, guarded] {
    // Both flags are set: request() reads connectTimedOut to try another way, while
    // HttpClient::send() looks only at timedOut and reports a timeout.
    into->connectTimedOut = true;
    into->timedOut = true;
    if (guarded) guarded->abort();
  });
  // Whichever sign of a working connection comes first stops the watch: the request sent, upload
  // bytes, headers or body. From then on only the limit of the whole exchange applies.
  const auto connected = [watch] { watch->stop(); };
  QObject::connect(reply, &QNetworkReply::requestSent, watch, connected);
  QObject::connect(reply, &QNetworkReply::uploadProgress, watch, [watch](qint64 sent, qint64) {
    // Progress of zero bytes does not show that anything was sent, so the watch runs on.
    if (sent > 0) watch->stop();
  });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, watch, connected);
  QObject::connect(reply, &QNetworkReply::readyRead, watch, connected);
  watch->start(limit);
}

void collectCappedReplyBody(QNetworkReply* reply, const std::shared_ptr<CappedReplyBody>& into, qint64 maxBody) {
  QPointer<QNetworkReply> guarded(reply);
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [into, guarded, maxBody] {
    if (!guarded || into->tooLarge) return;
    into->body += guarded->readAll();
    // A body of exactly maxBody bytes passes. tooLarge is set before abort(), so signals raised by
    // the abort already find it and the cleared body does not fill again.
    if (into->body.size() > maxBody) {
      into->tooLarge = true;
      into->body.clear();
      guarded->abort();
    }
  });
}

namespace {

// Each request goes the first way of its route; ToolHttpClient::request walks the rest itself,
// since the manager takes one proxy per request.
class ToolProxyFactory final : public QNetworkProxyFactory {
 public:
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
    const QList<QNetworkProxy> route = ToolProxy::routeProxies(query.url());
    // A proxy factory has to return at least one entry, so an empty route becomes an explicit
    // direct connection.
    return route.isEmpty() ? QList<QNetworkProxy>{QNetworkProxy(QNetworkProxy::NoProxy)} : QList<QNetworkProxy>{route.front()};
  }
};

// A manager going through one proxy, for the later entries of a route; kept for the run.
QNetworkAccessManager& managerThrough(const QNetworkProxy& proxy) {
  static auto* const managers = new QHash<QString, QNetworkAccessManager*>();
  const QString key = QStringLiteral("%1|%2|%3|%4").arg(int(proxy.type())).arg(proxy.hostName()).arg(proxy.port()).arg(proxy.user());
  // operator[] creates a null entry for a new key, and the reference lets the new manager be
  // stored in it directly.
  QNetworkAccessManager*& manager = (*managers)[key];
  if (!manager) {
    manager = new QNetworkAccessManager();
    manager->setProxy(proxy);
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  }
  return *manager;
}

// No connection could be made this way: the next entry of the route may do better.
bool isRouteFailure(QNetworkReply::NetworkError error) {
  // Errors not listed end the walk along the route. A connection closed by the remote host is one
  // of them: the server may have received the request by then, and another way would send it
  // twice.
  switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError: return true;
    default: return false;
  }
}

}  // namespace

QByteArray ToolHttpResponse::header(const QByteArray& name) const {
  // The first match wins. A missing header and one with an empty value both give an empty array.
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
    // The manager takes ownership of the factory.
    network_->setProxyFactory(new ToolProxyFactory);
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  }
  return *network_;
}

// The arguments are taken by value because the coroutine outlives the call expression; references
// could dangle after the first wait.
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

  // The desktop's proxy settings are read once, after the first frame; a request that comes
  // before that read has finished waits for it, so that it goes the way the user set.
  co_await ToolProxy::systemSettingsRead();

  // One limit for the whole route.
  QTimer limitTimer;
  limitTimer.setSingleShot(true);
  // Started after the wait for the proxy settings, so that wait does not use up the caller's
  // limit.
  limitTimer.start(limit);
  const QList<QNetworkProxy> route = ToolProxy::routeProxies(url);
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(nullptr, [](QNetworkReply* r) { r->deleteLater(); });
  auto exchange = std::make_shared<CappedReplyBody>();
  QNetworkReply* reply = nullptr;
  // An empty route still gets one attempt, which the factory sends direct. With three entries,
  // step 0 goes through network() and steps 1 and 2 through managerThrough().
  for (qsizetype step = 0; step < std::max<qsizetype>(1, route.size()); ++step) {
    QNetworkAccessManager& manager = step == 0 ? network() : managerThrough(route.at(step));
    reply = method == "GET" ? manager.get(request) : method == "HEAD" ? manager.head(request) : manager.sendCustomRequest(request, method);
    owned.reset(reply);
    // A fresh record per attempt: flags set by a failed way must not count against the next one,
    // and late signals of the old reply still write to the old record.
    exchange = std::make_shared<CappedReplyBody>();
    QPointer<QNetworkReply> guarded(reply);
    QObject::connect(&limitTimer, &QTimer::timeout, reply, [exchange, guarded] {
      exchange->timedOut = true;
      if (guarded) guarded->abort();
    });
    // A spent single-shot timer sends no further signal, so the attempt is ended by hand.
    if (!limitTimer.isActive()) {
      exchange->timedOut = true;
      reply->abort();
    }
    collectCappedReplyBody(reply, exchange, maxBody);
    limitReplyConnect(reply, exchange, kSharedConnectLimit);
    if (!reply->isFinished()) co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // A way that never connected is a failed way: the next one is tried while time is left.
    const bool unconnected = exchange->connectTimedOut && limitTimer.isActive();
    // This comes before the test of timedOut because a connect timeout sets that flag too and
    // would otherwise end the walk. On the last entry it does end it, as a timeout.
    if (unconnected && step + 1 < route.size()) continue;
    // An HTTP status counts as an answer even when it is an error such as 502, so no other way is
    // tried after it.
    if (exchange->timedOut || answered || !isRouteFailure(reply->error()) || step + 1 >= route.size()) break;
  }
  limitTimer.stop();
  // Takes the bytes left after the last readyRead; they count towards the cap in the check below.
  if (!exchange->tooLarge && reply->isOpen()) exchange->body += reply->readAll();

  // The causes recorded before an abort are tested ahead of the reply's own error text, which
  // would only tell that the operation was cancelled.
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
  // An error status is still a complete answer: a 404 comes back with its headers and body, and
  // error stays unset.
  response.status = status.toInt();
  response.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
  for (const auto& pair : reply->rawHeaderPairs()) response.headers.append({pair.first, pair.second});
  response.body = exchange->body;
  co_return response;
}

QCoro::Task<void> toolProxyReady() { return ToolProxy::ready(); }

QString toolProxySummary() { return ToolProxy::summary(); }

void useToolAppProxy(const std::optional<QString>& proxyUrl) { ToolProxy::useAppProxy(proxyUrl); }

}  // namespace app::core
