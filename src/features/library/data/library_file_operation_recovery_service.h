#pragma once

// Replays the rows an interrupted library operation left in library_file_operations. Each row is
// decided from what the disk and the database hold now, not from its phase: a finished disk step
// gets its database side, one that never happened is dropped, and a state that fits neither keeps
// its row for a later pass. An error in one row is logged and counted; the next row follows.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <memory>

namespace app::database {
class AppDatabase;
}

namespace app::library {

class LibraryFileUsagePolicy;
class LibraryOperationJournal;
struct LibraryOperationRow;

struct LibraryRecoveryReport {
  int recovered = 0;
  int discarded = 0;
  int unresolved = 0;

  bool operator==(const LibraryRecoveryReport&) const = default;
};

class LibraryFileOperationRecoveryService final {
 public:
  explicit LibraryFileOperationRecoveryService(database::AppDatabase& db);
  ~LibraryFileOperationRecoveryService();

  // Fails only when the rows cannot be read.
  QCoro::Task<core::Result<LibraryRecoveryReport>> recover(QString libraryRoot);

  // The parent and name of every collection, as one pass reads them.
  struct CollectionRows;

 private:
  enum class Outcome { recovered, discarded, unresolved };

  QCoro::Task<Outcome> replay(const LibraryOperationRow& row, const QString& root);
  QCoro::Task<Outcome> replayCreate(const LibraryOperationRow& row);
  QCoro::Task<Outcome> replayPrepare(const LibraryOperationRow& row);
  QCoro::Task<Outcome> replayDelete(const LibraryOperationRow& row);
  QCoro::Task<Outcome> replayRenameOrReparent(const LibraryOperationRow& row, const QString& root, bool reparent);
  QCoro::Task<Outcome> replayDownloadMove(const LibraryOperationRow& row, const QString& root);

  QCoro::Task<bool> collectionExists(const QString& id);
  QCoro::Task<QString> collectionPath(const QString& root, const QString& collectionId);
  // Found with no id: the folder is the Library Root itself.
  QCoro::Task<std::optional<std::optional<QString>>> collectionForDirectory(const QString& root, const QString& folder);
  // The row being replayed goes at the end of the pass.
  void settle() { settling_ = true; }
  // Read on first use in a pass.
  QCoro::Task<const CollectionRows*> collectionRows();

  database::AppDatabase& db_;
  std::unique_ptr<LibraryFileUsagePolicy> usage_;
  std::unique_ptr<LibraryOperationJournal> journal_;
  std::unique_ptr<CollectionRows> collections_;
  bool settling_ = false;
};

}  // namespace app::library
