/*
 * Keeps a list of found media as a Qt model and sizes, paints and hit-tests one card for each row.
 * The model matches new rows to the shown ones by key, so that a changed row can be updated
 * without resetting the view. The delegate reads rows and statuses straight from that model type
 * rather than through data(), so it has to sit on this model with no proxy between. Sizing,
 * painting and clicks rest on the same picture and title heights, from which the parts of a card
 * are placed. A click on a button leaves as a signal, and the receiver does the work.
 */
#include "features/browser/ui/capture/media_sniff_rows.h"

#include "core/files/file_utils.h"
#include "core/l10n/localization_layer.h"
#include "core/platform/platform_style_helper.h"
#include "features/browser/ui/browser_glyphs.h"
#include "features/browser/ui/capture/media_sniff_thumbnails.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>

#include <algorithm>
#include <cmath>

namespace app::browser {
namespace {

// Fixed measures in logical pixels. partsOf() stacks the parts with them and sizeHint() adds the
// same ones up, so a change to the stacking belongs in both, or the button line no longer fits its
// row.
constexpr int kStrip = 20;
constexpr int kCardGap = 6;
constexpr int kBadges = 18;
constexpr int kButtonHeight = 32;
constexpr int kIconButton = 32;

QString rowText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// Sizing, layout and painting all ask here whether the card has a badge line, which keeps them in
// step. A MIME type alone is enough: it has no badge of its own, but the line then still carries
// the type.
bool hasBadges(const UnifiedMediaItem& row) { return row.platform != core::VideoPlatform::unknown || row.mimeType.has_value(); }

QFont boldFont(QFont font) {
  font.setBold(true);
  return font;
}

// fromRgba keeps the alpha of the value; constructing a QColor from a QRgb would make it opaque.
QColor role(QRgb value) { return QColor::fromRgba(value); }

// The brand whose theme is shown: its download colour fills the card's download button.
core::Brand shownBrand() { return theme::Appearance::current().brand.value_or(theme::AppColors::runningBrand()); }

// The card's title in at most two lines, the last cut with an ellipsis.
QStringList titleLines(const QString& text, const QFont& font, int width, Qt::LayoutDirection direction) {
  // The layout breaks lines with the same font that the metrics measure. Callers pass the bold
  // title font, since a lighter one would break at other words and give another number of lines.
  const QFontMetrics metrics(font);
  QTextLayout layout(text, font);
  QTextOption option;
  // Breaking anywhere is the fallback for a long word or address that has no boundary within the
  // width.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTextDirection(direction);
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList lines;
  int start = 0;
  for (int i = 0; i < 2; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // After the loop this is where the last line begins, which the check for left-over text needs.
    start = line.textStart();
    lines << text.mid(start, line.textLength());
  }
  layout.endLayout();
  // Text is left over when the second line ends before the text does. The whole rest from that
  // line's start is elided, not the line alone: the line by itself fits the width and would get no
  // ellipsis.
  if (lines.size() == 2 && start + lines[1].size() < text.size())
    lines[1] = metrics.elidedText(text.mid(start), Qt::ElideRight, width);
  return lines;
}

// A one-line title takes one line, so that the card keeps even gaps.
int titleHeightOf(const UnifiedMediaItem& row, const QFont& font, int cardWidth, Qt::LayoutDirection direction) {
  // Four margins, two on each side, as partsOf() takes them off: a row 280 wide leaves 248 for the
  // title.
  const int width = cardWidth - 4 * MediaSniffRowDelegate::kMargin;
  const qsizetype lines = titleLines(plainBrowserTitle(row.title), font, width, direction).size();
  // The lower bound keeps room for one line even if the layout yields none.
  return int(std::clamp<qsizetype>(lines, 1, 2)) * QFontMetrics(font).height();
}

void drawTitle(QPainter& p, const QRect& box, const QString& text, const QFont& font) {
  const QFontMetrics metrics(font);
  // The direction comes from the painter, so paint() sets it before this call. It has to be the
  // one titleHeightOf() was given, or the lines may not match the height reserved.
  const QStringList lines = titleLines(text, font, box.width(), p.layoutDirection());
  p.setFont(font);
  const Qt::Alignment align = Qt::AlignLeading | Qt::AlignVCenter;
  for (int i = 0; i < lines.size(); ++i) {
    // Trimming drops the space that a wrap leaves at the end of a line, which would otherwise
    // count in the alignment.
    p.drawText(QRect(box.left(), box.top() + i * metrics.height(), box.width(), metrics.height()), align,
               lines[i].trimmed());
  }
}

// Draws the shaft, the two halves of the head and the base line, all scaled by the box height. In
// a box 18 high h is 6.3: the shaft runs from 6.3 above the centre to 3.78 below it, and the base
// lies 6.3 below. The painter keeps this pen afterwards.
void drawDownloadArrow(QPainter& p, const QRectF& box, const QColor& colour) {
  QPen pen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  const QPointF c = box.center();
  const qreal h = box.height() * 0.35;
  p.drawLine(QPointF(c.x(), c.y() - h), QPointF(c.x(), c.y() + h * 0.6));
  p.drawLine(QPointF(c.x() - h * 0.6, c.y()), QPointF(c.x(), c.y() + h * 0.6));
  p.drawLine(QPointF(c.x() + h * 0.6, c.y()), QPointF(c.x(), c.y() + h * 0.6));
  p.drawLine(QPointF(c.x() - h, c.y() + h), QPointF(c.x() + h, c.y() + h));
}

// The places of a card's parts in the coordinates of the row's rectangle. A part that the row
// lacks stays a default QRect, which is empty and contains no point, so callers can test for it.
struct CardParts {
  QRect strip;
  QRect thumbnail;
  QRect title;
  QRect badges;
  QRect action;
};

// The picture's height in a card `width` wide: 16:9 of its inner width, at most the bound.
int pictureHeightFor(int width) {
  // A width of 280 gives 248 inside and a height of 139 after integer division; 400 gives 368 and
  // 207, cut to 140. A width below the margins gives 0, not a negative height.
  const int inner = width - 4 * MediaSniffRowDelegate::kMargin;
  return std::clamp(inner * 9 / 16, 0, MediaSniffRowDelegate::kThumbnailMaxHeight);
}

// Stacks the parts from the top and leaves out the picture and badges when absent, with their
// gaps. Example: with no picture, a title 18 high and badges, a row starting at 0 has its strip at
// 14, title at 40, badges at 64 and button line at 88 to 120. With 14 below, that is the 134 that
// sizeHint() returns.
CardParts partsOf(const QRect& rect, const UnifiedMediaItem& row, int thumbnailHeight, int titleHeight) {
  const QRect inner = rect.adjusted(MediaSniffRowDelegate::kMargin * 2, MediaSniffRowDelegate::kMargin + 6,
                                    -MediaSniffRowDelegate::kMargin * 2, -MediaSniffRowDelegate::kMargin - 6);
  CardParts parts;
  int y = inner.top();
  parts.strip = QRect(inner.left(), y, inner.width(), kStrip);
  y += kStrip + kCardGap;
  if (thumbnailHeight > 0) {
    parts.thumbnail = QRect(inner.left(), y, inner.width(), thumbnailHeight);
    y += thumbnailHeight + kCardGap;
  }
  parts.title = QRect(inner.left(), y, inner.width(), titleHeight);
  y += titleHeight + kCardGap;
  if (hasBadges(row)) {
    parts.badges = QRect(inner.left(), y, inner.width(), kBadges);
    y += kBadges + kCardGap;
  }
  parts.action = QRect(inner.left(), y, inner.width(), kButtonHeight);
  return parts;
}

// The buttons of a completed row: play filling the line, then reveal and download again.
void completedButtons(const QRect& action, Qt::LayoutDirection direction, QRect& play, QRect& reveal, QRect& again) {
  const int trailing = 2 * kIconButton + 2 * kCardGap;
  play = QRect(action.left(), action.top(), action.width() - trailing, action.height());
  reveal = QRect(play.right() + 1 + kCardGap, action.top(), kIconButton, action.height());
  again = QRect(reveal.right() + 1 + kCardGap, action.top(), kIconButton, action.height());
  if (direction == Qt::RightToLeft) {
    // Reflects a rectangle about the middle of the line. In a line from 0 to 247, play at 0 to 171
    // moves to 76 and again at 216 to 247 moves to 0. Painting and hit testing both come through
    // here, so they mirror alike.
    const auto mirror = [&action](QRect& r) { r.moveLeft(action.left() + action.right() - r.right()); };
    mirror(play);
    mirror(reveal);
    mirror(again);
  }
}

}  // namespace

// ---- model ----

MediaSniffRowModel::MediaSniffRowModel(QObject* parent) : QAbstractListModel(parent) {}

// A flat list: a valid parent is a row, and rows have no children.
int MediaSniffRowModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

// Returns text ready to show, not a key. Types without a case of their own, and undownloadable
// ones, end at the fallback label after the switch.
QString MediaSniffRowModel::typeLabel(const UnifiedMediaItem& row) {
  switch (row.type) {
    case MediaItemType::videoPageLink: return rowText("browser.mediaSniffVideo");
    case MediaItemType::directMediaFile:
      return rowText(row.category == MediaCategory::audio ? "browser.mediaSniffAudio" : "browser.mediaSniffVideo");
    case MediaItemType::hlsManifest: return QStringLiteral("HLS");
    case MediaItemType::streamingSignal: return rowText("browser.mediaSniffStream");
    case MediaItemType::undownloadable: break;
  }
  return rowText("browser.mediaSniffUnknown");
}

QVariant MediaSniffRowModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const UnifiedMediaItem& row = rows_.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
      // Title, type and, when known, size in one string, since the painted card itself gives a
      // screen reader nothing to read.
      QString text = plainBrowserTitle(row.title) + QStringLiteral(", ") + typeLabel(row);
      if (row.size) text += QStringLiteral(", ") + core::FileUtils::formatBytes(*row.size);
      return text;
    }
    case RowRole: return QVariant::fromValue(index.row());
    case StatusRole: return QVariant::fromValue(index.row());
    default: return {};
  }
}

