/*
 * Implements the tappable controls of the option dialogs on one shared base, which turns a left
 * click, Enter or Space into a single activate call. Activation runs the tap action and then emits
 * a signal; it does not touch the checked state, which changes only through the setters. The
 * subclasses choose a role from their toggled or selected value and paint themselves from the
 * base's state. A lazily made child widget paints the focus ring, and an accessibility interface
 * reads role, state and name live from the target.
 */
#include "features/download_views/options/choice_controls.h"

#include "core/l10n/bidi.h"
#include "widgets/controls/focus_rings.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_radius.h"

#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QHBoxLayout>

namespace app::download_views {
namespace {

// Drawn above the target's own content and children, so the ring is never covered.
class ChoiceRingLayer final : public QWidget {
 public:
  explicit ChoiceRingLayer(AccessibleTapTarget* target) : QWidget(target), target_(target) {
    setObjectName(QStringLiteral("choice_focus_ring"));
    // The layer covers the whole target, so without this it would take the clicks meant for the
    // target.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The layer stays shown once made and simply paints nothing while the highlight is off, so
    // toggling the ring is only a repaint.
    if (!target_->showFocusHighlight()) return;
    QPainter painter(this);
    const QRectF edge = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The radius is held to half the shorter side, so a large radius gives a pill shape: a 40 by
    // 24 target has a 39 by 23 edge and a limit of 11.5.
    const qreal radius = std::min(target_->borderRadius(), std::min(edge.width(), edge.height()) / 2);
    controls::paintFocusRing(painter, edge, radius, controls::FocusRingTheme::current().focus, controls::kStrokeInside);
  }

 private:
  AccessibleTapTarget* target_;
};

QAccessible::Role choiceAccessibleRole(TapRole role) {
  switch (role) {
    case TapRole::checkBox: return QAccessible::CheckBox;
    case TapRole::radio: return QAccessible::RadioButton;
    case TapRole::button: break;
  }
  return QAccessible::Button;
}

// Presents a target to assistive technology. It holds no copy of the state: each query asks the
// target, so the setters need to send change events but have nothing here to update.
class ChoiceAccessible final : public QAccessibleWidget {
 public:
  explicit ChoiceAccessible(AccessibleTapTarget* target)
      : QAccessibleWidget(target, choiceAccessibleRole(target->role())) {}

  AccessibleTapTarget* target() const { return static_cast<AccessibleTapTarget*>(widget()); }

  // The role given to the base constructor is fixed at creation, while setRole can change it
  // later, so the current one is read here.
  QAccessible::Role role() const override { return choiceAccessibleRole(target()->role()); }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    // A plain button reports no checked state, even if setChecked was called on it.
    if (target()->role() != TapRole::button) {
      s.checkable = true;
      s.checked = target()->isChecked();
    }
    // A radio button is one choice of a group, so it reports its state as selected as well as
    // checked.
    if (target()->role() == TapRole::radio) s.selected = target()->isChecked();
    // An absent value leaves all three flags unset; a present one sets exactly one of expanded and
    // collapsed.
    if (const std::optional<bool> expanded = target()->expanded()) {
      s.expandable = true;
      s.expanded = *expanded;
      s.collapsed = !*expanded;
    }
    return s;
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && !target()->semanticLabel().isEmpty()) return target()->semanticLabel();
    return QAccessibleWidget::text(t);
  }

  QStringList actionNames() const override {
    return {target()->role() == TapRole::button ? pressAction() : toggleAction()};
  }

  void doAction(const QString& name) override {
    // Both names are accepted whatever the role, since pressing and toggling run the same
    // activation. A disabled target is turned away inside activate.
    if (name == pressAction() || name == toggleAction()) target()->activate();
  }

  QStringList keyBindingsForAction(const QString&) const override { return {QStringLiteral("Space")}; }
};

// Qt asks the installed factories about objects of many kinds; null passes on the ones that are
// not tap targets. The cast also matches subclasses, so chips, check rows and pills share this
// interface.
QAccessibleInterface* choiceAccessibleFactory(const QString&, QObject* object) {
  if (auto* target = qobject_cast<AccessibleTapTarget*>(object)) return new ChoiceAccessible(target);
  return nullptr;
}

void choiceInstallAccessibleFactory() {
  // Each target's constructor gets here, but the static initialiser runs once, so the factory is
  // installed a single time.
  static const bool installed = [] {
    QAccessible::installFactory(choiceAccessibleFactory);
    return true;
  }();
  (void)installed;
}

void choiceNotifyChecked(AccessibleTapTarget* target) {
  if (!QAccessible::isActive()) return;
  // The flags name which states changed, not their new values; the receiver reads the new value
  // back through state().
  QAccessible::State changed;
  changed.checked = true;
  QAccessibleStateChangeEvent event(target, changed);
  QAccessible::updateAccessibility(&event);
}

}  // namespace

