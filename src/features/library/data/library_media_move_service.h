#pragma once

// Moves library media into a collection or the Library Root. Media with a download go to the
// repository's journaled move; files without one are copied into private staging folders in the
// destination, checked, flushed, published under names that never replace a file, recorded in one
// transaction, and only then are the sources removed. A record in app_settings, written before the
// copies start and again before they are published, and cleared once the sources are gone, lets
// recoverPendingLibraryMediaMove finish or undo a move that a crash cut short, so no file is ever
// left twice or lost.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/library/data/library_file_transfer.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::database {
class AppDatabase;
}

namespace app::library {

class LibraryFileUsagePolicy;
class LibraryRepositoryImpl;
struct LibraryMediaItem;

struct LibraryMediaMoveOptions {
  // None: a policy over the database alone.
  std::shared_ptr<LibraryFileUsagePolicy> usage;
  // None: the file layer's copy without its flush (the move flushes its copies together).
  LibraryCopyStep copy;
  // Called with "named" once the copies' names are recorded, before they are published, and with
  // "published" once they have them, before the database knows them.
  std::function<void(const QString& step)> onStep;
};

class LibraryMediaMoveService final {
 public:
  // The pending record: a compact JSON array with one {"mediaItemId","collectionId","source",
  // "target","staging"} per file, all strings ("" for the Library Root or a name not yet chosen);
  // the empty string when no move is under way. A lone object is read as a list of one.
  static constexpr char kPendingMoveKey[] = "pelmor_library_media_move_v1";
  static constexpr char kStagingPrefix[] = ".pelmor-library-move-";
  static constexpr char kPartFileName[] = "transfer.part";
  static constexpr int kMaxNameAttempts = 10'000;

  static constexpr char kUnavailableMessage[] = "A selected file is unavailable";
  static constexpr char kIncompleteMessage[] = "A selected file could not be copied completely";
  static constexpr char kNoNameMessage[] = "No available filename for the selected file";

  LibraryMediaMoveService(database::AppDatabase& db, LibraryRepositoryImpl& repository,
                          LibraryMediaMoveOptions options = {});
  ~LibraryMediaMoveService();

  // `collectionId` none: the Library Root itself.
  QCoro::Task<core::Result<void>> move(std::optional<QString> collectionId, QList<LibraryMediaItem> items,
                                       QString root);

 private:
  QCoro::Task<void> moveNow(std::optional<QString> collectionId, QList<LibraryMediaItem> items, QString root);

  database::AppDatabase& db_;
  LibraryRepositoryImpl& repository_;
  std::shared_ptr<LibraryFileUsagePolicy> usage_;
  LibraryCopyStep copy_;
  std::function<void(const QString&)> onStep_;
};

// Settles the pending record a crashed move left: when the published copy is there and holds the
// same bytes as the source (SHA-256), the database is pointed at it and the source removed; an
// unfinished copy is removed and the source kept. True when a record was settled and cleared. A
// record that cannot be read fails the call and stays stored.
QCoro::Task<core::Result<bool>> recoverPendingLibraryMediaMove(database::AppDatabase& db);

}  // namespace app::library
