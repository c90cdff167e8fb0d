#pragma once

// The form in which the user opens a support ticket: subject, category, message and whether the
// recent application log (scrubbed) goes with it. A created ticket is registered with the reply
// poll, so the first answer on it is told. One submission at a time, by button or Ctrl+Enter.

#include "core/utils/task_forward.h"

#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace app::backend {
class BackendService;
}
namespace app::preferences {
class PreferenceStore;
}

namespace app::support {

class CreateTicketDialog final : public QDialog {
  Q_OBJECT

 public:
  struct Dependencies {
    std::shared_ptr<backend::BackendService> backend;
    std::shared_ptr<preferences::PreferenceStore> preferences;
    // The recent application log, scrubbed; default: the app's log of today.
    std::function<QCoro::Task<QString>()> recentLogs;
    // An error notice while the dialog stays open; none by default (the dialog shows it too).
    std::function<void(const QString&)> notify;
  };
  struct Prefill {
    std::optional<QString> subject;
    std::optional<QString> message;
    std::optional<QString> category;
  };

  // The wire values of the categories, in menu order.
  static const QStringList& categories();

  CreateTicketDialog(Dependencies deps, std::function<void()> onCreated, Prefill prefill = {}, QWidget* parent = nullptr);
  ~CreateTicketDialog() override;
  Q_DISABLE_COPY_MOVE(CreateTicketDialog)

  QString category() const { return category_; }
  bool submitting() const { return submitting_; }
  // Validates, sends and on success registers the ticket, runs the created action and closes.
  QCoro::Task<void> submit();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void refreshState();
  void startSubmit();

  Dependencies deps_;
  std::function<void()> onCreated_;
  QString category_ = QStringLiteral("general");
  bool submitting_ = false;
  bool validated_ = false;
  bool sendFailed_ = false;

  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QLabel* subjectLabel_ = nullptr;
  QLineEdit* subject_ = nullptr;
  QLabel* subjectError_ = nullptr;
  QLabel* categoryLabel_ = nullptr;
  QComboBox* categoryBox_ = nullptr;
  QLabel* messageLabel_ = nullptr;
  QPlainTextEdit* message_ = nullptr;
  QLabel* messageError_ = nullptr;
  QCheckBox* attachLogs_ = nullptr;
  QLabel* failure_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* submitButton_ = nullptr;
};

}  // namespace app::support
