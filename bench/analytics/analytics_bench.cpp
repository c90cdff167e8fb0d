// The analytics queue. BM_AnalyticsTrack times `track` over 100,000 events arriving as fast as
// they can (the queue flushing into a backend that never gets to answer, so it stays at its cap);
// goals: "track_us_mean" at most 20, "max_queued" at most 150 and "rss_growth_kib" near 0.
// BM_AnalyticsFlush50 sends one batch of 50 events to a loopback stand-in in a child process and
// has curl post the same body to the same server; goal: "app_cpu_ms_per_flush" at most 5, with
// "curl_ms" beside "app_ms" for the wall time of both.

#include "core/backend/backend_client.h"
#include "core/backend/backend_service.h"
#include "core/backend/queued_analytics_service.h"
#include "core/errors/result.h"
#include "core/reporting/telemetry_policy.h"
#include "forked_http_server.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryFile>
#include <QtNetwork/QNetworkAccessManager>

#include <nlohmann/json.hpp>

#include <sys/resource.h>

namespace {

using app::backend::QueuedAnalyticsService;

bench::ForkedHttpServer& analyticsServer() {
  static bench::ForkedHttpServer process([](httplib::Server& server) {
    server.Post("/api/v1/analytics/events", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"({"success":true,"data":null})", "application/json");
    });
  });
  return process;
}

void ensureAnalyticsApplication() {
  analyticsServer();
  static int argc = 1;
  static char name[] = "analytics_bench";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

double analyticsCpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
}

long maxRssKib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// No timed flush: the benches decide when the queue is sent.
class IdleTimer final : public app::backend::FlushTimer {
 public:
  void start(std::chrono::milliseconds, std::function<void()>) override {}
  void cancel() override {}
  bool isPending() const override { return false; }
};

struct AnalyticsRig {
  QNetworkAccessManager network;
  std::shared_ptr<app::core::TelemetryPolicy> policy = std::make_shared<app::core::TelemetryPolicy>(true, true);
  std::shared_ptr<app::backend::BackendClient> client;
  std::shared_ptr<app::backend::BackendService> backend;
  std::unique_ptr<QueuedAnalyticsService> analytics;

  explicit AnalyticsRig(const QString& baseUrl) {
    app::backend::BackendClient::Options options;
    options.baseUrl = QUrl(baseUrl);
    options.network = &network;
    client = std::make_shared<app::backend::BackendClient>(std::move(options));
    backend = std::make_shared<app::backend::BackendService>(client, policy);
    QueuedAnalyticsService::Options queueOptions;
    queueOptions.timer = std::make_shared<IdleTimer>();
    analytics = std::make_unique<QueuedAnalyticsService>(backend, policy, queueOptions);
  }
};

const app::backend::AnalyticsProperties& typicalProperties() {
  static const app::backend::AnalyticsProperties properties = {{QStringLiteral("platform"), QStringLiteral("youtube")},
                                                               {QStringLiteral("quality"), QStringLiteral("1080p")},
                                                               {QStringLiteral("size_bytes"), qint64(734003200)},
                                                               {QStringLiteral("resumed"), false}};
  return properties;
}

void BM_AnalyticsTrack(benchmark::State& state) {
  ensureAnalyticsApplication();
  // A port nobody answers on quickly enough: every flush stays in flight while events pour in.
  AnalyticsRig rig(QStringLiteral("http://127.0.0.1:9/api/v1"));
  constexpr int kEvents = 100000;
  double meanUs = 0;
  std::size_t maxQueued = 0;
  const long rssBefore = maxRssKib();
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kEvents; ++i) {
      rig.analytics->track(QStringLiteral("download_start"), typicalProperties());
      maxQueued = std::max(maxQueued, rig.analytics->queued().size());
    }
    meanUs = clock.nsecsElapsed() / 1e3 / kEvents;
  }
  state.counters["track_us_mean"] = meanUs;
  state.counters["max_queued"] = static_cast<double>(maxQueued);
  state.counters["rss_growth_kib"] = static_cast<double>(maxRssKib() - rssBefore);
}
BENCHMARK(BM_AnalyticsTrack)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

bool flushed(QueuedAnalyticsService& analytics) {
  std::optional<bool> value;
  QEventLoop loop;
  auto runner = [](QueuedAnalyticsService& service, std::optional<bool>& out, QEventLoop& done) -> QCoro::Task<> {
    out = co_await service.flush();
    done.quit();
  };
  QCoro::Task<> running = runner(analytics, value, loop);
  if (!value) loop.exec();
  return *value;
}

void BM_AnalyticsFlush50(benchmark::State& state) {
  ensureAnalyticsApplication();
  if (analyticsServer().port <= 0) {
    state.SkipWithError("the loopback stand-in did not start");
    return;
  }
  AnalyticsRig rig(analyticsServer().url());
  // One flush first, so that both sides run on an open connection.
  rig.analytics->track(QStringLiteral("warm_up"), {});
  flushed(*rig.analytics);
  double appMs = 0;
  double cpuMs = 0;
  double curlMs = 0;
  int rounds = 0;
  for (auto _ : state) {
    for (int i = 0; i < 49; ++i) rig.analytics->track(QStringLiteral("download_start"), typicalProperties());
    // The same body curl posts: the 49 events and the one that starts the flush.
    nlohmann::ordered_json events = nlohmann::ordered_json::array();
    for (const auto& event : rig.analytics->queued())
      events.push_back({{"event_type", event.name.toStdString()}, {"event_data", event.properties->dump()}});
    events.push_back(events.back());
    QTemporaryFile body;
    body.open();
    body.write(QByteArray::fromStdString(nlohmann::ordered_json{{"events", app::backend::BackendService::scrubbedEvents(events)}}.dump()));
    body.flush();

    const double cpuBefore = analyticsCpuMs();
    QElapsedTimer clock;
    clock.start();
    rig.analytics->track(QStringLiteral("download_start"), typicalProperties());
    if (!flushed(*rig.analytics)) state.SkipWithError("the batch was not sent");
    appMs += clock.nsecsElapsed() / 1e6;
    cpuMs += analyticsCpuMs() - cpuBefore;

    clock.restart();
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-H"),
                                        QStringLiteral("Content-Type: application/json"), QStringLiteral("--data-binary"),
                                        QStringLiteral("@") + body.fileName(), analyticsServer().url() + QStringLiteral("/analytics/events")});
    curl.waitForFinished(60000);
    curlMs += clock.nsecsElapsed() / 1e6;
    ++rounds;
  }
  state.counters["app_ms"] = rounds ? appMs / rounds : 0;
  state.counters["app_cpu_ms_per_flush"] = rounds ? cpuMs / rounds : 0;
  state.counters["curl_ms"] = rounds ? curlMs / rounds : 0;
}
BENCHMARK(BM_AnalyticsFlush50)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
