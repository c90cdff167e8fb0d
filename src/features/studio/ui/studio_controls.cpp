/*
 * Supplies the shared look of the studio's widgets, a custom painted button, a set of small vector
 * shapes and a segmented choice. StudioLook::current() takes a snapshot of brand, brightness and
 * colour roles; StudioButton keeps its own copy, and setLook() has to hand it a new one when the
 * appearance changes. The shape painters take a painter, a box and a colour and restore the
 * painter's state, so they can be called in the middle of other drawing. Segmented wraps the
 * general segmented button and translates between its positions and the caller's values. Setters
 * that panels call on each redraw skip the work when nothing changed.
 */
#include "features/studio/ui/studio_controls.h"

#include "widgets/controls/focus_visible.h"
#include "widgets/controls/segmented_button.h"
#include "widgets/theme/app_typography.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

namespace app::studio {

namespace {

// One row per brand, looked up by studioBrandLook(). The values are positional, so a row must
// follow the field order of StudioBrandLook.
constexpr core::PerBrand<StudioBrandLook> kStudioLooks{
    .tarnu = {false, 660, 140, 16, 999, 3},
    .brantiko = {false, 660, 140, 16, 999, 12},
    .dorvick = {false, 660, 140, 16, 999, 12},
    .pelmor = {true, 980, 260, 8, 7, 12},
};

}  // namespace

const StudioBrandLook& studioBrandLook(core::Brand brand) { return kStudioLooks[brand]; }

// Reads the appearance once. The result does not follow later theme changes, so callers have to
// fetch a new one.
StudioLook StudioLook::current(core::Brand brand) {
  const theme::Appearance appearance = theme::Appearance::current();
  StudioLook look;
  look.brand = brand;
  look.brightness = appearance.brightness;
  look.roles = theme::AppColors::rolesFor(appearance.brightness, appearance.highContrast, brand);
  return look;
}

// Depends on the brand alone; brightness and contrast do not enter into it.
QColor StudioLook::accent() const { return QColor::fromRgba(theme::AppColors::palette(brand).downloadAction); }

// Light mode uses plain white for every brand, dark mode the brand's own card colour.
QColor StudioLook::cardBackground() const {
  return dark() ? QColor::fromRgba(theme::AppColors::palette(brand).homeDarkCardBg) : QColor(Qt::white);
}

QColor StudioLook::muted() const { return QColor::fromRgba(theme::AppColors::muted(brightness, brand)); }

QColor withAlpha(QColor colour, double opacity) {
  // Replaces the colour's alpha and does not multiply it: a half transparent colour given 0.5
  // stays at 0.5. Values outside 0..1 are clamped.
  colour.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
  return colour;
}

// Fixes the label's size to the widest text of the given shape, so that running figures do not
// shift the layout around them. If 8 is the widest digit, a shape of "12:34" is measured as
// "88:88". The size comes from the present font and margins, so call it again after either
// changes, and pass a shape with as many digits as the longest text.
void holdFigureLabelSize(QLabel* label, const QString& shape) {
  const QFontMetrics metrics = label->fontMetrics();
  QChar widest = QLatin1Char('0');
  // The comparison is strict, so a font with equally wide digits keeps 0.
  for (char digit = '1'; digit <= '9'; ++digit)
    if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest)) widest = QLatin1Char(digit);
  QString sample = shape;
  for (QChar& c : sample)
    if (c.isDigit()) c = widest;
  // As QLabel measures its own text, plus the frame and margins around it.
  const QRect text = metrics.boundingRect(QRect(0, 0, 4000, 4000), Qt::AlignLeft | Qt::TextSingleLine, sample);
  const QMargins around = label->contentsMargins();
  const int margin = 2 * label->margin();
  // Bounding box and advance width can differ for the same text, so the larger one is taken to
  // avoid clipping.
  label->setFixedSize(std::max(text.width(), metrics.horizontalAdvance(sample)) + around.left() + around.right() + margin,
                      std::max(text.height(), metrics.height()) + around.top() + around.bottom() + margin);
}

