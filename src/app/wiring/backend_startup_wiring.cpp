/*
 * Hands the backend's services to the start-up service and winds them down at the end of the run.
 * At start-up the backend is opened, then its client, crash reporting, flag handlers and the sink
 * for database faults are put in place. The callbacks that outlive this call mostly hold weak or
 * guarded pointers, so they do nothing once their target is gone. At the end,
 * closeAnalyticsForQuit disposes of the event queue, while prepareForInstallExit flushes it and
 * then closes the database; both run the send as a detached task and wait for it through a
 * one-shot with a time limit.
 */
#include "app/wiring/backend_startup_wiring.h"

#include "app/di/app_container.h"
#include "features/messages/domain/messages_state.h"
#include "features/messages/messages_providers.h"
#include "core/backend/announcements.h"
#include "core/backend/backend_startup_steps.h"
#include "core/backend/engine_kill_switches.h"
#include "core/backend/queued_analytics_service.h"
#include "core/database/sqlite_fault_signal.h"
#include "core/process/one_shot.h"
#include "core/reporting/crash_reporting_start.h"
#include "core/tools/binary_manager.h"
#include "core/utils/detached_task.h"
#include "core/logging/app_logger.h"
#include "core/database/app_database.h"
#include "features/crash_signals/public/domain/crash_signals_controller.h"
#include "features/media_output/run/media_engine_switches.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>

#include <nlohmann/json.hpp>

#include <QtCore/QPointer>

#include <memory>

