/*
 * Shows one assistant chat: a list of painted message bubbles, a row of pulsing dots while a send
 * is pending, and an input field. The session notifier's `changed` signal leads to `applySession`,
 * which merges the messages into the model and picks the page to show; a sent message reaches the
 * list the same way, through a refetch after the backend has answered. The delegate computes one
 * geometry for painting, sizing, hit tests and placing the selectable text, so these agree. Hover,
 * selection and copy state follow message ids rather than rows, because rows can change under
 * them. The constructor creates the pages before it applies the session.
 */
#include "features/assistant/ui/ai_chat_view.h"

#include "core/backend/backend_service.h"
#include "core/desktop/desktop_utilities.h"
#include "core/utils/detached_task.h"
#include "core/utils/formatters.h"
#include "features/assistant/domain/assistant_history.h"
#include "features/assistant/domain/assistant_providers.h"
#include "features/assistant/ui/assistant_fades.h"
#include "features/assistant/ui/assistant_glyphs.h"
#include "features/assistant/ui/assistant_markdown_text.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/after_frame.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/app_state_view.h"
#include "widgets/controls/chat_composer.h"
#include "widgets/controls/composer_keys.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app::assistant {
namespace {

using L = l10n::AppLocalizations;

// Pixel sizes that `geometryOf` turns into rectangles. A bubble is at most `kChatMaxBubbleWidth`
// wide and leaves `kChatFreeSide` of its row empty in narrower windows.
constexpr int kChatMaxBubbleWidth = 680;
constexpr int kChatFreeSide = 80;
constexpr int kChatRowGap = 16;
constexpr int kChatBubblePadding = 14;
constexpr int kChatHeaderHeight = 24;
constexpr int kChatMetaGap = 4;
constexpr int kChatMetaInset = 16;

bool chatThemeIsDark() { return theme::Appearance::current().brightness == theme::Brightness::dark; }

// Qt reports a point size of -1 for a font set in pixels, and such a font keeps its size. A 12 pt
// font becomes 10.2 pt.
QFont chatSmallFont(QFont font) {
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 0.85);
  return font;
}

MarkdownStyle chatMarkdownStyle(const QFont& font) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  MarkdownStyle style;
  style.baseFont = font;
  style.baseColor = QColor::fromRgba(roles.text);
  style.strongColor = chatThemeIsDark() ? QColor(Qt::white) : QColor(0x0A, 0x0A, 0x0A);
  style.codeBackground = QColor::fromRgba(roles.surface3);
  return style;
}

// Each message's text laid out for a width, kept while the text and the width stay.
class ChatDocumentCache {
 public:
  // Returns the message's document laid out at `width`, rebuilding it only when something that
  // shapes its content changed and merely re-wrapping it when just the width differs. The
  // reference points into a heap object, so it outlives a rehash of `entries_`, but not a rebuild
  // of the same message. Callers use it at once and don't store it.
  QTextDocument& documentFor(const QModelIndex& index, const QFont& font, int width) const {
    const QString id = index.data(AiChatMessagesModel::kIdRole).toString();
    const QString text = index.data(Qt::DisplayRole).toString();
    const bool user = index.data(AiChatMessagesModel::kIsUserRole).toBool();
    const bool dark = chatThemeIsDark();
    // Creates an empty entry for a new id; its null document then forces the first build below.
    Entry& entry = entries_[id];
    // The theme belongs to the key because text colours are written into the document, so a switch
    // between light and dark needs a new one.
    if (!entry.document || entry.text != text || entry.user != user || entry.dark != dark || entry.font != font) {
      entry.document = std::make_shared<QTextDocument>();
      entry.document->setDocumentMargin(0);
      if (user) {
        entry.document->setDefaultFont(font);
        QTextCursor cursor(entry.document.get());
        QTextCharFormat plain;
        plain.setForeground(QColor(Qt::white));
        // The user's text goes in as plain characters, so markdown signs they typed stay visible;
        // only the assistant's text is parsed.
        cursor.insertText(text, plain);
      } else {
        fillAssistantMarkdownDocument(*entry.document, text, chatMarkdownStyle(font));
      }
      entry.text = text;
      entry.user = user;
      entry.dark = dark;
      entry.font = font;
      // A new document has no wrap width yet, and -1 makes the next check set one even if the
      // requested width is the same as before.
      entry.width = -1;
    }
    if (entry.width != width) {
      entry.document->setTextWidth(width);
      entry.width = width;
    }
    return *entry.document;
  }

 private:
  // The document together with the inputs it was built from, which are compared on the next
  // request.
  struct Entry {
    std::shared_ptr<QTextDocument> document;
    QString text;
    bool user = false;
    bool dark = false;
    QFont font;
    int width = -1;
  };
  // Mutable because painting and measuring are const in a delegate, yet fill the cache.
  mutable QHash<QString, Entry> entries_;
};

// Where each part of one message lies, in the coordinates of the option's rectangle. `header` and
// `copy` stay empty for the user's messages, so a hit test on `copy` fails there.
struct BubbleGeometry {
  QRect row;
  QRectF header;
  QRectF bubble;
  QRectF text;
  QRect meta;
  QRect copy;
  bool atRight = false;
};

// A message as a bubble: the user's at the trailing side on the brand colour, the assistant's at
// the leading side under its mark, with its time and, while the pointer is over it, a copy action.
class AiMessageBubble final : public QStyledItemDelegate {
 public:
  explicit AiMessageBubble(AiChatView* view) : QStyledItemDelegate(view), view_(view) {}

