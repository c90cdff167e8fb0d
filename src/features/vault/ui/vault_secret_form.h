#pragma once

// The fields that choose a new PIN or passphrase: the mode, the secret typed twice and the message
// under them. Setting a vault up and replacing a forgotten secret both use it.

#include "features/vault/data/vault_key_service.h"

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>

class QLabel;
class QLineEdit;

namespace app::controls {
class SegmentedButton;
}

namespace app::vault {

class VaultSecretForm final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMinPin = 4;
  static constexpr int kMinPassphrase = 8;
  // Longer input is refused, not cut: a cut secret would be one the user never typed.
  static constexpr int kMaxSecret = 1024;

  explicit VaultSecretForm(QWidget* parent = nullptr);

  VaultUnlockMode mode() const { return mode_; }
  void setMode(VaultUnlockMode mode);
  // Until the probe answers, nothing is known and both segments are offered.
  void setPinAvailability(bool available);
  bool pinAnswerKnown() const { return pinKnown_; }
  bool pinAvailable() const { return pinAvailable_; }
  QString secret() const;
  // The message for what was typed, or none when it may be used. Lengths count UTF-16 units.
  // Messages are kept as makers, so a language change redraws them.
  using Message = std::function<QString()>;
  Message problem() const;
  void showError(Message message);
  QString error() const { return error_ ? error_() : QString(); }
  void setInputEnabled(bool enabled);
  void focusSecret();
  // Overwrites and empties both fields.
  void clearSecrets();

  QLineEdit* secretField() const { return secret_; }
  QLineEdit* confirmField() const { return confirm_; }
  controls::SegmentedButton* modeSelector() const { return modes_; }
  QLabel* pinNote() const { return pinNote_; }
  QLabel* errorLabel() const { return errorLabel_; }

  void retranslate();

 Q_SIGNALS:
  // Enter in the confirm field.
  void submitted();

 private:
  void refresh();

  controls::SegmentedButton* modes_ = nullptr;
  QLabel* pinNote_ = nullptr;
  QLineEdit* secret_ = nullptr;
  QLineEdit* confirm_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  VaultUnlockMode mode_ = VaultUnlockMode::pin;
  bool pinKnown_ = false;
  bool pinAvailable_ = false;
  Message error_;
};

// Configures a field for a secret: hidden as "•", no completion, no copying out.
void makeSecretField(QLineEdit* field);

}  // namespace app::vault
