// A move of a finished download into the vault against the bare secret-stream loop (the same
// messages and SHA-256, nothing of the vault around them) followed by `rm` of the source, in the
// same run, with the longest stall of the event loop during the move; the start-up reconciliation
// of 1,000 pending moves and 1,000 reservations; one reservation decision. Files live on /dev/shm
// (tmpfs) so the disk does not hide the work.
//   vault_bench --benchmark_filter=Move   (VAULT_BENCH_MIB sets the file size, 1024 by default)

#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "core/database/schema/typed_statements.h"
#include "features/vault/data/vault_capacity_repository.h"
#include "features/vault/data/vault_crypto.h"
#include "features/vault/data/vault_move_service.h"
#include "features/vault/data/vault_reconciliation_service.h"
#include "features/vault/data/vault_repository.h"
#include "bare_secretstream.h"
#include "vault_bench_application.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QUuid>

#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

namespace app::vault {
namespace {

qint64 moveBenchBytes() { return vaultBenchBytes(); }

// The timers and event loops below need the application object. Later calls return the one already
// made, so each fixture can call this without regard to which benchmark runs first.
void ensureApplication() { vaultBenchApplication(); }

// Stores the result before it quits the loop, so whoever wakes from the loop finds `done` filled.
// `emplace` builds T from the awaited value, so T needs no default constructor.
template <typename T>
QCoro::Task<> settleInto(QCoro::Task<T> task, std::optional<T>* done, QEventLoop* loop) {
  done->emplace(co_await std::move(task));
  loop->quit();
}

// Turns a coroutine into a blocking call by spinning a local event loop until the result is in.
// The loop stays live meanwhile, which is what lets timers on this thread fire during a move.
template <typename T>
T runOnLoop(QCoro::Task<T> task) {
  QEventLoop loop;
  std::optional<T> done;
  QCoro::Task<> awaited = settleInto(std::move(task), &done, &loop);
  // A QCoro task starts at once, so one that never suspends has finished by now and its `quit()`
  // reached a loop that was not running. `exec()` would forget that quit and wait forever, hence
  // the check.
  if (!done) loop.exec();
  return std::move(*done);
}

// Member order matters: `dir` comes first because the paths after it are built from it, and it is
// destroyed last, so the directory is removed after the database has gone. `repository` and
// `capacity` are built on `*db` and are destroyed before it.
struct MoveBench {
  QTemporaryDir dir{QStringLiteral("/dev/shm/vault-move-bench-XXXXXX")};
  QString seed = dir.filePath(QStringLiteral("seed"));
  QString videos = dir.filePath(QStringLiteral("Videos"));
  VaultPathResolver paths{dir.filePath(QStringLiteral("Vault"))};
  std::unique_ptr<database::AppDatabase> db;
  std::unique_ptr<VaultRepositoryImpl> repository;
  std::unique_ptr<VaultCapacityRepository> capacity;

