/*
 * Paints the rows of a result list and turns clicks on them into named parts. Both jobs take their
 * rectangles from geometryOf, called with the same inputs, so a button is hit exactly where it is
 * drawn; sizeHint must leave room for what that function lays out. Everything shown comes from the
 * model's roles, while the delegate itself holds only the hovered row, the strength of its veil
 * and the angle of the turning rings. The fade animation and the spin timer change those values
 * and request repaints, and painting in turn starts the timer.
 */
#include "features/explore/ui/results/youtube_result_delegate.h"

#include "core/config/brand_config.h"
#include "core/l10n/localization_layer.h"
#include "features/downloads/records/download_status.h"
#include "features/explore/domain/result_text.h"
#include "features/explore/ui/youtube_results_model.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QUrl>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <QtWidgets/QAbstractItemView>

#include <algorithm>
#include <cmath>

namespace app::explore {

using downloads::DownloadEntity;
using downloads::DownloadStatus;

namespace {

constexpr int kRowPadding = 10;
constexpr int kRowGap = 12;
constexpr int kIconButton = 36;
constexpr int kActionWidth = 150;
// Two icon buttons with a 6 px gap, 78 px in all; geometryOf places play at one end and the menu
// at the other.
constexpr int kCompactActionWidth = 2 * kIconButton + 6;
// Pictures are decoded at these sizes whatever the row draws.
constexpr QSize kVideoDecode(320, 180);
// Both decode sizes are twice the largest size thumbnailSize returns: 56 by 56 for a channel and
// 160 by 90 for a video.
constexpr QSize kChannelDecode(112, 112);

QString rowText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }
QColor role(QRgb value) { return QColor::fromRgba(value); }

QFont boldFont(QFont font) {
  font.setBold(true);
  return font;
}

bool webAddress(const QString& address) {
  const QUrl url(address);
  return (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) && !url.host().isEmpty();
}

// Breaks the text into at most two lines. If text remains after the second, that line is replaced
// by everything from its start, elided to the width. For 100 characters with line two starting at
// 40 and holding 38, 78 is less than 100, so characters 40 to 99 are elided together.
QStringList twoLines(const QString& text, const QFont& font, int width, Qt::LayoutDirection direction) {
  const QFontMetrics metrics(font);
  QTextLayout layout(text, font);
  QTextOption option;
  // A word longer than the line is split instead of running out of the column.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTextDirection(direction);
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList lines;
  int start = 0;
  for (int i = 0; i < 2; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // geometryOf can return a text column of width 0, so the line width is kept at 1 or more.
    line.setLineWidth(std::max(width, 1));
    start = line.textStart();
    lines << text.mid(start, line.textLength());
  }
  layout.endLayout();
  if (lines.size() == 2 && start + lines[1].size() < text.size()) {
    lines[1] = metrics.elidedText(text.mid(start), Qt::ElideRight, width);
  }
  return lines;
}

// Reflects a rectangle inside another for right-to-left rows and keeps its size. Within 10 to 109,
// a box from 10 to 29 moves to left 10 + 109 - 29 = 90 and ends at 109. QRect's right edge is
// inclusive, which is why no extra 1 appears.
QRect mirrored(const QRect& r, const QRect& within, bool rtl) {
  if (!rtl) return r;
  QRect out = r;
  out.moveLeft(within.left() + within.right() - r.right());
  return out;
}

// Draws either a download arrow above a base line or a forward arrow. The forward one reads its
// direction from the painter, so paint must set the layout direction before this is reached.
void drawArrow(QPainter& p, const QRectF& box, const QColor& colour, bool down) {
  p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const QPointF c = box.center();
  const qreal h = box.height() * 0.32;
  if (down) {
    p.drawLine(QPointF(c.x(), c.y() - h), QPointF(c.x(), c.y() + h * 0.6));
    p.drawLine(QPointF(c.x() - h * 0.6, c.y()), QPointF(c.x(), c.y() + h * 0.6));
    p.drawLine(QPointF(c.x() + h * 0.6, c.y()), QPointF(c.x(), c.y() + h * 0.6));
    p.drawLine(QPointF(c.x() - h, c.y() + h), QPointF(c.x() + h, c.y() + h));
  } else {
    // Forward, as the layout reads.
    const qreal s = p.layoutDirection() == Qt::RightToLeft ? -1 : 1;
    p.drawLine(QPointF(c.x() - h * s, c.y()), QPointF(c.x() + h * s, c.y()));
    p.drawLine(QPointF(c.x() + h * s, c.y()), QPointF(c.x() + h * 0.3 * s, c.y() - h * 0.7));
    p.drawLine(QPointF(c.x() + h * s, c.y()), QPointF(c.x() + h * 0.3 * s, c.y() + h * 0.7));
  }
}

// The filled form only changes the preview intent: a disc in the given colour with a dark triangle
// on it, used over the hover veil. The two arrows look the same either way.
void drawIntentIcon(QPainter& p, YouTubeResultTapIntent intent, const QRectF& box, const QColor& colour, bool filled) {
  switch (intent) {
    case YouTubeResultTapIntent::preview:
      if (filled) {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(box);
        QPolygonF play;
        const QPointF c = box.center();
        const qreal r = box.width() * 0.22;
        play << QPointF(c.x() - r * 0.7, c.y() - r) << QPointF(c.x() + r, c.y()) << QPointF(c.x() - r * 0.7, c.y() + r);
        p.setBrush(QColor(0, 0, 0, 160));
        p.drawPolygon(play);
      } else {
        controls::paintGlyph(p, controls::AppGlyph::playCircle, box, colour);
      }
      return;
    case YouTubeResultTapIntent::download: drawArrow(p, box, colour, true); return;
    case YouTubeResultTapIntent::select: drawArrow(p, box, colour, false); return;
  }
}

// Every measure comes from the width, so the box should be square. The shoulders reach 1.1 widths
// below the top and are therefore cut to the circle inscribed in the box.
void drawPerson(QPainter& p, const QRectF& box, const QColor& colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  const qreal w = box.width();
  p.drawEllipse(QRectF(box.center().x() - w * 0.17, box.top() + w * 0.2, w * 0.34, w * 0.34));
  QPainterPath body;
  body.addEllipse(QRectF(box.center().x() - w * 0.3, box.top() + w * 0.6, w * 0.6, w * 0.5));
  QPainterPath clip;
  clip.addEllipse(box);
  p.drawPath(body.intersected(clip));
}

// Draws a track and an arc over it, starting at twelve o'clock when a fraction is given. Qt counts
// arcs in sixteenths of a degree and negative spans run clockwise, so 0.25 gives -1440, a quarter
// turn to the right. Without a fraction a fixed 100 degree arc starts `angle` degrees clockwise
// from the top, which looks like turning when the angle grows between paints.
void drawRing(QPainter& p, const QRectF& ring, const QColor& track, const QColor& ink, std::optional<double> fraction,
              int angle) {
  p.setPen(QPen(track, 2.5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(ring);
  p.setPen(QPen(ink, 2.5, Qt::SolidLine, Qt::RoundCap));
  if (fraction) p.drawArc(ring, 90 * 16, int(-360 * 16 * std::clamp(*fraction, 0.0, 1.0)));
  else p.drawArc(ring, (90 - angle) * 16, -100 * 16);
}

}  // namespace

YouTubeResultDelegate::YouTubeResultDelegate(QAbstractItemView* view, controls::DownloadRowImages* images, QObject* parent)
    : QStyledItemDelegate(parent), view_(view), images_(images) {
  veilFade_.setDuration(int(kVeilFade.count()));
  veilFade_.setStartValue(0.0);
  veilFade_.setEndValue(1.0);
  connect(&veilFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    veil_ = value.toReal();
    // Only the hovered row shows the veil, so a fade step repaints that row and leaves the others
    // alone.
    if (view_ && hovered_.isValid()) view_->viewport()->update(view_->visualRect(hovered_));
  });
  // At 30 degrees per tick, 50 ms makes a full turn in 12 ticks, or 600 ms.
  spin_.setInterval(50);
  connect(&spin_, &QTimer::timeout, this, [this] { spinTick(); });
  if (images_ && view_) {
    // The handler does not work out which row the picture belongs to; it repaints the whole
    // viewport, and the visible rows then ask for their pictures again.
    connect(images_, &controls::DownloadRowImages::imageReady, view_->viewport(), [this] { view_->viewport()->update(); });
  }
}

// Channels get a square because their picture is clipped to a circle; videos get 16:9, rounded
// down, so 160 gives 90, 136 gives 76 and 112 gives 63. The width is that of the whole row. The
// narrow test comes before the compact one, so a row that meets both takes the smaller size.
QSize YouTubeResultDelegate::thumbnailSize(bool channel, int width) {
  if (channel) {
    const int side = narrow(width) ? 48 : 56;
    return {side, side};
  }
  const int w = narrow(width) ? 112 : compact(width) ? 136 : 160;
  return {w, w * 9 / 16};
}

// Lays out the row left to right and mirrors the finished boxes at the end, so the arithmetic
// never deals with direction. In a row from 0 to 799 that is neither narrow nor compact, the inner
// area runs from 16 to 783 and a video picture from 16 to 175. A download button then takes 634 to
// 783, and the text gets 188 to 622.
YouTubeResultDelegate::Geometry YouTubeResultDelegate::geometryOf(const QRect& rect, bool channel, ResultAction action,
                                                                  Qt::LayoutDirection direction, bool follow) {
  const bool rtl = direction == Qt::RightToLeft;
  Geometry g;
  g.card = rect.adjusted(6, 3, -6, -3);
  const QRect inner = g.card.adjusted(kRowPadding, kRowPadding, -kRowPadding, -kRowPadding);
  const QSize thumb = thumbnailSize(channel, rect.width());
  // The picture is centred vertically, but in a row too low for it the offset stays 0, so it never
  // starts above the inner area.
  g.thumbnail = QRect(inner.left(), inner.top() + std::max(0, (inner.height() - thumb.height()) / 2), thumb.width(),
                      thumb.height());
  int actionWidth = 0;
  if (action != ResultAction::none) {
    const bool small = compact(rect.width());
    switch (action) {
      case ResultAction::play: actionWidth = kCompactActionWidth; break;
      case ResultAction::download:
      case ResultAction::retry: actionWidth = small ? kIconButton : kActionWidth; break;
      // The remaining actions are the preparing and progress chips. In a compact row they keep 96
      // px, enough for a short label, where the download and retry buttons shrink to an icon.
      default: actionWidth = small ? 96 : kActionWidth; break;
    }
  }
  // A follow button replaces whatever width the action asked for, since both use the same box.
  if (follow) actionWidth = kFollowButton.width();
  const int actionHeight = follow ? kFollowButton.height() : kIconButton;
  // The right edge is inclusive, hence the + 1. With no action and no follow button the width is
  // 0, and such a box contains no point in partAt.
  g.action = QRect(inner.right() - actionWidth + 1, inner.center().y() - actionHeight / 2, actionWidth, actionHeight);
  if (action == ResultAction::play) {
    g.play = QRect(g.action.left(), g.action.top(), kIconButton, kIconButton);
    g.menu = QRect(g.action.right() - kIconButton + 1, g.action.top(), kIconButton, kIconButton);
  }
  const int textLeft = g.thumbnail.right() + 1 + kRowGap;
  const int textRight = actionWidth > 0 ? g.action.left() - kRowGap : inner.right();
  // A very small row could leave less than nothing between picture and action; the column then has
  // width 0 instead of a negative one.
  g.text = QRect(textLeft, inner.top(), std::max(0, textRight - textLeft + 1), inner.height());
  // All boxes are reflected inside the same inner area, so their gaps and order stay consistent in
  // right-to-left rows.
  g.thumbnail = mirrored(g.thumbnail, inner, rtl);
  g.text = mirrored(g.text, inner, rtl);
  g.action = mirrored(g.action, inner, rtl);
  g.play = g.play.isNull() ? g.play : mirrored(g.play, inner, rtl);
  g.menu = g.menu.isNull() ? g.menu : mirrored(g.menu, inner, rtl);
  return g;
}

// Maps a point to the part under it, most specific first. The margins around the card belong to no
// part, and the 6 px gap between play and menu counts as the row. A follow button that may not be
// pressed is passed as not followable; with no action its box then falls through to none, so a
// click there does not select the row.
YouTubeResultDelegate::Part YouTubeResultDelegate::partAt(const Geometry& g, ResultAction action, const QPoint& point,
                                                          bool followable) {
  if (!g.card.contains(point)) return Part::none;
  if (followable && g.action.contains(point)) return Part::follow;
  if (action == ResultAction::play) {
    if (g.play.contains(point)) return Part::play;
    if (g.menu.contains(point)) return Part::menu;
  } else if (g.action.contains(point)) {
    if (action == ResultAction::download) return Part::download;
    if (action == ResultAction::retry) return Part::retry;
    return Part::none;  // the chips do nothing
  }
  if (g.thumbnail.contains(point)) return Part::thumbnail;
  return Part::row;
}

// The order is a contract with paintResult: index 0 is the title in bold, and a channel's index 1
// gets the person icon. Missing values are left out rather than shown as blanks, so a video has
// one to four lines.
QStringList YouTubeResultDelegate::textLines(const YouTubeSearchResult& result, const std::optional<DownloadEntity>& shown) {
  QStringList lines{plainResultText(result.title)};
  const QString dot = QStringLiteral(" \u00B7 ");
  if (result.isChannel()) {
    QString line = rowText("youtubeSearch.channel");
    if (const QString views = result.formattedViewCount(); !views.isEmpty()) line += dot + views;
    lines << line;
    return lines;
  }
  if (result.channel && !result.channel->trimmed().isEmpty()) lines << plainResultText(*result.channel, 200);
  QStringList meta;
  if (const QString views = result.formattedViewCount(); !views.isEmpty()) meta << views;
  if (const QString age = result.formattedUploadDate(); !age.isEmpty()) meta << age;
  if (!meta.isEmpty()) lines << meta.join(dot);
  if (shown && shown->status == DownloadStatus::completed) {
    if (const QString summary = downloadedSummary(*shown); !summary.isEmpty()) lines << summary;
  }
  return lines;
}

// The row height must cover what geometryOf and paintResult use. The width comes from the option
// if it has one, then from the viewport, then falls back to 800, since the picture size depends on
// it.
QSize YouTubeResultDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto kind = index.data(YouTubeResultsModel::RowKindRole).value<YouTubeResultsModel::RowKind>();
  const int width = option.rect.width() > 0 ? option.rect.width() : (view_ ? view_->viewport()->width() : 800);
  if (kind == YouTubeResultsModel::RowKind::loadingMore) return {width, 3 * 112};
  if (kind == YouTubeResultsModel::RowKind::retry) return {width, 64};
  const auto* result = index.data(YouTubeResultsModel::ResultRole).value<const YouTubeSearchResult*>();
  const bool channel = result && result->isChannel();
  const QFontMetrics title(boldFont(option.font));
  const QFontMetrics small(theme::AppTypography::scaled(option.font, 0.9));
  // Room for two title lines and three small ones is reserved even when a result has fewer, so the
  // height does not change with the content.
  const int text = 2 * title.height() + 3 * (small.height() + 2);
  // The final 6 is the 3 px card margin above and below. With a title height of 20 and a small
  // height of 16 the text needs 40 + 54 = 94; against a 90 px picture the row becomes 94 + 20 + 6
  // = 120.
  const int height = std::max({thumbnailSize(channel, width).height(), text, kIconButton}) + 2 * kRowPadding + 6;
  return {width, height};
}

