/*
 * Shows the dialogs that create, unlock, recover and reset the vault, and chains them so that a
 * caller gets an open vault or nothing. VaultNotifier holds the state they read and does the
 * vault's work; the dialogs start that work from detached coroutines and turn its results into
 * texts. ensureVaultUnlocked() picks a dialog from the state, reads the state again once it
 * closes, and goes from a reset on to a new setup. The unlock dialog opens recovery and reset as
 * its own children. Coroutines check a shared alive flag before touching members after a
 * suspension, and busy flags or the vault's state block a second run.
 */
#include "features/vault/ui/vault_dialogs.h"

#include "core/errors/exception.h"
#include "core/files/file_system_exception.h"
#include "core/files/private_files.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/vault/public/domain/vault_error.h"
#include "features/vault/domain/vault_key_errors.h"
#include "features/vault/ui/vault_secret_form.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/dialogs/dialog_barrier.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtGui/QFontDatabase>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include <cerrno>

namespace app::vault {

using core::Result;
using l10n::AppLocalizations;

namespace {

// Also the content width of the recovery and reset dialogs. The widths are fixed so that wrapped
// labels get a settled height while the dialogs size themselves to their layouts.
constexpr int kSetupWidth = 420;
constexpr int kUnlockWidth = 360;

QFont roleFont(theme::TextRole role) { return theme::AppTypography::font(theme::AppTypography::textTheme(role)); }

// Writes the theme's current error colour into the label's own palette. That colour does not
// follow a later theme change by itself, so the changeEvent() handlers call this again.
void paintError(QLabel* label) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(theme::AppColors::roles().error));
  label->setPalette(palette);
}

// Starts hidden and without text, so an error takes up no room in the layout until there is one to
// show.
QLabel* errorText(QWidget* parent, const QString& name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->hide();
  paintError(label);
  return label;
}

// Sets no label: the texts come from retranslate() or showBusy(), which is how a language change
// reaches them.
QPushButton* button(QWidget* parent, const QString& name, const QString& kind) {
  auto* made = new QPushButton(parent);
  made->setObjectName(name);
  made->setProperty("kind", kind);
  // Enter belongs to the fields: it must not press a button a second time.
  made->setAutoDefault(false);
  made->setDefault(false);
  return made;
}

// A small ring that stands in for the button's label while its work runs.
controls::ProgressRing* ringInside(QPushButton* host) {
  auto* ring = new controls::ProgressRing(controls::ProgressRing::Look{16, 2.0}, host);
  // A layout on the button itself keeps the ring centred when showBusy() changes the button's
  // width.
  auto* centre = new QHBoxLayout(host);
  centre->setContentsMargins(0, 0, 0, 0);
  centre->addWidget(ring, 0, Qt::AlignCenter);
  ring->hide();
  return ring;
}

// Sets the label as well as the busy look, so the buttons with a ring get their text here and
// nowhere else. A label 80 pixels wide gives a minimum width of 112, and that holds while the text
// is empty.
void showBusy(QPushButton* host, controls::ProgressRing* ring, bool busy, const QString& label) {
  // The width stays that of the label, so the row does not jump.
  host->setMinimumWidth(host->fontMetrics().horizontalAdvance(label) + 32);
  host->setText(busy ? QString() : label);
  // The visible text is gone while busy, so the name that assistive tools read is set on its own.
  host->setAccessibleName(label);
  ring->setVisible(busy);
}

// A fixed-pitch face the size of `base`: every figure and letter takes the same width.
QFont fixedPitch(const QFont& base) {
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // A QFont is sized either in pixels or in points, and the unit not in use reads as -1. Copying
  // whichever is positive keeps the size of `base`; with neither, the system's size stays.
  if (base.pixelSize() > 0) {
    fixed.setPixelSize(base.pixelSize());
  } else if (base.pointSizeF() > 0) {
    fixed.setPointSizeF(base.pointSizeF());
  }
  return fixed;
}

// Every error goes through scrubVaultError() first, so labels and logs get the code of the
// scrubbed error and not the text of the one that was raised.
QString errorCode(const core::ExceptionPtr& error) { return scrubVaultError(error).code(); }

// The line to show for a locked vault, or nothing when the state is another one or the lock has no
// reason. The order matters: a waiting time wins over the reason, so "wrong_secret" with 30
// seconds to wait shows the wait. A reason without a text of its own is shown as its bare code.
std::optional<QString> lockedErrorText(const VaultUiState& state) {
  const auto* locked = std::get_if<VaultLocked>(&state);
  if (!locked) return std::nullopt;
  if (locked->retryAfterSeconds) return AppLocalizations::vaultThrottled(*locked->retryAfterSeconds);
  if (locked->reason == QStringLiteral("wrong_secret")) return AppLocalizations::vaultWrongSecret();
  if (locked->reason == QStringLiteral("vault_reset_pending")) return AppLocalizations::vaultResetUnfinished();
  if (locked->reason) return *locked->reason;
  return std::nullopt;
}

}  // namespace

// Fills in only the panels the caller left empty, so a caller can replace one of them and keep the
// system's for the rest. The system panels return an empty string when the user cancels, and the
// dialogs take an empty path as "do nothing".
VaultFilePanels VaultFilePanels::system(VaultFilePanels given) {
  if (!given.chooseSaveFile) {
    given.chooseSaveFile = [](QWidget* parent, const QString& title, const QString& suggestedName) {
      return QFileDialog::getSaveFileName(parent, title, QDir::home().filePath(suggestedName), QStringLiteral("JSON (*.json)"));
    };
  }
  if (!given.chooseOpenFile) {
    given.chooseOpenFile = [](QWidget* parent, const QString& title) {
      return QFileDialog::getOpenFileName(parent, title, QDir::homePath(), QStringLiteral("JSON (*.json);;* (*)"));
    };
  }
  if (!given.chooseFolder) {
    given.chooseFolder = [](QWidget* parent, const QString& title) { return QFileDialog::getExistingDirectory(parent, title, QDir::homePath()); };
  }
  return given;
}

// Touches no widget, which lets saveRecoveryFile() run it on a worker thread. An empty path
// becomes an ordinary "no such file" failure, so callers have a single way of handling errors.
Result<void> writeRecoveryFile(const QString& path, const QByteArray& bytes) {
  if (path.isEmpty()) {
    return Result<void>::failure(
        core::FileSystemException(QStringLiteral("Cannot write file"), path, core::OsError::fromErrno(ENOENT)));
  }
  return core::writePrivateFile(path, bytes, core::PrivateFileDurability::flushed);
}

// ---- setup ----