  MoveBench() {
    ensureApplication();
    writeRandomFile(seed, moveBenchBytes());
    QDir().mkpath(videos);
    paths.ensureLayout().dataOrThrow();
    db = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(dir.filePath(QStringLiteral("app.db"))));
    repository = std::make_unique<VaultRepositoryImpl>(*db, paths);
    capacity = std::make_unique<VaultCapacityRepository>(*db);
  }
  // A completed download of a fresh copy of the seed.
  qint64 addDownload() {
    // `QFile::copy` refuses to overwrite, so each copy needs a name of its own: "Clip-", 32 hex
    // digits, ".mp4".
    const QString name = QStringLiteral("Clip-%1.mp4").arg(QUuid::createUuid().toString(QUuid::Id128));
    QFile::copy(seed, QDir(videos).filePath(name));
    return runOnLoop(database::insertInto(db->downloads(), database::DownloadsCompanion::insert(QStringLiteral("https://example.test/v"),
                                                                                             name, videos, QStringLiteral("completed"), {})))
        .dataOrThrow();
  }
};

// Built on first use, so a filter that picks neither move benchmark never writes the large seed
// file, and the two that share it write it once, before their timed loops.
MoveBench& moveBench() {
  static MoveBench shared;
  return shared;
}

// Times whole moves and, beside them, how long this thread's event loop was held up. With ticks at
// 1000, 2000 and 9500 µs the gaps are 1000, 1000 and 7500, so the counter reports 7.5 ms; an
// undisturbed loop stays near 1 ms.
void BM_MoveIntoVault(benchmark::State& state) {
  MoveBench& bench = moveBench();
  VaultMoveService::Options options;
  options.evictThumbnail = [](const QString&) {};
  VaultMoveService service(*bench.db, *bench.repository, *bench.capacity, bench.paths, nullptr, options);
  const MasterKey key = generateMasterKey();
  qint64 worstGapUs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const qint64 id = bench.addDownload();
    // Drops the objects of the round before, or three rounds of 1 GiB would pile up in tmpfs. This
    // removes the directory itself too, so the layout has to be made again before the next move.
    QDir(bench.paths.objectsDir()).removeRecursively();
    bench.paths.ensureLayout().dataOrThrow();
    state.ResumeTiming();
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    // The lambda holds references to `clock` and `last`. `tick` is declared after both and so is
    // destroyed first, taking the connection with it.
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed() / 1000;
      worstGapUs = std::max(worstGapUs, now - last);
      last = now;
    });
    tick.start();
    const VaultMoveOutcome outcome = runOnLoop(service.moveToVault(id, key));
    tick.stop();
    // An empty code means the move succeeded; anything else marks the run as failed, so a broken
    // move is not reported as a fast one.
    if (!vaultMoveOutcomeCode(outcome).isEmpty()) state.SkipWithError(qPrintable(vaultMoveOutcomeCode(outcome)));
  }
  state.counters["worst_stall_ms"] = double(worstGapUs) / 1000.0;
  state.SetBytesProcessed(state.iterations() * moveBenchBytes());
}

// The floor: the bare loop over a copy of the same file, then `rm` of it.
void BM_MoveBareLoopAndRm(benchmark::State& state) {
  MoveBench& bench = moveBench();
  BareSecretstream bare;
  const QString source = bench.dir.filePath(QStringLiteral("bare-source"));
  const QByteArray out = bench.dir.filePath(QStringLiteral("bare")).toLocal8Bit();
  for (auto _ : state) {
    state.PauseTiming();
    // The copy below fails if its target exists, so any leftover goes first. Both steps are
    // untimed: a download has its file already.
    QFile::remove(source);
    QFile::copy(bench.seed, source);
    state.ResumeTiming();
    bare.pass(source, out);
    QProcess rm;
    rm.start(QStringLiteral("rm"), {QStringLiteral("-f"), source});
    // -1 waits without a limit in place of the default 30 s. Starting the `rm` process counts
    // towards the floor.
    benchmark::DoNotOptimize(rm.waitForFinished(-1));
  }
  QFile::remove(QString::fromLocal8Bit(out));
  state.SetBytesProcessed(state.iterations() * moveBenchBytes());
}

