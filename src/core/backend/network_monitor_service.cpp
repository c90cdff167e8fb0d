/*
 * Answers whether the machine is online and whether its connection suits Wi-Fi-only work, and
 * signals changes. Every question goes through `source_`, which is the system's network
 * information by default or a function given by the caller. A source without an answer is kept
 * apart from being offline, and each caller handles that case in its own way.
 */
#include "core/backend/network_monitor_service.h"

#include "core/logging/app_logger.h"
#include "core/network/connectivity_backend.h"

#include <QCoro/QCoroTask>
#include <QtNetwork/QNetworkInformation>

#include <utility>

namespace app::backend {

namespace {

// No value means the status is unknown, while a list holding `none` means known to be offline.
std::optional<QList<ConnectionKind>> systemKinds() {
  QNetworkInformation* information = core::connectivityInformation();
  if (!information) return std::nullopt;
  switch (information->reachability()) {
    case QNetworkInformation::Reachability::Unknown: return std::nullopt;
    case QNetworkInformation::Reachability::Disconnected: return QList<ConnectionKind>{ConnectionKind::none};
    // Local and site reachability land here too, so a network without proven internet access still
    // counts as connected.
    default: break;
  }
  switch (information->transportMedium()) {
    case QNetworkInformation::TransportMedium::Ethernet: return QList<ConnectionKind>{ConnectionKind::ethernet};
    case QNetworkInformation::TransportMedium::WiFi: return QList<ConnectionKind>{ConnectionKind::wifi};
    case QNetworkInformation::TransportMedium::Cellular: return QList<ConnectionKind>{ConnectionKind::mobile};
    case QNetworkInformation::TransportMedium::Bluetooth: return QList<ConnectionKind>{ConnectionKind::bluetooth};
    // An unknown medium becomes `other`: online, but not enough for Wi-Fi-only work.
    default: return QList<ConnectionKind>{ConnectionKind::other};
  }
}

// Without a connectivity backend every question fails the same way: said once, not per question.
void warnOnce(const QString& message) {
  static bool warned = false;
  // One flag serves all callers, so only the first message of the process is logged, whichever
  // check it came from.
  if (std::exchange(warned, true)) return;
  core::appLogger.warning(message);
}

}  // namespace

NetworkMonitorService::NetworkMonitorService(QObject* parent) : NetworkMonitorService(systemKinds, parent) {
  if (QNetworkInformation* information = core::connectivityInformation()) {
    connect(information, &QNetworkInformation::reachabilityChanged, this, &NetworkMonitorService::announceChange);
    connect(information, &QNetworkInformation::transportMediumChanged, this, &NetworkMonitorService::announceChange);
  }
}

// Connects no system signals: with a given source, `announceChange` runs only when it is called.
NetworkMonitorService::NetworkMonitorService(KindsSource source, QObject* parent)
    : QObject(parent), source_(std::move(source)) {}

// An empty list counts as online; only an explicit `none` is offline.
bool NetworkMonitorService::onlineOf(const QList<ConnectionKind>& kinds) { return !kinds.contains(ConnectionKind::none); }

// Ethernet passes as well. One suitable kind is enough, so mobile together with Wi-Fi is allowed.
bool NetworkMonitorService::allowsWifiOnly(const QList<ConnectionKind>& kinds) {
  return kinds.contains(ConnectionKind::wifi) || kinds.contains(ConnectionKind::ethernet);
}

QCoro::Task<bool> NetworkMonitorService::isOnline(bool assumeOnlineOnError) {
  const std::optional<QList<ConnectionKind>> kinds = source_ ? source_() : std::nullopt;
  if (!kinds) {
    warnOnce(QStringLiteral("Connectivity online check failed: no connectivity status"));
    co_return assumeOnlineOnError;
  }
  co_return onlineOf(*kinds);
}

QCoro::Task<bool> NetworkMonitorService::isWifi() {
  const std::optional<QList<ConnectionKind>> kinds = source_ ? source_() : std::nullopt;
  if (!kinds) {
    warnOnce(QStringLiteral("Connectivity WiFi check failed: no connectivity status"));
    // An unknown status counts as not Wi-Fi; unlike `isOnline`, the caller has no say in it.
    co_return false;
  }
  co_return allowsWifiOnly(*kinds);
}

// Emits without comparing to the last state, so moving from Wi-Fi to Ethernet can announce online
// again.
void NetworkMonitorService::announceChange() {
  const std::optional<QList<ConnectionKind>> kinds = source_ ? source_() : std::nullopt;
  if (!kinds) {
    warnOnce(QStringLiteral("Connectivity change stream failed; network banner degraded: no connectivity status"));
    // Nothing is emitted for an unknown status, so listeners keep the last state they were told.
    return;
  }
  Q_EMIT onlineChanged(onlineOf(*kinds));
}

}  // namespace app::backend
