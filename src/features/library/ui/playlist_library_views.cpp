/*
 * Shows the playlist workspace and turns what the user does there into callbacks: a paged
 * overview, drawn as a table or as cards, and the detail of one playlist. State comes in through
 * show(), which keeps a copy, hands changed rows to a model and picks the page of a stacked
 * widget; the views change no playlist data themselves and wait for the next show(). Rows are
 * painted by delegates, so the buttons and check boxes in them are mere rectangles, and the
 * geometry functions that place them for painting also serve the event filters for hit tests.
 * Pictures come from a thumbnail store shared by the delegates and the detail's cover: a paint
 * asks for one, gets a null image until it has arrived, and the store's loaded() signal has the
 * views paint again.
 */
#include "features/library/ui/playlist_library_views.h"

#include "core/l10n/localization_layer.h"
#include "core/utils/formatters.h"
#include "features/library/ui/library_platform_label.h"
#include "features/library/ui/library_workspace_text.h"
#include "widgets/controls/app_cached_image.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/focus_rings.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app::library {

namespace {

// Marks a dragged row of the detail list. The payload is the row number as decimal text, written
// by mimeData() and read back by dropMimeData(), so it means something only against the list the
// drag began in.
constexpr char kItemMime[] = "application/x-pelmor-playlist-item-row";

// A page of `body` that shows only an endless busy bar across its middle; `bar` gets the bar.
QWidget* busyPage(QStackedWidget* body, QProgressBar*& bar) {
  // Made as a child of `body`, then moved under `page` when the layout takes it, so the page owns
  // it in the end.
  bar = new QProgressBar(body);
  // A range from 0 to 0 is what puts a QProgressBar into its endless mode.
  bar->setRange(0, 0);
  bar->setMaximumHeight(4);
  auto* page = new QWidget(body);
  auto* column = new QVBoxLayout(page);
  column->addStretch(1);
  column->addWidget(bar);
  column->addStretch(1);
  return page;
}
// The 71 px cover is centred in this height, which leaves 7 px above it.
constexpr int kOverviewRowHeight = 86;
// Must hold what cardParts() stacks up. At the widest card, 285, the cover is 154 high and the
// button row ends at pixel 231, so 20 px stay free below; a wider card would need more height.
constexpr int kCardHeight = 252;
constexpr int kCardMaxWidth = 285;
constexpr int kDetailRowHeight = 64;
// Holds the two 36 px buttons that overviewColumns() puts at offsets 8 and 52, so the second one
// ends at 88.
constexpr int kActionsWidth = 100;
// Width in pixels under which the search field and the detail's cover and title take their smaller
// sizes.
constexpr double kCompactBelow = 1050;

// Prefixes the key, so pl("empty") looks up "playlistLibrary.empty".
QString pl(const char* key, const l10n::NamedArgs& named = {}) {
  return l10n::translate(QStringLiteral("playlistLibrary.") + QLatin1String(key), named);
}

// Fetched afresh by each paint instead of being stored in the delegates, so a repaint uses the
// roles that hold at that moment.
theme::AppSemanticColors colours() { return theme::AppColors::roles(); }

// QColor::fromRgb ignores the alpha bits, so the result is opaque whatever the role's top byte
// holds.
QColor colour(QRgb rgb) { return QColor::fromRgb(rgb); }

void paintGlyphAt(QPainter& painter, controls::AppGlyph glyph, const QRect& box, const QColor& tint) {
  controls::paintGlyph(painter, glyph, QRectF(box), tint);
}

// Regions of a table row of the overview, left to right (mirrored for right to left).
struct OverviewColumns {
  QRect cover, title, items, duration, availability, updated, play, menu;
};

// Splits the width left after the actions and 24 px of margin into nine parts: four for the
// playlist, one each for items, duration and availability, two for the date. A row 1024 wide from
// 0 gives 900 / 9 = 100 a part: playlist at 12, items at 412, duration at 512, availability at
// 612, date at 712, play at 920, menu at 964. What the division leaves over stays empty at the
// end.
OverviewColumns overviewColumns(const QRect& row, bool rtl) {
  OverviewColumns c;
  // In a row narrower than 124 px the text columns shrink to nothing instead of getting negative
  // widths.
  const int flexible = std::max(0, row.width() - kActionsWidth - 24);
  const int part = flexible / 9;
  int x = row.left() + 12;
  // Each call cuts the next slice and moves x on, so the order of the calls below is the order of
  // the columns.
  const auto take = [&](int width) {
    QRect r(x, row.top(), width, row.height());
    x += width;
    return r;
  };
  const QRect playlist = take(part * 4);
  c.cover = QRect(playlist.left(), row.top() + (row.height() - 71) / 2, 112, 71);
  // Starts 12 px after the 112 px cover and stops 8 px before the items column.
  c.title = playlist.adjusted(124, 0, -8, 0);
  c.items = take(part);
  c.duration = take(part);
  c.availability = take(part);
  c.updated = take(part * 2);
  const QRect actions = take(kActionsWidth);
  c.play = QRect(actions.left() + 8, row.top() + (row.height() - 36) / 2, 36, 36);
  c.menu = QRect(actions.left() + 52, row.top() + (row.height() - 36) / 2, 36, 36);
  if (rtl) {
    // Reflects a rectangle about the middle of the row and keeps its width: in a row from 0 to
    // 1023, play at 920 to 955 moves to 68 to 103.
    const auto mirror = [&](QRect& r) { r.moveLeft(row.left() + row.right() - r.right()); };
    for (QRect* r : {&c.cover, &c.title, &c.items, &c.duration, &c.availability, &c.updated, &c.play, &c.menu}) mirror(*r);
  }
  return c;
}

struct CardParts {
  QRect cover, title, meta, play, menu;
};

// Stacks cover, title and a bottom line that holds the metadata and the two buttons, inside an 8
// px margin. Only the cover's height depends on the card's width. QRect::bottom() is the last
// pixel inside, so the gaps come out one pixel smaller than the numbers added.
CardParts cardParts(const QRect& card, bool rtl) {
  CardParts p;
  const QRect inner = card.adjusted(8, 8, -8, -8);
  // The front picture is 8 px narrower than the box and 16:9, and the back one sticks out 8 px
  // below it, as paintStackedCover() draws them. A card of 285 has 269 inside, so 8 + 9 * 261 / 16
  // = 154. Change this together with that function.
  const int coverHeight = 8 + 9 * (inner.width() - 8) / 16;
  p.cover = QRect(inner.left(), inner.top(), inner.width(), coverHeight);
  p.title = QRect(inner.left(), p.cover.bottom() + 8, inner.width(), 22);
  // Gives up 80 px on the trailing side for the buttons, which begin 76 px before the inner edge.
  p.meta = QRect(inner.left(), p.title.bottom() + 6, inner.width() - 80, 36);
  p.play = QRect(inner.right() - 76, p.title.bottom() + 6, 36, 36);
  p.menu = QRect(inner.right() - 36, p.title.bottom() + 6, 36, 36);
  // Cover and title span the whole inner width and look the same from both sides, so only the
  // bottom line is mirrored.
  if (rtl) {
    const auto mirror = [&](QRect& r) { r.moveLeft(card.left() + card.right() - r.right()); };
    for (QRect* r : {&p.meta, &p.play, &p.menu}) mirror(*r);
  }
  return p;
}

struct DetailColumns {
  QRect handle, number, check, thumb, title, duration, availability, play, menu;
};

// Fixed columns at both ends, with the title taking what remains. In a row 1000 wide from 0 the
// handle is at 4, the number at 40, the check box at 78, the thumbnail at 106, the title at 206
// with 489 px, the duration at 695, availability at 781, play at 913 and menu at 953.
DetailColumns detailColumns(const QRect& row, bool rtl) {
  DetailColumns c;
  int x = row.left() + 4;
  const int mid = row.top() + row.height() / 2;
  const auto fixed = [&](int width) {
    QRect r(x, row.top(), width, row.height());
    x += width;
    return r;
  };
  c.handle = fixed(36);
  c.number = fixed(34);
  // A 20 px box in a slot of 32; the click test later widens it by 6 px a side to fill that size.
  c.check = QRect(x + 4, mid - 10, 20, 20);
  x += 32;
  c.thumb = QRect(x, mid - 25, 88, 50);
  x += 100;
  // Subtracts the widths of the cells placed after the title plus 8 px of margin, so a change to
  // any of those cells has to be repeated here.
  const int rest = row.right() - x - 86 - 130 - 40 - 40 - 8;
  // The title keeps 40 px at least. In a row under about 550 px the cells after it run past the
  // right edge instead of overlapping it.
  c.title = fixed(std::max(40, rest));
  c.duration = fixed(86);
  c.availability = fixed(130);
  c.play = QRect(x + 2, mid - 18, 36, 36);
  x += 40;
  c.menu = QRect(x + 2, mid - 18, 36, 36);
  if (rtl) {
    const auto mirror = [&](QRect& r) { r.moveLeft(row.left() + row.right() - r.right()); };
    for (QRect* r : {&c.handle, &c.number, &c.check, &c.thumb, &c.title, &c.duration, &c.availability, &c.play, &c.menu})
      mirror(*r);
  }
  return c;
}

// `playEnabled` changes only the tint. The event filters test the same condition again before they
// play anything, so both places must agree.
void paintActionIcons(QPainter& painter, const QRect& play, const QRect& menu, bool playEnabled) {
  const theme::AppSemanticColors c = colours();
  paintGlyphAt(painter, controls::AppGlyph::playCircle, play.adjusted(6, 6, -6, -6),
               colour(playEnabled ? c.accent : c.textMuted));
  painter.save();
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour(c.textSecondary));
  // Three dots 6 px apart, centred in the menu rectangle.
  for (int i = -1; i <= 1; ++i) painter.drawEllipse(QPointF(menu.center().x(), menu.center().y() + i * 6), 2, 2);
  painter.restore();
}

