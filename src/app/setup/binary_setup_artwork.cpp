#include "app/setup/binary_setup_artwork.h"

#include "core/config/brand_config.h"
#include "core/constants/app_assets.h"

#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRadialGradient>

#include <cmath>

namespace app::setup {
namespace {

constexpr QSize kEmblemSize(220, 170);
constexpr QSize kIllustrationSize(320, 236);

QColor withAlpha(QColor color, int alpha) {
  color.setAlpha(alpha);
  return color;
}

QColor mixed(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

QPixmap freshCanvas(const ArtworkInputs& inputs, qreal ratio) {
  QPixmap pixmap(inputs.pixelSize);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

// A tilted ellipse around `centre`.
void drawOrbit(QPainter& p, QPointF centre, qreal rx, qreal ry, qreal radians, const QPen& pen) {
  p.save();
  p.translate(centre);
  p.rotate(radians * 180.0 / M_PI);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(0, 0), rx, ry);
  p.restore();
}

QPointF orbitPoint(QPointF centre, qreal rx, qreal ry, qreal radians, qreal degrees) {
  const qreal t = degrees * M_PI / 180.0;
  const qreal x = rx * std::cos(t);
  const qreal y = ry * std::sin(t);
  return centre + QPointF(x * std::cos(radians) - y * std::sin(radians), x * std::sin(radians) + y * std::cos(radians));
}

// A soft shadow under a rounded tile: a few widening outlines of falling strength.
void drawSoftShadow(QPainter& p, const QRectF& tile, qreal radius, const QColor& shade) {
  p.setPen(Qt::NoPen);
  for (int step = 6; step >= 1; --step) {
    p.setBrush(withAlpha(shade, 10));
    const QRectF spread = tile.adjusted(-step, -step + 3, step, step + 3);
    p.drawRoundedRect(spread, radius + step, radius + step);
  }
}

void drawMark(QPainter& p, const QPixmap& mark, const QRectF& box, qreal radius, const QColor& fallback) {
  if (mark.isNull()) {
    paintSetupGlyph(p, SetupGlyph::download, box.adjusted(box.width() * 0.12, box.height() * 0.12,
                                                          -box.width() * 0.12, -box.height() * 0.12), fallback);
    return;
  }
  p.save();
  QPainterPath clip;
  clip.addRoundedRect(box, radius, radius);
  p.setClipPath(clip);
  p.drawPixmap(box, mark, QRectF(mark.rect()));
  p.restore();
}

}  // namespace

Gap::Gap(int extent, QWidget* parent) : QWidget(parent) {
  setFixedSize(extent, extent);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

ArtworkInputs artworkInputsOf(const QWidget& widget) {
  const QPalette& palette = widget.palette();
  ArtworkInputs inputs;
  inputs.accent = palette.color(QPalette::Highlight);
  inputs.surface = palette.color(QPalette::Base);
  inputs.window = palette.color(QPalette::Window);
  inputs.text = palette.color(QPalette::WindowText);
  inputs.dark = inputs.window.lightness() < 128;
  inputs.pixelSize = widget.size() * widget.devicePixelRatioF();
  return inputs;
}

OrbitChip::OrbitChip(SetupGlyph glyph, int extent, qreal cornerRatio, QWidget* parent)
    : QWidget(parent), glyph_(glyph), cornerRatio_(cornerRatio) {
  setFixedSize(extent, extent);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void OrbitChip::paintEvent(QPaintEvent* /*event*/) {
  const ArtworkInputs inputs = artworkInputsOf(*this);
  if (cache_.isNull() || inputs != cachedFor_) {
    cachedFor_ = inputs;
    cache_ = freshCanvas(inputs, devicePixelRatioF());
    QPainter p(&cache_);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tile = QRectF(rect()).adjusted(2, 1, -2, -3);
    const qreal radius = tile.width() * cornerRatio_;
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Qt::black, inputs.dark ? 60 : 22));
    p.drawRoundedRect(tile.translated(0, 2), radius, radius);
    p.setBrush(inputs.dark ? mixed(inputs.surface, inputs.accent, 0.12) : inputs.surface);
    p.setPen(QPen(withAlpha(inputs.accent, inputs.dark ? 90 : 55), 1));
    p.drawRoundedRect(tile, radius, radius);
    const qreal inset = tile.width() * 0.24;
    paintSetupGlyph(p, glyph_, tile.adjusted(inset, inset, -inset, -inset), inputs.accent);
  }
  QPainter painter(this);
  painter.drawPixmap(0, 0, cache_);
}

BinarySetupArtwork::BinarySetupArtwork(const core::BrandConfig& brand, QWidget* parent)
    : QWidget(parent),
      illustrated_(brand.usesIllustratedBinarySetup()),
      squareCorners_(brand.traits().shape.squareCorners),
      mark_(core::AppAssets::logoMark(brand)) {
  setObjectName(QStringLiteral("binary-setup-hero"));
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(illustrated_ ? kIllustrationSize : kEmblemSize);

  if (illustrated_) {
    auto place = [this](SetupGlyph glyph, int extent, QPoint centre, const char* key) {
      auto* chip = new OrbitChip(glyph, extent, 0.3, this);
      chip->setObjectName(QString::fromLatin1(key));
      chip->move(centre - QPoint(extent / 2, extent / 2));
    };
    place(SetupGlyph::download, 46, QPoint(62, 60), "binary-setup-orbit-download");
    place(SetupGlyph::film, 38, QPoint(266, 82), "binary-setup-orbit-video");
    place(SetupGlyph::musicNote, 42, QPoint(246, 192), "binary-setup-orbit-music");
  } else {
    const qreal corner = squareCorners_ ? 0.1 : 0.32;
    auto place = [this, corner](SetupGlyph glyph, QPoint centre) {
      auto* chip = new OrbitChip(glyph, 34, corner, this);
      chip->move(centre - QPoint(17, 17));
    };
    place(SetupGlyph::download, QPoint(42, 46));
    place(SetupGlyph::videoCollection, QPoint(186, 70));
    place(SetupGlyph::musicNote, QPoint(64, 138));
  }
}

void BinarySetupArtwork::paintEvent(QPaintEvent* /*event*/) {
  const ArtworkInputs inputs = artworkInputsOf(*this);
  if (cache_.isNull() || inputs != cachedFor_) render(inputs);
  QPainter painter(this);
  painter.drawPixmap(0, 0, cache_);
}

void BinarySetupArtwork::render(const ArtworkInputs& inputs) {
  cachedFor_ = inputs;
  ++renderCount_;
  cache_ = freshCanvas(inputs, devicePixelRatioF());
  QPainter p(&cache_);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (illustrated_) {
    renderIllustration(p, inputs);
  } else {
    renderEmblem(p, inputs);
  }
}

void BinarySetupArtwork::renderEmblem(QPainter& p, const ArtworkInputs& inputs) {
  const QPointF centre(width() / 2.0, height() / 2.0);
  const QPen orbitPen(withAlpha(inputs.accent, inputs.dark ? 120 : 95), 1.2);
  drawOrbit(p, centre, 92, 36, -0.24, orbitPen);
  drawOrbit(p, centre, 84, 44, 0.28, orbitPen);

  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(inputs.accent, 170));
  p.drawEllipse(orbitPoint(centre, 92, 36, -0.24, 300), 3.2, 3.2);
  p.drawEllipse(orbitPoint(centre, 84, 44, 0.28, 205), 2.6, 2.6);
  p.setBrush(withAlpha(inputs.accent, 110));
  p.drawEllipse(orbitPoint(centre, 92, 36, -0.24, 128), 2.2, 2.2);

