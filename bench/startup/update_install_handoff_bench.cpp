// An update's hand-off timed in two install trees of the built host and its libraries in the
// user's prefix, as an installed copy holds them: from the old version's exit to the first frame
// of the new version's window, which the installer mode of the old tree's host switches to and
// starts, against a plain cold start of the same new tree in the same run. Each iteration writes
// both trees afresh with "current" on the old one, starts the old version, waits for its first
// frame, starts the installer with the pipe the app passes it, waits as the app does for the
// installer's word that the new tree is whole and then ends the old version with SIGTERM; the
// clock starts when the bench reaps it and stops at the first pixels of a top-level window whose
// process runs the new tree's program. The cold start of the new tree follows in the same
// iteration, so the two alternate. Goal: handoff_ms / cold_ms <= 1.5 (medians), printed in the
// label, not asserted.

#include "core/config/brand_config.h"
#include "startup_desk.h"
#include "support/built_host_tree.h"

#include <benchmark/benchmark.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <poll.h>

namespace {

using namespace app::bench;
using namespace std::chrono_literals;

constexpr int kHandOffRuns = 10;
constexpr double kHandOffRatioGoal = 1.5;
constexpr char kHandOffNonce[] = "0123456789abcdef0123456789abcdef";

double handOffMedian(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

bool handOffWrite(const QString& path, const QByteArray& content) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Whether the process `pid` runs a program inside `folder`.
bool handOffRunsFrom(uint32_t pid, const QString& folder) {
  return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget().startsWith(folder + QLatin1Char('/'));
}

bool handOffGone(pid_t pid) {
  if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Ends every process running from the prefix, then whatever came to the bench.
void handOffEndAll(StartupDesk& desk, const QString& prefix) {
  for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const uint32_t pid = name.toUInt(&number);
    if (number && handOffRunsFrom(pid, prefix)) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  startupClearStrays({desk.server(), desk.bus()});
}

struct HandOffRun {
  QTemporaryDir home;
  QString prefix;
  QString brand;
  std::vector<std::string> environment;

  QString tree(const char* version) const { return prefix + QLatin1Char('/') + brand + QLatin1Char('-') + QLatin1String(version); }
  QString support() const { return home.path() + QStringLiteral("/data/") + brand; }
};

// A fresh profile and prefix: both trees, "current" on the old one, the attempt's receipt.
bool handOffPrepare(HandOffRun& run, StartupDesk& desk, app::testing::BuiltHostFiles& files) {
  const auto& brand = app::core::BrandConfig::current();
  run.brand = brand.brandWord();
  const QString home = QFileInfo(run.home.path()).canonicalFilePath();
  run.prefix = home + QStringLiteral("/.local/opt/") + run.brand;
  QString error;
  for (const char* version : {"1.0.0", "2.0.0"}) {
    const app::testing::InstallTree tree = files.tree(brand.bundleIdentifier(), run.brand, QLatin1String(version), &error);
    if (!error.isEmpty() || !app::testing::writeTreeFolder(run.tree(version), tree.withManifest())) {
      std::fprintf(stderr, "the tree %s was not written: %s\n", version, qPrintable(error));
      return false;
    }
  }
  if (!QFile::link(run.brand + QStringLiteral("-1.0.0"), run.prefix + QStringLiteral("/current"))) return false;
  const QString receipts = run.support() + QStringLiteral("/update_cleanup");
  if (!QDir().mkpath(home + QStringLiteral("/runtime")) || !QDir().mkpath(receipts)) return false;
  ::chmod(QFile::encodeName(home + QStringLiteral("/runtime")).constData(), 0700);
  ::chmod(QFile::encodeName(receipts).constData(), 0700);
  // Tool releases from a loopback port nobody answers: a start reaches no host outside.
  if (!handOffWrite(run.support() + QStringLiteral("/preferences.json"),
                    R"({"tool_source_release_api_root": "http://127.0.0.1:9", "tool_source_code_hosting_root": "http://127.0.0.1:9"})") ||
      !handOffWrite(receipts + QLatin1Char('/') + QLatin1String(kHandOffNonce) + QStringLiteral(".json"), "{}")) {
    return false;
  }
  run.environment = startupEnvironment(desk.display(), desk.busAddress(), home.toStdString());
  return true;
}

// Milliseconds from the start (or the end of `before`) to the first frame of a window of a process
// running from `folder`; none when no frame came.
std::optional<double> handOffFirstFrame(StartupDesk& desk, const QString& folder, StartupClock::time_point from,
                                        const std::function<bool()>& stopped) {
  const std::optional<xcb_window_t> window =
      desk.waitForTopLevelOf([&](uint32_t pid) { return handOffRunsFrom(pid, folder); }, stopped);
  if (!window || !desk.waitForFirstFrameOf(*window, stopped)) return std::nullopt;
  return std::chrono::duration<double, std::milli>(StartupClock::now() - from).count();
}

std::optional<double> handOffMeasure(StartupDesk& desk, HandOffRun& run) {
  const std::string program = (run.prefix + QStringLiteral("/current/bin/") + run.brand).toStdString();
  desk.drainEvents();
  const pid_t old = startupSpawn({{program}, &run.environment});
  if (old <= 0) return std::nullopt;
  bool oldEnded = false;
  const auto oldGone = [&] { return oldEnded || (oldEnded = ::waitpid(old, nullptr, WNOHANG) == old); };
  if (!handOffFirstFrame(desk, run.tree("1.0.0"), StartupClock::now(), oldGone)) {
    std::fprintf(stderr, "the old version showed no frame\n");
    return std::nullopt;
  }
  // Settled, as a version a user has been running is.
  std::this_thread::sleep_for(1s);

  const QString status = run.support() + QStringLiteral("/update_handoff_status");
  // The installer's verdict on the new tree comes through a pipe, as to the app: the old version
  // ends once the tree has verified.
  int verdict[2] = {-1, -1};
  if (::pipe2(verdict, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<std::string> environment = run.environment;
  environment.push_back(run.brand.toUpper().toStdString() + "_UPDATE_VERDICT_FD=3");
  const pid_t installer = startupSpawn(
      {{(run.tree("1.0.0") + QStringLiteral("/bin/") + run.brand).toStdString(), "--update-install", std::to_string(old), "0",
        run.prefix.toStdString(), (run.brand + QStringLiteral("-1.0.0")).toStdString(),
        (run.brand + QStringLiteral("-2.0.0")).toStdString(), app::core::BrandConfig::current().bundleIdentifier().toStdString(),
        "1.0.0", "2.0.0", status.toStdString(), kHandOffNonce,
        QFileInfo(run.support() + QStringLiteral("/update_cleanup")).canonicalFilePath().toStdString()},
       &environment, verdict[1], 3});
  ::close(verdict[1]);
  if (installer <= 0) {
    ::close(verdict[0]);
    return std::nullopt;
  }
  // The old version ends once the installer has found the new tree whole, as the app does.
  pollfd waiting{verdict[0], POLLIN, 0};
  char word = 0;
  const bool whole = ::poll(&waiting, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kStartupGiveUp).count())) == 1 &&
                     ::read(verdict[0], &word, 1) == 1 && word == 'v';
  ::close(verdict[0]);
  if (!whole) {
    std::fprintf(stderr, "the installer did not find the new tree whole\n");
    return std::nullopt;
  }
  desk.drainEvents();
  ::kill(old, SIGTERM);
  while (!oldGone()) std::this_thread::sleep_for(1ms);
  const StartupClock::time_point exited = StartupClock::now();
  const std::optional<double> measured =
      handOffFirstFrame(desk, run.tree("2.0.0"), exited, [&] { return handOffGone(installer); });
  if (!measured) {
    QFile file(status);
    file.open(QIODevice::ReadOnly);
    std::fprintf(stderr, "the new version showed no frame; status: %s\n", file.readAll().constData());
  }
  return measured;
}

std::optional<double> handOffColdStart(StartupDesk& desk, HandOffRun& run) {
  desk.drainEvents();
  const StartupClock::time_point spawned = StartupClock::now();
  const pid_t child = startupSpawn({{(run.tree("2.0.0") + QStringLiteral("/bin/") + run.brand).toStdString()}, &run.environment});
  if (child <= 0) return std::nullopt;
  bool ended = false;
  const std::optional<double> measured = handOffFirstFrame(desk, run.tree("2.0.0"), spawned, [&] {
    return ended || (ended = ::waitpid(child, nullptr, WNOHANG) == child);
  });
  if (!ended) StartupDesk::quit(child);
  return measured;
}

void BM_UpdateHandOffToFirstFrame(benchmark::State& state) {
  StartupDesk* desk = startupDesk();
  if (desk == nullptr) {
    state.SkipWithError("the X server or the session bus did not start");
    return;
  }
  app::testing::BuiltHostFiles files{QStringLiteral(APP_HOST_EXECUTABLE)};
  std::vector<double> handOffs;
  std::vector<double> colds;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<double> handOff;
    std::optional<double> cold;
    {
      HandOffRun run;
      if (handOffPrepare(run, *desk, files)) handOff = handOffMeasure(*desk, run);
      handOffEndAll(*desk, run.prefix);
    }
    {
      // The cold start gets a fresh profile and prefix of its own, as the hand-off's new version did.
      HandOffRun run;
      if (handOffPrepare(run, *desk, files)) cold = handOffColdStart(*desk, run);
      handOffEndAll(*desk, run.prefix);
    }
    state.ResumeTiming();
    if (!handOff || !cold) {
      state.SkipWithError(!handOff ? "the hand-off showed no frame of the new version" : "the cold start showed no frame");
      break;
    }
    state.SetIterationTime(*handOff / 1000.0);
    handOffs.push_back(*handOff);
    colds.push_back(*cold);
  }
  if (handOffs.empty()) return;
  state.counters["handoff_ms"] = handOffMedian(handOffs);
  state.counters["cold_ms"] = handOffMedian(colds);
  state.counters["ratio"] = handOffMedian(handOffs) / handOffMedian(colds);
  state.SetLabel("goal: ratio <= " + std::to_string(kHandOffRatioGoal).substr(0, 3));
}
BENCHMARK(BM_UpdateHandOffToFirstFrame)->Iterations(kHandOffRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
