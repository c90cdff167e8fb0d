/*
 * Computes what the download manager displays from a filter state, brand settings and lists of
 * downloads and playlists, all passed in by the caller. Nothing changes between calls: the statics
 * are constant lists and one regular expression, and the current time and the watch fractions
 * arrive as arguments. Opened batch groups and playlist listings run through the same platform,
 * status, date and watch tests, so both narrow alike. deriveManager works on counts of visible
 * downloads and playlists, so these must be known before it is called. The selection functions
 * likewise expect the visible or selectable ids as ready sets.
 */
#include "features/download_views/manager/manager_values.h"

#include "core/l10n/localization_layer.h"
#include "features/download_views/history/download_history_values.h"
#include "features/download_views/history_view/playlist_library_view.h"
#include "features/download_views/list/filtered_downloads.h"

#include <QtCore/QRegularExpression>

#include <algorithm>

namespace app::download_views::manager {

// An empty set stands for no status restriction, because the filter tests here skip the status
// check when the set is empty. Completed and cancelled belong to neither of the two narrower
// scopes, so such downloads appear under the all scope alone.
DownloadStatusSet quickScopeStatuses(DownloadHistoryQuickScope scope) {
  switch (scope) {
    case DownloadHistoryQuickScope::all: return {};
    case DownloadHistoryQuickScope::active:
      return {downloads::DownloadStatus::pending,  downloads::DownloadStatus::queued,   downloads::DownloadStatus::downloading,
              downloads::DownloadStatus::postProcessing, downloads::DownloadStatus::merging, downloads::DownloadStatus::remuxing,
              downloads::DownloadStatus::converting};
    case DownloadHistoryQuickScope::needsAttention:
      return {downloads::DownloadStatus::failed, downloads::DownloadStatus::paused, downloads::DownloadStatus::waitingForNetwork};
  }
  // Reached for a value outside the enumerators; it gives the same unrestricted set as the all
  // scope.
  return {};
}

bool sameStatusSet(const DownloadStatusSet& statuses, const DownloadStatusSet& reference) {
  // With equal sizes, one direction of containment is enough: if every reference status is
  // present, there is no room left for an extra one.
  if (statuses.size() != reference.size()) return false;
  for (downloads::DownloadStatus status : reference.values()) {
    if (!statuses.contains(status)) return false;
  }
  return true;
}

// Tests the scopes by comparing against quickScopeStatuses, so a change to a scope's set is picked
// up here as well. An empty filter gives all, while a filter of failed alone gives none, since
// needsAttention also requires paused and waitingForNetwork.
std::optional<DownloadHistoryQuickScope> quickScopeOf(const DownloadStatusSet& statuses) {
  for (DownloadHistoryQuickScope scope : {DownloadHistoryQuickScope::all, DownloadHistoryQuickScope::active,
                                          DownloadHistoryQuickScope::needsAttention}) {
    if (sameStatusSet(statuses, quickScopeStatuses(scope))) return scope;
  }
  return std::nullopt;
}

// With scope tabs a whole status set counts as one filter, because one tab press can set several
// statuses; without them each status counts by itself. For a selected platform and the three
// needsAttention statuses this gives 1 + 1 = 2 with scope tabs and 1 + 3 = 4 without.
int activeFilterCount(const FilterState& filter, const core::BrandConfig& brand) {
  int count = filter.selectedPlatform ? 1 : 0;
  if (brand.traits().manager.scopeTabs) {
    const FilterTab tab = filter.selectedTab;
    // The media type counts as a filter in this branch because managerTabs offers no video or
    // audio tab to brands with scope tabs, so the selected type would not show in the tab row.
    if (tab == FilterTab::video || tab == FilterTab::audio || tab == FilterTab::image) ++count;
    if (!filter.statusFilters.isEmpty()) ++count;
  } else {
    count += filter.statusFilters.size();
  }
  if (filter.dateRange != DownloadDateRange::allTime) ++count;
  return count;
}

const QList<SortOption>& offeredSortOptions() {
  static const QList<SortOption> options{SortOption::dateNewest, SortOption::dateOldest,   SortOption::nameAZ,
                                         SortOption::nameZA,     SortOption::sizeLargest,  SortOption::sizeSmallest,
                                         SortOption::status};
  return options;
}

SortOption shownSortOption(SortOption stored) { return stored; }

QList<SortOption> sortMenuOptions(SortOption stored) {
  QList<SortOption> options = offeredSortOptions();
  // Appending changes this function's own copy; the static list behind offeredSortOptions stays at
  // its seven entries.
  if (!options.contains(stored)) options.append(stored);
  return options;
}

// The colon rule wins over the parentheses: "Sort: Name (A-Z)" gives "Name (A-Z)", while "Name
// (A-Z)" gives "A-Z". A name that ends in a colon gives an empty label.
QString sortLabelFromDisplayName(const QString& displayName) {
  const qsizetype colon = displayName.lastIndexOf(QLatin1Char(':'));
  if (colon >= 0) return displayName.mid(colon + 1).trimmed();
  // The group needs at least one character, so a name with empty parentheses does not match here
  // and is returned whole.
  static const QRegularExpression parentheses(QStringLiteral("\\(([^)]+)\\)"));
  const QRegularExpressionMatch match = parentheses.match(displayName);
  if (match.hasMatch()) return match.captured(1);
  return displayName;
}

QString sortLabel(SortOption option) { return sortLabelFromDisplayName(displayName(option)); }

SearchFieldLook searchFieldLook(const FilterState& filter, bool playlistRoot, const core::BrandConfig& brand) {
  SearchFieldLook look;
  const core::ManagerTraits& manager = brand.traits().manager;
  if (playlistRoot) {
    look.placeholderKey = QStringLiteral("home.playlistSearchPlaceholder");
  } else if (manager.overflowControls) {
    look.placeholderKey = QStringLiteral("common.search");
  } else {
    look.placeholderKey = QStringLiteral("home.searchPlaceholder");
  }
  // The playlist root is exempt from the brand's permanent expansion, but a search text keeps the
  // field open there too, so an active search is not hidden behind a collapsed field.
  look.staysExpanded = (manager.overflowControls && !playlistRoot) || !filter.searchQuery.isEmpty();
  look.expandedWidth = manager.searchExpandedWidth;
  look.height = brandControlSize(brand);
  return look;
}

// Holds under the same conditions as staysExpanded in searchFieldLook, plus keyboard focus, which
// covers a field that was opened but has no text yet. A new condition for one of the two probably
// belongs in the other as well.
bool shouldPreserveDownloadSearchInOverflow(const FilterState& filter, bool searchFocused, bool playlistRoot,
                                            const core::BrandConfig& brand) {
  if (searchFocused || !filter.searchQuery.isEmpty()) return true;
  return brand.traits().manager.overflowControls && !playlistRoot;
}

int brandControlSize(const core::BrandConfig& brand) { return brand.traits().manager.controlSize; }

// Each entry is filled by position: label key, count, selected, list tab, scope. Reordering the
// fields of ManagerTab would therefore change what these initializers mean.
QList<ManagerTab> managerTabs(const FilterState& filter, bool isPlaylistView,
                              const QList<std::pair<FilterTab, qint64>>& counts, qint64 liveDownloads,
                              const core::BrandConfig& brand) {
  QList<ManagerTab> tabs;
  if (brand.traits().manager.scopeTabs) {
    if (isPlaylistView) {
      tabs.append({QStringLiteral("downloads.title"), 0, false, std::nullopt, std::nullopt});
      return tabs;
    }
    const std::optional<DownloadHistoryQuickScope> current = quickScopeOf(filter.statusFilters);
    const std::pair<DownloadHistoryQuickScope, const char*> scopes[] = {
        {DownloadHistoryQuickScope::all, "navigation.all"},
        {DownloadHistoryQuickScope::active, "activityCenter.tabActive"},
        {DownloadHistoryQuickScope::needsAttention, "downloads.issuesTab"}};
    for (const auto& [scope, key] : scopes) {
      // When the status filter matches no scope, current is empty and compares unequal to each
      // scope, so no tab is selected. The count stays 0, which means no badge.
      tabs.append({QString::fromLatin1(key), 0, current == scope, std::nullopt, scope});
    }
    return tabs;
  }
  // Returns an optional so that a stored count of 0 differs from a missing one. For the all tab a
  // stored 0 is shown as 0, and the live download count steps in when the entry is absent.
  const auto countOf = [&counts](FilterTab tab) -> std::optional<qint64> {
    for (const auto& [key, n] : counts) {
      if (key == tab) return n;
    }
    return std::nullopt;
  };
  const std::pair<FilterTab, const char*> lists[] = {{FilterTab::all, "home.downloads.allTab"},
                                                     {FilterTab::video, "navigation.video"},
                                                     {FilterTab::audio, "navigation.audio"}};
  for (const auto& [tab, key] : lists) {
    const qint64 count = countOf(tab).value_or(tab == FilterTab::all ? liveDownloads : 0);
    // The playlist view deselects the list tabs whatever the filter's tab says, so the playlist
    // tab is then the one selected.
    tabs.append({QString::fromLatin1(key), count, !isPlaylistView && filter.selectedTab == tab, tab, std::nullopt});
  }
  tabs.append({QStringLiteral("navigation.playlist"), countOf(FilterTab::playlist).value_or(0), isPlaylistView,
               std::nullopt, std::nullopt});
  return tabs;
}

// The watched flag outranks the fraction: a watched download fails the watching filter even at a
// fraction of 0.4. Among the unwatched ones, 0.4 passes watching, and a fraction of 0 passes the
// remaining filter value.
bool passesWatchFilter(const downloads::DownloadEntity& download, WatchFilter filter, const WatchFractionOf& fractionOf) {
  if (filter == WatchFilter::all) return true;
  if (filter == WatchFilter::watched) return download.isWatched;
  if (download.isWatched) return false;
  // An empty function object must not be called, as std::function would throw. No function and no
  // stored fraction both count as not started.
  const double fraction = fractionOf ? fractionOf(download.id).value_or(0.0) : 0.0;
  return filter == WatchFilter::watching ? fraction > 0 : fraction <= 0;
}

namespace {

// The platform, status, date and watch tests of the filter, each only when it narrows.
bool passesOtherFilters(const downloads::DownloadEntity& download, const FilterState& filter, const WatchFractionOf& fractionOf,
                        const QDateTime& now) {
  if (filter.selectedPlatform && download.platform != core::name(*filter.selectedPlatform)) return false;
  if (!filter.statusFilters.isEmpty() && !filter.statusFilters.contains(download.status)) return false;
  if (filter.dateRange != DownloadDateRange::allTime && !containsTimestamp(filter.dateRange, download.createdAt, now)) {
    return false;
  }
  return passesWatchFilter(download, filter.watchFilter, fractionOf);
}

// Has to name the same four conditions that passesOtherFilters tests. filteredPlaylist skips the
// tests when this is false, so a filter added there but not here would have no effect on playlists
// when set alone.
bool hasOtherFilters(const FilterState& filter) {
  return filter.selectedPlatform || !filter.statusFilters.isEmpty() || filter.dateRange != DownloadDateRange::allTime ||
         filter.watchFilter != WatchFilter::all;
}

}  // namespace

// The opened item's kind decides where filtering happens. Playlists other than batch groups are
// intersected with the already filtered list, while batch groups ignore that list and are tested
// here, so their downloads show even when the list does not hold them. The selected tab plays no
// part in the batch tests.
QList<downloads::DownloadEntity> visibleDownloadsForManager(const QList<downloads::DownloadEntity>& filteredDownloads,
                                                 const FilterState& filter,
                                                 const std::optional<downloads::PlaylistLibraryItem>& selectedPlaylist,
                                                 const WatchFractionOf& fractionOf, const QDateTime& now) {
  if (!selectedPlaylist) return filteredDownloads;
  QList<downloads::DownloadEntity> visible;
  if (selectedPlaylist->kind != downloads::PlaylistLibraryKind::batch) {
    QSet<qint64> ids;
    ids.reserve(filteredDownloads.size());
    // Collecting the ids first keeps each membership test cheap. The loop below then walks the
    // playlist, not the filtered list, which is what preserves the playlist's order.
    for (const downloads::DownloadEntity& download : filteredDownloads) ids.insert(download.id);
    for (const downloads::DownloadEntity& download : selectedPlaylist->downloads) {
      if (ids.contains(download.id)) visible.append(download);
    }
    return visible;
  }
  const DownloadSearchMatcher search(filter.searchQuery);
  for (const downloads::DownloadEntity& download : selectedPlaylist->downloads) {
    if (!search.matches(download)) continue;
    if (!passesOtherFilters(download, filter, fractionOf, now)) continue;
    visible.append(download);
  }
  return visible;
}

namespace {

// Applies the platform, status, date and watch tests first and the search second. The caller
// passes the matcher so that a run over many playlists builds it once.
std::optional<downloads::PlaylistLibraryItem> filteredPlaylist(const downloads::PlaylistLibraryItem& item, const FilterState& filter,
                                                    const DownloadSearchMatcher& search,
                                                    const WatchFractionOf& fractionOf, const QDateTime& now) {
  const bool otherFilters = hasOtherFilters(filter);
  // Without filters the item's own list is shared, not copied.
  QList<downloads::DownloadEntity> kept;
  if (otherFilters) {
    for (const downloads::DownloadEntity& download : item.downloads) {
      if (passesOtherFilters(download, filter, fractionOf, now)) kept.append(download);
    }
  } else {
    kept = item.downloads;
  }
  const QString& query = search.lowerQuery();
  bool titleMatches = false;
  if (!query.isEmpty()) {
    // A matching title keeps the downloads regardless of their own text. If the query is "mix" and
    // the title "Summer Mix", a playlist with 5 downloads of which 2 passed the other filters
    // keeps those 2, even if neither contains "mix".
    titleMatches = item.title.toLower().contains(query);
    if (!titleMatches) {
      QList<downloads::DownloadEntity> searched;
      for (const downloads::DownloadEntity& download : kept) {
        if (search.matches(download)) searched.append(download);
      }
      kept = std::move(searched);
    }
  }
  if (kept.isEmpty()) {
    // A playlist that had no downloads to begin with stays listed while nothing but a matching
    // title search is active, so a newly created one can be found. One that was emptied by the
    // filters or the search is hidden, and so is an empty one as soon as another filter is set.
    const bool listedEmpty = item.downloads.isEmpty() && !otherFilters && (query.isEmpty() || titleMatches);
    if (!listedEmpty) return std::nullopt;
  }
  downloads::PlaylistLibraryItem copy;
  // Filled field by field so that the item's full download list is not put into the result first.
  // A field added to PlaylistLibraryItem has to be added here too, or it keeps its default in the
  // filtered copy.
  copy.id = item.id;
  copy.title = item.title;
  copy.kind = item.kind;
  copy.downloads = std::move(kept);
  return copy;
}

}  // namespace

std::optional<downloads::PlaylistLibraryItem> filteredPlaylistForManager(const downloads::PlaylistLibraryItem& item,
                                                              const FilterState& filter,
                                                              const WatchFractionOf& fractionOf,
                                                              const QDateTime& now) {
  return filteredPlaylist(item, filter, DownloadSearchMatcher(filter.searchQuery), fractionOf, now);
}

QList<downloads::PlaylistLibraryItem> visiblePlaylistsForManager(const QList<downloads::PlaylistLibraryItem>& playlists,
                                                      const FilterState& filter, const WatchFractionOf& fractionOf,
                                                      const QDateTime& now) {
  QList<downloads::PlaylistLibraryItem> visible;
  const DownloadSearchMatcher search(filter.searchQuery);
  for (const downloads::PlaylistLibraryItem& item : playlists) {
    if (std::optional<downloads::PlaylistLibraryItem> shown = filteredPlaylist(item, filter, search, fractionOf, now)) {
      visible.append(std::move(*shown));
    }
  }
  return visible;
}

// Live downloads take precedence over the history entry for the contents, but the entry's title
// takes precedence over theirs. That is why the history is searched even when downloads were
// found. A null historyEntries means there is no history to consult.
std::optional<ManagerPost> resolveTikTokPost(const QString& postId, const QList<downloads::DownloadEntity>& downloads,
                                             const QList<history::DownloadHistoryEntry>* historyEntries) {
  ManagerPost post;
  post.postId = postId;
  for (const downloads::DownloadEntity& download : downloads) {
    if (download.sourceKind == QStringLiteral("tiktok_post") && download.sourceSelectionId == postId) {
      post.downloads.append(download);
    }
  }
  const history::DownloadHistoryEntry* entry = nullptr;
  if (historyEntries) {
    for (const history::DownloadHistoryEntry& candidate : *historyEntries) {
      if (candidate.kind == DownloadHistoryEntryKind::tiktokPost && candidate.groupId == postId) {
        // Points into the caller's list, which must stay unchanged until the function returns; the
        // result holds values and no pointer to it.
        entry = &candidate;
        break;
      }
    }
  }
  if (post.downloads.isEmpty() && entry && entry->representative) post.downloads.append(*entry->representative);
  // Past this point the list has at least one download, which the call to front() for the fallback
  // title relies on.
  if (post.downloads.isEmpty()) return std::nullopt;
  if (entry && entry->title && !entry->title->isEmpty()) {
    post.title = *entry->title;
  } else {
    post.title = post.downloads.front().displayTitle();
  }
  return post;
}

std::optional<downloads::PlaylistLibraryItem> playlistWithKey(const QList<downloads::PlaylistLibraryItem>& playlists, const QString& key) {
  for (const downloads::PlaylistLibraryItem& item : playlists) {
    if (item.key() == key) return item;
  }
  return std::nullopt;
}

// The flags build on each other, so their order matters: the view decides which source of counts
// applies, and showNoResults needs narrowsResults and showPlaylistEmptyState to be set already.
ManagerDerived deriveManager(const ManagerInputs& in) {
  ManagerDerived out;
  // Either signal is enough, so the playlist tab in the filter opens the playlist view even while
  // the view value still says history.
  out.isPlaylistView = in.view == DownloadManagerView::playlist || in.filter.selectedTab == FilterTab::playlist;
  out.usesPagedHistory = in.history.pagedHistory && !out.isPlaylistView;
  if (out.usesPagedHistory) {
    out.hasManagerContent = in.history.loadedEntryCount > 0 || in.history.historyInitialLoading ||
                            in.history.matchingCount > 0 || in.hasActivity;
  } else {
    out.hasManagerContent = in.list.liveDownloadCount > 0 || in.list.executionCount > 0 ||
                            in.playlists.userPlaylistCount > 0 || in.hasActivity;
  }
  // The playlist tab counts as narrowing too, so the toolbar stays visible on it even when there
  // is no content.
  out.narrowsResults = in.filter.hasActiveFilters() || in.filter.selectedTab != FilterTab::all;
  out.showPlaylistEmptyState = out.isPlaylistView && !in.playlists.hasSelectedPlaylist &&
                               in.playlists.userPlaylistCount == 0 && !in.filter.hasActiveFilters();
  // Covers the list of playlists itself: with 4 playlists in the library and 0 left after
  // filtering, the filters hide all of them. With 0 in the library there is nothing that they
  // could hide.
  const bool rootHidesAll = out.isPlaylistView && !in.playlists.hasSelectedPlaylist &&
                            in.playlists.userPlaylistCount > 0 && in.playlists.visiblePlaylistCount == 0;
  // The download count is ignored at the playlist root, where playlists are listed instead of
  // downloads.
  const bool listEmpty = in.list.visibleDownloadCount == 0 && (!out.isPlaylistView || in.playlists.hasSelectedPlaylist);
  // Excluding the playlist empty state keeps the two messages from showing together.
  out.showNoResults = out.narrowsResults && !out.showPlaylistEmptyState && (rootHidesAll || listEmpty);
  out.isPlaylistRoot = out.isPlaylistView && !in.playlists.hasSelectedPlaylist;
  out.showToolbar = out.narrowsResults || out.hasManagerContent;
  return out;
}

std::optional<QSet<qint64>> trimmedSelection(const QSet<qint64>& selection, const QSet<qint64>& selectableIds) {
  QSet<qint64> kept;
  for (qint64 id : selection) {
    if (selectableIds.contains(id)) kept.insert(id);
  }
  // The kept ids are a subset of the selection, so equal sizes mean equal sets. A selection of 1,
  // 2, 3 against selectable ids 2, 3, 4 returns 2, 3; an empty selection returns none, so the
  // caller can tell that no update is needed.
  if (kept.size() == selection.size()) return std::nullopt;
  return kept;
}

SelectVisibleState selectVisibleState(const QSet<qint64>& selection, const QSet<qint64>& visibleIds) {
  SelectVisibleState state;
  state.disabled = visibleIds.isEmpty();
  // Without this return the loop would not run and an empty view would be reported as fully
  // selected.
  if (state.disabled) return state;
  bool all = true;
  bool any = false;
  for (qint64 id : visibleIds) {
    if (selection.contains(id)) {
      any = true;
    } else {
      all = false;
    }
  }
  state.allSelected = all;
  state.partiallySelected = !all && any;
  return state;
}

// A partial selection is completed first and cleared by the next press. With 1 and 9 selected and
// 1 and 2 visible, the first press gives 1, 2, 9 and the second leaves 9, which is not visible and
// so keeps its state.
QSet<qint64> toggledVisibleSelection(const QSet<qint64>& selection, const QSet<qint64>& visibleIds) {
  if (visibleIds.isEmpty()) return selection;
  QSet<qint64> next = selection;
  if (selectVisibleState(selection, visibleIds).allSelected) {
    for (qint64 id : visibleIds) next.remove(id);
  } else {
    next.unite(visibleIds);
  }
  return next;
}

QStringList batchActionEntries(const QList<downloads::DownloadEntity>& downloads, const QSet<qint64>& waitingForSlotIds,
                               bool filesMissing) {
  bool completed = false;
  bool clearableFailed = false;
  for (const downloads::DownloadEntity& download : downloads) {
    if (download.status == downloads::DownloadStatus::completed) completed = true;
    // A failed download that waits for a slot does not count, so the failed entry is missing when
    // all failed ones are waiting.
    if (download.status == downloads::DownloadStatus::failed && !waitingForSlotIds.contains(download.id)) clearableFailed = true;
  }
  QStringList entries;
  if (completed) entries.append(QStringLiteral("clearCompleted"));
  if (clearableFailed) entries.append(QStringLiteral("clearFailed"));
  if (filesMissing) entries.append(QStringLiteral("cleanMissing"));
  return entries;
}

bool showsBatchActions(const QList<downloads::DownloadEntity>& downloads) {
  for (const downloads::DownloadEntity& download : downloads) {
    if (download.status == downloads::DownloadStatus::completed || download.status == downloads::DownloadStatus::failed) return true;
  }
  return false;
}

QList<qint64> retryableIds(const QList<downloads::DownloadEntity>& selectable) {
  QList<qint64> ids;
  for (const downloads::DownloadEntity& download : selectable) {
    if (download.canRetry()) ids.append(download.id);
  }
  return ids;
}

// Compares ids and nothing else: a changed status or title still counts as the same order, while a
// swapped, added or removed download does not.
bool sameDownloadOrder(const QList<downloads::DownloadEntity>& a, const QList<downloads::DownloadEntity>& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (a.at(i).id != b.at(i).id) return false;
  }
  return true;
}

