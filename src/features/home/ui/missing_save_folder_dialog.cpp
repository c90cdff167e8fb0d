/*
 * Asks what to do about a save folder that is missing and hands the answer back to an awaiting
 * coroutine. The dialog shows the path and a message above three buttons, and each button stores
 * its choice through answerWith and closes the dialog. showMissingSaveFolderDialog opens it, waits
 * for finished and reads the stored answer before disposing of the dialog.
 */
#include "features/home/ui/missing_save_folder_dialog.h"

#include "l10n/app_localizations.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

namespace app::home {

using l10n::AppLocalizations;

MissingSaveFolderDialog::MissingSaveFolderDialog(const QString& folderPath, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("missingSaveFolderDialog"));
  setModal(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(16);

  auto* title = title_ = new QLabel;
  title->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::titleLarge)));
  column->addWidget(title);

  auto* body = new QWidget;
  auto* bodyColumn = new QVBoxLayout(body);
  bodyColumn->setContentsMargins(0, 0, 0, 0);
  bodyColumn->setSpacing(16);
  auto* path = new QLabel(folderPath);
  path->setObjectName(QStringLiteral("missingFolderPath"));
  path->setWordWrap(true);
  // A folder name may contain characters such as < or &, which have to appear literally and not as
  // markup.
  path->setTextFormat(Qt::PlainText);
  path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  bodyColumn->addWidget(path);
  auto* message = message_ = new QLabel;
  message->setWordWrap(true);
  bodyColumn->addWidget(message);
  auto* scroll = new QScrollArea;
  scroll->setWidget(body);
  // Makes the body follow the viewport's width, so the labels wrap inside the fixed 480 and need
  // no horizontal bar. Text taller than the 240 limit scrolls vertically.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  // Must come after setWidget, which switches the body's background filling on.
  body->setAutoFillBackground(false);
  scroll->setFixedWidth(480);
  scroll->setMaximumHeight(240);
  column->addWidget(scroll);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = cancel_ = new QPushButton;
  cancel->setObjectName(QStringLiteral("cancel"));
  cancel->setProperty("kind", QStringLiteral("text"));
  auto* another = another_ = new QPushButton;
  another->setObjectName(QStringLiteral("chooseAnother"));
  another->setProperty("kind", QStringLiteral("outlined"));
  auto* recreate = recreate_ = new QPushButton;
  recreate->setObjectName(QStringLiteral("recreate"));
  recreate->setProperty("kind", QStringLiteral("filled"));
  recreate->setDefault(true);
  for (QPushButton* button : {cancel, another, recreate}) buttons->addWidget(button);
  // The buttons were created without a parent; adding their layout to the dialog's column gives
  // them one.
  column->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, [this] { answerWith(MissingSaveFolderChoice::cancel); });
  connect(another, &QPushButton::clicked, this, [this] { answerWith(MissingSaveFolderChoice::useDefault); });
  connect(recreate, &QPushButton::clicked, this, [this] { answerWith(MissingSaveFolderChoice::recreate); });
  // Fills in the texts left blank above, so the title, the message and the buttons must exist by
  // now.
  retranslate();
  recreate->setFocus();
}

void MissingSaveFolderDialog::retranslate() {
  setWindowTitle(AppLocalizations::saveFolderRecoveryTitle());
  title_->setText(AppLocalizations::saveFolderRecoveryTitle());
  message_->setText(AppLocalizations::saveFolderRecoveryMessage());
  cancel_->setText(AppLocalizations::commonCancel());
  another_->setText(AppLocalizations::saveFolderRecoveryChooseAnother());
  recreate_->setText(AppLocalizations::saveFolderRecoveryRecreate());
}

void MissingSaveFolderDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// Cancel also ends in accept(), so the dialog's result code does not tell the choices apart;
// callers have to read the answer. It is stored first because accept() emits finished.
void MissingSaveFolderDialog::answerWith(MissingSaveFolderChoice choice) {
  answer_ = choice;
  accept();
}

QCoro::Task<std::optional<MissingSaveFolderChoice>> showMissingSaveFolderDialog(QWidget* context, QString folderPath) {
  // Becomes null if the parent window destroys the dialog during the wait, and the result is then
  // nothing.
  QPointer<MissingSaveFolderDialog> dialog = new MissingSaveFolderDialog(folderPath, context ? context->window() : nullptr);
  // The dialog has to survive closing, since the answer is read from it afterwards.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (!dialog) co_return std::nullopt;
  // Copied out before the deferred deletion, so the result does not depend on the dialog's
  // lifetime.
  std::optional<MissingSaveFolderChoice> answer = dialog->answer();
  dialog->deleteLater();
  co_return std::move(answer);
}

}  // namespace app::home
