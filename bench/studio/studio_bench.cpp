// The studio under a real X server: its first frame with 1,000 jobs in the conversion queue (its
// job count, recent outputs and library read them) against a bare page holding an 18-row list,
// switching tools, a panel drawn again after a setting changed, dropping 100 files on the batch
// list (the longest stretch of the main thread), and the facts of a 1 GiB file against a bare
// ffprobe of it.

#include "app/startup/local_time_zone.h"
#include "app/wiring/studio_screen_wiring.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/queries/conversion_job_queries.h"
#include "core/database/query_executor.h"
#include "core/process/one_shot.h"
#include "core/preferences/preference_store.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/domain/conversion_repository.h"
#include "features/conversion/public/domain/studio_tools.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/studio/domain/studio_job_count.h"
#include "features/studio/domain/studio_media_probe.h"
#include "features/studio/domain/studio_providers.h"
#include "features/studio/ui/studio_file_zone.h"
#include "features/download_views/public/options/range_slider.h"
#include "features/studio/ui/studio_screen.h"
#include "features/studio/ui/studio_trim_panels.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStringListModel>
#include <QtCore/QTemporaryDir>
#include <QtGui/QMouseEvent>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtOpenGLWidgets/QOpenGLWidget>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <set>

namespace {

using namespace app;

QApplication& benchApplication() {
  static int argc = 1;
  static char name[] = "studio_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    // The subtitle panel's benches may have made it first.
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
    core::pinLocalTimeZone();
    auto* created = new QApplication(argc, argv);
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    return created;
  }();
  return *application;
}

// Runs the event loop until the task has its value.
template <typename T>
T runTask(QCoro::Task<T> task) {
  std::optional<T> out;
  QEventLoop loop;
  auto runner = [](QCoro::Task<T> inner, std::optional<T>& value, QEventLoop& done) -> QCoro::Task<> {
    value.emplace(co_await std::move(inner));
    done.quit();
  };
  QCoro::Task<> running = runner(std::move(task), out, loop);
  if (!out) loop.exec();
  return std::move(*out);
}

void runVoidTask(QCoro::Task<void> task) {
  bool done = false;
  QEventLoop loop;
  auto runner = [](QCoro::Task<void> inner, bool& finished, QEventLoop& quit) -> QCoro::Task<> {
    co_await std::move(inner);
    finished = true;
    quit.quit();
  };
  QCoro::Task<> running = runner(std::move(task), done, loop);
  if (!done) loop.exec();
}

// The processor time the calling thread has used so far.
double uiThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

void settle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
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

