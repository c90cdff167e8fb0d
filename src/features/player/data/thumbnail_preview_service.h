#pragma once

// The seek bar's preview frames, one per whole second, in a small least-recently-used cache in
// front of the shared ffmpeg runner. Each video-controls layer owns one and disposes it.

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>

#include <chrono>
#include <list>
#include <memory>
#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace app::player {

class FFmpegDatasource;

// A cache of `capacity` entries that drops the least recently used one.
class FrameCache final {
 public:
  explicit FrameCache(int capacity) : capacity_(capacity) {}
  std::optional<QByteArray> get(const QString& key);
  void put(const QString& key, QByteArray bytes);
  void clear();
  int size() const { return int(order_.size()); }
  bool contains(const QString& key) const { return index_.contains(key); }

 private:
  struct Entry {
    QString key;
    QByteArray bytes;
  };
  int capacity_;
  std::list<Entry> order_;  // most recently used first
  QHash<QString, std::list<Entry>::iterator> index_;
};

class ThumbnailPreviewService final {
 public:
  static constexpr int kCacheCapacity = 60;

  explicit ThumbnailPreviewService(std::shared_ptr<FFmpegDatasource> runner);
  ~ThumbnailPreviewService();

  static bool isAudioOnlyByExtension(const QString& path);
  static QString cacheKey(const QString& videoPath, std::chrono::microseconds position);

  QCoro::Task<std::optional<QByteArray>> getFrameAt(QString videoPath, std::chrono::microseconds position);
  void dispose();
  bool isDisposed() const { return *disposed_; }
  const FrameCache& cache() const { return *cache_; }

 private:
  std::shared_ptr<FFmpegDatasource> runner_;
  // Shared with running requests, which may finish after the service is gone.
  std::shared_ptr<FrameCache> cache_;
  std::shared_ptr<bool> disposed_;
};

}  // namespace app::player
