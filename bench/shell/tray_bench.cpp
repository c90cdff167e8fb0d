// The tray's work count while the download list changes 50 times a second: the frame rate of an
// animating window beside it (target 60 fps), and the cost of one list change with its refresh.

#include "app/shell/shell_routes.h"
#include "core/config/brand_config.h"
#include "core/tools/ytdlp_update_coordinator.h"
#include "widgets/desktop/tray_service.h"
#include "widgets/navigation/app_scaffold.h"

#include <QCoro/QCoroTask>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QSystemTrayIcon>
#include <QtWidgets/QWidget>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using app::downloads::DownloadEntity;
using app::downloads::DownloadStatus;

void trayBenchEnsureApplication() {
  if (qApp != nullptr) return;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "shell_bench";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

void trayBenchPump(std::chrono::milliseconds duration) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < duration.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A widget repainted on every 16-ms tick, recording when each frame was painted.
class TrayBenchAnimation final : public QWidget {
 public:
  TrayBenchAnimation() {
    resize(800, 600);
    connect(&tick_, &QTimer::timeout, this, [this] { update(); });
    tick_.setTimerType(Qt::PreciseTimer);
  }
  void start() {
    frames.clear();
    clock.start();
    tick_.start(16);
  }
  void stop() { tick_.stop(); }

  std::vector<qint64> frames;
  QElapsedTimer clock;

 protected:
  void paintEvent(QPaintEvent*) override {
    frames.push_back(clock.nsecsElapsed());
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromHsv(static_cast<int>(frames.size() * 3 % 360), 120, 220));
  }

 private:
  QTimer tick_;
};

// A list of `size` downloads; the first `live` are downloading, the rest completed.
app::downloads::DownloadsState trayBenchList(int size, int live) {
  app::downloads::DownloadsState state;
  state.downloads.reserve(size);
  for (int i = 0; i < size; ++i) {
    DownloadEntity download;
    download.id = i + 1;
    download.filename = QStringLiteral("clip-%1.mp4").arg(i);
    download.savePath = QStringLiteral("/tmp/downloads");
    download.status = i < live ? DownloadStatus::downloading : DownloadStatus::completed;
    state.downloads.append(download);
  }
  return state;
}

// The routes over a scaffold without home, with a real tray icon, fed from `list`.
struct TrayBenchShell {
  TrayBenchShell() {
    app::navigation::AppScaffoldDependencies scaffoldDependencies;
    scaffoldDependencies.ytdlpUpdateProgress = std::make_shared<app::core::YtdlpUpdateProgress>();
    scaffoldDependencies.logWarning = [](const QString&) {};
    scaffold = std::make_unique<app::navigation::AppScaffold>(std::move(scaffoldDependencies));
    QCoro::Task<void> starting = tray.initialize();
    app::shell::ShellRoutesDependencies dependencies;
    dependencies.scaffold = scaffold.get();
    dependencies.downloads.state = [this] { return list; };
    dependencies.tray.service = &tray;
    dependencies.logWarning = [](const QString&) {};
    routes = std::make_unique<app::shell::ShellRoutes>(std::move(dependencies));
    routes->start();
  }

  // One change of the list: one more or one fewer live download.
  void change(int step) {
    const int index = step % 50;
    DownloadEntity& download = list.downloads[index];
    download.status = download.status == DownloadStatus::downloading ? DownloadStatus::paused : DownloadStatus::downloading;
    routes->downloadsChanged();
  }

  app::desktop::TrayService tray;
  std::unique_ptr<app::navigation::AppScaffold> scaffold;
  app::downloads::DownloadsState list = trayBenchList(2000, 25);
  std::unique_ptr<app::shell::ShellRoutes> routes;
};

// Frames of an animating window over 2 s, with (range 50) or without (range 0) list changes per
// second, each refreshing the tray's tooltip.
void BM_TrayRefreshFrameRate(benchmark::State& state) {
  trayBenchEnsureApplication();
  const int changesPerSecond = static_cast<int>(state.range(0));
  TrayBenchShell shell;
  TrayBenchAnimation window;
  window.show();
  trayBenchPump(std::chrono::milliseconds(200));

  double fps = 0;
  double worstGapMs = 0;
  int tooltipChanges = 0;
  for (auto _ : state) {
    QTimer changes;
    changes.setTimerType(Qt::PreciseTimer);
    int step = 0;
    QString lastTooltip = shell.tray.icon() ? shell.tray.icon()->toolTip() : QString();
    tooltipChanges = 0;
    QObject::connect(&changes, &QTimer::timeout, [&] {
      shell.change(step++);
      const QString tooltip = shell.tray.icon() ? shell.tray.icon()->toolTip() : QString();
      if (tooltip != lastTooltip) ++tooltipChanges;
      lastTooltip = tooltip;
    });
    window.start();
    if (changesPerSecond > 0) changes.start(1000 / changesPerSecond);
    trayBenchPump(std::chrono::milliseconds(2000));
    changes.stop();
    window.stop();
    const double seconds = window.clock.nsecsElapsed() / 1e9;
    fps = window.frames.size() / seconds;
    worstGapMs = 0;
    for (size_t i = 1; i < window.frames.size(); ++i) {
      worstGapMs = std::max(worstGapMs, (window.frames[i] - window.frames[i - 1]) / 1e6);
    }
  }
  state.counters["fps"] = fps;
  state.counters["worst_gap_ms"] = worstGapMs;
  state.counters["tooltip_changes"] = tooltipChanges;
  state.counters["refreshes"] = shell.routes->tray().refreshGeneration();
}
BENCHMARK(BM_TrayRefreshFrameRate)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);

// One list change of 2,000 downloads with the refresh of the tooltip it causes.
void BM_TrayRefreshOneChange(benchmark::State& state) {
  trayBenchEnsureApplication();
  TrayBenchShell shell;
  int step = 0;
  for (auto _ : state) {
    shell.change(step++);
  }
  state.counters["downloads"] = static_cast<double>(shell.list.downloads.size());
}
BENCHMARK(BM_TrayRefreshOneChange)->Unit(benchmark::kMicrosecond);

}  // namespace
