#include "app/setup/support_report.h"

#include "core/process/one_shot.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace app::setup {

namespace {

QDialog* buildReportDialog(QWidget* parent, const SupportReport& report, l10n::LiveText subject) {
  using l10n::AppLocalizations;
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("support-report-dialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setModal(true);
  dialog->resize(520, 360);

  auto* hint = new QLabel(dialog);
  hint->setWordWrap(true);

  auto* text = new QPlainTextEdit(report.toPlainText(), dialog);
  text->setObjectName(QStringLiteral("support-report-text"));
  text->setReadOnly(true);
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

  auto* copy = new QPushButton(dialog);
  copy->setObjectName(QStringLiteral("support-report-copy"));
  auto* close = new QPushButton(dialog);
  close->setObjectName(QStringLiteral("support-report-close"));
  close->setDefault(true);
  QObject::connect(copy, &QPushButton::clicked, dialog, [text, copy] {
    QGuiApplication::clipboard()->setText(text->toPlainText());
    copy->setProperty("copied", true);
    copy->setText(l10n::AppLocalizations::commonCopied());
  });
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(copy);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(hint);
  layout->addWidget(text, 1);
  layout->addLayout(buttons);
  l10n::retranslateOn(dialog, [dialog, hint, text, copy, close, subject = std::move(subject)] {
    dialog->setWindowTitle(subject());
    text->setAccessibleName(dialog->windowTitle());
    hint->setText(AppLocalizations::firstRunSetupSupportReportHint());
    copy->setText(copy->property("copied").toBool() ? AppLocalizations::commonCopied() : AppLocalizations::commonCopy());
    close->setText(AppLocalizations::commonClose());
  });
  return dialog;
}

QCoro::Task<void> showReportDialog(QPointer<QWidget> parent, SupportReport report, l10n::LiveText subject) {
  // Closing deletes the dialog, and so does losing its parent: either way the wait ends.
  core::OneShot<bool> gone;
  QDialog* dialog = buildReportDialog(parent.data(), report, std::move(subject));
  QObject::connect(dialog, &QObject::destroyed, [gone]() mutable { gone.complete(true); });
  dialog->open();
  co_await gone.wait();
}

}  // namespace

ContactSupportDialog reportOnlySupportDialog(QWidget* parent) {
  return [parent = QPointer<QWidget>(parent)](const SupportReport& report, l10n::LiveText subject) {
    return showReportDialog(parent, report, std::move(subject));
  };
}

}  // namespace app::setup
