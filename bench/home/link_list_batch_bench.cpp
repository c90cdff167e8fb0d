// A link list of 100 loopback links through the home screen's batch, over the application's own
// container (database file, queue, analysis engine), each link a page with a clip:
// - BM_HundredLinkBatch: the batch from its start until it returned (every link analysed, planned
//   and started). "app_cpu_ms_per_link" is this process's own processor time (all its threads)
//   during the batch divided by the links; the analyses run in yt-dlp's processes, so it is the
//   app's cost beyond them. Goal: at most 20 ms. /0: the window hidden and the started downloads
//   left queued (automatic starts off), the batch's own work; /1: the window shown and the
//   downloads running meanwhile, so their progress and the painting count too. "wall_s" and
//   "wall_beyond_pauses_s" (without the 500 ms pauses between chunks of two) show the whole run.
//   "analysis_cpu_ms_per_link": the same process time of 100 other links only analysed through
//   the app's analysis, two at a time, in the same run; "beyond_analysis_cpu_ms_per_link" is the
//   difference, the batch's own cost per link.

#include "../dialogs/dialogs_bench_application.h"
#include "../downloads/bench_analysis_setup.h"
#include "app/di/app_container.h"
#include "app/wiring/downloads_queue_startup.h"
#include "app/wiring/home_screen_wiring.h"
#include "bench_home_window.h"
#include "core/preferences/preference_store.h"
#include "core/tools/binary_manager.h"
#include "core/utils/detached_task.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "features/home/ui/home_screen.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/public/ui/settings_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QDialog>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <vector>

namespace {

using namespace app;

using Clock = std::chrono::steady_clock;

double selfCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

class BatchBenchSetup {
 public:
  static BatchBenchSetup& instance() {
    static BatchBenchSetup* setup = new BatchBenchSetup();
    return *setup;
  }

  bool ok() const { return error_.isEmpty(); }
  const QString& error() const { return error_; }
  QString pageUrl(const QString& query) const {
    return QStringLiteral("http://127.0.0.1:%1/page.html?").arg(port_) + query;
  }
  home::HomeScreen& home() { return *home_; }
  downloads::DownloadsNotifier& downloads() { return *container_->downloads().road().notifier(); }

  // Analyses `links` through the app's analysis, two at a time; false when one failed.
  bool analyseOnly(const QStringList& links) {
    const downloads::ExtractionNotifier::Analyse analyse =
        downloads::ExtractionNotifier::over(container_->downloads().road().analysisUseCase());
    bool ok = true;
    for (qsizetype i = 0; i < links.size(); i += 2) {
      const QStringList pair = links.mid(i, 2);
      ok = bench::awaitInLoop([](downloads::ExtractionNotifier::Analyse run, QStringList both) -> QCoro::Task<bool> {
             std::vector<QCoro::Task<core::Result<downloads::VideoInfo>>> running;
             for (const QString& link : both) running.push_back(run(link, std::nullopt, {}));
             bool all = true;
             for (auto& task : running) all = (co_await std::move(task)).isSuccess() && all;
             co_return all;
           }(analyse, pair)) && ok;
    }
    return ok;
  }

  // Hidden with automatic starts off, or shown with them on.
  void setShownAndStarting(bool on) {
    window_->setVisible(on);
    if (container_->settings().notifier().state().autoStartDownloads != on) {
      bench::awaitInLoop(container_->settings().notifier().toggle(settings::table::autoStartDownloads));
    }
    bench::configBenchSettle();
  }

