#pragma once

// One running copy per user. The first copy listens on a local socket in a folder only its user
// can enter; a later copy hands its links and a show request over and ends. The server takes only
// connections of its own user, bounded messages and talkative peers: anything else is dropped
// without waiting for it.

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <optional>

class QLocalServer;
class QLocalSocket;

namespace app::host {

// What a later copy hands over.
struct HandOff {
  QStringList uris;
  QStringList downloadTexts;
  bool show = true;
  bool openSettings = false;

  bool operator==(const HandOff&) const = default;
};

inline constexpr qsizetype kMaxHandOffBytes = 1024 * 1024;
// A peer that has not finished its message by then is dropped; also the most a later copy waits.
inline constexpr int kHandOffWaitMs = 2000;

// A length-prefixed message; nothing when it would exceed kMaxHandOffBytes.
std::optional<QByteArray> encodeHandOff(const HandOff& handOff);
// The payload after the length; nothing when it is not a hand-off.
std::optional<HandOff> decodeHandOff(const QByteArray& payload);

// Creates the folder with mode 0700 when missing and answers it only when it is a real folder
// (not a link) of this user that nobody else can enter.
std::optional<QString> ensurePrivateFolder(const QString& path);

// The socket of this user's running copy: in a folder of $XDG_RUNTIME_DIR when that is usable,
// else in a private folder of the temporary folder. Nothing when no private folder can be had.
std::optional<QString> singleInstanceSocketPath(const QString& instanceName);

// True when a running copy took the hand-off (or accepted the connection and stayed silent until
// the wait ended); false when none listens. Blocks for at most kHandOffWaitMs.
bool handOffToRunningCopy(const QString& socketPath, const HandOff& handOff);

class SingleInstanceServer final : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstanceServer(QObject* parent = nullptr);
  ~SingleInstanceServer() override;
  Q_DISABLE_COPY_MOVE(SingleInstanceServer)

  // Listens at the path, replacing a socket nobody answers on. False when another copy listens
  // there or the socket cannot be made.
  bool listen(const QString& socketPath);

 Q_SIGNALS:
  void handOffReceived(const app::host::HandOff& handOff);

 private:
  void accept();
  void readFrom(QLocalSocket* socket);

  QLocalServer* server_;
};

}  // namespace app::host
