/*
 * Fetches one support ticket, shows its conversation as painted rows and sends replies to it. A
 * fetch starts from the constructor, the timer, the retry action or a sent reply; its answer lands
 * in ticket_, and showTicket joins that with the replies in pending_, hands the list to the model
 * and picks the page state. The delegate measures and paints each row from the model's roles.
 * Fetching and sending are coroutines, and the page can be destroyed while one waits, so they
 * check for that before touching members again.
 */
#include "features/support/ui/ticket_chat_screen.h"

#include "core/backend/backend_service.h"
#include "core/utils/detached_task.h"
#include "core/utils/formatters.h"
#include "features/support/domain/ticket_labels.h"
#include "features/support/public/domain/ticket_poll_service.h"
#include "features/support/ui/status_badge.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/after_frame.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/chat_composer.h"
#include "widgets/controls/composer_keys.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app::support {
namespace {

using L = l10n::AppLocalizations;

constexpr int kMaxBodyWidth = 760;
constexpr int kMaxComposerWidth = 720;
// The cap covers the padding too: at full width the text gets 500 - 2 * 12 = 476 pixels.
constexpr int kMaxBubbleWidth = 500;
constexpr int kBubblePadding = 12;
// The gap is part of each row's height: sizeHint adds it and paint cuts it off the bottom again,
// so the two must change together.
constexpr int kRowGap = 12;
constexpr int kMetaGap = 4;

QColor withAlpha(QRgb rgb, qreal alpha) {
  QColor colour = QColor::fromRgba(rgb);
  colour.setAlphaF(alpha);
  return colour;
}

QFont smallOf(QFont font) {
  // A font sized in pixels reports a point size of -1; it is left at its full size rather than
  // scaled to a negative one.
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 0.85);
  return font;
}

// A message's text laid out in lines of `width` at 1.5 times the font's size apart.
struct LaidOutText {
  std::shared_ptr<QTextLayout> layout;
  qreal width = 0;
  qreal height = 0;
};

// Both paint and sizeHint measure through here, so a row is as high as what is drawn in it
// provided both pass the same font, width and line height. The returned width is that of the
// widest line, not the width allowed, which lets a bubble shrink around short text.
LaidOutText layOut(QString text, const QFont& font, qreal width, Qt::Alignment alignment, qreal lineHeight) {
  // The layout breaks lines at the line separator, not at a line feed.
  text.replace(QLatin1String("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  LaidOutText result;
  result.layout = std::make_shared<QTextLayout>(text, font);
  QTextOption option(alignment);
  // A word longer than the line, such as a long URL, is broken inside the word instead of running
  // out of the bubble.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTextDirection(Qt::LayoutDirectionAuto);
  result.layout->setTextOption(option);
  const QFontMetricsF metrics(font);
  // Lines are never closer than the font's own height. A 16 pixel font at 1.5 advances 24 pixels,
  // so three lines make a height of 72.
  const qreal advance = std::max(metrics.height(), QFontInfo(font).pixelSize() * lineHeight);
  qreal y = 0;
  result.layout->beginLayout();
  for (QTextLine line = result.layout->createLine(); line.isValid(); line = result.layout->createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y + (advance - line.height()) / 2));
    result.width = std::max(result.width, line.naturalTextWidth());
    y += advance;
  }
  result.layout->endLayout();
  result.height = y;
  return result;
}

