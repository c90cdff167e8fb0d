/*
 * Carries out yt-dlp update runs from admission to report. run() joins a call to the run in
 * progress, turns it away, or starts performRun(), which wraps updateRun() and turns its
 * exceptions into a log line. updateRun() decides whether a replacement is needed, waits for the
 * admission gate, has the tool replaced and then reports to the usage events, the history and the
 * notices. Calls share two pieces of state: inFlight_, which marks the current run, and
 * lastUrgentStart_, which spaces urgent runs. Most callbacks and services in the options may be
 * unset, so each is tested before use.
 */
#include "core/tools/ytdlp_update_coordinator.h"

#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/process/process_work_admission_gate.h"
#include "core/tools/binary_update_error_code.h"
#include "core/tools/binary_update_history.h"
#include "core/tools/tool_async.h"
#include "core/tools/update_schedule_service.h"
#include "core/tools/ytdlp_update_bindings.h"
#include "core/tools/ytdlp_version_service.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QElapsedTimer>

#include <exception>

namespace app::core {

namespace {

// Seconds between the starts of two urgent runs.
constexpr qint64 kUrgentSpacingSeconds = 1800;

}  // namespace

// Rethrowing is how the type behind the pointer is found again. The pointer must not be null,
// since rethrowing a null one is undefined; the callers here test it first.
QString updateFailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QStringLiteral("unknown failure");
  }
}

QString updateFlagText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// An equal value emits nothing, so repeated clearing costs no redraw. The value is stored before
// the signal, so a slot that reads current() sees the new one.
void YtdlpUpdateProgress::set(std::optional<BinaryDownloadProgress> value) {
  if (current_ == value) return;
  current_ = std::move(value);
  Q_EMIT changed();
}

YtdlpUpdateCoordinator::YtdlpUpdateCoordinator(Options options) : options_(std::move(options)) {}

YtdlpUpdateCoordinator::~YtdlpUpdateCoordinator() = default;

QDateTime YtdlpUpdateCoordinator::now() const { return options_.now ? options_.now() : QDateTime::currentDateTime(); }

// Without a sink, warning and the levels above it go to the application log as warnings, and the
// levels below it as info.
void YtdlpUpdateCoordinator::log(LogLevel level, const QString& line) const {
  if (options_.log) {
    options_.log(level, line);
  } else if (level >= LogLevel::warning) {
    appLogger.warning(line);
  } else {
    appLogger.info(line);
  }
}

void YtdlpUpdateCoordinator::publish(std::optional<BinaryDownloadProgress> value) const {
  if (options_.progress) options_.progress->set(std::move(value));
}

// Unknown versions and codes are left out of the event rather than sent empty. The trigger follows
// from the flag alone: urgent gives "blocked", anything else "launch".
void YtdlpUpdateCoordinator::sendResult(bool urgent, const QString& outcome, const std::optional<QString>& from,
                                        const std::optional<QString>& to, const std::optional<QString>& errorCode,
                                        qint64 durationMs) const {
  if (!options_.track) return;
  QMap<QString, QString> properties;
  properties.insert(QStringLiteral("outcome"), outcome);
  properties.insert(QStringLiteral("trigger"), urgent ? QStringLiteral("blocked") : QStringLiteral("launch"));
  properties.insert(QStringLiteral("urgent"), updateFlagText(urgent));
  if (from) properties.insert(QStringLiteral("from"), *from);
  if (to) properties.insert(QStringLiteral("to"), *to);
  if (errorCode) properties.insert(QStringLiteral("error_code"), *errorCode);
  properties.insert(QStringLiteral("duration_ms"), QString::number(durationMs));
  // A lost usage event must not cost the update.
  try {
    options_.track(QStringLiteral("ytdlp_update_result"), properties);
  } catch (...) {
  }
}

QCoro::Task<void> YtdlpUpdateCoordinator::run(bool urgent) {
  // A call that arrives during a run waits for that run to end, and its own urgency has no effect.
  // The local pointer keeps the outcome alive, because the run clears inFlight_ before it
  // completes it.
  if (inFlight_) {
    const std::shared_ptr<tools_detail::SharedOutcome<bool>> running = inFlight_;
    co_await running->wait();
    co_return;
  }
  if (!urgent) {
    // A missing callback counts as enabled. Urgent runs skip this test and are limited by spacing
    // instead.
    const bool enabled = !options_.autoUpdateEnabled || options_.autoUpdateEnabled();
    if (!enabled) co_return;
  } else {
    const QDateTime started = now();
    // With a last urgent start at 10:00, a call at 10:20 (1200 s) is turned away and one at 10:30
    // (1800 s) is admitted. The start is stored before the work begins, so a run that fails counts
    // as well.
    if (lastUrgentStart_ && lastUrgentStart_->secsTo(started) < kUrgentSpacingSeconds) co_return;
    lastUrgentStart_ = started;
  }
  const auto outcome = std::make_shared<tools_detail::SharedOutcome<bool>>();
  // Set before the first suspension, so a call that comes in while this run waits finds it and
  // joins.
  inFlight_ = outcome;
  co_await performRun(urgent);
  // Cleared before the outcome completes, so a waiter that calls run() again starts a new run
  // instead of joining a finished one. performRun() catches what updateRun() throws, so these
  // lines are reached after a failure too.
  if (inFlight_ == outcome) inFlight_.reset();
  outcome->complete(true);
}

