/*
 * Sets up one temporary database file with two connections: the repository and the seeding
 * statements write through db_, while the checks read through other_ and so see only committed
 * data. SetUp opens db_ first, and TearDown releases the repository before the connection it works
 * on. The seeding helpers stamp their rows with clock_, which the repository reads as well, so a
 * test moves time for both by adding to it. The free functions unwrap results and build the seeds
 * and commands that the tests hand to the repository.
 */
#pragma once

// A real database file for the playlist execution repository, with a fixed clock, rows seeded by
// plain SQL (as either execution writer or an older version may have left them) and a second
// connection that reads back what was committed.

#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <memory>

namespace app::executions {

// Seconds since the epoch. With a fixed start, the tests can compare stored times with clock_
// exactly.
inline constexpr qint64 kExecutionClockStart = 1'800'000'000;

inline QString executionFailureText(const core::ExceptionPtr& error) {
  return error ? error->toString() : QStringLiteral("(none)");
}

// The value of a successful result; a failure fails the test and gives the default.
template <typename T>
T executionValue(const core::Result<T>& result) {
  // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void. The test
  // goes on with a default value, so T must be default-constructible.
  EXPECT_TRUE(result.isSuccess()) << executionFailureText(result.exceptionOrNull()).toStdString();
  if (result.isFailure()) return T{};
  return result.dataOrThrow();
}

inline void executionDone(const core::Result<void>& result) {
  EXPECT_TRUE(result.isSuccess()) << executionFailureText(result.exceptionOrNull()).toStdString();
}

class ExecutionStoreTest : public app::testing::TempDirTest {
protected:
  void SetUp() override {
    // Has to come first, since path_ is built from the temporary directory.
    TempDirTest::SetUp();
    path_ = tempDir().filePath(QStringLiteral("executions.db"));
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(path_));
    // The lambda reads clock_ on each call, so a test that adds to it needs no new repository.
    repo_ = std::make_unique<PlaylistExecutionRepository>(*db_, [this] { return clockTime(); });
    // Creates the schema before the second connection opens.
    executionDone(awaitTask(db_->ensureOpen()));
    other_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(path_));
  }

  // The repository goes first because it was built on *db_. Null connections are skipped, so this
  // can run twice: runAndKill() calls it in the middle of a test to free the file for the child.
  void TearDown() override {
    repo_.reset();
    for (auto* db : {&other_, &db_}) {
      if (*db) EXPECT_TRUE(app::testing::awaitTask((*db)->close()).isSuccess());
      db->reset();
    }
  }

  QDateTime clockTime() const { return QDateTime::fromSecsSinceEpoch(clock_, Qt::UTC); }

  PlaylistExecutionRepository& repo() { return *repo_; }

  // Lets the tests await a repository call without naming the namespace. The task is taken by
  // value and moved on, so a named task has to be passed with std::move.
  template <typename T>
  static T awaitTask(QCoro::Task<T> task) {
    return app::testing::awaitTask(std::move(task));
  }

  // A statement on the writing connection, declaring both tables changed.
  void exec(const QString& sql, database::SqlValues args = {}) {
    // All three tables are declared changed whatever the statement touches. The test of
    // holdsExecutions() relies on this to see its remembered answer dropped after a seeded insert.
    auto done = awaitTask(db_->customStatement(
        sql, std::move(args),
        database::tableUpdates(database::TableUpdate::updated(QStringLiteral("playlist_execution_sessions")),
                               database::TableUpdate::updated(QStringLiteral("playlist_execution_items")),
                               database::TableUpdate::updated(QStringLiteral("downloads")))));
    // ASSERT leaves only this helper; the calling test goes on after it.
    ASSERT_TRUE(done.isSuccess()) << sql.toStdString() << ": " << executionFailureText(done.exceptionOrNull()).toStdString();
  }

  // A session row with the given state and intent (and any further "column = value" pairs).
  void seedSession(const QString& id, const QString& state, const QString& intent = QStringLiteral("run"),
                   const QString& extraColumns = {}, database::SqlValues extraValues = {}) {
    // Columns, marks and values have to stay in step: eight columns against six question marks and
    // two literals, with six values.
    QString columns = QStringLiteral("id, source_url, title, state, selection_mode, default_preset_json, "
                                     "control_intent, updated_at");
    QString marks = QStringLiteral("?, ?, ?, ?, 'explicit', '{}', ?, ?");
    database::SqlValues args = database::sqlArgs(id, QStringLiteral("https://example.test/list/") + id,
                                                 QStringLiteral("List ") + id, state, intent, clock_);
    // A caller that sets created_at itself names it in extraColumns, and the default is then left
    // out so that the column is not listed twice.
    if (!extraColumns.contains(QStringLiteral("created_at"))) {
      columns += QStringLiteral(", created_at");
      marks += QStringLiteral(", ?");
      args.emplace_back(clock_);
    }
    if (!extraColumns.isEmpty()) {
      columns += QStringLiteral(", ") + extraColumns;
      // One mark for each value, not for each name. "organization_state, terminal_at" therefore
      // needs exactly two values.
      for (std::size_t i = 0; i < extraValues.size(); ++i) marks += QStringLiteral(", ?");
      for (auto& value : extraValues) args.push_back(std::move(value));
    }
    exec(QStringLiteral("INSERT INTO playlist_execution_sessions (") + columns + QStringLiteral(") VALUES (") + marks +
             QLatin1Char(')'),
         std::move(args));
  }

  void seedItem(const QString& execution, const QString& video, qint64 position, const QString& state,
                const QString& extraColumns = {}, database::SqlValues extraValues = {}) {
    // Both times are set here, so extraColumns must not name them again. The download columns are
    // left out, and an item has no download unless the caller adds one.
    QString columns = QStringLiteral("execution_id, video_id, canonical_url, position, state, created_at, updated_at");
    QString marks = QStringLiteral("?, ?, ?, ?, ?, ?, ?");
    database::SqlValues args = database::sqlArgs(execution, video, QStringLiteral("https://example.test/watch/") + video,
                                                 position, state, clock_, clock_);
    if (!extraColumns.isEmpty()) {
      columns += QStringLiteral(", ") + extraColumns;
      for (std::size_t i = 0; i < extraValues.size(); ++i) marks += QStringLiteral(", ?");
      for (auto& value : extraValues) args.push_back(std::move(value));
    }
    exec(QStringLiteral("INSERT INTO playlist_execution_items (") + columns + QStringLiteral(") VALUES (") + marks +
             QLatin1Char(')'),
         std::move(args));
  }

  void seedDownload(qint64 id, const QString& status, bool vaulted = false) {
    exec(QStringLiteral("INSERT INTO downloads (id, url, filename, save_path, status, is_vaulted) "
                        "VALUES (?, ?, ?, ?, ?, ?)"),
         database::sqlArgs(id, QStringLiteral("https://example.test/d/") + QString::number(id),
                           QStringLiteral("d%1.mp4").arg(id), tempDir().path(), status, vaulted));
  }

  // One committed value, read through the second connection.
  database::SqlValue cell(const QString& sql, database::SqlValues args = {}) {
    auto rows = awaitTask(other_->customSelect(sql, std::move(args)));
    EXPECT_TRUE(rows.isSuccess()) << sql.toStdString() << ": " << executionFailureText(rows.exceptionOrNull()).toStdString();
    // A failed query also fails the test, while a query without rows quietly gives an empty value.
    if (rows.isFailure() || rows.dataOrThrow().rows.empty()) return {};
    return rows.dataOrThrow().rows.front().at(0);
  }
  QString sessionText(const QString& id, const char* column) {
    // The column name is put into the text because SQL parameters can stand only for values. A
    // missing row and a null column both come out as "(null)"; numbers come out as text, such as
    // "5".
    return cell(QStringLiteral("SELECT %1 FROM playlist_execution_sessions WHERE id = ?").arg(QLatin1String(column)),
                database::sqlArgs(id))
        .toText()
        .value_or(QStringLiteral("(null)"));
  }
  QString itemText(const QString& execution, const QString& video, const char* column) {
    return cell(QStringLiteral("SELECT %1 FROM playlist_execution_items WHERE execution_id = ? AND video_id = ?")
                    .arg(QLatin1String(column)),
                database::sqlArgs(execution, video))
        .toText()
        .value_or(QStringLiteral("(null)"));
  }
  qint64 count(const QString& sql, database::SqlValues args = {}) {
    // No COUNT gives -1, so a query that failed cannot pass for a count of zero.
    return cell(sql, std::move(args)).toInteger().value_or(-1);
  }
  qint64 itemCount(const QString& execution) {
    return count(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_items WHERE execution_id = ?"),
                 database::sqlArgs(execution));
  }

  // Stays set after TearDown, so that the same file can be opened again.
  QString path_;
  qint64 clock_ = kExecutionClockStart;
  // repo_ is declared after the connections and so is destroyed before them.
  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<database::AppDatabase> other_;
  std::unique_ptr<PlaylistExecutionRepository> repo_;
};

inline PlaylistExecutionItemSeed executionSeed(const QString& video, qint64 position, bool skipped = false) {
  PlaylistExecutionItemSeed seed;
  seed.videoId = video;
  seed.canonicalUrl = QStringLiteral("https://www.youtube.com/watch?v=") + video;
  seed.position = position;
  seed.skipped = skipped;
  // The video id goes into the JSON unescaped, so it must be plain text: v1 gives {"title":"T
  // v1"}. A skipped seed carries no metadata.
  if (!skipped) seed.flatMetadataJson = QStringLiteral(R"({"title":"T )") + video + QStringLiteral("\"}");
  return seed;
}

// Only the id differs between commands, so several executions can be accepted for one and the same
// playlist.
inline PlaylistExecutionCommand executionCommand(const QString& id) {
  PlaylistExecutionCommand command;
  command.id = id;
  command.sourcePlaylistId = QStringLiteral("PL123");
  command.sourceUrl = QStringLiteral("https://www.youtube.com/playlist?list=PL123");
  command.title = QStringLiteral("A list");
  command.defaultPresetJson = QStringLiteral(R"({"name":"Best"})");
  return command;
}

}  // namespace app::executions