// Moving 20 by 2 in 10, 20, 30, 40 goes from index 1 to 3 and gives 10, 30, 40, 20. An offset of 0
// returns the unchanged order, not none.
std::optional<std::vector<qint64>> movedPlaylistOrder(const QList<downloads::DownloadEntity>& downloads, qint64 downloadId,
                                                      int offset) {
  std::vector<qint64> ids;
  ids.reserve(static_cast<std::size_t>(downloads.size()));
  for (const downloads::DownloadEntity& download : downloads) ids.push_back(download.id);
  const auto found = std::find(ids.begin(), ids.end(), downloadId);
  if (found == ids.end()) return std::nullopt;
  const qsizetype from = found - ids.begin();
  const qsizetype to = from + offset;
  // The upper bound uses the size before the removal, so the largest target equals the shortened
  // vector's size and inserts at its end.
  if (to < 0 || to >= static_cast<qsizetype>(ids.size())) return std::nullopt;
  ids.erase(found);
  // The target index is the final position after the removal, so a move towards the end needs no
  // correction by one. The iterator found is no longer valid here, which is why the insertion
  // works from an index.
  ids.insert(ids.begin() + to, downloadId);
  return ids;
}

QList<downloads::DownloadEntity> playableDownloads(const QList<downloads::DownloadEntity>& downloads) {
  QList<downloads::DownloadEntity> playable;
  for (const downloads::DownloadEntity& download : downloads) {
    if (download.status == downloads::DownloadStatus::completed && history::isPlayableMediaFile(download.filename)) {
      playable.append(download);
    }
  }
  return playable;
}

