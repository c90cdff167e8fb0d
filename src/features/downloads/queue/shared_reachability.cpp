/*
 * Passes the question to the service; without one, rows waiting for the network are not held back.
 */
#include "features/downloads/queue/shared_reachability.h"

#include "core/backend/network_reachability_service.h"

#include <QCoro/QCoroTask>

namespace app::downloads {

QCoro::Task<bool> SharedReachability::isInternetReachable() {
  if (!service_) co_return true;
  co_return co_await service_->isInternetReachable();
}

}  // namespace app::downloads
