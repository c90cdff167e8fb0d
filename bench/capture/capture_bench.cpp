// Media capture while browsing. With the app's engine and browser screen over a loopback site: from
// a page's media request to its row in the open media panel (the page scripts' 400 ms batch window
// included), and page load with the interceptor and scans against a bare engine view, the two
// alternating so that both meet the same load. Without an engine: the UI thread's work for one
// interceptor batch (parse, list, merge, panel rows) and the merged list over 40 records and 200
// page links. Captured downloads, through the application's container and download road (the
// browser screen's flow, cookies from the engine's profile, the queue, the engine and the output
// step), from a site that refuses its media without the page as Referer and the page's session
// cookie: a direct mp4 against curl with the same Referer and cookie, and an HLS stream against bare
// yt-dlp with --add-header Referer and the same cookie file, the two taking turns at going first.

#include "../browser/page_bench_support.h"
#include "../downloads/bench_await.h"
#include "../downloads/bench_new_user.h"
#include "../downloads/bench_road_start.h"
#include "app/di/app_container.h"
#include "app/host/web/cookie_plugin.h"
#include "app/host/web/web_engine.h"
#include "app/wiring/browser_download_wiring.h"
#include "app/wiring/downloads_queue_startup.h"
#include "bridge/native_bridge.h"
#include "bridge/native_calls.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/desktop/host_channel.h"
#include "core/network/app_proxy_sink.h"
#include "core/preferences/preference_store.h"
#include "core/reporting/telemetry_switches.h"
#include "features/browser/domain/entities/browser_download_target.h"
#include "features/browser/ui/browser_download_flow.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/records/download_status.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "features/browser/browser_open_coordinator.h"
#include "features/browser/data/capture/media_head_probe_service.h"
#include "features/browser/domain/capture/browser_media_capture.h"
#include "features/browser/domain/capture/unified_media_classifier.h"
#include "features/browser/ui/browser_preferences.h"
#include "features/browser/ui/browser_screen.h"
#include "features/browser/ui/browser_session.h"
#include "features/browser/ui/browser_tab_notifier.h"
#include "features/browser/ui/capture/media_sniff_panel.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using app::bench::maximum;
using app::bench::median;
using app::bench::waitFor;
using app::browser::BrowserMediaCapture;
using app::browser::InterceptedMedia;
using app::browser::UnifiedMediaItem;

// Rounds inside a single benchmark iteration. The page-load comparison loads three pages per
// round, so 20 rounds make 60 measured loads.
constexpr int kRounds = 20;

// An article with a player: once the app's hooks are in, it fetches its clip and notes when in the
// DOM (shared by the page's and the app's worlds).
std::string playerPage(const std::string& clip) {
  // The filler gives the engine real layout work: 40 sections of 60 repeats of an 18-character
  // phrase, about 43,000 characters of text.
  std::string html = "<!doctype html><html><head><title>Player article</title></head><body>";
  for (int index = 0; index < 40; ++index) {
    html += "<h2>Section " + std::to_string(index) + "</h2><p>";
    for (int word = 0; word < 60; ++word) html += "lorem ipsum dolor ";
    html += "</p>";
  }
  // The script remembers the fetch it finds and looks every 20 ms for a different one, which is
  // its sign that a wrapper is installed. It stamps the time just before calling fetch. In a view
  // where nothing replaces fetch, the clip is not requested at all.
  html += "<script>const bare = window.fetch; const timer = setInterval(() => { if (window.fetch === bare) return;"
          " clearInterval(timer); document.body.dataset.fetchedAt = String(Date.now()); fetch('" + clip +
          "').then(r => r.arrayBuffer()); }, 20);</script></body></html>";
  return html;
}

// Holds the loopback server, the app's engine with a browser screen, and a separate plain profile
// for comparison. The constructor starts the server before any view exists, and the two load
// methods time the same pages through either side.
struct Site {
  httplib::Server server;
  std::thread serving;
  int port = 0;
  QTemporaryDir folder;
  // The captured downloads read the profile's cookies over the host's channel, as the app does.
  app::desktop::HostMessenger messenger;
  // The setup holds a raw pointer to the messenger, which is therefore declared first and is
  // destroyed after both the setup and the engine.
  app::browser::BrowserEngineSetup setup;
  std::unique_ptr<app::host::web::WebEngine> engine;
  std::unique_ptr<QWebEngineProfile> bare;
  std::unique_ptr<app::browser::BrowserScreen> screen;

