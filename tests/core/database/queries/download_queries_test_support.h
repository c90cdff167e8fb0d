/*
 * Gives query tests a real SQLite file behind an interceptor that records the text of the selects
 * it passes on. The fixture opens the database, empties the record, and then offers helpers that
 * turn asynchronous calls into plain values and report failures to gtest. Rows are inserted as raw
 * SQL, so a test can set up states without going through the queries it checks. Watched queries
 * deliver through the Qt event loop, so tests must pump it before they look at what has arrived.
 */
#pragma once

#include "core/database/database_errors.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/database/schema/schema_test_database.h"
#include "core/database/watched_query.h"
#include "database/generated_app_database.h"
#include "support/temp_dir.h"

#include <QtCore/QDateTime>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace app::testing {

// Sees every select, so tests can tell how many statements an operation ran.
class SelectCounter final : public database::QueryInterceptor {
public:
  // The text is recorded before the statement is moved into the inner executor, and before the
  // outcome is known, so a select that fails is counted too.
  QCoro::Task<core::Result<database::QueryResult>> runSelect(database::QueryExecutor& inner,
                                                             database::SqlStatement statement) override {
    selects.append(statement.sql);
    co_return co_await inner.runSelect(std::move(statement));
  }

  // Selects seen whose text contains `part`.
  int countContaining(const QString& part) const {
    int count = 0;
    // A statement adds at most one, however often the text occurs in it, and the match is
    // case-sensitive.
    for (const QString& sql : selects) count += sql.contains(part) ? 1 : 0;
    return count;
  }

  QStringList selects;
};

// Every table of the schema over a real file, with the application's pragmas (foreign keys on).
class QueryTestDatabase final : public database::GeneratedAppDatabase {
public:
  // The counter is shared because the fixture keeps reading it while the interceptor holds it.
  QueryTestDatabase(const QString& path, std::shared_ptr<SelectCounter> counter)
      : GeneratedAppDatabase(database::interceptWith(database::LazyExecutor::forFile(path, database::holdWalIndexInProcess),
                                                     std::move(counter))) {}
  ~QueryTestDatabase() override = default;

  int schemaVersion() const override { return 1; }
  database::MigrationStrategy migration() override {
    database::MigrationStrategy strategy;
    // Both callbacks capture this, so the strategy must not be run after the database object is
    // gone.
    strategy.onCreate = [this](database::QueryScope scope) { return createAllTables(std::move(scope)); };
    strategy.beforeOpen = [this](database::QueryScope scope, database::OpeningDetails) {
      return database::applyOpenPragmas(*this, std::move(scope));
    };
    return strategy;
  }
};

