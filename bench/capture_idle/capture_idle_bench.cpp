// Floating capture at rest and on its way, on a real X server (run under xvfb-run and
// dbus-run-session): what capture and the radar's clipboard watch cost while nothing is copied,
// against the same process with both off, measured in the same run (goal: under 0.1% of one core
// more); the time from an xclip copy to "showPreview" at the popup's channel with a preview that
// answers at once (goal: at most 600 ms); and the sizes of the bounded maps after 10,000 links.
// CAPTURE_IDLE_SECONDS shortens the two idle spans (60 s each by default).

#include "app/host/child_window_registry.h"
#include "app/host/desktop/clipboard_monitor_plugin.h"
#include "app/host/desktop/desktop_channels.h"
#include "app/host/main_window.h"
#include "app/shell/route_interfaces.h"
#include "app/wiring/capture_runtime.h"
#include "core/desktop/host_channel.h"
#include "core/preferences/preference_store.h"
#include "features/capture/domain/capture_lifecycle.h"
#include "features/capture/domain/capture_requests.h"
#include "features/capture/domain/capture_service.h"
#include "features/clipboard/public/clipboard_monitor.h"
#include "features/downloads/records/video_preview.h"

#include <QCoro/QCoroTask>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

using namespace app;
using namespace std::chrono_literals;

QApplication& application() {
  static int argc = 1;
  static char name[] = "capture_idle_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* created = [] {
    auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance());
    return existing ? existing : new QApplication(argc, argv);
  }();
  return *created;
}

void runFor(std::chrono::milliseconds span) {
  QEventLoop loop;
  QTimer::singleShot(span, &loop, &QEventLoop::quit);
  loop.exec();
}

bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  while (!condition() && clock.elapsed() < limit.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return condition();
}

template <typename T>
T await(QCoro::Task<T> task) {
  std::optional<T> out;
  auto runner = [](QCoro::Task<T> inner, std::optional<T>& value) -> QCoro::Task<> { value = co_await inner; };
  auto running = runner(std::move(task), out);
  runUntil([&] { return out.has_value(); }, 60s);
  return *out;
}

