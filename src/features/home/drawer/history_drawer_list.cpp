/*
 * Lists the caught links as rows that are painted rather than built from widgets, and turns mouse,
 * swipe and key input on them into calls to the owner's actions. The model holds the entries with
 * a kind worked out for each; HistoryRowLayout computes a row's rectangles, and both the
 * delegate's painting and the view's hit testing use it, so a button is pressed exactly where it
 * is drawn. The view mirrors its swipe and focus part into the delegate and hands it the hover,
 * then repaints. Which entries are selected is only read here, through a pointer that must outlive
 * the view. A dismissed row stays until the owner's answer arrives.
 */
#include "features/home/drawer/history_drawer_list.h"

#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolTip>

#include <algorithm>
#include <cmath>

namespace app::home {

using l10n::AppLocalizations;

namespace {

constexpr int kDrawerRowPadX = 16;
constexpr int kDrawerRowPadY = 12;
constexpr int kDrawerCheckSize = 18;
constexpr int kDrawerGap = 12;
constexpr int kDrawerButtonGap = 8;
constexpr int kDrawerButtonIcon = 15;
// Thumbnails are decoded at twice their box so that covering it never enlarges them much.
constexpr QSize kDrawerThumbDecode(152, 96);

// The alpha argument replaces whatever alpha the value carries, so the default makes every colour
// opaque.
QColor drawerRgb(QRgb rgb, int alpha = 255) {
  QColor colour = QColor::fromRgba(rgb);
  colour.setAlpha(alpha);
  return colour;
}

// Padding, icon, gap, text and padding: a text 60 wide gives 12 + 15 + 6 + 60 + 14 = 107.
// paintButton uses the same icon size and gap, so a change here has to be made there too.
int drawerButtonWidth(const QFontMetrics& metrics, const QString& text) {
  return 12 + kDrawerButtonIcon + 6 + metrics.horizontalAdvance(text) + 14;
}

QFont drawerFont(const QFont& base, int pixelSize, int weight) {
  QFont font(base);
  font.setPixelSize(pixelSize);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

QFont drawerButtonFont(const QFont& base) { return drawerFont(base, 13, QFont::DemiBold); }

// The start is the left edge in left-to-right layouts and the right edge otherwise, so -30 counts
// in the first and +30 in the second. An offset of 0 is never towards the start.
bool drawerTowardsStart(int offset, Qt::LayoutDirection direction) {
  return direction == Qt::RightToLeft ? offset > 0 : offset < 0;
}

}  // namespace

// ---- glyphs ----

void paintDrawerGlyph(QPainter& painter, DrawerGlyph glyph, const QRectF& box, const QColor& colour) {
  // These two come from the shared glyph set and return before save(), so the painter's save and
  // restore stay paired.
  if (glyph == DrawerGlyph::videoCamera) {
    controls::paintGlyph(painter, controls::AppGlyph::videoCamera, box, colour);
    return;
  }
  if (glyph == DrawerGlyph::playlist) {
    controls::paintGlyph(painter, controls::AppGlyph::playlist, box, colour);
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  // The shapes below are given on a 24 x 24 grid and scaled to the box. The pen scales with them:
  // in a 15-pixel box its width of 2 becomes 1.25.
  painter.scale(box.width() / 24.0, box.height() / 24.0);
  QPen pen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  switch (glyph) {
    case DrawerGlyph::radar:
      painter.drawEllipse(QPointF(12, 12), 9, 9);
      painter.drawEllipse(QPointF(12, 12), 5, 5);
      painter.drawLine(QPointF(12, 12), QPointF(18.4, 5.6));
      // Filled only from here on: with the brush set earlier the outer rings would be solid discs.
      painter.setBrush(colour);
      painter.drawEllipse(QPointF(12, 12), 1.5, 1.5);
      break;
    case DrawerGlyph::account:
      painter.drawEllipse(QPointF(12, 12), 9.5, 9.5);
      painter.drawEllipse(QPointF(12, 9.5), 3.2, 3.2);
      // drawArc counts in sixteenths of a degree, counter-clockwise from three o'clock: this is
      // the upper arc from 20 to 160 degrees.
      painter.drawArc(QRectF(6, 14.5, 12, 9), 20 * 16, 140 * 16);
      break;
    case DrawerGlyph::trash:
      painter.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
      painter.drawLine(QPointF(9.5, 6.5), QPointF(10, 3.5));
      painter.drawLine(QPointF(10, 3.5), QPointF(14, 3.5));
      painter.drawLine(QPointF(14, 3.5), QPointF(14.5, 6.5));
      painter.drawRoundedRect(QRectF(6, 6.5, 12, 14), 1.5, 1.5);
      painter.drawLine(QPointF(10, 10.5), QPointF(10, 16.5));
      painter.drawLine(QPointF(14, 10.5), QPointF(14, 16.5));
      break;
    case DrawerGlyph::download:
      painter.drawLine(QPointF(12, 3.5), QPointF(12, 15));
      painter.drawPolyline(QPolygonF({QPointF(7, 10.5), QPointF(12, 15.5), QPointF(17, 10.5)}));
      painter.drawLine(QPointF(5, 20), QPointF(19, 20));
      break;
    case DrawerGlyph::tune:
      painter.drawLine(QPointF(4, 7), QPointF(20, 7));
      painter.drawLine(QPointF(4, 17), QPointF(20, 17));
      // The knobs are filled and drawn after the lines, so they cover them.
      painter.setBrush(colour);
      painter.drawEllipse(QPointF(9, 7), 2.4, 2.4);
      painter.drawEllipse(QPointF(15, 17), 2.4, 2.4);
      break;
    case DrawerGlyph::close:
      painter.drawLine(QPointF(6, 6), QPointF(18, 18));
      painter.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case DrawerGlyph::clearAll:
      painter.drawLine(QPointF(3, 7), QPointF(15, 7));
      painter.drawLine(QPointF(5, 12), QPointF(17, 12));
      painter.drawLine(QPointF(7, 17), QPointF(19, 17));
      painter.drawLine(QPointF(17, 4), QPointF(21, 8));
      painter.drawLine(QPointF(21, 4), QPointF(17, 8));
      break;
    // Both have returned above; the cases only keep the switch complete.
    case DrawerGlyph::videoCamera:
    case DrawerGlyph::playlist: break;
  }
  painter.restore();
}

QIcon drawerGlyphIcon(DrawerGlyph glyph, const QColor& colour, int size, qreal ratio) {
  // The pixmap has physical pixels while the painting below uses logical ones: size 20 at ratio
  // 1.5 makes 30 x 30 pixels, still drawn as 20 x 20.
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  // A new pixmap's content is undefined, so it is cleared before the glyph goes on it.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  paintDrawerGlyph(painter, glyph, QRectF(0, 0, size, size), colour);
  // Painting has to end before the icon takes its copy of the pixmap.
  painter.end();
  return QIcon(pixmap);
}

// ---- texts ----

QString singleLineText(const QString& text) {
  QString line = text;
  // Line breaks and tabs turn into one space each, so the length stays the same. The two Unicode
  // separators are not control characters by category and need their own test.
  for (QChar& ch : line) {
    // Format characters (bidi controls) stay: each text is drawn alone, so they cannot leak.
    if (ch.category() == QChar::Other_Control || ch == QChar::LineSeparator || ch == QChar::ParagraphSeparator) {
      ch = QLatin1Char(' ');
    }
  }
  return line;
}

QString historyRowTitle(const downloads::CacheEntry& entry) {
  // A title of blanks alone counts as missing, and the link stands in for it. A break inside the
  // title becomes a space: "A", line feed, "B" reads "A B".
  const QString title = entry.videoInfo.title.trimmed();
  return singleLineText(title.isEmpty() ? entry.videoInfo.url : title);
}

// ---- model ----

ClipboardHistoryModel::ClipboardHistoryModel(QObject* parent) : QAbstractListModel(parent) {}

void ClipboardHistoryModel::setEntries(const QList<downloads::CacheEntry>& entries) {
  // With the same links in the same order the rows are updated in place. A reset would make the
  // view drop its current row, and with it the keyboard's place, on every small change of an
  // entry.
  bool sameKeys = entries.size() == entries_.size();
  for (qsizetype i = 0; sameKeys && i < entries.size(); ++i) {
    sameKeys = entries.at(i).videoInfo.url == entries_.at(i).videoInfo.url;
  }
  if (sameKeys) {
    int first = -1;
    int last = -1;
    for (qsizetype i = 0; i < entries.size(); ++i) {
      if (entries.at(i) == entries_.at(i)) continue;
      entries_[i] = entries.at(i);
      if (first < 0) first = static_cast<int>(i);
      last = static_cast<int>(i);
    }
    // One signal spans the first to the last changed row, unchanged ones between them included:
    // changes in rows 2 and 5 report 2 to 5. No change, or two empty lists, reports nothing.
    if (first >= 0) Q_EMIT dataChanged(index(first), index(last));
    return;
  }
  beginResetModel();
  entries_ = entries;
  // kinds_ runs parallel to entries_ and has to be rebuilt with it inside the reset. The in-place
  // path above can leave it alone, since a kind depends on the link only.
  kinds_.clear();
  kinds_.reserve(entries_.size());
  for (const downloads::CacheEntry& entry : entries_) kinds_.append(entryKindForUrl(entry.videoInfo.url));
  endResetModel();
}

// A linear search that gives the first match, or -1 when the link is not listed.
int ClipboardHistoryModel::rowOf(const QString& url) const {
  for (qsizetype i = 0; i < entries_.size(); ++i) {
    if (entries_.at(i).videoInfo.url == url) return static_cast<int>(i);
  }
  return -1;
}

int ClipboardHistoryModel::rowCount(const QModelIndex& parent) const {
  // A flat list: no row has children, so any valid parent has 0.
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant ClipboardHistoryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= entries_.size()) return {};
  const downloads::CacheEntry& entry = entries_.at(index.row());
  switch (role) {
    // DisplayRole gives the cleaned title with the link as fallback, while TitleRole gives the
    // stored title as it is, possibly empty.
    case Qt::DisplayRole: return historyRowTitle(entry);
    case Qt::AccessibleTextRole: return historyRowTitle(entry) + QStringLiteral(", ") + singleLineText(entry.videoInfo.url);
    case Qt::ToolTipRole: return entry.videoInfo.url;
    case UrlRole: return entry.videoInfo.url;
    case TitleRole: return entry.videoInfo.title;
    case ThumbnailRole: return entry.videoInfo.thumbnail.value_or(QString());
    case KindRole: return static_cast<int>(kinds_.at(index.row()));
    default: return {};
  }
}

// ---- layout ----

int HistoryRowLayout::rowHeight(int width) {
  // The heights have to agree with the offsets in forRow: on one line everything is centred, in
  // the narrow form the buttons start 12 + 42 = 54 below the top and leave 12 under them.
  if (width >= kOneLineWidth) return kDrawerRowPadY + kThumbHeight + kDrawerRowPadY;
  // Title and link take 42 beside the thumbnail; the buttons go below them.
  return kDrawerRowPadY + 42 + kButtonHeight + kDrawerRowPadY;
}

HistoryRowLayout HistoryRowLayout::forRow(const QRect& row, Qt::LayoutDirection direction,
                                          const QFontMetrics& buttonFont) {
  // All parts are placed for a left-to-right row first and mirrored together at the end, so no
  // line before that has to think about direction.
  HistoryRowLayout layout;
  const int left = row.left();
  const int top = row.top();
  const int width = row.width();
  const bool oneLine = width >= kOneLineWidth;
  const int thumbTop = oneLine ? top + (row.height() - kThumbHeight) / 2 : top + kDrawerRowPadY;
  // The box is centred on the thumbnail, not on the row, which matters in the narrow form where
  // the buttons lie below.
  layout.check = QRect(left + kDrawerRowPadX, thumbTop + (kThumbHeight - kDrawerCheckSize) / 2, kDrawerCheckSize, kDrawerCheckSize);
  // QRect::right() is the last pixel inside, hence the + 1. In a row starting at 0 the box covers
  // 16 to 33, so the thumbnail starts at 33 + 1 + 12 = 46.
  layout.thumbnail = QRect(layout.check.right() + 1 + kDrawerGap, thumbTop, kThumbWidth, kThumbHeight);
  const int downloadWidth = drawerButtonWidth(buttonFont, AppLocalizations::homeDownload());
  const int optionsWidth = drawerButtonWidth(buttonFont, AppLocalizations::downloadOptionsTitle());
  const int textLeft = layout.thumbnail.right() + 1 + kDrawerGap;
  const int end = left + width - kDrawerRowPadX;
  int textEnd = end;
  int buttonTop = top + kDrawerRowPadY + 42;
  if (oneLine) {
    // On one line the texts stop before both buttons. In a row 800 wide with buttons of 110 and
    // 120, the end is 784 and the texts stop at 784 - 110 - 8 - 120 - 12 = 534, which is 12 before
    // the options button at 546.
    textEnd = end - downloadWidth - kDrawerButtonGap - optionsWidth - kDrawerGap;
    buttonTop = top + (row.height() - kButtonHeight) / 2;
  }
  const int textTop = oneLine ? thumbTop + 3 : top + kDrawerRowPadY + 1;
  // A row too narrow for its parts gives a text of width 0, not a negative rectangle.
  layout.title = QRect(textLeft, textTop, std::max(0, textEnd - textLeft), 21);
  layout.link = QRect(textLeft, textTop + 22, std::max(0, textEnd - textLeft), 18);
  // The buttons are placed from the row's end inwards, so longer translated texts grow towards the
  // start.
  layout.download = QRect(end - downloadWidth, buttonTop, downloadWidth, kButtonHeight);
  layout.options = QRect(layout.download.left() - kDrawerButtonGap - optionsWidth, buttonTop, optionsWidth, kButtonHeight);
  // Mirrors each part within the row for right-to-left and leaves it alone otherwise. In a row
  // covering 0 to 399 the selection box at 16 to 33 moves to 366 to 383.
  for (QRect* part : {&layout.check, &layout.thumbnail, &layout.title, &layout.link, &layout.options, &layout.download}) {
    *part = QStyle::visualRect(direction, row, *part);
  }
  return layout;
}

// ---- delegate ----

ClipboardHistoryDelegate::ClipboardHistoryDelegate(ClipboardHistoryModel* model, const HistoryDrawerSelection* selection,
                                                   controls::DownloadRowImages* images, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), selection_(selection), images_(images) {}

QSize ClipboardHistoryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // Before the view has a width, 520 is assumed. The width alone chooses the height, so all rows
  // are equally high, as the view's uniform item sizes require.
  const int width = option.rect.width() > 0 ? option.rect.width() : 520;
  return {width, HistoryRowLayout::rowHeight(width)};
}

void ClipboardHistoryDelegate::paintThumbnail(QPainter& painter, const QRect& box, const downloads::CacheEntry& entry,
                                              ClipboardEntryKind kind, qreal ratio) const {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const bool dark = theme::Appearance::current().brightness == theme::Brightness::dark;
  QPainterPath clip;
  clip.addRoundedRect(QRectF(box), 8, 8);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setClipPath(clip);
  const QString source = entry.videoInfo.thumbnail.value_or(QString()).trimmed();
  std::optional<QPixmap> picture;
  // Without a picture the placeholder below is drawn. The view repaints on imageReady, and this
  // call is then made again.
  if (!source.isEmpty() && images_) picture = images_->thumbnail(source, QString(), kDrawerThumbDecode, ratio);
  if (picture && !picture->isNull()) {
    // Scaled to cover the box, the overflow cut evenly on both sides.
    const QSizeF size = picture->deviceIndependentSize();
    // The larger of the two ratios fills the box both ways. A 200 x 100 picture in a 60 x 40 box
    // gets max(0.3, 0.4) = 0.4, so 150 x 100 of it is shown and 25 is cut from each side.
    const double scale = std::max(box.width() / size.width(), box.height() / size.height());
    const QSizeF shown(box.width() / scale, box.height() / scale);
    // drawPixmap takes its source rectangle in the pixmap's physical pixels, so the logical
    // numbers are multiplied by the ratio: at 2, the cut above starts at 50 and is 300 wide.
    const QRectF from(QPointF((size.width() - shown.width()) / 2, (size.height() - shown.height()) / 2) * ratio,
                      shown * ratio);
    painter.drawPixmap(QRectF(box), *picture, from);
  } else {
    painter.fillRect(box, drawerRgb(roles.surface3));
    const DrawerGlyph glyph = kind == ClipboardEntryKind::channel    ? DrawerGlyph::account
                              : kind == ClipboardEntryKind::playlist ? DrawerGlyph::playlist
                                                                     : DrawerGlyph::videoCamera;
    const QRectF icon(box.center().x() - 11.5, box.center().y() - 11.5, 24, 24);
    paintDrawerGlyph(painter, glyph, icon, drawerRgb(roles.textMuted));
  }
  painter.restore();
  // The first restore also dropped the clip; with it still set, the border's soft outer edge would
  // be cut.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(dark ? QColor(255, 255, 255, 28) : drawerRgb(roles.border, 178), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  painter.restore();
}

void ClipboardHistoryDelegate::paintButton(QPainter& painter, const QRect& box, bool filled, bool focused, bool hovered,
                                           DrawerGlyph glyph, const QString& text) const {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF shape = QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor fill = filled ? drawerRgb(roles.action) : (hovered ? drawerRgb(roles.accent, 20) : QColor(Qt::transparent));
  if (filled && hovered) fill = fill.lighter(110);
  painter.setPen(filled ? QPen(Qt::NoPen) : QPen(drawerRgb(roles.outline), 1));
  painter.setBrush(fill);
  painter.drawRoundedRect(shape, 8, 8);
  const QColor ink = filled ? drawerRgb(roles.onAction) : drawerRgb(roles.accent);
  // Size and weight are overridden, so whichever row font the painter holds, the metrics match
  // those forRow measured the button with.
  const QFont font = drawerButtonFont(painter.font());
  painter.setFont(font);
  const QFontMetrics metrics(font);
  const int contentWidth = kDrawerButtonIcon + 6 + metrics.horizontalAdvance(text);
  const bool rtl = painter.layoutDirection() == Qt::RightToLeft;
  // Icon and text are centred as one block. A text 60 wide makes 15 + 6 + 60 = 81, which starts 13
  // into a button of 107.
  const int start = box.left() + (box.width() - contentWidth) / 2;
  QRect icon(start, box.center().y() - kDrawerButtonIcon / 2, kDrawerButtonIcon, kDrawerButtonIcon);
  QRect label(start + kDrawerButtonIcon + 6, box.top(), metrics.horizontalAdvance(text) + 1, box.height());
  // Right-to-left swaps the order. The label is one wider than its text, so adding 5 leaves the
  // same gap of 6 before the icon.
  if (rtl) {
    label.moveLeft(start);
    icon.moveLeft(start + label.width() + 5);
  }
  paintDrawerGlyph(painter, glyph, icon, ink);
  painter.setPen(ink);
  painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
  if (focused) {
    painter.setPen(QPen(drawerRgb(roles.focus), 2));
    painter.setBrush(Qt::NoBrush);
    // The ring lies 2 outside the button with a radius of 8 + 2 to stay parallel to it; the gap of
    // 8 between the buttons leaves room for it.
    painter.drawRoundedRect(QRectF(box).adjusted(-2, -2, 2, 2), 10, 10);
  }
  painter.restore();
}

void ClipboardHistoryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
  const int row = index.row();
  // Rows outside the list are skipped, since entry() and kind() below are asked by row number.
  if (row < 0 || row >= model_->rowCount()) return;
  const downloads::CacheEntry& entry = model_->entry(row);
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const Qt::LayoutDirection direction = option.direction;
  const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  const QRect full = option.rect;
  painter->save();
  // paintButton reads the direction back from the painter, and Qt also uses it to put left-aligned
  // text at the right edge in right-to-left rows.
  painter->setLayoutDirection(direction);

