#pragma once

// The Wi-Fi-only rule of new downloads, and how this machine tells whether it is on Wi-Fi: it asks
// NetworkManager for the type of its primary connection over D-Bus. Wi-Fi and wired connections
// count; mobile broadband, Bluetooth tethering and no connection do not. Without NetworkManager on
// the bus nothing can be known, so downloads are allowed and that is logged once.

#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

class QDBusConnection;

namespace app::downloads {

class DownloadDispatchGuard final {
 public:
  DownloadDispatchGuard(std::function<bool()> wifiOnly, std::function<QCoro::Task<bool>()> isWifi);

  // True when the Wi-Fi-only switch is off, else whether the machine is on Wi-Fi or Ethernet.
  QCoro::Task<bool> allowsDispatch() const;

 private:
  std::function<bool()> wifiOnly_;
  std::function<QCoro::Task<bool>()> isWifi_;
};

class NetworkManagerWifiProbe final {
 public:
  // The system bus by default; tests pass a bus of their own by its connection name.
  explicit NetworkManagerWifiProbe(std::optional<QString> connectionName = std::nullopt);

  // Wi-Fi or Ethernet carries the primary connection; true when NetworkManager cannot be asked.
  QCoro::Task<bool> isWifi() const;
  // NetworkManager's primary connection type ("802-11-wireless", "gsm", ...); nothing when it
  // cannot be asked.
  QCoro::Task<std::optional<QString>> primaryConnectionType() const;
  static bool countsAsWifi(const QString& connectionType);

 private:
  std::optional<QString> connectionName_;
  std::shared_ptr<bool> unavailableLogged_ = std::make_shared<bool>(false);
};

}  // namespace app::downloads
