#pragma once

// The API key on every request of the main transport, and its recovery: a 401 with a code that
// says the key is invalid, missing, revoked or expired registers the device again (at most one
// registration at a time, through the gate) and retries the request once on the auth transport.
// After a failed re-registration, rejections within 60 s are passed on without a new attempt.

#include "core/backend/backend_transport.h"
#include "core/utils/task_forward.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace app::desktop {
class SecureCredentialStore;
}

namespace app::backend {

namespace credential_keys {
inline constexpr char kApiKey[] = "backend_api_key";
inline constexpr char kDeviceId[] = "device_id";
inline constexpr char kBootstrapInstallId[] = "bootstrap_install_id";
}  // namespace credential_keys

// The platform's wire value in registration and bootstrap events.
inline constexpr char kDevicePlatform[] = "linux";

bool isRecoverableApiKeyErrorCode(const std::optional<QString>& code);

// Who this device is, for registration.
struct DeviceIdentity {
  std::function<QCoro::Task<std::optional<QString>>()> fingerprint;
  // Not hashed yet.
  std::function<QString()> legacyFingerprint;
  std::function<QString()> osVersion;
  std::function<QString()> brandName;
  std::function<QString()> appVersion;

  // This machine, this build's brand and version.
  static std::shared_ptr<const DeviceIdentity> system();
};

// At most one registration at a time: a second caller joins the running one.
class DeviceRegistrationGate final {
 public:
  using Action = std::function<QCoro::Task<bool>()>;

  // `joined` (when given) says whether a running registration was joined instead.
  QCoro::Task<bool> run(Action action, bool* joined = nullptr);
  // Completes when no registration is running.
  QCoro::Task<void> idle();
  bool isRunning() const { return current_ != nullptr; }

 private:
  struct Flight {
    bool done = false;
    bool result = false;
    std::vector<std::coroutine_handle<>> waiters;
  };
  struct Wait {
    std::shared_ptr<Flight> flight;
    bool await_ready() const noexcept { return flight->done; }
    void await_suspend(std::coroutine_handle<> handle) { flight->waiters.push_back(handle); }
    void await_resume() const noexcept {}
  };
  std::shared_ptr<Flight> current_;
};

class ApiKeyStep final : public BackendInterceptor {
 public:
  static constexpr int kPauseAfterFailureSeconds = 60;

  struct Options {
    std::shared_ptr<desktop::SecureCredentialStore> store;
    BackendTransport* authTransport = nullptr;
    DeviceRegistrationGate* gate = nullptr;
    std::function<void()> reRegistered;
    std::shared_ptr<const DeviceIdentity> identity;
    std::function<QDateTime()> clock;
    // "https://host[:port]/api/v1".
    QUrl baseUrl;
  };

  explicit ApiKeyStep(Options options);

  bool queued() const override { return true; }
  QCoro::Task<void> onRequest(BackendRequest& request) override;
  QCoro::Task<std::optional<BackendResponse>> onFailure(TransportFailure& failure) override;

 private:
  QCoro::Task<std::optional<QString>> freshKey(std::optional<QString> rejected);
  QCoro::Task<bool> reRegister();

  Options options_;
  std::optional<QDateTime> lastFailure_;
};

// The register body: hardware_id (the hashed legacy fingerprint without a hardware one), os,
// os_version, app_version, then legacy_hardware_id (only beside a hardware fingerprint) and brand;
// `brandBeforeLegacy` puts brand before legacy_hardware_id.
nlohmann::ordered_json registerBody(const DeviceIdentity& identity, const std::optional<QString>& fingerprint,
                                    const QString& hashedLegacy, bool brandBeforeLegacy);

}  // namespace app::backend
