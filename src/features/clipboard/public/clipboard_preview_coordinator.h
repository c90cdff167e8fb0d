#pragma once

// In front of the light preview: repeated requests for one link are answered from a small cache of
// rich previews, concurrent requests for one link share one fetch, and every freshly resolved link
// (with its preview, when rich) is written to the extraction history, so copied links show in the
// history drawer. RecentUrlTracker is the capture side's short memory of links already acted on.

#include "core/utils/lru_cache.h"
#include "core/utils/task_forward.h"
#include "features/downloads/records/video_preview.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace app::clipboard {

class ClipboardPreviewCoordinator final {
 public:
  using Fetcher = std::function<QCoro::Task<downloads::VideoPreview>(QString url)>;
  using PreviewRecorder = std::function<QCoro::Task<void>(downloads::VideoPreview preview)>;
  using LinkRecorder = std::function<QCoro::Task<void>(QString url)>;

  ClipboardPreviewCoordinator(Fetcher fetcher, PreviewRecorder previewRecorder, LinkRecorder linkRecorder);
  ~ClipboardPreviewCoordinator();
  Q_DISABLE_COPY_MOVE(ClipboardPreviewCoordinator)

  // The link's preview, its rawUrl the trimmed requested link. Fails (throws) only when the
  // fetcher does.
  QCoro::Task<downloads::VideoPreview> resolve(QString url);

  // Title and thumbnail present and not blank, and fetched.
  static bool isRich(const downloads::VideoPreview& preview);
  // The normalized link, or the trimmed link when that is empty.
  static QString keyOf(const QString& url);

  std::size_t cachedCount() const { return cache_.size(); }
  bool isInFlight(const QString& url) const { return inFlight_.contains(keyOf(url)); }

 private:
  struct Flight;
  QCoro::Task<void> fetch(QString url, QString key, std::shared_ptr<Flight> flight);

  Fetcher fetcher_;
  PreviewRecorder previewRecorder_;
  LinkRecorder linkRecorder_;
  core::LruCache<QString, downloads::VideoPreview> cache_;
  QHash<QString, std::shared_ptr<Flight>> inFlight_;
  // Outlived by the background recordings, which check it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class RecentUrlTracker final {
 public:
  static constexpr std::chrono::seconds kTimeToLive{120};
  static constexpr int kLimit = 10;
  using Clock = std::function<QDateTime()>;

  explicit RecentUrlTracker(Clock clock = {});

  void markActioned(const QString& url);
  bool isRecentlyActioned(const QString& url);
  std::optional<QDateTime> remove(const QString& url);
  void clear() { entries_.clear(); }
  int size() const { return static_cast<int>(entries_.size()); }

 private:
  void evictExpired();
  QDateTime now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

  Clock clock_;
  QList<std::pair<QString, QDateTime>> entries_;  // oldest first
};

}  // namespace app::clipboard
