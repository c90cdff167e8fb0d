// The incident watcher's pass over a device with 50 tell-me flags (goal: at most 10 ms of the app's
// CPU per pass): BM_IncidentWatcherTickOver50Flags refreshes a feed of 50 incidents (the answer is
// at hand, so the pass is all the app's own work: reading and caching the feed, matching each flag
// to its incident and judging it) with 1,000 failed downloads on the device. The flags wait on
// incidents still being worked on, the state the watcher meets on almost every pass; the first
// pass links each flag to its incident and stores it, the measured passes find nothing to store.

#include "../downloads/bench_await.h"
#include "core/preferences/preference_store.h"
#include "core/support/support_local_store.h"
#include "features/incidents/domain/incident_feed_notifier.h"
#include "features/incidents/domain/incident_watcher.h"

#include <QCoro/QCoroTask>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <memory>

#include <time.h>

namespace {

using namespace app::incidents;

const IncidentTime kWatcherBenchNow{std::chrono::seconds(1'800'000'000)};

// The CPU of every thread of the process so far, in ms (the preference writes run on a worker).
double watcherBenchCpuMs() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

nlohmann::ordered_json watcherBenchFeed(int incidents) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int i = 0; i < incidents; ++i) {
    list.push_back({{"id", "inc-" + std::to_string(i)},
                    {"rev", 3},
                    {"site", "site" + std::to_string(i)},
                    {"error_code", "botWall"},
                    {"state", "investigating"},
                    {"cause", "The site asks every download to prove it is not a robot."},
                    {"advice", "Wait a little; nothing needs to change on this device."},
                    {"published_at", "2027-01-15T08:00:00Z"},
                    {"last_update_at", "2027-01-15T09:00:00Z"}});
  }
  return {{"incidents", list}};
}

void BM_IncidentWatcherTickOver50Flags(benchmark::State& state) {
  constexpr int kFlags = 50;
  QTemporaryDir folder;
  app::preferences::PreferenceStore::Options options;
  options.filePath = folder.filePath(QStringLiteral("preferences.json"));
  const std::shared_ptr<app::preferences::PreferenceStore> preferences =
      app::bench::awaitInLoop(app::preferences::PreferenceStore::open(options)).dataOrThrow();
  const auto clock = [] { return kWatcherBenchNow; };
  app::support::SupportLocalNotifier local(std::make_shared<app::support::SupportLocalRepository>(preferences),
                                           std::make_shared<app::support::ConversationDeletedHooks>(), clock);
  const nlohmann::ordered_json feedAnswer = watcherBenchFeed(kFlags);
  IncidentFeedNotifier feed(
      [feedAnswer]() -> QCoro::Task<app::core::Result<nlohmann::ordered_json>> {
        co_return app::core::Result<nlohmann::ordered_json>::success(feedAnswer);
      },
      preferences, [](bool) {}, clock);
  for (int i = 0; i < kFlags; ++i) {
    app::bench::awaitInLoop([](app::support::SupportLocalNotifier* store, int n) -> QCoro::Task<void> {
      co_await store->setFlag(app::support::TellMeFlag{QStringLiteral("site%1").arg(n), QStringLiteral("botWall"),
                                                       kWatcherBenchNow - std::chrono::hours(2), {}, {}, {}, {}});
    }(&local, i));
  }
  QList<FailedRow> rows;
  for (int i = 0; i < 1000; ++i) {
    rows.append(FailedRow{QString::number(i + 1), QStringLiteral("site%1").arg(i % 80), QStringLiteral("botWall"),
                          kWatcherBenchNow - std::chrono::minutes(i)});
  }

  IncidentWatcher::Dependencies deps;
  deps.support = &local;
  deps.feed = &feed;
  deps.messagesEnabled = [] { return true; };
  deps.failedRows = [rows] { return rows; };
  deps.installedEngine = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("2026.12.01"); };
  deps.clock = clock;
  IncidentWatcher watcher(std::move(deps));
  // The first pass links the flags to their incidents.
  app::bench::awaitInLoop(watcher.tick());
  int linked = 0;
  for (const app::support::TellMeFlag& flag : local.state().flags) linked += flag.incidentId ? 1 : 0;

  for (auto _ : state) {
    const double before = watcherBenchCpuMs();
    app::bench::awaitInLoop(watcher.tick());
    state.SetIterationTime((watcherBenchCpuMs() - before) / 1000.0);
  }
  // The last pass's cache write lands before the folder goes (the store writes in order).
  app::bench::awaitInLoop(preferences->setString(QStringLiteral("bench.watcher.done"), QStringLiteral("1")));
  state.counters["flags"] = double(local.state().flags.size());
  state.counters["linked"] = double(linked);
  state.counters["incidents"] = double(feed.state().incidents.size());
}

}  // namespace

BENCHMARK(BM_IncidentWatcherTickOver50Flags)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