struct Studio {
  QTemporaryDir dir;
  std::shared_ptr<preferences::PreferenceStore> store;
  std::unique_ptr<studio::StudioProviders> providers;
  conversion::ConversionRepositoryImpl repository{conversion::ConversionDatasource::create(
      []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("ffmpeg"); }, nullptr)};
  conversion::ProbeMediaUseCase probeUseCase{repository};
  // The queue with its 1,000 stored jobs: 996 finished (completed, failed, cancelled) and 4 queued,
  // which stay in their preparation (the tool lookup never answers).
  core::OneShot<std::optional<QString>> neverAnswered;
  std::unique_ptr<database::AppDatabase> db;
  core::ProcessWorkAdmissionGate queueGate;
  std::unique_ptr<conversion::ConversionRepositoryImpl> queueRepository;
  std::unique_ptr<conversion::ConversionQueueNotifier> queue;

  Studio() {
    preferences::PreferenceStore::Options options;
    options.filePath = dir.filePath(QStringLiteral("preferences.json"));
    store = runTask(preferences::PreferenceStore::open(options)).dataOrThrow();
    providers = std::make_unique<studio::StudioProviders>(
        store, studio::StudioOutputDirNotifier::Platform{
                   [this] { return core::Result<QString>::success(dir.filePath(QStringLiteral("Downloads"))); }, {},
                   QStringLiteral("Tarnu")});
    db = std::make_unique<database::AppDatabase>(
        database::LazyExecutor::forFile(dir.filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
    queueRepository = std::make_unique<conversion::ConversionRepositoryImpl>(conversion::ConversionDatasource::create(
        []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
        QPointer<core::ProcessWorkAdmissionGate>(&queueGate)));
    static const char* statuses[] = {"completed", "failed", "cancelled", "completed"};
    static const char* tools[] = {"compress", "trim", "convert", "speed"};
    static const char* names[] = {"clip_%1.mp4", "song_%1.mp3", "loop_%1.gif", "talk_%1.webm"};
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString input = dir.filePath(QStringLiteral("source.mkv"));
    database::ConversionJobQueries queries(*db);
    for (int n = 0; n < 1000; ++n) {
      const QString file = QString::fromLatin1(names[n % 4]).arg(n);
      database::ConversionJobsCompanion others;
      others.presetName = QString::fromLatin1(tools[n % 7 % 4]);
      (void)runTask(queries.insertConversionJob(database::ConversionJobsCompanion::insert(
          QStringLiteral("job-%1").arg(n, 4, 10, QLatin1Char('0')), input, dir.filePath(file),
          QStringLiteral("source.mkv"), file, n < 4 ? QStringLiteral("queued") : QString::fromLatin1(statuses[n % 4]),
          QStringLiteral("{}"), QDateTime::fromSecsSinceEpoch(now - qint64(n) * 600), std::move(others))));
    }
    conversion::ConversionToolAccess access;
    core::OneShot<std::optional<QString>> wait = neverAnswered;
    access.ffmpegPath = [wait]() -> QCoro::Task<std::optional<QString>> { co_return co_await wait.wait(); };
    access.repairFfmpeg = []() -> QCoro::Task<bool> { co_return false; };
    queue = std::make_unique<conversion::ConversionQueueNotifier>(*queueRepository, *db, std::move(access), queueGate,
                                                                  [] { return false; }, [] {});
    runVoidTask(queue->waitUntilLoaded());
    providers->setJobCount(studio::studioJobCountOf(*queue));
  }

  studio::StudioScreenDependencies deps() {
    studio::StudioScreenDependencies deps;
    deps.providers = providers.get();
    deps.queue = queue.get();
    deps.probe = studio::studioProbeOf(probeUseCase);
    deps.downloads = [] { return QList<downloads::DownloadEntity>{}; };
    return deps;
  }
};

Studio& sharedStudio() {
  static Studio* studio = [] {
    benchApplication();
    return new Studio;
  }();
  return *studio;
}

double showToFirstFrameMs(QWidget* widget, QWidget* painted) {
  FirstPaint paint;
  painted->installEventFilter(&paint);
  QElapsedTimer clock;
  clock.start();
  widget->resize(1280, 800);
  widget->show();
  while (!paint.painted && clock.elapsed() < 5000) settle();
  const double ms = clock.nsecsElapsed() / 1e6;
  painted->removeEventFilter(&paint);
  return ms;
}

void BM_BareListPageFirstFrame(benchmark::State& state) {
  benchApplication();
  for (auto _ : state) {
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    auto* list = new QListView(page);
    auto* model = new QStringListModel(page);
    QStringList names;
    for (int i = 0; i < 18; ++i) names.append(QStringLiteral("Tool %1").arg(i));
    model->setStringList(names);
    list->setModel(model);
    list->setFixedWidth(240);
    row->addWidget(list);
    row->addWidget(new QWidget(page), 1);
    state.SetIterationTime(showToFirstFrameMs(page, list->viewport()) / 1000.0);
    delete page;
    settle();
  }
}
BENCHMARK(BM_BareListPageFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_StudioFirstFrameWith1000Jobs(benchmark::State& state) {
  Studio& studio = sharedStudio();
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    // Made and shown as the rail's click makes it.
    auto* screen = new studio::StudioScreen(studio.deps());
    showToFirstFrameMs(screen, screen);
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    delete screen;
    settle();
  }
}
BENCHMARK(BM_StudioFirstFrameWith1000Jobs)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The wall time of a whole repaint of the screen as it stands, its frame flushed (no change of state).
double wholeRepaintMs(QWidget* screen) {
  settle();
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < 20; ++i) {
    screen->repaint();
    settle();
  }
  return clock.nsecsElapsed() / 1e6 / 20;
}

