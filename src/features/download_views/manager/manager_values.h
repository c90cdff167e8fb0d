#pragma once

// The download manager's decisions as plain functions over plain values: which downloads,
// playlists and post it shows, what its tabs, filter toggle, sort menu, search field and filter
// panel rows show, and how the selection and the playlist order change. The region calls them on
// every refresh; tests reach them without a window.

#include "core/config/brand_config.h"
#include "core/platform/video_platform.h"
#include "features/download_views/list/download_filter.h"
#include "features/downloads/public/queue/playlist_library.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <vector>

namespace app::download_views::history {
struct DownloadHistoryEntry;
}

namespace app::download_views::manager {

enum class DownloadManagerView { history, playlist };

// The scope tabs, in index order.
enum class DownloadHistoryQuickScope { all, active, needsAttention };

DownloadStatusSet quickScopeStatuses(DownloadHistoryQuickScope scope);
// The scope whose set equals the status filter exactly; none for any other set.
std::optional<DownloadHistoryQuickScope> quickScopeOf(const DownloadStatusSet& statuses);
// Set equality.
bool sameStatusSet(const DownloadStatusSet& statuses, const DownloadStatusSet& reference);

// ---- filter toggle, sort menu, search field ----

// The count shown on the filter toggle; the search text and the watch filter are not counted.
int activeFilterCount(const FilterState& filter, const core::BrandConfig& brand);

// The seven options the sort menu offers, in menu order.
const QList<SortOption>& offeredSortOptions();
// The option the menu and its trigger show: always the stored one, so that the menu never claims
// an order the list does not have.
SortOption shownSortOption(SortOption stored);
// The menu's entries: the seven offered options, and after them the stored one when the menu does
// not offer it.
QList<SortOption> sortMenuOptions(SortOption stored);
// The short text of a display name: after its last ":", else inside its first parentheses, else
// the whole name.
QString sortLabelFromDisplayName(const QString& displayName);
QString sortLabel(SortOption option);

struct SearchFieldLook {
  // A text key.
  QString placeholderKey;
  bool staysExpanded = false;
  int expandedWidth = 320;
  // Also the collapsed width.
  int height = 38;
};
SearchFieldLook searchFieldLook(const FilterState& filter, bool playlistRoot, const core::BrandConfig& brand);
bool shouldPreserveDownloadSearchInOverflow(const FilterState& filter, bool searchFocused, bool playlistRoot,
                                            const core::BrandConfig& brand);
// The height of the toolbar controls.
int brandControlSize(const core::BrandConfig& brand);

// ---- tabs ----

struct ManagerTab {
  // A text key.
  QString labelKey;
  // Shown as a badge above 0 (list tabs only).
  qint64 count = 0;
  bool selected = false;
  // The list tab it selects; none for the playlist tab and the downloads tab of the scope tabs.
  std::optional<FilterTab> tab;
  std::optional<DownloadHistoryQuickScope> scope;
  bool operator==(const ManagerTab&) const = default;
};
// The tab row: four list tabs, or three scope tabs or the one downloads tab where the brand has scope tabs.
// `counts` lacking `all` counts the live downloads; other missing entries count 0.
QList<ManagerTab> managerTabs(const FilterState& filter, bool isPlaylistView,
                              const QList<std::pair<FilterTab, qint64>>& counts, qint64 liveDownloads,
                              const core::BrandConfig& brand);

// ---- visible items ----

// The watch fraction of a download id (0..1), none without one.
using WatchFractionOf = std::function<std::optional<double>(qint64 id)>;

bool passesWatchFilter(const downloads::DownloadEntity& download, WatchFilter filter, const WatchFractionOf& fractionOf);

// The filtered list as it is without an opened item; an opened user or source playlist's own
// downloads that are in the filtered list, in its order; an opened batch group's downloads that
// pass the search, platform, status, date and watch tests, in its order.
QList<downloads::DownloadEntity> visibleDownloadsForManager(const QList<downloads::DownloadEntity>& filteredDownloads,
                                                 const FilterState& filter,
                                                 const std::optional<downloads::PlaylistLibraryItem>& selectedPlaylist,
                                                 const WatchFractionOf& fractionOf,
                                                 const QDateTime& now = QDateTime::currentDateTime());
// A copy of the item with its downloads that pass the filters, or none when it is hidden.
std::optional<downloads::PlaylistLibraryItem> filteredPlaylistForManager(const downloads::PlaylistLibraryItem& item,
                                                              const FilterState& filter,
                                                              const WatchFractionOf& fractionOf,
                                                              const QDateTime& now = QDateTime::currentDateTime());
QList<downloads::PlaylistLibraryItem> visiblePlaylistsForManager(const QList<downloads::PlaylistLibraryItem>& playlists,
                                                      const FilterState& filter, const WatchFractionOf& fractionOf,
                                                      const QDateTime& now = QDateTime::currentDateTime());

// An opened TikTok post: its downloads and title.
struct ManagerPost {
  QString postId;
  QString title;
  QList<downloads::DownloadEntity> downloads;
  bool operator==(const ManagerPost&) const = default;
};
// The post's downloads among `downloads`, else the one download of its history entry; none when
// neither has any (the caller then closes the post after the frame).
std::optional<ManagerPost> resolveTikTokPost(const QString& postId, const QList<downloads::DownloadEntity>& downloads,
                                             const QList<history::DownloadHistoryEntry>* historyEntries);
// The first item with the key; none when no item has it.
std::optional<downloads::PlaylistLibraryItem> playlistWithKey(const QList<downloads::PlaylistLibraryItem>& playlists, const QString& key);

// ---- derived flags of the region ----

// The playlists' side of the region.
struct ManagerPlaylistCounts {
  // User and source playlists of the library (no batch groups); empty with paged history.
  qsizetype userPlaylistCount = 0;
  qsizetype visiblePlaylistCount = 0;
  bool hasSelectedPlaylist = false;
};

// The live list's side of the region.
struct ManagerListCounts {
  qsizetype visibleDownloadCount = 0;
  qsizetype liveDownloadCount = 0;
  qsizetype executionCount = 0;
};

// The paged history's side of the region.
struct ManagerHistoryCounts {
  // The brand reads its history in pages and the history is at hand.
  bool pagedHistory = false;
  // Paged history only.
  qsizetype loadedEntryCount = 0;
  bool historyInitialLoading = false;
  qint64 matchingCount = 0;
};

struct ManagerInputs {
  DownloadManagerView view = DownloadManagerView::history;
  FilterState filter;
  bool hasActivity = false;
  ManagerPlaylistCounts playlists;
  ManagerListCounts list;
  ManagerHistoryCounts history;
};

struct ManagerDerived {
  bool isPlaylistView = false;
  bool usesPagedHistory = false;
  bool hasManagerContent = false;
  bool narrowsResults = false;
  bool showPlaylistEmptyState = false;
  bool showNoResults = false;
  bool isPlaylistRoot = false;
  bool showToolbar = false;
  bool operator==(const ManagerDerived&) const = default;
};
ManagerDerived deriveManager(const ManagerInputs& inputs);

// ---- selection ----

// The selection reduced to the selectable ids; none when nothing needs trimming.
std::optional<QSet<qint64>> trimmedSelection(const QSet<qint64>& selection, const QSet<qint64>& selectableIds);

struct SelectVisibleState {
  bool allSelected = false;
  bool partiallySelected = false;
  bool disabled = true;
  bool operator==(const SelectVisibleState&) const = default;
};
SelectVisibleState selectVisibleState(const QSet<qint64>& selection, const QSet<qint64>& visibleIds);
// The selection after the checkbox was pressed: the visible ids removed when all were selected,
// else added; other ids keep their state.
QSet<qint64> toggledVisibleSelection(const QSet<qint64>& selection, const QSet<qint64>& visibleIds);

// ---- toolbar menus ----

// The batch actions menu's entries, in order: "clearCompleted" when a download is completed,
// "clearFailed" when a failed one is not waiting for a slot, "cleanMissing" when files are missing.
QStringList batchActionEntries(const QList<downloads::DownloadEntity>& downloads, const QSet<qint64>& waitingForSlotIds,
                               bool filesMissing);
// The batch actions button shows while some download is completed or failed.
bool showsBatchActions(const QList<downloads::DownloadEntity>& downloads);
// The ids the overflow menu's retry entry retries: the selectable downloads that can be retried, in
// list order.
QList<qint64> retryableIds(const QList<downloads::DownloadEntity>& selectable);

// ---- playlists ----

bool sameDownloadOrder(const QList<downloads::DownloadEntity>& a, const QList<downloads::DownloadEntity>& b);
// The playlist's ids with `downloadId` moved by `offset`; none when it is absent or would leave
// the list.
std::optional<std::vector<qint64>> movedPlaylistOrder(const QList<downloads::DownloadEntity>& downloads, qint64 downloadId,
                                                      int offset);
// Completed downloads with a video or audio file, in order.
QList<downloads::DownloadEntity> playableDownloads(const QList<downloads::DownloadEntity>& downloads);
// The text key of a kind's header label.
QString playlistKindLabel(downloads::PlaylistLibraryKind kind);

// ---- filter panel rows ----

struct PlatformRow {
  QList<core::VideoPlatform> inlinePlatforms;
  QList<core::VideoPlatform> morePlatforms;
  bool operator==(const PlatformRow&) const = default;
};
// Available platforms by count (highest first, ties by display name in code-unit order); three
// inline, a selected platform beyond them taking the third place.
PlatformRow platformRow(const QList<core::VideoPlatform>& available,
                        const QList<std::pair<core::VideoPlatform, qint64>>& counts,
                        const std::optional<core::VideoPlatform>& selected);

struct StatusRow {
  QList<downloads::DownloadStatus> primary;
  // The More menu; empty: no menu.
  QList<downloads::DownloadStatus> secondary;
  bool operator==(const StatusRow&) const = default;
};
StatusRow statusRow(const FilterState& filter, const QList<std::pair<downloads::DownloadStatus, qint64>>& counts, bool scopeTabs);

// The inline date chips: the four common ranges and the current one when it is not among them.
QList<DownloadDateRange> dateRowChips(DownloadDateRange current);
const QList<DownloadDateRange>& dateRowMenu();
// "name (count)" for a count of at least 1, else the bare name.
QString countedLabel(const QString& name, qint64 count);
// The clear-all of the filter panel's header (scope tabs) is enabled.
bool scopedPanelCanClear(const FilterState& filter);

}  // namespace app::download_views::manager
