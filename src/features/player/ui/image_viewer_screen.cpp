/*
 * Shows one image or a gallery with zoom, panning, controls that fade away and an information
 * dialog. goToPage() ties the parts together: it starts the canvas's slide, changes the index,
 * resets the zoom, refreshes the controls and the error view and has the new neighbours decoded.
 * Decoding runs on worker threads and comes back to the UI thread through future watchers, where
 * the page is stored and drawn. The canvas and the filmstrip read the index and the images from
 * the screen, which also keeps the view transform.
 */
#include "features/player/ui/image_viewer_screen.h"

#include "core/errors/app_exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/process/process_helper.h"
#include "core/utils/detached_task.h"
#include "core/utils/formatters.h"
#include "features/player/data/image_file_decoder.h"
#include "features/player/domain/image_viewer_rules.h"
#include "features/player/ui/player_icons.h"
#include "features/player/ui/video_icons.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/navigation/page_layer.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFileInfo>
#include <QtCore/QMutex>
#include <QtCore/QFutureWatcher>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtWidgets/QDialog>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <QtCore/QPropertyAnimation>

#include <algorithm>
#include <cmath>
#include <map>

namespace app::player {

using l10n::AppLocalizations;

// The size pages are drawn at, kept current by the UI thread and read by a decoder when it is done:
// decoding starts before the page has its size.
struct ImageFitTarget {
  // Held by the UI thread in resizeEvent() and by a worker while it copies the two values, so that
  // size and pixel ratio belong together.
  QMutex mutex;
  // Empty until the first resize. A worker that finishes before then makes no fitted picture, and
  // fittedFor() makes it when the page is painted.
  QSize page;
  qreal dpr = 1;
};

namespace {

constexpr int kIvsTopBarHeight = 52;
constexpr int kIvsSideInset = 40;
// Space kept free under the page for the controls; a carousel gets 50 more, as it also has the
// filmstrip there.
constexpr int kIvsSingleBottomInset = 100;
constexpr int kIvsCarouselBottomInset = 150;
constexpr int kIvsFadeMs = 300;
constexpr int kIvsSlideMs = 300;
constexpr double kIvsCornerRadius = 8;
constexpr int kIvsThumbDecodeWidth = 112;
// The current thumbnail's border and opacity change over this long.
constexpr int kIvsThumbEmphasisMs = 200;
// Thumbnails kept beyond the visible ones before the farthest are dropped.
constexpr int kIvsMaxThumbnails = 256;

// Where an image of `image` pixels lies, unzoomed, in a page of `page` logical pixels.
QRectF ivsFitIn(QSize image, QSizeF page) {
  // An empty image or page gives an empty rectangle. Small images are enlarged as well: in a page
  // of 1000 by 600, an image of 4000 by 3000 becomes 800 by 600 at (100, 0), and one of 100 by 100
  // becomes 600 by 600 at (200, 0).
  if (image.isEmpty() || page.isEmpty()) return {};
  const QSizeF size = QSizeF(image).scaled(page, Qt::KeepAspectRatio);
  return QRectF(QPointF((page.width() - size.width()) / 2, (page.height() - size.height()) / 2), size);
}

// The same fit in device pixels, rounded: 800 by 600 at a ratio of 2 gives 1600 by 1200.
// fittedFor() compares with this to see whether a stored picture still matches.
QSize ivsFittedPixels(QSize image, QSizeF page, qreal dpr) {
  return (ivsFitIn(image, page).size() * dpr).toSize();
}

// The picture as the unzoomed page draws it, scaled once with its corners rounded: painting it is
// then a plain copy instead of a smooth scale through a rounded clip on every repaint.
QImage ivsFittedImage(const QImage& image, QSize page, qreal dpr) {
  const QSize pixels = ivsFittedPixels(image.size(), QSizeF(page), dpr);
  if (image.isNull() || pixels.isEmpty()) return {};
  // `pixels` already has the image's proportions up to rounding, so the scaling may ignore the
  // aspect ratio and meet that size exactly.
  const QImage scaled = image.size() == pixels ? image : image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(pixels)), kIvsCornerRadius * dpr, kIvsCornerRadius * dpr);
  // The brush's texture starts at the origin, like the path, so the picture lands pixel for pixel
  // and only its corners are cut.
  p.fillPath(rounded, QBrush(scaled));
  p.end();
  // Set only after painting, so the code above works in device pixels while whoever draws the
  // result gets its logical size.
  out.setDevicePixelRatio(dpr);
  return out;
}

bool ivsDark() { return theme::Appearance::current().brightness == theme::Brightness::dark; }

// Dark mode uses fixed colours and light mode the theme's roles, here and in ivsMuted().
QColor ivsText() { return ivsDark() ? QColor(0xf5, 0xf5, 0xf7) : QColor::fromRgba(theme::AppColors::roles().text); }

QColor ivsMuted() {
  return ivsDark() ? QColor(0xa8, 0xa8, 0xb3) : QColor::fromRgba(theme::AppColors::roles().textMuted);
}

enum class IvsIcon { zoomIn, zoomOut, fit, info, image, chevronLeft, chevronRight };

// Draws on a grid of 24 units scaled by `u`: at size 48 a unit is 2 logical pixels. The pixmap has
// twice the pixels of its logical size, which keeps the strokes sharp on screens with a ratio of
// up to 2.
QIcon ivsIcon(IvsIcon icon, const QColor& colour, int size = 24) {
  QPixmap pixmap(size * 2, size * 2);
  pixmap.setDevicePixelRatio(2.0);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const double u = size / 24.0;
  QPen pen(colour, 2.0 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (icon) {
    // Both share the glass and the level stroke; zooming in adds the upright one that makes it a
    // plus.
    case IvsIcon::zoomIn:
    case IvsIcon::zoomOut:
      p.drawEllipse(QPointF(10 * u, 10 * u), 6.5 * u, 6.5 * u);
      p.drawLine(QPointF(15 * u, 15 * u), QPointF(20.5 * u, 20.5 * u));
      p.drawLine(QPointF(7 * u, 10 * u), QPointF(13 * u, 10 * u));
      if (icon == IvsIcon::zoomIn) p.drawLine(QPointF(10 * u, 7 * u), QPointF(10 * u, 13 * u));
      break;
    case IvsIcon::fit:
      p.drawPolyline(QPolygonF({QPointF(4 * u, 9 * u), QPointF(4 * u, 4 * u), QPointF(9 * u, 4 * u)}));
      p.drawPolyline(QPolygonF({QPointF(15 * u, 4 * u), QPointF(20 * u, 4 * u), QPointF(20 * u, 9 * u)}));
      p.drawPolyline(QPolygonF({QPointF(20 * u, 15 * u), QPointF(20 * u, 20 * u), QPointF(15 * u, 20 * u)}));
      p.drawPolyline(QPolygonF({QPointF(9 * u, 20 * u), QPointF(4 * u, 20 * u), QPointF(4 * u, 15 * u)}));
      break;
    case IvsIcon::info:
      p.drawEllipse(QPointF(12 * u, 12 * u), 9 * u, 9 * u);
      p.drawLine(QPointF(12 * u, 11 * u), QPointF(12 * u, 16.5 * u));
      // The brush is set only now, so the ring above stays open and the dot is filled.
      p.setBrush(colour);
      p.drawEllipse(QPointF(12 * u, 7.5 * u), 0.6 * u, 0.6 * u);
      break;
    case IvsIcon::image:
      p.drawRoundedRect(QRectF(3.5 * u, 4.5 * u, 17 * u, 15 * u), 2 * u, 2 * u);
      p.drawPolyline(QPolygonF({QPointF(5 * u, 17 * u), QPointF(10 * u, 11 * u), QPointF(14 * u, 15 * u),
                                QPointF(16 * u, 13 * u), QPointF(19 * u, 16.5 * u)}));
      p.drawEllipse(QPointF(15.5 * u, 8.5 * u), 1.3 * u, 1.3 * u);
      break;
    case IvsIcon::chevronLeft:
      p.drawPolyline(QPolygonF({QPointF(15 * u, 5 * u), QPointF(8 * u, 12 * u), QPointF(15 * u, 19 * u)}));
      break;
    case IvsIcon::chevronRight:
      p.drawPolyline(QPolygonF({QPointF(9 * u, 5 * u), QPointF(16 * u, 12 * u), QPointF(9 * u, 19 * u)}));
      break;
  }
  p.end();
  return QIcon(pixmap);
}

QToolButton* ivsPillButton(QWidget* parent, const char* name) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoRaise(true);
  button->setIconSize(QSize(22, 22));
  // The style sheet's radius of 20 is half this size, which makes the button round; the two have
  // to change together.
  button->setFixedSize(40, 40);
  button->setCursor(Qt::PointingHandCursor);
  // Reached with Tab but not by a click, so clicking a button leaves the keyboard focus with the
  // viewer and its keys keep working.
  button->setFocusPolicy(Qt::TabFocus);
  button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 20px; background: transparent; }"
                                       "QToolButton:hover { background: rgba(128,128,128,48); }"
                                       "QToolButton:focus { border: 2px solid #5b9cf5; }"
                                       "QToolButton:disabled { background: transparent; }"));
  return button;
}

