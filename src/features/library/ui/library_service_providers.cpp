/*
 * Builds the five library services lazily: an accessor checks its slot in Built, constructs the
 * service from inputs_ when the slot is empty, and hands out a reference that stays valid until
 * this object goes. The database, datasource and repository are held by reference, so they must
 * outlive it. The per-item calls first ask core::isToolkitTestRuntime(): under the harness
 * metadata is made up and tags and notes map to empty values, otherwise the kept metadata service
 * and the real query mappers answer. The file opener uses none of this state.
 */
#include "features/library/ui/library_service_providers.h"

#include "core/constants/feature_flags.h"
#include "core/database/app_database.h"
#include "core/database/queries/media_queries.h"
#include "core/desktop/system_file_opener.h"
#include "core/process/contained_process_runner.h"
#include "features/library/data/library_discovery_service.h"
#include "features/library/data/library_folder_deletion_service.h"
#include "features/library/data/library_import_service.h"
#include "features/library/data/library_media_metadata_service.h"
#include "features/library/data/library_media_move_service.h"

#include <QCoro/QCoroTask>

namespace app::library {

// Destroyed before the inputs they were built over.
struct LibraryServiceProviders::Built {
  std::unique_ptr<LibraryMediaMoveService> move;
  std::unique_ptr<LibraryFolderDeletionService> deletion;
  std::unique_ptr<LibraryDiscoveryService> discovery;
  std::unique_ptr<LibraryImportService> importer;
  std::unique_ptr<LibraryMediaMetadataService> metadata;
};

LibraryServiceProviders::LibraryServiceProviders(Inputs inputs)
    : inputs_(std::move(inputs)), built_(std::make_unique<Built>()) {}

// Defaulted here because unique_ptr can't delete Built while it is incomplete, as it is in the
// header. Members go in reverse order, so inputs_ must stay declared ahead of built_.
LibraryServiceProviders::~LibraryServiceProviders() = default;

LibraryMediaMoveService& LibraryServiceProviders::mediaMove() {
  if (!built_->move) {
    LibraryMediaMoveOptions options;
    // Copies the shared_ptr, so the move service and the deletion service are given the same
    // policy object.
    options.usage = inputs_.usage;
    built_->move = std::make_unique<LibraryMediaMoveService>(inputs_.database, inputs_.repository, std::move(options));
  }
  return *built_->move;
}

LibraryFolderDeletionService& LibraryServiceProviders::folderDeletion() {
  if (!built_->deletion) {
    LibraryFolderDeletionOptions options;
    options.usage = inputs_.usage;
    built_->deletion =
        std::make_unique<LibraryFolderDeletionService>(inputs_.database, inputs_.repository, std::move(options));
  }
  return *built_->deletion;
}

LibraryDiscoveryService& LibraryServiceProviders::discovery() {
  if (!built_->discovery) built_->discovery = std::make_unique<LibraryDiscoveryService>(inputs_.datasource);
  return *built_->discovery;
}

LibraryImportService& LibraryServiceProviders::importer() {
  if (!built_->importer) built_->importer = std::make_unique<LibraryImportService>(inputs_.repository);
  return *built_->importer;
}

LibraryMediaMetadataService& LibraryServiceProviders::metadata() {
  if (!built_->metadata) {
    LibraryMediaMetadataOptions options;
    // Asked when the service is built, not per item: options the function would return later don't
    // reach the kept service.
    if (inputs_.metadataOptions) {
      options = inputs_.metadataOptions();
    } else {
      options.runner = containedMediaProbeRunner(core::ContainedProcessSettings{});
    }
    built_->metadata = std::make_unique<LibraryMediaMetadataService>(inputs_.database, std::move(options));
  }
  return *built_->metadata;
}

namespace {

// Under the test harness no probe runs and no tag or note is read.
QCoro::Task<core::Result<LibraryMediaMetadata>> harnessMetadata(LibraryMediaItem item) {
  LibraryMediaMetadata metadata;
  metadata.mediaItemId = item.id;
  // An exact match on ".mp3" gives "Audio"; anything else, ".wav" included, gives "Video".
  metadata.mediaType =
      item.fileExtension() == QStringLiteral(".mp3") ? QStringLiteral("Audio") : QStringLiteral("Video");
  // A fixed time instead of the clock keeps the answer the same from run to run.
  metadata.probedAt = QDateTime(QDate(1970, 1, 1), QTime(0, 0));
  co_return core::Result<LibraryMediaMetadata>::success(std::move(metadata));
}

// Ignores the query's result, even a failed one, and answers success with an empty T.
template <typename T>
core::Result<T> nothingRead(const core::Result<database::QueryResult>&) {
  return core::Result<T>::success(T());
}

}  // namespace

QCoro::Task<core::Result<LibraryMediaMetadata>> LibraryServiceProviders::mediaMetadata(LibraryMediaItem item) {
  // Tested before metadata() is called, so the harness neither builds the service nor asks for its
  // options.
  if (core::isToolkitTestRuntime()) return harnessMetadata(std::move(item));
  return metadata().read(std::move(item));
}

std::unique_ptr<LibraryTagsWatch> LibraryServiceProviders::watchMediaTags(const QString& mediaItemId) {
  const bool harness = core::isToolkitTestRuntime();
  // The harness swaps just the mapper; the query watch is created either way. Wrapping both
  // branches in Mapper gives the conditional one type.
  return std::make_unique<LibraryTagsWatch>(database::MediaQueries(inputs_.database).watchMediaTags(mediaItemId),
                                            harness ? LibraryTagsWatch::Mapper(&nothingRead<QStringList>)
                                                    : LibraryTagsWatch::Mapper(&database::MediaQueries::tagsOf));
}

std::unique_ptr<LibraryNoteWatch> LibraryServiceProviders::watchMediaNote(const QString& mediaItemId) {
  const bool harness = core::isToolkitTestRuntime();
  return std::make_unique<LibraryNoteWatch>(database::MediaQueries(inputs_.database).watchMediaNote(mediaItemId),
                                            harness ? LibraryNoteWatch::Mapper(&nothingRead<QString>)
                                                    : LibraryNoteWatch::Mapper(&database::MediaQueries::mediaNoteOf));
}

LibrarySystemFileOpener LibraryServiceProviders::systemFileOpener() {
  // Captures nothing, so the returned function may outlive the providers.
  return [](QString path) { return desktop::SystemFileOpener::openFile(std::move(path)); };
}

}  // namespace app::library
