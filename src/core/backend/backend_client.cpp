/*
 * Builds JSON requests, sends them over one of two transports and turns each outcome into a
 * Result. A transport failure is translated by mapFailure; an answer is unwrapped from its
 * envelope of success, data and error in call, through which the public request methods all go.
 * Interceptors attached in the constructor stamp, report and log requests, steered by markers in
 * the request's extras. An envelope that reports an error is not a transport failure, so call
 * reports it itself. The transports, the registration gate and the last known connectivity belong
 * to the client, which may be destroyed while a request is waiting.
 */
#include "core/backend/backend_client.h"

#include "core/backend/api_key_step.h"
#include "core/backend/network_monitor_service.h"
#include "core/config/brand_config.h"
#include "core/constants/app_constants.h"
#include "core/database/database_errors.h"
#include "core/desktop/secure_credential_store.h"
#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/network/tool_http_client.h"
#include "core/preferences/preference_store.h"
#include "core/reporting/error_reporter_service.h"
#include "core/reporting/scrubber.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QUrlQuery>

#include <nlohmann/json.hpp>

namespace app::backend {

using nlohmann::ordered_json;

namespace {

QString textOf(const std::string& text) { return QString::fromStdString(text); }

// Keeps scalar JSON types and turns arrays and objects into their compact JSON text: the array of
// 1 and 2 becomes the text "[1,2]". A JSON null becomes an empty value.
core::AnyValue anyValueOf(const ordered_json& value) {
  if (value.is_string()) return core::AnyValue(textOf(value.get<std::string>()));
  if (value.is_boolean()) return core::AnyValue(value.get<bool>());
  if (value.is_number_integer()) return core::AnyValue(static_cast<long long>(value.get<std::int64_t>()));
  if (value.is_number_unsigned()) return core::AnyValue(static_cast<unsigned long long>(value.get<std::uint64_t>()));
  if (value.is_number_float()) return core::AnyValue(value.get<double>());
  if (value.is_null()) return core::AnyValue();
  return core::AnyValue(textOf(value.dump()));
}

core::ExceptionPtr formatError(const QString& message) {
  return std::make_shared<const database::FormatException>(message);
}

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

QString scrubbedUrl(const QUrl& url) { return reporting::scrubHttpUrl(url); }

// Each metadata entry: a short text becomes a tag, anything else an extra value.
reporting::ReportScopeConfig scopeOf(const QString& op, const ordered_json& metadata) {
  // The callback owns copies of op and metadata, so it does not depend on the caller's locals when
  // the reporter runs it.
  return [op, metadata](reporting::ReportScope& scope) {
    scope.setTag(QStringLiteral("op"), op);
    for (const auto& [key, value] : metadata.items()) {
      const QString name = textOf(key);
      // The length counts UTF-16 units: a text of 150 is still a tag, one of 151 becomes an extra.
      // Numbers, booleans and nulls are extras whatever their size, so a status of 500 is never a
      // tag.
      if (value.is_string() && textOf(value.get<std::string>()).size() <= 150) {
        scope.setTag(name, textOf(value.get<std::string>()));
      } else {
        scope.setExtra(name, value);
      }
    }
  };
}

// Prefers the parsed JSON over the raw bytes and gives nothing when the answer had neither, so the
// report then has no excerpt entry at all.
std::optional<QString> bodyExcerpt(const BackendResponse& response) {
  QString text;
  if (response.json) {
    // With the replace handler, invalid UTF-8 inside a string becomes a replacement character; the
    // default handler would throw in the middle of reporting.
    text = textOf(response.json->dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  } else if (!response.raw.isEmpty()) {
    text = QString::fromUtf8(response.raw);
  } else {
    return std::nullopt;
  }
  // Scrubbing comes before the cut: a secret split at the 512th character might no longer match
  // the scrubber's patterns.
  text = reporting::scrubString(text);
  if (text.size() > 512) text.truncate(512);
  return text;
}

// Breadcrumbs for every request and reports for failures, on one transport.
class ReportingInterceptor final : public BackendInterceptor {
 public:
  ReportingInterceptor(std::shared_ptr<reporting::ErrorReporterService> reporter, std::function<QString()> online)
      : reporter_(std::move(reporter)), online_(std::move(online)) {}

  QCoro::Task<void> onRequest(BackendRequest& request) override {
    // Stored as a 64-bit integer, the one type duration() accepts. Changing the type here would
    // turn every reported duration into null.
    request.extras.insert(QString::fromLatin1(markers::kStartedAt), nowMs());
    co_return;
  }

  void onResponse(const BackendRequest& request, const BackendResponse& response) override {
    // Internal requests leave no breadcrumb here, and onFailure skips them in the same way.
    if (request.marked(QString::fromLatin1(markers::kInternal))) return;
    const bool retry = request.marked(QString::fromLatin1(markers::kIsRetry));
    ordered_json data{{"method", request.method.toStdString()},
                      {"url", scrubbedUrl(request.url).toStdString()},
                      {"status", response.status},
                      {"duration_ms", duration(request)}};
    if (retry) data["retry"] = true;
    reporting::safeBreadcrumb(reporter_, retry ? QStringLiteral("http.retry_succeeded") : QStringLiteral("http"), data);
  }

  QCoro::Task<std::optional<BackendResponse>> onFailure(TransportFailure& failure) override {
    const BackendRequest& request = failure.request;
    if (request.marked(QString::fromLatin1(markers::kInternal))) co_return std::nullopt;
    const bool retry = request.marked(QString::fromLatin1(markers::kIsRetry));
    const bool attempted = request.marked(QString::fromLatin1(markers::kAuthRefreshAttempted));
    const bool refreshFailed = request.marked(QString::fromLatin1(markers::kAuthRefreshFailed));
    const bool suppressed = request.marked(QString::fromLatin1(markers::kSuppressReport));
    // A first 401 for which a key refresh was attempted and has not failed is still being
    // recovered, so it gets a breadcrumb but no report. With the retry marker or the
    // refresh-failed marker set, the same 401 counts as a real error and is reported unless
    // suppressed.
    const bool recovering = failure.response && failure.response->status == 401 && !retry && attempted && !refreshFailed;
    // Without an answer, as after a time-out, the status is JSON null rather than 0.
    const ordered_json status = failure.response ? ordered_json(failure.response->status) : ordered_json();
    const QString url = scrubbedUrl(request.url);
    ordered_json data{{"method", request.method.toStdString()},
                      {"url", url.toStdString()},
                      {"status", status},
                      {"duration_ms", duration(request)}};
    if (retry) data["retry"] = true;
    if (refreshFailed) data["auth_refresh_failed"] = true;
    // Recovery takes precedence over suppression in the breadcrumb's name; a request that is both
    // is recorded as http.auth_refresh.
    reporting::safeBreadcrumb(reporter_,
                              recovering   ? QStringLiteral("http.auth_refresh")
                              : suppressed ? QStringLiteral("http.suppressed_error")
                                           : QStringLiteral("http.error"),
                              data);
    // The breadcrumb is already written by now, so a suppressed failure still shows up in the
    // trail of a later report.
    if (recovering || suppressed) co_return std::nullopt;
    ordered_json metadata{{"http.method", request.method.toStdString()},
                          {"http.url", url.toStdString()},
                          {"http.status_code", status},
                          {"http.error_type", ("TransportFailureKind." + transportFailureKindName(failure.kind)).toStdString()},
                          {"http.duration_ms", duration(request)},
                          {"http.retry", retry},
                          {"network.online", online_().toStdString()}};
    if (failure.response) {
      if (const std::optional<QString> excerpt = bodyExcerpt(*failure.response))
        metadata["http.response_body_excerpt"] = excerpt->toStdString();
    }
    // The same details travel twice: through the scope callback as tags and extras, and as one
    // JSON object. The object starts with op because ordered_json keeps insertion order.
    ordered_json backendMetadata{{"op", "http.transport_error"}};
    for (const auto& [key, value] : metadata.items()) backendMetadata[key] = value;
    co_await reporting::safeCaptureException(
        reporter_, std::make_shared<const BackendTransportException>(failure),
        reporting::CaptureOptions{std::nullopt, scopeOf(QStringLiteral("http.transport_error"), metadata),
                                  std::make_shared<const ordered_json>(std::move(backendMetadata))});
    // No replacement response is offered: this step only observes the failure.
    co_return std::nullopt;
  }

 private:
  static ordered_json duration(const BackendRequest& request) {
    const QVariant started = request.extras.value(QString::fromLatin1(markers::kStartedAt));
    // A request without a start stamp, or with one of another type, gets a null duration instead
    // of a misleading number.
    if (started.typeId() != QMetaType::LongLong) return nullptr;
    return nowMs() - started.toLongLong();
  }

  std::shared_ptr<reporting::ErrorReporterService> reporter_;
  // A function rather than a value, so a report carries the connectivity known when it is made,
  // not when the transport was set up.
  std::function<QString()> online_;
};

// Failures only, at debug level; never headers or bodies.
class LoggingInterceptor final : public BackendInterceptor {
 public:
  QCoro::Task<std::optional<BackendResponse>> onFailure(TransportFailure& failure) override {
    core::appLogger.debug(QStringLiteral("[Backend] ") + QString::fromLatin1(failure.request.method) + QLatin1Char(' ') +
                          scrubbedUrl(failure.request.url) + QStringLiteral(" failed: ") +
                          transportFailureKindName(failure.kind));
    co_return std::nullopt;
  }
};

// A transport failure as the network failure its caller sees.
core::ExceptionPtr mapFailure(const TransportFailure& failure) {
  using Kind = TransportFailureKind;
  // The three kinds of time-out share one message, and a connection error has its own.
  // Certificate, cancel and unknown failures keep the transport's message when there is one. Only
  // a bad response goes on to the body below.
  switch (failure.kind) {
    case Kind::connectionTimeout:
    case Kind::sendTimeout:
    case Kind::receiveTimeout: return core::AppException::network(QStringLiteral("Connection timed out")).clone();
    case Kind::connectionError: return core::AppException::network(QStringLiteral("Cannot connect to server")).clone();
    case Kind::badCertificate:
    case Kind::cancel:
    case Kind::unknown:
      return core::AppException::network(failure.message.isEmpty() ? QStringLiteral("Network error") : failure.message).clone();
    case Kind::badResponse: break;
  }
  // 0 stands for a bad response that carries no answer.
  const int status = failure.response ? failure.response->status : 0;
  const QString serverError = QStringLiteral("Server error (%1)").arg(status);
  const ordered_json* body = failure.response && failure.response->json && failure.response->json->is_object()
                                 ? failure.response->json.get()
                                 : nullptr;
  // An error object takes precedence over data.reason. A 422 whose error has message "Name taken"
  // and code "dup" becomes a network failure with that message, status 422 and "dup" as its data.
  // A missing message falls back to "Server error", while a message that is present but not a
  // text, null included, gives a format error.
  if (body && body->contains("error") && (*body)["error"].is_object()) {
    const ordered_json& error = (*body)["error"];
    QString message = QStringLiteral("Server error");
    if (error.contains("message")) {
      if (!error["message"].is_string()) return formatError(QStringLiteral("error.message is not a text"));
      message = textOf(error["message"].get<std::string>());
    }
    return core::AppException::network(message, status, error.contains("code") ? anyValueOf(error["code"]) : core::AnyValue())
        .clone();
  }
  // The reason goes into the exception's data, not its message: a 503 with reason "busy" reads
  // "Server error (503)" and carries "busy". A reason that is not a text is ignored.
  if (body && body->contains("data") && (*body)["data"].is_object()) {
    const ordered_json& data = (*body)["data"];
    if (data.contains("reason") && data["reason"].is_string())
      return core::AppException::network(serverError, status, core::AnyValue(textOf(data["reason"].get<std::string>()))).clone();
  }
  return core::AppException::network(serverError, status).clone();
}

}  // namespace

QUrl defaultBackendBaseUrl() {
  return QUrl(QStringLiteral("https://api.%1.app/api/v1").arg(core::BrandConfig::current().brandWord()));
}

QUrl backendBaseUrl(const preferences::PreferenceStore* preferences) {
  if (preferences) {
    // A setting that cannot be read counts as an empty one. Surrounding spaces and all trailing
    // slashes are dropped first, so a host followed by "//" still passes the origin check.
    QString root = preferences->getString(QString::fromLatin1(kBackendEndpointRootKey)).dataOrNull().value_or(QString()).trimmed();
    while (root.endsWith(QLatin1Char('/'))) root.chop(1);
    const QUrl origin(root);
    // An empty setting means the default and passes without a warning; only a value that was
    // entered and rejected is logged.
    if (!root.isEmpty()) {
      // The key travels in every request: never over plain HTTP.
      if (origin.isValid() && origin.scheme() == QLatin1String("https") && !origin.host().isEmpty() &&
          origin.userInfo().isEmpty() && (origin.path().isEmpty() || origin.path() == QLatin1String("/")) &&
          !origin.hasQuery() && !origin.hasFragment()) {
        // The copy keeps the host and any port of the setting; only the path is replaced.
        QUrl base = origin;
        base.setPath(QStringLiteral("/api/v1"));
        return base;
      }
      // The message leaves out the rejected value, which may contain user info.
      core::appLogger.warning(QStringLiteral("[Backend] the backend address is not an https origin; using the default"));
    }
  }
  return defaultBackendBaseUrl();
}

BackendTransportException::BackendTransportException(TransportFailure failure) : failure_(std::move(failure)) {
  // The text is built once failure_ is in place, because toString reads it.
  setWhat(toString());
}

QString BackendTransportException::typeName() const { return QStringLiteral("BackendTransportException"); }

QString BackendTransportException::toString() const {
  QString text = QStringLiteral("BackendTransportException [") + transportFailureKindName(failure_.kind) + QStringLiteral("]: ") +
                 failure_.message + QStringLiteral(" (") + QString::fromLatin1(failure_.request.method) + QLatin1Char(' ') +
                 scrubbedUrl(failure_.request.url);
  if (failure_.response) text += QStringLiteral(", status %1").arg(failure_.response->status);
  return text + QLatin1Char(')');
}

core::ExceptionPtr BackendTransportException::clone() const { return std::make_shared<const BackendTransportException>(*this); }

bool isBackendNetworkFailure(const core::Exception& error) {
  const auto* transport = dynamic_cast<const BackendTransportException*>(&error);
  // Both transports put the client marker on their requests through the shared configuration. A
  // failure without it came from elsewhere and is never classified here.
  if (!transport || !transport->failure().request.marked(QString::fromLatin1(markers::kBackendClientRequest))) return false;
  using Kind = TransportFailureKind;
  switch (transport->failure().kind) {
    case Kind::connectionTimeout:
    case Kind::sendTimeout:
    case Kind::receiveTimeout:
    case Kind::connectionError: return true;
    case Kind::unknown: {
      // An unknown failure counts only when its underlying cause lies in the connection; with any
      // other cause it returns false and is not treated as a network failure.
      const UnderlyingError under = transport->failure().underlying;
      return under == UnderlyingError::socket || under == UnderlyingError::tls || under == UnderlyingError::protocol;
    }
    default: return false;
  }
}

BackendClient::BackendClient(Options options) : options_(std::move(options)) {
  // The defaults are filled in before any interceptor is built, because the interceptors receive
  // copies of these options and would not see a later change.
  if (!options_.reporter) options_.reporter = reporting::inertErrorReporter();
  if (!options_.identity) options_.identity = DeviceIdentity::system();
  if (!options_.clock) options_.clock = [] { return QDateTime::currentDateTime(); };
  gate_ = std::make_unique<DeviceRegistrationGate>();
  if (options_.monitor) {
    QPointer<BackendClient> self(this);
    // Client and monitor are parameters, not captures: a coroutine's frame keeps its parameters,
    // while captures would vanish with this temporary lambda at the first suspension. The shared
    // pointer keeps the monitor alive during the wait, and the guarded pointer shows whether the
    // client still exists.
    [](QPointer<BackendClient> client, std::shared_ptr<NetworkMonitorService> monitor) -> QCoro::Task<void> {
      const bool online = co_await monitor->isOnline(false);
      if (client && !client->disposed_) client->setOnline(online);
    }(self, options_.monitor);
    connections_.append(connect(options_.monitor.get(), &NetworkMonitorService::onlineChanged, this,
                                [this](bool online) { setOnline(online); }));
  }
  BackendTransportConfig config;
  config.connectTimeout = options_.connectTimeout;
  config.sendTimeout = options_.sendTimeout;
  config.receiveTimeout = options_.receiveTimeout;
  config.headers = {{"Content-Type", "application/json"},
                    {"Accept", "application/json"},
                    {"X-App-Version", core::AppConstants::appVersion().toUtf8()}};
  // Set in the configuration both transports share, so that isBackendNetworkFailure recognises
  // failures of either.
  config.extras.insert(QString::fromLatin1(markers::kBackendClientRequest), true);
  QNetworkAccessManager& network = options_.network ? *options_.network : core::ToolHttpClient::shared()->network();
  main_ = std::make_unique<BackendTransport>(network, config);
  auth_ = std::make_unique<BackendTransport>(network, config);
  const auto online = [this] { return onlineState(); };
  // The auth transport reports and logs too: the retry after a key recovery runs here and leaves
  // its own breadcrumb, named http.retry_succeeded when it works.
  auth_->addInterceptor(std::make_shared<ReportingInterceptor>(options_.reporter, online));
  auth_->addInterceptor(std::make_shared<LoggingInterceptor>());
  QPointer<BackendClient> self(this);
  // The key step gets plain pointers to the auth transport and the gate, so both must exist before
  // this call and stay as long as the main transport can send. Its callback checks the client
  // first, since a registration may end after the client was disposed or destroyed.
  main_->addInterceptor(std::make_shared<ApiKeyStep>(ApiKeyStep::Options{
      options_.store, auth_.get(), gate_.get(),
      [self] {
        if (self && !self->disposed_) Q_EMIT self->reRegistered();
      },
      options_.identity, options_.clock, options_.baseUrl}));
  main_->addInterceptor(std::make_shared<ReportingInterceptor>(options_.reporter, online));
  main_->addInterceptor(std::make_shared<LoggingInterceptor>());
}

// Defined here because the header only declares DeviceRegistrationGate, and deleting it through
// its unique_ptr needs the full type.
BackendClient::~BackendClient() = default;

DeviceRegistrationGate& BackendClient::registrationGate() { return *gate_; }

// The options must carry a store: unlike the reporter, identity and clock, it gets no default in
// the constructor.
desktop::SecureCredentialStore& BackendClient::store() { return *options_.store; }

QString BackendClient::onlineState() const {
  // Unknown lasts until the monitor's first answer or signal, or a call of setOnline; without a
  // monitor only the latter ends it.
  if (!online_) return QStringLiteral("unknown");
  return *online_ ? QStringLiteral("true") : QStringLiteral("false");
}

void BackendClient::setOnline(std::optional<bool> online) { online_ = online; }

void BackendClient::dispose() {
  // The flag also discards a first connectivity answer that arrives after this. Requests already
  // running are not cancelled, and a second call finds no connections and changes nothing.
  disposed_ = true;
  for (const QMetaObject::Connection& connection : connections_) disconnect(connection);
  connections_.clear();
}

QCoro::Task<core::Result<BackendData>> BackendClient::get(QString path, BackendCallOptions options) {
  // Not a coroutine itself: it moves its arguments into the parameters of call, whose frame then
  // owns them while the request runs.
  return call(Transport::main, "GET", std::move(path), std::nullopt, std::move(options), Unwrap::typed);
}

QCoro::Task<core::Result<BackendData>> BackendClient::post(QString path, ordered_json body, BackendCallOptions options) {
  return call(Transport::main, "POST", std::move(path), std::move(body), std::move(options), Unwrap::typed);
}

// Any data in a success envelope is dropped. A failure envelope loses its error code as well,
// because voidCall leaves it out of the exception.
QCoro::Task<core::Result<void>> BackendClient::postVoid(QString path, ordered_json body, BackendCallOptions options) {
  const core::Result<BackendData> result =
      co_await call(Transport::main, "POST", std::move(path), std::move(body), std::move(options), Unwrap::voidCall);
  if (result.isFailure()) co_return core::Result<void>::failure(result.exceptionOrNull());
  co_return core::Result<void>::success();
}

QCoro::Task<core::Result<void>> BackendClient::deleteVoid(QString path) {
  const core::Result<BackendData> result =
      co_await call(Transport::main, "DELETE", std::move(path), std::nullopt, {}, Unwrap::voidCall);
  if (result.isFailure()) co_return core::Result<void>::failure(result.exceptionOrNull());
  co_return core::Result<void>::success();
}

QCoro::Task<core::Result<BackendData>> BackendClient::getPublic(QString path, QList<QPair<QString, QString>> query) {
  BackendCallOptions options;
  options.headers.append(qMakePair(QByteArray("X-Skip-Auth"), QByteArray("true")));
  // The marker keeps the request out of breadcrumbs, failure reports and envelope reports; a
  // transport failure still reaches the debug log.
  options.extras.insert(QString::fromLatin1(markers::kInternal), true);
  options.query = std::move(query);
  return call(Transport::main, "GET", std::move(path), std::nullopt, std::move(options), Unwrap::typed);
}

QCoro::Task<core::Result<BackendData>> BackendClient::postNoAuth(QString path, ordered_json body, BackendCallOptions options) {
  return call(Transport::auth, "POST", std::move(path), std::move(body), std::move(options), Unwrap::typed);
}

// The path every request of this client takes: build the request, send it, then check in turn for
// a transport failure, a malformed answer, success and an envelope error.
QCoro::Task<core::Result<BackendData>> BackendClient::call(Transport transport, QByteArray method, QString path,
                                                           std::optional<ordered_json> body, BackendCallOptions options,
                                                           Unwrap unwrap) {
  BackendRequest request;
  request.method = method;
  QUrl url = options_.baseUrl;
  // The path is appended as it is, so it must begin with a slash: "/devices" after "/api/v1" gives
  // "/api/v1/devices".
  url.setPath(url.path() + path);
  if (!options.query.isEmpty()) {
    QUrlQuery query;
    for (const auto& [name, value] : options.query) query.addQueryItem(name, value);
    url.setQuery(query);
  }
  request.url = url;
  request.headers = options.headers;
  request.extras = options.extras;
  // Without a body the request's own stays unset, as for get and deleteVoid. Invalid UTF-8 in a
  // string is replaced, since dump would otherwise throw.
  if (body) request.body = QByteArray::fromStdString(body->dump(-1, ' ', false, ordered_json::error_handler_t::replace));

  // The client may go while the request runs: the transport is held by the caller's client only.
  QPointer<BackendClient> self(this);
  // From here on only locals and the outcome may be used until self has been checked: options_ and
  // the other members may be gone.
  TransportOutcome outcome = co_await (transport == Transport::main ? main_ : auth_)->send(std::move(request));
  if (outcome.failure) co_return core::Result<BackendData>::failure(mapFailure(*outcome.failure));

  const BackendResponse& response = *outcome.response;
  // An answer without parsed JSON fails with a format error even under a good status, also for the
  // void calls. Malformed answers are returned to the caller without an envelope report.
  if (!response.json || !response.json->is_object())
    co_return core::Result<BackendData>::failure(formatError(QStringLiteral("The backend's answer is not a JSON object")));
  const ordered_json& envelope = *response.json;
  const auto success = envelope.find("success");
  // Only the boolean true means success; a missing member, the number 1 or the text "true" leads
  // to the error path below.
  if (success != envelope.end() && success->is_boolean() && success->get<bool>()) {
    const auto data = envelope.find("data");
    // An absent data member gives an empty BackendData, whereas one that is present but null gives
    // a BackendData holding JSON null. Callers can tell the two apart.
    co_return core::Result<BackendData>::success(data == envelope.end() ? BackendData() : BackendData(*data));
  }
  std::optional<QString> code;
  std::optional<QString> message;
  ordered_json codeValue;
  const auto error = envelope.find("error");
  if (error != envelope.end()) {
    // The error member may be missing, but if present it must be an object: a null there gives a
    // format error, not an envelope error.
    if (!error->is_object()) co_return core::Result<BackendData>::failure(formatError(QStringLiteral("error is not an object")));
    if (error->contains("code")) {
      if (!(*error)["code"].is_string()) co_return core::Result<BackendData>::failure(formatError(QStringLiteral("error.code is not a text")));
      code = textOf((*error)["code"].get<std::string>());
    }
    if (error->contains("message")) {
      if (!(*error)["message"].is_string())
        co_return core::Result<BackendData>::failure(formatError(QStringLiteral("error.message is not a text")));
      message = textOf((*error)["message"].get<std::string>());
    }
  }
  const core::AnyValue data = code ? core::AnyValue(*code) : core::AnyValue();
  // Reporting needs the client's reporter, so it is skipped when the client is gone; the caller
  // still gets its failure.
  if (self) {
    // The reported exception is separate from the returned one and has its own fallback text. For
    // an error with code "limit" and no message, the report says "Envelope error", a typed call
    // returns "Unknown error" with "limit" as data, and a void call returns "Request failed"
    // without it.
    co_await reportEnvelopeError(outcome.request, response.status,
                                 core::AppException::network(message.value_or(QStringLiteral("Envelope error")), response.status, data).clone(),
                                 code, message);
  }
  if (unwrap == Unwrap::voidCall)
    co_return core::Result<BackendData>::failure(
        core::AppException::network(message.value_or(QStringLiteral("Request failed")), response.status).clone());
  co_return core::Result<BackendData>::failure(
      core::AppException::network(message.value_or(QStringLiteral("Unknown error")), response.status, data).clone());
}

// The reference parameters point into the frame of call, which stays suspended on this task until
// it ends. A caller that did not await it would leave them dangling.
QCoro::Task<void> BackendClient::reportEnvelopeError(const BackendRequest& request, int status, core::ExceptionPtr error,
                                                     const std::optional<QString>& code, const std::optional<QString>& message) {
  if (request.marked(QString::fromLatin1(markers::kInternal))) co_return;
  // An absent code or message is written as null, so the report shows that the backend left it
  // out; scopeOf then files it as an extra.
  const auto optionalText = [](const std::optional<QString>& text) { return text ? ordered_json(text->toStdString()) : ordered_json(); };
  const ordered_json metadata{{"http.method", request.method.toStdString()},
                              {"http.url", scrubbedUrl(request.url).toStdString()},
                              {"http.status_code", status},
                              {"http.envelope_error_code", optionalText(code)},
                              {"http.envelope_error_message", optionalText(message)},
                              {"network.online", onlineState().toStdString()}};
  // Same double form as for transport errors: op first in the JSON object, and the plain metadata
  // for the scope's tags and extras.
  ordered_json backendMetadata{{"op", "http.envelope_error"}};
  for (const auto& [key, value] : metadata.items()) backendMetadata[key] = value;
  co_await reporting::safeCaptureException(
      options_.reporter, std::move(error),
      reporting::CaptureOptions{std::nullopt, scopeOf(QStringLiteral("http.envelope_error"), metadata),
                                std::make_shared<const ordered_json>(std::move(backendMetadata))});
}

}  // namespace app::backend
