#pragma once

// One assistant session as a chat: its messages as a painted list (assistant replies in the small
// mark-up, the user's own as plain text), thinking dots while a message is on its way and a field
// for the next one. A message is sent once; the view then fetches the session again and shows the
// reply with it.

#include "core/backend/backend_records.h"
#include "core/utils/task_forward.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QElapsedTimer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QListView;
class QStyledItemDelegate;
class QPlainTextEdit;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace app::assistant {

class AiSessionDetailNotifier;
class AssistantMarkdownText;
class AssistantProviders;
class FadeLevels;

// The session's messages in order; each assistant message knows whether it shows its copied state.
class AiChatMessagesModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int kIdRole = Qt::UserRole + 1;
  static constexpr int kIsUserRole = Qt::UserRole + 2;
  static constexpr int kTimeRole = Qt::UserRole + 3;
  static constexpr int kCopiedRole = Qt::UserRole + 4;

  using QAbstractListModel::QAbstractListModel;

  void setMessages(const QList<backend::ChatMessageResponse>& messages);
  void setCopied(const QString& id, bool copied);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  struct Row {
    backend::ChatMessageResponse message;
    // The message's local time as shown, made once: every layout and paint asks for it.
    QString time;
    bool copied = false;
  };
  QList<Row> rows_;
};

// Three dots pulsing out of phase while a reply is on its way; the clock runs only while shown.
class ThinkingDots final : public QWidget {
  Q_OBJECT

 public:
  explicit ThinkingDots(QWidget* parent = nullptr);
  void setDotColor(const QColor& colour);
  // The opacity of dot `i` (0, 1, 2) `elapsedMs` after the dots were shown.
  static qreal dotOpacity(int i, qint64 elapsedMs);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QColor colour_;
  QTimer* tick_ = nullptr;
  QElapsedTimer shown_;
};

class AiChatView final : public QWidget {
  Q_OBJECT

 public:
  enum class State { loading, failed, empty, list };

  struct Dependencies {
    AssistantProviders* providers = nullptr;
    // Puts a reply's text on the clipboard; the system clipboard when none.
    std::function<void(const QString&)> copyText;
    // How long a copied message shows its copied state.
    int copiedMs = 2000;
    // Runs `reset` `ms` later; a single-shot timer when none.
    std::function<void(int ms, std::function<void()> reset)> after;
  };

  AiChatView(QString sessionId, Dependencies deps, QWidget* parent = nullptr);
  ~AiChatView() override;
  Q_DISABLE_COPY_MOVE(AiChatView)

  const QString& sessionId() const { return sessionId_; }
  State state() const { return state_; }
  bool isSending() const { return isSending_; }
  bool initialScrollDone() const { return initialScrollDone_; }
  AiChatMessagesModel* model() const { return model_; }
  QListView* list() const { return list_; }
  QPlainTextEdit* input() const { return input_; }

  // Sends the field's trimmed text once; nothing while a send runs or the text is blank.
  QCoro::Task<void> sendMessage();
  // Copies message `row`'s raw text and shows its copied state for a while.
  void copyMessage(int row);
  // Where the copy action of message `row` lies in the list's viewport; none for the user's own.
  QRect copyActionRect(int row) const;
  // How visible the copy action of message `row` is: 1 while the pointer is over the message,
  // fading to 0 over 120 ms when it leaves.
  qreal copyActionOpacity(int row) const;
  // The copy action takes clicks while the pointer is over its message.
  bool copyActionShown(int row) const;
  // Where the text of message `row` is painted in the list's viewport.
  QRect messageTextRect(int row) const;
  // The selectable copy of the text under the pointer, laid over its bubble (hidden elsewhere).
  AssistantMarkdownText* selectableText() const { return selectable_; }

 Q_SIGNALS:
  void sendFinished(bool sent);
  void shownStateChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void applySession();
  void showState(State state);
  void setSending(bool sending);
  void scrollToBottom();
  // Runs `step` after the frame in which the list has placed its last row (it places rows in
  // batches between frames); gives up after a few seconds' worth of frames.
  void afterLastRowPlaced(std::function<void()> step, int framesLeft = 300);
  void fitInputHeight();
  void hoverMessageAt(const QPoint& position);
  int rowOfMessage(const QString& id) const;
  void offerSelectableText(const QPoint& position);
  void placeSelectableText();
  void hideSelectableText();

  QString sessionId_;
  Dependencies deps_;
  std::shared_ptr<AiSessionDetailNotifier> session_;
  State state_ = State::loading;
  bool isSending_ = false;
  bool initialScrollDone_ = false;

  AiChatMessagesModel* model_ = nullptr;
  QListView* list_ = nullptr;
  QStyledItemDelegate* bubble_ = nullptr;
  FadeLevels* copyFade_ = nullptr;
  QString hoveredId_;
  AssistantMarkdownText* selectable_ = nullptr;
  QString selectableId_;
  QStackedWidget* pages_ = nullptr;
  QWidget* loadingPage_ = nullptr;
  QWidget* errorPage_ = nullptr;
  QWidget* emptyPage_ = nullptr;
  QWidget* thinking_ = nullptr;
  ThinkingDots* dots_ = nullptr;
  QPlainTextEdit* input_ = nullptr;
  QToolButton* send_ = nullptr;
};

}  // namespace app::assistant
