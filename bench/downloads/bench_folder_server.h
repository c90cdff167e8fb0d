#pragma once

// A folder served over loopback by a separate python3 process, so the server's work shows in
// neither the app's time nor the tool's. The server ends with the bench process.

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

// Starts `server` on a free port for `folder` and answers the port once it accepts connections.
inline int startFolderServer(QProcess& server, const QString& folder) {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost);
  const int port = probe.serverPort();
  probe.close();
  server.setProgram(QStringLiteral("python3"));
  server.setArguments({QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(port), QStringLiteral("--bind"),
                       QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), folder});
  server.setStandardOutputFile(QProcess::nullDevice());
  server.setStandardErrorFile(QProcess::nullDevice());
  server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  server.start();
  QTcpSocket socket;
  for (int attempt = 0; attempt < 200; ++attempt) {
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    if (socket.waitForConnected(50)) break;
    socket.abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  socket.abort();
  return port;
}

}  // namespace app::bench
