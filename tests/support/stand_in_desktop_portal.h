/*
 * Answers a portal's ReadAll over the real session bus from an in-memory table and can announce
 * changes to it. A test fills the table with set(), calls start() to appear on the bus, and may
 * call stop() to vanish while the table stays. Incoming calls arrive in handleMessage, which
 * builds the reply from the table as it is at that moment and counts the reads.
 */
#pragma once

#include "core/theme/desktop_appearance.h"

#include <QtCore/QMap>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>
#include <QtDBus/QDBusVirtualObject>

namespace app::testing {

// The Settings interface of a desktop portal, on a connection of its own, answering ReadAll from a
// table the test fills (with whatever types it likes).
class StandInDesktopPortal final : public QDBusVirtualObject {
 public:
  StandInDesktopPortal() : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"))) {}
  ~StandInDesktopPortal() override {
    stop();
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
  }

  bool start() {
    // The object goes up before the name, so a client that reacts to the name appearing already
    // finds something to talk to. If the object cannot be registered, the name is not requested.
    return connection_.registerVirtualObject(QString::fromLatin1(theme::DesktopAppearance::kPath), this) &&
           connection_.registerService(QString::fromLatin1(theme::DesktopAppearance::kService));
  }

  void stop() {
    connection_.unregisterService(QString::fromLatin1(theme::DesktopAppearance::kService));
    connection_.unregisterObject(QString::fromLatin1(theme::DesktopAppearance::kPath));
  }

  void set(const QString& group, const QString& key, const QVariant& value, bool announce) {
    // Stored before the signal goes out, so a client that answers the signal with ReadAll gets the
    // new value. Without `announce` the change shows at the next ReadAll and nowhere else. A group
    // not seen before is created here.
    table_[group][key] = value;
    if (!announce) return;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(theme::DesktopAppearance::kPath),
                                                     QString::fromLatin1(theme::DesktopAppearance::kInterface),
                                                     QStringLiteral("SettingChanged"));
    // The QDBusVariant wrapper makes the third argument a D-Bus variant; a bare value would travel
    // as its own type and change the signal's signature.
    signal << group << key << QVariant::fromValue(QDBusVariant(value));
    connection_.send(signal);
  }

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != QLatin1String("ReadAll")) {
      connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
      // True tells Qt that the message was dealt with, even for the error, so that it sends no
      // reply of its own.
      return true;
    }
    ++reads;
    QDBusArgument groups;
    // The key and value types are given up front, so an empty table still yields a well-formed
    // empty map. The arguments of ReadAll are not looked at: every group is returned whatever was
    // asked for.
    groups.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QVariantMap>());
    for (auto it = table_.cbegin(); it != table_.cend(); ++it) {
      groups.beginMapEntry();
      groups << it.key() << it.value();
      groups.endMapEntry();
    }
    groups.endMap();
    connection.send(message.createReply(QVariant::fromValue(groups)));
    return true;
  }

  int reads = 0;

 private:
  QDBusConnection connection_;
  QMap<QString, QVariantMap> table_;
};

}  // namespace app::testing