// Paints a table row in one go and handles no input; clicks on the painted buttons are worked out
// in PlaylistOverviewView::eventFilter().
class OverviewRowDelegate final : public QStyledItemDelegate {
 public:
  OverviewRowDelegate(PlaylistThumbnails* thumbnails, QObject* parent) : QStyledItemDelegate(parent), thumbnails_(thumbnails) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto item = index.data(PlaylistOverviewModel::itemRole).value<PlaylistOverviewItem>();
    const theme::AppSemanticColors c = colours();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Selection wins over hover, so a selected row does not change its background under the
    // pointer.
    if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, colour(c.accentContainer));
    else if (option.state & QStyle::State_MouseOver) painter->fillRect(option.rect, colour(c.surface2));
    painter->setPen(colour(c.border));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    const bool rtl = option.direction == Qt::RightToLeft;
    const OverviewColumns cols = overviewColumns(option.rect, rtl);
    // Asking for the pictures here is what starts their download, so a row's covers are fetched
    // when it is first painted and show as placeholders until then.
    paintStackedCover(*painter, cols.cover, thumbnails_->image(item.primaryThumbnail),
                      thumbnails_->image(item.secondaryThumbnail), item.itemCount, rtl);
    QFont bold = option.font;
    bold.setBold(true);
    painter->setFont(bold);
    painter->setPen(colour(c.text));
    // The title may wrap onto a second line, so it is cut to twice the cell's width, less 20 px
    // for the room that word wrapping wastes at the line end. A 268 px cell allows 516 px of text.
    const QString title = option.fontMetrics.elidedText(item.title, Qt::ElideRight, cols.title.width() * 2 - 20);
    painter->drawText(cols.title, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextWordWrap, title);
    painter->setFont(option.font);
    painter->setPen(colour(c.textSecondary));
    const int flags = Qt::AlignVCenter | Qt::AlignLeading;
    painter->drawText(cols.items, flags, QString::number(item.itemCount));
    painter->drawText(cols.duration, flags, playlistDuration(item.totalDurationSeconds));
    if (item.unavailableCount != 0) {
      const QRect icon(cols.availability.left(), cols.availability.center().y() - 9, 18, 18);
      paintGlyphAt(*painter, controls::AppGlyph::cloudOff, icon, colour(c.warning));
      painter->drawText(cols.availability.adjusted(24, 0, 0, 0), flags, QString::number(item.unavailableCount));
    } else {
      painter->drawText(cols.availability, flags, QStringLiteral("–"));
    }
    painter->drawText(cols.updated, flags, playlistUpdated(item.updatedAt));
    paintActionIcons(*painter, cols.play, cols.menu, item.itemCount != 0);
    if (option.state & QStyle::State_HasFocus) {
      painter->setPen(QPen(colour(c.focus), 2));
      painter->setBrush(Qt::NoBrush);
      painter->drawRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), 4, 4);
    }
    painter->restore();
  }

  // The height is what counts here. A list view in list mode stretches its rows to the viewport,
  // which makes 600 a least width.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {600, kOverviewRowHeight}; }

 private:
  PlaylistThumbnails* thumbnails_;
};

// Paints the same item as a card. Hover changes the fill and keyboard focus the outline; the
// view's selection is not drawn.
class OverviewCardDelegate final : public QStyledItemDelegate {
 public:
  OverviewCardDelegate(PlaylistThumbnails* thumbnails, QObject* parent) : QStyledItemDelegate(parent), thumbnails_(thumbnails) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto item = index.data(PlaylistOverviewModel::itemRole).value<PlaylistOverviewItem>();
    const theme::AppSemanticColors c = colours();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), 10, 10);
    painter->fillPath(card, colour(option.state & QStyle::State_MouseOver ? c.surface2 : c.surface1));
    painter->setPen(QPen(colour(option.state & QStyle::State_HasFocus ? c.focus : c.border),
                         option.state & QStyle::State_HasFocus ? 2 : 1));
    painter->drawPath(card);
    const bool rtl = option.direction == Qt::RightToLeft;
    const CardParts parts = cardParts(option.rect, rtl);
    paintStackedCover(*painter, parts.cover, thumbnails_->image(item.primaryThumbnail),
                      thumbnails_->image(item.secondaryThumbnail), item.itemCount, rtl);
    QFont bold = option.font;
    bold.setBold(true);
    painter->setFont(bold);
    painter->setPen(colour(c.text));
    // Measured with the bold font it is drawn in, since the metrics of the normal font would let a
    // long title run over its box.
    painter->drawText(parts.title, Qt::AlignVCenter | Qt::AlignLeading,
                      QFontMetrics(bold).elidedText(item.title, Qt::ElideRight, parts.title.width()));
    painter->setFont(option.font);
    painter->setPen(colour(c.textSecondary));
    painter->drawText(parts.meta, Qt::AlignVCenter | Qt::AlignLeading,
                      option.fontMetrics.elidedText(playlistMetadata(item), Qt::ElideRight, parts.meta.width()));
    paintActionIcons(*painter, parts.play, parts.menu, item.itemCount != 0);
    painter->restore();
  }

  // Picks the number of columns that brings the cards to 285 px or less, rounding up so that they
  // shrink instead of leaving a wide gap. A viewport of 1000 has 984 to use: 1000 / 301 gives 3
  // with a rest, so 4 columns, and (984 - 48) / 4 = 234 px a card.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    const auto* view = qobject_cast<const QListView*>(option.widget);
    // Without a list view to measure, one card of the full width is assumed.
    const int available = view ? view->viewport()->width() - 16 : kCardMaxWidth;
    const int columns = std::max(1, (available + 16) / (kCardMaxWidth + 16) + ((available + 16) % (kCardMaxWidth + 16) ? 1 : 0));
    const int width = std::min(kCardMaxWidth, (available - 16 * (columns - 1)) / columns);
    // The floor of 160 also covers a viewport so small that the sum above goes to zero or below,
    // as before the first layout.
    return {std::max(160, width), kCardHeight};
  }

 private:
  PlaylistThumbnails* thumbnails_;
};

