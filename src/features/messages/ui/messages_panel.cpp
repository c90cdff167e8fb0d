/*
 * Draws the messages panel and the window strip button that opens and closes it. Each change of
 * the conversation, the local lines, the update state or the ideas leads to a rebuild, which turns
 * the present state into a flat list of rows and hands it to the timeline model. The model reports
 * appended rows as an insertion and other differences as a reset. A delegate then measures and
 * paints the rows as laid-out text, while rows that need a button get a real widget placed over
 * them. Measuring, painting and mouse hits compute the same geometry from the same constants, so
 * these must change together.
 */
#include "features/messages/ui/messages_panel.h"

#include "core/l10n/bidi.h"
#include "core/support/support_local_store.h"
#include "core/update/app_update_notifier.h"
#include "core/utils/detached_task.h"
#include "core/utils/formatters.h"
#include "features/incidents/public/domain/incident_rules.h"
#include "features/messages/ui/messages_composer.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/after_frame.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QHash>
#include <QtCore/QPersistentModelIndex>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app::messages {

namespace {

using L = l10n::AppLocalizations;
using RowKind = MessagesTimelineModel::RowKind;

// These four distances enter the measured heights as well as the painting and the hit testing. The
// row gap is part of a row's height: it is added at the end of measuring and cut off the bottom
// again before painting.
constexpr int kPanelPadding = 12;
constexpr int kPanelBubblePadding = 10;
constexpr int kPanelRowGap = 10;
constexpr int kPanelMetaGap = 3;

// The font scaled by `factor`, whether it is sized in points or in pixels.
QFont messagesPanelScaled(QFont font, qreal factor) {
  // A font sized in pixels reports a point size of -1, so the first test falls through to the
  // pixel branch. There 13 px scaled by 0.85 gives 11.05 and is rounded to 11, with 1 as the
  // lowest size. A font with neither size is returned unchanged.
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * factor);
  else if (font.pixelSize() > 0) font.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * factor))));
  return font;
}

QFont messagesPanelSmall(const QFont& font) { return messagesPanelScaled(font, 0.85); }

QColor messagesPanelAlpha(QRgb rgb, qreal alpha) {
  // The alpha given here replaces the one stored in the colour value.
  QColor colour = QColor::fromRgba(rgb);
  colour.setAlphaF(alpha);
  return colour;
}

// A finished layout with its measured size: the width is that of the widest line's own text, not
// the width it was laid out in, which lets a bubble shrink to its words.
struct MessagesPanelText {
  std::shared_ptr<QTextLayout> layout;
  qreal width = 0;
  qreal height = 0;
};

// Plain text in lines of `width`; a line feed starts a new line.
MessagesPanelText messagesPanelLayOut(QString text, const QFont& font, qreal width, Qt::Alignment alignment) {
  // The pair is replaced before the lone carriage return; the other way round one Windows line end
  // would become two line breaks.
  text.replace(QLatin1String("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // QTextLayout breaks a line at the line separator character, not at a line feed. The swap is one
  // character for one, so positions stay the same, and selectedText turns the separators back into
  // line feeds.
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  MessagesPanelText result;
  result.layout = std::make_shared<QTextLayout>(text, font);
  QTextOption option(alignment);
  // A word longer than the line, such as a long link, is broken inside the word instead of running
  // out of the row.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTextDirection(Qt::LayoutDirectionAuto);
  result.layout->setTextOption(option);
  qreal y = 0;
  result.layout->beginLayout();
  // Lines are stacked by hand, since QTextLayout leaves their placing to the caller. Two lines of
  // 16 go to y 0 and 16, and the height becomes 32. The loop ends when createLine has no more text
  // to place.
  for (QTextLine line = result.layout->createLine(); line.isValid(); line = result.layout->createLine()) {
    // The width can fall to zero or below in a very narrow view, so a line gets at least one unit.
    line.setLineWidth(std::max<qreal>(width, 1));
    line.setPosition(QPointF(0, y));
    result.width = std::max(result.width, line.naturalTextWidth());
    y += line.height();
  }
  result.layout->endLayout();
  result.height = y;
  return result;
}

// One row's texts with their fonts and colours, top to bottom.
struct MessagesPanelPiece {
  QString text;
  QFont font;
  QRgb colour;
  Qt::Alignment alignment = Qt::AlignLeading;
  // Applied to a copy of the font when the piece is drawn, not when it is measured.
  bool underline = false;
};

// Turns a row into the texts to draw, and is the common source for measuring, painting and hit
// testing, so the three agree on what a row holds. Colours and translated texts are read anew at
// each call.
QList<MessagesPanelPiece> messagesPanelPieces(const QModelIndex& index, const QFont& base) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const auto kind = RowKind(index.data(MessagesTimelineModel::kKindRole).toInt());
  // The cast needs the index to come straight from the timeline model; a proxy model between it
  // and the view would break this and the other places that do the same.
  const auto* model = static_cast<const MessagesTimelineModel*>(index.model());
  const MessagesTimelineModel::Row& row = model->rows().at(index.row());
  QFont bold = base;
  bold.setBold(true);
  const QFont small = messagesPanelSmall(base);
  switch (kind) {
    case RowKind::empty:
      return {{L::messagesEmpty(), base, roles.textMuted, Qt::AlignHCenter}};
    case RowKind::system:
      return {{row.line.text, small, roles.textMuted, Qt::AlignHCenter}};
    case RowKind::ideasTitle:
      return {{L::messagesIdeasTitle(), bold, roles.text}};
    case RowKind::idea: {
      // The first two lines are the idea's words and its progress, and value() yields an empty
      // text if one is absent. Lines from the third on are optional and drawn small.
      QList<MessagesPanelPiece> pieces{{row.ideaLines.value(0), base, roles.text}, {row.ideaLines.value(1), bold, roles.text}};
      for (int i = 2; i < row.ideaLines.size(); ++i) pieces.append({row.ideaLines[i], small, roles.textMuted});
      return pieces;
    }
    case RowKind::linked: {
      QList<MessagesPanelPiece> pieces{{L::messagesLinked(row.line.text), base, roles.text},
                                       {L::messagesWhyLinked(), small, roles.accent, Qt::AlignLeading, true}};
      if (model->expanded(index.row())) {
        // Any reason other than "card" gets the explanation for a recent failure.
        pieces.append({row.line.linkReason == QLatin1String("card") ? L::messagesLinkCard() : L::messagesLinkRecent(), small,
                       roles.textMuted});
      }
      return pieces;
    }
    case RowKind::bubble: {
      QList<MessagesPanelPiece> pieces;
      // The card line goes before the words: bubbleGeometry takes the last piece as the message's
      // own text, so a piece added after the words would become the selectable one.
      if (row.line.cardSite) pieces.append({L::messagesChipCard(*row.line.cardSite), small, roles.textSecondary});
      if (!row.line.text.isEmpty()) pieces.append({row.line.text, base, roles.text});
      return pieces;
    }
    case RowKind::loadFailed:
      // This row is covered by a widget with a retry button, so there is nothing to draw and the
      // empty list below is returned.
      break;
  }
  return {};
}

// Paints the rows the panel draws itself; rows with controls carry a widget of their own.
// Enter, Return or Space on the timeline's current row toggles a linked line's explanation, as a
// click does.
class MessagesLinkedKeyToggle final : public QObject {
 public:
  // Being a child of the list, the filter is destroyed together with it and needs no other owner.
  MessagesLinkedKeyToggle(QListView* list, MessagesTimelineModel* model) : QObject(list), list_(list), model_(model) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != list_ || event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space) return false;
    const QModelIndex current = list_->currentIndex();
    // On other kinds of row the key is passed on, so the list keeps its usual handling of it.
    if (!current.isValid() || RowKind(current.data(MessagesTimelineModel::kKindRole).toInt()) != RowKind::linked) return false;
    model_->toggleExpanded(current.row());
    // Reports the key as used, so the list does not act on it as well.
    return true;
  }

 private:
  QListView* list_;
  MessagesTimelineModel* model_;
};