// The top bar's fading backdrop and the floating pill's rounded one.
class IvsBackdrop final : public QWidget {
 public:
  enum class Kind { topFade, pill };
  IvsBackdrop(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor base = ivsDark() ? QColor(10, 10, 14) : QColor::fromRgba(theme::AppColors::roles().surface1);
    if (kind_ == Kind::topFade) {
      QLinearGradient fade(0, 0, 0, height());
      QColor top = base;
      top.setAlpha(200);
      // The same colour at alpha 0, so the fade changes only in strength and not in hue.
      QColor bottom = base;
      bottom.setAlpha(0);
      fade.setColorAt(0, top);
      fade.setColorAt(1, bottom);
      p.fillRect(rect(), fade);
      return;
    }
    QColor fill = base;
    fill.setAlpha(ivsDark() ? 200 : 230);
    p.setPen(QPen(ivsDark() ? QColor(255, 255, 255, 30) : QColor(0, 0, 0, 30), 1));
    p.setBrush(fill);
    // Moved in by half the pen's width, so the outline lies fully inside the widget. A radius of
    // half the height gives the round ends.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
  }

 private:
  Kind kind_;
};

}  // namespace

// The decoded pages by index (the one shown and its neighbours), and the pages whose decoding runs
// by the generation asked for. Decoding runs on a worker thread at the size the page is shown.
struct ImageViewerPages {
  struct Page {
    QImage image;
    // The image as drawn unzoomed (scaled to fit, corners rounded), made off the UI thread.
    QImage fitted;
    // Set when decoding did not succeed. The entry still stays in `decoded`, so the page is not
    // tried again until it has been dropped for lying too far away.
    bool failed = false;
  };
  ImageViewerPages(ImageViewerScreen* owner, QSize bound, std::function<void(int)> onSettled)
      : screen(owner),
        fixedBound(bound),
        settled(std::move(onSettled)),
        fitTarget(std::make_shared<ImageFitTarget>()) {}
  void decodeAround(int index);
  void finished(int index, int generation, const DecodedImage& decoded, const QImage& fitted);
  QSize decodeBound() const;
  QImage image(int index) const;
  // The page's fitted image for a page of `page` logical pixels; made here when the decoded one was
  // fitted to another size.
  QImage fittedFor(int index, QSize page, qreal dpr);

  ImageViewerScreen* screen;
  // The size images are decoded to fit; the screen's when empty.
  QSize fixedBound;
  // Called on the UI thread once a page has been stored, whether it decoded or failed.
  std::function<void(int)> settled;
  // Shared with the running workers, which may outlive this object and still read it.
  std::shared_ptr<ImageFitTarget> fitTarget;
  // At most three entries: finished() takes in, and decodeAround() keeps, only pages no more than
  // one away from the current one.
  std::map<int, Page> decoded;
  // Maps a page to the number of its running request; a page in here is not asked for again.
  std::map<int, int> decoding;
  int generation = 0;
};

// ---------------------------------------------------------------------------------------------
// The image area: the current page drawn fitted into its inset, under the shared view transform.

class ImageCanvas final : public QWidget {
 public:
  // slide_ runs from 0 to 1 and only says how far along the slide is; slideOffset() turns that
  // into pixels. Each step asks for a repaint, and the end releases the outgoing picture.
  explicit ImageCanvas(ImageViewerScreen* screen) : QWidget(screen), screen_(screen) {
    setObjectName(QStringLiteral("image_viewer_canvas"));
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    slide_ = new QVariantAnimation(this);
    slide_->setDuration(kIvsSlideMs);
    slide_->setEasingCurve(QEasingCurve::InOutCubic);
    slide_->setStartValue(0.0);
    slide_->setEndValue(1.0);
    connect(slide_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(slide_, &QVariantAnimation::finished, this, [this] {
      outgoing_ = QImage();
      update();
    });
  }

  // The new page slides in from the side it lies on while the page it replaces slides out.
  void slide(QImage outgoing, int direction) {
    slide_->stop();
    outgoing_ = std::move(outgoing);
    direction_ = direction;
    // Without an animation the old picture is dropped at once, since nothing would end the slide
    // and the paint would keep drawing it.
    if (!theme::Appearance::current().animations || !isVisible()) {
      outgoing_ = QImage();
      update();
      return;
    }
    slide_->start();
  }
  bool sliding() const { return slide_->state() == QAbstractAnimation::Running; }
  // How far the current page still is from its place, in logical pixels.
  double slideOffset() const {
    // A quarter of the way through, with a width of 1000 and direction 1, the new page is 750 to
    // the right of its place. The paint puts the outgoing page a full width further back, at -250.
    return sliding() ? (1.0 - slide_->currentValue().toDouble()) * width() * direction_ : 0.0;
  }

  // Fitting, painting and pointer positions all refer to this rectangle. In a canvas of 1280 by
  // 800 a single image gets 1200 by 648 at (40, 52), and a carousel 1200 by 598.
  QRectF pageRect() const {
    const int bottom = screen_->isCarousel() ? kIvsCarouselBottomInset : kIvsSingleBottomInset;
    return QRectF(rect()).adjusted(kIvsSideInset, kIvsTopBarHeight, -kIvsSideInset, -bottom);
  }

  // Where the image lies inside the page, unzoomed.
  QRectF fittedRect(const QImage& image) const { return ivsFitIn(image.size(), pageRect().size()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QImage image = screen_->currentImage();
    if (image.isNull() && outgoing_.isNull()) return;
    QPainter p(this);
    const QRectF page = pageRect();
    // The stored fitted picture serves only the unzoomed view. A zoomed page is drawn from the
    // whole decoded image below, since enlarging the fitted one would lose detail.
    if (sliding() || screen_->viewTransform().isIdentity()) {
      // Unzoomed, and every frame of a slide: copies of the fitted pictures.
      const double offset = slideOffset();
      if (!outgoing_.isNull()) paintFitted(p, outgoing_, offset - width() * direction_);
      if (!image.isNull())
        paintFitted(p,
                    screen_->parts_.pages->fittedFor(screen_->place_.index, page.size().toSize(), devicePixelRatioF()),
                    offset);
      return;
    }
    if (image.isNull()) return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Keeps an enlarged image inside the page and out of the insets around it.
    p.setClipRect(page);
    // The view transform works in page coordinates, with the origin at the page's top left corner,
    // so the painter is moved there before the transform is applied.
    p.translate(page.topLeft());
    p.setTransform(screen_->viewTransform(), true);
    const QRectF fit = fittedRect(image);
    QPainterPath rounded;
    rounded.addRoundedRect(fit, kIvsCornerRadius, kIvsCornerRadius);
    // The rounded clip is for the image only. It is taken back before the outline is drawn, whose
    // outer half it would cut away.
    p.save();
    p.setClipPath(rounded, Qt::IntersectClip);
    p.drawImage(fit, image);
    p.restore();
    QPen hairline(ivsDark() ? QColor(255, 255, 255, 36) : QColor(0, 0, 0, 36));
    // A cosmetic pen keeps its width at any zoom.
    hairline.setCosmetic(true);
    p.setPen(hairline);
    p.setBrush(Qt::NoBrush);
    p.drawPath(rounded);
  }

  // Draws one ready picture moved sideways by `offset`. Its size is in device pixels, which does
  // not disturb the fit, since only the proportions count there.
  void paintFitted(QPainter& p, const QImage& fitted, double offset) {
    if (fitted.isNull()) return;
    const QRectF page = pageRect();
    const QRectF fit = ivsFitIn(fitted.size(), page.size()).translated(page.topLeft() + QPointF(offset, 0));
    // Whole device pixels, so that the copy is not resampled.
    const qreal dpr = devicePixelRatioF();
    // At a ratio of 1.5 a left edge of 100.2 is 150.3 device pixels, which rounds to 150 and is
    // drawn at 100.
    const QPointF at(std::round(fit.left() * dpr) / dpr, std::round(fit.top() * dpr) / dpr);
    p.drawImage(at, fitted);
    p.setRenderHint(QPainter::Antialiasing);
    QPen hairline(ivsDark() ? QColor(255, 255, 255, 36) : QColor(0, 0, 0, 36));
    hairline.setCosmetic(true);
    p.setPen(hairline);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(at, QSizeF(fitted.size()) / dpr), kIvsCornerRadius, kIvsCornerRadius);
    // Off again for the next picture of the same paint, which is meant to be a plain copy.
    p.setRenderHint(QPainter::Antialiasing, false);
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // A drag is worked out from the position and the transform at the press, not from step to
    // step. Moves cut short at an edge therefore do not add up, and the image follows again when
    // the pointer comes back.
    pressAt_ = event->position();
    pressTransform_ = screen_->viewTransform();
    dragged_ = false;
    event->accept();
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    // pressAt_ is empty after a double click, so moving with the button still down does not pan.
    if (!(event->buttons() & Qt::LeftButton) || !pressAt_) return QWidget::mouseMoveEvent(event);
    const QPointF delta = event->position() - *pressAt_;
    // Small movements still count as a tap: 2 across and 1 down make 3, below the limit of 4. Once
    // it has been passed, the limit no longer applies to this drag.
    if (!dragged_ && delta.manhattanLength() < 4) return;
    dragged_ = true;
    QTransform moved = pressTransform_ * QTransform::fromTranslate(delta.x(), delta.y());
    screen_->setViewTransform(clampedPan(moved));
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    // Qt sends a release after the double click as well; the flag keeps that one from toggling the
    // controls.
    const bool tap = pressAt_ && !dragged_ && !afterDoubleClick_;
    pressAt_.reset();
    afterDoubleClick_ = false;
    if (tap) screen_->toggleChrome();
  }

  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    afterDoubleClick_ = true;
    pressAt_.reset();
    const QPointF tap = event->position() - pageRect().topLeft();
    // The left factor of a QTransform product applies first: a tap at (300, 200) is doubled to
    // (600, 400) and moved back by (300, 200), so it stays where it was. In a view already zoomed
    // or moved, the double click resets it instead.
    if (screen_->viewTransform().isIdentity()) {
      // Doubles the image with the tapped point staying under the pointer.
      screen_->setViewTransform(QTransform::fromScale(2, 2) * QTransform::fromTranslate(-tap.x(), -tap.y()));
    } else {
      screen_->setViewTransform(QTransform());
    }
  }

