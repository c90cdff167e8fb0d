/*
 * Carries SQL statements from coroutines to SQLite connections that live on worker threads, and
 * returns their outcome as Results. WorkerExecutor sends writes and plain selects to one writer
 * connection, while reads may go to separate read-only lanes that open on demand and close when
 * idle. LazyExecutor puts off opening until ensureOpen is first called, shares that one attempt
 * among all callers and refuses statements when there is no usable connection. An interceptor can
 * be wrapped around any executor and by default passes each call through. ensureOpen has to
 * succeed before ordinary statements are sent, and close shuts the read lanes before the writer.
 */
#include "core/database/query_executor.h"

#include "core/database/database_errors.h"
#include "core/logging/app_logger.h"
#include "core/platform/freed_memory.h"

#include <QtCore/QTimer>

#include <atomic>

namespace app::database {

using core::appLogger;
using core::Result;

namespace {

// The code is the whole message; callers can compare it, so the texts used below are part of the
// behaviour.
core::ExceptionPtr executorStateError(const char* code) { return std::make_shared<StateError>(QString::fromLatin1(code)); }

// Hands each call to the interceptor together with the inner executor, leaving it to the
// interceptor whether and how the inner one is called. It keeps no state besides the two shared
// pointers, which hold both alive as long as the wrapper.
class InterceptedExecutor final : public QueryExecutor {
public:
  InterceptedExecutor(std::shared_ptr<QueryExecutor> inner, std::shared_ptr<QueryInterceptor> interceptor)
      : inner_(std::move(inner)), interceptor_(std::move(interceptor)) {}

