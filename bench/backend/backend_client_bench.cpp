// The backend client against a loopback stand-in that answers a small envelope over keep-alive,
// run in a child process so that the app's CPU time is its own. BM_BackendRequestsOverCurl makes
// 1,000 requests one after another and then has curl make the same 1,000 on one connection;
// goals: "mean_ratio" (app mean / curl mean) at most 1.3, "app_cpu_ms_per_request" at most 0.5.
// BM_BackendRequestsOverQtAlone makes them with Qt's network manager alone: the floor under the
// client ("qt_cpu_ms_per_request").
// BM_BackendConcurrentUiGap sends 100 requests at once and reports the longest gap between ticks
// of a 1 ms timer on the UI thread, "max_ui_gap_ms"; goal at most 16.

#include "core/backend/backend_client.h"
#include "core/errors/result.h"
#include "forked_http_server.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryFile>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <nlohmann/json.hpp>

#include <sys/resource.h>

namespace {

// One timed pass makes this many requests. The same constant sizes curl's config file and divides
// the totals into per-request figures, so both sides stay comparable if it changes.
constexpr int kRequests = 1000;

// The function-local static starts the process on the first call, and later calls return the same
// one, so the benchmarks share one port and URL.
bench::ForkedHttpServer& server() {
  static bench::ForkedHttpServer process([](httplib::Server& stub) {
    stub.Get("/api/v1/config/flags", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"({"success":true,"data":{"flags":{"a":true,"b":false}}})", "application/json");
    });
  });
  return process;
}

void ensureApplication() {
  server();
  // QCoreApplication keeps references to argc and argv, so these must live as long as it does;
  // plain locals would dangle after the return.
  static int argc = 1;
  static char name[] = "backend_bench";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Blocks the caller until the task has its result, while a nested event loop keeps network replies
// and timers moving.
template <typename T>
T run(QCoro::Task<T> task) {
  std::optional<T> value;
  QEventLoop loop;
  // Captures nothing and takes everything as parameters, because a coroutine frame keeps its
  // parameters but not the lambda's closure. The two references stay valid since run() waits for
  // the value before its locals go.
  auto runner = [](QCoro::Task<T> inner, std::optional<T>& out, QEventLoop& done) -> QCoro::Task<> {
    out.emplace(co_await std::move(inner));
    done.quit();
  };
  QCoro::Task<> running = runner(std::move(task), value, loop);
  // The task starts at once and may finish without suspending. Its quit() would then come before
  // exec() and be lost, leaving the loop to wait forever.
  if (!value) loop.exec();
  return std::move(*value);
}

double processCpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // User plus system time over all threads of this process, children excluded. For example, 1 s
  // and 500,000 µs of user time give 1000 + 500 = 1500 ms.
  return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
}

// The client is handed a plain pointer to the manager, so callers declare the manager first and it
// is destroyed last.
std::shared_ptr<app::backend::BackendClient> makeClient(QNetworkAccessManager& network) {
  app::backend::BackendClient::Options options;
  options.baseUrl = QUrl(server().url());
  options.network = &network;
  return std::make_shared<app::backend::BackendClient>(std::move(options));
}

