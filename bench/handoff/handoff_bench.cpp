// Speed of a browser hand-off's first steps: reading a hand-off of the largest allowed size (beside
// a bare JSON parse of the same text), a claim plus its queueing in a journal of 10,000 rows
// (beside the same statements run by the sqlite3 program on a copy of the file), and the
// materialization of a direct hand-off to its created record among 10,000 stored downloads (beside
// the bare start of the same download), and a direct-file request of the download inbox from its
// deep link to its final acknowledgement (beside the same claim, read and acknowledgement as bare
// file calls).

#include "../downloads/bench_await.h"
#include "core/database/app_database.h"
#include "core/errors/app_exception.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/database/schema/typed_statements.h"
#include "features/browser/data/browser_intent_journal.h"
#include "features/browser/domain/entities/browser_download_envelope.h"
#include "features/browser/domain/services/browser_download_intent_materializer.h"
#include "features/browser/inbox/download_inbox_claim_store.h"
#include "features/browser/inbox/download_inbox_handler.h"
#include "core/config/brand_config.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/domain/download_run_context.h"
#include "features/downloads/public/domain/services/download_referer_holder.h"
#include "features/downloads/public/domain/services/playlist_context_holder.h"
#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"
#include "features/downloads/public/domain/usecases/start_download_usecase.h"
#include "features/settings/public/domain/settings_state.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <vector>
#include <string>

