#pragma once

// The one admission control for work that runs external tools or rewrites media. It answers:
// may new work start (work leases), may an exclusive install start (install lease: only when
// nothing runs), may the app begin to quit (quit lease), and which media writer may write next
// (output permits: first come first served, 1 to 4 at once, at most one download output).
//
// changed() tells listeners that the blocking state may have changed; queues that found
// isWorkBlocked() true wait for it. All calls happen on the main event loop.

#include "core/errors/exception.h"
#include "core/errors/process_exceptions.h"
#include "core/errors/result.h"
#include "core/process/cancellation_signal.h"
#include "core/process/one_shot.h"
#include "core/process/process_recovery_scope.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace app::core {

// What a granted admission gives back when released: by release(), or when the lease goes out of
// scope, so a holder that returns early or throws never keeps its count. Move-only: exactly one
// owner gives the admission back.
class ProcessAdmissionLease final {
 public:
  explicit ProcessAdmissionLease(std::function<void()> releaseAction) : releaseAction_(std::move(releaseAction)) {}
  ~ProcessAdmissionLease() { release(); }
  ProcessAdmissionLease(const ProcessAdmissionLease&) = delete;
  ProcessAdmissionLease& operator=(const ProcessAdmissionLease&) = delete;
  // The moved-from lease holds nothing and counts as released.
  ProcessAdmissionLease(ProcessAdmissionLease&& other) noexcept
      : releaseAction_(std::exchange(other.releaseAction_, {})), released_(std::exchange(other.released_, true)) {}
  ProcessAdmissionLease& operator=(ProcessAdmissionLease&& other) noexcept {
    if (this != &other) {
      release();
      releaseAction_ = std::exchange(other.releaseAction_, {});
      released_ = std::exchange(other.released_, true);
    }
    return *this;
  }

  // The first call gives the admission back; later calls do nothing.
  void release() {
    if (released_) return;
    released_ = true;
    if (releaseAction_) std::exchange(releaseAction_, {})();
  }
  bool isReleased() const { return released_; }

 private:
  std::function<void()> releaseAction_;
  bool released_ = false;
};

using ProcessAdmissionLeasePtr = std::shared_ptr<ProcessAdmissionLease>;

class ProcessWorkAdmissionGate final : public QObject {
  Q_OBJECT
 public:
  explicit ProcessWorkAdmissionGate(QObject* parent = nullptr);
  ~ProcessWorkAdmissionGate() override;
  Q_DISABLE_COPY_MOVE(ProcessWorkAdmissionGate)

  // An install, a quit or a required update holds back new work.
  bool isWorkBlocked() const { return installHeld_ || quitting_ || updateRequired_; }
  bool isUpdateRequired() const { return updateRequired_; }
  bool isInstallHeld() const { return installHeld_; }
  bool isQuitting() const { return quitting_; }
  bool isDisposed() const { return disposed_; }
  int outputCapacity() const { return outputCapacity_; }
  // Work leases and output permits currently held (light output leases included).
  int runningWorkCount() const { return runningWork_; }
  // Download ids of the queued output requests.
  const QSet<qint64>& waitingDownloads() const { return waitingDownloads_; }

  void setUpdateRequired(bool required);
  // Clamped to 1..4; a larger capacity admits queued requests at once, a smaller one revokes nothing.
  void setOutputCapacity(int capacity);

  // Null while an install or a quit is held, and while an update is required unless `scope`
  // (from recoverDownloads) holds `resumingDownloadId`.
  ProcessAdmissionLeasePtr tryAcquireWork(std::optional<qint64> resumingDownloadId = std::nullopt,
                                          const ProcessRecoveryScope& scope = {});

  // Runs `action` (returning QCoro::Task<Result<T>>) under a work lease, released when it ends
  // however it ends. Without a lease: ProcessWorkAdmissionClosed and the action does not run.
  template <typename T, typename Action>
  QCoro::Task<Result<T>> runWithWorkAdmission(Action action);

  // Null while an install or a quit is held or any work runs.
  ProcessAdmissionLeasePtr tryAcquireInstall();
  // Null while an install or a quit is held; running work does not prevent it.
  ProcessAdmissionLeasePtr tryAcquireQuit();

