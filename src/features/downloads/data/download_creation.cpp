/*
 * Turns a download request into a stored row and returns that row as an entity. The checks that
 * can refuse come first, then the request, the queued playlist entry and the caller's scopes are
 * merged into one row, which is inserted and read back. The playlist entry is only peeked at
 * before the insert and consumed after it, so a failed creation leaves it for the next attempt.
 * Both database steps go through the transient retry, and what is thrown on the way ends up in the
 * returned Result.
 */
#include "features/downloads/data/download_creation.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/files/file_system_exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/public/data/repository_ports.h"
#include "features/downloads/data/sqlite_transient_retry.h"
#include "features/downloads/public/domain/services/playlist_context_holder.h"

#include <QCoro/QCoroTask>

#include <QtCore/QRegularExpression>

namespace app::downloads {

using core::AppException;
using core::Result;

namespace {

// Playlist ids stamped by the start use case: "batch_<text>" groups a batch, a "__sel_" suffix
// marks a selection inside a source playlist.
bool isBatchGroupPlaylistId(const QString& id) { return id.startsWith(QLatin1String("batch_")); }
bool isSelectionPlaylistId(const QString& id) { return id.contains(QLatin1String("__sel_")); }
// Gives the part before the marker: "yt_PL1__sel_0123456789abcdef" yields "yt_PL1". This is
// stricter than isSelectionPlaylistId: an id with a shorter or upper-case suffix still counts as a
// selection but has no source id here.
std::optional<QString> sourceIdOfSelectionPlaylist(const QString& id) {
  static const QRegularExpression selection(QStringLiteral("^(yt_.+)__sel_[0-9a-f]{16}$"));
  const QRegularExpressionMatch match = selection.match(id);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1);
}

// The selection marker is tested first, so an id that starts with "batch_" and also contains
// "__sel_" is a playlist selection. An id with neither mark has no kind.
std::optional<QString> playlistKindOf(const QString& playlistId) {
  if (isSelectionPlaylistId(playlistId)) return QStringLiteral("youtube_playlist");
  if (isBatchGroupPlaylistId(playlistId)) return QStringLiteral("batch");
  return std::nullopt;
}

}  // namespace

// These three are used later without a null check. The assertion covers debug builds only;
// transientRetryWait may stay empty.
DownloadCreation::DownloadCreation(Dependencies dependencies) : deps_(std::move(dependencies)) {
  Q_ASSERT(deps_.localDataSource && deps_.vaultAdmission && deps_.playlistContextHolder);
}

DownloadCreation::~DownloadCreation() = default;

