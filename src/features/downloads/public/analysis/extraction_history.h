#pragma once

// The analysis history: links the user analysed or copied, newest first, over the two analysis
// caches (the preference-backed memory cache and the file cache in "extraction_cache"). It also
// answers whether a finished analysis of a link can be reused, so a second request for the same
// link does not run the tool again. Clipboard links enter as clipboard entries before they are
// analysed; the pending list is those not yet a download or part of a playlist execution.

#include "core/utils/task_forward.h"
#include "features/downloads/public/data/cache/cache_entry.h"
#include "features/downloads/records/video_info.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace app::preferences {
class PreferenceStore;
}

namespace app::downloads {

struct DownloadEntity;
struct VideoPreview;
class ExtractionCache;
class ExtractionCacheService;

// Normalised links, to tell whether a link is already a download.
class DownloadUrlIdentityIndex final {
 public:
  DownloadUrlIdentityIndex() = default;

  static DownloadUrlIdentityIndex fromUrls(const QList<QString>& urls);
  static DownloadUrlIdentityIndex fromUrls(const QSet<QString>& urls);
  // Each download's link and source link.
  static DownloadUrlIdentityIndex fromDownloads(const QList<DownloadEntity>& downloads);
  // Links already normalised.
  static DownloadUrlIdentityIndex fromNormalized(QSet<QString> urls);

  bool contains(const QString& url) const;
  const QSet<QString>& urls() const { return urls_; }

  bool operator==(const DownloadUrlIdentityIndex&) const = default;
  // Independent of the order the links came in.
  std::size_t hash() const;

 private:
  QSet<QString> urls_;
};

bool hasDownloadableExtractionMedia(const VideoInfo& info);
QList<CacheEntry> clipboardExtractionHistoryEntries(const QList<CacheEntry>& entries);
// Entries kept after download, and those whose link is in neither index.
QList<CacheEntry> pendingExtractionHistoryEntries(const QList<CacheEntry>& entries,
                                                  const DownloadUrlIdentityIndex& downloadIndex,
                                                  const DownloadUrlIdentityIndex& acceptedIndex);
// The short title of a copied link: "host/watch?v=id", "host/a/b" or the text itself.
QString clipboardTitleForUrl(const QString& url);
VideoInfo clipboardPreviewVideoInfo(const VideoPreview& preview);
VideoInfo clipboardPlaceholderVideoInfo(const QString& url);

class ExtractionHistoryNotifier final : public QObject {
  Q_OBJECT

 public:
  // Whether a YouTube analysis was made the way the current policy makes its first attempt.
  using YouTubeReuseCheck = std::function<QCoro::Task<bool>(VideoInfo info)>;
  // The file cache, asked for on first use.
  using FileCacheSource = std::function<std::shared_ptr<ExtractionCacheService>()>;

  ExtractionHistoryNotifier(std::shared_ptr<ExtractionCache> cache, YouTubeReuseCheck youTubeReuse,
                            FileCacheSource fileCache, QObject* parent = nullptr);
  ~ExtractionHistoryNotifier() override;

  // Every entry, expired analyses included, newest saved first.
  const QList<CacheEntry>& state() const { return state_; }
  bool initialized() const { return initialized_; }

  QCoro::Task<void> ensureInitialized();
  QCoro::Task<void> addExtraction(QString url, VideoInfo info);
  // A reusable analysis of the link: the memory cache's, else the file cache's (moved back into
  // memory).
  QCoro::Task<std::optional<VideoInfo>> getCachedAsync(QString url);
  QCoro::Task<void> rememberClipboardPreview(VideoPreview preview);
  QCoro::Task<void> rememberClipboardUrl(QString url);
  QCoro::Task<void> keepItemAfterDownload(QString url);
  QCoro::Task<bool> removeItems(QStringList urls);
  QCoro::Task<bool> removeItem(QString url);
  QCoro::Task<void> refresh();

 Q_SIGNALS:
  void changed();

 private:
  void publish();
  std::shared_ptr<ExtractionCacheService> fileCache();
  QCoro::Task<bool> isReusable(VideoInfo info);

  std::shared_ptr<ExtractionCache> cache_;
  YouTubeReuseCheck youTubeReuse_;
  FileCacheSource fileCacheSource_;
  std::shared_ptr<ExtractionCacheService> fileCache_;
  bool initialized_ = false;
  QList<CacheEntry> state_;
};

// Whether clipboard entries downloaded from the history drawer stay pending.
class PendingClipboardKeepAfterDownloadNotifier final : public QObject {
  Q_OBJECT

 public:
  static constexpr char kPreferenceKey[] = "pending_clipboard_keep_after_download";

  explicit PendingClipboardKeepAfterDownloadNotifier(std::shared_ptr<preferences::PreferenceStore> preferences,
                                                     QObject* parent = nullptr);

  bool state() const { return state_; }
  // An equal value writes nothing.
  QCoro::Task<void> setKeepAfterDownload(bool value);

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  bool state_ = false;
};

}  // namespace app::downloads
