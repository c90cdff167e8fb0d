/*
 * Brings crash reporting up in a fixed order, then joins it to the backend once a service exists.
 * startCrashReporting() configures the shared outbox first, because recovered panic files, the
 * reporter's sink and the hooks all deliver into it. The caller owns the returned reporter: the
 * hooks and the policy connection hold it weakly and do nothing with it once it is gone.
 * wireCrashReporting() later hands it the service and drains what has gathered.
 */
#include "core/reporting/crash_reporting_start.h"

#include "core/logging/app_logger.h"
#include "core/reporting/backend_error_reporter.h"
#include "core/reporting/crash_hooks.h"
#include "core/reporting/crash_outbox.h"
#include "core/reporting/native_panic_recovery.h"
#include "core/reporting/signal_crash_report.h"
#include "core/reporting/telemetry_policy.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>

namespace app::reporting {

QCoro::Task<std::shared_ptr<BackendErrorReporter>> startCrashReporting(std::shared_ptr<core::TelemetryPolicy> policy,
                                                                      QString dataDirectory, QString panicDirectory) {
  CrashOutbox& outbox = CrashOutbox::instance();
  const QString folder = dataDirectory.isEmpty() ? QString() : QDir(dataDirectory).filePath(QLatin1String(kCrashOutboxFolder));
  // The policy is asked at each call instead of being read once, and the captured pointer keeps it
  // alive as long as the outbox holds this function.
  outbox.configure([policy] { return policy->crashReportsEnabled(); }, folder);
  // What the host's fatal-signal handler left of earlier sessions stays for the launch evaluation,
  // which matches each report to its session; the rest goes.
  if (!dataDirectory.isEmpty()) pruneSignalCrashReports(QDir(dataDirectory).filePath(QLatin1String(kSignalCrashFolder)));

  auto reporter = std::make_shared<BackendErrorReporter>(
      [](int maxLines) { return core::appLogger.getRecentLogs(maxLines); }, BackendErrorReporter::outboxSink(outbox));
  // The signal below reports changes only, so the starting value is set by hand.
  reporter->setEnabled(policy->crashReportsEnabled());
  // The policy is sender and context at once, so the connection ends with it. The lambda copies
  // the folder name because it outlives this coroutine's parameters.
  QObject::connect(policy.get(), &core::TelemetryPolicy::diagnosticsChanged, policy.get(),
                   [weak = std::weak_ptr<BackendErrorReporter>(reporter), panicDirectory](bool enabled) {
                     if (const std::shared_ptr<BackendErrorReporter> live = weak.lock()) live->setEnabled(enabled);
                     if (!enabled && !panicDirectory.isEmpty()) NativePanicRecoveryService::discardPending(panicDirectory);
                   });
  if (!panicDirectory.isEmpty()) {
    if (!policy->crashReportsEnabled()) {
      NativePanicRecoveryService::discardPending(panicDirectory);
    } else {
      // Accepted once written: the outbox sends it when the backend is there.
      co_await NativePanicRecoveryService::recoverPending(panicDirectory, [&outbox](NativePanicReport report) -> QCoro::Task<bool> {
        outbox.enqueueNow(report.toSubmission());
        co_return true;
      });
    }
  }
  co_await reporter->init();
  // Installed only after init() has finished; the function gives null once the reporter has been
  // destroyed.
  installCrashHooks(outbox, [weak = std::weak_ptr<BackendErrorReporter>(reporter)]() -> std::shared_ptr<ErrorReporterService> {
    return weak.lock();
  });
  co_return reporter;
}

void wireCrashReporting(BackendErrorReporter& reporter, std::shared_ptr<backend::BackendService> service) {
  if (!service) return;
  reporter.setBackendService(service);
  // The service is passed as an argument and not captured: a coroutine keeps its parameters in its
  // own frame, while captures would vanish with the temporary lambda at the first suspension.
  core::runDetached(
      [](std::shared_ptr<backend::BackendService> backend) -> QCoro::Task<void> {
        const int sent = co_await CrashOutbox::instance().drain(std::move(backend));
        if (sent > 0) core::appLogger.info(QStringLiteral("[Crash] Waiting reports sent: %1").arg(sent));
      }(std::move(service)),
      QStringLiteral("[Crash]"));
}

}  // namespace app::reporting