  int offset = row == swipeRow_ ? swipeOffset_ : 0;
  if (offset != 0 && drawerTowardsStart(offset, direction)) {
    // The row slides towards the start over the delete background at its end.
    painter->fillRect(full, drawerRgb(roles.error));
    QRect trash(0, full.center().y() - 12, 24, 24);
    trash.moveRight(full.right() - 24);
    trash = QStyle::visualRect(direction, full, trash);
    paintDrawerGlyph(*painter, DrawerGlyph::trash, trash, QColor(Qt::white));
  } else {
    // An offset the other way is dropped, so the row is painted at rest.
    offset = 0;
  }
  // Background, texts and buttons are all laid out from the shifted rectangle and so slide as one.
  // After a full swipe it lies outside the view, and only the delete background remains.
  const QRect rowRect = full.translated(offset, 0);
  const bool selected = selection_ && selection_->isSelected(entry.videoInfo.url);
  // The view marks its current row this way while it has the keyboard focus.
  const bool current = option.state.testFlag(QStyle::State_HasFocus);
  // The opaque base comes first: the tints for selection and hover are translucent, and the delete
  // background would otherwise show through them.
  painter->fillRect(rowRect, drawerRgb(roles.surface1));
  if (selected) painter->fillRect(rowRect, drawerRgb(roles.accent, 34));
  else if (row == hoverRow_) painter->fillRect(rowRect, drawerRgb(roles.accent, 12));

