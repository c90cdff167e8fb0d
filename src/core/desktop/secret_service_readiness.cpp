/*
 * Reads one property of the default collection over the session bus and turns every doubtful
 * outcome, from a missing bus to an error reply, into false.
 */
#include "core/desktop/secret_service_readiness.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusVariant>

#include <memory>

namespace app::desktop {

QCoro::Task<bool> defaultKeyringOpen(std::chrono::milliseconds timeout) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) co_return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets/aliases/default"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  call << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
  // A keyring the bus would start on demand has no collection open for us yet either.
  call.setAutoStartService(false);
  auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, static_cast<int>(timeout.count())));
  // The coroutine frame owns the watcher, so it lives through the wait; a call already settled
  // goes straight to its reply.
  if (!watcher->isFinished()) co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
  const QDBusMessage reply = watcher->reply();
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return false;
  const QVariant locked = reply.arguments().constFirst().value<QDBusVariant>().variant();
  // Only a real boolean counts: an invalid variant would also give false from toBool and so pass
  // for an unlocked collection.
  co_return locked.typeId() == QMetaType::Bool && !locked.toBool();
}

}  // namespace app::desktop