VaultSetupDialog::VaultSetupDialog(VaultNotifier* notifier, VaultFilePanels panels, QWidget* parent)
    : QDialog(parent), notifier_(notifier), panels_(VaultFilePanels::system(std::move(panels))) {
  // Builds both steps up front, the secret and the recovery code, and shows only the first.
  // showRecoveryStep() later swaps them within the same window.
  setObjectName(QStringLiteral("vault-setup-dialog"));
  setModal(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(12);
  // The window always takes the size its layout asks for, so it shrinks or grows when the steps
  // swap or an error line appears, and the user cannot resize it.
  column->setSizeConstraint(QLayout::SetFixedSize);
  heading_ = new QLabel(this);
  heading_->setObjectName(QStringLiteral("vault-setup-title"));
  heading_->setFont(roleFont(theme::TextRole::titleLarge));
  heading_->setWordWrap(true);
  heading_->setFixedWidth(kSetupWidth);
  column->addWidget(heading_);

  secretStep_ = new QWidget(this);
  secretStep_->setFixedWidth(kSetupWidth);
  auto* secretColumn = new QVBoxLayout(secretStep_);
  secretColumn->setContentsMargins(0, 0, 0, 0);
  secretColumn->setSpacing(12);
  intro_ = new QLabel(secretStep_);
  intro_->setObjectName(QStringLiteral("vault-setup-intro"));
  intro_->setWordWrap(true);
  secretColumn->addWidget(intro_);
  form_ = new VaultSecretForm(secretStep_);
  secretColumn->addWidget(form_);
  auto* secretButtons = new QHBoxLayout;
  secretButtons->addStretch(1);
  cancel_ = button(secretStep_, QStringLiteral("vault-setup-cancel"), QStringLiteral("text"));
  create_ = button(secretStep_, QStringLiteral("vault-setup-create"), QStringLiteral("filled"));
  createRing_ = ringInside(create_);
  secretButtons->addWidget(cancel_);
  secretButtons->addWidget(create_);
  secretColumn->addLayout(secretButtons);
  column->addWidget(secretStep_);

  recoveryStep_ = new QWidget(this);
  recoveryStep_->setFixedWidth(kSetupWidth);
  auto* recoveryColumn = new QVBoxLayout(recoveryStep_);
  recoveryColumn->setContentsMargins(0, 0, 0, 0);
  recoveryColumn->setSpacing(12);
  recoveryIntro_ = new QLabel(recoveryStep_);
  recoveryIntro_->setObjectName(QStringLiteral("vault-recovery-intro"));
  recoveryIntro_->setWordWrap(true);
  recoveryColumn->addWidget(recoveryIntro_);
  codeLabel_ = new QLabel(recoveryStep_);
  codeLabel_->setObjectName(QStringLiteral("vault-recovery-code-label"));
  codeLabel_->setFont(roleFont(theme::TextRole::labelMedium));
  recoveryColumn->addWidget(codeLabel_);
  code_ = new QLabel(recoveryStep_);
  code_->setObjectName(QStringLiteral("vault-recovery-code"));
  code_->setAlignment(Qt::AlignCenter);
  code_->setFrameShape(QFrame::StyledPanel);
  code_->setMargin(12);
  // The code can be selected and copied with the mouse or the keyboard; the focus policy below
  // lets Tab reach the label at all.
  code_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  code_->setFocusPolicy(Qt::StrongFocus);
  code_->setFont(fixedPitch(roleFont(theme::TextRole::titleMedium)));
  codeLabel_->setBuddy(code_);
  recoveryColumn->addWidget(code_);
  saveFile_ = button(recoveryStep_, QStringLiteral("vault-recovery-save"), QStringLiteral("tonal"));
  recoveryColumn->addWidget(saveFile_, 0, Qt::AlignLeading);
  saveError_ = errorText(recoveryStep_, QStringLiteral("vault-recovery-save-error"));
  recoveryColumn->addWidget(saveError_);
  acknowledge_ = new QCheckBox(recoveryStep_);
  acknowledge_->setObjectName(QStringLiteral("vault-recovery-done"));
  recoveryColumn->addWidget(acknowledge_, 0, Qt::AlignLeading);
  auto* recoveryButtons = new QHBoxLayout;
  recoveryButtons->addStretch(1);
  ok_ = button(recoveryStep_, QStringLiteral("vault-recovery-ok"), QStringLiteral("filled"));
  recoveryButtons->addWidget(ok_);
  recoveryColumn->addLayout(recoveryButtons);
  column->addWidget(recoveryStep_);
  recoveryStep_->hide();

  connect(cancel_, &QPushButton::clicked, this, &VaultSetupDialog::reject);
  // The button and Enter in the form end in the same method, which checks its own conditions, so
  // neither route can start a setup the other would refuse.
  connect(create_, &QPushButton::clicked, this, &VaultSetupDialog::create);
  connect(form_, &VaultSecretForm::submitted, this, &VaultSetupDialog::create);
  connect(saveFile_, &QPushButton::clicked, this, [this] { core::runDetached(saveRecoveryFile(), QStringLiteral("[Vault]")); });
  connect(acknowledge_, &QCheckBox::toggled, this, &VaultSetupDialog::refresh);
  // OK is the only way out of the recovery step, as reject() refuses there.
  connect(ok_, &QPushButton::clicked, this, [this] {
    if (ok_->isEnabled()) accept();
  });
  // Runs once all widgets exist, because it writes to nearly every one of them and ends in
  // refresh().
  retranslate();
  form_->focusSecret();
  // The answer may come later than the dialog is shown. Until it does, refresh() keeps Create
  // disabled and create() returns at once.
  core::runDetached(probePin(), QStringLiteral("[Vault]"));
}

// Each coroutine of this dialog holds its own share of the alive flag, so the flag outlives the
// dialog and tells a resumed coroutine that `this` is gone. The secrets are cleared from the
// fields as well.
VaultSetupDialog::~VaultSetupDialog() {
  *alive_ = false;
  form_->clearSecrets();
}

// Asks whether PIN mode can be offered and hands the answer to the form. Without a notifier the
// answer is no, which still counts as an answer and so enables Create.
QCoro::Task<void> VaultSetupDialog::probePin() {
  const std::shared_ptr<bool> alive = alive_;
  const QPointer<VaultNotifier> notifier = notifier_;
  const bool available = notifier ? co_await notifier->isPinModeAvailable() : false;
  if (!*alive) co_return;
  form_->setPinAvailability(available);
  refresh();
  // Sent after the form knows the answer, so whoever waits in pinAnswered() finds it in place.
  Q_EMIT pinAnswerArrived();
}

// Resolves once the PIN answer is in. The form is asked first, because a signal that has already
// been sent is not repeated and a late waiter would wait for ever.
QCoro::Task<void> VaultSetupDialog::pinAnswered() {
  const std::shared_ptr<bool> alive = alive_;
  if (!form_->pinAnswerKnown()) co_await qCoro(this, &VaultSetupDialog::pinAnswerArrived);
  (void)alive;
}

void VaultSetupDialog::create() {
  // Enter in the form can arrive at any time, even while a setup runs or before the PIN answer, so
  // the conditions are checked here and not left to the disabled button.
  if (busy_ || inRecoveryStep() || !form_->pinAnswerKnown()) return;
  if (auto problem = form_->problem()) {
    form_->showError(std::move(problem));
    return;
  }
  // Set before the coroutine starts, so a second click or Enter finds the dialog busy. Clearing
  // the old error and calling refresh() come first for the same reason: runSetup() may go a long
  // way before it first suspends.
  busy_ = true;
  form_->showError({});
  refresh();
  core::runDetached(runSetup(form_->mode(), form_->secret()), QStringLiteral("[Vault]"));
}

// Runs one setup attempt and either moves on to the recovery step or puts the error into the form.
// The mode and secret come by value, because the fields may change or vanish while the coroutine
// is suspended.
QCoro::Task<void> VaultSetupDialog::runSetup(VaultUnlockMode mode, QString secret) {
  const std::shared_ptr<bool> alive = alive_;
  const QPointer<VaultNotifier> notifier = notifier_;
  // The outcome when the notifier is already gone. It then takes the same path as a real failure,
  // so busy_ is cleared and the user sees a code.
  Result<VaultSetupResult> made = Result<VaultSetupResult>::failure(core::PlainException(QStringLiteral("service_unavailable")));
  if (notifier) {
    // A thrown error is turned into a failed result. Escaping from here it would skip the lines
    // below, and the dialog would stay busy, with Cancel disabled and reject() refusing.
    try {
      made = co_await notifier->setup(mode, std::move(secret));
    } catch (...) {
      made = Result<VaultSetupResult>::failure(core::exceptionFromCurrent());
    }
  }
  // From here on members are used, so a dialog destroyed during the wait has to be noticed first.
  if (!*alive) co_return;
  busy_ = false;
  if (made.isSuccess()) {
    // Stored before showRecoveryStep(), which reads the recovery code from it. The typed secrets
    // are dropped as soon as they have done their work.
    result_ = made.dataOrThrow();
    form_->clearSecrets();
    showRecoveryStep();
    Q_EMIT setupFinished();
    co_return;
  }
  const core::ExceptionPtr error = made.exceptionOrNull();
  // Setup errors carry codes of their own: one has a translated text, the others are shown as they
  // are. Anything else is scrubbed, logged and wrapped in a general message.
  if (const auto* setupError = dynamic_cast<const VaultSetupException*>(error.get())) {
    const QString code = setupError->code();
    if (code == QStringLiteral("secure_storage_unavailable")) {
      form_->showError([] { return AppLocalizations::vaultPinUnavailable(); });
    } else {
      form_->showError([code] { return code; });
    }
  } else {
    const QString code = errorCode(error);
    core::appLogger.warning(QStringLiteral("Vault setup failed: ") + code);
    form_->showError([code] { return AppLocalizations::vaultSetupFailed(code); });
  }
  refresh();
  Q_EMIT setupFinished();
}

// Needs result_ to be filled. retranslate() follows the swap so that the title and heading change
// to those of the recovery step, and its refresh() ends the busy look of Create.
void VaultSetupDialog::showRecoveryStep() {
  secretStep_->hide();
  recoveryStep_->show();
  code_->setText(result_->recoveryCode);
  retranslate();
  // Saving the file is the first thing to do here: OK stays disabled until it has worked.
  saveFile_->setFocus(Qt::OtherFocusReason);
}

// Writes the recovery file where the user chooses. It can be repeated, for instance to save a
// second copy; fileSaved_ stays set once a save has succeeded.
QCoro::Task<void> VaultSetupDialog::saveRecoveryFile() {
  if (!result_) co_return;
  const std::shared_ptr<bool> alive = alive_;
  const QString path = panels_.chooseSaveFile(this, AppLocalizations::vaultSaveRecoveryFile(), QString::fromLatin1(kSuggestedFileName));
  // The system's file panel runs its own event loop, so the dialog may have been destroyed while
  // it was open. The flag is therefore read before any member.
  if (!*alive || path.isEmpty()) co_return;
  // The worker gets its own copies of the path and the bytes, and so depends on nothing that the
  // dialog owns while it writes.
  const QByteArray bytes = result_->recoveryFileBytes;
  const Result<void> written = co_await QtConcurrent::run([path, bytes] { return writeRecoveryFile(path, bytes); });
  if (!*alive) co_return;
  if (written.isFailure()) {
    core::appLogger.warning(QStringLiteral("Vault recovery file not saved: ") + errorCode(written.exceptionOrNull()));
    saveError_->show();
  } else {
    fileSaved_ = true;
    saveError_->hide();
  }
  refresh();
}

// Escape and the window's close button end up here too. A running setup cannot be left, and
// neither can the recovery step, where accept() through OK is the only end.
void VaultSetupDialog::reject() {
  if (busy_ || inRecoveryStep()) return;
  QDialog::reject();
}

void VaultSetupDialog::keyPressEvent(QKeyEvent* event) {
  // Enter is the confirm field's; the dialog's own default-button handling would press Create
  // past its conditions.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Brings every control in line with busy_, the PIN answer, the saved file and the check box. It
// changes no state of its own, so it can be called after any change.
void VaultSetupDialog::refresh() {
  cancel_->setEnabled(!busy_);
  create_->setEnabled(!busy_ && form_->pinAnswerKnown());
  form_->setInputEnabled(!busy_);
  showBusy(create_, createRing_, busy_, AppLocalizations::vaultSetupButton());
  saveFile_->setIcon(style()->standardIcon(fileSaved_ ? QStyle::SP_DialogApplyButton : QStyle::SP_DialogSaveButton));
  // Both conditions count: a file that was really written and the user's own confirmation. Ticking
  // the box alone leaves OK disabled.
  ok_->setEnabled(fileSaved_ && acknowledge_->isChecked());
}

void VaultSetupDialog::retranslate() {
  const QString title = inRecoveryStep() ? AppLocalizations::vaultRecoveryTitle() : AppLocalizations::vaultSetupTitle();
  setWindowTitle(title);
  setAccessibleName(title);
  heading_->setText(title);
  intro_->setText(AppLocalizations::vaultSetupIntro());
  form_->retranslate();
  cancel_->setText(AppLocalizations::commonCancel());
  recoveryIntro_->setText(AppLocalizations::vaultRecoveryIntro());
  codeLabel_->setText(AppLocalizations::vaultRecoveryCodeLabel());
  code_->setAccessibleName(AppLocalizations::vaultRecoveryCodeLabel());
  saveFile_->setText(AppLocalizations::vaultSaveRecoveryFile());
  saveError_->setText(AppLocalizations::vaultRecoveryFileSaveFailed());
  acknowledge_->setText(AppLocalizations::vaultRecoveryDone());
  ok_->setText(AppLocalizations::commonOk());
  // Must come last, and not only for the enabled states: the label of Create is set by showBusy()
  // inside refresh(), not above.
  refresh();
}

// A palette or style change repaints only the error label, since its colour was fixed by
// paintError(). Setting that label's palette sends the event to the label, not back to this
// dialog.
void VaultSetupDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) paintError(saveError_);
}

