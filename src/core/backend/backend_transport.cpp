#include "core/backend/backend_transport.h"

#include "core/backend/async_line.h"

#include "core/network/http_client.h"
#include "core/utils/outside_json.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QPromise>
#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QHostInfo>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <nlohmann/json.hpp>

namespace app::backend {

std::optional<QByteArray> BackendRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return std::nullopt;
}

void BackendRequest::setHeader(const QByteArray& name, const QByteArray& value) {
  removeHeader(name);
  headers.append({name, value});
}

void BackendRequest::removeHeader(const QByteArray& name) {
  headers.removeIf([&](const QPair<QByteArray, QByteArray>& pair) { return pair.first.compare(name, Qt::CaseInsensitive) == 0; });
}

bool BackendRequest::marked(const QString& marker) const {
  const QVariant value = extras.value(marker);
  return value.typeId() == QMetaType::Bool && value.toBool();
}

QString transportFailureKindName(TransportFailureKind kind) {
  switch (kind) {
    case TransportFailureKind::connectionTimeout: return QStringLiteral("connectionTimeout");
    case TransportFailureKind::sendTimeout: return QStringLiteral("sendTimeout");
    case TransportFailureKind::receiveTimeout: return QStringLiteral("receiveTimeout");
    case TransportFailureKind::badCertificate: return QStringLiteral("badCertificate");
    case TransportFailureKind::badResponse: return QStringLiteral("badResponse");
    case TransportFailureKind::cancel: return QStringLiteral("cancel");
    case TransportFailureKind::connectionError: return QStringLiteral("connectionError");
    case TransportFailureKind::unknown: break;
  }
  return QStringLiteral("unknown");
}

QCoro::Task<void> BackendInterceptor::onRequest(BackendRequest& /*request*/) { co_return; }

void BackendInterceptor::onResponse(const BackendRequest& /*request*/, const BackendResponse& /*response*/) {}

QCoro::Task<std::optional<BackendResponse>> BackendInterceptor::onFailure(TransportFailure& /*failure*/) {
  co_return std::nullopt;
}

std::shared_ptr<const nlohmann::ordered_json> decodeBackendJson(const QByteArray& contentType, const QByteArray& body,
                                                                int maxDepth) {
  const QByteArray type = contentType.toLower();
  if (!type.contains("json")) return nullptr;
  nlohmann::ordered_json value = core::readOutsideOrderedJson(core::outsideJsonText(body), nullptr, maxDepth);
  if (value.is_discarded()) return nullptr;
  return std::make_shared<const nlohmann::ordered_json>(std::move(value));
}

namespace {

enum class Phase { connect, send, receive, done };

struct ExchangeState {
  Phase phase = Phase::connect;
  std::optional<Phase> expired;
  bool tooLarge = false;
  bool certificateRefused = false;
  QByteArray body;
};

TransportFailureKind kindOfError(QNetworkReply::NetworkError error, bool certificateRefused, UnderlyingError& underlying) {
  switch (error) {
    case QNetworkReply::OperationCanceledError: return TransportFailureKind::cancel;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError: return TransportFailureKind::connectionTimeout;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError: return TransportFailureKind::connectionError;
    case QNetworkReply::SslHandshakeFailedError:
      if (certificateRefused) return TransportFailureKind::badCertificate;
      underlying = UnderlyingError::tls;
      return TransportFailureKind::unknown;
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::UnknownServerError: underlying = UnderlyingError::protocol; return TransportFailureKind::unknown;
    default: underlying = UnderlyingError::other; return TransportFailureKind::unknown;
  }
}

// An https request builds its TLS socket, and with it loads the TLS library and its certificate
// store, before the host name is even looked up. Looking the name up first spares that while the
// host cannot be reached by name (offline, or a name that does not resolve); the socket then finds
// the answer in Qt's host cache. A request through a proxy leaves the name to the proxy.
bool looksUpHostFirst(const QNetworkAccessManager& network, const QUrl& url) {
  if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty()) return false;
  if (!QHostAddress(url.host()).isNull()) return false;
  const QNetworkProxy own = network.proxy();
  if (own.type() != QNetworkProxy::DefaultProxy) return own.type() == QNetworkProxy::NoProxy;
  const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
  return proxies.isEmpty() || proxies.constFirst().type() == QNetworkProxy::NoProxy;
}

