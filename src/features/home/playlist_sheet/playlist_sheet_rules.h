#pragma once

// The playlist sheet's decisions, apart from its widgets: which view shows, which videos make the
// page, the page checkbox's value, the pager's bounds, the count texts and the submission built
// from the user's choices.

#include "features/home/playlist_sheet/youtube_playlist_state.h"
#include "features/home/road/playlist_executions.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::home {

inline constexpr int kPlaylistSheetPageSize = 20;

enum class PlaylistSheetView { initialLoading, urlInput, quick, playlist };

PlaylistSheetView choosePlaylistSheetView(const YouTubePlaylistState& state, const QString& initialUrl,
                                          bool initialLoadStarted, bool showPlaylist);

// The listing id or the link's "list" starts with "RD".
bool isPlaylistSheetMix(const YouTubePlaylistState& state);

struct PlaylistSheetPage {
  // Zero-based page shown.
  int pageIndex = 0;
  // Row number of the first row, minus one.
  qint64 offset = 0;
  QList<executions::PlaylistVideo> videos;
  bool mix = false;
};
// `localPageIndex`: the sheet's own page over locally loaded videos.
PlaylistSheetPage playlistSheetPage(const YouTubePlaylistState& state, int localPageIndex);

// None: some but not all selectable page videos are selected.
std::optional<bool> playlistPageSelectionValue(const YouTubePlaylistState& state,
                                               const QList<executions::PlaylistVideo>& pageVideos);
QList<executions::PlaylistVideo> selectablePlaylistVideos(const QList<executions::PlaylistVideo>& videos);
// The selectable videos among the state's selected ones, in selection order.
QList<executions::PlaylistVideo> selectedSelectableVideos(const YouTubePlaylistState& state);

struct PlaylistPagerState {
  std::optional<qint64> pageCount;
  bool canPrevious = false;
  bool canNext = false;
  QString label;
  bool showError = false;
};
PlaylistPagerState playlistPager(int pageIndex, bool error, std::optional<qint64> reportedTotal,
                                 qint64 lastLoadedPosition, bool moreToLoad, bool busy);
qint64 playlistLastLoadedPosition(const YouTubePlaylistState& state);

// "{count} videos" of the reported count, else "0 video", "20+ video", "7 video".
QString playlistCountText(const YouTubePlaylistState& state);
// The summary beside the selected count in the metadata header.
QString playlistSummaryText(const YouTubePlaylistState& state);
std::optional<executions::PlaylistVideo> playlistHeroVideo(const YouTubePlaylistState& state);

// The choices a submission carries.
struct PlaylistSheetChoices {
  settings::FormatPresetExtended defaultPreset;
  // By video URL.
  QHash<QString, settings::FormatPresetExtended> videoPresets;
  bool createFolder = true;
  bool createPlayerPlaylist = true;

  const settings::FormatPresetExtended& presetFor(const executions::PlaylistVideo& video) const;
};

// The given videos in playlist order: loaded ones first, then the pinned video, then the rest.
QList<executions::PlaylistVideo> playlistSubmissionOrder(const YouTubePlaylistState& state,
                                                         const QList<executions::PlaylistVideo>& videos);
PlaylistExecutionSubmission explicitPlaylistSubmission(const YouTubePlaylistState& state,
                                                       const QList<executions::PlaylistVideo>& videos,
                                                       const PlaylistSheetChoices& choices);
PlaylistExecutionSubmission entirePlaylistSubmission(const YouTubePlaylistState& state,
                                                     const PlaylistSheetChoices& choices);

// The last folder of a path ("/a/b/" gives "b"); a path of separators only stays as it is.
QString playlistShortPath(const QString& path);

}  // namespace app::home
