// Executions in the downloads list.
// - BM_ExecutionProjection: splitting 10,000 downloads and 500 execution sessions into ordinary
//   downloads, group sessions, item sessions and each execution's downloads; goal 5 ms.
// - BM_ExecutionsListScroll / BM_BareListScroll: the list of 10,000 downloads and 50 executions
//   (group rows with their downloads, item rows with and without one) scrolled top to bottom a
//   page at a time, each frame the scroll step and the repaint of the new page, against a bare
//   QListView of as many rows in the same run; counters "frame_p50_ms", "frame_p99_ms",
//   "frame_max_ms"; goal 16 ms for every frame. Run under Xvfb for real window frames.
// No picture reaches the network: thumbnails and sources point at a closed port.

#include "features/download_views/list/downloads_list.h"
#include "features/download_views/public/list/execution_projection.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QStringListModel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

using namespace app::downloads;
using namespace app::download_views;
using app::executions::PlaylistExecutionHistorySummary;
using app::executions::PlaylistExecutionSession;
using app::executions::PlaylistExecutionState;

constexpr int kDownloads = 10000;
constexpr int kWidth = 1280;
constexpr int kHeight = 900;

PlaylistExecutionSession benchSession(int i, bool item, PlaylistExecutionState state) {
  PlaylistExecutionSession s;
  s.id = QStringLiteral("bench-execution-%1").arg(i);
  s.title = QStringLiteral("Execution %1 of the bench").arg(i);
  s.sourceKind = QStringLiteral("source_batch");
  s.sourceUrl = QStringLiteral("http://127.0.0.1:9/list/%1").arg(i);
  s.sourcePlatform = QStringLiteral("youtube");
  s.thumbnail = QStringLiteral("http://127.0.0.1:9/thumb/e%1.jpg").arg(i);
  s.state = state;
  s.resolvedTotal = 20;
  s.historyProjection = item ? QStringLiteral("item") : QStringLiteral("group");
  s.createdAt = QDateTime(QDate(2026, 6, 17), QTime(12, 0), Qt::UTC).addSecs(-i);
  return s;
}

// `sessions` executions: a third items, the rest groups; downloads in blocks of 20 per group and
// one per every second item; the rest plain.
struct ExecutionsBenchData {
  QList<PlaylistExecutionSession> sessions;
  QList<DownloadEntity> downloads;
  QList<DownloadRef> refs;
  QHash<QString, PlaylistExecutionHistorySummary> summaries;
  QStringList strings;

  explicit ExecutionsBenchData(int count) {
    const PlaylistExecutionState states[] = {PlaylistExecutionState::active, PlaylistExecutionState::completed,
                                             PlaylistExecutionState::completedWithErrors,
                                             PlaylistExecutionState::queueing, PlaylistExecutionState::failed};
    for (int i = 0; i < count; ++i) sessions.append(benchSession(i, i % 3 == 0, states[i % 5]));
    downloads.reserve(kDownloads);
    int next = 0;
    auto add = [&](const std::optional<QString>& group) {
      DownloadEntity d;
      d.id = ++next;
      d.title = QStringLiteral("Download %1 of the bench list").arg(d.id);
      d.filename = QStringLiteral("download %1.mp4").arg(d.id);
      d.url = QStringLiteral("http://127.0.0.1:9/v/%1").arg(d.id);
      d.status = d.id % 7 == 0 ? DownloadStatus::failed : DownloadStatus::completed;
      d.totalBytes = 1024 * 1024;
      d.downloadedBytes = d.totalBytes;
      d.playlistId = group;
      d.createdAt = QDateTime(QDate(2026, 6, 17), QTime(12, 0), Qt::UTC).addSecs(-d.id);
      downloads.append(std::move(d));
    };
    for (int i = 0; i < count; ++i) {
      const PlaylistExecutionSession& s = sessions[i];
      const int members = s.projectsAsHistoryItem() ? (i % 2 == 0 ? 1 : 0) : 20;
      for (int m = 0; m < members && downloads.size() < kDownloads; ++m) add(s.downloadGroupId());
      PlaylistExecutionHistorySummary summary;
      summary.itemCount = s.projectsAsHistoryItem() ? 1 : 20;
      summary.completedCount = summary.itemCount / 2;
      summary.failedCount = i % 5 == 2 ? 1 : 0;
      summaries.insert(s.id, summary);
    }
    while (downloads.size() < kDownloads) add(std::nullopt);
    // Newest first, as the host sorts them: the executions' downloads spread over the list.
    std::stable_sort(downloads.begin(), downloads.end(), [](const DownloadEntity& a, const DownloadEntity& b) {
      return (a.id * 7919) % kDownloads < (b.id * 7919) % kDownloads;
    });
    for (const DownloadEntity& d : downloads) refs.append(&d);
  }
};

