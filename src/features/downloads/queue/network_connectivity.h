#pragma once

// What the queue needs to know about the machine's connection, from Qt's network information
// (NetworkManager on Linux): the current connection kinds ("wifi", "ethernet", "mobile",
// "bluetooth", "other", or "none" when offline), a signal when they change, and whether the
// connection satisfies the Wi-Fi-only rule. Without a connectivity backend nothing can be known,
// so the machine counts as online on Wi-Fi, and downloads are not held back.

#include "core/utils/task_forward.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>

namespace app::downloads {

class NetworkConnectivity final : public QObject {
  Q_OBJECT

public:
  explicit NetworkConnectivity(QObject* parent = nullptr);
  ~NetworkConnectivity() override;
  Q_DISABLE_COPY_MOVE(NetworkConnectivity)

  bool hasBackend() const { return hasBackend_; }
  QStringList kinds() const;
  // Wi-Fi or Ethernet carries the connection; true without a backend.
  bool isWifiOrEthernet() const;
  QCoro::Task<bool> isWifi() const;

  // True when the kinds contain Wi-Fi or Ethernet.
  static bool allowsWifiOnly(const QStringList& kinds);

Q_SIGNALS:
  void kindsChanged(const QStringList& kinds);

private:
  bool hasBackend_ = false;
};

}  // namespace app::downloads