QString playlistKindLabel(downloads::PlaylistLibraryKind kind) {
  switch (kind) {
    case downloads::PlaylistLibraryKind::source: return QStringLiteral("youtubePlaylist.title");
    case downloads::PlaylistLibraryKind::user: return QStringLiteral("rightPanel.tabs.playlist");
    case downloads::PlaylistLibraryKind::batch: return QStringLiteral("homeBatchDownload.title");
  }
  return {};
}

PlatformRow platformRow(const QList<core::VideoPlatform>& available,
                        const QList<std::pair<core::VideoPlatform, qint64>>& counts,
                        const std::optional<core::VideoPlatform>& selected) {
  const auto countOf = [&counts](core::VideoPlatform platform) -> qint64 {
    for (const auto& [key, n] : counts) {
      if (key == platform) return n;
    }
    return 0;
  };
  QList<core::VideoPlatform> ordered;
  // Drops repeated platforms and keeps the first of each, so no platform appears twice in the row.
  for (core::VideoPlatform platform : available) {
    if (!ordered.contains(platform)) ordered.append(platform);
  }
  // A platform without a count sorts as 0. The sort is stable, so platforms equal in both count
  // and display name keep the order in which they were available.
  std::stable_sort(ordered.begin(), ordered.end(), [&](core::VideoPlatform a, core::VideoPlatform b) {
    const qint64 ca = countOf(a);
    const qint64 cb = countOf(b);
    if (ca != cb) return ca > cb;
    return QString::compare(core::displayName(a), core::displayName(b), Qt::CaseSensitive) < 0;
  });
  PlatformRow row;
  row.inlinePlatforms = ordered.mid(0, 3);
  // A selected platform that is not available is not added, so it appears in neither list.
  if (selected && ordered.contains(*selected) && !row.inlinePlatforms.contains(*selected)) {
    if (row.inlinePlatforms.size() < 3) {
      row.inlinePlatforms.append(*selected);
    } else {
      // With A, B, C, D, E in count order and E selected, the inline places become A, B, E. C
      // loses its place and leads the remaining ones, since the loop below rebuilds them from the
      // sorted list.
      row.inlinePlatforms[2] = *selected;
    }
  }
  for (core::VideoPlatform platform : ordered) {
    if (!row.inlinePlatforms.contains(platform)) row.morePlatforms.append(platform);
  }
  return row;
}

