#pragma once

// Whether the internet answers, for the rows that wait for the network: asked of the app's one
// reachability service (shared probe, its own endpoints setting).

#include "features/downloads/public/data/repository_ports.h"

#include <memory>

namespace app::backend {
class NetworkReachabilityService;
}

namespace app::downloads {

// None given: everything counts as reachable.
class SharedReachability final : public ports::NetworkReachabilityService {
public:
  explicit SharedReachability(std::shared_ptr<backend::NetworkReachabilityService> service) : service_(std::move(service)) {}
  QCoro::Task<bool> isInternetReachable() override;

private:
  std::shared_ptr<backend::NetworkReachabilityService> service_;
};

}  // namespace app::downloads
