// The effective download folder of the library brand with 2,000 collections (ten children a
// level) and the destination set to one five levels deep: one answer of the provider, from the
// collection id to its checked folder. Target: <= 5 ms.
//
// The destination popover over the same tree: from its construction to the first frame of its
// loaded tree (target <= 100 ms, read against an empty QDialog's first frame in the same run), and
// one branch expanded to its next frame (target <= 16 ms).

#include "downloads/bench_await.h"

#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "core/preferences/preference_store.h"
#include "features/library/public/ui/download_destination.h"
#include "features/library/public/ui/library_destination_popover.h"
#include "features/library/ui/library_providers.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QAbstractItemModel>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QListView>

#include <functional>
#include <memory>

#include <benchmark/benchmark.h>

namespace {

using namespace app::database;

template <typename T>
T awaitDestination(QCoro::Task<T> task) {
  return app::bench::awaitInLoop(std::move(task));
}

// `total` collections, ten children a level, under `root`; the folder of the last one made.
void seedCollections(AppDatabase& db, const QString& root, int total) {
  QDir().mkpath(root);
  for (int i = 0; i < total; ++i) {
    const QString id = QStringLiteral("col_%1").arg(i);
    const QString name = QStringLiteral("C%1").arg(i);
    const SqlValue parent = i > 0 ? SqlValue(QStringLiteral("col_%1").arg((i - 1) / 10)) : SqlValue();
    auto inserted = awaitDestination(db.customStatement(
        QStringLiteral("INSERT INTO library_collections (id, parent_id, name, name_key, sibling_position) "
                       "VALUES (?, ?, ?, ?, ?)"),
        sqlArgs(id, parent, name, name.toLower(), static_cast<qint64>(i % 10))));
    if (inserted.isFailure()) qFatal("insert failed: %s", qPrintable(inserted.exceptionOrNull()->toString()));
  }
  // The folder of the deepest collection of the last branch.
  QStringList chain;
  for (int i = total - 1; i > 0; i = (i - 1) / 10) chain.prepend(QStringLiteral("C%1").arg(i));
  chain.prepend(QStringLiteral("C0"));
  QDir().mkpath(root + QLatin1Char('/') + chain.join(QLatin1Char('/')));
}

void BM_LibraryDownloadDestination(benchmark::State& state) {
  const int total = static_cast<int>(state.range(0));
  QTemporaryDir dir;
  AppDatabase db(LazyExecutor::forFile(dir.filePath(QStringLiteral("destination.db"))));
  const QString root = dir.filePath(QStringLiteral("Library"));
  seedCollections(db, root, total);

  app::preferences::PreferenceStore::Options options;
  options.filePath = dir.filePath(QStringLiteral("preferences.json"));
  auto store = awaitDestination(app::preferences::PreferenceStore::open(options));
  if (store.isFailure()) qFatal("preferences failed");
  app::library::LibraryProviders::Dependencies dependencies;
  dependencies.database = &db;
  dependencies.preferences = store.dataOrThrow();
  dependencies.downloadPath = [root] { return root; };
  app::library::LibraryProviders providers(std::move(dependencies));
  auto committed =
      awaitDestination(providers.commitDownloadCollectionDestination(QStringLiteral("col_%1").arg(total - 1)));
  if (committed.isFailure()) qFatal("commit failed");
  auto first = awaitDestination(app::library::downloadDestinationProvider(providers, std::nullopt));
  if (first.isFailure()) qFatal("destination failed: %s", qPrintable(first.exceptionOrNull()->toString()));

  for (auto _ : state) {
    auto answer = awaitDestination(app::library::downloadDestinationProvider(providers, std::nullopt));
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_LibraryDownloadDestination)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the popover ----

void settle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// Notes a paint of the watched widget, once `counts` (when given) says it is the frame wanted.
class PaintSeen final : public QObject {
 public:
  bool painted = false;
  std::function<bool()> counts;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && (!counts || counts())) painted = true;
    return QObject::eventFilter(watched, event);
  }
};

// Spins until `done` or five seconds; false on the time-out.
template <typename Done>
bool spinUntil(Done done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 5000) return false;
    settle();
  }
  return true;
}

struct PopoverFixture {
  QTemporaryDir dir;
  std::unique_ptr<AppDatabase> db;
  std::shared_ptr<app::preferences::PreferenceStore> store;
  std::unique_ptr<app::library::LibraryProviders> providers;
  QWidget window;
  QString root;
  int total = 0;

