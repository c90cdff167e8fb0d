// The execution detail dialog of the application's own home screen over an execution of 5,000
// items, each with its download (5,000 downloads in the downloads notifier), against a bare
// QTableView of the same 100 rows in the same run:
// - a page of 100 shown: from the page change until the page's rows have painted (goal: 50 ms);
// - scrolling the page of 100: one step of 120 px until painted, per frame (goal: 16 ms).
// Every figure reports its worst iteration as "worst_ms".

#include "dialogs_bench_application.h"

#include "../home/bench_home_window.h"
#include "bridge/native_bridge.h"
#include "core/database/app_database.h"
#include "core/database/table_updates.h"
#include "core/utils/detached_task.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/home/ui/execution_detail_list.h"
#include "features/home/ui/playlist_execution_detail_dialog.h"
#include "features/home/ui/playlist_execution_detail_host.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableView>

#include <chrono>
#include <memory>

namespace app::home {
namespace {

// Measures page changes and scroll steps in the real execution detail dialog and in a plain table
// of equal size. A setup object, built once on first use, fills a database in a temporary home,
// opens the dialog and brings it to pages of 100; the dialog's benchmarks then share it, so its
// page and scroll position carry over between them. A measured step installs a paint watcher,
// starts the clock, makes the change and pumps the event loop until the paint has arrived. If the
// setup fails, its error text is kept and the dialog's benchmarks skip with it, while the plain
// table's still run.
constexpr int kDetailBenchItems = 5000;
constexpr int kDetailBenchPageSize = 100;
constexpr int kDetailBenchScrollStep = 120;
const QString kDetailBenchExecution = QStringLiteral("bench-5000");

// Paints of a viewport since the last reset.
class DetailBenchPaints final : public QObject {
 public:
  // Watches from construction to destruction, so a watcher made just before a change starts with
  // `painted` false.
  explicit DetailBenchPaints(QWidget* viewport) : viewport_(viewport) { viewport->installEventFilter(this); }
  ~DetailBenchPaints() override {
    if (viewport_) viewport_->removeEventFilter(this);
  }
  bool painted = false;

 protected:
  // The flag goes up before the widget handles the event, and returning false lets it go on to
  // draw. The drawing still falls inside the measured time, because the waiting loop looks at the
  // flag only after the round of events has ended.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }

 private:
  // Becomes null if the viewport is destroyed first, which the destructor checks for.
  QPointer<QWidget> viewport_;
};

// Pumps events until `done` holds or the limit has passed, and returns whether it holds at the
// end. `done` is called once more after the loop, so it must be repeatable. The limit is checked
// between rounds only: a long event handler can overrun it.
bool detailBenchWait(const std::function<bool()>& done, int limitMs = 30000) {
  QElapsedTimer guard;
  guard.start();
  while (!done() && guard.elapsed() < limitMs) bench::configBenchSettle();
  return done();
}

class ExecutionDetailBenchSetup {
 public:
  // Never deleted, so the dialog stays usable for later benchmarks, and a failed setup is not
  // tried again.
  static ExecutionDetailBenchSetup& instance() {
    static auto* setup = new ExecutionDetailBenchSetup();
    return *setup;
  }

  // An empty error text is the only sign of success, so a step that fails has to leave a text in
  // error_. Check this before using dialog().
  bool ok() const { return error_.isEmpty(); }
  const QString& error() const { return error_; }
  PlaylistExecutionDetailDialog* dialog() const { return dialog_; }

