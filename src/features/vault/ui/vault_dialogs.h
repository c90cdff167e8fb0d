#pragma once

// The dialogs that make and open the private vault: setting it up (a new secret, then the
// recovery code that must be saved), unlocking it, and opening it with the recovery code when the
// secret is forgotten, which then asks for a new secret.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/vault/ui/vault_notifier.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace app::controls {
class ProgressRing;
}

namespace app::vault {

class VaultSecretForm;

// The system's file panels; tests answer them without a window.
struct VaultFilePanels {
  // The chosen path, or empty when the user cancelled.
  std::function<QString(QWidget* parent, const QString& title, const QString& suggestedName)> chooseSaveFile;
  std::function<QString(QWidget* parent, const QString& title)> chooseOpenFile;
  std::function<QString(QWidget* parent, const QString& title)> chooseFolder;
  // QFileDialog's where a member is unset.
  static VaultFilePanels system(VaultFilePanels given = {});
};

// The recovery file, replacing any file at `path`: written 0600 under a temporary name, flushed,
// renamed into place and the folder flushed.
core::Result<void> writeRecoveryFile(const QString& path, const QByteArray& bytes);

class VaultSetupDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr char kSuggestedFileName[] = "tarnu-vault-recovery.json";

  VaultSetupDialog(VaultNotifier* notifier, VaultFilePanels panels, QWidget* parent = nullptr);
  ~VaultSetupDialog() override;

  bool busy() const { return busy_; }
  bool inRecoveryStep() const { return result_.has_value(); }
  bool fileSaved() const { return fileSaved_; }
  VaultSecretForm* form() const { return form_; }
  QPushButton* createButton() const { return create_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* saveFileButton() const { return saveFile_; }
  QCheckBox* acknowledgeBox() const { return acknowledge_; }
  QPushButton* okButton() const { return ok_; }
  QLabel* codeBox() const { return code_; }
  QLabel* saveError() const { return saveError_; }

  void create();
  QCoro::Task<void> saveRecoveryFile();
  // Resolves once the PIN probe has answered (or the dialog is gone).
  QCoro::Task<void> pinAnswered();

  // The secret step closes only by Cancel, the recovery step only by OK.
  void reject() override;

 Q_SIGNALS:
  void pinAnswerArrived();
  void setupFinished();

 protected:
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QCoro::Task<void> probePin();
  QCoro::Task<void> runSetup(VaultUnlockMode mode, QString secret);
  void showRecoveryStep();
  void refresh();
  void retranslate();

  QPointer<VaultNotifier> notifier_;
  VaultFilePanels panels_;
  bool busy_ = false;
  bool fileSaved_ = false;
  bool cancelling_ = false;
  std::optional<VaultSetupResult> result_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  QLabel* heading_ = nullptr;
  QWidget* secretStep_ = nullptr;
  QLabel* intro_ = nullptr;
  VaultSecretForm* form_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* create_ = nullptr;
  controls::ProgressRing* createRing_ = nullptr;

  QWidget* recoveryStep_ = nullptr;
  QLabel* recoveryIntro_ = nullptr;
  QLabel* codeLabel_ = nullptr;
  QLabel* code_ = nullptr;
  QPushButton* saveFile_ = nullptr;
  QLabel* saveError_ = nullptr;
  QCheckBox* acknowledge_ = nullptr;
  QPushButton* ok_ = nullptr;
};

class VaultUnlockDialog final : public QDialog {
  Q_OBJECT

 public:
  VaultUnlockDialog(VaultNotifier* notifier, VaultFilePanels panels, QWidget* parent = nullptr);
  ~VaultUnlockDialog() override;

