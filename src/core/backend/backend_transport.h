#pragma once

// The HTTP transport under the backend client: QNetworkAccessManager with a thin middleware of
// ours. Each request carries extras (markers that travel with it through every hook and are never
// sent); request, response and failure hooks run in the order they were added; a queued hook
// handles one request and one failure at a time, in arrival order. Three phase timers of our own
// end a request that does not connect, send or receive in time. Redirects are never followed,
// answers are capped in size and JSON nesting, and certificate errors are never overridden.

#include "core/utils/task_forward.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVariantMap>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace app::backend {

class AsyncLine;

using BackendHeaders = QList<QPair<QByteArray, QByteArray>>;

struct BackendRequest {
  QByteArray method = "GET";
  QUrl url;
  BackendHeaders headers;
  QByteArray body;
  QVariantMap extras;

  // First value of `name` (case-insensitive); nothing when absent.
  std::optional<QByteArray> header(const QByteArray& name) const;
  void setHeader(const QByteArray& name, const QByteArray& value);
  void removeHeader(const QByteArray& name);
  // True only for a marker that is exactly the boolean true.
  bool marked(const QString& marker) const;
};

struct BackendResponse {
  int status = 0;
  QByteArray contentType;
  QByteArray raw;
  // The decoded body when the answer is JSON within the limits; otherwise the raw text is all.
  std::shared_ptr<const nlohmann::ordered_json> json;
};

enum class TransportFailureKind {
  connectionTimeout,
  sendTimeout,
  receiveTimeout,
  badCertificate,
  badResponse,
  cancel,
  connectionError,
  unknown,
};

// "connectionTimeout", ...
QString transportFailureKindName(TransportFailureKind kind);

// What lay under a failure of kind unknown.
enum class UnderlyingError { none, socket, tls, protocol, other };

struct TransportFailure {
  BackendRequest request;
  std::optional<BackendResponse> response;
  TransportFailureKind kind = TransportFailureKind::unknown;
  QString message;
  UnderlyingError underlying = UnderlyingError::none;
};

class BackendInterceptor {
 public:
  virtual ~BackendInterceptor() = default;
  // A queued hook sees requests one at a time and failures one at a time.
  virtual bool queued() const { return false; }
  virtual QCoro::Task<void> onRequest(BackendRequest& request);
  virtual void onResponse(const BackendRequest& request, const BackendResponse& response);
  // An answer resolves the failure: later hooks see neither, and the caller gets the answer.
  virtual QCoro::Task<std::optional<BackendResponse>> onFailure(TransportFailure& failure);
};

struct BackendTransportConfig {
  std::chrono::milliseconds connectTimeout{30000};
  std::chrono::milliseconds sendTimeout{30000};
  std::chrono::milliseconds receiveTimeout{60000};
  BackendHeaders headers;
  QVariantMap extras;
  qint64 maxBody = qint64(8) << 20;
  int maxJsonDepth = 64;
};

// Either the answer of a success status or the failure.
struct TransportOutcome {
  std::optional<BackendResponse> response;
  std::optional<TransportFailure> failure;
  BackendRequest request;
};

class BackendTransport final {
 public:
  // Over a manager someone else owns and keeps alive.
  BackendTransport(QNetworkAccessManager& network, BackendTransportConfig config);
  ~BackendTransport();
  BackendTransport(const BackendTransport&) = delete;
  BackendTransport& operator=(const BackendTransport&) = delete;

  void addInterceptor(std::shared_ptr<BackendInterceptor> interceptor);
  const BackendTransportConfig& config() const { return config_; }

  // Default headers and extras are added first; the request's own win.
  QCoro::Task<TransportOutcome> send(BackendRequest request);

 private:
  // A queued hook has one waiting line per side.
  struct Hook {
    std::shared_ptr<BackendInterceptor> interceptor;
    std::shared_ptr<AsyncLine> requests;
    std::shared_ptr<AsyncLine> failures;
  };

  QCoro::Task<TransportOutcome> exchange(BackendRequest request);

  QNetworkAccessManager* network_;
  BackendTransportConfig config_;
  QList<Hook> hooks_;
};

// Decodes an answer body: JSON when the content type says so and it parses within `maxDepth`.
std::shared_ptr<const nlohmann::ordered_json> decodeBackendJson(const QByteArray& contentType, const QByteArray& body,
                                                                int maxDepth);

}  // namespace app::backend