// Paints one playlist item. `allowed` points at the view's own flag, so each repaint shows whether
// rows can be moved now and nobody has to tell the delegate; the flag must live as long as this
// object paints.
class DetailRowDelegate final : public QStyledItemDelegate {
 public:
  DetailRowDelegate(PlaylistThumbnails* thumbnails, const bool* allowed, const bool* blocked, QObject* parent)
      : QStyledItemDelegate(parent), thumbnails_(thumbnails), allowed_(allowed), blocked_(blocked) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Relies on the list showing a PlaylistDetailModel directly. A proxy model in between would
    // make this cast wrong.
    const auto* model = static_cast<const PlaylistDetailModel*>(index.model());
    const PlaylistDetailItem& item = model->items().at(index.row());
    // The ticked state comes from the model's set of media ids, not from QStyle::State_Selected,
    // which belongs to the list's own single selection.
    const bool selected = index.data(PlaylistDetailModel::selectedRole).toBool();
    const theme::AppSemanticColors c = colours();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (selected) painter->fillRect(option.rect, colour(c.accentContainer));
    painter->setPen(colour(c.border));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    const bool rtl = option.direction == Qt::RightToLeft;
    const DetailColumns cols = detailColumns(option.rect, rtl);
    // The handle: live when reordering is allowed, greyed otherwise.
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour(*allowed_ ? c.textSecondary : c.textMuted));
    for (int row = -1; row <= 1; ++row)
      for (int col = 0; col < 2; ++col)
        painter->drawEllipse(QPointF(cols.handle.center().x() - 3 + col * 6, cols.handle.center().y() + row * 6), 1.6, 1.6);
    painter->setPen(colour(c.textSecondary));
    // The stored position counts from 0, so the first item reads 1. It is the item's own place and
    // not the row number.
    painter->drawText(cols.number, Qt::AlignCenter, QString::number(item.position + 1));
    painter->setPen(QPen(colour(selected ? c.accent : c.outline), 2));
    painter->setBrush(selected ? colour(c.accent) : QColor(Qt::transparent));
    painter->drawRoundedRect(QRectF(cols.check).adjusted(1, 1, -1, -1), 3, 3);
    if (selected) paintGlyphAt(*painter, controls::AppGlyph::check, cols.check, colour(c.onAccent));
    QPainterPath thumbShape;
    thumbShape.addRoundedRect(QRectF(cols.thumb), 4, 4);
    painter->setClipPath(thumbShape);
    const QImage picture = thumbnails_->image(item.thumbnail);
    if (!picture.isNull()) {
      painter->drawImage(QRectF(cols.thumb), picture);
    } else {
      painter->fillRect(cols.thumb, colour(c.surface3));
      paintGlyphAt(*painter, controls::AppGlyph::film, QRect(cols.thumb.center() - QPoint(11, 11), QSize(22, 22)),
                   colour(c.textMuted));
    }
    // The rounded clip of the thumbnail has to go before the texts are drawn, or they would be cut
    // away outside it.
    painter->setClipping(false);
    // An empty title counts as none. The model's DisplayRole follows the same rule, so keep the
    // two alike for screen readers.
    const QString shownTitle = item.title && !item.title->isEmpty() ? *item.title : item.filename;
    const qsizetype dot = item.filename.lastIndexOf(QLatin1Char('.'));
    // What follows the last dot, in capitals: "clip.mp4" gives "MP4" and "a.tar.gz" gives "GZ". A
    // name without a dot is shown whole.
    const QString type = (dot < 0 ? item.filename : item.filename.mid(dot + 1)).toUpper();
    // The two boxes meet at the middle of the row. At 64 px the title has pixels 10 to 31 and sits
    // at the bottom, the subtitle 32 to 53 and sits at the top, so the lines stay close together.
    const QRect titleBox = cols.title.adjusted(0, 10, 0, -(cols.title.height() / 2));
    const QRect subtitleBox = cols.title.adjusted(0, cols.title.height() / 2, 0, -10);
    painter->setPen(colour(c.text));
    painter->drawText(titleBox, Qt::AlignBottom | Qt::AlignLeading,
                      option.fontMetrics.elidedText(shownTitle, Qt::ElideRight, titleBox.width()));
    painter->setPen(colour(c.textSecondary));
    painter->drawText(subtitleBox, Qt::AlignTop | Qt::AlignLeading,
                      option.fontMetrics.elidedText(libraryPlatformLabel(item.platform) + QStringLiteral("  ·  ") + type,
                                                    Qt::ElideRight, subtitleBox.width()));
    painter->drawText(cols.duration, Qt::AlignVCenter | Qt::AlignLeading, playlistDuration(item.durationSeconds.value_or(0)));
    // Just two values are known by name here: "available" gives a dash and "missing" its own text.
    // Any other value is shown as offline storage.
    if (item.availability == QLatin1String("available")) {
      painter->drawText(cols.availability, Qt::AlignVCenter | Qt::AlignLeading, QStringLiteral("–"));
    } else {
      const QRect icon(cols.availability.left(), cols.availability.center().y() - 9, 18, 18);
      paintGlyphAt(*painter, controls::AppGlyph::warning, icon, colour(c.warning));
      painter->drawText(cols.availability.adjusted(24, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeading,
                        item.availability == QLatin1String("missing") ? pl("missingFile") : pl("offlineStorage"));
    }
    paintActionIcons(*painter, cols.play, cols.menu, item.playable());
    if (option.state & QStyle::State_HasFocus) {
      painter->setPen(QPen(colour(c.focus), 2));
      painter->setBrush(Qt::NoBrush);
      painter->drawRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), 4, 4);
    }
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {600, kDetailRowHeight}; }

 private:
  PlaylistThumbnails* thumbnails_;
  const bool* allowed_;
  const bool* blocked_;
};

// The column titles over the table, placed as the rows place their cells.
class OverviewHeader final : public QWidget {
 public:
  explicit OverviewHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("playlist_overview_header"));
    setFixedHeight(38);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const theme::AppSemanticColors c = colours();
    painter.setPen(colour(c.border));
    painter.drawLine(rect().bottomLeft(), rect().bottomRight());
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(colour(c.textSecondary));
    // Uses the rows' own function on the header's rectangle, so a change to the columns moves
    // titles and cells together.
    const OverviewColumns cols = overviewColumns(rect(), layoutDirection() == Qt::RightToLeft);
    const int flags = Qt::AlignVCenter | Qt::AlignLeading;
    // The cover rectangle is 71 px high and reaches outside this 38 px strip: its top is (38 - 71)
    // / 2 = -16. Top and bottom are therefore set anew, or the text would be centred on the wrong
    // height.
    QRect playlist = cols.cover.united(cols.title);
    playlist.setTop(0);
    playlist.setBottom(height());
    painter.drawText(playlist, flags, pl("colPlaylist"));
    painter.drawText(cols.items, flags, pl("colItems"));
    painter.drawText(cols.duration, flags, _tx("home.durationLabel"));
    painter.drawText(cols.availability, flags, pl("colAvailability"));
    painter.drawText(cols.updated, flags, pl("colUpdated"));
    // Both buttons and the gap between them measure 80 px, with 4 added at each end. The height
    // grows by the same amount up and down, which keeps the text centred.
    const QRect actions = cols.play.united(cols.menu).adjusted(-4, -height(), 4, height());
    painter.drawText(actions, flags, painter.fontMetrics().elidedText(_tx("home.batchActions"), Qt::ElideRight, actions.width()));
  }
};

// One page serves both the empty and the failed case. The text, the button's label and what it
// does are set by show() each time the page comes up.
QWidget* messageArea(QWidget* parent, QLabel*& text, QPushButton*& button) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->addStretch(1);
  text = new QLabel(box);
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  column->addWidget(text);
  button = new QPushButton(box);
  column->addWidget(button, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return box;
}

// The list and grid buttons are not in a button group. show() sets both checked states from the
// grid flag, and that is what keeps exactly one of them down.
QToolButton* segment(QWidget* parent, controls::AppGlyph glyph, const char* name) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setCheckable(true);
  button->setAutoRaise(true);
  button->setIcon(QIcon(controls::glyphPixmap(glyph, colour(colours().textSecondary), 20, 2.0)));
  button->setMinimumSize(36, 36);
  return button;
}

}  // namespace

// ---- texts ----

QString playlistDuration(qint64 seconds) {
  // A negative length counts as 0. For example 65 gives "01:05" and 3725 gives "1:02:05"; the
  // hours are not padded and appear only from one hour up.
  seconds = std::max<qint64>(0, seconds);
  const qint64 hours = seconds / 3600;
  const qint64 minutes = (seconds / 60) % 60;
  const qint64 rest = seconds % 60;
  const QString tail = QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'));
  return hours > 0 ? QString::number(hours) + QLatin1Char(':') + tail : tail;
}

// Also used for the accessible description of an overview row and for the line under the detail's
// title, so a change here shows in all of them.
QString playlistMetadata(const PlaylistOverviewItem& item) {
  QString text = _lxp("itemCount", item.itemCount) + QStringLiteral("  ·  ") + playlistDuration(item.totalDurationSeconds);
  if (item.unavailableCount != 0)
    text += QStringLiteral("  ·  ") + pl("unavailableCount", {{QStringLiteral("count"), QString::number(item.unavailableCount)}});
  return text;
}

