/*
 * Probes links that usually stand for one piece of media. TikTok posts take a single extraction;
 * for other links the second adapter tries up to three sources in order and stops at the first
 * that answers: structured media of the article, a range listing, then the extraction of one link.
 * The article step is for unknown probeable sites and the listing for those and YouTube, so other
 * platforms start at the extraction. A listing that fails on the first page does not end the
 * probe, because the extraction may still succeed. Later pages depend on the pager and the article
 * memo, which successive probes share.
 */
#include "features/browse/data/source_browse_adapters.h"

#include "core/errors/result.h"
#include "core/platform/platform_detector.h"
#include "features/browse/domain/source_entry_mapping.h"
#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"
#include "features/downloads/records/video_info.h"
#include "features/engines/public/article/article_visual_metadata.h"
#include "features/engines/public/gallery/gallery_dl_events.h"

#include <QCoro/QCoroTask>

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

#include <chrono>
#include <list>

namespace app::browse {
namespace {

using engines::ArticleVisualMetadata;
using executions::PlaylistVideo;

core::ExceptionPtr directPlain(const QString& message) { return std::make_shared<const core::PlainException>(message); }

// Returns the trimmed text, not the original: " abc " comes back as "abc", and a blank text as
// nullopt.
std::optional<QString> directNonBlank(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// Page 1 with no cursor and nothing after it; the size stays kSourcePageSize although there is one
// entry.
SourcePage directSinglePage(SourceBrowseEntry entry) {
  return SourcePage{{std::move(entry)}, 1, kSourcePageSize, std::nullopt, false};
}

// Origin and path of a candidate link; the text as written when it has no authority.
QString directCandidateIdentity(const QString& url) {
  // Without the query, two links to one path ending in "?e=1" and "?e=2" get the same identity. A
  // relative text such as "a.mp4" has no authority and is returned untouched.
  const QUrl parsed(url);
  if (!parsed.isValid() || parsed.authority().isEmpty()) return url;
  return parsed.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString(QUrl::FullyEncoded);
}

// A listed media link without its fragment and user info.
QString directMediaLinkIdentity(const QString& url) {
  // The query stays here, so "?id=1" and "?id=2" remain two items, while links that differ only in
  // "#t=5" become one.
  const QUrl parsed(url);
  if (!parsed.isValid() || parsed.authority().isEmpty()) return url;
  return parsed.adjusted(QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString(QUrl::FullyEncoded);
}

// A missing loader and a throwing one both give an empty article, so callers just test its lists
// and need no error path. The parameters are taken by value because they must live in the
// coroutine frame across the await.
QCoro::Task<ArticleVisualMetadata> directLoadArticle(ArticleMetadataLoader load, QString url,
                                                     std::optional<QString> proxyUrl) {
  if (!load) co_return ArticleVisualMetadata{};
  try {
    ArticleVisualMetadata article = co_await load(url, proxyUrl);
    co_return article;
  } catch (...) {
    co_return ArticleVisualMetadata{};
  }
}

// The caller has checked that the video exists and has a browsable link. Taking first() relies on
// mapVideos returning an entry for that one video.
SourceBrowseResult directSingleResultFromListedVideo(const PlaylistVideo& video, const QString& url) {
  const QList<SourceBrowseEntry> mapped = mapVideos({video}, 1);
  SourceBrowseEntry entry = mapped.first();
  SourceBrowseResult result;
  result.platform = core::VideoPlatform::youtube;
  result.kind = SourceKind::singleMedia;
  result.stability = SourceStability::fixed;
  result.canonicalSourceId = video.id;
  result.rawInput = url;
  result.canonicalSourceUrl = video.url;
  result.title = video.title;
  result.thumbnail = video.thumbnail;
  result.publisher = entry.publisher;
  result.totalCount = 1;
  result.capabilities = {SourceCapability::select, SourceCapability::directDownload,
                         SourceCapability::authenticationRecovery};
  // Has to read the entry before the next step moves it into the page.
  if (supportsLiveWatch(entry)) result.capabilities.insert(SourceCapability::watchLive);
  result.page = directSinglePage(std::move(entry));
  return result;
}

SourceBrowseResult directShapeResult(const PlaylistListing& listing, const RangePage<PlaylistVideo>& page,
                                     core::VideoPlatform platform, const QString& url, int pageNumber) {
  QList<SourceBrowseEntry> entries;
  // Each video is mapped alone with its own position, so the numbers stay right even where
  // positions in the page are not consecutive.
  for (const PositionedValue<PlaylistVideo>& value : page.values) {
    entries.append(mapVideos({value.value}, value.position, platform));
  }
  // On YouTube, list ids beginning with "RD" belong to generated mixes, whose content can differ
  // from one call to the next, so the result is marked as a snapshot. The same prefix on another
  // platform still gives a fixed collection.
  const bool snapshot = platform == core::VideoPlatform::youtube && listing.info.id.startsWith(QLatin1String("RD"));
  SourceBrowseResult result;
  result.platform = platform;
  result.kind = snapshot ? SourceKind::invocationSnapshot : SourceKind::fixedCollection;
  result.stability = snapshot ? SourceStability::invocationSnapshot : SourceStability::fixed;
  result.canonicalSourceId = directNonBlank(listing.info.id);
  result.rawInput = url;
  result.canonicalSourceUrl = directNonBlank(listing.info.webpageUrl);
  result.title = listing.info.title;
  result.description = listing.info.description;
  result.thumbnail = listing.info.thumbnail;
  if (listing.info.uploader) result.publisher = SourcePublisher{*listing.info.uploader};
  result.totalCount = listing.info.videoCount;
  result.capabilities = {SourceCapability::page, SourceCapability::select, SourceCapability::authenticationRecovery};
  // With a count of 57 the list gets downloadEntire and no unknownTotal. A mix without a count
  // gets both, and an ordinary list without a count gets only unknownTotal.
  if (listing.info.videoCount || snapshot) result.capabilities.insert(SourceCapability::downloadEntire);
  if (!listing.info.videoCount) result.capabilities.insert(SourceCapability::unknownTotal);
  if (anySupportsLiveWatch(entries)) result.capabilities.insert(SourceCapability::watchLive);
  result.page = SourcePage{std::move(entries), pageNumber, kSourcePageSize, page.nextCursor, page.hasMore};
  return result;
}

}  // namespace

// ---- TikWM ----

TikwmDirectMediaBrowseAdapter::TikwmDirectMediaBrowseAdapter(TikTokPostExtractor extractInfo)
    : extractInfo_(std::move(extractInfo)) {}

// Takes TikTok's single posts, which LegacyDirectMediaBrowseAdapter refuses.
bool TikwmDirectMediaBrowseAdapter::supports(const SourceInputHint& hint) const {
  return hint.platform == core::VideoPlatform::tiktok && hint.inputKind == SourceInputKind::singleMedia;
}

std::optional<QString> TikwmDirectMediaBrowseAdapter::canonicalId(const engines::GalleryDlInfo& info,
                                                                  const QString& input) {
  // Five to 32 digits at the very start of the name, closed by an underscore: "7301234567_1.jpg"
  // gives "7301234567", while "1234_1.jpg" is too short.
  static const QRegularExpression fileName(QStringLiteral("^(\\d{5,32})_"));
  // The digits must end at a slash or at the end of the path, so "/video/12345" matches and
  // "/video/12345abc" does not.
  static const QRegularExpression postPath(QStringLiteral("/(?:video|photo)/(\\d{5,32})(?:/|$)"));
  // The first item whose file name matches decides, and the link is consulted only when none does.
  for (const engines::GalleryDlItem& item : info.items) {
    if (!item.filename) continue;
    const QRegularExpressionMatch match = fileName.match(*item.filename);
    if (match.hasMatch()) return match.captured(1);
  }
  // Only the path is searched, so digits in the query cannot be taken for the id.
  const QRegularExpressionMatch match = postPath.match(QUrl(input).path());
  if (match.hasMatch()) return match.captured(1);
  return std::nullopt;
}

QCoro::Task<core::Result<SourceBrowseResult>> TikwmDirectMediaBrowseAdapter::probe(SourceBrowseRequest request) {
  using R = core::Result<SourceBrowseResult>;
  // Refused before the extractor runs, since a post is a single page.
  if (request.pageNumber != 1 || request.cursor) {
    co_return R::failure(directPlain(QStringLiteral("A TikTok post has no later page")));
  }
  const QString input = request.hint.input;
  std::optional<core::Result<engines::GalleryDlInfo>> loaded;
  try {
    loaded.emplace(co_await extractInfo_(input, request.proxyUrl));
  } catch (...) {
    loaded.emplace(core::Result<engines::GalleryDlInfo>::failure(core::exceptionFromCurrent()));
  }
  if (loaded->isFailure()) co_return R::failure(loaded->exceptionOrNull());
  const engines::GalleryDlInfo& info = loaded->dataOrThrow();
  const std::optional<QString> id = canonicalId(info, input);
  // The id becomes both the entry id and the source id, so the probe fails without one even when
  // the extraction itself succeeded.
  if (!id) co_return R::failure(directPlain(QStringLiteral("TikWM returned no canonical TikTok post ID")));
  // The extractor's link is preferred as the canonical one; rawUrl and rawInput keep what was
  // asked for.
  const QString url = info.url.trimmed().isEmpty() ? input : info.url;
  SourceBrowseEntry entry;
  entry.platform = core::VideoPlatform::tiktok;
  entry.kind = SourceEntryKind::media;
  entry.id = *id;
  entry.rawUrl = input;
  entry.canonicalUrl = url;
  // Only a null title is replaced; an empty one that is not null is kept.
  entry.title = info.title.isNull() ? QStringLiteral("TikTok post") : info.title;
  entry.thumbnail = info.thumbnail;
  if (info.uploader) entry.publisher = SourcePublisher{*info.uploader};
  entry.index = 1;
  entry.availability = SourceEntryAvailability::available;
  SourceBrowseResult result;
  result.platform = core::VideoPlatform::tiktok;
  result.kind = SourceKind::singleMedia;
  result.stability = SourceStability::fixed;
  result.canonicalSourceId = *id;
  result.rawInput = input;
  result.canonicalSourceUrl = url;
  // Title and publisher are copied out of the entry here, before it is moved into the page.
  result.title = entry.title;
  result.description = info.description;
  result.thumbnail = info.thumbnail;
  result.publisher = entry.publisher;
  result.totalCount = 1;
  result.capabilities = {SourceCapability::select, SourceCapability::directDownload};
  result.page = directSinglePage(std::move(entry));
  co_return R::success(std::move(result));
}

// ---- every other single link ----

// A first page always reads the article again; a later page of the same link (and proxy) reuses what
// the last first page read, while it is recent, so paging costs one yt-dlp run and no second fetch.
class LegacyDirectMediaBrowseAdapter::ArticleMemo {
 public:
  // Link and proxy must both match exactly, and an article that is ten minutes old no longer
  // counts. The steady clock keeps ages right when the system time is changed. Expired entries are
  // passed over here, not removed.
  std::optional<ArticleVisualMetadata> recent(const QString& url, const std::optional<QString>& proxyUrl) const {
    const auto now = std::chrono::steady_clock::now();
    for (const Entry& entry : entries_) {
      if (entry.url == url && entry.proxyUrl == proxyUrl && now - entry.at < kLifetime) return entry.article;
    }
    return std::nullopt;
  }

  void remember(const QString& url, const std::optional<QString>& proxyUrl, const ArticleVisualMetadata& article) {
    // Runs before the insertion, because the predicate would match the new entry as well. It
    // leaves at most one article for each pair of link and proxy.
    std::erase_if(entries_, [&](const Entry& entry) { return entry.url == url && entry.proxyUrl == proxyUrl; });
    entries_.push_front({url, proxyUrl, std::chrono::steady_clock::now(), article});
    while (entries_.size() > kKept) entries_.pop_back();
  }

 private:
  static constexpr std::size_t kKept = 8;
  static constexpr std::chrono::minutes kLifetime{10};
  struct Entry {
    QString url;
    std::optional<QString> proxyUrl;
    std::chrono::steady_clock::time_point at;
    ArticleVisualMetadata article;
  };
  // Newest first, so a ninth pair pushes out the one read longest ago. A lookup does not reorder
  // the list: age since reading counts, not last use.
  std::list<Entry> entries_;
};

namespace {

// A later page that finds nothing recent loads the article itself and stores it for the pages
// after it.
QCoro::Task<ArticleVisualMetadata> directArticleForPage(ArticleMetadataLoader load,
                                                        std::shared_ptr<LegacyDirectMediaBrowseAdapter::ArticleMemo> memo,
                                                        QString url, std::optional<QString> proxyUrl, bool firstPage) {
  if (!firstPage) {
    if (std::optional<ArticleVisualMetadata> known = memo->recent(url, proxyUrl)) co_return std::move(*known);
  }
  ArticleVisualMetadata article = co_await directLoadArticle(std::move(load), url, proxyUrl);
  // An empty article, as after a failed load, is stored too, so later pages reuse it for as long
  // as it is recent.
  memo->remember(url, proxyUrl, article);
  co_return article;
}

}  // namespace

// The pager and the memo are created once for the adapter and shared, which is how a later probe
// finds what an earlier one left.
LegacyDirectMediaBrowseAdapter::LegacyDirectMediaBrowseAdapter(PlaylistRangeReader readRange,
                                                               SingleLinkExtractor extractInfo,
                                                               ArticleMetadataLoader loadArticle)
    : readRange_(std::move(readRange)),
      extractInfo_(std::move(extractInfo)),
      loadArticle_(std::move(loadArticle)),
      pager_(std::make_shared<RangeLookaheadPager<PlaylistVideo>>()),
      articles_(std::make_shared<ArticleMemo>()) {}

// An input marked unsupported is still accepted when it is probeable; TikTok is refused first,
// whatever its input kind.
bool LegacyDirectMediaBrowseAdapter::supports(const SourceInputHint& hint) const {
  if (hint.platform == core::VideoPlatform::tiktok) return false;
  return hint.inputKind == SourceInputKind::singleMedia ||
         (hint.inputKind == SourceInputKind::unsupported && hint.isProbeable);
}

SourceBrowseResult LegacyDirectMediaBrowseAdapter::structuredArticleResult(const ArticleVisualMetadata& article,
                                                                           const QString& url, int pageNumber) {
  const qsizetype n = article.structuredMedia.size();
  // With 45 candidates, page 2 covers places 20 to 39, page 3 covers 40 to 44, and page 4 has both
  // bounds clamped to 45 and comes out empty. The product is computed in qsizetype, so a large
  // page number does not overflow int on 64-bit platforms.
  const qsizetype first = std::clamp<qsizetype>(qsizetype(kSourcePageSize) * pageNumber - kSourcePageSize, 0, n);
  const qsizetype end = std::clamp<qsizetype>(qsizetype(kSourcePageSize) * pageNumber, 0, n);
  QList<SourceBrowseEntry> entries;
  for (qsizetype place = first; place < end; ++place) {
    const engines::StructuredArticleMediaCandidate& candidate = article.structuredMedia.at(place);
    // A skipped candidate still uses up its place: the page gets shorter, and the entries after it
    // keep their positions.
    if (!isBrowsableWebLink(candidate.contentUrl)) continue;
    const int position = static_cast<int>(place + 1);
    SourceBrowseEntry entry;
    entry.platform = core::VideoPlatform::unknown;
    entry.kind = SourceEntryKind::media;
    // The position is part of the id because candidates that differ only in their query share one
    // identity. Place 20 gives an id beginning "structured:21:".
    entry.id = QStringLiteral("structured:") + QString::number(position) + QLatin1Char(':') +
               directCandidateIdentity(candidate.contentUrl);
    entry.rawUrl = url;
    entry.canonicalUrl = candidate.contentUrl;
    // The candidate's name comes first, then the article title, then a numbered title such as
    // "Media 21". The trimmed copy only serves the test; the text is stored as written.
    if (const std::optional<QString> name = trimmedNonBlank(candidate.name)) {
      entry.title = *candidate.name;
    } else if (const std::optional<QString> title = trimmedNonBlank(article.title)) {
      entry.title = *article.title;
    } else {
      entry.title = QStringLiteral("Media ") + QString::number(position);
    }
    entry.thumbnail = candidate.thumbnailUrl ? candidate.thumbnailUrl : article.imageUrl;
    entry.index = position;
    entry.availability = SourceEntryAvailability::available;
    entries.append(std::move(entry));
  }
  // Counted over all candidates, including those skipped above, as is totalCount.
  const bool multiple = n >= 2;
  const bool hasMore = end < n;
  SourceBrowseResult result;
  result.platform = core::VideoPlatform::unknown;
  result.kind = multiple ? SourceKind::fixedCollection : SourceKind::singleMedia;
  result.stability = SourceStability::fixed;
  result.canonicalSourceId = url;
  result.rawInput = url;
  result.canonicalSourceUrl = url;
  if (const std::optional<QString> title = trimmedNonBlank(article.title)) {
    // The first entry is that of the current page, so without an article title the result's title
    // can change from page to page.
    result.title = *article.title;
  } else if (!entries.isEmpty()) {
    result.title = entries.first().title;
  } else {
    result.title = QStringLiteral("Media");
  }
  result.description = article.description;
  // The condition groups as "there is a first entry and it has a thumbnail"; otherwise the article
  // image is used.
  result.thumbnail = !entries.isEmpty() && entries.first().thumbnail ? entries.first().thumbnail : article.imageUrl;
  result.totalCount = n;
  result.capabilities = {SourceCapability::select, SourceCapability::directDownload};
  // The last page of several has nothing after it but keeps the page capability through its
  // number; a lone page does not get it.
  if (hasMore || pageNumber > 1) result.capabilities.insert(SourceCapability::page);
  if (multiple) result.capabilities.insert(SourceCapability::downloadEntire);
  std::optional<QString> nextCursor;
  // Page 1 of 45 candidates yields "structured:20". The cut above goes by page number alone and
  // does not read the cursor.
  if (hasMore) nextCursor = QStringLiteral("structured:") + QString::number(end);
  result.page = SourcePage{std::move(entries), pageNumber, kSourcePageSize, std::move(nextCursor), hasMore};
  return result;
}

QCoro::Task<core::Result<SourceBrowseResult>> LegacyDirectMediaBrowseAdapter::probe(SourceBrowseRequest request) {
  using R = core::Result<SourceBrowseResult>;
  const QString url = request.hint.input;
  const core::VideoPlatform platform = request.hint.platform;
  const bool unknownSite = platform == core::VideoPlatform::unknown && request.hint.isProbeable;
  // Zero and negative page numbers are treated as page 1.
  const int pageNumber = std::max(1, request.pageNumber);
  std::shared_ptr<RangeLookaheadPager<PlaylistVideo>> pager = pager_;
  ArticleMetadataLoader loadArticle = loadArticle_;
  std::shared_ptr<ArticleMemo> articles = articles_;
  // A cursor marks a later page even when the number says 1.
  const bool firstPage = pageNumber == 1 && !request.cursor;

  // A link that looks like a media file has no article to read, so the article step below is
  // skipped for it.
  const bool mediaFile = unknownSite && downloads::ExtractVideoInfoUseCase::looksLikeDirectMediaUrl(url);
  std::optional<ArticleVisualMetadata> article;
  if (unknownSite && !mediaFile) {
    article = co_await directArticleForPage(loadArticle, articles, url, request.proxyUrl, firstPage);
    // Structured media settles the probe before a listing is run. An article without any,
    // including the empty one after a failed load, lets the probe go on.
    if (!article->structuredMedia.isEmpty()) co_return R::success(structuredArticleResult(*article, url, pageNumber));
  }

  // A link to a media file lists as that one file, so its first page goes straight to the one
  // extraction instead of paying for a second yt-dlp run that can only say the same.
  core::ExceptionPtr listingFailure;
  // Together with listingFailure this remembers what the listing did. The failure is not returned
  // at once, because on a first page the extraction below can still answer.
  bool listed = false;
  if (platform == core::VideoPlatform::youtube || (unknownSite && !(mediaFile && firstPage))) {
    listed = true;
    RangeLoadWindow<PlaylistVideo> window = pager->open(request, QStringLiteral("direct-shape:") + url);
    std::optional<core::Result<PlaylistListing>> loaded;
    try {
      loaded.emplace(co_await readRange_(url, window.loadStart, window.loadEnd));
    } catch (...) {
      loaded.emplace(core::Result<PlaylistListing>::failure(core::exceptionFromCurrent()));
    }
    if (loaded->isFailure()) {
      // An empty listing counts as no failure; it simply falls through to the steps below.
      listingFailure = loaded->exceptionOrNull();
    } else if (!loaded->dataOrThrow().videos.isEmpty()) {
      // Moved out into a mutable copy, because thumbnails may be filled in below.
      PlaylistListing listing = std::move(*loaded).dataOrThrow();
      // Without a declared count, the number of videos loaded in this window stands in for the
      // total.
      const qint64 total = listing.info.videoCount.value_or(listing.videos.size());
      if (platform == core::VideoPlatform::unknown && total >= 2) {
        // Reached without an article only for a media file link on a later page, since that link
        // skipped the article step.
        if (!article) article = co_await directArticleForPage(loadArticle, articles, url, request.proxyUrl, firstPage);
        const qsizetype limit = std::min(listing.videos.size(), article->videoPosters.size());
        for (qsizetype i = 0; i < limit; ++i) {
          PlaylistVideo& video = listing.videos[i];
          // A thumbnail that came with the listing is never overwritten.
          if (trimmedNonBlank(video.thumbnail)) continue;
          const std::optional<QString> poster = trimmedNonBlank(article->videoPosters.at(i));
          if (poster) video.thumbnail = *poster;
        }
      }
      // The generic extractor numbers a page's media by place ("page-5"), so on an unknown site an
      // item that moved between two page requests would come back under another id: the ledger
      // knows such items by their media link instead (query kept: it often names the media).
      const bool placeIds = platform == core::VideoPlatform::unknown;
      // Only the key handed to the window changes; the video keeps its own id. An item without a
      // browsable link is keyed by that id on any site.
      RangePage<PlaylistVideo> page = window.complete(listing.videos, [placeIds](const PlaylistVideo& video) {
        if (placeIds && isBrowsableWebLink(video.url)) return directMediaLinkIdentity(video.url);
        return video.id;
      });
      // One sign is enough. A single video with a blank list id, no declared count and nothing
      // after it is not a collection and is handled as one item.
      const bool collection = !listing.info.id.trimmed().isEmpty() || listing.info.videoCount ||
                              page.hasMore == true || page.values.size() > 1;
      if (collection) co_return R::success(directShapeResult(listing, page, platform, url, pageNumber));
      // For YouTube the listed video already holds what a single result needs, so no extraction
      // follows. On an unknown site a lone video falls through to the extraction.
      if (platform == core::VideoPlatform::youtube) {
        if (page.values.isEmpty() || !isBrowsableWebLink(page.values.first().value.url)) {
          co_return R::failure(directPlain(QStringLiteral("Extractor returned no canonical ID")));
        }
        co_return R::success(directSingleResultFromListedVideo(page.values.first().value, url));
      }
    }
  }

  // A later page that gets here has no collection behind it. If the listing failed, its error is
  // returned, as it says more than the general message.
  if (pageNumber != 1 || request.cursor) {
    if (listed && listingFailure) co_return R::failure(listingFailure);
    co_return R::failure(directPlain(QStringLiteral("Direct media has no later page")));
  }

  // The extractor is optional, and without it no other source of an id is left.
  if (!extractInfo_) co_return R::failure(directPlain(QStringLiteral("Extractor returned no canonical ID")));
  std::optional<core::Result<downloads::VideoInfo>> extracted;
  try {
    extracted.emplace(co_await extractInfo_(url));
  } catch (...) {
    extracted.emplace(core::Result<downloads::VideoInfo>::failure(core::exceptionFromCurrent()));
  }
  if (extracted->isFailure()) co_return R::failure(extracted->exceptionOrNull());
  const downloads::VideoInfo& info = extracted->dataOrThrow();
  const QString id = info.mediaId.value_or(QString()).trimmed();
  // A missing media id and a blank one fail alike.
  if (id.isEmpty()) co_return R::failure(directPlain(QStringLiteral("Extractor returned no canonical ID")));
  const QString webpage = info.url.trimmed();
  // A platform known from the hint stands. Otherwise it is detected from the page the extractor
  // reports, which may be on another site than the link given, and from that link only when none
  // is reported.
  const core::VideoPlatform detected = platform != core::VideoPlatform::unknown
                                           ? platform
                                           : core::PlatformDetector::detectPlatform(webpage.isEmpty() ? url : webpage);
  // The general mapping comes first, so that the platform, id and canonical link set next replace
  // its values.
  SourceBrowseEntry entry = mapDirectInfo(info, url, 1);
  entry.platform = detected;
  entry.id = info.mediaId.value_or(QString());
  entry.canonicalUrl = webpage.isEmpty() ? url : webpage;
  // A reported page that is not a browsable web link gives way to the link that was asked for.
  if (!isBrowsableWebLink(entry.canonicalUrl)) entry.canonicalUrl = url;
  SourceBrowseResult result;
  result.platform = detected;
  result.kind = SourceKind::singleMedia;
  result.stability = SourceStability::fixed;
  result.canonicalSourceId = id;
  result.rawInput = url;
  result.canonicalSourceUrl = entry.canonicalUrl;
  result.title = info.title;
  result.description = info.description;
  result.thumbnail = info.thumbnail;
  result.publisher = entry.publisher;
  result.totalCount = 1;
  result.capabilities = {SourceCapability::select, SourceCapability::directDownload,
                         SourceCapability::authenticationRecovery};
  // Read before the move below, which leaves the entry without dependable content.
  if (supportsLiveWatch(entry)) result.capabilities.insert(SourceCapability::watchLive);
  result.page = directSinglePage(std::move(entry));
  co_return R::success(std::move(result));
}

}  // namespace app::browse