  // The single source of a bubble's layout: `paint`, `sizeHint`, `editorEvent` and the view's
  // rectangle getters call it. It works from the top of the row downwards and takes no height from
  // the option, which lets `sizeHint` use it before the height is known.
  BubbleGeometry geometryOf(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    BubbleGeometry g;
    const bool user = index.data(AiChatMessagesModel::kIsUserRole).toBool();
    const bool rtl = option.direction == Qt::RightToLeft;
    // The user's side is right in a left-to-right layout and left in a right-to-left one; the
    // assistant takes the opposite side.
    g.atRight = user != rtl;
    g.row = option.rect.adjusted(24, 0, -24, -kChatRowGap);
    // In an 800-pixel list the row is 800 - 48 = 752 wide and the bubble may take 752 - 80 = 672,
    // which leaves 644 for text after padding. The lower bound of 60 keeps the text width positive
    // in a very narrow list.
    const int maxWidth = std::max(60, std::min(kChatMaxBubbleWidth, g.row.width() - kChatFreeSide));
    QTextDocument& document = cache_.documentFor(index, option.font, maxWidth - 2 * kChatBubblePadding);
    // Short messages shrink to their longest line: `idealWidth` is the width the wrapped text
    // really uses.
    const qreal textWidth = std::min<qreal>(document.idealWidth(), maxWidth - 2 * kChatBubblePadding);
    // Rounded up, so that wrapping at this width later breaks the lines where they were measured.
    const qreal bubbleWidth = std::ceil(textWidth) + 2 * kChatBubblePadding;
    qreal top = g.row.top();
    if (!user) {
      g.header = QRectF(g.atRight ? g.row.right() - 240 : g.row.left(), top, 240, kChatHeaderHeight);
      top += kChatHeaderHeight + 4;
    }
    // `QRect::right()` is the last pixel inside, hence the + 1. With a row from 24 to 775, a
    // 300-pixel bubble starts at 476 and ends flush with the row.
    const qreal left = g.atRight ? g.row.right() + 1 - bubbleWidth : g.row.left();
    g.bubble = QRectF(left, top, bubbleWidth, std::ceil(document.size().height()) + 2 * kChatBubblePadding);
    g.text = g.bubble.adjusted(kChatBubblePadding, kChatBubblePadding, -kChatBubblePadding, -kChatBubblePadding);
    const QFontMetrics small(chatSmallFont(option.font));
    const int metaTop = int(g.bubble.bottom()) + kChatMetaGap;
    const QString time = index.data(AiChatMessagesModel::kTimeRole).toString();
    const int timeWidth = small.horizontalAdvance(time) + 2;
    const int metaX = g.atRight ? int(g.bubble.right()) - kChatMetaInset - timeWidth : int(g.bubble.left()) + kChatMetaInset;
    g.meta = QRect(metaX, metaTop, timeWidth, small.height());
    if (!user) {
      const bool copied = index.data(AiChatMessagesModel::kCopiedRole).toBool();
      const QString label = copied ? L::assistantMessageCopied() : L::assistantCopyMessage();
      const int copyWidth = 16 + small.horizontalAdvance(label) + 2;
      // The copy action sits beside the time on the side facing the middle of the list: left of it
      // for a right-hand bubble, right of it otherwise. Its width follows the current label, so it
      // changes when the message is marked as copied.
      const int copyX = g.atRight ? g.meta.left() - 8 - copyWidth : g.meta.right() + 8;
      g.copy = QRect(copyX, metaTop, copyWidth, small.height());
    }
    return g;
  }

