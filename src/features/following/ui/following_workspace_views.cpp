/*
 * Draws the source list and the feed of the following workspace and turns clicks and keys on their
 * rows into signals. Two list models hold the rows and tell their views what changed; two
 * delegates read the rows through roles, so enums travel as integers and an invalid QVariant means
 * there is nothing to draw. Each delegate takes its clickable rectangles from the same functions
 * for painting and for hit testing, and these must stay shared. Colours are looked up from the
 * current theme at paint time. A tick goes from the delegate through setData out as a signal, and
 * shows once setItems brings the new selection back.
 */
#include "features/following/ui/following_workspace_views.h"

#include "core/utils/formatters.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QDateTime>
#include <QtCore/QUrl>
#include <QtGui/QHelpEvent>
#include <QtGui/QIconEngine>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolTip>

#include <algorithm>
#include <cmath>

namespace app::following {

using L = l10n::AppLocalizations;

namespace {

// Read anew on each call and not kept, so a change of brightness or brand shows at the next paint.
// The running brand stands in when the appearance names none.
const theme::ColorScheme& scheme() {
  const theme::Appearance appearance = theme::Appearance::current();
  return theme::AppColors::colorScheme(appearance.brightness,
                                       appearance.brand.value_or(theme::AppColors::runningBrand()));
}

// Round caps and joins matter because many glyphs are built from separate lines: two strokes that
// end on the same point then meet without a notch.
QPen glyphPen(const QColor& colour, qreal width = 2.0) {
  QPen pen(colour, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// Maps a glyph to a drawing the shell already has. An empty result sends paintFollowingGlyph on to
// paintOwnGlyph, so a new enum value needs a case in one of the two; with neither, nothing is
// drawn for it.
std::optional<controls::AppGlyph> sharedGlyph(FollowingGlyph glyph) {
  switch (glyph) {
    case FollowingGlyph::search: return controls::AppGlyph::search;
    case FollowingGlyph::youtube: return controls::AppGlyph::playCircle;
    case FollowingGlyph::tiktok: return controls::AppGlyph::musicNote;
    case FollowingGlyph::instagram: return controls::AppGlyph::camera;
    case FollowingGlyph::expand: return controls::AppGlyph::expandMore;
    case FollowingGlyph::download: return controls::AppGlyph::downloadTray;
    case FollowingGlyph::folder: return controls::AppGlyph::folder;
    default: return std::nullopt;
  }
}

// The glyphs the shell has no drawing for, on the 24 x 24 grid.
void paintOwnGlyph(QPainter& p, FollowingGlyph glyph, const QColor& c) {
  // Outline drawing is the starting state. Cases that fill a shape change pen and brush and don't
  // put them back, which works because the caller wraps this in save and restore.
  p.setPen(glyphPen(c));
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case FollowingGlyph::add:
      p.drawLine(QPointF(12, 5), QPointF(12, 19));
      p.drawLine(QPointF(5, 12), QPointF(19, 12));
      return;
    case FollowingGlyph::refresh: {
      // A clockwise arc open at the upper right, its head at the end of the turn.
      const QRectF ring(5, 5, 14, 14);
      QPainterPath arc;
      // Path angles are in degrees, counted anticlockwise from three o'clock, and a negative sweep
      // runs clockwise. From 10 a sweep of -300 ends at -290, which is the same direction as 70;
      // the arrow head below relies on that angle, so change the two together.
      arc.arcMoveTo(ring, 10);
      arc.arcTo(ring, 10, -300);
      p.drawPath(arc);
      const double end = 70 * M_PI / 180;
      // The sine is subtracted because y grows downwards on the painter. At 70 degrees the tip is
      // at about (14.4, 5.4), on the ring of radius 7 around (12, 12).
      const QPointF tip(12 + 7 * std::cos(end), 12 - 7 * std::sin(end));
      // Unit vector of the clockwise direction of travel at the tip, about (0.94, 0.34), so right
      // and slightly down. The vector across it is the same one turned by a quarter, and gives the
      // head its width.
      const QPointF along(std::sin(end), std::cos(end));
      const QPointF across(-along.y(), along.x());
      QPainterPath head;
      head.moveTo(tip + along * 3.2);
      head.lineTo(tip - along * 1.2 + across * 3.2);
      head.lineTo(tip - along * 1.2 - across * 3.2);
      head.closeSubpath();
      // A thinner pen for the filled head: the outline adds half its width on each side, so 2.0
      // would make the small triangle visibly fatter.
      p.setPen(glyphPen(c, 1.2));
      p.setBrush(c);
      p.drawPath(head);
      return;
    }
    case FollowingGlyph::sort:
      p.drawLine(QPointF(8, 19), QPointF(8, 5));
      p.drawLine(QPointF(4.5, 8.5), QPointF(8, 5));
      p.drawLine(QPointF(11.5, 8.5), QPointF(8, 5));
      p.drawLine(QPointF(16, 5), QPointF(16, 19));
      p.drawLine(QPointF(12.5, 15.5), QPointF(16, 19));
      p.drawLine(QPointF(19.5, 15.5), QPointF(16, 19));
      return;
    case FollowingGlyph::close:
      p.drawLine(QPointF(6.5, 6.5), QPointF(17.5, 17.5));
      p.drawLine(QPointF(17.5, 6.5), QPointF(6.5, 17.5));
      return;
    case FollowingGlyph::person: {
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawEllipse(QPointF(12, 8), 4, 4);
      QPainterPath body;
      body.moveTo(4, 20.5);
      // The shoulders are two mirrored curves that meet at (12, 13.8), with a short straight edge
      // at each side down to the base at 20.5.
      body.lineTo(4, 19);
      body.cubicTo(4, 15.5, 8, 13.8, 12, 13.8);
      body.cubicTo(16, 13.8, 20, 15.5, 20, 19);
      body.lineTo(20, 20.5);
      body.closeSubpath();
      p.drawPath(body);
      return;
    }
    case FollowingGlyph::more:
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      for (const qreal y : {5.5, 12.0, 18.5}) p.drawEllipse(QPointF(12, y), 2, 2);
      return;
    case FollowingGlyph::downloadDone:
      p.drawLine(QPointF(5, 11.5), QPointF(9.5, 16));
      p.drawLine(QPointF(9.5, 16), QPointF(19, 6.5));
      p.drawLine(QPointF(5, 20), QPointF(19, 20));
      return;
    case FollowingGlyph::thumbnail: {
      p.drawRoundedRect(QRectF(2.5, 4.5, 19, 15), 2.5, 2.5);
      QPainterPath play;
      play.moveTo(10, 8.5);
      play.lineTo(15.5, 12);
      play.lineTo(10, 15.5);
      play.closeSubpath();
      // The frame keeps the full stroke, while the filled triangle gets a thin one that only
      // rounds its corners.
      p.setPen(glyphPen(c, 1.2));
      p.setBrush(c);
      p.drawPath(play);
      return;
    }
    case FollowingGlyph::lockOpen: {
      p.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
      QPainterPath shackle;
      // The left leg reaches the body's top edge at y 11, but the curve stops on the right at y
      // 7.5. That gap of 3.5 units is what makes the lock read as open.
      shackle.moveTo(8.5, 11);
      shackle.lineTo(8.5, 7.5);
      shackle.cubicTo(8.5, 2.8, 15.5, 2.8, 15.5, 7.5);
      p.drawPath(shackle);
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawEllipse(QPointF(12, 16), 1.5, 1.5);
      return;
    }
    case FollowingGlyph::notification: {
      QPainterPath bell;
      bell.moveTo(6, 17);
      bell.lineTo(6, 11);
      bell.cubicTo(6, 7.2, 8.6, 5, 12, 5);
      bell.cubicTo(15.4, 5, 18, 7.2, 18, 11);
      bell.lineTo(18, 17);
      p.drawPath(bell);
      p.drawLine(QPointF(4.5, 17.5), QPointF(19.5, 17.5));
      p.drawLine(QPointF(12, 3), QPointF(12, 5));
      // Unlike QPainterPath, drawArc takes sixteenths of a degree. Starting at 180 and sweeping
      // 180 anticlockwise gives the lower half of the ellipse, the clapper under the bell.
      p.drawArc(QRectF(10, 18, 4, 3.5), 180 * 16, 180 * 16);
      return;
    }
    case FollowingGlyph::autoDownload:
      p.drawEllipse(QRectF(3, 3, 18, 18));
      p.drawLine(QPointF(12, 7), QPointF(12, 14.5));
      p.drawLine(QPointF(8.7, 11.2), QPointF(12, 14.5));
      p.drawLine(QPointF(15.3, 11.2), QPointF(12, 14.5));
      p.drawLine(QPointF(8.5, 17.5), QPointF(15.5, 17.5));
      return;
    default: return;
  }
}

// Scales the alpha instead of setting it, so a colour that is already translucent fades in
// proportion: 1.0 becomes 0.4 and 0.5 becomes 0.2.
QColor disabledColour(const QColor& colour) {
  QColor faded = colour;
  faded.setAlphaF(colour.alphaF() * 0.4);
  return faded;
}

// Paints a glyph afresh for each request at the size asked for. It stores the tone and not a
// colour, so an icon made under one theme is drawn in the colours of the theme in force when it is
// painted.
class FollowingIconEngine final : public QIconEngine {
 public:
  FollowingIconEngine(FollowingGlyph glyph, GlyphTone tone) : glyph_(glyph), tone_(tone) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    // The glyph is kept square and centred in whatever rectangle the icon gets: in 40 x 24 it is
    // 24 wide and starts 8 from the left.
    const qreal side = std::min(rect.width(), rect.height());
    const QRectF box(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0, side, side);
    const QColor colour = glyphColour(tone_);
    paintFollowingGlyph(*painter, glyph_, box, mode == QIcon::Disabled ? disabledColour(colour) : colour);
  }
  // `size` is in device pixels here; the icon gives the pixmap its ratio.
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pixmap(size);
    // A new QPixmap has undefined contents, so without this fill the area around the strokes could
    // show garbage.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(), size), mode, state);
    return pixmap;
  }
  // The caller owns the copy. Glyph and tone are the whole state, so a new member has to be passed
  // on here too.
  QIconEngine* clone() const override { return new FollowingIconEngine(glyph_, tone_); }
  QString key() const override { return QStringLiteral("following-glyph"); }