// A message as a bubble under its author line (the user's own at the trailing edge on the brand
// colour), a system line centred in small italics; plain text always.
class MessageDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Draws from the model's roles alone and lays the text out afresh on each call. The fonts,
  // bubble width and line heights here have to match those in sizeHint, or text is cut off or rows
  // leave holes.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto author = MessageAuthor(index.data(TicketMessagesModel::kAuthorRole).toInt());
    const theme::AppSemanticColors roles = theme::AppColors::roles();
    const bool dark = theme::Appearance::current().brightness == theme::Brightness::dark;
    const QRect row = option.rect.adjusted(0, 0, 0, -kRowGap);
    const bool rtl = option.direction == Qt::RightToLeft;
    painter->save();
    if (author == MessageAuthor::system) {
      QFont font = smallOf(option.font);
      font.setItalic(true);
      const LaidOutText text = layOut(index.data(Qt::DisplayRole).toString(), font, row.width(), Qt::AlignHCenter, 1.4);
      painter->setPen(QColor::fromRgba(roles.textMuted));
      text.layout->draw(painter, QPointF(row.left(), row.top()));
      painter->restore();
      return;
    }
    const int bubbleWidth = std::min(kMaxBubbleWidth, row.width());
    const LaidOutText text = layOut(index.data(Qt::DisplayRole).toString(), option.font, bubbleWidth - 2 * kBubblePadding,
                                    Qt::AlignLeading, 1.5);
    const QFont small = smallOf(option.font);
    const QFontMetrics smallMetrics(small);
    const QString meta = smallMetrics.elidedText(index.data(TicketMessagesModel::kMetaRole).toString(), Qt::ElideRight, row.width());
    const bool own = author == MessageAuthor::you;
    // The box closes around the widest line: text 100 wide gives 100 + 24 = 124, and long text
    // stops at the bubble width. Rounding up keeps a fraction of a pixel from being lost.
    const int boxWidth = int(std::ceil(std::min<qreal>(bubbleWidth, text.width + 2 * kBubblePadding)));
    // The user's own messages at the trailing edge, the others at the leading one.
    const bool atRight = own != rtl;
    // QRect::right() is the last pixel inside the rectangle, hence the + 1: in a row from 0 to 499
    // a box 124 wide starts at 376 and ends at 499.
    const int left = atRight ? row.right() - boxWidth + 1 : row.left();
    painter->setFont(small);
    painter->setPen(QColor::fromRgba(roles.textMuted));
    const QRect metaRect(atRight ? row.right() - smallMetrics.horizontalAdvance(meta) : row.left(), row.top(),
                         smallMetrics.horizontalAdvance(meta) + 1, smallMetrics.height());
    painter->drawText(metaRect, Qt::AlignVCenter | Qt::TextSingleLine, meta);
    const QRectF box(left, row.top() + smallMetrics.height() + kMetaGap, boxWidth, text.height + 2 * kBubblePadding);
    painter->setRenderHint(QPainter::Antialiasing);
    if (own) {
      painter->setBrush(withAlpha(roles.brand, 0.25));
      painter->setPen(QPen(withAlpha(roles.brandAccent, 0.28), 1));
    } else {
      painter->setBrush(QColor::fromRgba(dark ? roles.surface2 : roles.surface1));
      painter->setPen(QPen(QColor::fromRgba(roles.border), 1));
    }
    // Moving the edges in by half a pixel centres the one pixel pen on whole pixels, so the border
    // stays sharp and inside the box.
    painter->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter->setPen(QColor::fromRgba(roles.text));
    text.layout->draw(painter, box.topLeft() + QPointF(kBubblePadding, kBubblePadding));
    painter->restore();
  }

  // Adds up what paint stacks: the author line, the gap under it, the text with padding above and
  // below, and the gap to the next row. With an author line of 16 and one text line of 24 that is
  // 16 + 4 + 24 + 24 + 12 = 80.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto author = MessageAuthor(index.data(TicketMessagesModel::kAuthorRole).toInt());
    // Before the view has given the row a width, the widest body is assumed; the lower bound of 40
    // keeps the text width positive after the padding is taken off.
    const int width = std::max(40, option.rect.width() > 0 ? option.rect.width() : kMaxBodyWidth);
    if (author == MessageAuthor::system) {
      QFont font = smallOf(option.font);
      font.setItalic(true);
      return {width, int(std::ceil(layOut(index.data(Qt::DisplayRole).toString(), font, width, Qt::AlignHCenter, 1.4).height)) + kRowGap};
    }
    const int bubbleWidth = std::min(kMaxBubbleWidth, width);
    const qreal text =
        layOut(index.data(Qt::DisplayRole).toString(), option.font, bubbleWidth - 2 * kBubblePadding, Qt::AlignLeading, 1.5).height;
    const int meta = QFontMetrics(smallOf(option.font)).height();
    return {width, meta + kMetaGap + int(std::ceil(text)) + 2 * kBubblePadding + kRowGap};
  }
};

}  // namespace

