#pragma once

// Registers this device with the backend once (first start, or whenever no API key is stored),
// keeps the key and the device id in the keychain, sends the heartbeat and, with crash reports on,
// reports the registration's progress as bootstrap events. Shares the client's registration gate
// with the API-key step, so at most one registration runs at a time.

#include "core/utils/task_forward.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::backend {

class AsyncLine;
class BackendClient;
struct DeviceIdentity;

class DeviceAuthService final {
 public:
  struct Options {
    std::shared_ptr<const DeviceIdentity> identity;
    // The crash-report switch at the moment of the call.
    std::function<bool()> crashReportsEnabled;
    // A new random install id; a version-4 UUID by default.
    std::function<QString()> installId;
  };

  DeviceAuthService(std::shared_ptr<BackendClient> client, Options options);
  ~DeviceAuthService();
  Q_DISABLE_COPY_MOVE(DeviceAuthService)

  // A stored API key.
  QCoro::Task<bool> isRegistered();
  // True when the device is registered afterwards; never fails.
  QCoro::Task<bool> registerDevice();
  // Nothing unless registered; never fails.
  QCoro::Task<void> heartbeat();

 private:
  QCoro::Task<bool> registration();
  static QCoro::Task<QString> bootstrapInstallId(std::shared_ptr<BackendClient> client, std::shared_ptr<AsyncLine> line,
                                                std::shared_ptr<Options> options);
  // Started, never awaited by the registration.
  void sendBootstrapEvent(QString status, std::optional<QString> errorCode, std::optional<QString> errorMessage,
                          std::shared_ptr<const nlohmann::ordered_json> metadata);
  static QCoro::Task<void> postBootstrapEvent(std::shared_ptr<BackendClient> client, std::shared_ptr<AsyncLine> line,
                                              std::shared_ptr<Options> options, QString status, std::optional<QString> errorCode,
                                              std::optional<QString> errorMessage,
                                              std::shared_ptr<const nlohmann::ordered_json> metadata);

  std::shared_ptr<BackendClient> client_;
  std::shared_ptr<Options> options_;
  std::shared_ptr<AsyncLine> installIdLine_;
};

}  // namespace app::backend
