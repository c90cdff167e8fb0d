#pragma once

// Diagnostics of the database open: where the file lives, whether it can be written when the open
// fails, and the observer around the executor that feeds the SQLite fault signal. Every failure is
// passed on unchanged after it has been observed; the diagnostics' own failures are swallowed.

#include "core/database/query_executor.h"
#include "core/errors/result.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::database {

class SqliteFaultSignal;

// Receives (key, value) for each diagnostic tag; start-up points it at the error reporter.
using DiagnosticTagSink = std::function<void(const QString& key, const QString& value)>;
// Receives the resolved database file once per open; start-up points it at the fault signal's watch.
using DatabaseFileSink = std::function<void(const QString& file)>;

// Replace the process-wide sinks (each does nothing until replaced). An empty function restores that.
void setDiagnosticTagSink(DiagnosticTagSink sink);
void setDatabaseFileSink(DatabaseFileSink sink);

// Hands one tag to the sink; any failure is swallowed.
void tagDiagnostic(const QString& key, const QString& value);

// Tags "db_location" ("application_support" when the file lies strictly inside the support
// folder, else "documents"), logs the location and hands the file to the file sink.
void reportDatabaseLocation(const std::optional<QString>& applicationSupportDirectory, const QString& file);

// Opens the file for appending (creating it when missing) and closes it again: nothing when that
// worked, else the operating system's error number (-1 when there was none). Runs off the calling thread.
QCoro::Task<std::optional<int>> probeWriteAccess(QString file);

// The interceptor around the database executor: reports a failed open once (tags and a warning)
// and hands every failure of the open or of a statement to the fault signal.
class DatabaseOpenObserver final : public QueryInterceptor, public std::enable_shared_from_this<DatabaseOpenObserver> {
public:
  using WriteProbe = std::function<QCoro::Task<std::optional<int>>(QString file)>;

  // `faults` defaults to the process's fault signal.
  explicit DatabaseOpenObserver(WriteProbe writeProbe = probeWriteAccess, SqliteFaultSignal* faults = nullptr);

  // Set by the open procedure once the file is resolved.
  void setDatabaseFile(QString file) { databaseFile_ = std::move(file); }
  const std::optional<QString>& databaseFile() const { return databaseFile_; }
  bool isOpened() const { return opened_; }
  bool isFailureDescribed() const { return failureDescribed_; }

  QCoro::Task<core::Result<void>> ensureOpen(QueryExecutor& inner, OpenWork& user) override;
  QCoro::Task<core::Result<QueryResult>> runSelect(QueryExecutor& inner, SqlStatement statement) override;
  QCoro::Task<core::Result<qint64>> runInsert(QueryExecutor& inner, SqlStatement statement) override;
  QCoro::Task<core::Result<qint64>> runUpdate(QueryExecutor& inner, SqlStatement statement) override;
  QCoro::Task<core::Result<qint64>> runDelete(QueryExecutor& inner, SqlStatement statement) override;
  QCoro::Task<core::Result<void>> runCustom(QueryExecutor& inner, SqlStatement statement) override;
  QCoro::Task<core::Result<void>> runBatched(QueryExecutor& inner, Batch batch) override;

private:
  template <typename T>
  core::Result<T> counted(core::Result<T> result);
  static QCoro::Task<> describeFailure(std::shared_ptr<DatabaseOpenObserver> self);

  WriteProbe writeProbe_;
  SqliteFaultSignal* faults_;
  std::optional<QString> databaseFile_;
  bool opened_ = false;
  bool failureDescribed_ = false;
};

}  // namespace app::database