// Where a bubble's words are drawn: the bubble, and each piece's text laid out as painted, with
// its top-left corner in the view's coordinates.
struct MessagesBubbleGeometry {
  QRectF box;
  QList<MessagesPanelPiece> pieces;
  QList<MessagesPanelText> texts;
  QList<QPointF> origins;
  // The piece that holds the message's own words; -1 when it has none.
  int message = -1;
};

// A selection in one message's words, as positions in its laid-out text.
struct MessagesTextSelection {
  // A persistent index follows its row when others are inserted and turns invalid after a model
  // reset, which is how a selection notices that its row is gone.
  QPersistentModelIndex row;
  // A copy of the words as they were when selected. dropStaleSelection compares it with the
  // present text, and copying reads from it without a new layout.
  QString text;
  // The anchor stays where the press was and the cursor follows the mouse, so the anchor may be
  // the larger of the two. Users of the pair sort it first.
  int anchor = 0;
  int cursor = 0;
  bool dragging = false;
  bool empty() const { return !row.isValid() || anchor == cursor; }
};

}  // namespace

// Paints the rows and lets the words of a message be selected with the mouse (a drag, or a double
// click for a word) and copied with the copy shortcut, as in a label with selectable text.
class MessagesTimelineDelegate final : public QStyledItemDelegate {
 public:
  // The view must already have its model: the signals are connected once, here, and a model set
  // later would not clear the measured heights or the selection.
  explicit MessagesTimelineDelegate(QListView* view) : QStyledItemDelegate(view), view_(view) {
    // A row's text only changes through a reset: every other layout (an appended message, a
    // toggled explanation) reuses the heights already measured.
    if (view->model()) {
      connect(view->model(), &QAbstractItemModel::modelReset, this, [this] {
        // The cache is keyed by row number and not by text, so after a reset an old entry could
        // give a row the height of another message.
        sizes_.clear();
        selection_ = {};
      });
      // A selection lasts only while its message keeps its words.
      connect(view->model(), &QAbstractItemModel::dataChanged, this, [this] { dropStaleSelection(); });
      connect(view->model(), &QAbstractItemModel::rowsRemoved, this, [this] { dropStaleSelection(); });
    }
    viewport_ = view->viewport();
    // Two filters are needed because mouse events arrive at the viewport, while key presses arrive
    // at the view itself.
    viewport_->installEventFilter(this);
    // Without tracking, moves arrive only while a button is held, and the cursor could not change
    // to the text shape on hover.
    viewport_->setMouseTracking(true);
    view->installEventFilter(this);
  }

  QString selectedText() const {
    if (selection_.empty()) return {};
    // Dragging backwards leaves the anchor behind the cursor: anchor 9 and cursor 4 become from 4
    // to 9, which is five characters.
    const auto [from, to] = std::minmax(selection_.anchor, selection_.cursor);
    QString text = selection_.text.mid(from, to - from);
    return text.replace(QChar::LineSeparator, QLatin1Char('\n'));
  }

