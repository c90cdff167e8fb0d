// Browsing a source page by page, in the same run as its anchor: page 10 of a 5,000-entry loopback
// page through the direct-media adapter beside bare `yt-dlp --flat-playlist -J --playlist-start
// 181 --playlist-end 201`, with the app's own share of the page; what a session holds after 100
// visited pages, with the heap it holds; and one toggle with 1,000 entries selected across pages.

#include "playlist_range_loader.h"
#include "video_page_server.h"

#include "core/errors/result.h"
#include "features/browse/data/source_browse_adapters.h"
#include "features/browse/public/domain/source_browse_session.h"
#include "features/browse/domain/source_entry_mapping.h"
#include "features/browse/public/domain/source_probe_coordinator.h"
#include "features/downloads/records/video_info.h"
#include "features/engines/public/article/article_visual_metadata.h"
#include "features/executions/public/data/youtube_playlist_repository.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QCoro/QCoroTask>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <malloc.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace app::browse {
namespace {

constexpr int kBrowseBenchEntries = bench::kVideoPageEntries;

// Lets a benchmark, which is plain blocking code, wait for a coroutine: a local event loop turns
// until the task has delivered its value. The tasks need such a loop, since their timers,
// processes and signals are served by it.
template <typename T>
T browseBenchAwait(QCoro::Task<T> task) {
  std::optional<T> value;
  QEventLoop loop;
  // The task is a parameter and so is kept in the coroutine's frame. The two references point at
  // locals of this function, which does not return before the value is there.
  auto runner = [&value, &loop](QCoro::Task<T> inner) -> QCoro::Task<> {
    value.emplace(co_await std::move(inner));
    loop.quit();
  };
  auto running = runner(std::move(task));
  // A task that never suspends is finished already at this point. Its quit() came before exec()
  // and would have no effect, so entering the loop would hang.
  if (!value) loop.exec();
  return std::move(*value);
}

void BM_SourceBrowsePageTenVsBareYtDlp(benchmark::State& state) {
  const QString url = bench::videoPageServer().url();
  executions::YouTubePlaylistRepository::Config config;
  config.ytDlpPath = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
  // The bare runs' output is read by the same reader.
  auto reader = std::make_shared<const executions::YouTubePlaylistRepository>(config);
  // The adapter gets a loader with a reader of its own over the same program, so both sides of the
  // comparison start the same yt-dlp.
  LegacyDirectMediaBrowseAdapter adapter(bench::playlistRangeLoader(config.ytDlpPath),
      SingleLinkExtractor{},
      [](QString link, std::optional<QString>) { return engines::loadArticleVisualMetadata(std::move(link)); });
  SourceBrowseRequest request;
  // The hint is filled in by hand, so no classifier takes part in the measurement.
  request.hint.input = url;
  request.hint.inputKind = SourceInputKind::unsupported;
  request.hint.isProbeable = true;
  // A user reaches page 10 from the first page the dialog opened with.
  request.pageNumber = 1;
  // Done once, before the timed loop, so the cost of the first page is not in the figures.
  if (browseBenchAwait(adapter.probe(request)).isFailure()) {
    state.SkipWithError("page 1 was not listed");
    return;
  }
  request.pageNumber = 10;
  // Far above any real duration in milliseconds, so the first iteration always replaces it.
  double bare = 1e18, app = 1e18, work = 1e18;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    // Page 10 of 20 rows starts at 9 * 20 + 1 = 181 and ends at 200; entry 201 is the one extra
    // that shows whether another page follows.
    process.start(config.ytDlpPath, {QStringLiteral("--flat-playlist"), QStringLiteral("-J"), QStringLiteral("--playlist-start"),
                                     QStringLiteral("181"), QStringLiteral("--playlist-end"), QStringLiteral("201"),
                                     QStringLiteral("--"), url});
    process.waitForFinished(300000);
    const QString printed = QString::fromUtf8(process.readAllStandardOutput());
    bare = std::min(bare, double(timer.nsecsElapsed()) / 1e6);

    timer.restart();
    const core::Result<SourceBrowseResult> page = browseBenchAwait(adapter.probe(request));
    app = std::min(app, double(timer.nsecsElapsed()) / 1e6);
    // The size shows that the extra entry was left out of the page, and the first index that the
    // range was really moved and page 1 was not returned again.
    if (page.isFailure() || page.dataOrThrow().page.entries.size() != 20 ||
        page.dataOrThrow().page.entries.first().index != 181) {
      state.SkipWithError("page 10 was not listed");
      return;
    }
    // The app's own work on the page: reading the tool's answer, the pager and the rows.
    timer.restart();
    // Parses what the bare run of this iteration printed, so the time of the tool itself stays out
    // of `work`.
    const executions::PlaylistListing listing = reader->parseProcessOutput(0, {}, printed, url);
    // A new pager for each iteration, so no cursor from an earlier one shortens or changes the
    // work.
    RangeLookaheadPager<executions::PlaylistVideo> pager;
    auto window = pager.open(request, QStringLiteral("direct-shape:") + url);
    const auto kept = window.complete(listing.videos, [](const executions::PlaylistVideo& video) { return video.id; });
    QList<SourceBrowseEntry> rows;
    // Rows are mapped one at a time because each kept value carries its own position, which the
    // row has to show.
    for (const auto& value : kept.values) rows.append(mapVideos({value.value}, value.position, core::VideoPlatform::unknown));
    benchmark::DoNotOptimize(rows);
    work = std::min(work, double(timer.nsecsElapsed()) / 1e6);
  }
  state.counters["bare_ms"] = bare;
  state.counters["app_ms"] = app;
  // Each side keeps its own fastest iteration, so this compares two minima that may come from
  // different iterations.
  state.counters["ratio"] = app / bare;
  state.counters["app_work_ms"] = work;
}
BENCHMARK(BM_SourceBrowsePageTenVsBareYtDlp)->Unit(benchmark::kMillisecond)->Iterations(3);