StatusRow statusRow(const FilterState& filter, const QList<std::pair<downloads::DownloadStatus, qint64>>& counts, bool scopeTabs) {
  const auto countOf = [&counts](downloads::DownloadStatus status) -> qint64 {
    for (const auto& [key, n] : counts) {
      if (key == status) return n;
    }
    return 0;
  };
  // A selected status stays listed at a count of 0; otherwise a filter could be active without an
  // entry that shows it.
  const auto qualifies = [&](downloads::DownloadStatus status) {
    return filter.statusFilters.contains(status) || countOf(status) > 0;
  };
  StatusRow row;
  // With scope tabs the four main statuses are fixed and appear even at a count of 0. Without them
  // each has to qualify, and completed comes before downloading. The secondary statuses have to
  // qualify in both cases.
  if (scopeTabs) {
    row.primary = {downloads::DownloadStatus::downloading, downloads::DownloadStatus::completed, downloads::DownloadStatus::paused,
                   downloads::DownloadStatus::failed};
  } else {
    for (downloads::DownloadStatus status : {downloads::DownloadStatus::completed, downloads::DownloadStatus::downloading, downloads::DownloadStatus::paused,
                                  downloads::DownloadStatus::failed}) {
      if (qualifies(status)) row.primary.append(status);
    }
  }
  for (downloads::DownloadStatus status : {downloads::DownloadStatus::pending, downloads::DownloadStatus::queued, downloads::DownloadStatus::postProcessing,
                                downloads::DownloadStatus::merging, downloads::DownloadStatus::remuxing, downloads::DownloadStatus::converting,
                                downloads::DownloadStatus::cancelled, downloads::DownloadStatus::waitingForNetwork}) {
    if (qualifies(status)) row.secondary.append(status);
  }
  return row;
}