// ---- unlock ----

VaultUnlockDialog::VaultUnlockDialog(VaultNotifier* notifier, VaultFilePanels panels, QWidget* parent)
    : QDialog(parent), notifier_(notifier), panels_(VaultFilePanels::system(std::move(panels))) {
  // The recovery and reset dialogs opened from here become children of this one, and the same file
  // panels are passed on to the recovery dialog.
  setObjectName(QStringLiteral("vault-unlock-dialog"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(12);
  column->setSizeConstraint(QLayout::SetFixedSize);
  auto* content = new QWidget(this);
  content->setFixedWidth(kUnlockWidth);
  auto* inner = new QVBoxLayout(content);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(12);
  heading_ = new QLabel(content);
  heading_->setObjectName(QStringLiteral("vault-unlock-title"));
  heading_->setFont(roleFont(theme::TextRole::titleLarge));
  inner->addWidget(heading_);
  message_ = new QLabel(content);
  message_->setObjectName(QStringLiteral("vault-unlock-message"));
  message_->setWordWrap(true);
  inner->addWidget(message_);
  secret_ = new QLineEdit(content);
  secret_->setObjectName(QStringLiteral("vault-unlock-secret"));
  makeSecretField(secret_);
  inner->addWidget(secret_);
  error_ = errorText(content, QStringLiteral("vault-unlock-error"));
  inner->addWidget(error_);
  forgot_ = button(content, QStringLiteral("vault-unlock-forgot"), QStringLiteral("text"));
  inner->addWidget(forgot_, 0, Qt::AlignLeading);
  reset_ = button(content, QStringLiteral("vault-unlock-reset"), QStringLiteral("text"));
  inner->addWidget(reset_, 0, Qt::AlignLeading);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = button(content, QStringLiteral("vault-unlock-cancel"), QStringLiteral("text"));
  unlock_ = button(content, QStringLiteral("vault-unlock-unlock"), QStringLiteral("filled"));
  unlockRing_ = ringInside(unlock_);
  buttons->addWidget(cancel_);
  buttons->addWidget(unlock_);
  inner->addLayout(buttons);
  column->addWidget(content);

  connect(cancel_, &QPushButton::clicked, this, &VaultUnlockDialog::reject);
  // The button and Enter start the same coroutine, whose first lines turn away an empty field or
  // an unlock that is already running.
  connect(unlock_, &QPushButton::clicked, this, [this] { core::runDetached(unlock(), QStringLiteral("[Vault]")); });
  connect(secret_, &QLineEdit::returnPressed, this, [this] { core::runDetached(unlock(), QStringLiteral("[Vault]")); });
  connect(forgot_, &QPushButton::clicked, this, [this] { core::runDetached(recover(), QStringLiteral("[Vault]")); });
  connect(reset_, &QPushButton::clicked, this, [this] { core::runDetached(resetVault(), QStringLiteral("[Vault]")); });
  // The vault's state can change without this dialog's doing, for instance from the recovery
  // dialog, so the controls follow the notifier's signal and not just the calls made here.
  if (notifier_) connect(notifier_, &VaultNotifier::changed, this, &VaultUnlockDialog::follow);
  retranslate();
  secret_->setFocus(Qt::OtherFocusReason);
}

// Tells suspended coroutines that the dialog is gone, then empties the secret field.
VaultUnlockDialog::~VaultUnlockDialog() {
  *alive_ = false;
  secret_->clear();
}

// Maps the vault's state to the controls, and closes the dialog with accept() once the vault is
// open. The visibility test matters: the constructor gets here through retranslate() before the
// dialog is shown, and unlock() may get here after the changed signal has already closed it. While
// recovering_ is set, a child dialog is still in use and closing has to wait.
void VaultUnlockDialog::follow() {
  // Without a notifier a locked state is made up, so the dialog shows the code
  // "service_unavailable" and stays usable enough to be cancelled.
  const VaultUiState state = notifier_ ? notifier_->state() : VaultUiState(VaultLocked{QStringLiteral("service_unavailable"), {}});
  const bool unlocking = std::holds_alternative<VaultUnlocking>(state);
  secret_->setEnabled(!unlocking);
  cancel_->setEnabled(!unlocking);
  unlock_->setEnabled(!unlocking);
  forgot_->setEnabled(!unlocking);
  reset_->setEnabled(!unlocking);
  showBusy(unlock_, unlockRing_, unlocking, AppLocalizations::vaultUnlock());
  const std::optional<QString> text = lockedErrorText(state);
  error_->setText(text.value_or(QString()));
  error_->setVisible(text.has_value());
  // A vault opened from the recovery dialog closes this one once that dialog is done.
  if (std::holds_alternative<VaultUnlocked>(state) && isVisible() && !recovering_) accept();
}

// Sends the typed secret to the notifier and leaves the outcome to follow(), which reads it from
// the state. There is no result to check here.
QCoro::Task<void> VaultUnlockDialog::unlock() {
  const std::shared_ptr<bool> alive = alive_;
  const QPointer<VaultNotifier> notifier = notifier_;
  if (!notifier || secret_->text().isEmpty() || std::holds_alternative<VaultUnlocking>(notifier->state())) co_return;
  QString secret = secret_->text();
  // The field is emptied before the wait, so the secret does not stay on screen while the vault
  // works, and a wrong one is typed again from the start.
  secret_->clear();
  co_await notifier->unlock(std::move(secret));
  if (!*alive) co_return;
  follow();
  // A disabled field means the state is still unlocking, and such a field cannot take the focus.
  if (!secret_->isEnabled()) co_return;
  secret_->setFocus(Qt::OtherFocusReason);
}

// Opens the recovery dialog and waits for it to finish, whichever way it ends. If the code opened
// the vault and the user then cancelled the choice of a new secret, follow() still finds it
// unlocked and closes this dialog.
QCoro::Task<void> VaultUnlockDialog::recover() {
  const std::shared_ptr<bool> alive = alive_;
  if (recovering_) co_return;
  QPointer<VaultRecoveryDialog> dialog = new VaultRecoveryDialog(notifier_, panels_, this);
  // Set before open(), so an unlock reported while the child is up does not close this dialog
  // underneath it. The reset dialog uses the same flag, which means only one of the two can be
  // open at a time.
  recovering_ = true;
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  // The child is destroyed together with this dialog, and then the pointer is already null.
  // Otherwise it is freed here, as nothing else would free it before this dialog goes.
  if (dialog) dialog->deleteLater();
  if (!*alive) co_return;
  recovering_ = false;
  follow();
}

// Looks the child up by its type, so there is no pointer to keep up to date. A finished dialog can
// still be found until its deferred deletion has run.
QDialog* VaultUnlockDialog::recoveryDialog() const { return findChild<VaultRecoveryDialog*>(); }

// Works like recover(), with one more ending: after a successful reset the state asks for a setup,
// and this dialog closes as rejected. ensureVaultUnlocked() then reads the state, not the dialog's
// result, to decide what comes next.
QCoro::Task<void> VaultUnlockDialog::resetVault() {
  const std::shared_ptr<bool> alive = alive_;
  if (recovering_) co_return;
  QPointer<VaultResetDialog> dialog = new VaultResetDialog(notifier_, this);
  recovering_ = true;
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (dialog) dialog->deleteLater();
  if (!*alive) co_return;
  recovering_ = false;
  follow();
  // Nothing is left to unlock: the caller goes on to setting a vault up again.
  if (notifier_ && std::holds_alternative<VaultSetupRequired>(notifier_->state())) QDialog::reject();
}

QDialog* VaultUnlockDialog::resetDialog() const { return findChild<VaultResetDialog*>(); }

// An unlock that is running cannot be cancelled. This covers Escape and the close button, which
// the disabled Cancel button does not.
void VaultUnlockDialog::reject() {
  if (notifier_ && std::holds_alternative<VaultUnlocking>(notifier_->state())) return;
  QDialog::reject();
}

void VaultUnlockDialog::retranslate() {
  setWindowTitle(AppLocalizations::navVault());
  setAccessibleName(AppLocalizations::navVault());
  heading_->setText(AppLocalizations::navVault());
  message_->setText(AppLocalizations::vaultLockedMessage());
  secret_->setPlaceholderText(AppLocalizations::vaultSecretHint());
  secret_->setAccessibleName(AppLocalizations::vaultSecretHint());
  forgot_->setText(AppLocalizations::vaultForgotSecret());
  reset_->setText(AppLocalizations::vaultResetOpen());
  cancel_->setText(AppLocalizations::commonCancel());
  // Sets the label of Unlock and the error text again in the new language, both of which are
  // worked out from the state.
  follow();
}

void VaultUnlockDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) paintError(error_);
}