namespace {
namespace handoff_bench {

using app::core::Result;
using Json = nlohmann::ordered_json;

// Aborts the whole bench process through qFatal when a result is a failure, with the step's name
// and the exception's text. The setup helpers have no benchmark state to report to, and a time
// taken over a half-built database would mean nothing, so stopping is the only outcome. On success
// it returns without touching the value.
template <typename T>
void require(const Result<T>& result, const char* what) {
  if (result.isFailure()) qFatal("%s failed: %s", what, qPrintable(result.exceptionOrNull()->toString()));
}

// A valid resolved hand-off whose compact text is exactly 32,768 bytes: long headers, two stream
// addresses and a title of several scripts.
std::string largestHandoff() {
  // The headers, the title and the padding are filled in below. Json is an ordered_json, so the
  // keys keep the order written here when the text is dumped.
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
  // Two headers of 8,000 bytes make up about half of the final text, so the parse has long strings
  // to copy rather than many small keys.
  recipe["headers"] =
      Json::object({{"user-agent", std::string(8000, 'u')}, {"accept-language", std::string(8000, 'l')}});
  std::string title;
  // Each repeat is 8 bytes, because the accented letter takes two in UTF-8, so the loop makes 640.
  // The cut at 500 falls after 62 whole repeats (496 bytes) and the four letters of "Clip". A cut
  // inside the two-byte letter would leave invalid UTF-8, and dump() throws on that, so change the
  // text and the length together.
  for (int i = 0; i < 80; ++i) title += "Clip \xC3\xA9 ";
  recipe["title"] = title.substr(0, 500);
  // Measured after everything but the padding is in place; a field added below this line would
  // push the text past the limit.
  const std::size_t base = handoff.dump().size();
  // The padding brings the text to the exact size: "?sig=" takes 5 bytes and the run of 's' the
  // rest. With a base of 18,000, for example, it is 14,763 long, and 18,000 + 5 + 14,763 = 32,768.
  // None of these characters is escaped in JSON, so each adds one byte. The base must stay at or
  // below 32,763, since the unsigned subtraction would wrap round otherwise.
  recipe["sourceUrl"] = recipe["sourceUrl"].get<std::string>() + "?sig=" + std::string(32768 - base - 5, 's');
  return handoff.dump();
}

// Times the JSON parse and the envelope's checks together, since fromJson takes a parsed value.
// Subtract the bare parse below to get the cost of the envelope alone.
void BM_HandoffEnvelopeParse32KiB(benchmark::State& state) {
  const std::string text = largestHandoff();
  for (auto _ : state) {
    const Json map = Json::parse(text);
    auto envelope = app::browser::BrowserDownloadEnvelope::fromJson(map);
    if (envelope.isFailure()) state.SkipWithError("the hand-off was refused");
    benchmark::DoNotOptimize(envelope);
  }
  // Set after the loop, when the iteration count is final; 1,000 iterations count as 32,768,000
  // bytes. The anchor uses the same formula, so the two throughputs compare directly.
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

// Both the number of seeded rows and the point from which the journal benches count their new ids.
// The seeds use 0 to 9,999 and the first measured id is 10,001, so the two ranges cannot meet.
constexpr int kJournalRows = 10'000;

// Pads the number to 24 lowercase hex digits, the same shape as the ids in the JSON hand-offs:
// 10,001 becomes "intent_" followed by twenty zeros and 2711. Different non-negative numbers give
// different ids.
QString intentIdOf(int n) { return QStringLiteral("intent_%1").arg(n, 24, 16, QLatin1Char('0')); }

// A journal of 10,000 rows, a third queued, a third failed and a third in progress.
void seedJournal(app::database::AppDatabase& db) {
  using namespace app::database;
  // All rows go into one transaction, so the seeding pays for one commit and not for 10,000. The
  // lambda captures by reference, which holds because awaitInLoop has the finished result before
  // this statement ends.
  auto seeded = app::bench::awaitInLoop(db.transaction([&](QueryScope tx) -> QCoro::Task<Result<void>> {
    const QStringList states{QStringLiteral("queued"), QStringLiteral("failed"), QStringLiteral("processing")};
    for (int n = 0; n < kJournalRows; ++n) {
      BrowserIntentJournalEntriesCompanion others;
      // Attempts and state follow the same remainder, so they are tied: queued rows have 1
      // attempt, failed rows 2 and rows in progress 3. The "seed-" hand-off ids stay apart from
      // the "bench-" and "cli-" ones of the measured claims.
      others.attempts = 1 + n % 3;
      auto row = BrowserIntentJournalEntriesCompanion::insert(intentIdOf(n), QStringLiteral("seed-%1").arg(n), 2,
                                                              QStringLiteral("{\"intent\":{},\"recipe\":{}}"),
                                                              states[n % 3], others);
      auto inserted = co_await insertInto(db.browserIntentJournalEntries(), std::move(row), InsertOptions(), tx);
      // The first insert that fails ends the transaction's body with its own exception, which
      // require then prints.
      if (inserted.isFailure()) co_return Result<void>::failure(inserted.exceptionOrNull());
    }
    co_return Result<void>::success();
  }));
  require(seeded, "seeding the journal");
}

// Adds a bare download row that carries the intent's id and returns the new row's id, which
// markQueued needs to link the journal entry to it.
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
  // Declared before the database, so that it is destroyed after it and the folder is removed only
  // once the database object is gone.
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
    // The first timed part. The intent and the hand-off id are both new, so this takes the path of
    // a first claim and not that of a repeated hand-off. Each iteration leaves one more row, so
    // the journal grows slightly beyond its seeded size during the run.
    auto claimed = app::bench::awaitInLoop(journal.claim(QStringLiteral("{\"intent\":{},\"recipe\":{}}"),
                                                         QStringLiteral("bench-%1").arg(next), 2, intent));
    // Checking the claim and creating the download row are kept out of the time, as only the two
    // journal steps are being measured.
    state.PauseTiming();
    require(claimed, "claim");
    const qint64 download = insertDownload(db, intent);
    state.ResumeTiming();
    // The second timed part. It passes the attempt number that the claim returned, so the two
    // calls must stay in this order. A call that succeeds but yields false also counts as not
    // queued.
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
    // The block closes and destroys the database before the first run of sqlite3, so the other
    // process opens a file that this one no longer holds.
    app::database::AppDatabase db(app::database::LazyExecutor::forFile(path, app::database::holdWalIndexInProcess));
    seedJournal(db);
    require(app::bench::awaitInLoop(db.close()), "close");
  }
  int next = kJournalRows;
  for (auto _ : state) {
    state.PauseTiming();
    const QString intent = intentIdOf(++next);
    // One number serves as the download's id and as the end of the hand-off id: 10,001 gives row
    // 10001 and "cli-10001". The seeding adds no downloads, so explicit ids from 10,001 up do not
    // collide.
    const QString download = QString::number(next);
    // Two transactions, for the claim and for the queueing, with the download's insert between
    // them as a statement of its own. That insert has to run in the same process, so its time is
    // included here, while BM_HandoffClaimAndQueueIn10kJournal pauses around it. Both placeholders
    // are filled by a single arg call, in one pass. The ids contain only letters, digits and an
    // underscore, so they need no quoting inside the SQL.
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
    // Merges the error output into the standard output, so that readAll below returns sqlite3's
    // own message when a statement fails.
    run.setProcessChannelMode(QProcess::MergedChannels);
    state.ResumeTiming();
    // The whole script goes in as one argument and is run without a shell, so the quotes and
    // semicolons in it reach sqlite3 unchanged.
    run.start(cli, {path, sql});
    run.waitForFinished(30000);
    state.PauseTiming();
    if (run.exitCode() != 0) state.SkipWithError(run.readAll().constData());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HandoffClaimAndQueueIn10kJournalSqliteCli)->Unit(benchmark::kMillisecond);

// Admits every destination; the bench stores no vault downloads.
class HandoffBenchVault final : public app::downloads::ports::VaultDirectDownloadAdmission {
 public:
  QCoro::Task<Result<void>> validate(std::optional<QString>, QString) override { co_return Result<void>::success(); }
  QCoro::Task<Result<void>> validateBound(qint64, QString) override { co_return Result<void>::success(); }
  QCoro::Task<Result<bool>> hasDirectBinding(qint64) override { co_return Result<bool>::success(false); }
  bool looksLikeInboxPath(const QString&) const override { return false; }
};

// A start over a database file of 10,000 downloads whose branch only creates the record, and the
// materializer over it, with the page's cookies and the recipe's Referer.
struct MaterializationRoad {
  // First member on purpose: saveDir and the database path are derived from it, and members are
  // destroyed in reverse order, so the folder outlives everything that works in it.
  QTemporaryDir dir;
  QString saveDir = dir.filePath(QStringLiteral("save"));
  std::unique_ptr<app::database::AppDatabase> db;
  std::shared_ptr<app::downloads::DownloadRepositoryImpl> repository;
  std::shared_ptr<app::downloads::StartDownloadUseCase> start;
  std::shared_ptr<app::downloads::DownloadRefererHolder> holder = std::make_shared<app::downloads::DownloadRefererHolder>();
  app::settings::SettingsState settings;

