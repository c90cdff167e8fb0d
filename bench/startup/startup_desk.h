#pragma once

// What the benches that start the host under an X server of their own share: the server (Xvfb
// without a window manager) and a private session bus, the started programs and what they leave
// behind, and the watch for a program's top-level window and its first frame. See
// startup_bench.cpp for how a first frame is told apart from a mapped, still empty window.

#include "host/instance_hand_off.h"
#include "x11_window_pid.h"

#include <xcb/xcb.h>

#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace app::bench {

using StartupClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline constexpr auto kStartupIdle = 5s;
inline constexpr auto kStartupGiveUp = 60s;
inline constexpr auto kStartupQuitWait = 30s;

// ---- processes ----

struct StartupSpawn {
  std::vector<std::string> arguments;
  // Null: the bench's own environment.
  const std::vector<std::string>* environment = nullptr;
  // A pipe end the child gets as descriptor `passedAs`.
  int passed = -1;
  int passedAs = -1;
};

inline pid_t startupSpawn(const StartupSpawn& spawn) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (spawn.passed >= 0) posix_spawn_file_actions_adddup2(&actions, spawn.passed, spawn.passedAs);
  std::vector<char*> argv;
  for (const std::string& argument : spawn.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (spawn.environment != nullptr) {
    for (const std::string& entry : *spawn.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }
  pid_t child = -1;
  const int failed = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(),
                                    spawn.environment != nullptr ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? child : -1;
}

// One line the child writes to the descriptor it was given, without the newline.
inline std::optional<std::string> startupReadLine(int fd, StartupClock::duration timeout) {
  std::string line;
  const StartupClock::time_point giveUp = StartupClock::now() + timeout;
  while (StartupClock::now() < giveUp) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 100) <= 0) continue;
    char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    if (byte == '\n') return line;
    line.push_back(byte);
  }
  return std::nullopt;
}

// A free descriptor number above the standard ones; dup2 leaves it open across the exec.
inline constexpr int kStartupAnnounceFd = 50;

// Starts a server that announces itself with one line on kStartupAnnounceFd; the line.
inline std::optional<std::string> startupServe(std::vector<std::string> arguments, pid_t& pid) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  pid = startupSpawn({std::move(arguments), nullptr, pipeFds[1], kStartupAnnounceFd});
  ::close(pipeFds[1]);
  std::optional<std::string> line;
  if (pid > 0) line = startupReadLine(pipeFds[0], 30s);
  ::close(pipeFds[0]);
  return line;
}

inline void startupEnd(pid_t pid, int signal) {
  if (pid <= 0) return;
  ::kill(pid, signal);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The bench's children other than `keep`: what a started program left behind once its parent
// went (they come to the bench as its subreaper).
inline std::vector<pid_t> startupStrays(const std::set<pid_t>& keep) {
  std::vector<pid_t> strays;
  const pid_t self = ::getpid();
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (parent == self && keep.count(pid) == 0) strays.push_back(pid);
  }
  return strays;
}

// Kills and reaps everything startupStrays finds, until nothing is left; how many there were.
inline int startupClearStrays(const std::set<pid_t>& keep) {
  int cleared = 0;
  for (int round = 0; round < 100; ++round) {
    const std::vector<pid_t> strays = startupStrays(keep);
    if (strays.empty()) break;
    for (const pid_t stray : strays) startupEnd(stray, SIGKILL);
    cleared += static_cast<int>(strays.size());
  }
  return cleared;
}

inline std::optional<double> startupRssMib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return std::nullopt;
}

// The application library's code as the process maps it: how much of it (MiB) is resident and how
// large it is, summed over its executable mappings in /proc/<pid>/smaps.
struct StartupText {
  double residentMib = 0;
  double sizeMib = 0;
};

