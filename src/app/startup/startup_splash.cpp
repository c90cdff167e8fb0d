#include "app/startup/startup_splash.h"

#include "app/startup/native_bridge_failure_screen.h"
#include "core/constants/app_assets.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/theme/app_colors.h"

#include <QtGui/QAccessible>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace app::core {
namespace {

QColor splashRole(QRgb theme::AppSemanticColors::*role) { return QColor::fromRgba(theme::AppColors::roles().*role); }

QPixmap splashMark(const BrandConfig& brand, qreal devicePixelRatio) {
  // Read as an image, not as a pixmap: a pixmap read from a file stays in the pixmap cache after
  // the splash is gone, and only the rounded copy below is drawn.
  const QImage source = QImage(AppAssets::logoMark(brand)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int side = qRound(AppStartupSplash::kMarkExtent * devicePixelRatio);
  QPixmap mark(side, side);
  mark.fill(Qt::transparent);
  if (!source.isNull()) {
    QPainter painter(&mark);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // The same corners as the brand's logo on the failure screen, so both start pages match.
    const qreal radius = NativeBridgeFailureScreen::cornerRadius(brand) * devicePixelRatio;
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), radius, radius);
    painter.setClipPath(clip);
    painter.drawImage(QRect(0, 0, side, side), source);
  }
  mark.setDevicePixelRatio(devicePixelRatio);
  return mark;
}

}  // namespace

AppStartupSplash::AppStartupSplash(QWidget* parent, const BrandConfig& brand) : QWidget(parent) {
  setObjectName(QStringLiteral("startup-splash"));

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  status_ = new QWidget(this);
  status_->setObjectName(QStringLiteral("startup-splash-status"));
  // A status area whose name is what assistive technology reads when the splash appears.
  status_->setAccessibleName(l10n::AppLocalizations::firstRunSetupPreparing());
  page->addWidget(status_, 0, Qt::AlignCenter);

  auto* column = new QVBoxLayout(status_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kMarkToRingGap);
  auto* mark = new QLabel(status_);
  mark->setObjectName(QStringLiteral("startup-splash-mark"));
  mark->setFixedSize(kMarkExtent, kMarkExtent);
  mark->setPixmap(splashMark(brand, devicePixelRatioF()));
  mark->setAccessibleName(brand.displayName());
  column->addWidget(mark, 0, Qt::AlignHCenter);
  auto* ring = new controls::ProgressRing({.extent = kRingExtent, .stroke = kRingStroke, .periodMs = 1100,
                                           .sweepDegrees = 100, .trackOpacity = 0.16},
                                          status_);
  ring->setObjectName(QStringLiteral("startup-splash-progress"));
  column->addWidget(ring, 0, Qt::AlignHCenter);
}

void AppStartupSplash::paintEvent(QPaintEvent*) {
  // Painted, not a palette role: the theme's background role is what the first frame must show.
  QPainter p(this);
  p.fillRect(rect(), splashRole(&theme::AppSemanticColors::background));
}

void AppStartupSplash::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QAccessibleEvent announcement(status_, QAccessible::Alert);
  QAccessible::updateAccessibility(&announcement);
}

}  // namespace app::core
