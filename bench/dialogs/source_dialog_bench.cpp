// The source download dialog: its first frame against an empty dialog; with 200 entries picked
// across 10 pages, one box ticked (with the redraw it causes) and the review list shown; and a
// page change over Debian's yt-dlp on a loopback page of 5,000 videos beside the bare yt-dlp read
// of the same positions.

#include "core/errors/result.h"
#include "features/browse/data/source_browse_adapters.h"
#include "features/browse/public/domain/source_probe_coordinator.h"
#include "features/engines/public/article/article_visual_metadata.h"
#include "features/home/source_dialog/source_download_dialog.h"

#include "dialogs_bench_application.h"
#include "playlist_range_loader.h"
#include "video_page_server.h"

#include <QCoro/QCoroTask>

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QTableView>

#include <benchmark/benchmark.h>

namespace {

using app::bench::configBenchApplication;
using app::bench::configBenchSettle;
using namespace app;

// Classifies whatever is typed as a probeable YouTube search with the input itself as the query.
// The coordinator factory in benchServices() receives this function in place of a real classifier.
browse::SourceInputHint benchHint(const QString& input) {
  browse::SourceInputHint hint;
  hint.input = input;
  hint.inputKind = browse::SourceInputKind::search;
  hint.sourceKind = browse::SourceKind::search;
  hint.platform = core::VideoPlatform::youtube;
  hint.isProbeable = true;
  hint.searchQuery = input;
  return hint;
}

home::SourceDialogServices benchServices() {
  // The search is answered from memory, so neither network nor yt-dlp adds to the times. Both ends
  // of the range count: 21 to 41 gives 21 results. Results stop at position 400, so 381 to 401
  // gives 20, and a range starting later gives an empty list that is still a success.
  auto adapter = std::make_shared<browse::LegacyYouTubeSearchBrowseAdapter>(
      [](QString, int start, int end, std::optional<QString>) -> QCoro::Task<core::Result<QList<browse::YouTubeSearchResult>>> {
        QList<browse::YouTubeSearchResult> out;
        for (int position = start; position <= end && position <= 400; ++position) {
          browse::YouTubeSearchResult result;
          // Padding to eight digits gives eleven characters, the length of a YouTube id: position
          // 7 becomes "vid00000007". The ids stay distinct, and so do the links built from them.
          result.id = QStringLiteral("vid") + QString::number(position).rightJustified(8, QLatin1Char('0'));
          result.title = QStringLiteral("A result with a long enough title, number ") + QString::number(position);
          result.url = QStringLiteral("https://www.youtube.com/watch?v=") + result.id;
          result.durationSeconds = 60;
          out.append(result);
        }
        co_return core::Result<QList<browse::YouTubeSearchResult>>::success(out);
      });
  std::shared_ptr<const browse::SourceProbeCoordinatorFactory> factory =
      std::make_shared<browse::SourceProbeCoordinatorFactory>(benchHint, browse::SourceBrowseAdapters{adapter});
  home::SourceDialogServices services;
  // Each call hands out the same shared factory. The body never suspends, so it reads the capture
  // before the call returns.
  services.probeCoordinatorFactory = [factory]() -> QCoro::Task<core::Result<home::SourceDialogServices::Factory>> {
    co_return core::Result<home::SourceDialogServices::Factory>::success(factory);
  };
  return services;
}

// Runs a task to its end from ordinary code by spinning a nested event loop, then settles the
// redraw. It returns only after the loop has ended, which is what lets the runner hold references
// to the locals `done` and `loop`.
void settleTask(QCoro::Task<void> task) {
  bool done = false;
  QEventLoop loop;
  // The lambda captures nothing and takes all it needs as parameters, because the coroutine frame
  // keeps its own copy of the parameters but not of a lambda's captures.
  auto runner = [](QCoro::Task<void> inner, bool& finished, QEventLoop& wake) -> QCoro::Task<void> {
    co_await std::move(inner);
    finished = true;
    wake.quit();
  };
  auto running = runner(std::move(task), done, loop);
  // A QCoro task starts at once and may finish before this line. Its quit() would then have come
  // before exec() and have no effect, so entering the loop would wait forever.
  if (!done) loop.exec();
  configBenchSettle();
}

// The dialog comes back neither shown nor started. Callers run controller().start() themselves,
// and the raw pointer leaves its ownership to them.
home::SourceSearchDownloadDialog* openDialog() {
  home::SourceDialogRequest request;
  request.input = QStringLiteral("bench");
  auto* dialog = new home::SourceSearchDownloadDialog(std::move(request), benchServices(), {});
  dialog->resize(1040, 900);
  return dialog;
}

void BM_SourceDialogEmptyDialogAnchor(benchmark::State& state) {
  configBenchApplication();
  for (auto _ : state) {
    state.SetIterationTime(app::bench::dialogShowToFirstFrameMs([] { return new QDialog; }) / 1000.0);
  }
}
BENCHMARK(BM_SourceDialogEmptyDialogAnchor)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SourceDialogFirstFrame(benchmark::State& state) {
  configBenchApplication();
  for (auto _ : state) {
    state.SetIterationTime(app::bench::dialogShowToFirstFrameMs([] {
      home::SourceSearchDownloadDialog* dialog = openDialog();
      // The start runs to its end before the dialog is handed over, so the frame that is timed
      // already has the first page to draw.
      settleTask(dialog->controller().start());
      return dialog;
    }) / 1000.0);
  }
}
BENCHMARK(BM_SourceDialogFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// 200 entries picked on pages 1 to 10, page 10 shown.
home::SourceSearchDownloadDialog& twoHundredPicked() {
  // Built on the first call and kept for the rest of the process, so the toggle, page check and
  // review benches share one dialog and its selection. Each must therefore leave all 200 entries
  // picked and the review list closed, or the next one measures a different state.
  static home::SourceSearchDownloadDialog* dialog = [] {
    configBenchApplication();
    home::SourceSearchDownloadDialog* made = openDialog();
    made->QDialog::show();
    settleTask(made->controller().start());
    for (int page = 1; page <= 10; ++page) {
      // start() has already loaded page 1. Selecting acts on the current page only, so each page
      // has to be loaded before it is picked: 10 pages of 20 entries make 200.
      if (page > 1) settleTask(made->controller().loadPage(page));
      made->controller().selection().setCurrentPageSelected(true);
    }
    configBenchSettle();
    return made;
  }();
  return *dialog;
}

void BM_SourceDialogToggleWith200Selected(benchmark::State& state) {
  home::SourceSearchDownloadDialog& dialog = twoHundredPicked();
  home::SourceDialogController& c = dialog.controller();
  // A copy, so the entry does not depend on the controller's page object during the loop.
  const browse::SourceBrowseEntry entry = c.page()->entries.front();
  // The entry is already picked, so the first turn has to clear it to change anything. The count
  // then goes 200, 199, 200 and so on.
  bool on = false;
  for (auto _ : state) {
    c.selection().setSelected(entry, on);
    configBenchSettle();
    on = !on;
  }
  // After an odd number of turns the entry is left cleared; this brings the shared dialog back to
  // 200.
  c.selection().setSelected(entry, true);
}
BENCHMARK(BM_SourceDialogToggleWith200Selected)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SourceDialogPageCheckWith200Selected(benchmark::State& state) {
  home::SourceDialogController& c = twoHundredPicked().controller();
  // Starts by clearing because page 10 is fully picked: the selection swings between 180 and 200
  // entries.
  bool on = false;
  for (auto _ : state) {
    c.selection().setCurrentPageSelected(on);
    configBenchSettle();
    on = !on;
  }
  // Picks page 10 again for the benches that share the dialog, whichever way the last turn left
  // it.
  c.selection().setCurrentPageSelected(true);
}
BENCHMARK(BM_SourceDialogPageCheckWith200Selected)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SourceDialogReviewListOf200(benchmark::State& state) {
  home::SourceSearchDownloadDialog& dialog = twoHundredPicked();
  home::SourceDialogController& c = dialog.controller();
  for (auto _ : state) {
    c.selection().setReviewing(true);
    // repaint() draws at once instead of queueing an update, so drawing the rows falls inside the
    // timed part.
    dialog.reviewList()->viewport()->repaint();
    configBenchSettle();
    // Leaving the review is not timed, but it must happen and settle here, or the next
    // setReviewing(true) would change nothing.
    state.PauseTiming();
    c.selection().setReviewing(false);
    configBenchSettle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SourceDialogReviewListOf200)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Next page by page over the 5,000-entry page, each a page the session has not held yet, until
// its rows are drawn; beside it the bare read of the same 21 positions.
void BM_SourceDialogPageChangeVsBareYtDlp(benchmark::State& state) {
  configBenchApplication();
  const QString url = bench::videoPageServer().url();
  const QString ytDlp = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
  auto adapter = std::make_shared<browse::LegacyDirectMediaBrowseAdapter>(
      bench::playlistRangeLoader(ytDlp),
      browse::SingleLinkExtractor{},
      [](QString link, std::optional<QString>) { return engines::loadArticleVisualMetadata(std::move(link)); });
  // Unlike benchHint(), this names neither a search nor a platform and only marks the link as
  // probeable. The factory below gets the direct media adapter alone.
  auto classify = [](const QString& input) {
    browse::SourceInputHint hint;
    hint.input = input;
    hint.inputKind = browse::SourceInputKind::unsupported;
    hint.isProbeable = true;
    return hint;
  };
  std::shared_ptr<const browse::SourceProbeCoordinatorFactory> factory =
      std::make_shared<browse::SourceProbeCoordinatorFactory>(classify, browse::SourceBrowseAdapters{adapter});
  home::SourceDialogServices services;
  services.probeCoordinatorFactory = [factory]() -> QCoro::Task<core::Result<home::SourceDialogServices::Factory>> {
    co_return core::Result<home::SourceDialogServices::Factory>::success(factory);
  };
  home::SourceDialogRequest request;
  request.input = url;
  home::SourceSearchDownloadDialog dialog(std::move(request), std::move(services), {});
  dialog.resize(1040, 900);
  dialog.QDialog::show();
  settleTask(dialog.controller().start());
  // The position arithmetic in the loop assumes 20 entries a page, so the bench stops here if the
  // first page has another size.
  if (!dialog.controller().page() || dialog.controller().page()->entries.size() != 20) {
    state.SkipWithError("page 1 was not listed");
    return;
  }
  // Both start above any real time, so the first turn replaces them. The smallest value of all
  // turns is kept, which keeps one slow turn from deciding the result.
  double bare = 1e18, change = 1e18;
  int page = 1;
  for (auto _ : state) {
    ++page;
    // Page 2 starts at 2 * 20 - 19 = 21 and page 5 at 81. The range below ends at start + 20, so
    // page 2 reads 21 to 41: the 20 entries shown and one more.
    const int start = page * 20 - 19;
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(ytDlp,
                  {QStringLiteral("--flat-playlist"), QStringLiteral("-J"), QStringLiteral("--playlist-start"),
                   QString::number(start), QStringLiteral("--playlist-end"), QString::number(start + 20),
                   QStringLiteral("--"), url});
    // The clock covers starting the process, the whole read and collecting its output.
    process.waitForFinished(300000);
    process.readAllStandardOutput();
    bare = std::min(bare, double(timer.nsecsElapsed()) / 1e6);

    timer.restart();
    // loadPage is waited for and the table then repainted before the clock is read, so the figure
    // ends with the rows drawn and not with the data's arrival.
    settleTask(dialog.controller().loadPage(page));
    dialog.resultsTable()->viewport()->repaint();
    change = std::min(change, double(timer.nsecsElapsed()) / 1e6);
    const browse::SourcePage* shown = dialog.controller().page();
    // Checks that the page just timed is the one asked for: page 3 must hold 20 entries and open
    // at index 41. A page left over from the turn before would fail on its number.
    if (!shown || shown->pageNumber != page || shown->entries.size() != 20 || shown->entries.first().index != start) {
      state.SkipWithError("the next page was not listed");
      return;
    }
  }
  state.counters["bare_ms"] = bare;
  state.counters["change_ms"] = change;
  // Five percent over the bare read plus 10 ms: a bare read of 1000 ms allows 1060 ms. The budget
  // is only reported next to change_ms; nothing here compares the two.
  state.counters["budget_ms"] = bare * 1.05 + 10;
  state.counters["ratio"] = change / bare;
  dialog.controller().markClosing();
}
// Four turns load pages 2 to 5, each for the first time. The library's own time spans the bare
// read and the page change together, so the counters are the figures to compare.
BENCHMARK(BM_SourceDialogPageChangeVsBareYtDlp)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