  const QFont base = option.font;
  const HistoryRowLayout layout = HistoryRowLayout::forRow(rowRect, direction, QFontMetrics(drawerButtonFont(base)));
  // Selection box.
  painter->setRenderHint(QPainter::Antialiasing);
  // A selected row has a filled box with a tick, any other an outline, which takes the accent
  // colour only while the pointer is on the box itself.
  const QRectF check = QRectF(layout.check).adjusted(0.5, 0.5, -0.5, -0.5);
  if (selected) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(drawerRgb(roles.accent));
    painter->drawRoundedRect(check, 4, 4);
    controls::paintGlyph(*painter, controls::AppGlyph::check, QRectF(layout.check).adjusted(1, 1, -1, -1),
                         drawerRgb(roles.onAccent));
  } else {
    painter->setPen(QPen(drawerRgb(row == hoverRow_ && hoverPart_ == HistoryRowPart::check ? roles.accent : roles.outline),
                         1.5));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(check, 4, 4);
  }

  paintThumbnail(*painter, layout.thumbnail, entry, model_->kind(row), ratio);

  const int textAlign = Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine;
  const QFont titleFont = drawerFont(base, 15, QFont::Bold);
  painter->setFont(titleFont);
  painter->setPen(drawerRgb(roles.text));
  const QFontMetrics titleMetrics(titleFont);
  // Shortened to the width forRow left for it, so a long title ends in an ellipsis instead of
  // running under the buttons.
  painter->drawText(layout.title, textAlign,
                    titleMetrics.elidedText(historyRowTitle(entry), Qt::ElideRight, layout.title.width()));
  const QFont linkFont = drawerFont(base, 12, QFont::Normal);
  painter->setFont(linkFont);
  painter->setPen(drawerRgb(roles.textSecondary));
  painter->drawText(layout.link, textAlign,
                    QFontMetrics(linkFont).elidedText(singleLineText(entry.videoInfo.url), Qt::ElideRight,
                                                      layout.link.width()));

  // Rings only while focus is visible (keyboard use), not after a click.
  const bool keyboard = current && controls::FocusVisible::instance().value();
  paintButton(*painter, layout.options, false, keyboard && focusPart_ == HistoryRowPart::options,
              row == hoverRow_ && hoverPart_ == HistoryRowPart::options, DrawerGlyph::tune,
              AppLocalizations::downloadOptionsTitle());
  paintButton(*painter, layout.download, true, keyboard && focusPart_ == HistoryRowPart::download,
              row == hoverRow_ && hoverPart_ == HistoryRowPart::download, DrawerGlyph::download,
              AppLocalizations::homeDownload());

  // The two buttons draw their own rings in paintButton, so only the row and the box are left. The
  // row's ring lies inside the row, where the neighbours' backgrounds cannot paint over it.
  if (keyboard && (focusPart_ == HistoryRowPart::row || focusPart_ == HistoryRowPart::check)) {
    painter->setPen(QPen(drawerRgb(roles.focus), 2));
    painter->setBrush(Qt::NoBrush);
    const QRectF ring = focusPart_ == HistoryRowPart::check ? QRectF(layout.check).adjusted(-3, -3, 3, 3)
                                                            : QRectF(rowRect).adjusted(2, 2, -2, -2);
    painter->drawRoundedRect(ring, 6, 6);
  }
  // The last row has no line under it. The line uses the unshifted rectangle and so stays put
  // while the row slides.
  if (row + 1 < model_->rowCount()) {
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(QPen(drawerRgb(roles.border), 1));
    painter->drawLine(full.left() + kDrawerRowPadX, full.bottom(), full.right() - kDrawerRowPadX, full.bottom());
  }
  painter->restore();
}

