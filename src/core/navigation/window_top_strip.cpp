/*
 * Builds the strip along the top of the window, with a brand slot, a drag region, an optional
 * messages button and a bottom rule, plus frames that wrap a child widget. relayout places the
 * strip's parts by hand and runs again on resize, show, palette, language and direction events; an
 * event filter adds resizes of the top-level window. A double click on the drag region calls
 * toggleMaximize, which stays busy until a resize has been seen and the double-click time has
 * passed, or a second is over.
 */
#include "core/navigation/window_top_strip.h"

#include "core/config/brand_config.h"
#include "core/constants/app_assets.h"
#include "core/navigation/nav_rail_palette.h"
#include "core/theme/app_colors.h"
#include "core/theme/app_radius.h"
#include "core/theme/app_typography.h"

#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace app::navigation {

using core::Brand;

namespace {

constexpr int kStripBrandStartInset = 78;
// Gap between the messages button and the outer end of the drag area, measured from its right edge
// in left-to-right and from its left edge in right-to-left.
constexpr int kStripMessagesEndLtr = 8;
constexpr int kStripMessagesEndRtl = 86;

theme::Brightness stripBrightness() { return theme::Appearance::current().brightness; }

// A plain area of one colour that takes no input.
class StripFill final : public QWidget {
 public:
  StripFill(const QString& key, QWidget* parent) : QWidget(parent) {
    setObjectName(key);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setColour(const QColor& colour) {
    colour_ = colour;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), colour_);
  }

 private:
  QColor colour_;
};

// The brand slot: the rail chrome's colour (Pelmor) and a rule on the side facing the content.
class StripBrandSlot final : public QWidget {
 public:
  StripBrandSlot(Brand brand, QWidget* parent) : QWidget(parent), brand_(brand) {
    setObjectName(QStringLiteral("window-strip-brand"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Without a chrome colour only the rule is painted and whatever lies behind the slot shows
    // through.
    if (const auto chrome = theme::AppColors::palette(brand_).railChrome) p.fillRect(rect(), QColor::fromRgba(*chrome));
    const QColor rule = NavRailPalette::of(brand_).rule;
    const bool rtl = QApplication::layoutDirection() == Qt::RightToLeft;
    // The slot sits at the start side, so its edge towards the content is the right one in
    // left-to-right and the left one in right-to-left.
    p.fillRect(QRect(rtl ? 0 : width() - 1, 0, 1, height()), rule);
  }

 private:
  Brand brand_;
};

// Hands a drag to the window manager and reports double clicks; plain arrow cursor.
class StripDragRegion final : public QWidget {
 public:
  StripDragRegion(std::function<void()> onDoubleClick, QWidget* parent)
      : QWidget(parent), onDoubleClick_(std::move(onDoubleClick)) {
    setObjectName(QStringLiteral("window-strip-drag-region"));
    setCursor(Qt::ArrowCursor);
  }

 protected:
  // A press only records its position. The move starts once the pointer has travelled the drag
  // distance, so a click or double click with a slight jitter does not move the window.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) {
      pressed_ = true;
      pressAt_ = event->position().toPoint();
    }
    QWidget::mousePressEvent(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (pressed_ && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
      // Cleared first, because the window manager takes over the pointer and the release may not
      // arrive here.
      pressed_ = false;
      // The handle is null as long as the window has no native counterpart.
      if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
    }
    QWidget::mouseMoveEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    pressed_ = false;
    QWidget::mouseReleaseEvent(event);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    // Moving on with the button still held after a double click must not start a drag.
    pressed_ = false;
    if (event->button() == Qt::LeftButton && onDoubleClick_) onDoubleClick_();
  }

 private:
  std::function<void()> onDoubleClick_;
  bool pressed_ = false;
  QPoint pressAt_;
};

}  // namespace

// ---- StripBrand ----