  void wheelEvent(QWheelEvent* event) override {
    // One notch of a common wheel is 120 units. Each multiplies the scale by 1.15, so two give
    // about 1.32; the limits apply to the resulting scale and not to the step.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) return;
    const double scale = screen_->viewScale();
    const double target = std::clamp(scale * std::pow(1.15, steps), kImageMinScale, kImageMaxScale);
    // What remains of the step after the limits. It is 1 when the scale cannot change any more,
    // and the image then stays put.
    const double factor = target / scale;
    const QPointF at = event->position() - pageRect().topLeft();
    // Zooms about the pointer.
    const QTransform zoomed = screen_->viewTransform() * QTransform::fromTranslate(-at.x(), -at.y()) *
                              QTransform::fromScale(factor, factor) * QTransform::fromTranslate(at.x(), at.y());
    screen_->setViewTransform(zoomed);
    event->accept();
  }

 private:
  // A drag never takes the page beyond its own edges.
  QTransform clampedPan(const QTransform& t) const {
    const QSizeF page = pageRect().size();
    // The transforms made by the wheel, the double click and the zoom steps scale both axes alike
    // and do not rotate, so m11 is the scale.
    const double scale = t.m11();
    // Holds an enlarged page so that it covers its place, and a smaller one so that it stays
    // inside. With an extent of 1000, scale 2 allows offsets from -1000 to 0 and scale 0.5 from 0
    // to 500. At scale 1 only 0 is left, so an unzoomed image cannot be dragged.
    const auto hold = [](double offset, double extent, double scaled) {
      return scaled >= extent ? std::clamp(offset, extent - scaled, 0.0) : std::clamp(offset, 0.0, extent - scaled);
    };
    const double dx = hold(t.dx(), page.width(), page.width() * scale);
    const double dy = hold(t.dy(), page.height(), page.height() * scale);
    return QTransform(t.m11(), t.m12(), t.m21(), t.m22(), dx, dy);
  }

  ImageViewerScreen* screen_;
  QVariantAnimation* slide_ = nullptr;
  // The replaced page during a slide and null otherwise; the unzoomed paint draws it whenever it
  // is set.
  QImage outgoing_;
  // 1 when the new page comes from the right, -1 when it comes from the left.
  int direction_ = 1;
  std::optional<QPointF> pressAt_;
  QTransform pressTransform_;
  bool dragged_ = false;
  bool afterDoubleClick_ = false;
};

// ---------------------------------------------------------------------------------------------
// The carousel's strip of thumbnails, painted in one widget: galleries can hold many images.