 private:
  ExecutionDetailBenchSetup() {
    bench::configBenchApplication();
    const QString root = dir_.path();
    // Set before the native core and the home window start, so that folders they derive from these
    // variables lie in the temporary directory and not in the user's own home.
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_DATA_HOME", QDir(root).filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", QDir(root).filePath(QStringLiteral("config")).toUtf8());
    const QString downloads = QDir(root).filePath(QStringLiteral("Downloads"));
    QDir().mkpath(downloads);
    if (bridge::NativeBridge::initialize().isFailure()) {
      error_ = QStringLiteral("the native core did not load");
      return;
    }
    QFile file(QDir(root).filePath(QStringLiteral("preferences.json")));
    file.open(QIODevice::WriteOnly);
    file.write(
        R"({"tool_source_release_api_root": "http://127.0.0.1:9", "tool_source_code_hosting_root": "http://127.0.0.1:9",
                   "settings_auto_retry_enabled": false, "settings_download_path": ")" +
        downloads.toUtf8() + "\"}");
    file.close();
    const std::optional<bench::BenchHomeWindow> opened =
        bench::openBenchHomeWindow(file.fileName(), bench::openBenchTools(root), error_);
    // error_ was handed to the call above; ok() has nothing else to tell a failed opening by.
    if (!opened) return;
    container_ = opened->container;
    home_ = opened->home;
    if (!seed(downloads)) return;
    // Opening is asynchronous and goes on while the wait below pumps the event loop. The data is
    // seeded before this, so the first page already has its rows.
    core::runDetached(home_->executionDetail().open(kDetailBenchExecution), QStringLiteral("[bench]"));
    if (!detailBenchWait([this] {
          // Looked up again in each round, since the dialog does not exist at first; the null
          // check has to come before the other two.
          dialog_ = home_->window()->findChild<PlaylistExecutionDetailDialog*>();
          return dialog_ && dialog_->isVisible() && dialog_->pageLoaded();
        })) {
      error_ = QStringLiteral("the dialog did not show its first page");
      return;
    }
    dialog_->setPageSize(kDetailBenchPageSize);
    // The loaded flag alone could still speak of the page in the old size, so the item count is
    // checked as well.
    if (!detailBenchWait(
            [this] { return dialog_->pageLoaded() && dialog_->pageItems().size() == kDetailBenchPageSize; })) {
      error_ = QStringLiteral("the page of 100 did not load");
    }
  }

  bool exec(const QString& sql) {
    // Raw SQL, so the changed tables are named by hand. The same three are named for each
    // statement, whichever of them it writes. The call waits in the event loop for the result.
    const auto done = bench::awaitInLoop(container_->database().customStatement(
        sql, {},
        database::tableUpdates(database::TableUpdate::updated(QStringLiteral("playlist_execution_sessions")),
                               database::TableUpdate::updated(QStringLiteral("playlist_execution_items")),
                               database::TableUpdate::updated(QStringLiteral("downloads")))));
    if (done.isFailure()) error_ = done.toString();
    return done.isSuccess();
  }

