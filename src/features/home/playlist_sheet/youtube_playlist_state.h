#pragma once

// What the playlist sheet shows of one link: the loaded page or window, the link's own video, the
// user's selection and what can be loaded next. Immutable: every change replaces the record.

#include "features/executions/public/domain/playlist_entries.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::home {

struct YouTubePlaylistStateChanges;

struct YouTubePlaylistState {
  // The trimmed link this state was loaded for; also the identity of the running request.
  QString url;
  std::optional<executions::PlaylistInfo> playlist;
  // De-duplicated by id, in listing order.
  QList<executions::PlaylistVideo> videos;
  // In insertion order, each id once.
  QStringList selectedVideoIds;
  bool isLoading = false;
  bool isLoadingMore = false;
  bool hasMore = true;
  // 1-based start of a generated mix's next range.
  std::optional<qint64> nextMixIndex;
  std::optional<QString> error;
  // 1-based page of the page-window mode (1 after an ordinary load).
  int currentPage = 0;
  bool isPageWindow = false;
  bool isLinkedVideoOnly = false;
  // 1-based playlist position of videos.first().
  qint64 pageStartIndex = 1;
  std::optional<QString> currentVideoId;
  std::optional<executions::PlaylistVideo> pinnedCurrentVideo;
  // The known entry of each selected id, in insertion order (keyed by the entry's id).
  QList<executions::PlaylistVideo> selectedVideosById;

  QList<executions::PlaylistVideo> selectedVideos() const { return selectedVideosById; }
  bool isSelected(const QString& id) const { return selectedVideoIds.contains(id); }

  // `url` and `isLinkedVideoOnly` are never changed by a copy.
  YouTubePlaylistState copyWith(const YouTubePlaylistStateChanges& changes) const;

  bool operator==(const YouTubePlaylistState&) const = default;
};

struct YouTubePlaylistStateChanges {
  std::optional<std::optional<executions::PlaylistInfo>> playlist;
  std::optional<QList<executions::PlaylistVideo>> videos;
  std::optional<QStringList> selectedVideoIds;
  std::optional<bool> isLoading;
  std::optional<bool> isLoadingMore;
  std::optional<bool> hasMore;
  std::optional<qint64> nextMixIndex;
  std::optional<QString> error;
  std::optional<int> currentPage;
  std::optional<bool> isPageWindow;
  std::optional<qint64> pageStartIndex;
  std::optional<QString> currentVideoId;
  std::optional<executions::PlaylistVideo> pinnedCurrentVideo;
  std::optional<QList<executions::PlaylistVideo>> selectedVideosById;
  bool clearNextMixIndex = false;
  bool clearError = false;
  bool clearCurrentVideo = false;
  bool clearPinnedCurrentVideo = false;
};

// Gone ("unavailable", "removed") or only for some accounts ("private", "premium_only",
// "subscriber_only", "needs_auth") videos cannot be picked.
inline bool isSelectablePlaylistVideo(const executions::PlaylistVideo& video) {
  return !video.isGone() && !video.needsEntitledAccount();
}

}  // namespace app::home