void BM_StudioSwitchTool(benchmark::State& state) {
  Studio& studio = sharedStudio();
  auto* screen = new studio::StudioScreen(studio.deps());
  showToFirstFrameMs(screen, screen);
  int step = 0;
  for (auto _ : state) {
    const auto tool = static_cast<conversion::StudioToolId>(step++ % conversion::kStudioToolCount);
    QElapsedTimer clock;
    clock.start();
    screen->state().selectTool(tool);
    // Until the new frame is drawn.
    screen->repaint();
    settle();
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
  }
  state.counters["whole_repaint_ms"] = wholeRepaintMs(screen);
  delete screen;
  settle();
}
BENCHMARK(BM_StudioSwitchTool)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A 3 s 1280x720 clip with sound, made once per run, for the switches with a file loaded.
QString switchBenchClip() {
  Studio& studio = sharedStudio();
  static const QString path = [&studio] {
    const QString out = studio.dir.filePath(QStringLiteral("switch_clip.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=3", "-f", "lavfi",
                  "-i", "sine=frequency=440:duration=3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                  "-c:a", "aac", "-shortest", out});
    ffmpeg.waitForFinished(120000);
    return out;
  }();
  return path;
}

void loadSwitchClip(studio::StudioScreen* screen, const QString& clip) {
  screen->state().update([&clip](studio::StudioState& s) {
    s.filePath = clip;
    s.fileBytes = QFileInfo(clip).size();
    conversion::MediaInfo info;
    info.width = 1280;
    info.height = 720;
    info.videoPresent = true;
    info.audioPresent = true;
    info.channels = 1;
    info.duration = std::chrono::milliseconds(3000);
    s.info = info;
  });
}

// Switching tools with a file loaded, each switch to a tool whose panel is not made yet (a fresh
// screen per switch, on the tool before it in the sidebar's table with the file loaded), until the
// new frame is drawn (goal: 16 ms). The counters give the worst switch and the tool it went to.
void BM_StudioSwitchToolBuildingItsPanel(benchmark::State& state) {
  Studio& studio = sharedStudio();
  const QString clip = switchBenchClip();
  int step = 0;
  double worst = 0;
  int worstTool = -1;
  std::array<double, conversion::kStudioToolCount> perTool{};
  std::array<int, conversion::kStudioToolCount> perToolRuns{};
  double uiCpuMs = 0;
  for (auto _ : state) {
    const int to = step++ % conversion::kStudioToolCount;
    const auto from = static_cast<conversion::StudioToolId>((to + conversion::kStudioToolCount - 1) % conversion::kStudioToolCount);
    auto* screen = new studio::StudioScreen(studio.deps());
    showToFirstFrameMs(screen, screen);
    screen->state().selectTool(from);
    loadSwitchClip(screen, clip);
    screen->repaint();
    settle();
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = uiThreadCpuMs();
    screen->state().selectTool(static_cast<conversion::StudioToolId>(to));
    screen->repaint();
    settle();
    const double seconds = clock.nsecsElapsed() / 1e9;
    uiCpuMs += uiThreadCpuMs() - cpuBefore;
    state.SetIterationTime(seconds);
    perTool[to] += seconds * 1000;
    ++perToolRuns[to];
    if (seconds * 1000 > worst) {
      worst = seconds * 1000;
      worstTool = to;
    }
    delete screen;
    settle();
  }
  state.counters["worst_ms"] = worst;
  state.counters["worst_tool"] = worstTool;
  // The UI thread's own processor time per switch: the rest of a switch pinned to one core is
  // other threads (players' cores starting or stopping) running meanwhile.
  state.counters["ui_thread_cpu_ms"] = uiCpuMs / std::max<int64_t>(1, state.iterations());
  // The mean switch to each tool, under its table number and name ("t14_blur_ms").
  for (int tool = 0; tool < conversion::kStudioToolCount; ++tool) {
    if (perToolRuns[tool] == 0) continue;
    const QString name = conversion::studioToolName(static_cast<conversion::StudioToolId>(tool));
    const std::string key = QStringLiteral("t%1_%2_ms").arg(tool, 2, 10, QLatin1Char('0')).arg(name).toStdString();
    state.counters[key] = perTool[tool] / perToolRuns[tool];
  }
}
BENCHMARK(BM_StudioSwitchToolBuildingItsPanel)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3 * conversion::kStudioToolCount);

// Switching tools with a file loaded once every panel has been made (one screen, the file loaded,
// every tool shown once before the timing).
// Counts, in the watched window, the paints of its GL views (each one a libmpv render through the
// software GL) and the frames the window is flushed with (every one composed through GL, the
// whole window, once the window holds a GL view).
class SwitchGlCounter final : public QObject {
 public:
  explicit SwitchGlCounter(QWidget* window) : window_(window) { QCoreApplication::instance()->installEventFilter(this); }
  ~SwitchGlCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
  int glPaints = 0;
  int windowFrames = 0;
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      if (auto* view = qobject_cast<QOpenGLWidget*>(object); view && view->window() == window_) ++glPaints;
    } else if (event->type() == QEvent::UpdateRequest && object == window_) {
      ++windowFrames;
    }
    return false;
  }

 private:
  QWidget* window_;
};

