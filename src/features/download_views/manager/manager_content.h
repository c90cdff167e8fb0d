#pragma once

// What one refresh of the download manager derived and shows: its decisions, the downloads and
// playlists it lists, and the opened playlist or post. The filtered list is kept as it is (the
// records are shared); copies are made only when asked for.

#include "features/download_views/list/filtered_downloads.h"
#include "features/download_views/manager/manager_values.h"

#include <QtCore/QList>
#include <QtCore/QSet>

#include <optional>

namespace app::download_views::manager {

struct ManagerContent {
  ManagerDerived derived;
  // The filtered list as it is (no playlist, post or paged history).
  std::optional<FilteredDownloads> visibleFiltered;
  // The shown downloads when they are not the filtered list; else a copy made on demand.
  mutable QList<downloads::DownloadEntity> visibleList;
  mutable bool visibleStale = false;
  // The playlists the playlist root lists; empty elsewhere.
  QList<downloads::PlaylistLibraryItem> visiblePlaylists;
  // Empty: the visible downloads.
  std::optional<QList<downloads::DownloadEntity>> selectableList;
  std::optional<downloads::PlaylistLibraryItem> selectedPlaylist;
  std::optional<ManagerPost> selectedPost;

  const QList<downloads::DownloadEntity>& visibleDownloads() const;
  const QList<downloads::DownloadEntity>& selectableDownloads() const;
  qsizetype visibleCount() const;
  QSet<qint64> selectableIds() const;
  // Nothing can be selected.
  bool nothingSelectable() const { return selectableList ? selectableList->isEmpty() : visibleCount() == 0; }
};

}  // namespace app::download_views::manager
