#pragma once

// Deletes a collection and its folder in one of three modes: only when empty, by moving what it
// holds up into its parent, or with everything below it. A deletion with contents renames the
// folder to a staging folder in the Library Root, commits the database, and only then deletes the
// staging folder; its record in app_settings lets recoverPendingDelete roll back or finish a
// deletion a crash interrupted. A folder that vanished outside the app, with its parent still
// there, only has its records brought in line.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace app::database {
class AppDatabase;
}

namespace app::library {

class LibraryFileUsagePolicy;
class LibraryRepositoryImpl;
struct LibraryCollection;

enum class LibraryFolderDeleteMode { emptyOnly, moveContentsToParent, deleteContents };

struct LibraryFolderDeleteImpact {
  qint64 fileCount = 0;
  qint64 totalBytes = 0;
  // Below the folder, the folder itself not counted.
  qint64 directoryCount = 0;
  qint64 linkCount = 0;

  bool operator==(const LibraryFolderDeleteImpact&) const = default;
};

struct LibraryFolderDeletionOptions {
  // None: a policy over the database alone.
  std::shared_ptr<LibraryFileUsagePolicy> usage;
  // None: random version-4 UUIDs.
  std::function<QString()> newUuid;
  // Renames an entry without replacing one. None: renameat2(RENAME_NOREPLACE).
  std::function<core::Result<void>(const QString& from, const QString& to)> rename;
  // None: a recursive delete that never follows links.
  std::function<core::Result<void>(const QString& folder)> deleteRecursively;
  // Called with "staged" after the rename to staging and "committed" after the commit.
  std::function<void(const QString& step)> onStep;
};

class LibraryFolderDeletionService final {
 public:
  // Compact JSON {"original","staging","collectionId","phase"}; the empty string when none.
  static constexpr char kPendingDeleteKey[] = "pelmor_library_folder_delete_v1";
  static constexpr char kStagingPrefix[] = ".pelmor-trash-";
  static constexpr char kPhasePrepared[] = "prepared";
  static constexpr char kPhaseCommitted[] = "database_committed";
  static constexpr char kPendingMessage[] =
      "An earlier folder deletion is still pending. Retry after its cleanup can finish.";

  LibraryFolderDeletionService(database::AppDatabase& db, LibraryRepositoryImpl& repository,
                               LibraryFolderDeletionOptions options = {});
  ~LibraryFolderDeletionService();

  QCoro::Task<core::Result<LibraryFolderDeleteImpact>> measure(QString collectionId, QString libraryRoot);
  QCoro::Task<core::Result<void>> deleteFolder(LibraryCollection collection, QString libraryRoot,
                                               LibraryFolderDeleteMode mode);
  // True when a pending record was settled and cleared; false when there is none or it must wait.
  // A record that is not a JSON object with string members fails and stays stored.
  QCoro::Task<core::Result<bool>> recoverPendingDelete();

 private:
  struct Asset;
  QCoro::Task<bool> folderIsGone(QString libraryRoot, QString collectionId);
  QCoro::Task<void> deleteNow(LibraryCollection collection, QString libraryRoot, LibraryFolderDeleteMode mode);
  QCoro::Task<void> ensureIdle(QString collectionId, QString folder);
  QCoro::Task<void> moveContents(QString folder, QString parentFolder, LibraryCollection collection);
  QCoro::Task<void> deleteContents(QString libraryRoot, QString folder, QString collectionId);
  QCoro::Task<void> forgetGoneFolder(LibraryCollection collection, LibraryFolderDeleteMode mode);
  QCoro::Task<std::vector<Asset>> assetsWithin(QString folder);
  QCoro::Task<bool> recoverNow();
  // False when the file system refused (logged); the record then stays for a later call.
  QCoro::Task<bool> removeStaging(QString staging);

  database::AppDatabase& db_;
  LibraryRepositoryImpl& repository_;
  std::shared_ptr<LibraryFileUsagePolicy> usage_;
  std::function<QString()> newUuid_;
  std::function<core::Result<void>(const QString&, const QString&)> rename_;
  std::function<core::Result<void>(const QString&)> deleteRecursively_;
  std::function<void(const QString&)> onStep_;
};

}  // namespace app::library
