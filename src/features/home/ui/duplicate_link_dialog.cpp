/*
 * Asks what to do with a link that is already in the download list and hands the answer back
 * through a coroutine. askDuplicateLink opens the dialog, suspends until finished is emitted, then
 * reads the stored answer and schedules the dialog's deletion. Each button records its own choice
 * before closing, while a dismissal records none and counts as cancel. The texts are set apart
 * from the widgets, so a language change rewrites them in place.
 */
#include "features/home/ui/duplicate_link_dialog.h"

#include "l10n/app_localizations.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

namespace app::home {

using l10n::AppLocalizations;

DuplicateLinkDialog::DuplicateLinkDialog(const QString& downloadTitle, bool unfinished, QWidget* parent)
    : QDialog(parent), unfinished_(unfinished) {
  setObjectName(QStringLiteral("duplicateLinkDialog"));
  setModal(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(16);

  // The labels are created without a parent: the layout is already installed on the dialog, so
  // addWidget makes them its children and they are deleted with it.
  auto* title = title_ = new QLabel;
  title->setObjectName(QStringLiteral("duplicateLinkTitle"));
  title->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::titleLarge)));
  title->setWordWrap(true);
  column->addWidget(title);

  // The download's own name, as the list shows it: never read as markup.
  auto* name = new QLabel(downloadTitle);
  name->setObjectName(QStringLiteral("duplicateLinkDownload"));
  name->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::titleSmall)));
  name->setTextFormat(Qt::PlainText);
  name->setWordWrap(true);
  name->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  name->setMaximumWidth(480);
  column->addWidget(name);
  auto* message = message_ = new QLabel;
  message->setObjectName(QStringLiteral("duplicateLinkMessage"));
  message->setWordWrap(true);
  message->setFixedWidth(480);
  column->addWidget(message);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = cancel_ = new QPushButton;
  cancel->setObjectName(QStringLiteral("cancel"));
  cancel->setProperty("kind", QStringLiteral("text"));
  auto* again = again_ = new QPushButton;
  again->setObjectName(QStringLiteral("downloadAgain"));
  again->setProperty("kind", QStringLiteral("outlined"));
  auto* show = show_ = new QPushButton;
  show->setObjectName(QStringLiteral("showIt"));
  show->setProperty("kind", QStringLiteral("filled"));
  // Showing what is there is the answer that costs nothing.
  show->setDefault(true);
  for (QPushButton* button : {cancel, again, show}) buttons->addWidget(button);
  // The button row was filled while detached, so its buttons become children of the dialog only
  // here.
  column->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, [this] { answerWith(intake::DuplicateLinkChoice::cancel); });
  connect(again, &QPushButton::clicked, this, [this] { answerWith(intake::DuplicateLinkChoice::downloadAgain); });
  connect(show, &QPushButton::clicked, this, [this] { answerWith(intake::DuplicateLinkChoice::showIt); });
  // Must follow the creation of the labels and buttons, because it writes through their member
  // pointers.
  retranslate();
  show->setFocus();
}

void DuplicateLinkDialog::retranslate() {
  const QString title =
      unfinished_ ? AppLocalizations::duplicateLinkTitleInList() : AppLocalizations::duplicateLinkTitleDownloaded();
  setWindowTitle(title);
  title_->setText(title);
  message_->setText(unfinished_ ? AppLocalizations::duplicateLinkMessageInList()
                                : AppLocalizations::duplicateLinkMessageDownloaded());
  cancel_->setText(AppLocalizations::commonCancel());
  again_->setText(AppLocalizations::duplicateLinkDownloadAgain());
  show_->setText(AppLocalizations::duplicateLinkShowIt());
}

void DuplicateLinkDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// The choice is stored before accept(), which emits finished and so lets the waiting coroutine
// read it. Cancel is accepted too, so the dialog's result code does not tell the answers apart;
// only answer_ does.
void DuplicateLinkDialog::answerWith(intake::DuplicateLinkChoice choice) {
  answer_ = choice;
  accept();
}

QCoro::Task<intake::DuplicateLinkChoice> askDuplicateLink(QWidget* context, intake::DuplicateDownload duplicate) {
  QPointer<DuplicateLinkDialog> dialog = new DuplicateLinkDialog(duplicate.row.displayTitle(), duplicate.unfinished,
                                                                 context ? context->window() : nullptr);
  // The answer is read after the dialog has closed, so closing must not delete it; the deleteLater
  // below does that instead.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  // The QPointer is null if the dialog was destroyed in the meantime, for example together with
  // its parent window.
  if (!dialog) co_return intake::DuplicateLinkChoice::cancel;
  const intake::DuplicateLinkChoice answer = dialog->answer().value_or(intake::DuplicateLinkChoice::cancel);
  // Deferred, because this code may be resumed while the dialog is still emitting finished.
  dialog->deleteLater();
  co_return answer;
}

}  // namespace app::home
