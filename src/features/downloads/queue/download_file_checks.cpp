/*
 * Keeps the state's set of completed downloads whose file is missing, and runs the one-time pass
 * that recovers downloads at start-up. List deliveries feed a debounce timer; its scan awaits the
 * file answer and then merges it into whatever the state holds by then. Because state can change
 * during every await, answers are matched against the current rows, and a generation number
 * discards list scans that a newer one has overtaken. Detached tasks hold the object weakly until
 * they begin and strongly while they run. Disposal stops publishing but leaves the start-up pass
 * able to release its waiters.
 */
#include "features/downloads/queue/download_file_checks.h"

#include "core/backend/engine_kill_switches.h"
#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/process/one_shot.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/queue/bounded_debounce.h"
#include "features/downloads/queue/completed_file_scan.h"
#include "features/downloads/queue/detached_queue_work.h"
#include "features/media_output/public/run/download_thumbnail_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QTimer>

#include <algorithm>
#include <exception>

namespace app::downloads {

// The one way to make an instance, since the constructor is private: the methods use
// weak_from_this and shared_from_this, which need a shared_ptr as owner. std::make_shared cannot
// reach the private constructor, hence the plain `new`.
std::shared_ptr<DownloadFileChecks> DownloadFileChecks::create(Dependencies dependencies) {
  return std::shared_ptr<DownloadFileChecks>(new DownloadFileChecks(std::move(dependencies)));
}

DownloadFileChecks::DownloadFileChecks(Dependencies dependencies)
    : deps_(std::move(dependencies)), startupRecovered_(std::make_shared<core::OneShot<bool>>()) {}

DownloadFileChecks::~DownloadFileChecks() { dispose(); }

// May run twice, once by the owner and again from the destructor; the flag makes the second call a
// no-op. The flag is set before the timer is cancelled, so a callback that still arrives finds the
// object disposed.
void DownloadFileChecks::dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (fileValidationDebounce_) fileValidationDebounce_->cancel();
}

void DownloadFileChecks::publish(DownloadsState next) {
  if (!disposed_) deps_.board.publish(std::move(next));
}

// The task takes a strong reference when it begins and hands it to `work`. A task whose object has
// gone by then does nothing, and one under way keeps the object alive until it ends.
void DownloadFileChecks::runFileTask(std::function<QCoro::Task<>(std::shared_ptr<DownloadFileChecks>)> work,
                                     const QString& what) {
  if (disposed_) return;
  std::weak_ptr<DownloadFileChecks> weak = weak_from_this();
  runDetachedQueueWork(
      [weak, work = std::move(work)]() -> QCoro::Task<> {
        std::shared_ptr<DownloadFileChecks> self = weak.lock();
        if (self) co_await work(std::move(self));
      },
      QStringLiteral("[Downloads] ") + what);
}

void DownloadFileChecks::listDelivered(const QList<DownloadEntity>& rows, bool structural) {
  // startStartupPass sets the flag itself before anything is detached, so a second list arriving
  // soon after cannot start another pass.
  if (!startupValidated_) startStartupPass(rows);
  if (structural) triggerFileValidation();
}

void DownloadFileChecks::recheckRewritten(const QList<DownloadEntity>& rewritten) {
  if (rewritten.isEmpty()) return;
  runFileTask([rewritten](std::shared_ptr<DownloadFileChecks> self) { return self->checkCompletedRows(rewritten); },
              QStringLiteral("Completed-file re-check"));
}

// ---- scans ----

void DownloadFileChecks::triggerFileValidation() {
  if (disposed_) return;
  // Made on first use instead of in the constructor, where weak_from_this would still be empty.
  // The callback holds a weak pointer because this object owns the timer; a strong one would form
  // a cycle and keep both alive.
  if (!fileValidationDebounce_) {
    std::weak_ptr<DownloadFileChecks> weak = weak_from_this();
    fileValidationDebounce_ =
        std::make_shared<BoundedDebounce>(deps_.timings.quietPeriod, deps_.timings.maxWait, [weak] {
          const std::shared_ptr<DownloadFileChecks> self = weak.lock();
          if (!self || self->disposed_) return;
          // The list as it is when the timer fires, not as it was at the trigger.
          const QList<DownloadEntity> current = self->state().downloads;
          const std::chrono::milliseconds settle = self->deps_.timings.settlePeriod;
          self->runFileTask(
              [current, settle](std::shared_ptr<DownloadFileChecks> notifier) {
                return notifier->validateFileExistence(current, settle);
              },
              QStringLiteral("Completed-file scan"));
        });
  }
  fileValidationDebounce_->trigger();
}

