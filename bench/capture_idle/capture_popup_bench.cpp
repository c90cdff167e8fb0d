// The capture popup on a real X server (run under xvfb-run): its first frame after the window is
// made, against a bare frameless window shown the same way in the same run (goal: at most
// 100 ms), and what the process spends while the popup counts down to its close (goal: at most
// 1% of one core).

#include "core/desktop/host_channel.h"
#include "features/capture/domain/popup_protocol.h"
#include "features/capture/ui/popup/floating_window_main.h"
#include "features/capture/ui/popup/popup_controller.h"
#include "features/capture/ui/popup/popup_screen.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

namespace {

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
      app::host::MethodChannel channel{QString::fromLatin1(app::capture::kFloatingCaptureChannel)};
      channel.setLibraryHandler([](const QString&, const QVariant&, app::host::MethodResult result) {
        if (result) result(app::host::MethodReply::success());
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
    app::host::MethodChannel channel{QString::fromLatin1(app::capture::kFloatingCaptureChannel)};
    channel.setLibraryHandler([](const QString&, const QVariant&, app::host::MethodResult result) {
      if (result) result(app::host::MethodReply::success());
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

}  // namespace
