// The download manager region over 10,000 downloads of the application's container (a seeded
// database file, the real notifier, filter state and filtered list), in a shown window:
// - BM_ManagerSearchKeystroke: one more character typed into the opened search field until the list
//   has re-filtered and the viewport painted again (a key that leaves the rows as they were: until
//   re-filtered), with a quick typist's 40 ms between keys; goal 16 ms. MANAGER_BENCH_KEYS=1 prints
//   each key's time.
// - BM_ManagerOpenFilterPanel: the filter toggle pressed until the open panel painted; goal 50 ms.
// - BM_ManagerSwitchTab: a list tab chosen until the list painted again; goal 50 ms.
// - BM_ManagerRowWrite: one stored download renamed (a write that changes what a row shows, as a
//   status change or arriving metadata does) until the list's model told its rows of the change;
//   the app's time on the way (reading the list again, the notifier, the filtered list, the
//   region), with no goal of its own: each such write costs the interface this much.

#include "app/di/app_container.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "core/preferences/preference_store.h"
#include "core/tools/binary_manager.h"
#include "features/download_views/list/filtered_downloads.h"
#include "features/download_views/manager/download_manager_region.h"
#include "features/download_views/manager/manager_body.h"
#include "features/download_views/manager/manager_toolbar.h"
#include "features/download_views/manager/manager_widgets.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/public/queue/playlist_library_providers.h"
#include "features/player/playback_services.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "support/download_history_seed.h"

#include "../downloads/bench_await.h"

#include <benchmark/benchmark.h>

#include <QtCore/QAbstractItemModel>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace app;
using namespace app::downloads;
using namespace app::download_views;

class ManagerBenchPolicy final : public reporting::TelemetrySwitchPolicy {
 public:
  bool crashReportsEnabled() const override { return false; }
  bool usageEnabled() const override { return false; }
  void setSwitches(std::optional<bool>, std::optional<bool>) override {}
};
class ManagerBenchNoStore final : public reporting::TelemetrySwitchStore {
 public:
  QCoro::Task<core::Result<void>> setUsageEnabled(bool) override { co_return core::Result<void>::success(); }
  QCoro::Task<core::Result<void>> setCrashReportsEnabled(bool) override { co_return core::Result<void>::success(); }
};
class ManagerBenchSink final : public core::AppProxySink {
 public:
  void useAppProxy(const std::optional<QString>&) override {}
};

