/*
 * Draws a slider with two thumbs that pick a start and an end between zero and a maximum. The
 * slider takes the mouse, chooses the nearer thumb and gives it the focus; the focused thumb takes
 * the keys. Mouse, keys and assistive tools all end in `moveThumb`, which snaps the value, keeps
 * the start at or before the end and emits `valuesChanged`. The owner's calls, `setRange` and
 * `setValues`, change the same fields without that signal. Each thumb is a child widget that
 * paints itself, while the slider paints the track and the value bubble.
 */
#include "features/download_views/public/options/range_slider.h"

#include "widgets/controls/focus_rings.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_colors.h"

#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAccessibleWidget>

#include <algorithm>
#include <cmath>

namespace app::download_views {
namespace {

constexpr int kRangeThumb = 20;
// The track starts half a thumb plus 2 px from the edge, so a thumb centred on either end stays
// inside the widget: at 12 its left edge is at 2.
constexpr int kRangeInset = kRangeThumb / 2 + 2;

class RangeThumbAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit RangeThumbAccessible(RangeSliderThumb* thumb) : QAccessibleWidget(thumb, QAccessible::Slider) {}

  RangeSliderThumb* thumb() const { return static_cast<RangeSliderThumb*>(widget()); }

  // The value interface is a second base class, so its pointer must come from this cast; a pointer
  // to the whole object would be read at the wrong address.
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return thumb()->valueText();
    return QAccessibleWidget::text(t);
  }

  QVariant currentValue() const override { return thumb()->value(); }
  // Goes through `moveThumb`, so a value set by an assistive tool is snapped, stopped at the other
  // thumb and announced like a drag.
  void setCurrentValue(const QVariant& value) override { thumb()->slider()->moveThumb(thumb()->isStart(), value.toDouble()); }
  QVariant maximumValue() const override { return thumb()->slider()->maximum(); }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return thumb()->slider()->step(); }
};

// Qt asks the factory about other objects too; null leaves those to the other factories.
QAccessibleInterface* rangeThumbAccessibleFactory(const QString&, QObject* object) {
  if (auto* thumb = qobject_cast<RangeSliderThumb*>(object)) return new RangeThumbAccessible(thumb);
  return nullptr;
}