  // The message's words of that row in the view's coordinates; empty when it shows none.
  QRect messageTextRect(const QModelIndex& index) const {
    const std::optional<MessagesBubbleGeometry> shape = geometryAt(index);
    if (!shape || shape->message < 0) return {};
    const MessagesPanelText& text = shape->texts.at(shape->message);
    // Rounds outwards to whole pixels, so the rectangle covers the text in full.
    return QRectF(shape->origins.at(shape->message), QSizeF(text.width, text.height)).toAlignedRect();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Compared by address alone: the view may be part way through its destruction.
    if (watched == viewport_) {
      switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
          return pressed(static_cast<QMouseEvent*>(event), event->type() == QEvent::MouseButtonDblClick);
        case QEvent::MouseMove:
          return moved(static_cast<QMouseEvent*>(event));
        case QEvent::MouseButtonRelease:
          // A release that ends no drag is left to the view, which needs it to recognise a click
          // on a linked line.
          if (!selection_.dragging) return false;
          // Only the dragging ends; the selection itself remains for the copy shortcut.
          selection_.dragging = false;
          return true;
        default:
          return false;
      }
    }
    if (watched == view_ && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
      // With nothing selected the shortcut is passed on and the clipboard keeps what it has.
      if (selection_.empty()) return false;
      QGuiApplication::clipboard()->setText(selectedText());
      return true;
    }
    return QStyledItemDelegate::eventFilter(watched, event);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // A row with its own widget shows that widget, and painting beneath it would let the text
    // appear twice.
    if (view_->indexWidget(index) != nullptr) return;
    const auto kind = RowKind(index.data(MessagesTimelineModel::kKindRole).toInt());
    const theme::AppSemanticColors roles = theme::AppColors::roles();
    // Takes off the side padding and the gap below the row. geometryAt repeats this adjustment,
    // and a difference between them would shift the selectable area away from the painted words.
    const QRect row = option.rect.adjusted(kPanelPadding, 0, -kPanelPadding, -kPanelRowGap);
    const QList<MessagesPanelPiece> pieces = messagesPanelPieces(index, option.font);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (kind == RowKind::bubble) {
      paintBubble(painter, option, index, row, pieces);
    } else if (kind == RowKind::linked) {
      const qreal inner = row.width() - 2 * kPanelBubblePadding;
      qreal height = 0;
      // The frame needs the total height before the pieces are drawn, because it is painted first
      // and they go on top of it.
      for (const MessagesPanelPiece& piece : pieces) height += messagesPanelLayOut(piece.text, piece.font, inner, piece.alignment).height;
      const QRectF box(row.left(), row.top(), row.width(), height + 2 * kPanelBubblePadding);
      painter->setBrush(Qt::NoBrush);
      // The keyboard's line (Enter or Space toggles it) has the accent's ring.
      const bool focused = (option.state & QStyle::State_HasFocus) && view_->hasFocus();
      // The rectangle is moved inwards by half the pen's width, 1 for the ring of 2 and 0.5 for
      // the thin border, so that the stroke stays inside the box and lands on whole pixels.
      painter->setPen(focused ? QPen(QColor::fromRgba(roles.accent), 2) : QPen(QColor::fromRgba(roles.border), 1));
      painter->drawRoundedRect(focused ? box.adjusted(1, 1, -1, -1) : box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
      paintPieces(painter, pieces, box.topLeft() + QPointF(kPanelBubblePadding, kPanelBubblePadding), inner);
    } else {
      paintPieces(painter, pieces, row.topLeft(), row.width());
    }
    painter->restore();
  }