  Site() {
    setup.messenger = &messenger;
    setup.channelPrefix = QStringLiteral("bench.app");
    // The page number carries over into the clip name: player page 7 fetches clip-7.mp4. A round
    // can thus tell its own row in the panel from those of other pages.
    server.Get(R"(/player/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(playerPage("/clips/clip-" + request.matches[1].str() + ".mp4"), "text/html");
    });
    server.Get(R"(/clips/.*)", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(256 * 1024, '\0'), "video/mp4");
    });
    // As the media site below: without it the page's body waits behind its headers for the
    // loopback's delayed acknowledgement (40 ms) in a share of the loads.
    server.set_tcp_nodelay(true);
    // Binding happens before the thread starts, so url() has its port from here on. The listening
    // call blocks until stop(), which is why it needs a thread of its own.
    port = server.bind_to_any_port("127.0.0.1");
    serving = std::thread([this] { server.listen_after_bind(); });
    setup.storageFolder = folder.filePath(QStringLiteral("app"));
    setup.cacheFolder = folder.filePath(QStringLiteral("app-cache"));
    engine = std::make_unique<app::host::web::WebEngine>(setup);
    // The plain profile keeps its storage and cache in folders apart from the app's, so neither
    // side can load a page from what the other has cached.
    bare = std::make_unique<QWebEngineProfile>(QStringLiteral("bare"));
    bare->setPersistentStoragePath(folder.filePath(QStringLiteral("bare")));
    bare->setCachePath(folder.filePath(QStringLiteral("bare-cache")));
    app::browser::BrowserSessionDependencies session;
    session.state.tabs = std::make_shared<app::browser::BrowserTabNotifier>();
    session.state.preferences = std::make_shared<app::browser::BrowserPreferences>(nullptr, QStringLiteral("tarnu"));
    session.state.handOff = std::make_shared<app::browser::BrowserNavigationHandOff>();
    session.pages.createController = engine->controllerFactory();
    // Media sniffing is switched on before the screen is built; the page-load benchmark toggles
    // the same preference later.
    auto sniffing = session.state.preferences->mediaSniffingEnabled().setValue(true);
    // The dependencies are moved into the screen, so each of them has to be filled in above this
    // line.
    screen = std::make_unique<app::browser::BrowserScreen>(std::move(session));
    screen->resize(1280, 800);
    screen->show();
    // The condition never holds, which turns the call into a fixed wait of 300 ms for the newly
    // shown window to settle before anything is timed.
    waitFor([] { return false; }, 300ms);
  }
  ~Site() {
    // The order matters: pages go before the profiles they use, since Qt WebEngine requires a
    // profile to outlive its pages. The server stops after the views, and only then can join()
    // return, because stop() is what ends the listening call.
    bareView.reset();
    screen.reset();
    engine.reset();
    bare.reset();
    server.stop();
    serving.join();
  }
  QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path); }

  // Navigation start to load finished in the browser screen's tab (controller, channels, observer,
  // frame scripts, and after the load the interceptor, the monitor and the scan).
  double screenLoad(const QString& address) {
    app::browser::BrowserSession& session = screen->session();
    QElapsedTimer clock;
    clock.start();
    session.pageCommands().navigateToUrl(address);
    // Both conditions are needed. Before the navigation takes effect the previous page is also
    // "not loading", so the address has to match as well. For the same reason callers pass an
    // address that differs from the page on show; otherwise the wait could end at once.
    waitFor([&] { return session.ui().pageUrl == address && !session.ui().isLoading; });
    return clock.nsecsElapsed() / 1e6;
  }
  // One bare view navigating from page to page, as the screen's tab does.
  double bareLoad(const QString& address) {
    // The view is created on the first call and before the clock starts, so its construction is
    // not part of a load time. The view is the page's parent, while the profile stays with this
    // struct.
    if (!bareView) {
      bareView = std::make_unique<QWebEngineView>();
      bareView->setPage(new QWebEnginePage(bare.get(), bareView.get()));
      bareView->resize(1280, 760);
      bareView->show();
    }
    bool finished = false;
    // Connected before load() so that the signal cannot be missed, and disconnected at the end
    // because the handler writes to a local variable that is gone after the return.
    const QMetaObject::Connection done =
        QObject::connect(bareView->page(), &QWebEnginePage::loadFinished, [&finished] { finished = true; });
    QElapsedTimer clock;
    clock.start();
    bareView->page()->load(QUrl(address));
    waitFor([&finished] { return finished; });
    QObject::disconnect(done);
    return clock.nsecsElapsed() / 1e6;
  }
  std::unique_ptr<QWebEngineView> bareView;
};

// The shared rigs live until the process ends (the web engine does not survive their teardown), so
// their folders, which hold the downloaded media, are removed when it exits.
void removeAtExit(const QString& path) {
  // The list is allocated once and never deleted, so it still exists when the exit handler walks
  // it, whatever the order in which static objects are destroyed. The handler is registered on the
  // first call only.
  static std::vector<QString>* folders = nullptr;
  if (folders == nullptr) {
    folders = new std::vector<QString>;
    std::atexit([] {
      for (const QString& folder : *folders) QDir(folder).removeRecursively();
    });
  }
  folders->push_back(path);
}

// Built on first use, so a run filtered down to the engine-free benchmarks starts no browser. The
// object is never deleted, hence its temporary folder does not remove itself and is handed to the
// exit list.
Site* site() {
  static Site* shared = [] {
    auto* made = new Site;
    removeAtExit(made->folder.path());
    return made;
  }();
  return shared;
}

