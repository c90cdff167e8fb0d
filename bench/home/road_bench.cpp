// The home screen's road from the link field to a download row, over the application's own
// container (database file, queue, analysis engine) and a page with a clip served from loopback:
// each start waits for the download it started, and every process after it, to end before the next
// measure. The waits run a real event loop, which leaves the app's main thread idle between events.
// - BM_CachedAnalysisToRow: a link analysed before, started again; the time from the start until
//   the downloads list's model inserted its row. Goal: at most 10 ms. Run with the window hidden (/0: the
//   road's own work) and shown (/1: every wait also waits for the frames painted meanwhile).
// - BM_LiveAnalysisOverBareYtDlp: a link never seen (a new query each time), through the home
//   screen until its row is listed, against the bare `yt-dlp -J` of the same link with the same
//   arguments in the same iteration, the two taking turns at going first. Goal: at most 1.05 for
//   "median_ratio" (the median of the rounds' home / bare) and "wall_ratio" (all rounds' sums).

#include "../dialogs/dialogs_bench_application.h"
#include "../downloads/bench_analysis_setup.h"
#include "../downloads/bench_folder_server.h"
#include "app/di/app_container.h"
#include "app/wiring/downloads_queue_startup.h"
#include "app/wiring/home_screen_wiring.h"
#include "bench_home_window.h"
#include "core/preferences/preference_store.h"
#include "core/tools/binary_manager.h"
#include "core/utils/detached_task.h"
#include "features/download_views/list/downloads_list.h"
#include "features/download_views/list/downloads_list_model.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/records/download_status.h"
#include "features/home/header/link_field_controller.h"
#include "features/home/ui/home_screen.h"
#include "features/settings/public/ui/settings_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

using namespace app;

using Clock = std::chrono::steady_clock;

// The application's parts as start-up builds them, in a profile of the bench's own, and the home
// screen over them.
class RoadBenchSetup {
 public:
  static RoadBenchSetup& instance() {
    static RoadBenchSetup* setup = new RoadBenchSetup();
    return *setup;
  }

  bool ok() const { return error_.isEmpty(); }
  const QString& error() const { return error_; }
  QString pageUrl(const QString& query = {}) const {
    return QStringLiteral("http://127.0.0.1:%1/page.html").arg(port_) + (query.isEmpty() ? QString() : QLatin1Char('?') + query);
  }
  home::HomeScreen& home() { return *home_; }
  downloads::DownloadsNotifier& downloads() { return *container_->downloads().road().notifier(); }
  engines::YtDlpDataSource& engine() { return *engine_; }

  qsizetype rows() { return downloads().state().downloads.size(); }
  bool anyDownloadActive() {
    const QList<downloads::DownloadEntity>& all = downloads().state().downloads;
    return std::any_of(all.begin(), all.end(), [](const downloads::DownloadEntity& d) { return downloads::isActive(d.status); });
  }

  // Whether a process this one started, other than the page's server, still runs: what follows a
  // download (probes, thumbnails) runs after its row reads completed.
  bool runsChildProcess() const {
    return app::bench::runsChildProcessOtherThan(server_.processId());
  }

  // Shown, every wait of the start also waits for the frames the window paints meanwhile (the
  // header's busy animation); hidden, only the road's own work counts.
  void setShown(bool shown) {
    window_->setVisible(shown);
    bench::configBenchSettle();
  }

  // Starts `link` from the field and runs the event loop until one more row is listed; the time
  // from the start until the list's model inserted that row, or a negative one when no row came.
  // The moment is taken in the model's own signal, not when the event loop next returns.
  double startAndWaitForRow(const QString& link) {
    const qsizetype before = rows();
    std::optional<Clock::time_point> listed;
    QMetaObject::Connection inserted;
    if (auto* list = home_->findChild<download_views::DownloadsList*>()) {
      inserted = QObject::connect(&list->model(), &QAbstractItemModel::rowsInserted, [&] {
        if (!listed && rows() > before) listed = Clock::now();
      });
    }
    const Clock::time_point start = Clock::now();
    home_->linkField().setText(link);
    core::runDetached(home_->headerFeed().startDownload(), QStringLiteral("[Home]"));
    const Clock::time_point limit = start + std::chrono::minutes(2);
    bench::waitInLoopUntil([&] { return listed.has_value(); }, limit);
    QObject::disconnect(inserted);
    if (!listed) return -1;
    const double elapsed = std::chrono::duration<double, std::milli>(*listed - start).count();
    // Let the analysis slot's hand-off end before the next start, and the download it started run
    // to its end with every process that follows it: work still running would share the machine
    // with the next measure.
    bench::waitInLoopUntil([&] { return !home_->headerFeed().isBusy() && !anyDownloadActive() && !runsChildProcess(); },
                           limit);
    return elapsed;
  }

