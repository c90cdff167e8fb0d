#pragma once

// One raw SQLite connection, used synchronously by exactly one thread at a time: the database
// worker for the application's connection, and the open procedure for its short-lived read-only
// checks and copies. Every failure comes back as a SqliteException value with the extended code.

#include "core/database/sql_value.h"
#include "core/errors/result.h"

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace app::database {

// What a write statement did.
struct ExecutionResult {
  qint64 changes = 0;
  qint64 lastInsertRowId = 0;

  QString toString() const;
  bool operator==(const ExecutionResult&) const = default;
};

class SqliteConnection final {
public:
  enum class Mode { readOnly, readWriteCreate };

  static core::Result<std::unique_ptr<SqliteConnection>> open(const QString& path, Mode mode);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  const QString& path() const { return path_; }
  sqlite3* handle() const { return db_; }

  // Runs a select and collects every row.
  core::Result<QueryResult> select(const SqlStatement& statement);
  // Runs every statement of the text (the variables are bound to each one that has parameters);
  // rows a statement returns are stepped over.
  core::Result<ExecutionResult> execute(const SqlStatement& statement);
  // Runs each statement once per variable set, in order; stops at the first failure.
  core::Result<ExecutionResult> executeBatch(const std::vector<BatchedStatement>& statements);
  // Runs statement text without variables (several statements allowed).
  core::Result<void> executeScript(const QString& sql);

  // Compiles `statements` into the statement cache without running them, so that their first run
  // finds them ready (the cache starts over first when they would not all fit); a text that fails
  // to compile or holds several statements is left out.
  void prepareAhead(const QStringList& statements);

  // Called on the connection's thread with the text of every statement compiled into a cache
  // (process-wide; for tests that check what a piece of work compiles). Null: nobody is told.
  using CompileObserver = void (*)(const QString& sql);
  static void setCompileObserver(CompileObserver observer);
  // Connections open in the process right now (SQLite keeps a closed connection's file descriptor
  // while another connection holds locks on the file, so the descriptors do not tell).
  static int openConnections();

  // False while a transaction is open on the connection.
  bool isAutocommit() const;

  // Finalizes all statements and closes; later calls fail. The destructor does the same.
  core::Result<void> close();
  // Held until the connection has closed (a lock that must last exactly as long).
  void keepWhileOpen(std::shared_ptr<void> resource) { kept_.push_back(std::move(resource)); }

private:
  SqliteConnection(sqlite3* db, QString path) : db_(db), path_(std::move(path)) {}

  // A reset statement from the cache (or a new one); cached only when the text is one statement.
  core::Result<sqlite3_stmt*> prepareCached(const QString& sql);
  void clearCache();

  sqlite3* db_ = nullptr;
  QString path_;
  QHash<QString, sqlite3_stmt*> cache_;
  std::vector<std::shared_ptr<void>> kept_;
};

}  // namespace app::database
