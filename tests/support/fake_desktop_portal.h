#pragma once

// The Settings interface of a desktop portal on the session bus, on a connection of its own,
// answering ReadAll from a table the test fills (with whatever value types it likes) and announcing
// changes as the portal does. The application's look reads dark, contrast and animations from it.
//
//   testing::FakeDesktopPortal portal;
//   portal.set("org.freedesktop.appearance", "contrast", QVariant::fromValue(1u), false);
//   ASSERT_TRUE(portal.start());

#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusVirtualObject>

namespace app::testing {

class FakeDesktopPortal final : public QDBusVirtualObject {
 public:
  FakeDesktopPortal();
  ~FakeDesktopPortal() override;
  Q_DISABLE_COPY_MOVE(FakeDesktopPortal)

  // Takes the portal's name and object path on the session bus.
  bool start();
  void stop();

  // One setting; `announce` sends the change signal as well.
  void set(const QString& group, const QString& key, const QVariant& value, bool announce);

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  // How many ReadAll calls were answered.
  int reads = 0;

 private:
  QDBusConnection connection_;
  QMap<QString, QVariantMap> table_;
};

}  // namespace app::testing