void BM_ExecutionProjection(benchmark::State& state) {
  static const ExecutionsBenchData data(500);
  const QSet<QString> owned = {data.sessions[3].id, data.sessions[9].id};
  const QSet<qint64> pending = {5, 50, 500};
  qsizetype ordinary = 0;
  for (auto _ : state) {
    const DownloadHistoryExecutionProjection out =
        DownloadHistoryExecutionProjectionPolicy::project(data.refs, data.sessions, owned, pending);
    ordinary = out.ordinaryDownloads.size();
    benchmark::DoNotOptimize(ordinary);
  }
  state.counters["downloads"] = data.downloads.size();
  state.counters["sessions"] = data.sessions.size();
  state.counters["ordinary"] = static_cast<double>(ordinary);
}
BENCHMARK(BM_ExecutionProjection)->Unit(benchmark::kMillisecond);

void benchSettle() {
  for (int i = 0; i < 200; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// As the downloads list bench scrolls: the frame is the step and the synchronous repaint.
void benchScroll(benchmark::State& state, QAbstractItemView& view) {
  QList<double> frames;
  for (auto _ : state) {
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(0);
    benchSettle();
    while (bar->value() < bar->maximum()) {
      QElapsedTimer timer;
      timer.start();
      bar->setValue(bar->value() + bar->pageStep());
      view.viewport()->repaint();
      frames.append(timer.nsecsElapsed() / 1e6);
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
  }
  std::sort(frames.begin(), frames.end());
  state.counters["frames"] = static_cast<double>(frames.size());
  state.counters["frame_max_ms"] = frames.isEmpty() ? 0 : frames.back();
  state.counters["frame_p50_ms"] = frames.isEmpty() ? 0 : frames[frames.size() / 2];
  state.counters["frame_p99_ms"] =
      frames.isEmpty() ? 0 : frames[std::min<qsizetype>(frames.size() - 1, qsizetype(frames.size() * 0.99))];
}

const ExecutionsBenchData& listData() {
  static const ExecutionsBenchData data(50);
  return data;
}

int gListRows = 0;

void BM_ExecutionsListScroll(benchmark::State& state) {
  const ExecutionsBenchData& data = listData();
  auto list = std::make_unique<DownloadsList>(DownloadsList::Sources{});
  DownloadsListCallbacks callbacks;
  callbacks.onOpenExecution = [](const PlaylistExecutionSession&) {};
  callbacks.onExecutionAction = [](const PlaylistExecutionSession&, app::executions::PlaylistExecutionAction) {};
  list->setCallbacks(std::move(callbacks));
  list->resize(kWidth, kHeight);
  list->show();
  benchSettle();
  DownloadsListOptions options;
  options.includePlaylistExecutions = true;
  list->setExecutions(data.sessions, data.summaries);
  list->setDownloads(data.downloads, options);
  benchSettle();
  gListRows = list->model().rowCount();
  int executions = 0;
  for (int row = 0; row < gListRows; ++row)
    executions += list->model().identityAt(row).startsWith(QLatin1String("execution_")) ? 1 : 0;
  benchScroll(state, list->view());
  state.counters["rows"] = gListRows;
  state.counters["execution_rows"] = executions;
}
BENCHMARK(BM_ExecutionsListScroll)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_BareListScroll(benchmark::State& state) {
  QStringList strings;
  const int rows = gListRows > 0 ? gListRows : kDownloads;
  for (int i = 0; i < rows; ++i) strings.append(QStringLiteral("Row %1 of the anchor list").arg(i));
  QStringListModel model(strings);
  QListView view;
  view.setModel(&model);
  view.resize(kWidth, kHeight);
  view.show();
  benchSettle();
  benchScroll(state, view);
  state.counters["rows"] = rows;
}
BENCHMARK(BM_BareListScroll)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
