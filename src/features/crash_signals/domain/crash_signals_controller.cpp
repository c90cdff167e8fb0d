/*
 * Judges how earlier launches ended, reports the crashes among them and follows each accepted
 * report until its fix is settled. evaluateLaunch() looks for crash proofs, stores the outcomes,
 * writes support lines, queues reports and only then acknowledges the launches; launches without
 * proof are searched again by timers. An accepted report becomes a receipt, which status checks
 * update and evaluateFixes() closes once the fix has held. The session end card, with its crash
 * and interrupted downloads, lives in the same state. Operations copy `state_`, change the copy
 * and pass it to set(); after a co_await they check a shared alive flag before touching members.
 */
#include "features/crash_signals/public/domain/crash_signals_controller.h"

#include "core/backend/backend_records.h"
#include "core/logging/app_logger.h"
#include "core/reporting/crash_outbox.h"
#include "core/support/support_local_store.h"
#include "core/utils/app_version.h"
#include "features/crash_signals/domain/crash_fix_rules.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace app::crash_signals {

namespace {

using Json = nlohmann::ordered_json;

// The system can reuse a pid, so the start time is part of the id: pid 41 with a start count of
// 1000 gives "native-41-1000". The same record yields the same id on every start, which lets
// support lines be found again.
QString localIdOf(const LaunchRecord& record) {
  return QStringLiteral("native-%1-%2").arg(record.pid).arg(record.startedAt.time_since_epoch().count());
}

// Fractions are cut off, not rounded: 1.9 seconds gives 1. The result is negative if `to` lies
// before `from`.
qint64 wholeSeconds(SignalTime from, SignalTime to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

}  // namespace

QString restartBetween(const std::optional<SignalTime>& previousBoot, const std::optional<SignalTime>& currentBoot) {
  if (!previousBoot || !currentBoot) return QStringLiteral("unknown");
  // Subtracts the earlier time from the later, so a clock moved either way gives a positive
  // distance. Boot times exactly 120 seconds apart still count as the same boot; 121 seconds apart
  // gives "yes".
  const auto apart = *previousBoot > *currentBoot ? *previousBoot - *currentBoot : *currentBoot - *previousBoot;
  return apart <= std::chrono::seconds(120) ? QStringLiteral("no") : QStringLiteral("yes");
}

// Finds the receipts whose fix this crash contradicts: same group, and a crash version that
// already contains the fix. With a fix in 2.1, a crash in 2.2 matches and one in 2.0 does not. An
// empty group id matches nothing, as it would otherwise pair up unrelated receipts that have no
// group.
QList<CrashReceipt> againFor(const QList<CrashReceipt>& receipts, const QString& version, const QString& groupId) {
  QList<CrashReceipt> found;
  if (groupId.isEmpty()) return found;
  for (const CrashReceipt& receipt : receipts) {
    if (receipt.groupId != groupId || receipt.fixedIn.isEmpty()) continue;
    // A receipt closed as regressed may still be matched; one closed for another reason, `again`
    // included, is settled and is not matched twice.
    if (receipt.finalReason && *receipt.finalReason != ReceiptFinal::regressed) continue;
    if (core::appVersionAtLeast(version, receipt.fixedIn)) found.append(receipt);
  }
  return found;
}

CrashSignalsController::CrashSignalsController(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)), state_(deps_.store ? deps_.store->load() : CrashSignalsState{}) {
  if (deps_.outbox != nullptr) {
    connect(deps_.outbox, &reporting::CrashOutbox::accepted, this,
            [this](const reporting::CrashSubmission& submission, const backend::CrashResponse& response) {
              // The outbox also carries other kinds of report; only native crashes get receipts
              // here.
              if (submission.kind != QLatin1String(reporting::kNativeCrashKind)) return;
              // The coroutine takes both arguments by value, so it does not depend on the signal's
              // references after its first suspension.
              static_cast<void>(onNativeReportAccepted(submission, response));
            });
  }
}

CrashSignalsController::~CrashSignalsController() {
  *alive_ = false;
  for (QTimer* timer : rescanTimers_) delete timer;
  delete statusTimer_;
}

SignalTime CrashSignalsController::now() const {
  if (deps_.clock) return deps_.clock();
  return reporting::crashTimeNow();
}

// The new state is in memory and announced before the save begins, so a slow write delays no
// reader. Callers must build `next` from `state_` with no co_await between the copy and this call;
// a change made by another operation in that gap would be overwritten.
QCoro::Task<void> CrashSignalsController::set(CrashSignalsState next) {
  state_ = next.capped();
  Q_EMIT stateChanged();
  if (!deps_.store) co_return;
  // A local owner keeps the store alive through the save even if the controller is destroyed
  // meanwhile. No member is used after the await.
  std::shared_ptr<CrashSignalsStore> store = deps_.store;
  co_await store->save(state_);
}

// Start time and version identify a launch, so judging it again replaces its outcome: a launch
// first entered as endedBadly becomes crashed when a rescan finds proof, without a second entry.
// Only `next` changes; the caller stores it.
void CrashSignalsController::withHistory(CrashSignalsState& next, const LaunchRecord& record, SessionOutcome outcome) {
  const SessionHistoryEntry entry{record.version, record.build, record.startedAt, outcome};
  for (SessionHistoryEntry& existing : next.sessions) {
    if (existing.at == entry.at && existing.version == entry.version) {
      existing.outcome = outcome;
      return;
    }
  }
  next.sessions.append(entry);
}