// The host's addresses, or nothing when the lookup outlasted `limit`.
QCoro::Task<std::optional<QHostInfo>> lookUpHost(const QString& host, QObject* context, std::chrono::milliseconds limit) {
  auto promise = std::make_shared<QPromise<std::optional<QHostInfo>>>();
  QFuture<std::optional<QHostInfo>> answer = promise->future();
  promise->start();
  auto settled = std::make_shared<bool>(false);
  const int id = QHostInfo::lookupHost(host, context, [promise, settled](const QHostInfo& info) {
    if (*settled) return;
    *settled = true;
    promise->addResult(std::optional<QHostInfo>(info));
    promise->finish();
  });
  QTimer::singleShot(limit, context, [promise, settled, id] {
    if (*settled) return;
    *settled = true;
    QHostInfo::abortHostLookup(id);
    promise->addResult(std::optional<QHostInfo>());
    promise->finish();
  });
  co_return co_await answer;
}

}  // namespace

BackendTransport::BackendTransport(QNetworkAccessManager& network, BackendTransportConfig config)
    : network_(&network), config_(std::move(config)) {}

BackendTransport::~BackendTransport() = default;

void BackendTransport::addInterceptor(std::shared_ptr<BackendInterceptor> interceptor) {
  Hook hook{std::move(interceptor), nullptr, nullptr};
  if (hook.interceptor->queued()) {
    hook.requests = std::make_shared<AsyncLine>();
    hook.failures = std::make_shared<AsyncLine>();
  }
  hooks_.append(std::move(hook));
}

QCoro::Task<TransportOutcome> BackendTransport::send(BackendRequest request) {
  for (const auto& [name, value] : config_.headers) {
    if (!request.header(name)) request.headers.prepend({name, value});
  }
  for (auto it = config_.extras.cbegin(); it != config_.extras.cend(); ++it) {
    if (!request.extras.contains(it.key())) request.extras.insert(it.key(), it.value());
  }
  // The hooks of this moment; the list is copied so that a hook added meanwhile waits for the next.
  const QList<Hook> hooks = hooks_;
  for (const Hook& hook : hooks) {
    if (hook.requests) {
      co_await hook.requests->enter();
      AsyncLine::Leave leave{hook.requests};
      co_await hook.interceptor->onRequest(request);
    } else {
      co_await hook.interceptor->onRequest(request);
    }
  }
  TransportOutcome outcome = co_await exchange(request);
  if (outcome.response) {
    for (const Hook& hook : hooks) hook.interceptor->onResponse(outcome.request, *outcome.response);
    co_return outcome;
  }
  for (const Hook& hook : hooks) {
    std::optional<BackendResponse> answer;
    if (hook.failures) {
      co_await hook.failures->enter();
      AsyncLine::Leave leave{hook.failures};
      answer = co_await hook.interceptor->onFailure(*outcome.failure);
    } else {
      answer = co_await hook.interceptor->onFailure(*outcome.failure);
    }
    if (answer) {
      outcome.request = outcome.failure->request;
      outcome.response = std::move(answer);
      outcome.failure.reset();
      co_return outcome;
    }
  }
  outcome.request = outcome.failure->request;
  co_return outcome;
}