void paintPanelDecoration(QPainter& painter, const QRectF& box, const StudioLook& look) {
  const qreal radius = look.layout().radius;
  // Half a pixel inwards, so that the border, 1 wide, fills whole pixels and does not blur across
  // two.
  const QRectF inner = box.adjusted(0.5, 0.5, -0.5, -0.5);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (!look.dark()) {
    // One soft shadow 2 below, drawn as a faint band under the box.
    painter.setPen(Qt::NoPen);
    // The first byte is the alpha: 0x0D is 13 of 255, about 5 percent.
    painter.setBrush(QColor::fromRgba(0x0D0F172A));
    // The band is 3 narrower on both sides and its bottom edge lies 2 below the card. The white
    // card drawn next covers the rest, which leaves a thin strip at the bottom.
    painter.drawRoundedRect(inner.translated(0, 2).adjusted(3, 3, -3, 0), radius, radius);
  }
  painter.setBrush(look.cardBackground());
  // The border is solid in dark mode, where no shadow sets the card off, and a faint outline in
  // light mode.
  const QColor border = look.dark() ? QColor::fromRgba(theme::AppColors::palette(look.brand).homeDarkBorderStrong)
                                    : withAlpha(QColor::fromRgba(look.roles.outline), 0.32);
  painter.setPen(QPen(border, 1));
  painter.drawRoundedRect(inner, radius, radius);
  painter.restore();
}

QColor accentOutlineSide(const QWidget* button, const QColor& colour, const StudioLook& look) {
  // Having focus is not enough: the shared FocusVisible flag must be on as well. A null button
  // gets the plain outline at half opacity.
  if (button && button->hasFocus() && controls::FocusVisible::instance().value())
    return QColor::fromRgba(look.roles.focus);
  return withAlpha(colour, 0.5);
}

// ---- StudioButton ----

StudioButton::StudioButton(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setFont(theme::AppTypography::font({600, 14, 1.4, true}));
  // A starting look, so the button can be painted before a panel calls setLook().
  look_ = StudioLook::current(core::BrandConfig::current().brand());
}

void StudioButton::setLook(const StudioLook& look) {
  look_ = look;
  update();
}

// An empty tone returns the button to the look's accent, see paintEvent().
void StudioButton::setTone(std::optional<QColor> tone) {
  // Panels set the tone on every redraw: an unchanged one paints nothing again.
  if (tone == tone_) return;
  tone_ = std::move(tone);
  update();
}

void StudioButton::setIconPainter(std::function<void(QPainter&, const QRectF&, const QColor&)> paint) {
  icon_ = std::move(paint);
  // sizeHint() reserves room for an icon, so adding or removing one changes the wanted width.
  updateGeometry();
  update();
}

QSize StudioButton::sizeHint() const {
  if (kind_ == Kind::icon) return {32, 32};
  const int textWidth = fontMetrics().horizontalAdvance(text());
  // 32 is the padding for both sides together. A label 60 wide with an icon asks for 60 + 26 + 32
  // = 118.
  return {textWidth + (icon_ ? 26 : 0) + 32, 36};
}

void StudioButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
    // Return and Enter click at once. Returning here leaves the event accepted, so it does not
    // travel on to a surrounding dialog and set off its default button. On a disabled button the
    // key takes the normal route below.
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void StudioButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void StudioButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void StudioButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The inset leaves room for the outline, whose pen of 1.3 reaches 0.65 beyond the path.
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  // Capped at half the height, so a large brand radius gives a pill: a button 36 high has a box of
  // 34 and a radius of at most 17.
  const qreal radius = std::min<qreal>(look_.layout().buttonRadius, box.height() / 2);
  const QColor accent = tone_.value_or(look_.accent());
  QColor content = QColor::fromRgba(look_.roles.text);
  // Applies to everything painted below, the icon included.
  painter.setOpacity(isEnabled() ? 1.0 : 0.45);
  switch (kind_) {
    case Kind::filled:
      painter.setPen(Qt::NoPen);
      painter.setBrush(hovered_ ? accent.lighter(110) : accent);
      painter.drawRoundedRect(box, radius, radius);
      // Chosen from the normal accent and not the lighter hover fill, so the label does not change
      // colour under the pointer.
      content = QColor::fromRgba(theme::AppColors::readableForeground(accent.rgba()));
      break;
    case Kind::outlined:
      painter.setPen(QPen(accentOutlineSide(this, accent, look_), 1.3));
      painter.setBrush(hovered_ ? withAlpha(accent, 0.06) : QColor(Qt::transparent));
      painter.drawRoundedRect(box, radius, radius);
      content = accent;
      break;
    case Kind::text:
    case Kind::icon:
      if (hovered_) {
        painter.setPen(Qt::NoPen);
        // At this point `content` is still the text colour, which gives a neutral hover tint; the
        // accent or muted colour is assigned after it.
        painter.setBrush(withAlpha(content, 0.06));
        painter.drawRoundedRect(box, radius, radius);
      }
      content = kind_ == Kind::text ? accent : look_.muted();
      break;
  }
  if (kind_ == Kind::icon) {
    // An icon button shows no text. Without an icon painter it has nothing but its hover patch.
    if (icon_) icon_(painter, QRectF(width() / 2.0 - 9, height() / 2.0 - 9, 18, 18), content);
    return;
  }
  const QString label = text();
  const int textWidth = fontMetrics().horizontalAdvance(label);
  // 24 is the icon's 18 plus a gap of 6. In a button 118 wide with a label of 60 the content is 84
  // wide and starts at 17; a leading icon then puts the label at 41.
  const qreal total = textWidth + (icon_ ? 24 : 0);
  qreal x = (width() - total) / 2.0;
  // The icon stands before the label in reading order, a trailing one after it.
  const bool iconRight = iconTrailing_ != (layoutDirection() == Qt::RightToLeft);
  // The side flips with the direction: a leading icon is drawn on the right in a right-to-left
  // layout, and a trailing one on the left.
  if (icon_ && !iconRight) {
    icon_(painter, QRectF(x, height() / 2.0 - 9, 18, 18), content);
    x += 24;
  }
  painter.setPen(content);
  // One pixel more than measured, so that rounding does not clip the last letter.
  painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, label);
  if (icon_ && iconRight) icon_(painter, QRectF(x + textWidth + 6, height() / 2.0 - 9, 18, 18), content);
}

// ---- shapes ----

void paintCloseShape(QPainter& painter, const QRectF& box, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap));
  // The cross fills the middle half of the box: from 4.5 to 13.5 in a box of 18.
  const QRectF inner = box.adjusted(box.width() * 0.25, box.height() * 0.25, -box.width() * 0.25, -box.height() * 0.25);
  painter.drawLine(inner.topLeft(), inner.bottomRight());
  painter.drawLine(inner.topRight(), inner.bottomLeft());
  painter.restore();
}

void paintPlusShape(QPainter& painter, const QRectF& box, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap));
  const QPointF c = box.center();
  // Both arms use the width, so they stay equally long in a box that is not square.
  const qreal r = box.width() * 0.3;
  painter.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
  painter.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
  painter.restore();
}

namespace {

// Two filled triangles side by side, pointing right (or left when `backwards`).
void paintDoubleTriangle(QPainter& painter, const QRectF& box, const QColor& colour, bool backwards) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  const qreal h = box.height() * 0.5;
  const qreal w = box.width() * 0.36;
  const qreal top = box.center().y() - h / 2;
  // The pair is centred and the triangles touch at the middle: in a box of 18 they cover 2.52 to 9
  // and 9 to 15.48.
  const qreal left = box.center().x() - w;
  for (int n = 0; n < 2; ++n) {
    const qreal x = left + n * w;
    QPolygonF triangle;
    // Each triangle is turned within its own slot, so both directions fill the same area.
    if (backwards)
      triangle << QPointF(x + w, top) << QPointF(x + w, top + h) << QPointF(x, top + h / 2);
    else
      triangle << QPointF(x, top) << QPointF(x, top + h) << QPointF(x + w, top + h / 2);
    painter.drawPolygon(triangle);
  }
  painter.restore();
}

}  // namespace

