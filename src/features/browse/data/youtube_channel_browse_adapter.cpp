/*
 * Turns a YouTube channel link into one page of browse results, either the videos of a tab or the
 * channel's playlists. probe picks the path by scope, and both paths take the same steps: a pager
 * opens a load window, a loader runs through channelAnonymousFirst, the window cuts the page, and
 * the mapped entries join a result shell filled from channel metadata. Loaders, pagers and the
 * playlist metadata cache sit in one State that the running coroutines share with the adapter.
 * Errors come back as failed Results, with login walls rewritten to a single sign-in exception.
 */
#include "features/browse/data/source_browse_adapters.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "features/browse/domain/source_entry_mapping.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/following/public/data/youtube_channel_repository.h"

#include <QCoro/QCoroTask>

namespace app::browse {

// Shared ownership lets a probe that is suspended in a loader go on using this after the adapter
// is destroyed. The metadata list is changed without a lock, so probes of one adapter have to
// resume on the same thread.
struct LegacyYouTubeChannelBrowseAdapter::State {
  ChannelBrowseLoaders loaders;
  RangeLookaheadPager<executions::PlaylistVideo> videoPager;
  RangeLookaheadPager<YouTubeSearchResult> playlistPager;
  // Playlists-tab cursor -> the channel metadata page 1 loaded, least recent first, 64 at most.
  std::list<std::pair<QString, following::ChannelInfo>> playlistMetadata;
};

namespace {

using following::ChannelInfo;
using following::ChannelRangeLoad;

constexpr int kChannelPlaylistMetadataLimit = 64;

core::ExceptionPtr channelSignInRequired() {
  return std::make_shared<const SourceBrowseException>(SourceBrowseFailureKind::authenticationRequired,
                                                       QStringLiteral("Sign in to YouTube in Browser, then retry."));
}

// Works on text alone: the message is first classified to a code, then code and message together
// decide whether a login would help.
bool channelIsAuthenticationWall(const QString& message) {
  const downloads::DownloadErrorCode code = downloads::DownloadErrorClassifier::classifyMessage(message);
  return downloads::DownloadErrorClassifier::isAuthResolvableAfterLogin(code, message);
}

// Typed browse failures pass through first, so the sign-in error built by channelAnonymousFirst is
// not classified again by its text. A null error skips the text test and is returned as null.
core::ExceptionPtr channelNormalizeFailure(const core::ExceptionPtr& error) {
  if (dynamic_cast<const SourceBrowseException*>(error.get()) != nullptr) return error;
  if (error && channelIsAuthenticationWall(core::readableMessage(error))) return channelSignInRequired();
  return error;
}

// Makes an empty id or URL an absent value in the result; a string of spaces counts as text and is
// kept.
std::optional<QString> channelNonEmpty(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// Anonymous first; once more with the built-in browser's cookies only behind an age, sign-in or
// membership wall. The cookie file lives for that one run.
template <typename T>
QCoro::Task<core::Result<T>> channelAnonymousFirst(
    std::shared_ptr<LegacyYouTubeChannelBrowseAdapter::State> state, QString sourceUrl,
    std::function<QCoro::Task<core::Result<T>>(std::optional<QString>)> load) {
  using R = core::Result<T>;
  // Filled on both branches below, so a loader that throws and a loader that returns a failure are
  // judged by the same message test.
  std::optional<R> first;
  try {
    first.emplace(co_await load(std::nullopt));
  } catch (...) {
    first.emplace(R::failure(core::exceptionFromCurrent()));
  }
  if (first->isSuccess()) co_return std::move(*first);
  const QString message = core::readableMessage(first->exceptionOrNull());
  const downloads::DownloadErrorCode code = downloads::DownloadErrorClassifier::classifyMessage(message);
  // Kept apart from the other walls because it also changes the final error when no cookie file
  // can be had.
  const bool ageRestricted = code == downloads::DownloadErrorCode::ageRestricted;
  // A failure that matches none of the three walls ends here, without asking for cookies or
  // loading a second time.
  if (!ageRestricted && !channelIsAuthenticationWall(message) &&
      !downloads::DownloadErrorClassifier::isMembershipRequired(message)) {
    co_return std::move(*first);
  }
  std::optional<QString> cookieFile;
  // An unset resolver, one that throws and one that yields nothing all count as having no cookie
  // file, so the first failure still decides the outcome.
  if (state->loaders.cookieResolver) {
    try {
      cookieFile = co_await state->loaders.cookieResolver(sourceUrl);
    } catch (...) {
      cookieFile.reset();
    }
  }
  if (cookieFile) {
    std::optional<R> second;
    // The catch matters for cleanup: an exception that escaped here would skip the release of the
    // cookie file below.
    try {
      second.emplace(co_await load(cookieFile));
    } catch (...) {
      second.emplace(R::failure(core::exceptionFromCurrent()));
    }
    if (state->loaders.releaseCookieFile) state->loaders.releaseCookieFile(*cookieFile);
    // The second outcome replaces the first even when it failed, so the caller sees the error of
    // the run with cookies.
    co_return std::move(*second);
  }
  // Reached without a cookie file. An age wall turns into the sign-in error here; the other walls
  // keep their own error, which channelNormalizeFailure may still rewrite in the caller.
  if (ageRestricted) co_return R::failure(channelSignInRequired());
  co_return std::move(*first);
}

// Fills what both tabs have in common. Capabilities and page are left to the caller, and no total
// count is set, which is why both callers add unknownTotal.
SourceBrowseResult channelResultShell(const ChannelInfo& channel, const QString& input) {
  SourceBrowseResult result;
  result.platform = core::VideoPlatform::youtube;
  result.kind = SourceKind::channel;
  result.stability = SourceStability::dynamic;
  result.canonicalSourceId = channelNonEmpty(channel.id);
  result.rawInput = input;
  result.canonicalSourceUrl = channelNonEmpty(channel.webpageUrl);
  result.title = channel.title;
  result.description = channel.description;
  result.thumbnail = channel.thumbnail;
  result.publisher = SourcePublisher{channel.title};
  return result;
}

// Takes state and request by value, since references could dangle once the coroutine suspends in a
// load.
QCoro::Task<core::Result<SourceBrowseResult>> channelProbeVideos(
    std::shared_ptr<LegacyYouTubeChannelBrowseAdapter::State> state, SourceBrowseRequest request) {
  using R = core::Result<SourceBrowseResult>;
  const QString tabUrl =
      LegacyYouTubeChannelBrowseAdapter::channelScopeUrl(request.hint.input, request.hint.scopeOverride);
  // The key holds the tab URL, so two tabs of one channel open the shared pager under different
  // keys.
  RangeLoadWindow<executions::PlaylistVideo> window =
      state->videoPager.open(request, QStringLiteral("channel:") + tabUrl);
  const int loadStart = window.loadStart;
  const int loadEnd = window.loadEnd;
  // May be called twice, without and then with a cookie file; the captured bounds make both runs
  // ask for the same range.
  std::function<QCoro::Task<core::Result<ChannelRangeLoad>>(std::optional<QString>)> load =
      [state, tabUrl, loadStart, loadEnd](std::optional<QString> cookieFile) {
        return state->loaders.range(tabUrl, loadStart, loadEnd, std::move(cookieFile));
      };
  core::Result<ChannelRangeLoad> loaded = co_await channelAnonymousFirst<ChannelRangeLoad>(state, tabUrl, load);
  if (loaded.isFailure()) co_return R::failure(channelNormalizeFailure(loaded.exceptionOrNull()));
  const ChannelRangeLoad& range = loaded.dataOrThrow();
  // The reported count is measured against the width of the window. For a window from 1 to 31 the
  // bar is 31 - 1 + 1 = 31: a count of 31 passes, while 12 or a missing count, taken as 0, does
  // not. A range that ended with an error passes whatever its count.
  const bool mayContinue =
      range.endedWithError || range.channel.videoCount.value_or(0) >= loadEnd - loadStart + 1;
  RangePage<executions::PlaylistVideo> page =
      window.complete(range.videos, [](const executions::PlaylistVideo& video) { return video.id; }, mayContinue);
  // Built before the entries because the mapper needs the publisher set in the shell.
  SourceBrowseResult result = channelResultShell(range.channel, request.hint.input);
  QList<SourceBrowseEntry> entries = mapPositionedVideos(page.values, result.publisher);
  result.capabilities = {SourceCapability::page, SourceCapability::select, SourceCapability::directDownload,
                         SourceCapability::unknownTotal, SourceCapability::authenticationRecovery};
  // Has to look at the entries before the next statement moves them into the page.
  if (anySupportsLiveWatch(entries)) result.capabilities.insert(SourceCapability::watchLive);
  result.page = SourcePage{std::move(entries), request.pageNumber, kSourcePageSize, page.nextCursor, page.hasMore};
  co_return R::success(std::move(result));
}

// Needs two loads, since the playlist listing brings no channel metadata: first the channel root,
// then the playlists tab. Later pages normally skip the first load by finding the metadata under
// their cursor.
QCoro::Task<core::Result<SourceBrowseResult>> channelProbePlaylists(
    std::shared_ptr<LegacyYouTubeChannelBrowseAdapter::State> state, SourceBrowseRequest request) {
  using R = core::Result<SourceBrowseResult>;
  const QString root = following::YouTubeChannelRepository::channelRootUrl(request.hint.input);
  std::optional<ChannelInfo> metadata;
  if (request.cursor) {
    for (auto it = state->playlistMetadata.begin(); it != state->playlistMetadata.end(); ++it) {
      if (it->first != *request.cursor) continue;
      // Moves the hit to the recently used end without copying the node. The metadata is then
      // copied out, because another probe may evict the node while this one is suspended.
      state->playlistMetadata.splice(state->playlistMetadata.end(), state->playlistMetadata, it);
      metadata = state->playlistMetadata.back().second;
      break;
    }
  }
  // A first page has no cursor and an evicted cursor matches nothing. Both load the metadata
  // again, so a cache miss costs one more load and is not an error.
  if (!metadata) {
    std::function<QCoro::Task<core::Result<ChannelInfo>>(std::optional<QString>)> load =
        [state, root](std::optional<QString> cookieFile) { return state->loaders.metadata(root, std::move(cookieFile)); };
    core::Result<ChannelInfo> loaded = co_await channelAnonymousFirst<ChannelInfo>(state, root, load);
    if (loaded.isFailure()) co_return R::failure(channelNormalizeFailure(loaded.exceptionOrNull()));
    metadata = loaded.dataOrThrow();
  }
  const QString playlistsUrl = root + QStringLiteral("/playlists");
  RangeLoadWindow<YouTubeSearchResult> window =
      state->playlistPager.open(request, QStringLiteral("channel-playlists:") + playlistsUrl);
  const int loadStart = window.loadStart;
  const int loadEnd = window.loadEnd;
  std::function<QCoro::Task<core::Result<QList<YouTubeSearchResult>>>(std::optional<QString>)> load =
      [state, playlistsUrl, loadStart, loadEnd](std::optional<QString> cookieFile) {
        return state->loaders.searchPage(playlistsUrl, loadStart, loadEnd, std::move(cookieFile));
      };
  core::Result<QList<YouTubeSearchResult>> loaded =
      co_await channelAnonymousFirst<QList<YouTubeSearchResult>>(state, playlistsUrl, load);
  if (loaded.isFailure()) co_return R::failure(channelNormalizeFailure(loaded.exceptionOrNull()));
  RangePage<YouTubeSearchResult> page =
      window.complete(loaded.dataOrThrow(), [](const YouTubeSearchResult& result) { return result.id; });
  // Stored under the cursor given out for the next page. Page 1 stores it under cursor A, the
  // request for page 2 finds it by A and stores it again under its own next cursor. The last page
  // gives no cursor and stores nothing.
  if (page.nextCursor) {
    state->playlistMetadata.emplace_back(*page.nextCursor, *metadata);
    while (state->playlistMetadata.size() > static_cast<std::size_t>(kChannelPlaylistMetadataLimit)) {
      state->playlistMetadata.pop_front();
    }
  }
  SourceBrowseResult result = channelResultShell(*metadata, request.hint.input);
  QList<SourceBrowseEntry> entries;
  for (const PositionedValue<YouTubeSearchResult>& value : page.values) {
    const YouTubeSearchResult& item = value.value;
    // Filtering comes after the page was cut, so a page can hold fewer entries than the page size,
    // or none, while hasMore is still true. Indexes keep the pager's positions: if the second of
    // three items is dropped, the others keep their places and a gap remains.
    if (searchEntryKind(item) != SourceEntryKind::collection || item.id.trimmed().isEmpty()) continue;
    if (!isBrowsableWebLink(item.url)) continue;
    SourceBrowseEntry entry;
    entry.platform = core::VideoPlatform::youtube;
    entry.kind = SourceEntryKind::collection;
    entry.id = item.id;
    entry.rawUrl = item.url;
    entry.canonicalUrl = item.url;
    entry.title = item.title;
    entry.thumbnail = item.thumbnail;
    entry.publisher = result.publisher;
    entry.index = value.position;
    entry.availability = SourceEntryAvailability::unknown;
    entries.append(std::move(entry));
  }
  result.capabilities = {SourceCapability::page, SourceCapability::openChild, SourceCapability::unknownTotal,
                         SourceCapability::authenticationRecovery};
  result.page = SourcePage{std::move(entries), request.pageNumber, kSourcePageSize, page.nextCursor, page.hasMore};
  co_return R::success(std::move(result));
}

}  // namespace

LegacyYouTubeChannelBrowseAdapter::LegacyYouTubeChannelBrowseAdapter(ChannelBrowseLoaders loaders)
    : state_(std::make_shared<State>()) {
  state_->loaders = std::move(loaders);
}

LegacyYouTubeChannelBrowseAdapter::~LegacyYouTubeChannelBrowseAdapter() = default;

bool LegacyYouTubeChannelBrowseAdapter::supports(const SourceInputHint& hint) const {
  return hint.platform == core::VideoPlatform::youtube && hint.inputKind == SourceInputKind::channel;
}

// A live alias is returned untouched, before any root is derived from it. The other scopes rebuild
// the URL from the channel root, so a link to one tab can be switched to another: root plus
// "/shorts", for example. Scopes not named in the switch fall back to "/videos".
QString LegacyYouTubeChannelBrowseAdapter::channelScopeUrl(const QString& input, SourceInputScope scope) {
  if (scope == SourceInputScope::liveAlias) return input;
  const QString root = following::YouTubeChannelRepository::channelRootUrl(input);
  switch (scope) {
    case SourceInputScope::shorts: return root + QStringLiteral("/shorts");
    case SourceInputScope::streams: return root + QStringLiteral("/streams");
    case SourceInputScope::playlists: return root + QStringLiteral("/playlists");
    default: return root + QStringLiteral("/videos");
  }
}

QCoro::Task<core::Result<SourceBrowseResult>> LegacyYouTubeChannelBrowseAdapter::probe(SourceBrowseRequest request) {
  // From here on the coroutine works on this copy and does not touch the adapter again.
  std::shared_ptr<State> state = state_;
  try {
    if (request.hint.scopeOverride == SourceInputScope::playlists) {
      // The await inside the try is needed: handing back the helper's task directly would let its
      // exceptions bypass the catch below.
      co_return co_await channelProbePlaylists(std::move(state), std::move(request));
    }
    co_return co_await channelProbeVideos(std::move(state), std::move(request));
  } catch (...) {
    co_return core::Result<SourceBrowseResult>::failure(channelNormalizeFailure(core::exceptionFromCurrent()));
  }
}

}  // namespace app::browse
