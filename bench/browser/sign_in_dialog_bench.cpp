// The sign-in dialog's first paint against a bare engine view in a plain dialog of the same size on
// the same loopback sign-in page: from the dialog's construction to the page's first contentful
// paint, as the engine reports it in wall-clock time. The two alternate, so that both meet the
// same load of the machine; each round builds its dialog afresh.

#include "app/host/web/web_engine.h"
#include "app/host/web/web_engine_page.h"
#include "app/host/web/web_engine_view_controller.h"
#include "features/browser/services/native_cookie_extractor.h"
#include "features/browser/ui/platform_login_dialog.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QVBoxLayout>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// An even number, so each side goes first in half of the rounds, eight times.
constexpr int kSignInRounds = 16;

// The style is inline and there are no scripts or images, so the first paint waits for no second
// resource.
constexpr char kSignInPage[] = R"(<!doctype html><html><head><title>Sign in</title>
<style>body{font:16px sans-serif;margin:40px}input{display:block;margin:8px 0;width:280px}</style></head>
<body><h1>Sign in</h1><form method=post action=/session><input name=user placeholder=Name>
<input type=password name=password placeholder=Password><button>Sign in</button></form></body></html>)";

// Keeps the event loop turning until `done` holds and returns true, or returns false once `limit`
// has passed. The condition is tested first, so one that already holds costs no event processing.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  return true;
}

