#pragma once

// The vault capacity write lock. Transactions that read reservations, vault items or downloads and
// then write on the strength of what they read take it first: their first statements write the
// single vault_capacity_locks row, so SQLite hands them its write lock from then until their end,
// and no two of them interleave. The lock is SQLite's own; nothing of the application is held.
//
//   co_await db.transaction([&](QueryScope tx) -> QCoro::Task<Result<void>> {
//     auto locked = co_await acquireVaultCapacityWriteLock(db, tx);
//     if (locked.isFailure()) co_return locked;
//     ...
//   });

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/database_base.h"
#include "core/errors/result.h"

#include <QCoro/QCoroTask>
#endif

namespace app::database {

class GeneratedAppDatabase;

// Inserts the lock row (id 1, revision 0) unless it exists; an existing row keeps its revision.
QCoro::Task<core::Result<void>> ensureVaultCapacityLockRow(GeneratedAppDatabase& db, QueryScope scope);

// Called as the first step inside the caller's transaction: ensures the lock row, then raises its
// revision by one, declaring vault_capacity_locks changed. A failure (a busy database after the
// connection's time-out, ...) is returned unchanged; the caller's transaction then rolls back.
QCoro::Task<core::Result<void>> acquireVaultCapacityWriteLock(GeneratedAppDatabase& db, QueryScope scope);

// The exact texts of the lock's two statements (the row's insert and the raise of its revision).
QStringList vaultCapacityLockStatements();

}  // namespace app::database
