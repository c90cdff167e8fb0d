/*
 * Loads one page of a YouTube playlist or generated mix and squares it with the video that the
 * link may be anchored to. probe reads an ordinary playlist range by range, but reads a mix once
 * and cuts later pages from a snapshot held in a slot that probes share. When the listing fails,
 * the anchored video alone can stand in as the result. When the listing works but the anchor has
 * to be pinned, that video is extracted separately and travels beside the page, not in it.
 */
#include "features/browse/data/source_browse_adapters.h"

#include "core/errors/result.h"
#include "core/links/safe_uri.h"
#include "core/links/uri.h"
#include "features/browse/public/domain/anchored_playlist_load_plan.h"
#include "features/browse/domain/source_entry_mapping.h"
#include "features/downloads/records/video_info.h"

#include <QCoro/QCoroTask>

#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

namespace app::browse {
namespace {

using executions::PlaylistInfo;
using executions::PlaylistVideo;

std::optional<QString> playlistNonEmpty(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// Stands in for an anchor that could not be resolved, so the result still carries its id and watch
// URL along with a reason. The index is 0 when the link gave no position.
SourceBrowseEntry playlistUnavailableAnchor(const SourceAnchor& anchor, const QString& reason) {
  SourceBrowseEntry entry;
  entry.platform = core::VideoPlatform::youtube;
  entry.kind = SourceEntryKind::unavailable;
  entry.id = anchor.mediaId;
  entry.rawUrl = anchorWatchUrl(anchor.mediaId);
  entry.canonicalUrl = entry.rawUrl;
  entry.index = anchor.index.value_or(0);
  entry.availability = SourceEntryAvailability::unavailable;
  entry.unavailableReason = reason;
  return entry;
}

// Folds a missing extractor, a failure and an exception into nullopt. The details can be dropped
// because the caller then reports the listing's own error.
QCoro::Task<std::optional<downloads::VideoInfo>> playlistExtractAnchor(SingleLinkExtractor extract, QString url) {
  if (!extract) co_return std::nullopt;
  try {
    core::Result<downloads::VideoInfo> info = co_await extract(url);
    if (info.isFailure()) co_return std::nullopt;
    downloads::VideoInfo value = std::move(info).dataOrThrow();
    co_return std::optional<downloads::VideoInfo>(std::move(value));
  } catch (...) {
    co_return std::nullopt;
  }
}

// Yields an entry whatever the extractor does, so a failed anchor does not fail the page around
// it. The reason tells a failed extraction from one that answered with a different video.
QCoro::Task<SourceBrowseEntry> playlistResolvePinnedAnchor(SingleLinkExtractor extract, SourceAnchor anchor) {
  const QString url = anchorWatchUrl(anchor.mediaId);
  if (!extract) co_return playlistUnavailableAnchor(anchor, QStringLiteral("anchor_metadata_unavailable"));
  std::optional<downloads::VideoInfo> info;
  // Also set when the extractor returns a failure without throwing; both cases end in the same
  // placeholder.
  bool threw = false;
  try {
    core::Result<downloads::VideoInfo> answer = co_await extract(url);
    if (answer.isSuccess()) {
      info = std::move(answer).dataOrThrow();
    } else {
      threw = true;
    }
  } catch (...) {
    threw = true;
  }
  if (threw || !info) co_return playlistUnavailableAnchor(anchor, QStringLiteral("anchor_metadata_unavailable"));
  // The extracted id is trimmed and the anchor's id is compared as it stands. A missing id counts
  // as empty and so does not match a real anchor.
  if (info->mediaId.value_or(QString()).trimmed() != anchor.mediaId) {
    co_return playlistUnavailableAnchor(anchor, QStringLiteral("anchor_identity_mismatch"));
  }
  co_return mapDirectInfo(*info, url, anchor.index.value_or(0));
}

}  // namespace

QString anchorWatchUrl(const QString& mediaId) {
  QUrl url(QStringLiteral("https://www.youtube.com/watch"));
  QUrlQuery query;
  // QUrlQuery takes its values in percent-encoded form, so the id is encoded first. An id of "a&b"
  // becomes "a%26b" and stays a single value.
  query.addQueryItem(QStringLiteral("v"), QString::fromUtf8(QUrl::toPercentEncoding(mediaId)));
  url.setQuery(query);
  return url.toString(QUrl::FullyEncoded);
}

// The parameter name matches in any case, the "RD" prefix only in capitals: list=RDabc gives true,
// list=rdabc and list=PLabc give false. An unparsable URL gives false.
bool isGeneratedMixUrl(const QString& url) {
  const std::optional<core::Uri> parsed = core::Uri::parse(url);
  if (!parsed) return false;
  for (const auto& [name, values] : core::SafeUriQuery(*parsed).safeQueryParametersAll()) {
    if (name.toLower() != u"list") continue;
    if (values.isEmpty()) continue;
    // The first value found decides; further values of the parameter are not looked at.
    return values.first().startsWith(QLatin1String("RD"));
  }
  return false;
}

// The slot is a shared pointer to an optional: it starts empty, a running probe can fill it even
// after the adapter is gone, and it holds one mix at a time.
LegacyYouTubePlaylistBrowseAdapter::LegacyYouTubePlaylistBrowseAdapter(PlaylistRangeReader readRange,
                                                                       SingleLinkExtractor extractInfo)
    : readRange_(std::move(readRange)),
      extractInfo_(std::move(extractInfo)),
      mixSnapshot_(std::make_shared<std::optional<MixSnapshot>>()) {}

bool LegacyYouTubePlaylistBrowseAdapter::supports(const SourceInputHint& hint) const {
  return hint.platform == core::VideoPlatform::youtube && hint.inputKind == SourceInputKind::collection;
}

QCoro::Task<core::Result<SourceBrowseResult>> LegacyYouTubePlaylistBrowseAdapter::probe(SourceBrowseRequest request) {
  using R = core::Result<SourceBrowseResult>;
  const QString url = request.hint.input;
  const bool mix = isGeneratedMixUrl(url);
  const int p = std::max(1, request.pageNumber);
  // First position of the page, counted from 1. With a page size of 50, page 3 starts at 150 - 49
  // = 101 and the range read ends at 150. Page numbers below 1 were raised to 1 above.
  const int start = kSourcePageSize * p - (kSourcePageSize - 1);
  const AnchoredPlaylistLoadPlan plan = AnchoredPlaylistLoadPlan::fromHint(request.hint);
  // This and the extractor are copied before the first suspension, so the code after it does not
  // depend on the adapter's members.
  std::shared_ptr<std::optional<MixSnapshot>> snapshotSlot = mixSnapshot_;
  SingleLinkExtractor extract = extractInfo_;

  PlaylistInfo info;
  QList<PlaylistVideo> videos;
  bool snapshotMode = false;
  // The snapshot is reused when the URL text is exactly the same. Cutting all pages from one read
  // keeps them consistent: no item repeats or drops out because a second read came back in another
  // order.
  if (mix && *snapshotSlot && (*snapshotSlot)->url == url) {
    info = (*snapshotSlot)->info;
    videos = (*snapshotSlot)->videos;
    snapshotMode = true;
  } else {
    // Held back instead of returned at once, since the anchored video may still give a usable
    // result.
    core::ExceptionPtr loadError;
    std::optional<PlaylistListing> listing;
    try {
      // A mix passes 0 and 0 in place of a page range, because its answer is stored and paged
      // below.
      core::Result<PlaylistListing> answer = co_await readRange_(url, mix ? 0 : start, mix ? 0 : kSourcePageSize * p);
      if (answer.isSuccess()) {
        listing = std::move(answer).dataOrThrow();
      } else {
        loadError = answer.exceptionOrNull();
      }
    } catch (...) {
      loadError = core::exceptionFromCurrent();
    }
    if (!listing) {
      // The anchored video alone, when the link names one on the page asked for.
      if (request.hint.anchor && p == plan.pageNumber) {
        const QString anchorUrl = anchorWatchUrl(request.hint.anchor->mediaId);
        std::optional<downloads::VideoInfo> anchored = co_await playlistExtractAnchor(extract, anchorUrl);
        // An answer for another video must not pass as the anchor. On a mismatch, or when nothing
        // was extracted, control falls through to the listing's error.
        if (anchored && anchored->mediaId.value_or(QString()).trimmed() == request.hint.anchor->mediaId) {
          SourceBrowseEntry entry = mapDirectInfo(*anchored, anchorUrl, 1);
          SourceBrowseResult result;
          result.platform = core::VideoPlatform::youtube;
          result.kind = SourceKind::singleMedia;
          result.stability = SourceStability::fixed;
          result.canonicalSourceId = anchored->mediaId->trimmed();
          result.rawInput = url;
          result.canonicalSourceUrl = entry.canonicalUrl;
          result.title = anchored->title;
          result.description = anchored->description;
          result.thumbnail = anchored->thumbnail;
          result.publisher = entry.publisher;
          result.totalCount = 1;
          result.anchor = request.hint.anchor;
          result.capabilities = {SourceCapability::select, SourceCapability::directDownload,
                                 SourceCapability::authenticationRecovery};
          if (supportsLiveWatch(entry)) result.capabilities.insert(SourceCapability::watchLive);
          // The result is now a single item, so it is page 1 of 1 with no cursor, even if a later
          // page of the playlist was asked for.
          result.page = SourcePage{{entry}, 1, kSourcePageSize, std::nullopt, false};
          co_return R::success(std::move(result));
        }
      }
      co_return R::failure(loadError);
    }
    info = std::move(listing->info);
    videos = std::move(listing->videos);
    snapshotMode = mix || info.id.startsWith(QLatin1String("RD"));
    // Stores copies, as info and videos are still used below, and replaces the snapshot of any mix
    // opened before.
    if (snapshotMode) *snapshotSlot = MixSnapshot{url, info, videos};
  }

  // For a mix read whole, the page is cut by offset: with a page size of 50, page 2 starts at
  // index 50. A ranged read already begins at the page, so it is just capped at the page size.
  const QList<PlaylistVideo> pageVideos = snapshotMode ? videos.mid(start - 1, kSourcePageSize) : videos.mid(0, kSourcePageSize);
  const std::optional<qint64> total = snapshotMode ? std::optional<qint64>(videos.size()) : info.videoCount;
  // Stays empty when the total is unknown and the page is full, as more may or may not follow.
  // With a total, the last position decides: 50 videos from 51 end at 100, so a total of 120 means
  // more and a total of 100 does not.
  std::optional<bool> hasMore;
  if (!total) {
    if (pageVideos.size() < kSourcePageSize) hasMore = false;
  } else {
    hasMore = start + pageVideos.size() - 1 < *total;
  }
  QList<SourceBrowseEntry> entries = mapVideos(pageVideos, start);

  SourceBrowseResult result;
  // Reconciled just on the page where the plan expects the anchor; on other pages both anchor
  // results stay unset.
  if (p == plan.pageNumber) {
    QStringList ids;
    for (const SourceBrowseEntry& entry : entries) ids.append(entry.id);
    result.anchorReconciliation = plan.reconcileLoadedIds(ids);
    // The id check spares an extraction when the anchor is already among the loaded entries.
    if (*result.anchorReconciliation == PlaylistAnchorReconciliation::pinnedAnchorRequired && plan.anchor &&
        !ids.contains(plan.anchor->mediaId)) {
      result.anchorEntry = co_await playlistResolvePinnedAnchor(extract, *plan.anchor);
    }
  }
  result.platform = core::VideoPlatform::youtube;
  result.kind = snapshotMode ? SourceKind::invocationSnapshot : SourceKind::fixedCollection;
  result.stability = snapshotMode ? SourceStability::invocationSnapshot : SourceStability::fixed;
  result.canonicalSourceId = playlistNonEmpty(info.id);
  result.rawInput = url;
  result.canonicalSourceUrl = playlistNonEmpty(info.webpageUrl);
  result.title = info.title;
  result.description = info.description;
  result.thumbnail = info.thumbnail;
  if (info.uploader) result.publisher = SourcePublisher{*info.uploader};
  result.totalCount = total;
  result.anchor = request.hint.anchor;
  result.capabilities = {SourceCapability::page, SourceCapability::select, SourceCapability::downloadEntire,
                         SourceCapability::authenticationRecovery};
  if (!total) result.capabilities.insert(SourceCapability::unknownTotal);
  // Runs before the entries are moved into the page. The pinned anchor lies outside them and needs
  // its own test.
  if (anySupportsLiveWatch(entries) || (result.anchorEntry && supportsLiveWatch(*result.anchorEntry))) {
    result.capabilities.insert(SourceCapability::watchLive);
  }
  std::optional<QString> nextCursor;
  // An unknown hasMore gives no cursor either. The cursor is the next page number as text, "3"
  // after page 2, while this method itself pages by request.pageNumber.
  if (hasMore == true) nextCursor = QString::number(p + 1);
  result.page = SourcePage{std::move(entries), p, kSourcePageSize, std::move(nextCursor), hasMore};
  co_return R::success(std::move(result));
}

}  // namespace app::browse
