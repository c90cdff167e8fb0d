#pragma once

// The library services that the screens reach beside the repository: media moves, folder
// deletion, discovery, imports and technical metadata, each one instance over the shared database;
// the per-item metadata, tags and note; and the desktop's opener for a file.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/library/domain/library_watch.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>

namespace app::database {
class AppDatabase;
}

namespace app::desktop {
struct FileOpenResult;
}

namespace app::library {

class LibraryDiscoveryService;
class LibraryFileUsagePolicy;
class LibraryFolderDeletionService;
class LibraryImportService;
class LibraryLocalDatasource;
class LibraryMediaMetadataService;
class LibraryMediaMoveService;
class LibraryRepositoryImpl;
struct LibraryMediaItem;
struct LibraryMediaMetadata;
struct LibraryMediaMetadataOptions;

using LibraryTagsWatch = LibraryWatch<QStringList>;
using LibraryNoteWatch = LibraryWatch<QString>;
using LibrarySystemFileOpener = std::function<QCoro::Task<desktop::FileOpenResult>(QString path)>;

class LibraryServiceProviders final {
 public:
  struct Inputs {
    database::AppDatabase& database;
    LibraryLocalDatasource& datasource;
    LibraryRepositoryImpl& repository;
    std::shared_ptr<LibraryFileUsagePolicy> usage;
    // None: the metadata probe runs the system's ffprobe, contained.
    std::function<LibraryMediaMetadataOptions()> metadataOptions;
  };

  explicit LibraryServiceProviders(Inputs inputs);
  ~LibraryServiceProviders();
  LibraryServiceProviders(const LibraryServiceProviders&) = delete;
  LibraryServiceProviders& operator=(const LibraryServiceProviders&) = delete;

  // Each built on first use and kept.
  LibraryMediaMoveService& mediaMove();
  LibraryFolderDeletionService& folderDeletion();
  LibraryDiscoveryService& discovery();
  LibraryImportService& importer();
  LibraryMediaMetadataService& metadata();

  // The item's technical facts through the kept metadata service.
  QCoro::Task<core::Result<LibraryMediaMetadata>> mediaMetadata(LibraryMediaItem item);
  // The item's tags (ascending) and note (empty when it has none); the caller holds a watch as long
  // as it listens and starts it.
  std::unique_ptr<LibraryTagsWatch> watchMediaTags(const QString& mediaItemId);
  std::unique_ptr<LibraryNoteWatch> watchMediaNote(const QString& mediaItemId);

  // Opens a file with the desktop's application for its type.
  static LibrarySystemFileOpener systemFileOpener();

 private:
  struct Built;

  Inputs inputs_;
  std::unique_ptr<Built> built_;
};

}  // namespace app::library