StripBrand::StripBrand(Brand brand, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), brand_(brand) {
  setObjectName(QStringLiteral("window-strip-brand-block"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
  auto* row = new QHBoxLayout(this);
  row->setSpacing(4);
  logo_ = new QLabel(this);
  logo_->setObjectName(QStringLiteral("window-strip-brand-logo"));
  logo_->setFixedSize(24, 24);
  // Both labels let the mouse through, so a click on them reaches the button.
  logo_->setAttribute(Qt::WA_TransparentForMouseEvents);
  wordmark_ = new QLabel(this);
  wordmark_->setObjectName(QStringLiteral("rail_brand_wordmark"));
  wordmark_->setTextFormat(Qt::PlainText);
  wordmark_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The text's own width is ignored by the layout, so a long name cannot widen the block; refresh
  // chooses a font that fits instead.
  wordmark_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(logo_);
  row->addWidget(wordmark_, 1);
  // Needs the layout and both labels, so it comes last.
  refresh();
}

// Recomputes what depends on direction, theme, pixel ratio and width. The application's direction
// is read because the strip fixes its own to left-to-right, which its children inherit.
void StripBrand::refresh() {
  const bool rtl = QApplication::layoutDirection() == Qt::RightToLeft;
  layout()->setContentsMargins(rtl ? 4 : kStripBrandStartInset, 4, rtl ? kStripBrandStartInset : 4, 4);
  const int radius = theme::AppRadius::card(brand_);
  const qreal ratio = devicePixelRatioF();
  // Allocated in device pixels but painted in logical ones: at a ratio of 2 it is 48 by 48, while
  // the drawing below still uses 24.
  QPixmap clipped(QSize(24, 24) * ratio);
  clipped.setDevicePixelRatio(ratio);
  clipped.fill(Qt::transparent);
  const QPixmap logo(core::AppAssets::logo(core::BrandConfig::resolve(brand_)));
  // A logo that cannot be loaded leaves a transparent square, so the wordmark keeps its place.
  if (!logo.isNull()) {
    QPainter p(&clipped);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    // Capped at 12, half the side, where the rounded square becomes a circle.
    clip.addRoundedRect(QRectF(0, 0, 24, 24), qMin(radius, 12), qMin(radius, 12));
    p.setClipPath(clip);
    p.drawPixmap(QRectF(0, 0, 24, 24), logo, QRectF(logo.rect()));
  }
  logo_->setPixmap(clipped);
  const QString name = core::BrandConfig::resolve(brand_).displayName();
  setAccessibleName(name);
  const theme::Appearance now = theme::Appearance::current();
  const QColor ink = QColor::fromRgba(theme::AppColors::colorScheme(now.brightness, brand_).onSurface);
  wordmark_->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name()));
  wordmark_->setText(name);
  // Scaled down to fit its line.
  const int available = qMax(1, width() - kStripBrandStartInset - 4 - 24 - 4);
  int size = 16;
  QFont font = theme::AppTypography::font({700, size, 1.2, true});
  // Goes down one step at a time from 16 and stops at 8, even if the name is still too wide there.
  while (size > 8 && QFontMetrics(font).horizontalAdvance(name) > available) {
    font = theme::AppTypography::font({700, --size, 1.2, true});
  }
  wordmark_->setFont(font);
}

void StripBrand::paintEvent(QPaintEvent*) {
  if (!underMouse()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor hover = QColor::fromRgba(theme::AppColors::roles().surface3);
  hover.setAlphaF(0.5);
  const int radius = theme::AppRadius::card(brand_);
  QPainterPath shape;
  const QMargins margins = layout()->contentsMargins();
  // The highlight reaches 4 pixels beyond the content at both sides: in left-to-right the margins
  // 78 and 4 become 74 and 0.
  shape.addRoundedRect(QRectF(rect().marginsRemoved(QMargins(margins.left() - 4, 2, margins.right() - 4, 2))), radius,
                       radius);
  p.fillPath(shape, hover);
}

void StripBrand::keyPressEvent(QKeyEvent* event) {
  // QAbstractButton does not click on Return or Enter by itself; click() sends them down the same
  // path as the mouse.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void StripBrand::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange ||
      event->type() == QEvent::LayoutDirectionChange) {
    refresh();
  }
}

// ---- WindowTopStrip ----

WindowTopStrip::WindowTopStrip(Brand brand, std::function<void()> onBrandTap, bool showBrandSlot,
                               std::optional<QColor> background, QWidget* parent)
    : QWidget(parent),
      brand_(brand),
      onBrandTap_(std::move(onBrandTap)),
      showBrandSlot_(showBrandSlot),
      background_(std::move(background)) {
  setObjectName(QStringLiteral("window-top-strip"));
  setFixedHeight(kWindowTopStripHeight);
  // Placed by hand: the row runs left to right whatever the text direction.
  setLayoutDirection(Qt::LeftToRight);
  // Siblings stack in the order they are created, so the fill lies below the drag region and the
  // brand slot.
  auto* fill = new StripFill(QStringLiteral("window-strip-background"), this);
  backgroundFill_ = fill;
  drag_ = new StripDragRegion([this] { toggleMaximize(); }, this);
  brandSlot_ = new StripBrandSlot(brand, this);
  // Only this brand gets a logo and wordmark. The block is a child of the slot and so is hidden
  // with it.
  if (brand == Brand::dorvick) {
    brand_block_ = new StripBrand(brand, [this] {
      if (onBrandTap_) onBrandTap_();
    }, brandSlot_);
  }
  // Created last: relayout does nothing while bottomRule_ is null, and the setters above can
  // already trigger it through changeEvent.
  auto* rule = new StripFill(QStringLiteral("window-strip-bottom-rule"), this);
  bottomRule_ = rule;
  setBackground(background_);
  relayout();
}

