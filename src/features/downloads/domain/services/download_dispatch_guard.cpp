/*
 * Decides whether a new download may start under the Wi-Fi-only setting, and finds out what
 * carries the machine's primary connection. The guard works through two callables and knows
 * nothing of D-Bus; the probe's isWifi() has the shape of the second one. Both answer as
 * coroutines, so a caller must await them.
 */
#include "features/downloads/domain/services/download_dispatch_guard.h"

#include "core/logging/app_logger.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusVariant>

namespace app::downloads {

DownloadDispatchGuard::DownloadDispatchGuard(std::function<bool()> wifiOnly, std::function<QCoro::Task<bool>()> isWifi)
    : wifiOnly_(std::move(wifiOnly)), isWifi_(std::move(isWifi)) {}

QCoro::Task<bool> DownloadDispatchGuard::allowsDispatch() const {
  // The setting is read anew on each call, so a change counts from the next dispatch on. While it
  // is off, or no callable was given, the connection is not asked about at all.
  if (!wifiOnly_ || !wifiOnly_()) co_return true;
  if (!isWifi_) co_return true;
  const bool onWifi = co_await isWifi_();
  co_return onWifi;
}

NetworkManagerWifiProbe::NetworkManagerWifiProbe(std::optional<QString> connectionName)
    : connectionName_(std::move(connectionName)) {}

bool NetworkManagerWifiProbe::countsAsWifi(const QString& connectionType) {
  return connectionType == QLatin1String("802-11-wireless") || connectionType == QLatin1String("802-3-ethernet");
}

QCoro::Task<std::optional<QString>> NetworkManagerWifiProbe::primaryConnectionType() const {
  const QDBusConnection bus =
      connectionName_ ? QDBusConnection(*connectionName_) : QDBusConnection::systemBus();
  if (!bus.isConnected()) co_return std::nullopt;
  QDBusMessage message = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("/org/freedesktop/NetworkManager"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  // Get takes the interface first and the property second, and answers with a variant, which is
  // why the reply is unwrapped below.
  message << QStringLiteral("org.freedesktop.NetworkManager") << QStringLiteral("PrimaryConnectionType");
  // Asynchronous: the UI thread never waits on the bus.
  QDBusPendingCallWatcher watcher(bus.asyncCall(message, 3000));
  // A call that has already finished is read without suspending. The timeout of 3000 ms given
  // above bounds the wait: when it runs out, the reply is an error and the type is unknown.
  if (!watcher.isFinished()) co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
  const QDBusPendingReply<QDBusVariant> reply = watcher;
  if (reply.isError()) co_return std::nullopt;
  co_return reply.value().variant().toString();
}

QCoro::Task<bool> NetworkManagerWifiProbe::isWifi() const {
  const std::optional<QString> type = co_await primaryConnectionType();
  if (!type) {
    // The flag sits behind a shared pointer, so this const method can set it and copies of the
    // probe share one warning.
    if (!*unavailableLogged_) {
      *unavailableLogged_ = true;
      core::appLogger.warning(
          QStringLiteral("[Download] NetworkManager is not reachable; the Wi-Fi-only setting cannot be checked."));
    }
    co_return true;
  }
  co_return countsAsWifi(*type);
}

}  // namespace app::downloads
