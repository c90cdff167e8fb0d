// The in-page agent in a real engine, on a loopback site. Page load, navigation start to load
// finished, of the app's page with the agent attached (its eight scripts in every frame and its
// three channels) against a bare engine view, each a fresh page, alternating so that both meet the
// same load of the machine (budget 1.15). Then the agent's own work per batch of page changes on a
// page of 200 videos, as the agent times each scan in the page, with the page's long tasks counted
// beside it (budget 16 ms).

#include "../browser/page_bench_support.h"
#include "app/host/web/web_engine.h"
#include "app/host/web/web_engine_page.h"
#include "app/host/web/web_engine_view_controller.h"
#include "app/host/web/web_view_media_agent_plugin.h"
#include "core/desktop/host_channel.h"
#include "features/browser/agent/browser_media_agent.h"

#include <QCoro/QCoroTask>
#include <QtCore/QElapsedTimer>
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
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using app::bench::maximum;
using app::bench::median;
using app::bench::waitFor;

constexpr int kRounds = 20;
constexpr int kMedia = 200;
constexpr int kBatches = 30;

// An article with a few videos and a frame, as a news page with clips has them.
std::string article() {
  std::string html = "<!doctype html><html><head><title>Article</title><link rel=stylesheet href=/style.css></head><body>";
  for (int index = 0; index < 60; ++index) {
    html += "<h2>Section " + std::to_string(index) + "</h2><p>";
    for (int word = 0; word < 80; ++word) html += "lorem ipsum dolor ";
    html += "</p>";
    if (index % 20 == 0) html += "<video src=/clip" + std::to_string(index) + ".mp4 width=320 height=180 title=Clip></video>";
    if (index % 10 == 5) html += "<img src=/image" + std::to_string(index) + ".svg width=320 height=180>";
  }
  return html + "<iframe src=/aside></iframe><script src=/app.js></script></body></html>";
}

// 200 videos in a grid; the page changes come from the test's script.
std::string mediaGrid() {
  std::string html = "<!doctype html><html><head><title>Grid</title><style>body{margin:0}"
                     "video{display:inline-block;width:160px;height:90px;margin:4px;background:#333}</style></head><body>";
  for (int index = 0; index < kMedia; ++index)
    html += "<video src=/grid/" + std::to_string(index) + ".mp4 title=\"Clip " + std::to_string(index) + "\"></video>";
  return html + "<div id=feed></div></body></html>";
}

struct Site {
  httplib::Server server;
  std::thread serving;
  int port = 0;
  QTemporaryDir folder;
  // The agent's attach goes through its host channel, as in the app.
  app::desktop::HostMessenger messenger;
  std::unique_ptr<app::host::web::WebEngine> engine;
  std::unique_ptr<QWebEngineProfile> bare;

  Site() {
    server.Get("/article", [page = article()](const httplib::Request&, httplib::Response& response) {
      response.set_content(page, "text/html");
    });
    server.Get("/grid", [page = mediaGrid()](const httplib::Request&, httplib::Response& response) {
      response.set_content(page, "text/html");
    });
    server.Get("/style.css", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("body{font:16px serif;max-width:50em;margin:auto}", "text/css");
    });
    server.Get(R"(/image\d+\.svg)", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<svg xmlns='http://www.w3.org/2000/svg' width='320' height='180'><rect width='320' height='180' fill='#89a'/></svg>",
                           "image/svg+xml");
    });
    // The clips and posters are not there: the elements stay as they are, and every load ends at
    // once, alike for both pages.
    server.Get("/aside", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<!doctype html><p>aside</p><video src=/clip99.mp4 width=200 height=120></video>", "text/html");
    });
    server.Get("/app.js", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("document.body.dataset.ready = '1';", "text/javascript");
    });
    port = server.bind_to_any_port("127.0.0.1");
    serving = std::thread([this] { server.listen_after_bind(); });
    app::browser::BrowserEngineSetup setup;
    setup.storageFolder = folder.filePath(QStringLiteral("app"));
    setup.cacheFolder = folder.filePath(QStringLiteral("app-cache"));
    setup.messenger = &messenger;
    setup.channelPrefix = QStringLiteral("bench.app");
    engine = std::make_unique<app::host::web::WebEngine>(setup);
    bare = std::make_unique<QWebEngineProfile>(QStringLiteral("bare"));
    bare->setPersistentStoragePath(folder.filePath(QStringLiteral("bare")));
    bare->setCachePath(folder.filePath(QStringLiteral("bare-cache")));
  }
  ~Site() {
    engine.reset();
    bare.reset();
    server.stop();
    serving.join();
  }
  Q_DISABLE_COPY_MOVE(Site)

  QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path); }
};

