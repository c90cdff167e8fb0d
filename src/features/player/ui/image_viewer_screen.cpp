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

namespace app::player {

using l10n::AppLocalizations;

// The size pages are drawn at, kept current by the UI thread and read by a decoder when it is done:
// decoding starts before the page has its size.
struct ImageFitTarget {
  QMutex mutex;
  QSize page;
  qreal dpr = 1;
};

namespace {

constexpr int kIvsTopBarHeight = 52;
constexpr int kIvsSideInset = 40;
constexpr int kIvsSingleBottomInset = 100;
constexpr int kIvsCarouselBottomInset = 150;
constexpr int kIvsFadeMs = 300;
constexpr int kIvsSlideMs = 300;
constexpr double kIvsCornerRadius = 8;
constexpr int kIvsThumbDecodeWidth = 112;
// Thumbnails kept beyond the visible ones before the farthest are dropped.
constexpr int kIvsMaxThumbnails = 256;

// Where an image of `image` pixels lies, unzoomed, in a page of `page` logical pixels.
QRectF ivsFitIn(QSize image, QSizeF page) {
  if (image.isEmpty() || page.isEmpty()) return {};
  const QSizeF size = QSizeF(image).scaled(page, Qt::KeepAspectRatio);
  return QRectF(QPointF((page.width() - size.width()) / 2, (page.height() - size.height()) / 2), size);
}

QSize ivsFittedPixels(QSize image, QSizeF page, qreal dpr) {
  return (ivsFitIn(image, page).size() * dpr).toSize();
}

// The picture as the unzoomed page draws it, scaled once with its corners rounded: painting it is
// then a plain copy instead of a smooth scale through a rounded clip on every repaint.
QImage ivsFittedImage(const QImage& image, QSize page, qreal dpr) {
  const QSize pixels = ivsFittedPixels(image.size(), QSizeF(page), dpr);
  if (image.isNull() || pixels.isEmpty()) return {};
  const QImage scaled = image.size() == pixels ? image : image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(pixels)), kIvsCornerRadius * dpr, kIvsCornerRadius * dpr);
  p.fillPath(rounded, QBrush(scaled));
  p.end();
  out.setDevicePixelRatio(dpr);
  return out;
}

bool ivsDark() { return theme::Appearance::current().brightness == theme::Brightness::dark; }

QColor ivsText() { return ivsDark() ? QColor(0xf5, 0xf5, 0xf7) : QColor::fromRgba(theme::AppColors::roles().text); }

QColor ivsMuted() {
  return ivsDark() ? QColor(0xa8, 0xa8, 0xb3) : QColor::fromRgba(theme::AppColors::roles().textMuted);
}

enum class IvsIcon { zoomIn, zoomOut, fit, info, image, chevronLeft, chevronRight };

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
  button->setFixedSize(40, 40);
  button->setCursor(Qt::PointingHandCursor);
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
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
  }

 private:
  Kind kind_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The image area: the current page drawn fitted into its inset, under the shared view transform.

