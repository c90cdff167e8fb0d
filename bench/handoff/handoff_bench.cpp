// Speed of a browser hand-off's first steps: reading a hand-off of the largest allowed size (beside
// a bare JSON parse of the same text), and a claim plus its queueing in a journal of 10,000 rows
// (beside the same statements run by the sqlite3 program on a copy of the file).

#include "../downloads/bench_await.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/database/schema/typed_statements.h"
#include "features/browser/data/browser_intent_journal.h"
#include "features/browser/domain/entities/browser_download_envelope.h"

#include <QCoro/QCoroTask>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace {
namespace handoff_bench {

using app::core::Result;
using Json = nlohmann::ordered_json;

template <typename T>
void require(const Result<T>& result, const char* what) {
  if (result.isFailure()) qFatal("%s failed: %s", what, qPrintable(result.exceptionOrNull()->toString()));
}

// A valid resolved hand-off whose compact text is exactly 32,768 bytes: long headers, two stream
// addresses and a title of several scripts.
std::string largestHandoff() {
  Json handoff = Json::parse(R"({
    "intent": {"schemaVersion": 1, "type": "DownloadIntent", "intentId": "intent_0123456789abcdef01234567",
      "analysisId": "analysis_89abcdef0123456789abcdef", "candidateId": "candidate_00000000000000000000000a",
      "catalogRevision": 7,
      "selection": {"mode": "video", "videoOptionId": "opt_0000000000000000000000b1", "audioOptionIds": ["a1", "a2"],
                    "container": "mp4", "operation": "remux", "trim": {"startMs": 0, "endMs": 90000, "accuracy": "fast"}},
      "recipeCompatibility": {"recipeSchema": 2, "analyzerId": "page-media", "analyzerVersion": "2.4.1",
                              "requiredDownloaderCapabilities": ["hls", "dash", "range"]},
      "userGestureId": "gesture_fedcba9876543210fedcba98"},
    "recipe": {"kind": "resolved", "sourceUrl": "https://media.example.test/v.mp4", "mimeType": "video/mp4",
      "pageUrl": "https://example.test/p/1", "videoFormatId": "v1", "audioFormatIds": ["a1"],
      "audioSourceUrls": ["https://media.example.test/a.m4a"], "audioMimeType": "audio/mp4",
      "videoCodec": "avc1.64001f", "audioCodec": "mp4a.40.2", "qualityLabel": "1080p"}})");
  Json& recipe = handoff["recipe"];
  recipe["headers"] =
      Json::object({{"user-agent", std::string(8000, 'u')}, {"accept-language", std::string(8000, 'l')}});
  std::string title;
  for (int i = 0; i < 80; ++i) title += "Clip \xC3\xA9 ";
  recipe["title"] = title.substr(0, 500);
  const std::size_t base = handoff.dump().size();
  recipe["sourceUrl"] = recipe["sourceUrl"].get<std::string>() + "?sig=" + std::string(32768 - base - 5, 's');
  return handoff.dump();
}