 private:
  FollowingGlyph glyph_;
  GlyphTone tone_;
};

}  // namespace

QColor glyphColour(GlyphTone tone) {
  const theme::ColorScheme& s = scheme();
  switch (tone) {
    case GlyphTone::onSurface: return QColor::fromRgba(s.onSurface);
    case GlyphTone::primary: return QColor::fromRgba(s.primary);
    case GlyphTone::onAction: return QColor::fromRgba(theme::AppColors::roles().onAction);
    case GlyphTone::error: return QColor::fromRgba(s.error);
    // Leaves the switch for the return at the end, which also gives any value outside the listed
    // tones a defined colour.
    case GlyphTone::muted: break;
  }
  return QColor::fromRgba(s.onSurfaceVariant);
}

// Draws any glyph into a box by one of three routes: the busy ring, a drawing shared with the
// shell, or one of this unit's own. An empty box draws nothing. The painter's state is restored
// after the own drawings and the ring.
void paintFollowingGlyph(QPainter& painter, FollowingGlyph glyph, const QRectF& box, const QColor& colour) {
  if (box.isEmpty()) return;
  if (glyph == FollowingGlyph::busy) {
    // The ring is drawn smaller than its box, by an eighth on each side: a box of 24 gives a ring
    // of 18.
    const qreal inset = box.width() / 8;
    // The wall clock sets the ring's angle, so one paint shows one still frame; the ring turns
    // only if the widget is repainted again and again.
    paintBusyRing(painter, box.adjusted(inset, inset, -inset, -inset), colour, QDateTime::currentMSecsSinceEpoch());
    return;
  }
  if (const std::optional<controls::AppGlyph> shared = sharedGlyph(glyph)) {
    controls::paintGlyph(painter, *shared, box, colour);
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Moving comes before scaling, so that the box's offset is not scaled as well. After both, the
  // 24-unit grid fills the box: in a box 48 wide, grid x 12 lands 24 from its left edge. Pen
  // widths grow by the same factor.
  painter.translate(box.topLeft());
  painter.scale(box.width() / 24.0, box.height() / 24.0);
  paintOwnGlyph(painter, glyph, colour);
  painter.restore();
}

// QIcon takes ownership of the engine, so the bare new does not leak.
QIcon followingIcon(FollowingGlyph glyph, GlyphTone tone) { return QIcon(new FollowingIconEngine(glyph, tone)); }

// YouTube is the result for its own value and for any value not listed, which matters because the
// source delegate casts the platform back from an integer role.
FollowingGlyph platformGlyph(FollowedSourcePlatform platform) {
  switch (platform) {
    case FollowedSourcePlatform::instagram: return FollowingGlyph::instagram;
    case FollowedSourcePlatform::tiktok: return FollowingGlyph::tiktok;
    case FollowedSourcePlatform::youtube: break;
  }
  return FollowingGlyph::youtube;
}

// Draws a three-quarter ring whose position depends only on the time given, so all rings painted
// at the same moment stand at the same angle.
void paintBusyRing(QPainter& painter, const QRectF& box, const QColor& colour, qint64 nowMs) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The stroke is an eighth of the box but at least 1.5, so that a small ring stays visible: 16
  // gives 2, while 8 would give 1 and is raised.
  const qreal width = std::max<qreal>(1.5, box.width() / 8);
  painter.setPen(glyphPen(colour, width));
  painter.setBrush(Qt::NoBrush);
  // One clockwise turn a second, in the sixteenths of a degree that drawArc expects. At 250 ms
  // into a second this is -(250 * 360 / 1000) * 16, so -90 degrees or -1440. The remainder is
  // taken first, which keeps the value small enough for an int.
  const int start = -static_cast<int>((nowMs % 1000) * 360 / 1000) * 16;
  // A stroke straddles its path, so the path is pulled in by half the pen width to keep the ring
  // inside the box.
  painter.drawArc(box.adjusted(width / 2, width / 2, -width / 2, -width / 2), start, 270 * 16);
  painter.restore();
}