// The author is worked out once and stored with the prepared text, so painting and scrolling read
// the row without examining the content again.
TicketMessagesModel::Row TicketMessagesModel::rowOf(const backend::MessageResponse& message) {
  Row row;
  row.message = message;
  row.author = messageAuthorOf(message.senderType, message.content);
  row.shown = shownText(row.author, message.content);
  return row;
}

QString TicketMessagesModel::shownText(MessageAuthor author, const QString& content) {
  // A system line shows as the backend wrote it.
  QString text = author == MessageAuthor::system ? content : visibleMessageText(author, content, L::messagesMasked());
  if (text.size() > kMaxShownCharacters) {
    int cut = kMaxShownCharacters;
    // A character outside the basic plane takes two QChars. If the cut would fall between them, it
    // moves back by one, to 19999, so no half character is left before the ellipsis.
    if (text.at(cut - 1).isHighSurrogate()) --cut;
    text = text.left(cut) + QChar(0x2026);
  }
  return text;
}

// Compares by position from the front, so it is cheap for a conversation that grows at its end.
// With A, B, C shown and A, changed B, D coming in, A is untouched, B is reported as changed, C is
// removed and D inserted. A row added or lost at the front makes the rows from there on be
// replaced.
void TicketMessagesModel::setMessages(const QList<backend::MessageResponse>& messages) {
  QList<Row> next;
  next.reserve(messages.size());
  for (const backend::MessageResponse& message : messages) {
    // Logs are dropped before the comparison, so row numbers count shown messages only and can
    // differ from positions in the ticket's list.
    if (messageAuthorOf(message.senderType, message.content) == MessageAuthor::diagnosticLog) continue;
    next.append(rowOf(message));
  }
  // Rows under the same id in the same place stay; a changed one is told, the rest replaced.
  int same = 0;
  while (same < rows_.size() && same < next.size() && rows_[same].message.id == next[same].message.id) {
    if (rows_[same].message != next[same].message) {
      rows_[same] = next[same];
      Q_EMIT dataChanged(index(same), index(same));
    }
    ++same;
  }
  if (same < rows_.size()) {
    // The view must hear of the range before the rows go and again afterwards; the last row is
    // inclusive, hence the - 1. The same order holds for the insertion below.
    beginRemoveRows({}, same, int(rows_.size()) - 1);
    rows_.erase(rows_.begin() + same, rows_.end());
    endRemoveRows();
  }
  if (same < next.size()) {
    beginInsertRows({}, same, int(next.size()) - 1);
    for (int i = same; i < next.size(); ++i) rows_.append(next[i]);
    endInsertRows();
  }
}

// Only the shown text is stored and needs rebuilding, since masked messages carry a translated
// text. Author labels and times are made when data() is asked, so the change signal is enough to
// renew them. An empty model sends none, as there is no valid first or last index.
void TicketMessagesModel::refreshTexts() {
  for (Row& row : rows_) row.shown = shownText(row.author, row.message.content);
  if (!rows_.isEmpty()) Q_EMIT dataChanged(index(0), index(int(rows_.size()) - 1));
}

int TicketMessagesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant TicketMessagesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const Row& row = rows_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      return row.shown;
    case Qt::AccessibleTextRole:
      // Screen readers get the author and time ahead of the text, matching the line painted above
      // a bubble; a system line has no such heading and is read alone.
      return row.author == MessageAuthor::system ? row.shown : data(index, kMetaRole).toString() + QLatin1Char('\n') + row.shown;
    case kIdRole:
      return row.message.id;
    case kAuthorRole:
      return int(row.author);
    case kMetaRole:
      return messageAuthorLabel(row.author) + QStringLiteral(" · ") + core::Formatters::formatTimestampDateTime(row.message.createdAt);
    default:
      return {};
  }
}