// A page of the app's with the agent as the browser screen attaches it: its scripts for the
// page's token and its three channels.
struct AgentPage {
  bool finished = false;
  std::unique_ptr<app::browser::AppWebViewController> controller;
  std::unique_ptr<QWidget> shown;

  explicit AgentPage(Site& site) {
    app::browser::WebViewNavigationCallbacks callbacks;
    callbacks.onPageFinished = [this](const QString&) { finished = true; };
    app::browser::AppWebViewOptions options;
    options.mediaAgentSources = [](const QString& token) {
      return app::browser::BrowserMediaAgentScripts::load(token, {}, std::nullopt, QStringLiteral("tarnu"),
                                                          QStringLiteral(R"({"download":"Download","choose":"Choose"})"));
    };
    options.frameGestureChannels = {QStringLiteral("TarnuExtensionDownload"), QStringLiteral("TarnuYouTubeDownload")};
    controller = site.engine->controllerFactory()(std::move(callbacks), QString(), std::move(options));
    for (const char* name : {"TarnuExtensionDownload", "TarnuMediaAgentStatus", "TarnuYouTubeDownload"})
      controller->addJavaScriptChannel(QString::fromLatin1(name), [](const QString&) {});
    shown.reset(controller->buildWidget(QStringLiteral("page")));
    shown->resize(1024, 768);
    shown->show();
  }
  ~AgentPage() {
    shown.reset();
    controller.reset();
  }
  Q_DISABLE_COPY_MOVE(AgentPage)

  app::host::web::WebEngineViewController& ours() const { return dynamic_cast<app::host::web::WebEngineViewController&>(*controller); }

  QVariant run(const QString& script, quint32 world) const {
    std::optional<QVariant> result;
    ours().page()->runJavaScript(script, world, [&result](const QVariant& value) { result = value; });
    waitFor([&result] { return result.has_value(); });
    return result.value_or(QVariant());
  }
  QVariant inAgent(const QString& script) const { return run(script, app::host::web::kMediaAgentWorldId); }
};