  // Gives a row's height at the viewport's present width. Rows with a widget are asked directly
  // each time, while painted rows are laid out once and then served from the cache.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int width = std::max(80, view_->viewport()->width());
    if (QWidget* widget = view_->indexWidget(index)) {
      // A wrapped label makes the height depend on the width, so the plain size hint is used only
      // for a widget without that dependence.
      const int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
      return {width, height + kPanelRowGap};
    }
    // The key holds what can change a height between two resets. Row 3 at width 300, not expanded,
    // starts with "3|300|0". Anything new that affects the height has to be added here, or old
    // sizes would be returned.
    const QString key = QString::number(index.row()) + QLatin1Char('|') + QString::number(width) + QLatin1Char('|') +
                        (index.data(MessagesTimelineModel::kExpandedRole).toBool() ? QLatin1Char('1') : QLatin1Char('0')) +
                        option.font.key();
    if (const auto known = sizes_.constFind(key); known != sizes_.constEnd()) return *known;
    const QSize measured = measure(option, index, width);
    sizes_.insert(key, measured);
    return measured;
  }

 private:
  // Must arrive at the same line breaks as the painting, or texts would be cut off or leave holes.
  QSize measure(const QStyleOptionViewItem& option, const QModelIndex& index, int width) const {
    const auto kind = RowKind(index.data(MessagesTimelineModel::kKindRole).toInt());
    const qreal inner = width - 2 * kPanelPadding - (kind == RowKind::system || kind == RowKind::empty || kind == RowKind::ideasTitle || kind == RowKind::idea
                                                         ? 0
                                                         : 2 * kPanelBubblePadding);
    qreal height = 0;
    const QList<MessagesPanelPiece> pieces = messagesPanelPieces(index, option.font);
    for (const MessagesPanelPiece& piece : pieces) height += messagesPanelLayOut(piece.text, piece.font, bubbleWidth(inner, kind), piece.alignment).height;
    // A bubble also has the small line with its details above it, the gap after that line and the
    // padding within. Text of 32 with a small line of 13 gives 32 + 13 + 3 + 20 = 68, and the row
    // gap makes it 78.
    if (kind == RowKind::bubble) height += QFontMetrics(messagesPanelSmall(option.font)).height() + kPanelMetaGap + 2 * kPanelBubblePadding;
    if (kind == RowKind::linked) height += 2 * kPanelBubblePadding;
    return {width, int(std::ceil(height)) + kPanelRowGap};
  }

  // A bubble's text may take up 85 percent of the inner width: 256 becomes 217.6. Both measuring
  // and bubbleGeometry go through here, so their lines break alike.
  static qreal bubbleWidth(qreal inner, RowKind kind) { return kind == RowKind::bubble ? inner * 0.85 : inner; }

  // Draws the pieces under each other from `at`, which is a copy moved down by each text's height.
  // The width must be the one used for measuring.
  static void paintPieces(QPainter* painter, const QList<MessagesPanelPiece>& pieces, QPointF at, qreal width) {
    for (const MessagesPanelPiece& piece : pieces) {
      QFont font = piece.font;
      font.setUnderline(piece.underline);
      const MessagesPanelText text = messagesPanelLayOut(piece.text, font, width, piece.alignment);
      painter->setPen(QColor::fromRgba(piece.colour));
      text.layout->draw(painter, at);
      at.ry() += text.height;
    }
  }

  // The bubble of a message row as `paintBubble` draws it, from the row's rectangle.
  static MessagesBubbleGeometry bubbleGeometry(const QStyleOptionViewItem& option, const QModelIndex& index, const QRect& row,
                                               QList<MessagesPanelPiece> pieces) {
    MessagesBubbleGeometry shape;
    shape.pieces = std::move(pieces);
    const auto* model = static_cast<const MessagesTimelineModel*>(index.model());
    const TimelineRow& line = model->rows().at(index.row()).line;
    const bool own = line.author == support::MessageAuthor::you;
    const bool rtl = option.direction == Qt::RightToLeft;
    const qreal inner = bubbleWidth(row.width() - 2 * kPanelBubblePadding, RowKind::bubble);
    qreal textWidth = 0;
    qreal textHeight = 0;
    for (const MessagesPanelPiece& piece : shape.pieces) {
      // This first layout, at the largest width allowed, only finds how wide and high the words
      // are; the ones that get drawn are laid out below at the width found.
      const MessagesPanelText text = messagesPanelLayOut(piece.text, piece.font, inner, piece.alignment);
      textWidth = std::max(textWidth, text.width);
      textHeight += text.height;
    }
    const QFontMetrics smallMetrics(messagesPanelSmall(option.font));
    // The user's own words at the end side, everyone else's at the start side.
    const bool atRight = own != rtl;
    const qreal boxWidth = std::ceil(textWidth + 2 * kPanelBubblePadding);
    // The box starts below the line with the details. QRect::right() is the last pixel inside,
    // hence the added 1: a row from 12 with width 276 has right() 287, and a box of 100 then runs
    // from 188 to 288.
    shape.box = QRectF(atRight ? row.right() - boxWidth + 1 : row.left(), row.top() + smallMetrics.height() + kPanelMetaGap, boxWidth,
                       textHeight + 2 * kPanelBubblePadding);
    QPointF at = shape.box.topLeft() + QPointF(kPanelBubblePadding, kPanelBubblePadding);
    for (const MessagesPanelPiece& piece : shape.pieces) {
      QFont font = piece.font;
      font.setUnderline(piece.underline);
      // Laid out again at the width of the widest line, so that alignment works within the bubble
      // and not within the whole row. The extra 1 keeps rounding from wrapping a line that fitted
      // before.
      shape.texts.append(messagesPanelLayOut(piece.text, font, textWidth + 1, piece.alignment));
      shape.origins.append(at);
      at.ry() += shape.texts.last().height;
    }
    // The message's words come last; a bubble of a card alone has none.
    if (!line.text.isEmpty() && !shape.pieces.isEmpty()) shape.message = int(shape.pieces.size()) - 1;
    return shape;
  }

  // Draws the details line, the box and the pieces. It takes the positions from bubbleGeometry,
  // which the mouse handling uses too, so a selection is marked exactly where it was made.
  void paintBubble(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index, const QRect& row,
                   const QList<MessagesPanelPiece>& pieces) const {
    const theme::AppSemanticColors roles = theme::AppColors::roles();
    const bool dark = theme::Appearance::current().brightness == theme::Brightness::dark;
    const auto* model = static_cast<const MessagesTimelineModel*>(index.model());
    const TimelineRow& line = model->rows().at(index.row()).line;
    const bool own = line.author == support::MessageAuthor::you;
    const bool rtl = option.direction == Qt::RightToLeft;
    const MessagesBubbleGeometry shape = bubbleGeometry(option, index, row, pieces);
    const QFont small = messagesPanelSmall(option.font);
    const QFontMetrics smallMetrics(small);
    // The details may be wider than the bubble below them, but are shortened with an ellipsis at
    // the full row width.
    const QString meta = smallMetrics.elidedText(line.meta, Qt::ElideRight, row.width());
    const bool atRight = own != rtl;
    const int metaWidth = smallMetrics.horizontalAdvance(meta) + 1;
    painter->setFont(small);
    painter->setPen(QColor::fromRgba(roles.textMuted));
    painter->drawText(QRect(atRight ? row.right() - metaWidth : row.left(), row.top(), metaWidth, smallMetrics.height()),
                      Qt::AlignVCenter | Qt::TextSingleLine, meta);
    if (own) {
      painter->setBrush(messagesPanelAlpha(roles.brand, 0.22));
      painter->setPen(QPen(messagesPanelAlpha(roles.brandAccent, 0.28), 1));
    } else {
      painter->setBrush(QColor::fromRgba(dark ? roles.surface2 : roles.surface1));
      painter->setPen(QPen(QColor::fromRgba(roles.border), 1));
    }
    painter->drawRoundedRect(shape.box.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    // The selection belongs to a single row, so other bubbles are drawn without marks.
    const bool selected = !selection_.empty() && selection_.row == index;
    for (int i = 0; i < shape.pieces.size(); ++i) {
      painter->setPen(QColor::fromRgba(shape.pieces.at(i).colour));
      QList<QTextLayout::FormatRange> marks;
      if (selected && i == shape.message) {
        const auto [from, to] = std::minmax(selection_.anchor, selection_.cursor);
        QTextLayout::FormatRange mark;
        mark.start = from;
        mark.length = to - from;
        // The active colours are asked for by name, so the marked words look the same when the
        // window or the view has lost the focus.
        mark.format.setBackground(option.palette.brush(QPalette::Active, QPalette::Highlight));
        mark.format.setForeground(option.palette.brush(QPalette::Active, QPalette::HighlightedText));
        marks.append(mark);
      }
      shape.texts.at(i).layout->draw(painter, shape.origins.at(i), marks);
    }
  }

  // The row's bubble in the view's coordinates, as painted now; none for rows without one.
  std::optional<MessagesBubbleGeometry> geometryAt(const QModelIndex& index) const {
    if (!index.isValid() || RowKind(index.data(MessagesTimelineModel::kKindRole).toInt()) != RowKind::bubble) return std::nullopt;
    QStyleOptionViewItem option;
    option.initFrom(view_);
    option.font = view_->font();
    option.direction = view_->layoutDirection();
    const QRect row = view_->visualRect(index).adjusted(kPanelPadding, 0, -kPanelPadding, -kPanelRowGap);
    return bubbleGeometry(option, index, row, messagesPanelPieces(index, option.font));
  }

  // The text position under `point` in the message's words of that row; with `clamp`, the nearest
  // one also outside them.
  std::optional<int> positionAt(const QModelIndex& index, QPointF point, bool clamp) const {
    const std::optional<MessagesBubbleGeometry> shape = geometryAt(index);
    if (!shape || shape->message < 0) return std::nullopt;
    const MessagesPanelText& text = shape->texts.at(shape->message);
    const QPointF local = point - shape->origins.at(shape->message);
    // Without clamping, a point beside or below the words counts as a miss, even inside the
    // bubble's padding. The width of at least 1 keeps the area from being empty for a text of no
    // width.
    if (!clamp && !QRectF(QPointF(0, 0), QSizeF(std::max(text.width, 1.0), text.height)).contains(local)) return std::nullopt;
    QTextLayout& layout = *text.layout;
    if (layout.lineCount() == 0) return 0;
    // From here on a point outside the words can come only from a drag: above them it selects up
    // to the start.
    if (local.y() < 0) return 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
      const QTextLine line = layout.lineAt(i);
      // The first line whose lower edge is below the point is the one hit, and xToCursor picks the
      // nearest position in it, also for a point left or right of its text.
      if (local.y() < line.y() + line.height()) return line.xToCursor(local.x());
    }
    // Below the last line the position is the end of the text.
    return int(layout.text().size());
  }

  // Starts a selection in the words under the mouse. True keeps the press from the view; false
  // lets the view handle it, as for linked lines.
  bool pressed(QMouseEvent* event, bool doubleClick) {
    if (event->button() != Qt::LeftButton) return false;
    const QModelIndex index = view_->indexAt(event->position().toPoint());
    const std::optional<int> at = positionAt(index, event->position(), false);
    if (!at) {
      // Asks for a repaint before the selection is cleared because the test needs the old value.
      // The painting itself comes later and already sees the cleared one.
      if (!selection_.empty()) viewport_->update();
      selection_ = {};
      return false;
    }
    const std::optional<MessagesBubbleGeometry> shape = geometryAt(index);
    selection_.row = index;
    // Positions count in the laid-out text with its line separators, so that text is stored and
    // not the message as the model holds it.
    selection_.text = shape->texts.at(shape->message).layout->text();
    selection_.anchor = *at;
    selection_.cursor = *at;
    // A double click has chosen its word already; leaving the drag off keeps a small move of the
    // mouse from changing it.
    selection_.dragging = !doubleClick;
    if (doubleClick) {
      const QString& words = selection_.text;
      // Widens in both directions over letters and digits. In "see item42." a double click at
      // position 6 gives 4 to 10, which is "item42". Between two other characters both ends stay
      // equal and the selection is empty.
      int from = *at;
      int to = *at;
      while (from > 0 && words.at(from - 1).isLetterOrNumber()) --from;
      while (to < words.size() && words.at(to).isLetterOrNumber()) ++to;
      selection_.anchor = from;
      selection_.cursor = to;
    }
    // The copy shortcut is caught on the view, so the view needs the focus for it to work right
    // after the mouse was used.
    view_->setFocus(Qt::MouseFocusReason);
    viewport_->update();
    return true;
  }

  bool moved(QMouseEvent* event) {
    if (!selection_.dragging) {
      // The text cursor over words that can be selected.
      const QModelIndex index = view_->indexAt(event->position().toPoint());
      if (positionAt(index, event->position(), false)) viewport_->setCursor(Qt::IBeamCursor);
      else viewport_->unsetCursor();
      // The move is passed on, so the view's own hover handling continues.
      return false;
    }
    // The row can disappear in the middle of a drag when the model is reset.
    if (!selection_.row.isValid()) {
      selection_ = {};
      return false;
    }
    // Clamped to the row where the drag began, so a selection does not spread to a neighbouring
    // message. Moves that stay at the same position cause no repaint.
    if (const std::optional<int> at = positionAt(selection_.row, event->position(), true); at && *at != selection_.cursor) {
      selection_.cursor = *at;
      viewport_->update();
    }
    return true;
  }

  void dropStaleSelection() {
    if (!selection_.row.isValid()) {
      selection_ = {};
      return;
    }
    const std::optional<MessagesBubbleGeometry> shape = geometryAt(selection_.row);
    // Compares the words themselves, so a change elsewhere, such as a toggled explanation, leaves
    // the selection alone.
    if (!shape || shape->message < 0 || shape->texts.at(shape->message).layout->text() != selection_.text) selection_ = {};
  }

  // The view is also the delegate's parent, so these plain pointers carry no ownership.
  QListView* view_;
  QWidget* viewport_ = nullptr;
  // Measured heights by row, width, expansion and font.
  mutable QHash<QString, QSize> sizes_;
  MessagesTextSelection selection_;
};