QString playlistUpdated(const QDateTime& time, const QDateTime& now) {
  // Both times are turned to local time before their dates are compared. At UTC+2, 23:30 UTC is
  // already 01:30 of the next day, and comparing unconverted dates would miss "today".
  const QDateTime local = time.toLocalTime();
  if (local.date() == now.toLocalTime().date())
    return pl("updatedToday", {{QStringLiteral("time"), core::Formatters::formatTime(local)}});
  return core::Formatters::formatDate(local);
}

// ---- pictures ----

QImage PlaylistThumbnails::image(const std::optional<QString>& address) {
  // Returns at once in each case: the picture if it has been loaded, otherwise a null image. That
  // lets paint code call it freely.
  if (!address || address->isEmpty()) return {};
  if (const auto found = images_.constFind(*address); found != images_.cend()) return *found;
  // Keeps repeated paints from starting the same fetch again. An address stays in the set when its
  // fetch or decoding fails, so such a picture keeps its placeholder and is not asked for at every
  // repaint.
  if (asked_.contains(*address)) return {};
  asked_.insert(*address);
  // The fetch ends later, when the item that holds `address` may be gone, so the callback carries
  // its own copy.
  const QString key = *address;
  controls::fetchCachedImageBody(QUrl(key), this, [this, key](std::optional<QByteArray> body) {
    if (!body) return;
    const QImage decoded = controls::decodeImageBounded(*body, {320, std::nullopt});
    if (decoded.isNull()) return;
    // Stored before the signal goes out, because the repaint it causes looks the picture up here.
    // The signal names no address, so listeners repaint everything they show.
    images_.insert(key, decoded);
    Q_EMIT loaded();
  });
  return {};
}

// Draws two 16:9 layers, the back one 8 px down and to the side, and the count on top. A box of
// 112 px gives layers of 104 by 58. Only the width sets their size, so callers must make the box
// at least 8 px higher than a layer.
void paintStackedCover(QPainter& painter, const QRect& box, const QImage& primary, const QImage& secondary,
                       qint64 itemCount, bool rtl) {
  const theme::AppSemanticColors c = colours();
  const int layerWidth = box.width() - 8;
  const int layerHeight = 9 * layerWidth / 16;
  // For right to left the front layer moves 8 px in and the back one sticks out on the left, so
  // the pair stays within the box either way.
  const QRect front(rtl ? box.left() + 8 : box.left(), box.top(), layerWidth, layerHeight);
  const QRect back = front.translated(rtl ? -8 : 8, 8);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Draws one layer, clipped to its rounded shape. `shade` goes to QColor::darker(), where 100
  // leaves the colour as it is and 115 darkens it a little.
  const auto layer = [&](const QRect& r, const QImage& picture, int shade) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(r), 5, 5);
    painter.save();
    painter.setClipPath(shape);
    if (!picture.isNull()) {
      const QImage scaled = picture.scaled(r.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
      painter.drawImage(r, scaled, QRect((scaled.width() - r.width()) / 2, (scaled.height() - r.height()) / 2, r.width(), r.height()));
    } else {
      painter.fillRect(r, colour(c.surface3).darker(shade));
      const int glyph = std::max(16, r.height() / 3);
      paintGlyphAt(painter, controls::AppGlyph::playlist, QRect(r.center() - QPoint(glyph / 2, glyph / 2), QSize(glyph, glyph)),
                   colour(c.textMuted));
    }
    // Ends the clip before the outline is drawn, as the clip would cut off the outer half of the
    // line.
    painter.restore();
    painter.setPen(QPen(colour(c.border), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
  };
  // The back layer goes first so that the front one covers it.
  layer(back, secondary, 115);
  layer(front, primary, 100);
  // The count badge, also for an empty playlist.
  QFont font = painter.font();
  font.setPixelSize(11);
  font.setBold(true);
  painter.setFont(font);
  const QString count = QString::number(itemCount);
  const int textWidth = QFontMetrics(font).horizontalAdvance(count);
  // Around the number lie 22 px for the glyph on its left, 6 px on its right and 2 px to spare.
  const QSize badge(textWidth + 30, 20);
  // Sits at the trailing end of the front layer, which stops 8 px short of the box there; 12 px
  // from the box edge is therefore 4 px inside the layer.
  const QRect badgeBox(rtl ? box.left() + 12 : box.right() - 12 - badge.width(), box.bottom() - 12 - badge.height(),
                       badge.width(), badge.height());
  QPainterPath pill;
  pill.addRoundedRect(QRectF(badgeBox), 5, 5);
  painter.fillPath(pill, QColor(0, 0, 0, 209));
  paintGlyphAt(painter, controls::AppGlyph::playlist, QRect(badgeBox.left() + 5, badgeBox.top() + 3, 14, 14), Qt::white);
  painter.setPen(Qt::white);
  painter.drawText(badgeBox.adjusted(22, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, count);
  painter.restore();
}

// ---- models ----

void PlaylistOverviewModel::setItems(QList<PlaylistOverviewItem> items) {
  // A reset makes the attached views forget their current row, which is why show() calls this only
  // when the items differ.
  beginResetModel();
  items_ = std::move(items);
  endResetModel();
}

// Rows have no children, so a valid parent must report 0, as Qt expects of a flat list.
int PlaylistOverviewModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(items_.size()); }

QVariant PlaylistOverviewModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= items_.size()) return {};
  const PlaylistOverviewItem& item = items_.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return item.title;
    case Qt::AccessibleDescriptionRole: return playlistMetadata(item);
    case idRole: return item.playlistId;
    // The whole item travels in one role, so the delegates and the event filter get a copy that
    // outlives a later reset.
    case itemRole: return QVariant::fromValue(item);
    default: return {};
  }
}

// Items and ticks are replaced in a single reset, so no paint can see new rows with the old ticks.
void PlaylistDetailModel::setItems(QList<PlaylistDetailItem> items, QSet<QString> selection) {
  beginResetModel();
  items_ = std::move(items);
  selection_ = std::move(selection);
  endResetModel();
}

int PlaylistDetailModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(items_.size()); }

QVariant PlaylistDetailModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= items_.size()) return {};
  const PlaylistDetailItem& item = items_.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return item.title && !item.title->isEmpty() ? *item.title : item.filename;
    case idRole: return item.mediaItemId;
    case selectedRole: return selection_.contains(item.mediaItemId);
    case playableRole: return item.playable();
    default: return {};
  }
}

Qt::ItemFlags PlaylistDetailModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Rows can be dragged but not dropped on, and the empty root takes drops. So a dragged row lands
  // between two others and never on one.
  if (reorderAllowed_) flags |= index.isValid() ? Qt::ItemIsDragEnabled : Qt::ItemIsDropEnabled;
  return flags;
}

QStringList PlaylistDetailModel::mimeTypes() const { return {QLatin1String(kItemMime)}; }

QMimeData* PlaylistDetailModel::mimeData(const QModelIndexList& indexes) const {
  // No indexes means no data, which tells Qt there is nothing to drag. Otherwise one row is
  // enough, as the detail list selects one at a time.
  if (indexes.isEmpty()) return nullptr;
  auto* mime = new QMimeData();
  mime->setData(QLatin1String(kItemMime), QByteArray::number(indexes.first().row()));
  return mime;
}

// Turns a drop into a request and moves nothing. With five rows, row 1 dropped before row 4 asks
// for place 3, as taking it out shifts the rest up; row 3 dropped before row 1 asks for place 1.
// Row 1 dropped before row 2 is already there and asks for nothing.
bool PlaylistDetailModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int, const QModelIndex& parent) {
  if (!reorderAllowed_ || action != Qt::MoveAction || !data || !data->hasFormat(QLatin1String(kItemMime))) return false;
  bool ok = false;
  const int from = data->data(QLatin1String(kItemMime)).toInt(&ok);
  // The number is checked against the present rows, since the list may have been replaced while
  // the drag was going on.
  if (!ok || from < 0 || from >= items_.size()) return false;
  // A row of 0 or more is a gap between rows. With -1 the drop hit a row, which counts as the gap
  // before it, or empty space, which counts as the end.
  int before = row >= 0 ? row : parent.isValid() ? parent.row() : static_cast<int>(items_.size());
  // The index the item has once it is taken out and put back before `before`.
  const int to = before > from ? before - 1 : before;
  if (to != from) Q_EMIT reorderRequested(from, std::clamp(to, 0, static_cast<int>(items_.size()) - 1));
  // The shown order changes only once the playlist is read again.
  return false;
}

// ---- the overview ----