  // Runs the batch of `links` to its end; false when it did not end within `limit` or asked
  // anything (a question would wait for a user).
  bool runBatch(const QStringList& links, std::chrono::minutes limit) {
    QEventLoop loop;
    auto finished = std::make_shared<bool>(false);
    // A batch that outlives the limit finds the loop gone and only notes its end.
    core::runDetached(
        [](QPointer<home::HomeScreen> screen, QStringList list, std::shared_ptr<bool> done,
           QPointer<QEventLoop> wake) -> QCoro::Task<void> {
          if (screen) co_await screen->handleBatchDownload(std::move(list));
          *done = true;
          if (wake) wake->quit();
        }(home_, links, finished, &loop),
        QStringLiteral("[Home]"));
    // The loop sleeps between events; a look for questions every second costs next to nothing.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
      for (QDialog* dialog : window_->findChildren<QDialog*>()) {
        if (dialog->isVisible()) {
          error_ = QStringLiteral("the batch asked: ") + dialog->windowTitle();
          dialog->reject();
        }
      }
    });
    watch.start(1000);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    if (!*finished) loop.exec();
    return *finished && ok();
  }

 private:
  BatchBenchSetup() {
    bench::configBenchApplication();
    const QString root = dir_.path();
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_DATA_HOME", QDir(root).filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", QDir(root).filePath(QStringLiteral("config")).toUtf8());
    port_ = bench::serveBenchClipPage(server_, QDir(root).filePath(QStringLiteral("media")), error_);
    if (port_ == 0) return;
    if (bridge::NativeBridge::initialize().isFailure()) {
      error_ = QStringLiteral("the native core did not load");
      return;
    }
    const QString downloads = QDir(root).filePath(QStringLiteral("Downloads"));
    QDir().mkpath(downloads);
    QFile file(QDir(root).filePath(QStringLiteral("preferences.json")));
    file.open(QIODevice::WriteOnly);
    file.write(R"({"tool_source_release_api_root": "http://127.0.0.1:9", "tool_source_code_hosting_root": "http://127.0.0.1:9",
                   "settings_auto_retry_enabled": false, "settings_embed_metadata": false, "settings_embed_thumbnail": false,
                   "settings_download_path": ")" + downloads.toUtf8() + "\"}");
    file.close();
    const std::shared_ptr<core::BinaryManager> tools = bench::openBenchTools(root);
    const std::optional<bench::BenchHomeWindow> opened = bench::openBenchHomeWindow(file.fileName(), tools, error_);
    if (!opened) return;
    container_ = opened->container;
    window_ = opened->window;
    home_ = opened->home;
  }

  QTemporaryDir dir_;
  QProcess server_;
  int port_ = 0;
  core::AppContainer* container_ = nullptr;
  QWidget* window_ = nullptr;
  home::HomeScreen* home_ = nullptr;
  QString error_;
};

void BM_HundredLinkBatch(benchmark::State& state) {
  BatchBenchSetup& setup = BatchBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  constexpr int kLinks = 100;
  setup.setShownAndStarting(state.range(0) != 0);
  static int round = 0;
  int runs = 0;
  double cpuMs = 0;
  double wallMs = 0;
  for (auto _ : state) {
    QStringList links;
    ++round;
    ++runs;
    for (int i = 0; i < kLinks; ++i) links.append(setup.pageUrl(QStringLiteral("r=%1&n=%2").arg(round).arg(i)));
    const double cpuStart = selfCpuMs();
    const Clock::time_point start = Clock::now();
    if (!setup.runBatch(links, std::chrono::minutes(15))) {
      state.SkipWithError(setup.ok() ? "the batch did not end" : setup.error().toStdString().c_str());
      return;
    }
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    cpuMs += selfCpuMs() - cpuStart;
    wallMs += elapsed;
    state.SetIterationTime(elapsed / 1000);
  }
  runs = std::max(runs, 1);
  // The analyses alone, for the share of the process time that is theirs.
  QStringList analysed;
  ++round;
  for (int i = 0; i < kLinks; ++i) analysed.append(setup.pageUrl(QStringLiteral("r=%1&n=%2").arg(round).arg(i)));
  const double analysisStart = selfCpuMs();
  if (!setup.analyseOnly(analysed)) {
    state.SkipWithError("an analysis failed");
    return;
  }
  const double analysisMs = (selfCpuMs() - analysisStart) / kLinks;
  state.counters["analysis_cpu_ms_per_link"] = analysisMs;
  state.counters["beyond_analysis_cpu_ms_per_link"] = cpuMs / runs / kLinks - analysisMs;
  const double pausesMs = (kLinks / 2 - 1) * 500.0;
  state.counters["app_cpu_ms_per_link"] = cpuMs / runs / kLinks;
  state.counters["wall_s"] = wallMs / runs / 1000;
  state.counters["wall_beyond_pauses_s"] = (wallMs / runs - pausesMs) / 1000;
  state.counters["rows"] = static_cast<double>(setup.downloads().state().downloads.size());
}
BENCHMARK(BM_HundredLinkBatch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