// An in-memory search of 10,000 results behind the real search adapter.
std::shared_ptr<SourceProbeCoordinatorFactory> browseBenchFactory() {
  auto adapter = std::make_shared<LegacyYouTubeSearchBrowseAdapter>(
      [](QString, int start, int end, std::optional<QString>) -> QCoro::Task<core::Result<QList<YouTubeSearchResult>>> {
        QList<YouTubeSearchResult> out;
        // Both ends are included: 21 to 41 gives 21 results. Past the last result the list gets
        // shorter, so 9,990 to 10,010 gives 11, and a range wholly beyond 10,000 gives an empty
        // success.
        for (int position = start; position <= end && position <= 10000; ++position) {
          YouTubeSearchResult result;
          // Built from the position, so no two results share an id and none can be taken for a
          // repeat of another.
          result.id = QStringLiteral("id%1").arg(position);
          result.title = result.id;
          result.url = QStringLiteral("https://www.youtube.com/watch?v=") + result.id;
          result.durationSeconds = 30;
          out.append(result);
        }
        co_return core::Result<QList<YouTubeSearchResult>>::success(out);
      });
  // Any input is taken as a probeable YouTube search, which leads the word "many" used below to
  // the search adapter.
  auto classify = [](const QString& input) {
    SourceInputHint hint;
    hint.input = input;
    hint.inputKind = SourceInputKind::search;
    hint.platform = core::VideoPlatform::youtube;
    hint.searchQuery = input;
    hint.isProbeable = true;
    return hint;
  };
  return std::make_shared<SourceProbeCoordinatorFactory>(classify, SourceBrowseAdapters{adapter});
}