// Takes its own copy, so sorting leaves the caller's order alone. With an even count it picks the
// upper of the two middle values: 10, 20, 30, 40 gives index 2, which is 30. An empty list gives
// 0.
double middle(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Milliseconds from `openedAt` (epoch ms) to the page's first contentful paint; none in time.
std::optional<double> firstPaintAfter(QWebEnginePage& page, double openedAt) {
  std::optional<double> paintedAt;
  QElapsedTimer clock;
  clock.start();
  while (!paintedAt && clock.elapsed() < 30000) {
    bool answered = false;
    // `timeOrigin` is in epoch milliseconds and `startTime` counts from it, so their sum can be
    // compared with `openedAt`. The script answers 0 while no paint entry exists yet.
    page.runJavaScript(QStringLiteral("(function () { var p = performance.getEntriesByName('first-contentful-paint')[0];"
                                      " return p ? performance.timeOrigin + p.startTime : 0; })()"),
                       [&](const QVariant& result) {
                         // Kept apart from `paintedAt`, because an answer of 0 is still an answer:
                         // it ends the wait for this call and leads to another query.
                         answered = true;
                         if (result.toDouble() > 0) paintedAt = result.toDouble();
                       });
    if (!pumpUntil([&answered] { return answered; }, 10s)) break;
    // The condition never holds, so this is a pause of about 5 ms between queries during which the
    // engine's events still run.
    if (!paintedAt) pumpUntil([] { return false; }, 5ms);
  }
  if (!paintedAt) return std::nullopt;
  // Uses the paint time the engine recorded, so the delay of polling is not part of the result.
  // With `openedAt` 1000 and a paint at 1350, the result is 350 ms.
  return *paintedAt - openedAt;
}

void BM_SignInDialogFirstPaintAgainstBareView(benchmark::State& state) {
  httplib::Server server;
  // The pattern accepts any number at the end, so each counted address gets the same page.
  server.Get(R"(/accounts/login/\d+)", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kSignInPage, "text/html");
  });
  // Binding happens before the thread starts, so the port is already known when the base address
  // is built.
  const int port = server.bind_to_any_port("127.0.0.1");
  // `listen_after_bind` blocks until the server is stopped, so it needs a thread of its own while
  // this one runs the event loop.
  std::thread serving([&server] { server.listen_after_bind(); });
  const QString base = QStringLiteral("http://127.0.0.1:%1/accounts/login/").arg(port);

  QTemporaryDir folder;
  app::browser::BrowserEngineSetup setup;
  setup.storageFolder = folder.filePath(QStringLiteral("app"));
  setup.cacheFolder = folder.filePath(QStringLiteral("app-cache"));
  auto engine = std::make_unique<app::host::web::WebEngine>(setup);
  // A named profile keeps data on disk; the two paths below put that data in the temporary folder,
  // apart from the engine's own.
  auto bare = std::make_unique<QWebEngineProfile>(QStringLiteral("bare"));
  bare->setPersistentStoragePath(folder.filePath(QStringLiteral("bare")));
  bare->setCachePath(folder.filePath(QStringLiteral("bare-cache")));
  QWidget window;
  window.resize(1200, 900);
  window.show();
  const QSize dialogSize = app::browser::PlatformLoginDialog::sizeFor(window.size());

  // Shared by both kinds of round, so no address is loaded twice: the warm-up takes 1 and 2, and
  // the first measured round takes 3 and 4.
  int counter = 0;
  auto bareFirstPaint = [&]() -> double {
    // Read before anything is built, so constructing the dialog, view and page counts towards the
    // time.
    const double openedAt = double(QDateTime::currentMSecsSinceEpoch());
    QDialog dialog(&window);
    auto* layout = new QVBoxLayout(&dialog);
    auto* view = new QWebEngineView(&dialog);
    // The page belongs to the view and the view to the dialog, so all are gone when the lambda
    // returns, before the profile they use is released.
    auto* page = new QWebEnginePage(bare.get(), view);
    view->setPage(page);
    layout->addWidget(view);
    dialog.resize(dialogSize);
    // `open` returns at once, unlike `exec`, which would hold control here and keep the load below
    // from starting.
    dialog.open();
    page->load(QUrl(base + QString::number(++counter)));
    const std::optional<double> painted = firstPaintAfter(*page, openedAt);
    if (!painted) state.SkipWithError("the bare page never painted");
    return painted.value_or(0);
  };
  auto dialogFirstPaint = [&]() -> double {
    const double openedAt = double(QDateTime::currentMSecsSinceEpoch());
    app::browser::PlatformLoginDialogDependencies deps;
    deps.createController = engine->controllerFactory();
    // Answers immediately with an empty list, so no real cookie store is read during the
    // measurement.
    deps.readCookies = [](QString) -> QCoro::Task<std::optional<QList<app::browser::NativeCookie>>> {
      co_return QList<app::browser::NativeCookie>{};
    };
    auto dialog = std::make_unique<app::browser::PlatformLoginDialog>(
        std::move(deps), QStringLiteral("instagram"), base + QString::number(++counter),
        QStringLiteral("Mozilla/5.0 (X11; Linux x86_64) SignInBench/1.0"), &window);
    dialog->open();
    app::browser::PlatformLoginDialog* shown = dialog.get();
    // The controller and then its page may not exist right after `open`, so each is awaited in
    // turn. The cast is needed to reach `page()`; if it gives null, the round counts as not
    // painted.
    pumpUntil([shown] { return shown->controller() != nullptr; });
    auto* controller = dynamic_cast<app::host::web::WebEngineViewController*>(shown->controller());
    if (controller) pumpUntil([controller] { return controller->page() != nullptr; });
    const std::optional<double> painted =
        controller && controller->page() ? firstPaintAfter(*controller->page(), openedAt) : std::nullopt;
    if (!painted) state.SkipWithError("the dialog's page never painted");
    // Destroys the dialog within its own round, so the next one starts without it and none
    // outlives the engine that supplied its controller.
    dialog.reset();
    return painted.value_or(0);
  };

  // One round of each warms the engine and both profiles alike.
  bareFirstPaint();
  dialogFirstPaint();
  std::vector<double> bareTimes;
  std::vector<double> dialogTimes;
  for (auto _ : state) {
    for (int round = 0; round < kSignInRounds; ++round) {
      // Rounds 0, 2, 4 start with the bare view and the odd ones with the dialog, so neither
      // always gains or loses by running second.
      if (round % 2 == 0) {
        bareTimes.push_back(bareFirstPaint());
        dialogTimes.push_back(dialogFirstPaint());
      } else {
        dialogTimes.push_back(dialogFirstPaint());
        bareTimes.push_back(bareFirstPaint());
      }
    }
    // The dialog's median in milliseconds becomes seconds, as manual time expects: 180 becomes
    // 0.18.
    state.SetIterationTime(middle(dialogTimes) / 1e3);
  }
  const double bareMedian = middle(bareTimes);
  const double dialogMedian = middle(dialogTimes);
  state.counters["bare_median_ms"] = bareMedian;
  state.counters["dialog_median_ms"] = dialogMedian;
  // A bare median of 0 means there is nothing to compare with, so the ratio is reported as 0
  // instead of dividing by it.
  state.counters["ratio"] = bareMedian > 0 ? dialogMedian / bareMedian : 0;
  // Reported beside the measured ratio for the reader; nothing here compares the two.
  state.counters["budget_ratio"] = 1.2;

  // The engine and the profile go while the temporary folder with their files still exists. The
  // server must stop before `join`, which would otherwise wait forever on the listening thread.
  engine.reset();
  bare.reset();
  server.stop();
  serving.join();
}
// One iteration is enough, since it already holds all the rounds and reports their median.
BENCHMARK(BM_SignInDialogFirstPaintAgainstBareView)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