QList<DownloadDateRange> dateRowChips(DownloadDateRange current) {
  QList<DownloadDateRange> chips{DownloadDateRange::allTime, DownloadDateRange::today, DownloadDateRange::last7Days,
                                 DownloadDateRange::last30Days};
  // For yesterday this yields five chips, so a range picked from the menu is visible as the
  // current one; for today the four common ones suffice.
  if (!chips.contains(current)) chips.append(current);
  return chips;
}

const QList<DownloadDateRange>& dateRowMenu() {
  static const QList<DownloadDateRange> menu{DownloadDateRange::yesterday, DownloadDateRange::last90Days,
                                             DownloadDateRange::last6Months, DownloadDateRange::last12Months};
  return menu;
}

QString countedLabel(const QString& name, qint64 count) {
  return count >= 1 ? QStringLiteral("%1 (%2)").arg(name).arg(count) : name;
}

// Agrees with activeFilterCount under scope tabs: it is true exactly when that count is above 0.
// Search text and watch filter therefore do not enable clearing, and a new filter kind should be
// added to both.
bool scopedPanelCanClear(const FilterState& filter) {
  const FilterTab tab = filter.selectedTab;
  return tab == FilterTab::video || tab == FilterTab::audio || tab == FilterTab::image ||
         !filter.statusFilters.isEmpty() || filter.selectedPlatform || filter.dateRange != DownloadDateRange::allTime;
}

}  // namespace app::download_views::manager