  MaterializationRoad() {
    QDir().mkpath(saveDir);
    db = std::make_unique<app::database::AppDatabase>(app::database::LazyExecutor::forFile(
        dir.filePath(QStringLiteral("app.db")), app::database::holdWalIndexInProcess));
    // Builds all rows in one statement from a counter that runs from 1 to 10,000. Every third row
    // is failed, which gives 3,333 failed and 6,667 completed; none is queued. The times rise by
    // one with each row, so they are all distinct. The rows name no browser intent, so the ids
    // used by the benches are new to the table. The folder's path is placed between single quotes
    // and so must not contain one.
    const QString fill = QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
        "INSERT INTO downloads (url, filename, save_path, status, created_at, updated_at, platform, download_method) "
        "SELECT 'https://example.test/v/' || i, 'video ' || i || '.mp4', '%1', "
        "CASE WHEN i % 3 = 0 THEN 'failed' ELSE 'completed' END, 1600000000 + i, 1600000000 + i, 'generic', 'ytdlp' "
        "FROM n").arg(saveDir);
    require(app::bench::awaitInLoop(db->customStatement(fill)), "filling the downloads");
    app::downloads::DownloadRepositoryDependencies deps;
    deps.localDataSource = std::make_shared<app::downloads::DownloadLocalDataSource>(*db);
    deps.playlistContextHolder = std::make_shared<app::downloads::PlaylistContextHolder>();
    // The dependencies are moved into the repository below, so each of them has to be set before
    // that.
    deps.vaultAdmission = std::make_shared<HandoffBenchVault>();
    repository = std::make_shared<app::downloads::DownloadRepositoryImpl>(std::move(deps));
    app::downloads::StartDownloadUseCase::Environment environment;
    // The work folder lies inside the temporary one and the processor type is fixed, so neither
    // the user's own folders nor the machine's architecture changes what is measured.
    environment.workspaceRoot = dir.filePath(QStringLiteral("work"));
    environment.machineIsArm64 = false;
    // The null arguments leave out collaborators that creating a record does not use here. The two
    // callbacks give fixed answers in place of asking the machine.
    start = std::make_shared<app::downloads::StartDownloadUseCase>(
        repository, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, [] { return 3; },
        [](QString) -> QCoro::Task<std::optional<qint64>> { co_return std::optional<qint64>(1'000'000'000'000); },
        std::move(environment));
    settings.downloadPath = saveDir;
    settings.usePlatformSubfolders = false;
  }