// The replacement function gets copies of the selected rows: positions 0 and 2 of a three-row list
// become a two-row list. The disk scan gets the whole list with the positions and so needs no row
// copies here.
QCoro::Task<QSet<qint64>> DownloadFileChecks::findMissing(QList<DownloadEntity> downloads, QList<qsizetype> positions) {
  if (deps_.findMissingFiles) {
    QList<DownloadEntity> rows;
    for (const qsizetype position : std::as_const(positions)) rows.append(downloads.at(position));
    co_return co_await deps_.findMissingFiles(std::move(rows));
  }
  co_return co_await findMissingCompletedDownloadFiles(std::move(downloads), std::move(positions));
}

QCoro::Task<> DownloadFileChecks::validateFileExistence(QList<DownloadEntity> downloads,
                                                        std::chrono::milliseconds settledFor) {
  // Keeps the object alive across the await below, even if its owner lets go meanwhile.
  const std::shared_ptr<DownloadFileChecks> keep = shared_from_this();
  if (disposed_) co_return;
  // Each list scan takes the next number, and its answer counts only while that number is the
  // newest. If scan 1 is still waiting when scan 2 starts, the counter reads 2 and scan 1's answer
  // is dropped, even if it arrives last.
  const quint64 generation = ++fileCheckGeneration_;
  const QDateTime now = deps_.clock ? deps_.clock() : QDateTime::currentDateTime();
  // Positions, not copies: a library of thousands of rows must not stall the event loop here.
  const QList<qsizetype> ready = completedRowPositionsReadyForFileScan(downloads, now, settledFor);
  // Counted to learn whether the settle period held rows back: 10 completed rows with 7 ready ask
  // for another scan, 10 with 10 ready do not.
  qsizetype completed = 0;
  for (const DownloadEntity& row : std::as_const(downloads)) {
    if (row.status == DownloadStatus::completed) ++completed;
  }
  // Rows that changed too recently are looked at by a later scan, once they have settled.
  if (ready.size() < completed) triggerFileValidation();
  QSet<qint64> missing;
  try {
    missing = co_await findMissing(downloads, ready);
  } catch (...) {
    // A failed scan counts as finished too, and the flags stay as they were because the rethrow
    // skips the merge.
    ++finishedFileScans_;
    throw;
  }
  // Raised before the checks below, so that scans whose answer is dropped are counted as well.
  ++finishedFileScans_;
  if (disposed_ || generation != fileCheckGeneration_) co_return;
  applyFileCheck(downloads, ready, missing);
}

// Takes no generation number: this check neither cancels a list scan in progress nor is cancelled
// by a newer one. applyFileCheck still compares each row with its current version.
QCoro::Task<> DownloadFileChecks::checkCompletedRows(QList<DownloadEntity> rows) {
  const std::shared_ptr<DownloadFileChecks> keep = shared_from_this();
  QList<qsizetype> all;
  for (qsizetype i = 0; i < rows.size(); ++i) all.append(i);
  const QSet<qint64> missing = co_await findMissing(rows, all);
  // The set passed on below is an intersection. With missing {4, 9} and flagged {4}, row 4 keeps
  // its flag and row 9 gains none; with nothing missing, row 4 is cleared.
  if (disposed_) co_return;
  // Only clears: a row that was not flagged when the answer came stays unflagged.
  applyFileCheck(rows, all, missing & state().fileMissingIds);
}

