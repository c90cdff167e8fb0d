/*
 * Draws a scrollable strip of filter chips, one for all platforms and one for each platform
 * available in the current tab. A click on a chip only tells the filter; the filter's change
 * signal then leads to rebuild(), which updates the selection. Changes in the downloads arrive at
 * the same method. It keeps the existing chips while platforms and counts are unchanged, so that a
 * new selection can animate, and otherwise replaces them all.
 */
#include "features/download_views/list/toolbar/platform_filter_chips.h"

#include "features/download_views/list/download_display.h"
#include "features/download_views/list/download_filter.h"
#include "features/download_views/list/filtered_downloads.h"
#include "features/download_views/list/toolbar/toolbar_icons.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_state_view.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QScrollBar>

namespace app::download_views {

using l10n::AppLocalizations;

namespace {

constexpr int kPfcChipHeight = 32;
constexpr int kPfcCheckSize = 14;

// Measuring and painting both use this font; with different ones the label would no longer fit its
// chip.
QFont pfcLabelFont(const QFont& base) {
  QFont font = base;
  font.setPixelSize(14);
  font.setWeight(QFont::DemiBold);
  return font;
}

QColor pfcAlpha(QRgb colour, qreal alpha) {
  QColor c(colour);
  c.setAlphaF(c.alphaF() * alpha);
  return c;
}

// Straight interpolation of each channel, alpha included: 0 gives `a`, 1 gives `b`, and alphas of
// 0.08 and 0.25 meet at 0.165 halfway. `t` must stay within 0 to 1, which the chip's easing curve
// does.
QColor pfcMix(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                          a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

}  // namespace

// `shown_` is how far the selected look has faded in, from 0 to 1. It starts at its final value,
// so a new chip appears without an animation.
NocturneChip::NocturneChip(QString label, bool selected, std::optional<QString> platformIcon, QWidget* parent)
    : QAbstractButton(parent), selected_(selected), platformIcon_(std::move(platformIcon)), shown_(selected ? 1 : 0) {
  setText(std::move(label));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // A click must not toggle the chip by itself; its state changes only through setSelected().
  setCheckable(false);
  setAccessibleName(text());
  setProperty("focusRingRadius", core::BrandConfig::current().traits().shape.controlRadius);
  animation_ = new QVariantAnimation(this);
  animation_->setDuration(150);
  animation_->setEasingCurve(QEasingCurve::OutCubic);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    shown_ = value.toReal();
    update();
  });
}

void NocturneChip::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  animation_->stop();
  // Starts from what is on screen. A chip deselected at 0.4 fades from 0.4 to 0 instead of jumping
  // to 1 first.
  animation_->setStartValue(shown_);
  animation_->setEndValue(selected ? 1.0 : 0.0);
  animation_->start();
  update();
}

QSize NocturneChip::sizeHint() const {
  const QFontMetrics metrics(pfcLabelFont(font()));
  // Room for the check mark is reserved even when the chip is not selected, so selecting never
  // shifts its neighbours. A 60 px label gives 4 + 14 + 2 + 60 + 4 = 84, or 103 with an icon.
  // paintEvent() steps through the same numbers, so both must change together.
  int width = 4 + kPfcCheckSize + 2 + metrics.horizontalAdvance(text()) + 4;
  if (platformIcon_) width += 15 + 4;
  return {width, kPfcChipHeight};
}