void BM_HandoffEnvelopeParse32KiB(benchmark::State& state) {
  const std::string text = largestHandoff();
  for (auto _ : state) {
    const Json map = Json::parse(text);
    auto envelope = app::browser::BrowserDownloadEnvelope::fromJson(map);
    if (envelope.isFailure()) state.SkipWithError("the hand-off was refused");
    benchmark::DoNotOptimize(envelope);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HandoffEnvelopeParse32KiB)->Unit(benchmark::kMicrosecond);

// The anchor: the JSON parse alone.
void BM_HandoffEnvelopeBareJsonParse32KiB(benchmark::State& state) {
  const std::string text = largestHandoff();
  for (auto _ : state) {
    Json map = Json::parse(text);
    benchmark::DoNotOptimize(map);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HandoffEnvelopeBareJsonParse32KiB)->Unit(benchmark::kMicrosecond);

constexpr int kJournalRows = 10'000;

QString intentIdOf(int n) { return QStringLiteral("intent_%1").arg(n, 24, 16, QLatin1Char('0')); }

// A journal of 10,000 rows, a third queued, a third failed and a third in progress.
void seedJournal(app::database::AppDatabase& db) {
  using namespace app::database;
  auto seeded = app::bench::awaitInLoop(db.transaction([&](QueryScope tx) -> QCoro::Task<Result<void>> {
    const QStringList states{QStringLiteral("queued"), QStringLiteral("failed"), QStringLiteral("processing")};
    for (int n = 0; n < kJournalRows; ++n) {
      BrowserIntentJournalEntriesCompanion others;
      others.attempts = 1 + n % 3;
      auto row = BrowserIntentJournalEntriesCompanion::insert(intentIdOf(n), QStringLiteral("seed-%1").arg(n), 2,
                                                              QStringLiteral("{\"intent\":{},\"recipe\":{}}"),
                                                              states[n % 3], others);
      auto inserted = co_await insertInto(db.browserIntentJournalEntries(), std::move(row), InsertOptions(), tx);
      if (inserted.isFailure()) co_return Result<void>::failure(inserted.exceptionOrNull());
    }
    co_return Result<void>::success();
  }));
  require(seeded, "seeding the journal");
}

qint64 insertDownload(app::database::AppDatabase& db, const QString& intentId) {
  using namespace app::database;
  DownloadsCompanion others;
  others.browserIntentId = intentId;
  auto id = app::bench::awaitInLoop(insertInto(
      db.downloads(), DownloadsCompanion::insert(QStringLiteral("https://example.test/v"), QStringLiteral("v.mp4"),
                                                 QStringLiteral("/tmp"), QStringLiteral("queued"), others)));
  require(id, "inserting a download");
  return id.dataOrThrow();
}

void BM_HandoffClaimAndQueueIn10kJournal(benchmark::State& state) {
  QTemporaryDir folder;
  app::database::AppDatabase db(app::database::LazyExecutor::forFile(folder.filePath(QStringLiteral("app.db")),
                                                                     app::database::holdWalIndexInProcess));
  seedJournal(db);
  app::browser::BrowserIntentJournal journal(db);
  int next = kJournalRows;
  for (auto _ : state) {
    state.PauseTiming();
    const QString intent = intentIdOf(++next);
    state.ResumeTiming();
    auto claimed = app::bench::awaitInLoop(journal.claim(QStringLiteral("{\"intent\":{},\"recipe\":{}}"),
                                                         QStringLiteral("bench-%1").arg(next), 2, intent));
    state.PauseTiming();
    require(claimed, "claim");
    const qint64 download = insertDownload(db, intent);
    state.ResumeTiming();
    auto queued = app::bench::awaitInLoop(journal.markQueued(intent, download, *claimed.dataOrThrow().attempt));
    if (queued.isFailure() || !queued.dataOrThrow()) state.SkipWithError("not queued");
  }
  require(app::bench::awaitInLoop(db.close()), "close");
}
BENCHMARK(BM_HandoffClaimAndQueueIn10kJournal)->Unit(benchmark::kMillisecond);

// The anchor: the claim's and the queueing's statements through the sqlite3 program, on a copy
// of the same file (one process start is part of each run).
void BM_HandoffClaimAndQueueIn10kJournalSqliteCli(benchmark::State& state) {
  const QString cli = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
  if (cli.isEmpty()) {
    state.SkipWithError("sqlite3 is not installed");
    return;
  }
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("app.db"));
  {
    app::database::AppDatabase db(app::database::LazyExecutor::forFile(path, app::database::holdWalIndexInProcess));
    seedJournal(db);
    require(app::bench::awaitInLoop(db.close()), "close");
  }
  int next = kJournalRows;
  for (auto _ : state) {
    state.PauseTiming();
    const QString intent = intentIdOf(++next);
    const QString download = QString::number(next);
    const QString sql =
        QStringLiteral(
            "BEGIN;"
            "UPDATE browser_intent_journal_entries SET state='failed', updated_at=1800000000 WHERE state='processing' "
            "AND attempts>=3 AND updated_at<=1799999100;"
            "DELETE FROM browser_intent_journal_entries WHERE updated_at<1799395200 AND (state='queued' OR "
            "(state<>'processing' AND attempts>=3));"
            "SELECT * FROM browser_intent_journal_entries WHERE intent_id='%1';"
            "SELECT * FROM downloads WHERE browser_intent_id='%1';"
            "SELECT * FROM browser_intent_journal_entries WHERE handoff_id='cli-%2' LIMIT 1;"
            "INSERT INTO browser_intent_journal_entries (intent_id, handoff_id, handoff_version, envelope_json, state, "
            "created_at, updated_at) VALUES ('%1', 'cli-%2', 2, '{}', 'processing', 1800000000, 1800000000);"
            "COMMIT;"
            "INSERT INTO downloads (id, url, filename, save_path, status, browser_intent_id) VALUES (%2, "
            "'https://example.test/v', 'v.mp4', '/tmp', 'queued', '%1');"
            "BEGIN;"
            "SELECT id FROM downloads WHERE browser_intent_id='%1';"
            "UPDATE browser_intent_journal_entries SET state='queued', download_id=%2, last_error=NULL, "
            "updated_at=1800000000 WHERE intent_id='%1' AND state='processing' AND attempts=1;"
            "COMMIT;")
            .arg(intent, download);
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    state.ResumeTiming();
    run.start(cli, {path, sql});
    run.waitForFinished(30000);
    state.PauseTiming();
    if (run.exitCode() != 0) state.SkipWithError(run.readAll().constData());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HandoffClaimAndQueueIn10kJournalSqliteCli)->Unit(benchmark::kMillisecond);

}  // namespace handoff_bench
}  // namespace