// Builds the widgets first and fills in texts, state and data at the end, because retranslate and
// updateHeader use nearly every widget made here. The refresh interval is read once, so changing
// it through deps() later has no effect on the timer.
TicketChatScreen::TicketChatScreen(QString ticketId, Dependencies deps, QWidget* parent)
    : QWidget(parent), ticketId_(std::move(ticketId)), deps_(std::move(deps)) {
  setObjectName(QStringLiteral("ticket-chat-screen"));
  setAutoFillBackground(true);

  auto* titleBar = new QWidget(this);
  titleBar->setObjectName(QStringLiteral("ticket-chat-title-bar"));
  titleBar->setFixedHeight(56);
  back_ = new QToolButton(titleBar);
  back_->setObjectName(QStringLiteral("ticket-chat-back"));
  back_->setAutoRaise(true);
  // The action is looked up at the click, so one set through deps() after construction is used.
  connect(back_, &QToolButton::clicked, this, [this] {
    if (deps_.onBack) deps_.onBack();
  });
  title_ = new QLabel(titleBar);
  title_->setObjectName(QStringLiteral("ticket-chat-title"));
  // The subject comes from the ticket and is shown literally; with automatic detection, markup in
  // it would be rendered.
  title_->setTextFormat(Qt::PlainText);
  // The label's text does not count towards the page's width. A long subject is thus elided by
  // updateHeader instead of forcing the window wider.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QFont titleFont = title_->font();
  titleFont.setBold(true);
  title_->setFont(titleFont);
  details_ = new QWidget(titleBar);
  category_ = new QLabel(details_);
  category_->setObjectName(QStringLiteral("ticket-chat-category"));
  category_->setTextFormat(Qt::PlainText);
  auto* dot = new QLabel(QStringLiteral("·"), details_);
  status_ = new StatusBadge(details_);
  QFont badgeFont = status_->font();
  if (badgeFont.pointSizeF() > 0) badgeFont.setPointSizeF(badgeFont.pointSizeF() * 0.85);
  status_->setFont(badgeFont);
  auto* detailsLayout = new QHBoxLayout(details_);
  detailsLayout->setContentsMargins(0, 0, 0, 0);
  detailsLayout->setSpacing(6);
  detailsLayout->addWidget(category_);
  detailsLayout->addWidget(dot);
  detailsLayout->addWidget(status_);
  detailsLayout->addStretch(1);
  auto* header = new QVBoxLayout;
  header->setContentsMargins(0, 4, 0, 4);
  header->setSpacing(2);
  header->addStretch(1);
  header->addWidget(title_);
  header->addWidget(details_);
  header->addStretch(1);
  auto* barLayout = new QHBoxLayout(titleBar);
  barLayout->setContentsMargins(12, 0, 16, 0);
  barLayout->addWidget(back_);
  barLayout->addLayout(header, 1);

  model_ = new TicketMessagesModel(this);
  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("ticket-chat-messages"));
  // A view does not own its model; this one belongs to the page through its parent.
  list_->setModel(model_);
  list_->setItemDelegate(new MessageDelegate(list_));
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setResizeMode(QListView::Adjust);
  list_->setFrameShape(QFrame::NoFrame);
  // The messages sit on the page's own background.
  list_->viewport()->setAutoFillBackground(false);
  list_->setStyleSheet(QStringLiteral("QListView#ticket-chat-messages { border: none; background: transparent; }"));

  pages_ = new SupportStatePages(
      QStringLiteral("ticket-chat"), list_,
      [] {
        return SupportStatePages::Texts{.errorGlyph = controls::AppGlyph::errorOutline,
                                        .error = L::supportLoadError(),
                                        .emptyGlyph = controls::AppGlyph::chatBubble,
                                        .empty = L::supportNoMessages(),
                                        .emptySubtitle = {}};
      },
      [this] { startRefetch(); }, this);
  pages_->setMaximumWidth(kMaxBodyWidth);
  // The state views' own heights must not push the composer off a short window.
  pages_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  auto* body = new QHBoxLayout;
  body->setContentsMargins(20, 8, 20, 8);
  // The stretches on both sides take room only once the pages have reached their maximum width,
  // which then centres them. The composer row works the same way.
  body->addStretch(0);
  body->addWidget(pages_, 1);
  body->addStretch(0);

  auto* composer = new QWidget(this);
  composer->setObjectName(QStringLiteral("ticket-chat-composer"));
  composer->setMaximumWidth(kMaxComposerWidth);
  reply_ = new QPlainTextEdit(composer);
  reply_->setObjectName(QStringLiteral("ticket-reply-input"));
  reply_->setTabChangesFocus(true);
  reply_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The page sees key presses before the editor does, so a send key can be taken out before it
  // becomes a line break.
  reply_->installEventFilter(this);
  connect(reply_, &QPlainTextEdit::textChanged, this, &TicketChatScreen::fitReplyHeight);
  send_ = new QToolButton(composer);
  send_->setObjectName(QStringLiteral("ticket-reply-send"));
  send_->setFixedSize(40, 40);
  send_->setIconSize(QSize(22, 22));
  connect(send_, &QToolButton::clicked, this, [this] { core::runDetached(sendMessage(), QStringLiteral("[Support]")); });
  sendBusy_ = new controls::ProgressRing(controls::ProgressRing::Look{.extent = 18}, composer);
  sendBusy_->setObjectName(QStringLiteral("ticket-reply-busy"));
  // Same size as the send button it takes turns with, so the swap does not move the field.
  sendBusy_->setFixedSize(40, 40);
  sendBusy_->hide();
  auto* composerLayout = new QHBoxLayout(composer);
  composerLayout->setContentsMargins(0, 0, 0, 0);
  composerLayout->setSpacing(8);
  composerLayout->addWidget(reply_, 1);
  // The button stays at the bottom while the field grows.
  auto* sendColumn = new QVBoxLayout;
  sendColumn->setContentsMargins(0, 0, 0, 0);
  sendColumn->addStretch(1);
  sendColumn->addWidget(send_);
  sendColumn->addWidget(sendBusy_);
  composerLayout->addLayout(sendColumn);
  auto* composerRow = new QHBoxLayout;
  composerRow->setContentsMargins(20, 8, 20, 16);
  composerRow->addStretch(0);
  composerRow->addWidget(composer, 1);
  composerRow->addStretch(0);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(titleBar);
  layout->addLayout(body, 1);
  layout->addLayout(composerRow);

  refresh_ = new QTimer(this);
  // The timer is only configured here; showEvent starts it and hideEvent stops it, so a hidden
  // page does not poll.
  refresh_->setInterval(deps_.refreshInterval);
  connect(refresh_, &QTimer::timeout, this, [this] {
    // A fetch still waiting for its answer is not joined by another from the clock.
    if (isVisible() && fetchesInFlight_ == 0) startRefetch();
  });

  retranslate();
  fitReplyHeight();
  showState(State::loading);
  // The first fetch does not wait for the page to be shown or for the timer's first tick.
  startRefetch();
}