  // Waits in line for an output permit. Fails with ProcessWorkAdmissionClosed (update required
  // for a request that is not a download output, an install held, the gate disposed) or with
  // ProcessCancelledException when `cancellation` completes while waiting. A cancellation after
  // the grant changes nothing: the holder releases the permit.
  QCoro::Task<Result<ProcessAdmissionLeasePtr>> acquireOutputPermit(
      CancellationSignal cancellation, bool downloadOutput, std::optional<qint64> resumingDownloadId = std::nullopt);

  // A work lease for small output steps that need no permit; granted while an update is required.
  Result<ProcessAdmissionLeasePtr> acquireLightOutput();

  // Keeps an output permit held under `writerKey` until releaseSettledOutput. A key already kept
  // fails with StateError "Media writer already awaiting settlement" and nothing is stored.
  Result<void> retainUnsettledOutput(const QString& writerKey, ProcessAdmissionLeasePtr permit,
                                     std::function<void()> extraRelease = {});
  // Releases the permit kept under `writerKey`, then runs its extra action; unknown keys do nothing.
  void releaseSettledOutput(const QString& writerKey);

  bool hasQueuedOutput(qint64 downloadId) const;

  // Runs `action(scope)` (returning QCoro::Task<Result<T>>) with `downloadIds` admitted through
  // a required update for work that is given the scope; the scope is emptied when it ends.
  template <typename T, typename Action>
  QCoro::Task<Result<T>> recoverDownloads(QList<qint64> downloadIds, Action action);

  // Fails every queued request, stops publishing the waiting set and drops the listeners. Leases
  // handed out before keep working as plain counters.
  void dispose();

 Q_SIGNALS:
  void changed();
  void waitingDownloadsChanged(const QSet<qint64>& downloadIds);
  // The last work lease or output permit was given back: nothing runs, an install may be taken.
  // Sent on a later turn of the loop, and only if nothing runs again by then.
  void workSettled();

 private:
  struct OutputRequest {
    bool downloadOutput = false;
    std::optional<qint64> resumingDownloadId;
    OneShot<Result<ProcessAdmissionLeasePtr>> completer;
  };

  ProcessAdmissionLeasePtr innerWorkLease();
  ProcessRecoveryScope openRecoveryScope(const QList<qint64>& downloadIds);
  static void closeRecoveryScope(ProcessRecoveryScope& scope);
  void admissionPass();
  void publishWaiting();

  int runningWork_ = 0;
  bool installHeld_ = false;
  bool quitting_ = false;
  bool updateRequired_ = false;
  std::deque<std::shared_ptr<OutputRequest>> outputWaiters_;
  int outputCapacity_ = 1;
  int outputPermitsHeld_ = 0;
  int downloadOutputPermitsHeld_ = 0;
  bool disposed_ = false;
  QHash<QString, std::function<void()>> unsettledOutputs_;
  QSet<qint64> waitingDownloads_;
};

template <typename T, typename Action>
QCoro::Task<Result<T>> ProcessWorkAdmissionGate::runWithWorkAdmission(Action action) {
  const ProcessAdmissionLeasePtr lease = tryAcquireWork();
  if (!lease) co_return Result<T>::failure(ProcessWorkAdmissionClosed());
  std::optional<Result<T>> result;
  try {
    auto running = action();
    result.emplace(co_await std::move(running));
  } catch (...) {
    result.emplace(Result<T>::failure(exceptionFromCurrent()));
  }
  lease->release();
  co_return *std::move(result);
}

template <typename T, typename Action>
QCoro::Task<Result<T>> ProcessWorkAdmissionGate::recoverDownloads(QList<qint64> downloadIds, Action action) {
  ProcessRecoveryScope scope = openRecoveryScope(downloadIds);
  std::optional<Result<T>> result;
  try {
    auto running = action(scope);
    result.emplace(co_await std::move(running));
  } catch (...) {
    result.emplace(Result<T>::failure(exceptionFromCurrent()));
  }
  closeRecoveryScope(scope);
  co_return *std::move(result);
}

}  // namespace app::core
