/*
 * Turns a YouTube link into one state value that the sheet draws, published through setState,
 * which signals only real differences. A load first bumps the generation and publishes a state
 * carrying its link, then awaits the reader, the cookies and the fetch in turn. After each of
 * these awaits it checks a shared alive flag before it touches a member, then isCurrent before it
 * writes. loadMore and loadPage start no generation of their own: they borrow the current one, so
 * a new load cancels them. Both read through readRange and depend on the link, playlist info and
 * window position that loadPlaylist left in the state.
 */
#include "features/home/playlist_sheet/youtube_playlist_notifier.h"

#include "core/errors/result.h"
#include "core/links/safe_uri.h"
#include "core/links/uri.h"
#include "core/logging/app_logger.h"
#include "features/browse/public/domain/anchored_playlist_load_plan.h"
#include "features/downloads/records/video_info.h"
#include "features/downloads/records/video_preview.h"
#include "features/intake/public/domain/url_classifier_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QSet>
#include <QtCore/QUrl>

#include <chrono>
#include <utility>

namespace app::home {

using executions::PlaylistAuthentication;
using executions::PlaylistFetch;
using executions::PlaylistInfo;
using executions::PlaylistListing;
using executions::PlaylistReadOptions;
using executions::PlaylistVideo;

namespace {

// Both hosts are in lower case because embeddedVideoId lowers the link's host before it compares.
constexpr QLatin1String kYouTubeShortHost{"youtu.be"};
constexpr QLatin1String kYouTubeDomain{"youtube.com"};

QString playlistBoolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString playlistStateErrorText(const QString& message) { return QStringLiteral("Bad state: ") + message; }

// A failed result may carry no exception object; the fallback then keeps the shown error from
// being blank.
QString playlistFailureText(const core::ExceptionPtr& exception, const QString& fallback) {
  return exception ? exception->toString() : fallback;
}

// The first entry of an id wins and the order stays, so a, b, a, c becomes a, b, c. Every list put
// into the state from a playlist read passes through here, which lets the lookups below stop at
// the first match.
QList<PlaylistVideo> dedupePlaylistVideos(const QList<PlaylistVideo>& videos) {
  QList<PlaylistVideo> out;
  out.reserve(videos.size());
  QSet<QString> seen;
  seen.reserve(videos.size());
  for (const PlaylistVideo& video : videos) {
    if (seen.contains(video.id)) continue;
    seen.insert(video.id);
    out.append(video);
  }
  return out;
}

// The pointer leads into `videos`, so it holds only while that list lives unchanged; callers copy
// the entry out before they publish a new state.
const PlaylistVideo* findPlaylistVideo(const QList<PlaylistVideo>& videos, const QString& id) {
  for (const PlaylistVideo& video : videos) {
    if (video.id == id) return &video;
  }
  return nullptr;
}

// An id that is not in the list leaves it as it was.
void removePlaylistVideo(QList<PlaylistVideo>& videos, const QString& id) {
  videos.removeIf([&id](const PlaylistVideo& video) { return video.id == id; });
}

// A known id is overwritten where it stands, so refreshing an entry does not move it; a new one
// goes to the end.
void putPlaylistVideo(QList<PlaylistVideo>& videos, const PlaylistVideo& video) {
  for (PlaylistVideo& existing : videos) {
    if (existing.id == video.id) {
      existing = video;
      return;
    }
  }
  videos.append(video);
}

// Pasted links often carry blanks at the ends, so they are cut before parsing.
std::optional<core::Uri> parsedPlaylistLink(const QString& url) { return core::Uri::parse(url.trimmed()); }

// None means the key is absent, while a key with a blank value gives an empty string; callers must
// test for both.
std::optional<QString> playlistQueryValue(const core::Uri& uri, QStringView key) {
  const core::QueryParameters parameters = core::SafeUriQuery(uri).safeQueryParameters();
  const std::optional<QString> value = core::queryValue(parameters, key);
  if (!value) return std::nullopt;
  return value->trimmed();
}

}  // namespace

YouTubePlaylistNotifier::YouTubePlaylistNotifier(YouTubePlaylistDependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {}

// Coroutines still waiting hold their own copy of the flag and see false when they resume, so they
// leave without touching the destroyed object. The last cookies file has no later read to replace
// it and is released here.
YouTubePlaylistNotifier::~YouTubePlaylistNotifier() {
  *alive_ = false;
  if (lastCookiesFile_ && deps_.releaseCookiesFile) deps_.releaseCookiesFile(*lastCookiesFile_);
}

std::optional<QString> YouTubePlaylistNotifier::embeddedVideoId(const QString& url) {
  const std::optional<core::Uri> uri = parsedPlaylistLink(url);
  if (!uri) return std::nullopt;
  const QString host = uri->host().toLower();
  const bool shortHost = host == kYouTubeShortHost;
  // The leading dot makes this a subdomain test: "m.youtube.com" passes, "notyoutube.com" does
  // not.
  if (!shortHost && host != kYouTubeDomain && !host.endsWith(QLatin1Char('.') + kYouTubeDomain)) return std::nullopt;
  // A filled "v" wins over the path, on the short host too.
  if (const std::optional<QString> v = playlistQueryValue(*uri, u"v"); v && !v->isEmpty()) return v;
  const QStringList segments = core::SafeUriPath(*uri).safePathSegments();
  // On the short host the id is the first path segment, so "youtu.be/abc" gives "abc".
  if (shortHost && !segments.isEmpty() && !segments.first().trimmed().isEmpty()) return segments.first().trimmed();
  // Exactly two segments are required: "/shorts/abc" gives "abc", while "/shorts" or
  // "/shorts/abc/x" gives none.
  if (segments.size() == 2 && !segments[1].isEmpty() &&
      (segments[0] == u"shorts" || segments[0] == u"live" || segments[0] == u"embed")) {
    return segments[1];
  }
  return std::nullopt;
}

// Encoding keeps an id with reserved characters within its query value: "a&b" becomes "a%26b"
// instead of opening a second parameter.
QString YouTubePlaylistNotifier::watchUrlOf(const executions::PlaylistLinkOrigin& origin, const QString& videoId) {
  return origin.watchUrl(QString::fromLatin1(QUrl::toPercentEncoding(videoId)));
}

std::optional<QString> YouTubePlaylistNotifier::playlistIdOf(const QString& url) {
  const std::optional<core::Uri> uri = parsedPlaylistLink(url);
  if (!uri) return std::nullopt;
  std::optional<QString> list = playlistQueryValue(*uri, u"list");
  // A blank "list" counts as no playlist at all.
  if (!list || list->isEmpty()) return std::nullopt;
  return list;
}

// The listing's own id is tried first and the link second, so a mix is recognised even when only
// one of them shows it. The match is case-sensitive and needs three characters: "RDx" is a mix,
// "RD" is not.
bool YouTubePlaylistNotifier::isGeneratedMix(const std::optional<PlaylistInfo>& playlist, const QString& url) {
  const auto isMixId = [](const QString& id) { return id.size() >= 3 && id.startsWith(QStringLiteral("RD")); };
  if (playlist && isMixId(playlist->id.trimmed())) return true;
  const std::optional<QString> listId = playlistIdOf(url);
  return listId && isMixId(*listId);
}

// Reads members, so a resumed coroutine must test its own copy of the alive flag before calling
// this. The generation catches a reload of the same link, which the link comparison alone would
// let through.
bool YouTubePlaylistNotifier::isCurrent(const Request& request) const {
  return *alive_ && state_.url == request.url && generation_ == request.generation;
}

// An equal state is dropped without a signal, so callers may publish freely. The member is
// assigned before the signal, so a slot that reads state() sees the new value.
void YouTubePlaylistNotifier::setState(YouTubePlaylistState next) {
  if (next == state_) return;
  state_ = std::move(next);
  Q_EMIT changed();
}

void YouTubePlaylistNotifier::clearError() {
  if (!state_.error) return;
  YouTubePlaylistStateChanges changes;
  changes.clearError = true;
  setState(state_.copyWith(changes));
}

// Only a success is cached; after a failure the next load asks the repository again.
QCoro::Task<core::Result<PlaylistFetch>> YouTubePlaylistNotifier::reader() {
  if (cachedReader_) co_return core::Result<PlaylistFetch>::success(*cachedReader_);
  if (!deps_.repository) {
    co_return core::Result<PlaylistFetch>::failure(core::PlainException(QStringLiteral("yt-dlp binary not found")));
  }
  // Copied before the wait, since alive_ itself is gone if the notifier is destroyed meanwhile.
  const std::shared_ptr<bool> alive = alive_;
  core::Result<PlaylistFetch> result = co_await deps_.repository();
  // Two loads can wait here at once; the first to succeed fills the cache and the later one leaves
  // it alone.
  if (*alive && result.isSuccess() && !cachedReader_) cachedReader_ = result.dataOrThrow();
  co_return result;
}

// The browser source is set first and stays set when a cookies file is found, so the read receives
// both; without a file it goes on with the browser source alone. No failure is reported from here.
QCoro::Task<PlaylistAuthentication> YouTubePlaylistNotifier::authenticationFor(QString url) {
  PlaylistAuthentication authentication;
  if (deps_.cookiesFromBrowser) authentication.cookiesFromBrowser = deps_.cookiesFromBrowser();
  if (deps_.freshCookiesFile) {
    const std::shared_ptr<bool> alive = alive_;
    const std::optional<QString> file = co_await deps_.freshCookiesFile(url);
    if (!*alive) co_return authentication;
    if (file && !file->isEmpty()) {
      // The previous file is released only when the path differs: an export may reuse the same
      // path, and releasing it then would delete the file this read is about to use.
      if (lastCookiesFile_ && *lastCookiesFile_ != *file && deps_.releaseCookiesFile) {
        deps_.releaseCookiesFile(*lastCookiesFile_);
      }
      lastCookiesFile_ = file;
      authentication.cookiesFile = file;
    } else {
      core::appLogger.debug(QStringLiteral(
          "[Playlist] Fresh in-app browser cookies are unavailable; continuing with the configured browser source"));
    }
  }
  co_return authentication;
}

// Uses the proxy captured when the load began, so later ranges of a playlist go through the same
// proxy even if the setting has changed since.
PlaylistReadOptions YouTubePlaylistNotifier::readOptions(qint64 start, qint64 end,
                                                         const PlaylistAuthentication& authentication) const {
  PlaylistReadOptions options;
  options.startIndex = start;
  options.endIndex = end;
  options.authentication = authentication;
  options.proxyUrl = proxySnapshot_;
  return options;
}

// Maps a single-video analysis onto a playlist row. A missing media id becomes an empty string, so
// both callers check the id before calling and then overwrite it with the trimmed one they asked
// for.
PlaylistVideo YouTubePlaylistNotifier::directEntry(const downloads::VideoInfo& info) const {
  PlaylistVideo video;
  video.id = info.mediaId.value_or(QString());
  video.title = info.title;
  video.thumbnail = info.thumbnail;
  video.viewCount = info.viewCount;
  video.liveStatus = info.liveStatus;
  video.releaseTimestamp = info.releaseTimestamp;
  video.availability = info.availability;
  if (info.duration) {
    // The cast drops fractions: 90.9 seconds become 90.
    video.durationSeconds = std::chrono::duration_cast<std::chrono::seconds>(*info.duration).count();
  }
  video.channel = info.uploader;
  if (info.author && !info.author->username.isEmpty()) video.channelId = info.author->username;
  const QString page = info.url.trimmed();
  // The analysed page link is preferred; the watch link built from the id stands in when it is
  // blank.
  video.url = page.isEmpty() ? watchUrlOf(deps_.origin, video.id) : page;
  return video;
}

// A link that names no single video goes straight to loadPlaylist, which starts its own
// generation. Otherwise only the named video is shown, even if the link also has a "list" value,
// and hasMore stays false so that loadMore does nothing.
QCoro::Task<void> YouTubePlaylistNotifier::loadInitial(QString url, bool deferPlaylistPrimaryAnalysis) {
  url = url.trimmed();
  const std::optional<QString> videoId = embeddedVideoId(url);
  if (!videoId) {
    co_await loadPlaylist(url);
    co_return;
  }
  ++generation_;
  const Request request{url, generation_};
  const QString id = *videoId;
  const QString watchUrl = watchUrlOf(deps_.origin, id);

  // The deferred way shows and selects the video at once under its id as title, without cookies or
  // proxy, and then tries to improve the row with a preview.
  if (deferPlaylistPrimaryAnalysis) {
    // Clears the proxy left by an earlier load, as this path takes none.
    proxySnapshot_.reset();
    PlaylistVideo placeholder;
    placeholder.id = id;
    placeholder.title = id;
    placeholder.url = watchUrl;
    placeholder.thumbnail = deps_.origin.highQualityThumbnailUrl(QString::fromLatin1(QUrl::toPercentEncoding(id)));
    YouTubePlaylistState next;
    next.url = url;
    next.videos = {placeholder};
    next.selectedVideoIds = {id};
    next.selectedVideosById = {placeholder};
    next.currentVideoId = id;
    next.isLinkedVideoOnly = true;
    next.hasMore = false;
    setState(std::move(next));
    if (!deps_.previewLoader) co_return;
    const std::shared_ptr<bool> alive = alive_;
    downloads::VideoPreview preview;
    // A preview only improves the title and channel, so its failure is swallowed and no error is
    // shown.
    try {
      preview = co_await deps_.previewLoader(watchUrl);
    } catch (...) {
      co_return;  // the placeholder stays
    }
    if (!*alive || !isCurrent(request)) co_return;
    PlaylistVideo copy = placeholder;
    // An absent or empty preview title falls back to the id, so the row never loses its text.
    copy.title = preview.title && !preview.title->isEmpty() ? *preview.title : id;
    copy.channel = preview.uploader;
    YouTubePlaylistStateChanges changes;
    // The user may have deselected the video during the wait. The entry is refreshed only if it is
    // still selected, and the id list is left alone, so a late preview does not select it again.
    changes.videos = QList<PlaylistVideo>{copy};
    changes.selectedVideosById =
        state_.isSelected(id) ? QList<PlaylistVideo>{copy} : QList<PlaylistVideo>{};
    setState(state_.copyWith(changes));
    co_return;
  }

  proxySnapshot_ = deps_.proxy ? deps_.proxy() : std::nullopt;
  YouTubePlaylistState next;
  next.url = url;
  next.isLoading = true;
  next.isLinkedVideoOnly = true;
  next.hasMore = false;
  // Must be published before the first wait: isCurrent compares the state's link with the
  // request's, and without this the load would count as stale at once.
  setState(std::move(next));

  const std::shared_ptr<bool> alive = alive_;
  // Ends the loading state together with the error. It goes through isCurrent and so through
  // `this`, which is why callers have tested the alive flag since their last wait.
  const auto fail = [this, &request](const QString& text) {
    if (!isCurrent(request)) return;
    YouTubePlaylistStateChanges changes;
    changes.isLoading = false;
    changes.error = text;
    setState(state_.copyWith(changes));
  };
  const PlaylistAuthentication authentication = co_await authenticationFor(watchUrl);
  if (!*alive || !isCurrent(request)) co_return;
  // Without a loader the video cannot be fetched, so the load ends in an error rather than loading
  // forever.
  if (!deps_.anchorLoader) {
    fail(playlistStateErrorText(QStringLiteral("Requested video was not returned")));
    co_return;
  }
  executions::PlaylistAnchorRequest anchorRequest;
  anchorRequest.url = watchUrl;
  anchorRequest.cookiesFile = authentication.cookiesFile;
  anchorRequest.cookiesFromBrowser = authentication.cookiesFromBrowser;
  anchorRequest.proxyUrl = proxySnapshot_;
  anchorRequest.allowCookieSnapshot = false;
  const core::Result<downloads::VideoInfo> info = co_await deps_.anchorLoader(anchorRequest);
  if (!*alive || !isCurrent(request)) co_return;
  if (info.isFailure()) {
    fail(playlistFailureText(info.exceptionOrNull(), QStringLiteral("Unable to load playlist")));
    co_return;
  }
  const downloads::VideoInfo& analysed = info.dataOrThrow();
  // The analysis may answer with another video or no id. Only the id that was asked for is
  // accepted, so a wrong video is not selected under this link.
  if (analysed.mediaId.value_or(QString()).trimmed() != id) {
    fail(playlistStateErrorText(QStringLiteral("Requested video was not returned")));
    co_return;
  }
  PlaylistVideo entry = directEntry(analysed);
  // directEntry keeps the id as delivered, perhaps with blanks; the trimmed one is set so that the
  // row, the selection and currentVideoId match.
  entry.id = id;
  if (!isSelectablePlaylistVideo(entry)) {
    fail(playlistStateErrorText(QStringLiteral("Requested video is unavailable")));
    co_return;
  }
  YouTubePlaylistStateChanges changes;
  changes.isLoading = false;
  changes.videos = QList<PlaylistVideo>{entry};
  changes.currentVideoId = id;
  changes.selectedVideoIds = QStringList{id};
  changes.selectedVideosById = QList<PlaylistVideo>{entry};
  setState(state_.copyWith(changes));
}

// The generation moves on before the empty check, so an empty link also cancels a running load and
// returns the sheet to its blank state.
QCoro::Task<void> YouTubePlaylistNotifier::loadPlaylist(QString url) {
  url = url.trimmed();
  ++generation_;
  if (url.isEmpty()) {
    proxySnapshot_.reset();
    setState(YouTubePlaylistState{});
    co_return;
  }
  const Request request{url, generation_};
  proxySnapshot_ = deps_.proxy ? deps_.proxy() : std::nullopt;
  {
    YouTubePlaylistState next;
    next.url = url;
    next.isLoading = true;
    next.hasMore = true;
    // Replaces the whole state, so videos, selection and pin of the previous link are gone before
    // the first wait.
    setState(std::move(next));
  }
  const std::shared_ptr<bool> alive = alive_;
  const auto fail = [this, &request](const QString& text) {
    if (!isCurrent(request)) return;
    YouTubePlaylistStateChanges changes;
    changes.isLoading = false;
    changes.error = text;
    setState(state_.copyWith(changes));
  };

  // The reader comes before the cookies, so no cookies are exported for a load that cannot read
  // anything.
  const core::Result<PlaylistFetch> fetchResult = co_await reader();
  if (!*alive || !isCurrent(request)) co_return;
  if (fetchResult.isFailure()) {
    fail(playlistFailureText(fetchResult.exceptionOrNull(), QStringLiteral("Unable to load playlist")));
    co_return;
  }
  const PlaylistFetch fetch = fetchResult.dataOrThrow();
  const PlaylistAuthentication authentication = co_await authenticationFor(url);
  if (!*alive || !isCurrent(request)) co_return;

  const browse::SourceInputHint hint = intake::UrlClassifierService::instance().classifySource(url);
  std::optional<QString> anchorId;
  if (hint.anchor && !hint.anchor->mediaId.trimmed().isEmpty()) anchorId = hint.anchor->mediaId.trimmed();
  const std::optional<QString> listId = playlistIdOf(url);
  const bool mixLink = listId && listId->startsWith(QStringLiteral("RD"));
  // A mix starts with a short read of 20, other playlists with 100.
  const int firstReadSize = mixLink ? kMixReadSize : kFirstReadSize;
  std::optional<browse::AnchoredPlaylistLoadPlan> plan;
  // A link that gives the anchor's index allows reading the window around it instead of the head.
  // Mixes are excluded and start at the head.
  if (!mixLink && hint.anchor && hint.anchor->index) plan = browse::AnchoredPlaylistLoadPlan::fromHint(hint);

  // Without a plan the range starts at 0, the head of the list; later ranges count positions from
  // 1.
  core::Result<PlaylistListing> read = co_await fetch(
      url, readOptions(plan ? plan->firstIndex : 0, plan ? plan->lastIndex : firstReadSize, authentication));
  if (!*alive || !isCurrent(request)) co_return;
  bool trustedPage = false;
  if (plan && read.isSuccess()) {
    QStringList ids;
    for (const PlaylistVideo& video : read.dataOrThrow().videos) ids << video.id;
    // The index in a link can be outdated. The window is kept only if its ids confirm it;
    // otherwise the head is read and replaces the result. A window read that fails outright is not
    // repeated but reported below.
    if (plan->reconcileLoadedIds(ids) == browse::PlaylistAnchorReconciliation::trustedIndex) {
      trustedPage = true;
    } else {
      read = co_await fetch(url, readOptions(0, firstReadSize, authentication));
      if (!*alive || !isCurrent(request)) co_return;
    }
  }
  if (read.isFailure()) {
    fail(playlistFailureText(read.exceptionOrNull(), QStringLiteral("Unable to load playlist")));
    co_return;
  }
  const PlaylistListing listing = read.dataOrThrow();
  const QList<PlaylistVideo> videos = dedupePlaylistVideos(listing.videos);

  QStringList selectedIds;
  QList<PlaylistVideo> selectedById;
  std::optional<PlaylistVideo> pinned;
  if (!anchorId) {
    // With no anchor, the video named in the link is selected only when it is among the loaded
    // ones; nothing is fetched or pinned for it.
    const std::optional<QString> embedded = embeddedVideoId(url);
    if (embedded) {
      if (const PlaylistVideo* found = findPlaylistVideo(videos, *embedded)) {
        selectedIds = {*embedded};
        selectedById = {*found};
      }
    }
  } else if (const PlaylistVideo* found = findPlaylistVideo(videos, *anchorId)) {
    selectedIds = {*anchorId};
    selectedById = {*found};
  } else {
    // The anchor is not among the loaded rows, so it is looked up alone to be pinned.
    const QString watchUrl = watchUrlOf(deps_.origin, *anchorId);
    PlaylistVideo resolved;
    resolved.id = *anchorId;
    resolved.url = watchUrl;
    // Preset to unavailable: if there is no loader or the lookup fails, the pinned row still names
    // the current video but is not selected.
    resolved.availability = QStringLiteral("unavailable");
    bool ok = false;
    if (deps_.anchorLoader) {
      executions::PlaylistAnchorRequest anchorRequest;
      anchorRequest.url = watchUrl;
      anchorRequest.cookiesFile = authentication.cookiesFile;
      anchorRequest.cookiesFromBrowser = authentication.cookiesFromBrowser;
      anchorRequest.proxyUrl = proxySnapshot_;
      const core::Result<downloads::VideoInfo> info = co_await deps_.anchorLoader(anchorRequest);
      if (!*alive || !isCurrent(request)) co_return;
      if (info.isSuccess() && info.dataOrThrow().mediaId.value_or(QString()).trimmed() == *anchorId) {
        resolved = directEntry(info.dataOrThrow());
        resolved.id = *anchorId;
        ok = true;
      } else {
        core::appLogger.warning(QStringLiteral("[Playlist] Could not resolve current video ") + *anchorId);
      }
    }
    // Pinning and selecting are separate: an anchor that resolves but is not selectable is still
    // pinned below.
    if (ok && isSelectablePlaylistVideo(resolved)) {
      selectedIds = {*anchorId};
      selectedById = {resolved};
    }
    pinned = resolved;
  }

  // Decided again now that the listing is known, so a mix whose link did not show it is recognised
  // too.
  const bool mix = isGeneratedMix(listing.info, url);
  PlaylistInfo info = listing.info;
  // The count is dropped for a mix, which is extended by request through nextMixIndex and not
  // measured against a total.
  if (mix) info = info.withVideoCount(std::nullopt);
  bool hasMore = false;
  if (mix) {
    hasMore = false;
  } else if (trustedPage) {
    // With a known count the window's end decides: 101 to 200 of 250 has more, of 200 has not.
    // Without a count, at least a page of 20 videos is taken as a sign of more.
    hasMore = info.videoCount ? plan->lastIndex < *info.videoCount : videos.size() >= kPageSize;
  } else {
    // A head read compares what is listed with the count, 100 of 250 for instance; without a
    // count, a read that came back full suggests more.
    hasMore = info.videoCount ? videos.size() < *info.videoCount : videos.size() >= firstReadSize;
  }
  core::appLogger.info(QStringLiteral("[Playlist] Loaded %1 videos, hasMore: %2").arg(videos.size()).arg(playlistBoolText(hasMore)));

  YouTubePlaylistStateChanges changes;
  changes.playlist = std::optional<PlaylistInfo>(info);
  changes.videos = videos;
  changes.selectedVideoIds = selectedIds;
  changes.selectedVideosById = selectedById;
  changes.isLoading = false;
  changes.hasMore = hasMore;
  changes.currentPage = trustedPage ? plan->pageNumber : 1;
  changes.isPageWindow = trustedPage;
  changes.pageStartIndex = trustedPage ? plan->firstIndex : 1;
  if (anchorId) {
    changes.currentVideoId = anchorId;
  } else {
    changes.clearCurrentVideo = true;
  }
  if (pinned) {
    changes.pinnedCurrentVideo = pinned;
  } else {
    changes.clearPinnedCurrentVideo = true;
  }
  changes.clearError = true;
  // The next position follows the range that was asked for, not the rows that came: 21 after a
  // read of 20, or 101 when the mix showed only in the listing. An empty listing leaves no index,
  // so the mix cannot be extended.
  if (mix && !listing.videos.isEmpty()) {
    changes.nextMixIndex = firstReadSize + 1;
  } else {
    changes.clearNextMixIndex = true;
  }
  setState(state_.copyWith(changes));
}

// The request is taken by value because it must outlast the waits. A value means it was still
// current when the read ended, so callers use state_ without another check and clear isLoadingMore
// themselves. On a failure it is cleared here; a stale request leaves the state to the newer load.
QCoro::Task<std::optional<QList<PlaylistVideo>>> YouTubePlaylistNotifier::readRange(Request request, qint64 first,
                                                                                  qint64 last) {
  using Read = std::optional<QList<PlaylistVideo>>;
  const std::shared_ptr<bool> alive = alive_;
  const auto fail = [this, &request](const core::ExceptionPtr& error) {
    if (!isCurrent(request)) return;
    YouTubePlaylistStateChanges changes;
    changes.isLoadingMore = false;
    changes.error = playlistFailureText(error, QStringLiteral("Unable to load playlist"));
    setState(state_.copyWith(changes));
  };
  const core::Result<PlaylistFetch> fetchResult = co_await reader();
  if (!*alive || !isCurrent(request)) co_return Read();
  if (fetchResult.isFailure()) {
    fail(fetchResult.exceptionOrNull());
    co_return Read();
  }
  const PlaylistFetch fetch = fetchResult.dataOrThrow();
  const PlaylistAuthentication authentication = co_await authenticationFor(request.url);
  if (!*alive || !isCurrent(request)) co_return Read();
  const core::Result<PlaylistListing> read = co_await fetch(request.url, readOptions(first, last, authentication));
  if (!*alive || !isCurrent(request)) co_return Read();
  if (read.isFailure()) {
    fail(read.exceptionOrNull());
    co_return Read();
  }
  co_return Read(read.dataOrThrow().videos);
}

QCoro::Task<void> YouTubePlaylistNotifier::loadMore(bool extendMix) {
  core::appLogger.info(QStringLiteral("[Playlist LoadMore] Called - isLoadingMore: %1, hasMore: %2, url: %3")
                           .arg(playlistBoolText(state_.isLoadingMore), playlistBoolText(state_.hasMore), state_.url));
  // A mix grows only when the caller passes extendMix and an index is left, so an ordinary
  // load-more leaves it alone; hasMore is not consulted for it.
  const bool mix = state_.playlist && isGeneratedMix(state_.playlist, state_.url);
  const bool allowed = !state_.isLoading && !state_.isLoadingMore && !state_.url.isEmpty() &&
                       (mix ? (extendMix && state_.nextMixIndex.has_value()) : state_.hasMore);
  if (!allowed) {
    core::appLogger.info(QStringLiteral("[Playlist LoadMore] Skipped - Already loading, no more, or empty URL"));
    co_return;
  }
  const Request request{state_.url, generation_};
  // Continues after the listed rows: 100 videos give 101 to 200. A mix uses its stored index
  // instead: 21 gives 21 to 40.
  const qint64 start = mix ? *state_.nextMixIndex : state_.videos.size() + 1;
  const qint64 end = mix ? start + kMixReadSize - 1 : start + kFirstReadSize - 1;
  {
    YouTubePlaylistStateChanges changes;
    changes.isLoadingMore = true;
    changes.clearError = true;
    setState(state_.copyWith(changes));
  }
  core::appLogger.info(QStringLiteral("[Playlist LoadMore] Fetching videos %1-%2").arg(start).arg(end));
  const std::optional<QList<PlaylistVideo>> read = co_await readRange(request, start, end);
  if (!read) co_return;
  QList<PlaylistVideo> readVideos = *read;
  // A mix read may return more than was asked for; the surplus is cut to keep each extension at
  // 20.
  if (mix && readVideos.size() > kMixReadSize) readVideos = readVideos.first(kMixReadSize);
  // Listed rows come first, so they keep their place and an overlapping new row is dropped.
  const QList<PlaylistVideo> merged = dedupePlaylistVideos(state_.videos + readVideos);
  YouTubePlaylistStateChanges changes;
  QList<PlaylistVideo> selectedById = state_.selectedVideosById;
  if (state_.currentVideoId) {
    // Once the current video turns up in the list it needs no pin, or it would show twice. If
    // selected, its stored entry is replaced by the listed one.
    if (const PlaylistVideo* listed = findPlaylistVideo(merged, *state_.currentVideoId)) {
      if (state_.isSelected(listed->id)) putPlaylistVideo(selectedById, *listed);
      changes.clearPinnedCurrentVideo = true;
    }
  }
  bool hasMore = false;
  if (state_.playlist && !mix) {
    // 200 merged of 250 leaves more. Without a count, the size of this read decides before
    // duplicates are removed, since overlap says nothing about the end.
    hasMore = state_.playlist->videoCount ? merged.size() < *state_.playlist->videoCount
                                          : readVideos.size() >= kFirstReadSize;
  }
  core::appLogger.info(QStringLiteral("[Playlist LoadMore] Got %1 videos, total now: %2, hasMore: %3")
                           .arg(readVideos.size())
                           .arg(merged.size())
                           .arg(playlistBoolText(hasMore)));
  changes.videos = merged;
  if (mix && state_.playlist) changes.playlist = std::optional<PlaylistInfo>(state_.playlist->withVideoCount(std::nullopt));
  changes.selectedVideosById = selectedById;
  changes.isLoadingMore = false;
  changes.hasMore = hasMore;
  changes.clearError = true;
  if (mix) {
    // An empty read ends the mix. Any other moves the index past the requested range, even if all
    // its rows were duplicates, so the same range is not read again.
    if (readVideos.isEmpty()) {
      changes.clearNextMixIndex = true;
    } else {
      changes.nextMixIndex = end + 1;
    }
  }
  setState(state_.copyWith(changes));
}

QCoro::Task<void> YouTubePlaylistNotifier::loadPage(int page) {
  if (!state_.isPageWindow || state_.isLoadingMore || state_.url.isEmpty() || page < 1 || page == state_.currentPage) {
    co_return;
  }
  const std::optional<qint64> total = state_.playlist ? state_.playlist->videoCount : std::nullopt;
  // Rounds up to the last page: 130 videos make (130 + 19) / 20 = 7 pages, so page 8 is refused.
  // Without a count, no upper limit applies.
  if (total && page > (*total + kPageSize - 1) / kPageSize) co_return;
  // Positions count from 1: page 7 covers 121 to 140, cut to 130 when that is the total. The cast
  // comes before the multiplication, so a large page number cannot overflow int.
  const qint64 first = qint64(page) * kPageSize - (kPageSize - 1);
  qint64 last = qint64(page) * kPageSize;
  if (total && *total < last) last = *total;
  const qint64 windowEnd = state_.pageStartIndex + state_.videos.size() - 1;
  // The page lies within the loaded window, so only the page number and hasMore change and nothing
  // is read.
  if (first >= state_.pageStartIndex && last <= windowEnd) {
    YouTubePlaylistStateChanges changes;
    changes.currentPage = page;
    changes.hasMore = !total || last < *total;
    changes.clearError = true;
    setState(state_.copyWith(changes));
    co_return;
  }
  // Windows start on multiples of 100, so neighbouring pages share one read: page 7 gives 120 /
  // 100 * 100 = 100 and reads 101 to 200, page 5 gives 0 and reads 1 to 100.
  const qint64 base = ((qint64(page) * kPageSize - kPageSize) / kWindowSize) * kWindowSize;
  const Request request{state_.url, generation_};
  {
    YouTubePlaylistStateChanges changes;
    changes.isLoadingMore = true;
    setState(state_.copyWith(changes));
  }
  const std::optional<QList<PlaylistVideo>> read = co_await readRange(request, base + 1, base + kWindowSize);
  // The old rows and page number are still in place here, so a failed read leaves the sheet on the
  // page it was showing.
  if (!read) co_return;
  const QList<PlaylistVideo>& readVideos = *read;
  YouTubePlaylistStateChanges changes;
  // The new window replaces the old rows instead of being merged; pageStartIndex moves with it, as
  // the window test above relies on the pair. The selection is kept apart and survives the change.
  changes.videos = dedupePlaylistVideos(readVideos);
  changes.pageStartIndex = base + 1;
  changes.currentPage = page;
  changes.isLoadingMore = false;
  changes.clearError = true;
  changes.hasMore = total ? base + kWindowSize < *total : readVideos.size() >= kWindowSize;
  setState(state_.copyWith(changes));
}

// Deselecting always works, even for a video that has become unavailable or is no longer loaded;
// only selecting is checked.
void YouTubePlaylistNotifier::toggleSelection(const QString& videoId) {
  QStringList ids = state_.selectedVideoIds;
  QList<PlaylistVideo> byId = state_.selectedVideosById;
  if (ids.contains(videoId)) {
    ids.removeAll(videoId);
    removePlaylistVideo(byId, videoId);
  } else {
    const PlaylistVideo* entry = findPlaylistVideo(state_.videos, videoId);
    // The pinned video is not among the rows, so it is looked up separately.
    if (!entry && state_.pinnedCurrentVideo && state_.pinnedCurrentVideo->id == videoId) {
      entry = &*state_.pinnedCurrentVideo;
    }
    // A known but unselectable video is refused. An id found nowhere is still selected, but has no
    // entry in selectedVideosById.
    if (entry && !isSelectablePlaylistVideo(*entry)) return;
    ids.append(videoId);
    if (entry) putPlaylistVideo(byId, *entry);
  }
  YouTubePlaylistStateChanges changes;
  changes.selectedVideoIds = ids;
  changes.selectedVideosById = byId;
  setState(state_.copyWith(changes));
}

// Applies the whole batch to copies and publishes once, so listeners get at most one signal.
// Unselectable videos are skipped in both directions, so deselecting does not remove them either.
void YouTubePlaylistNotifier::setSelectionForVideos(const QList<PlaylistVideo>& videos, bool selected) {
  QStringList ids = state_.selectedVideoIds;
  QList<PlaylistVideo> byId = state_.selectedVideosById;
  for (const PlaylistVideo& video : videos) {
    if (!isSelectablePlaylistVideo(video)) continue;
    if (selected) {
      if (!ids.contains(video.id)) ids.append(video.id);
      // Runs for ids already selected too, which refreshes their stored entry without listing the
      // id twice.
      putPlaylistVideo(byId, video);
    } else {
      ids.removeAll(video.id);
      removePlaylistVideo(byId, video.id);
    }
  }
  YouTubePlaylistStateChanges changes;
  changes.selectedVideoIds = ids;
  changes.selectedVideosById = byId;
  setState(state_.copyWith(changes));
}

}  // namespace app::home