  // Paints back to front: badge and name, shadow, bubble, edge, text, then time and copy action.
  // The save and restore pair keeps the pen, font and opacity set here from reaching the next row.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const theme::AppSemanticColors roles = theme::AppColors::roles();
    const bool dark = chatThemeIsDark();
    const bool user = index.data(AiChatMessagesModel::kIsUserRole).toBool();
    const BubbleGeometry g = geometryOf(option, index);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!user) {
      const QRectF badge(g.atRight ? g.header.right() - 20 : g.header.left(), g.header.top() + 2, 20, 20);
      QLinearGradient gradient(badge.topLeft(), badge.bottomRight());
      gradient.setColorAt(0, QColor::fromRgba(roles.brandAccent));
      gradient.setColorAt(1, QColor::fromRgba(roles.brand));
      painter->setPen(Qt::NoPen);
      painter->setBrush(gradient);
      painter->drawEllipse(badge);
      paintAssistantGlyph(*painter, AssistantGlyph::sparkle, badge.adjusted(4, 4, -4, -4), Qt::white);
      QFont labelFont = chatSmallFont(option.font);
      labelFont.setWeight(QFont::DemiBold);
      painter->setFont(labelFont);
      painter->setPen(QColor::fromRgba(roles.brandAccent));
      const QRectF label = g.atRight ? QRectF(g.header.left(), g.header.top(), g.header.width() - 26, g.header.height())
                                     : QRectF(badge.right() + 6, g.header.top(), g.header.width() - 26, g.header.height());
      painter->drawText(label, Qt::AlignVCenter | (g.atRight ? Qt::AlignRight : Qt::AlignLeft),
                        L::appName() + QStringLiteral(" AI"));
    }
    // 3-pixel corners at the top, 4 at the bottom of the message's own side and 16 at the other.
    const qreal own = 4;
    // The small corner marks the side the message comes from, so the two bottom radii swap with
    // `atRight`.
    const qreal other = 16;
    const QRectF b = g.bubble;
    const qreal bottomLeft = g.atRight ? other : own;
    const qreal bottomRight = g.atRight ? own : other;
    QPainterPath path;
    path.moveTo(b.left() + 3, b.top());
    path.lineTo(b.right() - 3, b.top());
    path.quadTo(b.right(), b.top(), b.right(), b.top() + 3);
    path.lineTo(b.right(), b.bottom() - bottomRight);
    path.quadTo(b.right(), b.bottom(), b.right() - bottomRight, b.bottom());
    path.lineTo(b.left() + bottomLeft, b.bottom());
    path.quadTo(b.left(), b.bottom(), b.left(), b.bottom() - bottomLeft);
    path.lineTo(b.left(), b.top() + 3);
    path.quadTo(b.left(), b.top(), b.left() + 3, b.top());
    painter->setPen(Qt::NoPen);
    if (user) {
      painter->setBrush(QColor::fromRgba(roles.brand));
      painter->drawPath(path);
    } else {
      // On the light theme the same path is drawn first, 2 pixels lower in a faint brand colour;
      // the bubble then covers all but its lower rim, which reads as a shadow.
      if (!dark) {
        QColor shadow = QColor::fromRgba(roles.brand);
        shadow.setAlphaF(0.08);
        painter->setBrush(shadow);
        painter->drawPath(path.translated(0, 2));
      }
      painter->setBrush(dark ? QColor::fromRgba(roles.surface1) : QColor(Qt::white));
      painter->drawPath(path);
      painter->setBrush(QColor::fromRgba(roles.brand));
      // The brand-coloured strip runs down the bubble's own side and stops 2 pixels short of the
      // top and the bottom.
      const QRectF edge = g.atRight ? QRectF(b.right() - 2, b.top() + 2, 2, b.height() - 4) : QRectF(b.left(), b.top() + 2, 2, b.height() - 4);
      painter->drawRect(edge);
    }
    // `geometryOf` leaves the document wrapped at the maximum width, so it is set to the bubble's
    // own text width here. Without this, right-aligned text would be placed for the wider box.
    QTextDocument& document = cache_.documentFor(index, option.font, int(g.text.width()));
    // `drawContents` paints from the origin, so the painter moves to the text's corner and back
    // again; the rectangles used below are in the list's coordinates.
    painter->translate(g.text.topLeft());
    document.drawContents(painter);
    painter->translate(-g.text.topLeft());
    const QFont small = chatSmallFont(option.font);
    painter->setFont(small);
    painter->setPen(QColor::fromRgba(roles.textMuted));
    painter->drawText(g.meta, Qt::AlignVCenter | Qt::AlignLeft, index.data(AiChatMessagesModel::kTimeRole).toString());
    // The opacity follows the hover fade, so the action is still painted for a moment after the
    // pointer has left.
    const qreal copyOpacity = user ? 0.0 : view_->copyActionOpacity(index.row());
    if (copyOpacity > 0) {
      painter->setOpacity(copyOpacity);
      const bool copied = index.data(AiChatMessagesModel::kCopiedRole).toBool();
      const QColor colour = QColor::fromRgba(copied ? roles.success : roles.textMuted);
      const QRectF icon(g.copy.left(), g.copy.center().y() - 6, 12, 12);
      if (copied) {
        controls::paintGlyph(*painter, controls::AppGlyph::check, icon, colour);
      } else {
        controls::paintGlyph(*painter, controls::AppGlyph::copy, icon, colour);
      }
      painter->setPen(colour);
      painter->drawText(g.copy.adjusted(16, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                        copied ? L::assistantMessageCopied() : L::assistantCopyMessage());
    }
    painter->restore();
  }

  // Measures with the viewport's width rather than the option's, since the height depends on where
  // the text wraps. The rectangle's height is only a placeholder.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem sized = option;
    const int width = std::max(200, view_->list()->viewport()->width());
    sized.rect = QRect(0, 0, width, 100000);
    const BubbleGeometry g = geometryOf(sized, index);
    // The trial rectangle starts at 0, so the bottom of the time line plus one is the content's
    // height; the row gap is added below it.
    return {width, g.meta.bottom() + 1 + kChatRowGap};
  }

  // The message's text as painted, laid out for its bubble.
  QTextDocument& documentOf(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return cache_.documentFor(index, option.font, int(geometryOf(option, index).text.width()));
  }

  // Takes a left click on the copy action. The action is painted rather than being a widget, so
  // the release position is tested against the same rectangle `paint` used. `copyActionShown`
  // limits this to the hovered message, and other events go on to the base class.
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option, const QModelIndex& index) override {
    if (event->type() == QEvent::MouseButtonRelease && !index.data(AiChatMessagesModel::kIsUserRole).toBool()) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton && view_->copyActionShown(index.row()) &&
          geometryOf(option, index).copy.contains(mouse->position().toPoint())) {
        view_->copyMessage(index.row());
        return true;
      }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
  }

 private:
  AiChatView* view_;
  ChatDocumentCache cache_;
};

}  // namespace

