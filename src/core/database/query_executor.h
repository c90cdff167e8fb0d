#pragma once

// The executor stack under the database object: something that opens once and then runs
// statements. The application stacks, from the outside in: an interceptor (the open observer),
// a lazy executor that runs its opener at the first request, and the worker's connection.

#include "core/database/async_gate.h"
#include "core/database/database_worker.h"
#include "core/database/sql_value.h"
#include "core/database/sqlite_connection.h"
#include "core/errors/result.h"

#include <QCoro/QCoroTask>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QTimer;

namespace app::database {

class QueryExecutor;

// Statements run together, all or none.
struct Batch {
  Batch() = default;
  Batch(std::vector<BatchedStatement> statements, bool insideTransaction)
      : statements(std::move(statements)), insideTransaction(insideTransaction) {}

  std::vector<BatchedStatement> statements;
  // Set by the database layer when the batch runs inside an open transaction.
  bool insideTransaction = false;

  bool operator==(const Batch&) const = default;
};

// The database layer's own open work (schema version, create or upgrade, open pragmas). The
// executor runs it once, right after the connection exists and before any other statement.
class OpenWork {
public:
  virtual ~OpenWork() = default;
  virtual QCoro::Task<core::Result<void>> runOpenWork(QueryExecutor& executor) = 0;
  // Statements the first tasks after the open run, compiled on the connection right after the
  // open work and before any later request, so that none of them compiles on a user's path.
  virtual QStringList statementsToPrepareAhead() const { return {}; }
};

class QueryExecutor {
public:
  virtual ~QueryExecutor() = default;

  // Opens on first use (then runs `user`'s open work); later calls answer the same outcome.
  virtual QCoro::Task<core::Result<void>> ensureOpen(OpenWork& user) = 0;
  virtual QCoro::Task<core::Result<QueryResult>> runSelect(SqlStatement statement) = 0;
  // A select that needs only what has been committed: on a read connection beside the writer
  // where there is one (it neither waits for the writer's statements nor holds them up), else
  // like runSelect.
  virtual QCoro::Task<core::Result<QueryResult>> runRead(SqlStatement statement);
  // The row id of the inserted row.
  virtual QCoro::Task<core::Result<qint64>> runInsert(SqlStatement statement) = 0;
  // The number of rows changed.
  virtual QCoro::Task<core::Result<qint64>> runUpdate(SqlStatement statement) = 0;
  virtual QCoro::Task<core::Result<qint64>> runDelete(SqlStatement statement) = 0;
  virtual QCoro::Task<core::Result<void>> runCustom(SqlStatement statement) = 0;
  virtual QCoro::Task<core::Result<void>> runBatched(Batch batch) = 0;
  // Closes the connection; later requests fail with "database_closed".
  virtual QCoro::Task<core::Result<void>> close() = 0;
  // Queues the compile of `statements` on the open connection ahead of every later request, so
  // that their first run finds them ready. False when nothing was queued (not open).
  virtual bool compileAhead(QStringList statements);
};

// Sees every operation with the executor it wraps; the defaults forward unchanged.
class QueryInterceptor {
public:
  virtual ~QueryInterceptor() = default;

  virtual QCoro::Task<core::Result<void>> ensureOpen(QueryExecutor& inner, OpenWork& user);
  virtual QCoro::Task<core::Result<QueryResult>> runSelect(QueryExecutor& inner, SqlStatement statement);
  virtual QCoro::Task<core::Result<QueryResult>> runRead(QueryExecutor& inner, SqlStatement statement);
  virtual QCoro::Task<core::Result<qint64>> runInsert(QueryExecutor& inner, SqlStatement statement);
  virtual QCoro::Task<core::Result<qint64>> runUpdate(QueryExecutor& inner, SqlStatement statement);
  virtual QCoro::Task<core::Result<qint64>> runDelete(QueryExecutor& inner, SqlStatement statement);
  virtual QCoro::Task<core::Result<void>> runCustom(QueryExecutor& inner, SqlStatement statement);
  virtual QCoro::Task<core::Result<void>> runBatched(QueryExecutor& inner, Batch batch);
  virtual QCoro::Task<core::Result<void>> close(QueryExecutor& inner);
};

// `inner` with every operation passed through `interceptor`.
std::shared_ptr<QueryExecutor> interceptWith(std::shared_ptr<QueryExecutor> inner,
                                             std::shared_ptr<QueryInterceptor> interceptor);

// Runs on the raw connection right after it is opened, before the layer's open work.
using ConnectionSetup = std::function<core::Result<void>(SqliteConnection&)>;

// The connection owned by a database worker.
class WorkerExecutor final : public QueryExecutor {
public:
  // With a `readablePath`, reads run on a read-only connection to that file, opened on a worker of
  // its own at the first read; long reads on two more, so that a short read never waits behind a
  // long one and the parts of a long scan are read side by side.
  explicit WorkerExecutor(std::shared_ptr<DatabaseWorker> worker, QString readablePath = {});
  ~WorkerExecutor() override;

