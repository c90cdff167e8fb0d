/*
 * Accepts connections on a loopback port the system picks, with one acceptor thread and one worker
 * thread per client. A worker reads the request head, logs its first line, connects to the port
 * named in the target, sends on the rewritten request or answers the tunnel, and then copies bytes
 * both ways until one side closes. Open sockets, workers and logged lines are shared under one
 * mutex. Stopping ends the acceptor first, then shuts down the listed sockets so that blocked
 * workers return and can be joined.
 */
#include "support/loopback_proxy.h"

#include <QtCore/QByteArray>

#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace app::testing {

namespace {

int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const QByteArray& bytes) {
  qsizetype sent = 0;
  while (sent < bytes.size()) {
    // The kernel may take only part of the bytes, so the loop resumes at the offset reached.
    // MSG_NOSIGNAL turns a write to a closed peer into an error here instead of a SIGPIPE that
    // could end the process.
    const ssize_t n = ::send(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

// Copies both ways until either side closes.
void pipeBoth(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buffer[16384];
  for (;;) {
    if (::poll(fds, 2, 200) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      if (!sendAll(fds[1 - i].fd, QByteArray(buffer, n))) return;
    }
  }
}

}  // namespace

LoopbackProxy::LoopbackProxy() {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // The zeroed port asks the system for a free one, and getsockname below reads back which it
  // chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 64);
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] {
    while (!stopping_) {
      pollfd fd{listener_, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      std::lock_guard lock(mutex_);
      sockets_.push_back(client);
      workers_.emplace_back([this, client] { serve(client); });
    }
  });
}

LoopbackProxy::~LoopbackProxy() { stop(); }

QString LoopbackProxy::url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

QStringList LoopbackProxy::requestLines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void LoopbackProxy::stop() {
  if (stopping_.exchange(true)) return;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Shutdown wakes workers blocked in recv but leaves the descriptors open, since release closes
    // them. The threads are joined outside the lock because release needs it.
    for (const int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
  ::close(listener_);
}

void LoopbackProxy::release(int fd) {
  {
    // The number leaves the list before it is closed; otherwise stop could shut down an unrelated
    // socket that had been given the same number.
    std::lock_guard lock(mutex_);
    std::erase(sockets_, fd);
  }
  ::close(fd);
}

void LoopbackProxy::serve(int client) {
  QByteArray head;
  char buffer[4096];
  while (!head.contains("\r\n\r\n")) {
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) {
      release(client);
      return;
    }
    head.append(buffer, n);
  }
  const QByteArray line = head.left(head.indexOf("\r\n"));
  {
    std::lock_guard lock(mutex_);
    lines_.append(QString::fromLatin1(line));
  }
  const QList<QByteArray> parts = line.split(' ');
  if (parts.size() != 3) {
    sendAll(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    release(client);
    return;
  }
  int upstream = -1;
  if (parts[0] == "CONNECT") {
    // Only the port counts: "example:443" gives 443 on loopback, whatever the host says.
    upstream = connectLoopback(parts[1].mid(parts[1].lastIndexOf(':') + 1).toInt());
    sendAll(client, upstream < 0 ? QByteArray("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                                 : QByteArray("HTTP/1.1 200 Connection established\r\n\r\n"));
  } else {
    // "http://127.0.0.1:port/path" -> "/path" on a connection to that port.
    const QByteArray target = parts[1];
    const qsizetype authority = target.indexOf("://") + 3;
    const qsizetype path = target.indexOf('/', authority);
    const QByteArray hostPort = target.mid(authority, path < 0 ? -1 : path - authority);
    upstream = connectLoopback(hostPort.mid(hostPort.lastIndexOf(':') + 1).toInt());
    if (upstream >= 0) {
      QByteArray rewritten = parts[0] + ' ' + (path < 0 ? QByteArray("/") : target.mid(path)) + ' ' + parts[2];
      // What follows the line in the head starts with its CRLF and includes body bytes already
      // read, so headers and body go on unchanged.
      sendAll(upstream, rewritten + head.mid(line.size()));
    } else {
      sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    }
  }
  if (upstream >= 0) {
    {
      std::lock_guard lock(mutex_);
      sockets_.push_back(upstream);
    }
    pipeBoth(client, upstream);
    release(upstream);
  }
  release(client);
}

}  // namespace app::testing
