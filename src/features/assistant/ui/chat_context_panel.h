#pragma once

// The open session's summary beside the chat on wide windows: title, message count, start and
// whether it went to support; three suggestions that only show their text; and, until the
// session is escalated, the hand-over to a support ticket.

#include <QtCore/QDateTime>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

namespace app::assistant {

class AiSessionDetailNotifier;
class AssistantProviders;

class ChatContextPanel final : public QWidget {
  Q_OBJECT

 public:
  struct Dependencies {
    AssistantProviders* providers = nullptr;
    std::function<QDateTime()> now;
  };
  static constexpr int kWidth = 340;

  ChatContextPanel(Dependencies deps, QString sessionId, std::function<void()> onEscalate, QWidget* parent = nullptr);
  ~ChatContextPanel() override;
  Q_DISABLE_COPY_MOVE(ChatContextPanel)

 Q_SIGNALS:
  void shown();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();

  Dependencies deps_;
  QString sessionId_;
  std::function<void()> onEscalate_;
  std::shared_ptr<AiSessionDetailNotifier> session_;
  QWidget* body_ = nullptr;
};

}  // namespace app::assistant