  const QRectF tile(centre.x() - 34, centre.y() - 34, 68, 68);
  const qreal radius = squareCorners_ ? 6 : 20;
  drawSoftShadow(p, tile, radius, inputs.dark ? QColor(Qt::black) : mixed(inputs.accent, Qt::black, 0.5));
  p.setBrush(inputs.dark ? mixed(inputs.surface, inputs.accent, 0.1) : inputs.surface);
  p.setPen(QPen(withAlpha(inputs.accent, 70), 1));
  p.drawRoundedRect(tile, radius, radius);
  const QRectF markBox = tile.adjusted(13, 13, -13, -13);
  drawMark(p, mark_, markBox, squareCorners_ ? 3 : 10, inputs.accent);
}

void BinarySetupArtwork::renderIllustration(QPainter& p, const ArtworkInputs& inputs) {
  const QPointF centre(width() / 2.0, height() / 2.0 + 10);
  const int faint = inputs.dark ? 70 : 55;
  drawOrbit(p, centre, 136, 50, -0.28, QPen(withAlpha(inputs.accent, faint), 1.2));
  drawOrbit(p, centre, 120, 64, 0.17, QPen(withAlpha(inputs.accent, faint + 25), 1.4));
  drawOrbit(p, centre, 142, 44, 0.43, QPen(withAlpha(inputs.accent, faint - 15), 1.0));

  // Two glowing dots on the middle orbit.
  for (const qreal degrees : {160.0, 340.0}) {
    const QPointF dot = orbitPoint(centre, 120, 64, 0.17, degrees);
    QRadialGradient glow(dot, 12);
    glow.setColorAt(0, withAlpha(inputs.accent, 150));
    glow.setColorAt(1, withAlpha(inputs.accent, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(dot, 12, 12);
    p.setBrush(inputs.dark ? mixed(inputs.accent, Qt::white, 0.5) : inputs.accent);
    p.drawEllipse(dot, 3.4, 3.4);
  }

  const QRectF badge(centre.x() - 44, centre.y() - 44, 88, 88);
  drawSoftShadow(p, badge, 26, inputs.dark ? QColor(Qt::black) : mixed(inputs.accent, Qt::black, 0.4));
  QLinearGradient fill(badge.topLeft(), badge.bottomRight());
  fill.setColorAt(0, mixed(inputs.accent, Qt::white, inputs.dark ? 0.15 : 0.3));
  fill.setColorAt(1, inputs.accent);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(badge, 26, 26);
  drawMark(p, mark_, badge.adjusted(16, 16, -16, -16), 14, Qt::white);
}

void SetupBackgroundPainter::paint(QPainter& painter, const QWidget& widget) {
  const ArtworkInputs inputs = artworkInputsOf(widget);
  if (cache_.isNull() || inputs != cachedFor_) {
    cachedFor_ = inputs;
    cache_ = QPixmap(inputs.pixelSize);
    cache_.setDevicePixelRatio(widget.devicePixelRatioF());
    cache_.fill(inputs.window);
    QPainter p(&cache_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal w = widget.width();
    const qreal h = widget.height();
    const int strength = inputs.dark ? 46 : 34;

    QPainterPath topRight;
    topRight.moveTo(w * 0.52, 0);
    topRight.cubicTo(w * 0.66, h * 0.16, w * 0.84, h * 0.2, w, h * 0.46);
    topRight.lineTo(w, 0);
    topRight.closeSubpath();
    QLinearGradient fadeTop(QPointF(w, 0), QPointF(w * 0.6, h * 0.35));
    fadeTop.setColorAt(0, withAlpha(inputs.accent, strength));
    fadeTop.setColorAt(1, withAlpha(inputs.accent, 0));
    p.setBrush(fadeTop);
    p.drawPath(topRight);

    QPainterPath bottomLeft;
    bottomLeft.moveTo(0, h * 0.5);
    bottomLeft.cubicTo(w * 0.14, h * 0.72, w * 0.3, h * 0.8, w * 0.46, h);
    bottomLeft.lineTo(0, h);
    bottomLeft.closeSubpath();
    QLinearGradient fadeBottom(QPointF(0, h), QPointF(w * 0.35, h * 0.62));
    fadeBottom.setColorAt(0, withAlpha(mixed(inputs.accent, inputs.text, 0.25), strength));
    fadeBottom.setColorAt(1, withAlpha(inputs.accent, 0));
    p.setBrush(fadeBottom);
    p.drawPath(bottomLeft);
  }
  painter.drawPixmap(0, 0, cache_);
}

}  // namespace app::setup
