#include "widgets/navigation/status_banners_connectivity.h"

#include "core/backend/network_monitor_service.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>

namespace app::navigation {

MonitorConnectivity::MonitorConnectivity(std::shared_ptr<backend::NetworkMonitorService> monitor, QObject* parent)
    : ConnectivitySource(parent), monitor_(std::move(monitor)) {
  if (!monitor_) {
    online_ = true;
    return;
  }
  connect(monitor_.get(), &backend::NetworkMonitorService::onlineChanged, this, &MonitorConnectivity::take);
  [](QPointer<MonitorConnectivity> self, std::shared_ptr<backend::NetworkMonitorService> monitor) -> QCoro::Task<void> {
    const bool online = co_await monitor->isOnline(true);
    // A change reported meanwhile is newer than this first answer.
    if (self && !self->online_) self->take(online);
  }(QPointer<MonitorConnectivity>(this), monitor_);
}

void MonitorConnectivity::take(bool online) {
  const bool changed = online_ != online;
  online_ = online;
  if (changed) Q_EMIT onlineChanged();
}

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