class ImageFilmstrip final : public QWidget {
 public:
  explicit ImageFilmstrip(ImageViewerScreen* screen) : QWidget(screen), screen_(screen) {
    setObjectName(QStringLiteral("image_viewer_filmstrip"));
    setFixedHeight(kFilmstripThumb);
    setCursor(Qt::PointingHandCursor);
    scroll_ = new QVariantAnimation(this);
    scroll_->setDuration(kIvsFadeMs);
    scroll_->setEasingCurve(QEasingCurve::OutCubic);
    connect(scroll_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      offset_ = value.toInt();
      update();
    });
    emphasis_ = new QVariantAnimation(this);
    emphasis_->setDuration(kIvsThumbEmphasisMs);
    emphasis_->setStartValue(0.0);
    emphasis_->setEndValue(1.0);
    connect(emphasis_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      emphasised_ = value.toDouble();
      update();
    });
  }

  int offset() const { return offset_; }
  // The last thumbnail has no gap after it, so one gap is taken off the n pitches; a margin is
  // added at each end.
  int contentWidth() const {
    const int n = int(screen_->images().size());
    return n * kFilmstripPitch - (kFilmstripPitch - kFilmstripThumb) + 2 * kFilmstripMargin;
  }
  int maxExtent() const { return std::max(0, contentWidth() - width()); }

  void scrollToIndex(int index) {
    emphasise(index);
    const int target = filmstripScrollTarget(index, width(), maxExtent());
    scroll_->stop();
    if (!theme::Appearance::current().animations) {
      offset_ = target;
      update();
      return;
    }
    // Starts where the strip stands now, so a scroll interrupted by another goes on without a
    // jump.
    scroll_->setStartValue(offset_);
    scroll_->setEndValue(target);
    scroll_->start();
  }

  // Where thumbnail `index` is drawn.
  QRect thumbRect(int index) const {
    // A strip that fits is centred and ignores the offset. Painting and clicks both take their
    // positions from here, so they agree.
    const int start = contentWidth() <= width() ? (width() - contentWidth()) / 2 : -offset_;
    return QRect(start + kFilmstripMargin + index * kFilmstripPitch, 0, kFilmstripThumb, kFilmstripThumb);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const int n = int(screen_->images().size());
    // The page the strip first shows is its current one, before any change tells it so.
    if (target_ < 0) target_ = screen_->currentIndex();
    const QColor accent = QColor::fromRgba(theme::AppColors::roles().accent);
    for (int i = 0; i < n; ++i) {
      const QRect box = thumbRect(i);
      // Only the visible stretch is painted, and painting is what requests thumbnails, so a large
      // gallery is decoded as it is scrolled.
      if (box.right() < 0) continue;
      if (box.left() > width()) break;
      // How far thumbnail `i` has come into (or gone out of) the current one's look.
      const double weight = i == emphasisedIndex() ? emphasised_ : i == fading_ ? 1.0 - emphasised_ : 0.0;
      // A quarter of the way through the change, the new thumbnail has weight 0.25 and opacity
      // 0.85, and the old one 0.75 and 0.95.
      p.setOpacity(0.8 + 0.2 * weight);
      QPainterPath clip;
      clip.addRoundedRect(QRectF(box), 8, 8);
      p.save();
      p.setClipPath(clip);
      const auto found = thumbs_.constFind(i);
      // A null image is the mark of a failed decode. It shows the placeholder and, having an
      // entry, is not requested again.
      if (found != thumbs_.constEnd() && !found->isNull()) {
        const QImage& thumb = *found;
        const QSizeF fill = QSizeF(thumb.size()).scaled(QSizeF(box.size()), Qt::KeepAspectRatioByExpanding);
        const QRectF target(QPointF(box.center()) - QPointF(fill.width() / 2, fill.height() / 2), fill);
        p.drawImage(target, thumb);
      } else {
        // The placeholder, also while the thumbnail decodes.
        p.fillRect(box, ivsDark() ? QColor(60, 60, 68) : QColor(220, 220, 226));
        ivsIcon(IvsIcon::image, ivsMuted(), 24).paint(&p, box.adjusted(14, 14, -14, -14));
        if (found == thumbs_.constEnd()) request(i);
      }
      p.restore();
      if (weight > 0) {
        QColor ring = accent;
        ring.setAlphaF(ring.alphaF() * weight);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(box).adjusted(1, 1, -1, -1), 7, 7);
      }
    }
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    const int n = int(screen_->images().size());
    for (int i = 0; i < n; ++i) {
      if (thumbRect(i).contains(event->position().toPoint())) {
        screen_->goToPage(i);
        return;
      }
    }
  }

  void wheelEvent(QWheelEvent* event) override {
    const QPoint delta = event->angleDelta();
    // Sideways movement wins over vertical. Half the angle is used as pixels, so a notch of 120
    // moves the strip by 60; turning the wheel down gives a negative step and moves the strip
    // forward.
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    // A running scroll would overwrite the new offset on its next step.
    scroll_->stop();
    offset_ = std::clamp(offset_ - step / 2, 0, maxExtent());
    update();
    event->accept();
  }

 private:
  void request(int index) {
    // Every repaint asks again while the thumbnail is missing, so a running decode has to be
    // remembered.
    if (pending_.contains(index)) return;
    pending_.insert(index);
    const downloads::DownloadEntity& record = screen_->images()[index];
    const std::optional<QString> path = imageFilePath(record);
    // The strip is parent and context, so the callback is dropped when the strip goes. The worker
    // has its own copy of the path and does not touch the widget.
    auto* watcher = new QFutureWatcher<DecodedImage>(this);
    connect(watcher, &QFutureWatcher<DecodedImage>::finished, this, [this, watcher, index] {
      const DecodedImage decoded = watcher->result();
      watcher->deleteLater();
      pending_.remove(index);
      thumbs_.insert(index, decoded.image);  // a null image: the placeholder stays
      if (thumbs_.size() > kIvsMaxThumbnails) dropFarthest();
      update();
    });
    watcher->setFuture(QtConcurrent::run(
        [file = path.value_or(QString())] { return decodeImageThumbnail(file, kIvsThumbDecodeWidth); }));
  }

  // The current thumbnail takes its border and full opacity over a short animation while the one
  // it leaves gives them up.
  void emphasise(int index) {
    if (index == target_) return;
    // Read before target_ changes, as this is the thumbnail that now loses its emphasis.
    fading_ = emphasisedIndex();
    target_ = index;
    emphasis_->stop();
    // The finished look, which holds when no animation is started.
    emphasised_ = 1.0;
    if (theme::Appearance::current().animations && fading_ >= 0) {
      emphasised_ = 0.0;
      emphasis_->start();
    }
    update();
  }
  // The page shown, also before the strip has been told of it.
  int emphasisedIndex() const { return target_ >= 0 ? target_ : screen_->currentIndex(); }

  // Sorts the thumbnails farthest from the current page to the front and removes from there until
  // the limit is met. A dropped one is decoded again when it is next painted.
  void dropFarthest() {
    const int middle = screen_->currentIndex();
    QList<int> keys = thumbs_.keys();
    std::sort(keys.begin(), keys.end(), [middle](int a, int b) { return std::abs(a - middle) > std::abs(b - middle); });
    for (int i = 0; i < keys.size() && thumbs_.size() > kIvsMaxThumbnails; ++i) thumbs_.remove(keys[i]);
  }

  ImageViewerScreen* screen_;
  QVariantAnimation* scroll_ = nullptr;
  int offset_ = 0;
  QVariantAnimation* emphasis_ = nullptr;
  // -1 until the first paint or the first scroll; until then the screen's current page counts.
  int target_ = -1;
  int fading_ = -1;
  double emphasised_ = 1.0;
  // A null image marks a file that could not be decoded. No entry means that the thumbnail was not
  // asked for, is still decoding or has been dropped.
  QHash<int, QImage> thumbs_;
  QSet<int> pending_;
};

// ---------------------------------------------------------------------------------------------
// The information dialog of one image.

namespace {

class IvsInfoDialog final : public QDialog {
 public:
  IvsInfoDialog(downloads::DownloadEntity record, int index, int count, QWidget* parent)
      : QDialog(parent), record_(std::move(record)), index_(index), count_(count) {
    setObjectName(QStringLiteral("image_viewer_info_dialog"));
    setModal(true);
    setMaximumWidth(400);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(24, 20, 24, 16);
    box->setSpacing(14);
    title_ = new QLabel(this);
    QFont big = title_->font();
    big.setPixelSize(18);
    big.setWeight(QFont::DemiBold);
    title_->setFont(big);
    box->addWidget(title_);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    grid->setColumnMinimumWidth(0, 90);
    grid->setColumnStretch(1, 1);
    // The sixth row, the position in the gallery, is there only with more than one image.
    // retranslate() lists all six texts and fills as many as there are rows.
    const int rows = count_ > 1 ? 6 : 5;
    for (int row = 0; row < rows; ++row) {
      auto* label = new QLabel(this);
      label->setFixedWidth(90);
      label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
      label->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(theme::AppColors::roles().textMuted).name()));
      auto* value = new QLabel(this);
      value->setWordWrap(true);
      // File names and paths may contain characters that look like markup; as plain text they are
      // shown as they are.
      value->setTextFormat(Qt::PlainText);
      value->setTextInteractionFlags(Qt::TextSelectableByMouse);
      value->setMaximumWidth(260);
      grid->addWidget(label, row, 0);
      grid->addWidget(value, row, 1);
      labels_.append(label);
      values_.append(value);
    }
    box->addLayout(grid);
    close_ = new QPushButton(this);
    close_->setObjectName(QStringLiteral("image_viewer_info_close"));
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    box->addWidget(close_, 0, Qt::AlignTrailing);
    // Comes last, because it writes into the title, the rows and the button made above.
    retranslate();
  }

  QStringList texts() const {
    QStringList out;
    for (qsizetype i = 0; i < labels_.size(); ++i) out << labels_[i]->text() + QStringLiteral(": ") + values_[i]->text();
    return out;
  }

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QDialog::changeEvent(event);
  }

 private:
  void retranslate() {
    setWindowTitle(AppLocalizations::playerImageInformation());
    title_->setText(AppLocalizations::playerImageInformation());
    // The names and the values run in parallel, and the row numbers tested below depend on their
    // order, so a new row has to go into both at the same place.
    const QStringList names = {AppLocalizations::playerInfoFilename(), AppLocalizations::playerInfoSize(),
                               AppLocalizations::playerInfoLocation(), AppLocalizations::playerInfoFormat(),
                               AppLocalizations::playerInfoDownloaded(), AppLocalizations::playerInfoImage()};
    const QStringList values = {
        record_.filename,
        core::FileUtils::formatBytes(record_.totalBytes, 2),
        record_.savePath,
        imageInfoFormat(record_),
        record_.createdAt.isValid() ? core::Formatters::formatDate(record_.createdAt) : QString(),
        AppLocalizations::playerInfoImagePosition(index_ + 1, count_),
    };
    for (qsizetype i = 0; i < labels_.size(); ++i) {
      labels_[i]->setText(names[i]);
      // Names, folders and extensions read left to right also in a right-to-left dialog.
      const bool latin = i == 0 || i == 2 || i == 3;
      // U+200E is the invisible left-to-right mark. It is added only in front of text, so an empty
      // value stays empty.
      values_[i]->setText(latin && isRightToLeft() && !values[i].isEmpty() ? QChar(0x200E) + values[i] : values[i]);
    }
    close_->setText(AppLocalizations::commonClose());
  }

  downloads::DownloadEntity record_;
  int index_;
  int count_;
  QLabel* title_ = nullptr;
  QList<QLabel*> labels_;
  QList<QLabel*> values_;
  QPushButton* close_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The screen's parts.