// Turns the current rows into `messages` with few signals: rows whose ids match from the start
// stay, the rest are removed and the new tail is inserted. With rows a, b, c and messages a, b, d,
// e, `same` ends at 2, row 2 is removed and rows 2 to 3 are inserted. A new first message
// therefore replaces every row.
void AiChatMessagesModel::setMessages(const QList<backend::ChatMessageResponse>& messages) {
  int same = 0;
  while (same < rows_.size() && same < messages.size() && rows_[same].message.id == messages[same].id) {
    // Only a message that really changed is announced. The `copied` flag isn't touched, so a
    // refetch doesn't end a running "copied" state.
    if (rows_[same].message != messages[same]) {
      rows_[same].message = messages[same];
      rows_[same].time = core::Formatters::formatTimestampTime(messages[same].createdAt);
      Q_EMIT dataChanged(index(same), index(same));
    }
    ++same;
  }
  // The model's row ranges include their last row and must not be empty, hence the size check
  // before each begin call.
  if (same < rows_.size()) {
    beginRemoveRows({}, same, int(rows_.size()) - 1);
    rows_.erase(rows_.begin() + same, rows_.end());
    endRemoveRows();
  }
  if (same < messages.size()) {
    beginInsertRows({}, same, int(messages.size()) - 1);
    rows_.reserve(messages.size());
    for (int i = same; i < messages.size(); ++i)
      rows_.append(Row{messages[i], core::Formatters::formatTimestampTime(messages[i].createdAt), false});
    endInsertRows();
  }
}

// An unknown id or a row already in the wanted state changes nothing and sends no signal, which
// makes late or repeated resets harmless.
void AiChatMessagesModel::setCopied(const QString& id, bool copied) {
  for (int i = 0; i < rows_.size(); ++i) {
    if (rows_[i].message.id != id || rows_[i].copied == copied) continue;
    rows_[i].copied = copied;
    Q_EMIT dataChanged(index(i), index(i));
  }
}

// A flat list: rows have no children, so a valid parent has none.
int AiChatMessagesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant AiChatMessagesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const Row& row = rows_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      return row.message.content;
    case Qt::AccessibleTextRole:
      // Screen readers can't see the side or colour of a bubble, so the assistant's text is
      // preceded by its name.
      return (isUserMessageRole(row.message.role) ? QString() : L::appName() + QStringLiteral(" AI\n")) + row.message.content;
    case kIdRole:
      return row.message.id;
    case kIsUserRole:
      return isUserMessageRole(row.message.role);
    case kTimeRole:
      return row.time;
    case kCopiedRole:
      return row.copied;
    default:
      return {};
  }
}

ThinkingDots::ThinkingDots(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("assistant-thinking-dots"));
  tick_ = new QTimer(this);
  tick_->setInterval(16);
  // The timer only asks for repaints. How far the dots are follows from the elapsed time, so late
  // ticks make the motion coarser but not slower.
  connect(tick_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void ThinkingDots::setDotColor(const QColor& colour) {
  colour_ = colour;
  update();
}

// Gives the opacity of dot `i`, between 0.32 at rest and 1.0. Dot 1 at 500 ms has run 300 ms:
// `phase` is 0.5, `v` is 0.5 and the result is 0.32 + 0.35 = 0.67. Before its delay has passed a
// dot stays at 0.32.
qreal ThinkingDots::dotOpacity(int i, qint64 elapsedMs) {
  // Each dot starts i x 200 ms late and runs 600 ms up, 600 ms down, eased in and out.
  const qint64 since = elapsedMs - i * 200;
  qreal v = 0;
  if (since >= 0) {
    const qint64 t = since % 1200;
    const qreal phase = t < 600 ? t / 600.0 : (1200 - t) / 600.0;
    v = phase < 0.5 ? 2 * phase * phase : 1 - std::pow(-2 * phase + 2, 2) / 2;
  }
  // At the peak the sum is 1.02, so it is capped to a valid alpha.
  return std::min<qreal>(1.0, 0.32 + 0.7 * v);
}

// Three steps of 10 pixels, each holding a 6-pixel dot with 2 pixels before and after it, as
// `paintEvent` places them.
QSize ThinkingDots::sizeHint() const { return {3 * 10, 10}; }

void ThinkingDots::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // The clock is invalid while the widget is hidden; a paint then shows the dots at rest.
  const qint64 elapsed = shown_.isValid() ? shown_.elapsed() : 0;
  for (int i = 0; i < 3; ++i) {
    QColor colour = colour_;
    colour.setAlphaF(dotOpacity(i, elapsed));
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(2 + i * 10, height() / 2.0 - 3, 6, 6));
  }
}

// Restarting the clock on each show makes the first dot lead again, and the timer runs only while
// there is something to see.
void ThinkingDots::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  shown_.start();
  tick_->start();
}

void ThinkingDots::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  tick_->stop();
  shown_.invalidate();
}