WindowTopStrip::~WindowTopStrip() = default;

void WindowTopStrip::setBackground(std::optional<QColor> background) {
  background_ = std::move(background);
  backgroundFill_->setVisible(background_.has_value());
  // The cast holds because the constructor stores a StripFill in backgroundFill_. Without a colour
  // the fill is hidden and keeps its last one.
  if (background_) static_cast<StripFill*>(backgroundFill_)->setColour(*background_);
}

// The strip becomes the button's parent and so its owner. A button that is replaced, or removed by
// passing null, is deleted.
void WindowTopStrip::setMessagesButton(QWidget* button) {
  // Without this check, passing the current button again would delete it.
  if (messages_ == button) return;
  // Deferred deletion, so the button may be replaced from within one of its own handlers.
  if (messages_) messages_->deleteLater();
  messages_ = button;
  if (button != nullptr) {
    button->setParent(this);
    button->show();
    button->raise();
  }
  relayout();
}

// Depends on the width of the top-level window, not of the strip, which is why that window's
// resizes are watched. A window exactly kRailExpandedMinWindowWidth wide already counts as
// expanded.
int WindowTopStrip::brandSlotWidth() const {
  if (!showBrandSlot_) return 0;
  const QWidget* top = window();
  const int windowWidth = top == this ? width() : top->width();
  return windowWidth >= kRailExpandedMinWindowWidth ? kRailExpandedWidth : kRailCollapsedWidth;
}

void WindowTopStrip::relayout() {
  if (bottomRule_ == nullptr) return;  // still being built
  const bool rtl = QApplication::layoutDirection() == Qt::RightToLeft;
  const int slot = brandSlotWidth();
  const int h = height();
  backgroundFill_->setGeometry(rect());
  brandSlot_->setVisible(slot > 0);
  // The drag region gets what the slot leaves: with a width of 1000 and a slot of 200 it runs from
  // 200 to 1000 in left-to-right and from 0 to 800 in right-to-left.
  int dragLeft = 0;
  int dragRight = width();
  if (slot > 0) {
    if (rtl) {
      brandSlot_->setGeometry(width() - slot, 0, slot, h);
      dragRight = width() - slot;
    } else {
      brandSlot_->setGeometry(0, 0, slot, h);
      dragLeft = slot;
    }
  }
  if (brand_block_) {
    // Shown only when the slot is as wide as the expanded rail.
    brand_block_->setVisible(slot == kRailExpandedWidth);
    // Relative to the slot, its parent, hence the zero origin on either side.
    brand_block_->setGeometry(0, 0, slot, h);
    // After the geometry, because refresh fits the name to the current width.
    brand_block_->refresh();
  }
  drag_->setGeometry(dragLeft, 0, qMax(0, dragRight - dragLeft), h);
  if (messages_) {
    const QSize size = messages_->sizeHint().boundedTo(QSize(qMax(0, dragRight - dragLeft), h));
    // For a drag area from 200 to 1000 and a button 40 wide, x is 1000 - 8 - 40 = 952. In
    // right-to-left, with the area starting at 0, x is 86.
    const int x = rtl ? dragLeft + kStripMessagesEndRtl : dragRight - kStripMessagesEndLtr - size.width();
    messages_->setGeometry(x, (h - size.height()) / 2, size.width(), size.height());
    messages_->raise();
  }
  // The colour is fetched again here, so a palette change reaches the rule through relayout.
  static_cast<StripFill*>(bottomRule_)->setColour(NavRailPalette::of(brand_).rule);
  bottomRule_->setGeometry(0, h - 1, width(), 1);
  // Raised after the messages button, so the rule stays visible across the full width.
  bottomRule_->raise();
  brandSlot_->update();
}