namespace {

// A row with a text and a button under it.
QWidget* messagesPanelRowWidget(const QString& text, QRgb colour, const QString& buttonText, const QString& buttonName,
                                std::function<void()> pressed) {
  // Created without a parent; setIndexWidget hands it to the view, which deletes it when the row
  // goes away.
  auto* widget = new QWidget;
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(kPanelPadding, 0, kPanelPadding, 0);
  layout->setSpacing(2);
  auto* label = new QLabel(text, widget);
  // Any markup in the text is shown as typed and not interpreted.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(colour));
  label->setPalette(palette);
  layout->addWidget(label);
  auto* button = new QPushButton(buttonText, widget);
  button->setObjectName(buttonName);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  // With the widget as context the connection ends when the row's widget is deleted.
  QObject::connect(button, &QPushButton::clicked, widget, std::move(pressed));
  layout->addWidget(button, 0, Qt::AlignHCenter);
  return widget;
}

}  // namespace

// ---- the model ----

void MessagesTimelineModel::setRows(QList<Row> rows) {
  // Counts the equal rows at the front, which decides between three cases. From A, B to A, B, C it
  // is 2, and just row 2 is inserted. From A, B to A, X, C it is 1, and the model is reset. Equal
  // lists end without any signal.
  int same = 0;
  while (same < rows_.size() && same < rows.size() && rows_[same] == rows[same]) ++same;
  if (same == rows_.size() && rows.size() > rows_.size()) {
    // An insertion keeps the widgets, the measured heights and the text selection of the rows
    // already there; a reset would lose them each time a message arrives.
    beginInsertRows({}, int(rows_.size()), int(rows.size()) - 1);
    // There is one flag for each row. The loop counts from the old number of rows, so it has to
    // run before the new list is moved in.
    for (qsizetype i = rows_.size(); i < rows.size(); ++i) expanded_.append(false);
    rows_ = std::move(rows);
    endInsertRows();
    return;
  }
  // Rebuilds are frequent and often change nothing; returning here spares the view a reset.
  if (same == rows_.size() && same == rows.size()) return;
  beginResetModel();
  // The explanations shown stay shown for the rows in front that did not change.
  expanded_ = expanded_.mid(0, same);
  while (expanded_.size() < rows.size()) expanded_.append(false);
  rows_ = std::move(rows);
  endResetModel();
}