// Takes the complete new list, with statuses[i] belonging to rows[i]. If the old keys are the
// beginning of the new ones, changed rows are updated in place and the rest is appended. Any other
// difference, such as a removed, moved or earlier inserted row, resets the model.
void MediaSniffRowModel::setRows(const QList<UnifiedMediaItem>& rows, const QList<MediaRowStatus>& statuses) {
  Q_ASSERT(rows.size() == statuses.size());
  // The shown rows' keys are kept: a row's key parses its address, and most calls change nothing.
  QStringList newKeys;
  newKeys.reserve(rows.size());
  for (const UnifiedMediaItem& row : rows) newKeys << row.deduplicationKey();
  const QStringList& oldKeys = keys_;
  // A shorter new list fails here because mid() then returns fewer keys. An empty model matches
  // any list, so the first rows arrive as an insertion.
  if (oldKeys == newKeys.mid(0, oldKeys.size())) {
    for (qsizetype i = 0; i < oldKeys.size(); ++i) {
      // Equal keys do not mean equal rows: the size or the status may have changed since. Rows
      // with no difference send no signal and are not repainted.
      if (rows_.at(i).sameFields(rows.at(i)) && statuses_.at(i) == statuses.at(i)) continue;
      rows_[i] = rows.at(i);
      statuses_[i] = statuses.at(i);
      Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
    if (newKeys.size() > oldKeys.size()) {
      // Old keys a, b and new keys a, b, c, d announce rows 2 to 3. The members may change only
      // after this call, since views still rely on the old row count until then. oldKeys refers to
      // keys_, so its size is read before keys_ is replaced.
      beginInsertRows({}, int(oldKeys.size()), int(newKeys.size()) - 1);
      rows_ = rows;
      statuses_ = statuses;
      keys_ = std::move(newKeys);
      endInsertRows();
    }
    return;
  }
  beginResetModel();
  rows_ = rows;
  statuses_ = statuses;
  keys_ = std::move(newKeys);
  endResetModel();
}

// ---- delegate ----

MediaSniffRowDelegate::MediaSniffRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// Asking for the height also starts the loading of the picture, through image(). The answer
// changes from 0 once the picture is decoded, so a row's size hint has to be asked for again then.
int MediaSniffRowDelegate::thumbnailHeight(const UnifiedMediaItem& row, int width) const {
  if (!thumbnails_) return 0;
  const std::optional<QUrl> url = MediaSniffThumbnails::thumbnailUrl(row);
  if (!url || thumbnails_->image(*url).isNull()) return 0;
  return pictureHeightFor(width);
}

QSize MediaSniffRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = static_cast<const MediaSniffRowModel*>(index.model());
  const UnifiedMediaItem& row = model->rows().at(index.row());
  // A view may ask before it has given the option a width; 280 then stands in for it, and the
  // height belongs to that width.
  const int width = option.rect.width() > 0 ? option.rect.width() : 280;
  const int picture = thumbnailHeight(row, width);
  const int title = titleHeightOf(row, boldFont(option.font), width, option.direction);
  // The 12 is the extra 6 above and below that partsOf() insets beyond the margin. The order of
  // the terms follows the stacking there.
  const int height = kMargin * 2 + 12 + kStrip + kCardGap + (picture > 0 ? picture + kCardGap : 0) + title + kCardGap +
                     (hasBadges(row) ? kBadges + kCardGap : 0) + kButtonHeight;
  return {width, height};
}

