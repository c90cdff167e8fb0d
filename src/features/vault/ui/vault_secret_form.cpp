#include "features/vault/ui/vault_secret_form.h"

#include "features/vault/domain/vault_secret.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/segmented_button.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace app::vault {

using l10n::AppLocalizations;

namespace {

constexpr int kPinSegment = 0;
constexpr int kPassphraseSegment = 1;

// Overwrites the field's buffer before it lets go of it.
void wipeField(QLineEdit* field) {
  QByteArray filler(field->text().size(), '\0');
  field->setText(QString::fromLatin1(filler));
  field->clear();
}

}  // namespace

void makeSecretField(QLineEdit* field) {
  field->setEchoMode(QLineEdit::Password);
  field->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
  field->setContextMenuPolicy(Qt::NoContextMenu);
  field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhHiddenText);
  // One past the limit, so that a longer paste shows as too long instead of being cut quietly.
  field->setMaxLength(VaultSecretForm::kMaxSecret + 1);
}

VaultSecretForm::VaultSecretForm(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  modes_ = new controls::SegmentedButton(this);
  modes_->setObjectName(QStringLiteral("vault-mode"));
  modes_->addSegment({});
  modes_->addSegment({});
  column->addWidget(modes_, 0, Qt::AlignLeading);
  pinNote_ = new QLabel(this);
  pinNote_->setObjectName(QStringLiteral("vault-pin-note"));
  pinNote_->setWordWrap(true);
  pinNote_->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::bodySmall)));
  pinNote_->hide();
  column->addWidget(pinNote_);
  secret_ = new QLineEdit(this);
  secret_->setObjectName(QStringLiteral("vault-secret"));
  makeSecretField(secret_);
  column->addWidget(secret_);
  confirm_ = new QLineEdit(this);
  confirm_->setObjectName(QStringLiteral("vault-confirm"));
  makeSecretField(confirm_);
  column->addWidget(confirm_);
  errorLabel_ = new QLabel(this);
  errorLabel_->setObjectName(QStringLiteral("vault-error"));
  errorLabel_->setWordWrap(true);
  errorLabel_->hide();
  column->addWidget(errorLabel_);

  connect(modes_, &controls::SegmentedButton::selectedChanged, this,
          [this](int index) { setMode(index == kPinSegment ? VaultUnlockMode::pin : VaultUnlockMode::passphrase); });
  connect(confirm_, &QLineEdit::returnPressed, this, &VaultSecretForm::submitted);
  modes_->setSelected(kPinSegment);
  retranslate();
  refresh();
}

void VaultSecretForm::setMode(VaultUnlockMode mode) {
  if (mode == VaultUnlockMode::pin && pinKnown_ && !pinAvailable_) mode = VaultUnlockMode::passphrase;
  if (mode != mode_) {
    mode_ = mode;
    // Letters typed for a passphrase are no PIN.
    clearSecrets();
  }
  refresh();
}

void VaultSecretForm::setPinAvailability(bool available) {
  pinKnown_ = true;
  pinAvailable_ = available;
  if (!available) mode_ = VaultUnlockMode::passphrase;
  setMode(mode_);
}

QString VaultSecretForm::secret() const { return secret_->text(); }

VaultSecretForm::Message VaultSecretForm::problem() const {
  const QString typed = secret_->text();
  const int least = mode_ == VaultUnlockMode::pin ? kMinPin : kMinPassphrase;
  if (typed.size() < least) return [least] { return AppLocalizations::vaultTooShort(least); };
  if (typed.size() > kMaxSecret) return [] { return AppLocalizations::vaultTooLong(kMaxSecret); };
  if (typed != confirm_->text()) return [] { return AppLocalizations::vaultMismatch(); };
  return {};
}

void VaultSecretForm::showError(Message message) {
  error_ = std::move(message);
  errorLabel_->setText(error());
  errorLabel_->setVisible(bool(error_));
  QPalette palette = errorLabel_->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(theme::AppColors::roles().error));
  errorLabel_->setPalette(palette);
}

void VaultSecretForm::setInputEnabled(bool enabled) {
  secret_->setReadOnly(!enabled);
  confirm_->setReadOnly(!enabled);
  modes_->setEnabled(enabled);
  refresh();
}

void VaultSecretForm::focusSecret() { secret_->setFocus(Qt::OtherFocusReason); }

void VaultSecretForm::clearSecrets() {
  wipeField(secret_);
  wipeField(confirm_);
}

void VaultSecretForm::refresh() {
  const bool pin = mode_ == VaultUnlockMode::pin;
  modes_->segment(kPinSegment)->setEnabled(!pinKnown_ || pinAvailable_);
  const int wanted = pin ? kPinSegment : kPassphraseSegment;
  if (modes_->selected() != wanted) {
    const QSignalBlocker quiet(modes_);
    modes_->setSelected(wanted);
  }
  pinNote_->setVisible(pinKnown_ && !pinAvailable_);
  for (QLineEdit* field : {secret_, confirm_}) {
    if (pin) {
      if (!field->validator()) field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
      field->setInputMethodHints(field->inputMethodHints() | Qt::ImhDigitsOnly);
    } else {
      if (const QValidator* old = field->validator()) {
        field->setValidator(nullptr);
        delete old;
      }
      field->setInputMethodHints(field->inputMethodHints() & ~Qt::ImhDigitsOnly);
    }
  }
  secret_->setPlaceholderText(pin ? AppLocalizations::vaultPinHint() : AppLocalizations::vaultPassphraseHint());
  secret_->setAccessibleName(secret_->placeholderText());
}

void VaultSecretForm::retranslate() {
  modes_->segment(kPinSegment)->setText(AppLocalizations::vaultModePin());
  modes_->segment(kPassphraseSegment)->setText(AppLocalizations::vaultModePassphrase());
  pinNote_->setText(AppLocalizations::vaultPinUnavailable());
  confirm_->setPlaceholderText(AppLocalizations::vaultConfirmHint());
  confirm_->setAccessibleName(AppLocalizations::vaultConfirmHint());
  errorLabel_->setText(error());
  refresh();
}

}  // namespace app::vault