// ---- view ----

ClipboardHistoryView::ClipboardHistoryView(ClipboardHistoryModel* model, const HistoryDrawerSelection* selection,
                                           controls::DownloadRowImages* images, ClipboardHistoryViewActions actions,
                                           QWidget* parent)
    : QListView(parent), model_(model), selection_(selection), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("clipboard_history_list"));
  delegate_ = new ClipboardHistoryDelegate(model, selection, images, this);
  setModel(model);
  setItemDelegate(delegate_);
  // The view measures one row and uses that size for all, which is right because the height
  // depends on the width only.
  setUniformItemSizes(true);
  // Selected entries live in selection_, not in Qt's selection model; the view keeps only a
  // current row for the keyboard.
  setSelectionMode(QAbstractItemView::NoSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalScrollBar()->setSingleStep(24);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A bar that came and went would change the viewport's width, and the width decides the row
  // height.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFrameShape(QFrame::NoFrame);
  // Without tracking, moves arrive only while a button is down, and there would be no hover.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setStyleSheet(QStringLiteral("QListView#clipboard_history_list { border: none; border-radius: 0; }"));
  setProperty("focusRing", false);
  // The viewport is the context object, so the connection ends with it although the focus tracker
  // lives on.
  connect(&controls::FocusVisible::instance(), &controls::FocusVisible::changed, viewport(),
          [this] { viewport()->update(); });
  if (images) {
    // The whole viewport is repainted, since no row is looked up for the picture that arrived.
    connect(images, &controls::DownloadRowImages::imageReady, viewport(), [this] { viewport()->update(); });
  }
}

