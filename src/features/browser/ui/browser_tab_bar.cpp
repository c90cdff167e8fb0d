/*
 * Draws the open tabs as chips and turns mouse, wheel, key and tooltip events into requests,
 * without changing the tab list itself. Chip geometry is not stored: chips() derives it from the
 * notifier's state, the widget's size, the layout direction and scroll_, and painting, hit testing
 * and tooltips all read that one result. A click or key emits a switch or close request; when the
 * notifier reports a change, the bar moves focused_ to the active tab, scrolls it into view and
 * repaints.
 */
#include "features/browser/ui/browser_tab_bar.h"

#include "core/l10n/bidi.h"
#include "core/l10n/localization_layer.h"
#include "features/browser/ui/browser_glyphs.h"
#include "features/browser/ui/browser_tab_notifier.h"
#include "widgets/controls/focus_rings.h"
#include "widgets/theme/app_colors.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QToolTip>

#include <utility>

namespace app::browser {
namespace {

// Side of the square that takes clicks for closing; the glyph painted in its middle is 14 px, so
// the target is larger than the mark.
constexpr int kCloseSize = 32;
constexpr int kChipPad = 10;

}  // namespace

BrowserTabBar::BrowserTabBar(core::Brand brand, std::shared_ptr<BrowserTabNotifier> tabs, QWidget* parent)
    : QWidget(parent), tabs_(std::move(tabs)), compact_(core::BrandConfig::resolve(brand).usesCompactBrowserChrome()) {
  setObjectName(QStringLiteral("browser_tab_bar"));
  setMouseTracking(true);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  // The compact height follows fonts above 14 px: a 16 px font gives 36 + 2 = 38.
  setFixedHeight(compact_ ? 36 + qMax(0, fontInfo().pixelSize() - 14) : 40);
  connect(tabs_.get(), &BrowserTabNotifier::changed, this, [this] {
    // An active id missing from the list gives a negative index, which the bound turns into 0. The
    // upper limit cannot drop below 0, since the notifier keeps at least one tab.
    focused_ = qBound(0, tabs_->state().indexOf(tabs_->state().activeTabId), int(tabs_->state().tabs.size()) - 1);
    ensureVisible(focused_);
    update();
  });
}

QSize BrowserTabBar::sizeHint() const { return {600, height()}; }

// In the full layout at 600 px, four tabs get (600 - 8) / 4 = 148 each; ten would get 59, so the
// lower limit of 72 holds and the row scrolls. The 8 is the 4 px margin at both ends.
int BrowserTabBar::chipWidth() const {
  const int count = qMax(1, int(tabs_->state().tabs.size()));
  // The chips shrink to share the strip, gaps included, before any has to scroll out of sight.
  const int low = compact_ ? 88 : 72;
  const int high = compact_ ? 224 : 190;
  const int gaps = compact_ ? 4 * (count - 1) : 0;
  return qBound(low, (width() - 8 - gaps) / count, high);
}

QList<BrowserTabBar::Chip> BrowserTabBar::chips() const {
  QList<Chip> out;
  const int w = chipWidth();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  int x = 4 - scroll_;
  const QString newTab = l10n::translate(QStringLiteral("browser.newTab"));
  for (const BrowserTab& tab : tabs_->state().tabs) {
    Chip chip;
    chip.id = tab.id;
    const QString title = plainBrowserTitle(tab.title).trimmed();
    chip.text = title.isEmpty() ? newTab : title;
    chip.active = tab.id == tabs_->state().activeTabId;
    QRect rect(x, 4, w, height() - 4);
    // x runs in reading order from the leading edge; right-to-left mirrors the finished rectangle,
    // so scroll_ keeps one meaning in both directions.
    if (rtl) rect.moveLeft(width() - x - w);
    chip.rect = rect;
    // Leaves 2 px between the square and the chip's trailing edge. QRect::right() is the last
    // pixel inside: a chip covering 4 to 151 gets a square covering 118 to 149.
    const int closeX = rtl ? rect.left() + 2 : rect.right() - kCloseSize - 1;
    chip.close = QRect(closeX, rect.center().y() - kCloseSize / 2 + 1, kCloseSize, kCloseSize);
    out << chip;
    x += w + (compact_ ? 4 : 0);
  }
  return out;
}

int BrowserTabBar::hitChip(const QPoint& point) const {
  const QList<Chip> all = chips();
  for (int i = 0; i < all.size(); ++i) {
    if (all[i].rect.contains(point)) return i;
  }
  return -1;
}

// Scrolls no further than needed to show the chip. With ten 72 px chips in 400 px, index 9 starts
// at 648, so scroll_ becomes 648 + 72 - 400 + 8 = 328, which is also maxScroll. The final bound
// also pulls the row back after tabs have closed.
void BrowserTabBar::ensureVisible(int index) {
  const int w = chipWidth() + (compact_ ? 4 : 0);
  const int total = int(tabs_->state().tabs.size()) * w + 8;
  const int maxScroll = qMax(0, total - width());
  const int left = index * w;
  if (left - scroll_ < 0) scroll_ = left;
  if (left + w - scroll_ > width() - 8) scroll_ = left + w - width() + 8;
  scroll_ = qBound(0, scroll_, maxScroll);
}

void BrowserTabBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  if (!compact_) {
    p.setPen(QColor::fromRgba(roles.border));
    p.drawLine(0, height() - 1, width(), height() - 1);
  }
  const QList<Chip> all = chips();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  for (int i = 0; i < all.size(); ++i) {
    const Chip& chip = all[i];
    const qreal radius = compact_ ? 8 : 3;
    QPainterPath shape;
    // The half pixels put a 1 px outline on whole pixels. The bottom moves down, not up, so that
    // edge falls outside the widget and the active chip has no line beneath it.
    const QRectF r = QRectF(chip.rect).adjusted(0.5, 0.5, -0.5, 0.5);
    shape.moveTo(r.bottomLeft());
    shape.lineTo(r.left(), r.top() + radius);
    shape.quadTo(r.topLeft(), QPointF(r.left() + radius, r.top()));
    shape.lineTo(r.right() - radius, r.top());
    shape.quadTo(r.topRight(), QPointF(r.right(), r.top() + radius));
    shape.lineTo(r.bottomRight());
    shape.closeSubpath();
    if (chip.active) {
      // The fill also covers the strip's bottom line, which therefore has to be painted before the
      // chips.
      p.setBrush(QColor::fromRgba(roles.surface1));
      p.setPen(compact_ ? Qt::NoPen : QPen(QColor::fromRgba(roles.border), 1));
      p.drawPath(shape);
    } else if (i == hovered_) {
      QColor tint = QColor::fromRgba(roles.text);
      tint.setAlphaF(0.06);
      p.setBrush(tint);
      p.setPen(Qt::NoPen);
      p.drawPath(shape);
    }
    QFont font = this->font();
    font.setWeight(chip.active ? QFont::DemiBold : QFont::Medium);
    // The weight must be set before the title is elided, because the painter's metrics measure
    // with it.
    p.setFont(font);
    p.setPen(QColor::fromRgba(chip.active ? roles.text : roles.textSecondary));
    QRect textRect = chip.rect.adjusted(kChipPad, 0, -kChipPad, 0);
    if (rtl) textRect.setLeft(chip.close.right() + 2);
    else textRect.setRight(chip.close.left() - 2);
    // Drawn as plain text, one line, elided; the title reads in its own direction, so the
    // ellipsis lands at its end, and sits at the chip's leading edge.
    const QString shown = p.fontMetrics().elidedText(chip.text, Qt::ElideRight, textRect.width());
    p.save();
    p.setLayoutDirection(l10n::Bidi::startsWithRtl(chip.text) ? Qt::RightToLeft : Qt::LeftToRight);
    // AlignAbsolute keeps the side chosen from the layout; without it a right-to-left title would
    // swap left and right. The save and restore around this keep the title's direction from
    // reaching the glyph and the next chip.
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::TextSingleLine,
               shown);
    p.restore();
    const bool closeShown = compact_ || chip.active || i == hovered_;
    if (closeShown) {
      const QRectF box(chip.close.center().x() - 7, chip.close.center().y() - 7, 14, 14);
      paintBrowserGlyph(p, BrowserGlyph::close, box, QColor::fromRgba(roles.textSecondary));
    }
    if (hasFocus() && i == focused_) controls::paintFocusRing(p, QRectF(chip.rect).adjusted(2, 2, -2, -2), radius,
                                                              QColor::fromRgba(roles.focus), controls::kStrokeInside);
  }
}