// What replaces the image when its file is gone or unreadable.
struct ImageViewerErrorView {
  explicit ImageViewerErrorView(ImageViewerScreen* screen);
  void retranslate();

  QWidget* box = nullptr;
  QLabel* text = nullptr;
  QLabel* name = nullptr;
  QPushButton* showInFolder = nullptr;
};

// The chrome over the image: the top bar (close, the name, reset zoom, the information) and the
// bottom (the floating pill, the filmstrip of a carousel, the keyboard hints), which fade out
// after a few seconds without input.
struct ImageViewerChrome {
  ImageViewerChrome(ImageViewerScreen* screen, QTimer* hideTimer);
  void retranslate(bool carousel);
  void showPage(const downloads::DownloadEntity& record, int index, int count);
  void setVisible(bool visible);

  ImageViewerScreen* screen;
  QTimer* hideTimer;
  // The state wanted: it changes when a fade begins and not when it ends.
  bool visible = true;
  QWidget* topBar = nullptr;
  QToolButton* closeButton = nullptr;
  QLabel* title = nullptr;
  QToolButton* resetButton = nullptr;
  QToolButton* infoButton = nullptr;
  QWidget* bottom = nullptr;
  QToolButton* previousButton = nullptr;
  QToolButton* zoomOutButton = nullptr;
  QToolButton* fitButton = nullptr;
  QLabel* counter = nullptr;
  QToolButton* zoomInButton = nullptr;
  QToolButton* nextButton = nullptr;
  // Null for a single image, so each use has to check it.
  ImageFilmstrip* filmstrip = nullptr;
  QLabel* hints = nullptr;
  QGraphicsOpacityEffect* topFade = nullptr;
  QGraphicsOpacityEffect* bottomFade = nullptr;
  QPropertyAnimation* topAnimation = nullptr;
  QPropertyAnimation* bottomAnimation = nullptr;
};

namespace {

QString ivsPathOf(const downloads::DownloadEntity& record) { return imageFilePath(record).value_or(QString()); }

// A faint glow of the brand's colour behind the image, drawn once per size: pages repaint the
// background under them on every frame of a slide.
const QImage& ivsBackdrop(ImageViewerBackdrop& backdrop, QSize size, qreal dpr, const QColor& base,
                          const QColor& brand) {
  // The colours are compared as well, so a change of theme redraws the picture even at the same
  // size.
  if (backdrop.image.size() != size * dpr || backdrop.image.devicePixelRatio() != dpr || backdrop.base != base ||
      backdrop.brand != brand) {
    backdrop.image = QImage(size * dpr, QImage::Format_RGB32);
    backdrop.image.setDevicePixelRatio(dpr);
    backdrop.base = base;
    backdrop.brand = brand;
    QPainter paint(&backdrop.image);
    const QRect rect(QPoint(0, 0), size);
    paint.fillRect(rect, base);
    QColor glow = brand;
    // 38 of 255 is about 15 percent at the centre, fading to nothing at 0.6 of the longer side:
    // 600 away in a view of 1000 by 700.
    glow.setAlpha(38);
    QRadialGradient halo(QPointF(size.width() / 2.0, size.height() / 2.0), std::max(size.width(), size.height()) * 0.6);
    halo.setColorAt(0, glow);
    glow.setAlpha(0);
    halo.setColorAt(1, glow);
    paint.fillRect(rect, halo);
  }
  return backdrop.image;
}

}  // namespace

namespace {

void ivsRetranslate(ImageViewerScreen& screen, ImageViewerChrome& chrome, ImageViewerErrorView& error) {
  screen.setAccessibleName(AppLocalizations::playerImageInformation());
  chrome.retranslate(screen.isCarousel());
  error.retranslate();
}

// The images in display order and the page the viewer opens on.
ImageViewerPlace ivsStartPlace(const ImageViewerScreenInputs& inputs) {
  ImageViewerPlace place;
  place.images = imageViewerImages(inputs.download, inputs.carouselDownloads);
  place.index =
      std::clamp(imageViewerStartIndex(inputs.download, inputs.carouselDownloads), 0, int(place.images.size()) - 1);
  return place;
}

// The current page's name, place and error view; its image is the canvas's to draw.
void ivsShowPage(ImageViewerScreen& screen, const ImageViewerPages& pages, ImageViewerChrome& chrome,
                 ImageViewerErrorView& error) {
  const downloads::DownloadEntity& record = screen.currentDownload();
  const int index = screen.currentIndex();
  chrome.showPage(record, index, int(screen.images().size()));
  // A page without an entry is still being decoded, so the error view stays hidden until the
  // failure is certain.
  const auto found = pages.decoded.find(index);
  error.box->setVisible(found != pages.decoded.end() && found->second.failed);
  error.name->setText(record.filename);
  screen.canvas()->update();
  if (chrome.filmstrip) chrome.filmstrip->update();
}

}  // namespace

ImageViewerErrorView::ImageViewerErrorView(ImageViewerScreen* screen) {
  const QColor ink = ivsText();
  box = new QWidget(screen);
  box->setObjectName(QStringLiteral("image_viewer_error_view"));
  auto* column = new QVBoxLayout(box);
  column->addStretch(1);
  auto* broken = new QLabel(box);
  broken->setPixmap(playerIcon(PlayerIcon::brokenImage, ivsMuted(), 64).pixmap(64, 64));
  broken->setAlignment(Qt::AlignCenter);
  column->addWidget(broken);
  text = new QLabel(box);
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  text->setStyleSheet(QStringLiteral("color: %1; font-size: 15px;").arg(ink.name()));
  column->addWidget(text);
  name = new QLabel(box);
  name->setAlignment(Qt::AlignCenter);
  name->setTextFormat(Qt::PlainText);
  name->setWordWrap(true);
  name->setStyleSheet(QStringLiteral("color: %1;").arg(ivsMuted().name()));
  column->addWidget(name);
  showInFolder = new QPushButton(box);
  showInFolder->setObjectName(QStringLiteral("image_viewer_show_in_folder"));
  showInFolder->setFlat(true);
  showInFolder->setCursor(Qt::PointingHandCursor);
  showInFolder->setIcon(playerIcon(PlayerIcon::folder, ink, 20));
  showInFolder->setStyleSheet(QStringLiteral("QPushButton { color: %1; padding: 6px 14px; border: none; }"
                                             "QPushButton:focus { border: 2px solid #5b9cf5; border-radius: 8px; }")
                                  .arg(ink.name()));
  // The record is looked up at the click and not when the view is built, so the button acts on the
  // page shown at that moment.
  QObject::connect(showInFolder, &QPushButton::clicked, screen, [screen] {
    core::runDetached(screen->showInFolder(screen->currentDownload()), QStringLiteral("[ImageViewer]"));
  });
  column->addWidget(showInFolder, 0, Qt::AlignCenter);
  column->addStretch(1);
}

void ImageViewerErrorView::retranslate() {
  text->setText(AppLocalizations::playerImageLoadFailed());
  showInFolder->setText(AppLocalizations::libraryExplorerShowInFolder());
}