class ImageCanvas final : public QWidget {
 public:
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
    return sliding() ? (1.0 - slide_->currentValue().toDouble()) * width() * direction_ : 0.0;
  }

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
    if (sliding() || screen_->viewTransform().isIdentity()) {
      // Unzoomed, and every frame of a slide: copies of the fitted pictures.
      const double offset = slideOffset();
      if (!outgoing_.isNull()) paintFitted(p, outgoing_, offset - width() * direction_);
      if (!image.isNull()) paintFitted(p, screen_->currentFitted(page.size().toSize(), devicePixelRatioF()), offset);
      return;
    }
    if (image.isNull()) return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setClipRect(page);
    p.translate(page.topLeft());
    p.setTransform(screen_->viewTransform(), true);
    const QRectF fit = fittedRect(image);
    QPainterPath rounded;
    rounded.addRoundedRect(fit, kIvsCornerRadius, kIvsCornerRadius);
    p.save();
    p.setClipPath(rounded, Qt::IntersectClip);
    p.drawImage(fit, image);
    p.restore();
    QPen hairline(ivsDark() ? QColor(255, 255, 255, 36) : QColor(0, 0, 0, 36));
    hairline.setCosmetic(true);
    p.setPen(hairline);
    p.setBrush(Qt::NoBrush);
    p.drawPath(rounded);
  }

  void paintFitted(QPainter& p, const QImage& fitted, double offset) {
    if (fitted.isNull()) return;
    const QRectF page = pageRect();
    const QRectF fit = ivsFitIn(fitted.size(), page.size()).translated(page.topLeft() + QPointF(offset, 0));
    // Whole device pixels, so that the copy is not resampled.
    const qreal dpr = devicePixelRatioF();
    const QPointF at(std::round(fit.left() * dpr) / dpr, std::round(fit.top() * dpr) / dpr);
    p.drawImage(at, fitted);
    p.setRenderHint(QPainter::Antialiasing);
    QPen hairline(ivsDark() ? QColor(255, 255, 255, 36) : QColor(0, 0, 0, 36));
    hairline.setCosmetic(true);
    p.setPen(hairline);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(at, QSizeF(fitted.size()) / dpr), kIvsCornerRadius, kIvsCornerRadius);
    p.setRenderHint(QPainter::Antialiasing, false);
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressAt_ = event->position();
    pressTransform_ = screen_->viewTransform();
    dragged_ = false;
    event->accept();
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    if (!(event->buttons() & Qt::LeftButton) || !pressAt_) return QWidget::mouseMoveEvent(event);
    const QPointF delta = event->position() - *pressAt_;
    if (!dragged_ && delta.manhattanLength() < 4) return;
    dragged_ = true;
    QTransform moved = pressTransform_ * QTransform::fromTranslate(delta.x(), delta.y());
    screen_->setViewTransform(clampedPan(moved));
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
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
    if (screen_->viewTransform().isIdentity()) {
      // Doubles the image with the tapped point staying under the pointer.
      screen_->setViewTransform(QTransform::fromScale(2, 2) * QTransform::fromTranslate(-tap.x(), -tap.y()));
    } else {
      screen_->setViewTransform(QTransform());
    }
  }

  void wheelEvent(QWheelEvent* event) override {
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) return;
    const double scale = screen_->viewScale();
    const double target = std::clamp(scale * std::pow(1.15, steps), kImageMinScale, kImageMaxScale);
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
    const double scale = t.m11();
    const auto hold = [](double offset, double extent, double scaled) {
      return scaled >= extent ? std::clamp(offset, extent - scaled, 0.0) : std::clamp(offset, 0.0, extent - scaled);
    };
    const double dx = hold(t.dx(), page.width(), page.width() * scale);
    const double dy = hold(t.dy(), page.height(), page.height() * scale);
    return QTransform(t.m11(), t.m12(), t.m21(), t.m22(), dx, dy);
  }

  ImageViewerScreen* screen_;
  QVariantAnimation* slide_ = nullptr;
  QImage outgoing_;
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
  }

  int offset() const { return offset_; }
  int contentWidth() const {
    const int n = int(screen_->images().size());
    return n * kFilmstripPitch - (kFilmstripPitch - kFilmstripThumb) + 2 * kFilmstripMargin;
  }
  int maxExtent() const { return std::max(0, contentWidth() - width()); }

  void scrollToIndex(int index) {
    const int target = filmstripScrollTarget(index, width(), maxExtent());
    scroll_->stop();
    if (!theme::Appearance::current().animations) {
      offset_ = target;
      update();
      return;
    }
    scroll_->setStartValue(offset_);
    scroll_->setEndValue(target);
    scroll_->start();
  }

  // Where thumbnail `index` is drawn.
  QRect thumbRect(int index) const {
    const int start = contentWidth() <= width() ? (width() - contentWidth()) / 2 : -offset_;
    return QRect(start + kFilmstripMargin + index * kFilmstripPitch, 0, kFilmstripThumb, kFilmstripThumb);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const int n = int(screen_->images().size());
    const QColor accent = QColor::fromRgba(theme::AppColors::roles().accent);
    for (int i = 0; i < n; ++i) {
      const QRect box = thumbRect(i);
      if (box.right() < 0) continue;
      if (box.left() > width()) break;
      const bool current = i == screen_->currentIndex();
      p.setOpacity(current ? 1.0 : 0.8);
      QPainterPath clip;
      clip.addRoundedRect(QRectF(box), 8, 8);
      p.save();
      p.setClipPath(clip);
      const auto found = thumbs_.constFind(i);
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
      if (current) {
        p.setPen(QPen(accent, 2));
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
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    scroll_->stop();
    offset_ = std::clamp(offset_ - step / 2, 0, maxExtent());
    update();
    event->accept();
  }

 private:
  void request(int index) {
    if (pending_.contains(index)) return;
    pending_.insert(index);
    const downloads::DownloadEntity& record = screen_->images()[index];
    const std::optional<QString> path = imageFilePath(record);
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

  void dropFarthest() {
    const int middle = screen_->currentIndex();
    QList<int> keys = thumbs_.keys();
    std::sort(keys.begin(), keys.end(), [middle](int a, int b) { return std::abs(a - middle) > std::abs(b - middle); });
    for (int i = 0; i < keys.size() && thumbs_.size() > kIvsMaxThumbnails; ++i) thumbs_.remove(keys[i]);
  }

  ImageViewerScreen* screen_;
  QVariantAnimation* scroll_ = nullptr;
  int offset_ = 0;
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
    const int rows = count_ > 1 ? 6 : 5;
    for (int row = 0; row < rows; ++row) {
      auto* label = new QLabel(this);
      label->setFixedWidth(90);
      label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
      label->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(theme::AppColors::roles().textMuted).name()));
      auto* value = new QLabel(this);
      value->setWordWrap(true);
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

ImageViewerScreen::ImageViewerScreen(ImageViewerScreenInputs inputs, ImageViewerScreenDependencies dependencies,
                                     QWidget* parent)
    : QWidget(parent),
      images_(imageViewerImages(inputs.download, inputs.carouselDownloads)),
      deps_(std::move(dependencies)),
      fitTarget_(std::make_shared<ImageFitTarget>()),
      index_(std::clamp(imageViewerStartIndex(inputs.download, inputs.carouselDownloads), 0,
                        int(images_.size()) - 1)) {
  // Decoding runs while the page is built, laid out and shown.
  decodeAround(index_);
  setObjectName(QStringLiteral("image_viewer_screen"));
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  hideTimer_ = new QTimer(this);
  hideTimer_->setSingleShot(true);
  hideTimer_->setInterval(kImageChromeHideMs);
  connect(hideTimer_, &QTimer::timeout, this, [this] { setChromeVisible(false); });
  canvas_ = new ImageCanvas(this);
  canvas_->installEventFilter(this);
  buildChrome();
  retranslate();
  refreshPage();
}

ImageViewerScreen::~ImageViewerScreen() { hideTimer_->stop(); }

QWidget* ImageViewerScreen::canvas() const { return canvas_; }
QWidget* ImageViewerScreen::filmstrip() const { return filmstrip_; }
QDialog* ImageViewerScreen::infoDialog() const { return infoDialog_.data(); }

void ImageViewerScreen::buildChrome() {
  const QColor ink = ivsText();
  // The error view, over the image area and under the chrome.
  errorView_ = new QWidget(this);
  errorView_->setObjectName(QStringLiteral("image_viewer_error_view"));
  auto* errorBox = new QVBoxLayout(errorView_);
  errorBox->addStretch(1);
  auto* broken = new QLabel(errorView_);
  broken->setPixmap(playerIcon(PlayerIcon::brokenImage, ivsMuted(), 64).pixmap(64, 64));
  broken->setAlignment(Qt::AlignCenter);
  errorBox->addWidget(broken);
  errorText_ = new QLabel(errorView_);
  errorText_->setAlignment(Qt::AlignCenter);
  errorText_->setWordWrap(true);
  errorText_->setStyleSheet(QStringLiteral("color: %1; font-size: 15px;").arg(ink.name()));
  errorBox->addWidget(errorText_);
  errorName_ = new QLabel(errorView_);
  errorName_->setAlignment(Qt::AlignCenter);
  errorName_->setTextFormat(Qt::PlainText);
  errorName_->setWordWrap(true);
  errorName_->setStyleSheet(QStringLiteral("color: %1;").arg(ivsMuted().name()));
  errorBox->addWidget(errorName_);
  errorShowInFolder_ = new QPushButton(errorView_);
  errorShowInFolder_->setObjectName(QStringLiteral("image_viewer_show_in_folder"));
  errorShowInFolder_->setFlat(true);
  errorShowInFolder_->setCursor(Qt::PointingHandCursor);
  errorShowInFolder_->setIcon(playerIcon(PlayerIcon::folder, ink, 20));
  errorShowInFolder_->setStyleSheet(QStringLiteral("QPushButton { color: %1; padding: 6px 14px; border: none; }"
                                                   "QPushButton:focus { border: 2px solid #5b9cf5; border-radius: 8px; }")
                                        .arg(ink.name()));
  connect(errorShowInFolder_, &QPushButton::clicked, this, [this] {
    core::runDetached(showInFolder(currentDownload()), QStringLiteral("[ImageViewer]"));
  });
  errorBox->addWidget(errorShowInFolder_, 0, Qt::AlignCenter);
  errorBox->addStretch(1);

  // The top bar: close, the name, reset zoom and the information.
  topBar_ = new IvsBackdrop(IvsBackdrop::Kind::topFade, this);
  topBar_->setObjectName(QStringLiteral("image_viewer_top_bar"));
  auto* top = new QHBoxLayout(topBar_);
  top->setContentsMargins(12, 6, 12, 6);
  top->setSpacing(8);
  closeButton_ = ivsPillButton(topBar_, "image_viewer_close_button");
  closeButton_->setIcon(videoIcon(VideoIcon::close, ink));
  connect(closeButton_, &QToolButton::clicked, this, &ImageViewerScreen::close);
  top->addWidget(closeButton_);
  title_ = new QLabel(topBar_);
  title_->setObjectName(QStringLiteral("image_viewer_title"));
  title_->setTextFormat(Qt::PlainText);
  title_->setStyleSheet(QStringLiteral("color: %1; font-size: 14px; font-weight: 600;").arg(ink.name()));
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  top->addWidget(title_, 1);
  resetButton_ = ivsPillButton(topBar_, "image_viewer_reset_zoom");
  resetButton_->setIcon(playerIcon(PlayerIcon::refresh, ink));
  connect(resetButton_, &QToolButton::clicked, this, &ImageViewerScreen::resetZoom);
  top->addWidget(resetButton_);
  infoButton_ = ivsPillButton(topBar_, "image_viewer_info_button");
  infoButton_->setIcon(ivsIcon(IvsIcon::info, ink));
  connect(infoButton_, &QToolButton::clicked, this, &ImageViewerScreen::showImageInfo);
  top->addWidget(infoButton_);

  // The bottom: the floating pill, the filmstrip of a carousel and the keyboard hints.
  bottom_ = new QWidget(this);
  bottom_->setObjectName(QStringLiteral("image_viewer_bottom"));
  // Previous, the filmstrip and the arrow keys all run left to right, as the pages do.
  bottom_->setLayoutDirection(Qt::LeftToRight);
  auto* column = new QVBoxLayout(bottom_);
  column->setContentsMargins(0, 0, 0, 10);
  column->setSpacing(10);
  auto* pill = new IvsBackdrop(IvsBackdrop::Kind::pill, bottom_);
  pill->setObjectName(QStringLiteral("image_viewer_pill"));
  auto* row = new QHBoxLayout(pill);
  row->setContentsMargins(6, 4, 6, 4);
  row->setSpacing(4);
  previousButton_ = ivsPillButton(pill, "image_viewer_previous");
  previousButton_->setIcon(ivsIcon(IvsIcon::chevronLeft, ink));
  connect(previousButton_, &QToolButton::clicked, this, &ImageViewerScreen::previousPage);
  zoomOutButton_ = ivsPillButton(pill, "image_viewer_zoom_out");
  zoomOutButton_->setIcon(ivsIcon(IvsIcon::zoomOut, ink));
  connect(zoomOutButton_, &QToolButton::clicked, this, &ImageViewerScreen::zoomOut);
  fitButton_ = ivsPillButton(pill, "image_viewer_fit");
  fitButton_->setIcon(ivsIcon(IvsIcon::fit, ink));
  connect(fitButton_, &QToolButton::clicked, this, &ImageViewerScreen::resetZoom);
  counter_ = new QLabel(pill);
  counter_->setObjectName(QStringLiteral("image_viewer_counter"));
  counter_->setStyleSheet(QStringLiteral("color: %1; background: rgba(128,128,128,40); border-radius: 10px;"
                                         " padding: 3px 10px; font-size: 13px;")
                              .arg(ink.name()));
  zoomInButton_ = ivsPillButton(pill, "image_viewer_zoom_in");
  zoomInButton_->setIcon(ivsIcon(IvsIcon::zoomIn, ink));
  connect(zoomInButton_, &QToolButton::clicked, this, &ImageViewerScreen::zoomIn);
  nextButton_ = ivsPillButton(pill, "image_viewer_next");
  nextButton_->setIcon(ivsIcon(IvsIcon::chevronRight, ink));
  connect(nextButton_, &QToolButton::clicked, this, &ImageViewerScreen::nextPage);
  row->addWidget(previousButton_);
  row->addWidget(zoomOutButton_);
  row->addWidget(fitButton_);
  row->addWidget(counter_);
  row->addWidget(zoomInButton_);
  row->addWidget(nextButton_);
  const bool carousel = isCarousel();
  previousButton_->setVisible(carousel);
  nextButton_->setVisible(carousel);
  counter_->setVisible(carousel);
  fitButton_->setVisible(!carousel);
  column->addWidget(pill, 0, Qt::AlignHCenter);
  if (carousel) {
    filmstrip_ = new ImageFilmstrip(this);
    filmstrip_->setParent(bottom_);
    column->addWidget(filmstrip_);
  }
  hints_ = new QLabel(bottom_);
  hints_->setObjectName(QStringLiteral("image_viewer_hints"));
  hints_->setAlignment(Qt::AlignCenter);
  hints_->setLayoutDirection(layoutDirection());
  hints_->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(ivsMuted().name()));
  column->addWidget(hints_);

  topFade_ = new QGraphicsOpacityEffect(topBar_);
  topFade_->setOpacity(1.0);
  topBar_->setGraphicsEffect(topFade_);
  bottomFade_ = new QGraphicsOpacityEffect(bottom_);
  bottomFade_->setOpacity(1.0);
  bottom_->setGraphicsEffect(bottomFade_);
  topAnimation_ = new QPropertyAnimation(topFade_, "opacity", this);
  bottomAnimation_ = new QPropertyAnimation(bottomFade_, "opacity", this);
  // Fully shown chrome paints straight onto the page: an effect would draw it through a pixmap of
  // its own on every repaint of the image beneath.
  for (QGraphicsOpacityEffect* effect : {topFade_, bottomFade_}) {
    effect->setEnabled(false);
    connect(effect, &QGraphicsOpacityEffect::opacityChanged, effect, [effect](qreal opacity) { effect->setEnabled(opacity < 1.0); });
  }
  for (QPropertyAnimation* animation : {topAnimation_, bottomAnimation_}) animation->setDuration(kIvsFadeMs);
  for (QWidget* watched : {static_cast<QWidget*>(topBar_), bottom_, errorView_}) watched->installEventFilter(this);
}

void ImageViewerScreen::retranslate() {
  setAccessibleName(AppLocalizations::playerImageInformation());
  closeButton_->setToolTip(AppLocalizations::commonClose());
  resetButton_->setToolTip(AppLocalizations::playerResetZoom());
  infoButton_->setToolTip(AppLocalizations::playerImageInfo());
  previousButton_->setToolTip(AppLocalizations::playerPrevious());
  zoomOutButton_->setToolTip(AppLocalizations::playerZoomOut());
  fitButton_->setToolTip(AppLocalizations::playerFitToScreen());
  zoomInButton_->setToolTip(AppLocalizations::playerZoomIn());
  nextButton_->setToolTip(AppLocalizations::playerNext());
  for (QToolButton* button : {closeButton_, resetButton_, infoButton_, previousButton_, zoomOutButton_, fitButton_,
                              zoomInButton_, nextButton_})
    button->setAccessibleName(button->toolTip());
  hints_->setText(isCarousel() ? AppLocalizations::playerImageHintsCarousel() : AppLocalizations::playerImageHintsSingle());
  errorText_->setText(AppLocalizations::playerImageLoadFailed());
  errorShowInFolder_->setText(AppLocalizations::libraryExplorerShowInFolder());
}

void ImageViewerScreen::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  // The hints read in the language's direction; the controls beside them stay left to right.
  if (event->type() == QEvent::LayoutDirectionChange) hints_->setLayoutDirection(layoutDirection());
  QWidget::changeEvent(event);
}

void ImageViewerScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setFocus(Qt::OtherFocusReason);
  if (started_) return;
  started_ = true;
  startHideTimer();
}

void ImageViewerScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutChrome();
}

void ImageViewerScreen::layoutChrome() {
  canvas_->setGeometry(rect());
  {
    const QMutexLocker hold(&fitTarget_->mutex);
    fitTarget_->page = canvas_->pageRect().size().toSize();
    fitTarget_->dpr = devicePixelRatioF();
  }
  errorView_->setGeometry(canvas_->pageRect().toRect());
  topBar_->setGeometry(0, 0, width(), kIvsTopBarHeight);
  const int tall = bottom_->sizeHint().height();
  bottom_->setGeometry(0, height() - tall, width(), tall);
  canvas_->lower();
  errorView_->raise();
  topBar_->raise();
  bottom_->raise();
}

void ImageViewerScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  if (!ivsDark()) {
    p.fillRect(rect(), QColor::fromRgba(roles.surface1));
    return;
  }
  // A faint glow of the brand's colour behind the image, drawn once per size: pages repaint the
  // background under them on every frame of a slide.
  const qreal dpr = devicePixelRatioF();
  const QColor base = QColor::fromRgba(roles.background);
  const QColor brand = QColor::fromRgba(roles.brand);
  if (backdrop_.size() != size() * dpr || backdrop_.devicePixelRatio() != dpr || backdropBase_ != base || backdropBrand_ != brand) {
    backdrop_ = QImage(size() * dpr, QImage::Format_RGB32);
    backdrop_.setDevicePixelRatio(dpr);
    backdropBase_ = base;
    backdropBrand_ = brand;
    QPainter paint(&backdrop_);
    paint.fillRect(rect(), base);
    QColor glow = brand;
    glow.setAlpha(38);
    QRadialGradient halo(QPointF(width() / 2.0, height() / 2.0), std::max(width(), height()) * 0.6);
    halo.setColorAt(0, glow);
    glow.setAlpha(0);
    halo.setColorAt(1, glow);
    paint.fillRect(rect(), halo);
  }
  p.drawImage(QPointF(0, 0), backdrop_);
}