namespace {

// Scaled to cover `box`, the overflow cut evenly, inside `clip`.
void paintCover(QPainter* painter, const QPixmap& picture, const QRect& box, const QPainterPath& clip) {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  // Intersecting keeps the clip the painter already has, such as the part of the view being
  // repainted; replacing it could let the picture spill outside.
  painter->setClipPath(clip, Qt::IntersectClip);
  const QSizeF size = picture.deviceIndependentSize();
  // The larger ratio covers the box in both directions. A 320 x 180 picture in a 52 x 52 box gives
  // 0.1625 and 0.2889; with the latter the visible part is 180 x 180, starting 70 from the left.
  // The picture must not be empty, or this divides by zero; rowPicture sees to that.
  const double scale = std::max(box.width() / size.width(), box.height() / size.height());
  const QSizeF shown(box.width() / scale, box.height() / scale);
  const qreal ratio = picture.devicePixelRatioF();
  // The source rectangle of drawPixmap counts the pixmap's own pixels, while the sizes above are
  // logical, hence the multiplication by the ratio. At ratio 2 an offset of 70 becomes 140.
  const QRectF from(QPointF((size.width() - shown.width()) / 2, (size.height() - shown.height()) / 2) * ratio,
                    shown * ratio);
  painter->drawPixmap(QRectF(box), picture, from);
  painter->restore();
}

}  // namespace

// Gives the picture for a row, or nothing, in which case the delegates draw a placeholder. It runs
// during painting, with a logical size and the device's pixel ratio.
std::optional<QPixmap> rowPicture(controls::DownloadRowImages* images, const QVariant& link, QSize size, qreal ratio) {
  if (!images || !link.isValid()) return std::nullopt;
  const QString text = link.toString().trimmed();
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  // Only http and https links with a host are passed on, so a local path, another scheme or
  // malformed text ends as the placeholder.
  if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.host().isEmpty()) {
    return std::nullopt;
  }
  std::optional<QPixmap> picture = images->thumbnail(text, QString(), size, ratio);
  // Besides a missing picture this rejects one with no width or height, which paintCover would
  // otherwise divide by.
  if (!picture || picture->isNull() || picture->width() == 0 || picture->height() == 0) return std::nullopt;
  return picture;
}

void scaleFont(QFont& font, qreal factor) { font = app::theme::AppTypography::scaled(font, factor); }

QColor toneColour(StatusTone tone) {
  const theme::ColorScheme& s = scheme();
  switch (tone) {
    // The tertiary and secondary colours are optional in a scheme, so the tone falls back to
    // secondary and then to primary.
    case StatusTone::tertiary: return QColor::fromRgba(s.tertiary.value_or(s.secondary.value_or(s.primary)));
    case StatusTone::error: return QColor::fromRgba(s.error);
    case StatusTone::muted: return QColor::fromRgba(s.onSurfaceVariant);
    case StatusTone::primary: break;
  }
  return QColor::fromRgba(s.primary);
}

QColor errorColour() { return toneColour(StatusTone::error); }
QColor primaryColour() { return toneColour(StatusTone::primary); }

// ---- sources ----

