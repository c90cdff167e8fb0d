// Page load of a loopback article, navigation start to load finished, in fresh pages: a bare
// engine view against the app's page controller with its channel, request observer and frame
// scripts installed. The two alternate, so that both meet the same load of the machine. The bare
// view builds its page in the same way, each a fresh page and view of a persistent profile.
// Beside it, on the same loopback server and in the same run: the request observer's cost on a page
// of many small requests, the memory each extra tab adds with tab switch and new tab through the
// browser screen (the whole process tree, and the app process alone: its own share per tab, beyond a
// bare view's, ≤ 8 MB), and counting find matches on a large text page, each against the bare engine.

#include "page_bench_support.h"
#include "app/host/web/web_engine.h"
#include "app/host/web/web_engine_view_controller.h"
#include "app/host/web/web_request_observer.h"
#include "core/preferences/preference_store.h"
#include "features/browser/data/browser_bookmark_service.h"
#include "features/browser/data/browser_history_service.h"
#include "features/browser/domain/capture/browser_media_capture.h"
#include "features/browser/domain/services/find_in_page_service.h"
#include "features/browser/ui/browser_preferences.h"
#include "features/browser/ui/browser_screen.h"
#include "features/browser/ui/browser_session.h"
#include "features/browser/ui/browser_tab_notifier.h"
#include "features/browser/ui/capture/media_sniff_panel.h"
#include "features/browser/ui/capture/media_sniff_thumbnails.h"
#include "features/browser/ui/new_tab_page.h"

#include <QCoro/QCoroTask>
#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWebEngineCore/QWebEngineFindTextResult>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineUrlRequestInterceptor>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using app::bench::median;
using app::bench::waitFor;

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

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return 0;
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

template <typename T>
T settleTask(QCoro::Task<T> task) {
  std::optional<T> out;
  auto run = [](QCoro::Task<T> inner, std::optional<T>& into) -> QCoro::Task<void> { into = co_await std::move(inner); };
  auto waiting = run(std::move(task), out);
  while (!out) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return std::move(*out);
}

constexpr int kSubresources = 2000;
constexpr int kTabs = 10;
constexpr int kFindRounds = 5;

// A page of small images, each a request of its own; no-store keeps every round on the wire.
std::string requestsPage(const std::string& round) {
  std::string html = "<!doctype html><html><head><title>Requests</title></head><body>";
  for (int index = 0; index < kSubresources; ++index)
    html += "<img src=/dot/" + std::to_string(index) + ".svg?r=" + round + " width=8 height=8>";
  return html + "</body></html>";
}

// About 5 MB of paragraphs, one "needle" in each.
std::string textPage() {
  std::string html = "<!doctype html><html><head><title>Text</title></head><body>";
  std::string paragraph = "<p>";
  for (int word = 0; word < 55; ++word) paragraph += word == 27 ? "needle " : "lorem ipsum ";
  paragraph += "</p>\n";
  while (html.size() < 5 * 1024 * 1024) html += paragraph;
  return html + "</body></html>";
}

// A video's poster as sites serve them: a 1280×720 JPEG.
std::string thumbnailPicture() {
  QImage picture(1280, 720, QImage::Format_RGB32);
  QPainter painter(&picture);
  QLinearGradient gradient(0, 0, 1280, 720);
  gradient.setColorAt(0, QColor(40, 90, 160));
  gradient.setColorAt(1, QColor(220, 140, 60));
  painter.fillRect(picture.rect(), gradient);
  for (int index = 0; index < 40; ++index) painter.drawText(30 * index, 18 * index, QStringLiteral("frame %1").arg(index));
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "JPEG", 85);
  return bytes.toStdString();
}

// The loopback site and both engines: the app's with its persistent profile, and a bare profile.
struct Site {
  httplib::Server server;
  std::thread serving;
  int port = 0;
  std::string text = textPage();
  std::string thumbnail = thumbnailPicture();
  std::atomic<int> thumbnailsServed{0};
  QTemporaryDir folder;
  std::unique_ptr<app::host::web::WebEngine> engine;
  std::unique_ptr<QWebEngineProfile> bare;

