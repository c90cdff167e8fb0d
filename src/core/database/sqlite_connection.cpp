/*
 * Runs SQL text synchronously on one SQLite handle and turns rows, counts and error codes into
 * Result values. A text passes through prepareCached, which hands back a reset statement owned by
 * the cache; bindAll fills its parameters, stepAll runs it to the end, and the statement is reset
 * for its next use. A text with several statements takes a separate uncached loop in execute,
 * while select and executeBatch refuse it. Handle, cache and kept resources share one lifetime
 * that close ends, after which select, execute and executeBatch fail with a StateError.
 */
#include "core/database/sqlite_connection.h"

#include "core/database/database_errors.h"
#include "core/database/sql_functions.h"
#include "core/database/statement_interrupt.h"

#include <QtCore/QFile>

#include <atomic>

#include "core/database/sqlite_calls.h"

namespace app::database {

namespace {

using core::Result;

// Prepared statements kept per connection; beyond this the cache starts over.
constexpr int kStatementCacheLimit = 128;

std::atomic<SqliteConnection::CompileObserver> sqliteCompileObserver{nullptr};
std::atomic<int> sqliteOpenConnections{0};

constexpr QLatin1String kPrepare{"while preparing statement"};
constexpr QLatin1String kExecute{"while executing statement"};
constexpr QLatin1String kSelect{"while selecting from statement"};

// Tells whether a text ends after its first statement. For "SELECT 1; " the tail is one space and
// the result is true; for "SELECT 1; -- x" the dash makes it false, so a trailing comment puts the
// text on the several-statements path.
bool isBlankTail(const char* tail, const char* end) {
  for (const char* p = tail; p < end; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != ';') return false;
  }
  return true;
}

core::ExceptionPtr closedError() { return std::make_shared<StateError>(QStringLiteral("database_closed")); }

core::ExceptionPtr errorOf(sqlite3* db, int rc, const QString& operation, const QString& sql) {
  return std::make_shared<SqliteException>(SqliteException::fromConnection(db, rc, operation, sql));
}

// Binds the variables by position; a statement without parameters binds nothing.
int bindAll(sqlite3_stmt* stmt, const SqlValues& args) {
  // Lets execute pass one argument list to every statement of a text: a CREATE without parameters
  // ignores it. With parameters, a list that is too long fails, since for two parameters and three
  // values index 3 gives SQLITE_RANGE; a list that is too short leaves the rest NULL.
  if (sqlite3_bind_parameter_count(stmt) == 0) return SQLITE_OK;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    const SqlValue& value = args[i];
    int rc = SQLITE_OK;
    switch (value.type()) {
      case SqlValue::Type::null:
        rc = sqlite3_bind_null(stmt, index);
        break;
      case SqlValue::Type::integer:
        rc = sqlite3_bind_int64(stmt, index, *value.integer());
        break;
      case SqlValue::Type::real:
        rc = sqlite3_bind_double(stmt, index, *value.real());
        break;
      case SqlValue::Type::text: {
        // utf8 ends with this case, so SQLITE_TRANSIENT makes SQLite take its own copy. The length
        // is passed, so a zero character inside the text does not cut it short.
        const QByteArray utf8 = value.text()->toUtf8();
        rc = sqlite3_bind_text64(stmt, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
      case SqlValue::Type::blob: {
        const QByteArray bytes = *value.blob();
        // sqlite3_bind_blob64 binds NULL when given a null pointer; a zero-length zeroblob keeps
        // an empty blob a blob whatever the array's pointer is.
        rc = bytes.isEmpty() ? sqlite3_bind_zeroblob(stmt, index, 0)
                             : sqlite3_bind_blob64(stmt, index, bytes.constData(),
                                                   static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT);
        break;
      }
    }
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

SqlValue columnValue(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return SqlValue(static_cast<qint64>(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
      return SqlValue(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT: {
      // The pointer is fetched before the length: sqlite3_column_text may convert the value to
      // UTF-8, and sqlite3_column_bytes then counts the bytes of that form.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      return SqlValue(QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
      return SqlValue(QByteArray(bytes, sqlite3_column_bytes(stmt, column)));
    }
    default:
      return SqlValue();
  }
}

// Steps to the end; collects rows when `rows` is given. Returns SQLite's code of the last step.
int stepAll(sqlite3_stmt* stmt, QueryResult* rows) {
  std::shared_ptr<const QStringList> columns;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (rows == nullptr) continue;
    const int count = sqlite3_column_count(stmt);
    if (!columns) {
      QStringList names;
      for (int i = 0; i < count; ++i) names << QString::fromUtf8(sqlite3_column_name(stmt, i));
      rows->columns = names;
      columns = std::make_shared<const QStringList>(std::move(names));
    }
    SqlValues values;
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) values.push_back(columnValue(stmt, i));
    rows->rows.emplace_back(columns, std::move(values));
  }
  // An empty result still gets its column names, so a caller can tell the columns of a select that
  // found nothing.
  if (rows != nullptr && !columns) {
    const int count = sqlite3_column_count(stmt);
    for (int i = 0; i < count; ++i) rows->columns << QString::fromUtf8(sqlite3_column_name(stmt, i));
  }
  return rc;
}

}  // namespace

QString ExecutionResult::toString() const {
  return QStringLiteral("ExecutionResult(changes: %1, lastInsertRowId: %2)").arg(changes).arg(lastInsertRowId);
}

Result<std::unique_ptr<SqliteConnection>> SqliteConnection::open(const QString& path, Mode mode) {
  using R = Result<std::unique_ptr<SqliteConnection>>;
  sqlite3* db = nullptr;
  const int flags = (mode == Mode::readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) |
                    SQLITE_OPEN_NOMUTEX;
  if (sqliteCalls() == nullptr) {
    return R::failure(std::make_shared<SqliteException>(SQLITE_CANTOPEN, QStringLiteral("SQLite could not be loaded"),
                                                        QStringLiteral("while opening the database")));
  }
  const QByteArray encoded = QFile::encodeName(path);
  const int rc = sqlite3_open_v2(encoded.constData(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still give a handle: its error is read first, then the handle is closed,
    // because it holds resources even though the open failed.
    auto error = std::make_shared<SqliteException>(
        SqliteException::fromConnection(db, rc, QStringLiteral("while opening the database"), std::nullopt));
    sqlite3_close_v2(db);
    return R::failure(error);
  }
  sqlite3_extended_result_codes(db, 1);
  if (!registerAppSqlFunctions(db)) {
    auto error = std::make_shared<SqliteException>(SqliteException::fromConnection(
        db, sqlite3_errcode(db), QStringLiteral("while registering the SQL functions"), std::nullopt));
    sqlite3_close_v2(db);
    return R::failure(error);
  }
  sqliteOpenConnections.fetch_add(1, std::memory_order_relaxed);
  return R::success(std::unique_ptr<SqliteConnection>(new SqliteConnection(db, path)));
}

int SqliteConnection::openConnections() { return sqliteOpenConnections.load(std::memory_order_relaxed); }

SqliteConnection::~SqliteConnection() { (void)close(); }

Result<void> SqliteConnection::close() {
  if (db_ == nullptr) return Result<void>::success();
  // Statements go first: sqlite3_close_v2 would accept unfinalized ones but keep the connection
  // alive until the last was finalized.
  clearCache();
  const int rc = sqlite3_close_v2(db_);
  sqlite3* db = db_;
  db_ = nullptr;
  sqliteOpenConnections.fetch_sub(1, std::memory_order_relaxed);
  kept_.clear();
  if (rc != SQLITE_OK) {
    return Result<void>::failure(std::make_shared<SqliteException>(
        SqliteException::fromConnection(db, rc, QStringLiteral("while closing the database"))));
  }
  return Result<void>::success();
}

void SqliteConnection::clearCache() {
  for (sqlite3_stmt* stmt : std::as_const(cache_)) sqlite3_finalize(stmt);
  cache_.clear();
}

bool SqliteConnection::isAutocommit() const { return db_ == nullptr || sqlite3_get_autocommit(db_) != 0; }

// Success has two forms: a statement owned by the cache, or null for a text with more than one
// statement. Callers must not finalize the pointer or hold it across another prepareCached, which
// may clear the cache and finalize it.
Result<sqlite3_stmt*> SqliteConnection::prepareCached(const QString& sql) {
  using R = Result<sqlite3_stmt*>;
  if (sqlite3_stmt* cached = cache_.value(sql, nullptr)) {
    sqlite3_reset(cached);
    sqlite3_clear_bindings(cached);
    return R::success(cached);
  }
  const QByteArray utf8 = sql.toUtf8();
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db_, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_PREPARE_PERSISTENT,
                                    &stmt, &tail);
  if (rc != SQLITE_OK) return R::failure(errorOf(db_, rc, kPrepare, sql));
  // SQLite reports success with no statement for a text of only blanks or comments; that is an
  // error here, so null stays free to mean several statements.
  if (stmt == nullptr) {
    return R::failure(std::make_shared<ArgumentError>(QStringLiteral("sql"), QStringLiteral("holds no statement")));
  }
  if (!isBlankTail(tail, utf8.constData() + utf8.size())) {
    sqlite3_finalize(stmt);
    return R::success(nullptr);
  }
  // The clearing comes after the compile, so a text that fails to compile or holds several
  // statements does not cost the cache its contents.
  if (cache_.size() >= kStatementCacheLimit) clearCache();
  cache_.insert(sql, stmt);
  if (CompileObserver observer = sqliteCompileObserver.load(std::memory_order_relaxed)) observer(sql);
  return R::success(stmt);
}

void SqliteConnection::prepareAhead(const QStringList& statements) {
  if (db_ == nullptr) return;
  qsizetype missing = 0;
  // A text listed twice counts twice, which can only clear the cache earlier. With 120 cached and
  // 8 missing the sum reaches 128 and the cache is emptied first.
  for (const QString& sql : statements) missing += cache_.contains(sql) ? 0 : 1;
  // Filling the cache up would start it over part way and drop the first of them again.
  if (cache_.size() + missing >= kStatementCacheLimit) clearCache();
  for (const QString& sql : statements) {
    if (!cache_.contains(sql)) (void)prepareCached(sql);
  }
}

void SqliteConnection::setCompileObserver(CompileObserver observer) {
  sqliteCompileObserver.store(observer, std::memory_order_relaxed);
}

Result<QueryResult> SqliteConnection::select(const SqlStatement& statement) {
  using R = Result<QueryResult>;
  if (db_ == nullptr) return R::failure(closedError());
  auto prepared = prepareCached(statement.sql);
  if (prepared.isFailure()) return R::failure(prepared.exceptionOrNull());
  sqlite3_stmt* stmt = prepared.dataOrThrow();
  if (stmt == nullptr) {
    return R::failure(
        std::make_shared<ArgumentError>(QStringLiteral("sql"), QStringLiteral("a select must be one statement")));
  }
  int rc = bindAll(stmt, statement.args);
  if (rc != SQLITE_OK) {
    auto error = errorOf(db_, rc, kSelect, statement.sql);
    sqlite3_reset(stmt);
    return R::failure(error);
  }
  QueryResult result;
  // A begin that returns false means the select must not start, and it is reported with the same
  // code as one stopped midway.
  if (statement.interrupt && !statement.interrupt->begin(db_)) {
    sqlite3_reset(stmt);
    return R::failure(errorOf(db_, SQLITE_INTERRUPT, kSelect, statement.sql));
  }
  rc = stepAll(stmt, &result);
  if (statement.interrupt) statement.interrupt->end();
  if (rc != SQLITE_DONE) {
    auto error = errorOf(db_, rc, kSelect, statement.sql);
    sqlite3_reset(stmt);
    return R::failure(error);
  }
  sqlite3_reset(stmt);
  return R::success(std::move(result));
}

Result<ExecutionResult> SqliteConnection::execute(const SqlStatement& statement) {
  using R = Result<ExecutionResult>;
  if (db_ == nullptr) return R::failure(closedError());

  auto runOne = [&](sqlite3_stmt* stmt) -> core::ExceptionPtr {
    int rc = bindAll(stmt, statement.args);
    if (rc == SQLITE_OK) rc = stepAll(stmt, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
      auto error = errorOf(db_, rc, kExecute, statement.sql);
      sqlite3_reset(stmt);
      return error;
    }
    sqlite3_reset(stmt);
    return nullptr;
  };
  auto outcome = [&]() {
    // Both numbers come from the connection, so after several statements they tell of the last one
    // that changed or inserted rows, not of a sum.
    return ExecutionResult{static_cast<qint64>(sqlite3_changes64(db_)),
                           static_cast<qint64>(sqlite3_last_insert_rowid(db_))};
  };

  auto prepared = prepareCached(statement.sql);
  if (prepared.isFailure()) return R::failure(prepared.exceptionOrNull());
  if (sqlite3_stmt* stmt = prepared.dataOrThrow()) {
    if (auto error = runOne(stmt)) return R::failure(error);
    return R::success(outcome());
  }

  // Several statements: prepared and run one after the other, not cached.
  const QByteArray utf8 = statement.sql.toUtf8();
  // Starts again from the first statement: prepareCached compiled that one only to find the tail
  // and finalized it without running it.
  const char* cursor = utf8.constData();
  const char* end = cursor + utf8.size();
  while (cursor < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // Compiling one at a time lets an INSERT use a table that a CREATE earlier in the same text
    // made. Statements that ran before a failure keep their effect, as nothing here opens a
    // transaction.
    const int rc = sqlite3_prepare_v3(db_, cursor, static_cast<int>(end - cursor), 0, &stmt, &tail);
    if (rc != SQLITE_OK) return R::failure(errorOf(db_, rc, kPrepare, statement.sql));
    cursor = tail;
    if (stmt == nullptr) continue;
    auto error = runOne(stmt);
    sqlite3_finalize(stmt);
    if (error) return R::failure(error);
  }
  return R::success(outcome());
}

// No transaction is opened here: the sets that ran before a failure stay applied unless the caller
// has one open and rolls it back.
Result<ExecutionResult> SqliteConnection::executeBatch(const std::vector<BatchedStatement>& statements) {
  using R = Result<ExecutionResult>;
  if (db_ == nullptr) return R::failure(closedError());
  ExecutionResult total;
  for (const BatchedStatement& batched : statements) {
    auto prepared = prepareCached(batched.sql);
    if (prepared.isFailure()) return R::failure(prepared.exceptionOrNull());
    sqlite3_stmt* stmt = prepared.dataOrThrow();
    if (stmt == nullptr) {
      return R::failure(std::make_shared<ArgumentError>(QStringLiteral("sql"),
                                                        QStringLiteral("a batched statement must be one statement")));
    }
    // A batched statement without argument sets still runs once, with nothing bound.
    const std::vector<SqlValues> noArgs{SqlValues{}};
    for (const SqlValues& args : batched.argSets.empty() ? noArgs : batched.argSets) {
      // Needed between runs: SQLite refuses to bind a statement that has been stepped and not
      // reset, and after the set {1, 2} a set {3} must find its second parameter NULL, not 2.
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
      int rc = bindAll(stmt, args);
      if (rc == SQLITE_OK) rc = stepAll(stmt, nullptr);
      if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        auto error = errorOf(db_, rc, kExecute, batched.sql);
        sqlite3_reset(stmt);
        return R::failure(error);
      }
      total.changes += static_cast<qint64>(sqlite3_changes64(db_));
    }
    sqlite3_reset(stmt);
  }
  // Belongs to the connection, so an empty batch reports the id of an earlier insert, if there was
  // one.
  total.lastInsertRowId = static_cast<qint64>(sqlite3_last_insert_rowid(db_));
  return R::success(total);
}

Result<void> SqliteConnection::executeScript(const QString& sql) {
  // Goes through execute, so a script of one statement ends up in the cache as well.
  auto result = execute(SqlStatement{sql, {}});
  if (result.isFailure()) return Result<void>::failure(result.exceptionOrNull());
  return Result<void>::success();
}

}  // namespace app::database