// Analysing wins over everything else, as it does in paint(). A retargeted row offers no new
// download, but a completed one can still be played and a failed one retried.
MediaRowAction MediaSniffRowDelegate::primaryAction(const MediaRowStatus& status) {
  if (status.analysing) return MediaRowAction::none;
  if (!status.download) return status.retargeted ? MediaRowAction::none : MediaRowAction::download;
  switch (status.download->state) {
    case MediaRowDownload::State::completed: return MediaRowAction::play;
    case MediaRowDownload::State::failed: return MediaRowAction::retry;
    default: return MediaRowAction::none;
  }
}

// Hit test for one card. The rectangle and both heights have to be those the card was painted
// with, or the button line is looked for in the wrong place. Outside that line a click asks for
// nothing.
MediaRowAction MediaSniffRowDelegate::actionAt(const QRect& rect, const QPoint& point, const UnifiedMediaItem& row,
                                               const MediaRowStatus& status, Qt::LayoutDirection direction,
                                               int thumbnailHeight, int titleHeight) {
  const CardParts parts = partsOf(rect, row, thumbnailHeight, titleHeight);
  if (!parts.action.contains(point)) return MediaRowAction::none;
  // Only a completed row has three buttons, and the gaps between them belong to none. For other
  // states the whole line acts as one button.
  if (status.download && status.download->state == MediaRowDownload::State::completed && !status.analysing) {
    QRect play, reveal, again;
    completedButtons(parts.action, direction, play, reveal, again);
    if (play.contains(point)) return MediaRowAction::play;
    if (reveal.contains(point)) return MediaRowAction::reveal;
    // The button stays visible on a retargeted row but is painted faded, and a click on it does
    // nothing.
    if (again.contains(point)) return status.retargeted ? MediaRowAction::none : MediaRowAction::downloadAgain;
    return MediaRowAction::none;
  }
  return primaryAction(status);
}

