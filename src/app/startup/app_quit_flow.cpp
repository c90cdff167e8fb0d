/*
 * Carries a quit request from the user's answer to the end of the process. requestQuit awaits the
 * hand-off, which asks through the confirm function; a yes starts the Watchdog and then the
 * shutdown steps, one after another. The end of the steps and the watchdog's thread race for
 * claimEnd, and the winner alone stamps the session and calls exit. The remaining functions supply
 * parts for that path: the dialog questions, the database step and the counts read from stored
 * rows.
 */
#include "app/startup/app_quit_flow.h"
#include "app/startup/hard_exit.h"

#include "app/startup/session_marker.h"
#include "core/database/database_base.h"
#include "core/database/queries/conversion_job_queries.h"
#include "core/database/queries/download_queries.h"
#include "core/logging/app_logger.h"
#include "features/downloads/public/data/download_mapper.h"
#include "l10n/app_localizations.h"

#include "widgets/controls/app_state_view.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace app::core {
namespace {

using l10n::AppLocalizations;

// A scale of zero or below counts as 1. The result is truncated to whole milliseconds but stays at
// 1 or more: 3000 ms at scale 10 gives 300 ms, at scale 10000 it gives 0.3, cut to 0 and raised to
// 1.
std::chrono::milliseconds quitFlowScaled(std::chrono::milliseconds limit, double timeScale) {
  const double scale = timeScale > 0 ? timeScale : 1.0;
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::milliseconds(static_cast<qint64>(static_cast<double>(limit.count()) / scale)));
}

// One question; false without asking once the shell is gone.
QCoro::Task<bool> askQuitQuestion(const QuitConfirmHost& host, l10n::LiveText title, l10n::LiveText text,
                                  l10n::LiveText confirmLabel) {
  if (host.mounted && !host.mounted()) co_return false;
  if (host.bringForward) {
    try {
      co_await host.bringForward();
    } catch (...) {
      appLogger.warning(QStringLiteral("Quit: the window could not be brought forward"), exceptionFromCurrent());
    }
  }
  // Checked again because the shell may have gone while the window was being brought forward.
  if (host.mounted && !host.mounted()) co_return false;
  QCoro::Task<bool> asking =
      controls::AppConfirmDialog::show(host.dialogContext ? host.dialogContext() : nullptr, std::move(confirmLabel),
                                       std::move(text), std::move(title));
  const bool agreed = co_await std::move(asking);
  co_return agreed;
}

// Takes the host by value, so this coroutine's frame keeps it alive for askQuitQuestion, which
// holds only a reference. With 2 tasks acknowledged, a current count of 3 asks again and names 3,
// while 2 or fewer passes without a question.
QCoro::Task<bool> confirmQuitWithDialogs(QuitConfirmHost host, QuitWorkMeasurement current,
                                         QuitWorkMeasurement acknowledged) {
  if (current.tasks > acknowledged.tasks) {
    const bool agreed = co_await askQuitQuestion(host, &AppLocalizations::trayQuitDownloadsTitle,
                                                 [count = current.tasks] { return AppLocalizations::trayQuitDownloads(count); },
                                                 &AppLocalizations::trayQuitAnyway);
    if (!agreed) co_return false;
  }
  if (current.conversions > acknowledged.conversions) {
    const bool agreed = co_await askQuitQuestion(
        host, &AppLocalizations::converterQuitWhileConvertingTitle,
        [count = current.conversions] { return AppLocalizations::converterQuitWhileConverting(count); },
        &AppLocalizations::converterQuitAnyway);
    if (!agreed) co_return false;
  }
  co_return true;
}

// The source and callback are parameters by value, so they survive the caller's return. When the
// exit function really ends the process, `done` is not reached for that request.
QCoro::Task<> runQuitFlowRequest(AppQuitFlow* flow, QString source,
                                 std::function<void(QuitRequestOutcome)> done) {
  QCoro::Task<QuitRequestOutcome> requesting = flow->requestQuit(std::move(source));
  const QuitRequestOutcome outcome = co_await std::move(requesting);
  if (done) done(outcome);
}

QCoro::Task<> closeQuitFlowDatabase(database::DatabaseBase* database) {
  if (database == nullptr || database->isClosed()) co_return;
  const Result<void> closed = co_await database->close();
  if (closed.isFailure()) appLogger.warning(QStringLiteral("Quit: database close failed"), closed.exceptionOrNull());
}

}  // namespace

// Calls `expired` on its own thread once `limit` passes without disarm().
class AppQuitFlow::Watchdog final {
 public:
  Watchdog(std::chrono::milliseconds limit, std::function<void()> expired)
      : thread_([this, limit, expired = std::move(expired)] {
          std::unique_lock lock(mutex_);
          // False only when the limit passed with disarmed_ still false; the predicate makes stray
          // wake-ups wait on.
          if (disarmedSignal_.wait_for(lock, limit, [this] { return disarmed_; })) return;
          // Released before the callback, so a disarm() on another thread need not wait for the
          // stamp and exit.
          lock.unlock();
          expired();
        }) {}
  // If the callback is already running, the join waits for it to return.
  ~Watchdog() {
    disarm();
    thread_.join();
  }
  Q_DISABLE_COPY_MOVE(Watchdog)