void BM_BackendRequestsOverCurl(benchmark::State& state) {
  ensureApplication();
  if (server().port <= 0) {
    state.SkipWithError("the loopback stand-in did not start");
    return;
  }
  QNetworkAccessManager network;
  auto client = makeClient(network);
  QTemporaryFile config;
  config.open();
  // Each url line is paired with its own output line, so every body is discarded. One curl process
  // reads all the pairs and can reuse its connection.
  for (int i = 0; i < kRequests; ++i) config.write(QStringLiteral("url = \"%1/config/flags\"\noutput = \"/dev/null\"\n").arg(server().url()).toUtf8());
  // curl opens the file by name, so bytes still in Qt's buffer would be missing from its list.
  config.flush();
  double appMs = 0;
  double curlMs = 0;
  double cpuMs = 0;
  for (auto _ : state) {
    const double cpuBefore = processCpuMs();
    QElapsedTimer clock;
    clock.start();
    const int failures = run([](std::shared_ptr<app::backend::BackendClient> c) -> QCoro::Task<int> {
      int failed = 0;
      // Each request is awaited before the next begins, as curl does by default with its list.
      for (int i = 0; i < kRequests; ++i) {
        if ((co_await c->get(QStringLiteral("/config/flags"))).isFailure()) ++failed;
      }
      co_return failed;
    }(client));
    appMs = clock.nsecsElapsed() / 1e6;
    // Read before curl starts, so the figure covers the app's requests alone.
    cpuMs = processCpuMs() - cpuBefore;
    if (failures > 0) state.SkipWithError("requests failed");
    // curl's time includes starting its process, spread over the 1,000 requests.
    clock.restart();
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--config"), config.fileName()});
    curl.waitForFinished(120000);
    curlMs = clock.nsecsElapsed() / 1e6;
  }
  state.counters["app_mean_ms"] = appMs / kRequests;
  state.counters["curl_mean_ms"] = curlMs / kRequests;
  // Both means share one divisor, so the totals give the same ratio: 300 ms against 250 ms is 1.2.
  state.counters["mean_ratio"] = curlMs > 0 ? appMs / curlMs : 0;
  state.counters["app_cpu_ms_per_request"] = cpuMs / kRequests;
}
BENCHMARK(BM_BackendRequestsOverCurl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The floor under the client: the same 1,000 requests made with Qt's network manager alone, so
// that "app_cpu_ms_per_request" above can be read as Qt's share and the client's own.
void BM_BackendRequestsOverQtAlone(benchmark::State& state) {
  ensureApplication();
  if (server().port <= 0) {
    state.SkipWithError("the loopback stand-in did not start");
    return;
  }
  QNetworkAccessManager network;
  const QUrl url(server().url() + QStringLiteral("/config/flags"));
  double wallMs = 0;
  double cpuMs = 0;
  for (auto _ : state) {
    const double cpuBefore = processCpuMs();
    QElapsedTimer clock;
    clock.start();
    const int failures = run([](QNetworkAccessManager& manager, QUrl target) -> QCoro::Task<int> {
      int failed = 0;
      for (int i = 0; i < kRequests; ++i) {
        QNetworkReply* reply = manager.get(QNetworkRequest(target));
        // Minus one means no time limit.
        co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
        if (reply->error() != QNetworkReply::NoError || reply->readAll().isEmpty()) ++failed;
        // The reply belongs to the caller, and deleteLater() leaves its deletion to the event loop
        // instead of freeing it while its signals may still be in progress.
        reply->deleteLater();
      }
      co_return failed;
    }(network, url));
    wallMs = clock.nsecsElapsed() / 1e6;
    cpuMs = processCpuMs() - cpuBefore;
    if (failures > 0) state.SkipWithError("requests failed");
  }
  state.counters["qt_mean_ms"] = wallMs / kRequests;
  state.counters["qt_cpu_ms_per_request"] = cpuMs / kRequests;
}
BENCHMARK(BM_BackendRequestsOverQtAlone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BackendConcurrentUiGap(benchmark::State& state) {
  ensureApplication();
  QNetworkAccessManager network;
  auto client = makeClient(network);
  double worstGap = 0;
  for (auto _ : state) {
    QElapsedTimer since;
    since.start();
    qint64 last = 0;
    qint64 gap = 0;
    QTimer ticker;
    ticker.setInterval(1);
    // Ticks at 1, 2 and 14 ms leave a gap of 12 ms: a blocked UI thread delays the next tick, and
    // the delay shows as the difference.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const qint64 now = since.nsecsElapsed();
      gap = std::max(gap, now - last);
      last = now;
    });
    ticker.start();
    run([](std::shared_ptr<app::backend::BackendClient> c) -> QCoro::Task<int> {
      std::vector<QCoro::Task<app::core::Result<app::backend::BackendData>>> running;
      // Creating a task starts it, so all 100 requests are under way before the first is awaited;
      // awaiting them in order below only collects results.
      for (int i = 0; i < 100; ++i) running.push_back(c->get(QStringLiteral("/config/flags")));
      int failed = 0;
      for (auto& task : running) {
        if ((co_await std::move(task)).isFailure()) ++failed;
      }
      co_return failed;
    }(client));
    ticker.stop();
    // Keeps the worst gap over all iterations, converted from nanoseconds, where the benchmarks
    // above report their last iteration.
    worstGap = std::max(worstGap, gap / 1e6);
  }
  state.counters["max_ui_gap_ms"] = worstGap;
}
BENCHMARK(BM_BackendConcurrentUiGap)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