void managerPump(int ms) {
  const QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class ManagerPaintCounter final : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

struct ManagerBench {
  QTemporaryDir dir;
  std::unique_ptr<core::AppContainer> container;
  std::unique_ptr<manager::DownloadManagerRegion> region;
  ManagerPaintCounter counter;

  ManagerBench() {
    QFile file(dir.filePath(QStringLiteral("preferences.json")));
    if (!file.open(QIODevice::WriteOnly)) qFatal("no preferences file");
    file.write(R"({"settings_download_path": ")" + dir.path().toUtf8() + R"("})");
    file.close();
    preferences::PreferenceStore::Options options;
    options.filePath = dir.filePath(QStringLiteral("preferences.json"));
    core::AppContainer::Inputs inputs;
    inputs.preferences = bench::awaitInLoop(preferences::PreferenceStore::open(options)).dataOrThrow();
    inputs.telemetryPolicy = std::make_shared<ManagerBenchPolicy>();
    inputs.telemetryStore = std::make_shared<ManagerBenchNoStore>();
    inputs.proxySink = std::make_shared<ManagerBenchSink>();
    core::AppContainer::Overrides overrides;
    overrides.secureStorage = std::make_shared<core::InMemorySecureStorage>();
    overrides.databaseExecutor =
        database::LazyExecutor::forFile(dir.filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess);
    auto created = core::AppContainer::create(inputs, overrides);
    if (created.isFailure()) qFatal("no container: %s", qPrintable(created.toString()));
    container = std::move(created).dataOrThrow();
    while (!container->settings().notifier().isLoaded()) managerPump(5);
    static_cast<void>(bench::awaitInLoop(container->tools().binaryManager().initialize()));
    testing::DownloadHistorySeedOptions seed;
    seed.downloads = 10000;
    seed.executions = 0;
    seed.now = QDateTime::currentDateTimeUtc();
    // The seed's unfinished and paused downloads end completed, failed or cancelled instead: the
    // start-up recovery visits those (and fails the gallery rows it cannot replay) and the queue
    // takes up the rest, each write reading the whole list again. That is the queue's cost, not
    // the search's, and it would spread over minutes of the measurement.
    testing::DownloadHistorySeed plan = testing::planDownloadHistorySeed(seed);
    static const QStringList kFinished{QStringLiteral("completed"), QStringLiteral("failed"),
                                       QStringLiteral("cancelled")};
    int unfinished = 0;
    for (testing::HistorySeedDownload& download : plan.downloads) {
      if (!kFinished.contains(download.status)) download.status = kFinished.at(unfinished++ % kFinished.size());
    }
    if (bench::awaitInLoop(testing::writeDownloadHistorySeed(container->database(), std::move(plan))).isFailure()) {
      qFatal("seeding failed");
    }
    DownloadsQueueServices& road = container->downloads().road();
    std::shared_ptr<DownloadsNotifier> notifier = road.notifier();
    // The seed's rows are all visible downloads (a few of its kinds the list hides).
    const QDeadlineTimer deadline(60000);
    while (notifier->state().downloads.size() < 9000 && !deadline.hasExpired()) managerPump(10);
    if (notifier->state().downloads.size() < 9000) {
      qFatal("the downloads did not load: %lld", static_cast<long long>(notifier->state().downloads.size()));
    }
    // The timings start once the start-up recovery has visited the unfinished rows and its
    // writes have been read.
    bench::awaitInLoop(notifier->startupRecovered());
    QElapsedTimer quiet;
    quiet.start();
    const QMetaObject::Connection settling =
        QObject::connect(notifier.get(), &DownloadsNotifier::changed, [&quiet] { quiet.restart(); });
    const QDeadlineTimer settled(20000);
    while (quiet.elapsed() < 1500 && !settled.hasExpired()) managerPump(20);
    QObject::disconnect(settling);

    manager::DownloadManagerSources sources;
    sources.list.downloads = notifier;
    sources.list.selection = &road.lists().batchSelectionProvider();
    sources.filtering.filter = &container->downloads().filter();
    sources.filtering.filtered = &container->downloads().filtered();
    sources.playlists.library = road.lists().playlistLibraryProvider();
    sources.playlists.userPlaylists = road.lists().userPlaylistsProvider();
    sources.playlists.memberships = road.lists().userPlaylistMembershipsProvider();
    sources.playlists.activePlaylist = road.lists().activePlaylistContextProvider();
    sources.playlists.repository = road.repository()->rows();
    sources.playlists.playbackQueue = &container->player().playback().queue();
    region = std::make_unique<manager::DownloadManagerRegion>(sources, core::BrandConfig::resolve(core::Brand::tarnu));
    region->resize(1280, 860);
    region->show();
    region->body()->list()->view().viewport()->installEventFilter(&counter);
    managerPump(500);
  }

  // The change, then the event loop until the list's viewport painted again; milliseconds. With
  // `listed`, a change that left the list's rows as they were (the model said nothing) has nothing
  // to repaint and ends with the change itself; work it left to the event loop is billed to the
  // next change.
  template <typename Change>
  double untilPainted(Change change, QWidget* painted = nullptr, bool listed = false) {
    if (painted) painted->installEventFilter(&counter);
    const int before = counter.paints;
    int changes = 0;
    QList<QMetaObject::Connection> heard;
    if (listed) {
      QAbstractItemModel* model = &region->body()->list()->model();
      const auto count = [&changes] { ++changes; };
      heard = {QObject::connect(model, &QAbstractItemModel::layoutChanged, count),
               QObject::connect(model, &QAbstractItemModel::rowsInserted, count),
               QObject::connect(model, &QAbstractItemModel::rowsRemoved, count),
               QObject::connect(model, &QAbstractItemModel::rowsMoved, count),
               QObject::connect(model, &QAbstractItemModel::dataChanged, count),
               QObject::connect(model, &QAbstractItemModel::modelReset, count)};
    }
    QElapsedTimer timer;
    timer.start();
    change();
    for (const QMetaObject::Connection& connection : heard) QObject::disconnect(connection);
    const bool unchanged = listed && changes == 0;
    while (!unchanged && counter.paints == before && timer.elapsed() < 5000)
      QCoreApplication::processEvents(QEventLoop::AllEvents);
    const double ms = timer.nsecsElapsed() / 1e6;
    if (painted) painted->removeEventFilter(&counter);
    return ms;
  }
};

ManagerBench& managerBench() {
  static ManagerBench* bench = new ManagerBench;
  return *bench;
}

void BM_ManagerSearchKeystroke(benchmark::State& state) {
  ManagerBench& b = managerBench();
  // The toolbar's collapsible search, opened as a user opens it, typed into through its own field.
  b.region->openSearch();
  managerPump(300);
  auto* edit = b.region->searchField().widget()->findChild<QLineEdit*>();
  if (edit == nullptr) {
    state.SkipWithError("the search has no field");
    return;
  }
  const QString word = QStringLiteral("clip_12");
  int at = 0;
  double worst = 0;
  double filtering = 0;
  double refreshing = 0;
  for (auto _ : state) {
    // Typing the word a key at a time, then clearing it (all selected, one backspace), over and over.
    const bool typing = at < word.size();
    const QChar key = typing ? word.at(at) : QChar();
    at = typing ? at + 1 : 0;
    const double ms = b.untilPainted([&] {
      // The filter state and the filtered list follow the key at once; the region redraws after.
      QElapsedTimer filter;
      filter.start();
      if (!typing) edit->selectAll();
      QKeyEvent press(QEvent::KeyPress, typing ? 0 : int(Qt::Key_Backspace), Qt::NoModifier,
                      typing ? QString(key) : QString());
      QApplication::sendEvent(edit, &press);
      filtering += filter.nsecsElapsed() / 1e6;
      QElapsedTimer redraw;
      redraw.start();
      b.region->refreshNow();
      refreshing += redraw.nsecsElapsed() / 1e6;
    }, nullptr, true);
    worst = std::max(worst, ms);
    if (std::getenv("MANAGER_BENCH_KEYS")) std::fprintf(stderr, "key %d: %.2f ms\n", at, ms);
    state.SetIterationTime(ms / 1000.0);
    // A quick typist's pause between two keys; what the event loop does in it is not timed.
    managerPump(40);
  }
  state.counters["keystroke_max_ms"] = worst;
  state.counters["filtered_list_ms"] = filtering / static_cast<double>(state.iterations());
  // The region's refresh, the list's composition of the new entries included.
  state.counters["region_refresh_ms"] = refreshing / static_cast<double>(state.iterations());
  b.region->searchField().setText({});
  managerPump(50);
}
BENCHMARK(BM_ManagerSearchKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_ManagerOpenFilterPanel(benchmark::State& state) {
  ManagerBench& b = managerBench();
  for (auto _ : state) {
    const double ms = b.untilPainted([&] { b.region->toolbar()->filterToggle()->click(); }, b.region->filterPanel());
    state.SetIterationTime(ms / 1000.0);
    b.region->navigation().closeFilterDrawer();
    // Until the panel has closed, so that each opening starts from closed.
    managerPump(260);
  }
}
BENCHMARK(BM_ManagerOpenFilterPanel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_ManagerSwitchTab(benchmark::State& state) {
  ManagerBench& b = managerBench();
  const FilterTab tabs[] = {FilterTab::video, FilterTab::audio, FilterTab::all};
  int i = 0;
  for (auto _ : state) {
    const FilterTab tab = tabs[i++ % 3];
    const double ms = b.untilPainted([&] { b.region->navigation().selectListTab(tab); });
    state.SetIterationTime(ms / 1000.0);
    // A click's pace: the tab's selection bar has finished fading in.
    managerPump(320);
  }
}
BENCHMARK(BM_ManagerSwitchTab)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_ManagerRowWrite(benchmark::State& state) {
  ManagerBench& b = managerBench();
  std::shared_ptr<DownloadRepository> repository = b.container->downloads().road().repository();
  const qint64 id = b.container->downloads().road().notifier()->state().downloads.at(3).id;
  QAbstractItemModel* model = &b.region->body()->list()->model();
  int round = 0;
  for (auto _ : state) {
    bool told = false;
    const QMetaObject::Connection heard =
        QObject::connect(model, &QAbstractItemModel::dataChanged, [&told] { told = true; });
    QElapsedTimer timer;
    timer.start();
    const QString title = QStringLiteral("Renamed %1").arg(++round);
    static_cast<void>(bench::awaitInLoop(repository->rows()->updateDownloadMetadata(id, title)));
    while (!told && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents);
    state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    QObject::disconnect(heard);
    managerPump(40);
  }
}
BENCHMARK(BM_ManagerRowWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
