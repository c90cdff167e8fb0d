#pragma once

// The disk figures of a start: how much of the media is asked for, how many bytes the finished
// file takes in the save folder and how many the working copy needs in the engine's workspace,
// the text that tells the user about a shortfall, and the notice for save folders inside a
// cloud-sync folder. Pure; durations are whole milliseconds.

#include "features/downloads/records/chapter_range.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::downloads {

struct Quality;

struct StartDiskEstimate final {
  StartDiskEstimate() = delete;

  // The requested length: a section's, the merged chapter ranges' (overlaps count once), or the
  // full duration. Times are clamped to the media.
  static std::optional<qint64> requestedDurationMs(std::optional<qint64> sectionEndMs,
                                                   std::optional<qint64> sectionStartMs,
                                                   const std::optional<QList<ChapterRange>>& chapterRanges,
                                                   std::optional<qint64> fullDurationMs);
  // Bytes of the finished file: the known size (scaled to a part), or the bit rate over the
  // requested time when that is larger, plus 32,000 bytes a second of audio still to come for a
  // video-only yt-dlp stream.
  static qint64 estimatedMediaBytes(const Quality& quality, std::optional<qint64> requestedMs, bool isPartial,
                                    std::optional<qint64> fullDurationMs);
  // Bytes of the workspace: twice the estimate for yt-dlp (streams and the merged copy).
  static qint64 requiredDiskBytesForSelection(const Quality& quality, std::optional<qint64> requestedMs,
                                              bool isPartial, std::optional<qint64> fullDurationMs);
  // The localised shortfall text naming the disk of the save folder, of the workspace, or of
  // both; one disk that holds both is named once, by the save folder, with the larger need.
  static QString diskSpaceFailureMessage(std::optional<qint64> saveAvailable, qint64 saveRequired, bool saveShort,
                                         const QString& savePath, const QString& tempPath,
                                         std::optional<qint64> tempAvailable, qint64 tempRequired, bool tempShort,
                                         bool sameDisk = false);
  // The absolute, cleaned folder path, the home folder written as "~".
  static QString diskLocationLabel(const QString& path);
  // "Dropbox", "OneDrive", "Google Drive", "iCloud Drive", "MEGA" or "Box" for a path inside one.
  static std::optional<QString> detectCloudSyncFolder(const QString& path);
};

}  // namespace app::downloads
