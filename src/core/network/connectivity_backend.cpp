#include "core/network/connectivity_backend.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtNetwork/QNetworkInformation>

namespace app::core {

bool connectivityBackendCanLoad() {
  if (QNetworkInformation::instance() != nullptr) return true;
#ifdef Q_OS_LINUX
  const QDBusConnection system = QDBusConnection::systemBus();
  QDBusConnectionInterface* bus = system.isConnected() ? system.interface() : nullptr;
  return bus != nullptr && bus->isServiceRegistered(QStringLiteral("org.freedesktop.NetworkManager")).value();
#else
  return true;
#endif
}

}  // namespace app::core
