#pragma once

// The journal of failed YouTube process attempts kept in a download's temporary directory. A later
// attempt, the start-up reconciliation and the retry path read it to decide whether partial data
// may be continued, restored from checkpoints, refreshed with a new stream locator or handed to the
// HLS fallback. Appends are staged under ".write-<index>" and renamed over the receipt, so a crash
// leaves either the old or the new receipt plus a staging file that the next read judges.

#include "features/engines/youtube/youtube_download_identity.h"

#include <QCoro/QCoroTask>
#include <QtCore/QList>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace app::engines {

// One checkpoint copy of one working partial file; both paths are relative to the temporary
// directory.
class YouTubeRecoveryCheckpointEntry final {
 public:
  YouTubeRecoveryCheckpointEntry(QString workingRelativePath, QString checkpointRelativePath, qint64 checkpointBytes);

  const QString& workingRelativePath() const { return workingRelativePath_; }
  const QString& checkpointRelativePath() const { return checkpointRelativePath_; }
  qint64 checkpointBytes() const { return checkpointBytes_; }

  // Both paths safe and relative, the checkpoint named after the working file, at least one byte.
  bool isValid() const;

  nlohmann::ordered_json toJson() const;
  static std::optional<YouTubeRecoveryCheckpointEntry> tryFromJson(const nlohmann::ordered_json& value);

  friend bool operator==(const YouTubeRecoveryCheckpointEntry&, const YouTubeRecoveryCheckpointEntry&) = default;

 private:
  QString workingRelativePath_;
  QString checkpointRelativePath_;
  qint64 checkpointBytes_ = 0;
};

// Not empty, not absolute, no NUL, and not leading out of its root once "." and ".." are folded.
bool isSafeRelativePath(const QString& path);

// One recorded process attempt that ended without completing.
class YouTubeRecoveryAttemptReceipt final {
 public:
  static constexpr int kMaxCheckpoints = 64;

  YouTubeRecoveryAttemptReceipt(qint64 processAttemptIndex, QString authMode, qint64 policyRevision,
                                QString executionKey, QString engineRevision, qint64 partialBytes,
                                YouTubeDownloadIdentity identity, QList<YouTubeRecoveryCheckpointEntry> checkpoints,
                                std::optional<bool> locatorRefreshEligible,
                                QString transport = QStringLiteral("direct"));

  qint64 processAttemptIndex() const { return processAttemptIndex_; }
  // "anonymous" or "authenticated".
  const QString& authMode() const { return authMode_; }
  qint64 policyRevision() const { return policyRevision_; }
  const QString& executionKey() const { return executionKey_; }
  const QString& engineRevision() const { return engineRevision_; }
  qint64 partialBytes() const { return partialBytes_; }
  const YouTubeDownloadIdentity& identity() const { return identity_; }
  // "direct" or "hls".
  const QString& transport() const { return transport_; }
  const QList<YouTubeRecoveryCheckpointEntry>& checkpoints() const { return checkpoints_; }
  const std::optional<bool>& locatorRefreshEligible() const { return locatorRefreshEligible_; }

  nlohmann::ordered_json toJson() const;
  static std::optional<YouTubeRecoveryAttemptReceipt> tryFromJson(const nlohmann::ordered_json& value);

  // Same compact JSON text: every field, the identity and the checkpoint entries.
  bool isSameAttempt(const YouTubeRecoveryAttemptReceipt& other) const;
  friend bool operator==(const YouTubeRecoveryAttemptReceipt& a, const YouTubeRecoveryAttemptReceipt& b) {
    return a.isSameAttempt(b);
  }

 private:
  qint64 processAttemptIndex_;
  QString authMode_;
  qint64 policyRevision_;
  QString executionKey_;
  QString engineRevision_;
  qint64 partialBytes_;
  YouTubeDownloadIdentity identity_;
  QList<YouTubeRecoveryCheckpointEntry> checkpoints_;
  std::optional<bool> locatorRefreshEligible_;
  QString transport_;
};

class YouTubeRecoveryReceipt final {
 public:
  static constexpr int kMaxAttempts = 8;
  static constexpr qint64 kMaxFileBytes = 524'288;
  static constexpr int kSchemaVersion = 1;
  // At most this many direct attempts of one auth mode may precede a locator refresh.
  static constexpr int kMaxDirectAttemptsForRefresh = 4;

  static QString fileName();           // ".youtube-recovery-receipt.json"
  static QString stagingFilePrefix();  // ".youtube-recovery-receipt.json.write-"

  YouTubeRecoveryReceipt(qint64 operationId, QString recoveryChainId, QString tempDirectory,
                         QList<YouTubeRecoveryAttemptReceipt> attempts);

  qint64 operationId() const { return operationId_; }
  const QString& recoveryChainId() const { return recoveryChainId_; }
  const QString& tempDirectory() const { return tempDirectory_; }
  const QList<YouTubeRecoveryAttemptReceipt>& attempts() const { return attempts_; }

  nlohmann::ordered_json toJson() const;

  bool hasFailedHlsFallback() const;
  // Recorded attempts of that auth mode over the direct transport.
  int failedAttemptsForAuthMode(const QString& authMode) const;
  int locatorRefreshesUsedForAuthMode(const QString& authMode) const;
  bool canRefreshLocatorForAuthMode(const QString& authMode) const;

  // The directory's current receipt, rolling an interrupted append forward or discarding it.
  // Nothing when there is none or when what is on disk cannot be trusted.
  static QCoro::Task<std::optional<YouTubeRecoveryReceipt>> read(QString directory);

  // The receipt that holds `attempt`, or nothing when it was not recorded. An unreadable receipt
  // is never overwritten.
  static QCoro::Task<std::optional<YouTubeRecoveryReceipt>> appendAttemptAtomic(
      QString directory, qint64 operationId, QString recoveryChainId, YouTubeRecoveryAttemptReceipt attempt);

  friend bool operator==(const YouTubeRecoveryReceipt&, const YouTubeRecoveryReceipt&) = default;

 private:
  qint64 operationId_;
  QString recoveryChainId_;
  QString tempDirectory_;
  QList<YouTubeRecoveryAttemptReceipt> attempts_;
};

}  // namespace app::engines
