/*
 * Builds a modal preview of a held crash report and drives one send from it. The state sits in a
 * few flags and the loaded log text, and refresh() derives the preview text, the enabled buttons
 * and the failure line from them, so each change sets its flags first and then calls refresh().
 * Loading the log and sending are coroutines that suspend while the dialog can still be closed, so
 * both hold a guarded pointer and stop once the dialog is gone. The helper at the end ties the
 * dialog to the controller and makes it own its lifetime.
 */
#include "features/crash_signals/public/ui/crash_report_preview_dialog.h"

#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/crash_signals/public/domain/crash_signals_controller.h"
#include "features/crash_signals/public/ui/crash_signal_texts.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/chip.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtGui/QFontDatabase>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <QCoro/QCoroTask>

namespace app::crash_signals {

namespace {

using L = l10n::AppLocalizations;

// Caps the text box, so a report with a long log scrolls inside it instead of stretching the
// dialog.
constexpr int kPreviewFieldsMaxHeight = 260;
constexpr int kPreviewMinWidth = 360;
constexpr int kPreviewMaxWidth = 560;
constexpr int kPreviewLogLines = 200;

}  // namespace

CrashReportPreviewDialog::CrashReportPreviewDialog(reporting::CrashSubmission submission, CrashReportPreviewActions actions,
                                                   QWidget* parent)
    : QDialog(parent), submission_(std::move(submission)), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("crash-report-preview"));
  setMinimumWidth(kPreviewMinWidth);
  setMaximumWidth(kPreviewMaxWidth);
  // showCrashReportPreview leaves this action unset and relies on the fallback; loadLog() calls it
  // without a check.
  if (!actions_.loadLog) {
    actions_.loadLog = []() -> QCoro::Task<QString> { co_return co_await core::appLogger.getRecentLogs(kPreviewLogLines); };
  }
  auto* column = new QVBoxLayout(this);
  column->setSpacing(12);
  auto* box = new QFrame(this);
  box->setFrameShape(QFrame::StyledPanel);
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(1, 1, 1, 1);
  fields_ = new QPlainTextEdit(box);
  fields_->setObjectName(QStringLiteral("crash-report-preview-fields"));
  fields_->setReadOnly(true);
  // Has to follow setReadOnly, which resets the interaction flags itself; the text stays
  // selectable by keyboard too.
  fields_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  fields_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  fields_->setMaximumHeight(kPreviewFieldsMaxHeight);
  fields_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  fields_->setFrameShape(QFrame::NoFrame);
  boxLayout->addWidget(fields_);
  column->addWidget(box);
  auto* chips = new QHBoxLayout();
  logChip_ = new controls::Chip(QString(), this);
  logChip_->setObjectName(QStringLiteral("crash-report-preview-log"));
  chips->addWidget(logChip_);
  chips->addStretch(1);
  column->addLayout(chips);
  failure_ = new QLabel(this);
  failure_->setObjectName(QStringLiteral("crash-report-preview-failed"));
  failure_->setWordWrap(true);
  column->addWidget(failure_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  cancel_ = new QPushButton(this);
  cancel_->setObjectName(QStringLiteral("crash-report-preview-cancel"));
  send_ = new QPushButton(this);
  send_->setObjectName(QStringLiteral("crash-report-preview-send"));
  send_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(send_);
  column->addLayout(buttons);
  connect(logChip_, &QPushButton::toggled, this, &CrashReportPreviewDialog::toggleLog);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(send_, &QPushButton::clicked, this, [this] { core::runDetached(send(), QStringLiteral("[CrashSignals]")); });
  // The widgets were created without texts. Both calls come before the resize because sizeHint()
  // depends on the texts and on the failure line being hidden; the width starts at 560 - 40 = 520.
  retranslate();
  refresh();
  resize(kPreviewMaxWidth - 40, sizeHint().height());
}

QString CrashReportPreviewDialog::fieldsText() const { return fields_->toPlainText(); }

void CrashReportPreviewDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
  if (event->type() == QEvent::PaletteChange) refresh();
}