// Clicks on any row arrive here, so rows of other kinds and numbers out of range are ignored
// instead of being checked by the callers.
void MessagesTimelineModel::toggleExpanded(int row) {
  if (row < 0 || row >= rows_.size() || rows_[row].kind != RowKind::linked) return;
  expanded_[row] = !expanded_[row];
  // Makes the view repaint the row, and the delegate check whether its selection still fits.
  Q_EMIT dataChanged(index(row), index(row));
  // The row's height changed with it.
  Q_EMIT layoutChanged();
}

bool MessagesTimelineModel::expanded(int row) const { return row >= 0 && row < expanded_.size() && expanded_[row]; }

// A flat list: rows have no children, so a valid parent has none to count.
int MessagesTimelineModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant MessagesTimelineModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const Row& row = rows_[index.row()];
  switch (role) {
    // Handed out as an int, and cast back to the kind by the delegate and the key filter.
    case kKindRole:
      return int(row.kind);
    case kExpandedRole:
      return expanded(index.row());
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      // These texts are for assistive technology and similar readers; the delegate paints from the
      // rows themselves.
      if (row.kind == RowKind::idea) return row.ideaLines.join(QLatin1Char('\n'));
      if (row.kind == RowKind::bubble) return row.line.meta + QLatin1Char('\n') + row.line.text;
      return row.line.text;
    default:
      return {};
  }
}

// ---- the panel ----

MessagesPanel::MessagesPanel(MessagesPanelDependencies dependencies, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)) {
  setObjectName(QStringLiteral("messages_panel"));
  // The functions that may be absent get defaults here, before the composer below takes over the
  // label function.
  if (!deps_.siteLabel) deps_.siteLabel = [](const QString& site) { return incidents::siteLabel(site); };
  if (!deps_.supportWindow) {
    deps_.supportWindow = [](const backend::IncidentFeedDto& feed) {
      // The hours arrive in UTC and are moved by the system's present offset, so the window shown
      // follows a change to or from summer time.
      return incidents::localSupportWindow(feed.supportHoursUtc, QDateTime::currentDateTime().offsetFromUtc());
    };
  }
  // Without a conversation provider there is no ideas list, and each later use of it checks for
  // that.
  if (deps_.hasConversation) ideas_ = std::make_unique<MyIdeasProvider>(deps_.ideas, *deps_.hasConversation);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QWidget(this);
  auto* headerLayout = new QHBoxLayout(header);
  headerLayout->setContentsMargins(kPanelPadding, 10, 6, 10);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  title_ = new QLabel(header);
  title_->setObjectName(QStringLiteral("messages_title"));
  title_->setTextFormat(Qt::PlainText);
  QFont titleFont = messagesPanelScaled(title_->font(), 1.15);
  titleFont.setBold(true);
  title_->setFont(titleFont);
  subtitle_ = new QLabel(header);
  subtitle_->setObjectName(QStringLiteral("messages_subtitle"));
  subtitle_->setTextFormat(Qt::PlainText);
  subtitle_->setWordWrap(true);
  subtitle_->setFont(messagesPanelSmall(subtitle_->font()));
  titles->addWidget(title_);
  titles->addWidget(subtitle_);
  headerLayout->addLayout(titles, 1);
  close_ = new QToolButton(header);
  close_->setObjectName(QStringLiteral("messages_close"));
  close_->setAutoRaise(true);
  close_->setText(QStringLiteral("✕"));
  connect(close_, &QToolButton::clicked, this, [this] {
    if (deps_.panel) deps_.panel->close();
  });
  headerLayout->addWidget(close_, 0, Qt::AlignTop);
  layout->addWidget(header);

  auto divider = [this] {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    return line;
  };
  layout->addWidget(divider());

  body_ = new QStackedWidget(this);
  auto* progressPage = new QWidget(body_);
  auto* progressLayout = new QVBoxLayout(progressPage);
  progressLayout->addStretch();
  progressLayout->addWidget(new controls::ProgressRing(controls::ProgressRing::Look{}, progressPage), 0, Qt::AlignHCenter);
  progressLayout->addStretch();
  // The pages are chosen by number: 0 is the progress ring and 1, added below, the timeline.
  // rebuild and showsProgress depend on this order.
  body_->addWidget(progressPage);
  list_ = new QListView(body_);
  list_->setObjectName(QStringLiteral("messages_timeline"));
  // Set before the delegate is made, whose constructor connects to the model it finds on the view.
  list_->setModel(&model_);
  delegate_ = new MessagesTimelineDelegate(list_);
  list_->setItemDelegate(delegate_);
  list_->setFrameShape(QFrame::NoFrame);
  // Whole rows are not selectable, as the delegate keeps its own selection of words. The current
  // row still exists and serves the keyboard toggle.
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Heights depend on the width, so the rows must be laid out again when the view is resized.
  list_->setResizeMode(QListView::Adjust);
  list_->setUniformItemSizes(false);
  list_->viewport()->setAutoFillBackground(false);
  connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { model_.toggleExpanded(index.row()); });
  // Qt asks the filter installed last first, so this one sees a key before the delegate's filter
  // does.
  list_->installEventFilter(new MessagesLinkedKeyToggle(list_, &model_));
  body_->addWidget(list_);
  layout->addWidget(body_, 1);

  if (deps_.composer) {
    layout->addWidget(divider());
    // A copy is filled in, so the panel's own dependencies stay as they were given.
    MessagesComposerDependencies composer = *deps_.composer;
    if (!composer.siteLabel) composer.siteLabel = deps_.siteLabel;
    // Replaces whatever was passed in, because the ideas list belongs to the panel.
    composer.invalidateIdeas = [this] {
      if (ideas_) ideas_->invalidate();
    };
    composer_ = new MessagesComposer(std::move(composer), this);
    layout->addWidget(composer_);
  }

  if (deps_.conversation) {
    connect(deps_.conversation, &ConversationNotifier::changed, this, [this] {
      rebuild();
      // Whatever arrives while the panel is shown has been read.
      if (deps_.lastRead) core::runDetached(deps_.lastRead->markRead(), QStringLiteral("[Messages]"));
    });
  }
  if (deps_.local) connect(deps_.local, &support::SupportLocalNotifier::stateChanged, this, &MessagesPanel::rebuild);
  if (deps_.updates) connect(deps_.updates.data(), &core::AppUpdateNotifier::changed, this, &MessagesPanel::rebuild);
  if (ideas_) connect(ideas_.get(), &MyIdeasProvider::changed, this, &MessagesPanel::rebuild);

  // Has to come after the widgets above exist, since it sets their texts and builds the first
  // rows.
  retranslate();
  controls::scheduleAfterNextFrame(this, [this] {
    // The work waits until a frame has been shown. A panel hidden again by then marks nothing as
    // read and fetches nothing.
    if (!isVisible()) return;
    if (deps_.lastRead) core::runDetached(deps_.lastRead->markRead(), QStringLiteral("[Messages]"));
    // The conversation is fetched only when one is known to exist.
    if (deps_.hasConversation && deps_.hasConversation->state() && deps_.conversation)
      core::runDetached(deps_.conversation->refresh(), QStringLiteral("[Messages]"));
    if (deps_.refreshFeed) deps_.refreshFeed();
  });
}