// A vault without the large seed file, built anew by each benchmark that uses it, so rows left by
// one do not reach the other.
struct SmallVault {
  QTemporaryDir dir{QStringLiteral("/dev/shm/vault-reconcile-bench-XXXXXX")};
  VaultPathResolver paths{dir.filePath(QStringLiteral("Vault"))};
  std::unique_ptr<database::AppDatabase> db;
  std::unique_ptr<VaultRepositoryImpl> repository;
  std::unique_ptr<VaultCapacityRepository> capacity;
  SmallVault() {
    ensureApplication();
    paths.ensureLayout().dataOrThrow();
    db = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(dir.filePath(QStringLiteral("app.db"))));
    repository = std::make_unique<VaultRepositoryImpl>(*db);
    capacity = std::make_unique<VaultCapacityRepository>(*db);
  }
  // `count` moves that stopped before their commit, each with its reservation and object file.
  void seed(int count) {
    // One transaction for all the rows: with `count` 1000 that is 3,000 inserts and a single
    // commit. Each statement must be given `tx` to be part of it.
    runOnLoop(db->transaction([&](database::QueryScope tx) -> QCoro::Task<core::Result<void>> {
      for (int i = 0; i < count; ++i) {
        const qint64 id = (co_await database::insertInto(db->downloads(), database::DownloadsCompanion::insert(
                                                                             QStringLiteral("https://example.test/v"), QStringLiteral("c.mp4"),
                                                                             QStringLiteral("/videos"), QStringLiteral("completed"), {}),
                                                         {}, tx))
                              .dataOrThrow();
        // `item` ties the reservation to the operation, while `object` ties the operation's JSON
        // to the file on disk. A UUID without braces is only hex digits and dashes, so it goes
        // into the JSON unescaped.
        const QString item = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString object = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QFile file(paths.objectFile(object).dataOrThrow());
        // Opening for writing is enough to create the file; it stays empty and closes at the end
        // of each pass.
        file.open(QIODevice::WriteOnly);
        const QString reservation = QUuid::createUuid().toString(QUuid::WithoutBraces);
        (co_await db->customStatement(QStringLiteral("INSERT INTO vault_capacity_reservations (id, command_id, vault_item_id, download_id, "
                                                     "kind, phase) VALUES (?, ?, ?, ?, 'existingMove', 'reserved')"),
                                      {database::SqlValue(reservation), database::SqlValue(reservation), database::SqlValue(item),
                                       database::SqlValue(id)}, {}, tx))
            .dataOrThrow();
        (co_await db->customStatement(QStringLiteral("INSERT INTO vault_operations (id, vault_item_id, kind, phase, commit_started, "
                                                     "detail_json) VALUES (?, ?, 'moveToVault', 'objectsVerified', 0, ?)"),
                                      {database::SqlValue(QUuid::createUuid().toString(QUuid::WithoutBraces)), database::SqlValue(item),
                                       database::SqlValue(QStringLiteral("{\"objects\":[\"%1\"]}").arg(object))},
                                      {}, tx))
            .dataOrThrow();
      }
      co_return core::Result<void>::success();
    }))
        .dataOrThrow();
  }
};

void BM_ReconcileThousandMovesAndReservations(benchmark::State& state) {
  SmallVault vault;
  VaultReconciliationService service(*vault.db, *vault.repository, *vault.capacity, vault.paths, vault.dir.filePath(QStringLiteral("t")));
  for (auto _ : state) {
    state.PauseTiming();
    // Seeded afresh before each pass, outside the timing, so that every pass meets 1,000 newly
    // interrupted moves.
    vault.seed(1000);
    state.ResumeTiming();
    benchmark::DoNotOptimize(runOnLoop(service.runStartupReconciliation()).isSuccess());
  }
}

// Decides against a table that already holds 1,000 reservations. Each iteration uses up one
// download, so no download is asked for twice; the 1,000 iterations registered below take half of
// the 2,000 made here.
void BM_ReservationDecision(benchmark::State& state) {
  SmallVault vault;
  vault.seed(1000);
  std::vector<qint64> downloads;
  for (int i = 0; i < 2000; ++i) {
    downloads.push_back(runOnLoop(database::insertInto(vault.db->downloads(), database::DownloadsCompanion::insert(
                                                                                   QStringLiteral("https://example.test/v"),
                                                                                   QStringLiteral("c.mp4"), QStringLiteral("/videos"),
                                                                                   QStringLiteral("completed"), {})))
                            .dataOrThrow());
  }
  std::size_t next = 0;
  for (auto _ : state) {
    if (next == downloads.size()) {
      state.SkipWithError("out of downloads");
      break;
    }
    const VaultCapacityResult result = runOnLoop(vault.capacity->tryReserveExistingMoves(
        {{QUuid::createUuid().toString(QUuid::WithoutBraces), downloads[next++]}}));
    // Granted or not, the answer counts as one decision; the outcome is only kept from being
    // optimised away.
    benchmark::DoNotOptimize(std::holds_alternative<VaultCapacityGranted>(result));
  }
}

}  // namespace

// Wall time, because work on other threads or in the `rm` process does not show in this thread's
// CPU time. The fixed count keeps the library from repeating gigabyte moves to calibrate itself.
BENCHMARK(BM_MoveIntoVault)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MoveBareLoopAndRm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReconcileThousandMovesAndReservations)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReservationDecision)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1000);

}  // namespace app::vault