  // The data source was built on *db, so its users are let go before the database closes.
  // Resetting start and repository drops only this object's shares: a materializer or handler made
  // from them must already be gone. The benches ensure this by declaring theirs after the road,
  // which destroys them first.
  ~MaterializationRoad() {
    start.reset();
    repository.reset();
    (void)app::bench::awaitInLoop(db->close());
  }

  // Wires a materializer to this road. The settings callback captures this, so the road must
  // outlive whatever receives the result, and it reads the settings anew on each call. The start
  // is held by a shared pointer of its own.
  app::browser::BrowserMaterializerDependencies dependencies() {
    app::browser::BrowserMaterializerDependencies deps;
    deps.configuration.settings = [this] { return settings; };
    deps.configuration.activePreset = [] { return app::settings::FormatPresetExtended{}; };
    std::shared_ptr<app::downloads::StartDownloadUseCase> useCase = start;
    deps.runs.start = [useCase](app::downloads::StartDownloadRequest request,
                                app::downloads::DownloadCreationContext context) {
      return useCase->call(std::move(request), std::move(context));
    };
    // A direct hand-off starts without an analysis. If one were requested, the bench would abort
    // rather than time a different path. The co_return after qFatal is still needed, as it is what
    // makes the lambda a coroutine.
    deps.runs.analyse = [](QString, std::optional<QString>,
                           app::downloads::ExtractVideoInfoOptions) -> QCoro::Task<Result<app::downloads::VideoInfo>> {
      qFatal("the bench's hand-off needs no analysis");
      co_return Result<app::downloads::VideoInfo>::failure(app::core::AppException::download(QStringLiteral("none")));
    };
    deps.runs.refererHolder = holder;
    deps.library.libraryMode = false;
    return deps;
  }
};

// Parses a small direct hand-off through the same fromJson checks as a real one. Callers do this
// outside the timed loop. The intent id in it is only a starting value, which the materialization
// bench replaces in each iteration.
app::browser::BrowserDownloadEnvelope directEnvelope() {
  const Json handoff = Json::parse(R"({
    "intent": {"schemaVersion": 1, "type": "DownloadIntent", "intentId": "intent_0123456789abcdef01234567",
      "analysisId": "analysis_89abcdef0123456789abcdef", "candidateId": "candidate_00000000000000000000000a",
      "catalogRevision": 7,
      "selection": {"mode": "video", "videoOptionId": "opt_0000000000000000000000b1", "audioOptionIds": [],
                    "container": "mp4", "operation": "remux", "trim": null},
      "recipeCompatibility": {"recipeSchema": 1, "analyzerId": "page-media", "analyzerVersion": "2.4.1",
                              "requiredDownloaderCapabilities": ["direct-download-v1", "stream-copy-v1"]},
      "userGestureId": "gesture_fedcba9876543210fedcba98"},
    "recipe": {"kind": "direct", "sourceUrl": "https://cdn.example.test/clip.mp4", "mimeType": "video/mp4",
               "pageUrl": "https://example.test/watch/1", "headers": {"Referer": "https://example.test/watch/1"},
               "title": "Clip one"}})");
  auto envelope = app::browser::BrowserDownloadEnvelope::fromJson(handoff);
  require(envelope, "the bench's hand-off");
  return envelope.dataOrThrow();
}

