// The mixed batch import with 200 links under analysis: every finished analysis (released one at a
// time, as the draft session reports each entry) until the window has painted again. Goal: every
// such frame at most 16 ms, and each one repaints only the rows whose entry changed (the counter
// rows_per_frame is the most rows one frame painted, frames_over_one_row how many frames painted
// more than one row: the last of each pass, when the whole analysis ends and the window's layout
// changes). The anchor, an empty QDialog's first frame, is BM_EmptyDialogFirstFrame in the same
// executable.

#include "dialogs_bench_application.h"

#include "features/browse/public/domain/source_probe_coordinator.h"
#include "features/home/batch_import/mixed_batch_entries.h"
#include "features/home/batch_import/mixed_batch_import_dialog.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QElapsedTimer>
#include <QtCore/QSet>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <benchmark/benchmark.h>

namespace {

using namespace std::chrono_literals;

// One video per link, each answer held until the bench lets it go.
class MixedBatchBenchAdapter final : public app::browse::SourceBrowseAdapter {
 public:
  bool supports(const app::browse::SourceInputHint&) const override { return true; }
  QString adapterName() const override { return QStringLiteral("bench"); }

  QCoro::Task<app::core::Result<app::browse::SourceBrowseResult>> probe(
      app::browse::SourceBrowseRequest request) override {
    const int ticket = started++;
    while (released <= ticket) co_await QCoro::sleepFor(1ms);
    ++finished;
    app::browse::SourceBrowseResult one;
    one.platform = app::core::VideoPlatform::youtube;
    one.kind = app::browse::SourceKind::singleMedia;
    one.rawInput = request.hint.input;
    one.title = QStringLiteral("Bench video %1").arg(ticket);
    app::browse::SourceBrowseEntry entry;
    entry.platform = app::core::VideoPlatform::youtube;
    entry.id = QStringLiteral("bench%1").arg(ticket, 6, 10, QLatin1Char('0'));
    entry.rawUrl = request.hint.input;
    entry.canonicalUrl = entry.rawUrl;
    entry.title = one.title;
    one.page.entries = {entry};
    co_return app::core::Result<app::browse::SourceBrowseResult>::success(one);
  }

  int started = 0;
  int finished = 0;
  int released = 0;
};

// Counts the rows painted between two marks.
class MixedBatchCountingDelegate final : public QStyledItemDelegate {
 public:
  explicit MixedBatchCountingDelegate(QAbstractItemDelegate* inner, QObject* parent)
      : QStyledItemDelegate(parent), inner_(inner) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painted.insert(index.row());
    inner_->paint(painter, option, index);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return inner_->sizeHint(option, index);
  }

  mutable QSet<int> painted;

 private:
  QAbstractItemDelegate* inner_;
};

app::browse::SourceInputHint mixedBatchBenchHint(const QString& input) {
  app::browse::SourceInputHint hint;
  hint.input = input;
  hint.inputKind = app::browse::SourceInputKind::collection;
  hint.platform = app::core::VideoPlatform::youtube;
  hint.isProbeable = true;
  return hint;
}

void BM_MixedBatch200EntriesUnderAnalysisFrame(benchmark::State& state) {
  app::bench::configBenchApplication();
  double worst = 0;
  double total = 0;
  int frames = 0;
  int widestFrame = 0;
  int widerFrames = 0;
  for (auto _ : state) {
    auto adapter = std::make_shared<MixedBatchBenchAdapter>();
    auto factory = std::make_shared<app::browse::SourceProbeCoordinatorFactory>(
        &mixedBatchBenchHint, app::browse::SourceBrowseAdapters{adapter});
    app::home::MixedBatchImportServices services;
    services.analysis.probeCoordinatorFactory =
        [factory]() -> QCoro::Task<app::core::Result<app::home::MixedBatchImportServices::Factory>> {
      co_return app::core::Result<app::home::MixedBatchImportServices::Factory>::success(factory);
    };
    services.analysis.classify = &mixedBatchBenchHint;
    services.destination.libraryRoot = [] { return QStringLiteral("/tmp"); };
    services.destination.destinationLabel = [] { return QStringLiteral("Library"); };
    QStringList links;
    for (int at = 0; at < 200; ++at) links << QStringLiteral("https://bench.test/watch/%1").arg(at);
    auto dialog = std::make_unique<app::home::MixedBatchImportDialog>(
        links.join(QLatin1Char('\n')),
        [](app::home::MixedBatchDownloadSubmission) -> QCoro::Task<app::home::MixedBatchAcceptanceResult> {
          co_return app::home::MixedBatchAcceptanceResult{false};
        },
        [](QString) {}, services);
    dialog->resize(1040, 880);
    dialog->show();
    QElapsedTimer guard;
    guard.start();
    while ((!dialog->draft().snapshot() || adapter->started < 2) && guard.elapsed() < 5000)
      app::bench::configBenchSettle();
    auto* view = dialog->entriesView();
    auto* counting = new MixedBatchCountingDelegate(view->itemDelegate(), view);
    view->setItemDelegate(counting);
    for (int i = 0; i < 20; ++i) app::bench::configBenchSettle();
    for (int at = 0; at < 200; ++at) {
      counting->painted.clear();
      QElapsedTimer clock;
      clock.start();
      adapter->released = at + 1;
      while (adapter->finished <= at && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      // The answer reached the window; the frame ends when the loop is idle again.
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      const double ms = clock.nsecsElapsed() / 1e6;
      worst = std::max(worst, ms);
      total += ms;
      ++frames;
      widestFrame = std::max(widestFrame, int(counting->painted.size()));
      if (counting->painted.size() > 1) ++widerFrames;
    }
    state.SetIterationTime(total / std::max(1, frames) / 1000.0);
    dialog->hide();
  }
  state.counters["worst_frame_ms"] = worst;
  state.counters["mean_frame_ms"] = total / std::max(1, frames);
  state.counters["rows_per_frame"] = widestFrame;
  state.counters["frames_over_one_row"] = widerFrames;
}
BENCHMARK(BM_MixedBatch200EntriesUnderAnalysisFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
