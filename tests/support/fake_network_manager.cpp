/*
 * Runs a private dbus-daemon as a child process and puts an object on it that answers property
 * reads for the NetworkManager name. The daemon comes first, since publish() needs the address it
 * prints, and announce() works only once publish() has created the object. Reads are answered in a
 * separate thread while announce() runs in the caller's, so the two property values are shared
 * under a mutex.
 */
#include "support/fake_network_manager.h"

#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QMutex>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>
#include <QtDBus/QDBusVirtualObject>

namespace app::testing {

namespace {

constexpr char kFakeNmService[] = "org.freedesktop.NetworkManager";
constexpr char kFakeNmPath[] = "/org/freedesktop/NetworkManager";
constexpr char kFakeNmPropertiesInterface[] = "org.freedesktop.DBus.Properties";
const QString kFakeNmConnectionName = QStringLiteral("fake-network-manager");

}  // namespace

// The manager object. It answers from a thread of its own: Qt's backend reads the properties with
// a blocking call from its main thread, which may be this process's.
class FakeNetworkManagerObject final : public QDBusVirtualObject {
 public:
  // Both values change under one lock, so a reader never gets the new state with the old
  // connectivity.
  void set(uint state, uint connectivity) {
    QMutexLocker lock(&mutex_);
    state_ = state;
    connectivity_ = connectivity;
  }

  // Returns a copy taken under the lock. The values stay uint, which D-Bus carries as type u,
  // matching the introspection text.
  QVariantMap properties() const {
    QMutexLocker lock(&mutex_);
    return {{QStringLiteral("State"), QVariant::fromValue(state_)},
            {QStringLiteral("Connectivity"), QVariant::fromValue(connectivity_)}};
  }

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.freedesktop.NetworkManager\">"
        "<property name=\"State\" type=\"u\" access=\"read\"/>"
        "<property name=\"Connectivity\" type=\"u\" access=\"read\"/>"
        "</interface>");
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1String(kFakeNmPropertiesInterface)) return false;
    const QVariantMap all = properties();
    if (message.member() == QLatin1String("GetAll")) {
      return connection.send(message.createReply(QVariant::fromValue(all)));
    }
    if (message.member() == QLatin1String("Get")) {
      // Get carries the interface name and then the property name. With the second one missing,
      // value(1) is an invalid variant, the name comes out empty and the lookup below turns it
      // down.
      const QString name = message.arguments().value(1).toString();
      if (!all.contains(name)) return false;
      // A Get reply is a single variant, hence the wrapper; in the GetAll map the values become
      // variants by themselves.
      return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(all.value(name)))));
    }
    return false;
  }

 private:
  mutable QMutex mutex_;
  uint state_ = FakeNetworkManager::kStateConnectedGlobal;
  uint connectivity_ = FakeNetworkManager::kConnectivityFull;
};

FakeNetworkManager::FakeNetworkManager() = default;

// The order matters: the object leaves the bus first, then its thread ends, and only then is it
// deleted, so it cannot be destroyed in the middle of a call. The daemon goes last. Each step also
// copes with a start that failed early; wait() returns at once for a thread that never ran.
FakeNetworkManager::~FakeNetworkManager() {
  if (registered_) QDBusConnection(kFakeNmConnectionName).unregisterObject(QString::fromLatin1(kFakeNmPath));
  QDBusConnection::disconnectFromBus(kFakeNmConnectionName);
  thread_.quit();
  thread_.wait();
  manager_.reset();
  if (bus_.state() != QProcess::NotRunning) {
    bus_.terminate();
    bus_.waitForFinished(5000);
  }
}

// The socket gets a generated name inside the folder, so the address is known only from what the
// daemon prints. The policy lets any client own names and send messages, which a bus of type
// system does not grant by default.
QString FakeNetworkManager::startSystemBus(const TempDir& folder) {
  const QString config = folder.writeFile(
      QStringLiteral("system_bus.conf"),
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n"
      "  <type>system</type>\n"
      "  <listen>unix:dir=" + folder.path().toUtf8() + "</listen>\n"
      "  <auth>EXTERNAL</auth>\n"
      "  <policy context=\"default\">\n"
      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
      "    <allow eavesdrop=\"true\"/>\n"
      "    <allow own=\"*\"/>\n"
      "  </policy>\n"
      "</busconfig>\n");
  // Without forking the daemon stays this QProcess's own child, so the destructor can end it;
  // descriptor 1 puts the address on the standard output read below.
  bus_.start(QStringLiteral("dbus-daemon"),
             {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
  if (!bus_.waitForStarted(10000)) return {};
  // Waits for a complete line, so that readLine() cannot return half an address.
  if (!runUntil([&] { return bus_.canReadLine(); }, std::chrono::seconds(10))) return {};
  address_ = QString::fromUtf8(bus_.readLine()).trimmed();
  return address_;
}

QString FakeNetworkManager::busErrors() { return QString::fromUtf8(bus_.readAllStandardError()); }

bool FakeNetworkManager::publish(const QString& address) {
  QDBusConnection connection = QDBusConnection::connectToBus(address, kFakeNmConnectionName);
  if (!connection.isConnected() || !connection.registerService(QString::fromLatin1(kFakeNmService))) return false;
  manager_ = std::make_unique<FakeNetworkManagerObject>();
  thread_.start();
  // Moved before registration, so calls are handled in the thread's event loop from the first one
  // on.
  manager_->moveToThread(&thread_);
  registered_ =
      connection.registerVirtualObject(QString::fromLatin1(kFakeNmPath), manager_.get(), QDBusConnection::SingleNode);
  return registered_;
}

bool FakeNetworkManager::announce(uint state, uint connectivity) {
  if (!manager_) return false;
  // Stored before the signal goes out: a listener that reads the properties back on hearing it
  // gets the new values.
  manager_->set(state, connectivity);
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kFakeNmPath),
                                                   QString::fromLatin1(kFakeNmPropertiesInterface),
                                                   QStringLiteral("PropertiesChanged"));
  // PropertiesChanged takes the interface name, the changed values and the names of invalidated
  // properties. The service name serves as the interface name because the two are spelled alike.
  // Both properties are sent even when only one differs.
  signal << QString::fromLatin1(kFakeNmService) << manager_->properties() << QStringList();
  return QDBusConnection(kFakeNmConnectionName).send(signal);
}

}  // namespace app::testing