namespace app::core {

namespace {

// The payload's members in their order: texts, numbers and flags (an empty member is left out).
backend::AnalyticsProperties faultProperties(const nlohmann::ordered_json& payload) {
  backend::AnalyticsProperties properties;
  // Integers are tested before general numbers, because is_number() is true for them too. For
  // example 11 goes out as a qint64 and 0.5 as a double, while null, arrays and objects match no
  // branch and are dropped.
  for (const auto& [key, value] : payload.items()) {
    const QString name = QString::fromStdString(key);
    if (value.is_string()) properties.emplace_back(name, QString::fromStdString(value.get<std::string>()));
    else if (value.is_boolean()) properties.emplace_back(name, value.get<bool>());
    else if (value.is_number_integer()) properties.emplace_back(name, QVariant::fromValue(value.get<qint64>()));
    else if (value.is_number()) properties.emplace_back(name, value.get<double>());
  }
  return properties;
}

}  // namespace

void addBackendStartup(AppContainer& container, StartupService::Dependencies& services) {
  BackendServices& backend = container.backend();
  backend.open();
  services.backendClient = backend.client();
  services.deviceAuth = backend.deviceAuth();
  services.analytics = backend.queuedAnalytics();
  // Without a crash reporter both wiring callbacks stay unset.
  if (std::shared_ptr<reporting::BackendErrorReporter> live = backend.crashReporter()) {
    // Again after every re-registration, so what waited for the new identity goes out.
    services.wireCrashReporting = [reporter = std::weak_ptr<reporting::BackendErrorReporter>(live),
                                   service = std::weak_ptr<backend::BackendService>(backend.service()),
                                   signals = QPointer<crash_signals::CrashSignalsController>(&backend.crashSignals())] {
      const std::shared_ptr<reporting::BackendErrorReporter> heldReporter = reporter.lock();
      const std::shared_ptr<backend::BackendService> heldService = service.lock();
      if (heldReporter && heldService) reporting::wireCrashReporting(*heldReporter, heldService);
      // Native reports go out at once from now on, and their receipts are kept.
      if (heldService && signals) core::runDetached(signals->onBackendWired(), QStringLiteral("[CrashSignals]"));
    };
    services.onReRegistered = services.wireCrashReporting;
  }
  backend::BackendStartupSteps::Dependencies steps;
  steps.backend = backend.service();
  steps.preferences = container.sharedPreferencesHandle();
  steps.remoteConfig = container.browser().remoteConfigCache();
  steps.announcements = container.shell().sharedAnnouncements();
  // The switches whose owners sit above the backend: the media output's and the yt-dlp build's.
  QPointer<BinaryManager> tools = &container.tools().binaryManager();
  steps.handEngineSwitches = [tools](const QStringList& active) {
    // Applied before the check on the tools, so the media switches take effect even when the
    // binary manager is gone.
    media_output::applyMediaEngineSwitches(active);
    if (!tools) return;
    // The two flags point in opposite directions: the first is a switch that turns something off,
    // the second an opt-in. Both get an explicit true or false on each hand-over, so a flag that
    // leaves the active list is taken back.
    tools->buildSwitches().applyYtDlpOneDirSwitch(active.contains(QLatin1String(backend::engine_flags::kYtDlpOneDirOff)));
    tools->buildSwitches().applyWindowsOneDirOptIn(active.contains(QLatin1String(backend::engine_flags::kYtDlpOneDirWindowsOn)));
  };
  // Team messages follow their brand's flag.
  messages::MessagesEnabledProvider* messagesEnabled = &container.backend().messages().enabled();
  steps.handFlags = [messagesEnabled](const QList<backend::FeatureFlagResponse>& flags) { messagesEnabled->setFlags(flags); };
  services.backendSteps = std::make_shared<backend::BackendStartupSteps>(std::move(steps));
  // The database's faults kept since the start go out as diagnostics events from now on.
  std::weak_ptr<backend::QueuedAnalyticsService> analytics = backend.queuedAnalytics();
  // The signal is a process-wide singleton and can outlive the container, so the sink holds the
  // queue weakly and drops a fault that arrives after the queue is gone.
  database::SqliteFaultSignal::instance().setSink([analytics](const nlohmann::ordered_json& payload) {
    const std::shared_ptr<backend::QueuedAnalyticsService> queue = analytics.lock();
    if (!queue || !payload.is_object()) return;
    queue->trackIn(backend::TelemetryCategory::diagnostics, QStringLiteral("sqlite_fault"), faultProperties(payload));
  });
}

QCoro::Task<void> closeAnalyticsForQuit(AppContainer& container, std::chrono::milliseconds limit) {
  const std::shared_ptr<backend::QueuedAnalyticsService> analytics = container.backend().queuedAnalytics();
  OneShot<bool> done;
  // The task owns a reference to the queue and a copy of the one-shot, so it can go on after the
  // limit has passed and this function has returned.
  runDetached([](std::shared_ptr<backend::QueuedAnalyticsService> queue, OneShot<bool> finished) -> QCoro::Task<void> {
    co_await queue->dispose();
    finished.complete(true);
  }(analytics, done), QStringLiteral("[Analytics]"));
  // A detached task runs at once up to its first suspension, so a dispose with nothing to wait for
  // is already done here.
  if (done.isCompleted()) co_return;
  const std::optional<bool> finished = co_await done.waitFor(limit);
  Q_UNUSED(finished)
}

QCoro::Task<void> prepareForInstallExit(AppContainer& container, std::chrono::milliseconds analyticsLimit) {
  if (const std::shared_ptr<backend::QueuedAnalyticsService> analytics = container.backend().queuedAnalytics()) {
    OneShot<bool> sent;
    runDetached([](std::shared_ptr<backend::QueuedAnalyticsService> queue, OneShot<bool> finished) -> QCoro::Task<void> {
      bool emptied = false;
      try {
        emptied = co_await queue->flush();
      } catch (const std::exception& error) {
        appLogger.warning(QStringLiteral("Update: the analytics flush failed: "), error);
      }
      // Completed after a caught failure too, with false; otherwise the waiter below would sit out
      // the whole limit.
      finished.complete(emptied);
    }(analytics, sent), QStringLiteral("[Analytics]"));
    const std::optional<bool> emptied = co_await sent.waitFor(analyticsLimit);
    // No value means that the limit passed, false that the flush failed or left events behind.
    // Both are only logged, and the database is still closed.
    if (!emptied || !*emptied) appLogger.warning(QStringLiteral("Update: queued usage events were not all sent before the exit"));
  }
  database::AppDatabase& database = container.database();
  // A database that is already closed needs no second close and is no failure.
  if (database.isClosed()) co_return;
  const Result<void> closed = co_await database.close();
  if (closed.isFailure()) appLogger.warning(QStringLiteral("Update: database close failed"), closed.exceptionOrNull());
}

}  // namespace app::core