void SourceListModel::setSources(std::vector<SubscribedChannel> sources, UnreadCounts unread,
                                 std::optional<qint64> selected) {
  // Compares ids in order only. The same sources in another order therefore count as different
  // rows, and sizes are compared first so that the three-iterator std::equal can't run past the
  // shorter list.
  const bool sameRows = sources.size() == sources_.size() &&
                        std::equal(sources.begin(), sources.end(), sources_.begin(),
                                   [](const SubscribedChannel& a, const SubscribedChannel& b) { return a.id == b.id; });
  if (!sameRows) {
    // A reset makes a view drop its current row and selection, which is why it is kept for the
    // case where rows came, went or moved. The members must change between the begin and end
    // calls.
    beginResetModel();
    sources_ = std::move(sources);
    unread_ = std::move(unread);
    selected_ = selected;
    endResetModel();
    return;
  }
  // The old values are kept for comparison. All members are replaced before the first dataChanged
  // goes out, because a view may call data() from within the signal.
  std::vector<SubscribedChannel> before = std::move(sources_);
  const UnreadCounts unreadBefore = std::move(unread_);
  const std::optional<qint64> selectedBefore = selected_;
  sources_ = std::move(sources);
  unread_ = std::move(unread);
  selected_ = selected;
  for (std::size_t row = 0; row < sources_.size(); ++row) {
    const qint64 id = sources_[row].id;
    // The order of these tests protects at(): it is reached only when both maps agree on having
    // the id and it is present. A count that appears or vanishes is a change too. The last test
    // finds a moved selection: from source 7 to 9, just those two rows are told to repaint if
    // nothing else changed.
    const bool changed = !(before[row] == sources_[row]) || unreadBefore.count(id) != unread_.count(id) ||
                         (unread_.count(id) && unreadBefore.at(id) != unread_.at(id)) ||
                         (selectedBefore == id) != (selected_ == id);
    if (changed) Q_EMIT dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)));
  }
}

int SourceListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(sources_.size());
}

QVariant SourceListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const SubscribedChannel& source = sources_[static_cast<std::size_t>(index.row())];
  const auto found = unread_.find(source.id);
  // A source without an entry has no unread items. The lookup uses find because the map is const
  // here and has no operator[].
  const qint64 unread = found == unread_.end() ? 0 : found->second;
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return source.channelName;
    case SourceIdRole: return source.id;
    case StatusRole: return sourceStatus(source, unread).text;
    case Qt::ToolTipRole: {
      const SourceStatus status = sourceStatus(source, unread);
      // An empty text is turned into an invalid value, the usual way for a model to say that a row
      // has no tooltip.
      return status.tooltip.isEmpty() ? QVariant() : QVariant(status.tooltip);
    }
    case ToneRole: return static_cast<int>(sourceStatus(source, unread).tone);
    case HandleRole: return source.channelHandle ? QVariant(source.displayHandle()) : QVariant();
    case PlatformRole: return static_cast<int>(FollowedSourceIdentity::platformOf(source.channelId));
    // This is the workspace's chosen source, not the view's own selection. An empty optional
    // equals no id, so with nothing chosen each row answers false.
    case SelectedRole: return selected_ == source.id;
    case AvatarRole: return source.thumbnail ? QVariant(*source.thumbnail) : QVariant();
    default: return {};
  }
}

// The menu button's square, 32 wide and centred in height, used both to draw it and to test
// clicks. It is laid out left to right and then mirrored: in a row 300 wide from 0 it starts at
// 259, or on the other side in a right-to-left window.
QRect SourceRowDelegate::menuRect(const QRect& row, Qt::LayoutDirection direction) {
  const QRect ltr(row.right() - 40, row.top() + (row.height() - 32) / 2, 32, 32);
  return QStyle::visualRect(direction, row, ltr);
}

QSize SourceRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // The view may ask before it has given the row a width, so 300 stands in. The height of 92
  // leaves 20 above and below the avatar of 52.
  return {option.rect.width() > 0 ? option.rect.width() : 300, 92};
}

void SourceRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRect row = option.rect;
  const Qt::LayoutDirection dir = option.direction;
  const theme::ColorScheme& s = scheme();
  // The chosen source wins over hover, so its tint does not change under the mouse.
  if (index.data(SourceListModel::SelectedRole).toBool()) {
    QColor tint = QColor::fromRgba(s.primary);
    tint.setAlphaF(0.16);
    painter->fillRect(row, tint);
  } else if (option.state & QStyle::State_MouseOver) {
    QColor hover = QColor::fromRgba(s.onSurface);
    hover.setAlphaF(0.05);
    painter->fillRect(row, hover);
  }
  if (option.state & QStyle::State_HasFocus) {
    painter->setPen(QPen(QColor::fromRgba(s.primary), 2));
    painter->drawRoundedRect(QRectF(row).adjusted(2, 2, -2, -2), 6, 6);
  }
  const QRect avatar = QStyle::visualRect(dir, row, QRect(row.left() + 12, row.top() + 20, 52, 52));
  QFont font = option.font;
  if (const std::optional<QPixmap> picture =
          rowPicture(images_, index.data(SourceListModel::AvatarRole), avatar.size(), painter->device()->devicePixelRatioF())) {
    // The ellipse is the clip that makes a square picture round.
    QPainterPath round;
    round.addEllipse(QRectF(avatar));
    paintCover(painter, *picture, avatar, round);
  } else {
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor::fromRgba(s.surfaceContainerHighest));
    painter->drawEllipse(avatar);
    paintFollowingGlyph(*painter, FollowingGlyph::person, QRectF(avatar).adjusted(13, 13, -13, -13),
                        QColor::fromRgba(s.onSurfaceVariant));
  }

  // The text starts 12 after the avatar (12 + 52 + 12 = 76) and leaves 48 for the menu button. In
  // a row 300 wide it covers 76 to 251, clear of the button at 259.
  const QRect text = QStyle::visualRect(dir, row, QRect(row.left() + 76, row.top() + 14, row.width() - 76 - 48, 64));
  const Qt::Alignment align = (dir == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
  const QFontMetrics fm(font);
  QFont bold = font;
  bold.setBold(true);
  painter->setFont(bold);
  painter->setPen(QColor::fromRgba(s.onSurface));
  const int line = fm.height() + 2;
  QRect r(text.left(), text.top(), text.width(), line);
  painter->drawText(r, align, QFontMetrics(bold).elidedText(index.data().toString(), Qt::ElideRight, r.width()));
  painter->setFont(font);
  const QVariant handle = index.data(SourceListModel::HandleRole);
  // The rectangle moves down only when there is a handle; without one the status takes the second
  // line and leaves no gap.
  if (handle.isValid()) {
    r.translate(0, line);
    // The platform mark leads the handle on the reading side.
    const QRect mark = QStyle::visualRect(dir, r, QRect(r.left(), r.top() + (r.height() - 13) / 2, 13, 13));
    const QColor muted = QColor::fromRgba(s.onSurfaceVariant);
    paintFollowingGlyph(
        *painter, platformGlyph(static_cast<FollowedSourcePlatform>(index.data(SourceListModel::PlatformRole).toInt())),
        mark, muted);
    // The mark is 13 wide and 5 more separate it from the handle. Mirroring is done within the
    // line, not the row, so both stay inside the text column.
    const QRect after = QStyle::visualRect(dir, r, QRect(r.left() + 18, r.top(), r.width() - 18, r.height()));
    painter->setPen(muted);
    // Isolated, so that a Latin handle keeps its "@" in front in a right-to-left window.
    const QString isolated = QChar(0x2068) + handle.toString() + QChar(0x2069);
    painter->drawText(after, align, fm.elidedText(isolated, Qt::ElideRight, after.width()));
  }
  r.translate(0, line);
  painter->setPen(toneColour(static_cast<StatusTone>(index.data(SourceListModel::ToneRole).toInt())));
  painter->drawText(r, align, fm.elidedText(index.data(SourceListModel::StatusRole).toString(), Qt::ElideRight, r.width()));
  const QRect menu = menuRect(row, dir);
  paintFollowingGlyph(*painter, FollowingGlyph::more, QRectF(menu).adjusted(6, 6, -6, -6),
                      QColor::fromRgba(s.onSurfaceVariant));
  painter->restore();
}

