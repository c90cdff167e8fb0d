#pragma once

// What the downloads list shows and in which order, as plain functions: the host's downloads less
// the staged deletions, grouped into entries, with the playlist executions appended, reordered so
// each entry stands where its first visible download stands, and the provisional entries of the
// work that has no download yet put in front. The list model applies the result.

#include "core/config/brand_config.h"
#include "features/download_views/list/download_filter.h"
#include "features/download_views/list/download_list_items.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::downloads {
struct ExtractionState;
}

namespace app::download_views {


// The host's switches for one build of the list.
struct DownloadsListOptions {
  // "grid" draws the grid; "compact" asks for compact rows; anything else draws the list.
  QString viewMode = QStringLiteral("list");
  // Ready-made entries: no grouping, executions, provisional entries or reordering then.
  std::optional<QList<DownloadListItem>> items;
  bool showEmptyState = true;
  bool includeProvisionalWork = false;
  bool includePlaylistExecutions = false;
  bool includeUserPlaylistMemberships = false;
  bool groupSourcePlaylists = false;
  QString executionSearchQuery;
  SortOption executionSortOption = SortOption::dateNewest;
  // Whether the host gave the move actions of a user playlist.
  bool canMoveUp = false;
  bool canMoveDown = false;
};

// What the list observes besides the host's downloads. The pointers refer to values the caller
// keeps alive for as long as the entries built from them; none reads as empty.
struct DownloadsListObserved {
  QSet<qint64> stagedDeletionIds;
  std::shared_ptr<const downloads::PlaylistSession> activePlaylist;
  const downloads::ExtractionState* extraction = nullptr;
  const QList<executions::PlaylistExecutionSession>* executions = nullptr;
  const QHash<QString, executions::PlaylistExecutionHistorySummary>* executionSummaries = nullptr;
  // The full download list of the downloads state; execution entries take their downloads here.
  const QList<downloads::DownloadEntity>* allDownloads = nullptr;
  QList<downloads::UserPlaylistMembership> memberships;
  // The group keys of the records the downloads point into, when known.
  const DownloadGroupKeyIndex* groupKeys = nullptr;
};

// Executions whose summary counts a recovering item or one that checks a live stream.
QSet<QString> executionOwnedItemRowIds(const QHash<QString, executions::PlaylistExecutionHistorySummary>& summaries);

// An empty (trimmed) query, or an execution with visible downloads, matches; otherwise any of the
// session's and summary's texts containing the query, case-insensitively.
bool matchesExecutionSearch(const executions::PlaylistExecutionSession& session,
                            const executions::PlaylistExecutionHistorySummary* summary, bool hasVisibleDownloads,
                            const QString& query);

// "completed_with_errors" and "needs_attention" for those two states, else the state's name.
QString executionStateSortKey(executions::PlaylistExecutionState state);
// A new list in the order of `option`; equal keys keep their input order.
QList<const executions::PlaylistExecutionSession*> sortExecutions(
    QList<const executions::PlaylistExecutionSession*> sessions, SortOption option);

// Each entry stands where its first visible download stands; a session entry without downloads
// and a running execution without downloads come first, entries without any visible download
// last, equal ranks in their previous order. Fewer than two entries or no visible download: as is.
QList<DownloadListItem> sortByVisibleDownloadOrder(const QList<DownloadListItem>& entries,
                                                  const QList<DownloadRef>& visibleDownloads);

// The extraction entry, then the session entry, in front of `entries`, where they apply.
QList<DownloadListItem> withProvisionalEntries(QList<DownloadListItem> entries,
                                               const QList<DownloadRef>& visibleDownloads,
                                               const DownloadsListOptions& options,
                                               const DownloadsListObserved& observed);

// The entries of one build.
QList<DownloadListItem> composeDownloadsListEntries(const QList<DownloadRef>& downloads,
                                                    const DownloadsListOptions& options,
                                                    const DownloadsListObserved& observed);

// Whether the download at `downloadId` in the host's `downloads` may move by `delta` (-1 up, +1
// down); `actionGiven` says whether the host gave that move.
bool canMovePlaylistItem(const QList<DownloadRef>& downloads, qint64 downloadId, int delta, bool actionGiven);

// 8 of padding each side, cells of at least 200 with 12 between them.
int downloadsGridColumnCount(double width);
bool downloadsListShowsGrid(const QString& viewMode);
// Compact rows in the brands that have them.
bool downloadsListUsesCompactRows(core::Brand brand, const QString& viewMode);

}  // namespace app::download_views
