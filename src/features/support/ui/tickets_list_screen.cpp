/*
 * Shows the user's tickets as a table and opens one ticket at a time. The constructor builds the
 * widgets, and the first show event starts a detached reload that asks the backend for the list,
 * fills the table model and switches between the loading, list, empty and failed pages. A row's
 * click or Enter leads to the ticket's chat, which is handed to a callback, pushed on the window's
 * page layer or laid over this page. Code that resumes after a wait or runs from a stored callback
 * holds the screen through a QPointer, since the screen may be gone by then.
 */
#include "features/support/ui/tickets_list_screen.h"

#include "core/backend/backend_service.h"
#include "core/utils/detached_task.h"
#include "features/support/domain/ticket_labels.h"
#include "features/support/ui/status_badge.h"
#include "l10n/app_localizations.h"
#include "widgets/navigation/page_layer.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace app::support {
namespace {

using L = l10n::AppLocalizations;

// The updated column has exactly this width, and the status column has at least this width;
// fitColumns() deals out what remains.
constexpr int kFixedColumnWidth = 100;
constexpr int kMaxContentWidth = 860;

// The status column: the row's background, then the badge.
class StatusBadgeDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Paints in two layers: the style draws the cell with its text removed, so selection and hover
  // look as in the other columns, then the badge goes on top. Without clearing the text, the label
  // would show through beside the badge.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    const QWidget* widget = option.widget;
    // A style option may carry no widget, in which case the application's style draws the cell.
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    // The badge gets the raw status, not the translated label of the display role, and keeps 4
    // pixels free on either side.
    paintStatusBadge(*painter, option.rect.adjusted(4, 0, -4, 0), index.data(TicketsTableModel::kStatusRole).toString(),
                     option.font, option.direction);
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Leaves room for the badge around its text: a font 15 pixels high asks for at least 31.
    size.setHeight(std::max(size.height(), option.fontMetrics.height() + 16));
    return size;
  }
};

}  // namespace

// `now` must be callable, because data() calls it without a test; the screen puts in the system
// clock when it was given none.
TicketsTableModel::TicketsTableModel(std::function<QDateTime()> now, QObject* parent)
    : QAbstractTableModel(parent), now_(std::move(now)) {}

TicketsTableModel::~TicketsTableModel() = default;

// The reset tells the views that rows and indexes they remember are void, so a selection made
// before a reload does not survive it. The list may change only between the two reset calls.
void TicketsTableModel::setTickets(QList<backend::TicketListResponse> tickets) {
  beginResetModel();
  tickets_ = std::move(tickets);
  endResetModel();
}

void TicketsTableModel::refreshTexts() {
  // With no rows there is no last row to name, so only the headers are announced.
  if (!tickets_.isEmpty()) Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount_ - 1));
  Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount_ - 1);
}

// The table is flat: a valid parent is a cell, and cells have no children.
int TicketsTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(tickets_.size()); }

int TicketsTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant TicketsTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= tickets_.size()) return {};
  const backend::TicketListResponse& ticket = tickets_[index.row()];
  switch (role) {
    // The id and the status answer for every column, so a click on any cell of a row is enough to
    // find its ticket.
    case kIdRole:
      return ticket.id;
    case kStatusRole:
      return ticket.status;
    case Qt::DisplayRole:
      switch (index.column()) {
        case statusColumn:
          return ticketStatusLabel(ticket.status);
        case subjectColumn:
          // One line: the backend's line breaks would make the row grow.
          // Isolated, so a direction override inside it ends with it and leaves the row alone.
          return QChar(0x2068) +
                 QString(ticket.subject).replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' ')) +
                 QChar(0x2069);
        case categoryColumn:
          return ticketCategoryLabel(ticket.category);
        case updatedColumn:
          // The clock is read at each request for the text, so the relative time is worked out
          // afresh whenever the cell is painted.
          return ticketUpdatedText(ticket.updatedAt, now_());
        default:
          return {};
      }
    case Qt::ToolTipRole:
      // The tooltip gives the subject unchanged, line breaks included, as the cell may cut it
      // short.
      return index.column() == subjectColumn ? QVariant(ticket.subject) : QVariant();
    case Qt::FontRole:
      if (index.column() == subjectColumn) {
        QFont font;
        font.setBold(true);
        return font;
      }
      return {};
    case Qt::TextAlignmentRole:
      // headerData() uses the same alignments, which keeps each title over its column's text.
      return index.column() == updatedColumn ? QVariant(int(Qt::AlignTrailing | Qt::AlignVCenter))
                                             : QVariant(int(Qt::AlignLeading | Qt::AlignVCenter));
    default:
      return {};
  }
}

