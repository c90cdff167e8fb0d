/*
 * Turns the playlist state and the user's choices into what the sheet shows and submits, as plain
 * functions that change neither. The state's videos are either a list loaded from the start or,
 * with isPageWindow set, a slice whose first video has the one-based position pageStartIndex; page
 * and pager arithmetic depends on which it is. Submissions share one step that copies the
 * playlist's fields, then differ in how they list videos and presets. Presets are chosen by video
 * URL but submitted by video id.
 */
#include "features/home/playlist_sheet/playlist_sheet_rules.h"

#include "features/home/playlist_sheet/youtube_playlist_notifier.h"
#include "l10n/app_localizations.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <algorithm>

namespace app::home {

using executions::PlaylistVideo;
using l10n::AppLocalizations;

// The order of the checks matters. An initial link shows loading until its load has started and
// while it runs without videos; a load that ends empty falls through to the input. With videos
// there, a link naming a video opens the quick view, unless the playlist was asked for, the state
// is a page window or the pinned video is selectable.
PlaylistSheetView choosePlaylistSheetView(const YouTubePlaylistState& state, const QString& initialUrl,
                                          bool initialLoadStarted, bool showPlaylist) {
  if (!initialUrl.isEmpty() && (!initialLoadStarted || (state.isLoading && state.videos.isEmpty()))) {
    return PlaylistSheetView::initialLoading;
  }
  if (state.videos.isEmpty()) return PlaylistSheetView::urlInput;
  if (showPlaylist || !YouTubePlaylistNotifier::embeddedVideoId(state.url) || state.isPageWindow) {
    return PlaylistSheetView::playlist;
  }
  if (!state.pinnedCurrentVideo) return PlaylistSheetView::quick;
  return isSelectablePlaylistVideo(*state.pinnedCurrentVideo) ? PlaylistSheetView::playlist : PlaylistSheetView::quick;
}

bool isPlaylistSheetMix(const YouTubePlaylistState& state) {
  if (state.playlist && state.playlist->id.trimmed().startsWith(QStringLiteral("RD"))) return true;
  // The link is asked as well, so a mix is recognised when the listing is absent or its id does
  // not tell.
  const std::optional<QString> list = YouTubePlaylistNotifier::playlistIdOf(state.url);
  return list && list->startsWith(QStringLiteral("RD"));
}

PlaylistSheetPage playlistSheetPage(const YouTubePlaylistState& state, int localPageIndex) {
  PlaylistSheetPage page;
  page.mix = isPlaylistSheetMix(state);
  // A mix is not paged: its loaded videos make one page, at index and offset 0.
  if (page.mix) {
    page.videos = state.videos;
    return page;
  }
  page.pageIndex = state.isPageWindow ? std::max(0, state.currentPage - 1) : std::max(0, localPageIndex);
  page.offset = qint64(page.pageIndex) * kPlaylistSheetPageSize;
  qint64 start = 0;
  if (state.isPageWindow) {
    // Position in the slice of the page's first video. Page 3 has offset 40: a slice starting at
    // 41 gives 0, one starting at 21 gives 20. A slice that starts later is shown from its
    // beginning.
    start = std::max<qint64>(0, page.offset + 1 - state.pageStartIndex);
  } else {
    // With 45 loaded videos, local page index 2 starts at 40 and shows 5; an index past the end
    // gives an empty page.
    start = std::min<qint64>(page.offset, state.videos.size());
  }
  if (start < state.videos.size()) page.videos = state.videos.mid(start, kPlaylistSheetPageSize);
  return page;
}

QList<PlaylistVideo> selectablePlaylistVideos(const QList<PlaylistVideo>& videos) {
  QList<PlaylistVideo> out;
  for (const PlaylistVideo& video : videos) {
    if (isSelectablePlaylistVideo(video)) out.append(video);
  }
  return out;
}

// Videos that cannot be selected do not count: with 18 selectable out of 20, selecting those 18
// gives true. A page without selectable videos gives false, not the mixed value.
std::optional<bool> playlistPageSelectionValue(const YouTubePlaylistState& state, const QList<PlaylistVideo>& pageVideos) {
  const QList<PlaylistVideo> selectable = selectablePlaylistVideos(pageVideos);
  qsizetype selected = 0;
  for (const PlaylistVideo& video : selectable) selected += state.isSelected(video.id) ? 1 : 0;
  if (selectable.isEmpty() || selected == 0) return false;
  if (selected == selectable.size()) return true;
  return std::nullopt;
}

QList<PlaylistVideo> selectedSelectableVideos(const YouTubePlaylistState& state) {
  return selectablePlaylistVideos(state.selectedVideos());
}

PlaylistPagerState playlistPager(int pageIndex, bool error, std::optional<qint64> reportedTotal,
                                 qint64 lastLoadedPosition, bool moreToLoad, bool busy) {
  PlaylistPagerState pager;
  // Rounds up: 40 videos make 2 pages, 41 make 3. A total below 1 counts as unknown. The literals
  // here and below repeat kPlaylistSheetPageSize and have to change with it.
  if (reportedTotal && *reportedTotal >= 1) pager.pageCount = (*reportedTotal + 19) / 20;
  // Next needs a video beyond this page or more to load: at index 1 the page ends at 40, so 45
  // loaded positions suffice and 40 do not. A known page count stops it even when more could load.
  pager.canNext = !busy && (moreToLoad || qint64(pageIndex) * 20 + 20 < lastLoadedPosition) &&
                  (!pager.pageCount || pageIndex + 1 < *pager.pageCount);
  pager.canPrevious = pageIndex > 0 && !busy;
  pager.label = pager.pageCount ? AppLocalizations::paginationPageOf(pageIndex + 1, *pager.pageCount)
                                : AppLocalizations::paginationPage(pageIndex + 1);
  pager.showError = error && !busy;
  return pager;
}

// One-based, as playlistPager expects: a window starting at 21 with 20 videos ends at 40.
qint64 playlistLastLoadedPosition(const YouTubePlaylistState& state) {
  return state.isPageWindow ? state.pageStartIndex + state.videos.size() - 1 : state.videos.size();
}

QString playlistCountText(const YouTubePlaylistState& state) {
  if (state.playlist && state.playlist->videoCount && *state.playlist->videoCount > 0) {
    return AppLocalizations::youtubePlaylistVideosCount(*state.playlist->videoCount);
  }
  // Reached without a reported count, or with one of 0. The plus sign marks that more can be
  // loaded.
  const qsizetype n = state.videos.size();
  if (n == 0) return QStringLiteral("0 video");
  return QString::number(n) + (state.hasMore ? QStringLiteral("+ video") : QStringLiteral(" video"));
}

QString playlistSummaryText(const YouTubePlaylistState& state) {
  if (isPlaylistSheetMix(state)) return AppLocalizations::youtubePlaylistVideosShown(state.videos.size());
  // A reported 0 is shown as such here, whereas playlistCountText would turn to the loaded videos.
  if (state.playlist && state.playlist->videoCount) {
    return AppLocalizations::playlistExecutionVideosInPlaylist(*state.playlist->videoCount);
  }
  return AppLocalizations::youtubePlaylistSurfacePlaylistCount(playlistCountText(state));
}

// Prefers the video the link names, then the first selected one in list order, not selection
// order, then the first loaded. A linked video that is not loaded is passed over.
std::optional<PlaylistVideo> playlistHeroVideo(const YouTubePlaylistState& state) {
  if (state.videos.isEmpty()) return std::nullopt;
  if (const std::optional<QString> id = YouTubePlaylistNotifier::embeddedVideoId(state.url)) {
    for (const PlaylistVideo& video : state.videos) {
      if (video.id == *id) return video;
    }
  }
  for (const PlaylistVideo& video : state.videos) {
    if (state.isSelected(video.id)) return video;
  }
  return state.videos.first();
}

// The reference points into this object, so it must not be held across a change to `videoPresets`.
const settings::FormatPresetExtended& PlaylistSheetChoices::presetFor(const PlaylistVideo& video) const {
  const auto found = videoPresets.constFind(video.url);
  return found != videoPresets.constEnd() ? *found : defaultPreset;
}

// Drops repeated ids and takes the state's copy of a video before the given one. With A, B, C
// loaded and X pinned, the given C, Y, X, A become A, C, X, Y.
QList<PlaylistVideo> playlistSubmissionOrder(const YouTubePlaylistState& state, const QList<PlaylistVideo>& videos) {
  QSet<QString> given;
  for (const PlaylistVideo& video : videos) given.insert(video.id);
  QSet<QString> taken;
  QList<PlaylistVideo> ordered;
  const auto take = [&](const PlaylistVideo& video) {
    if (taken.contains(video.id)) return;
    taken.insert(video.id);
    ordered.append(video);
  };
  for (const PlaylistVideo& video : state.videos) {
    if (given.contains(video.id)) take(video);
  }
  if (state.pinnedCurrentVideo && given.contains(state.pinnedCurrentVideo->id)) take(*state.pinnedCurrentVideo);
  for (const PlaylistVideo& video : videos) take(video);
  return ordered;
}

namespace {

void fillPlaylistFields(PlaylistExecutionSubmission& submission, const YouTubePlaylistState& state) {
  if (state.playlist && !state.playlist->id.trimmed().isEmpty()) {
    submission.sourcePlaylistId = QStringLiteral("yt_") + state.playlist->id.trimmed();
  }
  submission.sourceUrl = state.url;
  const QString title = state.playlist ? state.playlist->title.trimmed() : QString();
  submission.title = title.isEmpty() ? AppLocalizations::youtubePlaylistTitle() : title;
  if (state.playlist) {
    submission.thumbnail = state.playlist->thumbnail;
    submission.uploader = state.playlist->uploader;
    submission.reportedTotal = state.playlist->videoCount;
  }
  // Counts what is loaded, not what is submitted.
  submission.loadedVideoCount = state.videos.size();
}

}  // namespace

PlaylistExecutionSubmission explicitPlaylistSubmission(const YouTubePlaylistState& state,
                                                       const QList<PlaylistVideo>& videos,
                                                       const PlaylistSheetChoices& choices) {
  const QList<PlaylistVideo> ordered = playlistSubmissionOrder(state, videos);
  PlaylistExecutionSubmission submission;
  fillPlaylistFields(submission, state);
  // Has to follow fillPlaylistFields, whose playlist link and title it replaces with those of the
  // first video in order.
  if (state.isLinkedVideoOnly && !ordered.isEmpty()) {
    submission.sourceUrl = ordered.first().url;
    submission.title = ordered.first().title;
  }
  submission.selectionMode = executions::PlaylistExecutionSelectionMode::explicit_;
  for (const PlaylistVideo& video : ordered) {
    submission.selectedVideoIds.append(video.id);
    // Stores a preset for each submitted video, including those that use the default.
    submission.presetByVideoId.insert(video.id, choices.presetFor(video));
  }
  submission.defaultPreset = choices.defaultPreset;
  submission.createFolder = choices.createFolder;
  submission.createPlayerPlaylist = choices.createPlayerPlaylist;
  return submission;
}

PlaylistExecutionSubmission entirePlaylistSubmission(const YouTubePlaylistState& state,
                                                     const PlaylistSheetChoices& choices) {
  PlaylistExecutionSubmission submission;
  fillPlaylistFields(submission, state);
  submission.selectionMode = executions::PlaylistExecutionSelectionMode::entirePlaylist;
  // Stores just the presets set for a single video; the rest rely on defaultPreset. The loop over
  // loaded videos maps URLs to ids, so a choice for a video that is not loaded is left out.
  for (const PlaylistVideo& video : state.videos) {
    const auto own = choices.videoPresets.constFind(video.url);
    if (own != choices.videoPresets.constEnd()) submission.presetByVideoId.insert(video.id, *own);
  }
  submission.defaultPreset = choices.defaultPreset;
  submission.createFolder = choices.createFolder;
  submission.createPlayerPlaylist = choices.createPlayerPlaylist;
  return submission;
}

QString playlistShortPath(const QString& path) {
  qsizetype end = path.size();
  while (end > 0 && (path[end - 1] == u'/' || path[end - 1] == u'\\')) --end;
  if (end == 0) return path;
  const QString stripped = path.left(end);
  // Taking the later separator handles mixed paths. With neither found the cut is -1 and the whole
  // text stays, so a drive root such as "C:\" gives "C:".
  const qsizetype cut = std::max(stripped.lastIndexOf(u'/'), stripped.lastIndexOf(u'\\'));
  const QString last = stripped.mid(cut + 1);
  return last.isEmpty() ? stripped : last;
}

}  // namespace app::home