// Removes directional controls and turns each line break or tab into one space, so the result fits
// on one line. Spaces are not merged: a carriage return followed by a line feed gives two.
QString plainChoiceLabel(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    // Marks, embeddings, overrides and isolates; an Arabic letter mark too.
    const bool directional = u == 0x200E || u == 0x200F || u == 0x061C || (u >= 0x202A && u <= 0x202E) ||
                             (u >= 0x2066 && u <= 0x2069);
    if (directional) continue;
    out.append(c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t') ? QChar(u' ') : c);
  }
  return out;
}

// ---- AccessibleTapTarget

AccessibleTapTarget::AccessibleTapTarget(const QString& identifier, QWidget* parent) : QWidget(parent) {
  choiceInstallAccessibleFactory();
  setObjectName(identifier);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // The window-wide overlay would draw a second ring around it.
  setProperty("focusRing", false);
  // Focus visibility can change while focus stays put, with no focus event here, so the ring has
  // to follow this signal too.
  connect(&controls::FocusVisible::instance(), &controls::FocusVisible::changed, this,
          [this] { syncFocusHighlight(); });
}

AccessibleTapTarget::~AccessibleTapTarget() = default;

void AccessibleTapTarget::setRole(TapRole role) {
  if (role_ == role) return;
  role_ = role;
  update();
}

void AccessibleTapTarget::setChecked(bool checked) {
  if (checked_ == checked) return;
  checked_ = checked;
  update();
  // Sent after the field is stored, because a listener may read the state back at once. The early
  // return above keeps repeated calls silent.
  choiceNotifyChecked(this);
}

void AccessibleTapTarget::setSemanticLabel(const QString& label) {
  // Compared after cleaning, so a label that differs only in removed characters causes no update.
  const QString plain = plainChoiceLabel(label);
  if (semanticLabel_ == plain) return;
  semanticLabel_ = plain;
  setAccessibleName(plain);
  update();
}

void AccessibleTapTarget::setBorderRadius(qreal radius) {
  borderRadius_ = radius;
  // Only the ring is repainted. A subclass that draws its own outline with this radius has to call
  // update itself, as setSquareCorners does.
  if (ring_ != nullptr) ring_->update();
}

void AccessibleTapTarget::setExpanded(std::optional<bool> expanded) {
  if (expanded_ == expanded) return;
  expanded_ = expanded;
  if (QAccessible::isActive()) {
    QAccessible::State changed;
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
  }
}

void AccessibleTapTarget::activate() {
  if (!isEnabled()) return;
  // The action may replace this target; keep what is needed on the stack.
  const std::function<void()> onTap = onTap_;
  // The pointer turns null if the tap action deletes this target, and the signal is then not
  // emitted.
  QPointer<AccessibleTapTarget> alive(this);
  if (onTap) onTap();
  if (alive) Q_EMIT activated();
}

void AccessibleTapTarget::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // Shift and the keypad flag are let through, the latter because the keypad's Enter carries
      // it. With Ctrl, Alt or Meta the key goes to the base class, so shortcuts do not activate
      // the target.
      if (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) break;
      event->accept();
      activate();
      return;
    default: break;
  }
  QWidget::keyPressEvent(event);
}

void AccessibleTapTarget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // Only marks the press; activation waits for the release, so the user can still drag away to
    // cancel.
    pressed_ = true;
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void AccessibleTapTarget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && pressed_) {
    pressed_ = false;
    event->accept();
    // The mark is cleared before this test, so a release outside ends the press without
    // activating.
    if (rect().contains(event->position().toPoint())) activate();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void AccessibleTapTarget::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  if (ring_ == nullptr) {
    ring_ = new ChoiceRingLayer(this);
    ring_->setGeometry(rect());
    // A child created after its parent is already visible stays hidden until it is shown
    // explicitly.
    ring_->show();
  }
  // Raised on each focus, since children added after the ring was made would otherwise lie above
  // it.
  ring_->raise();
  syncFocusHighlight();
}

void AccessibleTapTarget::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  // Losing focus in the middle of a press cancels it, so the later release does not activate.
  pressed_ = false;
  syncFocusHighlight();
}

void AccessibleTapTarget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (ring_ != nullptr) ring_->setGeometry(rect());
}

void AccessibleTapTarget::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Being enabled is one of the ring's conditions, so a change of it must recompute the highlight.
  if (event->type() == QEvent::EnabledChange) syncFocusHighlight();
}

void AccessibleTapTarget::syncFocusHighlight() {
  // All three conditions must hold. Focus gained while focus is not visible, as tracked by
  // FocusVisible, leaves the ring off until that changes.
  const bool show = hasFocus() && isEnabled() && controls::FocusVisible::instance().value();
  if (show == showFocusHighlight_) return;
  showFocusHighlight_ = show;
  if (ring_ != nullptr) ring_->update();
}

