#pragma once

#include <QtCore/QString>

#include <optional>

namespace app::core {

// Where the application's proxy takes effect: the shared HTTP clients and the external tools.
// Implementations route every scheme the settings accept (http, https and socks5) through the
// proxy, with its credentials; none of them may be dropped in favour of a direct connection.
class AppProxySink {
 public:
  virtual ~AppProxySink() = default;

  // A normalised proxy address, or nothing for direct connections.
  virtual void useAppProxy(const std::optional<QString>& proxyUrl) = 0;
};

}  // namespace app::core
