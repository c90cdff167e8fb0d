/*
 * Picks the sources of a file's thumbnail, loads and decodes them in the background, and paints
 * the picture or an icon. image() returns what the cache holds or starts load(), which reads a
 * local file or fetches a body, decodes it on the shared pool and hands the picture to finish().
 * That falls back to the second source or records the outcome, and a success is announced with
 * loaded so that the caller can ask again. A generation number per id ties each result to the ask
 * that started it.
 */
#include "features/library/ui/library_thumbnail.h"

#include "features/library/public/domain/library_collection.h"
#include "widgets/controls/app_cached_image.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_colors.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFutureWatcher>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QUrl>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

namespace app::library {

namespace {

// Wide enough for a grid card on a display of twice the density, in a cache of a few megabytes.
constexpr int kDecodeWidth = 256;
constexpr int kCacheKilobytes = 48 * 1024;

QImage decodeBytes(const std::optional<QByteArray>& bytes) {
  if (!bytes) return {};
  return controls::decodeImageBounded(*bytes, {kDecodeWidth, std::nullopt});
}

}  // namespace

QString libraryThumbnailKey(const QString& mediaItemId) { return QStringLiteral("library_thumbnail_") + mediaItemId; }

LibraryThumbnailSources libraryThumbnailSources(const LibraryMediaItem& item) {
  LibraryThumbnailSources sources;
  if (!item.download) return sources;
  sources.primary = item.download->preferredThumbnail().value_or(QString());
  if (sources.primary.isEmpty()) return sources;
  const QString remote = item.download->thumbnail.value_or(QString()).trimmed();
  // The second source stays empty when it would repeat the first, so a failed load is not tried
  // again on the same source.
  if (remote != sources.primary) sources.secondary = remote;
  return sources;
}

void paintLibraryThumbnail(QPainter& painter, const QRect& box, const QImage& picture, const QString& kind) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(box), 4, 4);
  painter.setClipPath(shape);
  painter.fillRect(box, QColor::fromRgba(roles.surface3));
  if (!picture.isNull()) {
    // Cropped to fill: the middle of the picture at the box's aspect ratio.
    const QSizeF scaled = QSizeF(picture.size()).scaled(QSizeF(box.size()), Qt::KeepAspectRatioByExpanding);
    // A 256 by 144 picture in a 76 by 46 box scales to about 81.8 by 46, a factor of 0.319. The
    // box then covers about 238 by 144 picture pixels, starting 9 pixels in from the left.
    const qreal factor = scaled.width() / picture.width();
    const QSizeF cut(box.width() / factor, box.height() / factor);
    const QRectF source((picture.width() - cut.width()) / 2, (picture.height() - cut.height()) / 2, cut.width(), cut.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(box), picture, source);
  } else {
    // QRect::center() rounds down for even sizes, hence the added 1: a box 76 wide at 0 has its
    // centre at 37, so the glyph runs from 27 to 49 with 27 left on both sides.
    const QRectF glyph(box.center().x() + 1 - 11.0, box.center().y() + 1 - 11.0, 22, 22);
    const controls::AppGlyph icon = kind == QLatin1String("image")   ? controls::AppGlyph::camera
                                    : kind == QLatin1String("audio") ? controls::AppGlyph::musicNote
                                                                      : controls::AppGlyph::film;
    controls::paintGlyph(painter, icon, glyph, QColor::fromRgba(roles.textMuted));
  }
  painter.restore();
}

// Costs are counted in kilobytes, so this limit replaces the 400 the member starts with.
LibraryThumbnailLoader::LibraryThumbnailLoader(QObject* parent) : QObject(parent) { images_.setMaxCost(kCacheKilobytes); }

LibraryThumbnailLoader::~LibraryThumbnailLoader() = default;

QImage LibraryThumbnailLoader::image(const QString& mediaItemId, const LibraryThumbnailSources& sources) {
  if (sources.primary.isEmpty()) return {};
  const auto asked = asked_.constFind(mediaItemId);
  if (asked != asked_.cend() && *asked == sources) {
    if (const QImage* cached = images_.object(mediaItemId)) return *cached;
    // Still loading, failed for good, or pushed out of the cache (asked again below).
    if (failed_.contains(mediaItemId) || generations_.contains(mediaItemId)) return {};
  }
  // New sources, or a picture pushed out of the cache, start over: the old failure and picture are
  // dropped, and the new generation outdates a load still under way for this id.
  asked_.insert(mediaItemId, sources);
  failed_.remove(mediaItemId);
  images_.remove(mediaItemId);
  const quint64 generation = ++nextGeneration_;
  generations_.insert(mediaItemId, generation);
  load(mediaItemId, sources.primary, sources.secondary, generation);
  return {};
}

void LibraryThumbnailLoader::load(const QString& mediaItemId, const QString& source, const QString& next,
                                  quint64 generation) {
  QPointer<LibraryThumbnailLoader> self(this);
  if (controls::AppCachedImage::isLocalPath(source)) {
    const QString path = controls::AppCachedImage::localFilePath(source);
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, mediaItemId, next, generation] {
      watcher->deleteLater();
      finish(mediaItemId, watcher->result(), next, generation);
    });
    watcher->setFuture(QtConcurrent::run(&controls::cachedImageDecodePool(),
                                         [path] { return decodeBytes(controls::readRegularImageFile(path)); }));
    return;
  }
  // Anything but http and https answers at once with nothing.
  controls::fetchCachedImageBody(QUrl(source), this, [self, mediaItemId, next, generation](std::optional<QByteArray> body) {
    // The loader may be gone by the time the body arrives.
    if (!self) return;
    if (!body) {
      self->finish(mediaItemId, {}, next, generation);
      return;
    }
    auto* watcher = new QFutureWatcher<QImage>(self.data());
    connect(watcher, &QFutureWatcher<QImage>::finished, self.data(), [self, watcher, mediaItemId, next, generation] {
      watcher->deleteLater();
      self->finish(mediaItemId, watcher->result(), next, generation);
    });
    watcher->setFuture(QtConcurrent::run(&controls::cachedImageDecodePool(),
                                         [bytes = std::move(body)] { return decodeBytes(bytes); }));
  });
}

void LibraryThumbnailLoader::finish(const QString& mediaItemId, const QImage& image, const QString& next,
                                    quint64 generation) {
  // Drops the result of an outdated ask. An id with nothing pending reads as 0, which matches no
  // load because the first generation is 1.
  if (generations_.value(mediaItemId) != generation) return;
  if (image.isNull() && !next.isEmpty()) {
    // The second try keeps the generation and passes no further source, so it ends here whatever
    // its result.
    load(mediaItemId, next, QString(), generation);
    return;
  }
  generations_.remove(mediaItemId);
  if (image.isNull()) {
    failed_.insert(mediaItemId);
    return;
  }
  // The cache owns the copy. A 256 by 144 picture at four bytes a pixel costs 144; the floor of 1
  // keeps tiny pictures from counting as free.
  images_.insert(mediaItemId, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
  Q_EMIT loaded(mediaItemId);
}

}  // namespace app::library