void BM_CaptureRequestToPanelRow(benchmark::State& state) {
  Site& s = *site();
  // The rows are read from the panel, so it has to be open before the first page loads. It is
  // closed again at the end because the screen is shared with the other benchmarks.
  s.screen->mediaCapture().setPanelOpen(true);
  app::browser::MediaSniffPanel* panel = s.screen->mediaPanel();
  std::vector<double> latencies;
  int round = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      ++round;
      // The number rises with each round, so a row left over from an earlier page cannot satisfy
      // the wait below.
      const QString clip = s.url(QStringLiteral("/clips/clip-%1.mp4").arg(round));
      s.screenLoad(s.url(QStringLiteral("/player/%1").arg(round)));
      qint64 shownAt = 0;
      // The condition itself takes the time when it first sees the row, so whatever waitFor does
      // afterwards is not counted. Wall-clock time is used because the starting point comes from
      // the page's Date.now(), which counts milliseconds from the same epoch.
      if (!waitFor([&] {
            for (const UnifiedMediaItem& row : panel->shownRows()) {
              if (row.downloadUrl == clip) {
                shownAt = QDateTime::currentMSecsSinceEpoch();
                return true;
              }
            }
            return false;
          }, 20s)) {
        state.SkipWithError("no row for the page's clip");
        return;
      }
      // The page noted the request's time in its DOM.
      QVariant fetchedAt;
      bool answered = false;
      // The controller and the two result references are parameters, which are stored in the
      // coroutine frame. Captures would belong to the temporary lambda, which is gone at the end
      // of this statement while the script's answer may still be pending.
      auto reading = [](app::browser::AppWebViewController* page, QVariant& into, bool& done) -> QCoro::Task<void> {
        into = co_await page->runJavaScriptReturningResult(QStringLiteral("document.body.dataset.fetchedAt || ''"));
        done = true;
      }(s.screen->session().activeController(), fetchedAt, answered);
      waitFor([&answered] { return answered; }, 10s);
      const qint64 requested = fetchedAt.toString().toLongLong();
      // A missing or unreadable stamp converts to 0 and drops the round, because subtracting it
      // would yield an absurd latency. The "rounds" counter shows how many were kept. A request at
      // 1000 and a row at 1450 give 450 ms.
      if (requested > 0) latencies.push_back(double(shownAt - requested));
    }
    // Manual time is given in seconds: a median of 450 ms is passed as 0.45.
    state.SetIterationTime(median(latencies) / 1e3);
  }
  state.counters["median_ms"] = median(latencies);
  state.counters["max_ms"] = maximum(latencies);
  state.counters["rounds"] = double(latencies.size());
  state.counters["budget_ms"] = 600;
  s.screen->mediaCapture().setPanelOpen(false);
}
BENCHMARK(BM_CaptureRequestToPanelRow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CapturePageLoadAgainstBareView(benchmark::State& state) {
  Site& s = *site();
  auto sniffing = [&s](bool on) { auto set = s.screen->session().preferences().mediaSniffingEnabled().setValue(on); };
  // Page numbers start above 1000, clear of the 1 to 20 used by the request-to-row benchmark, so
  // these pages are new to the engine's cache.
  int counter = 1000;
  // One unrecorded load on each side takes the first-use costs out of the samples; for the plain
  // side this is also the call that creates its view.
  s.bareLoad(s.url(QStringLiteral("/player/%1").arg(++counter)));
  s.screenLoad(s.url(QStringLiteral("/player/%1").arg(++counter)));
  std::vector<double> bare;
  std::vector<double> app;
  std::vector<double> appWithout;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // The three take turns in a rotating order, so that none always follows the same one.
      for (int turn = 0; turn < 3; ++turn) {
        const QString address = s.url(QStringLiteral("/player/%1").arg(++counter));
        // Round 0 runs plain, app, app without capture; round 1 starts with the app and round 2
        // with the app without capture. Over three rounds each variant has held each place once.
        switch ((round + turn) % 3) {
          case 0: bare.push_back(s.bareLoad(address)); break;
          case 1:
            // The preference is changed outside the timed call, so the switch itself is not part
            // of the load time.
            sniffing(true);
            app.push_back(s.screenLoad(address));
            break;
          default:
            sniffing(false);
            appWithout.push_back(s.screenLoad(address));
            break;
        }
      }
    }
    // The reported time is the app's median with capture on; the other two variants appear only as
    // counters.
    state.SetIterationTime(median(app) / 1e3);
  }
  // The last turn may have left sniffing off. It is turned on again because the shared screen also
  // serves the request-to-row benchmark, which depends on it.
  sniffing(true);
  state.counters["bare_median_ms"] = median(bare);
  state.counters["app_median_ms"] = median(app);
  state.counters["app_without_capture_median_ms"] = median(appWithout);
  // Guards the division: a median of 0 reports a ratio of 0. With a plain median of 100 ms and an
  // app median of 108 ms the ratio is 1.08, just below the budget printed beside it.
  state.counters["ratio"] = median(bare) > 0 ? median(app) / median(bare) : 0;
  // The same screen with and without sniffing, so this ratio isolates the cost of capture from
  // that of the rest of the browser screen.
  state.counters["capture_ratio"] = median(appWithout) > 0 ? median(app) / median(appWithout) : 0;
  state.counters["budget_ratio"] = 1.1;
}
BENCHMARK(BM_CapturePageLoadAgainstBareView)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// 15 reports, the most one batch carries.
QString batchOf(int first) {
  // Consecutive entries differ only in the part number: batchOf(30) yields parts 30 to 44. Calls
  // whose starts lie at least 15 apart therefore share no address.
  QJsonArray batch;
  for (int i = first; i < first + 15; ++i) {
    batch.append(QJsonObject{{QStringLiteral("url"), QStringLiteral("https://media.example/clips/part-%1.mp4").arg(i)},
                             {QStringLiteral("source"), QStringLiteral("fetch")},
                             {QStringLiteral("type"), QStringLiteral("video")},
                             {QStringLiteral("pageTitle"), QString()},
                             {QStringLiteral("pageUrl"), QStringLiteral("https://media.example/article")},
                             {QStringLiteral("pageThumb"), QString()}});
  }
  return QString::fromUtf8(QJsonDocument(batch).toJson(QJsonDocument::Compact));
}

// One batch on the UI thread: parsed, listed (the probe answers at once), merged and shown as
// panel rows, into a page that already holds 30 records.
void BM_CaptureBatchUiWork(benchmark::State& state) {
  BrowserMediaCapture capture([](InterceptedMedia media) -> QCoro::Task<InterceptedMedia> { co_return media; });
  app::browser::MediaSniffPanel panel(capture, {});
  panel.resize(320, 800);
  panel.show();
  capture.setPageUrl(QStringLiteral("https://media.example/article"));
  capture.setPanelOpen(true);
  int next = 0;
  for (auto _ : state) {
    // Each iteration begins a new page and loads it with two batches of 15 off the clock.
    // processEvents() lets the work they queued run now, so that it does not fall into the timed
    // call.
    state.PauseTiming();
    capture.pageStarted();
    capture.setPageUrl(QStringLiteral("https://media.example/article"));
    capture.handleInterceptorMessage(batchOf(next));
    capture.handleInterceptorMessage(batchOf(next + 15));
    QCoreApplication::processEvents();
    // The jump keeps the timed batch clear of the preloaded ones: the first iteration holds parts
    // 0 to 29 and times 200 to 214, the second holds 200 to 229 and times 400 to 414. All 15
    // reports are thus new to the page.
    next += 200;
    const QString batch = batchOf(next);
    state.ResumeTiming();
    // The only timed statement. The event loop does not run inside it, so the figure covers what
    // happens synchronously in this call.
    capture.handleInterceptorMessage(batch);
  }
  state.counters["budget_us"] = 1000;
}
BENCHMARK(BM_CaptureBatchUiWork)->Unit(benchmark::kMicrosecond);