ImageViewerChrome::ImageViewerChrome(ImageViewerScreen* owner, QTimer* timer) : screen(owner), hideTimer(timer) {
  const QColor ink = ivsText();
  // The top bar: close, the name, reset zoom and the information.
  topBar = new IvsBackdrop(IvsBackdrop::Kind::topFade, screen);
  topBar->setObjectName(QStringLiteral("image_viewer_top_bar"));
  auto* top = new QHBoxLayout(topBar);
  top->setContentsMargins(12, 6, 12, 6);
  top->setSpacing(8);
  closeButton = ivsPillButton(topBar, "image_viewer_close_button");
  closeButton->setIcon(videoIcon(VideoIcon::close, ink));
  QObject::connect(closeButton, &QToolButton::clicked, screen, &ImageViewerScreen::close);
  top->addWidget(closeButton);
  title = new QLabel(topBar);
  title->setObjectName(QStringLiteral("image_viewer_title"));
  title->setTextFormat(Qt::PlainText);
  title->setStyleSheet(QStringLiteral("color: %1; font-size: 14px; font-weight: 600;").arg(ink.name()));
  // Ignored, so a long file name does not widen the bar; the label takes the space that the
  // buttons leave.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  top->addWidget(title, 1);
  resetButton = ivsPillButton(topBar, "image_viewer_reset_zoom");
  resetButton->setIcon(playerIcon(PlayerIcon::refresh, ink));
  QObject::connect(resetButton, &QToolButton::clicked, screen, &ImageViewerScreen::resetZoom);
  top->addWidget(resetButton);
  infoButton = ivsPillButton(topBar, "image_viewer_info_button");
  infoButton->setIcon(ivsIcon(IvsIcon::info, ink));
  QObject::connect(infoButton, &QToolButton::clicked, screen, &ImageViewerScreen::showImageInfo);
  top->addWidget(infoButton);

  // The bottom: the floating pill, the filmstrip of a carousel and the keyboard hints.
  bottom = new QWidget(screen);
  bottom->setObjectName(QStringLiteral("image_viewer_bottom"));
  // Previous, the filmstrip and the arrow keys all run left to right, as the pages do.
  bottom->setLayoutDirection(Qt::LeftToRight);
  auto* column = new QVBoxLayout(bottom);
  column->setContentsMargins(0, 0, 0, 10);
  column->setSpacing(10);
  auto* pill = new IvsBackdrop(IvsBackdrop::Kind::pill, bottom);
  pill->setObjectName(QStringLiteral("image_viewer_pill"));
  auto* row = new QHBoxLayout(pill);
  row->setContentsMargins(6, 4, 6, 4);
  row->setSpacing(4);
  previousButton = ivsPillButton(pill, "image_viewer_previous");
  previousButton->setIcon(ivsIcon(IvsIcon::chevronLeft, ink));
  QObject::connect(previousButton, &QToolButton::clicked, screen, &ImageViewerScreen::previousPage);
  zoomOutButton = ivsPillButton(pill, "image_viewer_zoom_out");
  zoomOutButton->setIcon(ivsIcon(IvsIcon::zoomOut, ink));
  QObject::connect(zoomOutButton, &QToolButton::clicked, screen, &ImageViewerScreen::zoomOut);
  fitButton = ivsPillButton(pill, "image_viewer_fit");
  fitButton->setIcon(ivsIcon(IvsIcon::fit, ink));
  QObject::connect(fitButton, &QToolButton::clicked, screen, &ImageViewerScreen::resetZoom);
  counter = new QLabel(pill);
  counter->setObjectName(QStringLiteral("image_viewer_counter"));
  counter->setStyleSheet(QStringLiteral("color: %1; background: rgba(128,128,128,40); border-radius: 10px;"
                                        " padding: 3px 10px; font-size: 13px;")
                             .arg(ink.name()));
  zoomInButton = ivsPillButton(pill, "image_viewer_zoom_in");
  zoomInButton->setIcon(ivsIcon(IvsIcon::zoomIn, ink));
  QObject::connect(zoomInButton, &QToolButton::clicked, screen, &ImageViewerScreen::zoomIn);
  nextButton = ivsPillButton(pill, "image_viewer_next");
  nextButton->setIcon(ivsIcon(IvsIcon::chevronRight, ink));
  QObject::connect(nextButton, &QToolButton::clicked, screen, &ImageViewerScreen::nextPage);
  row->addWidget(previousButton);
  row->addWidget(zoomOutButton);
  row->addWidget(fitButton);
  row->addWidget(counter);
  row->addWidget(zoomInButton);
  row->addWidget(nextButton);
  // Decided once, when the controls are built: a carousel gets the paging buttons and the counter,
  // a single image the fit button in their place.
  const bool carousel = screen->isCarousel();
  previousButton->setVisible(carousel);
  nextButton->setVisible(carousel);
  counter->setVisible(carousel);
  fitButton->setVisible(!carousel);
  column->addWidget(pill, 0, Qt::AlignHCenter);
  if (carousel) {
    // Made with the screen, from which it reads its images, and then moved into the bottom part,
    // whose layout and fade it shares.
    filmstrip = new ImageFilmstrip(screen);
    filmstrip->setParent(bottom);
    column->addWidget(filmstrip);
  }
  hints = new QLabel(bottom);
  hints->setObjectName(QStringLiteral("image_viewer_hints"));
  hints->setAlignment(Qt::AlignCenter);
  // The parent is held at left to right, so the hints are given the screen's own direction again.
  hints->setLayoutDirection(screen->layoutDirection());
  hints->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(ivsMuted().name()));
  column->addWidget(hints);

  topFade = new QGraphicsOpacityEffect(topBar);
  topFade->setOpacity(1.0);
  topBar->setGraphicsEffect(topFade);
  bottomFade = new QGraphicsOpacityEffect(bottom);
  bottomFade->setOpacity(1.0);
  bottom->setGraphicsEffect(bottomFade);
  topAnimation = new QPropertyAnimation(topFade, "opacity", screen);
  bottomAnimation = new QPropertyAnimation(bottomFade, "opacity", screen);
  // Fully shown chrome paints straight onto the page: an effect would draw it through a pixmap of
  // its own on every repaint of the image beneath.
  for (QGraphicsOpacityEffect* effect : {topFade, bottomFade}) {
    // Both parts start fully shown, hence without the effect. The first step of a fade below 1
    // switches it on, and reaching 1 again switches it off.
    effect->setEnabled(false);
    QObject::connect(effect, &QGraphicsOpacityEffect::opacityChanged, effect,
                     [effect](qreal opacity) { effect->setEnabled(opacity < 1.0); });
  }
  for (QPropertyAnimation* animation : {topAnimation, bottomAnimation}) animation->setDuration(kIvsFadeMs);
}

void ImageViewerChrome::retranslate(bool carousel) {
  closeButton->setToolTip(AppLocalizations::commonClose());
  resetButton->setToolTip(AppLocalizations::playerResetZoom());
  infoButton->setToolTip(AppLocalizations::playerImageInfo());
  previousButton->setToolTip(AppLocalizations::playerPrevious());
  zoomOutButton->setToolTip(AppLocalizations::playerZoomOut());
  fitButton->setToolTip(AppLocalizations::playerFitToScreen());
  zoomInButton->setToolTip(AppLocalizations::playerZoomIn());
  nextButton->setToolTip(AppLocalizations::playerNext());
  // The buttons show icons only, so their tooltips also serve as the names that screen readers
  // speak.
  for (QToolButton* button :
       {closeButton, resetButton, infoButton, previousButton, zoomOutButton, fitButton, zoomInButton, nextButton})
    button->setAccessibleName(button->toolTip());
  hints->setText(carousel ? AppLocalizations::playerImageHintsCarousel() : AppLocalizations::playerImageHintsSingle());
}

void ImageViewerChrome::showPage(const downloads::DownloadEntity& record, int index, int count) {
  title->setText(record.filename);
  // Index 2 of 12 images reads `3 / 12`.
  counter->setText(QString::number(index + 1) + QStringLiteral(" / ") + QString::number(count));
  // The pages do not wrap around, so each paging button is off at its end.
  previousButton->setEnabled(index > 0);
  nextButton->setEnabled(index < count - 1);
}

void ImageViewerChrome::setVisible(bool shown) {
  // A fade already on its way to the wanted state is left to run.
  if (visible == shown) return;
  visible = shown;
  // Controls at opacity 0 are still there and would take clicks. They let the mouse through from
  // the start of the fade, so a click reaches the image below.
  for (QWidget* part : {topBar, bottom}) part->setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
  const double target = shown ? 1.0 : 0.0;
  const bool animate = theme::Appearance::current().animations && screen->isVisible();
  for (auto [animation, effect] : {std::pair{topAnimation, topFade}, std::pair{bottomAnimation, bottomFade}}) {
    animation->stop();
    if (!animate) {
      effect->setOpacity(target);
      continue;
    }
    // Starts from the present opacity, so turning round in the middle of a fade does not flash.
    animation->setStartValue(effect->opacity());
    animation->setEndValue(target);
    animation->start();
  }
  // Hidden chrome keeps no keyboard focus: keys go to the viewer.
  QWidget* focused = screen->focusWidget();
  if (!shown && (topBar->isAncestorOf(focused) || bottom->isAncestorOf(focused))) screen->setFocus();
}

// ---------------------------------------------------------------------------------------------