// An invalid index means no row is hovered. Repeated calls for the same row return at once,
// otherwise each one would restart the fade. The row is held as a persistent index, so it stays
// correct when rows are inserted or removed above it.
void YouTubeResultDelegate::setHovered(const QModelIndex& index) {
  if (QPersistentModelIndex(index) == hovered_) return;
  // The old row is repainted while hovered_ still points to it; after the assignment its place
  // could no longer be found.
  if (view_ && hovered_.isValid()) view_->viewport()->update(view_->visualRect(hovered_));
  hovered_ = index;
  veilFade_.stop();
  veil_ = 0;
  if (!hovered_.isValid()) return;
  if (theme::Appearance::current().animations) {
    veilFade_.start();
  } else {
    // With animations off no value change arrives to request a repaint, so the veil jumps to full
    // strength and the row is updated here.
    veil_ = 1;
    if (view_) view_->viewport()->update(view_->visualRect(hovered_));
  }
}

// Reacts to the release of the left button on a result row; other events go to the base class,
// other buttons and row kinds are left unhandled.
bool YouTubeResultDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
  if (event->type() != QEvent::MouseButtonRelease) return QStyledItemDelegate::editorEvent(event, model, option, index);
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  const auto kind = index.data(YouTubeResultsModel::RowKindRole).value<YouTubeResultsModel::RowKind>();
  if (kind != YouTubeResultsModel::RowKind::result) return false;
  const auto* result = index.data(YouTubeResultsModel::ResultRole).value<const YouTubeSearchResult*>();
  const auto action = index.data(YouTubeResultsModel::ActionRole).value<ResultAction>();
  const auto follow = index.data(YouTubeResultsModel::FollowRole).value<YouTubeResultsModel::FollowState>();
  // These arguments must match those in paintResult, or clicks would land beside the drawn
  // buttons.
  const Geometry g = geometryOf(option.rect, result && result->isChannel(), action, option.direction,
                                follow != YouTubeResultsModel::FollowState::none);
  const Part part = partAt(g, action, mouse->position().toPoint(), follow == YouTubeResultsModel::FollowState::follow);
  if (part == Part::none) return false;
  // The anchor is the pressed button's box in viewport coordinates. For the row and the picture it
  // is the action box, which may be empty.
  const QRect anchor = part == Part::menu ? g.menu : part == Part::play ? g.play : g.action;
  Q_EMIT partTriggered(index.row(), part, anchor);
  // Row and picture clicks are reported but not consumed, so the view still treats them as
  // ordinary clicks; button clicks end here.
  return part != Part::row && part != Part::thumbnail;
}

void YouTubeResultDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto kind = index.data(YouTubeResultsModel::RowKindRole).value<YouTubeResultsModel::RowKind>();
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // The leading alignment of the texts and the forward arrow both depend on this direction.
  painter->setLayoutDirection(option.direction);
  if (kind == YouTubeResultsModel::RowKind::result) paintResult(*painter, option, index);
  painter->restore();
}

// Draws from back to front: card, picture with veil and duration, texts, then the buttons. A row
// without a result stays blank.
void YouTubeResultDelegate::paintResult(QPainter& p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* result = index.data(YouTubeResultsModel::ResultRole).value<const YouTubeSearchResult*>();
  if (!result) return;
  const auto* model = qobject_cast<const YouTubeResultsModel*>(index.model());
  // If the index belongs to some other model, such as a proxy, the cast gives null and the picture
  // shows the select arrow.
  const YouTubeResultTapIntent intent = model ? model->tapIntent() : YouTubeResultTapIntent::select;
  const auto action = index.data(YouTubeResultsModel::ActionRole).value<ResultAction>();
  const QVariant shownValue = index.data(YouTubeResultsModel::ShownDownloadRole);
  const std::optional<DownloadEntity> shown =
      shownValue.isValid() ? std::optional<DownloadEntity>(shownValue.value<DownloadEntity>()) : std::nullopt;
  const bool channel = result->isChannel();
  const theme::AppSemanticColors colours = theme::AppColors::roles();
  const bool rtl = option.direction == Qt::RightToLeft;
  const auto follow = index.data(YouTubeResultsModel::FollowRole).value<YouTubeResultsModel::FollowState>();
  const Geometry g = geometryOf(option.rect, channel, action, option.direction, follow != YouTubeResultsModel::FollowState::none);
  const bool hovered = hovered_.isValid() && hovered_ == index;
  const bool selected = index.data(YouTubeResultsModel::SelectedRole).toBool();

  // The card.
  p.setPen(Qt::NoPen);
  if (selected) p.setBrush(role(colours.accentContainer));
  else if (hovered) p.setBrush(role(colours.surface2));
  else p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(g.card), 10, 10);
  if (selected) {
    // The selection bar on the leading edge, in the brand colour.
    const core::Brand shownBrand = theme::Appearance::current().brand.value_or(theme::AppColors::runningBrand());
    // The bar is 3 px wide. As the right edge is inclusive, the right-to-left form starts at right
    // - 2 to end exactly on the card's edge.
    const QRect bar(rtl ? g.card.right() - 2 : g.card.left(), g.card.top() + 6, 3, g.card.height() - 12);
    p.fillRect(bar, role(theme::AppColors::palette(shownBrand).brand));
  }
  // A row divider on the lower edge.
  p.setPen(QPen(role(colours.border), 1));
  p.drawLine(option.rect.left() + 12, option.rect.bottom(), option.rect.right() - 12, option.rect.bottom());
  if (option.state & QStyle::State_HasFocus) {
    p.setPen(QPen(role(colours.focus), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(g.card).adjusted(1, 1, -1, -1), 10, 10);
  }

  // The picture, fetched only over http(s).
  const QRectF thumb(g.thumbnail);
  QPainterPath clip;
  if (channel) clip.addEllipse(thumb);
  else clip.addRoundedRect(thumb, 8, 8);
  std::optional<QString> source = channel ? result->thumbnail : result->highQualityThumbnail();
  std::optional<QPixmap> picture;
  // A picture that is not available yet leaves this empty and the placeholder is drawn; the
  // imageReady connection brings a repaint later.
  if (images_ && source && webAddress(*source)) {
    picture = images_->thumbnail(*source, QString(), channel ? kChannelDecode : kVideoDecode, 1.0);
  }
  // The clip rounds the picture, its background, the placeholder and the veil alike, and is
  // dropped before the duration badge is drawn.
  p.save();
  p.setClipPath(clip);
  p.fillPath(clip, role(colours.surface3));
  if (picture && !picture->isNull()) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF size = picture->size();
    // The larger ratio fills the box and crops the surplus evenly. A 320 by 240 picture in 160 by
    // 90 gives max(0.5, 0.375) = 0.5, so 320 by 180 is taken, starting 30 px from the top.
    const qreal scale = std::max(thumb.width() / size.width(), thumb.height() / size.height());
    const QSizeF taken(thumb.width() / scale, thumb.height() / scale);
    p.drawPixmap(thumb, *picture,
                 QRectF((size.width() - taken.width()) / 2, (size.height() - taken.height()) / 2, taken.width(), taken.height()));
  } else if (channel) {
    drawPerson(p, thumb, role(colours.textMuted));
  } else {
    const qreal side = std::min(thumb.width(), thumb.height()) * 0.36;
    drawIntentIcon(p, intent, QRectF(thumb.center().x() - side / 2, thumb.center().y() - side / 2, side, side),
                   role(colours.textMuted), false);
  }
  // Only video rows get the veil. At full strength its alpha is 255 * 0.28, rounded to 71, and the
  // icon fades in with it.
  if (!channel && hovered && veil_ > 0) {
    p.fillRect(thumb, QColor(0, 0, 0, int(std::lround(255 * 0.28 * veil_))));
    QColor ink(Qt::white);
    ink.setAlphaF(veil_);
    const qreal side = std::min(thumb.width(), thumb.height()) * 0.4;
    drawIntentIcon(p, intent, QRectF(thumb.center().x() - side / 2, thumb.center().y() - side / 2, side, side), ink, true);
  }
  p.restore();
  if (!channel) {
    if (const QString duration = result->formattedDuration(); !duration.isEmpty()) {
      const QFont badgeFont = boldFont(theme::AppTypography::scaled(option.font, 0.8));
      const QFontMetrics m(badgeFont);
      // The badge has 5 px of padding on each side of the text and sits 4 px in from the picture's
      // lower right corner, in right-to-left rows too.
      const QRect badge(g.thumbnail.right() - m.horizontalAdvance(duration) - 10 - 4, g.thumbnail.bottom() - m.height() - 2 - 4,
                        m.horizontalAdvance(duration) + 10, m.height() + 2);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, 200));
      p.drawRoundedRect(QRectF(badge), 4, 4);
      p.setPen(Qt::white);
      p.setFont(badgeFont);
      p.drawText(badge, Qt::AlignCenter, duration);
    }
  }

  // The texts.
  const QStringList lines = textLines(*result, shown);
  const QFont titleFont = boldFont(option.font);
  const QFont smallFont = theme::AppTypography::scaled(option.font, 0.9);
  const QFontMetrics titleMetrics(titleFont);
  const QFontMetrics smallMetrics(smallFont);
  const Qt::Alignment lead = Qt::AlignLeading | Qt::AlignVCenter;
  int y = g.text.top();
  p.setPen(role(colours.text));
  p.setFont(titleFont);
  for (const QString& line : twoLines(lines.value(0), titleFont, g.text.width(), option.direction)) {
    // Wrapping can leave the space between words at the end of a line; trimming keeps it from
    // shifting right-aligned text.
    p.drawText(QRect(g.text.left(), y, g.text.width(), titleMetrics.height()), lead, line.trimmed());
    y += titleMetrics.height();
  }
  y += 4;
  p.setFont(smallFont);
  const bool completed = shown && shown->status == DownloadStatus::completed;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    QRect box(g.text.left(), y, g.text.width(), smallMetrics.height());
    const bool summary = completed && i == lines.size() - 1;
    // The icon takes a square of one line height at the leading edge, and the text box gives up
    // that square plus 4 px, so the eliding below works with the width that is left.
    if (channel && i == 1) {
      const QRectF icon(rtl ? box.right() - smallMetrics.height() + 1 : box.left(), box.top(), smallMetrics.height(),
                        smallMetrics.height());
      drawPerson(p, icon, role(colours.textSecondary));
      if (rtl) box.setRight(box.right() - smallMetrics.height() - 4);
      else box.setLeft(box.left() + smallMetrics.height() + 4);
    }
    if (summary) {
      const QRectF icon(rtl ? box.right() - smallMetrics.height() + 1 : box.left(), box.top(), smallMetrics.height(),
                        smallMetrics.height());
      controls::paintGlyph(p, controls::AppGlyph::check, icon, role(colours.success));
      if (rtl) box.setRight(box.right() - smallMetrics.height() - 4);
      else box.setLeft(box.left() + smallMetrics.height() + 4);
    }
    p.setPen(role(summary ? colours.success : colours.textSecondary));
    p.drawText(box, lead, smallMetrics.elidedText(lines[i], Qt::ElideRight, box.width()));
    y += smallMetrics.height() + 2;
  }

  // Drawn before the early return below, because a row can have a follow button and no action.
  if (follow != YouTubeResultsModel::FollowState::none) paintFollow(p, g.action, follow, option.font);

  // The action area.
  if (action == ResultAction::none) return;
  const bool small = compact(option.rect.width());
  const QFont buttonFont = boldFont(option.font);
  const QFontMetrics buttonMetrics(buttonFont);
  const core::Brand brand = theme::Appearance::current().brand.value_or(theme::AppColors::runningBrand());
  // Draws icon and text as one centred group, with the icon on the leading side. The icon takes 18
  // px and the gap 6, so a 70 px text makes a 94 px group. Text is capped at the box width less
  // 34, which leaves 5 px at either end. A compact row drops the text only if the box is
  // icon-sized, so its 96 px chips keep theirs.
  const auto labelled = [&](const QRect& box, const QString& text, const QColor& ink, const std::function<void(QRectF)>& icon) {
    if (small && box.width() <= kIconButton) {
      icon(QRectF(box).adjusted(9, 9, -9, -9));
      return;
    }
    const int textWidth = std::min(buttonMetrics.horizontalAdvance(text), box.width() - 34);
    const int total = textWidth + 24;
    const int left = box.center().x() - total / 2;
    icon(QRectF(rtl ? left + textWidth + 6 : left, box.center().y() - 9, 18, 18));
    p.setPen(ink);
    p.setFont(buttonFont);
    p.drawText(QRect(rtl ? left : left + 24, box.top(), textWidth + 2, box.height()), Qt::AlignCenter,
               buttonMetrics.elidedText(text, Qt::ElideRight, textWidth + 2));
  };
  const QRectF area(g.action);
  switch (action) {
    case ResultAction::download: {
      const QColor fill = role(theme::AppColors::palette(brand).downloadAction);
      const QColor ink = role(theme::AppColors::onDownloadAction(brand));
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawRoundedRect(area, 8, 8);
      labelled(g.action, rowText("youtubeSearch.download"), ink, [&](QRectF icon) { drawArrow(p, icon, ink, true); });
      break;
    }
    case ResultAction::retry: {
      const QColor red = role(colours.error);
      p.setPen(QPen(red, 1.5));
      p.setBrush(Qt::NoBrush);
      // Half the pen width is taken off each side, so the outline stays inside the button's box.
      p.drawRoundedRect(area.adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
      labelled(g.action, rowText("youtubeSearch.retry"), red,
               [&](QRectF icon) { controls::paintGlyph(p, controls::AppGlyph::refresh, icon, red); });
      break;
    }
    case ResultAction::play: {
      for (const QRect& box : {g.play, g.menu}) {
        p.setPen(QPen(role(colours.border), 1));
        p.setBrush(role(colours.surface1));
        p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
      }
      controls::paintGlyph(p, controls::AppGlyph::playCircle, QRectF(g.play).adjusted(8, 8, -8, -8), role(colours.accent));
      p.setPen(Qt::NoPen);
      p.setBrush(role(colours.text));
      const QPointF c = QRectF(g.menu).center();
      for (int i = -1; i <= 1; ++i) p.drawEllipse(QPointF(c.x(), c.y() + i * 5), 1.8, 1.8);
      break;
    }
    case ResultAction::preparing:
    case ResultAction::progress: {
      p.setPen(QPen(role(colours.border), 1));
      p.setBrush(role(colours.surface1));
      p.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
      std::optional<double> fraction;
      QString text;
      if (action == ResultAction::preparing) {
        text = rowText("youtubeSearch.preparing");
      } else if (shown && shown->status == DownloadStatus::downloading) {
        text = QStringLiteral("%1%").arg(resultProgressPercent(*shown));
        // At zero progress the fraction stays unset, so the ring turns instead of showing an empty
        // circle.
        if (shown->progress() > 0) fraction = shown->progress();
      } else if (shown) {
        text = downloads::displayLabel(shown->status);
      }
      if (!fraction) spinning_ = true;
      labelled(g.action, text, role(colours.text), [&](QRectF icon) {
        drawRing(p, icon.adjusted(1, 1, -1, -1), role(colours.border), role(colours.accent), fraction, spinAngle_);
      });
      break;
    }
    case ResultAction::none: break;
  }
  // The timer is started from painting, which is const, hence the cast. The active check matters:
  // starting a running QTimer again would reset its interval, and frequent repaints could hold
  // back the next tick.
  if (spinning_ && !spin_.isActive()) const_cast<QTimer&>(spin_).start();
}