void paintRewindShape(QPainter& painter, const QRectF& box, const QColor& colour) {
  paintDoubleTriangle(painter, box, colour, true);
}

void paintFastForwardShape(QPainter& painter, const QRectF& box, const QColor& colour) {
  paintDoubleTriangle(painter, box, colour, false);
}

void paintSaveShape(QPainter& painter, const QRectF& box, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF body = box.adjusted(box.width() * 0.2, box.height() * 0.2, -box.width() * 0.2, -box.height() * 0.2);
  // The top right corner is cut off at 45 degrees, by the same length on both edges.
  const qreal cut = body.width() * 0.28;
  QPainterPath outline;
  outline.moveTo(body.topLeft());
  outline.lineTo(body.right() - cut, body.top());
  outline.lineTo(body.right(), body.top() + cut);
  outline.lineTo(body.bottomRight());
  outline.lineTo(body.bottomLeft());
  outline.closeSubpath();
  painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(outline);
  // The label slot at the top and the disc's window at the bottom.
  painter.drawRect(QRectF(body.left() + body.width() * 0.22, body.top(), body.width() * 0.42, body.height() * 0.28));
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawEllipse(QPointF(body.center().x(), body.top() + body.height() * 0.68), body.width() * 0.14, body.width() * 0.14);
  painter.restore();
}

void paintFlameShape(QPainter& painter, const QRectF& box, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal x = box.left(), y = box.top(), w = box.width(), h = box.height();
  QPainterPath flame;
  // All points are fractions of the box, so the shape scales with it. The curves run on from one
  // another and the last one ends at this starting point; move both together or a straight edge
  // closes the gap.
  flame.moveTo(x + w * 0.52, y + h * 0.12);
  flame.cubicTo(x + w * 0.58, y + h * 0.34, x + w * 0.80, y + h * 0.42, x + w * 0.78, y + h * 0.64);
  flame.cubicTo(x + w * 0.76, y + h * 0.82, x + w * 0.62, y + h * 0.90, x + w * 0.50, y + h * 0.90);
  flame.cubicTo(x + w * 0.36, y + h * 0.90, x + w * 0.22, y + h * 0.80, x + w * 0.22, y + h * 0.62);
  flame.cubicTo(x + w * 0.22, y + h * 0.48, x + w * 0.32, y + h * 0.40, x + w * 0.36, y + h * 0.30);
  flame.cubicTo(x + w * 0.42, y + h * 0.40, x + w * 0.44, y + h * 0.46, x + w * 0.46, y + h * 0.50);
  flame.cubicTo(x + w * 0.52, y + h * 0.40, x + w * 0.54, y + h * 0.26, x + w * 0.52, y + h * 0.12);
  flame.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawPath(flame);
  painter.restore();
}

void paintSparkleShape(QPainter& painter, const QRectF& box, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  const auto star = [&](QPointF centre, qreal radius) {
    // The control points lie close to the centre, which bends the four sides inwards and leaves
    // sharp tips. A larger factor makes the star fuller.
    const qreal waist = radius * 0.22;
    QPainterPath path;
    path.moveTo(centre.x(), centre.y() - radius);
    path.quadTo(centre.x() + waist, centre.y() - waist, centre.x() + radius, centre.y());
    path.quadTo(centre.x() + waist, centre.y() + waist, centre.x(), centre.y() + radius);
    path.quadTo(centre.x() - waist, centre.y() + waist, centre.x() - radius, centre.y());
    path.quadTo(centre.x() - waist, centre.y() - waist, centre.x(), centre.y() - radius);
    painter.drawPath(path);
  };
  // The large star sits low on the left and the small one high on the right, both inside a square
  // box.
  star(QPointF(box.left() + box.width() * 0.42, box.top() + box.height() * 0.58), box.width() * 0.36);
  star(QPointF(box.left() + box.width() * 0.80, box.top() + box.height() * 0.22), box.width() * 0.16);
  painter.restore();
}