MessagesPanel::~MessagesPanel() = default;

bool MessagesPanel::showsProgress() const { return body_->currentIndex() == 0; }

QString MessagesPanel::selectedText() const { return delegate_->selectedText(); }

QRect MessagesPanel::messageTextRect(int row) const { return delegate_->messageTextRect(model_.index(row)); }

void MessagesPanel::feedChanged() {
  // The feed supplies the support hours as well as the incident ids used in the timeline, and this
  // call renews both.
  retranslate();
}

void MessagesPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void MessagesPanel::retranslate() {
  title_->setText(L::messagesTitle());
  close_->setToolTip(L::messagesClose());
  close_->setAccessibleName(L::messagesClose());
  const backend::IncidentFeedDto feed = deps_.feed ? deps_.feed() : backend::IncidentFeedDto::empty();
  // Stays in place when the feed yields no window.
  QString hours = L::messagesHoursUnknown();
  if (const std::optional<std::pair<int, int>> window = deps_.supportWindow ? deps_.supportWindow(feed) : std::nullopt) {
    const QDate today = QDate::currentDate();
    const auto at = [&today](int minutes) {
      // The window is in minutes of the day and may run past midnight: 1530 is 25 hours and 30
      // minutes, which wraps to 01:30.
      return core::Formatters::formatTime(QDateTime(today, QTime(minutes / 60 % 24, minutes % 60)));
    };
    hours = L::messagesHours(at(window->second), at(window->first));
  }
  subtitle_->setText(L::messagesAuthorTeam() + QStringLiteral(" · ") + hours);
  // Rows made earlier carry translated texts, so they are made again.
  rebuild();
}

void MessagesPanel::rebuild() {
  const ConversationValue empty;
  const ConversationValue& conversation = deps_.conversation ? deps_.conversation->state() : empty;
  const QList<support::LocalLine> lines = deps_.local ? deps_.local->state().lines : QList<support::LocalLine>{};
  const bool failed = conversation.isError();
  // A failed load does not count as empty, as it gets a row of its own that offers a retry.
  const bool isEmpty = !failed && !conversation.hasThreads() && lines.isEmpty();

  // The ring appears only while there is nothing else to show. A refresh with rows on the screen
  // leaves them visible.
  body_->setCurrentIndex(conversation.isLoading() && isEmpty ? 0 : 1);

  TimelineInputs inputs;
  // Threads are taken over only from a loaded state, while local lines appear in any state.
  if (conversation.status == ConversationValue::Status::data) inputs.threads = conversation.threads;
  inputs.lines = lines;
  const backend::IncidentFeedDto feed = deps_.feed ? deps_.feed() : backend::IncidentFeedDto::empty();
  for (const backend::IncidentDto& incident : feed.incidents) inputs.incidentIds.insert(incident.id);
  inputs.updateAvailable = deps_.updates && deps_.updates->state() && deps_.updates->state()->update_available;
  inputs.siteLabel = deps_.siteLabel;
  inputs.crashLineText = deps_.crashLineText;

  QList<MessagesTimelineModel::Row> rows;
  // Put in front of the timeline, so local lines remain visible below the failure.
  if (failed) rows.append({RowKind::loadFailed, {}, {}});
  if (isEmpty && !conversation.isLoading()) rows.append({RowKind::empty, {}, {}});
  for (TimelineRow& line : messagesTimeline(inputs)) {
    // Determined before the line is moved into its row; a kind that is neither bubble nor linked
    // is shown as a system line.
    const RowKind kind = line.kind == TimelineRow::Kind::bubble   ? RowKind::bubble
                         : line.kind == TimelineRow::Kind::linked ? RowKind::linked
                                                                  : RowKind::system;
    rows.append({kind, std::move(line), {}});
  }
  if (ideas_ && !ideas_->state().isEmpty()) {
    rows.append({RowKind::ideasTitle, {}, {}});
    for (const backend::MyIdeaDto& idea : ideas_->state()) {
      QStringList texts{QChar(0x201C) + idea.words + QChar(0x201D), ideaLadderText(idea)};
      if (idea.grouped) texts.append(L::messagesIdeaGrouped());
      // The number of people is mentioned from 10 upwards: a value of 9 adds no line. It is
      // isolated as left-to-right text, so that it keeps its place in a right-to-left sentence.
      if (idea.peopleBand >= 10) texts.append(L::messagesIdeaPeople(l10n::ltrIsolate(idea.peopleBand)));
      rows.append({RowKind::idea, {}, texts});
    }
  }
  // The widgets are attached to model indexes, so the rows must be in the model before the next
  // call places them.
  model_.setRows(std::move(rows));
  placeRowWidgets();
}