// Rectangles in viewport coordinates, as mouse positions are, from the font and direction the
// delegate paints with. A running swipe is not included.
HistoryRowLayout ClipboardHistoryView::rowLayout(int row) const {
  const QRect rect = visualRect(model_->index(row));
  QFont font = this->font();
  return HistoryRowLayout::forRow(rect, layoutDirection(), QFontMetrics(drawerButtonFont(font)));
}

HistoryRowPart ClipboardHistoryView::partAt(const QPoint& point, int* row) const {
  const QModelIndex index = indexAt(point);
  if (row) *row = index.isValid() ? index.row() : -1;
  if (!index.isValid()) return HistoryRowPart::none;
  const HistoryRowLayout layout = rowLayout(index.row());
  // The box catches 6 more on each side, so 18 x 18 becomes 30 x 30. What no part claims, the
  // thumbnail and texts included, belongs to the row itself.
  if (layout.check.adjusted(-6, -6, 6, 6).contains(point)) return HistoryRowPart::check;
  if (layout.options.contains(point)) return HistoryRowPart::options;
  if (layout.download.contains(point)) return HistoryRowPart::download;
  return HistoryRowPart::row;
}

// Two fifths of the width, but at least 40: a view 500 wide needs a swipe of 200, and below a
// width of 100 the minimum holds.
int ClipboardHistoryView::swipeThreshold() const { return std::max(40, viewport()->width() * 2 / 5); }

