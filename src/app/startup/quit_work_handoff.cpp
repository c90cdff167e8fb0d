/*
 * Decides whether a quit may go on while work is running, and sums up that work. Calls to run()
 * share one negotiation through a common State: the first starts it, later ones wait on the same
 * one-shot answer. The negotiation loops between asking the user and measuring with admission
 * closed, until a measurement holds nothing beyond what was accepted. A yes can leave the quit
 * lease in State; a refusal or an exception answers no.
 */
#include "app/startup/quit_work_handoff.h"

#include "app/startup/bounded_activity_probe.h"
#include "core/database/database_errors.h"
#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "core/process/process_errors.h"
#include "core/process/process_work_admission_gate.h"

#include <algorithm>
#include <utility>

namespace app::core {
namespace {

// Either count alone is enough: with 3 tasks and 1 conversion accepted, 1 task and 2 conversions
// still exceed.
bool quitWorkExceeds(const QuitWorkMeasurement& current, const QuitWorkMeasurement& acknowledged) {
  return current.tasks > acknowledged.tasks || current.conversions > acknowledged.conversions;
}

// The measurement, with a thrown failure turned into a failed result.
QCoro::Task<Result<QuitWorkMeasurement>> measureQuitWorkSafely(const QuitWorkHandoff::Measure& measure,
                                                               bool admissionClosed) {
  // Covers both a callback that throws before it returns a task and a task that fails while
  // awaited.
  try {
    QCoro::Task<Result<QuitWorkMeasurement>> measuring = measure(admissionClosed);
    Result<QuitWorkMeasurement> measured = co_await std::move(measuring);
    co_return std::move(measured);
  } catch (...) {
    co_return Result<QuitWorkMeasurement>::failure(exceptionFromCurrent());
  }
}

}  // namespace

namespace detail {

ExceptionPtr activityProbeTimeout(std::chrono::milliseconds limit) {
  return std::make_shared<const TimeoutException>(QStringLiteral("Activity probe timed out"), limit);
}

}  // namespace detail

// With download ids {1, 2, 3}, execution ids {2} and 5 native transfers, one download is owned and
// two are extra, so activeDownloads is 3 - 1 + 2 = 4. An unpausable count of 1 becomes 3. The
// waiting conversions are not known here and stay 0.
Result<ActiveWorkActivity> summarizeActiveWork(int activeConversions, const QSet<qint64>& activeDownloadIds,
                                               int activeExecutions, int liveWatchExecutions,
                                               int nativeActiveDownloads, const QSet<qint64>& executionDownloadIds,
                                               int activeUnpausableDownloadCount) {
  const bool negative = activeConversions < 0 || activeExecutions < 0 || liveWatchExecutions < 0 ||
                        nativeActiveDownloads < 0 || activeUnpausableDownloadCount < 0;
  if (negative || activeExecutions < liveWatchExecutions) {
    return Result<ActiveWorkActivity>::failure(database::ArgumentError(
        QStringLiteral("counts"), QStringLiteral("Active work counts must be internally consistent.")));
  }
  int owned = 0;
  for (const qint64 id : activeDownloadIds) {
    if (executionDownloadIds.contains(id)) ++owned;
  }
  const int listed = static_cast<int>(activeDownloadIds.size());
  // Clamped, as fewer native transfers than listed ids must not lower the total.
  const int extraNative = std::max(nativeActiveDownloads - listed, 0);
  ActiveWorkActivity activity;
  activity.activeExecutions = activeExecutions;
  activity.activeDownloads = listed - owned + extraNative;
  activity.activeConversions = activeConversions;
  activity.unpausableDownloads = activeUnpausableDownloadCount + extraNative;
  return Result<ActiveWorkActivity>::success(activity);
}

// `running` is set exactly while a negotiation is under way, and is what later callers join.
struct QuitWorkHandoff::State {
  GateSource gate;
  Measure measure;
  Confirm confirm;
  std::optional<OneShot<bool>> running;
  ProcessAdmissionLeasePtr heldQuitLease;
};

QuitWorkHandoff::QuitWorkHandoff(GateSource gate, Measure measure, Confirm confirm)
    : state_(std::make_shared<State>()) {
  state_->gate = std::move(gate);
  state_->measure = std::move(measure);
  state_->confirm = std::move(confirm);
}

bool QuitWorkHandoff::isRunning() const { return state_->running.has_value(); }

ProcessAdmissionLeasePtr QuitWorkHandoff::heldQuitLease() const { return state_->heldQuitLease; }

QCoro::Task<bool> QuitWorkHandoff::run() {
  OneShot<bool> outcome;
  if (state_->running) {
    outcome = *state_->running;
  } else {
    // Stored before the negotiation starts, because a QCoro task runs at once and may finish
    // inside the call. Stored afterwards, it would overwrite the reset and leave isRunning() true.
    state_->running = outcome;
    QCoro::Task<> negotiating = negotiate(state_, outcome);
    static_cast<void>(negotiating);
  }
  const bool decided = co_await outcome.wait();
  co_return decided;
}

// Takes the state by value, so the coroutine keeps it alive. It completes the answer on failure
// too, since waiting callers would otherwise hang.
QCoro::Task<> QuitWorkHandoff::negotiate(std::shared_ptr<State> state, OneShot<bool> outcome) {
  bool decided = false;
  try {
    QCoro::Task<bool> negotiating = negotiation(state);
    decided = co_await std::move(negotiating);
  } catch (...) {
    // Nothing was confirmed, so the app keeps running; the lease of the pass went with its frame.
    appLogger.warning(QStringLiteral("Quit: work hand-off failed"), exceptionFromCurrent());
  }
  // Forgotten before the answer goes out, so a caller reacting to it starts afresh.
  state->running.reset();
  outcome.complete(decided);
}

QCoro::Task<bool> QuitWorkHandoff::negotiation(std::shared_ptr<State> state) {
  QuitWorkMeasurement current;
  Result<QuitWorkMeasurement> quick = co_await measureQuitWorkSafely(state->measure, false);
  if (quick.isSuccess()) {
    current = quick.dataOrThrow();
  } else {
    // The measurement with admission closed still sees the work, and asks about it then.
    appLogger.warning(QStringLiteral("Quit: could not measure running work"), quick.exceptionOrNull());
  }
  // Starts at zero, so any running work is asked about, and an idle app quits without a question.
  QuitWorkMeasurement acknowledged;
  while (true) {
    if (quitWorkExceeds(current, acknowledged)) {
      QCoro::Task<bool> asking = state->confirm(current, acknowledged);
      const bool confirmed = co_await std::move(asking);
      // No lease is held at this point: one from an earlier pass was released before the loop came
      // round.
      if (!confirmed) co_return false;
      // Keeps the higher of each count, so finished work does not take back consent: 3 and 1
      // accepted, then 2 and 2, gives 3 and 2.
      acknowledged.tasks = std::max(acknowledged.tasks, current.tasks);
      acknowledged.conversions = std::max(acknowledged.conversions, current.conversions);
    }

    ProcessAdmissionLeasePtr lease;
    // Without a gate the negotiation goes on with no lease, and still takes the second
    // measurement.
    if (ProcessWorkAdmissionGate* gate = state->gate ? state->gate() : nullptr) lease = gate->tryAcquireQuit();

    Result<QuitWorkMeasurement> closed = co_await measureQuitWorkSafely(state->measure, true);
    if (closed.isFailure()) {
      // A measurement that cannot finish must not keep the user from quitting.
      appLogger.warning(QStringLiteral("Quit: could not measure running work with admission closed"),
                        closed.exceptionOrNull());
      if (lease) state->heldQuitLease = std::move(lease);
      co_return true;
    }
    current = closed.dataOrThrow();
    if (!quitWorkExceeds(current, acknowledged)) {
      if (lease) state->heldQuitLease = std::move(lease);
      co_return true;
    }
    // Work started while the user was deciding: reopen admission and ask about the new total.
    if (lease) lease->release();
  }
}

}  // namespace app::core