AiChatView::AiChatView(QString sessionId, Dependencies deps, QWidget* parent)
    : QWidget(parent), sessionId_(std::move(sessionId)), deps_(std::move(deps)) {
  setObjectName(QStringLiteral("ai-chat-view"));
  model_ = new AiChatMessagesModel(this);
  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("ai-chat-messages"));
  list_->setModel(model_);
  bubble_ = new AiMessageBubble(this);
  list_->setItemDelegate(bubble_);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setResizeMode(QListView::Adjust);
  list_->setUniformItemSizes(false);
  // Every bubble's text is shaped to know its height: a long chat is placed a batch at a time
  // between frames, so its first rows show without waiting for the last ones.
  list_->setLayoutMode(QListView::Batched);
  list_->setBatchSize(40);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setMouseTracking(true);
  list_->viewport()->setAttribute(Qt::WA_Hover);
  // Events may reach `eventFilter` from here on, before the selectable text is created below,
  // which is why the filter tests `selectable_` first.
  list_->viewport()->installEventFilter(this);
  copyFade_ = new FadeLevels(120, this);
  // The delegate reads the fade level while painting, so each step of the fade has to repaint the
  // viewport.
  connect(copyFade_, &FadeLevels::changed, list_->viewport(), qOverload<>(&QWidget::update));
  // The text under the pointer as a selectable copy over its painted bubble: one for the list.
  selectable_ = new AssistantMarkdownText(QString(), MarkdownStyle{}, list_->viewport());
  selectable_->setObjectName(QStringLiteral("ai-chat-selectable-text"));
  selectable_->hide();
  // The copy lies over the list and receives the wheel in its place; the filter passes those
  // events on.
  selectable_->viewport()->installEventFilter(this);
  // The copy is a widget at a fixed place in the viewport, while the bubbles move with the scroll
  // bar, so it has to be moved along.
  connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, &AiChatView::placeSelectableText);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, &AiChatView::placeSelectableText);
  connect(model_, &QAbstractItemModel::modelReset, this, &AiChatView::hideSelectableText);
  list_->viewport()->setAutoFillBackground(false);
  list_->setStyleSheet(QStringLiteral("QListView#ai-chat-messages { border: none; background: transparent; padding: 16px 0; }"));

  const theme::AppSemanticColors roles = theme::AppColors::roles();
  auto* ring = new controls::ProgressRing(controls::ProgressRing::Look{.extent = 22}, this);
  ring->setObjectName(QStringLiteral("ai-chat-loading-ring"));
  loadingPage_ = new QWidget(this);
  loadingPage_->setObjectName(QStringLiteral("ai-chat-loading"));
  auto* loadingLayout = new QVBoxLayout(loadingPage_);
  loadingLayout->addStretch(1);
  loadingLayout->addWidget(ring, 0, Qt::AlignCenter);
  loadingLayout->addStretch(1);

  pages_ = new QStackedWidget(this);
  pages_->setObjectName(QStringLiteral("ai-chat-pages"));
  // The vertical size hint of the pages is ignored, so they take whatever height the thinking row
  // and the input bar leave.
  pages_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  pages_->addWidget(loadingPage_);
  pages_->addWidget(list_);

  thinking_ = new QWidget(this);
  thinking_->setObjectName(QStringLiteral("ai-chat-thinking"));
  dots_ = new ThinkingDots(thinking_);
  dots_->setDotColor(QColor::fromRgba(roles.brandAccent));
  auto* thinkingLabel = new QLabel(thinking_);
  thinkingLabel->setObjectName(QStringLiteral("ai-chat-thinking-label"));
  thinkingLabel->setTextFormat(Qt::PlainText);
  QFont italic = chatSmallFont(thinkingLabel->font());
  italic.setItalic(true);
  thinkingLabel->setFont(italic);
  auto* thinkingLayout = new QHBoxLayout(thinking_);
  thinkingLayout->setContentsMargins(12, 6, 12, 6);
  thinkingLayout->setSpacing(8);
  thinkingLayout->addWidget(dots_);
  thinkingLayout->addWidget(thinkingLabel);
  thinking_->setStyleSheet(QStringLiteral("QWidget#ai-chat-thinking { border-left: 2px solid %1; border-radius: 8px; }"
                                          "QLabel { color: %2; }")
                               .arg(QColor::fromRgba(roles.brand).name(), QColor::fromRgba(roles.textMuted).name()));
  thinking_->hide();
  auto* thinkingRow = new QHBoxLayout;
  thinkingRow->setContentsMargins(24, 0, 24, 8);
  thinkingRow->addWidget(thinking_);
  thinkingRow->addStretch(1);

  auto* inputBar = new QWidget(this);
  inputBar->setObjectName(QStringLiteral("ai-chat-input-bar"));
  inputBar->setStyleSheet(QStringLiteral("QWidget#ai-chat-input-bar { border-top: 1px solid %1; }").arg(QColor::fromRgba(roles.border).name()));
  input_ = new QPlainTextEdit(inputBar);
  input_->setObjectName(QStringLiteral("ai-chat-input"));
  // Tab moves the focus on to the send button instead of typing a tab.
  input_->setTabChangesFocus(true);
  input_->installEventFilter(this);
  connect(input_, &QPlainTextEdit::textChanged, this, &AiChatView::fitInputHeight);
  send_ = new QToolButton(inputBar);
  send_->setObjectName(QStringLiteral("ai-chat-send"));
  send_->setFixedSize(40, 40);
  send_->setIconSize(QSize(20, 20));
  connect(send_, &QToolButton::clicked, this, [this] { core::runDetached(sendMessage(), QStringLiteral("[Assistant]")); });
  auto* inputLayout = new QHBoxLayout(inputBar);
  inputLayout->setContentsMargins(24, 12, 24, 12);
  inputLayout->setSpacing(8);
  inputLayout->addWidget(input_, 1);
  inputLayout->addWidget(send_, 0, Qt::AlignBottom);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(pages_, 1);
  layout->addLayout(thinkingRow);
  layout->addWidget(inputBar);

  // This creates the error and empty pages, so it has to run before `applySession`, which may show
  // one of them at once.
  retranslate();
  fitInputHeight();
  // Holding this pointer keeps the session's value alive for as long as the view exists, and lets
  // an invalidation refetch it.
  session_ = deps_.providers->aiSessionDetailProvider(sessionId_);
  connect(session_.get(), &AiSessionDetailNotifier::changed, this, &AiChatView::applySession);
  // The notifier may already hold a loaded value because another view uses it, and then no
  // `changed` signal is due; the present state is applied by hand.
  applySession();
}

