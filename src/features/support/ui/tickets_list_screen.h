#pragma once

// The user's support tickets as a full-window page: a table (status badge, subject on one line,
// category, last update) fetched from the backend each time the page opens, its loading, empty
// and failed states, a row opening the ticket, and "new ticket", after which the list reloads.

#include "core/utils/task_forward.h"
#include "features/support/ui/create_ticket_dialog.h"
#include "features/support/ui/ticket_chat_screen.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QDateTime>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QTableView;
class QToolButton;

namespace app::backend {
struct TicketListResponse;
}

namespace app::support {

// The rows as the backend gave them; display texts follow the language and `now`.
class TicketsTableModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { statusColumn, subjectColumn, categoryColumn, updatedColumn, columnCount_ };
  // The ticket id of a row, and its raw status (the badge paints it).
  static constexpr int kIdRole = Qt::UserRole + 1;
  static constexpr int kStatusRole = Qt::UserRole + 2;

  explicit TicketsTableModel(std::function<QDateTime()> now, QObject* parent = nullptr);
  ~TicketsTableModel() override;
  Q_DISABLE_COPY_MOVE(TicketsTableModel)

  void setTickets(QList<backend::TicketListResponse> tickets);
  // The texts again (a language switch, the clock moving on).
  void refreshTexts();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::function<QDateTime()> now_;
  QList<backend::TicketListResponse> tickets_;
};

class TicketsListScreen final : public QWidget {
  Q_OBJECT

 public:
  using State = SupportPageState;

  struct Dependencies {
    std::shared_ptr<backend::BackendService> backend;
    // What the new-ticket dialog needs (its backend defaults to `backend`).
    CreateTicketDialog::Dependencies create;
    // What a ticket's chat needs (its backend defaults to `backend`, its preferences to the
    // dialog's).
    TicketChatScreen::Dependencies chat;
    // Opens the conversation of a ticket in place of the page's own chat.
    std::function<void(const QString& ticketId)> openTicket;
    // Closes the page.
    std::function<void()> onBack;
    // The clock of the relative dates; the system clock by default.
    std::function<QDateTime()> now;
  };

  explicit TicketsListScreen(Dependencies deps, QWidget* parent = nullptr);
  ~TicketsListScreen() override;
  Q_DISABLE_COPY_MOVE(TicketsListScreen)

  State state() const { return pages_->state(); }
  TicketsTableModel* model() const { return model_; }
  // Fetches the list again; earlier rows or the error stay until the answer arrives, and an
  // answer overtaken by a later reload is dropped.
  QCoro::Task<void> reload();
  void startReload();
  // The ticket's chat on top of the page: in the window's page layer when it has one, else over
  // the page itself; closing it shows the list as it was. None when `openTicket` is given.
  TicketChatScreen* openTicket(const QString& ticketId);
  // The new-ticket dialog, modal over the page; a created ticket reloads the list.
  CreateTicketDialog* openNewTicket();

 Q_SIGNALS:
  // Each time an answer (rows, empty or failure) has been shown.
  void loaded();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void retranslate();
  void showState(State state);
  void fitColumns();
  void activate(const QModelIndex& index);

  Dependencies deps_;
  bool fetchedOnce_ = false;
  bool startedOnShow_ = false;
  quint64 generation_ = 0;

  QToolButton* back_ = nullptr;
  QLabel* title_ = nullptr;
  QPushButton* newTicket_ = nullptr;
  SupportStatePages* pages_ = nullptr;
  QTableView* table_ = nullptr;
  TicketsTableModel* model_ = nullptr;
};

}  // namespace app::support
