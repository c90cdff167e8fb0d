#pragma once

// A stand-in for the maker's backend on loopback HTTPS, signed by the test run's own CA (trusted
// through HttpClient::trustAdditionalCertificates, nothing else). It registers devices and issues
// API keys, checks the key of every route that needs one, answers in the backend's envelope, and
// plays scripted answers (error envelopes, 429 with Retry-After, HTML, held answers, connections
// dropped mid-body) before its own. Every request is recorded.
//
//   testing::LoopbackBackend backend;
//   options.baseUrl = backend.baseUrl();
//   backend.script("/devices/heartbeat", LoopbackBackend::errorEnvelope(401, "INVALID_API_KEY"));

#include "support/loopback_http_server.h"

#include <nlohmann/json.hpp>

#include <QtCore/QSet>
#include <QtCore/QUrl>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace app::testing {

class LoopbackBackend final {
 public:
  LoopbackBackend();
  ~LoopbackBackend();
  Q_DISABLE_COPY_MOVE(LoopbackBackend)

  // "https://127.0.0.1:<port>" and the same with "/api/v1".
  QString origin() const { return server_->baseUrl(); }
  QUrl baseUrl() const { return QUrl(origin() + QStringLiteral("/api/v1")); }
  LoopbackHttpServer& server() { return *server_; }

  // Answers the next request of `route` (a path under /api/v1) once with `behavior`, before the
  // backend's own answer; queued answers are used in order.
  void script(const QString& route, const HttpBehavior& behavior);
  // The data member of the success answer of an authenticated route (an empty object by default).
  void setData(const QString& route, const nlohmann::ordered_json& data);
  // The data of the update check asked with the query's "platform" = `platform`, before the
  // route's own data: a backend that offers each form of the app its own artifact.
  void setUpdateAnswer(const QString& platform, const nlohmann::ordered_json& data);
  // Every key issued so far is refused from now on (401 "INVALID_API_KEY").
  void revokeKeys();
  // Keys that the backend accepts without having issued them.
  void acceptKey(const QString& key);
  // Requests of `route` wait for their answer until it is released (or the backend ends).
  void hold(const QString& route);
  void release(const QString& route);

  static HttpBehavior envelope(int status, const nlohmann::ordered_json& body);
  static HttpBehavior success(const nlohmann::ordered_json& data);
  static HttpBehavior errorEnvelope(int status, const QString& code, const QString& message = QStringLiteral("refused"));
  static HttpBehavior html(int status);
  static HttpBehavior tooManyRequests(int retryAfterSeconds);
  // Held until the server stops (a server that accepts and never answers).
  static HttpBehavior held();
  // The head and a part of the body, then the connection drops.
  static HttpBehavior droppedMidBody();

  QList<RecordedRequest> requestsFor(const QString& route) const;
  int requestCount(const QString& route) const;
  // The JSON bodies of the requests of `route`, in arrival order.
  QList<nlohmann::ordered_json> bodiesOf(const QString& route) const;
  // The last key issued; empty before any registration.
  QString lastIssuedKey() const;

 private:
  std::optional<HttpBehavior> answer(const RecordedRequest& request);

  std::unique_ptr<LoopbackHttpServer> server_;
  mutable std::mutex mutex_;
  std::condition_variable heldChanged_;
  QSet<QString> held_;
  bool ending_ = false;
  QHash<QString, std::deque<HttpBehavior>> scripted_;
  QHash<QString, nlohmann::ordered_json> data_;
  QHash<QString, nlohmann::ordered_json> updateAnswers_;
  QSet<QString> validKeys_;
  QSet<QString> knownHardware_;
  QString lastKey_;
  int devices_ = 0;
};

}  // namespace app::testing
