/*
 * Runs one HTTP exchange per send() call as a coroutine and follows redirects itself, one request
 * per hop. Each hop puts its reply into the in-flight set, which close() empties and aborts. The
 * limit timer, the connect watch and the body collector record what happened in the hop's
 * CappedReplyBody, and the code after the wait turns those flags into the response's error. The
 * additional certificates are one list for the whole process, applied to each https request as it
 * is built.
 */
#include "core/network/http_client.h"

#include "core/database/database_errors.h"
#include "core/errors/app_exception.h"
#include "core/links/proxy_url.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>

namespace app::core {

namespace {

QList<QSslCertificate>& additionalCertificates() {
  static QList<QSslCertificate> certificates;
  return certificates;
}

// Checks both the caller's URL and each redirect target. The host is tested as well as the scheme,
// so an http URL without a host is refused before a request is made.
bool httpClientIsWebUrl(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

}  // namespace

struct HttpClient::InFlight {
  QSet<QNetworkReply*> replies;
};

HttpClient::HttpClient()
    : owned_(std::make_unique<QNetworkAccessManager>()), inFlight_(std::make_shared<InFlight>()) {
  network_ = owned_.get();
  // An explicit NoProxy keeps the manager from falling back on the application-wide proxy.
  network_->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

// The borrowed manager keeps its own proxy and redirect policy. owned_ stays null, which is how
// setProxy() recognises such a client.
HttpClient::HttpClient(QNetworkAccessManager& borrowed) : network_(&borrowed), inFlight_(std::make_shared<InFlight>()) {}

HttpClient::~HttpClient() { close(); }

std::shared_ptr<HttpClient> HttpClient::shared() {
  // Never destroyed, like the manager it borrows.
  static auto* const client = [] {
    auto made = std::make_shared<HttpClient>(ToolHttpClient::shared()->network());
    made->shared_ = true;
    return new std::shared_ptr<HttpClient>(std::move(made));
  }();
  return *client;
}

void HttpClient::setProxy(const QNetworkProxy& proxy) {
  // On a borrowed manager this does nothing, so that its other users keep their route.
  if (owned_) network_->setProxy(proxy);
}

void HttpClient::close() {
  // A caller closing what it was handed must not tear down everyone's connections.
  if (closed_ || shared_) return;
  closed_ = true;
  // The set is emptied before the first abort, because abort() can finish a reply at once and
  // resume a send() that removes its entry. The loop walks its own copy, which such a removal
  // cannot disturb.
  const QSet<QNetworkReply*> running = std::exchange(inFlight_->replies, {});
  for (QNetworkReply* reply : running) reply->abort();
}

void HttpClient::trustAdditionalCertificates(const QList<QSslCertificate>& certificates) {
  additionalCertificates() = certificates;
}

QCoro::Task<ToolHttpResponse> HttpClient::send(HttpClientRequest request) {
  ToolHttpResponse response;
  if (closed_) {
    response.error = QStringLiteral("closed");
    co_return response;
  }
  // The client may be closed or destroyed while this waits: the set and the manager are held here.
  const std::shared_ptr<InFlight> inFlight = inFlight_;
  QPointer<QNetworkAccessManager> network(network_);
  QUrl url = request.url;
  QByteArray method = request.method;
  QByteArray body = request.body;
  QTimer limit;
  limit.setSingleShot(true);
  // Started once, before the first hop, and not restarted: with the default of 30000 ms, a first
  // hop that takes 20 seconds leaves 10 for all the others.
  limit.start(request.limit);
  // hop counts the redirects followed so far. With maxRedirects 2, hops 0 and 1 may move on and a
  // redirect at hop 2 fails, so at most three requests go out.
  for (int hop = 0;; ++hop) {
    if (!httpClientIsWebUrl(url)) {
      response.error = QStringLiteral("unsupported URL: ") + url.toString();
      co_return response;
    }
    if (!network || closed_) {
      response.error = QStringLiteral("closed");
      co_return response;
    }
    QNetworkRequest outgoing(url);
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    outgoing.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    applyAdditionalTrust(outgoing);
    if (!request.useCookies) {
      outgoing.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
      outgoing.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }
    for (const auto& [name, value] : request.headers) outgoing.setRawHeader(name, value);
    // HEAD goes as HEAD, so that a declared length is read as the size of a body that never comes.
    const bool head = method == "HEAD";
    // get() is used only without a body; a GET that has one goes as a custom request, like the
    // methods other than HEAD.
    QNetworkReply* reply = head                                 ? network->head(outgoing)
                           : method == "GET" && body.isEmpty() ? network->get(outgoing)
                                                               : network->sendCustomRequest(outgoing, method, body);
    // The coroutine can resume from inside one of the reply's own signals, where deleting it
    // directly would destroy an object that is still emitting. deleteLater() waits for the event
    // loop.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });
    inFlight->replies.insert(reply);

    auto exchange = std::make_shared<CappedReplyBody>();
    QPointer<QNetworkReply> guarded(reply);
    const qint64 maxBody = request.maxBody;
    const auto expired = QObject::connect(&limit, &QTimer::timeout, reply, [exchange, guarded] {
      exchange->timedOut = true;
      if (guarded) guarded->abort();
    });
    // The single-shot timer fires once. If it is already spent, no signal will reach this hop, so
    // the timeout is recorded and the reply aborted by hand.
    if (!limit.isActive()) {
      exchange->timedOut = true;
      reply->abort();
    }
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [exchange, guarded, maxBody, head] {
      if (!guarded || head) return;
      const QVariant length = guarded->header(QNetworkRequest::ContentLengthHeader);
      // Refuses an oversized body by its declared length, before it is collected. The default cap
      // is 4 << 20 = 4194304 bytes: a length of 4194304 passes, 4194305 does not. Without a
      // declared length the count of received bytes decides.
      if (length.isValid() && length.toLongLong() > maxBody) {
        exchange->tooLarge = true;
        guarded->abort();
      }
    });
    collectCappedReplyBody(reply, exchange, maxBody);
    const std::optional<std::chrono::milliseconds> connectLimit =
        request.connectLimit ? request.connectLimit : shared_ ? std::optional(kSharedConnectLimit) : std::nullopt;
    if (connectLimit) limitReplyConnect(reply, exchange, *connectLimit);
    // -1 sets no time limit on the wait itself; the abort from the limit timer, the connect watch
    // or close() is what ends a stalled exchange. A reply that has finished already is not waited
    // for.
    if (!reply->isFinished()) co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
    QObject::disconnect(expired);
    inFlight->replies.remove(reply);
    // Picks up bytes that no readyRead delivered, which is why the size is compared with the cap
    // once more below. After an overflow the body was cleared and must stay empty.
    if (!exchange->tooLarge && reply->isOpen()) exchange->body += reply->readAll();

    // An aborted reply also carries an error of its own, so the recorded causes are tested first:
    // timeout, then size, and only then a missing status.
    if (exchange->timedOut) {
      response.error = QStringLiteral("timeout");
      response.timedOut = true;
      co_return response;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (exchange->tooLarge || exchange->body.size() > request.maxBody) {
      // The status, when it came, still tells a refusal from an oversized answer.
      if (status.isValid()) response.status = status.toInt();
      response.error = QStringLiteral("response too large");
      co_return response;
    }
    // Without a status no HTTP answer came. The reply's own text then names the network error,
    // unless the client was closed.
    if (!status.isValid()) {
      response.error = closed_ ? QStringLiteral("closed") : reply->errorString();
      co_return response;
    }
    const int code = status.toInt();
    // Other 3xx codes, 304 among them, are returned as the answer, and so is a redirect when
    // maxRedirects is 0.
    const bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    if (redirect && request.maxRedirects > 0) {
      // The target may be relative and is resolved against this hop's URL, not the first one: /b
      // received at path /a/x leads to path /b on the same host.
      const QUrl next = url.resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
      if (hop >= request.maxRedirects) {
        response.error = QStringLiteral("too many redirects");
        co_return response;
      }
      if (!httpClientIsWebUrl(next)) {
        response.error = QStringLiteral("redirect to an unsupported URL");
        co_return response;
      }
      // A 303 continues as GET without a body, and so do 301 and 302 after a POST. In the other
      // cases method and body are sent again: a PUT answered with 302 or 307 stays a PUT.
      if (code == 303 || ((code == 301 || code == 302) && method == "POST")) {
        method = "GET";
        body.clear();
      }
      url = next;
      continue;
    }
    response.status = code;
    response.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    for (const auto& pair : reply->rawHeaderPairs()) response.headers.append({pair.first, pair.second});
    response.body = std::move(exchange->body);
    co_return response;
  }
}

void applyAdditionalTrust(QNetworkRequest& request) {
  if (additionalCertificates().isEmpty() || request.url().scheme().toLower() != QLatin1String("https")) return;
  // Starting from the default configuration keeps its authorities and its peer verification; the
  // listed certificates only come on top.
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.addCaCertificates(additionalCertificates());
  request.setSslConfiguration(tls);
}

void configureHttpClientProxy(HttpClient& client, const QString& proxyUrl) {
  const std::optional<QString> checked = normalizeProxyUrl(proxyUrl);
  if (!checked) raise(database::FormatException(QStringLiteral("invalid_proxy_url")).clone());
  const QUrl url(*checked);
  // Any other scheme is refused before the client is touched, so its earlier route stays as it
  // was.
  if (url.scheme().toLower() != QLatin1String("http")) {
    raise(AppException::validation(QStringLiteral("http_client_proxy_scheme_unsupported")).clone());
  }
  // QNetworkProxy takes plain credentials while the URL holds them percent-encoded, hence the
  // decoding: p%40ss becomes p@ss.
  client.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, url.host(), static_cast<quint16>(url.port()),
                                url.userName(QUrl::FullyDecoded), url.password(QUrl::FullyDecoded)));
}

}  // namespace app::core
