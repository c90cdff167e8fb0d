/*
 * Plays an HTTPS API on top of the loopback server by installing one responder that decides the
 * answer to each request. A request passes the path prefix, a possible hold, the scripted answers,
 * the routes that need no key and the key check, in that order, before it gets stored or default
 * data. Tests change keys, scripts, holds and data from their own thread while server workers read
 * them, so one mutex guards that state. The request log belongs to the server underneath, and
 * shutdown has to free held requests before that server can stop.
 */
#include "support/loopback_backend.h"

#include "core/network/http_client.h"
#include "support/test_certificates.h"

#include <QtCore/QRandomGenerator>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QSslCertificate>

#include <gtest/gtest.h>

namespace app::testing {

using nlohmann::ordered_json;

namespace {

const QString kPrefix = QStringLiteral("/api/v1");

// Routes that need a key; the rest of the known ones do not.
const QStringList kAuthenticatedRoutes = {
    QStringLiteral("/devices/heartbeat"),     QStringLiteral("/config/remote"),      QStringLiteral("/config/flags"),
    QStringLiteral("/announcements"),         QStringLiteral("/updates/check"),      QStringLiteral("/analytics/events"),
    QStringLiteral("/analytics/download-errors"), QStringLiteral("/crashes"),       QStringLiteral("/crashes/status"),
    QStringLiteral("/tickets"),               QStringLiteral("/conversation"),       QStringLiteral("/conversation/messages"),
    QStringLiteral("/ideas/mine"),            QStringLiteral("/assistant/sessions"),
};

// The trailing slash admits single entries such as "/tickets/7" but not "/ticketsx".
bool isAuthenticated(const QString& route) {
  if (kAuthenticatedRoutes.contains(route)) return true;
  return route.startsWith(QStringLiteral("/tickets/")) || route.startsWith(QStringLiteral("/assistant/sessions/"));
}

QString randomKey() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  QString key = QStringLiteral("mdk_");
  // bounded(62) yields 0 to 61, which leaves out the terminating null of the alphabet.
  for (int i = 0; i < 32; ++i) key += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(62)]);
  return key;
}

}  // namespace

LoopbackBackend::LoopbackBackend() {
  const TestCertificates& certificates = TestCertificates::shared();
  if (!certificates.ok()) ADD_FAILURE() << "test certificates: " << certificates.error;
  server_ = std::make_unique<LoopbackHttpServer>(LoopbackTls{certificates.certificateFile, certificates.keyFile});
  core::HttpClient::trustAdditionalCertificates(QSslCertificate::fromPath(certificates.caFile));
  // The server has been listening since its construction, but nobody can learn the port from this
  // object until the constructor returns, so no client meets it without the responder.
  server_->setResponder([this](const RecordedRequest& request) { return answer(request); });
}

LoopbackBackend::~LoopbackBackend() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a worker about to wait cannot miss the change.
    ending_ = true;
  }
  heldChanged_.notify_all();
  // Stopping waits for the workers, and one still held in answer() would keep it waiting forever,
  // hence the wake-up first. Afterwards no worker uses the members that are about to be destroyed.
  server_->stop();
  core::HttpClient::trustAdditionalCertificates({});
}

void LoopbackBackend::hold(const QString& route) {
  std::lock_guard lock(mutex_);
  // A set, so one release() undoes any number of holds of the same route.
  held_.insert(route);
}

void LoopbackBackend::release(const QString& route) {
  {
    std::lock_guard lock(mutex_);
    held_.remove(route);
  }
  heldChanged_.notify_all();
}

void LoopbackBackend::script(const QString& route, const HttpBehavior& behavior) {
  std::lock_guard lock(mutex_);
  // Scripted answers apply whatever the method and key, since answer() looks at them before it
  // checks either.
  scripted_[route].push_back(behavior);
}

void LoopbackBackend::setData(const QString& route, const ordered_json& data) {
  std::lock_guard lock(mutex_);
  // Replaces earlier data. The heartbeat and the registration have fixed answers and do not read
  // it.
  data_.insert(route, data);
}

void LoopbackBackend::setUpdateAnswer(const QString& platform, const ordered_json& data) {
  std::lock_guard lock(mutex_);
  updateAnswers_.insert(platform, data);
}

void LoopbackBackend::revokeKeys() {
  std::lock_guard lock(mutex_);
  // Known hardware and the last issued key stay, so registering again yields a new key with
  // "is_new" false.
  validKeys_.clear();
}

void LoopbackBackend::acceptKey(const QString& key) {
  std::lock_guard lock(mutex_);
  validKeys_.insert(key);
}

QString LoopbackBackend::lastIssuedKey() const {
  std::lock_guard lock(mutex_);
  return lastKey_;
}

HttpBehavior LoopbackBackend::envelope(int status, const ordered_json& body) {
  HttpBehavior behavior;
  behavior.status = status;
  behavior.body = QByteArray::fromStdString(body.dump());
  behavior.contentType = "application/json";
  return behavior;
}

HttpBehavior LoopbackBackend::success(const ordered_json& data) {
  return envelope(200, ordered_json{{"success", true}, {"data", data}});
}

HttpBehavior LoopbackBackend::errorEnvelope(int status, const QString& code, const QString& message) {
  return envelope(status, ordered_json{{"success", false}, {"error", {{"code", code.toStdString()}, {"message", message.toStdString()}}}});
}