// Claims only a left release on the menu button, and returns true so that it is treated as
// handled. The position sent is global, ready for opening a popup. Everything else goes to the
// base class.
bool SourceRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
  if (event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton && menuRect(option.rect, option.direction).contains(mouse->position().toPoint())) {
      Q_EMIT menuRequested(index, mouse->globalPosition().toPoint());
      return true;
    }
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// ---- feed ----

void FeedModel::setItems(std::vector<SubscriptionDiscoveredItem> items, const QSet<qint64>& selected, bool admitting) {
  // What the old and new lists share at each end; at most one changed stretch in between.
  const std::size_t oldCount = items_.size();
  const std::size_t newCount = items.size();
  std::size_t prefix = 0;
  while (prefix < oldCount && prefix < newCount && items_[prefix].id == items[prefix].id) ++prefix;
  // The suffix may only use what the prefix left over. For two equal lists of three the prefix is
  // 3 and the suffix must stay 0; counting the rows twice would make the unsigned subtraction
  // below wrap round.
  std::size_t suffix = 0;
  while (suffix < oldCount - prefix && suffix < newCount - prefix &&
         items_[oldCount - 1 - suffix].id == items[newCount - 1 - suffix].id) {
    ++suffix;
  }
  const std::size_t removed = oldCount - prefix - suffix;
  const std::size_t added = newCount - prefix - suffix;
  if (removed > 0 && added > 0 && prefix == 0 && shiftDown(std::move(items), selected, admitting)) return;
  if (removed > 0 && added > 0) {
    beginResetModel();
    items_ = std::move(items);
    selected_ = selected;
    admitting_ = admitting;
    endResetModel();
    return;
  }
  // A copy, not a move: items_ must still hold the old rows when beginInsertRows or
  // beginRemoveRows is called, as views may read the model then.
  std::vector<SubscriptionDiscoveredItem> before = items_;
  const QSet<qint64> selectedBefore = std::move(selected_);
  const bool admittingBefore = admitting_;
  selected_ = selected;
  admitting_ = admitting;
  // From here on rows were either added or removed, never both, so one pair of calls describes the
  // whole change. Both row numbers in it are inclusive: two items added at the top are rows 0 to
  // 1.
  if (added > 0) {
    beginInsertRows({}, static_cast<int>(prefix), static_cast<int>(prefix + added - 1));
    items_ = std::move(items);
    endInsertRows();
  } else if (removed > 0) {
    beginRemoveRows({}, static_cast<int>(prefix), static_cast<int>(prefix + removed - 1));
    items_ = std::move(items);
    endRemoveRows();
  } else {
    // The ids are the same in the same order, but contents may differ; the loop below finds those
    // rows.
    items_ = std::move(items);
  }
  for (std::size_t row = 0; row < items_.size(); ++row) {
    if (row >= prefix && row < prefix + added) continue;  // told as inserted
    // Finds where a row after the changed stretch stood before. Going from ids 1, 2, 3 to 1, 3 one
    // row was removed, so new row 1 was old row 2. With one row added at the top, new row 1 was
    // old row 0. The row is at least prefix + added here, so the subtraction can't go below zero.
    const std::size_t old = row < prefix ? row : row - added + removed;
    const qint64 id = items_[row].id;
    // A change of the admitting flag touches each row, because the delegate greys out the download
    // marks by it.
    if (admittingBefore != admitting_ || !(before[old] == items_[row]) ||
        selectedBefore.contains(id) != selected_.contains(id)) {
      Q_EMIT dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)));
    }
  }
}