// Acts on the release of the left button, using the same heights as paint(). Returning false
// leaves the event unhandled when no button was hit.
bool MediaSniffRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
  if (event->type() != QEvent::MouseButtonRelease) return QStyledItemDelegate::editorEvent(event, model, option, index);
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  const auto* rows = static_cast<const MediaSniffRowModel*>(model);
  const UnifiedMediaItem& row = rows->rows().at(index.row());
  const MediaRowAction action =
      actionAt(option.rect, mouse->position().toPoint(), row, rows->status(index.row()), option.direction,
               thumbnailHeight(row, option.rect.width()),
               titleHeightOf(row, boldFont(option.font), option.rect.width(), option.direction));
  if (action == MediaRowAction::none) return false;
  Q_EMIT actionTriggered(index.row(), action);
  return true;
}

void MediaSniffRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = static_cast<const MediaSniffRowModel*>(index.model());
  const UnifiedMediaItem& row = model->rows().at(index.row());
  const MediaRowStatus& status = model->status(index.row());
  const theme::AppSemanticColors colours = theme::AppColors::roles();
  QPainter& p = *painter;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setLayoutDirection(option.direction);
  // The visible card is inset by 8 at the sides and 6 above and below, so two neighbours lie 12
  // apart. partsOf() insets the full row by 16 and 14, which leaves 8 of padding inside the card
  // on each side.
  const QRect card = option.rect.adjusted(kMargin, kMargin / 2 + 2, -kMargin, -(kMargin / 2 + 2));
  p.setPen(QPen(role(colours.border), 1));
  p.setBrush(role(colours.surface2));
  // The half-pixel inset centres the one-pixel outline on pixels, which keeps its straight edges
  // sharp.
  p.drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  if (option.state & QStyle::State_HasFocus) {
    p.setPen(QPen(role(colours.focus), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(card).adjusted(1, 1, -1, -1), 10, 10);
  }
  // Laid out from the full row rectangle, not from the card, because actionAt() and sizeHint()
  // count from there too.
  const CardParts parts = partsOf(option.rect, row, thumbnailHeight(row, option.rect.width()),
                                  titleHeightOf(row, boldFont(option.font), option.rect.width(), option.direction));
  const bool rtl = option.direction == Qt::RightToLeft;
  // A box of the given width at the end where reading starts: the left, or the right in a
  // right-to-left layout.
  const auto lead = [&](const QRect& within, int width) {
    return rtl ? QRect(within.right() - width + 1, within.top(), width, within.height())
               : QRect(within.left(), within.top(), width, within.height());
  };

  // The type chip, and the size at the other end.
  const QFont small = theme::AppTypography::scaled(option.font, 0.85);
  const QFontMetrics smallMetrics(small);
  const QString type = MediaSniffRowModel::typeLabel(row);
  const QRect chip = lead(parts.strip, smallMetrics.horizontalAdvance(type) + 14);
  p.setPen(Qt::NoPen);
  p.setBrush(role(colours.accentContainer));
  p.drawRoundedRect(QRectF(chip), 9, 9);
  p.setFont(small);
  p.setPen(role(colours.onAccentContainer));
  p.drawText(chip, Qt::AlignCenter, type);
  if (row.size) {
    p.setPen(role(colours.textSecondary));
    // AlignTrailing follows the painter's layout direction set above, so the size stays opposite
    // the chip in both directions.
    p.drawText(parts.strip, Qt::AlignTrailing | Qt::AlignVCenter,
               core::FileUtils::formatBytes(*row.size));
  }

  // The picture fills its 16:9 box, cropped to the middle.
  if (!parts.thumbnail.isEmpty()) {
    // Both dereferences hold because the picture's box is non-empty only if thumbnailHeight()
    // found a source, a valid address and a decoded image.
    const QImage picture = thumbnails_->image(*MediaSniffThumbnails::thumbnailUrl(row));
    const QSizeF box = parts.thumbnail.size();
    // The larger ratio makes the picture cover the box in both directions. A 480 by 360 picture in
    // a box of 248 by 139 gets a scale of about 0.517; the part taken is 480 by about 269,
    // starting about 45 down.
    const qreal scale = std::max(box.width() / picture.width(), box.height() / picture.height());
    const QSizeF taken(box.width() / scale, box.height() / scale);
    const QRectF source((picture.width() - taken.width()) / 2, (picture.height() - taken.height()) / 2, taken.width(),
                        taken.height());
    QPainterPath clip;
    clip.addRoundedRect(QRectF(parts.thumbnail), 6, 6);
    p.save();
    p.setClipPath(clip);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(parts.thumbnail), picture, source);
    p.restore();
  }

  p.setPen(role(colours.text));
  drawTitle(p, parts.title, plainBrowserTitle(row.title), boldFont(option.font));

  if (hasBadges(row)) {
    QRect rest = parts.badges;
    // Draws one badge at the reading start of what is left of the line, then shortens the rest, so
    // the order of the calls is the order on screen.
    const auto badge = [&](const QString& text, const QColor& fill, const QColor& ink) {
      const int width = smallMetrics.horizontalAdvance(text) + 12;
      const QRect box = lead(rest, width);
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawRoundedRect(QRectF(box), 8, 8);
      p.setPen(ink);
      p.setFont(small);
      p.drawText(box, Qt::AlignCenter, text);
      if (rtl) rest.setRight(box.left() - 6);
      else rest.setLeft(box.right() + 6);
    };
    if (row.platform != core::VideoPlatform::unknown) {
      QColor tint = role(core::PlatformStyleHelper::getColorForPlatform(core::name(row.platform)));
      QColor fill = tint;
      // The fill is the ink colour at 16 percent, so one platform colour serves both for the badge
      // and for its text.
      fill.setAlphaF(0.16);
      badge(core::displayName(row.platform), fill, tint);
    }
    if (row.acceptsRanges == true) {
      QColor fill = role(colours.success);
      fill.setAlphaF(0.16);
      badge(rowText("browser.mediaSniffFast"), fill, role(colours.success));
    }
    badge(type, role(colours.surface3), role(colours.textSecondary));
  }

  // The action line.
  const QRect action = parts.action;
  QFont buttonFont = boldFont(option.font);
  // A filled button with a glyph and text centred as one group. Being disabled fades only the
  // fill, and it does not block clicks: that is up to primaryAction(), so the two conditions have
  // to agree.
  const auto filledButton = [&](const QRect& box, const QColor& fill, const QColor& ink, const QString& text, bool enabled,
                                bool download) {
    QColor background = fill;
    if (!enabled) background.setAlphaF(0.45);
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawRoundedRect(QRectF(box), 8, 8);
    p.setPen(ink);
    p.setFont(buttonFont);
    const QFontMetrics metrics(buttonFont);
    const int textWidth = metrics.horizontalAdvance(text);
    const int total = textWidth + 24;
    // The glyph takes 18 and a gap of 6. With a line from 0 to 247 and text 60 wide the group is
    // 84 wide and starts at 81, with the text at 105; right to left, the text comes first.
    const int left = box.center().x() - total / 2;
    QRect icon(rtl ? left + textWidth + 6 : left, box.center().y() - 9, 18, 18);
    QRect label(rtl ? left : left + 24, box.top(), textWidth + 2, box.height());
    if (download) drawDownloadArrow(p, icon, ink);
    else paintBrowserGlyph(p, BrowserGlyph::search, icon, ink);
    p.drawText(label, Qt::AlignCenter, text);
  };
  const core::Brand brand = shownBrand();
  const QColor actionColour = role(theme::AppColors::palette(brand).downloadAction);
  const QColor actionInk = role(theme::AppColors::onDownloadAction(brand));
  const QColor white(Qt::white);
  // The branches test in the same order as primaryAction(). A state shown here as a live button
  // but answered there with none would be a button that does nothing.
  if (status.analysing) {
    filledButton(action, role(colours.surface3), role(colours.textSecondary), rowText("youtubeSearch.preparing"), false, false);
  } else if (!status.download) {
    // These two types get the search glyph instead of the download arrow; the action sent on a
    // click is download either way.
    const bool analyse = row.type == MediaItemType::videoPageLink || row.type == MediaItemType::streamingSignal;
    filledButton(action, actionColour, actionInk, rowText("browser.mediaSniffDownload"), !status.retargeted, !analyse);
  } else if (status.download->state == MediaRowDownload::State::completed) {
    QRect play, reveal, again;
    completedButtons(action, option.direction, play, reveal, again);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF15803D));
    p.drawRoundedRect(QRectF(play), 8, 8);
    p.setPen(white);
    p.setFont(buttonFont);
    p.drawText(play, Qt::AlignCenter, rowText("youtubeSearch.play"));
    for (const QRect& box : {reveal, again}) {
      p.setPen(QPen(role(colours.border), 1));
      p.setBrush(role(colours.surface1));
      p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
    controls::paintGlyph(p, controls::AppGlyph::folder, QRectF(reveal).adjusted(7, 7, -7, -7), role(colours.text));
    QColor againInk = role(colours.text);
    // Matches actionAt(), which answers none for this button on a retargeted row.
    if (status.retargeted) againInk.setAlphaF(0.4);
    drawDownloadArrow(p, QRectF(again).adjusted(6, 6, -6, -6), againInk);
  } else if (status.download->state == MediaRowDownload::State::failed) {
    // The theme's error colour, which reads on dark cards as well as on light ones.
    const QColor red = role(colours.error);
    p.setPen(QPen(red, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(action).adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
    const QString text = rowText("youtubeSearch.retry");
    const QFontMetrics metrics(buttonFont);
    const int width = metrics.horizontalAdvance(text) + 24;
    const int left = action.center().x() - width / 2;
    paintBrowserGlyph(p, BrowserGlyph::reload, QRectF(rtl ? left + width - 18 : left, action.center().y() - 9, 18, 18), red);
    p.setPen(red);
    p.setFont(buttonFont);
    p.drawText(QRect(rtl ? left : left + 24, action.top(), width - 24, action.height()), Qt::AlignCenter, text);
  } else {
    const MediaRowDownload& download = *status.download;
    p.setPen(QPen(role(colours.border), 1));
    p.setBrush(role(colours.surface1));
    p.drawRoundedRect(QRectF(action).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // A download that reports no progress yet shows "0%" as text, but a quarter ring instead of an
    // empty one.
    const bool measured = download.state == MediaRowDownload::State::downloading && download.progress > 0;
    // Rounded and then clamped: 0.426 shows as 43%, and a fraction above 1 still shows 100%.
    // States other than downloading show their own label.
    const QString text = download.state == MediaRowDownload::State::downloading
                             ? QStringLiteral("%1%").arg(std::clamp(int(std::lround(download.progress * 100)), 0, 100))
                             : download.statusLabel;
    const QFontMetrics metrics(buttonFont);
    const int width = metrics.horizontalAdvance(text) + 26;
    const int left = action.center().x() - width / 2;
    const QRectF ring(rtl ? left + width - 18 : left, action.center().y() - 9, 18, 18);
    p.setPen(QPen(role(colours.border), 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring.adjusted(1, 1, -1, -1));
    p.setPen(QPen(role(colours.accent), 2.5, Qt::SolidLine, Qt::RoundCap));
    // Without a measured fraction the ring shows a quarter as "working".
    const int span = measured ? int(-360 * 16 * std::min(1.0, download.progress)) : -90 * 16;
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. 90 * 16
    // therefore starts at the top and a negative span runs clockwise: a progress of 0.5 gives
    // -2880, half the ring.
    p.drawArc(ring.adjusted(1, 1, -1, -1), 90 * 16, span);
    p.setPen(role(colours.text));
    p.setFont(buttonFont);
    p.drawText(QRect(rtl ? left : left + 26, action.top(), width - 26, action.height()), Qt::AlignCenter, text);
  }
  p.restore();
}

}  // namespace app::browser
