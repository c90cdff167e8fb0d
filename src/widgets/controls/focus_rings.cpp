/*
 * Draws focus outlines as transparent child widgets that lie above the controls and let the mouse
 * through. Application focus changes and FocusVisible drive them all, while event filters tell
 * them when the outlined widgets move, resize or change state. The window overlay yields to the
 * other rings through dynamic properties: KeyboardFocusRing sets "focusRing" to false on its
 * target, and FocusWithinRing marks its group with "focusWithinRing". Colours and radii come from
 * one shared theme behind a mutex, read at paint time, so a theme change needs no more than a
 * repaint.
 */
#include "widgets/controls/focus_rings.h"

#include "widgets/controls/focus_visible.h"

#include <QtCore/QMutex>
#include <QtGui/QPainter>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractSlider>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QTabBar>

namespace app::controls {
namespace {

// Guards the theme below; both are created on first use, so neither depends on static
// initialisation order.
QMutex& ringsMutex() {
  static QMutex mutex;
  return mutex;
}

FocusRingTheme& ringsTheme() {
  static FocusRingTheme theme;
  return theme;
}

// Whether the overlay draws a ring for this widget.
bool ringsWanted(const QWidget* widget) {
  // The walk ends at the window, after looking at the window itself. A marked group outranks the
  // widget's own "focusRing" property, which is read later.
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    // A member of a group with its own outline.
    if (w != widget && w->property("focusWithinRing").toBool()) return false;
    if (w->isWindow()) break;
  }
  const QVariant explicitChoice = widget->property("focusRing");
  // An explicit value decides for every class of widget, so true gives a ring even to one that has
  // none by default.
  if (explicitChoice.isValid()) return explicitChoice.toBool();
  if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return !combo->isEditable();
  return qobject_cast<const QAbstractButton*>(widget) != nullptr || qobject_cast<const QAbstractSlider*>(widget) != nullptr ||
         qobject_cast<const QTabBar*>(widget) != nullptr;
}

QPainterPath ringsRoundedPath(const QRectF& rect, qreal tl, qreal tr, qreal br, qreal bl) {
  // Keeps a corner within half of the shorter side: a radius of 10 in a 20 by 8 rect becomes 4, so
  // opposite arcs cannot overlap.
  auto clampRadius = [&rect](qreal r) { return std::max<qreal>(0, std::min({r, rect.width() / 2, rect.height() / 2})); };
  tl = clampRadius(tl);
  tr = clampRadius(tr);
  br = clampRadius(br);
  bl = clampRadius(bl);
  QPainterPath path;
  // Runs clockwise from the top left corner. Qt measures arc angles anticlockwise from three
  // o'clock, hence the sweeps of -90; a corner of radius 0 is just the meeting of two lines.
  path.moveTo(rect.left() + tl, rect.top());
  path.lineTo(rect.right() - tr, rect.top());
  if (tr > 0) path.arcTo(rect.right() - 2 * tr, rect.top(), 2 * tr, 2 * tr, 90, -90);
  path.lineTo(rect.right(), rect.bottom() - br);
  if (br > 0) path.arcTo(rect.right() - 2 * br, rect.bottom() - 2 * br, 2 * br, 2 * br, 0, -90);
  path.lineTo(rect.left() + bl, rect.bottom());
  if (bl > 0) path.arcTo(rect.left(), rect.bottom() - 2 * bl, 2 * bl, 2 * bl, 270, -90);
  path.lineTo(rect.left(), rect.top() + tl);
  if (tl > 0) path.arcTo(rect.left(), rect.top(), 2 * tl, 2 * tl, 180, -90);
  path.closeSubpath();
  return path;
}

}  // namespace

FocusRingTheme FocusRingTheme::current() {
  // The copy for the caller is made while the lock is still held.
  QMutexLocker lock(&ringsMutex());
  return ringsTheme();
}

