#pragma once

// A stand-in NetworkManager on a private bus daemon that plays the system bus: the manager object
// with its State and Connectivity properties, and the change signal NetworkManager sends. Point a
// process at it with DBUS_SYSTEM_BUS_ADDRESS = address(); libdbus reads that variable once per
// process, so the process watching it is usually a child.
//
//   testing::FakeNetworkManager manager;
//   ASSERT_TRUE(manager.start(tempDir()));
//   environment.insert("DBUS_SYSTEM_BUS_ADDRESS", manager.address());
//   manager.announce(FakeNetworkManager::kStateDisconnected, FakeNetworkManager::kConnectivityNone);

#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QThread>

#include <memory>

namespace app::testing {

class TempDir;
class FakeNetworkManagerObject;

class FakeNetworkManager final {
 public:
  // NetworkManager's states and connectivity values.
  static constexpr uint kStateDisconnected = 20;
  static constexpr uint kStateConnecting = 40;
  static constexpr uint kStateConnectedGlobal = 70;
  static constexpr uint kConnectivityNone = 1;
  static constexpr uint kConnectivityFull = 4;

  FakeNetworkManager();
  ~FakeNetworkManager();
  Q_DISABLE_COPY_MOVE(FakeNetworkManager)

  // Starts the bus daemon (its socket in `folder`); the address, or empty when it did not start.
  QString startSystemBus(const TempDir& folder);
  // Puts the manager (connected, full connectivity) on the bus at `address` under its name.
  bool publish(const QString& address);
  // Both steps; false when either failed.
  bool start(const TempDir& folder) { return !startSystemBus(folder).isEmpty() && publish(address_); }

  QString address() const { return address_; }
  // The daemon's error output, for a failure message.
  QString busErrors();

  // Changes the manager's state and announces it as NetworkManager does.
  bool announce(uint state, uint connectivity);

 private:
  QProcess bus_;
  QString address_;
  QThread thread_;
  std::unique_ptr<FakeNetworkManagerObject> manager_;
  bool registered_ = false;
};

}  // namespace app::testing