void BM_SourceBrowseSessionHundredPages(benchmark::State& state) {
  auto factory = browseBenchFactory();
  // The heap in use: what the session holds after 10 and after 100 pages, so a bounded memory
  // shows as no growth between the two.
  const auto heapKib = [](std::size_t from) { return (double(mallinfo2().uordblks) - double(from)) / 1024.0; };
  for (auto _ : state) {
    // Taken before the session exists, so the controller itself counts; the factory and its
    // adapter are already allocated and do not.
    const std::size_t before = mallinfo2().uordblks;
    SourceBrowseSessionController session(factory->create());
    browseBenchAwait(session.open(QStringLiteral("many")));
    // Starts at 2 because open() has already brought the first page.
    for (int page = 2; page <= 10; ++page) browseBenchAwait(session.loadPage(page));
    // The helper converts to double before it subtracts, so a heap that shrank gives a negative
    // figure and not a huge unsigned one.
    const double atTen = heapKib(before);
    for (int page = 11; page <= 100; ++page) browseBenchAwait(session.loadPage(page));
    const double atHundred = heapKib(before);
    // To be read beside entries_seen: one is what the memory still holds, the other how much has
    // gone through it.
    state.counters["pages_held"] = session.memory().pageCount(SourceInputScope::defaultScope);
    state.counters["entries_seen"] = session.loadedEntryCountForScope(SourceInputScope::defaultScope);
    state.counters["session_heap_kib_p10"] = atTen;
    state.counters["session_heap_kib_p100"] = atHundred;
  }
  // Each pager keeps at most 64 cursors whatever the number of pages.
  const std::size_t before = mallinfo2().uordblks;
  RangeLookaheadPager<QString> pager;
  double atSixtyFour = 0;
  double atHundred = 0;
  double cursorsAtHundred = 0;
  for (int i = 1; i <= 1000; ++i) {
    SourceBrowseRequest request;
    QList<QString> values;
    // 21 values are a full page of 20 and the extra one that tells the pager there is more.
    for (int j = 1; j <= 21; ++j) values.append(QString::number(j));
    pager.open(request, QStringLiteral("k")).complete(values, [](const QString& id) { return id; });
    // Sampled when the limit of 64 cursors can first be reached. Growth from here to 100 and 1,000
    // would mean that old cursors are not let go.
    if (i == 64) atSixtyFour = heapKib(before);
    if (i == 100) {
      atHundred = heapKib(before);
      cursorsAtHundred = double(pager.cursorCount());
    }
  }
  state.counters["pager_cursors"] = cursorsAtHundred;
  state.counters["pager_cursors_p1000"] = double(pager.cursorCount());
  state.counters["pager_heap_kib_p64"] = atSixtyFour;
  state.counters["pager_heap_kib_p100"] = atHundred;
  // Read after the loop, when the last request and its strings are gone; the readings at 64 and
  // 100 still include those of their own round.
  state.counters["pager_heap_kib_p1000"] = heapKib(before);
}
BENCHMARK(BM_SourceBrowseSessionHundredPages)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SourceBrowseToggleWithThousandSelected(benchmark::State& state) {
  auto factory = browseBenchFactory();
  SourceBrowseSessionController session(factory->create());
  browseBenchAwait(session.open(QStringLiteral("many")));
  // Selecting works on the current page only, so each page is loaded and then selected: 50 pages
  // of 20 make the 1,000 entries.
  for (int page = 1; page <= 50; ++page) {
    browseBenchAwait(session.loadPage(page));
    session.setCurrentPageSelected(true);
  }
  // A copy, since the session changes under it. Page 50 was loaded last, so this is the entry at
  // position 981 and belongs to the page whose selection state is read below.
  const SourceBrowseEntry entry = session.snapshot().result->page.entries.first();
  // The entry is selected at the start, so the first action has to deselect it to change anything.
  bool selected = false;
  double longest = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    // One user action: the toggle and what the screen reads after it.
    session.setSelected(entry, selected);
    benchmark::DoNotOptimize(session.currentPageSelectionState());
    benchmark::DoNotOptimize(session.selection());
    benchmark::DoNotOptimize(session.snapshot().isDirty);
    // The slowest action is kept, because an average over the iterations would hide a single long
    // one.
    longest = std::max(longest, double(timer.nsecsElapsed()) / 1e6);
    selected = !selected;
  }
  state.counters["selected"] = session.selection().entries().size();
  state.counters["action_max_ms"] = longest;
}
// An even number of iterations ends on a selecting action, so the "selected" counter is back at
// 1,000.
BENCHMARK(BM_SourceBrowseToggleWithThousandSelected)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
}  // namespace app::browse