bool ImageViewerScreen::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseMove || event->type() == QEvent::HoverMove) showChrome();
  if (watched == errorView_ && event->type() == QEvent::MouseButtonRelease) toggleChrome();
  return QWidget::eventFilter(watched, event);
}

void ImageViewerScreen::keyPressEvent(QKeyEvent* event) {
  if (event->isAutoRepeat()) {
    event->ignore();
    return;
  }
  showChrome();
  switch (imageViewerKeyAction(event->key(), isCarousel(), index_, int(images_.size()))) {
    case ImageViewerKeyAction::previous: previousPage(); break;
    case ImageViewerKeyAction::next: nextPage(); break;
    case ImageViewerKeyAction::close: close(); break;
    case ImageViewerKeyAction::zoomIn: zoomIn(); break;
    case ImageViewerKeyAction::zoomOut: zoomOut(); break;
    case ImageViewerKeyAction::resetZoom: resetZoom(); break;
    case ImageViewerKeyAction::ignored: event->ignore(); return;
  }
  event->accept();
}

// ---- pages ----

void ImageViewerScreen::goToPage(int index) {
  if (index < 0 || index >= images_.size() || index == index_) return;
  const qreal dpr = canvas_->devicePixelRatioF();
  canvas_->slide(currentImage().isNull() ? QImage() : currentFitted(canvas_->pageRect().size().toSize(), dpr),
                 index > index_ ? 1 : -1);
  index_ = index;
  transform_ = QTransform();
  if (filmstrip_) filmstrip_->scrollToIndex(index);
  showChrome();
  refreshPage();
  decodeAround(index);
  Q_EMIT pageChanged(index);
}

