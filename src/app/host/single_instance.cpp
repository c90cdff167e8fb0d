/*
 * Passes a launch from a later copy of the program to the one already running, as a length header
 * and a JSON payload over a local socket. On the sending side handOffToRunningCopy encodes the
 * message and leaves the exchange to the overload for standard strings. On the receiving side
 * listen claims the path, accept filters and adopts each connection, and readFrom waits for a
 * whole message, decodes it, acknowledges it and emits handOffReceived. Accepted sockets are
 * children of the server object, and each is answered or dropped by its timer.
 */
#include "app/host/single_instance.h"
#include "core/utils/outside_json.h"

#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtCore/QVariant>
#include <QtCore/QtEndian>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::host {
namespace {

using HandOffJson = nlohmann::json;

// The size of the 32-bit length that readFrom decodes; the two must change together.
constexpr qsizetype kHandOffHeaderBytes = 4;
// More at once than a person can start is somebody else's doing.
constexpr int kMaxPendingHandOffs = 16;
constexpr char kHandOffAck = '1';

// A missing key is an empty list, but a value that is no array, or one item that is no string,
// gives nothing, and decodeHandOff then refuses the whole message.
std::optional<QStringList> textsOf(const HandOffJson& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return QStringList();
  if (!found->is_array()) return std::nullopt;
  QStringList texts;
  for (const HandOffJson& item : *found) {
    if (!item.is_string()) return std::nullopt;
    texts.append(QString::fromStdString(item.get<std::string>()));
  }
  return texts;
}

// The kernel supplies the peer's user id, so the peer cannot state another one in its message. A
// failed query counts as a different user.
bool peerIsThisUser(const QLocalSocket& socket) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return false;
  }
  return credentials.uid == ::getuid();
}

}  // namespace

std::optional<QByteArray> encodeHandOff(const HandOff& handOff) {
  const auto texts = [](const QStringList& list) {
    std::vector<std::string> converted;
    converted.reserve(static_cast<size_t>(list.size()));
    for (const QString& text : list) converted.push_back(text.toStdString());
    return converted;
  };
  const std::optional<std::string> message =
      encodeHandOffMessage(texts(handOff.uris), texts(handOff.downloadTexts), handOff.show, handOff.openSettings);
  if (!message) return std::nullopt;
  return QByteArray::fromStdString(*message);
}

std::optional<HandOff> decodeHandOff(const QByteArray& payload) {
  const HandOffJson object = core::readOutsideJson(core::outsideJsonText(payload));
  if (!object.is_object()) return std::nullopt;
  HandOff handOff;
  const std::optional<QStringList> uris = textsOf(object, "uris");
  const std::optional<QStringList> download = textsOf(object, "download");
  if (!uris || !download) return std::nullopt;
  handOff.uris = *uris;
  handOff.downloadTexts = *download;
  for (auto [key, flag] : {std::pair{"show", &handOff.show}, std::pair{"settings", &handOff.openSettings}}) {
    const auto found = object.find(key);
    if (found == object.end()) continue;
    if (!found->is_boolean()) return std::nullopt;
    *flag = found->get<bool>();
  }
  return handOff;
}

bool handOffToRunningCopy(const QString& socketPath, const HandOff& handOff) {
  std::optional<QByteArray> message = encodeHandOff(handOff);
  // Too long with its texts, the message is encoded again with the two flags alone, so the running
  // copy still comes forward.
  if (!message) message = encodeHandOff({{}, {}, handOff.show, handOff.openSettings});
  return message && handOffToRunningCopy(QFile::encodeName(socketPath).toStdString(), message->toStdString());
}

SingleInstanceServer::SingleInstanceServer(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
  server_->setMaxPendingConnections(kMaxPendingHandOffs);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstanceServer::accept);
}

SingleInstanceServer::~SingleInstanceServer() = default;

bool SingleInstanceServer::listen(const QString& socketPath) {
  // No socket options: with them Qt renames its socket into place, over a live copy's. The
  // private folder already keeps other users out.
  if (server_->listen(socketPath)) return true;
  // Only an occupied path is worth probing; after any other error a second attempt would follow
  // nothing that had changed.
  if (server_->serverError() != QAbstractSocket::AddressInUseError) return false;
  // A socket left by a copy that ended without cleaning up answers nobody.
  QLocalSocket probe;
  probe.connectToServer(socketPath);
  // An accepted connection means a live copy, whose socket must stay.
  if (probe.waitForConnected(500)) return false;
  // Only a refusal or a missing socket proves that nobody listens. A timeout, for one, may be a
  // busy copy, and removing its socket would leave two copies running.
  if (probe.error() != QLocalSocket::ConnectionRefusedError && probe.error() != QLocalSocket::ServerNotFoundError) {
    return false;
  }
  QLocalServer::removeServer(socketPath);
  return server_->listen(socketPath);
}

// Sockets already accepted belong to this object, not to server_, so they go on until answered or
// timed out.
void SingleInstanceServer::close() { server_->close(); }

void SingleInstanceServer::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    // A new socket is still a child of server_, so this counts only the connections adopted
    // earlier that are not yet deleted.
    if (findChildren<QLocalSocket*>(QString(), Qt::FindDirectChildrenOnly).size() > kMaxPendingHandOffs ||
        !peerIsThisUser(*socket)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    socket->setParent(this);
    // Bounds what a peer can make this process hold, yet leaves room for the largest message with
    // its header; with less, readFrom would wait for bytes that never fit.
    socket->setReadBufferSize(kHandOffHeaderBytes + kMaxHandOffBytes);
    // A silent or slow peer is dropped; nobody waits for it.
    QTimer::singleShot(kHandOffWaitMs, socket, [socket] {
      socket->abort();
      socket->deleteLater();
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Bytes that came before the connection to readyRead was made may not be announced again.
    if (socket->bytesAvailable() > 0) readFrom(socket);
  }
}

void SingleInstanceServer::readFrom(QLocalSocket* socket) {
  // Bytes sent after the answered message are discarded, so one connection yields at most one
  // hand-off.
  if (socket->property("handled").toBool()) {
    socket->readAll();
    return;
  }
  if (socket->bytesAvailable() < kHandOffHeaderBytes) return;
  // Peeking leaves the header in the buffer, so a partial message is measured afresh at the next
  // readyRead. The header 00 00 00 0A means 10 payload bytes, and nothing is consumed until 14
  // have arrived.
  QByteArray header = socket->peek(kHandOffHeaderBytes);
  const quint32 length = qFromBigEndian<quint32>(header.constData());
  const auto drop = [socket] {
    socket->abort();
    socket->deleteLater();
  };
  if (length > static_cast<quint32>(kMaxHandOffBytes)) return drop();
  if (socket->bytesAvailable() < kHandOffHeaderBytes + static_cast<qint64>(length)) return;
  socket->read(kHandOffHeaderBytes);
  const std::optional<HandOff> handOff = decodeHandOff(socket->read(length));
  if (!handOff) return drop();
  socket->setProperty("handled", true);
  socket->write(QByteArray(1, kHandOffAck));
  socket->disconnectFromServer();
  Q_EMIT handOffReceived(*handOff);
}

}  // namespace app::host
