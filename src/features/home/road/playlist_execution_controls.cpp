// The user's controls over a running playlist execution: each acts on the stored intent and item
// states and on the linked downloads, and tells the user when some downloads refused. The order
// of the calls matters: a pause is stored before downloads are touched, so the coordinator claims
// nothing new meanwhile, and a cancel reads the links again until no new one shows up.

#include "features/home/road/playlist_executions.h"

#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/downloads/public/queue/download_bulk_operations.h"
#include "features/downloads/public/queue/download_commands.h"
#include "features/downloads/public/queue/download_retry_coordinator.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/records/download_entity.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "features/executions/public/data/source_execution_repository.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>

namespace app::home {

using executions::PlaylistExecutionControlIntent;
using executions::PlaylistExecutionItemState;
using executions::PlaylistExecutionSession;

namespace {

QHash<qint64, downloads::DownloadEntity> ctlById(const QList<downloads::DownloadEntity>& rows) {
  QHash<qint64, downloads::DownloadEntity> out;
  // QHash::insert overwrites, so if two rows carried the same id the later one would win.
  for (const downloads::DownloadEntity& row : rows) out.insert(row.id, row);
  return out;
}

QString ctlPartialFailure(qint64 succeeded, qint64 failed) {
  return l10n::translate(QStringLiteral("batchOps.partialFailure"),
                         {{QStringLiteral("succeeded"), QString::number(succeeded)},
                          {QStringLiteral("failed"), QString::number(failed)}});
}

// Waiting for the network counts as working next to the active statuses, so a pause also looks at
// downloads in that status.
bool ctlStillWorks(const downloads::DownloadEntity& row) {
  return downloads::isActive(row.status) || row.status == downloads::DownloadStatus::waitingForNetwork;
}

// The download list as the notifier holds it now.
QList<downloads::DownloadEntity> ctlListed(const PlaylistExecutionDownloadPorts& ports) {
  // Without a notifier the list is empty, and a lookup then finds no row for a linked id.
  return ports.notifier ? ports.notifier->state().downloads : QList<downloads::DownloadEntity>{};
}

// The downloads linked to an execution; none when they cannot be read. The stores come by value:
// they outlive a screen that goes while this runs.
QCoro::Task<QList<qint64>> ctlLinkedDownloads(
    std::shared_ptr<executions::PlaylistExecutionRepository> repository,
    [[maybe_unused]] std::shared_ptr<executions::SourceExecutionRepository> sources, QString executionId) {
  const auto ids = co_await repository->getLinkedDownloadIds(executionId);
  // A failed read is logged and then looks like an execution without links: callers get an empty
  // list and cannot tell the two apart.
  if (ids.isFailure()) {
    core::appLogger.warning(QStringLiteral("[Playlist execution] Linked downloads unreadable for ") + executionId +
                            QStringLiteral(": ") + ids.exceptionOrNull()->toString());
    co_return QList<qint64>{};
  }
  co_return ids.dataOrThrow();
}

// Tells the user when some linked downloads refused a control.
void ctlReportRefusals(const PlaylistExecutionScreenPorts& screen, qint64 succeeded, qint64 failed) {
  // The callback is optional, and zero refusals stay silent, so callers may pass their counts on
  // without testing them first.
  if (failed == 0 || !screen.showWarning) return;
  screen.showWarning(ctlPartialFailure(succeeded, failed));
}

}  // namespace

// Stores the pause, bulk-pauses the linked downloads, then compares the list before and after to
// find those that kept working. The refusals from both sources go into the stored outcome and the
// warning.
QCoro::Task<void> PlaylistExecutions::pausePlaylistExecution(QString executionId) {
  // The stores outlive a screen that goes while this runs.
  [[maybe_unused]] const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  [[maybe_unused]] const std::shared_ptr<executions::SourceExecutionRepository> sources = deps_.sources;
  // QPointer turns null once this object is destroyed, which can happen during a co_await. The
  // local repository pointer stays usable after that; deps_ does not.
  QPointer<PlaylistExecutions> self(this);
  const auto paused = co_await repository->pauseExecution(executionId);
  if (paused.isFailure()) co_return;
  // False means the call stored no new pause. If the execution is unfinished and already has the
  // pause intent, the method still goes on, so pausing again reaches downloads that kept working
  // the first time.
  if (!paused.dataOrThrow()) {
    const auto session = co_await repository->getSession(executionId);
    if (session.isFailure() || !session.dataOrThrow() || executions::isTerminal(session.dataOrThrow()->state) ||
        session.dataOrThrow()->controlIntent != PlaylistExecutionControlIntent::pause) {
      co_return;
    }
  }
  if (!self) co_return;
  const QList<qint64> linked = co_await ctlLinkedDownloads(deps_.repository, deps_.sources, executionId);
  if (!self || !deps_.downloads.notifier) co_return;
  // Downloads the bulk pause leaves alone but that still work.
  QSet<qint64> outsideReach;
  // Taken before the bulk pause, because afterwards the statuses no longer show which downloads
  // were working at the start.
  const QHash<qint64, downloads::DownloadEntity> before = ctlById(ctlListed(deps_.downloads));
  for (const qint64 id : linked) {
    const auto row = before.constFind(id);
    if (row == before.constEnd() || !ctlStillWorks(*row)) continue;
    // An ordinary running download is left to the bulk pause and its own count. A running one-shot
    // browser post goes into the set instead, as do working downloads in other statuses.
    if (row->status == downloads::DownloadStatus::downloading && !row->isOneShotBrowserPost()) continue;
    outsideReach.insert(id);
  }
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = deps_.downloads.notifier;
  const std::pair<int, int> counts = co_await notifier->bulk().bulkPause(linked);
  if (!self) co_return;
  qint64 refused = counts.second;
  const QHash<qint64, downloads::DownloadEntity> after = ctlById(ctlListed(deps_.downloads));
  // Only those still working and not merely queued count as refusals; a queued one has not
  // started. Example: the bulk pause reports 3 paused and 1 failed, and one browser post from the
  // set is still downloading, so refused becomes 2 and the user is told 3 and 2.
  for (const qint64 id : outsideReach) {
    const auto row = after.constFind(id);
    if (row != after.constEnd() && ctlStillWorks(*row) && row->status != downloads::DownloadStatus::queued) ++refused;
  }
  // Refusals come first here and successes second, the reverse of ctlReportRefusals. The outcome
  // is stored even if the screen has gone meanwhile.
  static_cast<void>(co_await repository->recordControlOutcome(executionId, refused, counts.first));
  if (self) ctlReportRefusals(deps_.screen, counts.first, refused);
}

// Works in two steps: the known downloads are resumed while the execution is still stored as
// paused, and only if none refuses is the pause lifted. Downloads linked in between are then
// picked up before the run starts.
QCoro::Task<void> PlaylistExecutions::resumePlaylistExecution(QString executionId) {
  // The stores outlive a screen that goes while this runs.
  [[maybe_unused]] const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  [[maybe_unused]] const std::shared_ptr<executions::SourceExecutionRepository> sources = deps_.sources;
  QPointer<PlaylistExecutions> self(this);
  const auto read = co_await repository->getSession(executionId);
  // Only an unfinished execution whose stored intent is pause can be resumed, so a second call
  // after the pause was lifted ends here.
  if (!self || read.isFailure() || !read.dataOrThrow() || executions::isTerminal(read.dataOrThrow()->state) ||
      read.dataOrThrow()->controlIntent != PlaylistExecutionControlIntent::pause || !deps_.downloads.notifier) {
    co_return;
  }
  const QList<qint64> first = co_await ctlLinkedDownloads(deps_.repository, deps_.sources, executionId);
  if (!self) co_return;
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = deps_.downloads.notifier;
  const std::pair<int, int> counts = co_await notifier->bulk().bulkResume(first);
  static_cast<void>(co_await repository->recordControlOutcome(executionId, counts.second, counts.first));
  if (!self) co_return;
  ctlReportRefusals(deps_.screen, counts.first, counts.second);
  // One refusal is enough to stop: the execution keeps its pause intent, so the user can resume
  // again once the cause is gone.
  if (counts.second > 0) co_return;

  // The body below returns no value, so its results come out through these shared objects. They
  // are held by pointer because the body works on copies of its captures.
  auto answer = std::make_shared<bool>(false);
  auto reported = std::make_shared<std::pair<qint64, qint64>>(0, 0);
  // Automatic dispatch is held while the pause is lifted and late downloads are resumed, so the
  // queue does not start work on its own between these steps. The body captures the stores and the
  // notifier rather than this object, so it does not depend on the screen.
  co_await notifier->withAutomaticDispatchHeld(
      [repository, notifier, executionId, first, counts, answer, reported]() -> QCoro::Task<> {
        const auto resumed = co_await repository->resumeExecution(executionId);
        if (resumed.isFailure() || !resumed.dataOrThrow()) co_return;
        const auto again = co_await repository->getLinkedDownloadIds(executionId);
        // Late ids are those linked after the first read. They missed the first bulk resume and
        // would stay paused under a running execution. If this second read fails, the list stays
        // empty and the resume goes on.
        QList<qint64> late;
        if (again.isSuccess()) {
          for (const qint64 id : again.dataOrThrow()) {
            if (!first.contains(id)) late.append(id);
          }
        }
        const QHash<qint64, downloads::DownloadEntity> rows = ctlById(notifier->state().downloads);
        // Remembers which late downloads were really paused before the resume. One that was
        // already downloading may be absent from the accepted ids without having refused anything.
        QList<qint64> pausedLate;
        for (const qint64 id : late) {
          const auto row = rows.constFind(id);
          if (row != rows.constEnd() && row->status == downloads::DownloadStatus::paused) pausedLate.append(id);
        }
        const QSet<qint64> accepted = co_await notifier->bulk().bulkResumeAcceptedIds(late);
        QList<qint64> remaining;
        for (const qint64 id : pausedLate) {
          if (!accepted.contains(id)) remaining.append(id);
        }
        // Both rounds are added up: with 4 resumed at first and 1 of 2 paused late ones accepted,
        // succeeded is 5 and remaining holds 1 id.
        const qint64 succeeded = counts.first + accepted.size();
        if (!remaining.isEmpty()) {
          const auto refused = co_await repository->recordLinkedControlRefusals(
              executionId, PlaylistExecutionControlIntent::run, remaining, succeeded);
          // Only when the store confirms that it recorded the refusals does the resume end with a
          // report. Otherwise control falls through and the run is allowed.
          if (refused.isSuccess() && refused.dataOrThrow()) {
            *reported = {succeeded, remaining.size()};
            co_return;
          }
        }
        *answer = true;
      });
  if (!self) co_return;
  if (reported->second > 0) ctlReportRefusals(deps_.screen, reported->first, reported->second);
  // The answer is still false when the pause could not be lifted or late refusals were recorded;
  // in both cases no run may start.
  if (!*answer) co_return;
  co_await runPlaylistExecution(executionId);
}

// Pauses first, cancels linked downloads until a read brings no new id, and only then marks the
// execution cancelled. A last read after that catches downloads linked just before the mark.
QCoro::Task<void> PlaylistExecutions::cancelPlaylistExecution(QString executionId) {
  // The stores outlive a screen that goes while this runs.
  [[maybe_unused]] const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  [[maybe_unused]] const std::shared_ptr<executions::SourceExecutionRepository> sources = deps_.sources;
  QPointer<PlaylistExecutions> self(this);
  // The result is ignored on purpose of the flow: an execution that is already paused must still
  // be cancellable.
  static_cast<void>(co_await repository->pauseExecution(executionId));
  if (self) co_await releaseVaultOutputs(executionId);
  if (!self || !deps_.downloads.notifier) co_return;
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = deps_.downloads.notifier;
  // Each id is tried at most once. This also lets the loop end, since a download that refuses
  // stays linked and would otherwise look new on each read.
  QSet<qint64> seen;
  qint64 cancelled = 0;
  qint64 failed = 0;
  for (;;) {
    const QList<qint64> linked = co_await ctlLinkedDownloads(deps_.repository, deps_.sources, executionId);
    if (!self) co_return;
    QList<qint64> fresh;
    for (const qint64 id : linked) {
      if (!seen.contains(id)) fresh.append(id);
    }
    if (fresh.isEmpty()) break;
    const QHash<qint64, downloads::DownloadEntity> rows = ctlById(ctlListed(deps_.downloads));
    for (const qint64 id : fresh) {
      seen.insert(id);
      const auto row = rows.constFind(id);
      // Read before the cancel, which changes the status. A successful call on a download that had
      // nothing left to cancel is not counted, so with 3 links of which 1 had already finished the
      // user is told 2.
      const bool cancellable = row != rows.constEnd() && row->canCancel();
      if (co_await notifier->commands().cancelDownload(id)) {
        if (cancellable) ++cancelled;
      } else {
        ++failed;
      }
    }
  }
  static_cast<void>(co_await repository->recordControlOutcome(executionId, failed, cancelled));
  if (!self) co_return;
  // After a refusal the execution is not marked cancelled, so it stays open for another attempt.
  if (failed > 0) {
    ctlReportRefusals(deps_.screen, cancelled, failed);
    co_return;
  }
  static_cast<void>(co_await repository->cancelExecution(executionId));
  // Between the last empty pass and the mark above, a step already under way may have linked one
  // more download. The ids in seen keep this pass to such latecomers.
  const QList<qint64> last = co_await ctlLinkedDownloads(deps_.repository, deps_.sources, executionId);
  QList<qint64> refused;
  for (const qint64 id : last) {
    if (seen.contains(id)) continue;
    seen.insert(id);
    if (co_await notifier->commands().cancelDownload(id)) {
      ++cancelled;
    } else {
      refused.append(id);
    }
  }
  if (!refused.isEmpty()) {
    // The execution is already marked cancelled here, so late refusals are stored through a call
    // of their own, together with the total of both passes.
    static_cast<void>(co_await repository->retainRefusedCancellation(executionId, refused, cancelled));
  }
  if (!self) co_return;
  ctlReportRefusals(deps_.screen, cancelled, refused.size());
  // A cancel that went through says so: the row alone changes too quietly for a running run.
  if (refused.isEmpty() && deps_.screen.showInfo)
    deps_.screen.showInfo(l10n::AppLocalizations::playlistExecutionCancelledNotice(static_cast<int>(cancelled)));
}

// One retry action for several situations: an execution waiting for a choice opens the options,
// and otherwise retryTarget picks between failed items, cancelled items and the organization step.
QCoro::Task<void> PlaylistExecutions::retryPlaylistExecutionForCurrentState(QString executionId) {
  // The stores outlive a screen that goes while this runs.
  [[maybe_unused]] const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  [[maybe_unused]] const std::shared_ptr<executions::SourceExecutionRepository> sources = deps_.sources;
  QPointer<PlaylistExecutions> self(this);
  const auto read = co_await repository->getSession(executionId);
  if (!self || read.isFailure() || !read.dataOrThrow()) co_return;
  const PlaylistExecutionSession session = *read.dataOrThrow();
  // Nothing has failed in this state; the execution lacks a decision, so no retry is stored.
  // Without the callback the call does nothing.
  if (session.state == executions::PlaylistExecutionState::awaitingChoice) {
    if (deps_.screen.chooseDownloadOptions) co_await deps_.screen.chooseDownloadOptions(executionId);
    co_return;
  }
  switch (executions::retryTarget(session)) {
    case executions::PlaylistExecutionRetryTarget::failedItems:
      co_await retryPlaylistExecutionFailedItems(executionId);
      break;
    case executions::PlaylistExecutionRetryTarget::cancelledItems:
      co_await retryPlaylistExecutionCancelledItems(executionId);
      break;
    case executions::PlaylistExecutionRetryTarget::organization:
      co_await retryPlaylistExecution(executionId);
      break;
  }
}

QCoro::Task<void> PlaylistExecutions::retryPlaylistExecutionFailedItems(QString executionId) {
  // The stores outlive a screen that goes while this runs.
  [[maybe_unused]] const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  [[maybe_unused]] const std::shared_ptr<executions::SourceExecutionRepository> sources = deps_.sources;
  co_await retryItems(executionId, false);
}

QCoro::Task<void> PlaylistExecutions::retryPlaylistExecutionCancelledItems(QString executionId) {
  // The stores outlive a screen that goes while this runs.
  [[maybe_unused]] const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  [[maybe_unused]] const std::shared_ptr<executions::SourceExecutionRepository> sources = deps_.sources;
  co_await retryItems(executionId, true);
}

// Shared path of both item retries: check the library root, reset the items in the store, then
// dispatch the batch. The flag selects the item states to check and the matching repository call.
QCoro::Task<void> PlaylistExecutions::retryItems(QString executionId, bool cancelled) {
  // The stores outlive a screen that goes while this runs.
  [[maybe_unused]] const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  [[maybe_unused]] const std::shared_ptr<executions::SourceExecutionRepository> sources = deps_.sources;
  QPointer<PlaylistExecutions> self(this);
  const QSet<PlaylistExecutionItemState> states =
      cancelled ? QSet<PlaylistExecutionItemState>{PlaylistExecutionItemState::cancelled}
                : QSet<PlaylistExecutionItemState>{PlaylistExecutionItemState::failed,
                                                   PlaylistExecutionItemState::needsAttention,
                                                   PlaylistExecutionItemState::missed};
  // The check comes before the store is changed, so a failed one leaves the items as they were.
  // The object is tested after the await, since it may have gone during it.
  if (!co_await preflightExecutionLibraryRoot(executionId, states, std::nullopt) || !self) co_return;
  const auto batch = cancelled ? co_await repository->retryCancelledItems(executionId)
                               : co_await repository->retryFailedItems(executionId);
  if (batch.isFailure() || !self) co_return;
  // An empty batch is handled here because dispatchRetry returns at once for it. With no item to
  // reset, the execution itself is retried and run.
  if (batch.dataOrThrow().size() == 0) {
    static_cast<void>(co_await repository->retryExecution(executionId));
    if (self) co_await runPlaylistExecution(executionId);
    co_return;
  }
  co_await dispatchRetry(executionId, batch.dataOrThrow());
}

// Retries one video: the root check is narrowed by video id instead of by item state. If the store
// has nothing to retry, dispatchRetry ends without a message or a run.
QCoro::Task<void> PlaylistExecutions::retryPlaylistExecutionItem(QString executionId, QString videoId) {
  // The stores outlive a screen that goes while this runs.
  [[maybe_unused]] const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  [[maybe_unused]] const std::shared_ptr<executions::SourceExecutionRepository> sources = deps_.sources;
  QPointer<PlaylistExecutions> self(this);
  if (!co_await preflightExecutionLibraryRoot(executionId, std::nullopt, QSet<QString>{videoId}) || !self) co_return;
  const auto batch = co_await repository->retryItem(executionId, videoId);
  if (batch.isFailure() || !self) co_return;
  co_await dispatchRetry(executionId, batch.dataOrThrow());
}

// Retries the execution as a whole rather than chosen items, so the root check gets neither a
// state nor a video filter.
QCoro::Task<void> PlaylistExecutions::retryPlaylistExecution(QString executionId) {
  // The stores outlive a screen that goes while this runs.
  [[maybe_unused]] const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  [[maybe_unused]] const std::shared_ptr<executions::SourceExecutionRepository> sources = deps_.sources;
  QPointer<PlaylistExecutions> self(this);
  if (!co_await preflightExecutionLibraryRoot(executionId, std::nullopt, std::nullopt) || !self) co_return;
  const auto read = co_await repository->getSession(executionId);
  if (read.isFailure() || !read.dataOrThrow() || !self) co_return;
  // Organization that needs attention is retried through the source store; other cases go through
  // the playlist store. Both results are ignored and the run follows either way.
  if (read.dataOrThrow()->organizationState == QLatin1String("needs_attention")) {
    static_cast<void>(co_await sources->retryOrganizationPreparation(executionId));
  } else {
    static_cast<void>(co_await repository->retryExecution(executionId));
  }
  if (self) co_await runPlaylistExecution(executionId);
}

// Expects items already reset in the store. It announces the retry, starts the run, retries the
// existing downloads and puts the refused ones back to failed.
QCoro::Task<void> PlaylistExecutions::dispatchRetry(QString executionId, executions::PlaylistExecutionRetryBatch batch) {
  // The stores outlive a screen that goes while this runs.
  [[maybe_unused]] const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  [[maybe_unused]] const std::shared_ptr<executions::SourceExecutionRepository> sources = deps_.sources;
  QPointer<PlaylistExecutions> self(this);
  const qint64 total = batch.size();
  if (total == 0) co_return;
  if (deps_.screen.showInfo)
    deps_.screen.showInfo(
        l10n::translate(QStringLiteral("batchOps.successRetry"), {{QStringLiteral("count"), QString::number(total)}}));
  // A QCoro task starts when it is called, so the run is already under way while the downloads
  // below are retried. The co_await at the end only waits for it to finish.
  QCoro::Task<void> run = runPlaylistExecution(executionId);
  if (!batch.downloadIds.isEmpty() && deps_.downloads.notifier) {
    const std::shared_ptr<downloads::DownloadsNotifier> notifier = deps_.downloads.notifier;
    const QSet<qint64> wanted(batch.downloadIds.cbegin(), batch.downloadIds.cend());
    const QSet<qint64> accepted = co_await notifier->retries().bulkRetryAcceptedIds(wanted);
    QHash<qint64, PlaylistExecutionItemState> refused;
    // The store has already reset these items, so an id the coordinator did not accept must be
    // written back as failed; otherwise its item would look as if it were being retried.
    for (const qint64 id : batch.downloadIds) {
      if (!accepted.contains(id)) refused.insert(id, PlaylistExecutionItemState::failed);
    }
    if (!refused.isEmpty()) {
      static_cast<void>(co_await repository->reconcileDownloadStates(refused));
      if (self && deps_.screen.showWarning) {
        // Refusals are taken from the whole batch: with a batch size of 5 and 1 refused id the
        // warning says 4 succeeded and 1 failed.
        deps_.screen.showWarning(ctlPartialFailure(total - refused.size(), refused.size()));
      }
    }
  }
  co_await std::move(run);
}

// Cancels what still runs, deletes the linked downloads, then removes the record. The links are
// read by execution id, so this must happen before the record is gone.
QCoro::Task<void> PlaylistExecutions::removePlaylistExecution(QString executionId, bool deleteFiles) {
  // The stores outlive a screen that goes while this runs.
  [[maybe_unused]] const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  [[maybe_unused]] const std::shared_ptr<executions::SourceExecutionRepository> sources = deps_.sources;
  QPointer<PlaylistExecutions> self(this);
  // Fetched before the first await, while the screen's callbacks can still be reached. The copy
  // lets the history be refreshed at the end even if this object has gone by then.
  std::function<QCoro::Task<void>()> refresh = deps_.screen.historyRefresh ? deps_.screen.historyRefresh() : nullptr;
  co_await releaseVaultOutputs(executionId);
  if (!self) co_return;
  const QList<qint64> linked = co_await ctlLinkedDownloads(deps_.repository, deps_.sources, executionId);
  if (!self) co_return;
  // The plan sorts the linked ids by their listed rows into those to cancel and those to delete.
  // Without a notifier it is built from an empty list and neither step runs.
  const executions::PlaylistRemovalPlan plan =
      executions::PlaylistRemovalPlan::build(ctlById(ctlListed(deps_.downloads)), linked);
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = deps_.downloads.notifier;
  if (notifier) {
    // One that will not stop shows up again as a deletion that failed.
    for (const qint64 id : plan.downloadIdsToCancel) static_cast<void>(co_await notifier->commands().cancelDownload(id));
  }
  downloads::BatchResult deleted;
  // The deletion follows the cancels so that it meets stopped downloads. The flag deleteFiles is
  // passed on and decides about the files on disk.
  if (notifier && !plan.downloadIdsToDelete.isEmpty()) {
    deleted = co_await notifier->bulk().bulkDelete(plan.downloadIdsToDelete, deleteFiles);
    if (deleted.failed > 0) {
      core::appLogger.warning(QStringLiteral("Playlist ") + executionId + QStringLiteral(" removed with ") +
                              QString::number(deleted.failed) + QStringLiteral(" download(s) left behind: ") +
                              deleted.messages.join(QStringLiteral("; ")));
    }
  }
  static_cast<void>(co_await repository->deleteExecution(executionId));
  // The record goes either way; what was left behind stays in the download list and is told.
  if (self && deleted.failed > 0) ctlReportRefusals(deps_.screen, deleted.succeeded, deleted.failed);
  // The notice appears only if the plan had downloads to cancel and no deletion failed; a removal
  // that had nothing to stop passes without a message.
  if (self && deleted.failed == 0 && !plan.downloadIdsToCancel.isEmpty() && deps_.screen.showInfo)
    deps_.screen.showInfo(l10n::AppLocalizations::playlistExecutionRemovedNotice());
  if (refresh) co_await refresh();
}

// Carries the download statuses over to the playlist items, publishes notifications from the
// updated states, then starts the executions that can go on. The order matters, since the later
// steps read what the first one stored.
QCoro::Task<void> PlaylistExecutions::reconcilePlaylistExecutions(QList<downloads::DownloadEntity> rows) {
  // The stores outlive a screen that goes while this runs.
  [[maybe_unused]] const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  [[maybe_unused]] const std::shared_ptr<executions::SourceExecutionRepository> sources = deps_.sources;
  QPointer<PlaylistExecutions> self(this);
  // With no execution stored there is nothing to reconcile, tell or resume: a user who never
  // started one pays no reads for them at each change of the downloads.
  const auto held = co_await repository->holdsExecutions();
  // disposed_ is tested next to the pointer because the object can be shut down while it still
  // exists. Both can change at each await, hence the repeated tests.
  if (!self || disposed_) co_return;
  // Only a clear "none" ends the work; if the read failed, reconciliation is still attempted.
  if (held.isSuccess() && !held.dataOrThrow()) co_return;
  QHash<qint64, PlaylistExecutionItemState> states;
  for (const downloads::DownloadEntity& row : rows) {
    // The status alone does not show that an automatic recovery is pending after a failure, so
    // this is passed along and the mapping can treat such a download differently from one that
    // failed for good.
    const bool recovering =
        deps_.downloads.notifier && deps_.downloads.notifier->retries().hasPendingAutomaticFailureRecovery(row.id);
    states.insert(row.id, playlistExecutionItemStateForDownloadStatus(row.status, recovering));
  }
  const auto applied = co_await repository->reconcileDownloadStates(states);
  // A failure here is only logged: notifications and the restart of executions still follow,
  // working with the states already stored.
  if (applied.isFailure()) {
    core::appLogger.warning(QStringLiteral("[Playlist execution] Reconciliation failed: ") +
                            applied.exceptionOrNull()->toString());
  }
  if (!self || disposed_) co_return;
  if (deps_.screen.publishNotifications) co_await deps_.screen.publishNotifications();
  if (!self || disposed_) co_return;
  const auto recoverable = co_await repository->getRecoverableSessions();
  if (!self || disposed_ || recoverable.isFailure()) co_return;
  // Recoverable sessions in other states are skipped. Runs are detached so that a long one does
  // not hold up the next session or the caller; the label names them in the log.
  for (const PlaylistExecutionSession& session : recoverable.dataOrThrow()) {
    if (session.state == executions::PlaylistExecutionState::active ||
        session.state == executions::PlaylistExecutionState::preparing) {
      core::runDetached(runPlaylistExecution(session.id), QStringLiteral("[Playlist execution]"));
    }
  }
}

}  // namespace app::home
