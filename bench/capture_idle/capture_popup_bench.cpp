// The capture popup on a real X server (run under xvfb-run): its first frame after the window is
// made, against a bare frameless window shown the same way in the same run (goal: at most
// 100 ms), and what the process spends while the popup counts down to its close (goal: at most
// 1% of one core). Then its one-click download through the application's container and download
// road, from a loopback server: from download now to the stored row beyond the analysis (goal: at
// most 50 ms), and the whole captured download against a bare yt-dlp of the same clip, the two
// taking turns at going first (goal: at most 1.05 times). CAPTURE_DOWNLOAD_TIMELINE=1 prints each
// round's steps (see ToolTimeline).

#include "../downloads/bench_await.h"
#include "../downloads/bench_folder_server.h"
#include "../downloads/bench_new_user.h"
#include "../downloads/bench_road_start.h"
#include "app/di/app_container.h"
#include "app/wiring/capture_download_coordinator.h"
#include "app/wiring/downloads_queue_startup.h"
#include "bridge/native_bridge.h"
#include "bridge/native_calls.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/desktop/host_channel.h"
#include "core/network/app_proxy_sink.h"
#include "core/preferences/preference_store.h"
#include "core/process/process_work_admission_gate.h"
#include "core/reporting/telemetry_switches.h"
#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/public/analysis/extraction_history.h"
#include "features/downloads/records/download_status.h"
#include "features/settings/public/domain/settings_state.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "features/capture/domain/floating_window.h"
#include "features/capture/domain/popup_protocol.h"
#include "features/capture/ui/popup/floating_window_main.h"
#include "features/capture/ui/popup/popup_controller.h"
#include "features/capture/ui/popup/popup_screen.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <ctime>
#include <memory>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

QApplication& popupBenchApplication() {
  static int argc = 1;
  static char name[] = "capture_popup_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* created = [] {
    auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance());
    return existing ? existing : new QApplication(argc, argv);
  }();
  return *created;
}

// Notes the first paint of the widget it watches.
class FirstPaint final : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