QCoro::Task<TransportOutcome> BackendTransport::exchange(BackendRequest request) {
  TransportOutcome outcome;
  outcome.request = request;
  // What the name lookup spent comes off the connect limit.
  std::chrono::milliseconds connectSpent{0};
  if (looksUpHostFirst(*network_, request.url)) {
    QElapsedTimer looking;
    looking.start();
    const QPointer<QNetworkAccessManager> network(network_);
    const std::optional<QHostInfo> host = co_await lookUpHost(request.url.host(), network_, config_.connectTimeout);
    connectSpent = std::chrono::milliseconds(looking.elapsed());
    TransportFailure failure;
    failure.request = request;
    if (!host) {
      failure.kind = TransportFailureKind::connectionTimeout;
      failure.message = QStringLiteral("The connect limit of %1 ms passed").arg(config_.connectTimeout.count());
      outcome.failure = std::move(failure);
      co_return outcome;
    }
    if (host->error() == QHostInfo::HostNotFound) {
      // As the network reply would have failed.
      failure.kind = kindOfError(QNetworkReply::HostNotFoundError, false, failure.underlying);
      failure.underlying = UnderlyingError::socket;
      failure.message = QStringLiteral("Host %1 not found").arg(request.url.host());
      outcome.failure = std::move(failure);
      co_return outcome;
    }
    if (!network) {
      failure.kind = TransportFailureKind::cancel;
      failure.message = QStringLiteral("Operation canceled");
      outcome.failure = std::move(failure);
      co_return outcome;
    }
  }
  QNetworkRequest outgoing(request.url);
  outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  outgoing.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  outgoing.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  core::applyAdditionalTrust(outgoing);
  for (const auto& [name, value] : request.headers) outgoing.setRawHeader(name, value);

  QNetworkReply* reply = request.method == "GET" && request.body.isEmpty()
                             ? network_->get(outgoing)
                             : network_->sendCustomRequest(outgoing, request.method, request.body);
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });
  auto state = std::make_shared<ExchangeState>();
  QPointer<QNetworkReply> guarded(reply);

  // One timer for the phase in progress; each phase has its own limit.
  auto timer = std::make_shared<QTimer>();
  timer->setSingleShot(true);
  const auto limitOf = [this](Phase phase) {
    return phase == Phase::connect ? config_.connectTimeout : phase == Phase::send ? config_.sendTimeout : config_.receiveTimeout;
  };
  const auto firstLimitOf = [&limitOf, connectSpent](Phase phase) {
    return phase == Phase::connect ? std::max(std::chrono::milliseconds(1), limitOf(phase) - connectSpent) : limitOf(phase);
  };
  const auto enter = [state, timer, limitOf](Phase phase) {
    state->phase = phase;
    timer->start(limitOf(phase));
  };
  QObject::connect(timer.get(), &QTimer::timeout, reply, [state, guarded] {
    state->expired = state->phase;
    if (guarded) guarded->abort();
  });
  QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [state, enter](qint64 sent, qint64) {
    if (sent > 0 && state->phase == Phase::connect) enter(Phase::send);
  });
  QObject::connect(reply, &QNetworkReply::requestSent, reply, [state, enter] {
    if (state->phase != Phase::receive) enter(Phase::receive);
  });
  const qint64 maxBody = config_.maxBody;
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [state, enter, guarded, maxBody] {
    if (!guarded) return;
    enter(Phase::receive);
    const QVariant length = guarded->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > maxBody) {
      state->tooLarge = true;
      guarded->abort();
    }
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [state, enter, guarded, maxBody] {
    if (!guarded || state->tooLarge) return;
    // The receive limit is for silence: every piece restarts it.
    enter(Phase::receive);
    state->body += guarded->readAll();
    if (state->body.size() > maxBody) {
      state->tooLarge = true;
      state->body.clear();
      guarded->abort();
    }
  });
  // Certificate errors are noted and never ignored.
  QObject::connect(reply, &QNetworkReply::sslErrors, reply, [state](const QList<QSslError>&) { state->certificateRefused = true; });
  state->phase = Phase::connect;
  timer->start(firstLimitOf(Phase::connect));

  if (!reply->isFinished()) co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
  timer->stop();
  state->phase = Phase::done;
  if (!state->tooLarge && reply->isOpen()) state->body += reply->readAll();

  TransportFailure failure;
  failure.request = request;
  if (state->expired) {
    failure.kind = *state->expired == Phase::connect ? TransportFailureKind::connectionTimeout
                   : *state->expired == Phase::send  ? TransportFailureKind::sendTimeout
                                                     : TransportFailureKind::receiveTimeout;
    failure.message = QStringLiteral("The %1 limit of %2 ms passed")
                          .arg(*state->expired == Phase::connect ? QStringLiteral("connect")
                               : *state->expired == Phase::send  ? QStringLiteral("send")
                                                                 : QStringLiteral("receive"))
                          .arg(limitOf(*state->expired).count());
    outcome.failure = std::move(failure);
    co_return outcome;
  }
  if (state->tooLarge || state->body.size() > config_.maxBody) {
    failure.kind = TransportFailureKind::unknown;
    failure.underlying = UnderlyingError::other;
    failure.message = QStringLiteral("response too large");
    outcome.failure = std::move(failure);
    co_return outcome;
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QNetworkReply::NetworkError error = reply->error();
  const bool transportError = error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
  if (status.isValid() && !transportError) {
    BackendResponse response;
    response.status = status.toInt();
    response.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    response.raw = std::move(state->body);
    response.json = decodeBackendJson(response.contentType, response.raw, config_.maxJsonDepth);
    if (response.status >= 200 && response.status <= 299) {
      outcome.response = std::move(response);
      co_return outcome;
    }
    failure.kind = TransportFailureKind::badResponse;
    failure.message = QStringLiteral("The server answered with status %1").arg(response.status);
    failure.response = std::move(response);
    outcome.failure = std::move(failure);
    co_return outcome;
  }
  failure.kind = kindOfError(error, state->certificateRefused, failure.underlying);
  if (failure.kind == TransportFailureKind::connectionError && failure.underlying == UnderlyingError::none)
    failure.underlying = UnderlyingError::socket;
  failure.message = reply->errorString();
  outcome.failure = std::move(failure);
  co_return outcome;
}

}  // namespace app::backend
