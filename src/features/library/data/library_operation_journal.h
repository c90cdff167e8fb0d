#pragma once

// The rows of library_file_operations: written before the disk is touched, advanced as each side
// is done, deleted last (see LibraryFileOperationRecoveryService for the replay).

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::database {
class AppDatabase;
class QueryScope;
struct BatchedStatement;
}  // namespace app::database

namespace app::library {

struct LibraryOperationRow {
  QString id;
  QString kind;
  std::optional<qint64> downloadId;
  std::optional<QString> collectionId;
  std::optional<QString> oldPath;
  std::optional<QString> newPath;
  QString phase;
  qint64 createdAt = 0;
};

class LibraryOperationJournal final {
 public:
  explicit LibraryOperationJournal(database::AppDatabase& db) : db_(db) {}

  // Phase "prepared".
  QCoro::Task<core::Result<void>> insert(LibraryOperationRow row, database::QueryScope scope);
  QCoro::Task<core::Result<void>> mark(QString id, QString phase, database::QueryScope scope);
  // The same change, for a batch of the caller's.
  static database::BatchedStatement markStatement(const QString& id, const QString& phase);
  QCoro::Task<core::Result<void>> setNewPath(QString id, QString newPath, database::QueryScope scope);
  QCoro::Task<core::Result<void>> remove(QString id, database::QueryScope scope);
  // The rows of one operation on many files, a few statements in all.
  QCoro::Task<core::Result<void>> removeAll(QStringList ids, database::QueryScope scope);
  // Oldest first.
  QCoro::Task<core::Result<QList<LibraryOperationRow>>> all(database::QueryScope scope);
  QCoro::Task<core::Result<std::optional<LibraryOperationRow>>> find(QString id, database::QueryScope scope);

 private:
  database::AppDatabase& db_;
};

}  // namespace app::library
