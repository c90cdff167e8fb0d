// The studio's job library over 10,000 jobs in a real database and the real queue, under a real X
// server: its first paint against a bare list of 10,000 strings, one search keystroke until the
// list is drawn again, the model's work for a progress tick of the 4 running jobs (and how many
// rows that tick repaints), and the heap the library takes per row.

#include "app/startup/local_time_zone.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/queries/conversion_job_queries.h"
#include "core/database/query_executor.h"
#include "core/process/one_shot.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/studio/ui/studio_library.h"
#include "features/studio/ui/studio_outputs.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QStringListModel>
#include <QtCore/QTemporaryDir>
#include <QtGui/QKeyEvent>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <optional>

namespace {

using namespace app;

// Times views of a desktop library widget with wall clocks and reports them to Google Benchmark by
// hand, so setup and teardown stay out of the figures. The library benches share one set of jobs,
// built on first use and kept until the process ends, while each makes its own view. Coroutines
// are run to their end on nested event loops, and painting is seen through event filters while the
// Qt event queue is pumped. The search text and selection are shared too, so a bench that changes
// them must put them back before the next one runs.
constexpr int kJobs = 10'000;

// QApplication keeps references to argc and argv, so they are statics that live as long as it
// does. The object is never deleted.
QApplication& libraryBenchApplication() {
  static int argc = 1;
  static char name[] = "studio_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    // Another of the studio's benches may have made it first.
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
    core::pinLocalTimeZone();
    auto* created = new QApplication(argc, argv);
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    return created;
  }();
  return *application;
}

// Runs the task to its end on a nested event loop and returns its value. The runner coroutine
// holds references to `out` and `loop`, so both are declared before `running` and outlive it.
template <typename T>
T runLibraryTask(QCoro::Task<T> task) {
  std::optional<T> out;
  QEventLoop loop;
  auto runner = [](QCoro::Task<T> inner, std::optional<T>& value, QEventLoop& done) -> QCoro::Task<> {
    value.emplace(co_await std::move(inner));
    done.quit();
  };
  QCoro::Task<> running = runner(std::move(task), out, loop);
  // A task that never suspends has filled `out` by now. Its quit() came before exec() and has no
  // effect on a loop started later, so entering the loop then would block forever.
  if (!out) loop.exec();
  return std::move(*out);
}

// The same for a task without a value: a flag tells whether it ended before the loop was needed.
void runLibraryTask(QCoro::Task<void> task) {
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

// Handles what is pending now and returns without waiting for more, so callers that need a later
// event must call it repeatedly.
void drain() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// The paints a widget gets and the region they cover.
class PaintWatch final : public QObject {
 public:
  int paints = 0;
  // In the watched widget's own coordinates. It grows with each paint until the caller clears it.
  QRegion region;
  // Runs before the widget handles the event, and returns false so that the widget still paints.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++paints;
      region += static_cast<QPaintEvent*>(event)->region();
    }
    return false;
  }
};

// 10,000 jobs of every finished status and four tools, 4 of them queued (the running ones: the
// queue's tool lookup never answers, so they stay in their preparation).
struct Library {
  // The members stand in order of dependence: the database file lies in this directory, the
  // repository uses the gate, and the queue uses the repository, database and gate, so each is
  // destroyed before what it uses.
  QTemporaryDir dir;
  core::OneShot<std::optional<QString>> never;
  std::unique_ptr<database::AppDatabase> db;
  core::ProcessWorkAdmissionGate gate;
  std::unique_ptr<conversion::ConversionRepositoryImpl> repository;
  std::unique_ptr<conversion::ConversionQueueNotifier> queue;
  studio::StudioLibraryChoices choices;
  studio::StudioSelectionNotifier selection;
  QStringList running;