void paintCheckBoxShape(QPainter& painter, const QRectF& box, const QColor& colour, bool ticked) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The inset is in fixed units, as are the corner radius and the pen widths; the tick's points
  // scale with the square.
  const QRectF square = box.adjusted(2, 2, -2, -2);
  if (ticked) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(square, 3, 3);
    // The tick is white whatever the colour, so `colour` should be dark enough to show it.
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    tick.moveTo(square.left() + square.width() * 0.22, square.center().y());
    tick.lineTo(square.left() + square.width() * 0.42, square.bottom() - square.height() * 0.25);
    tick.lineTo(square.right() - square.width() * 0.2, square.top() + square.height() * 0.28);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tick);
  } else {
    painter.setPen(QPen(colour, 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(square, 3, 3);
  }
  painter.restore();
}

void paintSwapShape(QPainter& painter, const QRectF& box, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const qreal l = box.left() + box.width() * 0.15;
  const qreal r = box.right() - box.width() * 0.15;
  const qreal t = box.top() + box.height() * 0.32;
  const qreal b = box.bottom() - box.height() * 0.32;
  // The upper arrow points right and the lower one left, each with a single barb on its outer
  // side. The shafts scale with the box, the barbs keep their size.
  painter.drawLine(QPointF(l, t), QPointF(r, t));
  painter.drawLine(QPointF(r, t), QPointF(r - 4, t - 3.5));
  painter.drawLine(QPointF(r, b), QPointF(l, b));
  painter.drawLine(QPointF(l, b), QPointF(l + 4, b + 3.5));
  painter.restore();
}

void paintStackShape(QPainter& painter, const QRectF& box, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour, 1.5));
  painter.setBrush(Qt::NoBrush);
  const QRectF front = box.adjusted(box.width() * 0.12, box.height() * 0.35, -box.width() * 0.12, -box.height() * 0.1);
  painter.drawRoundedRect(front, 2, 2);
  // The two lines behind the front card sit at fixed distances of 3 and 6 above it. In a box of 18
  // the card starts at 6.3, so the upper line is at 0.3; a smaller box would push it over the top
  // edge.
  painter.drawLine(QPointF(front.left() + 2, front.top() - 3), QPointF(front.right() - 2, front.top() - 3));
  painter.drawLine(QPointF(front.left() + 4, front.top() - 6), QPointF(front.right() - 4, front.top() - 6));
  painter.restore();
}

// ---- Segmented ----

Segmented::Segmented(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  segments_ = new controls::SegmentedButton(this);
  row->addWidget(segments_);
}

void Segmented::setOptions(const QList<Option>& options) {
  // A panel sets its options on every redraw: the same ones keep their segments (and their focus
  // and pressed look), and nothing is painted again.
  if (segments_ && options == options_) {
    // The options are the same, but the selection is still applied again from the stored value.
    setValue(value_);
    return;
  }
  options_ = options;
  // Deleting the old control takes its buttons and their connections with it, and the layout drops
  // it by itself, so the new one takes its place.
  delete segments_;
  segments_ = new controls::SegmentedButton(this);
  layout()->addWidget(segments_);
  for (qsizetype i = 0; i < options_.size(); ++i) {
    QPushButton* button = segments_->addSegment(options_[i].label);
    // The option's value is captured, not its position, so callers receive their own numbers back,
    // such as a cast enum.
    const int value = options_[i].value;
    // Every tap reports, also on the segment already selected.
    connect(button, &QPushButton::clicked, this, [this, value] { Q_EMIT tapped(value); });
  }
  // The new segments start without the earlier choice, so it is put back here if its value is
  // still among the options.
  setValue(value_);
}

void Segmented::setValue(int value) {
  value_ = value;
  for (qsizetype i = 0; i < options_.size(); ++i) {
    // The inner control selects by position. A value that matches no option leaves the selection
    // as it is, but it stays stored and takes effect once setOptions() brings a matching one.
    if (options_[i].value == value) segments_->setSelected(static_cast<int>(i));
  }
}

}  // namespace app::studio
