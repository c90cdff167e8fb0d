/*
 * Claims the desktop notification name on the session bus and gives fixed answers about itself, so
 * code that asks whether a notification server exists finds one without a desktop running.
 */
#pragma once

// A notification server on the session bus, on a connection of its own; it answers only the
// server query.

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVirtualObject>

namespace app::testing {

class StandInNotificationServer final : public QDBusVirtualObject {
 public:
  StandInNotificationServer()
      : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("standInNotifications"))) {
    // The object comes first, so a caller that sees the name can already reach it. If that fails,
    // the name is not claimed.
    registered_ = connection_.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this) &&
                  connection_.registerService(QStringLiteral("org.freedesktop.Notifications"));
  }
  ~StandInNotificationServer() override {
    QDBusConnection::disconnectFromBus(QStringLiteral("standInNotifications"));
  }
  Q_DISABLE_COPY_MOVE(StandInNotificationServer)

  bool registered() const { return registered_; }

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // Returning false tells QtDBus that the call was not handled, and the caller gets an error.
    if (message.member() != QLatin1String("GetServerInformation")) return false;
    connection.send(message.createReply(
        {QStringLiteral("stand-in"), QStringLiteral("test"), QStringLiteral("1.0"), QStringLiteral("1.2")}));
    return true;
  }

 private:
  QDBusConnection connection_;
  bool registered_ = false;
};

}  // namespace app::testing