  // The execution, its items and their downloads: finished ones (files not on disk) with a failed
  // one in ten, so that nothing starts.
  bool seed(const QString& folder) {
    const QString group = QStringLiteral("batch_") + kDetailBenchExecution;
    // 5,000 rows go in as ten INSERT statements of 500. The ids are given explicitly, 1 to 5000,
    // so that the items below can refer to them.
    for (int from = 1; from <= kDetailBenchItems; from += 500) {
      QStringList rows;
      for (int i = from; i < from + 500 && i <= kDetailBenchItems; ++i) {
        // The first arg() replaces each %1 with the id. The other three values go in together in a
        // single pass, so a percent sign in the folder's path is not taken for a marker.
        rows << QStringLiteral(
                    "(%1, 'http://127.0.0.1:9/v/%1', 'Clip %1 of the bench playlist.mp4', '%2', '%3', "
                    "'Clip %1 of the bench playlist', '%4')")
                    .arg(i)
                    .arg(folder, i % 10 == 0 ? QStringLiteral("failed") : QStringLiteral("completed"), group);
      }
      if (!exec(QStringLiteral(
                    "INSERT INTO downloads (id, url, filename, save_path, status, title, playlist_id) VALUES ") +
                rows.join(QStringLiteral(", ")))) {
        return false;
      }
    }
    if (!exec(
            QStringLiteral("INSERT INTO playlist_execution_sessions (id, source_url, title, state, selection_mode, "
                           "default_preset_json, control_intent, resolved_total, created_at, updated_at) VALUES ('%1', "
                           "'http://127.0.0.1:9/list', 'Bench playlist of 5000', 'active', 'entire_playlist', '{}', "
                           "'run', %2, 1, 1)")
                .arg(kDetailBenchExecution)
                .arg(kDetailBenchItems))) {
      return false;
    }
    // Positions and video ids count from 0, download ids from 1. For i = 9 the item is v9 at
    // position 9, with download 10; both rows say failed, since 10 is divisible by 10.
    for (int from = 0; from < kDetailBenchItems; from += 500) {
      QStringList rows;
      for (int i = from; i < from + 500 && i < kDetailBenchItems; ++i) {
        rows << QStringLiteral(
                    "('%1', 'v%2', 'http://127.0.0.1:9/v/%2', %2, '%3', %4, 'Clip %4 of the bench playlist', 1, 1)")
                    .arg(kDetailBenchExecution)
                    .arg(i)
                    .arg((i + 1) % 10 == 0 ? QStringLiteral("failed") : QStringLiteral("completed"))
                    .arg(i + 1);
      }
      if (!exec(QStringLiteral("INSERT INTO playlist_execution_items (execution_id, video_id, canonical_url, position, "
                               "state, download_id, title, created_at, updated_at) VALUES ") +
                rows.join(QStringLiteral(", ")))) {
        return false;
      }
    }
    downloads::DownloadsNotifier* notifier = container_->downloads().road().notifier().get();
    // Waits for the notifier to hold all the downloads before the dialog opens, so that their
    // loading does not run into the measured steps.
    if (!detailBenchWait([notifier] { return notifier->state().downloads.size() == kDetailBenchItems; }, 60000)) {
      error_ = QStringLiteral("the downloads notifier did not load the 5000 downloads");
      return false;
    }
    return true;
  }

  QTemporaryDir dir_;
  // These three are not created or deleted here. They are null until the window has opened and the
  // dialog has been found.
  core::AppContainer* container_ = nullptr;
  HomeScreen* home_ = nullptr;
  PlaylistExecutionDetailDialog* dialog_ = nullptr;
  QString error_;
};

// The anchor: a bare table of the same 100 rows (title, status, file name), as large as the list.
struct BareDetailTable {
  QTableView view;
  QStandardItemModel model;

  explicit BareDetailTable(QSize size, int firstRow = 1) {
    fill(firstRow);
    view.setModel(&model);
    // A default size also holds for rows added by later fill() calls. With 88 px each, 100 rows
    // make 8,800 px of content.
    view.verticalHeader()->setDefaultSectionSize(88);
    view.horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    view.resize(size);
    view.show();
    detailBenchWait([this] { return view.isVisible(); });
    bench::configBenchSettle();
  }

