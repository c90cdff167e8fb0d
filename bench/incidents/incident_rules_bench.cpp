// The incident rules over a large device: BM_IncidentRulesOverFailedRows matches 1,000 failed
// downloads against a feed of 500 incidents and builds the summary lines of their kind (goal: at
// most 5 ms for the whole pass).

#include "features/incidents/public/domain/incident_rules.h"

#include <benchmark/benchmark.h>

namespace {

using namespace app::incidents;

const IncidentTime kBenchNow{std::chrono::seconds(1'800'000'000)};

void BM_IncidentRulesOverFailedRows(benchmark::State& state) {
  static const QStringList sites{QStringLiteral("youtube"), QStringLiteral("tiktok"), QStringLiteral("vimeo"),
                                 QStringLiteral("instagram"), QStringLiteral("reddit")};
  static const QStringList codes{QStringLiteral("botWall"), QStringLiteral("networkTimeout"), QStringLiteral("rateLimited"),
                                 QStringLiteral("loginRequired")};
  app::backend::IncidentFeedDto feed;
  for (int i = 0; i < kMaxFeedIncidents; ++i) {
    app::backend::IncidentDto incident;
    incident.id = QString::number(i);
    // Most incidents name sites this device never used, as a long feed would.
    incident.site = i < 480 ? QStringLiteral("site%1").arg(i) : sites[i % sites.size()];
    incident.errorCode = codes[i % codes.size()];
    incident.publishedAt = incidentMomentOf(kBenchNow);
    incident.lastUpdateAt = incident.publishedAt;
    feed.incidents.append(incident);
  }
  QList<FailedRow> rows;
  QMap<QString, app::support::FailureFacts> facts;
  for (int i = 0; i < 1000; ++i) {
    const FailedRow row{QString::number(i), sites[i % sites.size()], codes[i % codes.size()], kBenchNow - std::chrono::minutes(i)};
    rows.append(row);
    app::support::FailureFacts one;
    one.id = row.id;
    one.at = row.at;
    one.engine = QStringLiteral("2025.10.22");
    facts.insert(row.id, one);
  }
  const QList<FinishedRow> finished{{QStringLiteral("soundcloud"), kBenchNow}};
  for (auto _ : state) {
    int matched = 0;
    for (const FailedRow& row : rows) {
      if (incidentForRow(row, feed, facts.value(row.id), false, false)) ++matched;
    }
    const QList<CardLine> lines = deviceCardLines(QStringLiteral("5.1.0"), facts, finished,
                                                  failedRowsFor(rows, QStringLiteral("youtube"), QStringLiteral("botWall")),
                                                  QStringLiteral("macOS 14.5"));
    benchmark::DoNotOptimize(matched);
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_IncidentRulesOverFailedRows)->Unit(benchmark::kMillisecond);

}  // namespace
