/*
 * Runs a single live-watch pass, from admission to the recorded decision. processOne takes the
 * work lease and two permits, claims a due item, probes it, updates the two counters that the
 * cadence policy reads, and writes the decision back under the same claim. Only a decision that
 * the repository accepts can reach onAdmitted. processOneDue wraps this pass for the scheduler,
 * logging a failure and reducing the detailed outcome to a coarser one.
 */
#include "features/executions/domain/source_live_watch_processor.h"

#include "core/logging/app_logger.h"
#include "core/process/process_work_admission_gate.h"
#include "features/executions/data/live_metadata_probe.h"
#include "features/executions/public/data/source_execution_repository.h"
#include "features/executions/domain/live_watch_cadence_policy.h"

#include <QCoro/QCoroTask>
#include <QtCore/QUuid>

namespace app::executions {

SourceLiveWatchProcessor::SourceLiveWatchProcessor(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
  if (!dependencies_.preparationPermits) {
    dependencies_.preparationPermits = std::make_shared<work::SourcePreparationPermitPool>(2);
  }
  if (!dependencies_.liveProbePermits) {
    dependencies_.liveProbePermits = std::make_shared<work::SourcePreparationPermitPool>(1);
  }
  if (!dependencies_.attemptIds) {
    dependencies_.attemptIds = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
  }
}

SourceLiveWatchProcessor::~SourceLiveWatchProcessor() = default;

QDateTime SourceLiveWatchProcessor::now() const {
  return toStoredInstant(dependencies_.clock ? dependencies_.clock() : QDateTime::currentDateTime());
}

QCoro::Task<core::Result<SourceLiveWatchProcessResult>> SourceLiveWatchProcessor::processOne() {
  using R = core::Result<SourceLiveWatchProcessResult>;
  // Everything the pass needs is held here: the processor may go while the probe runs.
  const Dependencies deps = dependencies_;
  core::ProcessAdmissionLeasePtr lease;
  if (deps.gate) {
    lease = deps.gate->tryAcquireWork();
    // A refused lease gives the same noWork result as having nothing due, so the caller simply
    // tries again on a later pass.
    if (!lease) co_return R::success({});
  }
  // The lease is given back last, after both permits.
  work::SourcePreparationPermitPool::Permit probePermit = co_await deps.liveProbePermits->acquire();
  // Taken second, so a pass that waits for a probe permit does not hold a preparation permit
  // meanwhile. With a probe pool of 1, live watching uses at most one preparation permit at a
  // time.
  work::SourcePreparationPermitPool::Permit preparationPermit = co_await deps.preparationPermits->acquire();
  const auto clock = [&deps] {
    return toStoredInstant(deps.clock ? deps.clock() : QDateTime::currentDateTime());
  };

  // Read after the waits for permits, which can be long, so that due items are judged by the
  // current time.
  const QDateTime claimedAt = clock();
  auto claimed = co_await deps.repository->claimDueLiveProbe(claimedAt, deps.runtimeOwnerId, deps.attemptIds());
  if (claimed.isFailure()) co_return R::failure(claimed.exceptionOrNull());
  if (!claimed.dataOrThrow()) co_return R::success({});
  const SourceLiveProbeClaim claim = *claimed.dataOrThrow();

  LiveProbeObservation observation{LiveProbeObservationKind::transientFailure, std::nullopt, std::nullopt};
  try {
    observation = co_await deps.probe->probe(claim);
  } catch (...) {
    // A throwing probe counts as a transient failure and the pass goes on, so the claim is still
    // completed below and the failure is counted.
    observation = LiveProbeObservation{LiveProbeObservationKind::transientFailure, std::nullopt, std::nullopt};
  }

  const QDateTime probedAt = clock();
  // Counts failures in a row: 2 earlier failures and another make 3, while any answer that is not
  // a failure resets the count to 0.
  const int failures = observation.isFailure() ? claim.consecutiveProbeFailures + 1 : 0;
  // A start time seen for the first time counts as moved. The comparison is in whole seconds, so
  // 20:00:00.400 against a stored 20:00:00 is no change. An observation without a start time never
  // counts as moved.
  const bool moved = observation.scheduledStart &&
                     (!claim.scheduledStart ||
                      storedSeconds(observation.scheduledStart) != storedSeconds(claim.scheduledStart));
  // Counts successful probes in a row without a new start time: 4 becomes 5, and a failure or a
  // moved start sets it back to 0.
  const int unchanged = observation.isFailure() || moved ? 0 : claim.consecutiveUnchangedProbeCount + 1;
  const LiveWatchDecision decision = LiveWatchCadencePolicy::decide(
      claim.archiveDeadline, claim.mediaId, failures, probedAt, observation, unchanged, claim.watchDeadline);
  core::appLogger.debug(QStringLiteral("[Source live watch] ") + scrubbedLink(claim.canonicalUrl) +
                        QStringLiteral(" is ") + storedName(observation.kind));

  auto completed = co_await deps.repository->completeLiveProbe(claim, decision, probedAt, observation);
  if (completed.isFailure()) co_return R::failure(completed.exceptionOrNull());
  SourceLiveWatchProcessResult result;
  result.executionId = claim.executionId;
  // The repository answered false, so the decision was not applied. Returning here keeps
  // onAdmitted from being called for it.
  if (!completed.dataOrThrow()) {
    result.outcome = SourceLiveWatchProcessOutcome::stale;
    co_return R::success(result);
  }
  switch (decision.kind) {
    case LiveWatchDecisionKind::admitDownload:
      result.outcome = SourceLiveWatchProcessOutcome::admitted;
      // Called only after the decision is recorded, and while the permits and the lease are still
      // held, so the callback should return quickly.
      if (deps.onAdmitted) deps.onAdmitted(claim.executionId);
      break;
    case LiveWatchDecisionKind::scheduleProbe: result.outcome = SourceLiveWatchProcessOutcome::scheduled; break;
    case LiveWatchDecisionKind::needsAttention:
    case LiveWatchDecisionKind::missed: result.outcome = SourceLiveWatchProcessOutcome::terminal; break;
  }
  co_return R::success(result);
}

QCoro::Task<work::SourceLiveWatchOutcome> SourceLiveWatchProcessor::processOneDue() {
  const core::Result<SourceLiveWatchProcessResult> pass = co_await processOne();
  if (pass.isFailure()) {
    core::appLogger.warning(QStringLiteral("[Source live watch] Pass failed: "), pass.exceptionOrNull());
    co_return work::SourceLiveWatchOutcome::failed;
  }
  switch (pass.dataOrThrow().outcome) {
    case SourceLiveWatchProcessOutcome::noWork: co_return work::SourceLiveWatchOutcome::noWork;
    case SourceLiveWatchProcessOutcome::admitted: co_return work::SourceLiveWatchOutcome::admitted;
    // scheduled, terminal and stale all become probed: an item was claimed and probed, but nothing
    // was admitted.
    default: co_return work::SourceLiveWatchOutcome::probed;
  }
}

}  // namespace app::executions
