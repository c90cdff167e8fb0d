/*
 * Shows a short toast for each result the feedback object signals and takes it away on a
 * single-shot timer. show records the result, refresh turns it into icon, text and accessible
 * name, and animate moves and fades the widget. visible_ is the intended state, not the widget's
 * own visibility: it turns false as the fade-out begins, while the widget stays on screen until
 * the animation ends. Opacity and position are shared with a running animation, so animate stops
 * the old one before it touches them.
 */
#include "features/settings/ui/controls/settings_saved_indicator.h"

#include "features/settings/ui/controls/settings_look.h"
#include "features/settings/public/ui/settings_save_feedback.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_transitions.h"

#include <QtCore/QParallelAnimationGroup>
#include <QtCore/QPropertyAnimation>
#include <QtGui/QAccessible>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

namespace app::settings {

namespace {
constexpr int kIndicatorTop = 16;
constexpr int kIndicatorRight = 24;
// The shadow is painted in a margin around the box: the opacity effect that fades the toast
// cannot be combined with a shadow effect, and painting it here fades it with the box.
constexpr int kShadowMargin = 8;
constexpr int kShadowDrop = 2;

// A soft shadow as nested rounded outlines, darkest at the box's edge; `strength` is the
// opacity the layers add up to just outside the box.
void paintSoftShadow(QPainter& painter, const QRectF& box, qreal radius, qreal strength) {
  // Six layers: with the 2 px drop the outermost ring reaches 6 + 2 = 8 px below the box, exactly
  // the margin, and 4 px above it.
  constexpr int kLayers = kShadowMargin - kShadowDrop;
  painter.setPen(Qt::NoPen);
  for (int layer = kLayers; layer >= 1; --layer) {
    const qreal falloff = 1.0 - static_cast<qreal>(layer - 1) / kLayers;
    QColor shade(0, 0, 0);
    // The rings overlap towards the box, so the opacity builds up there. With strength 0.32 the
    // outermost ring gets about 0.003 and the innermost about 0.107.
    shade.setAlphaF(strength * falloff * falloff / kLayers * 2.0);
    painter.setBrush(shade);
    const QRectF ring = box.adjusted(-layer, -layer + kShadowDrop, layer, layer + kShadowDrop);
    painter.drawRoundedRect(ring, radius + layer, radius + layer);
  }
}
}  // namespace

SettingsSavedIndicator::SettingsSavedIndicator(SettingsSaveFeedback* feedback, QWidget* parent)
    : QWidget(parent), feedback_(feedback) {
  setObjectName(QStringLiteral("settings_saved_indicator"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  auto* layout = new QHBoxLayout(this);
  // The shadow margin is added on every side, leaving padding of 10, 6, 12 and 6 px inside the
  // painted box.
  layout->setContentsMargins(kShadowMargin + 10, kShadowMargin + 6, kShadowMargin + 12, kShadowMargin + 6);
  layout->setSpacing(6);
  icon_ = new QLabel(this);
  icon_->setFixedSize(15, 15);
  label_ = new QLabel(this);
  QFont font = label_->font();
  font.setPixelSize(12);
  font.setWeight(QFont::DemiBold);
  label_->setFont(font);
  layout->addWidget(icon_);
  layout->addWidget(label_);
  opacity_ = new QGraphicsOpacityEffect(this);
  opacity_->setOpacity(0.0);
  setGraphicsEffect(opacity_);
  hideTimer_.setSingleShot(true);
  connect(&hideTimer_, &QTimer::timeout, this, [this] { hideNow(); });
  if (feedback) {
    connect(feedback, &SettingsSaveFeedback::saved, this, [this] { show(false); });
    connect(feedback, &SettingsSaveFeedback::saveFailed, this, [this] { show(true); });
  }
  refresh();
  // An explicit hide keeps the toast down when its parent is shown; Qt would otherwise show it
  // along with the parent.
  QWidget::setVisible(false);
}

QString SettingsSavedIndicator::text() const {
  return failed_ ? l10n::AppLocalizations::homePreferenceSaveFailed() : l10n::AppLocalizations::settingsSavedToast();
}

void SettingsSavedIndicator::show(bool failed) {
  hideTimer_.stop();
  // A repeat of the result already on display only restarts the countdown, without a new slide or
  // announcement: saves at 0 and 1000 ms keep one toast up until 2400 ms. A different result, or
  // one arriving during the fade-out, plays the entrance again.
  if (!visible_ || failed_ != failed) {
    visible_ = true;
    failed_ = failed;
    refresh();
    animate(true);
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
  }
  hideTimer_.start(failed ? kFailedMs : kSavedMs);
}

void SettingsSavedIndicator::hideNow() {
  // Must come before the animation, whose finish handler hides the widget only while this is
  // false.
  visible_ = false;
  animate(false);
}

QRect SettingsSavedIndicator::boxRect() const {
  return rect().adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
}

void SettingsSavedIndicator::place() {
  if (!parentWidget()) return;
  // The size has to be settled first because the position depends on it. In a parent 800 px wide,
  // a toast of 116 px goes to x = 800 - 24 - 116 + 8 = 668, which puts the box's right edge at
  // 776, 24 px in.
  adjustSize();
  move(parentWidget()->width() - kIndicatorRight - width() + kShadowMargin, kIndicatorTop - kShadowMargin);
}

void SettingsSavedIndicator::animate(bool in) {
  // An interrupted group deletes itself when stopped, and the QPointer then clears.
  if (animation_) animation_->stop();
  // An interrupted slide can leave the widget off its place, and the resting point is read from
  // pos() below, so it is put back first.
  place();
  raise();
  QWidget::setVisible(true);
  // A zero duration means no motion: the toast then jumps straight to its final state.
  const bool motion = theme::AppTransitions::duration().count() > 0;
  const QPoint rest = pos();
  const QPoint above(rest.x(), rest.y() - static_cast<int>(height() * 0.35));
  if (!motion) {
    opacity_->setOpacity(in ? 1.0 : 0.0);
    move(rest);
    if (!in) QWidget::setVisible(false);
    return;
  }
  auto* group = new QParallelAnimationGroup(this);
  // No start value is set, so the fade begins at the present opacity and a toast caught halfway
  // out brightens from there without a jump.
  auto* fade = new QPropertyAnimation(opacity_, "opacity", group);
  fade->setDuration(in ? 120 : 320);
  fade->setEndValue(in ? 1.0 : 0.0);
  fade->setEasingCurve(QEasingCurve::OutCubic);
  auto* slide = new QPropertyAnimation(this, "pos", group);
  slide->setDuration(in ? 160 : 320);
  slide->setStartValue(in ? above : rest);
  slide->setEndValue(in ? rest : above);
  slide->setEasingCurve(QEasingCurve::OutCubic);
  group->addAnimation(fade);
  group->addAnimation(slide);
  if (!in) {
    connect(group, &QParallelAnimationGroup::finished, this, [this, rest] {
      if (visible_) return;
      QWidget::setVisible(false);
      // The slide out ends above the resting point, so the hidden widget is moved back.
      move(rest);
    });
  }
  animation_ = group;
  group->start(QAbstractAnimation::DeleteWhenStopped);
}

void SettingsSavedIndicator::refresh() {
  const SettingsLook look = SettingsLook::current(SettingsLook::shownBrand());
  const QColor state = failed_ ? look.error : look.success;
  // The pixmap has its colour and pixel ratio baked in, so a theme change needs a new one.
  icon_->setPixmap(controls::glyphPixmap(failed_ ? controls::AppGlyph::errorOutline : controls::AppGlyph::check, state, 15,
                                         devicePixelRatioF()));
  label_->setText(text());
  QPalette palette = label_->palette();
  // This changes the label's palette, not the toast's, so it does not come back through
  // changeEvent as another refresh.
  palette.setColor(QPalette::WindowText, look.text);
  label_->setPalette(palette);
  setAccessibleName(text());
  update();
}

void SettingsSavedIndicator::paintEvent(QPaintEvent*) {
  const SettingsLook look = SettingsLook::current(SettingsLook::shownBrand());
  const theme::BrandColors& brand = theme::AppColors::palette(SettingsLook::shownBrand());
  QColor border = failed_ ? look.error : look.success;
  border.setAlphaF(0.45);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(boxRect());
  paintSoftShadow(painter, box, look.cardRadius, look.dark ? 0.32 : 0.10);
  painter.setPen(QPen(border, 1));
  painter.setBrush(look.dark ? QColor::fromRgba(brand.homeDarkCardBg)
                             : QColor::fromRgba(theme::AppColors::rolesFor(theme::Brightness::light).surface2));
  // The half-pixel inset centres the 1 px pen on whole pixels, which keeps the straight edges
  // sharp.
  painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), look.cardRadius, look.cardRadius);
}

void SettingsSavedIndicator::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) refresh();
  QWidget::changeEvent(event);
}

}  // namespace app::settings
