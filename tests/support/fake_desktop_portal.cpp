/*
 * Keeps a table of settings and serves it over D-Bus on a named connection of its own, at the path
 * and service name DesktopAppearance declares. A value stored with set() stays until it is
 * overwritten and goes into later ReadAll replies whether or not it was announced. The signal is a
 * separate, optional step.
 */
#include "support/fake_desktop_portal.h"

#include "widgets/theme/desktop_appearance.h"

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>

namespace app::testing {

namespace {
const QString kFakeDesktopPortalConnection = QStringLiteral("fake-portal");
}  // namespace

using theme::DesktopAppearance;

FakeDesktopPortal::FakeDesktopPortal()
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kFakeDesktopPortalConnection)) {}

FakeDesktopPortal::~FakeDesktopPortal() {
  stop();
  QDBusConnection::disconnectFromBus(kFakeDesktopPortalConnection);
}

// The object goes up before the name, so a client that sees the service appear already finds its
// path answered.
bool FakeDesktopPortal::start() {
  return connection_.registerVirtualObject(QString::fromLatin1(DesktopAppearance::kPath), this) &&
         connection_.registerService(QString::fromLatin1(DesktopAppearance::kService));
}

void FakeDesktopPortal::stop() {
  connection_.unregisterService(QString::fromLatin1(DesktopAppearance::kService));
  connection_.unregisterObject(QString::fromLatin1(DesktopAppearance::kPath));
}

void FakeDesktopPortal::set(const QString& group, const QString& key, const QVariant& value, bool announce) {
  table_[group][key] = value;
  if (!announce) return;
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(DesktopAppearance::kPath),
                                                   QString::fromLatin1(DesktopAppearance::kInterface),
                                                   QStringLiteral("SettingChanged"));
  // Wrapping the value makes the third argument a D-Bus variant whatever it holds; a bare uint
  // would travel as type u.
  signal << group << key << QVariant::fromValue(QDBusVariant(value));
  connection_.send(signal);
}

bool FakeDesktopPortal::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  if (message.member() != QLatin1String("ReadAll")) {
    connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
    // True means a reply has been sent; false would have QtDBus answer too.
    return true;
  }
  ++reads;
  QDBusArgument groups;
  // Written by hand as a{sa{sv}}, so the nested map type needs no registration with QtDBus.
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

}  // namespace app::testing