// Starts from the current flags, changes those of the scanned rows that are still the same, then
// sweeps out flags without a completed row. The shortcut on the list's address works because QList
// shares its data between copies: `downloads` keeps the scanned buffer alive, so an equal address
// and size mean the same rows, and the costly row-by-row comparison can be skipped.
void DownloadFileChecks::applyFileCheck(const QList<DownloadEntity>& downloads, const QList<qsizetype>& positions,
                                        const QSet<qint64>& missing) {
  if (disposed_) return;
  // The list the scan read is still the state's own: every scanned row is unchanged.
  const bool sameList =
      downloads.constData() == state().downloads.constData() && downloads.size() == state().downloads.size();
  // Holds pointers into the state's list, so nothing may publish or suspend while it is in use;
  // the publish comes last.
  QHash<qint64, const DownloadEntity*> current;
  current.reserve(state().downloads.size());
  for (const DownloadEntity& row : std::as_const(state().downloads)) {
    if (row.status == DownloadStatus::completed) current.insert(row.id, &row);
  }
  QSet<qint64> next = state().fileMissingIds;
  for (const qsizetype position : positions) {
    const DownloadEntity& row = downloads.at(position);
    const auto now = current.constFind(row.id);
    // A row that changed or left completed while its file was checked is not judged by this answer.
    if (now == current.constEnd() || (!sameList && !(**now == row))) continue;
    // A row outside `positions` is not reached by this loop, so a row too recent for the scan
    // keeps the flag it had.
    if (missing.contains(row.id))
      next.insert(row.id);
    else
      next.remove(row.id);
  }
  // Also covers rows that were not scanned: a deleted download, or one started again, loses its
  // flag here. `erase` returns the next iterator, so only the other branch advances.
  for (auto it = next.begin(); it != next.end();) {
    if (current.contains(*it))
      ++it;
    else
      it = next.erase(it);
  }
  // An unchanged set publishes nothing, which spares listeners a state that differs in no flag.
  if (next == state().fileMissingIds) return;
  if (!missing.isEmpty()) {
    core::appLogger.debug(QStringLiteral("Found %1 completed downloads with missing files").arg(missing.size()));
  }
  DownloadsState::Changes changes;
  changes.fileMissingIds = std::move(next);
  // The current error is carried over explicitly, so a background file check does not alter the
  // error being shown.
  changes.error = state().error;
  publish(state().copyWith(std::move(changes)));
}

QSet<qint64> DownloadFileChecks::missingIdsStillCompleted(const QList<DownloadEntity>& rows) const {
  const QSet<qint64>& flagged = state().fileMissingIds;
  if (flagged.isEmpty()) return flagged;
  // `kept` can only be a subset of `flagged`, so comparing the two sizes below is enough to prove
  // them equal.
  QSet<qint64> kept;
  for (const DownloadEntity& row : rows) {
    if (row.status == DownloadStatus::completed && flagged.contains(row.id)) kept.insert(row.id);
  }
  // Unchanged: the same shared set, so nothing downstream sees a new one.
  if (kept.size() == flagged.size()) return flagged;
  return kept;
}

QList<DownloadEntity> DownloadFileChecks::flaggedRowsRewritten(const QList<DownloadEntity>& previous,
                                                               const QList<DownloadEntity>& rows) const {
  const QSet<qint64>& flagged = state().fileMissingIds;
  if (flagged.isEmpty()) return {};
  // Only flagged rows are indexed, so rows that are new or were not flagged find no old version
  // below and are left out. The pointers refer into `previous`, which outlives this call.
  QHash<qint64, const DownloadEntity*> before;
  for (const DownloadEntity& row : previous) {
    if (flagged.contains(row.id)) before.insert(row.id, &row);
  }
  QList<DownloadEntity> rewritten;
  for (const DownloadEntity& row : rows) {
    if (row.status != DownloadStatus::completed) continue;
    const auto old = before.constFind(row.id);
    if (old != before.constEnd() && !(**old == row)) rewritten.append(row);
  }
  return rewritten;
}

// ---- single file and full re-check ----

