/*
 * Carries a launch's links and actions between copies over a local socket: one half encodes and
 * sends for a later copy, the other listens and decodes for the running one. In
 * SingleInstanceServer, accept admits a connection and sets its time limit, then readFrom waits
 * for a whole message, answers it and emits handOffReceived. The layout is the one
 * encodeHandOffMessage writes, so the listener serves both senders.
 */
#include "host/single_instance.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTimer>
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

constexpr qsizetype kHandOffHeaderBytes = 4;
// More at once than a person can start is somebody else's doing.
constexpr int kMaxPendingHandOffs = 16;
// The senders wait for a byte to arrive and do not compare its value.
constexpr char kHandOffAck = '1';

// A missing key is an empty list, but a key of the wrong type gives nothing, which makes
// decodeHandOff refuse the whole message. One wrong item is enough: ["a", 5] is refused, not
// shortened.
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
  HandOffJson object = HandOffJson::object();
  const auto list = [](const QStringList& texts) {
    HandOffJson array = HandOffJson::array();
    // toStdString writes UTF-8, the encoding the JSON library expects; dump throws on anything
    // else.
    for (const QString& text : texts) array.push_back(text.toStdString());
    return array;
  };
  object["uris"] = list(handOff.uris);
  object["download"] = list(handOff.downloadTexts);
  object["show"] = handOff.show;
  object["settings"] = handOff.openSettings;
  std::string payload;
  try {
    payload = object.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (static_cast<qsizetype>(payload.size()) > kMaxHandOffBytes) return std::nullopt;
  QByteArray message(kHandOffHeaderBytes, '\0');
  qToBigEndian(static_cast<quint32>(payload.size()), message.data());
  message.append(payload.data(), static_cast<qsizetype>(payload.size()));
  return message;
}

std::optional<HandOff> decodeHandOff(const QByteArray& payload) {
  // The last argument turns exceptions off: malformed input gives a discarded value, which the
  // object test below refuses as well.
  const HandOffJson object = HandOffJson::parse(payload.constBegin(), payload.constEnd(), nullptr, false);
  if (!object.is_object()) return std::nullopt;
  HandOff handOff;
  const std::optional<QStringList> uris = textsOf(object, "uris");
  const std::optional<QStringList> download = textsOf(object, "download");
  if (!uris || !download) return std::nullopt;
  handOff.uris = *uris;
  handOff.downloadTexts = *download;
  for (auto [key, flag] : {std::pair{"show", &handOff.show}, std::pair{"settings", &handOff.openSettings}}) {
    const auto found = object.find(key);
    // A missing flag keeps the value HandOff starts with; one that is present but not a boolean,
    // such as 1, refuses the message.
    if (found == object.end()) continue;
    if (!found->is_boolean()) return std::nullopt;
    *flag = found->get<bool>();
  }
  return handOff;
}

// Makes the same checks as the host's version but hands the path back, so that callers can chain
// it. lstat sees a link as a link, which is then refused.
std::optional<QString> ensurePrivateFolder(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat info {};
  if (::lstat(name.constData(), &info) != 0) return std::nullopt;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) return std::nullopt;
  return path;
}

// Has to lead to the same socket as the host's instanceSocketPath, or a later copy would look for
// the listener in the wrong place.
std::optional<QString> singleInstanceSocketPath(const QString& instanceName) {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  std::optional<QString> folder;
  // The runtime folder itself must be this user's and closed; a subfolder keeps ours apart.
  if (QDir::isAbsolutePath(runtime) && ensurePrivateFolder(runtime)) {
    folder = ensurePrivateFolder(QDir(runtime).filePath(instanceName));
  }
  if (!folder) {
    folder = ensurePrivateFolder(QDir(QDir::tempPath()).filePath(instanceName + QLatin1Char('-') +
                                                                  QString::number(::getuid())));
  }
  if (!folder) return std::nullopt;
  return QDir(*folder).filePath(QStringLiteral("instance.sock"));
}