// Each test gets its own database file in its own temporary directory, so rows and ids do not
// carry over between tests.
class QueryTest : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    counter_ = std::make_shared<SelectCounter>();
    db_ = std::make_unique<QueryTestDatabase>(tempDir().filePath(QStringLiteral("queries.db")), counter_);
    // Opens the file and creates the tables before any test statement is counted.
    exec(QStringLiteral("SELECT 1"));
    counter_->selects.clear();
  }

  void TearDown() override {
    // The pointer is still null if SetUp stopped early, and a test may have closed the database
    // itself; neither case closes it here.
    if (db_ && !db_->isClosed()) {
      EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
    }
  }

  // A failed select marks the test as failed but lets it run on with an empty result, because
  // gtest's fatal assertions cannot be used in a function that returns a value.
  database::QueryResult select(const QString& sql, database::SqlValues args = {}) {
    auto rows = awaitTask(db_->customSelect(sql, std::move(args)));
    EXPECT_TRUE(rows.isSuccess()) << failureOf(rows) << " for " << sql.toStdString();
    return rows.isSuccess() ? rows.dataOrThrow() : database::QueryResult();
  }

  // First column of the first row. No rows gives null, so a missing row and a stored NULL look the
  // same to the caller.
  database::SqlValue single(const QString& sql, database::SqlValues args = {}) {
    const database::QueryResult rows = select(sql, std::move(args));
    if (rows.rows.empty()) return database::SqlValue::null();
    return rows.rows.front().at(0);
  }

  qint64 count(const QString& sql, database::SqlValues args = {}) {
    // Minus one stands for no row or no integer, which keeps it apart from a real count of zero.
    return single(sql, std::move(args)).toInteger().value_or(-1);
  }

  void exec(const QString& sql, database::SqlValues args = {}) {
    auto done = awaitTask(db_->customStatement(sql, std::move(args)));
    // The fatal assertion leaves this helper only; the calling test carries on after a failed
    // statement.
    ASSERT_TRUE(done.isSuccess()) << failureOf(done) << " for " << sql.toStdString();
  }

  // A downloads row written directly, without a media identity.
  qint64 rawDownload(const QString& status, const QString& url = QStringLiteral("https://example.test/v"),
                     qint64 createdAt = 1'700'000'000) {
    // Parameter ?3 is bound once and used twice, so created_at and updated_at start out equal.
    exec(QStringLiteral("INSERT INTO downloads (url, filename, save_path, status, total_bytes, created_at, "
                        "updated_at) VALUES (?1, 'clip.mp4', '/media/in', ?2, 4096, ?3, ?3)"),
         database::sqlArgs(url, status, createdAt));
    // The highest id is taken as that of the row just inserted, which holds while ids grow with
    // each insert. Zero means that no id could be read.
    return single(QStringLiteral("SELECT max(id) FROM downloads")).toInteger().value_or(0);
  }

  // An execution session holding one item per download id.
  void execution(const QString& id, const QString& projection, const std::vector<qint64>& downloadIds) {
    exec(QStringLiteral("INSERT INTO playlist_execution_sessions (id, source_url, title, state, selection_mode, "
                        "default_preset_json, history_projection) VALUES (?1, 'u', 't', 'running', 'all', '{}', ?2)"),
         database::sqlArgs(id, projection));
    // The position also builds the video id, which keeps the items of one session distinct:
    // download ids 7 and 9 become v0 at position 0 and v1 at position 1.
    qint64 position = 0;
    for (qint64 downloadId : downloadIds) {
      exec(QStringLiteral("INSERT INTO playlist_execution_items (execution_id, video_id, canonical_url, position, "
                          "state, download_id) VALUES (?1, ?2, 'c', ?3, 'done', ?4)"),
           database::sqlArgs(id, QStringLiteral("v%1").arg(position), position, downloadId));
      ++position;
    }
  }

  // Emissions of a watched query, counted as they arrive.
  struct Watch {
    std::unique_ptr<database::WatchedQuery> query;
    // Held by shared pointer so that the signal handler and the returned Watch see the same list,
    // even after the Watch has been moved. Call last() only once something has arrived, as it
    // reads the back of the list.
    std::shared_ptr<std::vector<core::Result<database::QueryResult>>> emitted =
        std::make_shared<std::vector<core::Result<database::QueryResult>>>();

    std::size_t size() const { return emitted->size(); }
    const core::Result<database::QueryResult>& last() const { return emitted->back(); }
  };

  Watch startWatch(std::unique_ptr<database::WatchedQuery> query) {
    Watch watch;
    watch.query = std::move(query);
    auto sink = watch.emitted;
    // Connected before start(), so an emission made during the start is not missed.
    QObject::connect(watch.query.get(), &database::WatchedQuery::emitted,
                     [sink](const core::Result<database::QueryResult>& result) { sink->push_back(result); });
    watch.query->start();
    // Waits for the first result, so a test can treat size 1 as its baseline and later changes as
    // further emissions.
    EXPECT_TRUE(pumpUntilTrue([&] { return watch.size() == 1; }));
    return watch;
  }

  // The condition is tested before the deadline, so one that already holds returns at once without
  // running any events, and one that turns true in the last turn still counts.
  static bool pumpUntilTrue(const std::function<bool()>& condition,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Short turns of a local event loop let timers, queued signals and pending tasks run between
      // two checks.
      QEventLoop loop;
      QTimer::singleShot(5, &loop, [&loop] { loop.quit(); });
      loop.exec();
    }
    return true;
  }

  // Runs events for a fixed time whatever happens, which suits checking that nothing more is
  // emitted.
  static void pumpFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, [&loop] { loop.quit(); });
    loop.exec();
  }

  std::shared_ptr<SelectCounter> counter_;
  std::unique_ptr<QueryTestDatabase> db_;
};

// The state error code of a failure, or "" for a success or another error.
template <typename T>
QString stateCodeOf(const core::Result<T>& result) {
  // The code is carried as the message of the state error. Casting a null pointer or another error
  // type yields null, which ends as the empty string.
  const auto* error = dynamic_cast<const database::StateError*>(result.exceptionOrNull().get());
  return error != nullptr ? error->message() : QString();
}

}  // namespace app::testing
