/*
 * Builds the next state from a full copy and a record of changes: a field left empty in the
 * changes keeps its old value. The clear flags are applied last, so a flag wins over a value sent
 * in the same change.
 */
#include "features/home/playlist_sheet/youtube_playlist_state.h"

namespace app::home {

YouTubePlaylistState YouTubePlaylistState::copyWith(const YouTubePlaylistStateChanges& c) const {
  YouTubePlaylistState next = *this;
  // The outer optional says whether to change anything; a set outer one with an empty inner one
  // removes the playlist.
  if (c.playlist) next.playlist = *c.playlist;
  if (c.videos) next.videos = *c.videos;
  if (c.selectedVideoIds) next.selectedVideoIds = *c.selectedVideoIds;
  if (c.isLoading) next.isLoading = *c.isLoading;
  if (c.isLoadingMore) next.isLoadingMore = *c.isLoadingMore;
  if (c.hasMore) next.hasMore = *c.hasMore;
  if (c.nextMixIndex) next.nextMixIndex = c.nextMixIndex;
  if (c.error) next.error = c.error;
  if (c.currentPage) next.currentPage = *c.currentPage;
  if (c.isPageWindow) next.isPageWindow = *c.isPageWindow;
  if (c.pageStartIndex) next.pageStartIndex = *c.pageStartIndex;
  if (c.currentVideoId) next.currentVideoId = c.currentVideoId;
  if (c.pinnedCurrentVideo) next.pinnedCurrentVideo = c.pinnedCurrentVideo;
  if (c.selectedVideosById) next.selectedVideosById = *c.selectedVideosById;
  if (c.clearNextMixIndex) next.nextMixIndex.reset();
  if (c.clearError) next.error.reset();
  if (c.clearCurrentVideo) next.currentVideoId.reset();
  if (c.clearPinnedCurrentVideo) next.pinnedCurrentVideo.reset();
  return next;
}

}  // namespace app::home
