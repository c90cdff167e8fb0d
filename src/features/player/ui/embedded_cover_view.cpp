/*
 * Paints a cover image cropped to fill its widget, and watches a cached picture through its chain
 * of nested fallback pictures to tell when none of them can be shown.
 */
#include "features/player/ui/embedded_cover_view.h"

#include "widgets/controls/app_cached_image.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <memory>

namespace app::player {

EmbeddedCoverView::EmbeddedCoverView(QImage cover, int radius, QWidget* parent)
    : QWidget(parent), cover_(std::move(cover)), radius_(radius) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void EmbeddedCoverView::paintEvent(QPaintEvent*) {
  if (cover_.isNull() || width() <= 0 || height() <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (radius_ > 0) {
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), radius_, radius_);
    p.setClipPath(clip);
  }
  // Scales until both sides are covered and centres the excess: a 400 by 200 cover in a 100 by 100
  // widget becomes 200 by 100 and starts at x = -50, so both ends are cut off.
  const QSizeF filled = QSizeF(cover_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
  p.drawImage(QRectF((width() - filled.width()) / 2, (height() - filled.height()) / 2, filled.width(), filled.height()),
              cover_);
}

namespace {

// The fallback source is a nested picture of its own; anything else in the fallback slot is the
// error view.
controls::AppCachedImage* nestedCachedPicture(const controls::AppCachedImage* image) {
  return qobject_cast<controls::AppCachedImage*>(image->fallbackWidget());
}

// All levels of the chain share `once`. It is emptied before the callback runs, so later state
// changes, or ones the callback itself causes, find it empty and do nothing.
void followCachedPicture(controls::AppCachedImage* image, const std::shared_ptr<std::function<void()>>& once) {
  const auto settle = [image, once](controls::AppCachedImage::State state) {
    if (!*once) return;
    if (state == controls::AppCachedImage::State::broken) {
      std::exchange(*once, {})();
    } else if (state == controls::AppCachedImage::State::fallback) {
      if (controls::AppCachedImage* nested = nestedCachedPicture(image)) {
        followCachedPicture(nested, once);
      } else {
        std::exchange(*once, {})();
      }
    }
  };
  QObject::connect(image, &controls::AppCachedImage::stateChanged, image, settle);
  // A picture that settled before the connection sends no signal for it, so its state is handled
  // here.
  if (image->state() != controls::AppCachedImage::State::loading && image->state() != controls::AppCachedImage::State::image) settle(image->state());
}

}  // namespace

bool cachedPictureFailed(const controls::AppCachedImage* image) {
  while (image) {
    switch (image->state()) {
      case controls::AppCachedImage::State::broken:
        return true;
      case controls::AppCachedImage::State::fallback:
        if (const controls::AppCachedImage* nested = nestedCachedPicture(image)) {
          image = nested;
          continue;
        }
        return true;
      // Loading counts as not failed, so the answer can still turn to true later.
      default:
        return false;
    }
  }
  return false;
}

void whenCachedPictureFails(controls::AppCachedImage* image, std::function<void()> failed) {
  if (!image || !failed) return;
  followCachedPicture(image, std::make_shared<std::function<void()>>(std::move(failed)));
}

}  // namespace app::player
