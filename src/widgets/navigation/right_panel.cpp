/*
 * Draws the right panel and keeps its body and its place in step with the notifier's state. One
 * change signal drives two paths: RightPanel::sync updates or replaces the body according to the
 * item key, and RightPanelHost::relayout computes a placement, applies the geometry and reports
 * what changed to the owner of the content area. Parent resizes, reparenting, destination changes
 * and batch selection also end in relayout. A click on the scrim only resets the notifier, and the
 * hiding then follows from that same signal.
 */
#include "widgets/navigation/right_panel.h"

#include "core/l10n/localization_layer.h"
#include "database/playlist_execution_sessions_table.h"
#include "widgets/navigation/right_panel_notifier.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtCore/QPropertyAnimation>
#include <QtGui/QWheelEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QVBoxLayout>

#include <utility>

namespace app::navigation {

namespace {

// Applies to the incoming body only; the outgoing one is hidden without a fade.
constexpr int kRightPanelSwitchMs = 80;

QColor rightPanelScrimColour() {
  const theme::Appearance now = theme::Appearance::current();
  const theme::ColorScheme& scheme =
      now.highContrast ? theme::AppColors::highContrastColorSchemeFor(now.brightness)
                       : theme::AppColors::colorScheme(now.brightness, now.brand.value_or(theme::AppColors::runningBrand()));
  // A scrim value of 0 counts as unset and falls back to black. The alpha is then overwritten
  // either way, so 0.15 gives about 38 of 255 whatever alpha the scheme carried.
  QColor colour = QColor::fromRgba(scheme.scrim != 0 ? scheme.scrim : 0xFF000000u);
  colour.setAlphaF(kRightPanelScrimOpacity);
  return colour;
}

// The barrier over the content while the panel is an overlay: it takes every click meant for the
// content, and a click on it closes the panel. A button without focus, so that assistive tools
// offer "Close" as its action.
class RightPanelScrimLayer final : public QAbstractButton {
 public:
  RightPanelScrimLayer(std::function<void()> onDismiss, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("right_panel_scrim"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    connect(this, &QAbstractButton::clicked, this, [dismiss = std::move(onDismiss)] {
      if (dismiss) dismiss();
    });
    refreshName();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), rightPanelScrimColour());
  }
  // An ignored wheel event would travel on to the parent widget, which is the content the scrim is
  // meant to block.
  void wheelEvent(QWheelEvent* event) override { event->accept(); }
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::LanguageChange) refreshName();
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange ||
        event->type() == QEvent::StyleChange) {
      update();
    }
    QAbstractButton::changeEvent(event);
  }

 private:
  void refreshName() { setAccessibleName(l10n::translate(QStringLiteral("common.close"))); }
};

// The download is tried first, the same precedence RightPanelState::itemKey uses, so title and key
// describe the same item.
QString rightPanelItemTitle(const RightPanelState& state) {
  if (state.download) return state.download->title;
  if (state.execution) return state.execution->title;
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------

RightPanelStandInBody::RightPanelStandInBody(const RightPanelState& state, QWidget* parent)
    : RightPanelItemBody(parent) {
  setObjectName(QStringLiteral("right_panel_stand_in_body"));
  setAttribute(Qt::WA_NoSystemBackground);
  setPanelState(state);
}

void RightPanelStandInBody::setPanelState(const RightPanelState& state) {
  state_ = state;
  title_ = rightPanelItemTitle(state);
  setAccessibleName(title_);
  update();
}

void RightPanelStandInBody::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(theme::AppTypography::font(theme::AppTypography::sectionHeader()));
  p.setPen(QColor::fromRgba(theme::AppColors::roles().text));
  p.drawText(rect().adjusted(16, 16, -16, -16), Qt::AlignTop | Qt::AlignLeading | Qt::TextWordWrap, title_);
}

// ---------------------------------------------------------------------------------------------

RightPanel::RightPanel(RightPanelNotifier* notifier, RightPanelBodyFactory factory, QWidget* parent)
    : QWidget(parent), notifier_(notifier), factory_(std::move(factory)) {
  setObjectName(QStringLiteral("download_right_panel_surface"));
  setAttribute(Qt::WA_NoSystemBackground);
  auto* box = new QVBoxLayout(this);
  box->setSpacing(0);
  // Needs the layout created just above, because the margins are set through layout().
  applyMargins();
  if (notifier_) connect(notifier_, &RightPanelNotifier::changed, this, [this] { sync(); });
  sync();
}

