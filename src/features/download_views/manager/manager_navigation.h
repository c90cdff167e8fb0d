#pragma once

// What the download manager shows and how the user moves between its views: the list (or the
// paged history) and the playlist view, the opened playlist, the opened TikTok post, the tab
// remembered while a playlist is open and whether the filter panel is open. It writes the shared
// filter, the active playlist context and the batch selection; the region reads it and redraws on
// `changed`. Clean-ups "after the frame" run on the next turn of the event loop, only when the
// value they looked at is still the same.

#include "features/download_views/list/download_filter.h"
#include "features/download_views/manager/manager_values.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>

#include <optional>

namespace app::downloads {
class ActivePlaylistContextProvider;
class BatchSelectionProvider;
}  // namespace app::downloads

namespace app::download_views::manager {

class DownloadManagerNavigation final : public QObject {
  Q_OBJECT

 public:
  DownloadManagerNavigation(FilterNotifier& filter, downloads::ActivePlaylistContextProvider* activePlaylist,
                            downloads::BatchSelectionProvider* selection, const core::BrandConfig& brand,
                            QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(DownloadManagerNavigation)

  DownloadManagerView view() const { return place_.view; }
  const std::optional<QString>& selectedPlaylistKey() const { return place_.selectedPlaylistKey; }
  const std::optional<QString>& selectedTikTokPostId() const { return place_.selectedTikTokPostId; }
  const std::optional<FilterTab>& tabBeforePlaylist() const { return place_.tabBeforePlaylist; }
  bool showAdvancedFilters() const { return place_.showAdvancedFilters; }
  const FilterState& filter() const { return filter_.state(); }
  FilterNotifier& filterNotifier() { return filter_; }
  const core::BrandConfig& brand() const { return brand_; }

  // A list tab of the brands without scope tabs.
  void selectListTab(FilterTab tab);
  void selectPlaylistTab();
  // The scope tabs (a scope) and the downloads tab (none).
  void showDownloads(std::optional<DownloadHistoryQuickScope> scope = std::nullopt);
  void resetDownloadManagerNavigation();

  void openPlaylist(const downloads::PlaylistLibraryItem& playlist);
  // After a created playlist: opened like any other.
  void openCreatedPlaylist(const QString& key);
  void closePlaylist();
  // After a deleted playlist: back to the playlist root.
  void playlistDeleted();

  void openTikTokPost(const QString& postId);
  void closeTikTokPost();

  void toggleFilterDrawer();
  void closeFilterDrawer();
  // Clears the search and the filters and resets what the manager shows.
  void clearManagerFilters(bool keepPlaylist);
  // A link the user starts: the download list shows (no playlist or TikTok post open, and the
  // playlist tab gives way to all), so that its row can appear.
  void revealDownloadHistory();
  // A download just started: the all tab, no filters and no search, so that nothing hides its row.
  void showEveryDownload();

  // The deferred clean-ups of a selection that no longer resolves.
  void dropUnresolvedPlaylistAfterFrame(const QString& key);
  void dropUnresolvedPostAfterFrame(const QString& postId);
  // Trims the batch selection to `selectableIds` after the frame when it still equals `seen`.
  void trimSelectionAfterFrame(const QSet<qint64>& seen, const QSet<qint64>& selectableIds);

 Q_SIGNALS:
  void changed();
  // The search text is to be cleared (the region's field owns the text).
  void searchClearRequested();

 private:
  void setActivePlaylist(std::optional<QString> key);
  void clearSelection();

  FilterNotifier& filter_;
  QPointer<downloads::ActivePlaylistContextProvider> activePlaylist_;
  QPointer<downloads::BatchSelectionProvider> selection_;
  const core::BrandConfig& brand_;
  // Where the manager stands.
  struct Place {
    DownloadManagerView view = DownloadManagerView::history;
    std::optional<QString> selectedPlaylistKey;
    std::optional<QString> selectedTikTokPostId;
    std::optional<FilterTab> tabBeforePlaylist;
    bool showAdvancedFilters = false;
  };
  Place place_;
  bool trimScheduled_ = false;
};

}  // namespace app::download_views::manager
