/*
 * Supplies card pictures by address, starting a fetch on the first request and answering from
 * memory afterwards. A key moves from loading to either decoded or failed, and a signal announces
 * a decoded one. The bookkeeping stays on the object's own thread; just the decoding runs on a
 * pool.
 */
#include "features/browser/ui/capture/media_sniff_thumbnails.h"

#include "features/browser/ui/capture/media_sniff_panel.h"
#include "features/browser/ui/capture/media_sniff_rows.h"
#include "widgets/controls/app_cached_image.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFutureWatcher>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cmath>

namespace app::browser {
namespace {

// A page's pictures stay while the screen lives; a long visit starts over rather than grow.
constexpr qsizetype kKeptPictures = 160;

}  // namespace

MediaSniffThumbnails::MediaSniffThumbnails(QObject* parent) : QObject(parent) {}

int MediaSniffThumbnails::decodeWidthFor(qreal devicePixelRatio) {
  // A card's picture box is its inner width (16:9 of it, cut to at most 140 high): the decoded
  // picture covers it at the panel's widest.
  const int box = MediaSniffPanel::kWideWidth - 4 * MediaSniffRowDelegate::kMargin;
  // Rounded up so the picture is not a pixel short. A box of 300 at a ratio of 1.25 gives 375; at
  // 2 it gives 600, cut to 480.
  const int device = static_cast<int>(std::ceil(box * std::max<qreal>(1, devicePixelRatio)));
  return std::min(device, kDecodeWidth);
}

std::optional<QUrl> MediaSniffThumbnails::thumbnailUrl(const UnifiedMediaItem& row) {
  if (!row.thumbnailUrl) return std::nullopt;
  const QString text = row.thumbnailUrl->trimmed();
  if (text.isEmpty()) return std::nullopt;
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https")) return std::nullopt;
  return url;
}

QImage MediaSniffThumbnails::image(const QUrl& url) {
  const QString key = url.toString(QUrl::FullyEncoded);
  const auto found = images_.constFind(key);
  if (found != images_.constEnd()) return *found;
  if (loading_.contains(key) || failed_.contains(key)) return {};
  // Failures count too, and clearing them lets those addresses be tried again. Running loads stay
  // listed.
  if (images_.size() + failed_.size() >= kKeptPictures) {
    images_.clear();
    failed_.clear();
  }
  // Marked before the fetch, so that repeated painting starts no second one.
  loading_.insert(key);
  const auto* panel = qobject_cast<const QWidget*>(parent());
  const int width = decodeWidthFor(panel ? panel->devicePixelRatioF() : 1);
  const QPointer<MediaSniffThumbnails> self(this);
  controls::fetchCachedImageBody(url, this, [self, key, width](std::optional<QByteArray> body) {
    if (!self) return;
    if (!body) {
      self->decoded(key, {});
      return;
    }
    auto* watcher = new QFutureWatcher<QImage>(self);
    // Connected before setFuture(), so a quick finish is not missed.
    connect(watcher, &QFutureWatcher<QImage>::finished, self, [self, watcher, key] {
      watcher->deleteLater();
      if (self) self->decoded(key, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&controls::cachedImageDecodePool(), [bytes = std::move(*body), width] {
      return controls::decodeImageBounded(bytes, controls::ImageDecodeBound{width, std::nullopt});
    }));
  });
  return {};
}

void MediaSniffThumbnails::decoded(const QString& key, const QImage& image) {
  loading_.remove(key);
  if (image.isNull()) {
    // No signal here: the card already shows no picture.
    failed_.insert(key);
    return;
  }
  images_.insert(key, image);
  Q_EMIT ready(QUrl(key));
}

}  // namespace app::browser
