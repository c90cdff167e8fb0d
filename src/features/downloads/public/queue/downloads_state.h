#pragma once

// The record the downloads notifier publishes. Immutable: every change makes a new record through
// copyWith. Copying keeps every field that is not given, except the error: a copy without an
// error clears it, so an operation that changes something else and must keep the current error
// passes it along explicitly.

#include "features/downloads/records/download_entity.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

namespace app::downloads {

// Compared only by identity: nothing stores these or depends on their order.
enum class PlaylistSessionPhase { selecting, extracting, queueing, finished };

// The one live record of a batch or playlist run. Its key, title, group id and total are fixed
// at the start; the counters move only while it is active.
struct PlaylistSession {
  struct Changes {
    std::optional<qint64> completed;
    std::optional<qint64> failed;
    std::optional<qint64> skipped;
    std::optional<QSet<qint64>> failureDownloadIds;
    std::optional<PlaylistSessionPhase> phase;
    std::optional<bool> isActive;
  };

  QString playlistId;
  QString title;
  // What the run's downloads carry as their playlist id: "batch_" and the key, or a selection id.
  QString groupId;
  qint64 total = 0;
  // Items started so far.
  qint64 completed = 0;
  qint64 failed = 0;
  qint64 skipped = 0;
  // Downloads of failed items, where known.
  QSet<qint64> failureDownloadIds;
  PlaylistSessionPhase phase = PlaylistSessionPhase::extracting;
  bool isActive = true;

  bool operator==(const PlaylistSession&) const = default;

  PlaylistSession copyWith(Changes changes) const;
};

struct DownloadsState {
  struct Changes {
    std::optional<QList<DownloadEntity>> downloads;
    // Exactly the new error: leaving it out clears the error.
    std::optional<QString> error;
    std::optional<QSet<qint64>> fileMissingIds;
    std::optional<QSet<qint64>> smartBoostedIds;
    std::optional<PlaylistSession> activePlaylist;
    std::optional<QSet<qint64>> waitingForSlotIds;
  };

  QList<DownloadEntity> downloads;
  std::optional<QString> error;
  QSet<qint64> fileMissingIds;
  QSet<qint64> smartBoostedIds;
  std::optional<PlaylistSession> activePlaylist;
  QSet<qint64> waitingForSlotIds;

  bool operator==(const DownloadsState&) const = default;

  DownloadsState copyWith(Changes changes) const;

  // Failed rows a clear-failed action removes: those not waiting for a slot.
  qsizetype clearableFailedCount() const;
  bool isFileMissing(qint64 id) const { return fileMissingIds.contains(id); }
};

}  // namespace app::downloads