  Site() {
    server.Get("/requests", [](const httplib::Request& request, httplib::Response& response) {
      response.set_header("Cache-Control", "no-store");
      response.set_content(requestsPage(request.get_param_value("r")), "text/html");
    });
    server.Get(R"(/dot/\d+\.svg)", [](const httplib::Request&, httplib::Response& response) {
      response.set_header("Cache-Control", "no-store");
      response.set_content("<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'><rect width='8' height='8' fill='#89a'/></svg>",
                           "image/svg+xml");
    });
    server.Get("/article", [page = article()](const httplib::Request&, httplib::Response& response) {
      response.set_content(page, "text/html");
    });
    server.Get("/text", [this](const httplib::Request&, httplib::Response& response) { response.set_content(text, "text/html"); });
    // A page's media and the cards' pictures, for the capture's records and the media panel.
    server.Get(R"(/media/\d+\.mp4)", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(4096, '\0'), "video/mp4");
    });
    server.Get(R"(/thumb/\d+\.jpg)", [this](const httplib::Request&, httplib::Response& response) {
      ++thumbnailsServed;
      response.set_content(thumbnail, "image/jpeg");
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

// The app's observer, with the UI-thread time of each call kept.
class TimedObserver final : public QWebEngineUrlRequestInterceptor {
 public:
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    QElapsedTimer clock;
    clock.start();
    observer_.interceptRequest(info);
    samples.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e3);
  }
  std::vector<double> samples;

 private:
  app::host::web::WebRequestObserver observer_;
};

bool loadInto(QWebEnginePage& page, const QString& url) {
  bool finished = false;
  const QMetaObject::Connection connection =
      QObject::connect(&page, &QWebEnginePage::loadFinished, [&finished] { finished = true; });
  page.load(QUrl(url));
  const bool done = waitFor([&finished] { return finished; });
  QObject::disconnect(connection);
  return done;
}

void BM_RequestObserverOverhead(benchmark::State& state) {
  Site site;
  int round = 0;
  TimedObserver observer;
  // A fresh view and page each time, as a new tab makes them.
  auto load = [&](bool observed) -> double {
    QWebEngineView view;
    auto* page = new QWebEnginePage(site.bare.get(), &view);
    if (observed) page->setUrlRequestInterceptor(&observer);
    view.setPage(page);
    view.resize(1024, 768);
    view.show();
    QElapsedTimer clock;
    clock.start();
    if (!loadInto(*page, site.url(QStringLiteral("/requests?r=%1").arg(++round)))) state.SkipWithError("page did not load");
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
  };
  load(false);
  load(true);
  observer.samples.clear();
  std::vector<double> plain;
  std::vector<double> observed;
  for (auto _ : state) {
    for (int index = 0; index < kRounds; ++index) {
      if (index % 2 == 0) {
        plain.push_back(load(false));
        observed.push_back(load(true));
      } else {
        observed.push_back(load(true));
        plain.push_back(load(false));
      }
    }
    state.SetIterationTime(median(observed) / 1e3);
  }
  double total = 0;
  for (const double sample : observer.samples) total += sample;
  state.counters["plain_median_ms"] = median(plain);
  state.counters["observed_median_ms"] = median(observed);
  state.counters["ratio"] = median(plain) > 0 ? median(observed) / median(plain) : 0;
  state.counters["budget_ratio"] = 1.05;
  state.counters["requests_seen"] = static_cast<double>(observer.samples.size());
  state.counters["ui_us_per_request_mean"] = observer.samples.empty() ? 0 : total / static_cast<double>(observer.samples.size());
  state.counters["ui_us_per_request_p99"] = percentile(observer.samples, 0.99);
  state.counters["budget_ui_us"] = 20;
}
BENCHMARK(BM_RequestObserverOverhead)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Resident memory of this process and every process below it (the engine's render processes).
struct TreeMemory {
  double mb = 0;
  std::size_t processes = 0;
};

TreeMemory treeMemory() {
  std::map<int, int> parents;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const int pid = entry.toInt(&number);
    if (!number) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    // The command name may hold spaces; the fields after it are plain.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 1) parents[pid] = fields[1].toInt();
  }
  std::vector<int> tree{static_cast<int>(QCoreApplication::applicationPid())};
  for (std::size_t at = 0; at < tree.size(); ++at)
    for (const auto& [pid, parent] : parents)
      if (parent == tree[at]) tree.push_back(pid);
  double kb = 0;
  for (const int pid : tree) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("VmRSS:")) kb += line.mid(6).trimmed().split(' ').value(0).toDouble();
  }
  return {kb / 1024, tree.size()};
}