QVariant TicketsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::TextAlignmentRole) {
    return section == updatedColumn ? int(Qt::AlignTrailing | Qt::AlignVCenter) : int(Qt::AlignLeading | Qt::AlignVCenter);
  }
  if (role != Qt::DisplayRole) return {};
  switch (section) {
    case statusColumn:
      return L::supportColStatus();
    case subjectColumn:
      return L::supportSubject();
    case categoryColumn:
      return L::supportCategory();
    case updatedColumn:
      return L::supportColUpdated();
    default:
      return {};
  }
}

TicketsListScreen::TicketsListScreen(Dependencies deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
  // The gaps are filled once, here, so the code below can rely on a clock and the dialog and chat
  // share this page's backend unless they were given their own. The chat's preferences come from
  // the dialog's, which may themselves be unset.
  if (!deps_.now) deps_.now = [] { return QDateTime::currentDateTime(); };
  if (!deps_.create.backend) deps_.create.backend = deps_.backend;
  if (!deps_.chat.backend) deps_.chat.backend = deps_.backend;
  if (!deps_.chat.preferences) deps_.chat.preferences = deps_.create.preferences;
  setObjectName(QStringLiteral("tickets-list-screen"));

  auto* titleBar = new QWidget(this);
  titleBar->setObjectName(QStringLiteral("tickets-list-title-bar"));
  titleBar->setFixedHeight(56);
  back_ = new QToolButton(titleBar);
  back_->setObjectName(QStringLiteral("tickets-list-back"));
  back_->setAutoRaise(true);
  connect(back_, &QToolButton::clicked, this, [this] {
    if (deps_.onBack) deps_.onBack();
  });
  title_ = new QLabel(titleBar);
  title_->setObjectName(QStringLiteral("tickets-list-title"));
  title_->setTextFormat(Qt::PlainText);
  QFont titleFont = title_->font();
  titleFont.setBold(true);
  // A font set in pixels reports a point size of -1 and is left alone; a 10 point font becomes 12.
  if (titleFont.pointSizeF() > 0) titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
  title_->setFont(titleFont);
  newTicket_ = new QPushButton(titleBar);
  newTicket_->setObjectName(QStringLiteral("tickets-list-new"));
  newTicket_->setDefault(false);
  newTicket_->setAutoDefault(false);
  newTicket_->setProperty("kind", QStringLiteral("filled"));
  connect(newTicket_, &QPushButton::clicked, this, [this] { openNewTicket(); });
  auto* barLayout = new QHBoxLayout(titleBar);
  barLayout->setContentsMargins(12, 0, 16, 0);
  barLayout->addWidget(back_);
  barLayout->addWidget(title_, 1);
  barLayout->addWidget(newTicket_);

  model_ = new TicketsTableModel(deps_.now, this);
  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("tickets-list-table"));
  table_->setModel(model_);
  // The view does not take ownership of a delegate, so the table is made its parent as well.
  table_->setItemDelegateForColumn(TicketsTableModel::statusColumn, new StatusBadgeDelegate(table_));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideRight);
  table_->setMouseTracking(true);
  // No scroll bar is needed sideways, because fitColumns() makes the columns fill the viewport.
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // All rows have one fixed height taken from the font: 16 pixels of text give a row of 36.
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 20);
  table_->horizontalHeader()->setHighlightSections(false);
  table_->horizontalHeader()->setSectionsClickable(false);
  // Neither the user nor the contents can change the widths; they are set by fitColumns() alone.
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->horizontalHeader()->setMinimumSectionSize(40);
  table_->viewport()->setCursor(Qt::PointingHandCursor);
  table_->setStyleSheet(QStringLiteral("QTableView::item:hover { background: palette(alternate-base); }"));
  connect(table_, &QTableView::clicked, this, &TicketsListScreen::activate);
  // Enter opens the current row; the view's own activation would also fire on a double click
  // (and on a single one in some styles), opening the ticket twice.
  table_->installEventFilter(this);

  pages_ = new SupportStatePages(
      QStringLiteral("tickets-list"), table_,
      [] {
        return SupportStatePages::Texts{.errorGlyph = controls::AppGlyph::cloudOff,
                                        .error = L::supportLoadError(),
                                        .emptyGlyph = controls::AppGlyph::support,
                                        .empty = L::supportNoTickets(),
                                        .emptySubtitle = L::supportNoTicketsSubtitle()};
      },
      [this] { startReload(); }, this);
  // The page takes all the width up to this limit; beyond it, the stretches on both sides keep it
  // in the middle.
  pages_->setMaximumWidth(kMaxContentWidth);
  auto* content = new QHBoxLayout;
  content->setContentsMargins(20, 8, 20, 20);
  content->addStretch(0);
  content->addWidget(pages_, 1);
  content->addStretch(0);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(titleBar);
  layout->addLayout(content, 1);

  // Must come after the buttons, the model and the pages exist, since retranslate() uses them
  // without a test.
  retranslate();
  showState(State::loading);
}