TicketChatScreen::~TicketChatScreen() = default;

void TicketChatScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh_->start();
  updateHeader();
}

void TicketChatScreen::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  refresh_->stop();
}

void TicketChatScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateHeader();
}

void TicketChatScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
  if (event->type() == QEvent::LayoutDirectionChange) updateHeader();
}

// Runs at the end of construction and on each language switch. Model texts, header and state views
// are renewed here too; rebuilding the state views keeps the page in its current state.
void TicketChatScreen::retranslate() {
  const QIcon backIcon = style()->standardIcon(QStyle::SP_ArrowBack);
  back_->setIcon(backIcon);
  // Where the style has no such icon, an arrow character stands in, pointing back in the reading
  // direction.
  if (backIcon.isNull()) back_->setText(layoutDirection() == Qt::RightToLeft ? QStringLiteral("→") : QStringLiteral("←"));
  back_->setToolTip(L::commonBack());
  back_->setAccessibleName(L::commonBack());
  reply_->setPlaceholderText(L::supportTypeMessage());
  reply_->setAccessibleName(L::supportTypeMessage());
  const QIcon sendIcon = style()->standardIcon(QStyle::SP_ArrowUp);
  send_->setIcon(sendIcon);
  if (sendIcon.isNull()) send_->setText(QStringLiteral("↑"));
  send_->setToolTip(L::commonSend());
  send_->setAccessibleName(L::commonSend());
  model_->refreshTexts();
  updateHeader();
  pages_->rebuildStateViews();
}

