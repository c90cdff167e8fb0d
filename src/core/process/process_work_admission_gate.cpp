/*
 * Decides admission from a few counters and flags, and hands out leases whose release action
 * undoes the change that granted them. Work, light output and output permits all pass through
 * innerWorkLease, so one counter tells tryAcquireInstall whether anything runs. Output requests
 * stand in a queue that admissionPass serves from the front; it runs again whenever a request
 * arrives or is cancelled, a permit or the quit lease comes back, the capacity is set or the gate
 * is disposed. Release actions hold the gate through a QPointer, so a lease may outlive it.
 */
#include "core/process/process_work_admission_gate.h"

#include "core/database/database_errors.h"
#include "core/process/process_errors.h"

#include <QtCore/QTimer>

#include <algorithm>

namespace app::core {

namespace {

constexpr int kMinOutputCapacity = 1;
constexpr int kMaxOutputCapacity = 4;

}  // namespace

ProcessWorkAdmissionGate::ProcessWorkAdmissionGate(QObject* parent) : QObject(parent) {}

ProcessWorkAdmissionGate::~ProcessWorkAdmissionGate() {
  // Nobody may be left waiting for a gate that is gone.
  if (!disposed_) dispose();
  // The kept permits give themselves back when dropped; drop them while every member still lives.
  // Their extra actions belong to settlements that will never come, so they do not run.
  unsettledOutputs_.clear();
}

void ProcessWorkAdmissionGate::setUpdateRequired(bool required) {
  if (updateRequired_ == required) return;
  updateRequired_ = required;
  Q_EMIT changed();
}

void ProcessWorkAdmissionGate::setOutputCapacity(int capacity) {
  // A capacity of 0 becomes 1 and 9 becomes 4. Lowering it from 3 to 1 with three permits held
  // admits nobody until all three are back, since the pass needs the held count below the
  // capacity.
  outputCapacity_ = std::clamp(capacity, kMinOutputCapacity, kMaxOutputCapacity);
  admissionPass();
}

ProcessAdmissionLeasePtr ProcessWorkAdmissionGate::innerWorkLease() {
  ++runningWork_;
  return std::make_shared<ProcessAdmissionLease>([self = QPointer<ProcessWorkAdmissionGate>(this)] {
    if (!self) return;
    if (--self->runningWork_ > 0) return;
    // Told on a later turn: the release may run inside its holder's unwinding.
    QTimer::singleShot(0, self, [self] {
      // Checked again because work may have started, or the gate been disposed, between the
      // release and this turn.
      if (self && self->runningWork_ == 0 && !self->disposed_) Q_EMIT self->workSettled();
    });
  });
}

ProcessAdmissionLeasePtr ProcessWorkAdmissionGate::tryAcquireWork(std::optional<qint64> resumingDownloadId,
                                                                  const ProcessRecoveryScope& scope) {
  if (updateRequired_) {
    // With a scope holding only 7, download 7 passes while download 8, or work without an id, is
    // refused. The install and quit checks below still apply to a recovering download.
    const bool recovering = resumingDownloadId && scope.state_ && scope.state_->gateKey == this &&
                            scope.state_->downloadIds.contains(*resumingDownloadId);
    if (!recovering) return nullptr;
  }
  if (installHeld_ || quitting_) return nullptr;
  return innerWorkLease();
}

ProcessAdmissionLeasePtr ProcessWorkAdmissionGate::tryAcquireInstall() {
  if (installHeld_ || quitting_ || runningWork_ > 0) return nullptr;
  installHeld_ = true;
  return std::make_shared<ProcessAdmissionLease>([self = QPointer<ProcessWorkAdmissionGate>(this)] {
    if (!self) return;
    self->installHeld_ = false;
    Q_EMIT self->changed();
  });
}

ProcessAdmissionLeasePtr ProcessWorkAdmissionGate::tryAcquireQuit() {
  if (installHeld_ || quitting_) return nullptr;
  quitting_ = true;
  return std::make_shared<ProcessAdmissionLease>([self = QPointer<ProcessWorkAdmissionGate>(this)] {
    if (!self) return;
    self->quitting_ = false;
    if (self->disposed_) return;
    // Requests stay queued during a quit, so an abandoned quit has to serve them here. The flag is
    // cleared first because the pass stops while it is set.
    self->admissionPass();
    Q_EMIT self->changed();
  });
}

QCoro::Task<Result<ProcessAdmissionLeasePtr>> ProcessWorkAdmissionGate::acquireOutputPermit(
    CancellationSignal cancellation, bool downloadOutput, std::optional<qint64> resumingDownloadId) {
  using R = Result<ProcessAdmissionLeasePtr>;
  // Checked on entry only: a request already in line can still be granted after an update becomes
  // required.
  if (updateRequired_ && !downloadOutput) co_return R::failure(ProcessWorkAdmissionClosed());

  auto request = std::make_shared<OutputRequest>();
  request->downloadOutput = downloadOutput;
  request->resumingDownloadId = resumingDownloadId;
  outputWaiters_.push_back(request);
  // The callback holds the request weakly, so a long-lived signal does not keep a finished one
  // alive.
  cancellation.onCompleted(this, [this, weak = std::weak_ptr<OutputRequest>(request)](const ExceptionPtr&) {
    const std::shared_ptr<OutputRequest> waiting = weak.lock();
    if (!waiting || waiting->completer.isCompleted()) return;
    std::erase(outputWaiters_, waiting);
    waiting->completer.complete(R::failure(ProcessCancelledException()));
    // Removing the head can free those behind it. With capacity 2 and one download output running,
    // a queued download output blocks an ordinary request after it; cancelling the former admits
    // the latter now.
    admissionPass();
  });
  admissionPass();
  co_return co_await request->completer.wait();
}

Result<ProcessAdmissionLeasePtr> ProcessWorkAdmissionGate::acquireLightOutput() {
  if (disposed_ || installHeld_ || quitting_) return Result<ProcessAdmissionLeasePtr>::failure(ProcessWorkAdmissionClosed());
  return Result<ProcessAdmissionLeasePtr>::success(innerWorkLease());
}

Result<void> ProcessWorkAdmissionGate::retainUnsettledOutput(const QString& writerKey, ProcessAdmissionLeasePtr permit,
                                                             std::function<void()> extraRelease) {
  if (unsettledOutputs_.contains(writerKey)) {
    // The rejected permit goes with the parameter, so it is released here unless the caller still
    // holds a copy.
    return Result<void>::failure(database::StateError(QStringLiteral("Media writer already awaiting settlement")));
  }
  unsettledOutputs_.insert(writerKey, [permit = std::move(permit), extra = std::move(extraRelease)] {
    if (permit) permit->release();
    if (extra) extra();
  });
  return Result<void>::success();
}

void ProcessWorkAdmissionGate::releaseSettledOutput(const QString& writerKey) {
  // Taken out before it runs, so the key is already free when the extra action executes. An
  // unknown key yields an empty function, which must not be called.
  const std::function<void()> release = unsettledOutputs_.take(writerKey);
  if (release) release();
}

bool ProcessWorkAdmissionGate::hasQueuedOutput(qint64 downloadId) const {
  return std::any_of(outputWaiters_.cbegin(), outputWaiters_.cend(), [downloadId](const auto& request) {
    // A request without an id never matches, as an empty optional differs from every value.
    return request->resumingDownloadId == downloadId;
  });
}

ProcessRecoveryScope ProcessWorkAdmissionGate::openRecoveryScope(const QList<qint64>& downloadIds) {
  ProcessRecoveryScope scope;
  scope.state_ = std::make_shared<ProcessRecoveryScope::State>();
  // The address only identifies the gate that issued the scope; it is compared, never
  // dereferenced.
  scope.state_->gateKey = this;
  scope.state_->downloadIds = QSet<qint64>(downloadIds.cbegin(), downloadIds.cend());
  return scope;
}

void ProcessWorkAdmissionGate::closeRecoveryScope(ProcessRecoveryScope& scope) {
  // Copies share this state, so clearing it empties them all.
  if (scope.state_) scope.state_->downloadIds.clear();
}

void ProcessWorkAdmissionGate::admissionPass() {
  using R = Result<ProcessAdmissionLeasePtr>;
  while (!outputWaiters_.empty()) {
    const std::shared_ptr<OutputRequest> head = outputWaiters_.front();
    // An install or disposal fails the whole queue, whereas a quit or a lack of permits leaves it
    // waiting.
    if (disposed_ || installHeld_) {
      outputWaiters_.pop_front();
      head->completer.complete(R::failure(ProcessWorkAdmissionClosed()));
      continue;
    }
    if (quitting_ || outputPermitsHeld_ >= outputCapacity_) break;
    // The head is never skipped: whatever comes after a waiting download output waits too.
    if (head->downloadOutput && downloadOutputPermitsHeld_ >= 1) break;

    // The counts are raised and the request removed before it is completed, so a pass triggered by
    // the completion would see this permit as taken.
    const ProcessAdmissionLeasePtr work = innerWorkLease();
    outputWaiters_.pop_front();
    const bool download = head->downloadOutput;
    ++outputPermitsHeld_;
    if (download) ++downloadOutputPermitsHeld_;
    head->completer.complete(R::success(std::make_shared<ProcessAdmissionLease>(
        [self = QPointer<ProcessWorkAdmissionGate>(this), download, work] {
          if (self) {
            --self->outputPermitsHeld_;
            if (download) --self->downloadOutputPermitsHeld_;
          }
          // The work count drops before the next pass. If that pass admits a successor, the count
          // goes 1, 0, 1, and the settled notice already scheduled finds work running and stays
          // silent.
          work->release();
          if (self) self->admissionPass();
        })));
  }
  publishWaiting();
}

void ProcessWorkAdmissionGate::publishWaiting() {
  if (disposed_) return;
  QSet<qint64> waiting;
  for (const auto& request : outputWaiters_) {
    if (request->resumingDownloadId) waiting.insert(*request->resumingDownloadId);
  }
  // Passes often leave the set unchanged, for example when a request without an id is served;
  // listeners hear only of real differences.
  if (waiting == waitingDownloads_) return;
  waitingDownloads_ = waiting;
  Q_EMIT waitingDownloadsChanged(waitingDownloads_);
}

void ProcessWorkAdmissionGate::dispose() {
  if (disposed_) return;
  disposed_ = true;
  // The flag set above makes this pass fail every waiting request instead of granting it.
  admissionPass();
  disconnect(this, &ProcessWorkAdmissionGate::waitingDownloadsChanged, nullptr, nullptr);
  disconnect(this, &ProcessWorkAdmissionGate::changed, nullptr, nullptr);
}

}  // namespace app::core
