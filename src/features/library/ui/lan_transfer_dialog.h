#pragma once

// The send-to-device dialog: a modal dialog that a press outside does not close, showing the
// controller's state (preparing, the session's status, or the failure) until it is closed.

#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtWidgets/QDialog>

#include <memory>

class QLabel;
class QPushButton;
class QStackedLayout;

namespace app::library {

class LanTransferController;
class LanTransferService;

class LanTransferDialog final : public QDialog {
  Q_OBJECT

 public:
  LanTransferDialog(std::shared_ptr<LanTransferService> service, QList<qint64> downloadIds, QWidget* parent = nullptr);
  ~LanTransferDialog() override;

  LanTransferController* controller() const { return controller_; }
  QLabel* messageLabel() const { return message_; }
  QPushButton* closeButton() const { return close_; }

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void retranslate();
  void showState();

  LanTransferController* controller_;
  QStackedLayout* pages_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* preparing_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* running_ = nullptr;
  QPushButton* close_ = nullptr;
  bool started_ = false;
};

// Callers open it only with a service and at least one download; finishes when it closes.
QCoro::Task<void> showLanTransferDialog(QWidget* context, QList<qint64> downloadIds,
                                        std::shared_ptr<LanTransferService> service);

}  // namespace app::library