PlaylistOverviewView::PlaylistOverviewView(PlaylistViewCallbacks callbacks, PlaylistThumbnails* thumbnails, QWidget* parent)
    : QWidget(parent), callbacks_(std::move(callbacks)), thumbnails_(thumbnails) {
  setObjectName(QStringLiteral("library_playlist_overview"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 0);
  column->setSpacing(8);
  header_.row = new QWidget(this);
  auto* top = new QHBoxLayout(header_.row);
  top->setContentsMargins(0, 0, 0, 0);
  header_.title = new QLabel(header_.row);
  QFont big = header_.title->font();
  big.setPixelSize(20);
  big.setBold(true);
  header_.title->setFont(big);
  header_.search = new QLineEdit(header_.row);
  header_.search->setObjectName(QStringLiteral("playlist_overview_search"));
  header_.search->setClearButtonEnabled(true);
  header_.search->addAction(
      QIcon(controls::glyphPixmap(controls::AppGlyph::search, colour(colours().textMuted), 18, 2.0)),
      QLineEdit::LeadingPosition);
  header_.listSwitch = segment(header_.row, controls::AppGlyph::history, "playlist_view_list");
  header_.gridSwitch = segment(header_.row, controls::AppGlyph::explore, "playlist_view_grid");
  header_.create = new QPushButton(header_.row);
  header_.create->setObjectName(QStringLiteral("playlist_new"));
  top->addWidget(header_.title);
  top->addStretch(1);
  top->addWidget(header_.search);
  top->addWidget(header_.listSwitch);
  top->addWidget(header_.gridSwitch);
  top->addWidget(header_.create);
  column->addWidget(header_.row);
  new controls::KeyboardFocusRing(header_.listSwitch);
  new controls::KeyboardFocusRing(header_.gridSwitch);

  body_.stack = new QStackedWidget(this);
  // Sets body_.progress as well and returns the page around it.
  QWidget* progressBox = busyPage(body_.stack, body_.progress);
  model_ = new PlaylistOverviewModel(this);
  body_.table = new QListView(body_.stack);
  body_.table->setObjectName(QStringLiteral("playlist_overview_table"));
  body_.table->setModel(model_);
  body_.table->setItemDelegate(new OverviewRowDelegate(thumbnails_, body_.table));
  body_.table->setMouseTracking(true);
  // All table rows have the same height, so the view can measure one and use it for the rest.
  body_.table->setUniformItemSizes(true);
  body_.table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  body_.grid = new QListView(body_.stack);
  body_.grid->setObjectName(QStringLiteral("playlist_overview_grid"));
  // Table and grid share one model, so switching between them needs no new data. Each keeps its
  // own current row.
  body_.grid->setModel(model_);
  body_.grid->setViewMode(QListView::IconMode);
  // Lays the cards out again when the view is resized, and the delegate's size hint then picks a
  // new card width. Static movement below keeps the user from dragging cards about.
  body_.grid->setResizeMode(QListView::Adjust);
  body_.grid->setMovement(QListView::Static);
  body_.grid->setSpacing(8);
  body_.grid->setMouseTracking(true);
  body_.grid->setItemDelegate(new OverviewCardDelegate(thumbnails_, body_.grid));
  body_.message.box = messageArea(body_.stack, body_.message.text, body_.message.button);
  body_.message.text->setObjectName(QStringLiteral("playlist_overview_message"));
  body_.tablePage = new QWidget(body_.stack);
  auto* tableColumn = new QVBoxLayout(body_.tablePage);
  tableColumn->setContentsMargins(0, 0, 0, 0);
  tableColumn->setSpacing(0);
  tableColumn->addWidget(new OverviewHeader(body_.tablePage));
  body_.table->setParent(body_.tablePage);
  tableColumn->addWidget(body_.table, 1);
  // The busy page has to be added first, because show() selects it by index 0.
  body_.stack->addWidget(progressBox);
  body_.stack->addWidget(body_.tablePage);
  body_.stack->addWidget(body_.grid);
  body_.stack->addWidget(body_.message.box);
  column->addWidget(body_.stack, 1);

  auto* pager = new QWidget(this);
  pager->setObjectName(QStringLiteral("playlist_pager"));
  pager->setFixedHeight(54);
  auto* pagerRow = new QHBoxLayout(pager);
  pagerRow->setContentsMargins(0, 0, 0, 0);
  pager_.perPage = new QLabel(pager);
  pager_.page = new QLabel(pager);
  pager_.previous = new QPushButton(pager);
  pager_.previous->setObjectName(QStringLiteral("playlist_previous_page"));
  pager_.next = new QPushButton(pager);
  pager_.next->setObjectName(QStringLiteral("playlist_next_page"));
  pagerRow->addWidget(pager_.perPage);
  pagerRow->addStretch(1);
  pagerRow->addWidget(pager_.page);
  pagerRow->addWidget(pager_.previous);
  pagerRow->addWidget(pager_.next);
  column->addWidget(pager);

  // Typing is passed on at once, with no delay here. Emptying the field by hand emits textChanged
  // as well, so the search callback can get the empty text twice and has to cope with that.
  connect(header_.search, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (callbacks_.overview.overviewSearch) callbacks_.overview.overviewSearch(text);
  });
  connect(header_.search, &QLineEdit::textChanged, this, [this](const QString& text) {
    // The clear button changes the text without an edit.
    if (text.isEmpty() && callbacks_.overview.overviewSearch) callbacks_.overview.overviewSearch(text);
  });
  // The callbacks for the grid switch, creating and paging are called without a test, so they must
  // be set when the view is built.
  connect(header_.listSwitch, &QToolButton::clicked, this, [this] { callbacks_.overview.setGrid(false); });
  connect(header_.gridSwitch, &QToolButton::clicked, this, [this] { callbacks_.overview.setGrid(true); });
  connect(header_.create, &QPushButton::clicked, this, [this] { callbacks_.playlists.create(); });
  connect(pager_.previous, &QPushButton::clicked, this, [this] { callbacks_.overview.previousPage(); });
  connect(pager_.next, &QPushButton::clicked, this, [this] { callbacks_.overview.nextPage(); });
  // The button is connected once; show() swaps the stored action between creating a playlist and
  // loading again.
  connect(body_.message.button, &QPushButton::clicked, this, [this] {
    if (body_.message.action) body_.message.action();
  });
  // Both views are told, as Qt ignores update() on the one that is hidden.
  connect(thumbnails_, &PlaylistThumbnails::loaded, this, [this] {
    body_.table->viewport()->update();
    body_.grid->viewport()->update();
  });
  // Mouse events of a scroll area arrive at its viewport and key events at the view itself, so the
  // filter is needed on both.
  for (QListView* view : {body_.table, body_.grid}) {
    view->viewport()->installEventFilter(this);
    view->installEventFilter(this);
  }
  // Comes last because it ends in show(), which touches widgets from all the sections above.
  retranslate();
}

void PlaylistOverviewView::retranslate() {
  header_.title->setText(_tx("navigation.playlist"));
  header_.search->setPlaceholderText(pl("searchPlaylists"));
  header_.search->setAccessibleName(pl("searchPlaylists"));
  update();
  header_.listSwitch->setToolTip(_lx("listView"));
  header_.listSwitch->setAccessibleName(_lx("listView"));
  header_.gridSwitch->setToolTip(_lx("gridView"));
  header_.gridSwitch->setAccessibleName(_lx("gridView"));
  header_.create->setText(QStringLiteral("+  ") + pl("newPlaylist"));
  // The pager and message texts are made in show(), so it runs again with the held state to get
  // them in the new language.
  show(state_, grid_flag_, width() < kCompactBelow);
}

QString PlaylistOverviewView::shownBody() const {
  QWidget* current = body_.stack->currentWidget();
  if (current == body_.tablePage) return QStringLiteral("table");
  if (current == body_.grid) return QStringLiteral("grid");
  if (current == body_.message.box) return QStringLiteral("message");
  return QStringLiteral("progress");
}

int playlistSearchFieldWidth(bool compact, double textScale) {
  // The infinity and NaN test comes first because std::clamp would hand NaN through to lround. A
  // scale of 1.25 gives 350 px in the wide layout; compact at 2.0 is held to 1.5 and gives 315.
  const double grown = std::isfinite(textScale) ? std::clamp(textScale, 1.0, 1.5) : 1.0;
  return static_cast<int>(std::lround((compact ? 210 : 280) * grown));
}

void PlaylistOverviewView::setTextScale(double scale) {
  if (scale == textScale_) return;
  textScale_ = scale;
  show(state_, grid_flag_, width() < kCompactBelow);
}

