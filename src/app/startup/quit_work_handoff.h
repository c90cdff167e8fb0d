#pragma once

// What is still running when the app is asked to quit, and the negotiation that lets a quit go on
// only once the user has accepted all of it and no new heavy work can start behind their back.
//
// The negotiation: measure, ask while the measurement exceeds what the user already accepted, take
// the quit lease of the admission gate, measure again with admission closed; work that appeared
// while the user was deciding reopens admission and is asked about again. On a true answer the
// quit lease stays held, so admission stays closed while the app shuts down.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QSet>

#include <functional>
#include <memory>

namespace app::core {

class ProcessAdmissionLease;
class ProcessWorkAdmissionGate;
template <typename T>
class OneShot;

// A summary of the running work, read by the quit hand-off, the tray tooltip, the window-close
// decision and the update restart decisions. Build it with summarizeActiveWork.
struct ActiveWorkActivity {
  // Running source executions (playlists, channels).
  int activeExecutions = 0;
  // Running downloads no running execution owns, plus native transfers without a download row.
  int activeDownloads = 0;
  // Conversion jobs not completed, failed or cancelled.
  int activeConversions = 0;
  // Running downloads that cannot be paused, plus the same extra native transfers.
  int unpausableDownloads = 0;
  // Of the active conversions, the jobs still waiting in the queue that have not started: they
  // hold no output permit, cannot start while an install or a required update holds work back,
  // and are kept queued across a restart.
  int waitingConversions = 0;

  int taskCountWithoutConversions() const { return activeExecutions + activeDownloads; }
  int startedConversions() const { return activeConversions - waitingConversions; }
  bool hasActiveWork() const { return activeExecutions + activeDownloads + activeConversions > 0; }
  // What a mandatory install cannot leave behind: everything but the conversions that wait.
  bool hasWorkBesidesWaitingConversions() const {
    return activeExecutions + activeDownloads + startedConversions() > 0;
  }
  // A mandatory update must wait: it would lose work that cannot be picked up again. A conversion
  // that has not started loses nothing and would never start while the update waits for it.
  bool blocksMandatoryInstall() const { return startedConversions() + unpausableDownloads > 0; }

  bool operator==(const ActiveWorkActivity&) const = default;
};

// Fails with ArgumentError "Active work counts must be internally consistent." when a count is
// negative or fewer executions run than wait for a live-stream probe. Downloads owned by a running
// execution count with the execution; native transfers beyond the download ids count as extra
// downloads that cannot be paused.
Result<ActiveWorkActivity> summarizeActiveWork(int activeConversions, const QSet<qint64>& activeDownloadIds,
                                               int activeExecutions, int liveWatchExecutions,
                                               int nativeActiveDownloads, const QSet<qint64>& executionDownloadIds,
                                               int activeUnpausableDownloadCount = 0);

// The work a quit would stop, as the hand-off compares it.
struct QuitWorkMeasurement {
  int conversions = 0;
  // ActiveWorkActivity::taskCountWithoutConversions.
  int tasks = 0;

  bool operator==(const QuitWorkMeasurement&) const = default;
};

class QuitWorkHandoff final {
 public:
  // The admission gate, or null once the shell that owns it is gone.
  using GateSource = std::function<ProcessWorkAdmissionGate*()>;
  // The running work; with admission closed from the authoritative (stored) sources.
  using Measure = std::function<QCoro::Task<Result<QuitWorkMeasurement>>(bool admissionClosed)>;
  // Whether the user accepts quitting with `current` running, having accepted `acknowledged`.
  using Confirm =
      std::function<QCoro::Task<bool>(QuitWorkMeasurement current, QuitWorkMeasurement acknowledged)>;

  QuitWorkHandoff(GateSource gate, Measure measure, Confirm confirm);
  Q_DISABLE_COPY_MOVE(QuitWorkHandoff)

  // True when the quit may go on, false when the user declined (admission is then open again).
  // Calls while a negotiation runs share it and its answer; the next call after it settled starts
  // a new one.
  QCoro::Task<bool> run();

  bool isRunning() const;
  // The quit lease a true answer left held; null before one.
  std::shared_ptr<ProcessAdmissionLease> heldQuitLease() const;

 private:
  struct State;

  static QCoro::Task<void> negotiate(std::shared_ptr<State> state, OneShot<bool> outcome);
  static QCoro::Task<bool> negotiation(std::shared_ptr<State> state);

  // Shared with a running negotiation, which may outlive this object.
  std::shared_ptr<State> state_;
};

}  // namespace app::core