AiChatView::~AiChatView() = default;

void AiChatView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// Sets every translated text, at construction and again on a language change. The two state pages
// get their text in their constructor, so they are replaced rather than updated.
void AiChatView::retranslate() {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  input_->setPlaceholderText(L::assistantTypeMessage());
  input_->setAccessibleName(L::assistantTypeMessage());
  send_->setIcon(assistantGlyphIcon(AssistantGlyph::arrowUp, QColor::fromRgba(roles.onAction)));
  send_->setToolTip(L::commonSend());
  send_->setAccessibleName(L::commonSend());
  send_->setStyleSheet(QStringLiteral("QToolButton#ai-chat-send { background: %1; border: none; border-radius: 20px; }"
                                      "QToolButton#ai-chat-send:disabled { background: %2; }")
                           .arg(QColor::fromRgba(roles.action).name(), QColor::fromRgba(roles.surface2).name()));
  if (auto* label = thinking_->findChild<QLabel*>(QStringLiteral("ai-chat-thinking-label"))) label->setText(L::assistantThinking());
  for (QWidget* old : {errorPage_, emptyPage_}) {
    if (!old) continue;
    // `removeWidget` takes the page out of the stack without deleting it, hence the separate
    // `deleteLater`.
    pages_->removeWidget(old);
    old->deleteLater();
  }
  errorPage_ = new controls::AppStateView(controls::AppStateViewType::error, controls::AppGlyph::errorOutline, L::assistantLoadError());
  errorPage_->setObjectName(QStringLiteral("ai-chat-error"));
  emptyPage_ = new controls::AppStateView(controls::AppStateViewType::empty, controls::AppGlyph::chatBubble, L::assistantNoMessages());
  emptyPage_->setObjectName(QStringLiteral("ai-chat-empty"));
  pages_->addWidget(errorPage_);
  pages_->addWidget(emptyPage_);
  // Removing the old pages may have taken away the one on screen, so the current state is shown
  // again with its new page.
  showState(state_);
  list_->doItemsLayout();
}

// Maps the session's value to a page. The error is tested first because a failed refetch keeps the
// old value beside it; the error page then replaces the list until a fetch succeeds. Loading
// appears only while there is no value, so an ordinary refetch leaves the list on screen.
void AiChatView::applySession() {
  const AsyncValue<backend::SessionResponse>& value = session_->state();
  if (value.hasError()) {
    showState(State::failed);
    return;
  }
  if (!value.value) {
    showState(State::loading);
    return;
  }
  // A session without a message list counts as one with no messages.
  const QList<backend::ChatMessageResponse> messages = value.value->messages.value_or(QList<backend::ChatMessageResponse>{});
  model_->setMessages(messages);
  showState(messages.isEmpty() ? State::empty : State::list);
  // Only the first time the list is shown does it jump to the end; later refetches leave the
  // reader's position alone. A chat that opens empty keeps this jump for its first messages.
  if (state_ == State::list && !initialScrollDone_) {
    initialScrollDone_ = true;
    QPointer<AiChatView> self(this);
    // Rows are laid out in batches, so scrolling now would end at the last row placed so far.
    afterLastRowPlaced([self] {
      if (self) self->list_->scrollToBottom();
    });
  }
}

void AiChatView::showState(State state) {
  // Remembered so that `retranslate` can restore the page after rebuilding it.
  state_ = state;
  switch (state) {
    case State::loading: pages_->setCurrentWidget(loadingPage_); break;
    case State::failed: pages_->setCurrentWidget(errorPage_); break;
    case State::empty: pages_->setCurrentWidget(emptyPage_); break;
    case State::list: pages_->setCurrentWidget(list_); break;
  }
  Q_EMIT shownStateChanged();
}

// `isSending_` is also what `sendMessage` tests, so the flag and the disabled controls change
// together.
void AiChatView::setSending(bool sending) {
  isSending_ = sending;
  thinking_->setVisible(sending);
  input_->setEnabled(!sending);
  send_->setEnabled(!sending);
}

// Sends the field's trimmed text and waits for the answer; blank text is ignored. Nothing suspends
// between the test of `isSending_` and `setSending(true)`, so a second key press or click can't
// start a parallel send.
QCoro::Task<void> AiChatView::sendMessage() {
  if (isSending_) co_return;
  const QString text = input_->toPlainText().trimmed();
  if (text.isEmpty()) co_return;
  setSending(true);
  input_->clear();
  QPointer<AiChatView> self(this);
  // The service and the id are copied into the coroutine, so the call can finish even if the view
  // is destroyed while it waits.
  const std::shared_ptr<backend::BackendService> backend = deps_.providers->backend();
  const QString sessionId = sessionId_;
  core::Result<backend::ChatResponse> sent = co_await backend->sendAiMessage(sessionId, text);
  // The view may have been closed during the wait; from here on members are used, so nothing may
  // come before this check.
  if (!self) co_return;
  if (sent.isSuccess()) {
    // The answer isn't added to the model directly: the refetched session brings both the user's
    // message and the reply through `applySession`.
    deps_.providers->invalidateAiSessionDetail(sessionId);
    scrollToBottom();
  } else {
    // The message did not go: it comes back into the field rather than being lost.
    if (input_->toPlainText().isEmpty()) input_->setPlainText(text);
    controls::AppSnackBar::error(this, l10n::LiveText([] { return L::assistantLoadError(); }));
  }
  setSending(false);
  // A disabled field can't take the focus, so this has to follow `setSending(false)`.
  input_->setFocus();
  Q_EMIT sendFinished(sent.isSuccess());
}