// One cookie in the tab-separated Netscape form: domain, subdomain flag, path, secure flag,
// expiry, name and value. Its domain is the host of the direct hand-off's sourceUrl, so it applies
// to the file being fetched, and an expiry of 0 marks a session cookie.
const QString kBenchCookies = QStringLiteral("# Netscape HTTP Cookie File\ncdn.example.test\tFALSE\t/\tTRUE\t0\tsid\tabc\n");

// The table grows from 10,000 to 10,050 rows over the fixed 50 iterations, so the last measurement
// sees nearly the same database as the first.
void BM_HandoffMaterializationToRecord(benchmark::State& state) {
  MaterializationRoad road;
  const app::browser::BrowserDownloadIntentMaterializer materializer(road.dependencies());
  app::browser::BrowserDownloadEnvelope envelope = directEnvelope();
  int next = 0;
  for (auto _ : state) {
    // One download per intent: each hand-off is a new one.
    envelope.intentId = intentIdOf(++next);
    auto created = app::bench::awaitInLoop(materializer.materialize(envelope, kBenchCookies, {}));
    require(created, "materialization");
    benchmark::DoNotOptimize(created.dataOrThrow().id);
  }
}
// Goal: at most 50 ms a hand-off.
BENCHMARK(BM_HandoffMaterializationToRecord)->Unit(benchmark::kMillisecond)->Iterations(50);

// The anchor: the start the materialization makes, called directly with the same request.
void BM_HandoffBareStartToRecord(benchmark::State& state) {
  MaterializationRoad road;
  app::downloads::StartDownloadRequest request;
  auto capture = road.dependencies();
  capture.runs.start =
      [&request](app::downloads::StartDownloadRequest made,
                 app::downloads::DownloadCreationContext) -> QCoro::Task<Result<app::downloads::DownloadEntity>> {
    request = std::move(made);
    co_return Result<app::downloads::DownloadEntity>::success(app::downloads::DownloadEntity{});
  };
  require(app::bench::awaitInLoop(app::browser::BrowserDownloadIntentMaterializer(std::move(capture))
                                      .materialize(directEnvelope(), kBenchCookies, {})),
          "capturing the start");
  int next = 0;
  for (auto _ : state) {
    // Only the intent id changes between runs. The request is passed as an lvalue, so the captured
    // one stays intact for the next iteration.
    request.browserIntentId = intentIdOf(++next);
    auto created = app::bench::awaitInLoop(road.start->call(request));
    require(created, "start");
    benchmark::DoNotOptimize(created.dataOrThrow().id);
  }
}
// The same fixed count as the materialization bench, so both tables grow by the same number of
// rows and the difference between the two is the materializer's own work.
BENCHMARK(BM_HandoffBareStartToRecord)->Unit(benchmark::kMillisecond)->Iterations(50);

// ---- the download inbox ----

QString inboxIdOf(int n) { return QStringLiteral("BenchInbox%1").arg(n, 6, 10, QLatin1Char('0')); }