// Gives the card that new facts should be added to, dismissed or not, as long as it is younger
// than kCardLifetime. Callers start a fresh card when there is none.
std::optional<SessionEndCard> CrashSignalsController::cardForUpdate(const CrashSignalsState& state) const {
  if (state.card && now() - state.card->shownAt < kCardLifetime) return state.card;
  return std::nullopt;
}

// A dismissed card has to stay in the state for this: until its lifetime is over it keeps a
// further crash from bringing up a new card.
bool CrashSignalsController::cardBlocked(const CrashSignalsState& state) const {
  return state.card && state.card->dismissed && now() - state.card->shownAt < kCardLifetime;
}

QCoro::Task<std::optional<reporting::NativeCrashProof>> CrashSignalsController::findProof(LaunchRecord record,
                                                                                        SignalTime until) {
  if (!finder_) co_return std::nullopt;
  // The worker gets copies of the finder and the record and never touches `this`, so the
  // controller may be destroyed while the search runs.
  ProofFinder finder = finder_;
  // Crash files are read off the event loop.
  co_return co_await QtConcurrent::run([finder, record, until]() -> std::optional<reporting::NativeCrashProof> {
    try {
      return finder(until, record.pid, record.startedAt, reporting::CrashProofRelease{record.version, record.build});
    } catch (...) {
      core::appLogger.debug(QStringLiteral("Crash report search failed: unexpected error"));
      return std::nullopt;
    }
  });
}

QCoro::Task<std::vector<std::optional<reporting::NativeCrashProof>>> CrashSignalsController::findProofs(
    std::vector<std::pair<LaunchRecord, SignalTime>> launches) {
  // The answer has one slot for each launch, in the order given, even when nothing can be
  // searched. evaluateLaunch() pairs slots with records by position.
  std::vector<std::optional<reporting::NativeCrashProof>> none(launches.size());
  if (!finder_ || launches.empty()) co_return none;
  ProofFinder finder = finder_;
  co_return co_await QtConcurrent::run([finder, launches = std::move(launches)]() {
    std::vector<std::optional<reporting::NativeCrashProof>> proofs;
    proofs.reserve(launches.size());
    for (const auto& [record, until] : launches) {
      try {
        proofs.push_back(finder(until, record.pid, record.startedAt, reporting::CrashProofRelease{record.version, record.build}));
      } catch (...) {
        core::appLogger.debug(QStringLiteral("Crash report search failed: unexpected error"));
        // A failed search still fills its slot; leaving it out would shift the later proofs onto
        // the wrong launches.
        proofs.emplace_back();
      }
    }
    return proofs;
  });
}