inline std::optional<StartupText> startupLibraryText(pid_t pid, const std::string& fileName) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  bool inText = false;
  bool found = false;
  StartupText text;
  while (std::getline(smaps, line)) {
    // A mapping's header: "start-end perms offset dev inode path"; its fields follow as "Name: value kB".
    char perms[8] = {};
    unsigned long long start = 0;
    unsigned long long end = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx %7s", &start, &end, perms) == 3) {
      const std::string suffix = "/" + fileName;
      inText = perms[2] == 'x' && line.size() >= suffix.size() &&
               line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
      if (inText) {
        found = true;
        text.sizeMib += static_cast<double>(end - start) / (1024.0 * 1024.0);
      }
    } else if (inText && line.rfind("Rss:", 0) == 0) {
      text.residentMib += std::strtod(line.c_str() + 4, nullptr) / 1024.0;
    }
  }
  if (!found) return std::nullopt;
  return text;
}

// With STARTUP_BENCH_MAPS_DIR set, the child's memory maps and threads at the idle measure are
// kept there (one numbered set per start) for a breakdown of what is resident.
inline void startupKeepMemoryMaps(pid_t pid, const std::string& program) {
  const char* folder = std::getenv("STARTUP_BENCH_MAPS_DIR");
  if (folder == nullptr || *folder == '\0') return;
  static int taken = 0;
  const std::string base = std::string(folder) + "/" + std::to_string(++taken) + "_" +
                           std::filesystem::path(program).filename().string();
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code error;
  for (const char* name : {"smaps", "smaps_rollup", "status"}) {
    std::ifstream in(proc + "/" + name);
    std::ofstream out(base + "." + name);
    out << in.rdbuf();
  }
  std::ofstream threads(base + ".threads");
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/task", error)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    threads << entry.path().filename().string() << ' ' << name << '\n';
  }
}

// ---- profiles ----

// The environment of a started program: the bench's own without the display, bus and folders,
// then the private ones.
inline std::vector<std::string> startupEnvironment(const std::string& display, const std::string& bus, const std::string& home) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "XAUTHORITY" || name == "QT_QPA_PLATFORM" ||
        name == "DBUS_SESSION_BUS_ADDRESS" || name == "HOME" || name == "SESSION_MANAGER" ||
        name == app::host::kAllowMultipleInstancesVariable || name.rfind("XDG_", 0) == 0) {
      continue;
    }
    environment.push_back(text);
  }
  environment.push_back("DISPLAY=" + display);
  environment.push_back("QT_QPA_PLATFORM=xcb");
  environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
  environment.push_back("HOME=" + home);
  environment.push_back("XDG_DATA_HOME=" + home + "/data");
  environment.push_back("XDG_CONFIG_HOME=" + home + "/config");
  environment.push_back("XDG_CACHE_HOME=" + home + "/cache");
  environment.push_back("XDG_RUNTIME_DIR=" + home + "/runtime");
  return environment;
}


// ---- the display ----

struct StartupMeasure {
  double firstFrameMs = 0;
  // When the window first held more than one colour: a page with something on it.
  std::optional<double> pageMs;
  double rssMib = 0;
  // The application library's code, at the same moment; none for the bare window.
  std::optional<StartupText> libraryText;
};

