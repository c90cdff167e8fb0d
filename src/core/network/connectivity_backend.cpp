/*
 * Loads Qt's network information at most once and keeps the outcome, null included, in a
 * function-local static. On Linux the load is tried only when NetworkManager is registered on the
 * system bus.
 */
#include "core/network/connectivity_backend.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtNetwork/QNetworkInformation>

namespace app::core {

namespace {

bool backendCanLoad() {
#ifdef Q_OS_LINUX
  const QDBusConnection system = QDBusConnection::systemBus();
  // With no connection to the bus the pointer stays null, and the answer is the same as without
  // NetworkManager.
  QDBusConnectionInterface* bus = system.isConnected() ? system.interface() : nullptr;
  return bus != nullptr && bus->isServiceRegistered(QStringLiteral("org.freedesktop.NetworkManager")).value();
#else
  return true;
#endif
}

}  // namespace

QNetworkInformation* connectivityInformation() {
  static QNetworkInformation* const information = [] {
    // An instance loaded elsewhere earlier is taken as it is, without asking the bus.
    if (QNetworkInformation* loaded = QNetworkInformation::instance()) return loaded;
    if (!backendCanLoad()) return static_cast<QNetworkInformation*>(nullptr);
    QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability |
                                               QNetworkInformation::Feature::TransportMedium);
    return QNetworkInformation::instance();
  }();
  return information;
}

}  // namespace app::core
