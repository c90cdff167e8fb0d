// The right panel's item view, the history screen's search and its CSV export.
// - BM_RightPanelSwitch: the panel moved between 20 downloads of mixed statuses, each switch
//   building the new item view and laying it out (no transition); "switch_max_ms"; goal 50 ms.
// - BM_ItemViewProgressTick: 20 running downloads report progress; one item view follows its own
//   download; one iteration is one tick of all 20; goal 1 ms a tick.
// - BM_HistorySearchKeystroke: the local search over 10,000 downloads and the list shown again;
//   goal 16 ms a keystroke.
// - BM_HistoryExport: 100,000 downloads exported, the text made and written atomically.
// - BM_HistoryExportWrite / BM_HistoryExportPlainWrite: the same bytes written atomically against
//   one plain write; goal 1.5 times.

#include "features/download_views/history_view/downloads_history_screen.h"
#include "features/download_views/item_view/right_panel_item_view.h"
#include "features/download_views/list/downloads_list.h"
#include "features/downloads/public/domain/services/download_history_export_service.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "widgets/navigation/right_panel.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <memory>

namespace {

using namespace app::downloads;
using namespace app::download_views;

// Makes one made-up download. The id alone sets the texts and byte counts, and variant alone sets
// the status, wrapping after six: variants 0, 6 and 12 are downloading, 7 is paused. The same
// error text is set whatever the status.
DownloadEntity rpBenchRow(qint64 id, int variant) {
  static const DownloadStatus statuses[] = {DownloadStatus::downloading, DownloadStatus::paused,
                                            DownloadStatus::failed,      DownloadStatus::queued,
                                            DownloadStatus::cancelled,   DownloadStatus::waitingForNetwork};
  DownloadEntity d;
  d.id = id;
  d.url = QStringLiteral("http://127.0.0.1:9/v/%1").arg(id);
  // The name holds double quotes, a comma and a line break, characters that force a CSV field to
  // be quoted and its quotes doubled, so rows are not the easy case for an export.
  d.filename = QStringLiteral("clip %1 \"=HYPERLINK(1)\",\nline.mp4").arg(id);
  d.title = QStringLiteral("Title number %1 of the bench").arg(id);
  // Uploaders repeat after 97 ids: id 98 shares "Uploader 1" with id 1.
  d.uploader = QStringLiteral("Uploader %1").arg(id % 97);
  d.savePath = QStringLiteral("/tmp/bench");
  d.status = statuses[variant % 6];
  d.totalBytes = 100 * 1024 * 1024;
  // The remainder keeps the downloaded part below the 100 MiB total: id 250 gives 50 MiB, id 100
  // gives 0.
  d.downloadedBytes = 1024 * 1024 * (id % 100);
  d.errorMessage = QStringLiteral("networkTimeout:timed out");
  d.createdAt = QDateTime::currentDateTimeUtc();
  d.updatedAt = d.createdAt;
  return d;
}

// Drives the panel through its notifier: showDetail() changes the state, and the factory lambda
// builds the body for it. One untimed round over all rows comes first, so the timed loop measures
// switches between items and not first use.
void BM_RightPanelSwitch(benchmark::State& state) {
  // Declared before the panel, which keeps a pointer to it: locals are destroyed in reverse order,
  // so the notifier outlives the panel.
  app::navigation::RightPanelNotifier notifier;
  auto progress = std::make_shared<DownloadProgressRegistry>();
  RightPanelItemViewDependencies deps;
  deps.progress = progress;
  deps.panel = &notifier;
  deps.actions = std::make_shared<const DownloadActionServices>(DownloadActionServices{}.withDefaults());
  // The lambda holds its own copy of deps, and with it a share of the registry and the actions.
  // The cast makes it return the base type; the new view gets the parent the panel passes in.
  app::navigation::RightPanel panel(&notifier, [deps](const app::navigation::RightPanelState& s, QWidget* parent) {
    return static_cast<app::navigation::RightPanelItemBody*>(new RightPanelItemView(s, deps, true, parent));
  });
  panel.resize(360, 900);
  // The panel has to be visible before any measuring, because repaint() paints nothing on a hidden
  // widget.
  panel.setPanelVisible(true);
  panel.show();
  QList<DownloadEntity> rows;
  for (int i = 0; i < 20; ++i) rows << rpBenchRow(i + 1, i);
  // The first showing of each status loads its fonts and icons once; "first_max_ms" keeps it.
  double first = 0;
  for (const DownloadEntity& row : rows) {
    QElapsedTimer timer;
    timer.start();
    notifier.showDetail(row);
    // Layout requests are posted events that would otherwise wait for the event loop. Delivering
    // only this type, to all receivers, puts the layout inside the measured span without running
    // timers or other queued work.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    panel.repaint();
    first = std::max(first, timer.nsecsElapsed() / 1e6);
  }
  state.counters["first_max_ms"] = first;
  int next = 0;
  double worst = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    // The warm-up ended on the last row, so starting again at row 0 is a real change, and so is
    // each step after it, the wrap from row 19 to row 0 included.
    notifier.showDetail(rows[next++ % rows.size()]);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    panel.repaint();
    worst = std::max(worst, timer.nsecsElapsed() / 1e6);
  }
  state.counters["switch_max_ms"] = worst;
}
// 200 iterations over 20 rows show each row ten times, so the worst time covers all the statuses.
BENCHMARK(BM_RightPanelSwitch)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_ItemViewProgressTick(benchmark::State& state) {
  app::navigation::RightPanelNotifier notifier;
  auto progress = std::make_shared<DownloadProgressRegistry>();
  RightPanelItemViewDependencies deps;
  deps.progress = progress;
  deps.panel = &notifier;
  deps.actions = std::make_shared<const DownloadActionServices>(DownloadActionServices{}.withDefaults());
  const DownloadEntity shown = rpBenchRow(1, 0);
  // The detail must be shown before the view is built, since the view takes its item from
  // notifier.state() in its constructor.
  notifier.showDetail(shown);
  RightPanelItemView view(notifier.state(), deps, true);
  view.resize(360, 800);
  view.show();
  qint64 bytes = 0;
  for (auto _ : state) {
    bytes += 4096;
    // The count grows by 4096 a tick, so no report repeats the one before it: in the first tick id
    // 1 reports 4097 bytes and id 20 reports 4116. Only id 1 belongs to the shown view; the other
    // 19 are the traffic it has to ignore cheaply.
    for (qint64 id = 1; id <= 20; ++id) progress->recordLive({id, bytes + id, 100 * 1024 * 1024, 1 << 20});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
  // The view's own total after the loop, not a figure per tick.
  state.counters["redraws"] = view.redrawCount();
}
BENCHMARK(BM_ItemViewProgressTick)->Unit(benchmark::kMicrosecond);

void BM_HistorySearchKeystroke(benchmark::State& state) {
  QList<DownloadEntity> rows;
  for (int i = 0; i < 10000; ++i) rows << rpBenchRow(i + 1, i);
  const FilteredDownloads filtered = computeFilteredDownloads(rows, FilterState(), {});
  DownloadsList list(DownloadsList::Sources{});
  list.resize(1000, 800);
  list.show();
  // The terms first grow by a letter, as in typing, then jump to narrower ones, to another field
  // and to no search at all. The loop wraps around, so wide and narrow results alternate in the
  // list.
  const QStringList typed = {QStringLiteral("t"), QStringLiteral("ti"), QStringLiteral("tit"), QStringLiteral("title n"),
                             QStringLiteral("title number 12"), QStringLiteral("uploader 5"), QString()};
  HistorySearchIndex index;
  index.reset(filtered.downloads);
  int i = 0;
  for (auto _ : state) {
    const QString search = typed[i++ % typed.size()];
    FilteredDownloads view;
    view.source = filtered.source;
    // The index gets the same rows again before the filter runs, so whatever reset() costs for an
    // unchanged list counts as part of the keystroke.
    index.reset(filtered.downloads);
    view.downloads = index.filter(search);
    list.setDownloads(view, DownloadsListOptions{});
    list.repaint();
  }
}
BENCHMARK(BM_HistorySearchKeystroke)->Unit(benchmark::kMillisecond);

// The rows feed the full export; bytes is their finished CSV text, kept so that the two write
// benches write identical content without making it again.
struct ExportBenchData {
  QTemporaryDir dir;
  QList<DownloadEntity> rows;
  QByteArray bytes;
};

// Built on the first call and shared by the three export benches. They ask for it ahead of their
// loops, so making 100,000 rows and their text is not timed.
ExportBenchData& exportBenchData() {
  static ExportBenchData* data = [] {
    auto* made = new ExportBenchData;
    for (int i = 0; i < 100000; ++i) made->rows << rpBenchRow(i + 1, i);
    made->bytes = DownloadHistoryExportService::instance().generateCsv(made->rows).toUtf8();
    return made;
  }();
  return *data;
}

void BM_HistoryExport(benchmark::State& state) {
  ExportBenchData& data = exportBenchData();
  for (auto _ : state) {
    const QByteArray text = DownloadHistoryExportService::instance().generateCsv(data.rows).toUtf8();
    const auto written = writeHistoryExport(data.dir.path(), QStringLiteral("export.csv"), text);
    // Index 0 is the alternative taken as success; any other one ends the measure with an error.
    if (written.index() != 0) state.SkipWithError("export failed");
  }
  state.counters["bytes"] = static_cast<double>(data.bytes.size());
}
BENCHMARK(BM_HistoryExport)->Unit(benchmark::kMillisecond);

// The writing alone: a new private file and a rename, against the plain write below.
void BM_HistoryExportWrite(benchmark::State& state) {
  ExportBenchData& data = exportBenchData();
  for (auto _ : state) {
    const auto written = writeHistoryExport(data.dir.path(), QStringLiteral("export.csv"), data.bytes);
    if (written.index() != 0) state.SkipWithError("export failed");
  }
}
BENCHMARK(BM_HistoryExportWrite)->Unit(benchmark::kMillisecond);

void BM_HistoryExportPlainWrite(benchmark::State& state) {
  ExportBenchData& data = exportBenchData();
  for (auto _ : state) {
    // The file object lives for one iteration, so its destructor closes the file and flushes what
    // is buffered within the timed part.
    QFile file(data.dir.filePath(QStringLiteral("plain.csv")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data.bytes) != data.bytes.size()) {
      state.SkipWithError("write failed");
    }
  }
}
BENCHMARK(BM_HistoryExportPlainWrite)->Unit(benchmark::kMillisecond);

}  // namespace
