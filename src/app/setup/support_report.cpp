#include "app/setup/support_report.h"

#include "core/process/one_shot.h"
#include "features/support/ui/contact_support_dialog.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtWidgets/QLineEdit>

namespace app::setup {

namespace {

QCoro::Task<void> showContactDialog(QPointer<QWidget> parent, SupportReport report, l10n::LiveText subject) {
  // Closing deletes the dialog, and so does losing its parent: either way the wait ends.
  core::OneShot<bool> gone;
  auto* dialog = new support::ContactSupportDialog(std::move(report), subject(), {}, {}, parent.data());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The given subject follows the language until the user edits it.
  if (auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("contact-support-subject"))) {
    l10n::retranslateOn(field, [field, subject = std::move(subject)] {
      if (!field->isModified()) field->setText(subject());
    });
  }
  QObject::connect(dialog, &QObject::destroyed, [gone]() mutable { gone.complete(true); });
  dialog->open();
  co_await gone.wait();
}

}  // namespace

ContactSupportDialog contactSupportDialog(QWidget* parent) {
  return [parent = QPointer<QWidget>(parent)](const SupportReport& report, l10n::LiveText subject) {
    return showContactDialog(parent, report, std::move(subject));
  };
}

}  // namespace app::setup
