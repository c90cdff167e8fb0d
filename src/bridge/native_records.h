#pragma once

// The records the native core answers with, as the application holds them.

#include "native/wire_codec.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <cstdint>
#include <optional>

namespace app::bridge {

struct DownloadProgressDto {
  QString transferId;
  quint64 downloadedBytes = 0;
  quint64 totalBytes = 0;  // 0 while unknown
  // "pending", "downloading", "paused", "completed", "cancelled", "failed" or
  // "failed(<message as a JSON text>)"
  QString status;

  bool operator==(const DownloadProgressDto&) const = default;
};

struct YtDlpProgressDto {
  double progress = 0.0;  // percent
  std::optional<quint64> downloadedBytes;
  std::optional<quint64> totalBytes;
  std::optional<double> speed;  // bytes per second
  std::optional<quint64> etaSeconds;
  QString status;  // "downloading", "postprocessing", "finished" or "error"

  bool operator==(const YtDlpProgressDto&) const = default;
};

struct DownloadDaemonJobDto {
  QString jobId;
  QString commandId;
  std::optional<QString> browserIntentId;
  QString url;
  QString outputPath;
  // "queued", "transferring", "paused", "waitingForNetwork", "verifying", "finalizing",
  // "completed", "failed", "cancelling", "cancelled", "removing" or "removed"
  QString state;
  qint64 revision = 0;
  qint32 priority = 50;
  quint64 downloadedBytes = 0;
  quint64 totalBytes = 0;
  std::optional<QString> errorMessage;
  qint64 createdAtMs = 0;
  qint64 updatedAtMs = 0;  // below 1: unknown

  bool operator==(const DownloadDaemonJobDto&) const = default;
};

struct DownloadDaemonEventDto {
  qint64 sequence = 0;
  QString jobId;
  QString kind;  // the job's new state, "progress" or "priority"
  qint64 atMs = 0;
  quint64 downloadedBytes = 0;
  quint64 totalBytes = 0;

  bool operator==(const DownloadDaemonEventDto&) const = default;
};

struct DownloadDaemonSnapshotDto {
  QList<DownloadDaemonJobDto> jobs;
  QList<DownloadDaemonEventDto> events;
  qint64 latestSequence = 0;
  // Events after the asked sequence fell out of the daemon's window: rely on `jobs`.
  bool eventsTruncated = false;

  bool operator==(const DownloadDaemonSnapshotDto&) const = default;
};

struct DownloadDaemonCommandDto {
  QString commandId;
  QString jobId;
  QString state;
  qint64 revision = 0;  // the job's revision after the command
  bool changed = false;

  bool operator==(const DownloadDaemonCommandDto&) const = default;
};

struct DownloadDaemonCreateJobDto {
  DownloadDaemonJobDto job;
  bool created = false;  // false: the command id had created this job before

  bool operator==(const DownloadDaemonCreateJobDto&) const = default;
};

// Readers of the records in their wire order. A reader that runs out of bytes or meets malformed
// UTF-8 leaves `reader.ok()` false.
namespace wire {
DownloadProgressDto readDownloadProgress(native::wire::Reader& reader);
std::optional<YtDlpProgressDto> readOptionalYtDlpProgress(native::wire::Reader& reader);
DownloadDaemonJobDto readDaemonJob(native::wire::Reader& reader);
DownloadDaemonEventDto readDaemonEvent(native::wire::Reader& reader);
DownloadDaemonSnapshotDto readDaemonSnapshot(native::wire::Reader& reader);
DownloadDaemonCommandDto readDaemonCommand(native::wire::Reader& reader);
DownloadDaemonCreateJobDto readDaemonCreateJob(native::wire::Reader& reader);
}  // namespace wire

}  // namespace app::bridge