// Row -1 with offset 0 is the resting state. The value is kept here for the release and copied to
// the delegate for painting, so both have to be set through this method.
void ClipboardHistoryView::setSwipe(int row, int offset) {
  swipeRow_ = row;
  swipeOffset_ = offset;
  delegate_->setSwipe(row, offset);
  viewport()->update();
}

void ClipboardHistoryView::setFocusPart(HistoryRowPart part) {
  focusPart_ = part;
  delegate_->setFocusPart(part);
  viewport()->update();
}

void ClipboardHistoryView::activate(int row, HistoryRowPart part) {
  // The row may be -1 or gone from the model by now; such a call does nothing, and neither does an
  // action that was not set.
  if (row < 0 || row >= model_->rowCount()) return;
  switch (part) {
    case HistoryRowPart::check: {
      // Asks for the opposite of the current state. The box changes only once the owner has
      // changed the selection and the view is painted again.
      const bool selected = selection_ && selection_->isSelected(model_->entry(row).videoInfo.url);
      if (actions_.toggleSelection) actions_.toggleSelection(row, !selected);
      break;
    }
    case HistoryRowPart::options:
      if (actions_.options) actions_.options(row);
      break;
    case HistoryRowPart::download:
      if (actions_.download) actions_.download(row);
      break;
    case HistoryRowPart::row:
      if (actions_.tap) actions_.tap(row);
      break;
    case HistoryRowPart::none: break;
  }
}