TicketsListScreen::~TicketsListScreen() = default;

void TicketsListScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each opening of the page fetches the list anew.
  if (!startedOnShow_) {
    startedOnShow_ = true;
    startReload();
  }
  fitColumns();
}

void TicketsListScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Only chats laid straight over this page are its direct children and must follow its size; a
  // chat on the page layer belongs to that layer.
  for (TicketChatScreen* chat : findChildren<TicketChatScreen*>(QString(), Qt::FindDirectChildrenOnly)) chat->setGeometry(rect());
  fitColumns();
}

// For a viewport of 800 and a widest badge of 120: the rest is 600, the status column takes 20 of
// it, and 580 remain. The subject gets 580 * 4 / 6 = 386, the category 194, and 120 + 386 + 194 +
// 100 is 800 again.
void TicketsListScreen::fitColumns() {
  // Status and last update keep their width; subject and category share the rest 4 : 2.
  QHeaderView* header = table_->horizontalHeader();
  const int rest = std::max(0, table_->viewport()->width() - 2 * kFixedColumnWidth);
  // The status column grows to the widest badge of the language ("Waiting for you").
  QFont bold = table_->font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  int statusWidth = kFixedColumnWidth;
  // Every known status is measured, not just those in the rows, so the column does not jump when
  // the list changes. A status added elsewhere needs its place here too.
  for (const char* status : {"open", "in_progress", "waiting_for_customer", "resolved", "closed", "other"}) {
    statusWidth = std::max(statusWidth, metrics.horizontalAdvance(ticketStatusLabel(QString::fromLatin1(status))) + 28);
  }
  header->resizeSection(TicketsTableModel::statusColumn, statusWidth);
  header->resizeSection(TicketsTableModel::updatedColumn, kFixedColumnWidth);
  const int flexible = std::max(0, rest - (statusWidth - kFixedColumnWidth));
  header->resizeSection(TicketsTableModel::subjectColumn, flexible * 4 / 6);
  // Subtracting, rather than taking 2 / 6, gives the category the pixel lost in rounding.
  header->resizeSection(TicketsTableModel::categoryColumn, flexible - flexible * 4 / 6);
}

bool TicketsListScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      activate(table_->currentIndex());
      // The key is consumed even when no row is current, so the view never sees it; activate()
      // ignores the invalid index.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TicketsListScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void TicketsListScreen::retranslate() {
  const QIcon backIcon = style()->standardIcon(QStyle::SP_ArrowBack);
  back_->setIcon(backIcon);
  // The arrow character stands in when the style has no icon, and points the way the layout reads.
  if (backIcon.isNull()) back_->setText(layoutDirection() == Qt::RightToLeft ? QStringLiteral("→") : QStringLiteral("←"));
  back_->setToolTip(L::commonBack());
  back_->setAccessibleName(L::commonBack());
  title_->setText(L::supportYourTickets());
  newTicket_->setText(QStringLiteral("+  ") + L::supportNewTicket());
  // A screen reader gets the label without the plus sign.
  newTicket_->setAccessibleName(L::supportNewTicket());
  model_->refreshTexts();
  // The shared state views take their texts when built: a language switch builds them again.
  pages_->rebuildStateViews();
}

