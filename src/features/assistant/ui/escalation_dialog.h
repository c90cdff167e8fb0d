#pragma once

// Hands an assistant session over to the support team: the user names the ticket, the backend
// opens it, and the new ticket is registered with the reply poll so that the team's answer is
// told. One request at a time; a failure keeps the typed subject. A press outside closes it like
// Cancel; a request still running then completes and its success is still reported.

#include "core/utils/task_forward.h"

#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace app::backend {
class BackendService;
}
namespace app::preferences {
class PreferenceStore;
}
namespace app::controls {
class ProgressRing;
}

namespace app::assistant {

class EscalationDialog final : public QDialog {
  Q_OBJECT

 public:
  struct Dependencies {
    std::shared_ptr<backend::BackendService> backend;
    // Where the new ticket is registered with the reply poll; none: not registered.
    std::shared_ptr<preferences::PreferenceStore> preferences;
  };
  using Escalated = std::function<void(std::optional<QString> ticketId)>;

  EscalationDialog(QString sessionId, Dependencies deps, Escalated onEscalated, QWidget* parent = nullptr);
  ~EscalationDialog() override;
  Q_DISABLE_COPY_MOVE(EscalationDialog)

  bool isEscalating() const { return isEscalating_; }
  QLineEdit* subjectField() const { return subject_; }
  QCoro::Task<void> escalate();

 Q_SIGNALS:
  void escalateFinished(bool escalated);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void retranslate();
  void setEscalating(bool escalating);

  QString sessionId_;
  Dependencies deps_;
  Escalated onEscalated_;
  bool isEscalating_ = false;
  QLabel* description_ = nullptr;
  QLabel* subjectLabel_ = nullptr;
  QLineEdit* subject_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* confirm_ = nullptr;
  controls::ProgressRing* busy_ = nullptr;
};

}  // namespace app::assistant