void ImageViewerScreen::refreshPage() {
  const downloads::DownloadEntity& record = currentDownload();
  title_->setText(record.filename);
  counter_->setText(QString::number(index_ + 1) + QStringLiteral(" / ") + QString::number(images_.size()));
  previousButton_->setEnabled(index_ > 0);
  nextButton_->setEnabled(index_ < images_.size() - 1);
  const auto found = decoded_.find(index_);
  errorView_->setVisible(found != decoded_.end() && found->second.failed);
  errorName_->setText(record.filename);
  canvas_->update();
  if (filmstrip_) filmstrip_->update();
}

QString ImageViewerScreen::pathOf(const downloads::DownloadEntity& record) const {
  return imageFilePath(record).value_or(QString());
}

QSize ImageViewerScreen::decodeBound() const {
  if (!deps_.decodeBound.isEmpty()) return deps_.decodeBound;
  const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!shown) return QSize(1920, 1080);
  return shown->size() * shown->devicePixelRatio();
}

void ImageViewerScreen::decodeAround(int index) {
  // Only the page shown and its neighbours stay decoded.
  for (auto it = decoded_.begin(); it != decoded_.end();) {
    it = std::abs(it->first - index) > 1 ? decoded_.erase(it) : std::next(it);
  }
  const QSize bound = decodeBound();
  for (const int wanted : {index, index + 1, index - 1}) {
    if (wanted < 0 || wanted >= images_.size() || decoded_.count(wanted) || decoding_.count(wanted)) continue;
    const int generation = ++generation_;
    decoding_[wanted] = generation;
    auto* watcher = new QFutureWatcher<std::pair<DecodedImage, QImage>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, wanted, generation] {
      const auto [decoded, fitted] = watcher->result();
      watcher->deleteLater();
      decodeFinished(wanted, generation, decoded, fitted);
    });
    watcher->setFuture(QtConcurrent::run([file = pathOf(images_[wanted]), bound, target = fitTarget_] {
            DecodedImage decoded = decodeImageFile(file, bound);
      QSize page;
      qreal dpr = 1;
      {
        const QMutexLocker hold(&target->mutex);
        page = target->page;
        dpr = target->dpr;
      }
      QImage fitted = ivsFittedImage(decoded.image, page, dpr);
      return std::pair{std::move(decoded), std::move(fitted)};
    }));
  }
}

