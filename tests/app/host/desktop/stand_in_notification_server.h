#pragma once

// A notification server on the session bus, on a connection of its own: it answers the server
// and capability queries and notes each notice it is asked to show (any process on the bus).
// Its calls are answered on the bus's own thread; a notice is noted only once its answer is sent,
// so a click a test sends after seeing the notice reaches the client after the client's answer.

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVirtualObject>
#include <QtCore/QList>
#include <QtCore/QMutex>
#include <QtCore/QPair>
#include <QtCore/QStringList>

namespace app::testing {

class StandInNotificationServer final : public QDBusVirtualObject {
 public:
  StandInNotificationServer()
      : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("standInNotifications"))) {
    registered_ = connection_.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this) &&
                  connection_.registerService(QStringLiteral("org.freedesktop.Notifications"));
  }
  ~StandInNotificationServer() override {
    QDBusConnection::disconnectFromBus(QStringLiteral("standInNotifications"));
  }
  Q_DISABLE_COPY_MOVE(StandInNotificationServer)

  bool registered() const { return registered_; }
  // Summary and body of each notice shown, in order.
  QList<QPair<QString, QString>> notices() const {
    const QMutexLocker lock(&mutex_);
    return notices_;
  }

  // The action keys and labels of each notice shown, in order, as the server got them (key, label, ...).
  QList<QStringList> actions() const {
    const QMutexLocker lock(&mutex_);
    return actions_;
  }

  // The user clicks a notice: the server's ActionInvoked signal for the notice's id (the n-th
  // notice shown is n) with the action key.
  bool invoke(uint id, const QString& action = QStringLiteral("default")) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("ActionInvoked"));
    signal << id << action;
    return connection_.send(signal);
  }

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QVariantList args = message.arguments();
    if (message.member() == QLatin1String("GetServerInformation")) {
      connection.send(message.createReply(
          {QStringLiteral("stand-in"), QStringLiteral("test"), QStringLiteral("1.0"), QStringLiteral("1.2")}));
    } else if (message.member() == QLatin1String("GetCapabilities")) {
      connection.send(message.createReply(QVariant(QStringList{QStringLiteral("body"), QStringLiteral("actions")})));
    } else if (message.member() == QLatin1String("Notify") && args.size() == 8) {
      const QMutexLocker lock(&mutex_);
      connection.send(message.createReply(QVariant(static_cast<uint>(notices_.size() + 1))));
      notices_.append({args.at(3).toString(), args.at(4).toString()});
      actions_.append(args.at(5).toStringList());
    } else if (message.member() == QLatin1String("CloseNotification")) {
      connection.send(message.createReply());
    } else {
      return false;
    }
    return true;
  }

 private:
  QDBusConnection connection_;
  bool registered_ = false;
  mutable QMutex mutex_;
  QList<QPair<QString, QString>> notices_;
  QList<QStringList> actions_;
};

}  // namespace app::testing