  explicit PopoverFixture(int collections) : total(collections) {
    db = std::make_unique<AppDatabase>(LazyExecutor::forFile(dir.filePath(QStringLiteral("popover.db"))));
    root = dir.filePath(QStringLiteral("Library"));
    seedCollections(*db, root, total);
    app::preferences::PreferenceStore::Options options;
    options.filePath = dir.filePath(QStringLiteral("preferences.json"));
    auto opened = awaitDestination(app::preferences::PreferenceStore::open(options));
    if (opened.isFailure()) qFatal("preferences failed");
    store = opened.dataOrThrow();
    app::library::LibraryProviders::Dependencies dependencies;
    dependencies.database = db.get();
    dependencies.preferences = store;
    dependencies.downloadPath = [path = root] { return path; };
    providers = std::make_unique<app::library::LibraryProviders>(std::move(dependencies));
    window.resize(1100, 760);
    window.show();
    spinUntil([&] { return window.isVisible(); });
    settle();
  }

  ~PopoverFixture() {
    providers.reset();
    static_cast<void>(awaitDestination(db->close()));
  }

  app::library::LibraryDestinationServices services() {
    app::library::LibraryDestinationServices made;
    made.repository = [library = providers.get()]() -> app::library::LibraryRepository& { return library->repository(); };
    made.libraryRoot = [path = root] { return path; };
    return made;
  }

  // Anchored below the header's place, with the deepest collection as the destination.
  app::library::LibraryDestinationPopoverInputs inputs() const {
    app::library::LibraryDestinationPopoverInputs made;
    made.libraryRoot = root;
    made.anchorRect = QRect(760, 40, 180, 36);
    made.selectedCollectionId = QStringLiteral("col_%1").arg(total - 1);
    return made;
  }

  // Constructed, loaded and its tree drawn; the time that took, in seconds.
  std::pair<app::library::LibraryDestinationPopover*, double> open() {
    QElapsedTimer clock;
    clock.start();
    auto* popover = new app::library::LibraryDestinationPopover(inputs(), services(), &window);
    PaintSeen paint;
    // A frame drawn while the spinner showed does not count.
    paint.counts = [popover] { return popover->loaded(); };
    popover->tree()->viewport()->installEventFilter(&paint);
    if (!spinUntil([&] { return paint.painted; })) qFatal("the popover did not show its tree");
    const double seconds = clock.nsecsElapsed() / 1e9;
    popover->tree()->viewport()->removeEventFilter(&paint);
    return {popover, seconds};
  }
};

PopoverFixture& popoverFixture() {
  static PopoverFixture* fixture = new PopoverFixture(2000);
  return *fixture;
}

void BM_LibraryDestinationPopoverFirstFrame(benchmark::State& state) {
  PopoverFixture& fixture = popoverFixture();
  for (auto _ : state) {
    auto [popover, seconds] = fixture.open();
    state.SetIterationTime(seconds);
    if (popover->rowTexts().size() < 2) qFatal("the tree shows no collection");
    delete popover;
    settle();
  }
}
BENCHMARK(BM_LibraryDestinationPopoverFirstFrame)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

// The anchor: an empty dialog over the same window, from construction to its first frame.
void BM_LibraryDestinationEmptyDialogFirstFrame(benchmark::State& state) {
  PopoverFixture& fixture = popoverFixture();
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    auto dialog = std::make_unique<QDialog>(&fixture.window);
    PaintSeen paint;
    dialog->installEventFilter(&paint);
    dialog->show();
    if (!spinUntil([&] { return paint.painted; })) qFatal("the dialog did not draw");
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    dialog->removeEventFilter(&paint);
    dialog.reset();
    settle();
  }
}
BENCHMARK(BM_LibraryDestinationEmptyDialogFirstFrame)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

// A collapsed collection with ten children (and a hundred below them) opened, to the tree's next
// frame; closed again untimed.
void BM_LibraryDestinationPopoverExpandBranch(benchmark::State& state) {
  PopoverFixture& fixture = popoverFixture();
  auto [popover, unused] = fixture.open();
  static_cast<void>(unused);
  // C0 is the only top-level collection, open on the way to the destination; its child C2 is not.
  const QStringList texts = popover->rowTexts();
  int row = -1;
  for (int i = 0; i < texts.size(); ++i) {
    if (texts.at(i).trimmed() == QStringLiteral("C2")) row = i;
  }
  if (row < 0) qFatal("no collapsed branch");
  for (auto _ : state) {
    PaintSeen paint;
    popover->tree()->viewport()->installEventFilter(&paint);
    QElapsedTimer clock;
    clock.start();
    popover->toggleRow(row);
    if (!spinUntil([&] { return paint.painted; })) qFatal("no frame after the toggle");
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    popover->tree()->viewport()->removeEventFilter(&paint);
    if (!popover->expanded().contains(QStringLiteral("col_2"))) qFatal("the branch did not open");
    popover->toggleRow(row);
    settle();
  }
  delete popover;
  settle();
}
BENCHMARK(BM_LibraryDestinationPopoverExpandBranch)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
