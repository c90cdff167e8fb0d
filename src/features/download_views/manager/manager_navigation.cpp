/*
 * Moves the download manager between the history list, the playlist view and an open post. A move
 * settles place_ together with the shared filter and the active playlist provider, then emits
 * changed, so a listener reads a finished place. Corrections that touch only the filter emit no
 * changed and rely on the filter's own state. The deferred clean-ups carry the value they were
 * asked about and compare it again when they run.
 */
#include "features/download_views/manager/manager_navigation.h"

#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/playlist_library_providers.h"

#include <QtCore/QTimer>

namespace app::download_views::manager {

DownloadManagerNavigation::DownloadManagerNavigation(FilterNotifier& filter,
                                                     downloads::ActivePlaylistContextProvider* activePlaylist,
                                                     downloads::BatchSelectionProvider* selection,
                                                     const core::BrandConfig& brand, QObject* parent)
    : QObject(parent), filter_(filter), activePlaylist_(activePlaylist), selection_(selection), brand_(brand) {}

void DownloadManagerNavigation::setActivePlaylist(std::optional<QString> key) {
  // The provider may be absent or already destroyed; place_ then still moves and only the shared
  // context goes unwritten.
  if (activePlaylist_) activePlaylist_->set(std::move(key));
}

void DownloadManagerNavigation::clearSelection() {
  // An empty selection is not written again, so opening or closing a post does not touch the
  // provider needlessly.
  if (selection_ && !selection_->value().isEmpty()) selection_->set({});
}

// An open post and tabBeforePlaylist stay as they are here; resetDownloadManagerNavigation is the
// move that also drops those.
void DownloadManagerNavigation::selectListTab(FilterTab tab) {
  filter_.selectTab(tab);
  setActivePlaylist(std::nullopt);
  place_.view = DownloadManagerView::history;
  place_.selectedPlaylistKey.reset();
  Q_EMIT changed();
}

void DownloadManagerNavigation::selectPlaylistTab() {
  filter_.selectTab(FilterTab::playlist);
  setActivePlaylist(std::nullopt);
  place_.view = DownloadManagerView::playlist;
  // The playlist view without a key is the playlist root.
  place_.selectedPlaylistKey.reset();
  Q_EMIT changed();
}

void DownloadManagerNavigation::showDownloads(std::optional<DownloadHistoryQuickScope> scope) {
  // Only the playlist tab gives way to all; another list tab stays selected.
  if (filter_.state().selectedTab == FilterTab::playlist) filter_.selectTab(FilterTab::all);
  // Without a scope the status filters stay as the user left them.
  if (scope) filter_.setStatusFilters(quickScopeStatuses(*scope));
  setActivePlaylist(std::nullopt);
  place_.view = DownloadManagerView::history;
  place_.selectedPlaylistKey.reset();
  Q_EMIT changed();
}

// The filter drawer and the filters other than the playlist tab survive this reset.
void DownloadManagerNavigation::resetDownloadManagerNavigation() {
  if (selection_) selection_->set({});
  if (filter_.state().selectedTab == FilterTab::playlist) filter_.selectTab(FilterTab::all);
  setActivePlaylist(std::nullopt);
  place_.view = DownloadManagerView::history;
  place_.selectedPlaylistKey.reset();
  place_.selectedTikTokPostId.reset();
  place_.tabBeforePlaylist.reset();
  Q_EMIT changed();
}

void DownloadManagerNavigation::openPlaylist(const downloads::PlaylistLibraryItem& playlist) {
  openCreatedPlaylist(playlist.key());
}

void DownloadManagerNavigation::openCreatedPlaylist(const QString& key) {
  // Must be read before the playlist tab is selected below, or the tab to return to is lost.
  // Opened from the playlist tab itself, it remembers playlist, which closePlaylist treats as
  // nothing to restore.
  place_.tabBeforePlaylist = filter_.state().selectedTab;
  place_.view = DownloadManagerView::playlist;
  place_.selectedPlaylistKey = key;
  place_.selectedTikTokPostId.reset();
  filter_.selectTab(FilterTab::playlist);
  setActivePlaylist(key);
  Q_EMIT changed();
}

void DownloadManagerNavigation::closePlaylist() {
  const std::optional<FilterTab> remembered = place_.tabBeforePlaylist;
  // Opened from all, closing goes back to the history view with the all tab. Opened from the
  // playlist tab, or with nothing remembered, the view stays and only the key goes, which leaves
  // the playlist root.
  const bool restore = remembered && *remembered != FilterTab::playlist;
  place_.selectedPlaylistKey.reset();
  if (restore) place_.view = DownloadManagerView::history;
  setActivePlaylist(std::nullopt);
  if (restore) filter_.selectTab(*remembered);
  place_.tabBeforePlaylist.reset();
  Q_EMIT changed();
}

void DownloadManagerNavigation::playlistDeleted() {
  place_.selectedPlaylistKey.reset();
  setActivePlaylist(std::nullopt);
  Q_EMIT changed();
}

void DownloadManagerNavigation::openTikTokPost(const QString& postId) {
  clearSelection();
  place_.selectedTikTokPostId = postId;
  Q_EMIT changed();
}

void DownloadManagerNavigation::closeTikTokPost() {
  clearSelection();
  place_.selectedTikTokPostId.reset();
  Q_EMIT changed();
}

void DownloadManagerNavigation::toggleFilterDrawer() {
  // Tested before the flip below, so it applies when the drawer opens and not when it closes.
  if (brand_.traits().manager.scopeTabs && !place_.showAdvancedFilters) filter_.setWatchFilter(WatchFilter::all);
  place_.showAdvancedFilters = !place_.showAdvancedFilters;
  Q_EMIT changed();
}

void DownloadManagerNavigation::closeFilterDrawer() {
  if (!place_.showAdvancedFilters) return;
  place_.showAdvancedFilters = false;
  Q_EMIT changed();
}

void DownloadManagerNavigation::clearManagerFilters(bool keepPlaylist) {
  Q_EMIT searchClearRequested();
  filter_.clearAllFilters();
  // An open playlist view is kept even when keepPlaylist is false. The tab is selected after
  // clearAllFilters, so it ends as playlist whatever that call left behind, and the playlist key
  // is not touched.
  if (keepPlaylist || place_.view == DownloadManagerView::playlist) {
    filter_.selectTab(FilterTab::playlist);
    place_.view = DownloadManagerView::playlist;
  } else {
    setActivePlaylist(std::nullopt);
    place_.view = DownloadManagerView::history;
    place_.selectedPlaylistKey.reset();
    place_.selectedTikTokPostId.reset();
  }
  Q_EMIT changed();
}

void DownloadManagerNavigation::revealDownloadHistory() {
  // Worked out before the resets, because the last line still needs to know whether place_ had to
  // move.
  const bool elsewhere = place_.view != DownloadManagerView::history || place_.selectedPlaylistKey.has_value() ||
                         place_.selectedTikTokPostId.has_value();
  if (elsewhere) {
    place_.view = DownloadManagerView::history;
    place_.selectedPlaylistKey.reset();
    place_.selectedTikTokPostId.reset();
    setActivePlaylist(std::nullopt);
  }
  if (filter_.state().selectedTab == FilterTab::playlist) filter_.selectTab(FilterTab::all);
  if (elsewhere) Q_EMIT changed();
}

void DownloadManagerNavigation::showEveryDownload() {
  if (!filter_.state().searchQuery.isEmpty()) Q_EMIT searchClearRequested();
  if (filter_.state().selectedTab != FilterTab::all) {
    // The other brands' list tab also leaves an open playlist.
    if (brand_.traits().manager.scopeTabs) {
      filter_.selectTab(FilterTab::all);
    } else {
      selectListTab(FilterTab::all);
    }
  }
  // Reads the state afresh, after the tab change above.
  if (filter_.state().hasActiveFilters()) filter_.clearAllFilters();
}

void DownloadManagerNavigation::dropUnresolvedPlaylistAfterFrame(const QString& key) {
  // With this as the timer's context, the call is dropped if the navigation is destroyed first.
  QTimer::singleShot(0, this, [this, key] {
    // If "a" was unresolved but "b" has been opened since, or nothing is open any more, the late
    // call does nothing.
    if (place_.selectedPlaylistKey != key) return;
    place_.selectedPlaylistKey.reset();
    setActivePlaylist(std::nullopt);
    Q_EMIT changed();
  });
}

void DownloadManagerNavigation::dropUnresolvedPostAfterFrame(const QString& postId) {
  QTimer::singleShot(0, this, [this, postId] {
    if (place_.selectedTikTokPostId != postId) return;
    // Goes through the normal close, so the batch selection is emptied too.
    closeTikTokPost();
  });
}

void DownloadManagerNavigation::trimSelectionAfterFrame(const QSet<qint64>& seen, const QSet<qint64>& selectableIds) {
  // One trim waits at a time; while it does, further calls return and the waiting one keeps its
  // own sets.
  if (!selection_ || trimScheduled_) return;
  trimScheduled_ = true;
  QTimer::singleShot(0, this, [this, seen, selectableIds] {
    // Cleared before the early return below, or a skipped trim would block later ones.
    trimScheduled_ = false;
    // A selection changed in the meantime wins over the trim.
    if (!selection_ || selection_->value() != seen) return;
    if (std::optional<QSet<qint64>> kept = trimmedSelection(seen, selectableIds)) selection_->set(std::move(*kept));
  });
}

}  // namespace app::download_views::manager
