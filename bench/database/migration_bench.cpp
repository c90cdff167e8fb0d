// Upgrade of an old database file holding 100,000 downloads (schema version 1: every step of the
// ladder runs, and the media-identity step creates 100,000 media items and their assets) to the
// current schema, through the application's database object. Target: under 10 s.

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/database/sqlite_connection.h"

#include <QCoro/QCoroTask>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <optional>

namespace {

using app::core::Result;
using namespace app::database;

// Builds one version-1 file, then times the open and close of a fresh copy in each iteration, so
// the upgrade starts from the old schema every time. The old file is written through a bare
// SqliteConnection and given its version by hand, while the timed part goes through AppDatabase,
// whose ensureOpen does the upgrade. Any failed step ends the process with qFatal, so a reported
// time comes from runs that opened and closed without error.
constexpr int kDownloads = 100'000;

template <typename T>
T awaitResult(QCoro::Task<T> task) {
  // Stays empty until the task has delivered its result, which is how the check before loop.exec()
  // tells a finished task from a pending one.
  std::optional<T> value;
  QEventLoop loop;
  // The captures live in this lambda object and not in the coroutine, so runner must stay a named
  // local until the loop has ended.
  auto runner = [&value, &loop](QCoro::Task<T> inner) -> QCoro::Task<> {
    value.emplace(co_await std::move(inner));
    loop.quit();
  };
  auto running = runner(std::move(task));
  // A QCoro task starts running at once and may finish without suspending. Its quit() then comes
  // before exec() and has no effect, so entering the loop would wait forever.
  if (!value) loop.exec();
  return std::move(*value);
}

template <typename T>
void requireMigrated(const Result<T>& result, const char* what) {
  if (result.isFailure()) qFatal("%s failed: %s", what, qPrintable(result.exceptionOrNull()->toString()));
}

// The version-1 file: downloads and settings, a third of the downloads completed.
void writeVersionOneFile(const QString& path) {
  auto opened = SqliteConnection::open(path, SqliteConnection::Mode::readWriteCreate);
  requireMigrated(opened, "open");
  auto connection = std::move(opened).dataOrThrow();
  requireMigrated(connection->executeScript(QStringLiteral(
              "CREATE TABLE downloads (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, url TEXT NOT NULL, filename TEXT "
              "NOT NULL, save_path TEXT NOT NULL, status TEXT NOT NULL, total_bytes INTEGER NOT NULL DEFAULT 0, "
              "downloaded_bytes INTEGER NOT NULL DEFAULT 0, speed INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT "
              "NULL, updated_at INTEGER NOT NULL, error_message TEXT NULL, retry_count INTEGER NOT NULL DEFAULT 0);"
              "CREATE TABLE app_settings (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL);"
              "PRAGMA user_version = 1;")),
          "schema");
  // The recursion yields 1 to 100,000 inclusive. Row 3 becomes 'completed' with 3,000 total and
  // 1,500 downloaded bytes, row 4 'failed', row 5 'paused'.
  requireMigrated(connection->executeScript(QStringLiteral(
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
              "INSERT INTO downloads (url, filename, save_path, status, total_bytes, downloaded_bytes, created_at, "
              "updated_at) SELECT 'https://example.test/v/' || i, 'video ' || i || '.mp4', '/home/u/Downloads', "
              "CASE i % 3 WHEN 0 THEN 'completed' WHEN 1 THEN 'failed' ELSE 'paused' END, i * 1000, i * 500, "
              "1600000000 + i, 1600000000 + i FROM n")
                                        .arg(kDownloads)),
          "rows");
  requireMigrated(connection->close(), "close");
}

void BM_UpgradeOneHundredThousandDownloadsToCurrent(benchmark::State& state) {
  QTemporaryDir dir;
  const QString original = dir.filePath(QStringLiteral("original.db"));
  writeVersionOneFile(original);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // QFile::copy does not overwrite, so every round needs a name of its own: upgrade1.db,
    // upgrade2.db, upgrade3.db.
    const QString path = dir.filePath(QStringLiteral("upgrade%1.db").arg(++round));
    QFile::copy(original, path);
    state.ResumeTiming();

    AppDatabase db(LazyExecutor::forFile(path, holdWalIndexInProcess));
    requireMigrated(awaitResult(db.ensureOpen()), "upgrade");
    requireMigrated(awaitResult(db.close()), "close");
  }
}
// The fixed count keeps the library from choosing its own number of rounds, each of which needs
// another untimed copy of the file.
BENCHMARK(BM_UpgradeOneHundredThousandDownloadsToCurrent)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