  QLineEdit* secretField() const { return secret_; }
  QLabel* errorLabel() const { return error_; }
  QPushButton* unlockButton() const { return unlock_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* forgotButton() const { return forgot_; }
  QPushButton* resetButton() const { return reset_; }
  // The recovery dialog while it is open.
  QDialog* recoveryDialog() const;
  // The reset's confirmation while it is open.
  QDialog* resetDialog() const;

  // Resolves when the attempt has its outcome.
  QCoro::Task<void> unlock();
  // Opens the recovery dialog over this one; a vault opened there closes this one too.
  QCoro::Task<void> recover();
  // Asks for the typed word, then destroys the vault; a reset vault closes this dialog.
  QCoro::Task<void> resetVault();

  void reject() override;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void follow();
  void retranslate();

  QPointer<VaultNotifier> notifier_;
  VaultFilePanels panels_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool recovering_ = false;
  QLabel* heading_ = nullptr;
  QLabel* message_ = nullptr;
  QLineEdit* secret_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* forgot_ = nullptr;
  QPushButton* reset_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* unlock_ = nullptr;
  controls::ProgressRing* unlockRing_ = nullptr;
};

// Opens the vault with the recovery code (and file), then asks for a new secret.
class VaultRecoveryDialog final : public QDialog {
  Q_OBJECT

 public:
  VaultRecoveryDialog(VaultNotifier* notifier, VaultFilePanels panels, QWidget* parent = nullptr);
  ~VaultRecoveryDialog() override;

  static constexpr qint64 kMaxRecoveryFileBytes = 256 * 1024;
  // The code as the key service reads it (upper case, no spaces or hyphens) when it has the form
  // of one; none otherwise.
  static std::optional<QString> wellFormedCode(const QString& typed);

  bool busy() const { return busy_; }
  bool inNewSecretStep() const { return opened_; }
  QLineEdit* codeField() const { return codeField_; }
  QPushButton* openFileButton() const { return openFile_; }
  QLabel* fileLabel() const { return fileLabel_; }
  QLabel* errorLabel() const { return error_; }
  QPushButton* primaryButton() const { return primary_; }
  QPushButton* cancelButton() const { return cancel_; }
  VaultSecretForm* form() const { return form_; }

  QCoro::Task<void> submit();
  QCoro::Task<void> openRecoveryFile();

  void reject() override;

 Q_SIGNALS:
  void settled();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QCoro::Task<void> openWithCode();
  QCoro::Task<void> replaceSecret();
  void showError(std::function<QString()> message);
  void refresh();
  void retranslate();

  QPointer<VaultNotifier> notifier_;
  VaultFilePanels panels_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool busy_ = false;
  bool opened_ = false;
  std::optional<QByteArray> file_;
  QString fileName_;
  std::function<QString()> errorMessage_;

  QLabel* title_ = nullptr;
  QLabel* intro_ = nullptr;
  QWidget* codeStep_ = nullptr;
  QLabel* codeLabel_ = nullptr;
  QLineEdit* codeField_ = nullptr;
  QPushButton* openFile_ = nullptr;
  QLabel* fileLabel_ = nullptr;
  VaultSecretForm* form_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* primary_ = nullptr;
  controls::ProgressRing* ring_ = nullptr;
};

// The last word before the vault is destroyed: the reset runs only once the user has typed the
// word shown. It cannot be undone, so nothing else starts it.
class VaultResetDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit VaultResetDialog(VaultNotifier* notifier, QWidget* parent = nullptr);
  ~VaultResetDialog() override;

  // The typed text is the word shown, blanks around it and letter case aside.
  static bool confirms(const QString& typed);

  bool busy() const { return busy_; }
  QLabel* promptLabel() const { return prompt_; }
  QLineEdit* wordField() const { return word_; }
  QLabel* errorLabel() const { return error_; }
  QPushButton* resetButton() const { return reset_; }
  QPushButton* cancelButton() const { return cancel_; }

  QCoro::Task<void> submit();
  void reject() override;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void refresh();
  void retranslate();

  QPointer<VaultNotifier> notifier_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool busy_ = false;
  std::optional<QString> failureCode_;
  QLabel* title_ = nullptr;
  QLabel* intro_ = nullptr;
  QLabel* prompt_ = nullptr;
  QLineEdit* word_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* reset_ = nullptr;
  controls::ProgressRing* ring_ = nullptr;
};

// Puts the right dialog in front of the user before anything goes into the vault: setup when there
// is none, unlock when it is locked (and setup again after a reset there). Answers the open state (its idle lock restarted), or none when
// the vault is still being checked, the user did not open it, or `context` (when given) was closed
// or hidden meanwhile. With no context the dialogs open on their own.
QCoro::Task<std::optional<VaultUnlocked>> ensureVaultUnlocked(QWidget* context, VaultNotifier* notifier, VaultFilePanels panels = {});

}  // namespace app::vault
