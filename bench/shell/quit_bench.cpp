// An idle quit of the application against closing a bare Qt Widgets window (the start-up bench's
// bare_window_main.cpp), both under an X server and a session bus of the bench's own (Xvfb
// without a window manager, a private dbus-daemon). Every iteration starts the host executable with
// a fresh copy of a first-start profile that has minimise-to-tray off, waits until its start-up has
// settled (the background summary in its log, then 5 s idle) and asks its window to close the way a window
// manager does (WM_DELETE_WINDOW); then the same for the bare window, which ends when its last
// window closes. The clock runs from the close request to the process's end, so the application's
// time includes its whole quit: the work measurement, the flush with the database close, the
// session stamp.
//
// Goal: the application's idle quit ends within 300 ms of the close. Printed, not asserted.
// Counters are medians of the runs: app_quit_ms, bare_close_ms and ratio (app / bare); the time
// column is the mean of the application's quits.

#include "host/instance_hand_off.h"

#include "../startup/x11_window_pid.h"

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kQuitRuns = 10;
// How long a started application is left alone before the close: its start-up work (the queue
// start, retention sweeps, the tool check) is over by then, as the start-up bench assumes too.
constexpr unsigned long kQuitIdleMs = 5000;

// A server started with its announcement (display number, bus address) on standard output.
std::optional<QString> quitBenchServe(QProcess& process, const QString& program, const QStringList& arguments) {
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(program, arguments);
  if (!process.waitForStarted(30000)) return std::nullopt;
  QElapsedTimer waited;
  waited.start();
  QByteArray line;
  while (!line.contains('\n') && waited.elapsed() < 30000) {
    process.waitForReadyRead(100);
    line += process.readAllStandardOutput();
  }
  if (!line.contains('\n')) return std::nullopt;
  return QString::fromUtf8(line).section(QLatin1Char('\n'), 0, 0).trimmed();
}

class QuitBenchDesk final {
 public:
  ~QuitBenchDesk() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
    for (QProcess* server : {&bus_, &display_}) {
      server->terminate();
      if (!server->waitForFinished(10000)) server->kill();
    }
  }

  bool start() {
    const std::optional<QString> number = quitBenchServe(
        display_, QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
         QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!number) return false;
    displayName_ = QLatin1Char(':') + *number;
    const std::optional<QString> address = quitBenchServe(
        bus_, QStringLiteral("dbus-daemon"),
        {QStringLiteral("--nofork"), QStringLiteral("--config-file=" APP_SESSION_BUS_CONFIG), QStringLiteral("--print-address=1")});
    if (!address) return false;
    busAddress_ = *address;
    connection_ = xcb_connect(displayName_.toUtf8().constData(), nullptr);
    if (xcb_connection_has_error(connection_) != 0) return false;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    pidAtom_ = atom("_NET_WM_PID");
    protocolsAtom_ = atom("WM_PROTOCOLS");
    deleteAtom_ = atom("WM_DELETE_WINDOW");
    return pidAtom_ != 0 && protocolsAtom_ != 0 && deleteAtom_ != 0;
  }

  // One start of `program` in a fresh copy of `profile`: once it is ready, the close request and
  // the time until the process ended; nothing when it did not get there.
  std::optional<double> closeAndTime(const QString& program, const QString& profile, bool waitForSettledStart) {
    QTemporaryDir run;
    if (!copyFolder(profile, run.path())) return std::nullopt;
    QDir(run.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(run.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess child;
    child.setProcessEnvironment(environment(run.path()));
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start(program, {});
    if (!child.waitForStarted(30000)) return std::nullopt;

    std::optional<double> taken;
    const std::optional<xcb_window_t> window = waitForWindow(static_cast<uint32_t>(child.processId()));
    const QString log = run.filePath(QStringLiteral("data/" APP_BRAND_WORD "/logs"));
    if (window && (!waitForSettledStart || waitForLog(log, QStringLiteral("[Startup] cold_start background:")))) {
      QThread::msleep(kQuitIdleMs);
      QElapsedTimer sinceClose;
      sendClose(*window);
      sinceClose.start();
      if (child.waitForFinished(30000) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0) {
        taken = static_cast<double>(sinceClose.nsecsElapsed()) / 1e6;
      }
    }
    if (child.state() != QProcess::NotRunning) {
      child.kill();
      child.waitForFinished(10000);
    }
    return taken;
  }

 private:
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (reply == nullptr) return 0;
    const xcb_atom_t value = reply->atom;
    std::free(reply);
    return value;
  }

  static bool copyFolder(const QString& from, const QString& to) {
    const QDir source(from);
    for (const QFileInfo& entry : source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
      const QString target = QDir(to).filePath(entry.fileName());
      if (entry.isDir()) {
        if (!QDir().mkpath(target) || !copyFolder(entry.filePath(), target)) return false;
      } else if (!QFile::copy(entry.filePath(), target)) {
        return false;
      }
    }
    return true;
  }

  QProcessEnvironment environment(const QString& home) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys()) {
      if (name.startsWith(QLatin1String("XDG_"))) environment.remove(name);
    }
    for (const char* name :
         {"WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER", app::host::kAllowMultipleInstancesVariable}) {
      environment.remove(QString::fromLatin1(name));
    }
    environment.insert(QStringLiteral("DISPLAY"), displayName_);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    return environment;
  }

  std::optional<uint32_t> windowPid(xcb_window_t window) {
    return app::bench::x11WindowPid(connection_, pidAtom_, window);
  }


  // The child's mapped top-level window (a child of the root: there is no window manager).
  std::optional<xcb_window_t> waitForWindow(uint32_t pid) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000) {
      xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
      if (tree == nullptr) return std::nullopt;
      const xcb_window_t* children = xcb_query_tree_children(tree);
      std::optional<xcb_window_t> found;
      for (int index = 0; index < xcb_query_tree_children_length(tree) && !found; ++index) {
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, children[index]), nullptr);
        const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                              attributes->override_redirect == 0;
        std::free(attributes);
        if (viewable && windowPid(children[index]) == pid) found = children[index];
      }
      std::free(tree);
      if (found) return found;
      QThread::msleep(20);
    }
    return std::nullopt;
  }

  static bool waitForLog(const QString& folder, const QString& needle) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 120000) {
      const QDir logs(folder);
      for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle.toUtf8())) return true;
      }
      QThread::msleep(50);
    }
    return false;
  }

  // What a window manager sends for the title bar's close button.
  void sendClose(xcb_window_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocolsAtom_;
    message.data.data32[0] = deleteAtom_;
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
  }

  QProcess display_;
  QProcess bus_;
  QString displayName_;
  QString busAddress_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t pidAtom_ = 0;
  xcb_atom_t protocolsAtom_ = 0;
  xcb_atom_t deleteAtom_ = 0;
};

