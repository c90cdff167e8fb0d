#pragma once

// The diagnostics attached to a support request, and how a screen asks for the support dialog.
// Until the support feature has its own request form, the placeholder dialog shows the report for
// copying.

#include "core/l10n/language_change.h"
#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

class QWidget;

namespace app::setup {

struct SupportReport {
  QString appVersion;
  QString system;
  QString language;
  // Tool name to its state or version, in the order given.
  QList<QPair<QString, QString>> tools;
  QString engine;
  bool proxy = false;
  qint64 parallelDownloads = 0;
  QStringList recentFailures;

  bool operator==(const SupportReport&) const = default;

  // Plain text under the headings "App:", "OS:", "Language:", "Engine:", "Proxy:", "Parallel:",
  // then the tool lines and "Recent failures:".
  QString render() const;
};

// "linux " + the distribution's name and version.
QString supportSystemText();

// Opens the support dialog with the report attached and the subject filled in (read again at each
// language change); completes when the dialog closes.
using ContactSupportDialog = std::function<QCoro::Task<void>(const SupportReport& report, l10n::LiveText subject)>;

// The placeholder: a modal window over `parent` with the report, a copy button and close.
ContactSupportDialog reportOnlySupportDialog(QWidget* parent);

}  // namespace app::setup
