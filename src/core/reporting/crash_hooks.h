#pragma once

// The process-wide hooks that turn failures nobody catches into crash reports: an uncaught
// exception (std::terminate) and Qt's fatal messages write a report to the crash outbox on the
// failing thread before the process ends; a failed task that nobody awaits goes to the reporter.

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::reporting {

class CrashOutbox;
class ErrorReporterService;
struct CrashSubmission;

using ReporterSource = std::function<std::shared_ptr<ErrorReporterService>()>;

// Chains to the handlers installed before; call once, on the UI thread, after the outbox is configured.
void installCrashHooks(CrashOutbox& outbox, ReporterSource reporter);
// Puts the earlier handlers back.
void removeCrashHooks();

// The report of a process that ends in `hook` ("terminate", "qt_fatal") with `message`.
CrashSubmission fatalCrashSubmission(const QString& hook, const QString& message, const std::optional<QString>& stackTrace);
// The exception being handled, as "<type>: <what>", or none.
std::optional<QString> currentExceptionText();

}  // namespace app::reporting