void ImageViewerScreen::decodeFinished(int index, int generation, const DecodedImage& decoded, const QImage& fitted) {
  const auto asked = decoding_.find(index);
  if (asked == decoding_.end() || asked->second != generation) return;
  decoding_.erase(asked);
  // A page the user has paged away from meanwhile is not kept.
  if (std::abs(index - index_) > 1) return;
  Page page;
  page.failed = decoded.outcome != DecodedImage::Outcome::decoded;
  page.image = decoded.image;
  page.fitted = fitted;
  decoded_[index] = std::move(page);
  if (index == index_) refreshPage();
  Q_EMIT pageSettled(index);
}

QImage ImageViewerScreen::currentImage() const {
  const auto found = decoded_.find(index_);
  return found == decoded_.end() ? QImage() : found->second.image;
}

QImage ImageViewerScreen::currentFitted(QSize page, qreal dpr) {
  const auto found = decoded_.find(index_);
  if (found == decoded_.end() || found->second.image.isNull()) return {};
  Page& shown = found->second;
  if (shown.fitted.isNull() || shown.fitted.devicePixelRatio() != dpr ||
      shown.fitted.size() != ivsFittedPixels(shown.image.size(), QSizeF(page), dpr))
    shown.fitted = ivsFittedImage(shown.image, page, dpr);
  return shown.fitted;
}