void NocturneChip::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void NocturneChip::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void NocturneChip::paintEvent(QPaintEvent*) {
  const DownloadListTheme look = DownloadListTheme::current();
  const theme::AppSemanticColors roles = look.roles();
  const theme::BrandColors& palette = theme::AppColors::palette(look.brand);
  const bool dark = look.dark();
  const qreal radius = core::brandTraits(look.brand).shape.controlRadius;

  const QColor offFill = dark ? QColor(palette.homeDarkCardBg) : QColor(Qt::white);
  const QColor offBorder = dark ? QColor(palette.homeDarkBorderSubtle) : pfcAlpha(roles.text, 0.08);
  const QColor offLabel = dark ? QColor(palette.darkMetaText) : QColor(roles.textSecondary);
  const QColor onFill(roles.accentContainer);
  const QColor onBorder = pfcAlpha(roles.accent, dark ? 0.7 : 0.25);
  const QColor onLabel(roles.onAccentContainer);
  const qreal t = shown_;

  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // Inset by half the 0.8 px pen, so the outline is not cut off at the widget's edge.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.4, 0.4, -0.4, -0.4), radius, radius);
  p.fillPath(shape, pfcMix(offFill, onFill, t));
  if (isDown()) {
    p.fillPath(shape, pfcAlpha(roles.accent, 0.12));
  } else if (hovered_ && !selected_) {
    p.fillPath(shape, dark ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 20));
  }
  p.setPen(QPen(pfcMix(offBorder, onBorder, t), 0.8));
  p.drawPath(shape);

  qreal x = 4;
  const qreal mid = height() / 2.0;
  if (t > 0) {
    p.setOpacity(t);
    paintToolbarIcon(p, QStringLiteral("check"), QRectF(x, mid - kPfcCheckSize / 2.0, kPfcCheckSize, kPfcCheckSize),
                     QColor(roles.accent));
    // Without this reset the icon and the label would fade along with the check mark.
    p.setOpacity(1);
  }
  x += kPfcCheckSize + 2;
  if (platformIcon_) {
    const controls::PlatformIcon icon(*platformIcon_, 15);
    // Rendered for the screen's pixel ratio and then drawn into 15 logical pixels, which keeps it
    // sharp on dense displays.
    const QImage image = icon.render(devicePixelRatioF());
    p.drawImage(QRectF(x, mid - 7.5, 15, 15), image);
    x += 15 + 4;
  }
  p.setFont(pfcLabelFont(font()));
  p.setPen(pfcMix(offLabel, onLabel, t));
  // For the 103 px chip `x` is 39 here, which leaves 103 - 39 - 4 = 60, exactly the width of the
  // label.
  p.drawText(QRectF(x, 0, width() - x - 4, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

PlatformFilterChips::PlatformFilterChips(std::shared_ptr<FilteredDownloadsProvider> downloads,
                                         std::shared_ptr<FilterNotifier> filter, QWidget* parent)
    : QScrollArea(parent), downloads_(std::move(downloads)), filter_(std::move(filter)) {
  setObjectName(QStringLiteral("platform_filter_chips"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setWidgetResizable(true);
  viewport()->setAutoFillBackground(false);
  row_ = new QWidget;
  row_->setAutoFillBackground(false);
  layout_ = new QHBoxLayout(row_);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(4);
  layout_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setWidget(row_);
  if (downloads_) connect(downloads_.get(), &FilteredDownloadsProvider::changed, this, &PlatformFilterChips::rebuild);
  if (filter_) connect(filter_.get(), &FilterNotifier::changed, this, &PlatformFilterChips::rebuild);
  rebuild();
}

// Returns the chips in display order with the one for all platforms first, an order rebuild()
// relies on. The stretch at the end has no widget and drops out at the cast.
QList<NocturneChip*> PlatformFilterChips::chips() const {
  QList<NocturneChip*> out;
  for (int i = 0; i < layout_->count(); ++i) {
    if (auto* chip = qobject_cast<NocturneChip*>(layout_->itemAt(i)->widget())) out.append(chip);
  }
  return out;
}

QSize PlatformFilterChips::sizeHint() const {
  if (shownPlatforms_.isEmpty()) return {0, 0};
  // Both size methods read `shownPlatforms_`, so they describe the last rebuild. The scroll bar
  // adds its height only while visible, so that it does not cover the chips.
  return {row_->sizeHint().width(), kPfcChipHeight + (horizontalScrollBar()->isVisible() ? horizontalScrollBar()->height() : 0)};
}

QSize PlatformFilterChips::minimumSizeHint() const {
  return shownPlatforms_.isEmpty() ? QSize(0, 0) : QSize(0, kPfcChipHeight);
}

void PlatformFilterChips::rebuild() {
  const QList<core::VideoPlatform> platforms =
      downloads_ ? downloads_->availablePlatformsForCurrentTab() : QList<core::VideoPlatform>{};
  const std::optional<core::VideoPlatform> selection =
      filter_ ? filter_->state().selectedPlatform : std::optional<core::VideoPlatform>{};
  QList<qint64> counts;
  for (const core::VideoPlatform platform : platforms) {
    // `counts` runs parallel to `platforms`. The pointer needs no test here, since without
    // `downloads_` the list is empty and the loop does not run.
    counts.append(downloads_->platformCountsForCurrentTab().value(platform));
  }
  // `built_` forces the first pass through. With no platforms at the start, the empty lists would
  // equal the initial ones and the strip would never be hidden.
  if (built_ && platforms == shownPlatforms_ && counts == shownCounts_) {
    // Only the selection moved: the chips animate to it.
    if (selection != shownSelection_) {
      const QList<NocturneChip*> all = chips();
      for (int i = 0; i < all.size(); ++i) {
        // Chip 0 stands for no selection and chip i for platform i - 1. With two platforms and the
        // second selected, chips 0 and 1 turn off and chip 2 turns on.
        all[i]->setSelected(i == 0 ? !selection : selection == platforms.value(i - 1));
      }
      shownSelection_ = selection;
    }
    return;
  }
  built_ = true;
  shownPlatforms_ = platforms;
  shownCounts_ = counts;
  shownSelection_ = selection;
  while (QLayoutItem* item = layout_->takeAt(0)) {
    // Deletion is deferred because this can run inside the clicked signal of one of these very
    // chips, by way of the filter's change signal.
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  setVisible(!platforms.isEmpty());
  if (!platforms.isEmpty()) {
    auto* all = new NocturneChip(AppLocalizations::downloadsAllPlatforms(), !selection, std::nullopt, row_);
    all->setObjectName(QStringLiteral("platform_chip_all"));
    connect(all, &QAbstractButton::clicked, this, [this] {
      if (filter_) filter_->selectPlatform(std::nullopt);
    });
    layout_->addWidget(all);
    for (int i = 0; i < platforms.size(); ++i) {
      const core::VideoPlatform platform = platforms[i];
      QString label = core::displayName(platform);
      // A count of 3 adds " (3)" to the name; a count of zero adds nothing.
      if (counts[i] >= 1) label += QStringLiteral(" (%1)").arg(counts[i]);
      auto* chip = new NocturneChip(label, selection == platform, core::name(platform), row_);
      chip->setObjectName(QStringLiteral("platform_chip_") + core::name(platform));
      connect(chip, &QAbstractButton::clicked, this, [this, platform] {
        if (filter_) filter_->selectPlatform(platform);
      });
      layout_->addWidget(chip);
    }
    // Takes up the spare width, so the chips stay together at the left.
    layout_->addStretch(1);
  }
  // The size hints depend on the lists stored above, so the surrounding layout is told once they
  // and the chips are in place.
  updateGeometry();
}

}  // namespace app::download_views