void RightPanel::setBodyFactory(RightPanelBodyFactory factory) {
  factory_ = std::move(factory);
  // Forgetting the key makes sync see a different item and build a new body. With nothing to show
  // both keys are empty, so no body is made.
  key_.clear();
  sync();
}

void RightPanel::setPanelVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  // The flag is kept even without a body; replaceBody hands it to the next one.
  if (body_) body_->setPanelVisible(visible);
}

void RightPanel::sync() {
  const RightPanelState& state = notifier_ ? notifier_->state() : RightPanelState::quickStart();
  const QString key = state.itemKey();
  // The same key normally means an update in place: "item_7" with a new play request reaches the
  // existing body, while "item_8" replaces it. The body_ test covers a body that was deleted from
  // elsewhere: the key still matches, but the item needs a new view.
  if (key == key_ && (body_ || key.isEmpty())) {
    if (body_) body_->setPanelState(state);
    return;
  }
  key_ = key;
  replaceBody();
}

void RightPanel::replaceBody() {
  if (body_) {
    // Gone at once: a stale player must not keep running behind the new item.
    body_->hide();
    body_->deleteLater();
    body_ = nullptr;
  }
  if (key_.isEmpty()) return;
  // notifier_ is set here: a non-empty key can only come from a live notifier's state, since the
  // fallback state has an empty key.
  const RightPanelState& state = notifier_->state();
  RightPanelItemBody* body = factory_ ? factory_(state, this) : nullptr;
  // Covers both a missing factory and one that returns null, so an item with a key gets some body.
  if (!body) body = new RightPanelStandInBody(state, this);
  body->setParent(this);
  body->setObjectName(body->objectName().isEmpty() ? key_ : body->objectName());
  body->setProperty("rightPanelKey", key_);
  body_ = body;
  layout()->addWidget(body);
  // Told before show(), so the body already knows whether the panel is visible when it first
  // appears.
  body->setPanelVisible(visible_);
  body->show();
  if (!theme::Appearance::current().animations) return;
  auto* effect = new QGraphicsOpacityEffect(body);
  effect->setOpacity(0);
  body->setGraphicsEffect(effect);
  auto* fade = new QPropertyAnimation(effect, "opacity", body);
  fade->setDuration(kRightPanelSwitchMs);
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  // The effect renders through an offscreen buffer; drop it once the fade is done.
  connect(fade, &QPropertyAnimation::finished, body, [body] { body->setGraphicsEffect(nullptr); });
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void RightPanel::applyMargins() {
  // The rule sits on the side facing the content; the body stays clear of it.
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // One pixel is reserved for the rule that paintEvent draws: at x = 0 left to right, at width() -
  // 1 right to left. Both places must agree on the side, or the body covers the rule.
  layout()->setContentsMargins(rtl ? 0 : 1, 0, rtl ? 1 : 0, 0);
}

void RightPanel::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(roles.surface1));
  const int x = layoutDirection() == Qt::RightToLeft ? width() - 1 : 0;
  p.fillRect(QRect(x, 0, 1, height()), QColor::fromRgba(roles.border));
}

void RightPanel::changeEvent(QEvent* event) {
  // The margins depend on the direction, so they must move with the rule; the repaint below only
  // redraws it.
  if (event->type() == QEvent::LayoutDirectionChange) applyMargins();
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange ||
      event->type() == QEvent::StyleChange || event->type() == QEvent::LayoutDirectionChange) {
    update();
  }
  QWidget::changeEvent(event);
}

// ---------------------------------------------------------------------------------------------

RightPanelHost::RightPanelHost(RightPanelNotifier* notifier, RightPanelBodyFactory factory, QWidget* contentArea)
    : QWidget(contentArea), notifier_(notifier) {
  setObjectName(QStringLiteral("right_panel_host"));
  setAttribute(Qt::WA_NoSystemBackground);
  scrim_ = new RightPanelScrimLayer(
      [this] {
        if (notifier_) notifier_->showQuickStart();
      },
      this);
  scrim_->hide();
  // Created after the scrim, so it stacks above it. Its constructor also connects to the notifier
  // before the host does, and Qt runs slots in connection order: the body is already up to date
  // when relayout places the panel.
  panel_ = new RightPanel(notifier, std::move(factory), this);
  if (notifier_) connect(notifier_, &RightPanelNotifier::changed, this, [this] { relayout(); });
  watchParent();
  relayout();
}

