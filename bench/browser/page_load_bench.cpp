// Page load of a loopback article, navigation start to load finished, in fresh pages: a bare
// engine view against the app's page controller with its channel, request observer and frame
// scripts installed. The two alternate, so that both meet the same load of the machine. The bare
// view builds its page in the same way, each a fresh page and view of a persistent profile.

#include "app/host/web/web_engine.h"
#include "app/host/web/web_engine_view_controller.h"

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
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kRounds = 20;

std::string article() {
  std::string html = "<!doctype html><html><head><title>Article</title><link rel=stylesheet href=/style.css></head><body>";
  for (int index = 0; index < 60; ++index) {
    html += "<h2>Section " + std::to_string(index) + "</h2><p>";
    for (int word = 0; word < 80; ++word) html += "lorem ipsum dolor ";
    html += "</p>";
    if (index % 10 == 0) html += "<img src=/image" + std::to_string(index) + ".svg width=320 height=180>";
  }
  return html + "<iframe src=/aside></iframe><script src=/app.js></script></body></html>";
}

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

void BM_PageLoadAppControllerAgainstBareView(benchmark::State& state) {
  httplib::Server server;
  const std::string page = article();
  server.Get("/article", [&page](const httplib::Request&, httplib::Response& response) { response.set_content(page, "text/html"); });
  server.Get("/style.css", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("body{font:16px serif;max-width:50em;margin:auto}", "text/css");
  });
  server.Get(R"(/image\d+\.svg)", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<svg xmlns='http://www.w3.org/2000/svg' width='320' height='180'><rect width='320' height='180' fill='#89a'/></svg>",
                         "image/svg+xml");
  });
  server.Get("/aside", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<!doctype html><p>aside</p>", "text/html");
  });
  server.Get("/app.js", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("document.body.dataset.ready = '1';", "text/javascript");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&server] { server.listen_after_bind(); });
  const QString base = QStringLiteral("http://127.0.0.1:%1/article?n=").arg(port);

  QTemporaryDir folder;
  app::browser::BrowserEngineSetup setup;
  setup.storageFolder = folder.filePath(QStringLiteral("app"));
  setup.cacheFolder = folder.filePath(QStringLiteral("app-cache"));
  auto engine = std::make_unique<app::host::web::WebEngine>(setup);
  auto bare = std::make_unique<QWebEngineProfile>(QStringLiteral("bare"));
  bare->setPersistentStoragePath(folder.filePath(QStringLiteral("bare")));
  bare->setCachePath(folder.filePath(QStringLiteral("bare-cache")));
  const app::browser::AppWebViewControllerFactory factory = engine->controllerFactory();

  int counter = 0;
  auto bareLoad = [&]() -> double {
    QWebEngineView view;
    auto* webPage = new QWebEnginePage(bare.get(), &view);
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
    return clock.nsecsElapsed() / 1e6;
  };
  auto appLoad = [&]() -> double {
    bool finished = false;
    app::browser::WebViewNavigationCallbacks callbacks;
    callbacks.onPageFinished = [&finished](const QString&) { finished = true; };
    app::browser::AppWebViewOptions options;
    options.subframeScripts = {QStringLiteral("window.__frameScript = location.pathname;")};
    std::unique_ptr<app::browser::AppWebViewController> controller = factory(std::move(callbacks), QString(), options);
    controller->addJavaScriptChannel(QStringLiteral("probe"), [](const QString&) {});
    std::unique_ptr<QWidget> shown(controller->buildWidget(QStringLiteral("page")));
    shown->resize(1024, 768);
    shown->show();
    auto& ours = dynamic_cast<app::host::web::WebEngineViewController&>(*controller);
    waitFor([&ours] { return ours.isReady(); });
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<void> loading = controller->loadUrl(base + QString::number(++counter));
    if (!waitFor([&finished] { return finished; })) state.SkipWithError("app page did not load");
    const double elapsed = clock.nsecsElapsed() / 1e6;
    shown.reset();
    controller.reset();
    return elapsed;
  };

  // One round of each warms the engine and both profiles' caches alike.
  bareLoad();
  appLoad();
  std::vector<double> bareTimes;
  std::vector<double> appTimes;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // Each goes first in every other round: neither gains from following the other.
      if (round % 2 == 0) {
        bareTimes.push_back(bareLoad());
        appTimes.push_back(appLoad());
      } else {
        appTimes.push_back(appLoad());
        bareTimes.push_back(bareLoad());
      }
    }
    state.SetIterationTime(median(appTimes) / 1e3);
  }
  const double bareMedian = median(bareTimes);
  const double appMedian = median(appTimes);
  state.counters["bare_median_ms"] = bareMedian;
  state.counters["app_median_ms"] = appMedian;
  state.counters["ratio"] = bareMedian > 0 ? appMedian / bareMedian : 0;
  state.counters["budget_ratio"] = 1.1;

  engine.reset();
  bare.reset();
  server.stop();
  serving.join();
}
BENCHMARK(BM_PageLoadAppControllerAgainstBareView)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