ImageViewerScreen::ImageViewerScreen(ImageViewerScreenInputs inputs, ImageViewerScreenDependencies dependencies,
                                     QWidget* parent)
    : QWidget(parent),
      place_(ivsStartPlace(inputs)),
      showError_(std::move(dependencies.showError)),
      parts_{std::make_unique<ImageViewerPages>(this, dependencies.decodeBound, [this](int index) {
        // Only the current page changes what is shown, but the signal goes out for neighbours too.
        // Decoders report through the event loop, so the parts built in the constructor's body
        // exist by then.
        if (index == place_.index) ivsShowPage(*this, *parts_.pages, *parts_.chrome, *parts_.error);
        Q_EMIT pageSettled(index);
      })} {
  // Decoding runs while the page is built, laid out and shown.
  parts_.pages->decodeAround(place_.index);
  setObjectName(QStringLiteral("image_viewer_screen"));
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  auto* hideTimer = new QTimer(this);
  hideTimer->setSingleShot(true);
  hideTimer->setInterval(kImageChromeHideMs);
  connect(hideTimer, &QTimer::timeout, this, [this] { parts_.chrome->setVisible(false); });
  parts_.canvas = new ImageCanvas(this);
  // eventFilter() sees the mouse move over the image, whether or not the canvas handles it, and
  // brings the controls back.
  parts_.canvas->installEventFilter(this);
  // The error view lies over the image area and under the chrome.
  parts_.error = std::make_unique<ImageViewerErrorView>(this);
  parts_.chrome = std::make_unique<ImageViewerChrome>(this, hideTimer);
  for (QWidget* watched : {parts_.chrome->topBar, parts_.chrome->bottom, parts_.error->box})
    watched->installEventFilter(this);
  ivsRetranslate(*this, *parts_.chrome, *parts_.error);
  ivsShowPage(*this, *parts_.pages, *parts_.chrome, *parts_.error);
}

// The timer is a child object and is deleted only after the members, so it is stopped before the
// controls that its timeout uses are destroyed.
ImageViewerScreen::~ImageViewerScreen() { parts_.chrome->hideTimer->stop(); }

int ImageViewerScreen::decodedImageCount() const { return int(parts_.pages->decoded.size()); }
bool ImageViewerScreen::chromeVisible() const { return parts_.chrome->visible; }
QWidget* ImageViewerScreen::errorView() const { return parts_.error->box; }
QWidget* ImageViewerScreen::canvas() const { return parts_.canvas; }
QWidget* ImageViewerScreen::filmstrip() const { return parts_.chrome->filmstrip; }
QDialog* ImageViewerScreen::infoDialog() const { return parts_.infoDialog.data(); }

void ImageViewerScreen::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) ivsRetranslate(*this, *parts_.chrome, *parts_.error);
  // The hints read in the language's direction; the controls beside them stay left to right.
  if (event->type() == QEvent::LayoutDirectionChange) parts_.chrome->hints->setLayoutDirection(layoutDirection());
  QWidget::changeEvent(event);
}

void ImageViewerScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setFocus(Qt::OtherFocusReason);
  // The screen takes the focus at each show, but the countdown that hides the controls is started
  // here only the first time.
  if (place_.started) return;
  place_.started = true;
  parts_.chrome->hideTimer->start();
}

void ImageViewerScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  parts_.canvas->setGeometry(rect());
  {
    // Publishes the new size for the decoders. The block holds the lock just for these
    // assignments, so a worker is not kept waiting during the layout below.
    const QMutexLocker hold(&parts_.pages->fitTarget->mutex);
    parts_.pages->fitTarget->page = parts_.canvas->pageRect().size().toSize();
    parts_.pages->fitTarget->dpr = devicePixelRatioF();
  }
  parts_.error->box->setGeometry(parts_.canvas->pageRect().toRect());
  parts_.chrome->topBar->setGeometry(0, 0, width(), kIvsTopBarHeight);
  const int tall = parts_.chrome->bottom->sizeHint().height();
  parts_.chrome->bottom->setGeometry(0, height() - tall, width(), tall);
  // Stacked from bottom to top: image, error view, controls. The error view would otherwise cover
  // the bars, and the canvas would take their clicks.
  parts_.canvas->lower();
  parts_.error->box->raise();
  parts_.chrome->topBar->raise();
  parts_.chrome->bottom->raise();
}

void ImageViewerScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  // The glow belongs to the dark theme; a light background is one plain colour and needs no stored
  // picture.
  if (!ivsDark()) {
    p.fillRect(rect(), QColor::fromRgba(roles.surface1));
    return;
  }
  p.drawImage(QPointF(0, 0), ivsBackdrop(parts_.backdrop, size(), devicePixelRatioF(),
                                         QColor::fromRgba(roles.background), QColor::fromRgba(roles.brand)));
}

bool ImageViewerScreen::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseMove || event->type() == QEvent::HoverMove) showChrome();
  // The canvas is watched before the error view has been made, hence the null check. A click on
  // the view's free area acts like a tap on the image.
  if (parts_.error && watched == parts_.error->box && event->type() == QEvent::MouseButtonRelease) toggleChrome();
  // The base class returns false, so the watched widgets still receive the event.
  return QWidget::eventFilter(watched, event);
}

void ImageViewerScreen::keyPressEvent(QKeyEvent* event) {
  // Holding a key down does not run through the pages or the zoom steps; each step needs a new
  // press.
  if (event->isAutoRepeat()) {
    event->ignore();
    return;
  }
  showChrome();
  switch (imageViewerKeyAction(event->key(), isCarousel(), place_.index, int(place_.images.size()))) {
    case ImageViewerKeyAction::previous: previousPage(); break;
    case ImageViewerKeyAction::next: nextPage(); break;
    case ImageViewerKeyAction::close: close(); break;
    case ImageViewerKeyAction::zoomIn: zoomIn(); break;
    case ImageViewerKeyAction::zoomOut: zoomOut(); break;
    case ImageViewerKeyAction::resetZoom: resetZoom(); break;
    // Not accepted, so the key can go on to the parent widget.
    case ImageViewerKeyAction::ignored: event->ignore(); return;
  }
  event->accept();
}

// ---- pages ----

void ImageViewerScreen::goToPage(int index) {
  // An index out of range and the current page are ignored, so callers need not check.
  if (index < 0 || index >= place_.images.size() || index == place_.index) return;
  const qreal dpr = parts_.canvas->devicePixelRatioF();
  // Has to come before the index changes, while currentImage() and fittedFor() still deliver the
  // page being left. Going from index 2 to 5 gives direction 1, so the new page comes in from the
  // right.
  parts_.canvas->slide(currentImage().isNull()
                           ? QImage()
                           : parts_.pages->fittedFor(place_.index, parts_.canvas->pageRect().size().toSize(), dpr),
                       index > place_.index ? 1 : -1);
  place_.index = index;
  // Each page opens unzoomed; without this the new image would take over the scale and the pan of
  // the old one.
  place_.transform = QTransform();
  if (parts_.chrome->filmstrip) parts_.chrome->filmstrip->scrollToIndex(index);
  showChrome();
  // The name, the counter and a neighbour decoded earlier appear at once. For a page not decoded
  // yet, the settled callback does this again when its image arrives.
  ivsShowPage(*this, *parts_.pages, *parts_.chrome, *parts_.error);
  parts_.pages->decodeAround(index);
  Q_EMIT pageChanged(index);
}

QSize ImageViewerPages::decodeBound() const {
  if (!fixedBound.isEmpty()) return fixedBound;
  const QScreen* shown = screen->screen() ? screen->screen() : QGuiApplication::primaryScreen();
  if (!shown) return QSize(1920, 1080);
  // In device pixels: a screen of 1440 by 900 at a ratio of 2 gives 2880 by 1800.
  return shown->size() * shown->devicePixelRatio();
}

