#include "widgets/dialogs/update_dialog.h"

#include "core/l10n/language_change.h"
#include "core/update/app_update_notifier.h"
#include "l10n/app_localizations.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace app::core {

namespace {

UpdateDialog::VersionBlock& fixBlock() {
  static UpdateDialog::VersionBlock block;
  return block;
}

}  // namespace

void UpdateDialog::setFixBlock(VersionBlock block) { fixBlock() = std::move(block); }

QDialog* UpdateDialog::showFromProvider(const AppUpdateNotifier& updates, QWidget* parent) {
  if (!updates.state() || !updates.state()->update_available) return nullptr;

  using l10n::AppLocalizations;
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("update-dialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);

  auto* layout = new QVBoxLayout(dialog);
  auto* body = new QLabel(dialog);
  body->setWordWrap(true);
  layout->addWidget(body);
  if (const VersionBlock& makeBlock = fixBlock()) {
    if (QWidget* block = makeBlock(updates.state()->version, dialog)) layout->addWidget(block);
  }

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  auto* later = new QPushButton(dialog);
  later->setObjectName(QStringLiteral("update-dialog-later"));
  later->setDefault(true);
  QObject::connect(later, &QPushButton::clicked, dialog, &QDialog::reject);
  buttons->addWidget(later);
  layout->addLayout(buttons);
  l10n::retranslateOn(dialog, [dialog, body, later] {
    dialog->setWindowTitle(AppLocalizations::updateAvailableTitle());
    body->setText(AppLocalizations::updateAvailableBody());
    later->setText(AppLocalizations::updateLater());
  });

  dialog->open();
  return dialog;
}

}  // namespace app::core