HttpBehavior LoopbackBackend::html(int status) {
  HttpBehavior behavior;
  behavior.status = status;
  behavior.body = "<!doctype html><html><body><h1>Bad gateway</h1></body></html>";
  behavior.contentType = "text/html; charset=utf-8";
  return behavior;
}

HttpBehavior LoopbackBackend::tooManyRequests(int retryAfterSeconds) {
  HttpBehavior behavior = errorEnvelope(429, QStringLiteral("RATE_LIMITED"), QStringLiteral("Too many requests"));
  behavior.headers.append(HttpHeader{"Retry-After", QByteArray::number(retryAfterSeconds)});
  return behavior;
}

HttpBehavior LoopbackBackend::held() {
  HttpBehavior behavior = success(ordered_json::object());
  // The delay runs in the server, outside this class's mutex, and is cut short when the server
  // stops. Unlike hold(), it cannot be released earlier.
  behavior.delay = std::chrono::hours(1);
  return behavior;
}

HttpBehavior LoopbackBackend::droppedMidBody() {
  HttpBehavior behavior;
  behavior.body = QByteArray(R"({"success": true, "data": {"padding": ")") + QByteArray(4096, 'x') + QByteArray(R"("}})");
  behavior.contentType = "application/json";
  // The full body has 39 + 4096 + 3 = 4138 bytes. The client gets 64 of them, 39 of JSON and 25 of
  // padding, and the connection ends 50 ms later.
  behavior.stall = HttpStall{64, std::chrono::milliseconds(50)};
  return behavior;
}

// The server records a request before it asks the responder, so held and refused requests are
// included.
QList<RecordedRequest> LoopbackBackend::requestsFor(const QString& route) const { return server_->requestsFor(kPrefix + route); }

int LoopbackBackend::requestCount(const QString& route) const { return server_->requestCount(kPrefix + route); }

QList<ordered_json> LoopbackBackend::bodiesOf(const QString& route) const {
  QList<ordered_json> bodies;
  for (const RecordedRequest& request : requestsFor(route)) {
    // Parsing without exceptions turns an empty or malformed body into a discarded value, which
    // keeps one entry per request.
    bodies.append(ordered_json::parse(request.body.toStdString(), nullptr, false));
  }
  return bodies;
}

// Runs on the server's worker threads. It returns a behavior in every case, so behaviors set on
// the server itself are not consulted.
std::optional<HttpBehavior> LoopbackBackend::answer(const RecordedRequest& request) {
  if (!request.path.startsWith(kPrefix + QLatin1Char('/'))) return errorEnvelope(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Not found"));
  const QString route = request.path.mid(kPrefix.size());
  std::unique_lock lock(mutex_);
  // Waiting gives up the mutex, so other routes are still answered. The script is looked up
  // afterwards, so an answer queued during the hold is used.
  heldChanged_.wait(lock, [&] { return ending_ || !held_.contains(route); });
  auto queued = scripted_.find(route);
  if (queued != scripted_.end() && !queued->empty()) {
    HttpBehavior behavior = std::move(queued->front());
    queued->pop_front();
    return behavior;
  }
  if (route == QLatin1String("/devices/register") && request.method == "POST") {
    const ordered_json body = ordered_json::parse(request.body.toStdString(), nullptr, false);
    // A discarded parse result is not an object and ends here too. The order matters, because the
    // key must exist before it is indexed.
    if (!body.is_object() || !body.contains("hardware_id") || !body["hardware_id"].is_string())
      return errorEnvelope(400, QStringLiteral("VALIDATION_ERROR"), QStringLiteral("hardware_id is required"));
    const QString hardware = QString::fromStdString(body["hardware_id"].get<std::string>());
    const bool isNew = !knownHardware_.contains(hardware);
    knownHardware_.insert(hardware);
    lastKey_ = randomKey();
    validKeys_.insert(lastKey_);
    // Device numbers count registrations, not hardware: the same hardware registering twice gets
    // dev-1, then dev-2, and both keys stay valid.
    return success(ordered_json{{"device_id", QStringLiteral("dev-%1").arg(++devices_).toStdString()},
                                {"api_key", lastKey_.toStdString()},
                                {"is_new", isNew}});
  }
  if (route == QLatin1String("/bootstrap/events")) return success(ordered_json::object());
  if (route == QLatin1String("/incidents/feed")) return success(data_.value(route, ordered_json::array()));
  // An unknown route is a 404 with or without a key.
  if (!isAuthenticated(route)) return errorEnvelope(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Not found"));
  if (!request.hasHeader("X-API-Key")) return errorEnvelope(401, QStringLiteral("MISSING_API_KEY"), QStringLiteral("API key required"));
  if (!validKeys_.contains(QString::fromUtf8(request.header("X-API-Key"))))
    return errorEnvelope(401, QStringLiteral("INVALID_API_KEY"), QStringLiteral("Invalid API key"));
  if (route == QLatin1String("/devices/heartbeat")) return success(ordered_json{{"server_time", "2026-12-31T12:00:00Z"}});
  if (route == QLatin1String("/updates/check")) {
    // The recorded path carries no query, so the platform comes from the target. Without one, or
    // with an unknown one, the route's own data answers.
    const QString platform = QUrlQuery(QUrl(QString::fromUtf8(request.target)).query()).queryItemValue(QStringLiteral("platform"));
    if (const auto found = updateAnswers_.constFind(platform); found != updateAnswers_.cend()) return success(*found);
  }
  return success(data_.value(route, ordered_json::object()));
}

}  // namespace app::testing