// Returns the outcome of the most recent earlier launch, or none when there are no records.
// Launches that ended badly without proof are not finished here: they go to `awaiting_` and are
// acknowledged by a rescan.
QCoro::Task<std::optional<SessionOutcome>> CrashSignalsController::evaluateLaunch(ProofFinder finder, LaunchMarker marker,
                                                                                  std::vector<LaunchRecord> records) {
  const std::shared_ptr<bool> alive = alive_;
  const QString version = deps_.appVersion ? deps_.appVersion() : QString();
  const QString build = deps_.appBuild ? deps_.appBuild() : QString();
  finder_ = std::move(finder);
  marker_ = std::move(marker);
  // Everything below relies on start order: a launch's end is taken from its successor's start,
  // and the last record decides the returned outcome.
  std::stable_sort(records.begin(), records.end(), [](const LaunchRecord& a, const LaunchRecord& b) { return a.startedAt < b.startedAt; });
  const std::optional<LaunchRecord> current = marker_.current ? marker_.current() : std::nullopt;
  std::optional<SessionOutcome> outcome;
  // However the loop ends, an error included, the waiting failed resumptions learn the outcome.
  struct OutcomeSetter {
    CrashSignalsController* self;
    std::shared_ptr<bool> alive;
    const std::optional<SessionOutcome>& outcome;
    ~OutcomeSetter() {
      // `outcome` is held by reference, so this sees its value at the moment of leaving. The alive
      // check comes first because `self` may be gone, and a value already set is left alone.
      if (*alive && !self->launchOutcome_) self->launchOutcome_ = outcome;
    }
  } outcomeSetter{this, alive, outcome};
  // Each launch ends where the next one starts; the last where the running one started.
  std::vector<SignalTime> nextStarts;
  nextStarts.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Starts at 09:00 and 10:00 with the running launch at 11:00 give the bounds 10:00 and 11:00.
    // Without a current record the last bound is the present time.
    nextStarts.push_back(i + 1 < records.size() ? records[i + 1].startedAt : current ? current->startedAt : now());
  }
  // The crash folder is searched for every launch that never stopped, all in one trip to a worker.
  std::vector<std::pair<LaunchRecord, SignalTime>> unstopped;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].state == QLatin1String("running")) unstopped.emplace_back(records[i], nextStarts[i]);
  }
  const std::vector<std::optional<reporting::NativeCrashProof>> proofs = co_await findProofs(std::move(unstopped));
  if (!*alive) co_return outcome;

  // Every judgement goes into one state, stored once before any launch is taken off the marker's
  // list: a launch is never forgotten by the marker without its outcome on disk.
  CrashSignalsState next = state_;
  // Kept from the first launch of a version on and never moved, since evaluateFixes() later reads
  // which versions have been seen.
  if (!next.firstSeenOf(version)) next.firstSeen.append({version, now()});
  std::vector<CrashReport> reports;
  std::vector<LaunchRecord> judged;
  std::size_t nextProof = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const LaunchRecord& record = records[i];
    const bool last = i + 1 == records.size();
    std::optional<reporting::NativeCrashProof> proof;
    // The index advances only for records that pass the test used to fill `unstopped`. With the
    // states stopped, running, running, proofs[0] belongs to the second record and proofs[1] to
    // the third. The two tests must change together.
    if (record.state == QLatin1String("running")) proof = proofs[nextProof++];
    const QString nextVersion = last ? version : records[i + 1].version;
    const QString nextBuild = last ? build : records[i + 1].build;
    // A change of version or build takes precedence over how the launch ended: a running record of
    // 2.0 followed by 2.1 becomes `replaced`, and a proof found for it is not used.
    if (record.version == nextVersion && record.build == nextBuild) {
      outcome = record.state == QLatin1String("running") ? (proof ? SessionOutcome::crashed : SessionOutcome::endedBadly)
                                                         : SessionOutcome::normal;
    } else {
      outcome = SessionOutcome::replaced;
    }
    withHistory(next, record, *outcome);
    if (*outcome == SessionOutcome::endedBadly) {
      awaiting_.push_back(AwaitingProof{record, nextStarts[i]});
      continue;
    }
    // The proof is present whenever the outcome is crashed. The call also puts the crash on the
    // card in `next`, which is why it comes before the state is stored.
    if (*outcome == SessionOutcome::crashed) reports.push_back(crashReportFor(next, record, *proof));
    judged.push_back(record);
  }
  // By now `outcome` is that of the latest launch. If it ended normally or was replaced, the
  // interrupted downloads listed on an older card no longer apply.
  if (outcome && (*outcome == SessionOutcome::normal || *outcome == SessionOutcome::replaced) && next.card &&
      !next.card->interruptedIds.isEmpty()) {
    next.card->interruptedIds.clear();
  }
  if (next != state_) {
    co_await set(std::move(next));
    if (!*alive) co_return outcome;
  }
  // The lines of every crash of this start reach the support store in one write, in launch order;
  // each report then finds its line there.
  if (support::SupportLocalNotifier* lines = deps_.lines ? deps_.lines() : nullptr; lines && !reports.empty()) {
    std::vector<support::SupportLocalNotifier::NewLine> batch;
    batch.reserve(reports.size());
    for (const CrashReport& report : reports) {
      const reporting::CrashSubmission& submission = report.submission;
      batch.push_back({support::LocalLineKind::crashSeen,
                       {report.lineId, submission.crashedAt,
                        {{"at", reporting::crashTimeText(submission.crashedAt)}, {"local", submission.localId}}}});
    }
    co_await lines->addLines(std::move(batch));
    if (!*alive) co_return outcome;
  }
  std::vector<reporting::CrashSubmission> queued;
  for (CrashReport& report : reports) {
    std::optional<reporting::CrashSubmission> submission = co_await publishCrash(std::move(report));
    if (!*alive) co_return outcome;
    if (submission) queued.push_back(std::move(*submission));
  }
  if (marker_.acknowledge) {
    // Comes after publishCrash(), so a report that goes to the outbox has been queued before the
    // marker drops its launch.
    for (const LaunchRecord& record : judged) marker_.acknowledge(record);
  }
  // With an outbox one delivery sends every report it holds; without one each goes by itself.
  const bool throughOutbox = deps_.outbox != nullptr && deps_.outbox->isConfigured();
  // With three reports and an outbox, the loop starts at index 2 and makes a single delivery;
  // without one it starts at 0 and makes three. The check for an empty list keeps size() - 1 from
  // wrapping round to a huge index.
  for (std::size_t i = throughOutbox && !queued.empty() ? queued.size() - 1 : 0; i < queued.size(); ++i) {
    co_await deliverNative(queued[i]);
    if (!*alive) co_return outcome;
  }
  // Must be set before the waiting rows are handed on, or onRecoveryFailedRows() would just put
  // them back in the waiting list.
  launchOutcome_ = outcome;
  if (!pendingFailedRows_.isEmpty()) {
    // Taking the ids out before the await means that they are not processed twice and that ids
    // arriving meanwhile are not wiped.
    co_await onRecoveryFailedRows(std::exchange(pendingFailedRows_, {}));
    if (!*alive) co_return outcome;
  }
  scheduleProofRescans();
  co_await evaluateFixes();
  co_return outcome;
}

