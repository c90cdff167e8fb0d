// The playlist sheet against bare yt-dlp on the same loopback page in the same run: the first page
// on screen (goal: within a bare `yt-dlp --flat-playlist -J --playlist-end 100` of the page plus
// 50 ms), a page change inside the loaded videos and ticking a page's header box (goal: 16 ms each,
// until the table has painted again).
//
// Debian's generic extractor lists a page of <video> elements flat, one entry per element.

#include "dialogs_bench_application.h"

#include "core/errors/result.h"
#include "features/executions/public/data/youtube_playlist_repository.h"
#include "features/home/playlist_sheet/youtube_playlist_notifier.h"
#include "features/home/playlist_sheet/youtube_playlist_sheet.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QCoro/QCoroTask>

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGraphicsEffect>
#include <QtWidgets/QTableView>

#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int kSheetBenchEntries = 300;

class SheetBenchServer final {
 public:
  SheetBenchServer() {
    std::string page = "<html><head><title>Clips</title></head><body>";
    for (int i = 1; i <= kSheetBenchEntries; ++i) page += "<video src=\"/clip" + std::to_string(i) + ".mp4\"></video>";
    page += "</body></html>";
    server_.Get("/list.html", [page](const httplib::Request&, httplib::Response& response) {
      response.set_content(page, "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~SheetBenchServer() {
    server_.stop();
    thread_.join();
  }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
  QString url() const { return base() + QStringLiteral("/list.html"); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

SheetBenchServer& sheetBenchServer() {
  static SheetBenchServer server;
  return server;
}

QString sheetBenchYtDlp() { return QStandardPaths::findExecutable(QStringLiteral("yt-dlp")); }

std::unique_ptr<app::home::YouTubePlaylistNotifier> sheetBenchNotifier() {
  app::executions::YouTubePlaylistRepository::Config config;
  config.ytDlpPath = sheetBenchYtDlp();
  config.origin = app::executions::PlaylistLinkOrigin{sheetBenchServer().base(), sheetBenchServer().base()};
  auto repository = std::make_shared<const app::executions::YouTubePlaylistRepository>(config);
  app::home::YouTubePlaylistDependencies deps;
  deps.repository = [repository]() -> QCoro::Task<app::core::Result<app::executions::PlaylistFetch>> {
    co_return app::core::Result<app::executions::PlaylistFetch>::success(
        app::executions::YouTubePlaylistRepository::fetcherOf(repository));
  };
  deps.origin = config.origin;
  return std::make_unique<app::home::YouTubePlaylistNotifier>(std::move(deps));
}

class SheetBenchPaint final : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return QObject::eventFilter(watched, event);
  }
};

bool sheetBenchWaitFor(const std::function<bool()>& condition, int limitMs = 90000) {
  QElapsedTimer guard;
  guard.start();
  while (!condition() && guard.elapsed() < limitMs) app::bench::configBenchSettle();
  return condition();
}

// The anchor: the bare tool reading the first 100 entries of the same page.
void BM_BareYtDlpFirstHundred(benchmark::State& state) {
  app::bench::configBenchApplication();
  const QString tool = sheetBenchYtDlp();
  if (tool.isEmpty()) {
    state.SkipWithError("no yt-dlp");
    return;
  }
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.start(tool, {QStringLiteral("--flat-playlist"), QStringLiteral("-J"), QStringLiteral("--playlist-end"),
                         QStringLiteral("100"), QStringLiteral("--"), sheetBenchServer().url()});
    process.waitForFinished(120000);
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
  }
}
BENCHMARK(BM_BareYtDlpFirstHundred)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// From the sheet's construction until its table shows the first page and has painted.
void BM_PlaylistSheetFirstPageOnScreen(benchmark::State& state) {
  app::bench::configBenchApplication();
  if (sheetBenchYtDlp().isEmpty()) {
    state.SkipWithError("no yt-dlp");
    return;
  }
  QWidget host;
  host.resize(1280, 900);
  host.show();
  app::bench::configBenchSettle();
  for (auto _ : state) {
    std::unique_ptr<app::home::YouTubePlaylistNotifier> notifier = sheetBenchNotifier();
    SheetBenchPaint paint;
    QElapsedTimer clock;
    clock.start();
    app::home::YouTubePlaylistSheetInputs inputs;
    inputs.url = sheetBenchServer().url();
    auto sheet = std::make_unique<app::home::YouTubePlaylistSheet>(*notifier, std::move(inputs), &host);
    sheet->playlistMode().table()->viewport()->installEventFilter(&paint);
    sheet->open();
    const bool shown = sheetBenchWaitFor([&] {
      return sheet->view() == app::home::PlaylistSheetView::playlist &&
             sheet->playlistMode().table()->model()->rowCount() == 20 && paint.painted;
    });
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (!shown) {
      state.SkipWithError("the first page did not show");
      break;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_PlaylistSheetFirstPageOnScreen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

struct OpenSheet {
  QWidget host;
  std::unique_ptr<app::home::YouTubePlaylistNotifier> notifier = sheetBenchNotifier();
  std::unique_ptr<app::home::YouTubePlaylistSheet> sheet;

  bool open() {
    host.resize(1280, 900);
    host.show();
    app::home::YouTubePlaylistSheetInputs inputs;
    inputs.url = sheetBenchServer().url();
    sheet = std::make_unique<app::home::YouTubePlaylistSheet>(*notifier, std::move(inputs), &host);
    sheet->open();
    if (!sheetBenchWaitFor([&] { return sheet->view() == app::home::PlaylistSheetView::playlist; })) return false;
    // The timed frames start once the view's 180 ms fade-in has ended: frames painted through the
    // fade's effect are the animation's, not the page's.
    QWidget* view = sheet->findChild<QWidget*>(QStringLiteral("playlist-sheet-playlist"));
    return sheetBenchWaitFor([&] { return view && !view->graphicsEffect(); }, 5000);
  }
};

// Pages 1 to 5 of the 100 loaded entries and back, one change per iteration, until painted.
void BM_PlaylistSheetPageChange(benchmark::State& state) {
  app::bench::configBenchApplication();
  OpenSheet open;
  if (sheetBenchYtDlp().isEmpty() || !open.open()) {
    state.SkipWithError("the sheet did not open");
    return;
  }
  int step = 0;
  double worst = 0;
  double first = 0;
  double worstAfterFirst = 0;
  for (auto _ : state) {
    const int phase = step++ % 8;
    const int page = phase < 4 ? phase + 1 : 7 - phase;
    SheetBenchPaint paint;
    QWidget* viewport = open.sheet->playlistMode().table()->viewport();
    viewport->installEventFilter(&paint);
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<void> going = open.sheet->playlistMode().goToPage(page);
    sheetBenchWaitFor([&] { return open.sheet->playlistMode().pageIndex() == page && paint.painted; }, 5000);
    const double ms = clock.nsecsElapsed() / 1e6;
    viewport->removeEventFilter(&paint);
    if (step == 1)
      first = ms;
    else
      worstAfterFirst = std::max(worstAfterFirst, ms);
    worst = std::max(worst, ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["worst_ms"] = worst;
  // The first change after opening also pays what the first paint of new rows costs once.
  state.counters["first_ms"] = first;
  state.counters["worst_after_first_ms"] = worstAfterFirst;
}
BENCHMARK(BM_PlaylistSheetPageChange)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

// The page header box ticked and cleared, one press per iteration, until the table painted.
void BM_PlaylistSheetTickPageHeader(benchmark::State& state) {
  app::bench::configBenchApplication();
  OpenSheet open;
  if (sheetBenchYtDlp().isEmpty() || !open.open()) {
    state.SkipWithError("the sheet did not open");
    return;
  }
  auto* box = open.sheet->findChild<QCheckBox*>(QStringLiteral("playlist-sheet-page-check"));
  double worst = 0;
  double first = -1;
  double worstAfterFirst = 0;
  for (auto _ : state) {
    SheetBenchPaint paint;
    QWidget* viewport = open.sheet->playlistMode().table()->viewport();
    viewport->installEventFilter(&paint);
    QElapsedTimer clock;
    clock.start();
    box->click();
    sheetBenchWaitFor([&] { return paint.painted; }, 5000);
    const double ms = clock.nsecsElapsed() / 1e6;
    viewport->removeEventFilter(&paint);
    if (first < 0)
      first = ms;
    else
      worstAfterFirst = std::max(worstAfterFirst, ms);
    worst = std::max(worst, ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["worst_ms"] = worst;
  state.counters["first_ms"] = first;
  state.counters["worst_after_first_ms"] = worstAfterFirst;
}
BENCHMARK(BM_PlaylistSheetTickPageHeader)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

}  // namespace