bool WindowTopStrip::toggleMaximize() {
  // Returning false tells the caller that nothing was toggled.
  if (busy_) return false;
  QWidget* top = window();
  busy_ = true;
  ++toggles_;
  // Each timer remembers its toggle's number, so one left over from an earlier toggle cannot end a
  // later one.
  const int generation = ++toggleGeneration_;
  const bool wasMaximized = top->isMaximized();
  expectMaximized_ = !wasMaximized;
  if (wasMaximized) top->showNormal();
  else top->showMaximized();
  // Set at once, since eventFilter ignores state changes while the toggle is busy.
  if (maximized_ != !wasMaximized) {
    maximized_ = !wasMaximized;
    update();
  }
  // Busy until the window manager has resized the window and a double click's time has passed,
  // so that the clicks of one quick gesture toggle once; a manager that never answers frees the
  // toggle after a second.
  sizeBeforeToggle_ = top->size();
  resizedSinceToggle_ = false;
  toggleClock_.start();
  // Covers a resize that came within the double-click time. If it has not come yet, this does
  // nothing and the resize handlers finish the toggle later.
  QTimer::singleShot(QApplication::doubleClickInterval(), this, [this, generation] {
    if (generation == toggleGeneration_ && resizedSinceToggle_) finishToggle();
  });
  QTimer::singleShot(1000, this, [this, generation] {
    if (generation == toggleGeneration_) finishToggle();
  });
  return true;
}

void WindowTopStrip::finishToggle() { busy_ = false; }

// Left empty because the fill, the slot and the rule are child widgets that paint themselves.
void WindowTopStrip::paintEvent(QPaintEvent*) {}

void WindowTopStrip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
  // A strip that is its own window sees the manager's resize here.
  if (window() == this && busy_ && size() != sizeBeforeToggle_) {
    resizedSinceToggle_ = true;
    // An earlier resize is only noted and the timer ends the toggle; a later one has to end it
    // here, as that timer has already fired.
    if (toggleClock_.elapsed() >= QApplication::doubleClickInterval()) finishToggle();
  }
}

void WindowTopStrip::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange ||
      event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::LanguageChange) {
    relayout();
    update();
  }
}

void WindowTopStrip::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QWidget* top = window();
  // The strip may have moved to another top-level window since it was last shown, so the filter
  // moves along with it.
  if (top != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top;
    // A strip that is its own window gets its resizes in resizeEvent and needs no filter.
    if (top != this) top->installEventFilter(this);
  }
  relayout();
}

bool WindowTopStrip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_) {
    if (event->type() == QEvent::Resize) {
      relayout();
      if (busy_ && watchedWindow_->size() != sizeBeforeToggle_) {
        resizedSinceToggle_ = true;
        if (toggleClock_.elapsed() >= QApplication::doubleClickInterval()) finishToggle();
      }
    } else if (event->type() == QEvent::WindowStateChange && !busy_) {
      // Takes over changes made outside toggleMaximize, such as by the window manager. While busy,
      // the value set by the toggle stands.
      maximized_ = watchedWindow_->isMaximized();
    }
  }
  // The event is only observed, so the base class decides and the window still handles it.
  return QWidget::eventFilter(watched, event);
}

// ---- AppWindowFrame ----

namespace {

class WindowFrameBorder final : public QWidget {
 public:
  explicit WindowFrameBorder(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("app-window-frame-border"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor colour = QColor::fromRgba(theme::AppColors::roles().border);
    if (stripBrightness() == theme::Brightness::light) colour.setAlphaF(0.32);
    p.setPen(QPen(colour, 1));
    // Inset by half a pixel so the one-pixel pen stays inside: a width of 100 is stroked from 0.5
    // to 99.5, where the full rectangle would lose half the line at the edges.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
};

}  // namespace

AppWindowFrame::AppWindowFrame(QWidget* child, bool border, QWidget* parent) : QWidget(parent), child_(child) {
  setObjectName(QStringLiteral("app-window-frame"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  // Adding the child to the layout also makes the frame its parent and owner.
  if (child != nullptr) box->addWidget(child);
  if (border) {
    // The overlay is kept out of the frame's layout, which would otherwise place it below the
    // child and not over it. It lets the mouse through to the child.
    auto* ignore = new QWidget(this);
    ignore->setObjectName(QStringLiteral("app-window-frame-ignore-pointer"));
    ignore->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* inner = new QVBoxLayout(ignore);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(new WindowFrameBorder(ignore));
    border_ = ignore;
    border_->raise();
  }
}

void AppWindowFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (border_ != nullptr) {
    // No layout manages the overlay, so it has to follow the frame's size here.
    border_->setGeometry(rect());
    border_->raise();
  }
}

// Stores the flags and fills itself with the child, which it then owns; a null child leaves the
// frame empty.
WindowCaptionFrame::WindowCaptionFrame(QWidget* child, Flags flags, QWidget* parent)
    : QWidget(parent), flags_(flags) {
  setObjectName(QStringLiteral("window-caption-frame"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  if (child != nullptr) box->addWidget(child);
}

}  // namespace app::navigation