void BM_StudioSwitchToolWithFileLoaded(benchmark::State& state) {
  Studio& studio = sharedStudio();
  const QString clip = switchBenchClip();
  auto* screen = new studio::StudioScreen(studio.deps());
  showToFirstFrameMs(screen, screen);
  loadSwitchClip(screen, clip);
  for (int tool = 0; tool < conversion::kStudioToolCount; ++tool) {
    screen->state().selectTool(static_cast<conversion::StudioToolId>(tool));
    screen->repaint();
    settle();
  }
  int step = 0;
  double worst = 0;
  SwitchGlCounter counter(screen);
  for (auto _ : state) {
    const auto tool = static_cast<conversion::StudioToolId>(step++ % conversion::kStudioToolCount);
    QElapsedTimer clock;
    clock.start();
    screen->state().selectTool(tool);
    screen->repaint();
    settle();
    const double seconds = clock.nsecsElapsed() / 1e9;
    worst = std::max(worst, seconds * 1000);
    state.SetIterationTime(seconds);
  }
  state.counters["worst_ms"] = worst;
  state.counters["gl_paints_per_switch"] = double(counter.glPaints) / std::max<int64_t>(1, state.iterations());
  state.counters["window_frames_per_switch"] = double(counter.windowFrames) / std::max<int64_t>(1, state.iterations());
  state.counters["whole_repaint_ms"] = wholeRepaintMs(screen);
  delete screen;
  settle();
}
BENCHMARK(BM_StudioSwitchToolWithFileLoaded)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3 * conversion::kStudioToolCount);