void rangeInstallAccessibleFactory() {
  // The static's initializer runs once, however many sliders are built.
  static const bool installed = [] {
    QAccessible::installFactory(rangeThumbAccessibleFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace

RangeSlider::RangeSlider(QWidget* parent) : QWidget(parent) {
  // Before the thumbs exist, since Qt keeps the first accessible interface it makes for an object.
  rangeInstallAccessibleFactory();
  setObjectName(QStringLiteral("range-slider"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Start before end: the creation order is also the Tab order, and it puts the end thumb on top
  // where the two overlap.
  startThumb_ = new RangeSliderThumb(this, true);
  endThumb_ = new RangeSliderThumb(this, false);
}

// An infinite, NaN or negative maximum becomes 0, which disables the slider; at least one division
// keeps `step` from dividing by zero. The old values are then clamped again: 20 to 90 under a new
// maximum of 40 becomes 20 to 40.
void RangeSlider::setRange(double maximum, int divisions) {
  maximum_ = std::isfinite(maximum) ? std::max(0.0, maximum) : 0.0;
  divisions_ = std::max(1, divisions);
  setEnabled(maximum_ > 0);
  setValues(start_, end_);
}

double RangeSlider::step() const { return maximum_ > 0 ? maximum_ / divisions_ : 0; }

// Emits nothing, so the owner can write its state back from a `valuesChanged` handler without a
// loop. Values are clamped but not snapped: with a step of 10, 33 stays 33.
void RangeSlider::setValues(double start, double end) {
  start_ = std::clamp(start, 0.0, maximum_);
  end_ = std::clamp(end, 0.0, maximum_);
  placeThumbs();
  update();
}

void RangeSlider::setValueTexts(const QString& start, const QString& end) {
  startText_ = start;
  endText_ = end;
  update();
}

void RangeSlider::setThumbNames(const QString& start, const QString& end) {
  startThumb_->setAccessibleName(start);
  endThumb_->setAccessibleName(end);
}

void RangeSlider::moveThumb(bool startThumb, double value) {
  // Without a range the step is 0, so this also guards the division below.
  if (maximum_ <= 0 || !std::isfinite(value)) return;
  const double s = step();
  // To the nearest step: with a maximum of 100 and 40 divisions the step is 2.5, and 33 becomes 13
  // steps, 32.5.
  double snapped = std::clamp(std::round(value / s) * s, 0.0, maximum_);
  if (startThumb) {
    // The thumb stops at the other one, even off the grid: with the end at 33 and a step of 10, a
    // start moved to 38 snaps to 40 and then lands on 33.
    snapped = std::min(snapped, end_);
    // A drag within one step changes nothing and so sends no signal.
    if (snapped == start_) return;
    start_ = snapped;
  } else {
    snapped = std::max(snapped, start_);
    if (snapped == end_) return;
    end_ = snapped;
  }
  placeThumbs();
  update();
  if (QAccessible::isActive()) {
    QAccessibleValueChangeEvent event(startThumb ? startThumb_ : endThumb_, snapped);
    QAccessible::updateAccessibility(&event);
  }
  // Last, when the fields and thumbs already agree, because a handler may call back into the
  // slider.
  Q_EMIT valuesChanged(start_, end_);
}

// The inverse of `xFor`. In a widget 224 px wide the span is 200, so x = 62 is a quarter of the
// way: 25 of 100, or 75 in a right-to-left layout. Positions beyond the track give its ends.
double RangeSlider::valueAt(int x) const {
  const int span = std::max(1, width() - 2 * kRangeInset);
  double fraction = static_cast<double>(x - kRangeInset) / span;
  if (isRightToLeft()) fraction = 1.0 - fraction;
  return std::clamp(fraction, 0.0, 1.0) * maximum_;
}

int RangeSlider::xFor(double value) const {
  const int span = std::max(1, width() - 2 * kRangeInset);
  double fraction = maximum_ > 0 ? value / maximum_ : 0;
  if (isRightToLeft()) fraction = 1.0 - fraction;
  return kRangeInset + static_cast<int>(std::lround(fraction * span));
}

void RangeSlider::placeThumbs() {
  // Puts the thumb's centre 14 px above the bottom, the same height `paintEvent` uses for the
  // track; change both together. The space above is for the bubble.
  const int y = height() - kRangeThumb - 4;
  startThumb_->setGeometry(xFor(start_) - kRangeThumb / 2, y, kRangeThumb, kRangeThumb);
  endThumb_->setGeometry(xFor(end_) - kRangeThumb / 2, y, kRangeThumb, kRangeThumb);
}

void RangeSlider::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeThumbs();
}

void RangeSlider::setTone(std::optional<QColor> tone) {
  if (tone == tone_) return;
  tone_ = tone;
  update();
  startThumb_->update();
  endThumb_->update();
}

QColor RangeSlider::tone() const { return tone_.value_or(QColor::fromRgba(theme::AppColors::roles().accent)); }

void RangeSlider::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A change of direction mirrors the positions without a resize, so the thumbs have to be moved
  // here.
  if (event->type() == QEvent::LayoutDirectionChange) placeThumbs();
}

void RangeSlider::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal y = height() - kRangeThumb / 2.0 - 4;
  const int left = kRangeInset;
  const int right = width() - kRangeInset;
  QColor rest = QColor::fromRgba(roles.textMuted);
  rest.setAlphaF(0.3);
  painter.setPen(QPen(rest, 4, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(left, y), QPointF(right, y));
  if (!isEnabled()) return;
  painter.setPen(QPen(tone(), 4, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(xFor(start_), y), QPointF(xFor(end_), y));
  // The value of the thumb being moved, above it.
  const RangeSliderThumb* active = dragging_ == 0 ? startThumb_ : dragging_ == 1 ? endThumb_ : nullptr;
  // The dragged thumb comes first, then the focused one. As a press also gives focus, the bubble
  // stays after the release.
  if (active == nullptr) active = startThumb_->hasFocus() ? startThumb_ : endThumb_->hasFocus() ? endThumb_ : nullptr;
  if (active != nullptr && !active->valueText().isEmpty()) {
    const QString text = active->valueText();
    const int w = fontMetrics().horizontalAdvance(text) + 12;
    const int cx = active->geometry().center().x();
    // Kept inside the widget: a 50 px bubble over a thumb at 12 starts at 0, not at -13. The inner
    // max keeps the upper bound valid when the text is wider than the slider.
    QRect bubble(std::clamp(cx - w / 2, 0, std::max(0, width() - w)), 0, w, fontMetrics().height() + 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tone());
    painter.drawRoundedRect(bubble, 6, 6);
    painter.setPen(QColor::fromRgba(roles.onAccent));
    painter.drawText(bubble, Qt::AlignCenter, text);
  }
}

void RangeSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || maximum_ <= 0) return QWidget::mousePressEvent(event);
  const int x = event->position().toPoint().x();
  const int ds = std::abs(x - xFor(start_));
  const int de = std::abs(x - xFor(end_));
  // Equal distances (thumbs on top of each other): the side of the press decides.
  const bool pickStart = ds < de || (ds == de && valueAt(x) < start_);
  // 0 is the start thumb, 1 the end thumb and -1 no drag. The choice holds until the release, so a
  // thumb dragged against the other stops there and they don't swap.
  dragging_ = pickStart ? 0 : 1;
  (pickStart ? startThumb_ : endThumb_)->setFocus(Qt::MouseFocusReason);
  moveThumb(pickStart, valueAt(x));
  // `moveThumb` returns early when the value stays the same, but the bubble must still appear.
  update();
}

void RangeSlider::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ < 0) return QWidget::mouseMoveEvent(event);
  moveThumb(dragging_ == 0, valueAt(event->position().toPoint().x()));
}

void RangeSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (dragging_ < 0) return QWidget::mouseReleaseEvent(event);
  dragging_ = -1;
  update();
}

// ---- RangeSliderThumb

RangeSliderThumb::RangeSliderThumb(RangeSlider* slider, bool start) : QWidget(slider), slider_(slider), start_(start) {
  setObjectName(start ? QStringLiteral("range-slider-start") : QStringLiteral("range-slider-end"));
  setFocusPolicy(Qt::StrongFocus);
  setProperty("focusRing", false);
  // Presses fall through to the slider, which picks the thumb by distance and reads positions in
  // its own coordinates.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setCursor(Qt::PointingHandCursor);
  // Whether focus is shown can change while the focus stays put, so the ring needs its own
  // repaint.
  connect(&controls::FocusVisible::instance(), &controls::FocusVisible::changed, this, [this] { update(); });
}

bool RangeSliderThumb::showFocusHighlight() const {
  return hasFocus() && isEnabled() && controls::FocusVisible::instance().value();
}

void RangeSliderThumb::paintEvent(QPaintEvent*) {
  if (!slider_->isEnabled()) return;
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Leaves a margin around the circle for the focus ring.
  const QRectF box = QRectF(rect()).adjusted(3, 3, -3, -3);
  painter.setPen(QPen(QColor::fromRgba(roles.onAccent), 2));
  painter.setBrush(slider_->tone());
  painter.drawEllipse(box);
  if (showFocusHighlight()) {
    controls::paintFocusRing(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), width() / 2.0,
                             controls::FocusRingTheme::current().focus, controls::kStrokeInside);
  }
}

void RangeSliderThumb::keyPressEvent(QKeyEvent* event) {
  const double s = slider_->step();
  const double now = value();
  const bool rtl = isRightToLeft();
  double target = now;
  switch (event->key()) {
    // Left and Right follow the screen, so they swap their effect in a right-to-left layout; Up
    // and Down don't.
    case Qt::Key_Left: target = now + (rtl ? s : -s); break;
    case Qt::Key_Right: target = now + (rtl ? -s : s); break;
    case Qt::Key_Down: target = now - s; break;
    case Qt::Key_Up: target = now + s; break;
    case Qt::Key_PageDown: target = now - 10 * s; break;
    case Qt::Key_PageUp: target = now + 10 * s; break;
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_End: target = slider_->maximum(); break;
    default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
  // The target may be out of range or past the other thumb; `moveThumb` limits it. From 33 with a
  // step of 10, Up aims at 43 and lands on 40.
  slider_->moveThumb(start_, target);
}

void RangeSliderThumb::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
  // The slider paints the bubble of the focused thumb, so it must be redrawn too.
  slider_->update();
}

void RangeSliderThumb::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
  slider_->update();
}

}  // namespace app::download_views