void BrowserTabBar::mouseMoveEvent(QMouseEvent* event) {
  const int hit = hitChip(event->position().toPoint());
  setCursor(hit >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
  if (hit != hovered_) {
    hovered_ = hit;
    update();
  }
}

void BrowserTabBar::leaveEvent(QEvent*) {
  hovered_ = -1;
  update();
}

// Acts on release. The middle button closes from anywhere on the chip, the left one only from the
// close square; gaps between compact chips hit nothing.
void BrowserTabBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton && event->button() != Qt::MiddleButton) return;
  const int hit = hitChip(event->position().toPoint());
  if (hit < 0) return;
  const Chip chip = chips()[hit];
  if (event->button() == Qt::MiddleButton || chip.close.contains(event->position().toPoint())) Q_EMIT tabCloseRequested(chip.id);
  else Q_EMIT tabSwitchRequested(chip.id);
}

void BrowserTabBar::wheelEvent(QWheelEvent* event) {
  // Vertical movement wins; a sideways wheel or touchpad counts when there is none.
  const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
  const int w = chipWidth() + (compact_ ? 4 : 0);
  const int total = int(tabs_->state().tabs.size()) * w + 8;
  // A usual wheel notch of 120 scrolls 60 px, and turning it away from the user moves towards the
  // first tab.
  scroll_ = qBound(0, scroll_ - delta / 2, qMax(0, total - width()));
  update();
}

void BrowserTabBar::keyPressEvent(QKeyEvent* event) {
  const int count = int(tabs_->state().tabs.size());
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
      // Right-to-left puts the next tab on the left, so there the Left key moves forward. This
      // moves only the focus ring; the tab is switched by Enter or Space.
      const bool forward = (event->key() == Qt::Key_Right) != rtl;
      focused_ = qBound(0, focused_ + (forward ? 1 : -1), count - 1);
      ensureVisible(focused_);
      update();
      return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (focused_ < count) Q_EMIT tabSwitchRequested(tabs_->state().tabs[focused_].id);
      return;
    case Qt::Key_Delete:
      if (focused_ < count) Q_EMIT tabCloseRequested(tabs_->state().tabs[focused_].id);
      return;
    default: QWidget::keyPressEvent(event);
  }
}

bool BrowserTabBar::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int hit = hitChip(help->pos());
    if (hit < 0) {
      QToolTip::hideText();
      return true;
    }
    const Chip chip = chips()[hit];
    const QString tip = chip.close.contains(help->pos()) ? l10n::translate(QStringLiteral("browser.closeTab")) : chip.text;
    // Escaped: markup in a page title stays text.
    QToolTip::showText(help->globalPos(), tip.toHtmlEscaped(), this, chip.rect);
    return true;
  }
  // A repaint is enough for both, as chips() reads the language and the direction afresh.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) update();
  return QWidget::event(event);
}

}  // namespace app::browser
