#pragma once

// The small enumerations that travel with a download record: its lifecycle status, its priority,
// what happens after it finishes and who asked for a retry.

#include "features/settings/public/domain/preference_enums.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <cstdint>
#include <optional>

namespace app::downloads {

// Stored by name in downloads.status; the names and their order must not change.
enum class DownloadStatus : std::uint8_t {
  pending,
  queued,
  downloading,
  postProcessing,
  merging,
  remuxing,
  converting,
  paused,
  completed,
  failed,
  cancelled,
  waitingForNetwork,
};

struct DownloadStatuses final {
  DownloadStatuses() = delete;
  // Every value in declaration order.
  static const QList<DownloadStatus>& values();
  // The status named exactly (case-sensitive) by `text`; any other text reads as pending, so a
  // row with an unknown status is treated as a fresh download rather than rejected.
  static DownloadStatus fromDbString(const QString& text);
};

// The stored name ("postProcessing").
QString name(DownloadStatus status);
// "DownloadStatus.postProcessing", for logs.
QString toString(DownloadStatus status);
// True for pending through converting (queued included; the record's own isActive differs).
bool isActive(DownloadStatus status);
// postProcessing, merging, remuxing or converting: the output step after the transfer.
bool isProcessing(DownloadStatus status);
// downloading or one of the output steps: what a group counts as "downloading" (queued is not).
bool isTransferringOrProcessing(DownloadStatus status);
// "downloadStatus.<name>", except downloading, which shows "downloadStatus.active".
QString displayLabelKey(DownloadStatus status);
QString displayLabel(DownloadStatus status);
// "1080p" of "1080p (mp4)"; none for blank, browser and "best available" labels.
std::optional<QString> displayQualityLabel(const std::optional<QString>& quality);

enum class DownloadPriority { low, normal, high };

// The integer kept in downloads.priority: -1, 0 or 1.
int priorityValue(DownloadPriority priority);
// 1 is high, -1 is low, anything else normal.
DownloadPriority priorityFromValue(qint64 value);
QString name(DownloadPriority priority);
QString displayLabelKey(DownloadPriority priority);
QString displayLabel(DownloadPriority priority);

// A user setting (stored by name by the settings); the record does not carry it.
using PostDownloadAction = settings::PostDownloadAction;

// Who asked for a retry. `auto_` is named "auto".
enum class RetrySource { auto_, bulk, card, fixNotification, row };

QString name(RetrySource source);
// The name sent with retry telemetry: "fix_notification" for fixNotification, else the name.
QString telemetryName(RetrySource source);

}  // namespace app::downloads