void ClipboardHistoryView::dismissRow(int row) {
  if (row < 0 || row >= model_->rowCount() || !actions_.dismiss) {
    setSwipe(-1, 0);
    return;
  }
  // Stored before the call, because the answer may come before dismiss returns and clears it.
  // While it is set, mouseMoveEvent starts no swipe.
  pendingUrl_ = model_->entry(row).videoInfo.url;
  // The answer may come after the view is gone; the guarded pointer is then null and the callback
  // does nothing.
  QPointer<ClipboardHistoryView> self(this);
  actions_.dismiss(row, [self](bool) {
    if (!self) return;
    // Removed: the list no longer has the row. Refused: it slides back.
    self->pendingUrl_.clear();
    self->setSwipe(-1, 0);
  });
}

void ClipboardHistoryView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QListView::mousePressEvent(event);
    return;
  }
  // The press only notes where it began; the release decides between click and swipe. Row -1 means
  // empty space, from which neither starts.
  pressPoint_ = event->position().toPoint();
  pressPart_ = partAt(pressPoint_, &pressRow_);
  swiping_ = false;
  if (pressRow_ >= 0) {
    // The base does not see left presses, so current row and focus are set by hand; a new current
    // row also resets the focus part to the whole row.
    setCurrentIndex(model_->index(pressRow_));
    setFocus(Qt::MouseFocusReason);
  }
  event->accept();
}

void ClipboardHistoryView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  // Without the left button this is hovering: the part under the pointer is lit and the cursor
  // shows whether it can be pressed.
  if (!(event->buttons() & Qt::LeftButton)) {
    int row = -1;
    const HistoryRowPart part = partAt(point, &row);
    delegate_->setHover(row, part);
    viewport()->setCursor(part == HistoryRowPart::none ? Qt::ArrowCursor : Qt::PointingHandCursor);
    viewport()->update();
    return;
  }
  if (pressRow_ < 0 || !pendingUrl_.isEmpty()) return;
  const QPoint delta = point - pressPoint_;
  // A swipe starts once the pointer is past the drag distance and has gone further sideways than
  // up or down: with a distance of 10, (-14, 5) starts one and (-14, 20) does not. After that it
  // lasts until release, whatever the direction.
  if (!swiping_ && std::abs(delta.x()) > QApplication::startDragDistance() && std::abs(delta.x()) > std::abs(delta.y())) {
    swiping_ = true;
  }
  if (swiping_) {
    // Only towards the start: the other way the row does not move.
    const int offset = drawerTowardsStart(delta.x(), layoutDirection()) ? delta.x() : 0;
    setSwipe(pressRow_, offset);
  }
  event->accept();
}