// ---- recovery ----

VaultRecoveryDialog::VaultRecoveryDialog(VaultNotifier* notifier, VaultFilePanels panels, QWidget* parent)
    : QDialog(parent), notifier_(notifier), panels_(VaultFilePanels::system(std::move(panels))) {
  // Has two steps in one window, chosen by opened_: first the code, with a recovery file if there
  // is one, then a new secret. One primary button serves both, with its label set by refresh().
  setObjectName(QStringLiteral("vault-recovery-dialog"));
  setModal(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(12);
  column->setSizeConstraint(QLayout::SetFixedSize);
  auto* content = new QWidget(this);
  content->setFixedWidth(kSetupWidth);
  auto* inner = new QVBoxLayout(content);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(12);
  title_ = new QLabel(content);
  title_->setObjectName(QStringLiteral("vault-recovery-title"));
  title_->setFont(roleFont(theme::TextRole::titleLarge));
  title_->setWordWrap(true);
  inner->addWidget(title_);
  intro_ = new QLabel(content);
  intro_->setObjectName(QStringLiteral("vault-recovery-unlock-intro"));
  intro_->setWordWrap(true);
  inner->addWidget(intro_);

  codeStep_ = new QWidget(content);
  auto* codeColumn = new QVBoxLayout(codeStep_);
  codeColumn->setContentsMargins(0, 0, 0, 0);
  codeColumn->setSpacing(8);
  codeLabel_ = new QLabel(codeStep_);
  codeLabel_->setFont(roleFont(theme::TextRole::labelMedium));
  codeColumn->addWidget(codeLabel_);
  codeField_ = new QLineEdit(codeStep_);
  codeField_->setObjectName(QStringLiteral("vault-recovery-code-field"));
  // Leaves ample room for separators and stray spaces: the placeholder's form has 20 code
  // characters and 3 hyphens, 23 in all.
  codeField_->setMaxLength(64);
  codeField_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhPreferUppercase);
  codeField_->setFont(fixedPitch(codeField_->font()));
  codeLabel_->setBuddy(codeField_);
  codeColumn->addWidget(codeField_);
  auto* fileRow = new QHBoxLayout;
  openFile_ = button(codeStep_, QStringLiteral("vault-recovery-open-file"), QStringLiteral("text"));
  fileRow->addWidget(openFile_);
  fileLabel_ = new QLabel(codeStep_);
  fileLabel_->setObjectName(QStringLiteral("vault-recovery-file"));
  fileLabel_->setFont(roleFont(theme::TextRole::bodySmall));
  // The file name is shown as it is. With automatic format detection a name such as <b>x</b> could
  // be drawn as markup.
  fileLabel_->setTextFormat(Qt::PlainText);
  fileLabel_->hide();
  fileRow->addWidget(fileLabel_);
  fileRow->addStretch(1);
  codeColumn->addLayout(fileRow);
  inner->addWidget(codeStep_);

  form_ = new VaultSecretForm(content);
  form_->hide();
  inner->addWidget(form_);
  error_ = errorText(content, QStringLiteral("vault-recovery-error"));
  inner->addWidget(error_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = button(content, QStringLiteral("vault-recovery-cancel"), QStringLiteral("text"));
  primary_ = button(content, QStringLiteral("vault-recovery-primary"), QStringLiteral("filled"));
  ring_ = ringInside(primary_);
  buttons->addWidget(cancel_);
  buttons->addWidget(primary_);
  inner->addLayout(buttons);
  column->addWidget(content);

  connect(cancel_, &QPushButton::clicked, this, &VaultRecoveryDialog::reject);
  connect(primary_, &QPushButton::clicked, this, [this] { core::runDetached(submit(), QStringLiteral("[Vault]")); });
  connect(codeField_, &QLineEdit::returnPressed, this, [this] { core::runDetached(submit(), QStringLiteral("[Vault]")); });
  connect(form_, &VaultSecretForm::submitted, this, [this] { core::runDetached(submit(), QStringLiteral("[Vault]")); });
  connect(openFile_, &QPushButton::clicked, this, [this] { core::runDetached(openRecoveryFile(), QStringLiteral("[Vault]")); });
  retranslate();
  codeField_->setFocus(Qt::OtherFocusReason);
}

// Ends the use of this dialog by suspended coroutines and empties both the code field and the
// secrets in the form.
VaultRecoveryDialog::~VaultRecoveryDialog() {
  *alive_ = false;
  codeField_->clear();
  form_->clearSecrets();
}

// Returns the normalised code, or nothing when it cannot be a recovery code. It checks the form
// only, so a typing slip is reported at once, without a call to the notifier.
std::optional<QString> VaultRecoveryDialog::wellFormedCode(const QString& typed) {
  const QString code = VaultKeyServiceImpl::normalizeRecoveryCode(typed.trimmed());
  // After normalising, exactly 20 digits or capital letters must be left, and I, L, O and U are
  // not among them. "7" passes and "U" fails at any place; 19 characters fail as well.
  static const QRegularExpression shape(QStringLiteral("^[0-9A-HJKMNP-TV-Z]{20}$"));
  if (!shape.match(code).hasMatch()) return std::nullopt;
  return code;
}

// The button, Enter in the code field and Enter in the form all lead here. opened_ decides which
// step is meant, and busy_ stops a second run while one is waiting.
QCoro::Task<void> VaultRecoveryDialog::submit() {
  if (busy_) co_return;
  if (opened_) {
    co_await replaceSecret();
  } else {
    co_await openWithCode();
  }
}

// Reads and checks a recovery file for the code step; nothing is sent to the vault yet. The chosen
// file waits in file_ until openWithCode() passes it on.
QCoro::Task<void> VaultRecoveryDialog::openRecoveryFile() {
  if (busy_ || opened_) co_return;
  const std::shared_ptr<bool> alive = alive_;
  const QString path = panels_.chooseOpenFile(this, AppLocalizations::vaultOpenRecoveryFile());
  // As with saving, the file panel may have outlived the dialog, so the flag is read first; an
  // empty path means the user cancelled, and an earlier choice stays.
  if (!*alive || path.isEmpty()) co_return;
  struct Read {
    std::optional<QByteArray> bytes;
  };
  // Runs on a worker thread with only a copy of the path. A file that cannot be opened and one
  // that is too large both come back without bytes.
  const Read read = co_await QtConcurrent::run([path] {
    QFile file(path);
    // The size first: a large file is refused without being read.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxRecoveryFileBytes) return Read{};
    // Asks for one byte more than allowed. If the file grew after its size was read, that extra
    // byte shows it and the file is refused, not cut off at the limit.
    QByteArray bytes = file.read(kMaxRecoveryFileBytes + 1);
    if (bytes.size() > kMaxRecoveryFileBytes) return Read{};
    return Read{std::move(bytes)};
  });
  if (!*alive) co_return;
  if (!read.bytes || !VaultKeyServiceImpl::isRecoveryFile(*read.bytes)) {
    // An unusable file also drops the one chosen before, so the name on screen and the bytes to be
    // sent cannot come from different choices.
    file_.reset();
    fileName_.clear();
    showError([] { return AppLocalizations::vaultRecoveryFileInvalid(); });
  } else {
    file_ = read.bytes;
    fileName_ = QFileInfo(path).fileName();
    showError({});
  }
  refresh();
}

// Opens the vault with the recovery code and, on success, switches the dialog to the step for a
// new secret. A malformed code ends here, before busy_ is set.
QCoro::Task<void> VaultRecoveryDialog::openWithCode() {
  const std::shared_ptr<bool> alive = alive_;
  const QPointer<VaultNotifier> notifier = notifier_;
  const std::optional<QString> code = wellFormedCode(codeField_->text());
  if (!code) {
    showError([] { return AppLocalizations::vaultRecoveryCodeInvalid(); });
    co_return;
  }
  if (!notifier) co_return;
  busy_ = true;
  showError({});
  refresh();
  // file_ goes along whether or not a file was chosen; an empty optional means the code is used
  // alone.
  const Result<void> opened = co_await notifier->unlockWithRecovery(*code, file_);
  if (!*alive) co_return;
  if (opened.isFailure()) {
    busy_ = false;
    const core::ExceptionPtr error = opened.exceptionOrNull();
    if (const auto* throttled = dynamic_cast<const VaultThrottledException*>(error.get())) {
      // At least one second is shown: a rest of 0 would otherwise tell the user to wait no time at
      // all.
      const int seconds = std::max(1, throttled->retryAfterSeconds());
      showError([seconds] { return AppLocalizations::vaultThrottled(seconds); });
    } else if (dynamic_cast<const VaultAuthException*>(error.get())) {
      showError([] { return AppLocalizations::vaultRecoveryWrong(); });
    } else if (file_ && errorCode(error) == QStringLiteral("bad_format")) {
      // A format error is put down to the file only when one was sent. Without a file the same
      // code falls through to the last branch and is logged and shown bare.
      showError([] { return AppLocalizations::vaultRecoveryFileInvalid(); });
    } else {
      const QString failed = errorCode(error);
      core::appLogger.warning(QStringLiteral("Vault recovery failed: ") + failed);
      showError([failed] { return failed; });
    }
    refresh();
    co_return;
  }
  // The code and the file have served their purpose and are dropped before the next step.
  codeField_->clear();
  file_.reset();
  opened_ = true;
  // The notifier is tested again because it may have gone during the wait above. busy_ stays set
  // across this second wait, so submit() cannot reach replaceSecret() before the form knows
  // whether a PIN is possible.
  const bool pin = notifier ? co_await notifier->isPinModeAvailable() : false;
  if (!*alive) co_return;
  busy_ = false;
  form_->setPinAvailability(pin);
  // Swaps the title and intro for those of the new step and, through refresh(), the visible part
  // of the dialog. The form has to be visible before it can take the focus.
  retranslate();
  form_->focusSecret();
  Q_EMIT settled();
}

// Sets the new secret once the code has opened the vault. The form shows the errors of this step,
// as the dialog's own error line is hidden by then.
QCoro::Task<void> VaultRecoveryDialog::replaceSecret() {
  const std::shared_ptr<bool> alive = alive_;
  const QPointer<VaultNotifier> notifier = notifier_;
  if (auto problem = form_->problem()) {
    form_->showError(std::move(problem));
    co_return;
  }
  if (!notifier) co_return;
  busy_ = true;
  form_->showError({});
  refresh();
  const Result<void> changed = co_await notifier->changeSecret(form_->mode(), form_->secret());
  if (!*alive) co_return;
  busy_ = false;
  if (changed.isSuccess()) {
    // Cleared before accept(), so the finished dialog keeps no secret while it waits to be
    // deleted.
    form_->clearSecrets();
    accept();
    Q_EMIT settled();
    co_return;
  }
  const core::ExceptionPtr error = changed.exceptionOrNull();
  const auto* setupError = dynamic_cast<const VaultSetupException*>(error.get());
  if (setupError && setupError->code() == QStringLiteral("secure_storage_unavailable")) {
    form_->showError([] { return AppLocalizations::vaultPinUnavailable(); });
  } else {
    // A setup error brings a code that is shown without a log entry. Any other error is scrubbed
    // first, then logged and shown by its code.
    const QString code = setupError ? setupError->code() : errorCode(error);
    if (!setupError) core::appLogger.warning(QStringLiteral("Vault secret change failed: ") + code);
    form_->showError([code] { return code; });
  }
  refresh();
  Q_EMIT settled();
}

// Takes a function and not a text, so retranslate() can ask for the message again in the new
// language. An empty function clears the line and hides it.
void VaultRecoveryDialog::showError(std::function<QString()> message) {
  errorMessage_ = std::move(message);
  error_->setText(errorMessage_ ? errorMessage_() : QString());
  error_->setVisible(bool(errorMessage_));
}

// Refuses only while a call is running. In the second step the dialog can be left without a new
// secret, although the vault has been opened by then.
void VaultRecoveryDialog::reject() {
  if (busy_) return;
  QDialog::reject();
}

void VaultRecoveryDialog::refresh() {
  codeStep_->setVisible(!opened_);
  form_->setVisible(opened_);
  // An error from the code step must not linger under the new form, which has an error line of its
  // own.
  if (opened_) error_->hide();
  // Read-only and not disabled: the field keeps the focus, so after a wrong code the user can go
  // on typing.
  codeField_->setReadOnly(busy_);
  openFile_->setEnabled(!busy_);
  form_->setInputEnabled(!busy_);
  cancel_->setEnabled(!busy_);
  primary_->setEnabled(!busy_);
  fileLabel_->setVisible(!fileName_.isEmpty());
  fileLabel_->setText(fileName_.isEmpty() ? QString() : AppLocalizations::vaultRecoveryFileChosen(fileName_));
  showBusy(primary_, ring_, busy_, opened_ ? AppLocalizations::commonSave() : AppLocalizations::vaultUnlock());
}

// The title, the intro and the primary button depend on opened_, so this runs after the step
// changes as well as after a language change.
void VaultRecoveryDialog::retranslate() {
  const QString title = opened_ ? AppLocalizations::vaultNewSecretTitle() : AppLocalizations::vaultRecoveryUnlockTitle();
  setWindowTitle(title);
  setAccessibleName(title);
  title_->setText(title);
  intro_->setText(opened_ ? AppLocalizations::vaultNewSecretIntro() : AppLocalizations::vaultRecoveryUnlockIntro());
  codeLabel_->setText(AppLocalizations::vaultRecoveryCodeLabel());
  codeField_->setAccessibleName(AppLocalizations::vaultRecoveryCodeLabel());
  codeField_->setPlaceholderText(QStringLiteral("XXXXX-XXXXX-XXXXX-XXXXX"));
  openFile_->setText(AppLocalizations::vaultOpenRecoveryFile());
  form_->retranslate();
  cancel_->setText(AppLocalizations::commonCancel());
  // Renews the text only. Whether the line is visible was settled by showError() and by refresh().
  error_->setText(errorMessage_ ? errorMessage_() : QString());
  refresh();
}

void VaultRecoveryDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) paintError(error_);
}