// Handles a window that moved on: ids 3, 2, 1 become 5, 4, 3. Rows 5 and 4 are inserted at the
// top, giving 5, 4, 3, 2, 1, and a second setItems then removes 2 and 1 at the end. Views thus see
// small steps and can keep their place. The current list must not be empty, which the caller's
// test for removed rows ensures.
bool FeedModel::shiftDown(std::vector<SubscriptionDiscoveredItem> items, const QSet<qint64>& selected, bool admitting) {
  // New uploads at the top of a full window push the oldest rows out at its end.
  std::size_t top = 0;
  while (top < items.size() && items[top].id != items_.front().id) ++top;
  // Without new rows above the old first one, or when that one is gone from the new list, this is
  // not a shift. Both checks that return false come before any change to the model.
  if (top == 0 || top == items.size()) return false;
  // The overlap ends with whichever list is shorter. One of the two is therefore used up
  // completely, so the second setItems has only rows to remove or only rows to add, and can't come
  // back here.
  const std::size_t kept = std::min(items.size() - top, items_.size());
  for (std::size_t i = 0; i < kept; ++i) {
    if (items[top + i].id != items_[i].id) return false;
  }
  // The intermediate list keeps all old rows behind the new ones, so that the insertion announced
  // below matches the row count exactly.
  std::vector<SubscriptionDiscoveredItem> shifted(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(top));
  shifted.insert(shifted.end(), items_.begin(), items_.end());
  beginInsertRows({}, 0, static_cast<int>(top - 1));
  items_ = std::move(shifted);
  endInsertRows();
  // Now the same stretch at the top; what follows differs only at the end.
  setItems(std::move(items), selected, admitting);
  return true;
}

// Shows, hides or changes the extra row behind the items. It is not part of items_, so its row
// number equals the number of items, and it stays last when setItems inserts or removes rows
// before it.
void FeedModel::setOlderRow(OlderRow row) {
  if (row == olderRow_) return;
  const int last = static_cast<int>(items_.size());
  if (olderRow_ == OlderRow::none) {
    beginInsertRows({}, last, last);
    // rowCount depends on this member, so it must change between the begin and end calls or the
    // view's count and the model's would disagree.
    olderRow_ = row;
    endInsertRows();
  } else if (row == OlderRow::none) {
    beginRemoveRows({}, last, last);
    olderRow_ = row;
    endRemoveRows();
  } else {
    // The row exists before and after and only its look changes, so a repaint signal is enough.
    olderRow_ = row;
    Q_EMIT dataChanged(index(last), index(last));
  }
}

bool FeedModel::isOlderRow(const QModelIndex& index) const {
  return index.isValid() && olderRow_ != OlderRow::none && index.row() == static_cast<int>(items_.size());
}

// Gives null for an invalid index and also for the extra last row, whose number is one past the
// items. The pointer goes into items_ and must not be kept across a setItems.
const SubscriptionDiscoveredItem* FeedModel::itemAt(const QModelIndex& index) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(items_.size())) return nullptr;
  return &items_[static_cast<std::size_t>(index.row())];
}

int FeedModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return static_cast<int>(items_.size()) + (olderRow_ == OlderRow::none ? 0 : 1);
}

QVariant FeedModel::data(const QModelIndex& index, int role) const {
  // The extra row is answered first, as no item stands behind it. It is also the only one with a
  // valid OlderRowRole, and the delegate tells the two kinds of row apart by that.
  if (isOlderRow(index)) {
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole:
        return olderRow_ == OlderRow::loading ? L::commonLoading() : L::followingWorkspaceLoadOlder();
      case OlderRowRole: return static_cast<int>(olderRow_);
      default: return {};
    }
  }
  const SubscriptionDiscoveredItem* found = itemAt(index);
  if (!found) return {};
  const SubscriptionDiscoveredItem& item = *found;
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return item.title;
    // The tick comes from the set handed to setItems and is unrelated to the view's own selection.
    case Qt::CheckStateRole: return selected_.contains(item.id) ? Qt::Checked : Qt::Unchecked;
    case ItemIdRole: return item.id;
    case MetaRole: {
      QString meta = item.channelName;
      if (item.publishedAt) {
        meta += QStringLiteral("  •  ") +
                core::Formatters::formatDate(followingPublishedDateForDisplay(*item.publishedAt));
      }
      return meta;
    }
    case AdmissionRole: {
      const std::optional<QString> label = admissionLabel(item);
      return label ? QVariant(*label) : QVariant();
    }
    case AdmissionStateRole: return static_cast<int>(item.admissionState);
    case UnreadRole: return item.readState == SubscriptionReadState::unread;
    case ThumbnailRole: return item.thumbnailUrl ? QVariant(*item.thumbnailUrl) : QVariant();
    default: return {};
  }
}

// Reports the wish and changes nothing itself: selected_ stays as it is until setItems delivers a
// new set, so the tick does not move before that. The item pointer is not used after the signal,
// since a receiver may replace the list during it.
bool FeedModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  const SubscriptionDiscoveredItem* item = itemAt(index);
  if (role != Qt::CheckStateRole || !item) return false;
  const bool checked = value.toInt() == Qt::Checked;
  Q_EMIT checkToggled(item->id, checked);
  return true;
}

Qt::ItemFlags FeedModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // The last row takes focus in every state; it does nothing while loading.
  if (isOlderRow(index)) return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

// The one place where a feed row is divided up; painting, clicks and tooltips all use it.
// Everything is placed left to right and then mirrored within the row for right-to-left windows.
FeedRowDelegate::Layout FeedRowDelegate::layoutFor(const QRect& row, Qt::LayoutDirection direction) {
  Layout ltr;
  const int mid = row.top() + row.height() / 2;
  ltr.check = QRect(row.left() + 8, mid - 10, 20, 20);
  ltr.dot = QRect(row.left() + 32, mid - 9, 18, 18);
  ltr.thumbnail = QRect(row.left() + 54, mid - 40, 142, 80);
  ltr.menu = QRect(row.right() - 40, mid - 16, 32, 32);
  ltr.download = QRect(row.right() - 76, mid - 16, 32, 32);
  // The text takes what is left between thumbnail and download button, so it is computed after the
  // button. In a row 500 wide from 0, download starts at 423 and the text is 423 - 8 - 208 = 207
  // wide.
  ltr.text = QRect(row.left() + 208, row.top() + 12, ltr.download.left() - 8 - (row.left() + 208), row.height() - 24);
  auto flip = [&](QRect r) { return QStyle::visualRect(direction, row, r); };
  // The values are given by position, with text before download and menu, which is not the order
  // in which they were computed.
  return {flip(ltr.check), flip(ltr.dot), flip(ltr.thumbnail), flip(ltr.text), flip(ltr.download), flip(ltr.menu)};
}