void ImageViewerPages::decodeAround(int index) {
  // Only the page shown and its neighbours stay decoded.
  for (auto it = decoded.begin(); it != decoded.end();) {
    // erase() returns the entry after the removed one, so the loop does not step on from an
    // invalid iterator.
    it = std::abs(it->first - index) > 1 ? decoded.erase(it) : std::next(it);
  }
  const QSize bound = decodeBound();
  const QList<downloads::DownloadEntity>& images = screen->images();
  // The page shown is asked for first, then the next and the previous one.
  for (const int wanted : {index, index + 1, index - 1}) {
    // Skips indexes beyond the ends, pages already settled, failed ones included, and pages whose
    // worker still runs. Paging away and back therefore waits for the running request and does not
    // start a second one.
    if (wanted < 0 || wanted >= images.size() || decoded.count(wanted) || decoding.count(wanted)) continue;
    const int asked = ++generation;
    decoding[wanted] = asked;
    // The screen is parent and context: when it is destroyed the callback is dropped, although the
    // worker may still run to its end.
    auto* watcher = new QFutureWatcher<std::pair<DecodedImage, QImage>>(screen);
    QObject::connect(watcher, &QFutureWatcherBase::finished, screen, [this, watcher, wanted, asked] {
      const auto [image, fitted] = watcher->result();
      watcher->deleteLater();
      finished(wanted, asked, image, fitted);
    });
    // What the worker needs is copied in or shared. It must not reach for this object, which
    // belongs to the UI thread and may be gone before the decoding ends.
    watcher->setFuture(QtConcurrent::run([file = ivsPathOf(images[wanted]), bound, target = fitTarget] {
      DecodedImage image = decodeImageFile(file, bound);
      QSize page;
      qreal dpr = 1;
      {
        // Read after the slow decoding to get the newest size. The lock covers the copy and not
        // the scaling below, so a resize does not wait for it.
        const QMutexLocker hold(&target->mutex);
        page = target->page;
        dpr = target->dpr;
      }
      QImage fitted = ivsFittedImage(image.image, page, dpr);
      return std::pair{std::move(image), std::move(fitted)};
    }));
  }
}

void ImageViewerPages::finished(int index, int asked, const DecodedImage& image, const QImage& fitted) {
  const auto running = decoding.find(index);
  // Only the request still noted for this page may deliver a result.
  if (running == decoding.end() || running->second != asked) return;
  decoding.erase(running);
  // A page the user has paged away from meanwhile is not kept.
  if (std::abs(index - screen->currentIndex()) > 1) return;
  Page page;
  page.failed = image.outcome != DecodedImage::Outcome::decoded;
  page.image = image.image;
  page.fitted = fitted;
  decoded[index] = std::move(page);
  // Called after the page is stored, because the callback reads its state from `decoded`.
  settled(index);
}

QImage ImageViewerPages::image(int index) const {
  const auto found = decoded.find(index);
  return found == decoded.end() ? QImage() : found->second.image;
}

QImage ImageViewerPages::fittedFor(int index, QSize page, qreal dpr) {
  const auto found = decoded.find(index);
  // Null for a page that is still decoding or has no image; the canvas then draws nothing for it.
  if (found == decoded.end() || found->second.image.isNull()) return {};
  Page& shown = found->second;
  // The worker's picture is used as long as it matches. After a resize or a move to a screen with
  // another ratio it is made again here, on the UI thread, and kept with the page for the next
  // repaints.
  if (shown.fitted.isNull() || shown.fitted.devicePixelRatio() != dpr ||
      shown.fitted.size() != ivsFittedPixels(shown.image.size(), QSizeF(page), dpr))
    shown.fitted = ivsFittedImage(shown.image, page, dpr);
  return shown.fitted;
}

QImage ImageViewerScreen::currentImage() const { return parts_.pages->image(place_.index); }

// Told by the missing entry; a failed page has one and so does not count as decoding.
bool ImageViewerScreen::currentDecoding() const { return !parts_.pages->decoded.count(place_.index); }

bool ImageViewerScreen::pageSliding() const { return parts_.canvas->sliding(); }

// isHidden() looks at the view's own flag, so the answer does not depend on whether the screen
// itself is on show.
bool ImageViewerScreen::showsErrorView() const { return !parts_.error->box->isHidden(); }

int ImageViewerScreen::filmstripOffset() const {
  return parts_.chrome->filmstrip ? parts_.chrome->filmstrip->offset() : 0;
}

// ---- zoom ----

double ImageViewerScreen::viewScale() const {
  // The lengths of the two transformed unit vectors, of which the larger counts. The translation
  // has no part in it, so a scale of 2 gives 2 wherever the image has been moved.
  return std::max(std::hypot(place_.transform.m11(), place_.transform.m12()),
                  std::hypot(place_.transform.m21(), place_.transform.m22()));
}

void ImageViewerScreen::zoomIn() {
  // The new scale replaces the whole transform: the pan is dropped and the page grows from its top
  // left corner. zoomOut() works the same way.
  const double scale = zoomedInScale(viewScale());
  setViewTransform(QTransform::fromScale(scale, scale));
}

void ImageViewerScreen::zoomOut() {
  const double scale = zoomedOutScale(viewScale());
  setViewTransform(QTransform::fromScale(scale, scale));
}

void ImageViewerScreen::resetZoom() { setViewTransform(QTransform()); }

// Stores what it is given without limits of its own; the wheel limits the scale and the drag the
// position before they call this.
void ImageViewerScreen::setViewTransform(const QTransform& transform) {
  place_.transform = transform;
  parts_.canvas->update();
}

// ---- chrome ----

void ImageViewerScreen::showChrome() {
  if (!parts_.chrome->visible) parts_.chrome->setVisible(true);
  // Each call starts the countdown anew, so the controls hide only after a whole interval without
  // input.
  parts_.chrome->hideTimer->start();
}

void ImageViewerScreen::toggleChrome() {
  if (parts_.chrome->visible) {
    parts_.chrome->hideTimer->stop();
    parts_.chrome->setVisible(false);
  } else {
    showChrome();
  }
}

// ---- actions ----

void ImageViewerScreen::close() {
  parts_.chrome->hideTimer->stop();
  // Outside a page layer there is nothing to leave, and the call only stops the timer.
  if (navigation::PageLayer* layer = navigation::PageLayer::of(this)) layer->leave(this);
}

void ImageViewerScreen::showImageInfo() {
  // Only one dialog is kept open at a time. Closing also deletes it, as the attribute set below
  // asks for.
  if (parts_.infoDialog) parts_.infoDialog->close();
  auto* dialog = new IvsInfoDialog(currentDownload(), place_.index, int(place_.images.size()), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  parts_.infoDialog = dialog;
  // Returns at once instead of blocking until the dialog is closed.
  dialog->open();
}

// The record is taken by value, because the coroutine may still run after the page or the screen
// has gone. A failed call, an exit code other than 0 and an exception all end in the same two
// texts: `failure` for the log and `readable` for the user.
QCoro::Task<void> ImageViewerScreen::showInFolder(downloads::DownloadEntity record) {
  QPointer<ImageViewerScreen> self(this);
  const QString folder = record.savePath;
  QString failure;
  QString readable;
  try {
    const std::optional<QString> path = imageFilePath(record);
    core::Result<core::ProcessResult> shown = core::Result<core::ProcessResult>::success({});
    // When the file is gone its folder is opened instead, which still takes the user to the place.
    if (path && QFileInfo(*path).isFile()) {
      shown = co_await core::ProcessHelper::revealInFileManager(*path, folder);
    } else {
      shown = co_await core::ProcessHelper::openDirectoryInFileManager(folder);
    }
    if (shown.isFailure()) {
      readable = core::readableMessage(shown.exceptionOrNull());
      failure = shown.exceptionOrNull()->toString();
    } else if (const core::ProcessResult& result = shown.dataOrThrow(); result.exitCode != 0) {
      // Only a clean exit is success: the D-Bus client and the opener both exit 1 on errors.
      const QString output = result.standardError.trimmed();
      // Uses the tool's own error output if there is any; an exit code of 4 without output reads
      // `Process exited with code 4`.
      readable = output.isEmpty() ? QStringLiteral("Process exited with code %1").arg(result.exitCode) : output;
      failure = QStringLiteral("file-manager ") + folder + QStringLiteral(": ") + readable;
    }
  } catch (const std::exception& error) {
    failure = readable = QString::fromUtf8(error.what());
  }
  // An empty `failure` is the sign of success.
  if (failure.isEmpty()) co_return;
  // Logged even when the screen has been closed meanwhile; the message below needs a screen to
  // appear on.
  core::appLogger.error(QStringLiteral("Image viewer could not show the file location"), core::LoggedError(failure));
  if (!self) co_return;
  const QString text = AppLocalizations::downloadsFailedToOpenLocation(readable);
  // The handler passed in at construction comes first, and the snack bar serves when there is
  // none.
  if (showError_) {
    showError_(this, text);
  } else {
    controls::AppSnackBar::error(this, text);
  }
}

}  // namespace app::player
