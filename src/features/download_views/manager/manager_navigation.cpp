#include "features/download_views/manager/manager_navigation.h"

#include "features/downloads/queue/download_selection_providers.h"
#include "features/downloads/queue/playlist_library_providers.h"

#include <QtCore/QTimer>

namespace app::downloads::manager {

DownloadManagerNavigation::DownloadManagerNavigation(FilterNotifier& filter,
                                                     ActivePlaylistContextProvider* activePlaylist,
                                                     BatchSelectionProvider* selection,
                                                     const core::BrandConfig& brand, QObject* parent)
    : QObject(parent), filter_(filter), activePlaylist_(activePlaylist), selection_(selection), brand_(brand) {}

void DownloadManagerNavigation::setActivePlaylist(std::optional<QString> key) {
  if (activePlaylist_) activePlaylist_->set(std::move(key));
}

void DownloadManagerNavigation::clearSelection() {
  if (selection_ && !selection_->value().isEmpty()) selection_->set({});
}

void DownloadManagerNavigation::selectListTab(FilterTab tab) {
  filter_.selectTab(tab);
  setActivePlaylist(std::nullopt);
  view_ = DownloadManagerView::history;
  selectedPlaylistKey_.reset();
  Q_EMIT changed();
}

void DownloadManagerNavigation::selectPlaylistTab() {
  filter_.selectTab(FilterTab::playlist);
  setActivePlaylist(std::nullopt);
  view_ = DownloadManagerView::playlist;
  selectedPlaylistKey_.reset();
  Q_EMIT changed();
}

void DownloadManagerNavigation::showDownloads(std::optional<DownloadHistoryQuickScope> scope) {
  if (filter_.state().selectedTab == FilterTab::playlist) filter_.selectTab(FilterTab::all);
  if (scope) filter_.setStatusFilters(quickScopeStatuses(*scope));
  setActivePlaylist(std::nullopt);
  view_ = DownloadManagerView::history;
  selectedPlaylistKey_.reset();
  Q_EMIT changed();
}

void DownloadManagerNavigation::resetDownloadManagerNavigation() {
  if (selection_) selection_->set({});
  if (filter_.state().selectedTab == FilterTab::playlist) filter_.selectTab(FilterTab::all);
  setActivePlaylist(std::nullopt);
  view_ = DownloadManagerView::history;
  selectedPlaylistKey_.reset();
  selectedTikTokPostId_.reset();
  tabBeforePlaylist_.reset();
  Q_EMIT changed();
}

void DownloadManagerNavigation::openPlaylist(const PlaylistLibraryItem& playlist) {
  openCreatedPlaylist(playlist.key());
}

void DownloadManagerNavigation::openCreatedPlaylist(const QString& key) {
  tabBeforePlaylist_ = filter_.state().selectedTab;
  view_ = DownloadManagerView::playlist;
  selectedPlaylistKey_ = key;
  selectedTikTokPostId_.reset();
  filter_.selectTab(FilterTab::playlist);
  setActivePlaylist(key);
  Q_EMIT changed();
}

void DownloadManagerNavigation::closePlaylist() {
  const std::optional<FilterTab> remembered = tabBeforePlaylist_;
  const bool restore = remembered && *remembered != FilterTab::playlist;
  selectedPlaylistKey_.reset();
  if (restore) view_ = DownloadManagerView::history;
  setActivePlaylist(std::nullopt);
  if (restore) filter_.selectTab(*remembered);
  tabBeforePlaylist_.reset();
  Q_EMIT changed();
}

void DownloadManagerNavigation::playlistDeleted() {
  selectedPlaylistKey_.reset();
  setActivePlaylist(std::nullopt);
  Q_EMIT changed();
}

void DownloadManagerNavigation::openTikTokPost(const QString& postId) {
  clearSelection();
  selectedTikTokPostId_ = postId;
  Q_EMIT changed();
}

void DownloadManagerNavigation::closeTikTokPost() {
  clearSelection();
  selectedTikTokPostId_.reset();
  Q_EMIT changed();
}

void DownloadManagerNavigation::toggleFilterDrawer() {
  if (brand_.traits().manager.scopeTabs && !showAdvancedFilters_) filter_.setWatchFilter(WatchFilter::all);
  showAdvancedFilters_ = !showAdvancedFilters_;
  Q_EMIT changed();
}

void DownloadManagerNavigation::closeFilterDrawer() {
  if (!showAdvancedFilters_) return;
  showAdvancedFilters_ = false;
  Q_EMIT changed();
}

void DownloadManagerNavigation::clearManagerFilters(bool keepPlaylist) {
  Q_EMIT searchClearRequested();
  filter_.clearAllFilters();
  if (keepPlaylist || view_ == DownloadManagerView::playlist) {
    filter_.selectTab(FilterTab::playlist);
    view_ = DownloadManagerView::playlist;
  } else {
    setActivePlaylist(std::nullopt);
    view_ = DownloadManagerView::history;
    selectedPlaylistKey_.reset();
    selectedTikTokPostId_.reset();
  }
  Q_EMIT changed();
}

void DownloadManagerNavigation::revealDownloadHistory() {
  const bool elsewhere =
      view_ != DownloadManagerView::history || selectedPlaylistKey_.has_value() || selectedTikTokPostId_.has_value();
  if (elsewhere) {
    view_ = DownloadManagerView::history;
    selectedPlaylistKey_.reset();
    selectedTikTokPostId_.reset();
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
  if (filter_.state().hasActiveFilters()) filter_.clearAllFilters();
}

void DownloadManagerNavigation::dropUnresolvedPlaylistAfterFrame(const QString& key) {
  QTimer::singleShot(0, this, [this, key] {
    if (selectedPlaylistKey_ != key) return;
    selectedPlaylistKey_.reset();
    setActivePlaylist(std::nullopt);
    Q_EMIT changed();
  });
}

void DownloadManagerNavigation::dropUnresolvedPostAfterFrame(const QString& postId) {
  QTimer::singleShot(0, this, [this, postId] {
    if (selectedTikTokPostId_ != postId) return;
    closeTikTokPost();
  });
}

void DownloadManagerNavigation::trimSelectionAfterFrame(const QSet<qint64>& seen, const QSet<qint64>& selectableIds) {
  if (!selection_ || trimScheduled_) return;
  trimScheduled_ = true;
  QTimer::singleShot(0, this, [this, seen, selectableIds] {
    trimScheduled_ = false;
    if (!selection_ || selection_->value() != seen) return;
    if (std::optional<QSet<qint64>> kept = trimmedSelection(seen, selectableIds)) selection_->set(std::move(*kept));
  });
}

}  // namespace app::downloads::manager