  // Opens `path` (created when missing) on the worker and runs `setup` there. Reads get a
  // connection of their own unless the setup left the file in EXCLUSIVE locking mode.
  static QCoro::Task<core::Result<std::shared_ptr<QueryExecutor>>> open(std::shared_ptr<DatabaseWorker> worker,
                                                                        QString path, ConnectionSetup setup = {});

  QCoro::Task<core::Result<void>> ensureOpen(OpenWork& user) override;
  QCoro::Task<core::Result<QueryResult>> runSelect(SqlStatement statement) override;
  QCoro::Task<core::Result<QueryResult>> runRead(SqlStatement statement) override;
  QCoro::Task<core::Result<qint64>> runInsert(SqlStatement statement) override;
  QCoro::Task<core::Result<qint64>> runUpdate(SqlStatement statement) override;
  QCoro::Task<core::Result<qint64>> runDelete(SqlStatement statement) override;
  QCoro::Task<core::Result<void>> runCustom(SqlStatement statement) override;
  QCoro::Task<core::Result<void>> runBatched(Batch batch) override;
  QCoro::Task<core::Result<void>> close() override;
  bool compileAhead(QStringList statements) override;

  DatabaseWorker& worker() const { return *worker_; }

  // How long a read connection stays open without a read before it closes (its schema and page
  // cache go with it; the next read opens it again). For tests; 3 s unless set.
  static void setReadIdleClose(std::chrono::milliseconds idle);

private:
  QCoro::Task<core::Result<qint64>> runWrite(SqlStatement statement, bool wantRowId);
  // Starts the short reads' connection in the background once the open work is done.
  void openReaderAhead();
  // Queues the compile of `statements` on the writer, ahead of every later request.
  void prepareAhead(QStringList statements);
  struct ReadLane;
  // Closes the lane's connection once it has had no read for the idle time.
  void closeWhenIdle(ReadLane& lane);

  std::shared_ptr<DatabaseWorker> worker_;
  QString readablePath_;
  // A read connection's worker, started at its first read, and the reads it has under way.
  struct ReadLane {
    std::shared_ptr<DatabaseWorker> worker;
    std::shared_ptr<int> underWay = std::make_shared<int>(0);
    // Closes the connection once the lane has had no read for the idle time; made at its first use.
    std::unique_ptr<QTimer> idleClose;
  };
  // One for the short reads; long reads take whichever of the others has fewer under way. All are
  // dropped for good when a connection cannot open.
  static constexpr int kLongReadLanes = 2;
  ReadLane reader_;
  ReadLane longReaders_[kLongReadLanes];
  bool readerFailed_ = false;
};

// Runs its opener once, at the first ensureOpen; everyone who asks meanwhile waits for it. A failed
// open is final: every later request of the process gets the same failure.
class LazyExecutor final : public QueryExecutor {
public:
  using Opener = std::function<QCoro::Task<core::Result<std::shared_ptr<QueryExecutor>>>()>;

  explicit LazyExecutor(Opener opener);
  // A lazy executor over the worker connection to one file.
  static std::shared_ptr<LazyExecutor> forFile(QString path, ConnectionSetup setup = {});

  QCoro::Task<core::Result<void>> ensureOpen(OpenWork& user) override;
  QCoro::Task<core::Result<QueryResult>> runSelect(SqlStatement statement) override;
  QCoro::Task<core::Result<QueryResult>> runRead(SqlStatement statement) override;
  QCoro::Task<core::Result<qint64>> runInsert(SqlStatement statement) override;
  QCoro::Task<core::Result<qint64>> runUpdate(SqlStatement statement) override;
  QCoro::Task<core::Result<qint64>> runDelete(SqlStatement statement) override;
  QCoro::Task<core::Result<void>> runCustom(SqlStatement statement) override;
  QCoro::Task<core::Result<void>> runBatched(Batch batch) override;
  QCoro::Task<core::Result<void>> close() override;
  bool compileAhead(QStringList statements) override;

  // True once the opener has been started.
  bool hasStarted() const { return state_ != State::idle; }

private:
  enum class State { idle, opening, open, failed, closed };
  core::ExceptionPtr unavailable() const;

  Opener opener_;
  State state_ = State::idle;
  std::shared_ptr<QueryExecutor> inner_;
  std::optional<core::Result<void>> outcome_;
  detail::OnceLatch opened_;
};

}  // namespace app::database
