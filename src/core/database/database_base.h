#pragma once

// The database class of the query layer. The application's database object derives from it (via
// the generated table classes); it owns the executor stack and offers:
//   - statements that run in the order received, each awaited from the owning thread;
//   - transactions that nest: an inner transaction joins the outer one through a SAVEPOINT, and
//     every statement given the transaction's QueryScope runs inside it;
//   - declared table changes, collected per transaction and published after COMMIT, which re-run
//     the watched queries that read one of the changed tables;
//   - the open sequence: user_version, create or upgrade hook, before-open hook, user_version;
//   - the schema probes and the safe schema changes that migrations use.
//
// Everything here is used from the thread that created the object (the application's thread).
//
//   auto id = co_await db.transaction([&](QueryScope tx) -> QCoro::Task<Result<qint64>> {
//     auto inserted = co_await db.runInsert({sql, args}, {TableUpdate::inserted("downloads")}, tx);
//     ...
//   });
//
// A statement given no scope runs at the top level and waits for any open transaction to end, so a
// transaction body must pass its scope to every statement it runs.
//
// GCC 12 destroys some temporaries twice when they are arguments inside a co_await expression:
// braced aggregates, lambdas that capture by value, and initializer lists. The statement types
// have constructors for that reason; build value-capturing lambdas and lists (sqlArgs,
// tableUpdates) before the co_await.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/async_gate.h"
#include "core/database/query_executor.h"
#include "core/database/sql_value.h"
#include "core/database/table_updates.h"
#include "core/errors/result.h"