void FocusRingTheme::setCurrent(const FocusRingTheme& theme) {
  {
    // The inner scope releases the lock before the widgets are visited: QMutex is not recursive,
    // and painting a ring takes it again through current().
    QMutexLocker lock(&ringsMutex());
    ringsTheme() = theme;
  }
  // Rings on screen take the new colours at once.
  for (QWidget* widget : QApplication::allWidgets()) {
    if (qobject_cast<FocusRingOverlay*>(widget) || qobject_cast<KeyboardFocusRing*>(widget) ||
        qobject_cast<FocusWithinRing*>(widget)) {
      widget->update();
    }
  }
}

void paintFocusRing(QPainter& painter, const QRectF& edge, qreal radius, const QColor& colour, int strokeAlign) {
  // The ring's centre line lies strokeAlign half-widths outside the edge.
  const qreal shift = strokeAlign * kRingWidth / 2.0;
  // With alignment 3 and width 2 the centre line moves 3 px out, so the stroke covers 2 to 4 px
  // outside the edge. Alignment -1 moves it 1 px in, covering the outermost 2 px of the control.
  const QRectF centre = edge.adjusted(-shift, -shift, shift, shift);
  // The radius grows by the same shift to keep the curves parallel: 10 becomes 13 outside and 9
  // inside.
  const qreal r = std::max<qreal>(0, radius + shift);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, r > 0);
  painter.setPen(QPen(colour, kRingWidth));
  painter.setBrush(Qt::NoBrush);
  if (r > 0) {
    painter.drawRoundedRect(centre, r, r);
  } else {
    painter.drawRect(centre);
  }
  painter.restore();
}

// ---- FocusRingOverlay

void FocusRingOverlay::install() {
  static bool installed = false;
  // Without an application nothing is marked as installed, so a later call can still succeed.
  if (installed || qApp == nullptr) return;
  installed = true;
  QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget*, QWidget* now) {
    if (now == nullptr) return;
    QWidget* window = now->window();
    FocusRingOverlay* overlay = of(window);
    if (overlay == nullptr) overlay = new FocusRingOverlay(window);
    overlay->follow(now);
  });
  // A switch between keyboard and mouse leaves focus where it is, so focusChanged does not report
  // it.
  QObject::connect(&FocusVisible::instance(), &FocusVisible::changed, qApp, [] {
    if (QWidget* focused = QApplication::focusWidget()) {
      if (FocusRingOverlay* overlay = of(focused->window())) overlay->refresh();
    }
  });
}

FocusRingOverlay* FocusRingOverlay::of(QWidget* window) {
  if (window == nullptr) return nullptr;
  // The name must match the one set in the constructor; otherwise each focus change would add
  // another overlay to the window.
  return window->findChild<FocusRingOverlay*>(QStringLiteral("theme_focus_ring_overlay"), Qt::FindDirectChildrenOnly);
}