 private:
  RoadBenchSetup() {
    bench::configBenchApplication();
    const QString root = dir_.path();
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_DATA_HOME", QDir(root).filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", QDir(root).filePath(QStringLiteral("config")).toUtf8());
    port_ = bench::serveBenchClipPage(server_, QDir(root).filePath(QStringLiteral("media")), error_);
    if (port_ == 0) return;
    core::BinaryManager* looseTools = nullptr;
    if (!bench::startBenchYtDlpEngine(QDir(root).filePath(QStringLiteral("bare")), looseTools, engine_, error_)) return;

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
  engines::YtDlpDataSource* engine_ = nullptr;
  core::AppContainer* container_ = nullptr;
  QWidget* window_ = nullptr;
  home::HomeScreen* home_ = nullptr;
  QString error_;
};


void BM_CachedAnalysisToRow(benchmark::State& state) {
  RoadBenchSetup& setup = RoadBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  setup.setShown(state.range(0) != 0);
  // The first start analyses the link; every timed one is decided from that analysis.
  const QString link = setup.pageUrl(QStringLiteral("cached"));
  if (setup.startAndWaitForRow(link) < 0) {
    state.SkipWithError("the first start listed no row");
    return;
  }
  double worst = 0;
  for (auto _ : state) {
    const double elapsed = setup.startAndWaitForRow(link);
    if (elapsed < 0) {
      state.SkipWithError("a cached start listed no row");
      return;
    }
    worst = std::max(worst, elapsed);
    state.SetIterationTime(elapsed / 1000);
  }
  state.counters["worst_ms"] = worst;
  setup.setShown(true);
}
// 0: the window hidden, 1: shown.
BENCHMARK(BM_CachedAnalysisToRow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_LiveAnalysisOverBareYtDlp(benchmark::State& state) {
  RoadBenchSetup& setup = RoadBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  double homeMs = 0;
  double bareMs = 0;
  std::vector<double> ratios;
  int round = 0;
  for (auto _ : state) {
    const QString link = setup.pageUrl(QStringLiteral("live=%1").arg(++round));
    // The two take turns at going first, so that neither always meets the other's warm caches.
    const bool homeFirst = round % 2 == 1;
    double viaHome = -1;
    double viaBare = -1;
    const auto runBare = [&] {
      const Clock::time_point bareStart = Clock::now();
      if (bench::runBareAnalysis(setup.engine(), link)) {
        viaBare = std::chrono::duration<double, std::milli>(Clock::now() - bareStart).count();
      }
    };
    if (!homeFirst) {
      state.PauseTiming();
      runBare();
      state.ResumeTiming();
    }
    viaHome = setup.startAndWaitForRow(link);
    if (homeFirst) {
      state.PauseTiming();
      runBare();
      state.ResumeTiming();
    }
    if (viaHome < 0 || viaBare < 0) {
      state.SkipWithError(viaBare >= 0 ? "the home screen listed no row" : "bare yt-dlp failed");
      return;
    }
    homeMs += viaHome;
    bareMs += viaBare;
    ratios.push_back(viaHome / viaBare);
  }
  state.counters["home_ms"] = benchmark::Counter(homeMs, benchmark::Counter::kAvgIterations);
  state.counters["bare_ms"] = benchmark::Counter(bareMs, benchmark::Counter::kAvgIterations);
  state.counters["wall_ratio"] = bareMs > 0 ? homeMs / bareMs : 0;
  // One run of the same command varies by a tenth or more from the next on a busy machine; the
  // median of the rounds' ratios is what a single outlier does not move.
  std::sort(ratios.begin(), ratios.end());
  if (!ratios.empty()) {
    const std::size_t mid = ratios.size() / 2;
    state.counters["median_ratio"] = ratios.size() % 2 == 1 ? ratios[mid] : (ratios[mid - 1] + ratios[mid]) / 2;
  }
}
BENCHMARK(BM_LiveAnalysisOverBareYtDlp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace
