/*
 * Turns stored download rows into the entities the feature works with, in this direction only and
 * without reading the database. Nearly every column is copied as it is; the status and the
 * download method are translated into their own types.
 */
#include "features/downloads/public/data/download_mapper.h"

namespace app::downloads {

// A column added to the row does not reach the entity until it is copied here, and the compiler
// does not report the gap.
DownloadEntity DownloadMapper::toDomain(const database::Download& row) {
  DownloadEntity entity;
  entity.id = row.id;
  entity.url = row.url;
  entity.filename = row.filename;
  entity.savePath = row.savePath;
  // The reverse of name(status), with which the data source writes this column.
  entity.status = DownloadStatuses::fromDbString(row.status);
  entity.totalBytes = row.totalBytes;
  entity.downloadedBytes = row.downloadedBytes;
  entity.speed = row.speed;
  entity.thumbnail = row.thumbnail;
  entity.localThumbnailPath = row.localThumbnailPath;
  entity.platform = row.platform;
  entity.createdAt = row.createdAt;
  entity.updatedAt = row.updatedAt;
  entity.errorMessage = row.errorMessage;
  entity.retryCount = row.retryCount;
  entity.title = row.title;
  entity.description = row.description;
  entity.uploader = row.uploader;
  entity.duration = row.duration;
  entity.viewCount = row.viewCount;
  entity.uploadDate = row.uploadDate;
  // Called downloadMethod in the row and engine in the entity, so a search for one name misses the
  // other.
  entity.engine = downloadEngineOf(row.downloadMethod);
  entity.qualityLabel = row.qualityLabel;
  entity.chaptersJson = row.chaptersJson;
  entity.userNote = row.userNote;
  entity.isWatched = row.isWatched;
  entity.scheduledAt = row.scheduledAt;
  entity.queuePosition = row.queuePosition;
  entity.sourceUrl = row.sourceUrl;
  entity.priority = row.priority;
  entity.recurrenceRuleJson = row.recurrenceRuleJson;
  entity.tempDirPath = row.tempDirPath;
  entity.playlistId = row.playlistId;
  entity.playlistTitle = row.playlistTitle;
  entity.playlistIndex = row.playlistIndex;
  entity.sectionStartMs = row.sectionStartMs;
  entity.sectionEndMs = row.sectionEndMs;
  entity.browserIntentId = row.browserIntentId;
  entity.executionPlanJson = row.executionPlanJson;
  entity.sourceKind = row.sourceKind;
  entity.sourceId = row.sourceId;
  entity.sourceSelectionId = row.sourceSelectionId;
  entity.sourceCollectionUrl = row.sourceCollectionUrl;
  return entity;
}

// No row gives no entity, which lets a caller tell a missing download from a stored one.
std::optional<DownloadEntity> DownloadMapper::toDomainIfStored(const std::optional<database::Download>& row) {
  if (!row) return std::nullopt;
  return toDomain(*row);
}

// Keeps the order of rows, and with it the sorting done by the query.
QList<DownloadEntity> DownloadMapper::toDomainList(const std::vector<database::Download>& rows) {
  QList<DownloadEntity> entities;
  entities.reserve(static_cast<qsizetype>(rows.size()));
  for (const database::Download& row : rows) entities.append(toDomain(row));
  return entities;
}

}  // namespace app::downloads