// Builds the report from the launch record and the proof, and enters the crash on the card in
// `next`. The method is const and does not touch `state_`, so the card change is lost unless the
// caller stores `next`.
CrashSignalsController::CrashReport CrashSignalsController::crashReportFor(CrashSignalsState& next, const LaunchRecord& record,
                                                                           const reporting::NativeCrashProof& proof) const {
  const QString localId = localIdOf(record);
  Json metadata = {{"activity", record.activity.toStdString()},
                   {"uptime_s", wholeSeconds(record.startedAt, proof.crashedAt)},
                   {"crash_proof", proof.source.toStdString()},
                   {"prev_version", record.version.toStdString()},
                   {"prev_build", record.build.toStdString()}};
  // Written last, so a key supplied by the proof replaces the entry of the same name above.
  for (const auto& [key, value] : proof.metadata) metadata[key.toStdString()] = value.toStdString();
  CrashReport report;
  reporting::CrashSubmission& submission = report.submission;
  submission.localId = localId;
  submission.kind = QString::fromLatin1(reporting::kNativeCrashKind);
  submission.stackTrace = proof.stackTrace();
  submission.errorMessage = proof.description;
  submission.nativeSignature = proof.nativeSignature();
  submission.severity = QStringLiteral("critical");
  submission.metadata = QString::fromStdString(metadata.dump());
  submission.appVersion = record.version;
  submission.build = record.build;
  submission.crashedAt = proof.crashedAt;
  report.lineId = QStringLiteral("sig-crash-") + localId;
  // Read once and carried with the report, so the card and publishCrash() act on the same answer
  // even if the setting changes during the awaits between them.
  report.consent = deps_.crashReportsEnabled && deps_.crashReportsEnabled();

  if (!cardBlocked(next)) {
    SessionEndCard card = cardForUpdate(next).value_or(SessionEndCard::fresh(now()));
    // The first crash on a card is not a repeat. The same crash time means the same crash seen
    // again, so the flag stays as it was; a different time, say 12:00 on a card that held 10:00,
    // sets it.
    const bool again = !card.crashAt ? false : *card.crashAt == proof.crashedAt ? card.again : true;
    card.crashAt = proof.crashedAt;
    card.again = again;
    card.lineId = report.lineId;
    card.reportSent = false;
    if (report.consent) {
      card.unsentReport.reset();
    } else {
      // Without consent the report stays on the card as scrubbed JSON, from where
      // sendReportByUserChoice() can send it.
      card.unsentReport = QByteArray::fromStdString(submission.scrubbed().toJson().dump());
    }
    next.card = card;
  }
  return report;
}

// Gives the submission back only if it may be delivered; none means there is no consent or the
// controller is gone. The crash line is written in either case of consent.
QCoro::Task<std::optional<reporting::CrashSubmission>> CrashSignalsController::publishCrash(CrashReport report) {
  const std::shared_ptr<bool> alive = alive_;
  const reporting::CrashSubmission& submission = report.submission;
  // evaluateLaunch() has normally added the line in its batch; a rescan has no batch and relies on
  // this.
  if (support::SupportLocalNotifier* lines = deps_.lines ? deps_.lines() : nullptr; lines && !lines->hasLine(report.lineId)) {
    const QString at = reporting::crashTimeText(submission.crashedAt);
    co_await lines->addLine(support::LocalLineKind::crashSeen,
                            {report.lineId, submission.crashedAt, {{"at", at}, {"local", submission.localId}}});
    if (!*alive) co_return std::nullopt;
  }
  if (!report.consent) co_return std::nullopt;
  if (deps_.outbox != nullptr) co_await deps_.outbox->enqueue(submission);
  co_return submission;
}

// All timers start now, so the delays are measured from the same moment and do not add up. The
// last delay in the list must be the longest: its search gives up on whatever is still unproven,
// which leaves nothing for a timer that fires later.
void CrashSignalsController::scheduleProofRescans() {
  for (QTimer* timer : rescanTimers_) delete timer;
  rescanTimers_.clear();
  if (awaiting_.empty()) return;
  for (std::size_t i = 0; i < deps_.rescanDelays.size(); ++i) {
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    const bool isLast = i + 1 == deps_.rescanDelays.size();
    connect(timer, &QTimer::timeout, this, [this, isLast] { static_cast<void>(rescanAwaitingProof(isLast)); });
    timer->start(deps_.rescanDelays[i]);
    rescanTimers_.push_back(timer);
  }
}

// Runs one search at a time. If two more timers fire during a search, the last among them, two
// passes are counted; the first runs with isLast false and the second with true, so giving up
// still happens at the very end.
QCoro::Task<void> CrashSignalsController::rescanAwaitingProof(bool isLast) {
  if (*rescanBusy_) {
    ++rescansQueued_;
    lastRescanQueued_ = lastRescanQueued_ || isLast;
    co_return;
  }
  const std::shared_ptr<bool> alive = alive_;
  // Held separately so the flag can be reset after the last await even if the controller no longer
  // exists.
  const std::shared_ptr<bool> busy = rescanBusy_;
  *busy = true;
  co_await rescanOnce(isLast);
  while (*alive && rescansQueued_ > 0) {
    --rescansQueued_;
    const bool queuedLast = rescansQueued_ == 0 && lastRescanQueued_;
    if (rescansQueued_ == 0) lastRescanQueued_ = false;
    co_await rescanOnce(queuedLast);
  }
  *busy = false;
}

