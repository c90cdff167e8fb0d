/*
 * Runs a private keyring daemon and a bus monitor as child processes and reads both through the
 * session bus or the monitor's output file. The daemon has to own the service's name before the
 * monitor can start, since the monitor proves it is listening by seeing a real question to the
 * service pass. Whatever is learned later about the traffic is parsed afresh from that file. Both
 * children are killed when their owners are destroyed.
 */
#include "support/secret_service.h"

#include "support/await_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileDevice>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusReply>
#include <QtDBus/QDBusVariant>

#include <signal.h>

namespace app::testing {

namespace {

constexpr char kSecretsName[] = "org.freedesktop.secrets";

}  // namespace

KeyringDaemon::~KeyringDaemon() { kill(); }

QString KeyringDaemon::start(const QString& folder, const std::optional<QByteArray>& unlockPassword) {
  if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) {
    return QStringLiteral("gnome-keyring-daemon is not installed");
  }
  const QDir home(folder);
  const QString runtime = home.filePath(QStringLiteral("runtime"));
  QDir().mkpath(home.filePath(QStringLiteral("data")));
  QDir().mkpath(runtime);
  // Leaves the runtime folder to its owner alone (0700), as XDG_RUNTIME_DIR is required to be.
  QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // HOME and the XDG folders all point into the test's folder, so the daemon neither reads nor
  // changes the keyrings of the user who runs the tests.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), folder);
  environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  process_.setProcessEnvironment(environment);
  process_.setStandardOutputFile(QProcess::nullDevice());
  process_.setStandardErrorFile(home.filePath(QStringLiteral("keyring.log")));
  // In the foreground the daemon stays the process that was started, which the comparison of
  // process ids below relies on.
  QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets"), QStringLiteral("--replace")};
  if (unlockPassword) arguments.append(QStringLiteral("--unlock"));
  process_.start(QStringLiteral("gnome-keyring-daemon"), arguments);
  if (!process_.waitForStarted()) return QStringLiteral("gnome-keyring-daemon did not start");
  if (unlockPassword) process_.write(*unlockPassword);
  // The daemon reads the password up to the end of its input, so the channel has to be closed
  // after the write.
  process_.closeWriteChannel();

  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  if (bus == nullptr) return QStringLiteral("no session bus");
  const qint64 pid = process_.processId();
  // A name owned by some other keyring does not count: the owner's process id must be this
  // child's. The wait also ends when the child exits, so a failed start does not cost the full 20
  // seconds, and the check after it tells the two endings apart.
  const bool owned = runUntil(
      [&] {
        const QDBusReply<uint> owner = bus->servicePid(QLatin1String(kSecretsName));
        return (owner.isValid() && owner.value() == pid) || process_.state() == QProcess::NotRunning;
      },
      std::chrono::seconds(20));
  if (!owned || process_.state() == QProcess::NotRunning) {
    return QStringLiteral("the keyring did not come up on the bus");
  }
  return {};
}

void KeyringDaemon::pause() {
  // A stopped process still counts as Running for QProcess, so resume() and kill() pass their own
  // state checks afterwards. The leading :: picks the system call over the member of the same
  // name.
  if (process_.state() == QProcess::Running) ::kill(static_cast<pid_t>(process_.processId()), SIGSTOP);
}

void KeyringDaemon::resume() {
  if (process_.state() == QProcess::Running) ::kill(static_cast<pid_t>(process_.processId()), SIGCONT);
}

void KeyringDaemon::kill() {
  if (process_.state() == QProcess::NotRunning) return;
  // SIGKILL also ends a daemon that pause() has stopped, so no resume() is needed first. Waiting
  // reaps the child before the QProcess goes or is started again.
  process_.kill();
  process_.waitForFinished(10000);
}

std::optional<QStringList> secretCollections() {
  QDBusMessage call =
      QDBusMessage::createMethodCall(QLatin1String(kSecretsName), QStringLiteral("/org/freedesktop/secrets"),
                                     QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  call << QStringLiteral("org.freedesktop.Secret.Service") << QStringLiteral("Collections");
  // A paused daemon keeps its name but never replies, so this call then blocks for the whole 10
  // seconds and the answer is nullopt. An empty list means something else: the service answered
  // and has no collections.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  // Get wraps the property in a variant, and Qt leaves an array of object paths inside it
  // undecoded as a QDBusArgument, hence the two steps before the cast.
  const QDBusArgument paths = reply.arguments().constFirst().value<QDBusVariant>().variant().value<QDBusArgument>();
  QStringList collections;
  for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(paths)) collections.append(path.path());
  // Sorted so that two readings can be compared whatever order the service lists them in.
  collections.sort();
  return collections;
}

SecretServiceWatch::~SecretServiceWatch() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.kill();
  process_.waitForFinished(10000);
}

bool SecretServiceWatch::start(const QString& folder) {
  if (QStandardPaths::findExecutable(QStringLiteral("dbus-monitor")).isEmpty()) return false;
  file_ = QDir(folder).filePath(QStringLiteral("secret-service.monitor"));
  process_.setStandardOutputFile(file_);
  process_.setStandardErrorFile(QProcess::nullDevice());
  const QString name = QLatin1String(kSecretsName);
  // Two match rules, one for each direction; a message that fits either is written out.
  process_.start(QStringLiteral("dbus-monitor"),
                 {QStringLiteral("--session"), QStringLiteral("destination=") + name, QStringLiteral("sender=") + name});
  if (!process_.waitForStarted()) return false;
  // Listening once a question of ours shows in what it writes.
  return runUntil(
      [this] {
        // Asked again on each round, because a question sent before the monitor had attached
        // leaves no trace. These probes use the org.freedesktop.DBus.Properties interface, so
        // secretMessages() does not list them.
        secretCollections();
        return text().contains(QStringLiteral("member=Get")) || process_.state() == QProcess::NotRunning;
      },
      std::chrono::seconds(20)) &&
         process_.state() == QProcess::Running;
}

QString SecretServiceWatch::text() const {
  QFile file(file_);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList SecretServiceWatch::secretMessages() const {
  // Matches header lines of calls and signals; replies begin otherwise and are passed over. A line
  // with "interface=org.freedesktop.Secret.Service; member=CreateCollection" gives the captures
  // "Service" and "CreateCollection". MultilineOption lets ^ match at every line of the file
  // rather than at its start alone.
  static const QRegularExpression header(
      QStringLiteral(R"(^(?:method call|signal) .*interface=org\.freedesktop\.Secret\.(\w+); member=(\w+))"),
      QRegularExpression::MultilineOption);
  QStringList messages;
  QRegularExpressionMatchIterator found = header.globalMatch(text());
  while (found.hasNext()) {
    const QRegularExpressionMatch match = found.next();
    messages.append(match.captured(1) + QLatin1Char('.') + match.captured(2));
  }
  return messages;
}

QStringList SecretServiceWatch::promptPaths() const {
  static const QRegularExpression prompt(QStringLiteral(R"(/org/freedesktop/secrets/prompt/\w+)"));
  QStringList paths;
  QRegularExpressionMatchIterator found = prompt.globalMatch(text());
  while (found.hasNext()) {
    const QString path = found.next().captured(0);
    // One prompt is named in several messages; it is kept once, at the place where it first
    // appeared.
    if (!paths.contains(path)) paths.append(path);
  }
  return paths;
}

}  // namespace app::testing
