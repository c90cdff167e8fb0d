#pragma once

// What signing in means, shown before the sign-in dialog: the password stays on the site's page,
// the site's cookies stay on this computer, nothing is uploaded, and the sign-in can be removed.

#include "core/utils/task_forward.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

class QLabel;
class QPushButton;

namespace app::browser {

class LoginRationaleDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit LoginRationaleDialog(QString platform, QWidget* parent = nullptr);

  using QDialog::show;
  // True when the user chose to go on; closing the dialog any other way is false.
  static QCoro::Task<bool> show(QPointer<QWidget> context, QString platform);

  QPushButton* continueButton() const { return continue_; }
  QPushButton* notNowButton() const { return notNow_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();

  QString platform_;
  QLabel* title_ = nullptr;
  QLabel* why_ = nullptr;
  QList<QLabel*> points_;
  QPushButton* notNow_ = nullptr;
  QPushButton* continue_ = nullptr;
};

}  // namespace app::browser