  void disarm() {
    {
      const std::lock_guard lock(mutex_);
      disarmed_ = true;
    }
    disarmedSignal_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable disarmedSignal_;
  // Read and written under mutex_ only.
  bool disarmed_ = false;
  // Last: it starts once the members it reads exist.
  std::thread thread_;
};

// handoff_ is built from dependencies_, so dependencies_ must stay declared before it in the
// class.
AppQuitFlow::AppQuitFlow(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      handoff_(dependencies_.gate, dependencies_.measure, dependencies_.confirm) {
  if (!dependencies_.stamp) {
    dependencies_.stamp = [](const QString& reason) { SessionMarker::instance().stampEnded(reason); };
  }
  if (!dependencies_.exit) dependencies_.exit = [](int code) { hardExit(code); };
}

// Defined here because the unique_ptr needs the complete Watchdog type to destroy it.
AppQuitFlow::~AppQuitFlow() = default;

QCoro::Task<QuitRequestOutcome> AppQuitFlow::requestQuit(QString source) {
  appLogger.warning(QStringLiteral("Quit: close requested (") + source + QLatin1Char(')'));
  if (quitting_) co_return QuitRequestOutcome::alreadyQuitting;

  QCoro::Task<bool> negotiating = handoff_.run();
  const bool decided = co_await std::move(negotiating);
  if (!decided) co_return QuitRequestOutcome::declined;
  // Requests that shared the negotiation: the first one shuts down.
  if (quitting_) co_return QuitRequestOutcome::alreadyQuitting;
  // No await lies between the check above and this line, so two requests resumed on the same event
  // loop cannot both pass.
  quitting_ = true;
  closeListenerForQuit();

  const QString reason = quitStampReason(source);
  // Started before the first step, so one limit covers the whole flush: steps of 2 s and 1.5 s
  // together exceed 3 s. The callback holds its own copy of the reason and reads nothing from this
  // coroutine's frame on the other thread.
  watchdog_ = std::make_unique<Watchdog>(quitFlowScaled(kQuitFlushLimit, dependencies_.timeScale),
                                         [this, reason] { endAfterWatchdog(reason); });
  for (const QuitShutdownStep& step : dependencies_.shutdown) {
    appLogger.warning(QStringLiteral("Quit: ") + step.name);
    // Catches a throw from starting the step as well as from awaiting it.
    try {
      QCoro::Task<> running = step.run();
      co_await std::move(running);
    } catch (...) {
      appLogger.warning(QStringLiteral("Quit: ") + step.name + QStringLiteral(" failed"), exceptionFromCurrent());
    }
  }
  watchdog_->disarm();
  // Disarming may come too late if the limit has just passed; whoever claims the end second does
  // nothing.
  if (claimEnd()) {
    appLogger.warning(QStringLiteral("Quit: flush complete"));
    // Must precede the exit, as nothing after a real process exit runs.
    dependencies_.stamp(reason);
    dependencies_.exit(0);
  }
  co_return QuitRequestOutcome::exited;
}

void AppQuitFlow::startQuit(QString source, std::function<void(QuitRequestOutcome)> done) {
  // A QCoro task starts at once and keeps running after its Task object is dropped. If nothing
  // suspends, `done` may be called before startQuit returns.
  QCoro::Task<> running = runQuitFlowRequest(this, std::move(source), std::move(done));
  static_cast<void>(running);
}

void AppQuitFlow::endAfterWatchdog(const QString& reason) {
  if (!claimEnd()) return;
  // The quit itself was orderly: the session ends with its own reason, not as an early quit.
  appLogger.warning(QStringLiteral("Quit: flush did not finish cleanly (timed out after %1 ms)")
                        .arg(quitFlowScaled(kQuitFlushLimit, dependencies_.timeScale).count()));
  dependencies_.stamp(reason);
  dependencies_.exit(0);
}

// The handle is fetched when the step runs, not when it is built, so it reflects the state at
// shutdown.
QuitShutdownStep closeDatabaseStep(std::function<database::DatabaseBase*()> database) {
  return {QStringLiteral("closing database"), [database = std::move(database)] {
            return closeQuitFlowDatabase(database ? database() : nullptr);
          }};
}

// The database is held by reference and must outlive the task. A failed query is passed on as a
// failure, not as an empty list.
QCoro::Task<Result<std::vector<downloads::DownloadEntity>>> readStoredDownloads(database::GeneratedAppDatabase& database) {
  database::DownloadQueries downloadQueries(database);
  const Result<std::vector<database::Download>> rows = co_await downloadQueries.getAllDownloads();
  if (rows.isFailure()) co_return Result<std::vector<downloads::DownloadEntity>>::failure(rows.exceptionOrNull());
  std::vector<downloads::DownloadEntity> mapped;
  mapped.reserve(rows.dataOrThrow().size());
  for (const database::Download& row : rows.dataOrThrow()) mapped.push_back(downloads::DownloadMapper::toDomain(row));
  co_return Result<std::vector<downloads::DownloadEntity>>::success(std::move(mapped));
}

QCoro::Task<Result<int>> countStoredUnfinishedConversions(database::GeneratedAppDatabase& database) {
  database::ConversionJobQueries jobQueries(database);
  const Result<std::vector<database::ConversionJobRow>> jobs = co_await jobQueries.getAllConversionJobs();
  if (jobs.isFailure()) co_return Result<int>::failure(jobs.exceptionOrNull());
  int unfinished = 0;
  for (const database::ConversionJobRow& job : jobs.dataOrThrow()) {
    // Any status other than these three counts as unfinished, an unfamiliar one included:
    // completed, failed and two others give 2.
    const bool finished = job.status == QLatin1String("completed") || job.status == QLatin1String("failed") ||
                          job.status == QLatin1String("cancelled");
    if (!finished) ++unfinished;
  }
  co_return Result<int>::success(unfinished);
}

QuitWorkHandoff::Confirm dialogQuitConfirm(QuitConfirmHost host) {
  return [host = std::move(host)](QuitWorkMeasurement current, QuitWorkMeasurement acknowledged) {
    // Each call copies the host into the coroutine, so an open question does not depend on this
    // function object staying alive.
    return confirmQuitWithDialogs(host, current, acknowledged);
  };
}

}  // namespace app::core
