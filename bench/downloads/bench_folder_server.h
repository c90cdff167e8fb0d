#pragma once

// A folder served over loopback by a separate python3 process, so the server's work shows in
// neither the app's time nor the tool's. The server ends with the bench process.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <chrono>
#include <thread>

#include <csignal>
#include <sys/prctl.h>

namespace app::bench {

// Waits (up to about 15 s) until something accepts connections on the loopback `port`.
inline void waitUntilAccepting(int port) {
  QTcpSocket socket;
  for (int attempt = 0; attempt < 200; ++attempt) {
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    if (socket.waitForConnected(50)) break;
    socket.abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  socket.abort();
}

// Whether a process this one started, other than `except` (a server), still runs.
inline bool runsChildProcessOtherThan(qint64 except) {
  for (const QFileInfo& task : QDir(QStringLiteral("/proc/self/task")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile children(task.filePath() + QStringLiteral("/children"));
    if (!children.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& pid : children.readAll().split(' ')) {
      if (!pid.trimmed().isEmpty() && pid.trimmed().toLongLong() != except) return true;
    }
  }
  return false;
}

// Starts `server` as `program` with the arguments made for a free loopback port, ending with this
// process, and answers the port once it accepts connections.
template <typename MakeArguments>
inline int startServerOnFreePort(QProcess& server, const QString& program, MakeArguments makeArguments) {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost);
  const int port = probe.serverPort();
  probe.close();
  server.setProgram(program);
  server.setArguments(makeArguments(port));
  server.setStandardOutputFile(QProcess::nullDevice());
  server.setStandardErrorFile(QProcess::nullDevice());
  server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  server.start();
  waitUntilAccepting(port);
  return port;
}

// Starts `server` on a free port for `folder` and answers the port once it accepts connections.
inline int startFolderServer(QProcess& server, const QString& folder) {
  return startServerOnFreePort(server, QStringLiteral("python3"), [&folder](int port) {
    return QStringList{QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(port), QStringLiteral("--bind"),
                       QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), folder};
  });
}

}  // namespace app::bench