void BM_CaptureMergedList40RecordsAnd200Links(benchmark::State& state) {
  QList<InterceptedMedia> records;
  for (int i = 0; i < 40; ++i) {
    InterceptedMedia record;
    // Every fifth record is a stream, which makes 8 playlists and 32 clips, and the category below
    // follows the same test so that address and type agree. Sizes differ by one byte each, so no
    // two records are alike in size.
    record.url = i % 5 == 0 ? QStringLiteral("https://cdn.example/live/%1/master.m3u8").arg(i)
                            : QStringLiteral("https://cdn.example/clips/part-%1.mp4").arg(i);
    record.category = i % 5 == 0 ? app::browser::MediaCategory::hlsStream : app::browser::MediaCategory::video;
    record.domain = QStringLiteral("cdn.example");
    record.pageUrl = QStringLiteral("https://news.example/article/42");
    record.pageTitle = QStringLiteral("Clip number %1 of the evening news").arg(i);
    record.size = 2000000 + i;
    records << record;
  }
  QList<app::browser::DetectedVideoLink> links;
  for (int i = 0; i < 200; ++i) {
    // The number is padded to three digits, so i = 7 gives vid007abcdef. The 200 links are thus
    // distinct and their identifiers equally long.
    links << app::browser::DetectedVideoLink{QStringLiteral("https://www.youtube.com/watch?v=vid%1abcdef").arg(i, 3, 10, QLatin1Char('0')),
                                             QStringLiteral("Video %1 of the channel").arg(i), app::core::VideoPlatform::youtube};
  }
  const std::optional<QString> page = QStringLiteral("https://news.example/article/42");
  const std::optional<QString> title = QStringLiteral("Evening news");
  for (auto _ : state) {
    // The inputs are built once and reused, so the loop times the merge alone; DoNotOptimize keeps
    // the compiler from dropping a result nobody reads.
    benchmark::DoNotOptimize(app::browser::UnifiedMediaClassifier::mergeAndClassify(page, links, records, title));
  }
  state.counters["budget_us"] = 2000;
}
BENCHMARK(BM_CaptureMergedList40RecordsAnd200Links)->Unit(benchmark::kMicrosecond);

// A hostile page's flood: twenty thousand primary reports of its own site in one batch, a few of
// them no web addresses. From the delivery until every record kept is probed (a loopback site
// that answers each probe after 5 ms), the longest wait of a zero-time timer: what the user meets
// as the app not answering.
void BM_CaptureReportFloodEventLoopWait(benchmark::State& state) {
  constexpr int kReports = 20000;
  httplib::Server server;
  // The delay runs on the server's threads and so does not hold up the event loop being watched;
  // it only stretches the time over which probe answers arrive.
  server.Get(R"(/m/\d+\.mp4)", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(5ms);
    response.set_content(std::string(2048, 'v'), "video/mp4");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&server] { server.listen_after_bind(); });
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
  const auto report = [&](const QString& url, int index) {
    return QJsonObject{{QStringLiteral("url"), url},
                       {QStringLiteral("source"), QStringLiteral("fetch")},
                       {QStringLiteral("type"), QStringLiteral("video")},
                       {QStringLiteral("primary"), true},
                       {QStringLiteral("pageTitle"), QStringLiteral("Clip number %1").arg(index)},
                       {QStringLiteral("pageUrl"), base + QStringLiteral("/watch")},
                       {QStringLiteral("pageThumb"), QString()}};
  };
  // The three addresses that are not web addresses come first, ahead of the flood. Their index of
  // -1 shows up only in the title.
  QJsonArray batch;
  for (const char* elsewhere : {"file:///etc/passwd", "javascript:void(0)", "chrome://version/"})
    batch.append(report(QString::fromLatin1(elsewhere), -1));
  for (int i = 0; i < kReports; ++i) batch.append(report(base + QStringLiteral("/m/%1.mp4").arg(i), i));
  // This report comes last, and the wait below takes drmDetected() as the sign that the batch was
  // worked through to its end.
  batch.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("drm")}});
  // Serialised once outside the loop, so building some twenty thousand JSON objects is not part of
  // any iteration.
  const QString message = QString::fromUtf8(QJsonDocument(batch).toJson(QJsonDocument::Compact));

  std::vector<double> waits;
  std::vector<double> totals;
  for (auto _ : state) {
    // The probe service and the capture are new in each iteration, so the record list starts empty
    // and the same message can be delivered again.
    auto service = std::make_shared<app::browser::MediaHeadProbeService>();
    BrowserMediaCapture capture([service](InterceptedMedia media) -> QCoro::Task<InterceptedMedia> {
      co_return co_await service->enrich(std::move(media));
    });
    capture.setPageUrl(base + QStringLiteral("/watch"));
    QElapsedTimer clock;
    qint64 lastBeat = -1;
    qint64 longest = 0;
    QTimer beat;
    // A zero-interval timer fires whenever the event loop gets round to it, so the gap between two
    // beats is the time the loop was busy elsewhere. Beats at 12, 15 and 60 ms give a longest wait
    // of 45 ms.
    beat.setInterval(0);
    QObject::connect(&beat, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      if (lastBeat >= 0) longest = std::max(longest, now - lastBeat);
      lastBeat = now;
    });
    bool delivered = false;
    // Delivery is deferred until waitFor runs the event loop. The clock and the beat start in the
    // same callback just before the message is handled, and lastBeat is set to 0, so the first gap
    // includes the synchronous part of that handling.
    QTimer::singleShot(0, [&] {
      clock.start();
      lastBeat = 0;
      beat.start();
      capture.handleInterceptorMessage(message);
      delivered = true;
    });
    const bool done = waitFor([&] {
      // An empty list would satisfy all_of, hence the separate isEmpty() check. A record counts as
      // probed once acceptsRanges holds a value, whether true or false.
      const QList<InterceptedMedia>& records = capture.intercepted().state();
      return delivered && capture.drmDetected() && !records.isEmpty() &&
             std::all_of(records.begin(), records.end(), [](const InterceptedMedia& r) { return r.acceptsRanges.has_value(); });
    }, 120s);
    beat.stop();
    if (!done) {
      state.SkipWithError("the flood's records were not all probed within 120 s");
      // Leaves the loop without returning, because the server below still has to be stopped and
      // its thread joined; destroying a joinable std::thread ends the process.
      break;
    }
    waits.push_back(double(longest));
    totals.push_back(double(clock.elapsed()));
    state.SetIterationTime(double(clock.elapsed()) / 1000.0);
  }
  // stop() makes the listening call return, which join() waits for, so the two cannot change
  // places.
  server.stop();
  serving.join();
  state.counters["longest_wait_max_ms"] = maximum(waits);
  state.counters["longest_wait_median_ms"] = median(waits);
  state.counters["all_probed_median_ms"] = median(totals);
  state.counters["budget_ms"] = 50;
}
BENCHMARK(BM_CaptureReportFloodEventLoopWait)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- captured downloads ---------------------------------------------------------------------

