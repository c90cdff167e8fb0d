#pragma once

// How a screen asks for the support dialog: the support feature's contact dialog, which hands the
// report to the mail program and the clipboard.

#include "core/l10n/language_change.h"
#include "core/utils/task_forward.h"
#include "features/support/domain/support_report.h"

#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

class QWidget;

namespace app::setup {

// The report lives with the support feature; the tool setup uses it from here.
using support::SupportReport;
using support::supportSystemText;

// Opens the support dialog with the report attached and the subject filled in (read again at each
// language change); completes when the dialog closes.
using ContactSupportDialog = std::function<QCoro::Task<void>(const SupportReport& report, l10n::LiveText subject)>;

// The contact dialog, modal over `parent`, the subject prefilled.
ContactSupportDialog contactSupportDialog(QWidget* parent);

}  // namespace app::setup
