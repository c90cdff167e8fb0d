/*
 * Follows sources on three platforms and checks them for new posts, using injected loaders for the
 * pages and deps_.local for storage. Following resolves the source's identity, stores it and
 * records the first page as a baseline of already read items, whose first entry becomes the
 * cursor. A later check reads that page again, looks for the cursor, marks what is listed before
 * it as unread and makes the new first entry the cursor. checksInFlight_ keeps a source from being
 * checked twice at once. Helpers throw freely, and the methods that return a Result turn those
 * exceptions into failures.
 */
#include "features/following/data/channel_subscription_repository.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/logging/app_logger.h"
#include "features/engines/public/gallery/gallery_dl_analysis.h"
#include "features/following/data/channel_subscription_local_data_source.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QUrl>

#include <algorithm>

namespace app::following {
namespace {

// Marked noreturn so that callers can go on using a value after the check. Thrown during a check,
// the validation kind is what checkErrorCode maps to invalidSubscription.
[[noreturn]] void invalid(const QString& message) { throw core::AppException::validation(message); }

// Makes absent and blank the same, so callers need a single isEmpty test.
QString trimmedOrEmpty(const std::optional<QString>& text) { return text ? text->trimmed() : QString(); }

// Only a missing value falls through to b; a present but empty text still wins. The argument order
// therefore states which source of data is preferred.
template <typename T>
std::optional<T> firstOf(const std::optional<T>& a, const std::optional<T>& b) {
  return a ? a : b;
}

// The paths appended to the result start with "/", so a source link ending in "/" or "//" would
// otherwise give a doubled slash.
QString stripTrailingSlashes(QString text) {
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  return text;
}

// Reduces an exception to the code stored with a failed check. The gallery test comes first
// because a login problem has its own code; other gallery failures go on to the later tests. What
// matches nothing, a null pointer included, ends as sourceCheckFailed.
QString checkErrorCode(const core::ExceptionPtr& error) {
  if (const auto* gallery = dynamic_cast<const engines::GalleryDlFailure*>(error.get())) {
    if (gallery->error().type == engines::GalleryDlErrorType::loginRequired) return check_codes::authenticationRequired;
  }
  if (const auto* app = dynamic_cast<const core::AppException*>(error.get())) {
    if (app->kind() == core::AppException::Kind::network) return check_codes::network;
    if (app->kind() == core::AppException::Kind::validation) return check_codes::invalidSubscription;
  }
  return check_codes::sourceCheckFailed;
}

// Entries without an id can be neither stored as items nor used as a cursor. The order is kept,
// which matters because positions in the list decide what is unread.
QList<PlaylistVideo> withIds(const QList<PlaylistVideo>& entries) {
  QList<PlaylistVideo> kept;
  for (const auto& entry : entries) {
    if (!entry.id.trimmed().isEmpty()) kept.push_back(entry);
  }
  return kept;
}

// Returns -1 when the id is absent. Otherwise the index equals the number of entries listed before
// it, which runCheck uses directly as the count of new ones.
int indexOfId(const QList<PlaylistVideo>& entries, const QString& id) {
  for (int i = 0; i < entries.size(); ++i) {
    if (entries.at(i).id == id) return i;
  }
  return -1;
}

}  // namespace

ChannelSubscriptionRepositoryImpl::ChannelSubscriptionRepositoryImpl(ChannelSubscriptionRepositoryDependencies dependencies)
    : deps_(std::move(dependencies)) {}

ChannelSubscriptionRepositoryImpl::~ChannelSubscriptionRepositoryImpl() = default;

// The resolver is asked on each call, so a changed proxy applies to the next read. Without a
// resolver there is no proxy.
std::optional<QString> ChannelSubscriptionRepositoryImpl::proxyUrl() const {
  return deps_.proxyUrlResolver ? deps_.proxyUrlResolver() : std::nullopt;
}

// Takes the number of failures before the current one: 0 gives 1 hour, 1 gives 3, 2 gives 6, and 3
// or more give 12.
std::chrono::hours ChannelSubscriptionRepositoryImpl::failureBackoff(qint64 previousFailures) {
  if (previousFailures <= 0) return std::chrono::hours(1);
  if (previousFailures == 1) return std::chrono::hours(3);
  if (previousFailures == 2) return std::chrono::hours(6);
  return std::chrono::hours(12);
}

// A readable eight-digit date wins and becomes midnight UTC: "20240509" gives 9 May 2024 00:00.
// Text of another length, non-digits or an impossible day such as "20240230" fall back to the
// release timestamp, which may itself be absent.
std::optional<QDateTime> ChannelSubscriptionRepositoryImpl::entryPublishedAt(const PlaylistVideo& entry) {
  if (entry.uploadDate && entry.uploadDate->size() == 8) {
    const QString& text = *entry.uploadDate;
    bool okYear = false, okMonth = false, okDay = false;
    const int year = text.left(4).toInt(&okYear);
    const int month = text.mid(4, 2).toInt(&okMonth);
    const int day = text.mid(6, 2).toInt(&okDay);
    const QDate date(year, month, day);
    if (okYear && okMonth && okDay && date.isValid()) return QDateTime(date, QTime(0, 0), Qt::UTC);
  }
  return entry.releaseTimestamp;
}

// Used while a source has no cursor. An undated entry is never counted as new, and the comparison
// is strict. Followed on 10 May at 15:00 UTC, a post dated only 10 May compares midnight with
// midnight and is not new; one dated 11 May is.
bool ChannelSubscriptionRepositoryImpl::publishedAfterFollow(const std::optional<QDateTime>& publishedAt,
                                                             const QDateTime& subscribedAt) {
  if (!publishedAt) return false;
  const QDateTime published = publishedAt->toUTC();
  QDateTime follow = subscribedAt.toUTC();
  if (isDateOnly(published)) follow = QDateTime(follow.date(), QTime(0, 0), Qt::UTC);
  return published > follow;
}

// Builds the record that is stored for one entry. storedId is the id as kept in storage, since the
// platform is read from it, and sourceUrl is the base for links that have to be put together.
SubscriptionDiscoveryCandidate ChannelSubscriptionRepositoryImpl::candidateFor(const PlaylistVideo& entry,
                                                                               const QString& storedId,
                                                                               const QString& sourceUrl, bool unread) {
  SubscriptionDiscoveryCandidate candidate;
  candidate.remoteMediaId = entry.id;
  const QUrl link(entry.url.trimmed());
  const QString scheme = link.scheme().toLower();
  // Only web links are ever handed to a download; anything else gets the platform's own link.
  if (link.isValid() && !link.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
    candidate.sourceUrl = entry.url.trimmed();
  } else {
    // Reached when the entry has no usable web link, for example a bare id. TikTok and Instagram
    // links are built on the source's own page, while a YouTube link needs only the entry id.
    switch (FollowedSourceIdentity::platformOf(storedId)) {
      case FollowedSourcePlatform::tiktok:
        candidate.sourceUrl = stripTrailingSlashes(sourceUrl) + QStringLiteral("/video/") + entry.id;
        break;
      case FollowedSourcePlatform::instagram:
        candidate.sourceUrl = stripTrailingSlashes(sourceUrl) + QStringLiteral("/p/") + entry.id;
        break;
      case FollowedSourcePlatform::youtube:
        candidate.sourceUrl = executions::PlaylistLinkOrigin{}.watchUrl(entry.id);
        break;
    }
  }
  // A blank title is replaced so that the stored item always has something to show; other titles
  // are kept untrimmed.
  candidate.title = entry.title.trimmed().isEmpty() ? QStringLiteral("Untitled video") : entry.title;
  candidate.thumbnailUrl = entry.highQualityThumbnail();
  candidate.publishedAt = entryPublishedAt(entry);
  candidate.unread = unread;
  return candidate;
}

QCoro::Task<core::Result<void>> ChannelSubscriptionRepositoryImpl::subscribe(ChannelInfo info) {
  co_return co_await core::runCatching([this, info]() -> QCoro::Task<void> {
    if (info.id.trimmed().isEmpty()) invalid(QStringLiteral("Channel ID is required"));
    if (info.webpageUrl.trimmed().isEmpty()) invalid(QStringLiteral("Channel URL is required"));
    if (info.title.trimmed().isEmpty()) invalid(QStringLiteral("Channel title is required"));
    // The platform is judged by the page address and not by the id. An address that is neither
    // TikTok nor Instagram is handled as YouTube.
    if (FollowedSourceIdentity::isTikTokUrl(info.webpageUrl)) {
      co_await followTikTok(info);
    } else if (FollowedSourceIdentity::isInstagramUrl(info.webpageUrl)) {
      co_await followInstagram(info);
    } else {
      co_await followYouTube(info);
    }
  });
}

// An id already followed ends the call with nothing changed. Otherwise the source is saved before
// its first page is read, so a failed read does not undo the follow.
QCoro::Task<void> ChannelSubscriptionRepositoryImpl::followYouTube(ChannelInfo info) {
  if (co_await deps_.local->isSubscribed(info.id)) co_return;
  const auto proxy = proxyUrl();
  ChannelInfo stored = info;
  // Metadata only enriches what the caller gave: with no loader or a failed load, the given info
  // is stored as it is. Id, title and address are never replaced, so the stored id is the one
  // tested above.
  if (deps_.metadataLoader) {
    auto metadata = co_await deps_.metadataLoader(info.webpageUrl, proxy);
    if (metadata.isSuccess()) {
      const ChannelInfo& read = metadata.dataOrThrow();
      stored.uploader = firstOf(read.uploader, info.uploader);
      stored.uploaderId = firstOf(read.uploaderId, info.uploaderId);
      stored.thumbnail = firstOf(read.thumbnail, info.thumbnail);
      stored.description = firstOf(read.description, info.description);
      stored.subscriberCount = firstOf(read.subscriberCount, info.subscriberCount);
    }
  }
  // Must come before recordBaseline, which reads the row back and writes items for it.
  co_await deps_.local->subscribe(stored);
  auto page = co_await deps_.channelRangeLoader(info.webpageUrl, 0, kFirstPageEnd, proxy);
  // The follow still succeeds here, but the source has no cursor. Its first check then takes the
  // branch in runCheck that compares publishing dates with the follow time.
  if (page.isFailure()) {
    core::appLogger.warning(QStringLiteral("Subscription baseline failed: ") + page.exceptionOrNull()->toString());
    co_return;
  }
  co_await recordBaseline(info.id, page.dataOrThrow().second);
}

// Reads the page before storing anything, because the creator's lasting id comes from it. A failed
// read or a missing id or title throws and leaves no row behind.
QCoro::Task<void> ChannelSubscriptionRepositoryImpl::followTikTok(ChannelInfo info) {
  auto read = co_await deps_.channelRangeLoader(info.webpageUrl, 0, kFirstPageEnd, std::nullopt);
  const ChannelListing page = std::move(read).dataOrThrow();
  const QString creatorId = page.first.id.trimmed();
  if (creatorId.isEmpty()) invalid(QStringLiteral("TikTok creator identity could not be resolved"));
  const QString storedId = FollowedSourceIdentity::tiktokStorageId(creatorId);
  // The page's title is preferred and the caller's is the fallback. The trim comes last and covers
  // both, so the emptiness test below is reliable.
  const QString title = (page.first.title.trimmed().isEmpty() ? info.title : page.first.title).trimmed();
  if (title.isEmpty()) invalid(QStringLiteral("TikTok creator title could not be resolved"));
  ChannelInfo stored;
  stored.id = storedId;
  stored.title = title;
  stored.uploader = firstOf(page.first.uploader, info.uploader);
  stored.uploaderId = firstOf(page.first.uploaderId, info.uploaderId);
  stored.description = firstOf(page.first.description, info.description);
  // From here on the preference turns round: thumbnail and counts come from the caller if present,
  // while the texts above come from the page first.
  stored.thumbnail = firstOf(info.thumbnail, page.first.thumbnail);
  stored.subscriberCount = firstOf(info.subscriberCount, page.first.subscriberCount);
  stored.videoCount = firstOf(info.videoCount, page.first.videoCount);
  stored.webpageUrl = info.webpageUrl;
  // The test needs the storage id, so it can only run after the page is read. An already followed
  // source gets its name and address refreshed but no new baseline, which would mark unseen posts
  // as read and move the cursor.
  if (co_await deps_.local->isSubscribed(storedId)) {
    co_await deps_.local->refreshProfileLocation(stored);
    co_return;
  }
  co_await deps_.local->subscribe(stored);
  co_await recordBaseline(storedId, page.second);
}

QCoro::Task<void> ChannelSubscriptionRepositoryImpl::followInstagram(ChannelInfo info) {
  const auto proxy = proxyUrl();
  // Instagram ranges start at 1 here, where the other platforms start at 0; loadSource makes the
  // same adjustment.
  const ChannelListing page = co_await instagramAsChannel(info.webpageUrl, info, 1, kFirstPageEnd, proxy);
  // May be a handle and not a numeric owner id, since instagramAsChannel falls back when the page
  // names no owner.
  const QString profileId = page.first.id.trimmed();
  if (profileId.isEmpty()) invalid(QStringLiteral("Instagram profile identity could not be resolved"));
  const QString storedId = FollowedSourceIdentity::instagramStorageId(profileId);
  const QString title = (page.first.title.trimmed().isEmpty() ? info.title : page.first.title).trimmed();
  if (title.isEmpty()) invalid(QStringLiteral("Instagram profile title could not be resolved"));
  ChannelInfo stored;
  stored.id = storedId;
  stored.title = title;
  stored.uploader = firstOf(page.first.uploader, info.uploader);
  stored.uploaderId = firstOf(page.first.uploaderId, info.uploaderId);
  stored.thumbnail = firstOf(page.first.thumbnail, info.thumbnail);
  stored.description = firstOf(page.first.description, info.description);
  stored.subscriberCount = firstOf(info.subscriberCount, page.first.subscriberCount);
  stored.videoCount = firstOf(info.videoCount, page.first.videoCount);
  // The address reported by the page is preferred, so later checks read the profile where the page
  // says it is.
  stored.webpageUrl = page.first.webpageUrl.trimmed().isEmpty() ? info.webpageUrl : page.first.webpageUrl;
  if (co_await deps_.local->isSubscribed(storedId)) {
    co_await deps_.local->refreshProfileLocation(stored);
    co_return;
  }
  co_await deps_.local->subscribe(stored);
  co_await recordBaseline(storedId, page.second);
}

// Stores the first page as already read, so that following a source does not flood the feed with
// old posts. The first kept entry becomes the cursor for the next check.
QCoro::Task<void> ChannelSubscriptionRepositoryImpl::recordBaseline(QString storedId, QList<PlaylistVideo> entries) {
  const QList<PlaylistVideo> kept = withIds(entries);
  const QDateTime now = deps_.local->now();
  const auto interval = scanInterval(co_await deps_.local->getScanSchedule());
  // A schedule without an interval still gets a next check time, one hour ahead.
  const QDateTime next = now.addSecs(interval ? interval->count() : 3600);
  // The row is read back for its address, which candidateFor needs to build TikTok and Instagram
  // links.
  std::optional<SubscribedChannel> row = co_await deps_.local->getByChannelId(storedId);
  const QString sourceUrl = row ? row->webpageUrl : QString();
  std::vector<SubscriptionDiscoveryCandidate> candidates;
  candidates.reserve(static_cast<std::size_t>(kept.size()));
  for (const auto& entry : kept) candidates.push_back(candidateFor(entry, storedId, sourceUrl, false));
  const bool empty = kept.isEmpty();
  // An empty source gets a marker as its cursor in place of an id. If three posts appear later,
  // the marker is not found among them, runCheck raises no warning for so short a list, and all
  // three count as new. The empty tests also keep front() from being called on an empty list.
  co_await deps_.local->reconcileDiscovery(
      std::move(candidates), storedId, now, empty ? kEmptyChannelBaseline : kept.front().id,
      empty ? QString() : kept.front().title, next,
      empty ? std::nullopt : entryPublishedAt(kept.front()), std::nullopt);
}

// Reshapes a profile page into the same listing the other platforms return, so the follow and
// check code can treat them alike. What the page leaves out is taken from fallback.
QCoro::Task<ChannelListing> ChannelSubscriptionRepositoryImpl::instagramAsChannel(QString url, ChannelInfo fallback,
                                                                                  int startIndex, int endIndex,
                                                                                  std::optional<QString> proxy) {
  if (!deps_.instagramPageLoader) throw core::PlainException(QStringLiteral("Instagram profiles cannot be read"));
  auto read = co_await deps_.instagramPageLoader(url, startIndex, endIndex, proxy);
  const engines::InstagramProfilePage page = std::move(read).dataOrThrow();
  std::optional<QString> handle;
  // The page's user name comes first, then the known one with a single leading "@" removed, so
  // "@name" and "name" give the same handle. If both are blank the handle stays unset.
  if (!trimmedOrEmpty(page.username).isEmpty()) {
    handle = page.username->trimmed();
  } else {
    QString fromFallback = trimmedOrEmpty(fallback.uploaderId);
    if (fromFallback.startsWith(QLatin1Char('@'))) fromFallback.remove(0, 1);
    if (!fromFallback.isEmpty()) handle = fromFallback;
  }
  ChannelListing listing;
  ChannelInfo& channel = listing.first;
  // Prefers the owner id, then the handle, then the caller's id. If none is available the id stays
  // empty, and followInstagram refuses that.
  if (!trimmedOrEmpty(page.ownerId).isEmpty()) channel.id = page.ownerId->trimmed();
  else if (handle) channel.id = *handle;
  else if (!fallback.id.trimmed().isEmpty()) channel.id = fallback.id;
  channel.title = page.title.trimmed().isEmpty() ? fallback.title : page.title;
  channel.uploader = handle ? handle : fallback.uploader;
  channel.uploaderId = handle ? handle : fallback.uploaderId;
  channel.thumbnail = firstOf(page.ownerThumbnail, fallback.thumbnail);
  channel.description = fallback.description;
  channel.subscriberCount = fallback.subscriberCount;
  // Counts the posts in the range just read and not the whole profile, so followInstagram uses the
  // caller's number when there is one.
  channel.videoCount = page.posts.size();
  channel.webpageUrl = page.profileUrl.trimmed().isEmpty() ? fallback.webpageUrl : page.profileUrl;
  for (const auto& post : page.posts) {
    PlaylistVideo video;
    video.id = post.id;
    video.title = post.title;
    video.url = post.url;
    video.thumbnail = post.thumbnail;
    video.durationSeconds = post.duration;
    video.channel = channel.title;
    video.channelId = channel.id;
    // uploadDate of the video is left unset, which makes entryPublishedAt use this timestamp with
    // its time of day.
    video.releaseTimestamp = post.uploadDate;
    listing.second.push_back(std::move(video));
  }
  co_return listing;
}

// Gives checks one way to read a range on any platform. For Instagram the stored row serves as the
// fallback, so a page with gaps still yields the known title, handle and address. A failed read is
// thrown.
QCoro::Task<ChannelListing> ChannelSubscriptionRepositoryImpl::loadSource(SubscribedChannel source, int endIndex,
                                                                          std::optional<QString> proxy,
                                                                          int startIndex) {
  if (source.sourcePlatform() == FollowedSourcePlatform::instagram) {
    ChannelInfo fallback;
    fallback.id = source.canonicalSourceId();
    fallback.title = source.channelName;
    fallback.uploaderId = source.channelHandle;
    fallback.thumbnail = source.thumbnail;
    fallback.description = source.description;
    fallback.subscriberCount = source.subscriberCount;
    fallback.videoCount = source.videoCount;
    fallback.webpageUrl = source.webpageUrl;
    // Callers count from 0 for the first page, which becomes 1 here; other start values pass
    // unchanged.
    co_return co_await instagramAsChannel(source.webpageUrl, fallback, startIndex == 0 ? 1 : startIndex, endIndex,
                                          proxy);
  }
  auto read = co_await deps_.channelRangeLoader(source.webpageUrl, startIndex, endIndex, proxy);
  co_return std::move(read).dataOrThrow();
}

// Wraps runCheck with the guard against parallel checks and with failure bookkeeping. Both ways
// out after the insert have to remove the id again, or the source would never be checked until
// restart.
QCoro::Task<core::Result<SubscriptionCheckResult>> ChannelSubscriptionRepositoryImpl::checkChannel(
    QString channelId, SubscriptionScanSchedule schedule) {
  using R = core::Result<SubscriptionCheckResult>;
  // A local copy of the pointer keeps the set itself alive across the awaits below.
  const std::shared_ptr<QSet<QString>> inFlight = checksInFlight_;
  // A second call during a running check is not an error: it reports success with zero new items.
  // Test and insert have no await between them, so no other coroutine on this thread can slip in.
  if (inFlight->contains(channelId)) co_return R::success(SubscriptionCheckResult{0});
  inFlight->insert(channelId);
  const auto interval = scanInterval(schedule);
  const QDateTime checkedAt = deps_.local->now();
  // C++ forbids co_await inside a catch block, and recording the failure has to await. The
  // exception is therefore kept here and handled after the block.
  core::ExceptionPtr error;
  std::optional<SubscriptionCheckResult> result;
  try {
    result = co_await runCheck(channelId, interval, checkedAt);
  } catch (...) {
    error = core::exceptionFromCurrent();
  }
  if (result) {
    inFlight->remove(channelId);
    co_return R::success(*result);
  }
  try {
    const auto row = co_await deps_.local->getByChannelId(channelId);
    // The count before this failure, as failureBackoff expects. A source that has disappeared
    // counts as 0.
    const qint64 previous = row ? row->consecutiveFailureCount : 0;
    std::optional<QDateTime> next;
    // Without an interval no next check is planned. Otherwise the longer wait wins: with an
    // interval of 2 hours and one earlier failure, the choice between 2 and 3 hours is 3; with 24
    // hours the interval stands.
    if (interval) {
      const auto backoff = std::chrono::duration_cast<std::chrono::seconds>(failureBackoff(previous));
      next = checkedAt.addSecs(std::max(*interval, backoff).count());
    }
    co_await deps_.local->recordCheckFailure(checkedAt, channelId, checkErrorCode(error), next);
  } catch (...) {
    // Trouble while recording is only logged, so the id is still removed below and the caller
    // receives the error of the check itself.
    core::appLogger.warning(QStringLiteral("Followed channel check failure could not be recorded"),
                            core::exceptionFromCurrent());
  }
  core::appLogger.error(QStringLiteral("Followed channel check failed"), error);
  inFlight->remove(channelId);
  co_return R::failure(error);
}

// Does one check from reading the page to moving the cursor, and returns the number of rows that
// storage reports back. Errors are thrown, and checkChannel records them.
QCoro::Task<SubscriptionCheckResult> ChannelSubscriptionRepositoryImpl::runCheck(
    QString channelId, std::optional<std::chrono::seconds> interval, QDateTime checkedAt) {
  auto source = co_await deps_.local->getByChannelId(channelId);
  if (!source) invalid(QStringLiteral("Followed channel no longer exists"));
  // A paused source is a success with nothing new, so its failure count does not grow.
  if (source->isPaused) co_return SubscriptionCheckResult{0};
  if (source->webpageUrl.trimmed().isEmpty()) invalid(QStringLiteral("Followed channel has no source URL"));
  const auto proxy = proxyUrl();
  const ChannelListing firstPage = co_await loadSource(*source, kFirstPageEnd, proxy, 0);
  const int firstPageSize = static_cast<int>(firstPage.second.size());
  QList<PlaylistVideo> entries = withIds(firstPage.second);
  const std::optional<QString> cursor = source->latestVideoId;
  // Without a cursor the position stays -1 as well, so the code below tests the cursor separately
  // to tell "never had one" from "not found".
  int position = cursor ? indexOfId(entries, *cursor) : -1;
  bool backfill = false;
  if (cursor) backfill = co_await deps_.local->needsPublishedDateBackfill(channelId);
  // Reads one further range when the cursor was not on the first page or old items still lack
  // dates. A page that is not full has nothing after it, so the extra request is skipped.
  if (cursor && (position == -1 || backfill) && entries.size() >= kFirstPageEnd) {
    const ChannelListing more = co_await loadSource(*source, kExtensionEnd, proxy, kExtensionStart);
    // The ranges can overlap, and posts can shift between the two reads. Keeping the first
    // occurrence of each id prevents duplicate candidates and leaves earlier positions unchanged.
    QSet<QString> known;
    for (const auto& entry : entries) known.insert(entry.id);
    for (const auto& entry : withIds(more.second)) {
      if (known.contains(entry.id)) continue;
      known.insert(entry.id);
      entries.push_back(entry);
    }
    position = indexOfId(entries, *cursor);
  }
  std::optional<QString> warning;
  // The cursor was not found in any range read, so the line between old and new is unknown. The
  // exception is the marker of an empty source with a list still shorter than a page: there
  // everything is plainly new.
  if (cursor && position == -1 && !(*cursor == kEmptyChannelBaseline && entries.size() < kFirstPageEnd)) {
    warning = check_codes::boundedCursorMiss;
  }
  // Loading takes time, and the source may have been paused or removed meanwhile. Reading it again
  // keeps the results from being written to it in that case.
  const auto current = co_await deps_.local->getByChannelId(channelId);
  if (!current || current->isPaused) co_return SubscriptionCheckResult{0};
  const std::optional<QDateTime> next =
      interval ? std::optional<QDateTime>(checkedAt.addSecs(interval->count())) : std::nullopt;
  // An empty list keeps the old cursor, or sets the empty marker if there was none. The call is
  // still needed to record the check time and plan the next one.
  if (entries.isEmpty()) {
    co_await deps_.local->reconcileDiscovery({}, channelId, checkedAt, cursor.value_or(kEmptyChannelBaseline),
                                             QString(), next, std::nullopt, std::nullopt);
    co_return SubscriptionCheckResult{0};
  }
  std::vector<SubscriptionDiscoveryCandidate> candidates;
  candidates.reserve(static_cast<std::size_t>(entries.size()));
  // Three rules decide what is unread. Without a cursor, the publishing date must lie after the
  // follow time. With the cursor at position 2, entries 0 and 1 are unread, and at 0 none are.
  // With the cursor lost, entries up to the first page's size are unread and those further on are
  // stored as read.
  for (int i = 0; i < entries.size(); ++i) {
    bool unread = false;
    if (!cursor) unread = publishedAfterFollow(entryPublishedAt(entries.at(i)), current->subscribedAt);
    else if (position >= 0) unread = i < position;
    else unread = i < firstPageSize;
    candidates.push_back(candidateFor(entries.at(i), channelId, current->webpageUrl, unread));
  }
  // The first entry becomes the new cursor, and a warning is stored along with the items. This is
  // the step that makes the next check start from here.
  const auto stored = co_await deps_.local->reconcileDiscovery(
      std::move(candidates), channelId, checkedAt, entries.front().id, entries.front().title, next,
      entryPublishedAt(entries.front()), warning);
  // Marked only once the dated entries have been stored. If the marker cannot be saved the check
  // still counts, and the backfill is simply considered again next time.
  if (backfill) {
    try {
      co_await deps_.local->markPublishedDateBackfillCompleted(channelId);
    } catch (...) {
      core::appLogger.warning(QStringLiteral("Could not persist subscription date backfill marker"),
                              core::exceptionFromCurrent());
    }
  }
  co_return SubscriptionCheckResult{static_cast<int>(stored.size())};
}

// Checks the sources two at a time with a pause between pairs, and adds up the new items. Five
// sources run as two pairs and a single one, with two pauses. The schedule is read once, so one
// run uses the same interval throughout.
QCoro::Task<core::Result<int>> ChannelSubscriptionRepositoryImpl::checkAllChannelsForNewVideos() {
  co_return co_await core::runCatching([this]() -> QCoro::Task<int> {
    const auto sources = co_await deps_.local->getAllSubscriptions();
    const auto schedule = co_await deps_.local->getScanSchedule();
    int total = 0;
    int failures = 0;
    for (std::size_t i = 0; i < sources.size(); i += 2) {
      if (i > 0) co_await QCoro::sleepFor(deps_.pairPause);
      // Both checks of a pair run at once: tasks start as they are created.
      auto first = checkChannel(sources[i].channelId, schedule);
      std::optional<QCoro::Task<core::Result<SubscriptionCheckResult>>> second;
      if (i + 1 < sources.size()) second.emplace(checkChannel(sources[i + 1].channelId, schedule));
      // A failed check comes back as a value and not as an exception, so the second of the pair is
      // still awaited and later pairs still run.
      auto a = co_await std::move(first);
      if (a.isSuccess()) total += a.dataOrThrow().newItemCount;
      else ++failures;
      if (second) {
        auto b = co_await std::move(*second);
        if (b.isSuccess()) total += b.dataOrThrow().newItemCount;
        else ++failures;
      }
    }
    // Raised only after every source has had its turn. Items found by the successful checks are
    // already stored, although the total is not returned in this case.
    if (failures > 0) {
      throw core::PlainException(
          QStringLiteral("Failed to check %1 of %2 followed sources").arg(failures).arg(sources.size()));
    }
    co_return total;
  });
}

// This and the methods below only forward to local storage, and runCatching turns what it throws
// into a failed Result.
QCoro::Task<core::Result<void>> ChannelSubscriptionRepositoryImpl::unsubscribe(QString channelId) {
  co_return co_await core::runCatching(
      [this, channelId]() -> QCoro::Task<void> { co_await deps_.local->unsubscribe(channelId); });
}

QCoro::Task<core::Result<bool>> ChannelSubscriptionRepositoryImpl::isSubscribed(QString channelId) {
  co_return co_await core::runCatching(
      [this, channelId]() -> QCoro::Task<bool> { co_return co_await deps_.local->isSubscribed(channelId); });
}

// The existence check and the validation happen in local storage, so an unknown source or a
// refused config arrives here as a failure and not as an exception.
QCoro::Task<core::Result<void>> ChannelSubscriptionRepositoryImpl::setWatchConfiguration(
    QString channelId, std::optional<SubscriptionAutoDownloadConfig> config, qint64 lookbackHours,
    SubscriptionWatchMode mode) {
  co_return co_await core::runCatching([this, channelId, config, lookbackHours, mode]() -> QCoro::Task<void> {
    co_await deps_.local->setWatchConfiguration(channelId, config, lookbackHours, mode);
  });
}

QCoro::Task<core::Result<void>> ChannelSubscriptionRepositoryImpl::setPaused(QString channelId, bool paused) {
  co_return co_await core::runCatching(
      [this, channelId, paused]() -> QCoro::Task<void> { co_await deps_.local->setPaused(channelId, paused); });
}

QCoro::Task<core::Result<void>> ChannelSubscriptionRepositoryImpl::markDiscoveredItemsSeen(
    std::optional<qint64> subscriptionId) {
  co_return co_await core::runCatching(
      [this, subscriptionId]() -> QCoro::Task<void> { co_await deps_.local->markItemsSeen(subscriptionId); });
}

}  // namespace app::following
