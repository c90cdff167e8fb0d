/*
 * Takes cover pictures out of media files in the background and answers later asks from a memory
 * cache. The first ask for a path queues it and gives nothing back; at most kParallel extractions
 * run, and each result is stored, announced through settled and followed by the next start. loads_
 * keeps the outcome per path while covers_ may drop a picture by itself, so a path marked ready
 * can still need a second extraction.
 */
#include "features/player/data/embedded_cover_images.h"

#include "core/utils/detached_task.h"
#include "features/player/data/ffmpeg_datasource.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrent>

namespace app::player {

namespace {

// KiB of decoded covers kept together: a few dozen 720-wide pictures.
constexpr int kEmbeddedCoverCacheKiB = 48 * 1024;
constexpr qsizetype kMaxKnownCoverLoads = 1024;

// A 720 by 720 picture with 4 bytes a pixel costs 2025, so about 24 fit; the minimum of 1 makes
// tiny pictures count too.
int embeddedCoverCost(const QImage& image) { return std::max<int>(1, int(image.sizeInBytes() / 1024)); }

}  // namespace

EmbeddedCoverImages::EmbeddedCoverImages(std::shared_ptr<FFmpegDatasource> ffmpeg, QObject* parent)
    : QObject(parent), ffmpeg_(std::move(ffmpeg)), covers_(kEmbeddedCoverCacheKiB) {}

EmbeddedCoverImages::~EmbeddedCoverImages() { *alive_ = false; }

std::optional<QImage> EmbeddedCoverImages::cover(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  if (const QImage* ready = covers_.object(path)) return *ready;
  const auto known = loads_.constFind(path);
  // A ready cover the cache let go is taken out again.
  if (known != loads_.cend() && *known != Load::ready) return std::nullopt;
  // Nothing is recorded when the queue is full, so a later ask can try again.
  if (waiting_.size() >= kMaxWaiting) return std::nullopt;
  if (loads_.size() >= kMaxKnownCoverLoads) {
    // Loading entries stay, because forgetting one would let the same path be queued twice.
    for (auto it = loads_.begin(); it != loads_.end();) it = *it == Load::loading ? std::next(it) : loads_.erase(it);
  }
  loads_.insert(path, Load::loading);
  waiting_.append(path);
  pump();
  return std::nullopt;
}

EmbeddedCoverImages::Load EmbeddedCoverImages::load(const QString& path) const {
  if (covers_.contains(path)) return Load::ready;
  const auto known = loads_.constFind(path);
  return known == loads_.cend() || *known == Load::ready ? Load::loading : *known;
}

void EmbeddedCoverImages::whenReady(const QString& path, QObject* context, std::function<void(const QImage&)> ready) {
  if (!context || !ready) return;
  if (const std::optional<QImage> known = cover(path)) {
    ready(*known);
    return;
  }
  if (load(path) != Load::loading) return;
  auto waiting = std::make_shared<QMetaObject::Connection>();
  *waiting = connect(this, &EmbeddedCoverImages::settled, context, [this, path, ready, waiting](const QString& settledPath) {
    if (settledPath != path) return;
    disconnect(*waiting);
    if (const QImage* found = covers_.object(path)) ready(*found);
  });
}

void EmbeddedCoverImages::pump() {
  while (running_ < kParallel && !waiting_.isEmpty()) {
    const QString path = waiting_.takeFirst();
    ++running_;
    // The values go in as parameters, which live in the coroutine's frame; captures would end with
    // the lambda. self may be touched only after alive is checked.
    core::runDetached(
        [](EmbeddedCoverImages* self, std::shared_ptr<bool> alive, std::shared_ptr<FFmpegDatasource> ffmpeg,
           QString file) -> QCoro::Task<void> {
          const std::optional<QByteArray> bytes = ffmpeg ? co_await ffmpeg->extractCoverArt(file) : std::nullopt;
          QImage image;
          // At most 720 wide and 4 MiB from the runner; decoded off the UI thread all the same.
          if (bytes) image = co_await QtConcurrent::run([data = *bytes] { return QImage::fromData(data); });
          if (!*alive) co_return;
          self->finish(file, image);
        }(this, alive_, ffmpeg_, path),
        QStringLiteral("[EmbeddedCover]"));
  }
}

void EmbeddedCoverImages::finish(const QString& path, const QImage& image) {
  --running_;
  if (image.isNull()) {
    loads_.insert(path, Load::none);
  } else {
    loads_.insert(path, Load::ready);
    covers_.insert(path, new QImage(image), embeddedCoverCost(image));
  }
  // Sent after the cache is filled, since whenReady's listener reads the picture from there.
  Q_EMIT settled(path);
  pump();
}

}  // namespace app::player
