// Media capture while browsing. With the app's engine and browser screen over a loopback site: from
// a page's media request to its row in the open media panel (the page scripts' 400 ms batch window
// included), and page load with the interceptor and scans against a bare engine view, the two
// alternating so that both meet the same load. Without an engine: the UI thread's work for one
// interceptor batch (parse, list, merge, panel rows) and the merged list over 40 records and 200
// page links.

#include "app/host/web/web_engine.h"
#include "features/browser/browser_open_coordinator.h"
#include "features/browser/domain/capture/browser_media_capture.h"
#include "features/browser/domain/capture/unified_media_classifier.h"
#include "features/browser/ui/browser_preferences.h"
#include "features/browser/ui/browser_screen.h"
#include "features/browser/ui/browser_session.h"
#include "features/browser/ui/browser_tab_notifier.h"
#include "features/browser/ui/capture/media_sniff_panel.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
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

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using app::browser::BrowserMediaCapture;
using app::browser::InterceptedMedia;
using app::browser::UnifiedMediaItem;

constexpr int kRounds = 20;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double maximum(const std::vector<double>& values) { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }

// An article with a player: once the app's hooks are in, it fetches its clip and notes when in the
// DOM (shared by the page's and the app's worlds).
std::string playerPage(const std::string& clip) {
  std::string html = "<!doctype html><html><head><title>Player article</title></head><body>";
  for (int index = 0; index < 40; ++index) {
    html += "<h2>Section " + std::to_string(index) + "</h2><p>";
    for (int word = 0; word < 60; ++word) html += "lorem ipsum dolor ";
    html += "</p>";
  }
  html += "<script>const bare = window.fetch; const timer = setInterval(() => { if (window.fetch === bare) return;"
          " clearInterval(timer); document.body.dataset.fetchedAt = String(Date.now()); fetch('" + clip +
          "').then(r => r.arrayBuffer()); }, 20);</script></body></html>";
  return html;
}

struct Site {
  httplib::Server server;
  std::thread serving;
  int port = 0;
  QTemporaryDir folder;
  std::unique_ptr<app::host::web::WebEngine> engine;
  std::unique_ptr<QWebEngineProfile> bare;
  std::unique_ptr<app::browser::BrowserScreen> screen;