constexpr char kSessionCookie[] = "capture_session=bench-7f3a";

// Made once into `folder` (a marker says they are complete): a 720p mp4 of about 450 MB and a
// 30 s HLS stream (about 70 MB) of the same picture with its sound in the segments.
bool makeCaptureMedia(const QString& folder) {
  const QString done = folder + QStringLiteral("/.capture-complete-v2");
  // The marker is looked for first and written last. A run that breaks off halfway leaves no
  // marker, and the next one makes the media again.
  if (QFileInfo::exists(done)) return true;
  // Segments left by an unfinished attempt are cleared, so the folder holds only those the new
  // playlist names.
  QDir(folder + QStringLiteral("/capture-hls")).removeRecursively();
  QDir().mkpath(folder + QStringLiteral("/capture-hls"));
  const QString chunk = folder + QStringLiteral("/capture-chunk.mp4");
  // The steps depend on each other and stop at the first failure. Only the 10 s chunk is encoded;
  // the rest copies it. Looping 19 more times gives 20 × 10 = 200 s for the mp4, and 2 more times
  // gives 30 s for the stream. A keyframe every 60 frames at 30 fps falls every 2 s, so copied
  // video can be cut into 4 s segments without re-encoding. The faststart flag moves the mp4's
  // index to the front, where a client finds it without reading to the end.
  const bool made =
      app::bench::runBenchFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=size=1280x720:rate=30"),
                 QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440"),
                 QStringLiteral("-t"), QStringLiteral("10"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                 QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-g"), QStringLiteral("60"),
                 QStringLiteral("-b:v"), QStringLiteral("36M"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                 QStringLiteral("-c:a"), QStringLiteral("aac"), chunk}) &&
      app::bench::runBenchFfmpeg({QStringLiteral("-stream_loop"), QStringLiteral("19"), QStringLiteral("-i"), chunk, QStringLiteral("-c"),
                 QStringLiteral("copy"), QStringLiteral("-movflags"), QStringLiteral("+faststart"),
                 folder + QStringLiteral("/capture-big.mp4")}) &&
      app::bench::runBenchFfmpeg({QStringLiteral("-stream_loop"), QStringLiteral("2"), QStringLiteral("-i"), chunk, QStringLiteral("-c"),
                 QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("hls"), QStringLiteral("-hls_time"), QStringLiteral("4"),
                 QStringLiteral("-hls_playlist_type"), QStringLiteral("vod"), QStringLiteral("-master_pl_name"),
                 QStringLiteral("master.m3u8"), QStringLiteral("-hls_segment_filename"), QStringLiteral("seg%03d.ts"),
                 QStringLiteral("index.m3u8")},
                folder + QStringLiteral("/capture-hls"));
  // The chunk is only an intermediate and goes whether or not the later steps worked.
  QFile::remove(chunk);
  if (!made) return false;
  QFile marker(done);
  // Opening for writing creates an empty file, and its existence is all that is checked. If it
  // cannot be created, the media count as not made.
  return marker.open(QIODevice::WriteOnly);
}

// The site of the captured downloads: a page that sets its session cookie, and media that answer
// 403 unless the request carries the page as Referer and that cookie. Files are served by seeking,
// byte ranges included.
struct MediaSite {
  httplib::Server server;
  std::thread serving;
  int port = 0;
  QString media;
  // Atomic because httplib runs its handlers on worker threads while the benchmark thread reads
  // the total.
  std::atomic<int> refused{0};

