/*
 * Shows a transfer session in a modal dialog, from the waiting ring to the running status or an
 * error. The dialog owns a controller, starts it when first shown and redraws from its state on
 * each change signal. Closing or destroying the dialog disposes the controller, which ends the
 * updates. The opening task creates the dialog, waits for it to finish and then schedules its
 * deletion.
 */
#include "features/library/ui/lan_transfer_dialog.h"

#include "core/l10n/localization_layer.h"
#include "core/utils/detached_task.h"
#include "features/library/ui/lan_transfer_controller.h"
#include "features/library/ui/library_title_label.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

namespace app::library {

namespace {

// Adding the widgets to the column makes the new page their parent, whatever parent they were
// created with.
QWidget* centredColumn(QWidget* top, QLabel* text, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 16, 0, 16);
  column->setSpacing(12);
  column->addWidget(top, 0, Qt::AlignHCenter);
  text->setAlignment(Qt::AlignHCenter);
  text->setWordWrap(true);
  column->addWidget(text);
  return page;
}

}  // namespace

LanTransferDialog::LanTransferDialog(std::shared_ptr<LanTransferService> service, QList<qint64> downloadIds,
                                     QWidget* parent)
    : QDialog(parent), controller_(new LanTransferController(std::move(service), std::move(downloadIds), std::chrono::milliseconds(400), this)) {
  setObjectName(QStringLiteral("lan-transfer-dialog"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 16);
  title_ = makeLibraryTitleLabel(this, 18);
  layout->addWidget(title_);

  auto* content = new QWidget(this);
  // One fixed width for all pages, so wrapped text grows downwards and the dialog does not change
  // width with the state.
  content->setFixedWidth(420);
  pages_ = new QStackedLayout(content);
  preparing_ = new QLabel(content);
  // Pages are addressed by the order in which they are added: 0 is preparing, 1 the failure, 2 the
  // running status. showState uses these numbers, so a page inserted earlier would shift them.
  pages_->addWidget(centredColumn(new controls::ProgressRing({}, content), preparing_, content));
  auto* errorIcon = new QLabel(content);
  errorIcon->setPixmap(controls::glyphPixmap(controls::AppGlyph::errorOutline,
                                             QColor::fromRgba(theme::AppColors::roles().error), 32,
                                             devicePixelRatioF()));
  message_ = new QLabel(content);
  message_->setObjectName(QStringLiteral("lan-transfer-message"));
  pages_->addWidget(centredColumn(errorIcon, message_, content));
  running_ = new QLabel(content);
  running_->setObjectName(QStringLiteral("lan-transfer-status"));
  running_->setWordWrap(true);
  pages_->addWidget(running_);
  layout->addWidget(content);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  close_ = new QPushButton(this);
  close_->setObjectName(QStringLiteral("lan-transfer-close"));
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(close_);
  layout->addLayout(buttons);

  connect(controller_, &LanTransferController::stateChanged, this, &LanTransferDialog::showState);
  retranslate();
  // The controller has not started yet, so this shows the preparing page.
  showState();
}

// The controller is a child and is deleted only after this destructor body, in the QObject base.
// Disposing it here stops a late state change from reaching a half-destroyed dialog.
LanTransferDialog::~LanTransferDialog() { controller_->dispose(); }

void LanTransferDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Show events can arrive again after the dialog was hidden, and a second one must not start
  // another session.
  if (started_) return;
  started_ = true;
  core::runDetached(controller_->start(), QStringLiteral("[LanTransfer]"));
}

// The close button, Escape and the window's close button all end here. Disposing comes before the
// base call, which emits finished, so code waiting for that signal finds the controller already
// stopped.
void LanTransferDialog::done(int result) {
  controller_->dispose();
  QDialog::done(result);
}

void LanTransferDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// Covers only the fixed texts; the message and status labels are filled by showState.
void LanTransferDialog::retranslate() {
  setWindowTitle(l10n::translate(QStringLiteral("deviceTransfer.title")));
  title_->setText(l10n::translate(QStringLiteral("deviceTransfer.title")));
  preparing_->setText(l10n::translate(QStringLiteral("deviceTransfer.preparing")));
  close_->setText(l10n::translate(QStringLiteral("common.close")));
}

void LanTransferDialog::showState() {
  const LanTransferUiState& state = controller_->state();
  if (std::holds_alternative<LanTransferPreparing>(state)) {
    pages_->setCurrentIndex(0);
  } else if (const auto* failed = std::get_if<LanTransferFailed>(&state)) {
    message_->setText(failed->message);
    pages_->setCurrentIndex(1);
  } else if (const auto* running = std::get_if<LanTransferRunning>(&state)) {
    // With 3 files sent out of 10, the phase is followed by "3 / 10".
    running_->setText(QStringLiteral("%1  %2 / %3")
                          .arg(running->state.phase)
                          .arg(running->state.sentFiles)
                          .arg(running->state.totalFiles));
    pages_->setCurrentIndex(2);
  }
}

QCoro::Task<void> showLanTransferDialog(QWidget* context, QList<qint64> downloadIds,
                                        std::shared_ptr<LanTransferService> service) {
  if (!service || downloadIds.isEmpty()) co_return;
  // The dialog is a child of the caller's window and can be deleted along with it during the wait,
  // so it is held by a guarded pointer.
  QPointer<LanTransferDialog> dialog =
      new LanTransferDialog(std::move(service), std::move(downloadIds), context ? context->window() : nullptr);
  // Returns at once, unlike exec, so no nested event loop runs and the task itself waits for the
  // end.
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  // The task may resume from inside the dialog's finished signal, where deleting it directly would
  // destroy the sender.
  if (dialog) dialog->deleteLater();
}

}  // namespace app::library
