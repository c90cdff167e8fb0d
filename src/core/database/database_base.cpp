/*
 * Runs SQL through a tree of scopes: a root, and a child for each open transaction or savepoint,
 * each with its own first-come gate. A statement enters its scope, which opens the database on
 * first use, runs on the scope's executor, records the tables it changed and leaves. Changes made
 * in a transaction gather there and reach watched queries only after the outermost commit. The
 * database object may be destroyed while a coroutine waits, so the coroutines check for that
 * before they touch its members again.
 */
#include "core/database/database_base.h"

#include "core/database/database_errors.h"
#include "core/database/watched_query.h"
#include "core/logging/app_logger.h"

#include <QtCore/QRegularExpression>

#include <utility>

namespace app::database {

using core::appLogger;
using core::Result;

namespace detail {

// Shared by all copies of one QueryScope. A child holds its parent, so the gates up the chain stay
// alive until the innermost transaction has let go of them.
struct ScopeState {
  DatabaseBase* owner = nullptr;
  std::shared_ptr<ScopeState> parent;
  // The root uses the database's executor; the open and its transactions use the connection the
  // open work was handed.
  QueryExecutor* executor = nullptr;
  // 0 for the root and the open work, 1 for a BEGIN transaction, 2 and up for savepoints.
  int depth = 0;
  bool isRoot = false;
  // Changes of the open work wake nobody: nothing can watch before the open has finished.
  bool publishes = false;
  // Goes from true to false once and never back; enter() refuses a scope that is no longer active.
  bool active = true;
  // Held for the length of one statement, or by a child transaction from its start to its end.
  FifoGate gate;
  // Tables changed by a running transaction: passed on at commit, dropped with the scope after a
  // rollback.
  TableUpdates pending;
};

}  // namespace detail

using detail::ScopeState;

namespace {

core::ExceptionPtr databaseStateError(const char* code) { return std::make_shared<StateError>(QString::fromLatin1(code)); }

// The depth keeps nested names apart: the first savepoint inside a BEGIN is "s2".
QString savepointName(int depth) { return QString::fromLatin1("s%1").arg(depth); }

}  // namespace

// A scope without state stands for the top level; enter() maps it to the root.
bool QueryScope::inTransaction() const { return state_ && state_->depth > 0; }

int QueryScope::depth() const { return state_ ? state_->depth : 0; }

QString QueryScope::toString() const {
  if (!state_ || state_->isRoot) return QString::fromLatin1("QueryScope(top level)");
  if (state_->depth == 0) return QString::fromLatin1("QueryScope(open)");
  return QString::fromLatin1("QueryScope(transaction, depth: %1)").arg(state_->depth);
}

DatabaseBase::DatabaseBase(std::shared_ptr<QueryExecutor> executor, QObject* parent)
    : QObject(parent), executor_(std::move(executor)), root_(std::make_shared<ScopeState>()) {
  root_->owner = this;
  root_->executor = executor_.get();
  root_->isRoot = true;
  root_->publishes = true;
}

// Does not wait for running coroutines; they find out when they resume. Watched queries are
// detached, not deleted, because the callers of watch() own them.
DatabaseBase::~DatabaseBase() {
  *alive_ = false;
  for (WatchedQuery* watch : std::exchange(watches_, {})) watch->detach();
}

Result<void> DatabaseBase::goneFailure() { return Result<void>::failure(databaseStateError("database_closed")); }

// Closes the scope and frees the parent's gate without sending any SQL; the changes gathered so
// far are not passed on.
void DatabaseBase::abandonTransaction(const QueryScope& transaction) {
  transaction.state_->active = false;
  leave(transaction.state_->parent);
}

MigrationStrategy DatabaseBase::migration() { return {}; }

ChangePropagation DatabaseBase::changePropagation() const { return {}; }

// With this empty default hasColumn() refuses every table, so a subclass has to list its own.
QSet<QString> DatabaseBase::knownTables() const { return {}; }

// enter() calls this with the root gate held, so two first statements cannot both start the open.
// A failure leaves opened_ false, and the next statement tries again.
QCoro::Task<Result<void>> DatabaseBase::ensureOpen() {
  if (opened_) co_return Result<void>::success();
  if (closed_) co_return Result<void>::failure(databaseStateError("database_closed"));
  const detail::InFlight flight = inFlight();
  auto outcome = co_await executor_->ensureOpen(*this);
  if (flight.gone()) co_return goneFailure();
  if (outcome.isSuccess()) {
    opened_ = true;
    // Carries out a request that came before the open; the exchange clears it so that it is
    // honoured once.
    if (std::exchange(writesWantedAhead_, false)) compileWritesAhead();
  }
  co_return outcome;
}

void DatabaseBase::compileWritesAhead() {
  if (writesCompiledAhead_ || closed_) return;
  if (!opened_) {
    writesWantedAhead_ = true;
    return;
  }
  // The executor's answer becomes the done mark, so a false one lets a later call try again.
  writesCompiledAhead_ = executor_->compileAhead(statementsCompiledOnRequest());
}

// Brings the file from its stored version to the current one. With a current version of 45, a
// stored 0 runs onCreate, 44 runs onUpgrade, 45 runs neither, and 46 only logs a warning;
// beforeOpen follows in all four cases unless a step failed.
QCoro::Task<Result<void>> DatabaseBase::runOpenWork(QueryExecutor& executor) {
  // A separate scope is needed because the statement that triggered the open still holds the root
  // gate; going through the root would wait for itself forever.
  auto open = std::make_shared<ScopeState>();
  open->owner = this;
  open->executor = &executor;
  const QueryScope scope(open);
  const detail::InFlight flight = inFlight();

  std::optional<Result<void>> outcome;
  try {
    auto stored = co_await runSelect(SqlStatement{QString::fromLatin1("PRAGMA user_version")}, scope);
    if (flight.gone()) {
      open->active = false;
      co_return goneFailure();
    }
    if (stored.isFailure()) {
      outcome.emplace(Result<void>::failure(stored.exceptionOrNull()));
    } else {
      const QueryResult& rows = stored.dataOrThrow();
      // No row, or a value that is not an integer, counts as version 0 and so as a new file.
      const int before = rows.isEmpty() ? 0 : static_cast<int>(rows.rows.front().at(0).toInteger().value_or(0));
      const int target = schemaVersion();
      const OpeningDetails details{before, target};
      MigrationStrategy strategy = migration();

      outcome.emplace(Result<void>::success());
      if (before == 0) {
        if (strategy.onCreate) outcome.emplace(co_await strategy.onCreate(scope));
      } else if (before < target) {
        if (strategy.onUpgrade) outcome.emplace(co_await strategy.onUpgrade(scope, before, target));
      } else if (before > target) {
        // Written by a newer build: its schema is left as it is and its version is never lowered.
        appLogger.warning(QString::fromLatin1("[AppDatabase] Stored schema version %1 is newer than %2; opening without "
                                         "migrations and leaving user_version unchanged")
                              .arg(before)
                              .arg(target));
      }
      if (flight.gone()) outcome.emplace(goneFailure());
      // Skipped after a failed create or upgrade, so this hook does not meet a half-made schema.
      // The details still carry the version from before the migration.
      if (outcome->isSuccess() && strategy.beforeOpen) outcome.emplace(co_await strategy.beforeOpen(scope, details));
      if (flight.gone()) outcome.emplace(goneFailure());
      if (outcome->isSuccess() && before < target) {
        outcome.emplace(co_await runCustom(SqlStatement{QString::fromLatin1("PRAGMA user_version = %1").arg(target)}, {},
                                           scope));
      }
    }
  } catch (...) {
    outcome.emplace(Result<void>::failure(core::exceptionFromCurrent()));
  }
  // A hook that kept a copy of the scope can no longer run statements with it.
  open->active = false;
  co_return *outcome;
}

// Waits for the scope's turn and returns its state with the gate held. Each success must be paired
// with leave(); a failure leaves the caller nothing to release.
QCoro::Task<Result<std::shared_ptr<ScopeState>>> DatabaseBase::enter(QueryScope scope) {
  using R = Result<std::shared_ptr<ScopeState>>;
  std::shared_ptr<ScopeState> state = scope.state_ ? scope.state_ : root_;
  const detail::InFlight flight = inFlight();
  // A foreign scope would lead to the other database's gate and executor.
  if (state->owner != this) {
    co_return R::failure(std::make_shared<ArgumentError>(QString::fromLatin1("scope"),
                                                         QString::fromLatin1("belongs to another database")));
  }
  if (closed_) co_return R::failure(databaseStateError("database_closed"));
  if (!state->active) co_return R::failure(databaseStateError(state->isRoot ? "database_closed" : "transaction_closed"));
  // The gate comes first, also for the open: requests that arrive while the database opens then
  // run in the order they arrived.
  co_await state->gate.acquire();
  if (flight.gone()) {
    // The local shared pointer keeps the gate valid although the database is gone. Releasing it
    // resumes the next waiter, which ends here in the same way.
    state->gate.release();
    co_return R::failure(databaseStateError("database_closed"));
  }
  // Checked again because the transaction may have ended, or the database closed, while this
  // request stood in line.
  if (!state->active || closed_) {
    const bool rootClosed = state->isRoot || closed_;
    state->gate.release();
    co_return R::failure(databaseStateError(rootClosed ? "database_closed" : "transaction_closed"));
  }
  // Only the root triggers the open: the open work already runs inside it, and a transaction
  // starts from a scope that has passed this point or belongs to the open.
  if (state->isRoot) {
    auto open = co_await ensureOpen();
    if (flight.gone()) {
      state->gate.release();
      co_return R::failure(databaseStateError("database_closed"));
    }
    if (open.isFailure()) {
      state->gate.release();
      co_return R::failure(open.exceptionOrNull());
    }
  }
  co_return R::success(std::move(state));
}

// The next waiter runs inside this call, so a statement has to record its changes before it.
void DatabaseBase::leave(const std::shared_ptr<ScopeState>& state) { state->gate.release(); }

// Depth above 0 gathers, the root publishes at once, and the open scope does neither.
void DatabaseBase::record(const std::shared_ptr<ScopeState>& state, const TableUpdates& updates) {
  if (updates.empty()) return;
  if (state->depth > 0) {
    mergeUpdates(state->pending, updates);
  } else if (state->publishes) {
    publish(updates);
  }
}

void DatabaseBase::publish(const TableUpdates& updates) {
  if (updates.empty()) return;
  // Fetched at the first publish, since a virtual call in the constructor would not reach a
  // subclass's override.
  if (!propagation_) propagation_ = changePropagation();
  const QSet<QString> tables = tablesOf(propagation_->expand(updates));
  // Weak pointers, collected before anything is notified: a slot or an earlier markStale() may
  // delete a watched query or change watches_.
  QList<QPointer<WatchedQuery>> stale;
  for (WatchedQuery* watch : watches_) {
    if (watch->tables().intersects(tables)) stale.append(watch);
  }
  Q_EMIT tablesChanged(tables);
  for (const QPointer<WatchedQuery>& watch : stale) {
    if (watch) watch->markStale();
  }
}

// The pattern of all the statement functions: enter, run on the scope's executor, check that the
// database still exists, leave. A select has no changes to record.
QCoro::Task<Result<QueryResult>> DatabaseBase::runSelect(SqlStatement statement, QueryScope scope) {
  using R = Result<QueryResult>;
  const detail::InFlight flight = inFlight();
  auto entered = co_await enter(std::move(scope));
  if (entered.isFailure()) co_return R::failure(entered.exceptionOrNull());
  const std::shared_ptr<ScopeState> state = entered.dataOrThrow();
  // Set after entering, when the scope's depth is known; a value set by the caller is overwritten.
  statement.insideTransaction = state->depth > 0;
  auto result = co_await state->executor->runSelect(std::move(statement));
  if (flight.gone()) {
    leave(state);
    co_return R::failure(goneFailure().exceptionOrNull());
  }
  leave(state);
  co_return result;
}

QCoro::Task<Result<qint64>> DatabaseBase::runInsert(SqlStatement statement, TableUpdates updates, QueryScope scope) {
  using R = Result<qint64>;
  const detail::InFlight flight = inFlight();
  auto entered = co_await enter(std::move(scope));
  if (entered.isFailure()) co_return R::failure(entered.exceptionOrNull());
  const std::shared_ptr<ScopeState> state = entered.dataOrThrow();
  statement.insideTransaction = state->depth > 0;
  auto result = co_await state->executor->runInsert(std::move(statement));
  if (flight.gone()) {
    leave(state);
    co_return R::failure(goneFailure().exceptionOrNull());
  }
  // Not tested for zero as in runUpdate() and runDelete(): the result of a successful insert does
  // not decide whether its tables are recorded.
  if (result.isSuccess()) record(state, updates);
  leave(state);
  co_return result;
}

QCoro::Task<Result<qint64>> DatabaseBase::runUpdate(SqlStatement statement, TableUpdates updates, QueryScope scope) {
  using R = Result<qint64>;
  const detail::InFlight flight = inFlight();
  auto entered = co_await enter(std::move(scope));
  if (entered.isFailure()) co_return R::failure(entered.exceptionOrNull());
  const std::shared_ptr<ScopeState> state = entered.dataOrThrow();
  statement.insideTransaction = state->depth > 0;
  auto result = co_await state->executor->runUpdate(std::move(statement));
  if (flight.gone()) {
    leave(state);
    co_return R::failure(goneFailure().exceptionOrNull());
  }
  // A result of 0 records nothing, which spares watched queries a needless re-run.
  if (result.isSuccess() && result.dataOrThrow() > 0) record(state, updates);
  leave(state);
  co_return result;
}

QCoro::Task<Result<qint64>> DatabaseBase::runDelete(SqlStatement statement, TableUpdates updates, QueryScope scope) {
  using R = Result<qint64>;
  const detail::InFlight flight = inFlight();
  auto entered = co_await enter(std::move(scope));
  if (entered.isFailure()) co_return R::failure(entered.exceptionOrNull());
  const std::shared_ptr<ScopeState> state = entered.dataOrThrow();
  statement.insideTransaction = state->depth > 0;
  auto result = co_await state->executor->runDelete(std::move(statement));
  if (flight.gone()) {
    leave(state);
    co_return R::failure(goneFailure().exceptionOrNull());
  }
  // Recorded while the gate is still held: endTransaction() waits for that gate, so it finds this
  // change among the pending ones.
  if (result.isSuccess() && result.dataOrThrow() > 0) record(state, updates);
  leave(state);
  co_return result;
}

QCoro::Task<Result<void>> DatabaseBase::runCustom(SqlStatement statement, TableUpdates updates, QueryScope scope) {
  const detail::InFlight flight = inFlight();
  auto entered = co_await enter(std::move(scope));
  if (entered.isFailure()) co_return Result<void>::failure(entered.exceptionOrNull());
  const std::shared_ptr<ScopeState> state = entered.dataOrThrow();
  statement.insideTransaction = state->depth > 0;
  auto result = co_await state->executor->runCustom(std::move(statement));
  if (flight.gone()) {
    leave(state);
    co_return goneFailure();
  }
  // There is no row count to go by, so the tables named by the caller are recorded after any
  // success.
  if (result.isSuccess()) record(state, updates);
  leave(state);
  co_return result;
}

// Holds the gate for the whole batch, so no other statement of the same scope runs in between. The
// updates cover all its statements and are recorded only when the batch as a whole succeeds.
QCoro::Task<Result<void>> DatabaseBase::runBatch(std::vector<BatchedStatement> statements, TableUpdates updates,
                                                 QueryScope scope) {
  const detail::InFlight flight = inFlight();
  auto entered = co_await enter(std::move(scope));
  if (entered.isFailure()) co_return Result<void>::failure(entered.exceptionOrNull());
  const std::shared_ptr<ScopeState> state = entered.dataOrThrow();
  auto result = co_await state->executor->runBatched(Batch{std::move(statements), state->depth > 0});
  if (flight.gone()) {
    leave(state);
    co_return goneFailure();
  }
  if (result.isSuccess()) record(state, updates);
  leave(state);
  co_return result;
}

// A top-level read does not line up at the gate, so it need not wait for a long transaction. It
// may also overtake a write that was started but not awaited; a caller that needs that write must
// await it first.
QCoro::Task<Result<QueryResult>> DatabaseBase::runRead(SqlStatement statement, QueryScope scope) {
  using R = Result<QueryResult>;
  // Inside a transaction, and until the open has made the schema, only the writer's line will do.
  if (!scope.isTopLevel() || !opened_) co_return co_await runSelect(std::move(statement), std::move(scope));
  // Repeated here because this path bypasses enter().
  if (closed_) co_return R::failure(databaseStateError("database_closed"));
  const detail::InFlight flight = inFlight();
  auto result = co_await executor_->runRead(std::move(statement));
  if (flight.gone()) co_return R::failure(goneFailure().exceptionOrNull());
  co_return result;
}

QCoro::Task<Result<QueryResult>> DatabaseBase::customSelect(QString sql, SqlValues args, QueryScope scope) {
  co_return co_await runSelect(SqlStatement{std::move(sql), std::move(args)}, std::move(scope));
}

// The SQL is not examined for the tables it changes: with empty updates no watched query is woken.
QCoro::Task<Result<void>> DatabaseBase::customStatement(QString sql, SqlValues args, TableUpdates updates,
                                                        QueryScope scope) {
  co_return co_await runCustom(SqlStatement{std::move(sql), std::move(args)}, std::move(updates), std::move(scope));
}

// Returns a child scope while the parent's gate stays held. The transaction's body must pass the
// child to its statements: awaiting one on the parent scope would wait for a gate that only the
// end of the transaction frees.
QCoro::Task<Result<QueryScope>> DatabaseBase::beginTransaction(QueryScope scope) {
  using R = Result<QueryScope>;
  auto entered = co_await enter(std::move(scope));
  if (entered.isFailure()) co_return R::failure(entered.exceptionOrNull());
  const std::shared_ptr<ScopeState> parent = entered.dataOrThrow();

  auto child = std::make_shared<ScopeState>();
  child->owner = this;
  child->parent = parent;
  child->executor = parent->executor;
  child->depth = parent->depth + 1;
  child->publishes = parent->publishes;

  // Depth 1 sends "BEGIN"; a transaction inside it has depth 2 and sends "SAVEPOINT s2".
  const QString sql = child->depth == 1 ? QString::fromLatin1("BEGIN") : QLatin1String("SAVEPOINT ") + savepointName(child->depth);
  const detail::InFlight flight = inFlight();
  // Goes straight to the executor, as this class's runCustom() would wait for the gate held here.
  auto begun = co_await parent->executor->runCustom(SqlStatement{sql, {}, parent->depth > 0});
  if (flight.gone()) {
    leave(parent);
    co_return R::failure(goneFailure().exceptionOrNull());
  }
  if (begun.isFailure()) {
    // Nothing was begun, so no endTransaction() will follow to free the gate.
    leave(parent);
    co_return R::failure(begun.exceptionOrNull());
  }
  // The parent's gate stays held until the transaction ends.
  co_return R::success(QueryScope(child));
}

// Takes a scope from beginTransaction() and frees the parent's gate on each way out. A failed
// commit is rolled back and its failure returned; a requested rollback reports success.
QCoro::Task<Result<void>> DatabaseBase::endTransaction(QueryScope transaction, bool commit) {
  const std::shared_ptr<ScopeState> child = transaction.state_;
  const std::shared_ptr<ScopeState> parent = child->parent;
  const detail::InFlight flight = inFlight();
  // Statements the body started without waiting for them finish first.
  co_await child->gate.acquire();
  // Statements still in line behind this one resume later, find the scope closed and fail with
  // "transaction_closed".
  child->active = false;
  // Gone: the connection rolls back what it has not committed as it closes.
  const auto gone = [&] {
    child->gate.release();
    leave(parent);
    return goneFailure();
  };
  if (flight.gone()) co_return gone();

  QueryExecutor& executor = *child->executor;
  const QString name = savepointName(child->depth);
  std::optional<Result<void>> outcome;
  if (commit) {
    // RELEASE only folds the savepoint into the enclosing transaction; the data is committed by
    // the outer COMMIT.
    const QString sql = child->depth == 1 ? QString::fromLatin1("COMMIT") : QLatin1String("RELEASE ") + name;
    outcome.emplace(co_await executor.runCustom(SqlStatement{sql, {}, true}));
    if (flight.gone()) co_return gone();
  }
  // No outcome yet means that a rollback was requested. At depth 2 it takes "ROLLBACK TO s2" and
  // then "RELEASE s2", because the first undoes the changes but leaves the savepoint in place.
  if (!outcome || outcome->isFailure()) {
    // Failures of the rollback itself change nothing for the caller: SQLite may already have rolled
    // the transaction back, and the reason to roll back is what the caller needs to see.
    if (child->depth == 1) {
      (void)co_await executor.runCustom(SqlStatement{QString::fromLatin1("ROLLBACK"), {}, true});
    } else {
      (void)co_await executor.runCustom(SqlStatement{QLatin1String("ROLLBACK TO ") + name, {}, true});
      (void)co_await executor.runCustom(SqlStatement{QLatin1String("RELEASE ") + name, {}, true});
    }
    if (flight.gone()) co_return gone();
    if (!outcome) outcome.emplace(Result<void>::success());
    // The pending tables are not passed on, so undone changes wake nobody.
    child->gate.release();
    leave(parent);
    co_return *outcome;
  }

  TableUpdates committed = std::move(child->pending);
  child->gate.release();
  if (child->depth == 1) {
    if (child->publishes) publish(committed);
  } else {
    // The outer transaction may still roll back, so the changes wait with it instead of being
    // published.
    mergeUpdates(parent->pending, committed);
  }
  leave(parent);
  co_return *outcome;
}

// The caller owns the result, while the database keeps a bare pointer for notifications. Only the
// tables in readsFrom are compared with changes, so one left out would not refresh the query.
std::unique_ptr<WatchedQuery> DatabaseBase::watch(SqlStatement statement, QStringList readsFrom) {
  auto watch = std::unique_ptr<WatchedQuery>(
      new WatchedQuery(*this, std::move(statement), QSet<QString>(readsFrom.begin(), readsFrom.end())));
  watches_.push_back(watch.get());
  return watch;
}

// Does nothing for a pointer that is no longer listed, as after close() has emptied the list.
void DatabaseBase::unregister(WatchedQuery* watch) { std::erase(watches_, watch); }

// Waits at the root gate, so statements and transactions ahead of it end first and those behind it
// fail with "database_closed". A transaction that is never ended holds it up. Repeated calls
// succeed.
QCoro::Task<Result<void>> DatabaseBase::close() {
  // The watched-query store goes first, so that nothing re-runs against a closing connection.
  for (WatchedQuery* watch : std::exchange(watches_, {})) watch->detach();
  if (closed_) co_return Result<void>::success();
  const detail::InFlight flight = inFlight();
  // Keeps the gate alive should the database be destroyed during the wait.
  const std::shared_ptr<ScopeState> root = root_;
  co_await root->gate.acquire();
  // Of two closes waiting here, the second finds the work done.
  if (flight.gone() || closed_) {
    leave(root);
    co_return Result<void>::success();
  }
  // Set before the executor closes, so that a runRead() arriving during that wait is refused.
  closed_ = true;
  root->active = false;
  auto outcome = co_await flight.executor->close();
  leave(root);
  co_return outcome;
}

// ---- schema probes and safe schema changes ----

QCoro::Task<Result<bool>> DatabaseBase::tableExists(QString table, QueryScope scope) {
  // Built before the co_await: GCC 12 cannot keep an initializer list alive across a suspension.
  SqlStatement statement{QString::fromLatin1("SELECT 1 AS found FROM sqlite_master WHERE type = 'table' AND name = ?1"),
                         SqlValues{SqlValue(table)}};
  // SQLite compares the name with its exact letter case here, although table names in SQL ignore
  // case.
  auto rows = co_await runSelect(std::move(statement), std::move(scope));
  if (rows.isFailure()) co_return Result<bool>::failure(rows.exceptionOrNull());
  co_return Result<bool>::success(!rows.dataOrThrow().isEmpty());
}

QCoro::Task<Result<bool>> DatabaseBase::hasColumn(QString table, QString column, QueryScope scope) {
  // The table name is written into the statement, so it may only be one of the schema's own.
  if (!knownTables().contains(table)) {
    co_return Result<bool>::failure(std::make_shared<ArgumentError>(
        QString::fromLatin1("table"), QString::fromLatin1("is not a table of this schema"), table));
  }
  auto rows =
      co_await runSelect(SqlStatement{QLatin1String("PRAGMA table_info(") + table + QLatin1Char(')')}, std::move(scope));
  if (rows.isFailure()) co_return Result<bool>::failure(rows.exceptionOrNull());
  // One row per column. A schema table that is not yet in the file yields no rows, and the answer
  // is false.
  for (const SqlRow& row : rows.dataOrThrow().rows) {
    if (row.value(QString::fromLatin1("name")).text() == column) co_return Result<bool>::success(true);
  }
  co_return Result<bool>::success(false);
}

bool DatabaseBase::isAlreadyAppliedDdlError(const core::ExceptionPtr& failure) {
  // SQLite reports these with its generic error code only; its message tells which object exists.
  const SqliteException* sqlite = asSqliteException(failure);
  // Failures that do not come from SQLite, and other SQLite codes such as a busy database, are
  // never taken for an applied change.
  if (sqlite == nullptr || sqlite->primaryCode() != sqlite_code::error) return false;
  static const QRegularExpression tableExists(QString::fromLatin1("\\btable\\b.*\\balready exists\\b"));
  static const QRegularExpression indexExists(QString::fromLatin1("\\bindex\\b.*\\balready exists\\b"));
  // Lower case matches the patterns: "table items already exists" counts as applied, "no such
  // table: items" does not.
  const QString text = sqlite->message().toLower();
  return text.contains(QLatin1String("duplicate column name")) || tableExists.match(text).hasMatch() ||
         indexExists.match(text).hasMatch();
}

// Makes a migration step repeatable: an error saying that the object exists becomes a success with
// a warning, any other is logged and returned. The existing object's definition is not compared.
// An action should hold a single change, since that error may end it before later changes run
// while success is still reported.
QCoro::Task<Result<void>> DatabaseBase::safeSchemaChange(QString label, const char* what, SchemaAction action) {
  std::optional<Result<void>> outcome;
  try {
    outcome.emplace(co_await action());
  } catch (...) {
    outcome.emplace(Result<void>::failure(core::exceptionFromCurrent()));
  }
  if (outcome->isSuccess()) co_return *outcome;
  const core::ExceptionPtr failure = outcome->exceptionOrNull();
  if (isAlreadyAppliedDdlError(failure)) {
    appLogger.warning(QString::fromLatin1("DB migration %1: %2 already applied; continuing safely")
                          .arg(label, QLatin1String(what)));
    co_return Result<void>::success();
  }
  appLogger.error(QString::fromLatin1("DB migration %1: %2 failed").arg(label, QLatin1String(what)), failure);
  co_return *outcome;
}

QCoro::Task<Result<void>> DatabaseBase::safeAddColumn(QString label, SchemaAction action) {
  co_return co_await safeSchemaChange(std::move(label), "addColumn", std::move(action));
}

QCoro::Task<Result<void>> DatabaseBase::safeCreateTable(QString label, SchemaAction action) {
  co_return co_await safeSchemaChange(std::move(label), "createTable", std::move(action));
}

// Must run outside a transaction, where SQLite ignores a change of foreign_keys and refuses a
// switch to WAL. Most of these settings belong to the connection, not the file, and so are
// repeated at each open. The busy timeout is 5000 ms; a negative cache size counts KiB, so -1024
// is 1 MiB.
QCoro::Task<Result<void>> applyOpenPragmas(DatabaseBase& db, QueryScope scope) {
  // In write-ahead mode a commit without a sync of its own still cannot corrupt the file; only the
  // last commits before a power cut may be lost. A sync per commit cost a start a few
  // milliseconds of its row's way to the list.
  static const QStringList pragmas{QString::fromLatin1("PRAGMA foreign_keys = ON"), QString::fromLatin1("PRAGMA journal_mode = WAL"),
                                   QString::fromLatin1("PRAGMA synchronous = NORMAL"),
                                   QString::fromLatin1("PRAGMA busy_timeout = 5000"),
                                   QString::fromLatin1("PRAGMA cache_size = -1024")};
  for (const QString& pragma : pragmas) {
    auto done = co_await db.customStatement(pragma, {}, {}, scope);
    if (done.isFailure()) co_return done;
  }
  co_return Result<void>::success();
}

}  // namespace app::database
