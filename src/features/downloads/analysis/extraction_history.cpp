/*
 * Keeps a history of analysed and clipboard links on top of a memory cache and a file cache that
 * is obtained on first use. A change goes to the memory cache first and, once that reports
 * success, a fresh snapshot is published through `changed`. Lookups try memory, then the file
 * cache, and promote a file hit into memory. The free functions build clipboard entries and filter
 * the history, comparing links in normalized form. Coroutines here can outlive the notifier, so
 * they hold the cache themselves and check a guarded pointer before publishing. A small separate
 * notifier holds the keep-after-download preference.
 */
#include "features/downloads/public/analysis/extraction_history.h"

#include "core/links/url_normalizer.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/preferences/preference_store.h"
#include "features/downloads/data/cache/extraction_cache.h"
#include "features/downloads/data/cache/extraction_cache_service.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/video_preview.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

#include <exception>

namespace app::downloads {

namespace {

// The marker stored in `downloadMethod`. Clipboard entries are recognised by comparing with this
// exact text, so building and filtering must share it.
const QString& extractionHistoryClipboardMethod() {
  static const QString method = QStringLiteral("clipboard");
  return method;
}

std::optional<QString> extractionHistoryPlatformName(core::VideoPlatform platform) {
  if (platform == core::VideoPlatform::unknown) return std::nullopt;
  return core::name(platform);
}

// Leaves the qualities and gallery unset, so hasDownloadableExtractionMedia() is false for such an
// entry and getCachedAsync() does not hand it out as a finished analysis. An unknown platform
// gives no extractor and an empty platform text.
VideoInfo extractionHistoryClipboardShape(const QString& url, QString title, core::VideoPlatform platform) {
  VideoInfo info;
  info.url = url;
  info.title = std::move(title);
  info.extractor = extractionHistoryPlatformName(platform);
  info.platform = info.extractor.value_or(QString());
  info.downloadMethod = extractionHistoryClipboardMethod();
  info.isLive = false;
  return info;
}

// The platform text wins over the extractor, and case is ignored, so "YouTube" matches. When the
// name does not match, the link itself still decides.
bool extractionHistoryIsYouTube(const VideoInfo& info) {
  const QString named = !info.platform.isEmpty() ? info.platform : info.extractor.value_or(QString());
  if (named.toLower() == QStringLiteral("youtube")) return true;
  return core::PlatformDetector::detectPlatform(info.url) == core::VideoPlatform::youtube;
}

// Fire and forget: the file cache's own work never reaches the caller.
QCoro::Task<> extractionHistoryDetached(std::function<QCoro::Task<>()> work) {
  // `work` is a by-value parameter and so lives in this coroutine's frame. That matters because a
  // lambda coroutine reads its captures from the lambda object, which has to exist until the
  // awaited work ends.
  try {
    co_await work();
  } catch (const std::exception& error) {
    core::appLogger.debug(QStringLiteral("File cache work failed: "), error);
  } catch (...) {
  }
}

}  // namespace

// ---- identity index ----

DownloadUrlIdentityIndex DownloadUrlIdentityIndex::fromUrls(const QList<QString>& urls) {
  DownloadUrlIdentityIndex index;
  for (const QString& url : urls) {
    QString normalized = core::UrlNormalizer::normalize(url);
    // Links that normalize to nothing are dropped; otherwise unrelated unreadable links would all
    // share the empty identity.
    if (!normalized.isEmpty()) index.urls_.insert(std::move(normalized));
  }
  return index;
}

DownloadUrlIdentityIndex DownloadUrlIdentityIndex::fromUrls(const QSet<QString>& urls) {
  return fromUrls(QList<QString>(urls.begin(), urls.end()));
}

// Both addresses of a download count, so an entry matches whether it was saved under the
// download's own link or under its source link.
DownloadUrlIdentityIndex DownloadUrlIdentityIndex::fromDownloads(const QList<DownloadEntity>& downloads) {
  QList<QString> urls;
  urls.reserve(downloads.size() * 2);
  for (const DownloadEntity& download : downloads) {
    urls.append(download.url);
    urls.append(download.sourceUrl);
  }
  return fromUrls(urls);
}

// Takes the set as it is. The caller must pass normalized links, because contains() normalizes its
// argument and would miss any other spelling.
DownloadUrlIdentityIndex DownloadUrlIdentityIndex::fromNormalized(QSet<QString> urls) {
  DownloadUrlIdentityIndex index;
  index.urls_ = std::move(urls);
  return index;
}

bool DownloadUrlIdentityIndex::contains(const QString& url) const {
  const QString normalized = core::UrlNormalizer::normalize(url);
  return !normalized.isEmpty() && urls_.contains(normalized);
}

std::size_t DownloadUrlIdentityIndex::hash() const {
  // A sum of member hashes does not depend on the order of insertion.
  std::size_t sum = 0;
  for (const QString& url : urls_) sum += qHash(url);
  return sum;
}

// ---- entry functions ----

bool hasDownloadableExtractionMedia(const VideoInfo& info) {
  if (!info.availableQualities.isEmpty()) return true;
  // Without qualities, a gallery can still make the result usable: one resource with a non-blank
  // address is enough.
  if (!info.galleryItems) return false;
  for (const GalleryItem& item : *info.galleryItems) {
    for (const Resource& resource : item.resources) {
      if (!resource.encryptedUrl.trimmed().isEmpty()) return true;
    }
  }
  return false;
}

QList<CacheEntry> clipboardExtractionHistoryEntries(const QList<CacheEntry>& entries) {
  QList<CacheEntry> clipboard;
  for (const CacheEntry& entry : entries) {
    if (entry.videoInfo.downloadMethod == extractionHistoryClipboardMethod()) clipboard.append(entry);
  }
  return clipboard;
}

QList<CacheEntry> pendingExtractionHistoryEntries(const QList<CacheEntry>& entries,
                                                  const DownloadUrlIdentityIndex& downloadIndex,
                                                  const DownloadUrlIdentityIndex& acceptedIndex) {
  QList<CacheEntry> pending;
  for (const CacheEntry& entry : entries) {
    const QString& url = entry.videoInfo.url;
    // The keep flag outranks both indexes. An entry whose link is already in `downloadIndex` is
    // dropped without the flag and stays with it; an entry without the flag must be absent from
    // both indexes.
    if (entry.keepAfterDownload || (!downloadIndex.contains(url) && !acceptedIndex.contains(url))) {
      pending.append(entry);
    }
  }
  return pending;
}

QString clipboardTitleForUrl(const QString& url) {
  const QUrl parsed(url, QUrl::TolerantMode);
  // Text without a host, such as a link lacking its scheme, is shown unchanged.
  if (!parsed.isValid() || parsed.host().isEmpty()) return url;
  QString host = parsed.host();
  if (host.startsWith(QStringLiteral("www."), Qt::CaseInsensitive)) host = host.mid(4);
  // A malformed query reads as far as it can; an unreadable one has no "v".
  const QString video = QUrlQuery(parsed.query(QUrl::FullyEncoded)).queryItemValue(QStringLiteral("v"),
                                                                                    QUrl::FullyDecoded);
  // A "v" parameter is put in a fixed watch form and the other parameters are dropped, whatever
  // the host is.
  if (!video.isEmpty()) return host + QStringLiteral("/watch?v=") + video;
  const QStringList segments = parsed.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (segments.isEmpty()) return host;
  // At most two path segments are kept to hold the title short: /a/b/c becomes /a/b after the
  // host.
  return host + QLatin1Char('/') + segments.mid(0, 2).join(QLatin1Char('/'));
}

VideoInfo clipboardPreviewVideoInfo(const VideoPreview& preview) {
  // A title of nothing but spaces counts as missing, and the title is then derived from the link.
  const QString title = preview.title ? preview.title->trimmed() : QString();
  VideoInfo info = extractionHistoryClipboardShape(
      preview.rawUrl, title.isEmpty() ? clipboardTitleForUrl(preview.rawUrl) : title, preview.platform);
  info.thumbnail = preview.thumbnailUrl;
  info.uploader = preview.uploader;
  return info;
}

VideoInfo clipboardPlaceholderVideoInfo(const QString& url) {
  return extractionHistoryClipboardShape(url, clipboardTitleForUrl(url), core::PlatformDetector::detectPlatform(url));
}

// ---- history ----

ExtractionHistoryNotifier::ExtractionHistoryNotifier(std::shared_ptr<ExtractionCache> cache,
                                                     YouTubeReuseCheck youTubeReuse, FileCacheSource fileCache,
                                                     QObject* parent)
    : QObject(parent),
      cache_(std::move(cache)),
      youTubeReuse_(std::move(youTubeReuse)),
      fileCacheSource_(std::move(fileCache)) {
  // The load may finish after this object is gone. `cache_ref` keeps the cache alive for the wait,
  // and `self` turns null so that no member is touched afterwards.
  QPointer<ExtractionHistoryNotifier> self(this);
  std::shared_ptr<ExtractionCache> cache_ref = cache_;
  extractionHistoryDetached([self, cache_ref]() -> QCoro::Task<> {
    co_await cache_ref->initialize();
    if (!self) co_return;
    self->initialized_ = true;
    self->publish();
  });
}

ExtractionHistoryNotifier::~ExtractionHistoryNotifier() = default;

void ExtractionHistoryNotifier::publish() {
  // The snapshot is replaced before the signal, so a listener that reads the state sees the new
  // history.
  state_ = cache_->getHistory();
  Q_EMIT changed();
}

// Asks the source on first need and keeps what it returns; a null answer is asked for again on the
// next call. Expired files are swept once, when the cache is obtained, without making the caller
// wait.
std::shared_ptr<ExtractionCacheService> ExtractionHistoryNotifier::fileCache() {
  if (!fileCache_ && fileCacheSource_) {
    fileCache_ = fileCacheSource_();
    if (std::shared_ptr<ExtractionCacheService> files = fileCache_) {
      extractionHistoryDetached([files]() -> QCoro::Task<> {
        // A failed sweep only leaves old files for the next one.
        const core::Result<int> swept = co_await files->pruneExpired();
        static_cast<void>(swept);
      });
    }
  }
  return fileCache_;
}

// Returns at once after a completed load. It does not publish, so a caller that needs a fresh
// snapshot calls publish() itself.
QCoro::Task<void> ExtractionHistoryNotifier::ensureInitialized() {
  if (initialized_) co_return;
  QPointer<ExtractionHistoryNotifier> self(this);
  std::shared_ptr<ExtractionCache> cache = cache_;
  co_await cache->initialize();
  if (self) self->initialized_ = true;
}

// The arguments are taken by value because the coroutine suspends and still needs them after the
// caller's own objects may be gone.
QCoro::Task<void> ExtractionHistoryNotifier::addExtraction(QString url, VideoInfo info) {
  QPointer<ExtractionHistoryNotifier> self(this);
  std::shared_ptr<ExtractionCache> cache = cache_;
  co_await ensureInitialized();
  if (info.downloadMethod != extractionHistoryClipboardMethod()) {
    // A link that came from the clipboard stays a clipboard entry once its full analysis replaces
    // the placeholder, so it remains pending until downloaded.
    for (const CacheEntry& entry : cache->getHistory()) {
      if (entry.videoInfo.downloadMethod == extractionHistoryClipboardMethod() &&
          core::UrlNormalizer::same(entry.videoInfo.url, url)) {
        info.downloadMethod = extractionHistoryClipboardMethod();
        break;
      }
    }
  }
  const bool stored = co_await cache->set(url, info);
  // A refused store ends here, leaving the published history and the file cache as they were.
  if (!stored || !self) co_return;
  self->publish();
  if (std::shared_ptr<ExtractionCacheService> files = self->fileCache()) {
    // The file write is detached, so the caller waits for the memory store but not for the disk.
    // `info` already carries a clipboard mark set above, so the file copy keeps it too.
    extractionHistoryDetached([files, url, info]() -> QCoro::Task<> { co_await files->put(url, info); });
  }
}

// Media is required first. Results from other platforms are then reusable directly, while a
// YouTube result also needs the injected check to agree; a missing check or one that throws a
// standard exception means not reusable.
QCoro::Task<bool> ExtractionHistoryNotifier::isReusable(VideoInfo info) {
  if (!hasDownloadableExtractionMedia(info)) co_return false;
  if (!extractionHistoryIsYouTube(info)) co_return true;
  if (!youTubeReuse_) co_return false;
  // A local copy keeps the check callable across the wait even if the notifier is destroyed
  // meanwhile.
  YouTubeReuseCheck check = youTubeReuse_;
  try {
    const bool matches = co_await check(std::move(info));
    co_return matches;
  } catch (const std::exception& error) {
    core::appLogger.debug(QStringLiteral("YouTube cache parity validation failed: "), error);
  }
  co_return false;
}

QCoro::Task<std::optional<VideoInfo>> ExtractionHistoryNotifier::getCachedAsync(QString url) {
  QPointer<ExtractionHistoryNotifier> self(this);
  std::shared_ptr<ExtractionCache> cache = cache_;
  co_await ensureInitialized();
  if (!self) co_return std::nullopt;
  // An entry that exists but is not reusable, a clipboard placeholder for instance, does not end
  // the lookup; the file cache may still hold a full analysis of the same link.
  if (const std::optional<CacheEntry> entry = cache->getEntry(url)) {
    const bool reusable = co_await isReusable(entry->videoInfo);
    if (reusable) co_return entry->videoInfo;
  }
  if (!self) co_return std::nullopt;
  try {
    const std::shared_ptr<ExtractionCacheService> files = self->fileCache();
    if (!files) co_return std::nullopt;
    const std::optional<CacheEntry> onDisk = co_await files->getEntry(url);
    if (!onDisk || !self) co_return std::nullopt;
    // The file copy has to pass the same test as a memory entry before it is promoted.
    const bool reusable = co_await self->isReusable(onDisk->videoInfo);
    if (!reusable) co_return std::nullopt;
    core::appLogger.info(QStringLiteral("⚡ [DiskCache] Hit — promoting to memory: ") + url.left(60));
    const bool stored = co_await cache->set(url, onDisk->videoInfo);
    if (stored && self) self->publish();
    // The hit is returned even when the memory cache refused it; storing affects just later
    // lookups and the published history.
    co_return onDisk->videoInfo;
  } catch (const std::exception& error) {
    core::appLogger.debug(QStringLiteral("File cache lookup failed: "), error);
  }
  co_return std::nullopt;
}

QCoro::Task<void> ExtractionHistoryNotifier::rememberClipboardPreview(VideoPreview preview) {
  const QString url = preview.rawUrl.trimmed();
  if (url.isEmpty()) co_return;
  QPointer<ExtractionHistoryNotifier> self(this);
  std::shared_ptr<ExtractionCache> cache = cache_;
  co_await ensureInitialized();
  const bool stored = co_await cache->rememberClipboardPreview(url, clipboardPreviewVideoInfo(preview));
  if (stored && self) self->publish();
}

QCoro::Task<void> ExtractionHistoryNotifier::rememberClipboardUrl(QString url) {
  url = url.trimmed();
  if (url.isEmpty()) co_return;
  QPointer<ExtractionHistoryNotifier> self(this);
  std::shared_ptr<ExtractionCache> cache = cache_;
  co_await ensureInitialized();
  // The placeholder takes its title and platform from the link alone, so this needs no preview.
  const bool stored = co_await cache->rememberClipboardUrl(url, clipboardPlaceholderVideoInfo(url));
  if (stored && self) self->publish();
}

QCoro::Task<void> ExtractionHistoryNotifier::keepItemAfterDownload(QString url) {
  url = url.trimmed();
  if (url.isEmpty()) co_return;
  QPointer<ExtractionHistoryNotifier> self(this);
  std::shared_ptr<ExtractionCache> cache = cache_;
  co_await ensureInitialized();
  const bool stored = co_await cache->setKeepAfterDownload(url);
  if (stored && self) self->publish();
}

QCoro::Task<bool> ExtractionHistoryNotifier::removeItems(QStringList urls) {
  QPointer<ExtractionHistoryNotifier> self(this);
  std::shared_ptr<ExtractionCache> cache = cache_;
  const bool stored = co_await cache->removeAll(std::move(urls));
  // Publishes once for the whole batch, and removeItem() reuses this path with a list of one.
  if (stored && self) self->publish();
  co_return stored;
}

QCoro::Task<bool> ExtractionHistoryNotifier::removeItem(QString url) {
  const bool removed = co_await removeItems(QStringList{std::move(url)});
  co_return removed;
}

QCoro::Task<void> ExtractionHistoryNotifier::refresh() {
  QPointer<ExtractionHistoryNotifier> self(this);
  co_await ensureInitialized();
  // Publishes even when nothing has changed, so listeners are notified on every completed refresh.
  if (self) self->publish();
}

// ---- keep after download ----

PendingClipboardKeepAfterDownloadNotifier::PendingClipboardKeepAfterDownloadNotifier(
    std::shared_ptr<preferences::PreferenceStore> preferences, QObject* parent)
    : QObject(parent), preferences_(std::move(preferences)) {
  if (preferences_) {
    // A failed read and a value that was never saved both come out as false.
    state_ = preferences_->getBool(QString::fromLatin1(kPreferenceKey)).dataOrNull().value_or(false);
  }
}

QCoro::Task<void> PendingClipboardKeepAfterDownloadNotifier::setKeepAfterDownload(bool value) {
  // Setting the current value again causes neither a signal nor a write.
  if (value == state_) co_return;
  state_ = value;
  Q_EMIT changed();
  // The state has already changed and been announced, so listeners do not wait for the store.
  // Without a store the choice lasts as long as this object.
  if (std::shared_ptr<preferences::PreferenceStore> preferences = preferences_) {
    co_await preferences->setBool(QString::fromLatin1(kPreferenceKey), value);
  }
}

}  // namespace app::downloads
