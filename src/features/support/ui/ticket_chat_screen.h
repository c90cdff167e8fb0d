#pragma once

// One support ticket as a full-window page: its subject, category and status in the title bar,
// the conversation with the support side and a composer for replies. While shown it fetches the
// ticket again every few seconds; rows that did not change are left alone. A reply is sent once
// however often Enter is pressed, shows at once, and registers the ticket with the reply poll.

#include "core/backend/backend_records.h"
#include "core/utils/task_forward.h"
#include "features/support/public/domain/message_author.h"
#include "features/support/ui/support_state_pages.h"

#include <QtCore/QAbstractListModel>
#include <QtWidgets/QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QListView;
class QPlainTextEdit;
class QTimer;
class QToolButton;

namespace app::backend {
class BackendService;
}
namespace app::preferences {
class PreferenceStore;
}

namespace app::support {

class StatusBadge;

// The shown messages in order, without attached logs. Setting a new list changes only the rows
// that differ from the shown ones.
class TicketMessagesModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int kIdRole = Qt::UserRole + 1;
  static constexpr int kAuthorRole = Qt::UserRole + 2;
  // Author label, " · " and the time.
  static constexpr int kMetaRole = Qt::UserRole + 3;
  // Longer messages show their first part only.
  static constexpr int kMaxShownCharacters = 20000;

  using QAbstractListModel::QAbstractListModel;

  void setMessages(const QList<backend::MessageResponse>& messages);
  // The language changed: the labels, times and masked texts again.
  void refreshTexts();

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  struct Row {
    backend::MessageResponse message;
    MessageAuthor author = MessageAuthor::system;
    QString shown;
  };
  static Row rowOf(const backend::MessageResponse& message);
  static QString shownText(MessageAuthor author, const QString& content);

  QList<Row> rows_;
};

class TicketChatScreen final : public QWidget {
  Q_OBJECT

 public:
  using State = SupportPageState;

  struct Dependencies {
    std::shared_ptr<backend::BackendService> backend;
    // Where a sent reply registers the ticket with the reply poll.
    std::shared_ptr<preferences::PreferenceStore> preferences;
    // Closes the page.
    std::function<void()> onBack;
    std::chrono::milliseconds refreshInterval = std::chrono::seconds(3);
  };

  TicketChatScreen(QString ticketId, Dependencies deps, QWidget* parent = nullptr);
  ~TicketChatScreen() override;
  Q_DISABLE_COPY_MOVE(TicketChatScreen)

  const QString& ticketId() const { return ticketId_; }
  // Whoever opens the page may set its back action then.
  Dependencies& deps() { return deps_; }
  State state() const { return pages_->state(); }
  const std::optional<backend::TicketResponse>& ticket() const { return ticket_; }
  TicketMessagesModel* model() const { return model_; }
  bool sending() const { return sending_; }

  // Fetches the ticket again; an answer overtaken by a later one is dropped.
  QCoro::Task<void> refetch();
  void startRefetch();
  // Sends the composer's text once; nothing while a send runs or the text is blank.
  QCoro::Task<void> sendMessage();

 Q_SIGNALS:
  // Each time a fetch's answer has been shown.
  void loaded();
  // Each time a send has finished, sent or not.
  void sendFinished(bool sent);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void retranslate();
  void showTicket();
  void showState(State state);
  void updateHeader();
  void fitReplyHeight();
  void setSending(bool sending);
  void scrollToEnd(bool animated);

  QString ticketId_;
  Dependencies deps_;
  std::optional<backend::TicketResponse> ticket_;
  bool failed_ = false;
  QList<backend::MessageResponse> pending_;
  bool sending_ = false;
  bool scrolledToEnd_ = false;
  int fetchesInFlight_ = 0;
  quint64 started_ = 0;
  quint64 applied_ = 0;

  QTimer* refresh_ = nullptr;
  QToolButton* back_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* details_ = nullptr;
  QLabel* category_ = nullptr;
  StatusBadge* status_ = nullptr;
  SupportStatePages* pages_ = nullptr;
  QListView* list_ = nullptr;
  TicketMessagesModel* model_ = nullptr;
  QPlainTextEdit* reply_ = nullptr;
  QToolButton* send_ = nullptr;
  QWidget* sendBusy_ = nullptr;
};

}  // namespace app::support