QCoro::Task<void> CrashSignalsController::rescanOnce(bool isLast) {
  const std::shared_ptr<bool> alive = alive_;
  // Works on a copy, because entries are removed from `awaiting_` inside the loop and other code
  // may change it during the awaits.
  const std::vector<AwaitingProof> waiting = awaiting_;
  for (const AwaitingProof& entry : waiting) {
    if (!*alive) co_return;
    std::optional<reporting::NativeCrashProof> proof = co_await findProof(entry.record, entry.nextStart);
    if (!*alive) co_return;
    if (!proof && !isLast) continue;
    // Removed before the next suspension, so no later pass picks up the same launch. It is matched
    // by record, since positions may have shifted since the copy was made.
    awaiting_.erase(std::remove_if(awaiting_.begin(), awaiting_.end(),
                                   [&](const AwaitingProof& one) { return one.record == entry.record; }),
                    awaiting_.end());
    if (!proof) {
      // The system keeps no event log that could prove it otherwise.
      trackEndedBadly(entry.record);
      // The history already says endedBadly from evaluateLaunch(), so giving up needs no state
      // change, only the event and the acknowledgement.
      if (marker_.acknowledge) marker_.acknowledge(entry.record);
      continue;
    }
    CrashSignalsState next = state_;
    withHistory(next, entry.record, SessionOutcome::crashed);
    CrashReport report = crashReportFor(next, entry.record, *proof);
    // The same order as at launch: store the outcome, publish, acknowledge, deliver. A failed
    // delivery therefore does not bring the launch back for judging.
    co_await set(std::move(next));
    if (!*alive) co_return;
    const std::optional<reporting::CrashSubmission> submission = co_await publishCrash(std::move(report));
    if (!*alive) co_return;
    if (marker_.acknowledge) marker_.acknowledge(entry.record);
    if (submission) co_await deliverNative(*submission);
  }
}

void CrashSignalsController::trackEndedBadly(const LaunchRecord& record) {
  if (!deps_.track) return;
  const std::optional<LaunchRecord> current = marker_.current ? marker_.current() : std::nullopt;
  // The real end of the launch is unknown, so its last update stands for it: started 10:00:00 and
  // updated 10:05:30 gives 330. A record never updated gives 0.
  const qint64 uptime = record.updatedAt ? wholeSeconds(record.startedAt, *record.updatedAt) : 0;
  try {
    deps_.track(QStringLiteral("session_ended_badly"),
                {{QStringLiteral("prev_version"), record.version},
                 {QStringLiteral("prev_build"), record.build},
                 {QStringLiteral("uptime_s"), QString::number(uptime)},
                 {QStringLiteral("activity"), record.activity},
                 {QStringLiteral("rebooted"), restartBetween(record.bootAt, current ? current->bootAt : std::nullopt)}});
  } catch (...) {
    // Usage events never fail the crash signals.
  }
}

// Has two routes. Without a configured outbox the report is submitted directly and its acceptance
// handled here. With one, whatever the outbox holds is drained, and acceptance arrives through the
// signal connected in the constructor. Until the backend is wired neither route sends anything.
QCoro::Task<void> CrashSignalsController::deliverNative(reporting::CrashSubmission submission) {
  if (deps_.outbox == nullptr || !deps_.outbox->isConfigured()) {
    if (!backendWired_ || !deps_.submit) co_return;
    const std::shared_ptr<bool> alive = alive_;
    const core::Result<backend::CrashResponse> answer = co_await deps_.submit(submission, false);
    if (*alive && answer.isSuccess()) co_await onNativeReportAccepted(submission, answer.dataOrThrow());
    co_return;
  }
  if (!backendWired_ || !deps_.submit) co_return;
  // The lambda captures a copy of the function and not `this`, so the drain can go on without the
  // controller.
  Submit submit = deps_.submit;
  co_await deps_.outbox->drainWith([submit](reporting::CrashSubmission one) { return submit(std::move(one), false); });
}

// Sends what the outbox gathered while deliverNative() could not send yet, and starts the status
// checks. It may run again: scheduleStatus() replaces the earlier timer.
QCoro::Task<void> CrashSignalsController::onBackendWired() {
  backendWired_ = true;
  scheduleStatus(deps_.firstStatusDelay);
  if (deps_.outbox == nullptr || !deps_.submit) co_return;
  Submit submit = deps_.submit;
  co_await deps_.outbox->drainWith([submit](reporting::CrashSubmission one) { return submit(std::move(one), false); });
}

void CrashSignalsController::markLineReported(const QString& localId) {
  support::SupportLocalNotifier* lines = deps_.lines ? deps_.lines() : nullptr;
  if (lines == nullptr) return;
  const QString lineId = QStringLiteral("sig-crash-") + localId;
  for (const support::LocalLine& line : lines->state().lines) {
    if (line.id != lineId) continue;
    if (line.args.value(QStringLiteral("local")) == localId) static_cast<void>(lines->updateLineArgs(lineId, {{"reported", "1"}}));
    // Leaves after the first matching id, so the loop never goes on over a list that the update
    // may have changed.
    return;
  }
}