bool handOffToRunningCopy(const QString& socketPath, const HandOff& handOff) {
  // Connecting, writing and waiting for the answer all draw on this one time limit.
  const QDeadlineTimer deadline(kHandOffWaitMs);
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) return false;
  // The folder is private, yet a copy of another user in it would be a fault: give it nothing.
  if (!peerIsThisUser(socket)) return true;
  std::optional<QByteArray> message = encodeHandOff(handOff);
  if (!message) {
    // Too much to carry: the show request alone still reaches the running copy.
    HandOff showOnly;
    showOnly.show = handOff.show;
    showOnly.openSettings = handOff.openSettings;
    // Two empty lists and two flags are far below the size limit, so there is a message to write.
    message = encodeHandOff(showOnly);
  }
  socket.write(*message);
  while (socket.bytesToWrite() > 0 && deadline.remainingTime() > 0) {
    // One wait may cover only a part of the message, hence the loop. These calls block and need no
    // running event loop.
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) break;
  }
  while (socket.bytesAvailable() < 1 && socket.state() == QLocalSocket::ConnectedState &&
         deadline.remainingTime() > 0) {
    if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) break;
  }
  return true;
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
  // Only an address in use is worth a second try, since the socket file may be a leftover.
  if (server_->serverError() != QAbstractSocket::AddressInUseError) return false;
  // A socket left by a copy that ended without cleaning up answers nobody.
  QLocalSocket probe;
  probe.connectToServer(socketPath);
  // A connection proves that a live copy listens. This has to be known before the removal below,
  // which would otherwise cut that copy off from later launches.
  if (probe.waitForConnected(500)) return false;
  // Refused or not found means nobody listens. Any other error, a timeout for example, leaves that
  // open, so the socket file stays.
  if (probe.error() != QLocalSocket::ConnectionRefusedError && probe.error() != QLocalSocket::ServerNotFoundError) {
    return false;
  }
  // The address cannot be bound while the file exists, so it goes before the second attempt.
  QLocalServer::removeServer(socketPath);
  return server_->listen(socketPath);
}

void SingleInstanceServer::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    // Admitted sockets become direct children of this object below, and the count goes by that; a
    // waiting one still belongs to the server.
    if (findChildren<QLocalSocket*>(QString(), Qt::FindDirectChildrenOnly).size() > kMaxPendingHandOffs ||
        !peerIsThisUser(*socket)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    socket->setParent(this);
    // Room for exactly one message of the largest size. With less, readFrom would never see such a
    // message complete.
    socket->setReadBufferSize(kHandOffHeaderBytes + kMaxHandOffBytes);
    // A silent or slow peer is dropped; nobody waits for it.
    QTimer::singleShot(kHandOffWaitMs, socket, [socket] {
      // The socket is also the timer's context, so the timer is dropped if the connection is
      // deleted first.
      socket->abort();
      socket->deleteLater();
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Bytes that came before the connect above have no readyRead still to come, so they are read
    // here.
    if (socket->bytesAvailable() > 0) readFrom(socket);
  }
}

void SingleInstanceServer::readFrom(QLocalSocket* socket) {
  // One message per connection: whatever follows an accepted one is read and thrown away.
  if (socket->property("handled").toBool()) {
    socket->readAll();
    return;
  }
  if (socket->bytesAvailable() < kHandOffHeaderBytes) return;
  // Only peeked at, so an incomplete message stays whole in the buffer for the next readyRead.
  // With a length of 300, nothing is taken out until 304 bytes are there.
  QByteArray header = socket->peek(kHandOffHeaderBytes);
  const quint32 length = qFromBigEndian<quint32>(header.constData());
  const auto drop = [socket] {
    socket->abort();
    // Deleted later and not at once, because this can run inside one of the socket's own signals.
    socket->deleteLater();
  };
  // Tested before waiting for the rest, since a longer message could not fit into the read buffer.
  if (length > static_cast<quint32>(kMaxHandOffBytes)) return drop();
  if (socket->bytesAvailable() < kHandOffHeaderBytes + static_cast<qint64>(length)) return;
  socket->read(kHandOffHeaderBytes);
  const std::optional<HandOff> handOff = decodeHandOff(socket->read(length));
  if (!handOff) return drop();
  socket->setProperty("handled", true);
  socket->write(QByteArray(1, kHandOffAck));
  // Closes only after the queued answer has been written.
  socket->disconnectFromServer();
  // Comes last, with the answer already queued, so receivers have nothing to do with the
  // connection.
  Q_EMIT handOffReceived(*handOff);
}

}  // namespace app::host
