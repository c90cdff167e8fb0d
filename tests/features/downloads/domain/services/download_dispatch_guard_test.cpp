#include "features/downloads/domain/services/download_dispatch_guard.h"

#include "support/await_task.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtDBus/QDBusConnection>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using testing::awaitTask;

// Stands in for NetworkManager's root object: only the property the probe reads.
class NetworkManagerStandIn final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
  Q_PROPERTY(QString PrimaryConnectionType READ primaryConnectionType)

 public:
  QString primaryConnectionType() const { return type; }
  QString type;
};

// A private session bus of this test (dbus-daemon, ended by its pid), a connection that owns the
// stand-in's name and one the probe asks through.
class NetworkManagerProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    // A skip ends SetUp and the test body, but TearDown still runs, so it has to cope with null
    // connections and a daemon that was not started.
    if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    // --nofork keeps the daemon as the direct child that TearDown terminates; --print-address=1
    // sends the bus address to standard output, where bus_ reads it.
    bus_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    ASSERT_TRUE(bus_.waitForStarted());
    ASSERT_TRUE(bus_.waitForReadyRead(10000));
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    service_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, QStringLiteral("nm-service")));
    client_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, QStringLiteral("nm-client")));
    ASSERT_TRUE(service_->isConnected() && client_->isConnected());
  }

  void TearDown() override {
    if (service_) service_->unregisterService(QStringLiteral("org.freedesktop.NetworkManager"));
    // Qt keeps named connections for the whole process, so without the disconnects below the next
    // test would get these back by name, tied to a dead bus.
    service_.reset();
    client_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("nm-service"));
    QDBusConnection::disconnectFromBus(QStringLiteral("nm-client"));
    if (bus_.state() != QProcess::NotRunning) {
      bus_.terminate();
      bus_.waitForFinished(5000);
    }
  }

  void publish() {
    // The object goes up before the name, so whoever finds the service also finds its property.
    ASSERT_TRUE(service_->registerObject(QStringLiteral("/org/freedesktop/NetworkManager"), &standIn_,
                                         QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(service_->registerService(QStringLiteral("org.freedesktop.NetworkManager")));
  }

  QProcess bus_;
  QString address_;
  std::unique_ptr<QDBusConnection> service_;
  std::unique_ptr<QDBusConnection> client_;
  NetworkManagerStandIn standIn_;
};

TEST_F(NetworkManagerProbeTest, WirelessAndWiredAreAllowedMobileIsRefused) {
  publish();
  const NetworkManagerWifiProbe probe(QStringLiteral("nm-client"));
  bool wifiOnly = true;
  const DownloadDispatchGuard guard([&wifiOnly] { return wifiOnly; },
                                    [&probe]() -> QCoro::Task<bool> { co_return co_await probe.isWifi(); });
  const std::pair<const char*, bool> cases[] = {
      {"802-11-wireless", true}, {"802-3-ethernet", true}, {"gsm", false}, {"bluetooth", false}, {"", false}};
  for (const auto& [type, allowed] : cases) {
    standIn_.type = QString::fromLatin1(type);
    EXPECT_EQ(awaitTask(probe.primaryConnectionType()), standIn_.type) << type;
    EXPECT_EQ(awaitTask(guard.allowsDispatch()), allowed) << type;
  }
  // The guard holds a lambda over wifiOnly, so a change after construction counts: "gsm", refused
  // in the loop, now passes.
  wifiOnly = false;
  standIn_.type = QStringLiteral("gsm");
  EXPECT_TRUE(awaitTask(guard.allowsDispatch())) << "without the Wi-Fi-only switch anything goes";
}

// publish() is not called, so the type is unknown (nullopt) and counts as allowed, unlike the
// empty string, which is a known type and refused.
TEST_F(NetworkManagerProbeTest, WithoutNetworkManagerDownloadsAreAllowed) {
  const NetworkManagerWifiProbe probe(QStringLiteral("nm-client"));
  EXPECT_EQ(awaitTask(probe.primaryConnectionType()), std::nullopt);
  EXPECT_TRUE(awaitTask(probe.isWifi()));
  EXPECT_TRUE(awaitTask(probe.isWifi()));
  const NetworkManagerWifiProbe nowhere(QStringLiteral("no-such-connection"));
  EXPECT_TRUE(awaitTask(nowhere.isWifi()));
}

}  // namespace
}  // namespace app::downloads

#include "download_dispatch_guard_test.moc"