  explicit MediaSite(const QString& folder) : media(folder) {
    server.Get(R"(/capture/(page|ladder)\.html)", [](const httplib::Request& request, httplib::Response& response) {
      // HttpOnly hides the cookie from page scripts, so a download can only obtain it from the
      // engine's cookie store, which is the route being measured.
      const std::string cookie = std::string(kSessionCookie) + "; Path=/; HttpOnly";
      response.set_header("Set-Cookie", cookie);
      // The first page names its clip in a video element; the other fetches the master playlist
      // from a script. Both requests come from the page itself, so the engine supplies Referer and
      // cookie.
      const std::string body = request.matches[1].str() == "page"
                                   ? "<!doctype html><html><head><title>Captured clip</title></head><body>"
                                     "<video src=\"/media/capture-big.mp4\" preload=\"metadata\" muted></video></body></html>"
                                   : "<!doctype html><html><head><title>Captured stream</title></head><body><script>"
                                     "fetch('/media/capture-hls/master.m3u8').then(r => r.text());</script></body></html>";
      response.set_content(body, "text/html");
    });
    server.Get(R"(/media/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
      const std::string name = request.matches[1].str();
      // The expected Referer depends on the folder: anything under capture-hls/, playlists and
      // segments alike, must name the ladder page, and the mp4 must name the other one.
      const bool ladder = name.starts_with("capture-hls/");
      const std::string page = this->url(ladder ? "/capture/ladder.html" : "/capture/page.html");
      // The Referer has to match the page's address exactly, while the cookie only has to occur in
      // the header, so further cookies beside it do no harm. Names with ".." are refused as well,
      // and all three cases add to the same counter.
      if (name.find("..") != std::string::npos || request.get_header_value("Referer") != page ||
          request.get_header_value("Cookie").find(kSessionCookie) == std::string::npos) {
        ++refused;
        response.status = 403;
        return;
      }
      const std::string path = media.toStdString() + "/" + name;
      // O_CLOEXEC keeps the descriptor out of child processes; this program starts some while the
      // server is running.
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        response.status = 404;
        return;
      }
      // Seeking to the end yields the size. The position left behind does not matter, because the
      // reads below use pread with offsets of their own.
      const off_t size = ::lseek(fd, 0, SEEK_END);
      const std::string type = name.ends_with(".m3u8") ? "application/vnd.apple.mpegurl"
                               : name.ends_with(".ts") ? "video/mp2t"
                                                       : "video/mp4";
      // The content provider runs after this handler has returned, so it shares ownership of the
      // descriptor. The last copy to go closes the file and frees the integer.
      auto file = std::shared_ptr<int>(new int(fd), [](int* held) {
        ::close(*held);
        delete held;
      });
      // Knowing the total size lets httplib answer range requests. It calls the provider
      // repeatedly with the offset reached and the length still due, and each call sends at most 1
      // MiB: a range of 2.5 MiB takes at least three. A read that returns nothing or fails gives
      // false, which ends the transfer.
      response.set_content_provider(static_cast<std::size_t>(size), type,
                                    [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      std::string block(std::min<std::size_t>(length, 1 << 20), '\0');
                                      const ssize_t got = ::pread(*file, block.data(), block.size(), static_cast<off_t>(offset));
                                      return got > 0 && sink.write(block.data(), static_cast<std::size_t>(got));
                                    });
    });
    server.set_tcp_nodelay(true);
    port = server.bind_to_any_port("127.0.0.1");
    // The loop that follows holds the constructor until the server is running, so no caller sees a
    // site that is not serving yet.
    serving = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~MediaSite() {
    server.stop();
    serving.join();
  }
  // Reads the port, so it gives a usable address only once the constructor has bound the server.
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  QString qurl(const std::string& path) const { return QString::fromStdString(url(path)); }
};

// The application's road over the shared engine: its container (a new user's profile under a
// folder of its own, the engine's cookie channel), the queue as the main window starts it, and a
// browser screen with the download road installed.
struct CaptureRoad {
  // Root of this road's profile and download folders. Like the shared site, the road is never
  // deleted, so captureRoad() puts this path on the exit list.
  QTemporaryDir home;
  QString downloads;
  QString bare;
  // Empty while the road is usable. The constructor stops at its first failure and leaves the
  // later members null, so this has to be checked before any of them is used. download() puts its
  // own failures here too.
  QString error;
  std::unique_ptr<MediaSite> media;
  std::unique_ptr<app::core::AppContainer> container;
  std::unique_ptr<QObject> queueOwner = std::make_unique<QObject>();
  std::unique_ptr<app::browser::BrowserScreen> screen;

  CaptureRoad() {
    // The media live in a cache folder fixed at build time, outside the temporary home, so later
    // runs find the marker and skip the encoding.
    const QString cache = QStringLiteral(APP_BENCH_MEDIA_CACHE);
    QDir().mkpath(cache);
    if (!makeCaptureMedia(cache)) {
      error = QStringLiteral("ffmpeg could not make the media");
      return;
    }
    media = std::make_unique<MediaSite>(cache);
    app::bench::BenchRoadStart start = app::bench::startBenchRoad(home.path());
    if (!start.error.isEmpty()) {
      error = start.error;
      return;
    }
    downloads = start.user.downloads;
    bare = start.user.bare;
    // Uses the same engine as the other benchmarks. A cookie set by a page in this road's screen
    // lands in that engine's profile, and the container reads it through the cookie channel given
    // below.
    Site& browsing = *site();
    const auto quiet = std::make_shared<app::bench::BenchQuietSwitches>();
    app::core::AppContainer::Inputs inputs;
    inputs.preferences = std::move(start.preferences);
    inputs.telemetryPolicy = quiet;
    inputs.telemetryStore = quiet;
    inputs.proxySink = quiet;
    // The name is derived from the prefix the engine was set up with; with any other prefix the
    // container would be asking on a channel the engine does not serve.
    inputs.browserCookieChannel =
        &browsing.messenger.channel(app::host::web::CookiePlugin::channelName(browsing.setup.channelPrefix));
    app::core::AppContainer::Overrides overrides;
    overrides.secureStorage = std::make_shared<app::core::InMemorySecureStorage>();
    auto created = app::core::AppContainer::create(std::move(inputs), std::move(overrides));
    if (created.isFailure()) {
      error = created.toString();
      return;
    }
    container = std::move(created).dataOrThrow();
    // The steps from here on run in order: settings loaded, then the external tools initialised,
    // then the queue started. The tools' result is dropped on purpose; a tool that is missing
    // shows up as a download that fails.
    waitFor([this] { return container->settings().notifier().isLoaded(); });
    static_cast<void>(app::bench::awaitInLoop(container->tools().binaryManager().initialize()));
    app::downloads::startDownloadQueueAfterFirstFrame(*container, queueOwner.get());
    app::browser::BrowserSessionDependencies session;
    // Tabs, preferences and hand-off come from the container and are not made afresh, so the
    // screen and the download road work on the same objects.
    session.state.tabs = container->browser().tabs();
    session.state.preferences = container->browser().preferences();
    session.state.handOff = container->browser().navigationHandOff();
    session.pages.createController = browsing.engine->controllerFactory();
    screen = std::make_unique<app::browser::BrowserScreen>(std::move(session));
    // Has to come after the screen exists and before download(), which sends its target through
    // the screen's download flow.
    app::installBrowserDownloads(*screen, *container, *browsing.engine, {});
    screen->resize(1280, 800);
    screen->show();
    waitFor([] { return false; }, 300ms);
  }