  // `firstRow` counts from 1, like the titles in the database: 101 gives clips 101 to 200, with
  // every tenth marked failed. clear() also drops the columns, so their count is set again.
  void fill(int firstRow) {
    model.clear();
    model.setColumnCount(3);
    for (int i = firstRow; i < firstRow + kDetailBenchPageSize; ++i) {
      model.appendRow({new QStandardItem(QStringLiteral("Clip %1 of the bench playlist").arg(i)),
                       new QStandardItem(i % 10 == 0 ? QStringLiteral("Failed") : QStringLiteral("Completed")),
                       new QStandardItem(QStringLiteral("Clip %1 of the bench playlist.mp4").arg(i))});
    }
  }
};

// Builds the whole setup if no benchmark has done so yet, even when only the plain table is run.
// The fixed size stands in when that setup failed.
QSize detailBenchListSize() {
  const ExecutionDetailBenchSetup& setup = ExecutionDetailBenchSetup::instance();
  return setup.ok() ? setup.dialog()->list()->size() : QSize(1056, 560);
}

// Pages 1 to 50 of 100 items in turn, each until its 100 rows have painted.
void BM_ExecutionDetailPageOfHundred(benchmark::State& state) {
  ExecutionDetailBenchSetup& setup = ExecutionDetailBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  PlaylistExecutionDetailDialog* dialog = setup.dialog();
  int page = dialog->page();
  double worst = 0;
  for (auto _ : state) {
    // Pages count from 0 and wrap after the last: 49 is followed by 0. Page 3 must begin with
    // video v300, which is what `first` holds.
    page = (page + 1) % (kDetailBenchItems / kDetailBenchPageSize);
    const QString first = QStringLiteral("v%1").arg(page * kDetailBenchPageSize);
    DetailBenchPaints paints(dialog->list()->viewport());
    QElapsedTimer clock;
    clock.start();
    dialog->setPage(page);
    // The old page also has 100 items and 100 rows, so the counts cannot tell the two apart; the
    // first video's id does.
    const bool shown = detailBenchWait([&] {
      return dialog->pageLoaded() && dialog->pageItems().size() == kDetailBenchPageSize &&
             dialog->pageItems().front().videoId == first &&
             dialog->list()->rows().rowCount() == kDetailBenchPageSize && paints.painted;
    });
    const double ms = clock.nsecsElapsed() / 1e6;
    if (!shown) {
      state.SkipWithError("the page did not show");
      return;
    }
    worst = std::max(worst, ms);
    // Manual time is given in seconds: 50 ms is passed as 0.05.
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_ExecutionDetailPageOfHundred)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

// The anchor's page: the bare table's model refilled with the next 100 rows, until painted.
void BM_BareTablePageOfHundred(benchmark::State& state) {
  bench::configBenchApplication();
  BareDetailTable table(detailBenchListSize());
  int page = 0;
  double worst = 0;
  for (auto _ : state) {
    page = (page + 1) % (kDetailBenchItems / kDetailBenchPageSize);
    DetailBenchPaints paints(table.view.viewport());
    QElapsedTimer clock;
    clock.start();
    // Turns the page from 0 into a first row from 1: page 1 starts at clip 101, page 49 at clip
    // 4901.
    table.fill(page * kDetailBenchPageSize + 1);
    detailBenchWait([&] { return paints.painted; }, 5000);
    const double ms = clock.nsecsElapsed() / 1e6;
    worst = std::max(worst, ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_BareTablePageOfHundred)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

// One scroll step down the page of 100 (back to the top at the end), until painted.
void scrollFrames(benchmark::State& state, QAbstractScrollArea* area) {
  QScrollBar* bar = area->verticalScrollBar();
  bar->setValue(0);
  // Lets the repaint caused by the jump to the top finish, so it is not taken for the first
  // step's.
  bench::configBenchSettle();
  double worst = 0;
  for (auto _ : state) {
    // Goes back to 0 when a full step no longer fits. With a maximum of 1000, 840 moves to 960,
    // and 960 moves to 0. The range must be at least 120, or the value stays at 0 and nothing
    // repaints.
    const int next = bar->value() + kDetailBenchScrollStep > bar->maximum() ? 0 : bar->value() + kDetailBenchScrollStep;
    DetailBenchPaints paints(area->viewport());
    QElapsedTimer clock;
    clock.start();
    bar->setValue(next);
    detailBenchWait([&] { return paints.painted; }, 5000);
    const double ms = clock.nsecsElapsed() / 1e6;
    worst = std::max(worst, ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["worst_ms"] = worst;
  // Shows whether the dialog's list and the plain table scrolled over a comparable height.
  state.counters["scroll_range_px"] = bar->maximum();
}

void BM_ExecutionDetailScrollFrame(benchmark::State& state) {
  ExecutionDetailBenchSetup& setup = ExecutionDetailBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  // Scrolls whichever page the dialog shows at this point; the setup has made sure of pages of
  // 100.
  scrollFrames(state, setup.dialog()->list());
}
BENCHMARK(BM_ExecutionDetailScrollFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

void BM_BareTableScrollFrame(benchmark::State& state) {
  bench::configBenchApplication();
  BareDetailTable table(detailBenchListSize());
  // When a view scrolls by item, its bar counts rows, and a step of 120 would exceed the 100 rows.
  // By pixel, a step is 120 px, a little over one row of 88.
  table.view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  scrollFrames(state, &table.view);
}
BENCHMARK(BM_BareTableScrollFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

}  // namespace
}  // namespace app::home