#include <QCoro/QCoroTask>
#endif

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace app::database {

class DatabaseBase;
class WatchedQuery;

namespace detail {
struct ScopeState;

// What a coroutine of the database object keeps while it is suspended: the executor stack, so
// that a statement in flight ends on a live connection, and whether the object still exists.
struct InFlight {
  std::shared_ptr<const bool> alive;
  std::shared_ptr<QueryExecutor> executor;
  bool gone() const { return !*alive; }
};

template <typename T>
struct TaskValue;
template <typename T>
struct TaskValue<QCoro::Task<T>> {
  using type = T;
};
}  // namespace detail

// Where a statement runs: at the top level (the default), or inside one open transaction. Pass
// the scope a transaction body receives to every statement of that body.
class QueryScope {
public:
  QueryScope() = default;

  bool isTopLevel() const { return !state_; }
  bool inTransaction() const;
  // 0 at the top level and during the open; 1 in a transaction, 2 in a nested one, ...
  int depth() const;

  QString toString() const;
  bool operator==(const QueryScope&) const = default;

private:
  friend class DatabaseBase;
  explicit QueryScope(std::shared_ptr<detail::ScopeState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ScopeState> state_;
};

// What the open found and will leave.
struct OpeningDetails {
  // The stored user_version; 0 for a new, empty file.
  int versionBefore = 0;
  // The schema version of this build.
  int versionNow = 0;

  bool wasCreated() const { return versionBefore == 0; }
  bool hadUpgrade() const { return versionBefore != 0 && versionBefore < versionNow; }
  bool operator==(const OpeningDetails&) const = default;
};

// The schema's hooks. They run during the open, before any other statement, on the scope they
// are given; none of them is wrapped in a transaction.
struct MigrationStrategy {
  using Create = std::function<QCoro::Task<core::Result<void>>(QueryScope)>;
  using Upgrade = std::function<QCoro::Task<core::Result<void>>(QueryScope, int from, int to)>;
  using BeforeOpen = std::function<QCoro::Task<core::Result<void>>(QueryScope, OpeningDetails)>;

  // A new file (user_version 0).
  Create onCreate;
  // A file of an older version.
  Upgrade onUpgrade;
  // Every open, after create or upgrade.
  BeforeOpen beforeOpen;
};

// One schema statement, run by the safe schema changes.
using SchemaAction = std::function<QCoro::Task<core::Result<void>>()>;

class DatabaseBase : public QObject, private OpenWork {
  Q_OBJECT

public:
  // Nothing is opened here; the first statement opens.
  explicit DatabaseBase(std::shared_ptr<QueryExecutor> executor, QObject* parent = nullptr);
  // Statements still under way when the object goes end with "database_closed" once their
  // connection answers, whether or not it ran them: their callers then stop rather than issue the
  // next statement to an object that has gone. Nothing waits here for them: their answers come
  // through the event loop.
  ~DatabaseBase() override;

  // The schema version of this build, written to user_version by the open.
  virtual int schemaVersion() const = 0;
  // Read once, at the open.
  virtual MigrationStrategy migration();
  // Which further tables a change counts for; read once, at the first change.
  virtual ChangePropagation changePropagation() const;
  // The only table names that statements built by name may use (hasColumn).
  virtual QSet<QString> knownTables() const;

  // Opens on first use; every later call gives the same outcome. Statements call it themselves.
  QCoro::Task<core::Result<void>> ensureOpen();
  // Compiles the statements named by statementsCompiledOnRequest() on the writer, ahead of every
  // statement asked for later, the first time it is called (later calls do nothing); called
  // before the open has finished, as soon as it has. For writes that are slow to compile and that
  // many runs never make.
  void compileWritesAhead();

  // ---- statements ----
  QCoro::Task<core::Result<QueryResult>> runSelect(SqlStatement statement, QueryScope scope = {});
  // A select that needs only committed rows. At the top level it runs on the read connection
  // where the executor has one, beside the writer's statements and transactions instead of in
  // line behind them; inside a transaction (whose rows only the writer sees) like runSelect.
  QCoro::Task<core::Result<QueryResult>> runRead(SqlStatement statement, QueryScope scope = {});
  // The row id of the new row; the updates are published in any case.
  QCoro::Task<core::Result<qint64>> runInsert(SqlStatement statement, TableUpdates updates, QueryScope scope = {});
  // The number of rows changed; the updates are published only when it is above 0.
  QCoro::Task<core::Result<qint64>> runUpdate(SqlStatement statement, TableUpdates updates, QueryScope scope = {});
  QCoro::Task<core::Result<qint64>> runDelete(SqlStatement statement, TableUpdates updates, QueryScope scope = {});
  // Any statement; publishes exactly the updates it declares (none: nothing is woken).
  QCoro::Task<core::Result<void>> runCustom(SqlStatement statement, TableUpdates updates = {}, QueryScope scope = {});
  // All statements or none; publishes the declared updates after success.
  QCoro::Task<core::Result<void>> runBatch(std::vector<BatchedStatement> statements, TableUpdates updates,
                                           QueryScope scope = {});

  // Raw statements with bound variables.
  QCoro::Task<core::Result<QueryResult>> customSelect(QString sql, SqlValues args = {}, QueryScope scope = {});
  QCoro::Task<core::Result<void>> customStatement(QString sql, SqlValues args = {}, TableUpdates updates = {},
                                                  QueryScope scope = {});

  // ---- transactions ----
  // Runs `body` in a transaction: BEGIN at the top level, a SAVEPOINT inside another transaction.
  // A failed result (or an exception) from the body rolls back and is returned unchanged; a
  // successful one commits, and a failed COMMIT is returned instead. Other top-level statements
  // wait until the transaction ends.
  template <typename F>
  std::invoke_result_t<F&, QueryScope> transaction(F body, QueryScope scope = {});

  // ---- watched queries ----
  // A query that emits its result when started and again after every committed change to one of
  // `readsFrom`. The object stays registered until it is destroyed or the database closes.
  std::unique_ptr<WatchedQuery> watch(SqlStatement statement, QStringList readsFrom);

  // Closes the watched-query store, then the executor. Later statements fail with "database_closed".
  QCoro::Task<core::Result<void>> close();
  bool isClosed() const { return closed_; }
  // True while this object exists. Work that waits on something other than a statement (a file
  // worker, a child process) keeps it and checks it before its next statement.
  std::shared_ptr<const bool> liveness() const { return alive_; }

  // ---- schema probes and safe schema changes (used by migrations) ----
  // True when sqlite_master holds a table (not a view, index or trigger) of that name.
  QCoro::Task<core::Result<bool>> tableExists(QString table, QueryScope scope = {});
  // True when the table has a column of exactly that name (case-sensitive); false for a missing
  // table. The table must be one of knownTables().
  QCoro::Task<core::Result<bool>> hasColumn(QString table, QString column, QueryScope scope = {});
  // Run the action; a failure saying that the column (table, index) already exists becomes a
  // warning and the step goes on; any other failure is logged and returned.
  QCoro::Task<core::Result<void>> safeAddColumn(QString label, SchemaAction action);
  QCoro::Task<core::Result<void>> safeCreateTable(QString label, SchemaAction action);
  // An SQLite failure of the generic error class whose message says that the column, table or
  // index already exists.
  static bool isAlreadyAppliedDdlError(const core::ExceptionPtr& failure);

protected:
  // Statement texts compiled on the connection right after the open work, before any later
  // statement runs (see OpenWork::statementsToPrepareAhead).
  virtual QStringList statementsCompiledAtOpen() const { return {}; }
  // Statement texts compiled by compileWritesAhead().
  virtual QStringList statementsCompiledOnRequest() const { return {}; }

Q_SIGNALS:
  // After every published change (a top-level write or a COMMIT), with the tables it counts for.
  void tablesChanged(const QSet<QString>& tables);

private:
  friend class WatchedQuery;

  QCoro::Task<core::Result<void>> runOpenWork(QueryExecutor& executor) override;
  QStringList statementsToPrepareAhead() const override { return statementsCompiledAtOpen(); }

  detail::InFlight inFlight() const { return detail::InFlight{alive_, executor_}; }
  static core::Result<void> goneFailure();
  // A transaction whose database went while its body ran: the connection rolled it back as it
  // closed; only the outer gate is left to free.
  static void abandonTransaction(const QueryScope& transaction);

  // Waits for the open (top level) and for the scope's gate; the gate is held on success.
  QCoro::Task<core::Result<std::shared_ptr<detail::ScopeState>>> enter(QueryScope scope);
  static void leave(const std::shared_ptr<detail::ScopeState>& state);
  // Keeps the updates for the transaction's end, or publishes them at once at the top level.
  void record(const std::shared_ptr<detail::ScopeState>& state, const TableUpdates& updates);
  void publish(const TableUpdates& updates);

  QCoro::Task<core::Result<QueryScope>> beginTransaction(QueryScope scope);
  QCoro::Task<core::Result<void>> endTransaction(QueryScope transaction, bool commit);

  void unregister(WatchedQuery* watch);
  QCoro::Task<core::Result<void>> safeSchemaChange(QString label, const char* what, SchemaAction action);

  std::shared_ptr<QueryExecutor> executor_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<detail::ScopeState> root_;
  bool opened_ = false;
  bool closed_ = false;
  bool writesCompiledAhead_ = false;
  // Asked for before the open finished: compiled as soon as it has.
  bool writesWantedAhead_ = false;
  std::optional<ChangePropagation> propagation_;
  std::vector<WatchedQuery*> watches_;
};

// "PRAGMA foreign_keys = ON", "PRAGMA journal_mode = WAL", "PRAGMA busy_timeout = 5000", in this
// order, each finished before the next: the pragmas of every open.
QCoro::Task<core::Result<void>> applyOpenPragmas(DatabaseBase& db, QueryScope scope);

template <typename F>
std::invoke_result_t<F&, QueryScope> DatabaseBase::transaction(F body, QueryScope scope) {
  using R = typename detail::TaskValue<std::invoke_result_t<F&, QueryScope>>::type;
  const detail::InFlight flight = inFlight();
  auto begun = co_await beginTransaction(std::move(scope));
  if (begun.isFailure()) co_return R::failure(begun.exceptionOrNull());
  const QueryScope inner = begun.dataOrThrow();
  std::optional<R> outcome;
  try {
    outcome.emplace(co_await body(inner));
  } catch (...) {
    outcome.emplace(R::failure(core::exceptionFromCurrent()));
  }
  if (flight.gone()) {
    abandonTransaction(inner);
    co_return R::failure(goneFailure().exceptionOrNull());
  }
  auto ended = co_await endTransaction(inner, outcome->isSuccess());
  if (outcome->isSuccess() && ended.isFailure()) co_return R::failure(ended.exceptionOrNull());
  co_return std::move(*outcome);
}

}  // namespace app::database
