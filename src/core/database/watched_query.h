#pragma once

// A query that runs again after every committed change to one of the tables it reads. Made by
// DatabaseBase::watch; connect to `emitted`, then call start().

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/sql_value.h"
#include "core/errors/result.h"

#include <QCoro/QCoroTask>
#endif

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::database {

class DatabaseBase;
class StatementInterrupt;

class WatchedQuery final : public QObject {
  Q_OBJECT

public:
  ~WatchedQuery() override;

  // Runs the query now; from then on it runs again after each change to one of its tables.
  // Changes that arrive while a run is under way cause one more run after it, not one each.
  void start();

  // Runs again as after a change to one of its tables (once more after a run under way).
  void runAgain() { markStale(); }

  bool isStarted() const { return started_; }
  // A run is under way or about to start again.
  bool isRunning() const { return running_; }
  // False once the database has closed its watched-query store.
  bool isAttached() const { return db_ != nullptr; }
  const SqlStatement& statement() const { return statement_; }
  const QSet<QString>& tables() const { return tables_; }
  // The last result emitted; nothing before the first run has finished, nor when not kept.
  const std::optional<core::Result<QueryResult>>& latest() const { return latest_; }
  // A reader that keeps what it made of the rows lets them go once `emitted` has returned: a
  // watched list of thousands of rows would otherwise be held twice.
  void setKeepsLatest(bool keeps);
  // Set before start(): the first run runs this statement instead, every later run the watched
  // one. For a first result that is cheaper to reach another way while it is known to be the same.
  void setFirstRunStatement(SqlStatement statement);
  // Runs read only committed rows anyway (a run follows each commit): on the read connection they
  // neither wait for the writer's queue nor make it wait.
  void setUsesReadConnection(bool uses) { usesReadConnection_ = uses; }

Q_SIGNALS:
  // Each run's result, a fresh value every time.
  void emitted(const app::core::Result<app::database::QueryResult>& result);

private:
  friend class DatabaseBase;
  WatchedQuery(DatabaseBase& db, SqlStatement statement, QSet<QString> tables);

  void markStale();
  void detach();
  QCoro::Task<> refresh();

  DatabaseBase* db_;
  SqlStatement statement_;
  std::optional<SqlStatement> firstRun_;
  QSet<QString> tables_;
  bool started_ = false;
  bool running_ = false;
  bool stale_ = false;
  bool keepsLatest_ = true;
  bool usesReadConnection_ = false;
  std::optional<core::Result<QueryResult>> latest_;
  // The run under way; going stops its statement, which nobody would read.
  std::shared_ptr<StatementInterrupt> runningStatement_;
};

}  // namespace app::database