// ---- KeyboardTappable

KeyboardTappable::KeyboardTappable(const QString& identifier, QWidget* child, QWidget* parent)
    : AccessibleTapTarget(identifier, parent) {
  // Without a child no layout is made, and the subclass paints the whole area, as the chip, check
  // row and pill do.
  if (child != nullptr) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    child->setParent(this);
    // Clicks belong to the target; the child is content only.
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
    child->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(child);
  }
}

void KeyboardTappable::setToggled(std::optional<bool> toggled) {
  toggled_ = toggled;
  syncRole();
}

void KeyboardTappable::setSelected(std::optional<bool> selected) {
  selected_ = selected;
  syncRole();
}

// Toggled takes precedence over selected; clearing it falls back to the radio state if one is set,
// else to a button. The role is set before the checked state so that the accessibility event finds
// the right role: a button would report no checked state.
void KeyboardTappable::syncRole() {
  if (toggled_) {
    setRole(TapRole::checkBox);
    setChecked(*toggled_);
  } else if (selected_) {
    setRole(TapRole::radio);
    setChecked(*selected_);
  } else {
    setRole(TapRole::button);
    setChecked(false);
  }
}

// ---- SelectableChip

namespace {
constexpr int kChipPadX = 12;
constexpr int kChipHeight = 32;
constexpr int kChipChevron = 14;
}  // namespace

SelectableChip::SelectableChip(const QString& identifier, const QString& label, QWidget* parent)
    : KeyboardTappable(identifier, nullptr, parent) {
  setLabel(label);
  setBorderRadius(theme::AppRadius::chip());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SelectableChip::setLabel(const QString& label) {
  const QString plain = plainChoiceLabel(label);
  if (label_ == plain) return;
  label_ = plain;
  // The chip draws label_ while assistive technology reads the semantic label, so both are set
  // together.
  setSemanticLabel(plain);
  updateGeometry();
  update();
}

void SelectableChip::setSquareCorners(bool square) {
  square_ = square;
  setBorderRadius(square ? 2 : theme::AppRadius::chip());
  update();
}

void SelectableChip::setChevron(std::optional<bool> open) {
  chevron_ = open;
  updateGeometry();
  update();
}

// Text width plus 12 px padding on each side, and 20 px more for a chevron and its gap. A 100 px
// label with a chevron gives 144 px; text counts for at most 360 px, and longer labels are elided
// when painted.
QSize SelectableChip::sizeHint() const {
  const int text = fontMetrics().horizontalAdvance(label_);
  const int extra = chevron_ ? kChipChevron + 6 : 0;
  return {std::min(text, 360) + 2 * kChipPadX + extra, kChipHeight};
}

void SelectableChip::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const bool on = isChecked();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards, so the 1 px outline falls on whole pixels and is not cut off at the
  // edge.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = std::min(borderRadius(), box.height() / 2);
  painter.setPen(QPen(QColor::fromRgba(on ? roles.accent : roles.border), 1));
  painter.setBrush(on ? QColor::fromRgba(roles.accentContainer) : QColor::fromRgba(roles.surface2));
  painter.drawRoundedRect(box, radius, radius);
  const QColor ink = QColor::fromRgba(on ? roles.accent : (isEnabled() ? roles.text : roles.textMuted));
  painter.setPen(ink);
  QRect textRect = rect().adjusted(kChipPadX, 0, -kChipPadX, 0);
  if (chevron_) {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The chevron takes the trailing end, which is the left side in right-to-left layouts. QRect's
    // right() is the last pixel inside, hence the + 1 to keep the full 14 px within the padding.
    const QRect arrow = rtl ? QRect(textRect.left(), 0, kChipChevron, height())
                            : QRect(textRect.right() - kChipChevron + 1, 0, kChipChevron, height());
    textRect = rtl ? textRect.adjusted(kChipChevron + 6, 0, 0, 0) : textRect.adjusted(0, 0, -(kChipChevron + 6), 0);
    const QPointF c = QRectF(arrow).center();
    QPainterPath path;
    // y grows downwards: when open, dy is -2.5, which puts the middle point 5 px above the two
    // ends, so the chevron points up. The positive value points it down.
    const qreal dy = *chevron_ ? -2.5 : 2.5;
    path.moveTo(c.x() - 4, c.y() - dy);
    path.lineTo(c.x(), c.y() + dy);
    path.lineTo(c.x() + 4, c.y() - dy);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.setPen(ink);
  }
  // Names from the source read in their own direction: "<b>x</b>" must not turn into "b>x</b>>"
  // inside a right-to-left window.
  const int direction = l10n::Bidi::startsWithRtl(label_)   ? Qt::TextForceRightToLeft
                        : l10n::Bidi::startsWithLtr(label_) ? Qt::TextForceLeftToRight
                                                            : 0;
  // Elided to the width left after padding and chevron, so a long name cannot run under the arrow.
  const QString shown = fontMetrics().elidedText(label_, Qt::ElideRight, textRect.width());
  painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignHCenter | Qt::TextSingleLine | direction, shown);
}

