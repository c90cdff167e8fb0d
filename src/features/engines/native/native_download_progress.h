#pragma once

// One reading of a native transfer as the download code sees it, and the daemon's records in the
// form the ownership service works with.

#include <QtCore/QMap>
#include <QtCore/QString>

#include <optional>

namespace app::engines {

struct NativeDownloadProgress {
  qint64 downloadedBytes = 0;
  qint64 totalBytes = 0;  // 0 while the engine does not know it
  // "pending", "downloading", "paused", "completed", "failed", "cancelled" or another engine word,
  // always lower-cased.
  QString status;
  // The reason a failed transfer gave, or the text of a failed poll.
  std::optional<QString> error;

  // From the engine's raw status: "FAILED(\"disk full\")" becomes "failed" with "disk full".
  static NativeDownloadProgress fromRawStatus(qint64 downloadedBytes, const QString& rawStatus, qint64 totalBytes);
  static QString normalizeStatus(const QString& rawStatus);
  static std::optional<QString> failedMessageFromRawStatus(const QString& rawStatus);

  // "completed", "failed" and "cancelled" end a transfer.
  bool isTerminal() const;
  QString toString() const;
  bool operator==(const NativeDownloadProgress&) const = default;
};

struct NativeDownloadDaemonJob {
  QString jobId;
  QString commandId;
  std::optional<QString> browserIntentId;
  QString url;
  QString outputPath;
  QString state;
  qint64 revision = 0;
  qint64 downloadedBytes = 0;
  qint64 totalBytes = 0;
  std::optional<QString> errorCode;
  qint64 updatedAtMs = 0;  // 0 or less: unknown

  QString toString() const;
  bool operator==(const NativeDownloadDaemonJob&) const = default;
};

// The daemon's jobs at one moment. A disconnected projection carries the last known jobs after a
// failed read.
struct NativeDownloadDaemonProjection {
  bool connected = false;
  QMap<QString, NativeDownloadDaemonJob> jobs;
  qint64 lastSequence = 0;

  static NativeDownloadDaemonProjection disconnected(QMap<QString, NativeDownloadDaemonJob> jobs = {},
                                                     qint64 lastSequence = 0);
  bool operator==(const NativeDownloadDaemonProjection&) const = default;
};

struct NativeDownloadDaemonCommandOutcome {
  qint64 revision = 0;  // the job's revision after the command

  QString toString() const;
  bool operator==(const NativeDownloadDaemonCommandOutcome&) const = default;
};

struct NativeDownloadDaemonCreateOutcome {
  NativeDownloadDaemonJob job;

  QString toString() const;
  bool operator==(const NativeDownloadDaemonCreateOutcome&) const = default;
};

}  // namespace app::engines
