#pragma once

// Hands a problem report to the user's mail program: the user's words, the failing link and the
// support report go into a mail to the brand's support address. The same body goes to the
// clipboard first, so that the text is still at hand when no mail program opens; a body too long
// for the link reaches the mail program cut, and the dialog says so.

#include "features/support/domain/support_report.h"

#include <QtWidgets/QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace app::support {

class ContactSupportDialog final : public QDialog {
  Q_OBJECT

 public:
  struct Hooks {
    // Opens the link in the desktop's mail handler; whether it started. Default: the desktop's
    // URL handling (xdg-email for mailto).
    std::function<bool(const QUrl&)> openUrl;
    // Puts the text on the clipboard; whether it is there. Default: the system clipboard, read back.
    std::function<bool(const QString&)> copy;
    // A short notice after the dialog closed (mail opened, no mail program); none by default.
    std::function<void(const QString&)> notify;
  };

  ContactSupportDialog(SupportReport report, QString initialSubject, QString failingUrl, Hooks hooks = {},
                       QWidget* parent = nullptr);
  ~ContactSupportDialog() override;
  Q_DISABLE_COPY_MOVE(ContactSupportDialog)

  QString address() const { return address_; }
  QString subjectLine() const;
  QString body() const;
  // What goes below the user's words (shown under "what will be sent").
  QString attachment() const;
  bool mailWasCut() const { return cut_; }

  // The send button's action: nothing while the description is blank.
  void send();
  void copyMessage();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void refreshState();

  SupportReport report_;
  QString failingUrl_;
  QString address_;
  Hooks hooks_;
  bool attempted_ = false;
  bool sending_ = false;
  bool mailFailed_ = false;
  bool cut_ = false;

  QLabel* title_ = nullptr;
  QLabel* intro_ = nullptr;
  QLabel* subjectLabel_ = nullptr;
  QLineEdit* subject_ = nullptr;
  QLabel* messageLabel_ = nullptr;
  QPlainTextEdit* message_ = nullptr;
  QLabel* messageError_ = nullptr;
  QLabel* sendError_ = nullptr;
  QLabel* cutNote_ = nullptr;
  QToolButton* detailsToggle_ = nullptr;
  QPlainTextEdit* details_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* openMail_ = nullptr;
};

}  // namespace app::support