// Brings all widgets in line with one state. It runs for new data and also after a change of size,
// language or text scale, so calling it again with the same state must do no harm.
void PlaylistOverviewView::show(const PlaylistOverviewState& state, bool grid, bool compact) {
  // Compared before state_ is overwritten. Calls that pass state_ itself find no difference, so
  // the model is not reset and the scroll position and current row survive.
  const bool itemsChanged = state.items != state_.items;
  state_ = state;
  grid_flag_ = grid;
  header_.search->setFixedWidth(playlistSearchFieldWidth(compact, textScale_));
  header_.listSwitch->setChecked(!grid);
  header_.gridSwitch->setChecked(grid);
  if (itemsChanged) model_->setItems(state.items);
  // The busy bar appears only when there is nothing to show; while a page reloads, the old rows
  // stay in view. An error outside that case hides even rows that are held.
  if (state.loading && state.items.isEmpty()) {
    body_.stack->setCurrentIndex(0);
  } else if (!state.error && !state.items.isEmpty()) {
    body_.stack->setCurrentWidget(grid ? static_cast<QWidget*>(body_.grid) : body_.tablePage);
  } else if (!state.error) {
    const bool filtered = !state.search.isEmpty();
    body_.message.text->setText(filtered ? pl("noMatches") : pl("empty"));
    // With a filter set, an empty list means no match and not a user without playlists, so the
    // offer to create one is hidden.
    body_.message.button->setVisible(!filtered);
    body_.message.button->setText(pl("newPlaylist"));
    body_.message.action = callbacks_.playlists.create;
    body_.stack->setCurrentWidget(body_.message.box);
  } else {
    body_.message.text->setText(pl("loadFailed"));
    body_.message.button->setVisible(true);
    body_.message.button->setText(_tx("common.retry"));
    body_.message.action = callbacks_.overview.retryOverview;
    body_.stack->setCurrentWidget(body_.message.box);
  }
  // Measured on this widget, apart from `compact`. Below 700 px the pager shows short signs, and
  // the full words move to the tooltips; the accessible names are set in both cases.
  const bool narrow = width() < 700;
  // The 50 is written out in both texts and must be changed together with
  // PlaylistOverviewController::kPageSize.
  pager_.perPage->setText(narrow ? pl("perPageShort", {{QStringLiteral("count"), QStringLiteral("50")}})
                                 : pl("perPage", {{QStringLiteral("count"), QStringLiteral("50")}}));
  // Pages count from 0 inside and from 1 on screen.
  pager_.page->setText(pl("page", {{QStringLiteral("page"), QString::number(state.page + 1)}}));
  pager_.previous->setText(narrow ? QStringLiteral("‹") : pl("previous"));
  pager_.next->setText(narrow ? QStringLiteral("›") : pl("next"));
  pager_.previous->setToolTip(narrow ? _lx("previousPage") : QString());
  pager_.next->setToolTip(narrow ? _lx("nextPage") : QString());
  pager_.previous->setAccessibleName(_lx("previousPage"));
  pager_.next->setAccessibleName(_lx("nextPage"));
  // Paging is off during a load, so a second click cannot ask for a page on the basis of a state
  // that is about to be replaced.
  pager_.previous->setEnabled(state.page > 0 && !state.loading);
  pager_.next->setEnabled(state.hasNext && !state.loading);
}

// exec() runs its own event loop until the menu closes, and the model may be reset meanwhile.
// `item` must therefore be a copy the caller owns, not a reference into the model. Closing the
// menu without a choice returns null, which matches neither action.
void PlaylistOverviewView::showRowMenu(const PlaylistOverviewItem& item, const QPoint& globalPosition) {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("playlist_row_menu"));
  QAction* rename = menu.addAction(_lx("rename"));
  QAction* remove = menu.addAction(_tx("playlist.manage.deleteTitle"));
  QAction* chosen = menu.exec(globalPosition);
  if (chosen == rename)
    callbacks_.playlists.rename(item);
  else if (chosen == remove)
    callbacks_.playlists.remove(item);
}

bool PlaylistOverviewView::eventFilter(QObject* watched, QEvent* event) {
  for (QListView* view : {body_.table, body_.grid}) {
    if (watched == view->viewport() && event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QModelIndex at = view->indexAt(mouse->position().toPoint());
      // Clicks beside the rows and with other buttons go on to the list as usual.
      if (!at.isValid() || mouse->button() != Qt::LeftButton) return false;
      // Copied, because the callbacks and the menu below can lead to a reset while the item is
      // still in use.
      const PlaylistOverviewItem item = at.data(PlaylistOverviewModel::itemRole).value<PlaylistOverviewItem>();
      const QRect row = view->visualRect(at);
      const bool rtl = view->layoutDirection() == Qt::RightToLeft;
      QRect play, menu;
      if (view == body_.table) {
        const OverviewColumns cols = overviewColumns(row, rtl);
        play = cols.play;
        menu = cols.menu;
      } else {
        const CardParts parts = cardParts(row, rtl);
        play = parts.play;
        menu = parts.menu;
      }
      const QPoint point = mouse->position().toPoint();
      if (play.contains(point)) {
        // On an empty playlist the play button does nothing, but the click ends here and does not
        // open the playlist instead.
        if (item.itemCount != 0) callbacks_.playlists.play(item);
      } else if (menu.contains(point)) {
        showRowMenu(item, view->viewport()->mapToGlobal(menu.bottomLeft()));
      } else {
        callbacks_.playlists.open(item);
      }
      return true;
    }
    if (watched == view && event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      const QModelIndex current = view->currentIndex();
      // The keys act on the current row, so without one they are left to the list.
      if (!current.isValid()) return false;
      const PlaylistOverviewItem item = current.data(PlaylistOverviewModel::itemRole).value<PlaylistOverviewItem>();
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        callbacks_.playlists.open(item);
        return true;
      }
      if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() & Qt::ShiftModifier)) {
        // There is no pointer position to go by, so the menu opens at the middle of the row.
        showRowMenu(item, view->viewport()->mapToGlobal(view->visualRect(current).center()));
        return true;
      }
      // P on an empty playlist is not used up and reaches the list as an ordinary key.
      if (key->key() == Qt::Key_P && item.itemCount != 0) {
        callbacks_.playlists.play(item);
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PlaylistOverviewView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

void PlaylistOverviewView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Field width and pager labels depend on the width and are set in show(). The held state is
  // passed, so the rows are left alone.
  show(state_, grid_flag_, window()->width() < kCompactBelow);
}

// ---- the detail ----

namespace {

class CoverWidget final : public QWidget {
 public:
  CoverWidget(PlaylistThumbnails* thumbnails, QWidget* parent) : QWidget(parent), thumbnails_(thumbnails) {}
  void setPlaylist(const PlaylistOverviewItem& item, int width) {
    item_ = item;
    // Height follows from the width by the rule of paintStackedCover(): 184 px wide gives 107
    // high, 132 gives 77.
    setFixedSize(width, 8 + 9 * (width - 8) / 16);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintStackedCover(painter, rect(), thumbnails_->image(item_.primaryThumbnail), thumbnails_->image(item_.secondaryThumbnail),
                      item_.itemCount, layoutDirection() == Qt::RightToLeft);
  }

 private:
  PlaylistThumbnails* thumbnails_;
  PlaylistOverviewItem item_;
};

}  // namespace