class StartupDesk final {
 public:
  ~StartupDesk() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
    startupEnd(bus_, SIGTERM);
    startupEnd(server_, SIGTERM);
  }

  bool start() {
    // Whatever a started program leaves behind comes to the bench, which ends it.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const std::string announce = std::to_string(kStartupAnnounceFd);
    const std::optional<std::string> number = startupServe(
        {"Xvfb", "-displayfd", announce, "-screen", "0", "1600x1000x24", "-br", "-nolisten", "tcp", "-noreset"}, server_);
    if (!number) return false;
    display_ = ":" + *number;
    const std::optional<std::string> address =
        startupServe({"dbus-daemon", "--nofork", "--config-file=" APP_SESSION_BUS_CONFIG, "--print-address=" + announce}, bus_);
    if (!address) return false;
    bus_address_ = *address;

    connection_ = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(connection_) != 0) return false;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    const std::string atomName = "_NET_WM_PID";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(atomName.size()), atomName.c_str()), nullptr);
    if (atom == nullptr) return false;
    pidAtom_ = atom->atom;
    std::free(atom);
    return true;
  }

  // One start of `program` with a fresh copy of the profile at `profile`, waiting for its page
  // when asked; nothing when it showed no frame in time.
  std::optional<StartupMeasure> measure(const std::string& program, const std::string& profile, bool page) {
    QTemporaryDir run;
    const std::string home = run.path().toStdString();
    std::error_code error;
    std::filesystem::copy(profile, home, std::filesystem::copy_options::recursive, error);
    if (error) return std::nullopt;
    std::filesystem::create_directories(home + "/runtime", error);
    ::chmod((home + "/runtime").c_str(), 0700);
    const std::vector<std::string> environment = startupEnvironment(display_, bus_address_, home);
    drainEvents();

    const StartupClock::time_point spawned = StartupClock::now();
    const pid_t child = startupSpawn({{program}, &environment});
    if (child <= 0) return std::nullopt;
    bool ended = false;
    std::optional<StartupMeasure> measured;
    if (const std::optional<xcb_window_t> window = waitForTopLevel(child, ended)) {
      if (waitForFirstFrame(*window, child, ended)) {
        const StartupClock::time_point framed = StartupClock::now();
        StartupMeasure taken;
        taken.firstFrameMs = std::chrono::duration<double, std::milli>(framed - spawned).count();
        const std::optional<StartupClock::time_point> paged =
            page ? waitForPage(*window, framed + kStartupIdle) : std::nullopt;
        if (paged) taken.pageMs = std::chrono::duration<double, std::milli>(*paged - spawned).count();
        std::this_thread::sleep_until(framed + kStartupIdle);
        if (const std::optional<double> rss = startupRssMib(child)) {
          taken.rssMib = *rss;
          taken.libraryText = startupLibraryText(child, APP_LIBRARY_FILE_NAME);
          startupKeepMemoryMaps(child, program);
          measured = taken;
        }
      }
    }
    if (!ended) quit(child);
    const int strays = startupClearStrays({server_, bus_});
    if (strays > 0) std::fprintf(stderr, "%s left %d processes behind\n", program.c_str(), strays);
    return measured;
  }

 private:
  // Whether the child has ended (and is reaped); notes it in `ended`.
  static bool hasEnded(pid_t child, bool& ended) {
    if (!ended && ::waitpid(child, nullptr, WNOHANG) == child) ended = true;
    return ended;
  }

  std::optional<uint32_t> windowPid(xcb_window_t window) {
    return app::bench::x11WindowPid(connection_, pidAtom_, window);
  }


  // The first window the child maps that is a top-level window of its own.
  std::optional<xcb_window_t> waitForTopLevel(pid_t child, bool& ended) {
    return waitForTopLevelOf([child](uint32_t pid) { return pid == static_cast<uint32_t>(child); },
                             [&] { return hasEnded(child, ended); });
  }

 public:
  // The first top-level window mapped from now on whose client's pid `wanted` takes, until
  // `stopped` says so or kStartupGiveUp has passed.
  std::optional<xcb_window_t> waitForTopLevelOf(const std::function<bool(uint32_t)>& wanted,
                                                const std::function<bool()>& stopped) {
    const StartupClock::time_point giveUp = StartupClock::now() + kStartupGiveUp;
    const int fd = xcb_get_file_descriptor(connection_);
    while (StartupClock::now() < giveUp && !stopped()) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        std::optional<xcb_window_t> found;
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
          const auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(event);
          const std::optional<uint32_t> pid = mapped->override_redirect == 0 ? windowPid(mapped->window) : std::nullopt;
          if (pid && wanted(*pid)) found = mapped->window;
        }
        std::free(event);
        if (found) return found;
      }
      if (xcb_connection_has_error(connection_) != 0) return std::nullopt;
      pollfd waiting{fd, POLLIN, 0};
      ::poll(&waiting, 1, 50);
    }
    return std::nullopt;
  }

  // Whether the window shows its first frame before `stopped` says so or kStartupGiveUp has passed.
  bool waitForFirstFrameOf(xcb_window_t window, const std::function<bool()>& stopped) {
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    if (geometry == nullptr) return false;
    const uint16_t width = geometry->width;
    const uint16_t height = geometry->height;
    std::free(geometry);
    const StartupClock::time_point giveUp = StartupClock::now() + kStartupGiveUp;
    while (StartupClock::now() < giveUp && !stopped()) {
      if (stripPainted(window, 0, static_cast<int16_t>(height / 2), width, 1) ||
          stripPainted(window, static_cast<int16_t>(width / 2), 0, 1, height)) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
  }

  const std::string& display() const { return display_; }
  const std::string& busAddress() const { return bus_address_; }
  pid_t server() const { return server_; }
  pid_t bus() const { return bus_; }

  static void quit(pid_t child) {
    ::kill(child, SIGTERM);
    const StartupClock::time_point giveUp = StartupClock::now() + kStartupQuitWait;
    while (StartupClock::now() < giveUp) {
      if (::waitpid(child, nullptr, WNOHANG) == child) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "pid %d did not quit on SIGTERM; killed\n", static_cast<int>(child));
    startupEnd(child, SIGKILL);
  }

  void drainEvents() {
    xcb_flush(connection_);
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) std::free(event);
  }

 private:
  // True when a row or a column of the window's content holds a pixel other than the root's black.
  bool stripPainted(xcb_window_t window, int16_t x, int16_t y, uint16_t width, uint16_t height) {
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, y, width, height, ~0U), nullptr);
    if (image == nullptr) return false;
    const int length = xcb_get_image_data_length(image);
    const uint8_t* data = xcb_get_image_data(image);
    bool painted = false;
    // 24-bit depth in 32-bit pixels: the fourth byte is padding.
    for (int at = 0; at + 3 < length && !painted; at += 4) painted = (data[at] | data[at + 1] | data[at + 2]) != 0;
    std::free(image);
    return painted;
  }

  bool waitForFirstFrame(xcb_window_t window, pid_t child, bool& ended) {
    return waitForFirstFrameOf(window, [&] { return hasEnded(child, ended); });
  }

  // Whether the whole window holds one colour; nothing when it cannot be read.
  std::optional<bool> uniform(xcb_window_t window, uint16_t width, uint16_t height) {
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0U), nullptr);
    if (image == nullptr) return std::nullopt;
    const int length = xcb_get_image_data_length(image);
    const uint8_t* data = xcb_get_image_data(image);
    bool same = true;
    for (int at = 4; at + 3 < length && same; at += 4) {
      same = data[at] == data[0] && data[at + 1] == data[1] && data[at + 2] == data[2];
    }
    std::free(image);
    return same;
  }

  // The moment the window first shows more than one colour, before `deadline`. The bare window
  // never does; the application's first frame may be its window before the page is in it.
  std::optional<StartupClock::time_point> waitForPage(xcb_window_t window, StartupClock::time_point deadline) {
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    if (geometry == nullptr) return std::nullopt;
    const uint16_t width = geometry->width;
    const uint16_t height = geometry->height;
    std::free(geometry);
    while (StartupClock::now() < deadline) {
      const std::optional<bool> same = uniform(window, width, height);
      if (!same) return std::nullopt;
      if (!*same) return StartupClock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
  }

  pid_t server_ = -1;
  pid_t bus_ = -1;
  std::string display_;
  std::string bus_address_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t pidAtom_ = 0;
};

inline std::unique_ptr<StartupDesk> startupDeskInstance;

inline StartupDesk* startupDesk() {
  static bool tried = false;
  if (!tried) {
    tried = true;
    auto desk = std::make_unique<StartupDesk>();
    if (desk->start()) startupDeskInstance = std::move(desk);
  }
  return startupDeskInstance.get();
}

}  // namespace app::bench