  // Loading the page is what puts the session cookie into the engine's profile; without it the
  // site answers the download with 403.
  void load(const QString& address) {
    app::browser::BrowserSession& session = screen->session();
    session.pageCommands().navigateToUrl(address);
    waitFor([&] { return session.ui().pageUrl == address && !session.ui().isLoading; });
  }

  // The quick sheet, when the analysis offers more than one choice: its preselected choice.
  static void confirmSheetIfShown() {
    // The sheet may be a window of its own, so all top-level widgets are searched. The method is
    // called on every poll and passes over a hidden or disabled button, so the click comes as soon
    // as the button is ready.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      for (QPushButton* confirm : top->findChildren<QPushButton*>(QStringLiteral("quick-download-confirm"))) {
        // Returns straight after the click, since the click may close the sheet and leave the
        // lists being walked out of date.
        if (confirm->isVisible() && confirm->isEnabled()) return confirm->click();
      }
    }
  }

  // Milliseconds from the user's download of `target` to its row reading completed; negative with
  // `error` set when it does not complete. `toRow`: until the row was listed (the analysis and the
  // decision before the transfer).
  double download(const app::browser::BrowserDownloadTarget& target, qint64& size, double& toRow) {
    // Starting from an empty folder keeps a file of an earlier round from getting in the way of
    // the new one.
    QDir(downloads).removeRecursively();
    QDir().mkpath(downloads);
    // Rows of earlier rounds stay in the list, already completed. The highest id is noted so that
    // only newer rows count: with 3 as the newest, the wait looks at row 4 and above.
    qint64 newest = 0;
    for (const app::downloads::DownloadEntity& row : container->downloads().road().notifier()->state().downloads)
      newest = std::max(newest, row.id);
    QElapsedTimer clock;
    clock.start();
    if (!screen->downloadFlow()->onBrowserDownloadTarget(target)) {
      error = QStringLiteral("the flow refused the target");
      return -1;
    }
    std::optional<app::downloads::DownloadEntity> ended;
    // Stays at -1 until a new row is first seen and is then set only once, so later polls do not
    // overwrite it.
    toRow = -1;
    // Failed and cancelled rows end the wait too, so a broken download is reported at once and not
    // only after the three-minute deadline. The row is copied out because the notifier's state can
    // change afterwards.
    app::bench::waitInLoopUntil(
        [&] {
          confirmSheetIfShown();
          for (const app::downloads::DownloadEntity& row :
               container->downloads().road().notifier()->state().downloads) {
            if (row.id > newest && toRow < 0) toRow = clock.nsecsElapsed() / 1e6;
            if (row.id > newest && (row.status == app::downloads::DownloadStatus::completed ||
                                    row.status == app::downloads::DownloadStatus::failed ||
                                    row.status == app::downloads::DownloadStatus::cancelled)) {
              ended = row;
              return true;
            }
          }
          return false;
        },
        std::chrono::steady_clock::now() + 3min, 2ms);
    // Taken before the size is read and before the settling wait, so neither is part of the
    // result.
    const double elapsed = clock.nsecsElapsed() / 1e6;
    if (!ended || ended->status != app::downloads::DownloadStatus::completed) {
      error = QStringLiteral("the captured download did not complete: %1")
                  .arg(ended ? ended->errorMessage.value_or(app::downloads::toString(ended->status)) : QStringLiteral("no row"));
      return -1;
    }
    size = QFileInfo(QDir(ended->savePath).filePath(ended->filename)).size();
    // The row's follow-up work (thumbnails, probes) settles before the next round.
    waitFor([] { return false; }, 500ms);
    return elapsed;
  }

  // Milliseconds of one run of `program`; negative when it fails.
  double timed(const QString& program, const QStringList& arguments) {
    // The folder is emptied before each run because yt-dlp skips a file it finds already
    // downloaded, which would make later rounds look almost free.
    QDir(bare).removeRecursively();
    QDir().mkpath(bare);
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    // Starting the process is part of the measured time, as is its exit.
    clock.start();
    process.start(program, arguments);
    // A program that cannot be started, one that crashes, a non-zero exit code and a run beyond
    // three minutes all give -1. The call blocks this thread, but the media site answers from
    // threads of its own.
    if (!process.waitForFinished(180000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return -1;
    return clock.nsecsElapsed() / 1e6;
  }
};

// Made on first use, since it may have to encode the media and sets up a whole container. A failed
// setup is kept as well, so each later caller gets the same error without another attempt.
CaptureRoad* captureRoad() {
  static CaptureRoad* shared = [] {
    auto* made = new CaptureRoad;
    removeAtExit(made->home.path());
    return made;
  }();
  return shared;
}

// `target` through the app against `anchor`, alternating which goes first.
void runCapturedDownload(benchmark::State& state, const QString& pagePath, const app::browser::BrowserDownloadTarget& target,
                         const std::function<double(CaptureRoad&)>& anchor) {
  CaptureRoad& road = *captureRoad();
  // Must come before road.media is touched: the pointer is null when the media could not be made.
  if (!road.error.isEmpty()) {
    state.SkipWithError(road.error.toStdString().c_str());
    return;
  }
  road.load(road.media->qurl(pagePath.toStdString()));
  std::vector<double> app, bare, ratios, toRows;
  qint64 size = 0;
  double toRow = 0;
  int round = 0;
  for (auto _ : state) {
    // Odd rounds start with the app and even ones with the anchor, so over four iterations each
    // goes first twice.
    const bool appFirst = ++round % 2 == 1;
    // The -1 only fills the place until the anchor has run; by the check below both values are
    // real results or failures.
    double anchored = appFirst ? -1 : anchor(road);
    const double ours = road.download(target, size, toRow);
    if (appFirst) anchored = anchor(road);
    if (ours < 0 || anchored < 0) {
      state.SkipWithError((ours < 0 ? road.error : QStringLiteral("the anchor failed")).toStdString().c_str());
      return;
    }
    app.push_back(ours);
    bare.push_back(anchored);
    // The ratio is taken per round and the median over those ratios, so each compares two runs
    // made back to back. 1100 ms against 1000 ms gives 1.1.
    ratios.push_back(ours / anchored);
    toRows.push_back(toRow);
    state.SetIterationTime(ours / 1e3);
  }
  state.counters["app_median_ms"] = median(app);
  state.counters["anchor_median_ms"] = median(bare);
  state.counters["ratio"] = median(ratios);
  state.counters["to_row_median_ms"] = median(toRows);
  state.counters["budget_ratio"] = 1.1;
  // The size comes from the last completed download; each round fetches the same file.
  state.counters["file_mb"] = double(size) / 1e6;
  // A running total since the site was made. Both captured-download benchmarks share that site, so
  // the second one also shows refusals from the first.
  state.counters["refused_requests"] = road.media->refused.load();
}

void BM_CapturedMp4DownloadAgainstCurl(benchmark::State& state) {
  CaptureRoad& road = *captureRoad();
  // The media site is missing when the road's setup failed. The addresses are then never used,
  // because runCapturedDownload() reports the error before it loads or downloads anything.
  const QString page = road.media ? road.media->qurl("/capture/page.html") : QString();
  const QString clip = road.media ? road.media->qurl("/media/capture-big.mp4") : QString();
  const app::browser::BrowserDownloadTarget target{clip, page, QStringLiteral("Captured clip"), {}, true, false};
  runCapturedDownload(state, QStringLiteral("/capture/page.html"), target, [page, clip](CaptureRoad& r) {
    // With -f curl exits with an error on a 403, so a refused request counts as a failed anchor
    // and not as a very fast one. -sS drops the progress meter.
    return r.timed(QStringLiteral("curl"), {QStringLiteral("-sSf"), QStringLiteral("-H"), QStringLiteral("Referer: ") + page,
                                            QStringLiteral("-b"), QString::fromLatin1(kSessionCookie), QStringLiteral("-o"),
                                            r.bare + QStringLiteral("/clip.mp4"), clip});
  });
}
BENCHMARK(BM_CapturedMp4DownloadAgainstCurl)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CapturedHlsDownloadAgainstBareYtDlp(benchmark::State& state) {
  CaptureRoad& road = *captureRoad();
  const QString page = road.media ? road.media->qurl("/capture/ladder.html") : QString();
  const QString master = road.media ? road.media->qurl("/media/capture-hls/master.m3u8") : QString();
  const app::browser::BrowserDownloadTarget target{master, page, QStringLiteral("Captured stream"), {}, true, true};
  const QString cookies = road.home.filePath(QStringLiteral("bare-cookies.txt"));
  QFile jar(cookies);
  // yt-dlp takes its cookies from a file, so the cookie is written in the Netscape format: seven
  // fields separated by tabs, with an expiry of 0 for a session cookie.
  if (jar.open(QIODevice::WriteOnly)) {
    // The constant holds name and value as one pair. It is split at the first equals sign because
    // the file format wants them in separate fields.
    const QByteArray pair(kSessionCookie);
    const qsizetype equals = pair.indexOf('=');
    jar.write("# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\t" + pair.left(equals) + "\t" + pair.mid(equals + 1) + "\n");
    jar.close();
  }
  // The strings are captured by value, so the anchor does not depend on this function's locals.
  // The title template lets yt-dlp choose the file name inside the emptied folder.
  runCapturedDownload(state, QStringLiteral("/capture/ladder.html"), target, [page, master, cookies](CaptureRoad& r) {
    return r.timed(QStringLiteral("yt-dlp"), {QStringLiteral("--add-header"), QStringLiteral("Referer:") + page, QStringLiteral("--cookies"),
                                              cookies, QStringLiteral("-o"), r.bare + QStringLiteral("/%(title)s.%(ext)s"), master});
  });
}
BENCHMARK(BM_CapturedHlsDownloadAgainstBareYtDlp)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Widgets and the web engine need the application object, so it exists before any benchmark
  // runs. The shared rigs are built inside the benchmarks that ask for them.
  QApplication application(argc, argv);
  // Takes the library's own flags out of argv; whatever it does not know is still there for the
  // next check, which ends the program with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