// Gives a button to the rows that need one: the failed load and the system lines tied to an
// update.
void MessagesPanel::placeRowWidgets() {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  for (int i = 0; i < model_.rowCount(); ++i) {
    const MessagesTimelineModel::Row& row = model_.rows().at(i);
    const QModelIndex index = model_.index(i);
    // After an insertion the earlier rows still have their widgets; after a reset they are gone
    // and are made anew.
    if (list_->indexWidget(index) != nullptr) continue;
    if (row.kind == RowKind::loadFailed) {
      list_->setIndexWidget(index, messagesPanelRowWidget(L::messagesLoadFailed(), roles.error, L::commonRetry(),
                                                          QStringLiteral("messages_retry"), [this] {
                                                            if (deps_.conversation)
                                                              core::runDetached(deps_.conversation->refresh(), QStringLiteral("[Messages]"));
                                                          }));
    } else if (row.kind == RowKind::system && !row.line.updateLineId.isEmpty()) {
      list_->setIndexWidget(index, messagesPanelRowWidget(row.line.text, roles.textMuted, L::settingsUpdate(),
                                                          QStringLiteral("messages_line_update_") + row.line.updateLineId, [this] {
                                                            // The window is looked up at the click, so it is the
                                                            // one the panel is in at that moment.
                                                            if (deps_.showUpdate) deps_.showUpdate(window());
                                                          }));
    }
  }
  // The rows were first measured without their widgets, whose heights sizeHint can use only now.
  list_->doItemsLayout();
}

// ---- the strip button ----

MessagesStripButton::MessagesStripButton(MessagesEnabledProvider& enabled, MessagesPanelNotifier& panel,
                                         MessagesUnreadProvider& unread, QWidget* parent)
    : QPushButton(parent), enabled_(enabled), panel_(panel), unread_(unread) {
  // The three references are kept for the button's whole life, so their objects must outlive it.
  setObjectName(QStringLiteral("window_strip_messages"));
  setFlat(true);
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 0, 8, 0);
  layout->setSpacing(6);
  icon_ = new QLabel(this);
  // The labels lie on top of the button; they let the mouse through so that a click anywhere
  // reaches it.
  icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
  label_ = new QLabel(this);
  label_->setTextFormat(Qt::PlainText);
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  badge_ = new QLabel(this);
  badge_->setObjectName(QStringLiteral("messages_unread_badge"));
  badge_->setTextFormat(Qt::PlainText);
  badge_->setAlignment(Qt::AlignCenter);
  badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(icon_);
  layout->addWidget(label_);
  layout->addWidget(badge_);
  connect(this, &QPushButton::clicked, this, [this] {
    if (panel_.state().open) panel_.close();
    else panel_.open();
    // A checkable button flips itself on a click. Setting it from the panel's state afterwards
    // keeps it right even if the panel did not open or close.
    setChecked(panel_.state().open);
  });
  connect(&enabled_, &MessagesEnabledProvider::changed, this, &MessagesStripButton::refresh);
  connect(&panel_, &MessagesPanelNotifier::changed, this, &MessagesStripButton::refresh);
  connect(&unread_, &MessagesUnreadProvider::changed, this, &MessagesStripButton::refresh);
  refresh();
}

// Keeps the badge narrow: 99 is shown as it is and 100 becomes "99+".
QString MessagesStripButton::badgeText(int count) { return count > 99 ? QStringLiteral("99+") : QString::number(count); }

void MessagesStripButton::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  // The icon and the badge have their colours baked in, so a new palette needs them made again,
  // just as a new language needs new texts.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) refresh();
}

void MessagesStripButton::refresh() {
  setVisible(enabled_.messagesEnabled());
  const bool open = panel_.state().open;
  const int count = unread_.state();
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  setChecked(open);
  // Drawn at the screen's pixel ratio, so the icon stays sharp on a scaled display.
  icon_->setPixmap(controls::glyphPixmap(controls::AppGlyph::chatBubble, QColor::fromRgba(open ? roles.accent : roles.textMuted), 18,
                                         devicePixelRatioF()));
  label_->setText(L::messagesTitle());
  badge_->setVisible(count > 0);
  badge_->setText(badgeText(count));
  // The selector uses the object name given in the constructor, so the two must match for the
  // style to apply.
  badge_->setStyleSheet(QStringLiteral("QLabel#messages_unread_badge { background: %1; color: %2; border-radius: 8px; padding: 0 5px; min-width: 8px; }")
                            .arg(QColor::fromRgba(roles.accent).name(), QColor::fromRgba(roles.onAccent).name()));
  // The name read aloud and the tooltip give the full number, for example 120 where the badge says
  // "99+".
  const QString name = count > 0 ? L::messagesTitle() + QStringLiteral(" (") + QString::number(count) + QLatin1Char(')') : L::messagesTitle();
  setAccessibleName(name);
  setToolTip(name);
  // A push button works out its size from its own text and icon, which are empty here, so the
  // layout's width is set as the minimum. This comes last because the badge's text and visibility
  // change that width.
  const QSize content = layout()->sizeHint();
  setMinimumWidth(content.width());
}

}  // namespace app::messages