bool ImageViewerScreen::currentDecoding() const { return !decoded_.count(index_); }

bool ImageViewerScreen::pageSliding() const { return canvas_->sliding(); }

bool ImageViewerScreen::showsErrorView() const { return !errorView_->isHidden(); }

int ImageViewerScreen::filmstripOffset() const { return filmstrip_ ? filmstrip_->offset() : 0; }

// ---- zoom ----

double ImageViewerScreen::viewScale() const {
  return std::max(std::hypot(transform_.m11(), transform_.m12()), std::hypot(transform_.m21(), transform_.m22()));
}

void ImageViewerScreen::zoomIn() {
  const double scale = zoomedInScale(viewScale());
  setViewTransform(QTransform::fromScale(scale, scale));
}

void ImageViewerScreen::zoomOut() {
  const double scale = zoomedOutScale(viewScale());
  setViewTransform(QTransform::fromScale(scale, scale));
}

void ImageViewerScreen::resetZoom() { setViewTransform(QTransform()); }

void ImageViewerScreen::setViewTransform(const QTransform& transform) {
  transform_ = transform;
  canvas_->update();
}

// ---- chrome ----

void ImageViewerScreen::startHideTimer() { hideTimer_->start(); }

void ImageViewerScreen::showChrome() {
  if (!chromeVisible_) setChromeVisible(true);
  startHideTimer();
}