  // Writes the rows first and creates the queue afterwards, so that its load finds them all. Each
  // insert is waited for in turn.
  Library() {
    db = std::make_unique<database::AppDatabase>(
        database::LazyExecutor::forFile(dir.filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
    repository = std::make_unique<conversion::ConversionRepositoryImpl>(conversion::ConversionDatasource::create(
        []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
        QPointer<core::ProcessWorkAdmissionGate>(&gate)));
    static const char* statuses[] = {"completed", "failed", "cancelled", "completed"};
    static const char* tools[] = {"Compress", "Trim", "convert", "Speed"};
    static const char* names[] = {"clip_%1.mp4", "song_%1.mp3", "loop_%1.gif", "talk_%1.webm"};
    // Job n is dated n * 600 s before this moment, so a higher number is an older job; the last,
    // 9,999, lies 5,999,400 s back, about 69 days.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString input = dir.filePath(QStringLiteral("source.mkv"));
    database::ConversionJobQueries queries(*db);
    for (int n = 0; n < kJobs; ++n) {
      // Padded to five digits, as in job-00042, so that ids sort as text in the order of their
      // numbers.
      const QString id = QStringLiteral("job-%1").arg(n, 5, 10, QLatin1Char('0'));
      const QString file = QString::fromLatin1(names[n % 4]).arg(n);
      const bool queued = n < 4;
      if (queued) running.append(id);
      database::ConversionJobsCompanion others;
      // Status and file name both follow n % 4, so a tool chosen that way would always come with
      // the same status. Going through n % 7 breaks the tie: n = 4, 5, 6, 7 give tools 0, 1, 2, 0,
      // and the combinations repeat only after 28 jobs.
      others.presetName = QString::fromLatin1(tools[n % 7 % 4]);
      (void)runLibraryTask(queries.insertConversionJob(database::ConversionJobsCompanion::insert(
          id, input, dir.filePath(file), QStringLiteral("source.mkv"), file,
          queued ? QStringLiteral("queued") : QString::fromLatin1(statuses[n % 4]), QStringLiteral("{}"),
          QDateTime::fromSecsSinceEpoch(now - qint64(n) * 600), std::move(others))));
    }
    conversion::ConversionToolAccess access;
    core::OneShot<std::optional<QString>> wait = never;
    // A lambda's captures live in the closure and not in the coroutine's frame, so the closure
    // must stay alive while a call is suspended on `wait`.
    access.ffmpegPath = [wait]() -> QCoro::Task<std::optional<QString>> { co_return co_await wait.wait(); };
    access.repairFfmpeg = []() -> QCoro::Task<bool> { co_return false; };
    queue = std::make_unique<conversion::ConversionQueueNotifier>(*repository, *db, std::move(access), gate,
                                                                  [] { return false; }, [] {});
    // Without this wait a view could be built before the rows have arrived.
    runLibraryTask(queue->waitUntilLoaded());
  }

  // Each view gets pointers to the same choices and selection, so a search left by one view is
  // still set for the next.
  std::unique_ptr<studio::StudioLibrary> make() {
    studio::StudioLibraryDependencies deps;
    deps.queue = queue.get();
    deps.choices = &choices;
    deps.selection = &selection;
    deps.brand = core::Brand::tarnu;
    return std::make_unique<studio::StudioLibrary>(std::move(deps));
  }
};

// The application must exist before the constructor runs its event loops. The first caller pays
// for all the inserts, so call this outside the timed part.
Library& sharedLibrary() {
  static Library* library = [] {
    libraryBenchApplication();
    return new Library;
  }();
  return *library;
}

// From show() to the first paint of `painted`.
double firstPaintMs(QWidget* shown, QWidget* painted) {
  PaintWatch watch;
  painted->installEventFilter(&watch);
  QElapsedTimer clock;
  clock.start();
  shown->resize(900, 700);
  shown->show();
  while (watch.paints == 0 && clock.elapsed() < 5000) drain();
  // The wait ends after 5 s even without a paint, so a view that never paints shows up as about
  // 5,000 ms instead of hanging the run.
  const double ms = clock.nsecsElapsed() / 1e6;
  painted->removeEventFilter(&watch);
  return ms;
}

void BM_BareListOf10000StringsFirstPaint(benchmark::State& state) {
  libraryBenchApplication();
  QStringList names;
  for (int i = 0; i < kJobs; ++i) names.append(QStringLiteral("clip_%1.mp4").arg(i));
  for (auto _ : state) {
    auto* list = new QListView;
    auto* model = new QStringListModel(names, list);
    list->setModel(model);
    // Google Benchmark takes seconds: 12.5 ms is passed as 0.0125.
    state.SetIterationTime(firstPaintMs(list, list->viewport()) / 1000.0);
    // The model is a child of the list and goes with it.
    delete list;
    drain();
  }
}
BENCHMARK(BM_BareListOf10000StringsFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Made and shown as the studio shows it: the rows built from the queue, then the first paint.
void BM_StudioLibraryOf10000JobsFirstPaint(benchmark::State& state) {
  Library& library = sharedLibrary();
  for (auto _ : state) {
    // Started before make(), so building the rows is part of the time; the value firstPaintMs
    // returns is not used here.
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<studio::StudioLibrary> view = library.make();
    firstPaintMs(view.get(), view->list()->viewport());
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    state.counters["rows"] = view->model().rowCount();
    view.reset();
    drain();
  }
}
BENCHMARK(BM_StudioLibraryOf10000JobsFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// One key typed into the search (cycling through "clip" and back out of it) until the list is drawn again.
void BM_StudioLibrarySearchKeystroke(benchmark::State& state) {
  Library& library = sharedLibrary();
  std::unique_ptr<studio::StudioLibrary> view = library.make();
  // The first paint is done ahead of the loop so that no keystroke is charged for it.
  firstPaintMs(view.get(), view->list()->viewport());
  QLineEdit* search = view->searchField();
  search->setFocus();
  drain();
  const QString word = QStringLiteral("clip");
  int step = 0;
  for (auto _ : state) {
    // Steps 0 to 3 type c, l, i, p and steps 4 to 7 delete them again. The 4 below must match the
    // length of `word`, which is indexed only while typing.
    const int at = step++ % 8;
    const bool typing = at < 4;
    // For 'l' this is Key_A + 11, which is Key_L; it holds only for lowercase a to z.
    const int key = typing ? Qt::Key_A + (word.at(at).unicode() - 'a') : Qt::Key_Backspace;
    const QString text = typing ? QString(word.at(at)) : QString();
    QElapsedTimer clock;
    clock.start();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    // sendEvent returns after the field has handled the key, so that work is timed along with the
    // repaint that drain() runs.
    QApplication::sendEvent(search, &press);
    QApplication::sendEvent(search, &release);
    drain();
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
  }
  // 400 keystrokes are 50 whole cycles of 8, so the field is empty again when this is read.
  state.counters["shown_jobs"] = view->model().visibleJobCount();
  view.reset();
  // Cleared after the view is gone, so that later benches start from an unfiltered list.
  library.choices.setSearch(QString());
  drain();
}
BENCHMARK(BM_StudioLibrarySearchKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);

// A progress tick of the 4 running jobs: the model's work for the queue's four row changes, and
// the rows the next frame repaints.
void BM_StudioLibraryProgressTickOf4Jobs(benchmark::State& state) {
  Library& library = sharedLibrary();
  std::unique_ptr<studio::StudioLibrary> view = library.make();
  firstPaintMs(view.get(), view->list()->viewport());
  drain();
  studio::StudioLibraryModel& model = view->model();
  int changes = 0;
  // Connected after the first paint, so changes made while the view was being built are not
  // counted.
  QObject::connect(&model, &QAbstractItemModel::dataChanged, &model, [&changes] { ++changes; });
  PaintWatch watch;
  view->list()->viewport()->installEventFilter(&watch);
  double repaintedRows = 0;
  int ticks = 0;
  for (auto _ : state) {
    // Emptied for each tick, or rows painted in earlier ticks would be counted again.
    watch.region = QRegion();
    QElapsedTimer clock;
    clock.start();
    // Emits the queue's own signal without changing any job. The time is taken before drain(), so
    // it leaves out the repaint.
    for (const QString& id : std::as_const(library.running)) Q_EMIT library.queue->jobChanged(id);
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    drain();
    int rows = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
      // visualRect() is in viewport coordinates, as is the region, because the filter sits on the
      // viewport. A row that is only partly repainted counts as one.
      const QRect rect = view->list()->visualRect(model.index(row));
      if (!rect.isEmpty() && watch.region.intersects(rect)) ++rows;
    }
    repaintedRows += rows;
    ++ticks;
  }
  view->list()->viewport()->removeEventFilter(&watch);
  state.counters["row_changes_per_tick"] = ticks ? double(changes) / ticks : 0;
  state.counters["repainted_rows_per_tick"] = ticks ? repaintedRows / ticks : 0;
  // The view was declared before `changes` and `watch`, so at the end of the scope it would
  // outlive them; resetting it here ends the connection while the counter still exists.
  view.reset();
  drain();
}
BENCHMARK(BM_StudioLibraryProgressTickOf4Jobs)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The heap the library holds per row once built and painted (the jobs themselves are the queue's).
void BM_StudioLibraryHeapPerRow(benchmark::State& state) {
  Library& library = sharedLibrary();
  for (auto _ : state) {
    drain();
    malloc_trim(0);
    // Bytes in use across the process, without freed memory that malloc keeps. Anything else
    // allocated before the second reading is counted too, hence the drain() before each reading.
    const size_t before = mallinfo2().uordblks;
    std::unique_ptr<studio::StudioLibrary> view = library.make();
    firstPaintMs(view.get(), view->list()->viewport());
    drain();
    const size_t after = mallinfo2().uordblks;
    const int rows = view->model().rowCount();
    // The sizes are unsigned, so a heap that shrank would wrap to a huge number; it is reported as
    // 0. Each round overwrites the counter, so the last of the three stands, when whatever the
    // earlier rounds left allocated is already part of `before`.
    state.counters["bytes_per_row"] = rows ? double(after > before ? after - before : 0) / rows : 0;
    state.counters["rows"] = rows;
    view.reset();
    drain();
  }
}
BENCHMARK(BM_StudioLibraryHeapPerRow)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
