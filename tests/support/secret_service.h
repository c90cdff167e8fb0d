#pragma once

// A gnome-keyring of the test's own on the test's session bus, and a record of everything said to
// it, so that a test can tell whether the application asked the keyring anything at all.

#include <QtCore/QByteArray>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::testing {

// gnome-keyring's Secret Service over a fresh folder. Without a password it holds no collection,
// as on a fresh account outside GNOME: the first item written asks for a new keyring's password.
// With one it creates and unlocks a "login" collection, the default one.
class KeyringDaemon final {
 public:
  KeyringDaemon() = default;
  ~KeyringDaemon();
  Q_DISABLE_COPY_MOVE(KeyringDaemon)

  // Empty once this daemon owns the Secret Service's name; else why it could not (a reason to skip).
  QString start(const QString& folder, const std::optional<QByteArray>& unlockPassword = std::nullopt);
  // Stops the daemon without ending it: it keeps its name on the bus and answers nothing.
  void pause();
  // Lets a paused daemon go on with what it was asked meanwhile.
  void resume();
  // Ends it at once, whatever it was doing (a crash).
  void kill();

 private:
  QProcess process_;
};

// The object paths in the Secret Service's Collections property; nothing when it could not be read.
std::optional<QStringList> secretCollections();

// dbus-monitor on what is said to the Secret Service and by it, while the watch lives.
class SecretServiceWatch final {
 public:
  SecretServiceWatch() = default;
  ~SecretServiceWatch();
  Q_DISABLE_COPY_MOVE(SecretServiceWatch)

  // True once the monitor hears the service (it needs a running one).
  bool start(const QString& folder);
  // "Interface.Member" of each call and signal of the Secret Service's own interfaces
  // (org.freedesktop.Secret.*), in the order they came, e.g. "Service.CreateCollection".
  QStringList secretMessages() const;
  // The prompt objects named in the traffic, e.g. "/org/freedesktop/secrets/prompt/p1".
  QStringList promptPaths() const;
  // All the monitor wrote, for failure messages.
  QString text() const;

 private:
  QProcess process_;
  QString file_;
};

}  // namespace app::testing
