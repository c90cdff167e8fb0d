/*
 * Writes to one fixed row so that the surrounding transaction holds SQLite's write lock: the row
 * is inserted if absent, then its revision is raised, both in the scope the caller passes.
 */
#include "core/database/schema/vault_capacity_lock.h"

#include "core/database/schema/typed_statements.h"
#include "database/generated_app_database.h"

namespace app::database {

using core::Result;

namespace {

QString vaultCapacityLockRaiseSql() {
  return QStringLiteral("UPDATE vault_capacity_locks SET revision = revision + 1 WHERE id = 1");
}

}  // namespace

QCoro::Task<Result<void>> ensureVaultCapacityLockRow(GeneratedAppDatabase& db, QueryScope scope) {
  VaultCapacityLocksCompanion row{.id = qint64{1}};
  // An existing row makes the insert do nothing, which still counts as success; the returned row
  // id is not looked at.
  auto inserted = co_await insertInto(db.vaultCapacityLocks(), std::move(row),
                                      InsertOptions{.mode = InsertMode::insertOrIgnore}, std::move(scope));
  if (inserted.isFailure()) co_return Result<void>::failure(inserted.exceptionOrNull());
  co_return Result<void>::success();
}

QCoro::Task<Result<void>> acquireVaultCapacityWriteLock(GeneratedAppDatabase& db, QueryScope scope) {
  // Scope is copied here because the update below needs it too. Without the row, that update would
  // match nothing and still succeed.
  auto ensured = co_await ensureVaultCapacityLockRow(db, scope);
  if (ensured.isFailure()) co_return ensured;
  SqlStatement bump{vaultCapacityLockRaiseSql()};
  // Raw SQL bypasses updateTable, so the changed table is declared by hand.
  TableUpdates updates{TableUpdate::updated(db.vaultCapacityLocks().actualTableName())};
  auto raised = co_await db.runUpdate(std::move(bump), std::move(updates), std::move(scope));
  if (raised.isFailure()) co_return Result<void>::failure(raised.exceptionOrNull());
  co_return Result<void>::success();
}

QStringList vaultCapacityLockStatements() {
  // Repeats what buildInsert produces for a companion with only id set, so the two must change
  // together.
  return {QStringLiteral("INSERT OR IGNORE INTO \"vault_capacity_locks\" (\"id\") VALUES (?)"), vaultCapacityLockRaiseSql()};
}

}  // namespace app::database
