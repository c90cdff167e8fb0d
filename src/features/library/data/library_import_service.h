#pragma once

// Brings files from outside into the Library Root or a collection, as copies or by moving them.
// Each file is written to a work file beside its target ("<name>.pelmor-<uuid>.part") and
// published from there under the first free name, so an existing file is never replaced and a
// broken copy leaves nothing behind. Writes no rows: the discovery pass that follows records the
// new files and folders.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/library/data/library_file_transfer.h"
#include "features/library/public/domain/collection_policies.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace app::library {

class LibraryRepositoryImpl;

enum class LibraryImportMode { copy, move };

// Why an entry of the selection stayed where it was.
enum class LibraryImportSkipReason {
  // A link inside an imported folder: links are not followed.
  symbolicLink,
  // A selected link whose target is missing or loops.
  brokenLink,
  // A folder among selected files, a pipe, a socket or a device.
  notAFile,
  // Gone before it could be read.
  missing,
  // Its copy, move or name failed (`error` says how); the rest of the selection went on.
  failed,
};

struct LibraryImportSkip {
  // As shown; bytes of a name that are not UTF-8 read as U+FFFD.
  QString path;
  LibraryImportSkipReason reason = LibraryImportSkipReason::notAFile;
  // Why a `failed` file stayed behind.
  core::ExceptionPtr error;

  bool operator==(const LibraryImportSkip&) const = default;
};

struct LibraryImportReport {
  // Files transferred.
  int importedCount = 0;
  // What was left behind, in the order met.
  QList<LibraryImportSkip> skipped;

  bool operator==(const LibraryImportReport&) const = default;
};

struct LibraryImportOptions {
  // None: the file layer's copy.
  LibraryCopyStep copy;
  // None: random version-4 UUIDs.
  std::function<QString()> newUuid;
};

class LibraryImportService final {
 public:
  // Relative paths with more components stay behind in the source.
  static constexpr int kMaxDepth = 8;
  static constexpr char kDestinationUnavailableMessage[] = "The destination folder is unavailable";
  static constexpr char kFolderUnavailableMessage[] = "The selected folder is unavailable";
  static constexpr char kContainsDestinationMessage[] = "The selected folder contains the Library destination";
  static constexpr char kIncompleteMessage[] = "A selected file could not be copied completely";
  static constexpr char kNoNameMessage[] = "No available filename for the selected file";

  explicit LibraryImportService(LibraryRepositoryImpl& repository, LibraryImportOptions options = {});

  // `collectionId` none: the Library Root itself. Paths that are not regular files are skipped, and
  // so is a file whose transfer fails; when no file went in and one failed, the import fails with
  // the first such error.
  QCoro::Task<core::Result<LibraryImportReport>> importFiles(std::optional<QString> collectionId, QString root,
                                                             LibraryImportMode mode, QStringList paths);
  // The folder becomes a new folder of that name (numbered when taken) in the destination.
  QCoro::Task<core::Result<LibraryImportReport>> importFolder(std::optional<QString> collectionId, QString root,
                                                              LibraryImportMode mode, QString folder);

 private:
  QCoro::Task<QString> destination(QString root, std::optional<QString> collectionId);
  // The path the file was published at. Both paths in the file system's bytes.
  QCoro::Task<QByteArray> transferFile(QByteArray source, QByteArray target, LibraryImportMode mode);
  QCoro::Task<void> importTree(QString source, QString top, LibraryImportMode mode, LibraryImportReport& report);

  LibraryRepositoryImpl& repository_;
  LibraryPathPolicy paths_;
  LibraryCopyStep copy_;
  std::function<QString()> newUuid_;
};

}  // namespace app::library
