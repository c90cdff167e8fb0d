#pragma once

// An HTTP proxy on 127.0.0.1 for tests: forwards absolute-form requests and tunnels CONNECT, and
// logs the request line of each ("GET http://127.0.0.1:8080/x HTTP/1.1", "CONNECT 127.0.0.1:443
// HTTP/1.1"). Upstream connections go to loopback only.

#include <QtCore/QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace app::testing {

class LoopbackProxy final {
 public:
  LoopbackProxy();
  ~LoopbackProxy();
  Q_DISABLE_COPY_MOVE(LoopbackProxy)

  int port() const { return port_; }
  // "http://127.0.0.1:<port>".
  QString url() const;
  QStringList requestLines() const;
  void stop();

 private:
  void serve(int client);
  void release(int fd);

  int listener_ = -1;
  int port_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<int> sockets_;
  QStringList lines_;
};

}  // namespace app::testing