void DownloadFileChecks::revalidateFile(qint64 id, const QString& savePath, const QString& filename) {
  if (disposed_) return;
  // Runs on the calling thread without an await, so the state read below cannot have changed since
  // the file was looked up through a suspension.
  const bool exists = completedDownloadFileExists(completedDownloadFilePath(savePath, filename));
  const bool flagged = state().fileMissingIds.contains(id);
  // Stops when flag and disk agree: file present and not flagged, or file gone and flagged. What
  // remains is a present file to clear or a missing one to flag.
  if (exists == !flagged) return;
  if (!exists) {
    // Asked only before setting a flag; clearing one needs no such proof, since the file is there.
    const bool completed = std::any_of(
        state().downloads.cbegin(), state().downloads.cend(),
        [id](const DownloadEntity& row) { return row.id == id && row.status == DownloadStatus::completed; });
    if (!completed) return;
  }
  QSet<qint64> next = state().fileMissingIds;
  if (exists)
    next.remove(id);
  else
    next.insert(id);
  DownloadsState::Changes changes;
  changes.fileMissingIds = std::move(next);
  changes.error = state().error;
  publish(state().copyWith(std::move(changes)));
}

QCoro::Task<> DownloadFileChecks::revalidateCompletedFiles() {
  const std::shared_ptr<DownloadFileChecks> keep = shared_from_this();
  // A settle time of zero holds no row back for being recent. This is an ordinary list scan
  // otherwise: it takes a new generation number and overrides any older scan still waiting.
  co_await validateFileExistence(state().downloads, std::chrono::milliseconds(0));
}

// ---- start-up ----

QCoro::Task<> DownloadFileChecks::startupRecovered() const {
  // The local shared_ptr keeps the signal alive during the wait, since the coroutine holds no
  // reference to this object.
  const std::shared_ptr<core::OneShot<bool>> recovered = startupRecovered_;
  co_await recovered->wait();
}

bool DownloadFileChecks::isStartupRecovered() const { return startupRecovered_->isCompleted(); }

void DownloadFileChecks::onStartupRecovered(QObject* context, std::function<void()> callback) const {
  // The signal's value is ignored: it is completed with true whether recovery succeeded, failed or
  // was not reached.
  startupRecovered_->onCompleted(context, [callback = std::move(callback)](const bool&) { callback(); });
}

void DownloadFileChecks::markStartupRecovered() { startupRecovered_->complete(true); }

void DownloadFileChecks::startStartupPass(const QList<DownloadEntity>& first) {
  // Set before any work begins, which limits the pass to the first list.
  startupValidated_ = true;
  // Rows the last run left active still say so until recovery has put them back in line: a pass
  // before that would start a queued row that recovery then starts a second time.
  if (!disposed_) {
    // Taken here synchronously rather than inside the detached task, so no dispatch can slip in
    // before the pass begins. The flag remembers that a hold is owed a release.
    deps_.queue.holdDispatch();
    startupDispatchHeld_ = true;
  }
  std::weak_ptr<DownloadFileChecks> weak = weak_from_this();
  // Started even when disposed: the pass is what completes the start-up signal.
  runDetachedQueueWork(
      [weak, first]() -> QCoro::Task<> {
        if (std::shared_ptr<DownloadFileChecks> self = weak.lock()) co_await self->validateOnStartup(first);
      },
      QStringLiteral("[Downloads] Start-up pass"));
}