// A setting changed on the compress panel of a probed 1080p minute (the level, round the three),
// until the screen has drawn the panel again (goal: 16 ms).
void BM_StudioPanelRebuildAfterSetting(benchmark::State& state) {
  Studio& studio = sharedStudio();
  auto* screen = new studio::StudioScreen(studio.deps());
  showToFirstFrameMs(screen, screen);
  screen->state().selectTool(conversion::StudioToolId::compress);
  screen->state().update([](studio::StudioState& s) {
    s.filePath = QStringLiteral("/nonexistent/clip.mp4");
    s.fileBytes = 150LL * 1024 * 1024;
    conversion::MediaInfo info;
    info.width = 1920;
    info.height = 1080;
    info.videoPresent = true;
    info.audioPresent = true;
    info.channels = 2;
    info.duration = std::chrono::milliseconds(60000);
    s.info = info;
  });
  screen->repaint();
  settle();
  static constexpr studio::CompressLevel kLevels[] = {studio::CompressLevel::light, studio::CompressLevel::strong,
                                                      studio::CompressLevel::balanced};
  int step = 0;
  double worst = 0;
  for (auto _ : state) {
    const studio::CompressLevel level = kLevels[step++ % 3];
    QElapsedTimer clock;
    clock.start();
    screen->state().update([level](studio::StudioState& s) { s.compressLevel = level; });
    settle();
    const double seconds = clock.nsecsElapsed() / 1e9;
    worst = std::max(worst, seconds * 1000);
    state.SetIterationTime(seconds);
  }
  state.counters["worst_ms"] = worst;
  delete screen;
  settle();
}
BENCHMARK(BM_StudioPanelRebuildAfterSetting)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

// The trim range's start thumb dragged in the studio's own window (a minute's 1080p clip whose open
// fails at once), one pointer move per iteration until every repaint it left is done, counting the
// screen's widgets painted outside the trim panel (goal 0) and the worst frame (goal 8 ms).
void BM_StudioDragTrimRangeInTheWindow(benchmark::State& state) {
  Studio& studio = sharedStudio();
  auto* screen = new studio::StudioScreen(studio.deps());
  showToFirstFrameMs(screen, screen);
  screen->state().selectTool(conversion::StudioToolId::trim);
  screen->state().update([](studio::StudioState& s) {
    s.filePath = QStringLiteral("/nonexistent/clip.mp4");
    s.fileBytes = 150LL * 1024 * 1024;
    conversion::MediaInfo info;
    info.width = 1920;
    info.height = 1080;
    info.videoPresent = true;
    info.audioPresent = true;
    info.duration = std::chrono::milliseconds(60000);
    s.info = info;
    s.trimStartMs = 10000;
    s.trimEndMs = 50000;
  });
  download_views::RangeSlider* range = screen->trimPanels() ? screen->trimPanels()->range() : nullptr;
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 20000 && !(range && range->isVisible() && range->width() > 200)) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!range && screen->trimPanels()) range = screen->trimPanels()->range();
  }
  if (!range || !range->isVisible()) {
    delete screen;
    return state.SkipWithError("the trim range is not shown");
  }
  struct OutsidePaints : QObject {
    QWidget* panel = nullptr;
    std::set<QWidget*> widgets;
    int paints = 0;
    int move = 0;
    bool eventFilter(QObject* object, QEvent* event) override {
      auto* widget = qobject_cast<QWidget*>(object);
      if (event->type() != QEvent::Paint || !widget || widget->window() != panel->window() || widget == panel ||
          panel->isAncestorOf(widget) || widget->isAncestorOf(panel))
        return false;
      ++paints;
      if (widgets.insert(widget).second && std::getenv("STUDIO_BENCH_PAINTS")) {
        const QRect box = static_cast<QPaintEvent*>(event)->rect();
        std::fprintf(stderr, "outside the panel at move %d: %s %s (%d,%d %dx%d)\n", move, widget->metaObject()->className(),
                     qPrintable(widget->objectName()), box.x(), box.y(), box.width(), box.height());
      }
      return false;
    }
  } outside;
  outside.panel = screen->trimPanels();
  const auto send = [range](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, range->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(range, &event);
  };
  // The frame the setup left pending is drawn first (the window updates on a timer, which one
  // round of events may not reach): the moves count only what they paint themselves.
  screen->repaint();
  settle();
  QPointF at = range->startThumb()->geometry().center();
  send(QEvent::MouseButtonPress, at, Qt::LeftButton);
  settle();
  screen->repaint();
  qApp->installEventFilter(&outside);
  int moves = 0;
  double worst = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    at += QPointF((moves++ % 20 < 10) ? 2 : -2, 0);
    outside.move = moves;
    send(QEvent::MouseMove, at, Qt::LeftButton);
    settle();
    const double seconds = clock.nsecsElapsed() / 1e9;
    worst = std::max(worst, seconds * 1000);
    state.SetIterationTime(seconds);
  }
  qApp->removeEventFilter(&outside);
  send(QEvent::MouseButtonRelease, at, Qt::NoButton);
  state.counters["worst_ms"] = worst;
  state.counters["outside_widgets_painted"] = double(outside.widgets.size());
  state.counters["outside_paints_per_move"] = moves ? double(outside.paints) / moves : 0;
  delete screen;
  settle();
}
BENCHMARK(BM_StudioDragTrimRangeInTheWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);

