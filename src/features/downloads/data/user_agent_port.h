#pragma once

// The desktop's random user agents as the repository's user-agent port.

#include "core/desktop/desktop_utilities.h"
#include "features/downloads/public/data/repository_ports.h"

namespace app::downloads {

class RandomUserAgentPort final : public ports::UserAgentService {
 public:
  QString getRandomUserAgent() { return agents_.getRandomUserAgent(); }

 private:
  desktop::UserAgentService agents_;
};

}  // namespace app::downloads