FocusRingOverlay::FocusRingOverlay(QWidget* window) : QWidget(window) {
  setObjectName(QStringLiteral("theme_focus_ring_overlay"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  // The overlay covers only the ring's own place: raising a child repaints everything under it,
  // and a window-sized overlay would repaint the whole window each time a toast or popup came
  // above it. It shows while a ring is drawn.
  setGeometry(QRect());
  window->installEventFilter(this);
}

void FocusRingOverlay::follow(QWidget* focused) {
  if (control_ == focused) {
    refresh();
    return;
  }
  // Drops the old filters first, so widgets that no longer surround the focused control cause no
  // refreshes. The pointers are checked because a widget may have been destroyed since.
  if (control_) control_->removeEventFilter(this);
  for (const QPointer<QWidget>& widget : std::as_const(around_)) {
    if (widget) widget->removeEventFilter(this);
  }
  around_.clear();
  control_ = focused;
  if (control_) {
    control_->installEventFilter(this);
    // A row that a layout moves carries its control along without telling it: the control's own
    // place inside the row stays the same.
    for (QWidget* widget = control_->parentWidget(); widget != nullptr && widget != parentWidget();
         widget = widget->parentWidget()) {
      widget->installEventFilter(this);
      around_.append(widget);
    }
  }
  refresh();
}

// Recomputes the ring from the live state of the control and fits the overlay to it, hiding it
// when there is nothing to draw.
void FocusRingOverlay::refresh() {
  const std::optional<QRectF> ring = ringRect();
  // An outside ring reaches 4 px beyond the control, and 6 leaves some slack: a control of 100 by
  // 30 at (20, 10) gets an overlay of 112 by 42 at (14, 4).
  const QRect now = ring ? ring->toAlignedRect().adjusted(-6, -6, 6, 6) : QRect();
  if (now.isEmpty()) {
    if (isVisible()) hide();
    painted_ = QRect();
    return;
  }
  // Moving repaints the old and the new place, and nothing else.
  if (geometry() != now) setGeometry(now);
  if (!isVisible()) show();
  raise();
  // With the place unchanged no move triggers a repaint, yet the control or its ring properties
  // may differ, so one is requested.
  if (now == painted_) update();
  painted_ = now;
}

// A tab bar is outlined around its current tab, or as a whole when it has none. The control must
// lie inside the overlay's window, since mapTo needs an ancestor.
QRectF FocusRingOverlay::controlRect(QWidget* control) const {
  QRect local = control->rect();
  if (auto* tabs = qobject_cast<QTabBar*>(control); tabs != nullptr && tabs->currentIndex() >= 0) {
    local = tabs->tabRect(tabs->currentIndex());
  }
  return QRectF(QRect(control->mapTo(parentWidget(), local.topLeft()), local.size()));
}

std::optional<QRectF> FocusRingOverlay::ringRect() const {
  QWidget* control = control_.data();
  if (control == nullptr || !control->hasFocus() || !control->isVisible() || !control->isEnabled()) return std::nullopt;
  if (!FocusVisible::instance().value() || !ringsWanted(control)) return std::nullopt;
  return controlRect(control);
}

void FocusRingOverlay::paintEvent(QPaintEvent*) {
  // Asked again rather than stored, because focus or visibility may have changed since the last
  // refresh.
  const std::optional<QRectF> rect = ringRect();
  if (!rect) return;
  const FocusRingTheme theme = FocusRingTheme::current();
  QWidget* control = control_.data();
  const QVariant radius = control->property("focusRingRadius");
  qreal r = radius.isValid() ? radius.toReal() : theme.buttonRadius;
  // The "focusRingRadius" property wins; without it combo boxes take the input radius and other
  // controls the button radius.
  if (qobject_cast<QComboBox*>(control)) r = radius.isValid() ? r : theme.inputRadius;
  const bool inside = control->property("focusRingInside").toBool();
  QPainter painter(this);
  // The ring is reckoned in window coordinates; the overlay sits at its own place in the window.
  painter.translate(-pos());
  // Keep the ring within the parts of the window its control can be seen through (scrolled views).
  QRect visible = rect->toAlignedRect().adjusted(-4, -4, 4, 4);
  for (QWidget* w = control->parentWidget(); w != nullptr && w != parentWidget(); w = w->parentWidget()) {
    // Each ancestor's area is widened by the 4 px an outside ring reaches; without that, a control
    // flush with its parent's edge would lose that side of its ring.
    const QRect area(w->mapTo(parentWidget(), QPoint(0, 0)), w->size());
    visible &= area.adjusted(-4, -4, 4, 4);
  }
  painter.setClipRect(visible);
  // Caps the control's radius at half its shorter side before the ring's shift is added: 10 on a
  // control 16 high becomes 8, and the outside ring then uses 11.
  paintFocusRing(painter, *rect, std::min<qreal>(r, std::min(rect->width(), rect->height()) / 2), theme.focus,
                 inside ? kStrokeInside : kStrokeOutside);
}

bool FocusRingOverlay::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::EnabledChange:
    case QEvent::LayoutRequest:
    case QEvent::ChildAdded:
      // From the window itself two events count: a resize, and a new child, which would otherwise
      // be stacked above the overlay until the next raise.
      if (watched == parentWidget() && event->type() != QEvent::Resize && event->type() != QEvent::ChildAdded) break;
      // Of the widgets around the control only their moves and sizes count.
      if (watched != control_.data() && watched != parentWidget() && event->type() != QEvent::Move &&
          event->type() != QEvent::Resize && event->type() != QEvent::Show && event->type() != QEvent::Hide)
        break;
      // A filter runs before the watched widget handles the event, so the refresh is queued to see
      // the settled state.
      QMetaObject::invokeMethod(this, &FocusRingOverlay::refresh, Qt::QueuedConnection);
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- KeyboardFocusRing

KeyboardFocusRing::KeyboardFocusRing(QWidget* target, KeyboardFocusRingOptions options)
    : QWidget(target != nullptr ? target->parentWidget() : nullptr), options_(std::move(options)) {
  setObjectName(options_.key);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  connect(qApp, &QApplication::focusChanged, this, &KeyboardFocusRing::sync);
  connect(&FocusVisible::instance(), &FocusVisible::changed, this, &KeyboardFocusRing::sync);
  setTarget(target);
}

// Null is allowed and leaves the ring hidden.
void KeyboardFocusRing::setTarget(QWidget* target) {
  if (target_) {
    target_->removeEventFilter(this);
    // An invalid QVariant removes the property, so the window overlay goes back to its default
    // choice for the old control.
    target_->setProperty("focusRing", QVariant());
  }
  target_ = target;
  if (target_) {
    if (parentWidget() != target_->parentWidget()) setParent(target_->parentWidget());
    target_->installEventFilter(this);
    // This ring replaces the window overlay's for its control.
    target_->setProperty("focusRing", false);
  }
  sync();
}

QColor KeyboardFocusRing::colour() const { return options_.colour.value_or(FocusRingTheme::current().focus); }

void KeyboardFocusRing::sync() {
  QWidget* target = target_.data();
  // A target made before it was put in its layout gets its parent later: the ring goes with it,
  // and while neither has one the ring stays hidden rather than become a window of its own.
  if (target != nullptr && parentWidget() != target->parentWidget()) setParent(target->parentWidget());
  const bool show = target != nullptr && parentWidget() != nullptr && target->hasFocus() && target->isVisible() &&
                    FocusVisible::instance().value();
  if (target != nullptr) {
    const int grow = options_.outset;
    // Target and ring share a parent, so geometry() needs no mapping. An outset of 2 turns a
    // target of 100 by 30 at (10, 10) into a ring of 104 by 34 at (8, 8); a positive inset pulls
    // its side inward.
    setGeometry(target->geometry().adjusted(options_.inset.left() - grow, options_.inset.top() - grow,
                                            grow - options_.inset.right(), grow - options_.inset.bottom()));
    raise();
  }
  setVisible(show);
  update();
}

void KeyboardFocusRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A border inside the box: the box's edge is the outline's outer edge.
  const QRectF box = QRectF(rect()).adjusted(kRingWidth / 2.0, kRingWidth / 2.0, -kRingWidth / 2.0, -kRingWidth / 2.0);
  const qreal r = std::max<qreal>(0, std::min<qreal>(options_.radius, std::min(box.width(), box.height()) / 2));
  painter.setRenderHint(QPainter::Antialiasing, r > 0);
  painter.setPen(QPen(colour(), kRingWidth));
  painter.setBrush(Qt::NoBrush);
  if (r > 0) {
    painter.drawRoundedRect(box, r, r);
  } else {
    painter.drawRect(box);
  }
}

bool KeyboardFocusRing::eventFilter(QObject* watched, QEvent* event) {
  if (watched == target_) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::FocusIn:
      case QEvent::FocusOut:
      case QEvent::ParentChange:
        // Queued so that the target has finished handling the event. A change of parent matters
        // too, as sync then moves the ring to the new parent.
        QMetaObject::invokeMethod(this, &KeyboardFocusRing::sync, Qt::QueuedConnection);
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- RailFocusRing

RailFocusRing::RailFocusRing(QWidget* target, qreal radius, std::optional<QColor> colour)
    : KeyboardFocusRing(target, KeyboardFocusRingOptions{radius, 0, QMargins(), std::nullopt, QStringLiteral("rail_focus_ring")}),
      explicit_(std::move(colour)) {}

// A colour given at construction wins; otherwise the theme's rail setting chooses between its two
// focus colours.
QColor RailFocusRing::colour() const {
  if (explicit_) return *explicit_;
  const FocusRingTheme theme = FocusRingTheme::current();
  return theme.railChrome ? theme.onDarkFocus : theme.focus;
}

// ---- FocusWithinRing

FocusWithinRing::FocusWithinRing(QWidget* group, qreal radius, int outset, std::optional<QColor> colour)
    : QWidget(group), group_(group), radius_(radius), outset_(outset), colour_(std::move(colour)) {
  setObjectName(QStringLiteral("focus_within_ring"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  // Makes ringsWanted refuse the group's descendants, so a member does not get two outlines. The
  // group must not be null.
  group->setProperty("focusWithinRing", true);
  group->installEventFilter(this);
  setGeometry(group->rect());
  // Focus may move between members without any event on the group, so each change repaints, and
  // raising keeps the outline above them.
  connect(qApp, &QApplication::focusChanged, this, [this] {
    raise();
    update();
  });
  connect(&FocusVisible::instance(), &FocusVisible::changed, this, qOverload<>(&QWidget::update));
  show();
}

QPainterPath FocusWithinRing::outlinePath() const {
  QWidget* focused = QApplication::focusWidget();
  // Focus on the group itself draws nothing here; the outline is for its descendants.
  if (group_.isNull() || focused == nullptr || focused == group_ || !FocusVisible::instance().value()) return {};
  if (!group_->isAncestorOf(focused) || !focused->isVisible()) return {};
  const QRectF bounds(group_->rect());
  QRectF child(QRect(focused->mapTo(group_.data(), QPoint(0, 0)), focused->size()));
  // The sides are compared before the rect is adjusted below, since that would move them off the
  // group's edges.
  const bool left = std::abs(child.left() - bounds.left()) < 0.5;
  const bool top = std::abs(child.top() - bounds.top()) < 0.5;
  const bool right = std::abs(child.right() - bounds.right()) < 0.5;
  const bool bottom = std::abs(child.bottom() - bounds.bottom()) < 0.5;
  // The outline's outer edge lies outset pixels outside the member; its centre half a width in.
  const qreal grow = outset_ - kRingWidth / 2.0;
  child.adjust(-grow, -grow, grow, grow);
  // In a row of three segments filling the group, the first gets its two left corners rounded, the
  // middle one none and the last its two right ones; a lone segment gets all four.
  return ringsRoundedPath(child, top && left ? radius_ : 0, top && right ? radius_ : 0, bottom && right ? radius_ : 0,
                          bottom && left ? radius_ : 0);
}

void FocusWithinRing::paintEvent(QPaintEvent*) {
  const QPainterPath path = outlinePath();
  if (path.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour_.value_or(FocusRingTheme::current().focus), kRingWidth));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
}

bool FocusWithinRing::eventFilter(QObject* watched, QEvent* event) {
  // The ring is a child of the group, so it moves along by itself and needs to follow just the
  // size.
  if (watched == group_ && event->type() == QEvent::Resize) setGeometry(group_->rect());
  // A child added later is stacked on top and would cover the outline.
  if (watched == group_ && event->type() == QEvent::ChildAdded) raise();
  return QWidget::eventFilter(watched, event);
}

}  // namespace app::controls
