#pragma once

// The assistant destination: a top bar over the welcome view, the chat of the open session (with
// its context panel beside it from 980 pixels of width) or the history. Its state is the shared
// assistant state, so leaving and coming back shows the same view and chat. A change of view or
// of session cross-fades over 200 ms.

#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace app::preferences {
class PreferenceStore;
}

namespace app::assistant {

class AiSessionDetailNotifier;
class AssistantProviders;
class ChatContextPanel;

class AssistantTopBar final : public QWidget {
  Q_OBJECT

 public:
  struct Config {
    std::optional<QString> title;
    bool hasBack = false;
    bool isHistoryView = false;
    // Owned by the bar from then on; none: no trailing control.
    QWidget* trailing = nullptr;
  };

  explicit AssistantTopBar(QWidget* parent = nullptr);
  void setConfig(Config config);
  const Config& config() const { return config_; }
  QString titleText() const;

 Q_SIGNALS:
  void historyRequested();
  void newChatRequested();
  void backRequested();

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void retranslate();
  void relayout();

  Config config_;
  QToolButton* back_ = nullptr;
  QWidget* brand_ = nullptr;
  QLabel* brandMark_ = nullptr;
  QLabel* brandLabel_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* trailingSlot_ = nullptr;
  QHBoxLayout* trailingLayout_ = nullptr;
  QToolButton* newChat_ = nullptr;
  QToolButton* history_ = nullptr;
  QWidget* spacer_ = nullptr;
};

class AssistantScreen final : public QWidget {
  Q_OBJECT

 public:
  struct Dependencies {
    AssistantProviders* providers = nullptr;
    // Where an escalated session's ticket is registered with the reply poll.
    std::shared_ptr<preferences::PreferenceStore> preferences;
    // Puts a reply on the clipboard; the system clipboard when none.
    std::function<void(const QString&)> copyText;
    // "Now" for the history's bands and times; the clock when none.
    std::function<QDateTime()> now;
    // The local hour of the greeting; the clock's when none.
    std::function<int()> localHour;
  };

  static constexpr int kContextPanelMinWidth = 980;

  explicit AssistantScreen(Dependencies deps, QWidget* parent = nullptr);
  ~AssistantScreen() override;
  Q_DISABLE_COPY_MOVE(AssistantScreen)

  AssistantTopBar* topBar() const { return topBar_; }
  QWidget* content() const { return content_; }
  const QString& contentKey() const { return contentKey_; }
  ChatContextPanel* contextPanel() const { return contextPanel_; }

  QCoro::Task<void> startNewChat(QString message);
  // Opens `sessionId` in a fresh chat view, also when it is the one open.
  void openSession(const QString& sessionId);
  void switchToWelcome();
  void switchToHistory();
  void showEscalationDialog(const QString& sessionId);

 Q_SIGNALS:
  void contentChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void change(const std::function<void()>& steps);
  void buildContent(const QString& key);
  void updateTopBar();
  void updateContextPanel();
  QWidget* buildTrailing(const QString& status, const QString& sessionId);
  void crossFade(QWidget* leaving);

  Dependencies deps_;
  AssistantTopBar* topBar_ = nullptr;
  QWidget* body_ = nullptr;
  QWidget* content_ = nullptr;
  ChatContextPanel* contextPanel_ = nullptr;
  QString contentKey_;
  bool changing_ = false;
  std::shared_ptr<AiSessionDetailNotifier> activeSession_;
};

}  // namespace app::assistant