void ClipboardHistoryView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QListView::mouseReleaseEvent(event);
    return;
  }
  // Both press states are reset before any action runs, so whatever an action triggers finds no
  // press in progress.
  const int pressed = std::exchange(pressRow_, -1);
  if (std::exchange(swiping_, false)) {
    // The offset at release counts, so dragging the row back cancels. In a view 500 wide, -210
    // passes the 200 needed and the row jumps to -500, out of sight, until the dismissal is
    // answered.
    if (std::abs(swipeOffset_) >= swipeThreshold()) {
      const int width = viewport()->width();
      setSwipe(pressed, layoutDirection() == Qt::RightToLeft ? width : -width);
      dismissRow(pressed);
    } else {
      setSwipe(-1, 0);
    }
    event->accept();
    return;
  }
  int row = -1;
  const HistoryRowPart part = partAt(event->position().toPoint(), &row);
  // A click counts only when it ends on the row and part it began on, so sliding off a button
  // cancels it.
  if (row == pressed && part == pressPart_) activate(row, part);
  event->accept();
}

// Qt sends a double click in place of the second press. Handled as a press, it lets the release
// that follows activate the part a second time.
void ClipboardHistoryView::mouseDoubleClickEvent(QMouseEvent* event) {
  // A second click is a second press, not an edit.
  mousePressEvent(event);
}

void ClipboardHistoryView::keyPressEvent(QKeyEvent* event) {
  const int row = currentIndex().isValid() ? currentIndex().row() : -1;
  // The keypad's own modifier is ignored, so its Enter works too; with any other modifier the key
  // goes to the base class.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (row >= 0 && plain) {
    // The parts of a row in visual order from the start.
    static constexpr HistoryRowPart order[] = {HistoryRowPart::check, HistoryRowPart::row, HistoryRowPart::options,
                                               HistoryRowPart::download};
    const auto* at = std::find(std::begin(order), std::end(order), focusPart_);
    const int position = static_cast<int>(at - std::begin(order));
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    switch (event->key()) {
      case Qt::Key_Left:
      case Qt::Key_Right: {
        // Forward means towards the row's end: Right in left-to-right layouts, Left in
        // right-to-left ones.
        const bool forward = (event->key() == Qt::Key_Right) != rtl;
        // The focus stops at both ends: Right on the download button stays there instead of
        // wrapping round to the box.
        const int next = std::clamp(position + (forward ? 1 : -1), 0, 3);
        setFocusPart(order[next]);
        event->accept();
        return;
      }
      case Qt::Key_Space:
        // With the focus on the whole row, Space toggles the selection while Enter taps the row.
        // On a single part both keys activate that part.
        activate(row, focusPart_ == HistoryRowPart::row ? HistoryRowPart::check : focusPart_);
        event->accept();
        return;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        activate(row, focusPart_);
        event->accept();
        return;
      case Qt::Key_Delete:
        dismissRow(row);
        event->accept();
        return;
      default: break;
    }
  }
  // Up, Down and the other keys keep the list's usual behaviour, which moves the current row.
  QListView::keyPressEvent(event);
}

void ClipboardHistoryView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  // The row height follows the width (one line or two); uniform rows cache the first size.
  scheduleDelayedItemsLayout();
}

void ClipboardHistoryView::leaveEvent(QEvent* event) {
  QListView::leaveEvent(event);
  // No mouse move reports that the pointer has left, so the last hovered row would stay lit.
  delegate_->setHover(-1, HistoryRowPart::none);
  viewport()->update();
}

void ClipboardHistoryView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // The base tells assistive technology which row the keyboard is on.
  QListView::currentChanged(current, previous);
  // On another row the keyboard starts from the whole row again, not from the button it was on
  // before.
  if (current.row() != previous.row()) setFocusPart(HistoryRowPart::row);
}

bool ClipboardHistoryView::viewportEvent(QEvent* event) {
  // Tooltips are worked out per part here, and returning true keeps the base from showing the
  // model's tooltip for the whole row. The thumbnail and the gaps have none, which hides one still
  // on screen.
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    int row = -1;
    const HistoryRowPart part = partAt(help->pos(), &row);
    QString tip;
    if (row >= 0) {
      const HistoryRowLayout layout = rowLayout(row);
      if (part == HistoryRowPart::check) tip = AppLocalizations::extractionHistorySelectItem();
      else if (part == HistoryRowPart::options) tip = AppLocalizations::homeCustomizeBeforeDownload();
      else if (part == HistoryRowPart::download) tip = AppLocalizations::homeDownload();
      else if (layout.link.contains(help->pos()) || layout.title.contains(help->pos())) tip = model_->entry(row).videoInfo.url;
    }
    if (tip.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(help->globalPos(), tip, viewport());
    return true;
  }
  return QListView::viewportEvent(event);
}

}  // namespace app::home