// The longest single stretch of the main thread while 100 dropped files join the batch list.
void BM_StudioDrop100OnBatchList(benchmark::State& state) {
  Studio& studio = sharedStudio();
  QStringList paths;
  for (int i = 0; i < 100; ++i) {
    const QString path = studio.dir.filePath(QStringLiteral("clip_%1.mp4").arg(i, 3, 10, QLatin1Char('0')));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write("x");
    paths.append(path);
  }
  auto* screen = new studio::StudioScreen(studio.deps());
  showToFirstFrameMs(screen, screen);
  screen->state().setBatchMode(true);
  settle();
  for (auto _ : state) {
    screen->state().update([](studio::StudioState& s) { s.batchPaths.clear(); });
    screen->state().clearFile();
    settle();
    qint64 longest = 0;
    QElapsedTimer clock;
    clock.start();
    screen->batchList()->pathsDropped(paths);
    longest = std::max(longest, clock.nsecsElapsed());
    for (int round = 0; round < 20; ++round) {
      clock.restart();
      settle();
      longest = std::max(longest, clock.nsecsElapsed());
    }
    state.SetIterationTime(longest / 1e9);
  }
  delete screen;
  settle();
}
BENCHMARK(BM_StudioDrop100OnBatchList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// One file of about 1.1 GiB of raw 1080p frames, made once per build folder.
QString bigFile() {
  static const QString path = [] {
    const QString folder = QDir::tempPath() + QStringLiteral("/studio-bench-media");
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/raw_1080p.mkv");
    if (QFileInfo(file).size() < (1LL << 30)) {
      QProcess ffmpeg;
      ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                                              QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                              QStringLiteral("testsrc2=size=1920x1080:rate=25"), QStringLiteral("-frames:v"),
                                              QStringLiteral("360"), QStringLiteral("-c:v"), QStringLiteral("rawvideo"),
                                              QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), file});
      ffmpeg.waitForFinished(600000);
    }
    return file;
  }();
  return path;
}

void BM_BareFfprobeOf1GiB(benchmark::State& state) {
  benchApplication();
  const QString file = bigFile();
  for (auto _ : state) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
                                            QStringLiteral("-show_format"), QStringLiteral("-of"), QStringLiteral("json"), file});
    probe.waitForFinished(60000);
    benchmark::DoNotOptimize(probe.readAllStandardOutput());
  }
}
BENCHMARK(BM_BareFfprobeOf1GiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_StudioFactsOf1GiB(benchmark::State& state) {
  Studio& studio = sharedStudio();
  const QString file = bigFile();
  auto* screen = new studio::StudioScreen(studio.deps());
  showToFirstFrameMs(screen, screen);
  for (auto _ : state) {
    screen->state().clearFile();
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<void> loading = screen->state().setFile(file);
    while (!(screen->state().state().info && !screen->state().state().probing) && clock.elapsed() < 60000) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    // Until the facts are drawn.
    screen->fileZone()->repaint();
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    QCoro::waitFor(loading);
  }
  delete screen;
  settle();
}
BENCHMARK(BM_StudioFactsOf1GiB)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
