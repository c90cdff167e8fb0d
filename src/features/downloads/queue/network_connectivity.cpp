/*
 * Translates Qt's network information into connection kinds and into the decision whether
 * Wi-Fi-only downloads may run. The constructor obtains the backend and joins its two change
 * signals into one that carries freshly read kinds. The queries read the backend at each call; the
 * object itself stores just whether there is one.
 */
#include "features/downloads/queue/network_connectivity.h"

#include "core/logging/app_logger.h"
#include "core/network/connectivity_backend.h"

#include <QCoro/QCoroTask>

#include <QtNetwork/QNetworkInformation>

namespace app::downloads {

NetworkConnectivity::NetworkConnectivity(QObject* parent) : QObject(parent) {
  QNetworkInformation* info = core::connectivityInformation();
  hasBackend_ = info != nullptr;
  if (!hasBackend_) {
    core::appLogger.info(QStringLiteral("[Network] No connectivity backend; the machine counts as online"));
    return;
  }
  const auto emitKinds = [this] { Q_EMIT kindsChanged(kinds()); };
  // Both signals lead to the same emission, so one change of network can announce the same kinds
  // twice in a row.
  connect(info, &QNetworkInformation::reachabilityChanged, this, emitKinds);
  connect(info, &QNetworkInformation::transportMediumChanged, this, emitKinds);
}

NetworkConnectivity::~NetworkConnectivity() = default;

QStringList NetworkConnectivity::kinds() const {
  QNetworkInformation* info = hasBackend_ ? QNetworkInformation::instance() : nullptr;
  if (!info) return {QStringLiteral("other")};
  // Reachability is checked before the medium, so a disconnected machine reports "none" whatever
  // medium is still named.
  if (info->reachability() == QNetworkInformation::Reachability::Disconnected) return {QStringLiteral("none")};
  switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::Ethernet:
      return {QStringLiteral("ethernet")};
    case QNetworkInformation::TransportMedium::WiFi:
      return {QStringLiteral("wifi")};
    case QNetworkInformation::TransportMedium::Cellular:
      return {QStringLiteral("mobile")};
    case QNetworkInformation::TransportMedium::Bluetooth:
      return {QStringLiteral("bluetooth")};
    default:
      return {QStringLiteral("other")};
  }
}

bool NetworkConnectivity::allowsWifiOnly(const QStringList& kinds) {
  return kinds.contains(QLatin1String("wifi")) || kinds.contains(QLatin1String("ethernet"));
}

bool NetworkConnectivity::isWifiOrEthernet() const {
  // This has to come before the look at the kinds: without a backend kinds() answers "other",
  // which the Wi-Fi rule would refuse.
  if (!hasBackend_) return true;
  QNetworkInformation* info = QNetworkInformation::instance();
  // A backend that cannot tell the medium is no reason to hold downloads back.
  if (info && info->transportMedium() == QNetworkInformation::TransportMedium::Unknown &&
      info->reachability() != QNetworkInformation::Reachability::Disconnected)
    return true;
  // Offline gives "none" here and so false; mobile and Bluetooth are refused as well.
  return allowsWifiOnly(kinds());
}

QCoro::Task<bool> NetworkConnectivity::isWifi() const { co_return isWifiOrEthernet(); }

}  // namespace app::downloads
