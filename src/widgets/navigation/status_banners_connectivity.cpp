#include "widgets/navigation/status_banners_connectivity.h"

namespace app::navigation {

std::optional<bool> onlineFromReachability(QNetworkInformation::Reachability reachability) {
  switch (reachability) {
    case QNetworkInformation::Reachability::Unknown: return std::nullopt;
    case QNetworkInformation::Reachability::Disconnected: return false;
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online: return true;
  }
  return std::nullopt;
}

NetworkInformationConnectivity::NetworkInformationConnectivity(QObject* parent) : ConnectivitySource(parent) {
  // Another part may have loaded a backend first; then that one answers.
  if (!QNetworkInformation::instance()) QNetworkInformation::loadBackendByName(u"networkmanager");
  if (QNetworkInformation* info = QNetworkInformation::instance()) {
    connect(info, &QNetworkInformation::reachabilityChanged, this, [this] { Q_EMIT onlineChanged(); });
  }
}

bool NetworkInformationConnectivity::hasBackend() const {
  const QNetworkInformation* info = QNetworkInformation::instance();
  return info && info->supports(QNetworkInformation::Feature::Reachability);
}

std::optional<bool> NetworkInformationConnectivity::isOnline() const {
  if (!hasBackend()) return true;
  return onlineFromReachability(QNetworkInformation::instance()->reachability());
}

}  // namespace app::navigation