// The last step clears the published progress on both success and failure; otherwise the final
// progress value would stay on display after the run.
QCoro::Task<void> YtdlpUpdateCoordinator::performRun(bool urgent) {
  std::exception_ptr failure;
  try {
    co_await updateRun(urgent);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) log(LogLevel::warning, QStringLiteral("⚠️ [App] Smart auto-update failed: ") + updateFailureText(failure));
  publish(std::nullopt);
}

// Works in order: cool-down, bundled copy, need, gate, replacement, report. An early return means
// there was nothing to do or no way to go on; an exception means failure and is logged by
// performRun().
QCoro::Task<void> YtdlpUpdateCoordinator::updateRun(bool urgent) {
  const YtdlpUpdateOperations& tools = options_.tools;
  // Only normal runs respect the schedule. An urgent one passes it, yet still records its check
  // time further down.
  if (!urgent && options_.schedule && !options_.schedule->shouldCheckForUpdate()) {
    log(LogLevel::info, QStringLiteral("⏳ [App] yt-dlp update check skipped (cooldown active)"));
    co_return;
  }
  // The manager's search has to finish before the queries below, which depend on what it
  // registered.
  if (tools.initialize) co_await tools.initialize();
  bool bundled = false;
  if (tools.isBundled) bundled = co_await tools.isBundled();
  if (bundled) {
    log(LogLevel::info, QStringLiteral("📦 [App] yt-dlp update check skipped (app-bundled tool)"));
    co_return;
  }
  std::optional<QString> oldVersion;
  if (tools.installedVersion) oldVersion = co_await tools.installedVersion();

  bool needed = false;
  bool layoutOutdated = false;
  if (tools.layoutOutdated) layoutOutdated = co_await tools.layoutOutdated();
  // The first matching branch decides, and the release is looked up only in the last one. An old
  // layout therefore forces a replacement whatever the version, and on Windows the managed check
  // has the final word even when it says no.
  if (layoutOutdated) {
    needed = true;
  } else if (options_.windows && tools.managedWindowsUpdate) {
    needed = co_await tools.managedWindowsUpdate(urgent);
  } else if (tools.location && tools.location() == ToolLocation::system) {
    // The system's yt-dlp is never replaced, but it lags far behind the sites: install our own.
    needed = true;
  } else if (!oldVersion) {
    // With no readable version there is nothing to compare, so the need depends on whether the
    // tool is missing or broken.
    if (tools.missingOrBroken) needed = co_await tools.missingOrBroken();
  } else if (!oldVersion->isEmpty() && options_.versions) {
    // An installed version that is present but empty does not get here, and neither does a run
    // without a version service; both leave needed false.
    const LatestYtDlpRelease latest = co_await options_.versions->fetchLatestRelease();
    if (!latest.tag) {
      // No answer is no news: saying "up to date" here would hide a release API that is down.
      if (options_.schedule) co_await options_.schedule->recordCheckTime();
      log(LogLevel::warning, QStringLiteral("⚠️ [App] yt-dlp update check failed: the newest release could not be read"));
      co_return;
    }
    needed = YtDlpVersionService::isUpdateAvailable(*oldVersion, latest.tag);
  }
  // Recorded before the replacement starts, so a check whose install then fails still counts as a
  // check.
  if (options_.schedule) co_await options_.schedule->recordCheckTime();
  if (!needed) {
    log(LogLevel::info, QStringLiteral("✅ [App] yt-dlp is up to date (") + oldVersion.value_or(QStringLiteral("unknown")) + u')');
    co_return;
  }

  log(LogLevel::info, QStringLiteral("🔄 [App] yt-dlp update available") +
                          (urgent ? QStringLiteral(" (urgent)") : QString()) + QStringLiteral(", starting safe update..."));
  // Started before the wait at the gate, so the reported duration includes the time the update was
  // held.
  QElapsedTimer elapsed;
  elapsed.start();

  // Never started under a running tool: a download's yt-dlp must not be replaced beneath it, and
  // the gate admits an install only while nothing runs. The lease is given back before the new
  // build is fetched: kept, it would hold every download back for as long as the release host takes.
  ProcessAdmissionLeasePtr installLease;
  if (options_.admission) {
    bool told = false;
    // The gate pointer is tested again on each turn because the gate may be destroyed during the
    // sleep. Leaving the loop without a lease means that it is gone or disposed, and the update is
    // dropped. No check for a gate is made here when none was set: the whole wait is skipped.
    while (options_.admission && !options_.admission->isDisposed()) {
      installLease = options_.admission->tryAcquireInstall();
      if (installLease) break;
      // The loop polls, once a second by default, so the notice is logged on the first refusal
      // only.
      if (!told) {
        log(LogLevel::info, QStringLiteral("⏸️ [App] yt-dlp update held until the running tools end"));
        told = true;
      }
      co_await QCoro::sleepFor(options_.admissionPoll);
    }
    if (!installLease) {
      log(LogLevel::info, QStringLiteral("⏹️ [App] yt-dlp update dropped: the app is closing"));
      co_return;
    }
    installLease->release();
  }

  // The replacement reports from inside its own steps; the outcome is handled once it has ended.
  std::optional<BinaryDownloadProgress> outcome;
  // The sink writes to a local of this coroutine through a reference, so it must not be called
  // once this run has ended. The first completed or error event is kept as the outcome; later
  // events are still published but do not change it.
  const BinaryDownloadSink sink = [this, &outcome](const BinaryDownloadProgress& progress) {
    publish(progress);
    if ((progress.isCompleted() || progress.isError()) && !outcome) outcome = progress;
  };
  std::exception_ptr streamFailure;
  try {
    if (!tools.updateSafely) throw std::runtime_error("no safe replacement available");
    co_await tools.updateSafely(sink);
  } catch (...) {
    // Kept instead of handled at once, because the replacement may have reported its outcome
    // before it threw. In that case the outcome is processed first and the exception is rethrown
    // at the end.
    streamFailure = std::current_exception();
  }
  // No final event arrived. The failure goes out as a usage event, classified by its text, and
  // then leaves as an exception for performRun() to log; this path adds no history record.
  if (!outcome) {
    const QString text = streamFailure ? updateFailureText(streamFailure) : QStringLiteral("the update ended without a result");
    sendResult(urgent, QStringLiteral("failed"), oldVersion, std::nullopt,
               name(BinaryUpdateErrorCodeX::classify(text)), elapsed.elapsed());
    if (streamFailure) std::rethrow_exception(streamFailure);
    throw std::runtime_error(text.toStdString());
  }

  if (outcome->isCompleted()) {
    std::optional<QString> newVersion;
    // The remembered version has to be dropped before it is asked for again, or the old one could
    // be reported as the new.
    if (tools.invalidateVersion) tools.invalidateVersion();
    if (tools.installedVersion) newVersion = co_await tools.installedVersion();
    log(LogLevel::info, QStringLiteral("✅ [App] yt-dlp updated to ") + newVersion.value_or(QStringLiteral("unknown")));
    sendResult(urgent, QStringLiteral("updated"), oldVersion, newVersion, std::nullopt, elapsed.elapsed());
    // The watch compares the newest history record before and after a run, so the record has to be
    // added before the run returns.
    if (options_.history) {
      BinaryUpdateRecord record;
      record.id = BinaryUpdateRecord::newId();
      record.binaryType = BinaryType::ytDlp;
      record.timestamp = now();
      record.success = true;
      record.oldVersion = oldVersion;
      record.newVersion = newVersion;
      options_.history->addRecord(record);
    }
    if (options_.notify) {
      options_.notify(AppNotificationType::ytdlpUpdateCompleted, l10n::translate(QStringLiteral("ytdlpUpdate.completed")),
                      l10n::translate(QStringLiteral("ytdlpUpdate.completedBody"),
                                      {{QStringLiteral("version"), newVersion.value_or(QStringLiteral("unknown"))}}));
    }
  } else {
    const std::optional<QString> text = outcome->error;
    // An error event may carry no text. It is then classified as an empty string, the record keeps
    // the detail unset, and the notice falls back to the translated default.
    const BinaryUpdateErrorCode code = BinaryUpdateErrorCodeX::classify(text.value_or(QString()));
    log(LogLevel::warning, QStringLiteral("⚠️ [App] yt-dlp update failed: ") + text.value_or(QString()) +
                               QStringLiteral(" (code: ") + name(code) + u')');
    sendResult(urgent, QStringLiteral("failed"), oldVersion, std::nullopt, name(code), elapsed.elapsed());
    if (options_.history) {
      BinaryUpdateRecord record;
      record.id = BinaryUpdateRecord::newId();
      record.binaryType = BinaryType::ytDlp;
      record.timestamp = now();
      record.success = false;
      record.oldVersion = oldVersion;
      record.errorCode = code;
      record.errorDetail = text;
      options_.history->addRecord(record);
    }
    if (options_.notify) {
      const QString detail = text ? *text : l10n::translate(QStringLiteral("ytdlpUpdate.failedBody"));
      // The body is the error detail with a hint for its code on the next line.
      options_.notify(AppNotificationType::ytdlpUpdateFailed, l10n::translate(QStringLiteral("ytdlpUpdate.failed")),
                      detail + u'\n' + BinaryUpdateErrorCodeX::hint(code));
    }
  }
  // A failure after the outcome was reported still belongs in the log.
  if (streamFailure) std::rethrow_exception(streamFailure);
}

}  // namespace app::core