// ---- the flow ----

// ---- reset ----

VaultResetDialog::VaultResetDialog(VaultNotifier* notifier, QWidget* parent) : QDialog(parent), notifier_(notifier) {
  // The confirm button works only when the right word has been typed. There is no separate state
  // for that: refresh() compares the text again after every edit.
  setObjectName(QStringLiteral("vault-reset-dialog"));
  setModal(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(12);
  column->setSizeConstraint(QLayout::SetFixedSize);
  auto* content = new QWidget(this);
  content->setFixedWidth(kSetupWidth);
  auto* inner = new QVBoxLayout(content);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(12);
  title_ = new QLabel(content);
  title_->setObjectName(QStringLiteral("vault-reset-title"));
  title_->setFont(roleFont(theme::TextRole::titleLarge));
  title_->setWordWrap(true);
  inner->addWidget(title_);
  intro_ = new QLabel(content);
  intro_->setObjectName(QStringLiteral("vault-reset-intro"));
  intro_->setWordWrap(true);
  inner->addWidget(intro_);
  prompt_ = new QLabel(content);
  prompt_->setObjectName(QStringLiteral("vault-reset-prompt"));
  prompt_->setWordWrap(true);
  prompt_->setTextFormat(Qt::PlainText);
  prompt_->setFont(roleFont(theme::TextRole::labelMedium));
  inner->addWidget(prompt_);
  word_ = new QLineEdit(content);
  word_->setObjectName(QStringLiteral("vault-reset-word"));
  word_->setMaxLength(64);
  // Prediction could fill in the word for the user, and automatic capitals serve no purpose, as
  // confirms() ignores case.
  word_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  prompt_->setBuddy(word_);
  inner->addWidget(word_);
  error_ = errorText(content, QStringLiteral("vault-reset-error"));
  inner->addWidget(error_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = button(content, QStringLiteral("vault-reset-cancel"), QStringLiteral("text"));
  reset_ = button(content, QStringLiteral("vault-reset-confirm"), QStringLiteral("filled"));
  ring_ = ringInside(reset_);
  buttons->addWidget(cancel_);
  buttons->addWidget(reset_);
  inner->addLayout(buttons);
  column->addWidget(content);

  connect(cancel_, &QPushButton::clicked, this, &VaultResetDialog::reject);
  connect(reset_, &QPushButton::clicked, this, [this] { core::runDetached(submit(), QStringLiteral("[Vault]")); });
  connect(word_, &QLineEdit::returnPressed, this, [this] { core::runDetached(submit(), QStringLiteral("[Vault]")); });
  // Enables or disables the confirm button with each keystroke.
  connect(word_, &QLineEdit::textChanged, this, [this] { refresh(); });
  retranslate();
  word_->setFocus(Qt::OtherFocusReason);
}

// Tells a waiting submit() that the dialog is gone, so it stops before touching a member.
VaultResetDialog::~VaultResetDialog() { *alive_ = false; }

// Compares with the word of the current language, ignoring case and spaces at either end. If that
// word were "RESET", then " reset " would pass and "reset it" would not.
bool VaultResetDialog::confirms(const QString& typed) {
  return typed.trimmed().compare(AppLocalizations::vaultResetConfirmWord(), Qt::CaseInsensitive) == 0;
}

// Runs the reset and closes with accept() when it worked; on failure the dialog stays open for
// another try, with the word still typed in.
QCoro::Task<void> VaultResetDialog::submit() {
  const std::shared_ptr<bool> alive = alive_;
  const QPointer<VaultNotifier> notifier = notifier_;
  // Enter reaches this line even while the button is disabled, so the word is checked again here.
  if (busy_ || !notifier || !confirms(word_->text())) co_return;
  busy_ = true;
  failureCode_.reset();
  refresh();
  const Result<void> outcome = co_await notifier->resetVault();
  if (!*alive) co_return;
  busy_ = false;
  if (outcome.isSuccess()) {
    accept();
    co_return;
  }
  // Keeps the code and not the finished sentence, so refresh() can build the message in whatever
  // language is set.
  failureCode_ = errorCode(outcome.exceptionOrNull());
  refresh();
}

void VaultResetDialog::reject() {
  // A reset that has begun runs to its end.
  if (busy_) return;
  QDialog::reject();
}

// Derives everything on screen from busy_, the typed word and failureCode_. A new attempt clears
// that code first, which takes the old error away.
void VaultResetDialog::refresh() {
  word_->setEnabled(!busy_);
  cancel_->setEnabled(!busy_);
  reset_->setEnabled(!busy_ && confirms(word_->text()));
  showBusy(reset_, ring_, busy_, AppLocalizations::vaultResetButton());
  error_->setText(failureCode_ ? AppLocalizations::vaultResetFailed(*failureCode_) : QString());
  error_->setVisible(failureCode_.has_value());
}

void VaultResetDialog::retranslate() {
  setWindowTitle(AppLocalizations::vaultResetTitle());
  setAccessibleName(AppLocalizations::vaultResetTitle());
  title_->setText(AppLocalizations::vaultResetTitle());
  intro_->setText(AppLocalizations::vaultResetIntro());
  prompt_->setText(AppLocalizations::vaultResetConfirmHint(AppLocalizations::vaultResetConfirmWord()));
  word_->setAccessibleName(prompt_->text());
  cancel_->setText(AppLocalizations::commonCancel());
  // Also judges the typed word again, since the word to type may differ in the new language.
  refresh();
}

void VaultResetDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) paintError(error_);
}