void ImageViewerScreen::toggleChrome() {
  if (chromeVisible_) {
    hideTimer_->stop();
    setChromeVisible(false);
  } else {
    showChrome();
  }
}

void ImageViewerScreen::setChromeVisible(bool visible) {
  if (chromeVisible_ == visible) return;
  chromeVisible_ = visible;
  for (QWidget* part : {topBar_, bottom_}) part->setAttribute(Qt::WA_TransparentForMouseEvents, !visible);
  const double target = visible ? 1.0 : 0.0;
  const bool animate = theme::Appearance::current().animations && isVisible();
  for (auto [animation, effect] : {std::pair{topAnimation_, topFade_}, std::pair{bottomAnimation_, bottomFade_}}) {
    animation->stop();
    if (!animate) {
      effect->setOpacity(target);
      continue;
    }
    animation->setStartValue(effect->opacity());
    animation->setEndValue(target);
    animation->start();
  }
  // Hidden chrome keeps no keyboard focus: keys go to the viewer.
  if (!visible && (topBar_->isAncestorOf(focusWidget()) || bottom_->isAncestorOf(focusWidget()))) setFocus();
}

// ---- actions ----

void ImageViewerScreen::close() {
  hideTimer_->stop();
  if (navigation::PageLayer* layer = navigation::PageLayer::of(this)) layer->leave(this);
}

void ImageViewerScreen::showImageInfo() {
  if (infoDialog_) infoDialog_->close();
  auto* dialog = new IvsInfoDialog(currentDownload(), index_, int(images_.size()), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  infoDialog_ = dialog;
  dialog->open();
}

QCoro::Task<void> ImageViewerScreen::showInFolder(downloads::DownloadEntity record) {
  QPointer<ImageViewerScreen> self(this);
  const QString folder = record.savePath;
  QString failure;
  QString readable;
  try {
    const std::optional<QString> path = imageFilePath(record);
    core::Result<core::ProcessResult> shown = core::Result<core::ProcessResult>::success({});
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
      readable = output.isEmpty() ? QStringLiteral("Process exited with code %1").arg(result.exitCode) : output;
      failure = QStringLiteral("file-manager ") + folder + QStringLiteral(": ") + readable;
    }
  } catch (const std::exception& error) {
    failure = readable = QString::fromUtf8(error.what());
  }
  if (failure.isEmpty()) co_return;
  core::appLogger.error(QStringLiteral("Image viewer could not show the file location"), core::LoggedError(failure));
  if (!self) co_return;
  const QString text = AppLocalizations::downloadsFailedToOpenLocation(readable);
  if (deps_.showError) {
    deps_.showError(this, text);
  } else {
    controls::AppSnackBar::error(this, text);
  }
}

}  // namespace app::player
