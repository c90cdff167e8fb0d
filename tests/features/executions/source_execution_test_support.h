/*
 * Builds source execution payloads from an id and a count, and gives each test a store over its
 * own database file. The payload builders derive their values from their arguments alone, so equal
 * calls give equal payloads, which the replay and conflict tests rely on. The fixture opens the
 * database and the store before each test and closes them after it; a test may also close and
 * reopen them to let other processes at the file. The SQL helpers go through the same database
 * object as the store and report a failed statement as a test failure.
 */
#pragma once

// A real database file under a temporary folder with the source execution store over it, a clock
// the test sets, and small helpers to craft and read rows.

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "features/executions/public/data/source_execution_repository.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <memory>

namespace app::executions::sourcetest {

using app::testing::awaitTask;

// The media id, URL and title all come from the id, so items with different ids differ in all
// three.
inline SourceExecutionAcceptedItem sourceTestItem(const QString& id, int position,
                                                  SourceExecutionTriggerKind trigger = SourceExecutionTriggerKind::immediate) {
  SourceExecutionAcceptedItem item;
  item.platform = core::VideoPlatform::youtube;
  item.mediaId = id;
  item.rawUrl = QStringLiteral("https://www.youtube.com/watch?v=") + id;
  item.position = position;
  item.title = QStringLiteral("Title ") + id;
  item.triggerKind = trigger;
  // Only a watched item gets a live status; an immediate one keeps the default.
  if (trigger == SourceExecutionTriggerKind::liveWatch) item.liveStatus = QStringLiteral("is_upcoming");
  return item;
}

// The submission id follows the execution id, so two calls with different execution ids never
// clash. The batch id is the same by default, so their results can go into one batch as they are.
// For e1 with 2 items, the media ids are e1-v0 and e1-v1 at positions 0 and 1.
inline SourceExecutionAcceptance sourceTestAcceptance(const QString& executionId, int items,
                                                      const QString& batch = QStringLiteral("batch-1")) {
  SourceExecutionAcceptance acceptance;
  acceptance.executionId = executionId;
  acceptance.submissionId = QStringLiteral("submission-") + executionId;
  acceptance.batchSubmissionId = batch;
  acceptance.sourceKind = SourceKind::fixedCollection;
  acceptance.sourcePlatform = core::VideoPlatform::youtube;
  acceptance.canonicalSourceId = QStringLiteral("PL") + executionId;
  acceptance.sourceUrl = QStringLiteral("https://www.youtube.com/playlist?list=PL") + executionId;
  acceptance.title = QStringLiteral("Source ") + executionId;
  acceptance.defaultPresetJson = QStringLiteral(R"({"quality":"best"})");
  for (int at = 0; at < items; ++at) {
    acceptance.items.append(sourceTestItem(executionId + QStringLiteral("-v") + QString::number(at), at));
  }
  return acceptance;
}

class SourceExecutionStoreTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // A fixed time on a full second keeps expected offsets exact. It is set before open(), and
    // tests move it by assigning to now_.
    now_ = QDateTime(QDate(2026, 6, 17), QTime(12, 0), Qt::LocalTime);
    open();
  }

  void TearDown() override { close(); }

  QString dbPath() const { return tempDir().filePath(QStringLiteral("executions.db")); }

  void open() {
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(dbPath()));
    // The clock reads now_ through the fixture at each call, so a changed time takes effect
    // without reopening the store.
    store_ = std::make_shared<SourceExecutionRepository>(*db_, [this] { return now_; });
  }

  void close() {
    // The store works on the database by reference, so it is let go first. A second close() finds
    // db_ null and does nothing, which lets TearDown follow a test that has closed already.
    store_.reset();
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
    db_.reset();
  }

  void exec(const QString& sql, database::SqlValues args = {}) {
    const auto done = awaitTask(db_->customStatement(sql, std::move(args), {}));
    // ASSERT leaves only this helper, not the calling test, which goes on after the recorded
    // failure.
    ASSERT_TRUE(done.isSuccess()) << sql.toStdString() << ": " << done.toString().toStdString();
  }

  std::vector<database::SqlRow> rows(const QString& sql, database::SqlValues args = {}) {
    auto found = awaitTask(db_->customSelect(sql, std::move(args)));
    EXPECT_TRUE(found.isSuccess()) << sql.toStdString() << ": " << found.toString().toStdString();
    return found.isSuccess() ? found.dataOrThrow().rows : std::vector<database::SqlRow>{};
  }

  QString text(const QString& sql, database::SqlValues args = {}) {
    const auto found = rows(sql, std::move(args));
    // No row, a NULL and real text give three different answers, so a comparison cannot mistake
    // one for another.
    if (found.empty()) return QStringLiteral("(none)");
    return found.front().at(0).toText().value_or(QStringLiteral("(null)"));
  }

  qint64 count(const QString& sql, database::SqlValues args = {}) {
    const auto found = rows(sql, std::move(args));
    // A missing row or a NULL gives -1, which no COUNT can return, so a failed query does not pass
    // for a count of zero.
    return found.empty() ? -1 : found.front().at(0).toInteger().value_or(-1);
  }

  void addDownload(qint64 id, const QString& status, qint64 downloadedBytes = 0,
                   std::optional<QString> error = std::nullopt) {
    // Without an error text, an empty SqlValue is bound, so the column holds NULL and not an empty
    // string.
    exec(QStringLiteral("INSERT INTO downloads (id, url, filename, save_path, status, downloaded_bytes, speed, "
                        "error_message, temp_dir_path) VALUES (?1, 'https://example.test/v', 'v.mp4', '/tmp', ?2, ?3, "
                        "5, ?4, '/tmp/part')"),
         database::sqlArgs(id, status, downloadedBytes, error ? database::SqlValue(*error) : database::SqlValue()));
  }

  SourceExecutionAcceptanceResult accept(const SourceExecutionAcceptance& acceptance) {
    auto accepted = awaitTask(store_->acceptExplicit(acceptance));
    EXPECT_TRUE(accepted.isSuccess()) << accepted.toString().toStdString();
    // After a failure, already recorded above, the caller gets a default result and the test can
    // run on.
    return accepted.isSuccess() ? accepted.dataOrThrow() : SourceExecutionAcceptanceResult{};
  }

  QDateTime now_;
  std::unique_ptr<database::AppDatabase> db_;
  std::shared_ptr<SourceExecutionRepository> store_;
};

}  // namespace app::executions::sourcetest