QCoro::Task<Result<DownloadEntity>> DownloadCreation::createDownload(CreateDownloadRequest request,
                                                                     DownloadCreationContext context) {
  // The lambda is mutable so that it can move its captures on, which means it can run only once.
  // It is no coroutine itself: createBody takes both values as parameters and keeps them in its
  // own frame across every suspension.
  auto body = [this, request = std::move(request), context = std::move(context)]() mutable {
    return createBody(std::move(request), std::move(context));
  };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<DownloadEntity> DownloadCreation::createBody(CreateDownloadRequest request,
                                                         DownloadCreationContext context) {
  const bool isVault = request.vaultReservationId.has_value();

  // 1. The vault inbox only takes downloads that hold their reservation.
  (co_await deps_.vaultAdmission->validate(request.vaultReservationId, request.savePath)).dataOrThrow();

  // 2. The destination folder.
  auto folder = co_await core::FileUtils::ensureDirectoryExists(request.savePath);
  if (folder.isFailure()) {
    const core::ExceptionPtr error = folder.exceptionOrNull();
    // The cast gives null for any other kind of error, which is then raised unchanged below. Only
    // file system errors are reworded as permission errors.
    if (const auto* fileSystem = dynamic_cast<const core::FileSystemException*>(error.get())) {
      // A vault failure names no path or system detail.
      if (isVault) throw AppException::permission(QStringLiteral("vault_staging_unavailable"));
      throw AppException::permission(QStringLiteral("Cannot access download folder: ") + fileSystem->message(),
                                     request.savePath);
    }
    core::raise(error);
  }

  // 3. The folder must take a new file.
  if (!co_await core::FileUtils::canWriteToDirectory(request.savePath)) {
    // The same code as for a folder that could not be prepared, so the two cases look alike to the
    // caller of a vault download.
    if (isVault) throw AppException::permission(QStringLiteral("vault_staging_unavailable"));
    throw AppException::permission(QStringLiteral("No write permission to download folder"), request.savePath);
  }

  // 4. The playlist the URL was queued under, left in place until the row exists.
  const std::optional<PlaylistContextEntry> entry =
      deps_.playlistContextHolder->peek(request.url, context.playlistContexts.get());
  // Stays empty both without an entry and for an entry whose id carries no mark; the fields below
  // treat the two cases differently.
  const std::optional<QString> playlistKind = entry ? playlistKindOf(entry->playlistId) : std::nullopt;

  // 5. The caller's scopes; a vault download never joins a collection or a user playlist.
  const std::optional<DownloadSourceIdentityScope>& identity = context.sourceIdentity;
  std::optional<LibraryOrganizationScope> organization;
  // Left empty for a vault download, so the four library fields of the row keep their defaults
  // whatever the caller passed.
  if (!isVault) organization = context.libraryOrganization;

  // 6. The row.
  NewDownloadRow row;
  row.url = request.url;
  row.filename = request.filename;
  row.savePath = request.savePath;
  row.initialStatus = request.initialStatus;
  row.platform = request.platform;
  row.downloadMethod = request.downloadMethod;
  row.sourceUrl = request.sourceUrl;
  row.title = request.title;
  row.browserIntentId = request.browserIntentId;
  row.thumbnail = request.thumbnail;
  row.uploader = request.uploader;
  row.duration = request.duration;
  row.viewCount = request.viewCount;
  row.uploadDate = request.uploadDate;
  row.qualityLabel = request.qualityLabel;
  row.chaptersJson = request.chaptersJson;
  row.errorMessage = request.errorMessage;
  row.sectionStartMs = request.sectionStartMs;
  row.sectionEndMs = request.sectionEndMs;
  row.executionPlanJson = request.executionPlanJson;
  if (entry) {
    row.playlistId = entry->playlistId;
    row.playlistTitle = entry->playlistTitle;
    row.playlistIndex = entry->playlistIndex;
  }
  // A given identity decides the kind outright, while the two ids below fall back to the playlist
  // entry one by one. An identity without a source id, queued under
  // "yt_PL1__sel_0123456789abcdef", keeps its own kind but gets "yt_PL1" as its source id.
  row.sourceKind = identity ? std::optional<QString>(identity->sourceKind) : playlistKind;
  if (identity && identity->sourceId) {
    row.sourceId = identity->sourceId;
  } else if (entry) {
    row.sourceId = sourceIdOfSelectionPlaylist(entry->playlistId);
  }
  if (identity && identity->sourceSelectionId) {
    row.sourceSelectionId = identity->sourceSelectionId;
  } else if (entry && playlistKind) {
    // Needs a kind as well as an entry. "batch_7" gives the kind "batch", the selection id
    // "batch_7" and no source id; an unmarked playlist id fills only the playlist fields.
    row.sourceSelectionId = entry->playlistId;
  }
  if (identity) row.sourceCollectionUrl = identity->sourceCollectionUrl;
  if (organization) {
    row.libraryCollectionId = organization->collectionId;
    row.userPlaylistId = organization->userPlaylistId;
    row.newUserPlaylistId = organization->newUserPlaylistId;
    row.newUserPlaylistTitle = organization->newUserPlaylistTitle;
  }
  row.vaultReservationId = request.vaultReservationId;

  std::shared_ptr<DownloadLocalDataSource> source = deps_.localDataSource;
  // Captures the data source and the row by value, because the retry may call this more than once
  // and each attempt has to insert the same row.
  std::function<QCoro::Task<Result<qint64>>()> insert = [source, row]() { return source->insertDownload(row); };
  const qint64 id = (co_await withTransientSqliteRetry<qint64>(QStringLiteral("insert download row"), std::move(insert),
                                                               deps_.transientRetryWait))
                        .dataOrThrow();

  // 7. A later download of the same URL must not inherit the entry.
  if (entry) deps_.playlistContextHolder->consume(request.url, context.playlistContexts.get());

  // 8. Read back what was stored.
  std::function<QCoro::Task<Result<std::optional<database::Download>>>()> read = [source, id]() {
    return source->getDownloadById(id);
  };
  const std::optional<database::Download> created =
      (co_await withTransientSqliteRetry<std::optional<database::Download>>(QStringLiteral("read created download row"),
                                                                            std::move(read), deps_.transientRetryWait))
          .dataOrThrow();
  // The insert has already reported success here, so this is the case of a row that cannot be
  // found again. The playlist entry has been consumed by then.
  if (!created) throw AppException::download(QStringLiteral("Failed to create download"));

  // 9. A vault download's file name stays out of the log.
  if (isVault) {
    core::appLogger.info(
        QStringLiteral("Download created: %1 (Vault target, method: %2)").arg(id).arg(request.downloadMethod));
  } else {
    // The two texts go into one arg call, which replaces both places in a single pass. With
    // chained calls a file name such as "100%3.mp4" would have its "%3" replaced by the method.
    core::appLogger.info(
        QStringLiteral("Download created: %1 - %2 (method: %3)").arg(id).arg(request.filename, request.downloadMethod));
  }
  // Built from the stored row rather than from the request, so it carries what was settled at the
  // insert, such as the id.
  co_return DownloadMapper::toDomain(*created);
}

}  // namespace app::downloads