// Returns the open vault's state, or nothing when the user backs out, the notifier goes away or
// the vault is still being checked. Each step reads the state afresh, because what a dialog
// returned says less than what the vault now holds. A vault that is open from the start gets no
// dialog at all.
QCoro::Task<std::optional<VaultUnlocked>> ensureVaultUnlocked(QWidget* context, VaultNotifier* notifier, VaultFilePanels panels) {
  const QPointer<QWidget> screen(context);
  // Remembered on its own, because a null `screen` later on could mean either that there never was
  // a widget or that it has been destroyed. Only the second stops the flow.
  const bool hasScreen = context != nullptr;
  const QPointer<VaultNotifier> vault(notifier);
  // True once the widget that asked is destroyed or hidden: a dialog must not pop up over a place
  // the user has left. Without a widget it is false throughout.
  const auto screenGone = [&] { return hasScreen && (!screen || !screen->isVisible()); };
  // During the check it is not yet known whether to set up or to unlock, so the caller gets
  // nothing and no dialog opens.
  if (!vault || std::holds_alternative<VaultChecking>(vault->state())) co_return std::nullopt;
  QWidget* parent = screen ? screen->window() : nullptr;

  if (std::holds_alternative<VaultSetupRequired>(vault->state())) {
    QPointer<VaultSetupDialog> setup = new VaultSetupDialog(vault, panels, parent);
    setup->open();
    co_await qCoro(setup.data(), &QDialog::finished);
    // The parent window may have taken the dialog with it, which leaves the pointer null.
    if (setup) setup->deleteLater();
    if (!vault) co_return std::nullopt;
  }
  // Also reached straight after a setup dialog if the vault is locked by then. A setup that was
  // cancelled leaves the state asking for a setup, so this block is skipped and the caller gets
  // nothing.
  if (std::holds_alternative<VaultLocked>(vault->state()) || std::holds_alternative<VaultUnlocking>(vault->state())) {
    if (screenGone()) co_return std::nullopt;
    // Worked out again, since the window found at the start may have been destroyed while the
    // setup dialog was open.
    parent = screen ? screen->window() : nullptr;
    QPointer<VaultUnlockDialog> unlock = new VaultUnlockDialog(vault, panels, parent);
    if (parent) {
      dialogs::openDismissible(unlock);
    } else {
      unlock->open();
    }
    co_await qCoro(unlock.data(), &QDialog::finished);
    if (unlock) unlock->deleteLater();
    if (!vault) co_return std::nullopt;
    // Reset from the unlock dialog: straight on to a new vault.
    if (std::holds_alternative<VaultSetupRequired>(vault->state()) && !screenGone()) {
      QPointer<VaultSetupDialog> setup = new VaultSetupDialog(vault, panels, screen ? screen->window() : nullptr);
      // This second setup has no loop back: cancelled, it leaves the vault without a setup and the
      // function ends with nothing.
      setup->open();
      co_await qCoro(setup.data(), &QDialog::finished);
      if (setup) setup->deleteLater();
      if (!vault) co_return std::nullopt;
    }
  }
  // The one way to a result, for a vault that was already open as much as for one just set up,
  // unlocked or recovered.
  if (const auto* open = std::get_if<VaultUnlocked>(&vault->state())) {
    vault->touch();
    co_return *open;
  }
  co_return std::nullopt;
}

}  // namespace app::vault
