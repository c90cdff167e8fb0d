/*
 * Runs the drawer's overlay from one progress value between 0 and 1. setOpen records the wanted
 * state in open_ and calls play, whose animation feeds each step through setProgress to the
 * panel's position and the backdrop's repaint. opening_ holds the direction of the last play and
 * so picks the curve, while finished tidies up after either end. Escape and backdrop clicks only
 * call the owner's callback: nothing moves until the owner answers with setOpen(false).
 */
#include "features/home/drawer/history_drawer_wrapper.h"

#include "features/home/drawer/extraction_history_drawer.h"
#include "l10n/app_localizations.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QShortcut>
#include <QtWidgets/QGraphicsOpacityEffect>

#include <algorithm>
#include <cmath>

namespace app::home {

HistoryDrawerWrapper::HistoryDrawerWrapper(DrawerFactory makeDrawer, std::function<void()> onClose, bool isOpen,
                                           QWidget* parent)
    : QWidget(parent), makeDrawer_(std::move(makeDrawer)), onClose_(std::move(onClose)) {
  setObjectName(QStringLiteral("history_drawer_frame"));
  applyTexts();
  setCursor(Qt::PointingHandCursor);
  animation_ = new QVariantAnimation(this);
  // The animation carries plain time. The panel's easing is added later by curved(), so the
  // backdrop can use the uneased value.
  animation_->setEasingCurve(QEasingCurve::Linear);
  connect(animation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { setProgress(value.toDouble()); });
  connect(animation_, &QVariantAnimation::finished, this, &HistoryDrawerWrapper::finished);
  // Repeats count: each key event asks again.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  escape->setAutoRepeat(true);
  connect(escape, &QShortcut::activated, this, &HistoryDrawerWrapper::requestClose);

  // The flags are written directly, so a drawer created open emits no phaseChanged and takes no
  // focus.
  open_ = isOpen;
  opening_ = isOpen;
  if (isOpen) {
    // Created open: shown at once, without a slide.
    ensureDrawer();
    progress_ = 1.0;
    placePanel();
  }
  setVisible(isOpen);
}

HistoryDrawerWrapper::~HistoryDrawerWrapper() = default;

HistoryDrawerWrapper::Phase HistoryDrawerWrapper::phase() const {
  const bool running = animation_->state() == QAbstractAnimation::Running;
  if (running) return opening_ ? Phase::opening : Phase::closing;
  // At rest, an end phase needs progress and open flag to agree. Where they differ, as in setOpen
  // before play has moved anything, the flag names the direction.
  return progress_ >= 1.0 && open_ ? Phase::open : (progress_ <= 0.0 && !open_ ? Phase::closed
                                                                              : (open_ ? Phase::opening : Phase::closing));
}

double HistoryDrawerWrapper::curved(double progress, bool opening) {
  const double t = std::clamp(progress, 0.0, 1.0);
  if (opening) return 1.0 - std::pow(1.0 - t, 3.0);
  return t * t * t;
}

void HistoryDrawerWrapper::setOpen(bool open) {
  if (open == open_) return;
  open_ = open;
  if (open) {
    // Where the focus was, unless it is inside the drawer already (a reopen during the closing).
    // The window's own focus child, which is the application's while the window is active.
    QWidget* focused = window()->focusWidget();
    if (focused && focused != this && !isAncestorOf(focused)) remembered_ = focused;
    ensureDrawer();
    // Undoes what an earlier closing set; otherwise a reopened drawer would let clicks through.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    show();
    raise();
    play(true);
    if (drawer_) drawer_->focusCloseButton();
  } else {
    // While closing, clicks go to what lies underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    play(false);
  }
  // When play had no time to animate, finished() has already emitted this signal once, so one
  // change can notify twice.
  Q_EMIT phaseChanged();
}

void HistoryDrawerWrapper::play(bool forward) {
  animation_->stop();
  opening_ = forward;
  const double target = forward ? 1.0 : 0.0;
  const double distance = std::abs(target - progress_);
  const bool animated = theme::Appearance::current().animations;
  // The time shrinks with the distance left, so a turn halfway does not crawl: closing from
  // progress 0.5 takes 220 * 0.5 = 110 ms.
  const int duration = animated ? static_cast<int>(std::lround((forward ? kOpenMs : kCloseMs) * distance)) : 0;
  // With animations off, or already at the target, the whole change completes before play returns,
  // including the panel's removal on a close.
  if (duration <= 0) {
    setProgress(target);
    finished();
    return;
  }
  if (drawer_ && !fade_) {
    // Its own layer while it moves: the built panel is only shifted and faded, not laid out again.
    fade_ = new QGraphicsOpacityEffect(drawer_);
    fade_->setOpacity(fadeOpacity(curved(progress_, forward)));
    drawer_->setGraphicsEffect(fade_);
  }
  // Starting from the current progress, not from 0 or 1, is what lets a reversal carry on from
  // where it was.
  animation_->setStartValue(progress_);
  animation_->setEndValue(target);
  animation_->setDuration(duration);
  animation_->start();
}

void HistoryDrawerWrapper::setProgress(double progress) {
  progress_ = std::clamp(progress, 0.0, 1.0);
  placePanel();
  update();
}

void HistoryDrawerWrapper::finished() {
  if (drawer_ && fade_) {
    // Qt deletes the effect when it is replaced, so the pointer must be dropped along with it.
    drawer_->setGraphicsEffect(nullptr);
    fade_ = nullptr;
  }
  // Only a completed closing tears the panel down; the end of an opening just drops the fade and
  // reports the phase.
  if (!opening_ && !open_ && progress_ <= 0.0) {
    discardDrawer();
    hide();
    // Taken out so that the next opening remembers afresh. The QPointer reads null if the widget
    // was destroyed meanwhile, and focus is restored after hide(), which may itself move it.
    QPointer<QWidget> target = std::exchange(remembered_, nullptr);
    if (target && target->isVisible() && target->isEnabled() && target->focusPolicy() != Qt::NoFocus) {
      target->setFocus(Qt::OtherFocusReason);
    }
  }
  Q_EMIT phaseChanged();
}

void HistoryDrawerWrapper::ensureDrawer() {
  if (drawer_ || !makeDrawer_) return;
  // A factory may return null: the backdrop then works without a panel, and the next opening asks
  // the factory again.
  drawer_ = makeDrawer_(this);
  if (!drawer_) return;
  drawer_->setParent(this);
  // The backdrop's hand cursor stops at the panel.
  drawer_->setCursor(Qt::ArrowCursor);
  placePanel();
  drawer_->show();
}

void HistoryDrawerWrapper::discardDrawer() {
  if (!drawer_) return;
  // The member is cleared first, so events raised by hiding find no panel. deleteLater keeps the
  // object alive until control is back in the event loop, in case one of its own handlers started
  // the close. The effect belongs to the panel and goes with it.
  ExtractionHistoryDrawer* gone = std::exchange(drawer_, nullptr);
  fade_ = nullptr;
  gone->hide();
  gone->deleteLater();
}

QRect HistoryDrawerWrapper::panelGeometry() const {
  const int panelWidth = std::min(kPanelWidth, width());
  // At progress 0 the shift is 1.04 of the width, so a 520 wide panel sits 541 pixels out, fully
  // past the edge; at 1 it is 0. A window narrower than the panel caps the width.
  const int shift = static_cast<int>(std::lround(slideFraction(curved(progress_, opening_)) * panelWidth));
  if (layoutDirection() == Qt::RightToLeft) return {-shift, 0, panelWidth, height()};
  return {width() - panelWidth + shift, 0, panelWidth, height()};
}

void HistoryDrawerWrapper::placePanel() {
  if (!drawer_) return;
  drawer_->setGeometry(panelGeometry());
  if (fade_) fade_->setOpacity(fadeOpacity(curved(progress_, opening_)));
}

void HistoryDrawerWrapper::requestClose() {
  if (onClose_) onClose_();
}

void HistoryDrawerWrapper::applyTexts() { setAccessibleName(l10n::AppLocalizations::homeClipboardRadar()); }

void HistoryDrawerWrapper::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) applyTexts();
  // The panel slides in from the end edge, which a new direction moves.
  if (event->type() == QEvent::LayoutDirectionChange) placePanel();
}