PlaylistDetailView::PlaylistDetailView(PlaylistOverviewItem playlist, PlaylistViewCallbacks callbacks,
                                       PlaylistThumbnails* thumbnails, QWidget* parent)
    : QWidget(parent), playlist_(std::move(playlist)), callbacks_(std::move(callbacks)), thumbnails_(thumbnails) {
  // The id in the name tells the detail views of different playlists apart.
  setObjectName(QStringLiteral("library_playlist_detail_") + playlist_.playlistId);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 8, 16, 0);
  column->setSpacing(8);
  header_.back = new QPushButton(this);
  header_.back->setObjectName(QStringLiteral("playlist_back"));
  header_.back->setFlat(true);
  column->addWidget(header_.back, 0, Qt::AlignLeading);
  auto* header = new QHBoxLayout();
  header_.cover = new CoverWidget(thumbnails_, this);
  header->addWidget(header_.cover, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  header_.title = new QLabel(this);
  header_.title->setObjectName(QStringLiteral("playlist_detail_title"));
  header_.title->setWordWrap(true);
  QFont big = header_.title->font();
  big.setPixelSize(24);
  big.setBold(true);
  header_.title->setFont(big);
  header_.metadata = new QLabel(this);
  header_.metadata->setStyleSheet(QStringLiteral("color: %1;").arg(colour(colours().textSecondary).name()));
  texts->addWidget(header_.title);
  texts->addWidget(header_.metadata);
  auto* buttons = new QHBoxLayout();
  header_.playAll = new QPushButton(this);
  header_.playAll->setObjectName(QStringLiteral("playlist_play_all"));
  header_.addMedia = new QPushButton(this);
  header_.addMedia->setObjectName(QStringLiteral("playlist_add_media"));
  header_.actions = new QToolButton(this);
  header_.actions->setObjectName(QStringLiteral("playlist_detail_actions"));
  header_.actions->setText(QStringLiteral("⋮"));
  buttons->addWidget(header_.playAll);
  buttons->addWidget(header_.addMedia);
  buttons->addWidget(header_.actions);
  buttons->addStretch(1);
  texts->addLayout(buttons);
  texts->addStretch(1);
  header->addLayout(texts, 1);
  column->addLayout(header);
  header_.search = new QLineEdit(this);
  header_.search->setObjectName(QStringLiteral("playlist_detail_search"));
  header_.search->setClearButtonEnabled(true);
  header_.search->addAction(
      QIcon(controls::glyphPixmap(controls::AppGlyph::search, colour(colours().textMuted), 18, 2.0)),
      QLineEdit::LeadingPosition);
  column->addWidget(header_.search);

  body_.stack = new QStackedWidget(this);
  QWidget* progressBox = busyPage(body_.stack, body_.progress);
  model_ = new PlaylistDetailModel(this);
  body_.list = new QListView(body_.stack);
  body_.list->setObjectName(QStringLiteral("playlist_detail_items"));
  body_.list->setModel(model_);
  body_.list->setItemDelegate(new DetailRowDelegate(thumbnails_, &reorderAllowed_, &reorderBlocked_, body_.list));
  body_.list->setUniformItemSizes(true);
  body_.list->setMouseTracking(true);
  // This single selection only marks the row the keys act on. The ticked items are a separate set,
  // held in selection_ and changed through the toggle callback.
  body_.list->setSelectionMode(QAbstractItemView::SingleSelection);
  body_.list->setDragDropMode(QAbstractItemView::InternalMove);
  body_.list->setDefaultDropAction(Qt::MoveAction);
  // Must follow setDragDropMode(), which turns dragging on for InternalMove. From here on show()
  // and the mouse handling decide when it is enabled.
  body_.list->setDragEnabled(false);
  body_.list->setDropIndicatorShown(true);
  body_.message.box = messageArea(body_.stack, body_.message.text, body_.message.button);
  body_.message.text->setObjectName(QStringLiteral("playlist_detail_message"));
  // First again, as show() reaches the busy page by index 0.
  body_.stack->addWidget(progressBox);
  body_.stack->addWidget(body_.list);
  body_.stack->addWidget(body_.message.box);
  column->addWidget(body_.stack, 1);

  selectionBar_.bar = new QWidget(this);
  selectionBar_.bar->setObjectName(QStringLiteral("playlist_selection_bar"));
  selectionBar_.bar->setFixedHeight(50);
  selectionBar_.bar->setStyleSheet(
      QStringLiteral("#playlist_selection_bar { border-top: 1px solid %1; }").arg(colour(colours().border).name()));
  auto* bar = new QHBoxLayout(selectionBar_.bar);
  selectionBar_.text = new QLabel(selectionBar_.bar);
  selectionBar_.remove = new QPushButton(selectionBar_.bar);
  selectionBar_.remove->setObjectName(QStringLiteral("playlist_remove_selected"));
  selectionBar_.remove->setFlat(true);
  selectionBar_.clear = new QToolButton(selectionBar_.bar);
  selectionBar_.clear->setObjectName(QStringLiteral("playlist_clear_selection"));
  selectionBar_.clear->setText(QStringLiteral("✕"));
  bar->addWidget(selectionBar_.text);
  bar->addStretch(1);
  bar->addWidget(selectionBar_.remove);
  bar->addWidget(selectionBar_.clear);
  column->addWidget(selectionBar_.bar);

  footer_.box = new QWidget(this);
  auto* foot = new QHBoxLayout(footer_.box);
  footer_.text = new QLabel(footer_.box);
  footer_.loadMore = new QPushButton(footer_.box);
  footer_.loadMore->setObjectName(QStringLiteral("playlist_load_more"));
  foot->addWidget(footer_.text);
  foot->addStretch(1);
  foot->addWidget(footer_.loadMore);
  column->addWidget(footer_.box);

  connect(header_.back, &QPushButton::clicked, this, [this] { callbacks_.detail.back(); });
  connect(header_.playAll, &QPushButton::clicked, this, [this] { callbacks_.playlists.play(playlist_); });
  connect(header_.addMedia, &QPushButton::clicked, this, [this] { callbacks_.detail.addMedia(); });
  connect(header_.actions, &QToolButton::clicked, this,
          [this] { showActionsMenu(header_.actions->mapToGlobal(header_.actions->rect().bottomLeft())); });
  connect(header_.search, &QLineEdit::textEdited, this,
          [this](const QString& text) { callbacks_.detail.detailSearch(text); });
  connect(header_.search, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text.isEmpty()) callbacks_.detail.detailSearch(text);
  });
  connect(selectionBar_.remove, &QPushButton::clicked, this, [this] {
    QList<PlaylistDetailItem> chosen;
    // Goes through the loaded items and not the set of ids, so the callback gets full items in
    // list order and ids that match no loaded row are left out.
    for (const PlaylistDetailItem& item : state_.items)
      if (selection_.contains(item.mediaItemId)) chosen.append(item);
    if (!chosen.isEmpty()) callbacks_.detail.removeItems(chosen);
  });
  connect(selectionBar_.clear, &QToolButton::clicked, this, [this] { callbacks_.detail.clearSelection(); });
  connect(footer_.loadMore, &QPushButton::clicked, this, [this] { callbacks_.detail.loadMore(); });
  connect(body_.message.button, &QPushButton::clicked, this, [this] {
    if (body_.message.action) body_.message.action();
  });
  connect(model_, &PlaylistDetailModel::reorderRequested, this,
          [this](int from, int to) { callbacks_.detail.reorder(from, to); });
  connect(thumbnails_, &PlaylistThumbnails::loaded, this, [this] {
    body_.list->viewport()->update();
    // The cover is a widget of its own and paints from the same store, so it needs its own
    // repaint.
    header_.cover->update();
  });
  body_.list->viewport()->installEventFilter(this);
  body_.list->installEventFilter(this);
  retranslate();
}

void PlaylistDetailView::retranslate() {
  const bool rtl = QGuiApplication::layoutDirection() == Qt::RightToLeft;
  // The arrow points to where "back" lies in the reading direction.
  header_.back->setText((rtl ? QStringLiteral("›  ") : QStringLiteral("‹  ")) + _tx("navigation.playlist"));
  header_.playAll->setText(QStringLiteral("▶  ") + pl("playAll"));
  header_.addMedia->setText(QStringLiteral("+  ") + pl("addMedia"));
  header_.actions->setToolTip(pl("actions"));
  header_.actions->setAccessibleName(pl("actions"));
  header_.search->setPlaceholderText(pl("searchThisPlaylist"));
  header_.search->setAccessibleName(pl("searchThisPlaylist"));
  selectionBar_.remove->setText(pl("removeFromPlaylist"));
  selectionBar_.clear->setToolTip(pl("clearSelection"));
  selectionBar_.clear->setAccessibleName(pl("clearSelection"));
  footer_.loadMore->setText(pl("loadMore"));
  // Message, footer and metadata texts are made in show(); the members are passed back in, which
  // changes no rows.
  show(playlist_, state_, selection_, window()->width() < kCompactBelow);
}

QString PlaylistDetailView::shownBody() const {
  QWidget* current = body_.stack->currentWidget();
  if (current == body_.list) return QStringLiteral("list");
  if (current == body_.message.box) return QStringLiteral("message");
  return QStringLiteral("progress");
}

