#pragma once

// The record the downloads notifier publishes. Immutable: every change makes a new record through
// copyWith. Copying keeps every field that is not given, except the error: a copy without an
// error clears it, so an operation that changes something else and must keep the current error
// passes it along explicitly.

#include "features/downloads/domain/download_entity.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

namespace app::downloads {

enum class PlaylistSessionPhase { adding, downloading, finished };

// The one live record of a batch or playlist run.
struct PlaylistSession {
  QString playlistId;
  QString groupId;
  QString title;
  qint64 total = 0;
  qint64 completed = 0;
  qint64 failed = 0;
  qint64 skipped = 0;
  PlaylistSessionPhase phase = PlaylistSessionPhase::adding;
  bool active = true;

  bool operator==(const PlaylistSession&) const = default;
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
