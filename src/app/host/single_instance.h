#pragma once

// One running copy per user. The first copy listens on a local socket in a folder only its user
// can enter; a later copy hands its links and a show request over and ends. The server takes only
// connections of its own user, bounded messages and talkative peers: anything else is dropped
// without waiting for it.

#include "host/instance_hand_off.h"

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

// A length-prefixed message; nothing when it would exceed kMaxHandOffBytes.
std::optional<QByteArray> encodeHandOff(const HandOff& handOff);
// The payload after the length; nothing when it is not a hand-off.
std::optional<HandOff> decodeHandOff(const QByteArray& payload);

// True when a running copy took the hand-off (or accepted the connection and stayed silent until
// the wait ended); false when none listens. Blocks for at most kHandOffWaitMs. What is too much
// to carry is left out; the show request still goes.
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
  // Stops listening and removes the socket; connections taken already are answered.
  void close();

 Q_SIGNALS:
  void handOffReceived(const app::host::HandOff& handOff);

 private:
  void accept();
  void readFrom(QLocalSocket* socket);

  QLocalServer* server_;
};

}  // namespace app::host