QCoro::Task<void> CrashSignalsController::onNativeReportAccepted(reporting::CrashSubmission submission,
                                                                 backend::CrashResponse response) {
  if (!*alive_) co_return;
  // Done before the consent check: the report was accepted whatever the setting is now. The
  // receipt below is kept only while consent still stands.
  markLineReported(submission.localId);
  if (!deps_.crashReportsEnabled || !deps_.crashReportsEnabled()) co_return;
  const QString groupId = response.crashGroupId.value_or(QString());
  const QString version = submission.appVersion.value_or(QString());
  CrashSignalsState next = state_;
  // Looked up before the new receipt is added, so a report cannot count as a repeat of itself.
  const QList<CrashReceipt> again = againFor(next.receipts, version, groupId);
  if (!again.isEmpty()) {
    for (CrashReceipt& receipt : next.receipts) {
      const bool closes = std::any_of(again.begin(), again.end(), [&](const CrashReceipt& one) { return one.crashId == receipt.crashId; });
      if (!closes) continue;
      receipt.finalReason = ReceiptFinal::again;
      receipt.finalAt = now();
    }
    if (support::SupportLocalNotifier* lines = deps_.lines ? deps_.lines() : nullptr) {
      static_cast<void>(lines->addLine(support::LocalLineKind::crashAgain,
                                       {QStringLiteral("sig-again-") + response.id, submission.crashedAt,
                                        {{"at", reporting::crashTimeText(submission.crashedAt)}, {"version", version}, {"reported", "1"}}}));
    }
  }
  CrashReceipt receipt;
  receipt.crashId = response.id;
  receipt.groupId = groupId;
  receipt.at = submission.crashedAt;
  receipt.version = version;
  receipt.build = submission.build.value_or(QString());
  // A fix already proven puts the receipt straight into fix_out, and the evaluateFixes() call at
  // the end can act on it without waiting for a status check.
  if (response.fix && response.fix->proven) {
    receipt.state = QStringLiteral("fix_out");
    receipt.fixedIn = response.fix->fixedIn;
  }
  // An answer for a crash id that is already known replaces its receipt, so each id has one entry.
  next.receipts.removeIf([&](const CrashReceipt& one) { return one.crashId == receipt.crashId; });
  next.receipts.append(receipt);
  const std::shared_ptr<bool> alive = alive_;
  co_await set(std::move(next));
  if (*alive) co_await evaluateFixes();
}

std::optional<reporting::CrashSubmission> CrashSignalsController::unsentReport() const {
  if (!state_.card || !state_.card->unsentReport) return std::nullopt;
  const QByteArray& text = *state_.card->unsentReport;
  // Parsing is told not to throw; broken text gives a discarded value, which is not an object and
  // so ends as no report.
  const Json value = Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
  if (!value.is_object()) return std::nullopt;
  return reporting::CrashSubmission::fromJson(value);
}

// Sends the report kept on the card, passing true to `submit` where the automatic routes pass
// false. Consent is not consulted, since the user asked for this one report. On failure the report
// stays on the card and can be tried again.
QCoro::Task<bool> CrashSignalsController::sendReportByUserChoice(std::optional<QString> diagnosticLog) {
  std::optional<reporting::CrashSubmission> report = unsentReport();
  if (!report || !deps_.submit) co_return false;
  report->diagnosticLog = std::move(diagnosticLog);
  const std::shared_ptr<bool> alive = alive_;
  const core::Result<backend::CrashResponse> answer = co_await deps_.submit(*report, true);
  // The card is checked again because the state may have changed while the request was running.
  if (!*alive || answer.isFailure() || !state_.card) co_return false;
  CrashSignalsState next = state_;
  next.card->reportSent = true;
  next.card->unsentReport.reset();
  const std::optional<QString> lineId = next.card->lineId;
  co_await set(std::move(next));
  // The report has been sent, so the answer is true even though the controller is gone and the
  // line cannot be updated.
  if (!*alive) co_return true;
  if (lineId) {
    if (support::SupportLocalNotifier* lines = deps_.lines ? deps_.lines() : nullptr) {
      co_await lines->updateLineArgs(*lineId, {{"reported", "1"}});
    }
  }
  co_return true;
}

QCoro::Task<void> CrashSignalsController::clearReceipts() {
  CrashSignalsState next = state_;
  next.receipts.clear();
  co_await set(std::move(next));
}

// Only a withdrawal acts: it stops the status checks, empties the outbox and drops the receipts. A
// report accepted after that leaves no receipt, because onNativeReportAccepted() asks for consent
// again.
void CrashSignalsController::onConsentChanged(bool enabled) {
  if (enabled) return;
  cancelStatus();
  if (deps_.outbox != nullptr) deps_.outbox->clear();
  static_cast<void>(clearReceipts());
}

bool CrashSignalsController::statusCheckScheduled() const { return statusTimer_ != nullptr && statusTimer_->isActive(); }

void CrashSignalsController::cancelStatus() {
  // Deleting the timer does not stop a check that is already running; the new number does, as
  // runStatusCheck() then finds that it may not schedule another.
  ++statusGeneration_;
  delete statusTimer_;
  statusTimer_ = nullptr;
}

void CrashSignalsController::scheduleStatus(std::chrono::milliseconds delay) {
  cancelStatus();
  if (!*alive_) return;
  statusTimer_ = new QTimer(this);
  statusTimer_->setSingleShot(true);
  connect(statusTimer_, &QTimer::timeout, this,
          [this, generation = statusGeneration_] { static_cast<void>(runStatusCheck(generation)); });
  statusTimer_->start(delay);
}

QCoro::Task<void> CrashSignalsController::runStatusCheck(int generation) {
  const std::shared_ptr<bool> alive = alive_;
  // The next timer is set only after the check has finished, so the interval runs from its end and
  // timed checks do not overlap.
  co_await checkStatus();
  // A rewiring or a consent withdrawn while the check ran owns the schedule now.
  if (*alive && generation == statusGeneration_) scheduleStatus(deps_.statusInterval);
}

// Closes overdue receipts and saves only if there were some. checkStatus() and evaluateFixes()
// call it first, so they do not work on expired ones.
QCoro::Task<void> CrashSignalsController::expireOld() {
  const SignalTime at = now();
  CrashSignalsState next = state_;
  bool changed = false;
  for (CrashReceipt& receipt : next.receipts) {
    if (receipt.closed() || !receiptExpired(receipt, at)) continue;
    receipt.finalReason = ReceiptFinal::expired;
    receipt.finalAt = at;
    changed = true;
  }
  if (changed) co_await set(std::move(next));
}