RightPanelHost::~RightPanelHost() {
  if (watched_) watched_->removeEventFilter(this);
}

void RightPanelHost::setDestination(int destination) {
  if (destination_ == destination) return;
  destination_ = destination;
  relayout();
}

void RightPanelHost::setBatchSelectionEmpty(bool empty) {
  if (batchSelectionEmpty_ == empty) return;
  batchSelectionEmpty_ = empty;
  relayout();
}

void RightPanelHost::setVisible(bool visible) {
  // The placement alone decides; a plain show() from the owner must not put an empty layer up.
  QWidget::setVisible(visible && placement_.visible && parentWidget());
}

void RightPanelHost::setBodyFactory(RightPanelBodyFactory factory) { panel_->setBodyFactory(std::move(factory)); }

bool RightPanelHost::event(QEvent* event) {
  switch (event->type()) {
    // The filter comes off while the old parent is still known; ParentChange then installs it on
    // the new one.
    case QEvent::ParentAboutToChange:
      if (watched_) watched_->removeEventFilter(this);
      watched_ = nullptr;
      break;
    case QEvent::ParentChange:
      watchParent();
      relayout();
      break;
    case QEvent::LayoutDirectionChange:
      relayout();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

bool RightPanelHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watched_ && event->type() == QEvent::Resize) relayout();
  return QWidget::eventFilter(watched, event);
}

void RightPanelHost::watchParent() {
  // Repeated calls for the same parent change nothing.
  if (watched_ == parentWidget()) return;
  if (watched_) watched_->removeEventFilter(this);
  watched_ = parentWidget();
  if (watched_) watched_->installEventFilter(this);
}

void RightPanelHost::relayout() {
  QWidget* area = parentWidget();
  // Without a parent the size is QSize(), so the width is -1; the placement clamps the panel to 0
  // and the layer stays hidden below.
  const QSize size = area ? area->size() : QSize();
  const RightPanelState& state = notifier_ ? notifier_->state() : RightPanelState::quickStart();
  // The new placement is stored before the panel is touched or any signal goes out, so a slot that
  // calls stackInset() reads the current value. The old one is kept as a copy for the comparisons
  // below.
  const RightPanelPlacement before =
      std::exchange(placement_, rightPanelPlacement(state, size.width(), destination_, batchSelectionEmpty_));
  const RightPanelPlacement& now = placement_;

  panel_->setPanelVisible(now.visible);
  if (now.visible && area) {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    if (now.docked) {
      // Only the panel's own strip: the content beside it keeps its clicks.
      setGeometry(rtl ? 0 : size.width() - now.panelWidth, 0, now.panelWidth, size.height());
      scrim_->hide();
      panel_->setGeometry(0, 0, now.panelWidth, size.height());
    } else {
      // The host covers the whole area so that the scrim can catch clicks. At 1000 wide, left to
      // right, the panel is 320 wide and starts at x = 680.
      setGeometry(0, 0, size.width(), size.height());
      scrim_->setGeometry(0, 0, size.width(), size.height());
      scrim_->show();
      panel_->setGeometry(rtl ? 0 : size.width() - now.panelWidth, 0, now.panelWidth, size.height());
    }
    panel_->show();
    QWidget::setVisible(true);
  } else {
    QWidget::setVisible(false);
  }

  // Runs only on the change into overlay, so later resizes do not pull focus again.
  if (now.overlay() && !before.overlay() && area) {
    // The content under the scrim is out of reach; keyboard focus moves into the panel.
    QWidget* focus = QApplication::focusWidget();
    // Focus outside the content area, or already inside the host, is left alone.
    if (focus && area->isAncestorOf(focus) && !isAncestorOf(focus)) panel_->setFocus(Qt::OtherFocusReason);
  }
  // The geometry above is applied even when the placement is equal. Growing from 1300 to 1400
  // keeps a docked 320 panel: its strip moves from x = 980 to 1080, but no signal is sent.
  if (now == before) return;
  Q_EMIT placementChanged(now);
  if (now.stackInset != before.stackInset) Q_EMIT stackInsetChanged(now.stackInset);
  if (now.stackExcludedFromFocus != before.stackExcludedFromFocus) {
    Q_EMIT stackExcludedFromFocusChanged(now.stackExcludedFromFocus);
  }
}

}  // namespace app::navigation
