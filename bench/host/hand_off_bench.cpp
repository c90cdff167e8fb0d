// A later launch that hands a link to the running copy (exec to exit, the link taken by the
// running copy) against the same executable in launcher mode running /bin/true. Goal: the
// hand-off within 2 times the launcher. BM_HandOffOverLauncher runs both in every iteration and
// reports "handoff_ms", "launcher_ms" and "ratio" (hand-off / launcher).

#include "core/process/contained_protocol.h"
#include "host/instance_hand_off.h"

#include <benchmark/benchmark.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Starts one long-lived copy of the host executable in a temporary profile, waits until its socket
// accepts a connection, then times pairs of short runs of the same executable: one given a link,
// one given the launcher switch and /bin/true. Both go through the same spawn-and-wait helper, so
// its cost falls on both sides of the ratio. The environment has to be set before the first spawn,
// because the children inherit it through environ.
extern char** environ;

namespace {

using BenchClock = std::chrono::steady_clock;

// Runs the program to its end with the given standard input; answers its exit status.
int runToEnd(const std::vector<std::string>& arguments, const char* input) {
  // The result is the raw wait status, so exit code 1 reads as 256 and a death by signal is
  // nonzero too; -1 means that the pipe or the spawn failed. The first argument must be a path, as
  // posix_spawn does not search PATH.
  int pipeFds[2];
  // Close-on-exec keeps the write end out of the child; a copy held there would keep its standard
  // input from ever reaching end of file. The duplicate made on descriptor 0 loses the flag and
  // survives the exec.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[0]);
  if (spawned != 0) {
    ::close(pipeFds[1]);
    return -1;
  }
  // With no input the child meets end of file as soon as the write end closes.
  if (input != nullptr) [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], input, std::strlen(input));
  ::close(pipeFds[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Connects rather than looking for the file, since a socket file can exist with nobody accepting
// on it. No data is sent.
bool listening(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

void BM_HandOffOverLauncher(benchmark::State& state) {
  QTemporaryDir home;
  const std::string root = home.path().toStdString();
  QDir().mkpath(home.filePath(QStringLiteral("runtime")));
  ::chmod((root + "/runtime").c_str(), 0700);
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::unsetenv(app::host::kAllowMultipleInstancesVariable);

  const std::string host = APP_HOST_EXECUTABLE;
  pid_t running = -1;
  std::vector<char*> firstArgv{const_cast<char*>(host.c_str()), nullptr};
  if (::posix_spawn(&running, host.c_str(), nullptr, nullptr, firstArgv.data(), environ) != 0) {
    state.SkipWithError("the first copy did not start");
    return;
  }
  const std::string socket = app::host::instanceSocketPath(APP_BRAND_WORD).value_or(std::string());
  const BenchClock::time_point giveUp = BenchClock::now() + std::chrono::seconds(60);
  while (!listening(socket) && BenchClock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  double handOffSeconds = 0;
  double launcherSeconds = 0;
  int link = 0;
  for (auto _ : state) {
    const BenchClock::time_point start = BenchClock::now();
    // A new number each time, so no two hand-offs carry the same link.
    const int handedOver = runToEnd({host, "tarnu://download?url=bench-" + std::to_string(++link)}, nullptr);
    const BenchClock::time_point middle = BenchClock::now();
    const int launched = runToEnd({host, app::core::kContainedProcessSwitch, "/bin/true"}, "1");
    const BenchClock::time_point end = BenchClock::now();
    if (handedOver != 0 || launched != 0) {
      state.SkipWithError("a run failed");
      // Leaves by break, not return, so that the first copy is still killed and reaped below.
      break;
    }
    handOffSeconds += std::chrono::duration<double>(middle - start).count();
    launcherSeconds += std::chrono::duration<double>(end - middle).count();
  }
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
  const double iterations = static_cast<double>(state.iterations());
  if (iterations > 0 && launcherSeconds > 0) {
    state.counters["handoff_ms"] = 1000.0 * handOffSeconds / iterations;
    state.counters["launcher_ms"] = 1000.0 * launcherSeconds / iterations;
    // A ratio of sums: 4 s against 2.5 s over 200 iterations gives 20 ms, 12.5 ms and 1.6.
    state.counters["ratio"] = handOffSeconds / launcherSeconds;
  }
}
BENCHMARK(BM_HandOffOverLauncher)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
