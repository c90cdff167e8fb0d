#pragma once

// What the system knows about the machine's connections, from QNetworkInformation: whether any
// connection is up and whether it is Wi-Fi or wired. Without a connectivity backend (no
// NetworkManager) every question counts as failed and gets its documented default.

#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QObject>

#include <functional>
#include <optional>

namespace app::backend {

enum class ConnectionKind { none, wifi, ethernet, mobile, vpn, bluetooth, other };

class NetworkMonitorService final : public QObject {
  Q_OBJECT
 public:
  // The current connection kinds; nothing when the question failed.
  using KindsSource = std::function<std::optional<QList<ConnectionKind>>()>;

  // Over the system's connectivity status.
  explicit NetworkMonitorService(QObject* parent = nullptr);
  // Over a source of our own; announceChange() plays a change event.
  explicit NetworkMonitorService(KindsSource source, QObject* parent = nullptr);

  // Online: the kinds hold no `none` (an empty list counts as online). A failed question gives
  // `assumeOnlineOnError`.
  QCoro::Task<bool> isOnline(bool assumeOnlineOnError = false);
  // A failed question gives false.
  QCoro::Task<bool> isWifi();
  // Wi-Fi-only lets wired connections through too.
  static bool allowsWifiOnly(const QList<ConnectionKind>& kinds);
  static bool onlineOf(const QList<ConnectionKind>& kinds);

  void announceChange();

 Q_SIGNALS:
  // One per connectivity change for which the kinds could be read.
  void onlineChanged(bool online);

 private:
  KindsSource source_;
};

}  // namespace app::backend