// ---- CheckRow

namespace {
constexpr int kCheckBox = 18;
constexpr int kCheckGap = 10;
constexpr int kCheckPadY = 8;
}  // namespace

CheckRow::CheckRow(const QString& identifier, const QString& label, QWidget* parent)
    : KeyboardTappable(identifier, nullptr, parent) {
  setSemanticLabel(label);
  // Makes the row a check box from the start; with neither toggled nor selected set it would be
  // announced as a plain button.
  setToggled(false);
  setBorderRadius(6);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize CheckRow::sizeHint() const {
  // Room for the label on one line. The last 8 px are the 4 px margins that paintEvent leaves at
  // each side.
  return {kCheckBox + kCheckGap + fontMetrics().horizontalAdvance(semanticLabel()) + 8,
          std::max(kCheckBox, fontMetrics().height()) + 2 * kCheckPadY};
}

QSize CheckRow::minimumSizeHint() const { return {kCheckBox + kCheckGap + 40, sizeHint().height()}; }

// Wraps the label in the width paintEvent gives it, so the height matches the lines drawn: a 200
// px row leaves 164 px for text. The floor of 10 keeps very narrow rows from asking for a zero or
// negative width, and 10000 is only a generous height limit for measuring.
int CheckRow::heightForWidth(int width) const {
  const int textWidth = std::max(10, width - kCheckBox - kCheckGap - 8);
  const QRect bound = fontMetrics().boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, semanticLabel());
  return std::max(kCheckBox, bound.height()) + 2 * kCheckPadY;
}

void CheckRow::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const int top = (height() - kCheckBox) / 2;
  const QRectF box(rtl ? width() - 4 - kCheckBox : 4, top, kCheckBox, kCheckBox);
  const bool on = value();
  painter.setPen(QPen(QColor::fromRgba(on ? roles.accent : roles.outline), 1.5));
  painter.setBrush(on ? QColor::fromRgba(roles.accent) : Qt::transparent);
  // Inset by half the 1.5 px pen, so the stroke stays inside the 18 px box.
  painter.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
  if (on) {
    QPainterPath tick;
    // Measured from the box's top left corner, the tick runs from (4.5, 9) down to (7.8, 13) and
    // up to (14, 5). It is the same in both layout directions.
    tick.moveTo(box.left() + 4.5, box.center().y());
    tick.lineTo(box.left() + 7.8, box.bottom() - 5);
    tick.lineTo(box.right() - 4, box.top() + 5);
    painter.setPen(QPen(QColor::fromRgba(roles.onAccent), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tick);
  }
  painter.setPen(QColor::fromRgba(isEnabled() ? roles.text : roles.textMuted));
  const QRect text = rtl ? QRect(4, 0, width() - 8 - kCheckBox - kCheckGap, height())
                         : QRect(4 + kCheckBox + kCheckGap, 0, width() - 8 - kCheckBox - kCheckGap, height());
  painter.drawText(text, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::TextWordWrap, semanticLabel());
}

// ---- SectionSwitchPill

SectionSwitchPill::SectionSwitchPill(const QString& identifier, const QString& label, QWidget* parent)
    : KeyboardTappable(identifier, nullptr, parent) {
  setSemanticLabel(label);
  setToggled(false);
  setBorderRadius(12);
  setFixedSize(sizeHint());
}

void SectionSwitchPill::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool on = value();
  // At the fixed 40 by 24 size the track is 36 by 18, which leaves a margin for the focus ring
  // around it.
  const QRectF track = QRectF(rect()).adjusted(2, 3, -2, -3);
  QColor off = QColor::fromRgba(roles.textMuted);
  off.setAlphaF(0.35);
  painter.setPen(Qt::NoPen);
  painter.setBrush(on ? QColor::fromRgba(roles.accent) : off);
  painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  // The knob sits at the end when on; the end is the left side in right-to-left layouts.
  const bool atRight = on != (layoutDirection() == Qt::RightToLeft);
  // The knob keeps 2 px from the track all round: an 18 px track gives a 14 px knob, with its left
  // edge at x = 4 on the left or x = 22 on the right.
  const qreal d = track.height() - 4;
  const QRectF knob(atRight ? track.right() - 2 - d : track.left() + 2, track.top() + 2, d, d);
  painter.setBrush(on ? QColor::fromRgba(roles.onAccent) : QColor(Qt::white));
  painter.drawEllipse(knob);
}

}  // namespace app::download_views