QSize FeedRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const bool older = index.data(FeedModel::OlderRowRole).isValid();
  return {option.rect.width() > 0 ? option.rect.width() : 500, older ? kOlderRowHeight : 112};
}

// Used for measuring as well as drawing the label. With different fonts the text would no longer
// fit the button made for it.
QFont FeedRowDelegate::olderButtonFont(const QFont& font) {
  QFont bold = font;
  bold.setWeight(QFont::DemiBold);
  return bold;
}

QRect FeedRowDelegate::olderButtonRect(const QRect& row, const QFont& font, const QString& text) {
  const QFontMetrics metrics(olderButtonFont(font));
  // Mark 18, gap 8, the text, and 14 of padding at each end: a text 100 wide gives 154.
  // paintOlderRow takes these same numbers apart again, so change both together.
  const int width = 18 + 8 + metrics.horizontalAdvance(text) + 2 * 14;
  // At least 36 high, but it grows with the font so that large text is not cut.
  const int height = std::max(36, metrics.height() + 16);
  return QRect(row.center().x() - width / 2, row.center().y() - height / 2, width, height);
}

void FeedRowDelegate::paintOlderRow(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const theme::ColorScheme& s = scheme();
  const auto state = static_cast<OlderRow>(index.data(FeedModel::OlderRowRole).toInt());
  const QString text = index.data().toString();
  const QRect button = olderButtonRect(option.rect, option.font, text);
  const QColor ink = QColor::fromRgba(state == OlderRow::loading ? s.onSurfaceVariant : s.primary);
  // While loading a click does nothing, so the button gives no hover feedback either.
  if (state != OlderRow::loading && (option.state & QStyle::State_MouseOver)) {
    QColor hover = ink;
    hover.setAlphaF(0.08);
    painter->setPen(Qt::NoPen);
    painter->setBrush(hover);
    painter->drawRoundedRect(QRectF(button), button.height() / 2.0, button.height() / 2.0);
  }
  if (option.state & QStyle::State_HasFocus) {
    painter->setPen(QPen(QColor::fromRgba(s.primary), 2));
    painter->setBrush(Qt::NoBrush);
    // The ring is drawn one unit inside the button and its radius is one less, which keeps it
    // parallel to the rounded edge.
    painter->drawRoundedRect(QRectF(button).adjusted(1, 1, -1, -1), button.height() / 2.0 - 1,
                             button.height() / 2.0 - 1);
  }
  // Mark then text, in reading order.
  const Qt::LayoutDirection dir = option.direction;
  const QRect inner = button.adjusted(14, 0, -14, 0);
  const QRect mark = QStyle::visualRect(dir, inner, QRect(inner.left(), inner.center().y() - 9, 18, 18));
  // 26 is the mark's 18 plus the gap of 8; what remains is exactly the measured width of the text.
  const QRect label =
      QStyle::visualRect(dir, inner, QRect(inner.left() + 26, inner.top(), inner.width() - 26, inner.height()));
  if (state == OlderRow::loading) {
    paintBusyRing(*painter, QRectF(mark).adjusted(1, 1, -1, -1), ink, QDateTime::currentMSecsSinceEpoch());
  } else {
    paintFollowingGlyph(*painter, FollowingGlyph::expand, mark, ink);
  }
  painter->setFont(olderButtonFont(option.font));
  painter->setPen(ink);
  painter->drawText(label, Qt::AlignVCenter | (dir == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft), text);
  painter->restore();
}

void FeedRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The extra row has none of the item roles, so it must leave before anything below reads them.
  if (index.data(FeedModel::OlderRowRole).isValid()) {
    paintOlderRow(painter, option, index);
    return;
  }
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRect row = option.rect;
  const Qt::LayoutDirection dir = option.direction;
  const theme::ColorScheme& s = scheme();
  const Layout layout = layoutFor(row, dir);
  if (option.state & QStyle::State_MouseOver) {
    QColor hover = QColor::fromRgba(s.onSurface);
    hover.setAlphaF(0.05);
    painter->fillRect(row, hover);
  }
  if (option.state & QStyle::State_HasFocus) {
    painter->setPen(QPen(QColor::fromRgba(s.primary), 2));
    painter->drawRoundedRect(QRectF(row).adjusted(2, 2, -2, -2), 6, 6);
  }
  painter->setPen(QColor::fromRgba(s.outlineVariant));
  painter->drawLine(row.bottomLeft(), row.bottomRight());

  QStyleOptionButton check;
  check.rect = layout.check;
  check.state = QStyle::State_Enabled |
                (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
  // The checkbox is drawn by the view's own style so that it matches the other controls. The
  // option may carry no widget, and then the application's style is used.
  QWidget* view = const_cast<QWidget*>(option.widget);
  QStyle* style = view ? view->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, painter, view);

  if (index.data(FeedModel::UnreadRole).toBool()) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor::fromRgba(s.primary));
    painter->drawEllipse(QRectF(layout.dot.center(), QSizeF()).adjusted(-5, -5, 5, 5));
  }
  QPainterPath thumb;
  // The same rounded shape clips the picture and is filled as the placeholder, so the row looks
  // alike before and after a picture is available.
  thumb.addRoundedRect(layout.thumbnail, 5, 5);
  QFont font = option.font;
  if (const std::optional<QPixmap> picture = rowPicture(images_, index.data(FeedModel::ThumbnailRole),
                                                        layout.thumbnail.size(), painter->device()->devicePixelRatioF())) {
    paintCover(painter, *picture, layout.thumbnail, thumb);
  } else {
    painter->fillPath(thumb, QColor::fromRgba(s.surfaceContainerHighest));
    const QPointF centre = QRectF(layout.thumbnail).center();
    paintFollowingGlyph(*painter, FollowingGlyph::thumbnail, QRectF(centre.x() - 16, centre.y() - 16, 32, 32),
                        QColor::fromRgba(s.onSurfaceVariant));
  }

  const Qt::Alignment align = (dir == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
  QFont bold = font;
  bold.setBold(true);
  const QFontMetrics fm(font);
  const QFontMetrics bfm(bold);
  painter->setFont(bold);
  painter->setPen(QColor::fromRgba(s.onSurface));
  // Two lines are reserved whatever the title's length, so the line with channel and date does not
  // jump from row to row.
  QRect title(layout.text.left(), layout.text.top(), layout.text.width(), bfm.lineSpacing() * 2);
  QString titleText = index.data().toString();
  painter->drawText(title, align | Qt::TextWordWrap, titleText);
  painter->setFont(font);
  painter->setPen(QColor::fromRgba(s.onSurfaceVariant));
  QRect meta(layout.text.left(), title.bottom() + 4, layout.text.width(), fm.height());
  painter->drawText(meta, align, fm.elidedText(index.data(FeedModel::MetaRole).toString(), Qt::ElideRight, meta.width()));
  const QVariant admission = index.data(FeedModel::AdmissionRole);
  // Read even when there is no admission text, because the download mark further down depends on
  // it.
  const auto state = static_cast<SubscriptionAdmissionState>(index.data(FeedModel::AdmissionStateRole).toInt());
  if (admission.isValid()) {
    meta.translate(0, fm.height() + 2);
    painter->setPen(state == SubscriptionAdmissionState::failed ? errorColour() : QColor::fromRgba(s.onSurfaceVariant));
    painter->drawText(meta, align, fm.elidedText(admission.toString(), Qt::ElideRight, meta.width()));
  }
  // The admitting flag belongs to the whole model and has no role, hence the cast. Behind a proxy
  // model the cast gives null, and then just the row's own state counts.
  const auto* model = qobject_cast<const FeedModel*>(index.model());
  const bool disabled = (model && model->admitting()) || state == SubscriptionAdmissionState::admitting ||
                        state == SubscriptionAdmissionState::admitted;
  const QColor mark = QColor::fromRgba(disabled ? s.outline : s.primary);
  const QPointF centre = QRectF(layout.download).center();
  // The ring keeps the primary colour although the row counts as disabled here, so that running
  // work stands out from the greyed marks.
  if (state == SubscriptionAdmissionState::admitting) {
    paintBusyRing(*painter, QRectF(centre.x() - 8, centre.y() - 8, 16, 16), QColor::fromRgba(s.primary),
                  QDateTime::currentMSecsSinceEpoch());
  } else {
    paintFollowingGlyph(
        *painter,
        state == SubscriptionAdmissionState::admitted ? FollowingGlyph::downloadDone : FollowingGlyph::download,
        QRectF(centre.x() - 11, centre.y() - 11, 22, 22), mark);
  }
  paintFollowingGlyph(*painter, FollowingGlyph::more, QRectF(layout.menu).adjusted(6, 6, -6, -6),
                      QColor::fromRgba(s.onSurfaceVariant));
  painter->restore();
}

// Turns input on a row into a signal, or into setData for a tick, and returns true when it was
// used. The base class is left out on purpose here: it has its own handling for checkable items,
// with the checkbox where the style would put it and not where layoutFor does.
bool FeedRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
  if (index.data(FeedModel::OlderRowRole).isValid()) {
    // Ignoring input while loading keeps repeated clicks from asking for the same older items
    // again.
    if (static_cast<OlderRow>(index.data(FeedModel::OlderRowRole).toInt()) == OlderRow::loading) return false;
    bool asked = false;
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      asked = mouse->button() == Qt::LeftButton &&
              olderButtonRect(option.rect, option.font, index.data().toString()).contains(mouse->position().toPoint());
    } else if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      // Enter is not among the keys handled here.
      asked = key == Qt::Key_Space || key == Qt::Key_Select;
    }
    if (asked) Q_EMIT olderRequested();
    return asked;
  }
  if (event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const Layout layout = layoutFor(option.rect, option.direction);
    const QPoint at = mouse->position().toPoint();
    // The box is 20 wide and gets 6 more on each side, so a target of 32 like the two buttons.
    if (layout.check.adjusted(-6, -6, 6, 6).contains(at)) {
      const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
      // The new state is the opposite of what the model reports now, not of what was last painted.
      return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
    if (layout.download.contains(at)) {
      Q_EMIT downloadRequested(index);
      return true;
    }
    if (layout.menu.contains(at)) {
      Q_EMIT menuRequested(index, mouse->globalPosition().toPoint());
      return true;
    }
    return false;
  }
  // The keyboard way to tick: no position is involved, so the key acts on the row the view passes
  // in.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Select) {
      const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
      return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
  }
  return false;
}

// Gives the two drawn buttons tooltips of their own, as they are not widgets that could carry one.
// Any other spot goes to the base class.
bool FeedRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
  const Layout layout = layoutFor(option.rect, option.direction);
  QString tip;
  // The two rectangles lie 4 apart and can't both contain the point, so the order of these tests
  // does not matter.
  if (layout.download.contains(event->pos())) tip = L::commonDownload();
  if (layout.menu.contains(event->pos())) tip = L::followingWorkspaceMoreActions();
  if (tip.isEmpty()) return QStyledItemDelegate::helpEvent(event, view, option, index);
  QToolTip::showText(event->globalPos(), tip, view);
  return true;
}

}  // namespace app::following