// Copies the message and marks it as copied for `copiedMs`. The id is kept instead of the row,
// because a refetch may move or remove the row before the mark is taken off.
void AiChatView::copyMessage(int row) {
  const QModelIndex index = model_->index(row);
  if (!index.isValid()) return;
  const QString id = index.data(AiChatMessagesModel::kIdRole).toString();
  const QString text = index.data(Qt::DisplayRole).toString();
  if (deps_.copyText) {
    deps_.copyText(text);
  } else {
    // The text is passed as a parameter, which the coroutine stores in its own frame. A capture
    // would belong to the temporary lambda and be gone after the first suspension.
    core::runDetached([](QString copied) -> QCoro::Task<void> { co_await desktop::ClipboardService::setText(std::move(copied)); }(text),
                      QStringLiteral("[Assistant]"));
  }
  model_->setCopied(id, true);
  // Every click schedules its own reset: the first one ends the copied state.
  QPointer<AiChatMessagesModel> model(model_);
  // If `copiedMs` were 2000, clicks at 0 and 1500 ms would both be undone at 2000 ms, and the
  // second reset at 3500 ms would find nothing to change.
  auto reset = [model, id] {
    if (model) model->setCopied(id, false);
  };
  if (deps_.after) {
    deps_.after(deps_.copiedMs, std::move(reset));
  } else {
    // With `this` as context, Qt drops the timer's call when the view is destroyed.
    QTimer::singleShot(deps_.copiedMs, this, std::move(reset));
  }
}

// The fade level is looked up by id, so it stays with its message when rows shift.
qreal AiChatView::copyActionOpacity(int row) const {
  const QModelIndex index = model_->index(row);
  return index.isValid() ? copyFade_->level(index.data(AiChatMessagesModel::kIdRole).toString()) : 0.0;
}

// True only for the hovered assistant message. A message that is still fading out has some opacity
// left but no longer takes clicks.
bool AiChatView::copyActionShown(int row) const {
  const QModelIndex index = model_->index(row);
  return index.isValid() && !index.data(AiChatMessagesModel::kIsUserRole).toBool() &&
         index.data(AiChatMessagesModel::kIdRole).toString() == hoveredId_;
}

// Moves the hover to the assistant message at `position`. A negative x stands for "nowhere", and
// that, a gap or a user's message gives an empty id.
void AiChatView::hoverMessageAt(const QPoint& position) {
  const QModelIndex index = position.x() < 0 ? QModelIndex() : list_->indexAt(position);
  const QString id = index.isValid() && !index.data(AiChatMessagesModel::kIsUserRole).toBool()
                         ? index.data(AiChatMessagesModel::kIdRole).toString()
                         : QString();
  // Moves within one message end here, so the fade isn't set again on every pixel.
  if (id == hoveredId_) return;
  // The old message has to start fading out before `hoveredId_` is overwritten.
  copyFade_->setTarget(hoveredId_, false);
  hoveredId_ = id;
  copyFade_->setTarget(hoveredId_, true);
}

namespace {

// What the list hands the bubble of `index` when it paints it.
QStyleOptionViewItem chatBubbleOption(const QListView* list, const QModelIndex& index) {
  // Rectangle, font and direction all enter the geometry; if one differed from what the list uses
  // for painting, click areas and the selectable text would be off the painted bubble.
  QStyleOptionViewItem option;
  option.rect = list->visualRect(index);
  option.font = list->font();
  option.direction = list->layoutDirection();
  return option;
}

}  // namespace

QRect AiChatView::copyActionRect(int row) const {
  const QModelIndex index = model_->index(row);
  if (!index.isValid() || index.data(AiChatMessagesModel::kIsUserRole).toBool()) return {};
  // The cast holds because the constructor creates `bubble_` as an `AiMessageBubble`.
  return static_cast<AiMessageBubble*>(bubble_)->geometryOf(chatBubbleOption(list_, index), index).copy;
}

QRect AiChatView::messageTextRect(int row) const {
  const QModelIndex index = model_->index(row);
  if (!index.isValid()) return {};
  // `toAlignedRect` rounds outwards, so the selectable copy isn't smaller than the painted text.
  return static_cast<AiMessageBubble*>(bubble_)->geometryOf(chatBubbleOption(list_, index), index).text.toAlignedRect();
}

int AiChatView::rowOfMessage(const QString& id) const {
  for (int row = 0; row < model_->rowCount(); ++row) {
    if (model_->index(row).data(AiChatMessagesModel::kIdRole).toString() == id) return row;
  }
  return -1;
}