namespace {

// Applies one server answer. regressed and wont_fix set a final reason; fix_out does not, because
// evaluateFixes() still has to see the fix hold. An unfamiliar state counts as open. Empty group
// or version fields leave the known values in place.
CrashReceipt withStatus(CrashReceipt receipt, const backend::CrashStatusItem& item, SignalTime at) {
  if (!item.groupId.isEmpty()) receipt.groupId = item.groupId;
  if (item.state == QLatin1String("fix_out")) {
    receipt.state = item.state;
    if (!item.fixedIn.isEmpty()) receipt.fixedIn = item.fixedIn;
  } else if (item.state == QLatin1String("regressed")) {
    receipt.state = item.state;
    receipt.finalReason = ReceiptFinal::regressed;
    receipt.finalAt = at;
  } else if (item.state == QLatin1String("wont_fix")) {
    receipt.state = item.state;
    receipt.finalReason = ReceiptFinal::wontFix;
    receipt.finalAt = at;
  } else {
    receipt.state = QStringLiteral("open");
  }
  return receipt;
}

}  // namespace

QCoro::Task<void> CrashSignalsController::checkStatus() {
  const std::shared_ptr<bool> alive = alive_;
  const bool consent = deps_.crashReportsEnabled && deps_.crashReportsEnabled();
  if (!statusCheckNeeded(state_.receipts, consent) || !deps_.fetchStatus) co_return;
  co_await expireOld();
  if (!*alive) co_return;
  QStringList ids;
  for (const CrashReceipt& receipt : state_.receipts) {
    if (!receipt.closed()) ids.append(receipt.crashId);
  }
  if (ids.isEmpty()) co_return;
  // Limits the request to the first kStatusBatch open receipts; mid() copes with a shorter list.
  ids = ids.mid(0, kStatusBatch);
  const core::Result<QList<backend::CrashStatusItem>> answer = co_await deps_.fetchStatus(ids);
  if (!*alive || answer.isFailure()) co_return;
  QHash<QString, backend::CrashStatusItem> byId;
  for (const backend::CrashStatusItem& item : answer.dataOrThrow()) byId.insert(item.crashId, item);
  const SignalTime at = now();
  // Copied after the request, so receipts added or removed while it ran are respected. Those
  // closed meanwhile, or missing from the answer, stay as they are.
  CrashSignalsState next = state_;
  for (CrashReceipt& receipt : next.receipts) {
    const auto item = byId.constFind(receipt.crashId);
    if (receipt.closed() || item == byId.constEnd()) continue;
    receipt = withStatus(receipt, *item, at);
  }
  co_await set(std::move(next));
  if (*alive) co_await evaluateFixes();
}

// Goes through the receipts with a fix out. If the fix is on offer, a line says so and the receipt
// stays open. Otherwise, once a version containing the fix has been seen and has held long enough,
// a line says that and the receipt is closed as held.
QCoro::Task<void> CrashSignalsController::evaluateFixes() {
  const std::shared_ptr<bool> alive = alive_;
  if (!*alive) co_return;
  co_await expireOld();
  if (!*alive) co_return;
  const QString running = deps_.appVersion ? deps_.appVersion() : QString();
  const std::optional<QString> offered = deps_.offeredVersion ? deps_.offeredVersion() : std::nullopt;
  const SignalTime at = now();
  QStringList seenVersions;
  for (const auto& [version, seenAt] : state_.firstSeen) seenVersions.append(version);
  // The awaits in the loop let other operations replace `state_`, so the loop runs over its own
  // copy.
  const QList<CrashReceipt> receipts = state_.receipts;
  QStringList held;
  for (const CrashReceipt& receipt : receipts) {
    if (receipt.closed() || !receipt.fixOut()) continue;
    support::SupportLocalNotifier* lines = deps_.lines ? deps_.lines() : nullptr;
    const QString crashAt = reporting::crashTimeText(receipt.at);
    if (fixOfferedFor(receipt, running, offered)) {
      if (lines != nullptr) {
        co_await lines->addLine(support::LocalLineKind::crashFixOffered,
                                {QStringLiteral("sig-fix-") + receipt.groupKey(), at, {{"at", crashAt}, {"version", receipt.fixedIn}}});
        if (!*alive) co_return;
      }
      continue;
    }
    if (versionsAtLeast(seenVersions, receipt.fixedIn).isEmpty()) continue;
    const HeldProgress progress = heldProgress(state_, receipt.fixedIn);
    if (!progress.heldAt(at)) continue;
    if (lines != nullptr) {
      co_await lines->addLine(support::LocalLineKind::crashFixHeld,
                              {QStringLiteral("sig-held-") + receipt.crashId, at,
                               {{"at", crashAt}, {"version", progress.firstVersion.value_or(receipt.fixedIn)}}});
      if (!*alive) co_return;
    }
    held.append(receipt.crashId);
  }
  if (held.isEmpty()) co_return;
  // Takes the current state, not the copy from before the awaits, and skips receipts closed in
  // between so that their reason is kept.
  CrashSignalsState next = state_;
  for (CrashReceipt& receipt : next.receipts) {
    if (receipt.closed() || !held.contains(receipt.crashId)) continue;
    receipt.finalReason = ReceiptFinal::held;
    receipt.finalAt = at;
  }
  co_await set(std::move(next));
}