void TicketsListScreen::showState(State state) { pages_->showState(state); }

void TicketsListScreen::startReload() { core::runDetached(reload(), QStringLiteral("[Support]")); }

QCoro::Task<void> TicketsListScreen::reload() {
  // Numbers this request. If reload 2 starts while 1 still waits, the late answer of 1 finds
  // generation_ at 2 and is dropped without a signal.
  const quint64 generation = ++generation_;
  // A reload after an answer keeps that answer on screen until the new one arrives.
  if (!fetchedOnce_) showState(State::loading);
  QPointer<TicketsListScreen> self(this);
  // A local share keeps the service alive during the wait even if the screen and its deps_ are
  // destroyed.
  const std::shared_ptr<backend::BackendService> backend = deps_.backend;
  if (!backend) co_return;
  core::Result<QList<backend::TicketListResponse>> tickets = co_await backend->listTickets();
  // `self` has to be tested first: once the screen is gone, reading generation_ would touch freed
  // memory.
  if (!self || generation != generation_) co_return;
  // Set for failures too, so a retry from the error page keeps the error in view until the next
  // answer.
  fetchedOnce_ = true;
  if (tickets.isSuccess()) {
    QList<backend::TicketListResponse> rows = std::move(tickets).dataOrThrow();
    // Asked before the move, which leaves `rows` without dependable contents.
    const bool empty = rows.isEmpty();
    model_->setTickets(std::move(rows));
    showState(empty ? State::empty : State::list);
    fitColumns();
  } else {
    showState(State::failed);
  }
  Q_EMIT loaded();
}

CreateTicketDialog* TicketsListScreen::openNewTicket() {
  QPointer<TicketsListScreen> self(this);
  // open() returns at once and the dialog deletes itself on closing, so a caller may use the
  // returned pointer only while the dialog is open.
  auto* dialog = new CreateTicketDialog(deps_.create, [self] {
    if (self) self->startReload();
  }, {}, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

void TicketsListScreen::activate(const QModelIndex& index) {
  if (index.isValid()) openTicket(index.data(TicketsTableModel::kIdRole).toString());
}

// Tries three ways in order: the caller's own callback, the window's page layer, and last a child
// widget covering this page.
TicketChatScreen* TicketsListScreen::openTicket(const QString& ticketId) {
  if (deps_.openTicket) {
    deps_.openTicket(ticketId);
    return nullptr;
  }
  // A copy, because deps_.chat is needed again for the next ticket.
  TicketChatScreen::Dependencies deps = deps_.chat;
  auto* chat = new TicketChatScreen(ticketId, std::move(deps));
  QPointer<TicketChatScreen> page(chat);
  QPointer<TicketsListScreen> self(this);
  if (navigation::PageLayer* layer = navigation::PageLayer::of(this)) {
    // The layer becomes the owner, and the chat stays hidden until the push below shows it.
    chat->setParent(layer);
    chat->hide();
    QPointer<navigation::PageLayer> held(layer);
    page->deps().onBack = [held, page] {
      if (held && page) held->leave(page);
    };
    // The pointers are passed as arguments, not captured: arguments are copied into the
    // coroutine's frame, whereas captures would die with the temporary lambda while the push still
    // waits.
    core::runDetached([](QPointer<navigation::PageLayer> target, QPointer<TicketChatScreen> shown) -> QCoro::Task<void> {
      if (target && shown) co_await target->push(shown);
    }(held, page), QStringLiteral("[Support]"));
    return chat;
  }
  // No page layer (the page stands alone): the chat covers the page until it closes.
  chat->setParent(this);
  chat->setGeometry(rect());
  chat->deps().onBack = [page, self] {
    if (page) {
      // Hidden at once so the list shows, but deleted later, because this callback can be running
      // inside a call from the chat itself.
      page->hide();
      page->deleteLater();
    }
    // Gives the keyboard back to the table, so the arrows and Enter work on the row last used.
    if (self) self->table_->setFocus();
  };
  chat->raise();
  chat->show();
  chat->setFocus();
  return chat;
}

}  // namespace app::support