// Lays the one selectable text widget over the message whose text is at `position`, or hides it if
// there is none. It serves user and assistant messages alike, unlike the copy action.
void AiChatView::offerSelectableText(const QPoint& position) {
  // A selection stays where it was made until a press elsewhere.
  if (selectable_->isVisible() && selectable_->textCursor().hasSelection()) return;
  const QModelIndex index = position.x() < 0 ? QModelIndex() : list_->indexAt(position);
  if (!index.isValid() || !messageTextRect(index.row()).contains(position)) {
    // A position off the text can also arrive while the pointer rests on the copy itself, and
    // hiding it then would take it from under the pointer.
    if (!selectable_->underMouse()) hideSelectableText();
    return;
  }
  const QString id = index.data(AiChatMessagesModel::kIdRole).toString();
  // The document is handed over only for another message or after hiding; otherwise every mouse
  // move would load it again.
  if (id != selectableId_ || !selectable_->isVisible()) {
    selectableId_ = id;
    selectable_->showDocumentCopy(static_cast<AiMessageBubble*>(bubble_)->documentOf(chatBubbleOption(list_, index), index));
  }
  selectable_->setGeometry(messageTextRect(index.row()));
  selectable_->show();
  selectable_->raise();
}

// Keeps the visible copy on its bubble after scrolling, resizing or removed rows. The message is
// looked up by id, and the copy is hidden if it is gone.
void AiChatView::placeSelectableText() {
  if (!selectable_->isVisible()) return;
  const int row = rowOfMessage(selectableId_);
  if (row < 0) {
    hideSelectableText();
    return;
  }
  selectable_->setGeometry(messageTextRect(row));
}

void AiChatView::hideSelectableText() {
  selectable_->hide();
  selectableId_.clear();
}

// Runs `step` once the batched layout has reached the last row, testing after each frame.
// `framesLeft` limits the wait: with 3 there are at most four tests, and the last one runs `step`
// even if the row isn't placed.
void AiChatView::afterLastRowPlaced(std::function<void()> step, int framesLeft) {
  QPointer<AiChatView> self(this);
  controls::scheduleAfterNextFrame(this, [self, step = std::move(step), framesLeft]() mutable {
    if (!self) return;
    const int rows = self->model_->rowCount();
    // A row the layout hasn't reached has no valid rectangle. An empty list counts as placed,
    // since there is nothing to wait for.
    const bool placed = rows == 0 || self->list_->visualRect(self->model_->index(rows - 1)).isValid();
    if (placed || framesLeft <= 0) {
      step();
    } else {
      // `step` is moved on to the next attempt, so it runs once at most; this is why the lambda is
      // mutable.
      self->afterLastRowPlaced(std::move(step), framesLeft - 1);
    }
  });
}

void AiChatView::scrollToBottom() {
  QPointer<AiChatView> self(this);
  afterLastRowPlaced([self] {
    if (self) controls::animateScrollToEnd(*self->list_->verticalScrollBar());
  });
}

// Runs on every text change, including the clear in `sendMessage`, so the field shrinks again
// after a send. The outer layout is invalidated so that the list gives or regains the space.
void AiChatView::fitInputHeight() {
  // One to three lines, the scroll bar only once the field stops growing.
  if (controls::fitComposerHeight(*input_, controls::ComposerHeight{.padding = 8, .scrollBarAtMaxOnly = true}) && layout()) {
    layout()->invalidate();
  }
}

// Watches three widgets: the selectable copy's viewport for the wheel, the list's viewport for the
// pointer, and the input field for the send key.
bool AiChatView::eventFilter(QObject* watched, QEvent* event) {
  if (selectable_ && watched == selectable_->viewport() && event->type() == QEvent::Wheel) {
    // The list scrolls under the selectable copy as it does elsewhere.
    QApplication::sendEvent(list_->viewport(), event);
    // Consumed, so the copy doesn't scroll its own text as well.
    return true;
  }
  if (selectable_ && watched == list_->viewport()) {
    switch (event->type()) {
      case QEvent::MouseMove:
        hoverMessageAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        offerSelectableText(static_cast<QMouseEvent*>(event)->position().toPoint());
        break;
      case QEvent::HoverEnter:
      // Hover events are handled like mouse moves; repeated calls for the same spot cost little
      // because both methods stop early when nothing changed.
      case QEvent::HoverMove:
        hoverMessageAt(static_cast<QHoverEvent*>(event)->position().toPoint());
        offerSelectableText(static_cast<QHoverEvent*>(event)->position().toPoint());
        break;
      case QEvent::MouseButtonPress: {
        // A press outside the selectable copy ends its selection.
        QTextCursor cursor = selectable_->textCursor();
        if (cursor.hasSelection()) {
          cursor.clearSelection();
          selectable_->setTextCursor(cursor);
        }
        // This has to come after the selection is cleared, because `offerSelectableText` does
        // nothing while one exists.
        offerSelectableText(static_cast<QMouseEvent*>(event)->position().toPoint());
        break;
      }
      case QEvent::Leave:
      case QEvent::HoverLeave:
        // A point outside the viewport ends the hover, and the copy action fades out.
        hoverMessageAt(QPoint(-1, -1));
        offerSelectableText(QPoint(-1, -1));
        break;
      case QEvent::Resize:
        // A new width may wrap the text differently and move the bubbles.
        placeSelectableText();
        break;
      default:
        break;
    }
    // The list's own events are only observed here; the view still has to receive them for
    // scrolling and for the delegate's clicks.
    return QWidget::eventFilter(watched, event);
  }
  if (watched == input_ && controls::isComposerSendKey(event)) {
    core::runDetached(sendMessage(), QStringLiteral("[Assistant]"));
    // Consumed, so the key that sends doesn't also type a line break.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace app::assistant
