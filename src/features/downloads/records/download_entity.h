#pragma once

// One download as the app works on it: a row of the downloads table after mapping. Immutable;
// changes produce new records through copyWith. The derived properties decide which actions the
// lists, the queue and the notifications offer.

#include "core/utils/boxed_text.h"
#include "core/utils/optional_int64.h"
#include "core/utils/optional_text.h"
#include "features/downloads/records/download_engine.h"
#include "features/downloads/records/download_status.h"
#include "features/downloads/records/recurrence_rule.h"
#include "features/downloads/records/video_info.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <cstddef>
#include <optional>

namespace app::downloads {

struct DownloadEntityChanges;

// Equality, hash and the diagnostic text walk the fields in the order the list in
// download_entity.cpp gives, which is part of the contract; the declarations keep the small fields
// together, as a list holds tens of thousands of records.
struct DownloadEntity {
  qint64 id = 0;
  QString url;
  QString filename;
  QString savePath;
  DownloadStatus status = DownloadStatus::pending;
  DownloadEngine engine = DownloadEngine::unknown;
  bool isWatched = false;
  qint64 totalBytes = 0;  // below 1: no size was reported
  qint64 downloadedBytes = 0;
  qint64 speed = 0;
  core::OptionalText thumbnail;
  core::BoxedText localThumbnailPath;
  QString platform;
  QDateTime createdAt;
  QDateTime updatedAt;
  // "<code name>:<detail>" (or a plain text written by older paths).
  core::BoxedText errorMessage;
  qint64 retryCount = 0;
  core::OptionalText title;
  core::BoxedText description;
  core::OptionalText uploader;
  core::OptionalInt64 duration;  // whole seconds
  core::OptionalInt64 viewCount;
  core::BoxedText uploadDate;
  core::OptionalText qualityLabel;
  core::BoxedText chaptersJson;
  QString userNote;
  std::optional<QDateTime> scheduledAt;
  core::OptionalInt64 queuePosition;
  // The page the media address was captured from, when that is not `url` itself.
  QString sourceUrl;
  qint64 priority = 0;  // -1 low, 0 normal, 1 high
  core::BoxedText recurrenceRuleJson;
  core::OptionalText tempDirPath;
  core::BoxedText playlistId;
  core::BoxedText playlistTitle;
  core::OptionalInt64 playlistIndex;
  core::OptionalInt64 sectionStartMs;
  core::OptionalInt64 sectionEndMs;
  core::BoxedText browserIntentId;
  core::BoxedText executionPlanJson;
  core::BoxedText sourceKind;
  core::BoxedText sourceId;
  core::BoxedText sourceSelectionId;
  core::BoxedText sourceCollectionUrl;

  // Date-times compare by instant and zone.
  friend bool operator==(const DownloadEntity& a, const DownloadEntity& b);
  std::size_t hash() const;
  QString toString() const;

  DownloadEntity copyWith(const DownloadEntityChanges& changes) const;

  // Derived properties; none throws.

  // downloading, pending or one of the post-processing steps (queued is not active here).
  bool isActive() const;
  bool canPause() const;
  bool canResume() const;
  bool canCancel() const;
  bool canRetry() const;
  bool canDelete() const;
  // Whether the user may end a live recording and keep what was recorded.
  bool canStopAndSaveLiveRecording() const;
  bool isOneShotBrowserPost() const;
  bool isYtdlpDownload() const;
  bool isGalleryDlDownload() const;
  // A failed gallery-dl download whose (version 1) plan limits the run to chosen browser items.
  bool isPartialBrowserGalleryRetry() const;
  // 0..1; 0 without a known size.
  double progress() const;
  double progressPercentage() const;
  // "m:ss" or "h:mm:ss"; nothing without a positive duration.
  std::optional<QString> formattedDuration() const;
  QString displayTitle() const;
  QString filenameWithoutExtension() const;
  // ".mp4" (lower case), or empty.
  QString fileExtension() const;
  std::optional<QString> preferredThumbnail() const;
  // Decoded from chaptersJson; empty for anything unreadable.
  QList<ChapterInfo> chapters() const;
  bool hasChapters() const;
  std::optional<QString> errorDetail() const;
  std::optional<RecurrenceRule> recurrenceRule() const;
  QString browserUrl() const;
};

// Required and defaulted fields: not given keeps the value. Optional fields (Clearable): not
// given keeps the value, std::nullopt clears it.
struct DownloadEntityChanges {
  std::optional<qint64> id;
  std::optional<QString> url;
  std::optional<QString> filename;
  std::optional<QString> savePath;
  std::optional<DownloadStatus> status;
  std::optional<qint64> totalBytes;
  std::optional<qint64> downloadedBytes;
  std::optional<qint64> speed;
  settings::Clearable<QString> thumbnail;
  settings::Clearable<QString> localThumbnailPath;
  std::optional<QString> platform;
  std::optional<QDateTime> createdAt;
  std::optional<QDateTime> updatedAt;
  settings::Clearable<QString> errorMessage;
  std::optional<qint64> retryCount;
  settings::Clearable<QString> title;
  settings::Clearable<QString> description;
  settings::Clearable<QString> uploader;
  settings::Clearable<qint64> duration;
  settings::Clearable<qint64> viewCount;
  settings::Clearable<QString> uploadDate;
  std::optional<DownloadEngine> engine;
  settings::Clearable<QString> qualityLabel;
  settings::Clearable<QString> chaptersJson;
  std::optional<QString> userNote;
  std::optional<bool> isWatched;
  settings::Clearable<QDateTime> scheduledAt;
  settings::Clearable<qint64> queuePosition;
  std::optional<QString> sourceUrl;
  std::optional<qint64> priority;
  settings::Clearable<QString> recurrenceRuleJson;
  settings::Clearable<QString> tempDirPath;
  settings::Clearable<QString> playlistId;
  settings::Clearable<QString> playlistTitle;
  settings::Clearable<qint64> playlistIndex;
  settings::Clearable<qint64> sectionStartMs;
  settings::Clearable<qint64> sectionEndMs;
  settings::Clearable<QString> browserIntentId;
  settings::Clearable<QString> executionPlanJson;
  settings::Clearable<QString> sourceKind;
  settings::Clearable<QString> sourceId;
  settings::Clearable<QString> sourceSelectionId;
  settings::Clearable<QString> sourceCollectionUrl;
};

}  // namespace app::downloads
