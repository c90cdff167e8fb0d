#include "contained_launcher.h"

#include "core/process/contained_protocol.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace app::host {

namespace {

void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

int openPidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The parent-death signal only reaches the tool itself. This helper stays in the group and, when
// the app goes away, kills the whole group, so nothing the tool spawned outlives the app. It
// leaves quietly once the tool has exited; the app then deals with the group.
pid_t startGroupWatchdog(int appFd) {
  const pid_t tool = ::getpid();
  const pid_t watchdog = ::fork();
  if (watchdog != 0) return watchdog;

  // An orphaned group that was stopped gets SIGHUP and SIGCONT; the watchdog must survive it.
  ::signal(SIGHUP, SIG_IGN);
  ::prctl(PR_SET_NAME, "contained-watch");
  // Hold none of the tool's streams, or the app would wait for their end in vain.
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) {
    if (null >= 0 && null != fd) ::dup2(null, fd);
  }
  if (null > 2) ::close(null);
  const int toolFd = openPidFd(tool);
  if (toolFd < 0 || ::getppid() != tool) ::_exit(0);

  pollfd watched[2] = {{appFd, POLLIN, 0}, {toolFd, POLLIN, 0}};
  while (::poll(watched, 2, -1) < 0 && errno == EINTR) {
  }
  if (watched[0].revents != 0) ::kill(0, SIGKILL);
  ::_exit(0);
}

}  // namespace

void ContainedProcessLauncher::runIfRequested(int argc, char** argv) {
  if (argc < 3 || argv == nullptr || argv[1] == nullptr || std::strcmp(argv[1], core::kContainedProcessSwitch) != 0) {
    return;
  }

  if (::setpgid(0, 0) != 0) ::_exit(core::kContainedExitSetupFailed);
  const pid_t app = ::getppid();
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ::_exit(core::kContainedExitSetupFailed);
  const int appFd = openPidFd(app);
  // The app died before the parent-death signal was armed.
  if (::getppid() != app) ::_exit(core::kContainedExitSetupFailed);

  char ready[sizeof(core::kContainedReadyLine) + 1];
  std::memcpy(ready, core::kContainedReadyLine, sizeof(core::kContainedReadyLine) - 1);
  ready[sizeof(core::kContainedReadyLine) - 1] = '\n';
  writeAll(STDOUT_FILENO, ready, sizeof(core::kContainedReadyLine));

  char go = 0;
  ssize_t n = 0;
  do {
    n = ::read(STDIN_FILENO, &go, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1 || (go != core::kContainedGoByte && go != core::kContainedGoKeepInputByte)) {
    ::_exit(core::kContainedExitBadGoByte);
  }

  if (go == core::kContainedGoByte) {
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0) ::_exit(core::kContainedExitSetupFailed);
    if (::dup2(null, STDIN_FILENO) < 0) ::_exit(core::kContainedExitSetupFailed);
    if (null != STDIN_FILENO) ::close(null);
  }

  const pid_t watchdog = appFd >= 0 ? startGroupWatchdog(appFd) : -1;
  if (appFd >= 0) ::close(appFd);

  std::vector<char*> arguments(argv + 2, argv + argc);
  arguments.push_back(nullptr);
  ::execvp(arguments.front(), arguments.data());

  const int error = errno;
  if (watchdog > 0) ::kill(watchdog, SIGKILL);
  char line[64];
  const int length = std::snprintf(line, sizeof line, "contained_process_spawn_failed: errno=%d\n", error);
  if (length > 0) writeAll(STDERR_FILENO, line, static_cast<size_t>(length));
  ::_exit(core::kContainedExitSpawnFailed);
}

}  // namespace app::host