  // The inner executor receives the open work, not this wrapper. WorkerExecutor then passes itself
  // to that work, so statements run during opening go past the interceptor's other methods.
  QCoro::Task<Result<void>> ensureOpen(OpenWork& user) override {
    co_return co_await interceptor_->ensureOpen(*inner_, user);
  }
  QCoro::Task<Result<QueryResult>> runSelect(SqlStatement statement) override {
    co_return co_await interceptor_->runSelect(*inner_, std::move(statement));
  }
  QCoro::Task<Result<QueryResult>> runRead(SqlStatement statement) override {
    co_return co_await interceptor_->runRead(*inner_, std::move(statement));
  }
  QCoro::Task<Result<qint64>> runInsert(SqlStatement statement) override {
    co_return co_await interceptor_->runInsert(*inner_, std::move(statement));
  }
  QCoro::Task<Result<qint64>> runUpdate(SqlStatement statement) override {
    co_return co_await interceptor_->runUpdate(*inner_, std::move(statement));
  }
  QCoro::Task<Result<qint64>> runDelete(SqlStatement statement) override {
    co_return co_await interceptor_->runDelete(*inner_, std::move(statement));
  }
  QCoro::Task<Result<void>> runCustom(SqlStatement statement) override {
    co_return co_await interceptor_->runCustom(*inner_, std::move(statement));
  }
  QCoro::Task<Result<void>> runBatched(Batch batch) override {
    co_return co_await interceptor_->runBatched(*inner_, std::move(batch));
  }
  QCoro::Task<Result<void>> close() override { co_return co_await interceptor_->close(*inner_); }
  // Goes straight to the inner executor: compiling ahead runs no statement, and the interceptor is
  // not told of it.
  bool compileAhead(QStringList statements) override { return inner_->compileAhead(std::move(statements)); }

private:
  std::shared_ptr<QueryExecutor> inner_;
  std::shared_ptr<QueryInterceptor> interceptor_;
};

}  // namespace

// This and the methods after it are the pass-through defaults, so an interceptor has to supply
// only the calls it wants to change. Each one calls the method of the same name, which keeps a
// read a read: sending runRead to runSelect would bypass the read lanes.
QCoro::Task<Result<void>> QueryInterceptor::ensureOpen(QueryExecutor& inner, OpenWork& user) {
  co_return co_await inner.ensureOpen(user);
}
QCoro::Task<Result<QueryResult>> QueryInterceptor::runSelect(QueryExecutor& inner, SqlStatement statement) {
  co_return co_await inner.runSelect(std::move(statement));
}
QCoro::Task<Result<QueryResult>> QueryInterceptor::runRead(QueryExecutor& inner, SqlStatement statement) {
  co_return co_await inner.runRead(std::move(statement));
}
QCoro::Task<Result<qint64>> QueryInterceptor::runInsert(QueryExecutor& inner, SqlStatement statement) {
  co_return co_await inner.runInsert(std::move(statement));
}
QCoro::Task<Result<qint64>> QueryInterceptor::runUpdate(QueryExecutor& inner, SqlStatement statement) {
  co_return co_await inner.runUpdate(std::move(statement));
}
QCoro::Task<Result<qint64>> QueryInterceptor::runDelete(QueryExecutor& inner, SqlStatement statement) {
  co_return co_await inner.runDelete(std::move(statement));
}
QCoro::Task<Result<void>> QueryInterceptor::runCustom(QueryExecutor& inner, SqlStatement statement) {
  co_return co_await inner.runCustom(std::move(statement));
}
QCoro::Task<Result<void>> QueryInterceptor::runBatched(QueryExecutor& inner, Batch batch) {
  co_return co_await inner.runBatched(std::move(batch));
}
QCoro::Task<Result<void>> QueryInterceptor::close(QueryExecutor& inner) { co_return co_await inner.close(); }

std::shared_ptr<QueryExecutor> interceptWith(std::shared_ptr<QueryExecutor> inner,
                                             std::shared_ptr<QueryInterceptor> interceptor) {
  return std::make_shared<InterceptedExecutor>(std::move(inner), std::move(interceptor));
}

// For an executor without a separate path for reads, a read is an ordinary select.
QCoro::Task<Result<QueryResult>> QueryExecutor::runRead(SqlStatement statement) {
  co_return co_await runSelect(std::move(statement));
}

// False says that nothing was compiled ahead; the statements still work and are compiled when run.
bool QueryExecutor::compileAhead(QStringList) { return false; }

// ---- WorkerExecutor ----

namespace {

// Long enough that the reads of one screen share the connection, short enough that an idle
// application holds no read connection: each keeps a copy of the schema and a page cache, while
// opening one again costs a millisecond or two.
std::atomic<std::chrono::milliseconds::rep> readIdleCloseMs{3000};

}  // namespace

// One value for the whole process, read each time a lane's timer is started. A timer already
// running keeps its old interval.
void WorkerExecutor::setReadIdleClose(std::chrono::milliseconds idle) { readIdleCloseMs.store(idle.count()); }

WorkerExecutor::WorkerExecutor(std::shared_ptr<DatabaseWorker> worker, QString readablePath)
    : worker_(std::move(worker)), readablePath_(std::move(readablePath)) {}

WorkerExecutor::~WorkerExecutor() = default;

QCoro::Task<Result<std::shared_ptr<QueryExecutor>>> WorkerExecutor::open(std::shared_ptr<DatabaseWorker> worker,
                                                                          QString path, ConnectionSetup setup) {
  using R = Result<std::shared_ptr<QueryExecutor>>;
  // Jobs are named before they are awaited: GCC 12 destroys a capturing lambda temporary twice when
  // it is an argument inside a co_await expression.
  // Answers whether a read connection can open beside this one.
  std::function<Result<bool>(WorkerContext&)> job = [path, setup](WorkerContext& context) -> Result<bool> {
    auto connection = SqliteConnection::open(path, SqliteConnection::Mode::readWriteCreate);
    if (connection.isFailure()) return Result<bool>::failure(connection.exceptionOrNull());
    std::unique_ptr<SqliteConnection> owned = std::move(connection).dataOrThrow();
    if (setup) {
      auto ready = setup(*owned);
      if (ready.isFailure()) return Result<bool>::failure(ready.exceptionOrNull());
    }
    // Asked after the setup, which may have changed the mode. In exclusive mode SQLite keeps its
    // file locks, and a second connection could not read beside this one.
    auto mode = owned->select(SqlStatement{QStringLiteral("PRAGMA locking_mode")});
    if (mode.isFailure()) return Result<bool>::failure(mode.exceptionOrNull());
    const QueryResult& rows = mode.dataOrThrow();
    const bool shared = !rows.isEmpty() && rows.rows.front().at(0).text() == QStringLiteral("normal");
    context.connection = std::move(owned);
    return Result<bool>::success(shared);
  };
  auto opened = co_await worker->call<bool>(std::move(job));
  if (opened.isFailure()) co_return R::failure(opened.exceptionOrNull());
  const bool readers = opened.dataOrThrow();
  // An empty path is how the executor remembers that no read lanes may be used; runRead and
  // openReaderAhead both test for it.
  co_return R::success(std::make_shared<WorkerExecutor>(std::move(worker), readers ? path : QString()));
}

namespace {

// The read connection of a read lane, opened on its worker at the lane's first job. Its page cache
// is kept small: its reads are mostly whole lists, which pass through far more pages than the
// default 2 MiB cache holds and find them in the system's file cache anyway, so a larger cache only
// kept each lane's last pages resident for nothing.
Result<void> openReadConnectionOnce(WorkerContext& context, const QString& path) {
  // Makes the call cheap to repeat: each read job starts with it, and only the first one after a
  // lane was opened or closed for idleness does any work.
  if (context.connection) return Result<void>::success();
  auto opened = SqliteConnection::open(path, SqliteConnection::Mode::readOnly);
  // A negative cache_size counts in KiB, so this is a 256 KiB cache. The busy timeout makes a read
  // wait up to 5 seconds for a lock before it fails.
  Result<void> ready = opened.isSuccess() ? opened.dataOrThrow()->executeScript(
                                                QStringLiteral("PRAGMA busy_timeout = 5000; PRAGMA cache_size = -256"))
                                          : Result<void>::failure(opened.exceptionOrNull());
  if (ready.isFailure()) return ready;
  context.connection = std::move(opened).dataOrThrow();
  return Result<void>::success();
}

}  // namespace

// Runs the open work on the writer first. The reader is opened only after that has succeeded, so
// that it reads the schema as the open work left it.
QCoro::Task<Result<void>> WorkerExecutor::ensureOpen(OpenWork& user) {
  auto opened = co_await user.runOpenWork(*this);
  if (opened.isSuccess()) {
    prepareAhead(user.statementsToPrepareAhead());
    openReaderAhead();
  }
  co_return opened;
}

bool WorkerExecutor::compileAhead(QStringList statements) {
  prepareAhead(std::move(statements));
  return true;
}

// Posts without waiting for an answer. The job owns its list of statements, because the caller may
// be gone by the time it runs, and it does nothing if the writer has no connection by then.
void WorkerExecutor::prepareAhead(QStringList statements) {
  if (statements.isEmpty()) return;
  // Jobs run in the order posted: this one runs before any request made after the open. A
  // statement that does not compile is left to compile (and fail) where it is run.
  worker_->post([statements = std::move(statements)](WorkerContext& context) {
    if (context.connection) context.connection->prepareAhead(statements);
  });
}

void WorkerExecutor::openReaderAhead() {
  // A worker already present means that a read or an earlier call got here first; replacing it
  // would drop a lane that may be in use.
  if (readablePath_.isEmpty() || readerFailed_ || reader_.worker) return;
  reader_.worker = std::make_shared<DatabaseWorker>();
  // The short reads' connection opens and reads the schema now, on its own thread, so that the
  // first read of the user's first task finds it ready. A failure here leaves the connection
  // closed: the first read tries again and says so.
  reader_.worker->post([path = readablePath_](WorkerContext& context) {
    if (openReadConnectionOnce(context, path).isFailure()) return;
    // SQLite reads the schema when a statement first needs it, not when the file is opened, so a
    // small query is run to bring that forward.
    if (context.connection->select(SqlStatement{QStringLiteral("SELECT 1 FROM sqlite_master LIMIT 1")}).isFailure()) {
      context.connection.reset();
    }
  });
  // Starts the idle countdown even though no read has run yet; otherwise a reader opened ahead and
  // never used would stay open.
  closeWhenIdle(reader_);
}

// Starts or restarts the countdown, but only when no read of the lane is under way. With the
// default of 3000 ms, reads ending at 0 ms and 1000 ms lead to one close at about 4000 ms. Only
// the connection is closed; the worker stays for the next read.
void WorkerExecutor::closeWhenIdle(ReadLane& lane) {
  if (*lane.underWay != 0 || !lane.worker) return;
  // One timer per lane, restarted by every burst of reads: the close comes the idle time after the
  // last read of the burst. The lane and its timer live as long as this executor.
  if (!lane.idleClose) {
    lane.idleClose = std::make_unique<QTimer>();
    lane.idleClose->setSingleShot(true);
    QObject::connect(lane.idleClose.get(), &QTimer::timeout, [lane = &lane] {
      // Checked again when the timer fires, since a read may have started or close() may have
      // taken the worker since the countdown began.
      if (*lane->underWay != 0 || !lane->worker) return;
      // The next read opens the connection again (openReadConnectionOnce).
      lane->worker->post([](WorkerContext& context) {
        if (!context.connection) return;
        context.connection.reset();
        // What the connection held stays in this thread's malloc arena otherwise.
        core::returnFreedMemory();
      });
    });
  }
  lane.idleClose->start(std::chrono::milliseconds(readIdleCloseMs.load()));
}

// Runs on the writer's connection and in its job order, so it sees the changes of a transaction
// still open there.
QCoro::Task<Result<QueryResult>> WorkerExecutor::runSelect(SqlStatement statement) {
  std::function<Result<QueryResult>(WorkerContext&)> job = [statement = std::move(statement)](WorkerContext& context) {
    return context.select(statement);
  };
  co_return co_await worker_->call<QueryResult>(std::move(job));
}

// A read lane is a connection of its own and sees only committed data. A read that must see the
// writer's uncommitted changes belongs in runSelect.
QCoro::Task<Result<QueryResult>> WorkerExecutor::runRead(SqlStatement statement) {
  if (readablePath_.isEmpty() || readerFailed_) co_return co_await runSelect(std::move(statement));
  ReadLane* lane = &reader_;
  if (statement.longRead) {
    // Picks the long-read lane with the fewest reads under way, the earlier one on a tie: if the
    // first two have 2 and 1, the second is preferred. Short reads keep a lane to themselves, so a
    // long list does not hold them up.
    lane = &longReaders_[0];
    for (ReadLane& other : longReaders_) {
      if (*other.underWay < *lane->underWay) lane = &other;
    }
  }
  if (!lane->worker) lane->worker = std::make_shared<DatabaseWorker>();
  // Tells a connection that could not open from a statement that failed on an open one. Both come
  // back as a failed Result, but only the first may send the read to the writer. It is shared
  // because the job sets it on the worker thread and this coroutine reads it after the job has
  // answered.
  auto unopened = std::make_shared<bool>(false);
  // The statement is copied into the job, not moved, because the fallback at the end may still
  // need it.
  std::function<Result<QueryResult>(WorkerContext&)> job = [statement, path = readablePath_,
                                                            unopened](WorkerContext& context) -> Result<QueryResult> {
    if (Result<void> ready = openReadConnectionOnce(context, path); ready.isFailure()) {
      *unopened = true;
      return Result<QueryResult>::failure(ready.exceptionOrNull());
    }
    return context.select(statement);
  };
  // Local copies keep the worker and the counter alive across the await, even if close() empties
  // the lane meanwhile.
  const std::shared_ptr<DatabaseWorker> reader = lane->worker;
  const std::shared_ptr<int> underWay = lane->underWay;
  // Counted before the await, so that reads started while this one waits see the lane as busy. The
  // timer is stopped as well, or it could fire in the middle of a burst.
  ++*underWay;
  if (lane->idleClose) lane->idleClose->stop();
  auto result = co_await reader->call<QueryResult>(std::move(job));
  --*underWay;
  // The lane may have been closed (and its worker dropped) while the read ran.
  if (lane->worker == reader) closeWhenIdle(*lane);
  // A statement error is returned as it is and not tried again on the writer.
  if (!*unopened) co_return result;
  // Reads are never worse off than without a reader: they go back to the writer for good.
  appLogger.warning(QStringLiteral("[AppDatabase] The read connection could not open; reads share the writer's"),
                    result.exceptionOrNull());
  readerFailed_ = true;
  // The statement never ran on the reader, so this is its first execution and not a repeat.
  co_return co_await runSelect(std::move(statement));
}

// Insert, update and delete differ only in the number they report. The flag picks it within the
// same job, before another write on this connection could change the last row id.
QCoro::Task<Result<qint64>> WorkerExecutor::runWrite(SqlStatement statement, bool wantRowId) {
  std::function<Result<qint64>(WorkerContext&)> job = [statement = std::move(statement),
                                                        wantRowId](WorkerContext& context) -> Result<qint64> {
    auto result = context.execute(statement);
    if (result.isFailure()) return Result<qint64>::failure(result.exceptionOrNull());
    const ExecutionResult& done = result.dataOrThrow();
    return Result<qint64>::success(wantRowId ? done.lastInsertRowId : done.changes);
  };
  co_return co_await worker_->call<qint64>(std::move(job));
}

QCoro::Task<Result<qint64>> WorkerExecutor::runInsert(SqlStatement statement) {
  co_return co_await runWrite(std::move(statement), true);
}
QCoro::Task<Result<qint64>> WorkerExecutor::runUpdate(SqlStatement statement) {
  co_return co_await runWrite(std::move(statement), false);
}
QCoro::Task<Result<qint64>> WorkerExecutor::runDelete(SqlStatement statement) {
  co_return co_await runWrite(std::move(statement), false);
}

QCoro::Task<Result<void>> WorkerExecutor::runCustom(SqlStatement statement) {
  std::function<Result<core::Unit>(WorkerContext&)> job = [statement = std::move(statement)](
                                                              WorkerContext& context) -> Result<core::Unit> {
    // The rows changed and the last row id are of no interest for a custom statement; only success
    // or failure goes back.
    auto done = context.execute(statement);
    if (done.isFailure()) return Result<core::Unit>::failure(done.exceptionOrNull());
    return Result<core::Unit>::success();
  };
  auto result = co_await worker_->call<core::Unit>(std::move(job));
  if (result.isFailure()) co_return Result<void>::failure(result.exceptionOrNull());
  co_return Result<void>::success();
}

QCoro::Task<Result<void>> WorkerExecutor::runBatched(Batch batch) {
  std::function<Result<core::Unit>(WorkerContext&)> job = [batch = std::move(batch)](
                                                              WorkerContext& context) -> Result<core::Unit> {
    // The whole batch is a single job, so no other statement of this executor's writer runs
    // between its parts.
    auto done = context.executeBatch(batch.statements, batch.insideTransaction);
    if (done.isFailure()) return Result<core::Unit>::failure(done.exceptionOrNull());
    return Result<core::Unit>::success();
  };
  auto result = co_await worker_->call<core::Unit>(std::move(job));
  if (result.isFailure()) co_return Result<void>::failure(result.exceptionOrNull());
  co_return Result<void>::success();
}

// Clearing the path first sends reads that arrive while the lanes are closing to the writer,
// instead of letting them open a lane again.
QCoro::Task<Result<void>> WorkerExecutor::close() {
  // The readers go first, so that the writer closes last and takes the WAL files with it.
  readablePath_.clear();
  std::vector<ReadLane*> lanes{&reader_};
  for (ReadLane& lane : longReaders_) lanes.push_back(&lane);
  for (ReadLane* lane : lanes) {
    if (!lane->worker) continue;
    std::function<Result<core::Unit>(WorkerContext&)> closeReader = [](WorkerContext& context) -> Result<core::Unit> {
      context.connection.reset();
      return Result<core::Unit>::success();
    };
    if (lane->idleClose) lane->idleClose->stop();
    // Taking the worker out of the lane before waiting tells a read still under way that its lane
    // is gone: it then finds a different worker and starts no idle timer. The close job queues
    // behind the reads already posted, so those finish first.
    const std::shared_ptr<DatabaseWorker> reader = std::exchange(lane->worker, nullptr);
    (void)co_await reader->call<core::Unit>(std::move(closeReader));
  }
  std::function<Result<core::Unit>(WorkerContext&)> job = [](WorkerContext& context) -> Result<core::Unit> {
    // Makes a second close harmless: with no connection left there is nothing to do, and that
    // counts as success.
    if (!context.connection) return Result<core::Unit>::success();
    auto closed = context.connection->close();
    // The connection is dropped even when closing reported an error; the error is still handed to
    // the caller.
    context.connection.reset();
    if (closed.isFailure()) return Result<core::Unit>::failure(closed.exceptionOrNull());
    return Result<core::Unit>::success();
  };
  auto result = co_await worker_->call<core::Unit>(std::move(job));
  if (result.isFailure()) co_return Result<void>::failure(result.exceptionOrNull());
  co_return Result<void>::success();
}

// ---- LazyExecutor ----

LazyExecutor::LazyExecutor(Opener opener) : opener_(std::move(opener)) {}

std::shared_ptr<LazyExecutor> LazyExecutor::forFile(QString path, ConnectionSetup setup) {
  // Nothing is opened here. The worker is made when the opener runs, and the opener's coroutine
  // reads path and setup from the lambda object, which must therefore outlive it; opener_ keeps
  // it.
  return std::make_shared<LazyExecutor>(
      [path = std::move(path), setup = std::move(setup)]() -> QCoro::Task<Result<std::shared_ptr<QueryExecutor>>> {
        auto worker = std::make_shared<DatabaseWorker>();
        co_return co_await WorkerExecutor::open(std::move(worker), path, setup);
      });
}

// Explains a refused statement: after a failed open the caller gets the original error, which says
// more than a general code. Before any open the answer is "database_not_open".
core::ExceptionPtr LazyExecutor::unavailable() const {
  if (state_ == State::failed && outcome_) return outcome_->exceptionOrNull();
  if (state_ == State::closed) return executorStateError("database_closed");
  return executorStateError("database_not_open");
}

QCoro::Task<Result<void>> LazyExecutor::ensureOpen(OpenWork& user) {
  // QCoro moves out of whatever co_return is given, so the kept outcome is always copied first.
  switch (state_) {
    case State::open:
      co_return Result<void>::success();
    // A failed open is final for this object. Later callers get the same error again, and no
    // second attempt is made.
    case State::failed:
      co_return Result<void>(*outcome_);
    case State::closed:
      co_return Result<void>::failure(executorStateError("database_closed"));
    case State::opening:
      // Later callers wait for the attempt under way and share its outcome. The open work must
      // therefore not call ensureOpen or close on this same object: it would wait for itself.
      co_await opened_.wait();
      // close() may have run between the end of the opening and this caller's turn, so the state
      // is looked at again before the outcome is trusted.
      if (state_ == State::closed) co_return Result<void>::failure(executorStateError("database_closed"));
      co_return Result<void>(*outcome_);
    case State::idle:
      break;
  }
  // Set before the first suspension. A second caller arriving while the opener runs would
  // otherwise still find the idle state and open the database again.
  state_ = State::opening;
  std::optional<Result<void>> outcome;
  try {
    auto inner = co_await opener_();
    if (inner.isFailure()) {
      outcome.emplace(Result<void>::failure(inner.exceptionOrNull()));
    } else {
      inner_ = std::move(inner).dataOrThrow();
      // inner_ is already set while the open work runs, so statements sent through this object in
      // that time are passed on.
      outcome.emplace(co_await inner_->ensureOpen(user));
    }
  } catch (...) {
    // An escaping exception would leave the state at opening and the waiters asleep for good, so
    // it becomes an ordinary failed outcome.
    outcome.emplace(Result<void>::failure(core::exceptionFromCurrent()));
  }
  outcome_ = *outcome;
  if (outcome_->isFailure() && inner_) {
    // The connection is of no use once its open work failed; its locks go with it.
    (void)co_await inner_->close();
  }
  // The outcome and the state must both be in place before the waiters are released, since they
  // read them as soon as they wake.
  state_ = outcome_->isSuccess() ? State::open : State::failed;
  opened_.open();
  co_return Result<void>(*outcome_);
}

QCoro::Task<Result<QueryResult>> LazyExecutor::runSelect(SqlStatement statement) {
  // Refuses by state as well as by pointer, because inner_ stays set after a failed open or a
  // close. The opening state is let through on purpose of this test, as the open work needs it.
  // The other statement methods repeat the same condition.
  if (!inner_ || state_ == State::failed || state_ == State::closed) co_return Result<QueryResult>::failure(unavailable());
  co_return co_await inner_->runSelect(std::move(statement));
}
QCoro::Task<Result<QueryResult>> LazyExecutor::runRead(SqlStatement statement) {
  if (!inner_ || state_ == State::failed || state_ == State::closed) co_return Result<QueryResult>::failure(unavailable());
  co_return co_await inner_->runRead(std::move(statement));
}
QCoro::Task<Result<qint64>> LazyExecutor::runInsert(SqlStatement statement) {
  if (!inner_ || state_ == State::failed || state_ == State::closed) co_return Result<qint64>::failure(unavailable());
  co_return co_await inner_->runInsert(std::move(statement));
}
QCoro::Task<Result<qint64>> LazyExecutor::runUpdate(SqlStatement statement) {
  if (!inner_ || state_ == State::failed || state_ == State::closed) co_return Result<qint64>::failure(unavailable());
  co_return co_await inner_->runUpdate(std::move(statement));
}
QCoro::Task<Result<qint64>> LazyExecutor::runDelete(SqlStatement statement) {
  if (!inner_ || state_ == State::failed || state_ == State::closed) co_return Result<qint64>::failure(unavailable());
  co_return co_await inner_->runDelete(std::move(statement));
}
QCoro::Task<Result<void>> LazyExecutor::runCustom(SqlStatement statement) {
  if (!inner_ || state_ == State::failed || state_ == State::closed) co_return Result<void>::failure(unavailable());
  co_return co_await inner_->runCustom(std::move(statement));
}
QCoro::Task<Result<void>> LazyExecutor::runBatched(Batch batch) {
  if (!inner_ || state_ == State::failed || state_ == State::closed) co_return Result<void>::failure(unavailable());
  co_return co_await inner_->runBatched(std::move(batch));
}

bool LazyExecutor::compileAhead(QStringList statements) {
  // Stricter than the statement methods: nothing is compiled ahead while the open work is still
  // running, when the schema may not be ready.
  if (!inner_ || state_ != State::open) return false;
  return inner_->compileAhead(std::move(statements));
}

QCoro::Task<Result<void>> LazyExecutor::close() {
  // An open under way is allowed to finish first, so that its connection is known here and can be
  // closed.
  if (state_ == State::opening) co_await opened_.wait();
  // Must be worked out before the state is overwritten. After a failed open, ensureOpen has
  // already closed the connection, and after an earlier close the state is no longer open, so both
  // cases succeed without closing twice.
  const bool hadConnection = inner_ && state_ == State::open;
  state_ = State::closed;
  opened_.open();
  if (!hadConnection) co_return Result<void>::success();
  co_return co_await inner_->close();
}

}  // namespace app::database
