/*
 * Holds the last online state a NetworkMonitorService reported and signals when it changes; the
 * first answer and later reports both pass through take.
 */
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
  // The pointers are parameters, not captures: a coroutine keeps its parameters in its own frame,
  // while this lambda object is gone once the statement ends.
  [](QPointer<MonitorConnectivity> self, std::shared_ptr<backend::NetworkMonitorService> monitor) -> QCoro::Task<void> {
    const bool online = co_await monitor->isOnline(true);
    // A change reported meanwhile is newer than this first answer.
    if (self && !self->online_) self->take(online);
  }(QPointer<MonitorConnectivity>(this), monitor_);
}

void MonitorConnectivity::take(bool online) {
  // An unset value differs from both true and false, so the first answer signals too.
  const bool changed = online_ != online;
  online_ = online;
  if (changed) Q_EMIT onlineChanged();
}

}  // namespace app::navigation