void CrashReportPreviewDialog::retranslate() {
  setWindowTitle(L::messagesWhatIsSent());
  logChip_->setText(L::messagesChipLog());
  failure_->setText(L::messagesSendFailed());
  cancel_->setText(L::commonCancel());
  send_->setText(L::commonSend());
}

void CrashReportPreviewDialog::refresh() {
  const QString text = crashPreviewText(submission_, includeLog_ ? logText_ : std::nullopt);
  // Setting the text again would drop the reader's selection and scroll position, so an unchanged
  // text is left alone.
  if (fields_->toPlainText() != text) fields_->setPlainText(text);
  {
    // Without the blocker, a changed check state would emit toggled and re-enter toggleLog(),
    // which calls this method again.
    const QSignalBlocker quiet(logChip_);
    logChip_->setChecked(includeLog_);
  }
  logChip_->setEnabled(!busy_);
  cancel_->setEnabled(!busy_);
  send_->setEnabled(!busy_);
  failure_->setVisible(failed_);
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  failure_->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(roles.error).name()));
  const QColor accent = QColor::fromRgba(roles.accent);
  const QColor onAccent = QColor::fromRgba(roles.onAccent);
  // The disabled background is the accent at 40 % opacity. It is written as #AARRGGBB, with an
  // alpha of 66 hex, because the plain name() leaves the alpha out.
  QColor faded = accent;
  faded.setAlphaF(0.4);
  send_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px;"
                                      " padding: 6px 16px; font-weight: 600; }"
                                      "QPushButton:hover { background: %3; }"
                                      "QPushButton:disabled { background: %4; }")
                           .arg(accent.name(), onAccent.name(), accent.darker(110).name(), faded.name(QColor::HexArgb)));
}

void CrashReportPreviewDialog::toggleLog(bool selected) {
  includeLog_ = selected;
  refresh();
  // Loaded once per dialog; unticking keeps it for a later tick.
  if (selected && !logRequested_) {
    logRequested_ = true;
    core::runDetached(loadLog(), QStringLiteral("[CrashSignals]"));
  }
}

QCoro::Task<void> CrashReportPreviewDialog::loadLog() {
  QPointer<CrashReportPreviewDialog> self(this);
  const QString log = co_await actions_.loadLog();
  if (!self) co_return;
  // The user may have unticked the chip meanwhile; the text is kept, but refresh() shows it only
  // while includeLog_ is set.
  logText_ = log;
  refresh();
}

QCoro::Task<void> CrashReportPreviewDialog::send() {
  // A second call during a running send does nothing, and neither does one without a send action.
  if (busy_ || !actions_.send) co_return;
  busy_ = true;
  failed_ = false;
  refresh();
  std::optional<QString> log;
  // Sent before the log has arrived, the report goes out without it, just as the preview shows it
  // at that moment.
  if (includeLog_ && logText_ && !logText_->isEmpty()) log = logText_;
  QPointer<CrashReportPreviewDialog> self(this);
  const bool ok = co_await actions_.send(std::move(log));
  if (!self) co_return;
  // On success busy_ stays set while the dialog closes; on failure the buttons come back for
  // another try, with the failure line shown.
  if (ok) {
    accept();
    co_return;
  }
  busy_ = false;
  failed_ = true;
  refresh();
}

CrashReportPreviewDialog* showCrashReportPreview(QPointer<CrashSignalsController> controller, QWidget* parent) {
  if (!controller) return nullptr;
  std::optional<reporting::CrashSubmission> report = controller->unsentReport();
  if (!report) return nullptr;
  CrashReportPreviewActions actions;
  // Only the log is handed over: the controller sends the report it holds, and the dialog's copy
  // serves the display. The controller may be gone by the time of the click, which counts as a
  // failed send.
  actions.send = [controller](std::optional<QString> log) -> QCoro::Task<bool> {
    if (!controller) co_return false;
    co_return co_await controller->sendReportByUserChoice(std::move(log));
  };
  auto* dialog = new CrashReportPreviewDialog(std::move(*report), std::move(actions), parent);
  // The dialog deletes itself once closed, and open() returns at once, so a caller keeping the
  // returned pointer needs a guarded one.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
  return dialog;
}

}  // namespace app::crash_signals