void BM_PageLoadWithAgentAgainstBareView(benchmark::State& state) {
  Site site;
  int counter = 0;
  const QString base = site.url(QStringLiteral("/article?n="));
  auto bareLoad = [&]() -> double {
    QWebEngineView view;
    auto* webPage = new QWebEnginePage(site.bare.get(), &view);
    view.setPage(webPage);
    view.resize(1024, 768);
    view.show();
    bool finished = false;
    QObject::connect(webPage, &QWebEnginePage::loadFinished, [&finished] { finished = true; });
    // The same turn of the event loop the controller takes before its first load.
    bool turned = false;
    QTimer::singleShot(0, [&turned] { turned = true; });
    waitFor([&turned] { return turned; });
    QElapsedTimer clock;
    clock.start();
    webPage->load(QUrl(base + QString::number(++counter)));
    if (!waitFor([&finished] { return finished; })) state.SkipWithError("bare page did not load");
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
  };
  bool agentRan = true;
  auto agentLoad = [&]() -> double {
    AgentPage page(site);
    waitFor([&page] { return page.ours().isReady(); });
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<void> loading = page.controller->loadUrl(base + QString::number(++counter));
    if (!waitFor([&page] { return page.finished; })) state.SkipWithError("agent page did not load");
    const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    // Outside the timing: the agent ran in the page, so the pair compares what it should.
    agentRan = agentRan && waitFor([&page] { return page.inAgent(QStringLiteral("window.__tarnuMediaAgent ? window.__tarnuMediaAgent.scanCount : 0")).toInt() > 0; }, 30s);
    return elapsed;
  };

  bareLoad();
  agentLoad();
  std::vector<double> bareTimes;
  std::vector<double> agentTimes;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      if (round % 2 == 0) {
        bareTimes.push_back(bareLoad());
        agentTimes.push_back(agentLoad());
      } else {
        agentTimes.push_back(agentLoad());
        bareTimes.push_back(bareLoad());
      }
    }
    state.SetIterationTime(median(agentTimes) / 1e3);
  }
  if (!agentRan) state.SkipWithError("the agent did not scan a page");
  const double bareMedian = median(bareTimes);
  const double agentMedian = median(agentTimes);
  state.counters["bare_median_ms"] = bareMedian;
  state.counters["agent_median_ms"] = agentMedian;
  state.counters["ratio"] = bareMedian > 0 ? agentMedian / bareMedian : 0;
  state.counters["budget_ratio"] = 1.15;
}
BENCHMARK(BM_PageLoadWithAgentAgainstBareView)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Each batch changes the page once: a new entry in a feed and a new poster on one video, which
// makes the agent scan all 200 and place each control again. Every fifth batch replaces ten
// videos by new ones, so controls are also made and dropped.
void BM_AgentWorkPerMutationBatch200Media(benchmark::State& state) {
  Site site;
  AgentPage page(site);
  waitFor([&page] { return page.ours().isReady(); });
  QCoro::Task<void> loading = page.controller->loadUrl(site.url(QStringLiteral("/grid")));
  if (!waitFor([&page] { return page.finished; })) state.SkipWithError("grid did not load");
  const QString scans = QStringLiteral("window.__tarnuMediaAgent ? window.__tarnuMediaAgent.scanCount : 0");
  if (!waitFor([&] { return page.inAgent(QStringLiteral("window.__tarnuMediaAgent ? window.__tarnuMediaAgent.controls.length : 0")).toInt() == kMedia; }, 60s))
    state.SkipWithError("the agent did not place 200 controls");
  const double firstScan = page.inAgent(QStringLiteral("window.__tarnuMediaAgent.lastScanMs")).toDouble();
  // Long tasks of the page's renderer thread, whichever world ran them.
  page.run(QStringLiteral("window.__longTasks = [];"
                          "new PerformanceObserver(function (l) { l.getEntries().forEach(function (e) { window.__longTasks.push(e.duration); }); })"
                          ".observe({ type: 'longtask' }); 'ok'"),
           0);

  std::vector<double> scanTimes;
  std::vector<double> replaceTimes;
  for (auto _ : state) {
    for (int batch = 0; batch < kBatches; ++batch) {
      const int before = page.inAgent(scans).toInt();
      const bool replace = batch % 5 == 4;
      const QString change =
          replace ? QStringLiteral("(function () { var all = document.querySelectorAll('video');"
                                   " for (var i = 0; i < 10; i++) { var v = all[%1 + i], n = v.cloneNode();"
                                   " n.src = '/grid/new-%2-' + i + '.mp4'; v.replaceWith(n); } return 1; })()")
                        .arg((batch * 10) % (kMedia - 10))
                        .arg(batch)
                  : QStringLiteral("(function () { var p = document.createElement('p'); p.textContent = 'entry %1';"
                                   " document.getElementById('feed').appendChild(p);"
                                   " document.querySelectorAll('video')[%1].setAttribute('poster', '/poster%1.svg'); return 1; })()")
                        .arg(batch);
      page.run(change, 0);
      if (!waitFor([&] { return page.inAgent(scans).toInt() > before; }, 30s)) {
        state.SkipWithError("the agent did not scan after a change");
        break;
      }
      const double spent = page.inAgent(QStringLiteral("window.__tarnuMediaAgent.lastScanMs")).toDouble();
      (replace ? replaceTimes : scanTimes).push_back(spent);
    }
    state.SetIterationTime(median(scanTimes) / 1e3);
  }
  const QVariantList longTasks = page.run(QStringLiteral("window.__longTasks"), 0).toList();
  double longest = 0;
  for (const QVariant& task : longTasks) longest = std::max(longest, task.toDouble());
  std::vector<double> all = scanTimes;
  all.insert(all.end(), replaceTimes.begin(), replaceTimes.end());
  state.counters["media"] = kMedia;
  state.counters["first_scan_ms"] = firstScan;
  state.counters["batch_median_ms"] = median(scanTimes);
  state.counters["batch_max_ms"] = maximum(scanTimes);
  state.counters["replace10_median_ms"] = median(replaceTimes);
  state.counters["all_max_ms"] = maximum(all);
  state.counters["long_tasks"] = static_cast<double>(longTasks.size());
  state.counters["longest_task_ms"] = longest;
  state.counters["budget_ms"] = 16;
}
BENCHMARK(BM_AgentWorkPerMutationBatch200Media)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