void TicketChatScreen::updateHeader() {
  // Every refetch comes here: each part is set only when it differs from what it shows, so an
  // answer with nothing new repaints none of the bar.
  const bool known = ticket_ && !failed_;
  const QString subject = known ? ticket_->subject : L::supportTicketChat();
  // One line: the backend's line breaks would make the bar grow.
  const QString line = QString(subject).replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  const int width = std::max(0, title_->width());
  // The isolate characters around the subject keep its direction from affecting the text around
  // it. Eliding comes first, so the closing one is never cut away. While the label has no width
  // yet, 10000 stands for practically unlimited.
  const QString titleText =
      QChar(0x2068) + title_->fontMetrics().elidedText(line, Qt::ElideRight, width > 0 ? width - 2 : 10000) + QChar(0x2069);
  if (title_->text() != titleText) title_->setText(titleText);
  const QString tip = known ? ticket_->subject : QString();
  if (title_->toolTip() != tip) title_->setToolTip(tip);
  // Screen readers get the whole line, not the elided one.
  if (title_->accessibleName() != line) title_->setAccessibleName(line);
  // At the start edge of the page whatever the subject's own direction.
  const Qt::Alignment alignment =
      (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignVCenter;
  if (title_->alignment() != alignment) title_->setAlignment(alignment);
  // isVisibleTo ignores whether the page itself is on screen. With isVisible a hidden page would
  // report false here and set the visibility again on each refetch.
  if (details_->isVisibleTo(this) != known) details_->setVisible(known);
  if (ticket_) {
    const QString category = ticketCategoryLabel(ticket_->category);
    if (category_->text() != category) category_->setText(category);
    status_->setStatus(ticket_->status);
  }
}

void TicketChatScreen::showState(State state) { pages_->showState(state); }

// Needs ticket_ to hold a value; refetch has just set it and sendMessage checks it. Sent replies
// stay in pending_ and are filtered by id: with m1 and m2 in the ticket and m3 pending, three rows
// show, and once a fetch brings m3 as well it still shows once.
void TicketChatScreen::showTicket() {
  // The ticket's messages, then this page's sent replies the ticket does not hold yet.
  QList<backend::MessageResponse> shown = ticket_->messages.value_or(QList<backend::MessageResponse>{});
  QSet<QString> known;
  for (const backend::MessageResponse& message : shown) known.insert(message.id);
  for (const backend::MessageResponse& message : pending_) {
    if (!known.contains(message.id)) shown.append(message);
  }
  model_->setMessages(shown);
  updateHeader();
  // Counted in the model after logs are dropped, so a ticket holding nothing but logs shows as
  // empty.
  showState(model_->rowCount() == 0 ? State::empty : State::list);
  // Only the first list jumps to the end; later refetches leave the reader's scroll position
  // alone. The jump waits a frame so that the new rows can be laid out first.
  if (state() == State::list && !scrolledToEnd_) {
    scrolledToEnd_ = true;
    QPointer<TicketChatScreen> self(this);
    controls::scheduleAfterNextFrame(this, [self] {
      if (self) self->scrollToEnd(false);
    });
  }
}

void TicketChatScreen::startRefetch() { core::runDetached(refetch(), QStringLiteral("[Support]")); }

QCoro::Task<void> TicketChatScreen::refetch() {
  // The local copy keeps the backend alive for the whole call even if the page, and deps_ with it,
  // goes away meanwhile.
  const std::shared_ptr<backend::BackendService> backend = deps_.backend;
  if (!backend) co_return;
  const quint64 sequence = ++started_;
  ++fetchesInFlight_;
  QPointer<TicketChatScreen> self(this);
  core::Result<backend::TicketResponse> answer = co_await backend->getTicket(ticketId_);
  // From here on members may be used only because the page still exists; nothing before this check
  // may touch them after the wait.
  if (!self) co_return;
  // Counted down before the answer can be dropped as outdated, otherwise the count would never
  // return to zero and the timer would stop fetching.
  --fetchesInFlight_;
  // A later fetch already shown wins over this one.
  if (sequence < applied_) co_return;
  applied_ = sequence;
  if (answer.isSuccess()) {
    backend::TicketResponse ticket = std::move(answer).dataOrThrow();
    failed_ = false;
    ticket_ = std::move(ticket);
    showTicket();
  } else {
    // A failure replaces an already shown conversation with the error view; the next successful
    // fetch brings the list back.
    failed_ = true;
    updateHeader();
    showState(State::failed);
  }
  Q_EMIT loaded();
}

void TicketChatScreen::setSending(bool sending) {
  sending_ = sending;
  send_->setVisible(!sending);
  sendBusy_->setVisible(sending);
}

QCoro::Task<void> TicketChatScreen::sendMessage() {
  // This flag is set before the first wait, so a second Enter or click during a send ends here and
  // the reply goes out once.
  if (sending_) co_return;
  const QString raw = reply_->toPlainText();
  const QString text = raw.trimmed();
  if (text.isEmpty()) co_return;
  setSending(true);
  // Taken before the wait, because a refetch during the send may replace ticket_ and bring a newer
  // support message.
  const QString latestSupportId = TicketPollService::latestSupportMessageIdOf(
      ticket_ ? ticket_->messages : std::optional<QList<backend::MessageResponse>>{});
  QPointer<TicketChatScreen> self(this);
  const std::shared_ptr<backend::BackendService> backend = deps_.backend;
  const std::shared_ptr<preferences::PreferenceStore> preferences = deps_.preferences;
  // Copied, like the two pointers above, because it is needed after the wait, when the page may
  // already be gone.
  const QString ticketId = ticketId_;
  core::Result<backend::MessageResponse> sent = co_await backend->sendTicketMessage(ticketId, text);
  // Comes before the page check on purpose of order: a reply that was sent registers its ticket
  // even if the page was closed while it was on its way.
  if (sent.isSuccess() && preferences) co_await TicketPollService::watchThread(preferences, ticketId, latestSupportId);
  if (!self) co_return;
  if (sent.isSuccess()) {
    const backend::MessageResponse message = std::move(sent).dataOrThrow();
    // Any earlier entry under the same id goes first, so pending_ holds an id at most once.
    pending_.removeIf([&](const backend::MessageResponse& shown) { return shown.id == message.id; });
    pending_.append(message);
    // Text typed while the reply was on its way stays in the field.
    if (reply_->toPlainText() == raw) reply_->clear();
    // Shows the reply at once from pending_; the refetch after it then brings the ticket's own
    // version. Without a loaded ticket there is nothing to join it to, and the reply waits for
    // that fetch.
    if (ticket_) showTicket();
    startRefetch();
    controls::scheduleAfterNextFrame(this, [self] {
      if (self) self->scrollToEnd(true);
    });
  } else {
    // The text was not cleared, so the user can send it again straight away.
    reply_->setFocus();
    controls::AppSnackBar::error(this, l10n::LiveText([] { return L::supportReplyNotSent(); }));
  }
  setSending(false);
  Q_EMIT sendFinished(sent.isSuccess());
}

void TicketChatScreen::scrollToEnd(bool animated) {
  if (animated) {
    controls::animateScrollToEnd(*list_->verticalScrollBar());
  } else {
    list_->scrollToBottom();
  }
}

// Runs on each text change and once from the constructor. The page's layout is invalidated only
// when the helper reports true, so typing within a line need not lay out the page again.
void TicketChatScreen::fitReplyHeight() {
  // One to three lines; more scroll inside the field.
  if (controls::fitComposerHeight(*reply_) && layout()) layout()->invalidate();
}

bool TicketChatScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == reply_ && controls::isComposerSendKey(event)) {
    core::runDetached(sendMessage(), QStringLiteral("[Support]"));
    // Returning true ends the event here, so the editor inserts nothing, even when sendMessage
    // declines because the text is blank or a send is running.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace app::support