void PlaylistDetailView::show(const PlaylistOverviewItem& playlist, const PlaylistDetailState& state,
                              const QStringList& selection, bool compact) {
  playlist_ = playlist;
  // Both comparisons have to come before the members are overwritten. The ticks live in the model
  // too, so a changed selection alone is reason enough to refill it.
  const bool rowsChanged = state.items != state_.items || selection != selection_;
  state_ = state;
  selection_ = selection;
  // The cast holds because the constructor puts nothing but a CoverWidget there.
  static_cast<CoverWidget*>(header_.cover)->setPlaylist(playlist, compact ? 132 : 184);
  header_.title->setMaximumWidth(compact ? 340 : 520);
  header_.title->setText(playlist.title);
  header_.metadata->setText(playlistMetadata(playlist));
  header_.playAll->setEnabled(playlist.itemCount != 0);
  // Moves are given as row numbers, which match places in the playlist only when the whole list is
  // loaded without a filter. With a filter set, row 2 might be the fortieth item.
  reorderAllowed_ = !state.hasMore && state.search.isEmpty() && state.items.size() >= 2;
  // Tells the reasons a user can remove, by loading the rest or clearing the search, from a list
  // that is just too short. One item gives neither allowed nor blocked, and the handle then shows
  // no tooltip.
  reorderBlocked_ = state.hasMore || !state.search.isEmpty();
  model_->setReorderAllowed(reorderAllowed_);
  body_.list->setDragEnabled(reorderAllowed_);
  if (rowsChanged) {
    // Read before setItems(), whose reset clears it. The row number is restored and not the item,
    // so after a removal the next item becomes current; if the row no longer exists, none is.
    const int current = body_.list->currentIndex().row();
    model_->setItems(state.items, QSet<QString>(selection.begin(), selection.end()));
    if (current >= 0 && current < model_->rowCount()) body_.list->setCurrentIndex(model_->index(current, 0));
  }
  // Unlike the overview, any full load shows the busy bar, even over rows already held. Loading
  // the next items sets loadingMore instead and leaves the list in view.
  if (state.loading) {
    body_.stack->setCurrentIndex(0);
  } else if (!state.error && state.items.isEmpty()) {
    const bool filtered = !state.search.isEmpty();
    body_.message.text->setText(filtered ? pl("noMatchingMedia") : pl("emptyPlaylist"));
    body_.message.button->setVisible(!filtered);
    body_.message.button->setText(pl("addMedia"));
    body_.message.action = callbacks_.detail.addMedia;
    body_.stack->setCurrentWidget(body_.message.box);
  } else if (!state.error) {
    body_.stack->setCurrentWidget(body_.list);
  } else {
    body_.message.text->setText(pl("itemsLoadFailed"));
    body_.message.button->setVisible(true);
    body_.message.button->setText(_tx("common.retry"));
    body_.message.action = callbacks_.detail.retryDetail;
    body_.stack->setCurrentWidget(body_.message.box);
  }
  selectionBar_.bar->setVisible(!selection.isEmpty());
  selectionBar_.text->setText(_lxp("selectedPlain", selection.size()));
  // Stays up while the next items are on their way; the button is then disabled, so the same
  // request cannot be sent twice.
  footer_.box->setVisible(state.hasMore || state.loadingMore);
  footer_.text->setText(pl("loadedOf", {{QStringLiteral("loaded"), QString::number(state.items.size())},
                                        {QStringLiteral("total"), QString::number(playlist.itemCount)}}));
  footer_.loadMore->setEnabled(!state.loadingMore);
  footer_.loadMore->setText(state.loadingMore ? QStringLiteral("…") : pl("loadMore"));
}

void PlaylistDetailView::showItemMenu(const PlaylistDetailItem& item, const QPoint& globalPosition) {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("playlist_item_menu"));
  QAction* remove = menu.addAction(pl("removeFromPlaylist"));
  // A menu closed without a choice returns null and removes nothing. The callers pass their own
  // copy of the item, which stays valid while the menu is open.
  if (menu.exec(globalPosition) == remove) callbacks_.detail.removeItems({item});
}

void PlaylistDetailView::showActionsMenu(const QPoint& globalPosition) {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("playlist_detail_menu"));
  QAction* rename = menu.addAction(_lx("rename"));
  QAction* remove = menu.addAction(_tx("playlist.manage.deleteTitle"));
  // playlist_ is read after the menu closes, so a state that arrived meanwhile is the one passed
  // on.
  QAction* chosen = menu.exec(globalPosition);
  if (chosen == rename)
    callbacks_.playlists.rename(playlist_);
  else if (chosen == remove)
    callbacks_.playlists.remove(playlist_);
}

bool PlaylistDetailView::eventFilter(QObject* watched, QEvent* event) {
  const bool rtl = body_.list->layoutDirection() == Qt::RightToLeft;
  if (watched == body_.list->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QModelIndex at = body_.list->indexAt(mouse->position().toPoint());
      // A drag starts only from the handle.
      if (at.isValid() &&
          !detailColumns(body_.list->visualRect(at), rtl).handle.contains(mouse->position().toPoint())) {
        body_.list->setCurrentIndex(at);
        // Off for this press alone, so pulling at the title or thumbnail drags nothing. The
        // release below turns it on again if rows may be moved.
        body_.list->setDragEnabled(false);
        return false;
      }
      body_.list->setDragEnabled(reorderAllowed_);
      return false;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QModelIndex at = body_.list->indexAt(mouse->position().toPoint());
      body_.list->setDragEnabled(reorderAllowed_);
      if (!at.isValid() || mouse->button() != Qt::LeftButton) return false;
      // Copied, since a callback may refill the model before it returns.
      const PlaylistDetailItem item = model_->items().at(at.row());
      const DetailColumns cols = detailColumns(body_.list->visualRect(at), rtl);
      const QPoint point = mouse->position().toPoint();
      // Widened by 6 px a side, the 20 px box becomes a 32 px target. It still ends before the
      // thumbnail, so the cells tested here do not overlap.
      if (cols.check.adjusted(-6, -6, 6, 6).contains(point))
        callbacks_.detail.toggle(item);
      else if (cols.play.contains(point) && item.playable())
        callbacks_.detail.playItem(item);
      else if (cols.menu.contains(point))
        showItemMenu(item, body_.list->viewport()->mapToGlobal(cols.menu.bottomLeft()));
      // The list gets the release too and can finish the press it has already seen.
      return false;
    }
    if (event->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(event);
      const QModelIndex at = body_.list->indexAt(help->pos());
      if (at.isValid() && detailColumns(body_.list->visualRect(at), rtl).handle.contains(help->pos())) {
        // Says that the row can be dragged, or how to make that possible. For a list of fewer than
        // two items neither holds, and a tooltip still showing is taken away.
        if (reorderAllowed_)
          QToolTip::showText(help->globalPos(), pl("dragToReorder"), body_.list);
        else if (reorderBlocked_)
          QToolTip::showText(help->globalPos(), pl("reorderHint"), body_.list);
        else QToolTip::hideText();
        return true;
      }
    }
  }
  if (watched == body_.list && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const QModelIndex current = body_.list->currentIndex();
    if (!current.isValid()) return false;
    const PlaylistDetailItem item = model_->items().at(current.row());
    // On macOS Qt reports Command as Control and the Control key as Meta, so either key works
    // there.
    const bool moveKey = key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    switch (key->key()) {
      case Qt::Key_Space: callbacks_.detail.toggle(item); return true;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // On an item that cannot be played the key is used up without effect.
        if (item.playable()) callbacks_.detail.playItem(item);
        return true;
      // Removes the current row only; the ticked items have their own button.
      case Qt::Key_Delete: callbacks_.detail.removeItems({item}); return true;
      case Qt::Key_Menu:
        showItemMenu(item, body_.list->viewport()->mapToGlobal(body_.list->visualRect(current).center()));
        return true;
      case Qt::Key_F10:
        if (!(key->modifiers() & Qt::ShiftModifier)) return false;
        showItemMenu(item, body_.list->viewport()->mapToGlobal(body_.list->visualRect(current).center()));
        return true;
      case Qt::Key_Up:
      case Qt::Key_Down: {
        // Plain Up and Down stay with the list, which moves the current row.
        if (!moveKey) return false;
        // The keyboard's way to drag: Control with Up or Down moves the row by one.
        const int to = current.row() + (key->key() == Qt::Key_Up ? -1 : 1);
        // `to` is the final index, the same meaning dropMimeData() gives its signal: row 2 moved
        // down asks for 3. At either end, or when moving is not allowed, the key is used up and
        // nothing happens.
        if (reorderAllowed_ && to >= 0 && to < model_->rowCount()) callbacks_.detail.reorder(current.row(), to);
        return true;
      }
      case Qt::Key_Escape: callbacks_.detail.clearSelection(); return true;
      default: return false;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PlaylistDetailView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

}  // namespace app::library