void await(QCoro::Task<> task) {
  bool done = false;
  auto runner = [](QCoro::Task<> inner, bool& finished) -> QCoro::Task<> {
    co_await inner;
    finished = true;
  };
  auto running = runner(std::move(task), done);
  runUntil([&] { return done; }, 60s);
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void copyWithXclip(const QString& text) {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
  xclip.waitForStarted(10000);
  xclip.write(text.toUtf8());
  xclip.closeWriteChannel();
  xclip.waitForFinished(10000);
}

// The main window, its clipboard watch, the child windows and a capture runtime whose popup is a
// stand-in on the channel that answers at once.
struct Desktop {
  QTemporaryDir dir;
  host::MainWindow mainWindow;
  desktop::HostMessenger messenger;
  host::ChildWindowRegistry registry{&mainWindow};
  std::unique_ptr<clipboard::NativeClipboardSource> source;
  std::unique_ptr<clipboard::ClipboardMonitorService> monitor;
  std::unique_ptr<capture::CaptureRuntime> runtime;
  QPointer<desktop::MethodChannel> popup;
  int previews = 0;
  QElapsedTimer sincePreview;

  Desktop() {
    mainWindow.setChildChannelRegistrant(&desktop::registerChildWindowChannels);
    desktop::registerMainWindowChannels(messenger, mainWindow);
    QObject::connect(&registry, &host::ChildWindowRegistry::windowCreated, [this](qint64 id, QWidget*, const QString&) {
      popup = registry.channel(id, capture::floatingCaptureChannel());
      popup->setHostHandler([this](const QString& method, const QVariant&, desktop::MethodResult result) {
        if (method == QLatin1String("showPreview") || method == QLatin1String("pushQueue")) {
          ++previews;
          sincePreview.restart();
        }
        result(desktop::MethodReply::success(method == QLatin1String("isPopupReady") ? QVariant(true) : QVariant()));
      });
      popup->invokeOnLibrary(QStringLiteral("popupReady"));
    });
    source = std::make_unique<clipboard::NativeClipboardSource>(
        &messenger.channel(desktop::ClipboardMonitorPlugin::methodChannelName()),
        &messenger.channel(desktop::ClipboardMonitorPlugin::eventChannelName()));
    monitor = std::make_unique<clipboard::ClipboardMonitorService>(source.get());
    preferences::PreferenceStore::Options options;
    options.filePath = dir.filePath(QStringLiteral("preferences.json"));
    auto preferences = await(preferences::PreferenceStore::open(options)).dataOrNull().value_or(nullptr);
    capture::CaptureRuntime::Inputs inputs;
    inputs.monitor = monitor.get();
    inputs.resolvePreview = [](QString url) -> QCoro::Task<downloads::VideoPreview> {
      downloads::VideoPreview preview;
      preview.rawUrl = url;
      preview.urlType = downloads::UrlType::video;
      preview.title = QStringLiteral("Loopback clip");
      co_return preview;
    };
    inputs.preferences = preferences;
    inputs.childWindows = &registry;
    inputs.mainWindow = &mainWindow;
    inputs.focusQuery = []() -> QCoro::Task<bool> { co_return false; };
    runtime = std::make_unique<capture::CaptureRuntime>(std::move(inputs));
  }
  ~Desktop() {
    await(runtime->dispose());
    QGuiApplication::clipboard()->setText(QStringLiteral("end"));
  }
  void hidePopup() {
    if (popup) popup->invokeOnLibrary(QStringLiteral("onPopupAutoHidden"));
    runUntil([this] { return !runtime->floatingWindow().isVisible(); }, 10s);
  }
};

std::chrono::seconds idleSpan() {
  const char* text = std::getenv("CAPTURE_IDLE_SECONDS");
  const int seconds = text ? std::atoi(text) : 60;
  return std::chrono::seconds(seconds > 0 ? seconds : 60);
}

void BM_CaptureIdleCost(benchmark::State& state) {
  application();
  for (auto _ : state) {
    Desktop desk;
    // Both off: the same process, nothing watching the clipboard.
    runFor(2s);
    double start = cpuSeconds();
    runFor(idleSpan());
    const double off = cpuSeconds() - start;
    // Capture on and the radar's consumer of the same monitor.
    await(desk.runtime->lifecycle().start());
    const core::Result<void> radar = await(desk.monitor->acquire(clipboard::ClipboardMonitorConsumer::radar));
    runFor(2s);
    start = cpuSeconds();
    runFor(idleSpan());
    const double on = cpuSeconds() - start;
    const double span = double(idleSpan().count());
    state.counters["off_core_pct"] = 100.0 * off / span;
    state.counters["on_core_pct"] = 100.0 * on / span;
    state.counters["extra_core_pct"] = 100.0 * (on - off) / span;
    state.counters["radar_acquired"] = radar.isSuccess() ? 1 : 0;
    state.counters["goal_met"] = (100.0 * (on - off) / span) < 0.1 ? 1 : 0;
  }
}
BENCHMARK(BM_CaptureIdleCost)->Iterations(1)->Unit(benchmark::kSecond);

void BM_CopyToShowPreview(benchmark::State& state) {
  application();
  Desktop desk;
  await(desk.runtime->lifecycle().start());
  // The first link spawns the popup with its preview in the launch arguments.
  copyWithXclip(QStringLiteral("http://127.0.0.1:8099/warm-up.mp4"));
  runUntil([&] { return desk.runtime->floatingWindow().isVisible(); }, 30s);
  int n = 0;
  double worst = 0;
  for (auto _ : state) {
    desk.hidePopup();
    const int before = desk.previews;
    QElapsedTimer clock;
    clock.start();
    copyWithXclip(QStringLiteral("http://127.0.0.1:8099/clip-%1.mp4").arg(++n));
    runUntil([&] { return desk.previews > before; }, 30s);
    const double ms = double(clock.nsecsElapsed()) / 1e6 - (desk.previews > before ? double(desk.sincePreview.nsecsElapsed()) / 1e6 : 0);
    worst = std::max(worst, ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["worst_ms"] = worst;
  state.counters["goal_met"] = worst <= 600 ? 1 : 0;
}
BENCHMARK(BM_CopyToShowPreview)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// 10,000 distinct links copied within a minute while the popup shows (the debounce keeps all but
// the last waiting), every tenth acted on in the popup and copied again, and 10,000 tracked
// downloads that never end.
void BM_BoundsAfterTenThousandLinks(benchmark::State& state) {
  application();
  for (auto _ : state) {
    Desktop desk;
    await(desk.runtime->lifecycle().start());
    copyWithXclip(QStringLiteral("http://127.0.0.1:8099/first.mp4"));
    runUntil([&] { return desk.previews > 0 && desk.runtime->floatingWindow().isVisible(); }, 30s);
    QStringList actioned;
    const double floodStart = cpuSeconds();
    for (int i = 0; i < 10000; ++i) {
      const QString url = QStringLiteral("http://127.0.0.1:8099/flood-%1.mp4").arg(i);
      Q_EMIT desk.source->changed(url);
      if (i % 10 == 0 && desk.popup) {
        desk.popup->invokeOnLibrary(QStringLiteral("onDownloadClicked"), QVariantMap{{QStringLiteral("url"), url}});
        actioned.append(url);
      }
      if (i % 100 == 0) QCoreApplication::processEvents();
    }
    // The process's CPU for the flood itself (the links, their dedup and the popup's clicks).
    state.counters["flood_cpu_ms_per_link"] = 1000.0 * (cpuSeconds() - floodStart) / 10000.0;
    runFor(2s);
    // The acted-on links copied again, past the monitor's own memory: each is held back once.
    desk.monitor->resetDedup();
    for (const QString& url : actioned) Q_EMIT desk.source->changed(url);
    runFor(2s);
    capture::CaptureOperationTracker tracker;
    for (int i = 0; i < 10000; ++i) tracker.registerDownload(i, QStringLiteral("op-%1").arg(i), std::nullopt);
    state.counters["tracker_size"] = tracker.size();
    state.counters["blocklist_size"] = desk.runtime->service().cooldowns().blocklistSize();
    state.counters["notice_map_size"] = desk.runtime->service().cooldowns().noticeMapSize();
    state.counters["recent_size"] = desk.runtime->service().cooldowns().recentSize();
    state.counters["preview_cache_size"] = double(desk.runtime->service().previewCacheSize());
  }
}
BENCHMARK(BM_BoundsAfterTenThousandLinks)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