double quitBenchMedian(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void BM_IdleQuit(benchmark::State& state) {
  QuitBenchDesk desk;
  if (!desk.start()) {
    state.SkipWithError("the X server or the session bus did not start");
    return;
  }
  // A first start's profile with minimise-to-tray off: closing the idle window quits. Tool
  // releases come from a loopback port nobody answers.
  QTemporaryDir profile;
  const QString appFolder = profile.filePath(QStringLiteral("data/" APP_BRAND_WORD));
  QDir().mkpath(appFolder);
  QFile preferences(QDir(appFolder).filePath(QStringLiteral("preferences.json")));
  if (!preferences.open(QIODevice::WriteOnly)) {
    state.SkipWithError("the profile could not be made");
    return;
  }
  preferences.write(R"({"tool_source_release_api_root": "http://127.0.0.1:9",)"
                    R"( "tool_source_code_hosting_root": "http://127.0.0.1:9", "minimize_to_tray": false})");
  preferences.close();

  std::vector<double> appQuits;
  std::vector<double> bareCloses;
  for (auto _ : state) {
    const std::optional<double> app = desk.closeAndTime(QStringLiteral(APP_HOST_EXECUTABLE), profile.path(), true);
    const std::optional<double> bare =
        desk.closeAndTime(QStringLiteral(APP_BARE_WINDOW_EXECUTABLE), profile.path(), false);
    if (!app || !bare) {
      state.SkipWithError(!app ? "the application did not quit on the close" : "the bare window did not close");
      break;
    }
    state.SetIterationTime(*app / 1000.0);
    appQuits.push_back(*app);
    bareCloses.push_back(*bare);
  }
  if (appQuits.empty()) return;
  const double app = quitBenchMedian(appQuits);
  const double bare = quitBenchMedian(bareCloses);
  state.counters["app_quit_ms"] = app;
  state.counters["bare_close_ms"] = bare;
  state.counters["ratio"] = app / bare;
}
BENCHMARK(BM_IdleQuit)->Iterations(kQuitRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