bool waitPainted(FirstPaint& paint, int limitMs = 30000) {
  QElapsedTimer clock;
  clock.start();
  while (!paint.painted && clock.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return paint.painted;
}

QString launchText() {
  const QVariantMap object{{QStringLiteral("windowType"), QStringLiteral("floating_capture")},
                           {QStringLiteral("initialPreview"),
                            QVariantMap{{QStringLiteral("rawUrl"), QStringLiteral("http://127.0.0.1:8099/clip.mp4")},
                                        {QStringLiteral("title"), QStringLiteral("Loopback clip")}}},
                           {QStringLiteral("localeCode"), QStringLiteral("en")}};
  return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(object)).toJson(QJsonDocument::Compact));
}

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_CapturePopupFirstFrameAgainstBareWindow(benchmark::State& state) {
  popupBenchApplication();
  double popupTotal = 0;
  double bareTotal = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    {
      clock.start();
      QWidget bare(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
      bare.setAttribute(Qt::WA_ShowWithoutActivating);
      bare.resize(300, 420);
      FirstPaint paint;
      bare.installEventFilter(&paint);
      bare.show();
      if (!waitPainted(paint)) state.SkipWithError("the bare window was never painted");
      bareTotal += static_cast<double>(clock.nsecsElapsed()) / 1e6;
    }
    {
      app::desktop::MethodChannel channel{app::capture::floatingCaptureChannel()};
      channel.setLibraryHandler([](const QString&, const QVariant&, app::desktop::MethodResult result) {
        if (result) result(app::desktop::MethodReply::success());
      });
      clock.restart();
      QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
      app::capture::FloatingWindowOptions options;
      options.channel = &channel;
      const auto run = app::capture::runFloatingWindow(&window, launchText(), std::move(options));
      if (run.isFailure()) state.SkipWithError("the popup did not start");
      FirstPaint paint;
      run.dataOrThrow().home->installEventFilter(&paint);
      window.show();
      if (!waitPainted(paint)) state.SkipWithError("the popup was never painted");
      const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
      popupTotal += ms;
      state.SetIterationTime(ms / 1000.0);
      run.dataOrThrow().state->unmount();
      QCoreApplication::processEvents();
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["popup_first_frame_ms"] = popupTotal / n;
  state.counters["bare_window_first_frame_ms"] = bareTotal / n;
  state.counters["budget_ms"] = 100;
}
BENCHMARK(BM_CapturePopupFirstFrameAgainstBareWindow)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// Five seconds of the 30 s countdown: the bar's 100 ms ticks repaint only the bar.
void BM_CapturePopupCountdownCpu(benchmark::State& state) {
  popupBenchApplication();
  for (auto _ : state) {
    app::desktop::MethodChannel channel{app::capture::floatingCaptureChannel()};
    channel.setLibraryHandler([](const QString&, const QVariant&, app::desktop::MethodResult result) {
      if (result) result(app::desktop::MethodReply::success());
    });
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    app::capture::FloatingWindowOptions options;
    options.channel = &channel;
    const auto run = app::capture::runFloatingWindow(&window, launchText(), std::move(options));
    window.show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = processCpuSeconds() - cpuBefore;
    state.counters["countdown_core_percent"] = 100.0 * cpu / (static_cast<double>(wall.elapsed()) / 1000.0);
    state.counters["budget_percent"] = 1;
    if (run.isSuccess()) run.dataOrThrow().state->unmount();
  }
}
BENCHMARK(BM_CapturePopupCountdownCpu)->Iterations(1)->Unit(benchmark::kSecond);

// ---- the one-click download ----

// ---- where a captured download's time goes ----

// With CAPTURE_DOWNLOAD_TIMELINE set, each round prints when its steps happened, in milliseconds
// from download now: the start's answer, the row's statuses, the yt-dlp, ffmpeg and ffprobe runs
// of this process's tree (a yt-dlp started ahead counts from when it was handed its work) and the
// final file. A thread of its own looks at /proc every 2 ms.
bool timelineWanted() { return std::getenv("CAPTURE_DOWNLOAD_TIMELINE") != nullptr; }

class ToolTimeline {
 public:
  struct Run {
    QString name;
    bool startedAhead = false;
    double from = -1;
    double to = -1;
  };

  void start() {
    stop();
    {
      std::lock_guard lock(mutex_);
      runs_.clear();
    }
    clock_.start();
    running_ = true;
    thread_ = std::thread([this] {
      while (running_) {
        scan();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  double now() const { return clock_.nsecsElapsed() / 1e6; }
  std::vector<Run> runs() const {
    std::lock_guard lock(mutex_);
    std::vector<Run> out;
    for (const auto& entry : runs_) out.push_back(entry.second);
    std::sort(out.begin(), out.end(), [](const Run& a, const Run& b) { return a.from < b.from; });
    return out;
  }

 private:
  static QList<QByteArray> statFields(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return {};
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
  }
  static bool inOurTree(qint64 pid) {
    const qint64 self = ::getpid();
    for (int depth = 0; depth < 6 && pid > 1; ++depth) {
      const QList<QByteArray> fields = statFields(pid);
      if (fields.size() < 2) return false;
      pid = fields[1].toLongLong();
      if (pid == self) return true;
    }
    return false;
  }
  // The tool a process runs, whether it was started ahead, and whether it is still waiting for work.
  // A yt-dlp started ahead runs the tool through its interpreter's "-c" starter and takes the
  // tool's name once it is handed its work; another run's first option says what it was for.
  static std::optional<Run> toolOf(qint64 pid, bool& waiting) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray name = comm.readAll().trimmed();
    if (name != "yt-dlp" && name != "ffmpeg" && name != "ffprobe" && !name.startsWith("python")) return std::nullopt;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly)) return std::nullopt;
    const QList<QByteArray> argv = cmdline.readAll().split('\0');
    Run run;
    if (argv.size() > 3 && argv[1] == "-c" && argv[argv.size() - 2].endsWith("yt-dlp")) {
      run.name = QStringLiteral("yt-dlp");
      run.startedAhead = true;
      char target[64] = {};
      const QByteArray link = QStringLiteral("/proc/%1/fd/0").arg(pid).toUtf8();
      waiting = ::readlink(link.constData(), target, sizeof target - 1) > 0 && std::strncmp(target, "pipe:", 5) == 0;
    } else if (name.startsWith("python")) {
      if (argv.size() < 2 || !argv[1].endsWith("yt-dlp")) return std::nullopt;
      run.name = QStringLiteral("yt-dlp[") + QString::fromUtf8(argv.value(2)) + QLatin1Char(']');
    } else {
      run.name = QString::fromLatin1(name);
      if (name == "yt-dlp") run.name += QLatin1Char('[') + QString::fromUtf8(argv.value(2)) + QLatin1Char(']');
    }
    return run;
  }
  void scan() {
    const double at = now();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      bool number = false;
      const qint64 pid = entry.toLongLong(&number);
      if (!number) continue;
      bool waiting = false;
      std::optional<Run> run = toolOf(pid, waiting);
      if (!run || waiting) continue;
      std::lock_guard lock(mutex_);
      auto found = runs_.find(pid);
      if (found == runs_.end()) {
        if (!inOurTree(pid)) continue;
        run->from = at;
        found = runs_.emplace(pid, *run).first;
      }
      found->second.to = at;
    }
  }

  QElapsedTimer clock_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<qint64, Run> runs_;
};

ToolTimeline& toolTimeline() {
  static ToolTimeline timeline;
  return timeline;
}

// Made once under the bench media folder: a 720p clip of about 180 MB.
bool makePopupMedia(const QString& folder) {
  const QString clip = folder + QStringLiteral("/popup-clip.mp4");
  if (QFileInfo::exists(folder + QStringLiteral("/.popup-complete-v1"))) return true;
  const QString chunk = folder + QStringLiteral("/popup-chunk.mp4");
  const bool made =
      app::bench::runBenchFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=size=1280x720:rate=30"),
                                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440"),
                                  QStringLiteral("-t"), QStringLiteral("10"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                  QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-g"), QStringLiteral("60"),
                                  QStringLiteral("-b:v"), QStringLiteral("36M"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                                  QStringLiteral("-c:a"), QStringLiteral("aac"), chunk}) &&
      app::bench::runBenchFfmpeg({QStringLiteral("-stream_loop"), QStringLiteral("3"), QStringLiteral("-i"), chunk, QStringLiteral("-c"),
                                  QStringLiteral("copy"), QStringLiteral("-movflags"), QStringLiteral("+faststart"), clip});
  QFile::remove(chunk);
  if (!made) return false;
  QFile marker(folder + QStringLiteral("/.popup-complete-v1"));
  return marker.open(QIODevice::WriteOnly);
}

// Serves the media folder from loopback in a process of its own that answers byte ranges by
// seeking: a static mount would read the whole 180 MB file for every request (the start's size
// probe, each range of a transfer), which times the server instead of the download.
struct PopupMediaServer {
  QProcess server;
  int port = 0;
  explicit PopupMediaServer(const QString& folder) {
    port = app::bench::startServerOnFreePort(server, QStringLiteral(APP_RANGE_SERVER_EXECUTABLE),
                                             [&folder](int free) { return QStringList{folder, QString::number(free)}; });
  }
  ~PopupMediaServer() {
    server.kill();
    server.waitForFinished(5000);
  }
  // A query of its own per round keeps the analysis history from answering for the link.
  QString url(int round) const {
    return QStringLiteral("http://127.0.0.1:%1/popup-clip.mp4?round=%2").arg(port).arg(round);
  }
};

// The popup's window object with no popup behind it: results go nowhere, and a case can put a
// link before the user as a shown preview would.
class SilentFloatingWindow final : public app::capture::FloatingWindow {
 public:
  bool isVisible() const override { return false; }
  bool holdsPopup() const override { return false; }
  QCoro::Task<void> spawn(app::downloads::VideoPreview) override { co_return; }
  QCoro::Task<void> show() override { co_return; }
  QCoro::Task<void> showPreview(app::downloads::VideoPreview) override { co_return; }
  QCoro::Task<void> pushQueue(app::downloads::VideoPreview) override { co_return; }
  QCoro::Task<void> setOutputSummary(std::optional<QVariantMap>) override { co_return; }
  QCoro::Task<void> setActionResult(app::capture::PopupActionResult) override { co_return; }
  QCoro::Task<void> hide() override { co_return; }
  QCoro::Task<void> dispose() override { co_return; }
  void setLocaleCode(const QString&) override {}
};

// The application as a new user starts it, with the popup's coordinator over its container (the
// popup itself is not needed to start).
struct PopupDownloadRoad {
  QTemporaryDir home;
  QString downloads;
  QString bare;
  QString error;
  std::unique_ptr<PopupMediaServer> media;
  std::unique_ptr<app::core::AppContainer> container;
  std::unique_ptr<QObject> queueOwner = std::make_unique<QObject>();
  SilentFloatingWindow window;
  std::shared_ptr<app::capture::CaptureDownloadCoordinator> coordinator;
  int round = 0;

  PopupDownloadRoad() {
    const QString cache = QStringLiteral(APP_BENCH_MEDIA_CACHE);
    QDir().mkpath(cache);
    if (!makePopupMedia(cache)) {
      error = QStringLiteral("ffmpeg could not make the clip");
      return;
    }
    media = std::make_unique<PopupMediaServer>(cache);
    app::bench::BenchRoadStart start = app::bench::startBenchRoad(home.path());
    if (!start.error.isEmpty()) {
      error = start.error;
      return;
    }
    downloads = start.user.downloads;
    bare = start.user.bare;
    const auto quiet = std::make_shared<app::bench::BenchQuietSwitches>();
    app::core::AppContainer::Inputs inputs;
    inputs.preferences = std::move(start.preferences);
    inputs.telemetryPolicy = quiet;
    inputs.telemetryStore = quiet;
    inputs.proxySink = quiet;
    app::core::AppContainer::Overrides overrides;
    overrides.secureStorage = std::make_shared<app::core::InMemorySecureStorage>();
    auto created = app::core::AppContainer::create(std::move(inputs), std::move(overrides));
    if (created.isFailure()) {
      error = created.toString();
      return;
    }
    container = std::move(created).dataOrThrow();
    app::bench::waitInLoopUntil([this] { return container->settings().notifier().isLoaded(); },
                                std::chrono::steady_clock::now() + 30s);
    static_cast<void>(app::bench::awaitInLoop(container->tools().binaryManager().initialize()));
    app::downloads::startDownloadQueueAfterFirstFrame(*container, queueOwner.get());
    coordinator =
        app::capture::buildCaptureDownloadCoordinator(*container, QPointer<app::capture::FloatingWindow>(&window), {});
    const std::shared_ptr<app::downloads::DownloadsNotifier> list = container->downloads().road().notifier();
    auto last = std::make_shared<app::downloads::DownloadsState>();
    QObject::connect(list.get(), &app::downloads::DownloadsNotifier::changed, list.get(),
                     [this, last, weak = std::weak_ptr<app::downloads::DownloadsNotifier>(list)] {
                       const std::shared_ptr<app::downloads::DownloadsNotifier> held = weak.lock();
                       if (!held || !coordinator) return;
                       const app::downloads::DownloadsState previous = std::exchange(*last, held->state());
                       coordinator->handleDownloadsStateChange(previous, *last);
                     });
  }

  qint64 newestId() const {
    qint64 newest = 0;
    for (const app::downloads::DownloadEntity& row : container->downloads().road().notifier()->state().downloads)
      newest = std::max(newest, row.id);
    return newest;
  }

  // Analyses `url` as the popup's start would and keeps it in the history; milliseconds.
  double analyse(const QString& url) {
    QElapsedTimer clock;
    clock.start();
    const auto analysis = container->downloads().road().analysisUseCase();
    const app::core::Result<app::downloads::VideoInfo> info = app::bench::awaitInLoop(analysis->call(url, std::nullopt, {}));
    if (info.isFailure()) {
      error = QStringLiteral("the analysis failed: ") + info.toString();
      return -1;
    }
    app::bench::awaitInLoop(container->downloads().road().analyses().extractionHistoryProvider()->addExtraction(
        info.dataOrThrow().url, info.dataOrThrow()));
    return clock.nsecsElapsed() / 1e6;
  }

  // Download now for `url`: milliseconds until its row is stored (`toRow`) and until it completed;
  // `toAnswer`: until the coordinator answered (the start use case returned).
  double downloadNow(const QString& url, double& toRow) {
    double toAnswer = 0;
    return downloadNow(url, toRow, toAnswer);
  }
  double downloadNow(const QString& url, double& toRow, double& toAnswer) {
    QDir(downloads).removeRecursively();
    QDir().mkpath(downloads);
    const qint64 newest = newestId();
    app::work::CaptureDownloadRequest request;
    request.operationId = QStringLiteral("1767000000000000-%1").arg(++round);
    request.sourceUrl = url;
    request.directDownload = true;
    const bool timeline = timelineWanted();
    if (timeline) toolTimeline().start();
    QElapsedTimer clock;
    clock.start();
    toRow = -1;
    bool answered = false;
    toAnswer = -1;
    auto started = [](std::shared_ptr<app::capture::CaptureDownloadCoordinator> held, app::work::CaptureDownloadRequest asked,
                      bool* done, double* at, QElapsedTimer* since) -> QCoro::Task<void> {
      co_await held->tryStartDirectDownload(std::move(asked), {});
      *at = since->nsecsElapsed() / 1e6;
      *done = true;
    }(coordinator, request, &answered, &toAnswer, &clock);
    std::optional<app::downloads::DownloadEntity> ended;
    std::optional<app::downloads::DownloadEntity> seen;
    std::vector<std::pair<QString, double>> steps;
    double fileAt = -1;
    // A transfer whose server goes quiet ends when yt-dlp gives up: each attempt waits the socket
    // time-out, and there are the retries after the first; the wait outlasts that.
    const app::settings::SettingsState settings = container->settings().notifier().state();
    const auto quietEnd = std::chrono::seconds(settings.socketTimeout * (settings.maxRetries + 1)) + 1min;
    app::bench::waitInLoopUntil(
        [&] {
          for (const app::downloads::DownloadEntity& row :
               container->downloads().road().notifier()->state().downloads) {
            if (row.id <= newest) continue;
            if (toRow < 0) toRow = clock.nsecsElapsed() / 1e6;
            if (timeline) {
              const QString status = app::downloads::toString(row.status);
              if (steps.empty() || steps.back().first != status) steps.emplace_back(status, clock.nsecsElapsed() / 1e6);
              if (fileAt < 0 &&
                  QDirIterator(downloads, {QStringLiteral("*.mp4")}, QDir::Files, QDirIterator::Subdirectories)
                      .hasNext()) {
                fileAt = clock.nsecsElapsed() / 1e6;
              }
            }
            seen = row;
            if (row.status == app::downloads::DownloadStatus::completed || row.status == app::downloads::DownloadStatus::failed ||
                row.status == app::downloads::DownloadStatus::cancelled) {
              ended = row;
              return answered;
            }
          }
          return false;
        },
        std::chrono::steady_clock::now() + std::max<std::chrono::steady_clock::duration>(3min, quietEnd), 1ms);
    const double elapsed = clock.nsecsElapsed() / 1e6;
    if (timeline) {
      toolTimeline().stop();
      QString line = QStringLiteral("[timeline] round %1: answered %2").arg(round).arg(toAnswer, 0, 'f', 0);
      for (const auto& [status, at] : steps) line += QStringLiteral(", %1 %2").arg(status).arg(at, 0, 'f', 0);
      line += QStringLiteral(", file %1, ended %2 |").arg(fileAt, 0, 'f', 0).arg(elapsed, 0, 'f', 0);
      for (const ToolTimeline::Run& run : toolTimeline().runs()) {
        line += QStringLiteral(" %1%2 %3-%4")
                    .arg(run.name, run.startedAhead ? QStringLiteral("(ahead)") : QString())
                    .arg(run.from, 0, 'f', 0)
                    .arg(run.to, 0, 'f', 0);
      }
      std::fprintf(stderr, "%s\n", qPrintable(line));
    }
    if (!ended || ended->status != app::downloads::DownloadStatus::completed) {
      // A row that never ended says where it stood: the row holds progress only at its
      // once-a-second checkpoints, the live reading is the engine's latest.
      std::optional<app::downloads::DownloadProgressSnapshot> live;
      if (seen) live = container->downloads().road().progressRegistry()->snapshotFor(seen->id);
      error = ended ? QStringLiteral("the download did not complete: %1")
                          .arg(ended->errorMessage.value_or(app::downloads::toString(ended->status)))
              : seen ? QStringLiteral(
                           "the download did not end within %1 s (answered: %2): %3, row at %4 bytes, live reading %5 "
                           "of %6 bytes, waiting for an output permit: %7")
                           .arg(elapsed / 1000, 0, 'f', 0)
                           .arg(answered ? QStringLiteral("yes") : QStringLiteral("no"))
                           .arg(app::downloads::toString(seen->status))
                           .arg(seen->downloadedBytes)
                           .arg(live ? QString::number(live->downloadedBytes) : QStringLiteral("none"))
                           .arg(live ? QString::number(live->totalBytes) : QStringLiteral("unknown"))
                           .arg(container->tools().workAdmissionGate().hasQueuedOutput(seen->id) ? QStringLiteral("yes")
                                                                                                 : QStringLiteral("no"))
                     : QStringLiteral("the download did not complete: no row (answered: %1)")
                           .arg(answered ? QStringLiteral("yes") : QStringLiteral("no"));
      return -1;
    }
    // The row's follow-up work (thumbnails, probes) settles before the next round.
    app::bench::waitInLoopUntil([] { return false; }, std::chrono::steady_clock::now() + 500ms);
    return elapsed;
  }

  double bareYtDlp(const QString& url) {
    QDir(bare).removeRecursively();
    QDir().mkpath(bare);
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    if (timelineWanted()) toolTimeline().start();
    clock.start();
    process.start(QStringLiteral("yt-dlp"), {QStringLiteral("--no-config"), QStringLiteral("-o"), bare + QStringLiteral("/%(title)s.%(ext)s"),
                                            QStringLiteral("--"), url});
    const bool finished = process.waitForFinished(180000);
    const double elapsed = clock.nsecsElapsed() / 1e6;
    if (timelineWanted()) {
      toolTimeline().stop();
      QString line = QStringLiteral("[timeline] bare: ended %1 |").arg(elapsed, 0, 'f', 0);
      for (const ToolTimeline::Run& run : toolTimeline().runs()) {
        line += QStringLiteral(" %1 %2-%3").arg(run.name).arg(run.from, 0, 'f', 0).arg(run.to, 0, 'f', 0);
      }
      std::fprintf(stderr, "%s\n", qPrintable(line));
    }
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return -1;
    return elapsed;
  }
};

PopupDownloadRoad* popupRoad() {
  static PopupDownloadRoad* shared = new PopupDownloadRoad;
  return shared;
}

double popupMedian(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The analysis is run (and kept) first; download now then finds it in the history, so the time to
// the stored row is what the start adds beyond the analysis.
void BM_CaptureDownloadNowToStoredRow(benchmark::State& state) {
  popupBenchApplication();
  PopupDownloadRoad& road = *popupRoad();
  if (!road.error.isEmpty()) {
    state.SkipWithError(road.error.toStdString().c_str());
    return;
  }
  std::vector<double> rows, analyses, answers;
  for (auto _ : state) {
    const QString url = road.media->url(road.round + 1000);
    const double analysed = road.analyse(url);
    double toRow = 0;
    double toAnswer = 0;
    if (analysed < 0 || road.downloadNow(url, toRow, toAnswer) < 0 || toRow < 0) {
      state.SkipWithError(road.error.toStdString().c_str());
      return;
    }
    rows.push_back(toRow);
    analyses.push_back(analysed);
    answers.push_back(toAnswer);
    state.SetIterationTime(toRow / 1e3);
  }
  state.counters["beyond_analysis_to_row_median_ms"] = popupMedian(rows);
  state.counters["analysis_median_ms"] = popupMedian(analyses);
  state.counters["start_answered_median_ms"] = popupMedian(answers);
  state.counters["budget_ms"] = 50;
}
BENCHMARK(BM_CaptureDownloadNowToStoredRow)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// One pair of timed downloads, the app's and bare yt-dlp's; false (the case skipped) when either failed.
struct PopupPairs {
  std::vector<double> app, bare, ratios;
  bool add(benchmark::State& state, const PopupDownloadRoad& road, double ours, double anchored) {
    if (ours < 0 || anchored < 0) {
      state.SkipWithError((ours < 0 ? road.error : QStringLiteral("bare yt-dlp failed")).toStdString().c_str());
      return false;
    }
    app.push_back(ours);
    bare.push_back(anchored);
    ratios.push_back(ours / anchored);
    state.SetIterationTime(ours / 1e3);
    return true;
  }
  void report(benchmark::State& state) {
    state.counters["app_median_ms"] = popupMedian(app);
    state.counters["bare_ytdlp_median_ms"] = popupMedian(bare);
    state.counters["ratio"] = popupMedian(ratios);
  }
};

// The whole captured download (analysis, start, transfer) against a bare yt-dlp of the same clip;
// eight rounds, as a round's ratio moves by a tenth or more from one to the next.
void BM_CapturedDownloadAgainstBareYtDlp(benchmark::State& state) {
  popupBenchApplication();
  PopupDownloadRoad& road = *popupRoad();
  if (!road.error.isEmpty()) {
    state.SkipWithError(road.error.toStdString().c_str());
    return;
  }
  PopupPairs pairs;
  int turn = 0;
  for (auto _ : state) {
    const bool appFirst = ++turn % 2 == 1;
    double anchored = appFirst ? 0 : road.bareYtDlp(road.media->url(road.round + 2000));
    double toRow = 0;
    const double ours = road.downloadNow(road.media->url(road.round + 1), toRow);
    if (appFirst) anchored = road.bareYtDlp(road.media->url(road.round + 2000));
    if (!pairs.add(state, road, ours, anchored)) return;
  }
  pairs.report(state);
  state.counters["budget_ratio"] = 1.05;
}
BENCHMARK(BM_CapturedDownloadAgainstBareYtDlp)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

// The click after a pause, as most clicks come: nothing of yt-dlp waits any more (a process
// started ahead ends after 20 s unclaimed), the popup shows the link, the user looks at it for
// the argument's milliseconds (0: the link is not shown first) and clicks; timed from the click,
// against a bare yt-dlp of the same clip right after it.
void BM_CapturedDownloadAfterAPause(benchmark::State& state) {
  popupBenchApplication();
  PopupDownloadRoad& road = *popupRoad();
  if (!road.error.isEmpty()) {
    state.SkipWithError(road.error.toStdString().c_str());
    return;
  }
  const auto look = std::chrono::milliseconds(state.range(0));
  PopupPairs pairs;
  for (auto _ : state) {
    app::bench::waitInLoopUntil([] { return false; }, std::chrono::steady_clock::now() + 21s);
    const QString url = road.media->url(road.round + 1);
    if (look.count() > 0) {
      Q_EMIT road.window.linkOffered(url);
      app::bench::waitInLoopUntil([] { return false; }, std::chrono::steady_clock::now() + look);
    }
    double toRow = 0;
    const double ours = road.downloadNow(url, toRow);
    const double anchored = road.bareYtDlp(road.media->url(road.round + 2000));
    if (!pairs.add(state, road, ours, anchored)) return;
  }
  pairs.report(state);
}
BENCHMARK(BM_CapturedDownloadAfterAPause)
    ->Arg(0)
    ->Arg(1500)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