  Site() {
    server.Get(R"(/player/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(playerPage("/clips/clip-" + request.matches[1].str() + ".mp4"), "text/html");
    });
    server.Get(R"(/clips/.*)", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(256 * 1024, '\0'), "video/mp4");
    });
    port = server.bind_to_any_port("127.0.0.1");
    serving = std::thread([this] { server.listen_after_bind(); });
    app::browser::BrowserEngineSetup setup;
    setup.storageFolder = folder.filePath(QStringLiteral("app"));
    setup.cacheFolder = folder.filePath(QStringLiteral("app-cache"));
    engine = std::make_unique<app::host::web::WebEngine>(setup);
    bare = std::make_unique<QWebEngineProfile>(QStringLiteral("bare"));
    bare->setPersistentStoragePath(folder.filePath(QStringLiteral("bare")));
    bare->setCachePath(folder.filePath(QStringLiteral("bare-cache")));
    app::browser::BrowserSessionDependencies session;
    session.tabs = std::make_shared<app::browser::BrowserTabNotifier>();
    session.preferences = std::make_shared<app::browser::BrowserPreferences>(nullptr, QStringLiteral("tarnu"));
    session.handOff = std::make_shared<app::browser::BrowserNavigationHandOff>();
    session.createController = engine->controllerFactory();
    auto sniffing = session.preferences->mediaSniffingEnabled().setValue(true);
    screen = std::make_unique<app::browser::BrowserScreen>(std::move(session));
    screen->resize(1280, 800);
    screen->show();
    waitFor([] { return false; }, 300ms);
  }
  ~Site() {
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
    session.navigateToUrl(address);
    waitFor([&] { return session.ui().pageUrl == address && !session.ui().isLoading; });
    return clock.nsecsElapsed() / 1e6;
  }
  // One bare view navigating from page to page, as the screen's tab does.
  double bareLoad(const QString& address) {
    if (!bareView) {
      bareView = std::make_unique<QWebEngineView>();
      bareView->setPage(new QWebEnginePage(bare.get(), bareView.get()));
      bareView->resize(1280, 760);
      bareView->show();
    }
    bool finished = false;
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

Site* site() {
  static Site* shared = new Site;
  return shared;
}

void BM_CaptureRequestToPanelRow(benchmark::State& state) {
  Site& s = *site();
  s.screen->mediaCapture().setPanelOpen(true);
  app::browser::MediaSniffPanel* panel = s.screen->mediaPanel();
  std::vector<double> latencies;
  int round = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      ++round;
      const QString clip = s.url(QStringLiteral("/clips/clip-%1.mp4").arg(round));
      s.screenLoad(s.url(QStringLiteral("/player/%1").arg(round)));
      qint64 shownAt = 0;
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
      auto reading = [](app::browser::AppWebViewController* page, QVariant& into, bool& done) -> QCoro::Task<void> {
        into = co_await page->runJavaScriptReturningResult(QStringLiteral("document.body.dataset.fetchedAt || ''"));
        done = true;
      }(s.screen->session().activeController(), fetchedAt, answered);
      waitFor([&answered] { return answered; }, 10s);
      const qint64 requested = fetchedAt.toString().toLongLong();
      if (requested > 0) latencies.push_back(double(shownAt - requested));
    }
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
  int counter = 1000;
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
        switch ((round + turn) % 3) {
          case 0: bare.push_back(s.bareLoad(address)); break;
          case 1:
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
    state.SetIterationTime(median(app) / 1e3);
  }
  sniffing(true);
  state.counters["bare_median_ms"] = median(bare);
  state.counters["app_median_ms"] = median(app);
  state.counters["app_without_capture_median_ms"] = median(appWithout);
  state.counters["ratio"] = median(bare) > 0 ? median(app) / median(bare) : 0;
  state.counters["capture_ratio"] = median(appWithout) > 0 ? median(app) / median(appWithout) : 0;
  state.counters["budget_ratio"] = 1.1;
}
BENCHMARK(BM_CapturePageLoadAgainstBareView)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// 15 reports, the most one batch carries.
QString batchOf(int first) {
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
    state.PauseTiming();
    capture.pageStarted();
    capture.setPageUrl(QStringLiteral("https://media.example/article"));
    capture.handleInterceptorMessage(batchOf(next));
    capture.handleInterceptorMessage(batchOf(next + 15));
    QCoreApplication::processEvents();
    next += 200;
    const QString batch = batchOf(next);
    state.ResumeTiming();
    capture.handleInterceptorMessage(batch);
  }
  state.counters["budget_us"] = 1000;
}
BENCHMARK(BM_CaptureBatchUiWork)->Unit(benchmark::kMicrosecond);

void BM_CaptureMergedList40RecordsAnd200Links(benchmark::State& state) {
  QList<InterceptedMedia> records;
  for (int i = 0; i < 40; ++i) {
    InterceptedMedia record;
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
    links << app::browser::DetectedVideoLink{QStringLiteral("https://www.youtube.com/watch?v=vid%1abcdef").arg(i, 3, 10, QLatin1Char('0')),
                                             QStringLiteral("Video %1 of the channel").arg(i), app::core::VideoPlatform::youtube};
  }
  const std::optional<QString> page = QStringLiteral("https://news.example/article/42");
  const std::optional<QString> title = QStringLiteral("Evening news");
  for (auto _ : state) {
    benchmark::DoNotOptimize(app::browser::UnifiedMediaClassifier::mergeAndClassify(page, links, records, title));
  }
  state.counters["budget_us"] = 2000;
}
BENCHMARK(BM_CaptureMergedList40RecordsAnd200Links)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