// Resident memory of this process alone: the app's own share (with the engine's in-process
// network and GPU services), which its page lists, capture records and pictures add to.
double ownRssMb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
  return 0;
}

double settledRssMb() {
  QElapsedTimer pause;
  pause.start();
  while (pause.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return treeMemory().mb;
}

double elapsedMs(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

// The app process's resident memory once the allocator handed its free pages back: what is
// still held, not what was freed and kept for later.
double trimmedOwnRssMb() {
  malloc_trim(0);
  return ownRssMb();
}

void BM_TabMemorySwitchAndNewTab(benchmark::State& state) {
  const double processStart = ownRssMb();
  Site site;
  const double withEngines = ownRssMb();
  const QString page = site.url(QStringLiteral("/article"));
  double bareFirst = 0;
  double bareLast = 0;
  double bareOwnFirst = 0;
  double bareOwnLast = 0;
  const std::size_t processesBefore = treeMemory().processes;
  {
    // Bare views of the same page, one shown at a time as the screen shows its tabs.
    QStackedWidget window;
    window.resize(1024, 768);
    window.show();
    for (int index = 0; index < kTabs; ++index) {
      auto* view = new QWebEngineView(&window);
      auto* webPage = new QWebEnginePage(site.bare.get(), view);
      view->setPage(webPage);
      window.addWidget(view);
      window.setCurrentWidget(view);
      if (!loadInto(*webPage, page)) state.SkipWithError("bare page did not load");
      if (index == 0) {
        bareFirst = settledRssMb();
        bareOwnFirst = ownRssMb();
      }
    }
    bareLast = settledRssMb();
    bareOwnLast = ownRssMb();
  }
  // The bare views' render processes go before the app's tabs are counted.
  waitFor([processesBefore] { return treeMemory().processes <= processesBefore; }, 15s);
  settledRssMb();
  const double afterBareViews = ownRssMb();
  const double afterBareViewsTrimmed = trimmedOwnRssMb();

  app::browser::BrowserSessionDependencies deps;
  deps.state.tabs = std::make_shared<app::browser::BrowserTabNotifier>();
  deps.state.preferences = std::make_shared<app::browser::BrowserPreferences>(nullptr, QStringLiteral("tarnu"));
  deps.pages.createController = site.engine->controllerFactory();
  QWidget window;
  auto* box = new QVBoxLayout(&window);
  box->setContentsMargins(0, 0, 0, 0);
  auto* screen = new app::browser::BrowserScreen(deps, app::core::Brand::tarnu, &window);
  box->addWidget(screen);
  window.resize(1024, 768);
  window.show();
  app::browser::BrowserSession& session = screen->session();
  auto loadActive = [&] {
    session.pageCommands().loadActiveUrl(page);
    const bool loaded = waitFor([&] {
      app::browser::AppWebViewController* controller = session.activeController();
      return !session.ui().isLoading && session.ui().pageUrl && controller &&
             screen->currentPage() == controller->buildWidget(session.activeTabId());
    });
    if (!loaded) state.SkipWithError("app tab did not load");
  };
  waitFor([&] { return !session.activeTabId().isEmpty(); });
  settledRssMb();
  const double withScreen = ownRssMb();
  std::vector<double> newTabTimes;
  std::vector<double> switchTimes;
  double appFirst = 0;
  double appLast = 0;
  double appOwnFirst = 0;
  double appOwnFirstTrimmed = 0;
  std::size_t processesOneTab = 0;
  double appOwnLast = 0;
  for (auto _ : state) {
    loadActive();
    appFirst = settledRssMb();
    appOwnFirst = ownRssMb();
    appOwnFirstTrimmed = trimmedOwnRssMb();
    processesOneTab = treeMemory().processes;
    for (int index = 1; index < kTabs; ++index) {
      // New tab: until the screen has drawn the blank tab's page.
      QElapsedTimer clock;
      clock.start();
      session.tabCommands().onNewTab();
      waitFor([&] { return screen->newTabPage()->isVisible(); });
      window.repaint();
      newTabTimes.push_back(elapsedMs(clock));
      loadActive();
    }
    appLast = settledRssMb();
    appOwnLast = ownRssMb();
    // Tab switch: until the screen shows the other tab's view and has drawn it.
    const QList<app::browser::BrowserTab> tabs = session.tabs().state().tabs;
    for (int index = 0; index < 3 * kTabs; ++index) {
      const QString id = tabs[(index * 3 + 1) % tabs.size()].id;
      if (id == session.activeTabId()) continue;
      QWidget* before = screen->currentPage();
      QElapsedTimer clock;
      clock.start();
      session.tabCommands().onTabSwitch(id);
      waitFor([&] { return screen->currentPage() != before; });
      window.repaint();
      switchTimes.push_back(elapsedMs(clock));
    }
    state.SetIterationTime(median(switchTimes) / 1e3);
  }
  // Closing nine tabs: the figure ten seconds later against the one-tab figure. The tabs are read
  // first: each close replaces the notifier's list, so a loop over the list itself would read freed
  // entries and leave tabs open.
  const QString kept = session.activeTabId();
  const QList<app::browser::BrowserTab> closing = session.tabs().state().tabs;
  for (const app::browser::BrowserTab& tab : closing)
    if (tab.id != kept) session.tabCommands().onTabClose(tab.id);
  if (session.tabs().state().tabs.size() != 1) state.SkipWithError("tabs were left open after closing nine");
  QElapsedTimer afterClose;
  afterClose.start();
  while (afterClose.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  const double appClosed = treeMemory().mb;
  const std::size_t processesClosed = treeMemory().processes;
  const double appOwnClosed = ownRssMb();
  const double appOwnClosedTrimmed = trimmedOwnRssMb();
  const double barePerTab = (bareLast - bareFirst) / (kTabs - 1);
  const double appPerTab = (appLast - appFirst) / (kTabs - 1);
  state.counters["bare_one_tab_mb"] = bareFirst;
  state.counters["bare_per_extra_tab_mb"] = barePerTab;
  state.counters["app_one_tab_mb"] = appFirst;
  state.counters["app_per_extra_tab_mb"] = appPerTab;
  state.counters["memory_ratio"] = barePerTab > 0 ? appPerTab / barePerTab : 0;
  state.counters["budget_memory_ratio"] = 1.15;
  // The app process alone: what each extra tab adds there beyond what a bare view adds.
  const double bareOwnPerTab = (bareOwnLast - bareOwnFirst) / (kTabs - 1);
  const double appOwnPerTab = (appOwnLast - appOwnFirst) / (kTabs - 1);
  state.counters["bare_process_one_tab_mb"] = bareOwnFirst;
  state.counters["bare_process_per_extra_tab_mb"] = bareOwnPerTab;
  state.counters["app_process_one_tab_mb"] = appOwnFirst;
  state.counters["app_process_per_extra_tab_mb"] = appOwnPerTab;
  state.counters["app_process_own_share_per_tab_mb"] = appOwnPerTab - bareOwnPerTab;
  // Where the app process's one-tab figure comes from, in the order the run builds it: the
  // process and its two engine profiles, what the bare views (measured first) left behind, the
  // browser screen with its first tab's page, then the page loaded in it.
  state.counters["process_start_mb"] = processStart;
  state.counters["process_with_engines_mb"] = withEngines;
  state.counters["process_after_bare_views_mb"] = afterBareViews;
  state.counters["process_after_bare_views_trimmed_mb"] = afterBareViewsTrimmed;
  state.counters["app_process_screen_mb"] = withScreen;
  state.counters["app_process_one_tab_trimmed_mb"] = appOwnFirstTrimmed;
  state.counters["budget_app_process_own_share_per_tab_mb"] = 8;
  state.counters["app_after_closing_9_mb"] = appClosed;
  state.counters["closed_over_one_tab"] = appFirst > 0 ? appClosed / appFirst : 0;
  state.counters["budget_closed_over_one_tab"] = 1.10;
  state.counters["processes_one_tab"] = static_cast<double>(processesOneTab);
  state.counters["processes_after_closing_9"] = static_cast<double>(processesClosed);
  state.counters["tabs_after_closing_9"] = static_cast<double>(session.tabs().state().tabs.size());
  state.counters["app_process_after_closing_9_mb"] = appOwnClosed;
  state.counters["app_process_after_closing_9_trimmed_mb"] = appOwnClosedTrimmed;
  state.counters["switch_median_ms"] = median(switchTimes);
  state.counters["switch_max_ms"] = percentile(switchTimes, 1.0);
  state.counters["budget_switch_ms"] = 50;
  state.counters["new_tab_median_ms"] = median(newTabTimes);
  state.counters["new_tab_max_ms"] = percentile(newTabTimes, 1.0);
  state.counters["budget_new_tab_ms"] = 100;
}
BENCHMARK(BM_TabMemorySwitchAndNewTab)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Bytes the allocator handed out and has not had back, over all its arenas and the blocks it
// mapped on their own.
double heapInUseMb() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

void runEventsFor(int milliseconds) {
  QElapsedTimer pause;
  pause.start();
  while (pause.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The heap in use while the event loop runs on, as the median of samples over 2 s: the engine's
// threads allocate and free in bursts of their own, which one sample would catch at random.
double steadyHeapMb() {
  std::vector<double> samples;
  for (int sample = 0; sample < 9; ++sample) {
    runEventsFor(220);
    samples.push_back(heapInUseMb());
  }
  return median(samples);
}

// The steady heap once a burst of work has run out: a loaded page's heap still gives back a few
// megabytes some seconds after its load ends, which would count against the next owner.
double settledHeapMb() {
  double previous = steadyHeapMb();
  for (int round = 0; round < 6; ++round) {
    const double next = steadyHeapMb();
    if (std::abs(next - previous) < 0.25) return next;
    previous = next;
  }
  return previous;
}

constexpr int kProfileVisits = 200;
constexpr int kProfileBookmarks = 100;
constexpr int kPageReports = 100;
constexpr int kOrdinaryReports = 40;

// A profile as a long-used one has it: a full history and many bookmarks, in the preference file.
void seedProfile(const QString& file, const Site& site) {
  app::preferences::PreferenceStore::Options options;
  options.filePath = file;
  std::shared_ptr<app::preferences::PreferenceStore> store =
      settleTask(app::preferences::PreferenceStore::open(std::move(options))).dataOrThrow();
  app::browser::BrowserHistoryService history(store);
  app::browser::BrowserBookmarkService bookmarks(store);
  QFuture<bool> visited;
  QFuture<bool> kept;
  for (int index = 0; index < kProfileVisits; ++index)
    visited = history.addEntry(site.url(QStringLiteral("/visited/%1?from=history&session=a1b2c3").arg(index)),
                               QStringLiteral("Visited page %1 · a title as long as sites give their pages").arg(index), false);
  for (int index = 0; index < kProfileBookmarks; ++index)
    kept = bookmarks.add(site.url(QStringLiteral("/kept/%1?from=bookmarks").arg(index)),
                         QStringLiteral("Kept page %1 · a title as long as sites give their pages").arg(index));
  waitFor([&] { return visited.isFinished() && kept.isFinished(); });
}

// The media a video site's page reports: ordinary records up to their limit, then primary ones,
// each with a poster on the page's host.
QString pageReports(const Site& site, const QString& page) {
  QJsonArray reports;
  for (int index = 0; index < kPageReports; ++index) {
    QJsonObject report;
    report[QStringLiteral("type")] = QStringLiteral("video");
    report[QStringLiteral("url")] = site.url(QStringLiteral("/media/%1.mp4").arg(index));
    report[QStringLiteral("mimeType")] = QStringLiteral("video/mp4");
    report[QStringLiteral("pageTitle")] = QStringLiteral("Clip %1 of the channel's week").arg(index);
    report[QStringLiteral("pageUrl")] = page;
    report[QStringLiteral("pageThumb")] = site.url(QStringLiteral("/thumb/%1.jpg").arg(index));
    report[QStringLiteral("duration")] = QStringLiteral("%1").arg(60 + index);
    if (index >= kOrdinaryReports) report[QStringLiteral("primary")] = true;
    reports.append(report);
  }
  return QString::fromUtf8(QJsonDocument(reports).toJson(QJsonDocument::Compact));
}

// What one idle tab costs the app process, split by owner, each with its real store: the page
// lists (history and bookmarks read from a full profile's preference file, with the index the
// address suggestions search), the media capture's records of the tab's page (100 reports, the
// most it keeps, taken in by a capture of their own), and the media panel's pictures of those
// records, looked through to the end. Each owner's figure is the heap it holds; the rest is what the process's resident memory grew by beyond the three (the
// screen, the tab's page and view, the engine's in-process share).
void BM_OneTabMemoryByOwner(benchmark::State& state) {
  Site site;
  const QString page = site.url(QStringLiteral("/article"));
  const QString profile = site.folder.filePath(QStringLiteral("preferences.json"));
  seedProfile(profile, site);
  double processMb = 0;
  double pageListsMb = 0;
  double recordsMb = 0;
  double picturesMb = 0;
  double screenAndTabHeapMb = 0;
  int pictures = 0;
  qsizetype records = 0;
  for (auto _ : state) {
    runEventsFor(1500);
    malloc_trim(0);
    const double heapStart = steadyHeapMb();
    const double rssStart = ownRssMb();

    app::preferences::PreferenceStore::Options options;
    options.filePath = profile;
    std::shared_ptr<app::preferences::PreferenceStore> store =
        settleTask(app::preferences::PreferenceStore::open(std::move(options))).dataOrThrow();
    auto history = std::make_shared<app::browser::BrowserHistoryService>(store);
    auto bookmarks = std::make_shared<app::browser::BrowserBookmarkService>(store);
    if (history->entries().size() != kProfileVisits) state.SkipWithError("the profile's history did not load");
    history->corpus();
    bookmarks->corpus();
    const double heapLists = steadyHeapMb();

    // The records on their own, in a capture of the same kind as the screen's: in the screen,
    // taking them in also lets go of a few megabytes the loaded page holds at times, and starting
    // a page over allocates anew, so neither rise nor fall there would be their size.
    const double heapBeforeRecords = steadyHeapMb();
    double heapWithRecords = heapBeforeRecords;
    {
      app::browser::BrowserMediaCapture alone;
      alone.handleInterceptorMessage(pageReports(site, page));
      if (!waitFor([&] { return alone.intercepted().state().size() >= kPageReports; }))
        state.SkipWithError("the capture did not take the page's reports");
      heapWithRecords = steadyHeapMb();
    }
    const double heapAfterRecords = steadyHeapMb();

    app::browser::BrowserSessionDependencies deps;
    deps.state.tabs = std::make_shared<app::browser::BrowserTabNotifier>();
    deps.state.preferences = std::make_shared<app::browser::BrowserPreferences>(nullptr, QStringLiteral("tarnu"));
    deps.pages.createController = site.engine->controllerFactory();
    deps.records.history = history;
    deps.records.bookmarks = bookmarks;
    QWidget window;
    auto* box = new QVBoxLayout(&window);
    box->setContentsMargins(0, 0, 0, 0);
    auto* screen = new app::browser::BrowserScreen(deps, app::core::Brand::tarnu, &window);
    box->addWidget(screen);
    window.resize(1024, 768);
    window.show();
    app::browser::BrowserSession& session = screen->session();
    waitFor([&] { return !session.activeTabId().isEmpty(); });
    session.pageCommands().loadActiveUrl(page);
    if (!waitFor([&] { return !session.ui().isLoading && session.ui().pageUrl && session.activeController(); }))
      state.SkipWithError("the tab did not load");
    runEventsFor(1500);
    const double heapTab = settledHeapMb();

    app::browser::BrowserMediaCapture& capture = screen->mediaCapture();
    capture.handleInterceptorMessage(pageReports(site, page));
    if (!waitFor([&] { return capture.intercepted().state().size() >= kPageReports; }))
      state.SkipWithError("the capture did not take the page's reports");
    // Their head probes answer from the loopback host.
    runEventsFor(1000);
    const double heapRecords = settledHeapMb();
    records = capture.rows().size();

    capture.setPanelOpen(true);
    if (!waitFor([&] { return screen->mediaPanel() && screen->mediaPanel()->isVisible(); }))
      state.SkipWithError("the media panel did not open");
    // Through the whole list, as the user looks through it, until no picture is fetched any more.
    QScrollBar* bar = screen->mediaPanel()->list()->verticalScrollBar();
    int served = -1;
    for (int pass = 0; pass < 200 && served != site.thumbnailsServed.load(); ++pass) {
      served = site.thumbnailsServed.load();
      runEventsFor(700);
      bar->setValue(bar->value() + bar->pageStep());
    }
    const double heapPictures = settledHeapMb();
    pictures = site.thumbnailsServed.load();

    malloc_trim(0);
    processMb = ownRssMb() - rssStart;
    pageListsMb = heapLists - heapStart;
    screenAndTabHeapMb = heapTab - heapAfterRecords;
    recordsMb = heapWithRecords - heapBeforeRecords;
    picturesMb = heapPictures - heapRecords;
    state.SetIterationTime(1);
  }
  const double restMb = processMb - pageListsMb - recordsMb - picturesMb;
  state.counters["one_tab_process_mb"] = processMb;
  state.counters["one_tab_page_lists_mb"] = pageListsMb;
  state.counters["budget_one_tab_page_lists_mb"] = 2;
  state.counters["one_tab_capture_records_mb"] = recordsMb;
  state.counters["budget_one_tab_capture_records_mb"] = 2;
  state.counters["one_tab_pictures_mb"] = picturesMb;
  state.counters["budget_one_tab_pictures_mb"] = 16;
  state.counters["one_tab_rest_mb"] = restMb;
  state.counters["budget_one_tab_rest_mb"] = 100;
  state.counters["one_tab_rest_heap_mb"] = screenAndTabHeapMb;
  state.counters["page_list_records"] = kProfileVisits + kProfileBookmarks;
  state.counters["capture_rows"] = static_cast<double>(records);
  state.counters["pictures_fetched"] = pictures;
  const std::pair<const char*, double> owners[] = {
      {"page lists", pageListsMb}, {"capture records", recordsMb}, {"pictures", picturesMb}, {"rest", restMb}};
  const auto largest = std::max_element(std::begin(owners), std::end(owners),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
  const auto largestOwner = std::max_element(std::begin(owners), std::end(owners) - 1,
                                             [](const auto& a, const auto& b) { return a.second < b.second; });
  state.SetLabel(std::string("largest: ") + largest->first + "; of the three owners: " + largestOwner->first);
}
BENCHMARK(BM_OneTabMemoryByOwner)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FindCountAgainstFindText(benchmark::State& state) {
  Site site;
  const QString page = site.url(QStringLiteral("/text"));
  const QString query = QStringLiteral("needle");
  QWebEngineView bareView;
  auto* barePage = new QWebEnginePage(site.bare.get(), &bareView);
  bareView.setPage(barePage);
  bareView.resize(1024, 768);
  bareView.show();
  if (!loadInto(*barePage, page)) state.SkipWithError("bare page did not load");

  bool finished = false;
  app::browser::WebViewNavigationCallbacks callbacks;
  callbacks.onPageFinished = [&finished](const QString&) { finished = true; };
  std::unique_ptr<app::browser::AppWebViewController> controller =
      site.engine->controllerFactory()(std::move(callbacks), QString(), app::browser::AppWebViewOptions{});
  std::unique_ptr<QWidget> shown(controller->buildWidget(QStringLiteral("page")));
  shown->resize(1024, 768);
  shown->show();
  auto& ours = dynamic_cast<app::host::web::WebEngineViewController&>(*controller);
  waitFor([&ours] { return ours.isReady(); });
  QCoro::Task<void> loading = controller->loadUrl(page);
  if (!waitFor([&finished] { return finished; })) state.SkipWithError("app page did not load");

  const app::browser::FindInPageService service(QStringLiteral("tarnu"));
  int appCount = 0;
  int bareCount = 0;
  // The marks make the engine lay every paragraph out again; the count arrives before that, the
  // highlights show after it. Both are measured, and each clear is laid out before the next
  // round starts, so no round pays for the one before.
  const QString layOut = QStringLiteral("document.body.offsetHeight");
  std::vector<double> paintedTimes;
  auto appFind = [&]() -> double {
    QElapsedTimer clock;
    clock.start();
    appCount = app::browser::FindInPageService::parseResult(settleTask(controller->runIsolatedJavaScript(service.generateFindScript(query))).toString());
    const double elapsed = elapsedMs(clock);
    settleTask(controller->runIsolatedJavaScript(layOut));
    paintedTimes.push_back(elapsedMs(clock));
    settleTask(controller->runIsolatedJavaScript(service.generateClearScript()));
    settleTask(controller->runIsolatedJavaScript(layOut));
    return elapsed;
  };
  auto bareFind = [&]() -> double {
    std::optional<int> count;
    QElapsedTimer clock;
    clock.start();
    barePage->findText(query, {}, [&count](const QWebEngineFindTextResult& result) { count = result.numberOfMatches(); });
    if (!waitFor([&count] { return count.has_value(); })) state.SkipWithError("findText did not answer");
    const double elapsed = elapsedMs(clock);
    bareCount = count.value_or(0);
    barePage->findText(QString());
    return elapsed;
  };
  appFind();
  bareFind();
  std::vector<double> appTimes;
  std::vector<double> bareTimes;
  for (auto _ : state) {
    for (int round = 0; round < kFindRounds; ++round) {
      if (round % 2 == 0) {
        bareTimes.push_back(bareFind());
        appTimes.push_back(appFind());
      } else {
        appTimes.push_back(appFind());
        bareTimes.push_back(bareFind());
      }
    }
    state.SetIterationTime(median(appTimes) / 1e3);
  }
  if (appCount != bareCount) state.SkipWithError("the two counts differ");
  state.counters["page_mb"] = static_cast<double>(site.text.size()) / (1024.0 * 1024.0);
  state.counters["matches_app"] = appCount;
  state.counters["matches_find_text"] = bareCount;
  state.counters["app_median_ms"] = median(appTimes);
  state.counters["app_laid_out_median_ms"] = median(paintedTimes);
  state.counters["find_text_median_ms"] = median(bareTimes);
  state.counters["ratio"] = median(bareTimes) > 0 ? median(appTimes) / median(bareTimes) : 0;
  state.counters["budget_ratio"] = 1.5;
  shown.reset();
  controller.reset();
}
BENCHMARK(BM_FindCountAgainstFindText)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
