// The browser's work after each finished page and each progress tick:
// - the whole-collection check of an address (budget: 20 µs per address), anchored on splitting
//   the same addresses alone;
// - a progress tick of 20 running downloads through the overlay's providers and rows (budget:
//   1 ms of model work, and only the ticked rows redrawn), anchored on a new list of the same 20.

#include "features/browser/domain/services/contextual_suggestion_service.h"
#include "features/browser/ui/browser_active_downloads.h"
#include "features/browser/ui/browser_download_overlay_model.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "core/links/uri.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using app::downloads::DownloadEntity;
using app::downloads::DownloadStatus;

const QStringList& addresses() {
  static const QStringList list{
      QStringLiteral("https://www.youtube.com/playlist?list=PLx0sYbCqOb8TBPRdmBHs5Iftvv9TPboYG"),
      QStringLiteral("https://www.youtube.com/@someone/videos"),
      QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42s"),
      QStringLiteral("https://vimeo.com/showcase/1234567"),
      QStringLiteral("https://tv.example.com/shows/drama/season-2/s02e05-the-long-night"),
      QStringLiteral("https://news.example.org/2024/05/17/a-fairly-long-article-path-with-words?utm_source=feed&id=77"),
      QStringLiteral("https://www.instagram.com/p/C7abcdefgh/"),
      QStringLiteral("about:blank"),
  };
  return list;
}

void BM_SuggestionAnalyze(benchmark::State& state) {
  const QStringList& list = addresses();
  for (auto _ : state) {
    for (const QString& url : list) benchmark::DoNotOptimize(app::browser::ContextualSuggestionService::analyze(url));
  }
  state.SetItemsProcessed(state.iterations() * list.size());
}
BENCHMARK(BM_SuggestionAnalyze)->Unit(benchmark::kMicrosecond);

void BM_SuggestionAnchorSplitOnly(benchmark::State& state) {
  const QStringList& list = addresses();
  for (auto _ : state) {
    for (const QString& url : list) benchmark::DoNotOptimize(app::core::Uri::parse(url));
  }
  state.SetItemsProcessed(state.iterations() * list.size());
}
BENCHMARK(BM_SuggestionAnchorSplitOnly)->Unit(benchmark::kMicrosecond);

QList<DownloadEntity> runningDownloads(int count) {
  QList<DownloadEntity> list;
  for (int id = 1; id <= count; ++id) {
    DownloadEntity download;
    download.id = id;
    download.status = DownloadStatus::downloading;
    download.title = QStringLiteral("Running download %1").arg(id);
    download.filename = QStringLiteral("download-%1.mp4").arg(id);
    download.totalBytes = 100'000'000;
    download.downloadedBytes = id * 1'000'000;
    download.speed = 2'000'000;
    list << download;
  }
  return list;
}

// The overlay's providers and rows for 20 downloads, fed as the app feeds them.
struct OverlayRig {
  std::shared_ptr<app::downloads::DownloadProgressRegistry> registry = std::make_shared<app::downloads::DownloadProgressRegistry>();
  app::browser::BrowserActiveDownloads active{registry};
  app::browser::BrowserDownloadOverlayModel model;
  qint64 rowsRedrawn = 0;
  explicit OverlayRig(int count) {
    QObject::connect(&active, &app::browser::BrowserActiveDownloads::changed, &model, [this] { model.setActive(active.active()); });
    QObject::connect(&active, &app::browser::BrowserActiveDownloads::progressChanged, &model,
                     [this](const QSet<qint64>& ids) { model.updateProgress(active.active(), ids); });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &model, [this] { ++rowsRedrawn; });
    active.setDownloads(runningDownloads(count));
  }
};

void BM_OverlayProgressTick20(benchmark::State& state) {
  OverlayRig rig(20);
  qint64 step = 0;
  for (auto _ : state) {
    // One reading for one download per tick, as an engine reports them.
    const qint64 id = 1 + step % 20;
    rig.registry->recordLive({id, 1'000'000 + step * 4096, 100'000'000, 2'000'000 + step % 7});
    ++step;
  }
  state.counters["rows_redrawn_per_tick"] = benchmark::Counter(double(rig.rowsRedrawn) / double(state.iterations()));
}
BENCHMARK(BM_OverlayProgressTick20)->Unit(benchmark::kMicrosecond);

void BM_OverlayAnchorNewList20(benchmark::State& state) {
  OverlayRig rig(20);
  QList<DownloadEntity> list = runningDownloads(20);
  qint64 step = 0;
  for (auto _ : state) {
    list[step % 20].title = QStringLiteral("Renamed %1").arg(step);
    rig.active.setDownloads(list);
    ++step;
  }
}
BENCHMARK(BM_OverlayAnchorNewList20)->Unit(benchmark::kMicrosecond);

}  // namespace