// The three states share one shape. Following uses a translucent success tint with an outline and
// a check, busy fades the brand fill to 0.58, and otherwise the fill is solid with a person icon.
void YouTubeResultDelegate::paintFollow(QPainter& p, const QRect& box, YouTubeResultsModel::FollowState state,
                                        const QFont& font) const {
  using State = YouTubeResultsModel::FollowState;
  const theme::AppSemanticColors colours = theme::AppColors::roles();
  const core::Brand brand = theme::Appearance::current().brand.value_or(theme::AppColors::runningBrand());
  const bool dark = theme::Appearance::current().brightness == theme::Brightness::dark;
  // The brand's corner radius is limited to half the height, which is already a full pill.
  const int radius = std::min(core::BrandConfig::resolve(brand).traits().shape.button, box.height() / 2);
  QColor fill = role(theme::AppColors::palette(brand).brand);
  QColor ink(Qt::white);
  QString label = rowText("youtubeSearch.follow");
  if (state == State::following) {
    fill = role(colours.success);
    fill.setAlphaF(dark ? 0.22 : 0.14);
    ink = role(colours.success);
    label = rowText("navigation.following");
    QColor outline = role(colours.success);
    outline.setAlphaF(dark ? 0.42 : 0.30);
    p.setPen(QPen(outline, 1));
  } else {
    if (state == State::busy) fill.setAlphaF(0.58);
    p.setPen(Qt::NoPen);
  }
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  const QFont bold = boldFont(font);
  const QFontMetrics metrics(bold);
  const bool rtl = p.layoutDirection() == Qt::RightToLeft;
  // The icon and its gap take 22 px, so a text capped at the width less 40 leaves at least 9 px at
  // either end.
  const int textWidth = std::min(metrics.horizontalAdvance(label), box.width() - 40);
  const int left = box.center().x() - (textWidth + 22) / 2;
  const QRectF icon(rtl ? left + textWidth + 6 : left, box.center().y() - 8, 16, 16);
  if (state == State::busy) {
    drawRing(p, icon.adjusted(1, 1, -1, -1), QColor(255, 255, 255, 90), ink, std::nullopt, spinAngle_);
    spinning_ = true;
  } else if (state == State::following) {
    controls::paintGlyph(p, controls::AppGlyph::check, icon, ink);
  } else {
    drawPerson(p, icon, ink);
  }
  p.setPen(ink);
  p.setFont(bold);
  p.drawText(QRect(rtl ? left : left + 22, box.top(), textWidth + 2, box.height()), Qt::AlignCenter,
             metrics.elidedText(label, Qt::ElideRight, textWidth + 2));
}

