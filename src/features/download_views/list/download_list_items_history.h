#pragma once

// Entries of a download history page and what the list builds from them. The history page itself
// is loaded elsewhere; these records are what the list reads of it: its kind, its one
// representative download, its group id and title, and the counts of a grouped entry.

#include "features/download_views/list/download_list_items.h"
#include "features/downloads/records/download_entity.h"
#include "features/executions/public/domain/playlist_execution_records.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::download_views {

enum class DownloadHistoryEntryKind { download, sourceGroup, tiktokPost, imageGroup, execution };

// The counts of a grouped history entry.
struct DownloadHistoryEntrySummary {
  qint64 outputCount = 0;
  qint64 pendingCount = 0;
  qint64 activeCount = 0;
  qint64 pausedOrWaitingCount = 0;
  qint64 completedCount = 0;
  qint64 failedCount = 0;
  qint64 cancelledCount = 0;
  // Present only when above 0: "mp4", "mp3", "jpg".
  QList<std::pair<QString, qint64>> formatCounts;
  bool canPauseMembers = false;
  std::optional<QString> platform;
  std::optional<QString> sourceUrl;
  // Downloaded over total bytes, 0..1; none without a total.
  std::optional<double> transferProgress;

  bool operator==(const DownloadHistoryEntrySummary&) const = default;
};

struct DownloadHistoryEntry {
  DownloadHistoryEntryKind kind = DownloadHistoryEntryKind::download;
  // Present for every kind but execution.
  std::optional<downloads::DownloadEntity> download;
  // Group kinds.
  QString groupId;
  std::optional<QString> title;
  QDateTime sortDate;
  std::optional<DownloadHistoryEntrySummary> summary;
  // Execution entries.
  std::optional<executions::PlaylistExecutionSession> executionSession;
  std::optional<executions::PlaylistExecutionHistorySummary> executionSummary;
};

// One entry per history entry, in entry order; the entries refer into `entries`.
QList<DownloadListItem> buildPagedDownloadListItems(const QList<DownloadHistoryEntry>& entries);
// The download of every entry that has one, in entry order.
QList<downloads::DownloadEntity> downloadsFromHistoryEntries(const QList<DownloadHistoryEntry>& entries);
// The downloads the list shows as singles: plain download entries, and TikTok and image groups
// of exactly one output.
QList<downloads::DownloadEntity> selectableDownloadsFromHistoryEntries(const QList<DownloadHistoryEntry>& entries);

}  // namespace app::download_views
