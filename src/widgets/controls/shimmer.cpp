/*
 * Draws loading placeholders lit by one moving highlight. A Shimmer runs an endless animation from
 * 0 to 1 and turns the current value into a gradient over its own width. Pieces hold no animation
 * state: when painted, each looks up its enclosing Shimmer, takes that gradient and shifts it into
 * its own coordinates, so the band lines up across separate pieces. The placeholder and list
 * widgets wrap their content in a Shimmer of their own.
 */
#include "widgets/controls/shimmer.h"

#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_radius.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace app::controls {
namespace {

// Mixes each channel by weight and returns an opaque colour; alpha in the inputs is ignored. Black
// at 0.12 over white gives 255 * 0.88 = 224.4, so 224 per channel.
QColor shimmerBlend(QRgb over, double opacity, QRgb under) {
  const QColor top = QColor::fromRgba(over);
  const QColor bottom = QColor::fromRgba(under);
  auto mix = [&](int a, int b) { return qRound(a * opacity + b * (1 - opacity)); };
  return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

// High contrast takes precedence over the brand; without a brand in the current appearance, the
// running one is used. The scheme is worked out anew on each call, so the next paint follows a
// theme change.
theme::ColorScheme shimmerScheme() {
  const theme::Appearance now = theme::Appearance::current();
  if (now.highContrast) return theme::AppColors::highContrastColorSchemeFor(now.brightness);
  return theme::AppColors::colorScheme(now.brightness, now.brand.value_or(theme::AppColors::runningBrand()));
}

}  // namespace

QColor ShimmerColors::bone() {
  const theme::ColorScheme scheme = shimmerScheme();
  const bool dark = scheme.brightness == theme::Brightness::dark;
  return shimmerBlend(scheme.onSurface, dark ? 0.08 : 0.12, scheme.surface);
}

QColor ShimmerColors::highlight() {
  const theme::ColorScheme scheme = shimmerScheme();
  const bool dark = scheme.brightness == theme::Brightness::dark;
  return shimmerBlend(scheme.onSurface, dark ? 0.15 : 0.06, scheme.surface);
}

Shimmer::Shimmer(QWidget* child, std::chrono::milliseconds period, QWidget* parent)
    : QWidget(parent), animation_(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("shimmer"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  // The layout makes the child a child widget of this one, which then owns it.
  if (child != nullptr) box->addWidget(child);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->setDuration(static_cast<int>(period.count()));
  animation_->setLoopCount(-1);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    value_ = v.toDouble();
    // Updating the Shimmer also repaints the pieces lying on it, so they need no signal of their
    // own.
    update();
  });
}

void Shimmer::setValueForTesting(double value) {
  // Stopped first, or the next tick would overwrite the value. Showing the widget again may
  // restart the animation.
  animation_->stop();
  value_ = value;
  update();
}

QLinearGradient Shimmer::gradient() const {
  const double t = value_;
  const QColor bone = ShimmerColors::bone();
  const QColor highlight = ShimmerColors::highlight();
  // The line is half a width longer than the widget so that the band can leave it before the next
  // pass. At width 200 it runs to 300: t = 0.5 puts the highlight at 150, and at t = 1 the band
  // starts at 255, out of sight.
  QLinearGradient gradient(QPointF(0, height() / 2.0), QPointF(width() * 1.5, height() / 2.0));
  gradient.setColorAt(0, bone);
  // Clamped here and below because a gradient accepts stops from 0 to 1 only. Near the start, t =
  // 0.1 would give -0.05.
  gradient.setColorAt(std::max(0.0, t - 0.15), bone);
  gradient.setColorAt(t, highlight);
  gradient.setColorAt(std::min(1.0, t + 0.15), bone);
  gradient.setColorAt(1, bone);
  return gradient;
}

Shimmer* Shimmer::around(const QWidget* piece) {
  // The search begins at the parent and stops at the nearest Shimmer, so with nested ones the
  // innermost sets the gradient.
  for (QWidget* up = piece ? piece->parentWidget() : nullptr; up != nullptr; up = up->parentWidget()) {
    if (auto* shimmer = qobject_cast<Shimmer*>(up)) return shimmer;
    if (auto* shimmer = dynamic_cast<Shimmer*>(up)) return shimmer;
  }
  return nullptr;
}

void Shimmer::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (theme::Appearance::current().animations) animation_->start();
}

void Shimmer::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  animation_->stop();
}

SkeletonPiece::SkeletonPiece(Shape shape, int width, int height, int radius, QWidget* parent)
    : QWidget(parent), shape_(shape), radius_(radius) {
  setObjectName(QStringLiteral("skeleton_piece"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // A negative width stretches with the layout; the height is fixed in both cases.
  if (width >= 0) setFixedWidth(width);
  else setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(height);
}

void SkeletonPiece::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Plain bone colour is what a piece shows when no Shimmer encloses it.
  QBrush brush(ShimmerColors::bone());
  if (Shimmer* shimmer = Shimmer::around(this)) {
    // The band runs across the whole Shimmer; each piece shows its own part of it.
    QLinearGradient gradient = shimmer->gradient();
    const QPoint offset = mapTo(shimmer, QPoint(0, 0));
    // Moving both ends keeps the gradient's length. For a piece 40 to the right in a Shimmer 200
    // wide, the line runs from -40 to 260, and the highlight at t = 0.5 falls on 110, which is 150
    // in the Shimmer.
    gradient.setStart(gradient.start() - offset);
    gradient.setFinalStop(gradient.finalStop() - offset);
    brush = QBrush(gradient);
  }
  QPainterPath shape;
  const QRectF box(rect());
  switch (shape_) {
    case Shape::line: shape.addRoundedRect(box, box.height() / 2, box.height() / 2); break;
    case Shape::circle: shape.addEllipse(box); break;
    case Shape::box: shape.addRoundedRect(box, radius_, radius_); break;
  }
  p.fillPath(shape, brush);
}

SkeletonBadge::SkeletonBadge(QWidget* parent) : SkeletonPiece(Shape::box, 70, 22, theme::AppRadius::card(), parent) {}

ShimmerPlaceholder::ShimmerPlaceholder(int width, int height, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("shimmer_placeholder"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  auto* bone = new SkeletonBox(width, height, theme::AppRadius::card());
  if (width < 0) bone->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  box->addWidget(new Shimmer(bone));
}

SkeletonList::SkeletonList(int count, const std::function<QWidget*(int)>& itemBuilder, QMargins padding, int spacing,
                           QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("skeleton_list"));
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(padding);
  column->setSpacing(spacing);
  for (int i = 0; i < count; ++i) {
    // An empty builder, or a null item from it, adds no row and no spacing. The layout takes
    // ownership of the items through their parent widget.
    if (QWidget* item = itemBuilder ? itemBuilder(i) : nullptr) column->addWidget(item);
  }
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  // One Shimmer around the whole column keeps the rows in step, as one band crosses them together.
  box->addWidget(new Shimmer(inner));
}

}  // namespace app::controls