// Advances the shared angle, so the rings turn in step, and repaints just the rows that need it.
void YouTubeResultDelegate::spinTick() {
  spinAngle_ = (spinAngle_ + 30) % 360;
  // The paint below sets the flag again while some row still spins.
  spinning_ = false;
  // A hidden view does not need the ticks. The flag is already cleared, so the timer resumes only
  // when a later paint sets it again.
  if (!view_ || !view_->isVisible()) {
    spin_.stop();
    return;
  }
  const QRect area = view_->viewport()->rect();
  bool any = false;
  // Walks down from the row at the top edge and stops at the first one below the viewport, so the
  // cost depends on the visible rows, not on the length of the list. An empty list gives an
  // invalid index and skips the loop.
  for (QModelIndex at = view_->indexAt(area.topLeft()); at.isValid(); at = at.siblingAtRow(at.row() + 1)) {
    const QRect rect = view_->visualRect(at);
    if (rect.top() > area.bottom()) break;
    const auto action = at.data(YouTubeResultsModel::ActionRole).value<ResultAction>();
    if (action != ResultAction::preparing && action != ResultAction::progress) continue;
    any = true;
    view_->viewport()->update(rect);
  }
  // Without a preparing or progress row in view the timer ends; paintResult starts it again when,
  // for example, a preparing chip scrolls into view.
  if (!any) spin_.stop();
}

}  // namespace app::explore
