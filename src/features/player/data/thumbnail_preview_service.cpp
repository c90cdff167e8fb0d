/*
 * Serves frames from a cache ordered by use and asks the ffmpeg runner on a miss. The cache pairs
 * a linked list that holds the bytes with a hash from key to list node, and each change has to
 * keep the two in step. A request copies the shared pointers it needs before it waits, so it can
 * finish after the service is gone. Disposal sets a flag that turns later requests away and keeps
 * late results out of the emptied cache.
 */
#include "features/player/data/thumbnail_preview_service.h"

#include "features/player/data/ffmpeg_datasource.h"

#include <QCoro/QCoroTask>

namespace app::player {

std::optional<QByteArray> FrameCache::get(const QString& key) {
  const auto found = index_.find(key);
  if (found == index_.end()) return std::nullopt;
  // splice() relinks the node without copying it, so the iterators kept in the hash stay valid.
  order_.splice(order_.begin(), order_, *found);
  return order_.front().bytes;
}

void FrameCache::put(const QString& key, QByteArray bytes) {
  if (const auto found = index_.find(key); found != index_.end()) {
    (*found)->bytes = std::move(bytes);
    order_.splice(order_.begin(), order_, *found);
    return;
  }
  order_.push_front({key, std::move(bytes)});
  index_.insert(key, order_.begin());
  while (int(order_.size()) > capacity_) {
    // The hash entry goes first, because its key is read from the node about to be dropped.
    index_.remove(order_.back().key);
    order_.pop_back();
  }
}

void FrameCache::clear() {
  order_.clear();
  index_.clear();
}

ThumbnailPreviewService::ThumbnailPreviewService(std::shared_ptr<FFmpegDatasource> runner)
    : runner_(std::move(runner)),
      cache_(std::make_shared<FrameCache>(kCacheCapacity)),
      disposed_(std::make_shared<bool>(false)) {}

ThumbnailPreviewService::~ThumbnailPreviewService() { dispose(); }

bool ThumbnailPreviewService::isAudioOnlyByExtension(const QString& path) {
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  static const QStringList audio{".mp3", ".m4a", ".flac", ".opus", ".ogg", ".wav", ".aac", ".wma", ".aiff"};
  return audio.contains(path.mid(dot).toLower());
}

QString ThumbnailPreviewService::cacheKey(const QString& videoPath, std::chrono::microseconds position) {
  return videoPath + QLatin1Char('@') + QString::number(position.count() / 1000000);
}

QCoro::Task<std::optional<QByteArray>> ThumbnailPreviewService::getFrameAt(QString videoPath,
                                                                           std::chrono::microseconds position) {
  if (*disposed_ || !runner_) co_return std::nullopt;
  // Cut to whole seconds before the key is built: 12.2 s and 12.9 s share the key "<path>@12" and
  // the same extracted frame.
  const std::chrono::seconds whole = std::chrono::duration_cast<std::chrono::seconds>(position);
  const QString key = cacheKey(videoPath, whole);
  if (std::optional<QByteArray> hit = cache_->get(key)) co_return hit;
  std::shared_ptr<FrameCache> cache = cache_;
  std::shared_ptr<bool> disposed = disposed_;
  std::shared_ptr<FFmpegDatasource> runner = runner_;
  std::optional<QByteArray> bytes = co_await runner->extractFrameAt(videoPath, whole);
  // A failed extraction is not stored, so the next request for that second tries again.
  if (bytes && !*disposed) cache->put(key, *bytes);
  co_return bytes;
}

void ThumbnailPreviewService::dispose() {
  *disposed_ = true;
  cache_->clear();
}

}  // namespace app::player