// The file's name is the request's id: number 1 becomes BenchInbox000001.json, the id that the
// deep link then carries. The QFile closes when the function returns, so the content is written
// out before anyone claims it.
void writeInboxRequest(const QString& inbox, int n) {
  const Json request{{"kind", "file"},
                     {"url", "https://files.example.test/dl/report" + std::to_string(n) + ".pdf"},
                     {"pageUrl", "https://example.test/reports"},
                     {"filename", "report " + std::to_string(n) + ".pdf"}};
  QFile file(QDir(inbox).filePath(inboxIdOf(n) + QStringLiteral(".json")));
  if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(request.dump())) < 0) qFatal("cannot write a request");
}

// Takes the list by value because it sorts it. With 50 samples it reports index 25, the upper of
// the two middle values. An empty list sets no counter, as there is no element to read.
void reportMedian(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
}

// Goal: at most 150 ms median. The download is queued, not started: the transfer is not part of it.
void BM_InboxDeepLinkToAcknowledgement(benchmark::State& state) {
  MaterializationRoad road;
  road.settings.autoStartDownloads = false;
  const QString inbox = road.dir.filePath(QStringLiteral("inbox"));
  QDir().mkpath(inbox);
  app::browser::DownloadInboxServices services;
  services.inboxDirectories = {inbox};
  services.files.downloads = road.repository;
  // Reads the road's settings at each call through a reference, so the road has to outlive the
  // handler; it is declared first for that reason.
  services.files.settings = [&road] { return road.settings; };
  app::browser::DownloadInboxHandler handler(std::move(services));
  // The link uses the scheme of the current brand, so the bench follows a change of brand without
  // an edit.
  const QString scheme = app::core::BrandConfig::current().urlScheme();
  std::vector<double> ms;
  int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    writeInboxRequest(inbox, ++next);
    const auto link = app::core::Uri::parse(scheme + QStringLiteral("://download?id=") + inboxIdOf(next));
    QElapsedTimer timer;
    state.ResumeTiming();
    // A second clock beside the benchmark's own, since the median needs each iteration's time and
    // the library keeps only the total. It starts after ResumeTiming, so that call is not counted
    // in it.
    timer.start();
    app::bench::awaitInLoop(handler.handle(*link));
    ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    state.PauseTiming();
    QFile ack(QDir(inbox).filePath(inboxIdOf(next) + QStringLiteral(".ack.json")));
    // The acknowledgement must be on disk by the time handle finishes. A file that cannot be
    // opened and one that gives another outcome both count as failures, so a quick refusal is not
    // taken for a fast success.
    if (!ack.open(QIODevice::ReadOnly) || !ack.readAll().contains("\"queue_created\"")) state.SkipWithError("not acknowledged");
    state.ResumeTiming();
  }
  reportMedian(state, std::move(ms));
}
BENCHMARK(BM_InboxDeepLinkToAcknowledgement)->Unit(benchmark::kMillisecond)->Iterations(50);

// The anchor: the same claim, read, acknowledgement and removal as bare file calls.
void BM_InboxBareClaimReadAcknowledge(benchmark::State& state) {
  QTemporaryDir dir;
  const QString inbox = dir.filePath(QStringLiteral("inbox"));
  QDir().mkpath(inbox);
  const app::browser::DownloadInboxClaimStore store(inbox);
  std::vector<double> ms;
  int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    writeInboxRequest(inbox, ++next);
    const QString id = inboxIdOf(next);
    QElapsedTimer timer;
    state.ResumeTiming();
    timer.start();
    const std::optional<app::browser::DownloadInboxClaim> claim = store.claimNow(id);
    // An absent claim has no value to read or complete, so the bench stops here instead of
    // dereferencing it.
    if (!claim) qFatal("no claim");
    benchmark::DoNotOptimize(store.readNow(*claim));
    // Acknowledges with the same outcome that the deep-link bench looks for, so both write an
    // equivalent answer. The claim is completed only after that.
    store.acknowledgeNow(id, QStringLiteral("accepted"), QStringLiteral("queue_created"));
    store.completeNow(*claim);
    ms.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  reportMedian(state, std::move(ms));
}
BENCHMARK(BM_InboxBareClaimReadAcknowledge)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace handoff_bench
}  // namespace