// Fully open, the alpha is 255 * 0.24 = 61.2, rounded to 61.
void HistoryDrawerWrapper::paintEvent(QPaintEvent*) {
  if (progress_ <= 0.0) return;
  QPainter painter(this);
  // The backdrop follows the plain progress, not the curve.
  painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(std::lround(255 * kBackdropOpacity * progress_))));
}

void HistoryDrawerWrapper::mousePressEvent(QMouseEvent* event) {
  // Presses the panel left unhandled bubble up here too; only the backdrop closes.
  if (drawer_ && drawer_->geometry().contains(event->position().toPoint())) {
    event->accept();
    return;
  }
  // Accepted even when nothing is asked, so the press does not travel on to the parent.
  event->accept();
  if (open_) requestClose();
}

void HistoryDrawerWrapper::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placePanel();
}

bool HistoryDrawerWrapper::focusNextPrevChild(bool next) {
  // While open the focus stays inside the panel: Tab wraps around within it.
  if (!drawer_) return QWidget::focusNextPrevChild(next);
  std::vector<QWidget*> stops;
  QWidget* walker = drawer_;
  int guard = 0;
  // The focus chain is a ring through the whole window, so widgets outside the panel are filtered
  // out. The guard bounds the walk should the ring not lead back to the panel.
  do {
    if ((walker->focusPolicy() & Qt::TabFocus) && walker->isVisibleTo(drawer_) && walker->isEnabled() &&
        drawer_->isAncestorOf(walker)) {
      stops.push_back(walker);
    }
    walker = walker->nextInFocusChain();
  } while (walker && walker != drawer_ && ++guard < 100000);
  if (stops.empty()) return QWidget::focusNextPrevChild(next);
  QWidget* focused = window()->focusWidget();
  auto at = std::find(stops.begin(), stops.end(), focused);
  // Focus outside the stops counts as just before the first or just after the last, so Tab enters
  // at the first and Shift+Tab at the last.
  std::ptrdiff_t index = at == stops.end() ? (next ? -1 : static_cast<std::ptrdiff_t>(stops.size()))
                                           : at - stops.begin();
  const auto count = static_cast<std::ptrdiff_t>(stops.size());
  // The remainder of a negative number is negative in C++, hence the added count: going back from
  // 0 with 3 stops gives (-1 + 3) % 3 = 2.
  index = ((index + (next ? 1 : -1)) % count + count) % count;
  stops[static_cast<std::size_t>(index)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

}  // namespace app::home