// The order matters: stored switches, tool check, interruption report, recovery, start-up signal,
// release of the hold, then the first queue kick and the background file work. A failed tool check
// or report is logged and passed over, so neither can keep downloads from being recovered.
// Disposal is checked again after each await, because the owner may go away during any of them.
QCoro::Task<> DownloadFileChecks::validateOnStartup(QList<DownloadEntity> first) {
  const std::shared_ptr<DownloadFileChecks> keep = shared_from_this();
  // Declared after `keep`, so it is destroyed first, while the object is certain to exist.
  struct Release {
    DownloadFileChecks* self;
    // Every way out of the pass, a failure included, releases the waiters and the queue.
    ~Release() {
      self->markStartupRecovered();
      // The release stands left of the `&&` so the hold is dropped even after disposal; only the
      // kick depends on the object still being live. After a normal pass no hold is left, the call
      // answers false, and the queue is not kicked a second time.
      if (self->releaseStartupDispatchHold() && !self->disposed_) self->deps_.queue.kick(std::nullopt);
    }
  } release{this};
  if (disposed_) co_return;
  // The stored kill switches first: recovery reads the requeue one.
  if (preferences::PreferenceStore* preferences = deps_.preferences ? deps_.preferences() : nullptr)
    backend::EngineKillSwitches::loadPersisted(*preferences);

  if (deps_.toolsReady) {
    try {
      co_await deps_.toolsReady();
    } catch (const std::exception& error) {
      core::appLogger.warning(QStringLiteral("App component check failed before download recovery: ") +
                              QString::fromUtf8(error.what()));
    } catch (...) {
      core::appLogger.warning(QStringLiteral("App component check failed before download recovery"));
    }
  }
  if (disposed_) co_return;

  // Runs before recovery, while the rows still show the state the last run left them in, and works
  // from the first list.
  if (deps_.reportStartupInterruptions) {
    try {
      co_await deps_.reportStartupInterruptions(first);
    } catch (const std::exception& error) {
      core::appLogger.debug(QStringLiteral("Interrupted-download telemetry skipped: ") +
                            QString::fromUtf8(error.what()));
    } catch (...) {
      core::appLogger.debug(QStringLiteral("Interrupted-download telemetry skipped"));
    }
  }
  if (disposed_) co_return;

  core::Result<qint64> recovered = core::Result<qint64>::success(0);
  try {
    if (deps_.recoverOnStartup)
      recovered = co_await deps_.recoverOnStartup();
    else
      recovered = co_await deps_.repository->recoverDownloadsOnStartup();
  } catch (...) {
    // Turned into a failed result so that a throwing recovery still reaches the signal, the
    // release and the kick below.
    recovered = core::Result<qint64>::failure(core::exceptionFromCurrent());
  }
  // Completed for a failed recovery too: waiters learn that recovery is over, not that it worked.
  markStartupRecovered();
  // Also selects the delay of the first kick. With the default timings, 3 recovered rows give 500
  // ms, while none, or a failed recovery that leaves this at 0, gives 100 ms.
  qint64 count = 0;
  if (recovered.isFailure()) {
    core::appLogger.error(QStringLiteral("Failed to recover downloads on startup"), recovered.exceptionOrNull());
  } else {
    count = recovered.dataOrThrow();
    if (count > 0) {
      core::appLogger.warning(QStringLiteral("♻️ Recovered %1 interrupted downloads on startup").arg(count));
    }
  }
  if (disposed_) co_return;
  // The hold ends without a pass of its own: the kick below is the first pass after recovery.
  releaseStartupDispatchHold();
  // Passes asked for during the hold were skipped, so the queue is kicked even when nothing was
  // recovered.
  deps_.queue.kick(count > 0 ? deps_.timings.startupQueueKick : deps_.timings.queueKick);
  scheduleStartupFileValidation(first);
  if (deps_.thumbnails) {
    // The task captures the service itself, so the thumbnail work does not reach back into this
    // object's dependencies.
    std::shared_ptr<media_output::DownloadThumbnailService> thumbnails = deps_.thumbnails;
    runFileTask(
        [thumbnails, first](std::shared_ptr<DownloadFileChecks>) { return thumbnails->ensureThumbnails(first); },
        QStringLiteral("Start-up thumbnails"));
  }
}

// Clearing the flag before calling out makes the release happen once, whether the pass or its
// scope guard gets here first.
bool DownloadFileChecks::releaseStartupDispatchHold() {
  if (!startupDispatchHeld_) return false;
  startupDispatchHeld_ = false;
  deps_.queue.dropHold();
  return true;
}

void DownloadFileChecks::scheduleStartupFileValidation(const QList<DownloadEntity>& first) {
  if (disposed_) return;
  // Both guards are needed: the timer's context object cancels the call if this object is
  // destroyed first, and the lock keeps it alive while the call runs.
  std::weak_ptr<DownloadFileChecks> weak = weak_from_this();
  // There is no frame callback below the screens; the notifier is made once the first screen is
  // up, so the next turn of the event loop is already after it.
  QTimer::singleShot(0, this, [weak, first] {
    const std::shared_ptr<DownloadFileChecks> self = weak.lock();
    if (!self || self->disposed_) return;
    self->runFileTask(
        [first](std::shared_ptr<DownloadFileChecks> notifier) {
          // Scans the first list with no settle time. Rows that recovery has rewritten since then
          // differ from their current versions, so applyFileCheck passes over them.
          return notifier->validateFileExistence(first, std::chrono::milliseconds(0));
        },
        QStringLiteral("Start-up file scan"));
  });
}

}  // namespace app::downloads
