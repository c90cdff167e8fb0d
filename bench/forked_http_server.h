// A loopback HTTP stand-in that answers from a child process, so that its threads' CPU time is
// not the bench's. Start it before the application object exists, so the child holds no Qt state.
#pragma once

#include <QtCore/QString>

#include <httplib.h>

#include <csignal>
#include <netinet/tcp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

struct ForkedHttpServer {
  pid_t pid = -1;
  int port = 0;

  // `routes` adds the handlers to the child's server.
  template <typename Routes>
  explicit ForkedHttpServer(Routes routes) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(pipeFds[0]);
      httplib::Server server;
      // Answers go out at once, as a real backend's would; accepted sockets inherit the option.
      server.set_socket_options([](socket_t socket) {
        httplib::default_socket_options(socket);
        const int yes = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      });
      routes(server);
      const int bound = server.bind_to_any_port("127.0.0.1");
      (void)!::write(pipeFds[1], &bound, sizeof bound);
      ::close(pipeFds[1]);
      server.listen_after_bind();
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    if (::read(pipeFds[0], &port, sizeof port) != sizeof port) port = 0;
    ::close(pipeFds[0]);
  }
  ~ForkedHttpServer() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  ForkedHttpServer(const ForkedHttpServer&) = delete;
  ForkedHttpServer& operator=(const ForkedHttpServer&) = delete;

  QString url() const { return QStringLiteral("http://127.0.0.1:%1/api/v1").arg(port); }
};

}  // namespace bench