namespace {

// The time the card was shown identifies it, so later changes to the same card update one line and
// a new card gets its own.
QString interruptedLineId(const SessionEndCard& card) {
  return QStringLiteral("sig-interrupted-") + QString::number(card.shownAt.time_since_epoch().count());
}

}  // namespace

QCoro::Task<void> CrashSignalsController::onRecoveryFailedRows(QList<qint64> ids) {
  if (ids.isEmpty()) co_return;
  if (!launchOutcome_) {
    // The download watch may report before the launches are judged; evaluateLaunch() hands these
    // ids back once the outcome is known.
    pendingFailedRows_.append(ids);
    co_return;
  }
  const std::optional<SessionOutcome> outcome = *launchOutcome_;
  // Failed rows after a normal end or an update were not interrupted by a crash, so they are
  // dropped.
  if (!outcome || (*outcome != SessionOutcome::crashed && *outcome != SessionOutcome::endedBadly)) co_return;
  const std::shared_ptr<bool> alive = alive_;
  SessionEndCard card = cardForUpdate(state_).value_or(SessionEndCard::fresh(now()));
  for (const qint64 id : ids) {
    if (!card.interruptedIds.contains(id)) card.interruptedIds.append(id);
  }
  CrashSignalsState next = state_;
  next.card = card;
  co_await set(std::move(next));
  if (!*alive) co_return;
  support::SupportLocalNotifier* lines = deps_.lines ? deps_.lines() : nullptr;
  if (lines == nullptr) co_return;
  const QString lineId = interruptedLineId(card);
  // Counts the whole card, not just this call: a card with 3 and 5 given 5 and 8 holds 3, 5 and 8,
  // and the line says 3.
  const QString count = QString::number(card.interruptedIds.size());
  if (lines->hasLine(lineId)) {
    co_await lines->updateLineArgs(lineId, {{QStringLiteral("n"), count}});
  } else {
    co_await lines->addLine(support::LocalLineKind::downloadsInterrupted, {lineId, now(), {{QStringLiteral("n"), count}}});
  }
}

// Drops ids that are no longer failed, whether resumed, finished or removed. An empty `presentIds`
// changes nothing, so a list that holds no rows does not clear the card.
QCoro::Task<void> CrashSignalsController::pruneInterrupted(QSet<qint64> failedIds, QSet<qint64> presentIds) {
  if (!state_.card || state_.card->interruptedIds.isEmpty() || presentIds.isEmpty()) co_return;
  SessionEndCard card = *state_.card;
  QList<qint64> kept;
  for (const qint64 id : card.interruptedIds) {
    if (failedIds.contains(id)) kept.append(id);
  }
  // `kept` is drawn from the card's own ids, so equal size means equal content and nothing needs
  // saving.
  if (kept.size() == card.interruptedIds.size()) co_return;
  card.interruptedIds = kept;
  const std::shared_ptr<bool> alive = alive_;
  CrashSignalsState next = state_;
  next.card = card;
  co_await set(std::move(next));
  // When no id is left the line keeps its last count and is not set to 0.
  if (!*alive || kept.isEmpty()) co_return;
  support::SupportLocalNotifier* lines = deps_.lines ? deps_.lines() : nullptr;
  const QString lineId = interruptedLineId(card);
  if (lines != nullptr && lines->hasLine(lineId)) {
    co_await lines->updateLineArgs(lineId, {{QStringLiteral("n"), QString::number(kept.size())}});
  }
}

QCoro::Task<void> CrashSignalsController::onNewDownload() {
  // An invisible card is left alone, so this writes no state when there is nothing to dismiss.
  if (visibleCard()) co_await dismissCard();
}

QCoro::Task<void> CrashSignalsController::recordCompletion() {
  const QString version = deps_.appVersion ? deps_.appVersion() : QString();
  CrashSignalsState next = state_;
  bool found = false;
  // The bindings are references, so the count goes up inside `next`: three completions for the
  // running version become four, and a version without an entry starts at 1.
  for (auto& [counted, count] : next.completions) {
    if (counted != version) continue;
    ++count;
    found = true;
    break;
  }
  if (!found) next.completions.append({version, 1});
  const std::shared_ptr<bool> alive = alive_;
  co_await set(std::move(next));
  // The state just stored is what heldProgress() reads, so a completion can be the step that
  // settles a fix.
  if (*alive) co_await evaluateFixes();
}

QCoro::Task<void> CrashSignalsController::clearInterrupted() {
  if (!state_.card || state_.card->interruptedIds.isEmpty()) co_return;
  CrashSignalsState next = state_;
  next.card->interruptedIds.clear();
  co_await set(std::move(next));
}

std::optional<SessionEndCard> CrashSignalsController::visibleCard() const {
  // Depends on the clock as well as the state: a card can stop being visible with no stateChanged
  // to announce it.
  if (state_.card && state_.card->visibleAt(now())) return state_.card;
  return std::nullopt;
}

QCoro::Task<void> CrashSignalsController::dismissCard() {
  if (!state_.card || state_.card->dismissed) co_return;
  CrashSignalsState next = state_;
  // The card is marked and not removed, since cardBlocked() needs it for the rest of its lifetime.
  next.card->dismissed = true;
  co_await set(std::move(next));
}

QList<SignalTime> CrashSignalsController::fixBulletsFor(const std::optional<QString>& offeredVersion) const {
  return fixBulletDates(state_.receipts, deps_.appVersion ? deps_.appVersion() : QString(), offeredVersion);
}

}  // namespace app::crash_signals
