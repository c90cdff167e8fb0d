#pragma once

// The one client through which the application talks to the maker's backend: every endpoint under
// "/api/v1" of one HTTPS origin (a setting). Two transports share one configuration: the main one
// puts the device's API key on each request and recovers a rejected key; the auth one sends without
// that step. Answers are unwrapped from the backend's envelope; failures come back as network
// failures with fixed messages; every request leaves a breadcrumb and failures are reported, with
// URLs scrubbed and headers never included.

#include "core/backend/backend_transport.h"
#include "core/errors/exception.h"
#include "core/utils/task_forward.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QDateTime>
#include <QtCore/QObject>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace app::core {
template <typename T>
class Result;
}

namespace app::desktop {
class SecureCredentialStore;
}

namespace app::preferences {
class PreferenceStore;
}

namespace app::reporting {
class ErrorReporterService;
}

namespace app::backend {

class ApiKeyStep;
class DeviceRegistrationGate;
class NetworkMonitorService;
struct DeviceIdentity;

namespace markers {
inline constexpr char kBackendClientRequest[] = "_backendClientRequest";
// Keeps a request out of reporting and key recovery.
inline constexpr char kInternal[] = "_app_internal_request";
inline constexpr char kStartedAt[] = "_app_request_started_ms";
inline constexpr char kSuppressReport[] = "_suppressBackendErrorReport";
inline constexpr char kAuthRefreshAttempted[] = "_authRefreshAttempted";
inline constexpr char kAuthRefreshFailed[] = "_authRefreshFailed";
inline constexpr char kIsRetry[] = "_isRetry";
}  // namespace markers

// The preference that holds the backend's origin ("https://host[:port]"); only https is used.
inline constexpr char kBackendEndpointRootKey[] = "backend_endpoint_root";

// The origin and "/api/v1" of the setting when it is a usable https origin, else of the default.
QUrl backendBaseUrl(const preferences::PreferenceStore* preferences);
QUrl defaultBackendBaseUrl();

// The error a transport failure is reported as.
class BackendTransportException final : public core::Exception {
 public:
  explicit BackendTransportException(TransportFailure failure);
  const TransportFailure& failure() const { return failure_; }

  QString typeName() const override;
  // Kind, message, method and the scrubbed URL; never headers or the body.
  QString toString() const override;
  core::ExceptionPtr clone() const override;

 private:
  TransportFailure failure_;
};

// A connection-level failure of a request of this client (time-outs, refused or dropped
// connections, TLS and protocol errors under an unknown failure); never bad statuses, refused
// certificates or cancellations. The live reporter drops these.
bool isBackendNetworkFailure(const core::Exception& error);

struct BackendCallOptions {
  BackendHeaders headers;
  QVariantMap extras;
  QList<QPair<QString, QString>> query;
};

// The data member of a success envelope; none when it was absent.
using BackendData = std::optional<nlohmann::ordered_json>;

class BackendClient final : public QObject {
  Q_OBJECT
 public:
  struct Options {
    // "https://host[:port]/api/v1".
    QUrl baseUrl;
    std::shared_ptr<desktop::SecureCredentialStore> store;
    std::shared_ptr<reporting::ErrorReporterService> reporter;
    std::shared_ptr<NetworkMonitorService> monitor;
    // The shared manager unless given.
    QNetworkAccessManager* network = nullptr;
    std::chrono::milliseconds connectTimeout{30000};
    std::chrono::milliseconds sendTimeout{30000};
    std::chrono::milliseconds receiveTimeout{60000};
    // Who this device is when the API-key step registers it again; the system's by default.
    std::shared_ptr<const DeviceIdentity> identity;
    // For the pause after a failed re-registration; the system clock by default.
    std::function<QDateTime()> clock;
  };

  explicit BackendClient(Options options);
  ~BackendClient() override;
  Q_DISABLE_COPY_MOVE(BackendClient)

  QCoro::Task<core::Result<BackendData>> get(QString path, BackendCallOptions options = {});
  QCoro::Task<core::Result<BackendData>> post(QString path, nlohmann::ordered_json body, BackendCallOptions options = {});
  QCoro::Task<core::Result<void>> postVoid(QString path, nlohmann::ordered_json body, BackendCallOptions options = {});
  QCoro::Task<core::Result<void>> deleteVoid(QString path);
  // Without the API key, outside reporting and key recovery.
  QCoro::Task<core::Result<BackendData>> getPublic(QString path, QList<QPair<QString, QString>> query = {});
  // On the auth transport.
  QCoro::Task<core::Result<BackendData>> postNoAuth(QString path, nlohmann::ordered_json body,
                                                    BackendCallOptions options = {});

  DeviceRegistrationGate& registrationGate();
  desktop::SecureCredentialStore& store();
  const std::shared_ptr<reporting::ErrorReporterService>& reporter() const { return options_.reporter; }
  BackendTransport& authTransport() { return *auth_; }
  const QUrl& baseUrl() const { return options_.baseUrl; }

  // "true", "false" or "unknown".
  QString onlineState() const;
  void setOnline(std::optional<bool> online);

  // Stops following connectivity; later re-registrations emit nothing.
  void dispose();

 Q_SIGNALS:
  // After every automatic re-registration.
  void reRegistered();

 private:
  enum class Transport { main, auth };
  enum class Unwrap { typed, voidCall };
  QCoro::Task<core::Result<BackendData>> call(Transport transport, QByteArray method, QString path,
                                              std::optional<nlohmann::ordered_json> body, BackendCallOptions options,
                                              Unwrap unwrap);
  QCoro::Task<void> reportEnvelopeError(const BackendRequest& request, int status, core::ExceptionPtr error,
                                        const std::optional<QString>& code, const std::optional<QString>& message);

  Options options_;
  std::unique_ptr<DeviceRegistrationGate> gate_;
  std::unique_ptr<BackendTransport> main_;
  std::unique_ptr<BackendTransport> auth_;
  std::optional<bool> online_;
  bool disposed_ = false;
  QList<QMetaObject::Connection> connections_;
};

}  // namespace app::backend
