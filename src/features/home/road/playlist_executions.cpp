/*
 * Drives playlist runs from queue to started downloads. A preparation queue asks the coordinator
 * for one step of a run at a time, and the coordinator calls back into materializeItem, which
 * analyses an item, plans its download and starts it. Runs that save into the vault share one
 * reservation record per execution id, filled on first need and given back when the run drains, a
 * step fails or the owner is disposed. A run whose preset matches no format can park its analysis
 * with the choice helper, ask the user through a sheet, and be woken to plan the same item again.
 * Screen objects may vanish during any wait, so coroutines hold guarded pointers to them and
 * shared pointers to the stores.
 */
#include "features/home/road/playlist_executions.h"

#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "core/network/proxy_rotation_service.h"
#include "core/platform/platform_detector.h"
#include "core/process/process_work_admission_gate.h"
#include "core/utils/detached_task.h"
#include "features/downloads/public/domain/download_run_context.h"
#include "features/downloads/public/domain/services/download_start_policies.h"
#include "features/downloads/public/domain/services/playlist_context_holder.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/video_preview.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "features/executions/public/data/source_execution_repository.h"
#include "features/executions/public/domain/playlist_execution_coordinator.h"
#include "features/executions/public/domain/playlist_execution_enumerator.h"
#include "features/executions/public/domain/playlist_execution_preset_resolver.h"
#include "features/executions/public/domain/source_preparation_coordinator.h"
#include "features/home/batch/hero_requests.h"
#include "features/library/public/domain/library_organization_scope.h"
#include "features/settings/public/presets/format_preset_extended.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QUrl>

#include <algorithm>
#include <utility>

namespace app::home {

using executions::PlaylistExecutionItemState;
using executions::PlaylistMaterializationOutcome;
using executions::PlaylistMaterializationResult;

namespace {

// Leaves the download ids unset; a caller that reports queued adds them itself.
PlaylistMaterializationResult plexResult(PlaylistMaterializationOutcome outcome,
                                         std::optional<QString> error = std::nullopt) {
  PlaylistMaterializationResult result;
  result.outcome = outcome;
  result.errorMessage = std::move(error);
  return result;
}

// Outcomes such as failed, paused or cancelled travel inside a successful Result. A failure Result
// is kept for errors in the run's own machinery, such as a session that cannot be read or a preset
// that cannot be resolved.
core::Result<PlaylistMaterializationResult> plexOk(PlaylistMaterializationResult result) {
  return core::Result<PlaylistMaterializationResult>::success(std::move(result));
}

// Missing and blank text both come out as an empty string, so callers need a single isEmpty test.
QString plexTrim(const std::optional<QString>& text) { return text ? text->trimmed() : QString(); }

// Whether a preset's downloads of an item go into the vault: the rule a ready plan of the preset
// answers by.
bool plexPresetSavesIntoVault(const settings::FormatPresetExtended& preset) {
  // Builds a throwaway plan with a default quality, because the save location is the only part of
  // the preset handed to it. Asking the plan itself keeps this count in step with the
  // targetsVault() test made before a start.
  return intake::BatchDownloadPlan::ofQuality(std::nullopt, downloads::Quality{}, preset.saveLocation).targetsVault();
}

// An item the run will still try to start: the one at hand, or one not claimed yet that runs now
// (no live watch, no schedule) and takes the common road.
bool plexStillToStart(const executions::PlaylistExecutionItem& item, const QString& currentVideoId) {
  // materializeItem sends these items down their own branch before it reaches the vault
  // reservation, so counting them would reserve outputs that the common road never hands out.
  if (item.sourcePlatform == QLatin1String("tiktok")) return false;
  // The item at hand counts whatever its state or owner, since its start is what triggered the
  // count.
  if (item.videoId == currentVideoId) return true;
  // An unowned skeleton item with no trigger kind counts, as does one marked "immediate"; any
  // other trigger kind, or an owner already set, leaves it out.
  return item.state == PlaylistExecutionItemState::skeleton && !item.runtimeOwnerId &&
         (!item.triggerKind || *item.triggerKind == QLatin1String("immediate"));
}

}  // namespace

// Folds the finer download states into the item states a run tracks. The recovery flag matters for
// a failed download alone.
PlaylistExecutionItemState playlistExecutionItemStateForDownloadStatus(downloads::DownloadStatus status,
                                                                       bool automaticRecoveryPending) {
  using downloads::DownloadStatus;
  switch (status) {
    case DownloadStatus::completed:
      return PlaylistExecutionItemState::completed;
    case DownloadStatus::failed:
      // With an automatic retry still to come the item stays queued, so a passing failure is not
      // shown as final.
      return automaticRecoveryPending ? PlaylistExecutionItemState::queued : PlaylistExecutionItemState::failed;
    case DownloadStatus::cancelled:
      return PlaylistExecutionItemState::cancelled;
    case DownloadStatus::postProcessing:
    case DownloadStatus::merging:
    case DownloadStatus::remuxing:
    case DownloadStatus::converting:
      return PlaylistExecutionItemState::postProcessing;
    case DownloadStatus::downloading:
    // A paused download is still under way as far as the item is concerned, so it shares the
    // downloading state.
    case DownloadStatus::paused:
      return PlaylistExecutionItemState::downloading;
    default:
      return PlaylistExecutionItemState::queued;
  }
}

// Gives the page to analyse in place of the media address, or nothing when the canonical address
// should be used. Example: an item of platform "unknown" with media id "structured:7", raw address
// P and canonical address M yields P; if P equals M, it yields nothing.
std::optional<QString> structuredArticleSourcePageUrl(const std::optional<QString>& canonicalMediaId,
                                                      const QString& canonicalUrl, const std::optional<QString>& rawUrl,
                                                      const QString& sourcePlatform) {
  const QString raw = plexTrim(rawUrl);
  if (sourcePlatform != QLatin1String("unknown") || !canonicalMediaId ||
      !canonicalMediaId->startsWith(QLatin1String("structured:")) || raw.isEmpty() || raw == canonicalUrl) {
    return std::nullopt;
  }
  return raw;
}

// Fills gaps in an analysis with what the playlist entry already knew. Title, thumbnail and author
// are judged separately, and a meaningful analysed value wins over the entry's.
downloads::VideoInfo videoInfoWithSelectedEntryMetadata(downloads::VideoInfo info, const std::optional<QString>& author,
                                                        const QString& canonicalUrl, const QString& sourcePlatform,
                                                        const std::optional<QString>& thumbnail,
                                                        const std::optional<QString>& title) {
  if (sourcePlatform != QLatin1String("unknown")) return info;
  const QString entryTitle = plexTrim(title);
  const QString entryThumbnail = plexTrim(thumbnail);
  const QString entryAuthor = plexTrim(author);
  // The last path segment and its stem reveal titles that are only file names. For a path ending
  // in /media/clip.mp4 the segment is "clip.mp4" and the stem "clip", so an analysed title equal
  // to either gives way to the entry's title.
  const QString segment = QUrl(canonicalUrl).path().section(QLatin1Char('/'), -1);
  const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
  // Requiring the dot past position 0 keeps a name such as ".clip" whole instead of reducing it to
  // an empty stem.
  const QString stem = dot > 0 ? segment.left(dot) : segment;
  const QString analysed = info.title.trimmed();
  if (!entryTitle.isEmpty()) {
    // Resolving with an empty title gives the fallback name the output policy would make up, so an
    // analysed title equal to it carries no information.
    const QString generic = downloads::DownloadOutputMetadataPolicy::resolveTitle(
        settings::MediaType::video, info.platform, QString(), std::nullopt, info.uploader, info.uploadDate);
    if (analysed.isEmpty() || (!segment.isEmpty() && (analysed == segment || analysed == stem)) ||
        analysed == generic || downloads::DownloadOutputMetadataPolicy::isGenericTitle(analysed)) {
      info.title = entryTitle;
    }
  }
  if (plexTrim(info.thumbnail).isEmpty() && !entryThumbnail.isEmpty()) info.thumbnail = entryThumbnail;
  // Only a missing author is filled in; one that is present stays, even if its name is empty.
  if (!info.author && !entryAuthor.isEmpty()) {
    downloads::Author made;
    made.username = entryAuthor;
    info.author = made;
  }
  return info;
}

// Vault state of one run, shared by pointer between the map and the coroutines working on the run,
// so a change made by one is seen by the others.
struct PlaylistExecutions::VaultOutputs {
  // This default is also what other items see while the count is running, and what stays if the
  // count fails. It neither cancels nor refuses a start.
  intake::VaultBatchReservation::Outcome outcome = intake::VaultBatchReservation::Outcome::nothingToReserve;
  // Put into the item's error message when the outcome is refused.
  QString refusalCode;
  // Reserved and not handed to a start yet; a start gives back what it took and did not bind.
  QStringList unused;
};

// Wires the collaborators together. The callbacks hold a guarded pointer instead of a bare this
// where they may run after the object is gone, and answer with a harmless outcome then.
PlaylistExecutions::PlaylistExecutions(PlaylistExecutionDependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
  QPointer<PlaylistExecutions> self(this);
  heroes_ = new PlaylistHeroChoices(
      deps_.repository, deps_.screen.showHeroChoiceSheet,
      [this](const QString& executionId) {
        // Detached, because the helper only has to wake the run and must not wait until the queue
        // is idle.
        core::runDetached(runPlaylistExecution(executionId),
                          QStringLiteral("[Hero choice] Resume failed for ") + executionId);
      },
      this);
  executions::PlaylistExecutionCoordinatorDependencies c;
  c.repository = deps_.repository;
  // Without a gate nothing blocks new work.
  c.refusesNewWork = [gate = deps_.preparation.gate] { return gate && gate->isWorkBlocked(); };
  c.steps.enumerate = deps_.preparation.enumerate;
  c.steps.fetchPreview = deps_.preparation.fetchPreview;
  c.steps.materializeItem =
      [self](executions::PlaylistExecutionSession session, executions::PlaylistExecutionItem item,
             downloads::VideoPreview preview) -> QCoro::Task<core::Result<PlaylistMaterializationResult>> {
    if (!self) co_return plexOk(plexResult(PlaylistMaterializationOutcome::cancelled));
    co_return co_await self->materializeItem(std::move(session), std::move(item), std::move(preview));
  };
  // The chooser runs detached, so the coordinator's step does not wait for the user to answer a
  // sheet. A chooser supplied by the screen takes precedence over the built-in one.
  c.steps.onAwaitingChoice = [self](QString executionId) {
    if (!self) return;
    core::runDetached(
        [](QPointer<PlaylistExecutions> owner, QString id) -> QCoro::Task<void> {
          if (!owner) co_return;
          if (owner->deps_.screen.chooseDownloadOptions)
            co_await owner->deps_.screen.chooseDownloadOptions(id);
          else co_await owner->chooseHeroDownloadOptions(id);
        }(self, executionId),
        QStringLiteral("[Hero choice] ") + executionId);
  };
  // The download commands hold the notifier itself and not this object, so they keep working after
  // the screen has gone; without a notifier they report false.
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = deps_.downloads.notifier;
  c.downloads.pauseDownload = [notifier](qint64 id) -> QCoro::Task<bool> {
    if (!notifier) co_return false;
    co_return co_await notifier->commands().pauseDownload(id);
  };
  c.downloads.resumeDownload = [notifier](qint64 id) -> QCoro::Task<bool> {
    if (!notifier) co_return false;
    co_return co_await notifier->retries().resumeDownload(id);
  };
  c.downloads.cancelDownload = [notifier](qint64 id) -> QCoro::Task<bool> {
    if (!notifier) co_return false;
    co_return co_await notifier->commands().cancelDownload(id);
  };
  c.downloads.maxMaterializedInFlight = [max = deps_.preparation.maxConcurrentDownloads] {
    // The cap applies before the two extra slots are added: no setting gives 3 + 2 = 5, a setting
    // of 8 gives 10, and a setting of 20 gives 10 + 2 = 12.
    return std::min(max ? max() : 3, 10) + 2;
  };
  c.steps.prepareOrganization = [self](executions::PlaylistExecutionSession session) -> QCoro::Task<bool> {
    if (!self) co_return false;
    co_return co_await self->prepareOrganization(std::move(session));
  };
  c.steps.thumbnailOrigin = deps_.preparation.thumbnailOrigin;
  coordinator_ = std::make_unique<executions::PlaylistExecutionCoordinator>(std::move(c));

  // The queue's step uses this bare pointer, and does so only after checking that the owner still
  // exists.
  executions::PlaylistExecutionCoordinator* coordinator = coordinator_.get();
  const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  queue_ = new executions::SourcePreparationCoordinator(
      [](const QString& label, const QString& error) {
        core::appLogger.warning(QStringLiteral("[Source preparation] ") + label + QStringLiteral(" failed: ") + error);
      },
      deps_.preparation.permits,
      [self, coordinator](QString executionId) -> QCoro::Task<executions::SourcePreparationStepOutcome> {
        if (!self) co_return executions::SourcePreparationStepOutcome::drained;
        core::Result<executions::SourcePreparationStepOutcome> outcome = co_await coordinator->prepareOne(executionId);
        // The run's end, or a step that failed: what the run reserved in the vault and started
        // nothing with goes back.
        if (self && (outcome.isFailure() || outcome.dataOrThrow() == executions::SourcePreparationStepOutcome::drained)) {
          co_await self->releaseVaultOutputs(executionId);
        }
        if (outcome.isFailure()) {
          core::appLogger.warning(QStringLiteral("[Source preparation] ") + executionId + QStringLiteral(" failed: ") +
                                  outcome.exceptionOrNull()->toString());
          // A failed step is logged and reported as blocked, so the error does not travel into the
          // queue.
          co_return executions::SourcePreparationStepOutcome::blocked;
        }
        co_return outcome.dataOrThrow();
      },
      [repository]() -> QCoro::Task<QStringList> {
        QStringList ids;
        if (!repository) co_return ids;
        const auto sessions = co_await repository->getRecoverableSessions();
        if (sessions.isFailure()) co_return ids;
        for (const executions::PlaylistExecutionSession& session : sessions.dataOrThrow()) ids.append(session.id);
        co_return ids;
      },
      deps_.preparation.gate.data(), this);
}

PlaylistExecutions::~PlaylistExecutions() { dispose(); }

// May be called early and again from the destructor; the flag makes the second call do nothing.
// Coroutines that resume later read the same flag to stop.
void PlaylistExecutions::dispose() {
  if (disposed_) return;
  disposed_ = true;
  heroes_->dispose();
  if (queue_) queue_->dispose();
  const std::shared_ptr<intake::DownloadStarts> starts = deps_.downloads.road ? deps_.downloads.road->plans.starts : nullptr;
  QStringList unused;
  // Emptying each list while collecting it matters because a suspended coroutine may still hold
  // the same record; it then finds no reservation that is about to be given back.
  for (const std::shared_ptr<VaultOutputs>& outputs : std::as_const(vaultOutputs_)) unused.append(std::exchange(outputs->unused, {}));
  vaultOutputs_.clear();
  if (!unused.isEmpty()) {
    // The release is detached because a destructor cannot wait for it. It is handed the starts
    // object and the ids, so it needs nothing from this object.
    core::runDetached(intake::releaseVaultBatchOutputs(starts, unused),
                      QStringLiteral("[Playlist execution] Giving back unused vault outputs"));
  }
}

// Returns the run's shared vault record. The first call counts the outputs still to start and asks
// the vault once for all of them; later calls get the stored record. A null result means there is
// no vault to reserve in, or the owner went away during the request.
QCoro::Task<std::shared_ptr<PlaylistExecutions::VaultOutputs>> PlaylistExecutions::vaultOutputsOfRun(
    executions::PlaylistExecutionSession session, QString currentVideoId) {
  if (const auto found = vaultOutputs_.constFind(session.id); found != vaultOutputs_.constEnd()) co_return *found;
  const std::shared_ptr<LinkListBatchDependencies> road = deps_.downloads.road;
  const std::shared_ptr<intake::DownloadStarts> starts = road ? road->plans.starts : nullptr;
  const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  if (!starts || !starts->vault() || !repository) co_return std::shared_ptr<VaultOutputs>();
  QPointer<PlaylistExecutions> self(this);
  // Kept from here on: the run's later items find it, whatever the answer.
  auto outputs = std::make_shared<VaultOutputs>();
  vaultOutputs_.insert(session.id, outputs);
  const executions::PlaylistExecutionPresetResolver resolver;
  constexpr int kPage = 500;
  int count = 0;
  // Reads until a page comes back short. With 1200 items the offsets are 0, 500 and 1000, and the
  // last page of 200 ends the loop; with exactly 1000 items a third, empty page ends it.
  for (int offset = 0;; offset += kPage) {
    const auto page = co_await repository->getItemsPage(session.id, kPage, offset);
    if (page.isFailure()) {
      // Uncounted, each start into the vault reserves its own output.
      core::appLogger.warning(QStringLiteral("[Playlist execution] The items could not be read for the vault of ") +
                              session.id + QStringLiteral(": ") + page.exceptionOrNull()->toString());
      co_return outputs;
    }
    const QList<executions::PlaylistExecutionItem>& items = page.dataOrThrow();
    for (const executions::PlaylistExecutionItem& listed : items) {
      if (!plexStillToStart(listed, currentVideoId)) continue;
      // An item whose preset cannot be resolved is not counted, as it will fail before it can
      // start.
      const core::Result<settings::FormatPresetExtended> preset = resolver.resolve(listed, session);
      if (preset.isSuccess() && plexPresetSavesIntoVault(preset.dataOrThrow())) ++count;
    }
    if (items.size() < kPage) break;
  }
  // With nothing bound for the vault the user is never asked to open it.
  if (count == 0) co_return outputs;
  const intake::VaultBatchReservation reserved = co_await intake::reserveVaultOutputs(starts, count, session.id);
  // Reservations that arrive after the owner has gone have no one to use them, and dispose could
  // not have seen them, so they are returned here.
  if (!self || disposed_) {
    co_await intake::releaseVaultBatchOutputs(starts, reserved.reservationIds);
    co_return std::shared_ptr<VaultOutputs>();
  }
  // releaseVaultOutputs takes the record out of the map, so a missing or different entry shows
  // that the run was dropped during the request.
  if (vaultOutputs_.value(session.id) != outputs) {
    // The run was cancelled or removed while the vault was asked: it starts nothing more.
    co_await intake::releaseVaultBatchOutputs(starts, reserved.reservationIds);
    // The caller still holds this record, and notOpened makes materializeItem cancel the item.
    outputs->outcome = intake::VaultBatchReservation::Outcome::notOpened;
    co_return outputs;
  }
  outputs->outcome = reserved.outcome;
  outputs->refusalCode = reserved.refusalCode;
  outputs->unused = reserved.reservationIds;
  co_return outputs;
}

// Safe to call for a run without a record. Taking the entry out first is also the signal to a
// vaultOutputsOfRun call still waiting on the vault that its run has ended.
QCoro::Task<void> PlaylistExecutions::releaseVaultOutputs(QString executionId) {
  const std::shared_ptr<VaultOutputs> outputs = vaultOutputs_.take(executionId);
  if (!outputs || outputs->unused.isEmpty()) co_return;
  const std::shared_ptr<intake::DownloadStarts> starts = deps_.downloads.road ? deps_.downloads.road->plans.starts : nullptr;
  // The list is emptied before the wait begins, so no other holder of the record can hand out or
  // release the same ids.
  co_await intake::releaseVaultBatchOutputs(starts, std::exchange(outputs->unused, {}));
}

QCoro::Task<void> PlaylistExecutions::chooseHeroDownloadOptions(QString executionId) {
  return heroes_->choose(std::move(executionId));
}

PlaylistHeroChoices::PlaylistHeroChoices(std::shared_ptr<executions::PlaylistExecutionRepository> repository,
                                         ShowSheet showSheet, std::function<void(const QString& executionId)> wake,
                                         QObject* parent)
    : QObject(parent), repository_(std::move(repository)), showSheet_(std::move(showSheet)), wake_(std::move(wake)) {}

// Also drops answers not used yet; a handle call still waiting sees the flag and stops before it
// stores a new one.
void PlaylistHeroChoices::dispose() {
  disposed_ = true;
  choices_.clear();
}

// Empty both when nothing is parked for the run and when the user has not answered yet.
std::optional<intake::BatchDownloadPlan> PlaylistHeroChoices::answeredPlan(const QString& executionId) const {
  const auto found = choices_.constFind(executionId);
  return found != choices_.constEnd() ? found->plan : std::nullopt;
}

// Parks an analysis with no plan, which marks it unanswered. An earlier entry for the run is
// replaced, along with any answer it held.
void PlaylistHeroChoices::waitForChoice(const QString& executionId, downloads::VideoInfo info,
                                        settings::FormatPresetExtended preset) {
  choices_.insert(executionId, Choice{std::move(info), std::nullopt, std::move(preset)});
}

// Shows choices one at a time in the order they were asked for. Each caller draws a ticket and
// sleeps until it is served: when ticket 4 finishes, the holders of 5 and 6 both wake, 5 goes on
// and 6 sleeps again.
QCoro::Task<void> PlaylistHeroChoices::choose(QString executionId) {
  // A second request for a run that is already waiting or being shown is dropped, so its sheet
  // does not appear twice.
  if (inFlight_.contains(executionId)) co_return;
  inFlight_.insert(executionId);
  QPointer<PlaylistHeroChoices> self(this);
  const qint64 ticket = ticketNext_++;
  while (self && ticketServing_ != ticket) co_await qCoro(this, &PlaylistHeroChoices::turn);
  if (!self) co_return;
  // The error is held back until the turn has been passed on; throwing straight away would leave
  // every later ticket waiting.
  core::ExceptionPtr failure;
  try {
    co_await handle(executionId);
  } catch (...) {
    failure = core::exceptionFromCurrent();
  }
  if (self) {
    inFlight_.remove(executionId);
    // The counter has to move before the signal, because the woken waiters compare their ticket
    // with it.
    ++ticketServing_;
    Q_EMIT turn();
  }
  if (failure) core::raise(failure);
}

// Checks that the run still wants an answer, shows the sheet, stores the plan and wakes the run.
// Each wait is followed by a fresh check that this object still exists.
QCoro::Task<void> PlaylistHeroChoices::handle(QString executionId) {
  QPointer<PlaylistHeroChoices> self(this);
  const std::shared_ptr<executions::PlaylistExecutionRepository> repository = repository_;
  if (disposed_ || !repository) co_return;
  const auto goneOrTerminal = [](const std::optional<executions::PlaylistExecutionSession>& session) {
    return !session || executions::isTerminal(session->state);
  };
  const auto loaded = co_await repository->getSession(executionId);
  if (!self || disposed_ || loaded.isFailure()) co_return;
  const std::optional<executions::PlaylistExecutionSession> session = loaded.dataOrThrow();
  if (goneOrTerminal(session)) {
    // An ended run can no longer use its parked analysis or answer.
    choices_.remove(executionId);
    co_return;
  }
  // A run that is paused or has moved on gets no sheet, but keeps its parked choice for later.
  if (session->state != executions::PlaylistExecutionState::awaitingChoice ||
      session->controlIntent != executions::PlaylistExecutionControlIntent::run) {
    co_return;
  }
  const auto found = choices_.constFind(executionId);
  if (found == choices_.constEnd()) {
    // After a restart nothing is kept: the item is planned again and asks again on no match.
    const auto resumed = co_await repository->resumeAwaitingChoice(executionId);
    // Waking depends on the repository confirming that the run left the waiting state; otherwise
    // there is nothing to prepare.
    if (self && resumed.isSuccess() && resumed.dataOrThrow()) wake_(executionId);
    co_return;
  }
  if (!showSheet_) co_return;
  // Copied because the map may change while the sheet is open, which would leave the iterator
  // dangling.
  const Choice waiting = *found;
  const std::optional<downloads::DownloadConfig> chosen =
      co_await showSheet_(waiting.info, session->sourceUrl, waiting.preset);
  // A dismissed sheet or one without a selected quality changes nothing: the run stays waiting and
  // the analysis stays parked, so the question can be asked again.
  if (!self || disposed_ || !chosen || chosen->selectedQualities.isEmpty()) co_return;
  // The answer must be stored before the run resumes, since materializeItem looks it up as soon as
  // it handles the item again.
  choices_.insert(executionId, Choice{waiting.info, intake::BatchDownloadPlan::ofConfig(*chosen), waiting.preset});
  const auto resumed = co_await repository->resumeAwaitingChoice(executionId);
  if (!self) co_return;
  if (resumed.isSuccess() && resumed.dataOrThrow()) {
    wake_(executionId);
    co_return;
  }
  // The run was not resumed. If it has ended meanwhile the answer is dropped; otherwise it is kept
  // for a later attempt.
  const auto after = co_await repository->getSession(executionId);
  if (self && after.isSuccess() && goneOrTerminal(after.dataOrThrow())) choices_.remove(executionId);
}

// Queues one run and returns once the whole queue is idle, which can include work of other runs.
// Notifications are published after that.
QCoro::Task<void> PlaylistExecutions::runPlaylistExecution(QString executionId) {
  // The stores outlive a screen that goes while this runs.
  [[maybe_unused]] const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  [[maybe_unused]] const std::shared_ptr<executions::SourceExecutionRepository> sources = deps_.sources;
  QPointer<PlaylistExecutions> self(this);
  if (disposed_) co_return;
  core::ProcessAdmissionLeasePtr lease;
  if (deps_.preparation.gate) {
    lease = deps_.preparation.gate->tryAcquireWork();
    // A refused lease means new work is blocked, so the run is not queued by this call.
    if (!lease) co_return;
  }
  // The lease goes with this frame, also when a step fails.
  queue_->notify(executionId);
  co_await queue_->whenIdle();
  if (!self || disposed_) co_return;
  if (deps_.screen.publishNotifications) co_await deps_.screen.publishNotifications();
}

QCoro::Task<void> PlaylistExecutions::resumePlaylistExecutions() {
  // The stores outlive a screen that goes while this runs.
  [[maybe_unused]] const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  [[maybe_unused]] const std::shared_ptr<executions::SourceExecutionRepository> sources = deps_.sources;
  QPointer<PlaylistExecutions> self(this);
  if (disposed_) co_return;
  const auto recovered = co_await repository->recoverInterruptedPreparation();
  // A failed recovery is only logged; the queue below still picks up the runs it can find.
  if (recovered.isFailure()) {
    core::appLogger.warning(QStringLiteral("[Playlist execution] Recovery failed: ") +
                            recovered.exceptionOrNull()->toString());
  }
  if (!self || disposed_) co_return;
  co_await queue_->recover();
}

// Turns one playlist item into started downloads and reports how that ended. The order is
// organization, live resume, vault, cookies, analysis, a fresh look at the session, plan, start,
// then filing. After a wait, a vanished owner means cancelled up to the start; once downloads
// exist the remaining steps use only what is held locally.
QCoro::Task<core::Result<PlaylistMaterializationResult>> PlaylistExecutions::materializeItem(
    executions::PlaylistExecutionSession session, executions::PlaylistExecutionItem item,
    downloads::VideoPreview preview) {
  // The stores outlive a screen that goes while this runs.
  [[maybe_unused]] const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  [[maybe_unused]] const std::shared_ptr<executions::SourceExecutionRepository> sources = deps_.sources;
  QPointer<PlaylistExecutions> self(this);
  using R = core::Result<PlaylistMaterializationResult>;
  // Downloads may exist by the time the screen goes; what follows them is held here.
  const std::function<QString()> libraryRootOf = deps_.library.root;
  library::LibraryRepository* const library = libraryRepo();
  const auto addToPlaylist = deps_.playerPlaylists.addDownloadsToUserPlaylist;
  core::Result<executions::PlaylistExecutionSession> organized = co_await ensureOrganization(session);
  if (!self) co_return plexOk(plexResult(PlaylistMaterializationOutcome::cancelled));
  if (organized.isFailure()) co_return R::failure(organized.exceptionOrNull());
  const executions::PlaylistExecutionSession organizedSession = organized.dataOrThrow();

  // A live item that already has a download is resumed rather than analysed anew. If resuming
  // fails it is put back to wait for the stream, and only when that fails too does the item fail.
  if (item.downloadId && item.liveStatus == QLatin1String("is_live")) {
    const bool resumed = deps_.downloads.resumeDeferredLiveDownload &&
                         co_await deps_.downloads.resumeDeferredLiveDownload(*item.downloadId);
    if (resumed) {
      PlaylistMaterializationResult queued = plexResult(PlaylistMaterializationOutcome::queued);
      queued.downloadId = item.downloadId;
      co_return plexOk(queued);
    }
    const auto requeued =
        co_await sources->requeueLiveStartupDeferred(*item.downloadId, QDateTime::currentDateTime());
    if (requeued.isSuccess() && requeued.dataOrThrow()) {
      co_return plexOk(plexResult(PlaylistMaterializationOutcome::deferred));
    }
    co_return plexOk(plexResult(PlaylistMaterializationOutcome::failed, QStringLiteral("live_download_resume_failed")));
  }

  // A post may yield several files: its outputs come from the catalog, not from an analysis.
  if (organizedSession.sourcePlatform == QLatin1String("tiktok") || item.sourcePlatform == QLatin1String("tiktok")) {
    co_return co_await materializeTikTokItem(organizedSession, std::move(item), std::move(preview));
  }

  const std::shared_ptr<LinkListBatchDependencies> road = deps_.downloads.road;
  if (!road) co_return plexOk(plexResult(PlaylistMaterializationOutcome::failed, QStringLiteral("download_start_failed")));
  // Into the vault, the run opens it once, before its first start; a user who does not open it
  // starts nothing of the run.
  const std::shared_ptr<VaultOutputs> vaultRun = co_await vaultOutputsOfRun(organizedSession, item.videoId);
  if (!self) co_return plexOk(plexResult(PlaylistMaterializationOutcome::cancelled));
  // Only an unopened vault ends the item here. A refusal is checked later, once the plan shows
  // whether this item goes into the vault at all.
  if (vaultRun && vaultRun->outcome == intake::VaultBatchReservation::Outcome::notOpened) {
    co_return plexOk(plexResult(PlaylistMaterializationOutcome::cancelled));
  }
  const settings::SettingsState settingsNow = road->settings ? road->settings() : settings::SettingsState{};
  // One snapshot serves both the analysis and the start, so a proxy rotation in between does not
  // send them over different routes.
  const core::ProxyRouteSnapshot proxyRoute = core::captureProxyRoute(road->analysis.proxyResolver);

  const std::optional<QString> articleUrl =
      structuredArticleSourcePageUrl(item.canonicalMediaId, item.canonicalUrl, item.rawUrl, item.sourcePlatform);
  const QString extractionLink = articleUrl.value_or(item.canonicalUrl);

  std::optional<QString> cookies;
  if (road->analysis.cookiesFileForUrl) {
    try {
      cookies = co_await road->analysis.cookiesFileForUrl(extractionLink);
    } catch (...) {
      // Cookies are optional: if they cannot be obtained, the analysis goes ahead without them.
      cookies.reset();
    }
  }
  if (!self) co_return plexOk(plexResult(PlaylistMaterializationOutcome::cancelled));
  const bool mayExtract = co_await intake::awaitExtractionBreaker(
      road->analysis.breaker, extractionLink, [] { return true; }, self.data());
  if (!mayExtract || !self) {
    // The cookies file was handed out before this wait, so leaving early has to give it back.
    if (cookies && road->analysis.releaseCookiesFile) road->analysis.releaseCookiesFile(*cookies);
    co_return plexOk(plexResult(PlaylistMaterializationOutcome::cancelled));
  }
  downloads::ExtractVideoInfoOptions options;
  options.engine = settingsNow.downloadEngine;
  options.proxyUrl = proxyRoute.proxyUrl;
  // The entry's own title and thumbnail come first, with the preview's as fallback.
  options.sourcePageTitle = item.title ? item.title : preview.title;
  options.sourcePageThumbnail = item.thumbnail ? item.thumbnail : preview.thumbnailUrl;
  // When the article page is analysed in place of the media address, this names the media that was
  // selected from it.
  if (articleUrl) options.preferredResolvedMediaUrl = item.canonicalUrl;
  core::Result<downloads::VideoInfo> analysis =
      road->analysis.analyse ? co_await road->analysis.analyse(extractionLink, cookies, options)
                             : core::Result<downloads::VideoInfo>::failure(
                                   std::make_shared<core::PlainException>(QStringLiteral("no analysis")));
  if (cookies && road->analysis.releaseCookiesFile) road->analysis.releaseCookiesFile(*cookies);
  if (!self) co_return plexOk(plexResult(PlaylistMaterializationOutcome::cancelled));
  if (analysis.isFailure()) {
    // An analysis that fails concerns this item alone, so it becomes a failed outcome and not a
    // failure Result.
    co_return plexOk(
        plexResult(PlaylistMaterializationOutcome::failed, core::readableMessage(analysis.exceptionOrNull())));
  }
  const downloads::VideoInfo info =
      videoInfoWithSelectedEntryMetadata(analysis.dataOrThrow(), item.author, item.canonicalUrl, item.sourcePlatform,
                                         item.thumbnail, item.title);

  // Analysis can take long enough for the user to pause, cancel or remove the run, so the stored
  // session is read again before anything is started.
  const auto current = co_await repository->getSession(session.id);
  if (current.isFailure()) co_return R::failure(current.exceptionOrNull());
  if (!current.dataOrThrow() || executions::isTerminal(current.dataOrThrow()->state)) {
    co_return plexOk(plexResult(PlaylistMaterializationOutcome::cancelled));
  }
  if (current.dataOrThrow()->controlIntent == executions::PlaylistExecutionControlIntent::pause) {
    co_return plexOk(plexResult(PlaylistMaterializationOutcome::paused));
  }
  // Stored under the link that was analysed: the article page if there is one, else the canonical
  // address.
  if (road->analysis.rememberAnalysis) road->analysis.rememberAnalysis(articleUrl.value_or(item.canonicalUrl), info);

  const core::Result<settings::FormatPresetExtended> preset =
      executions::PlaylistExecutionPresetResolver().resolve(item, organizedSession);
  if (preset.isFailure()) co_return R::failure(preset.exceptionOrNull());
  // A hero request the user already answered takes that answer instead of the preset's match.
  const bool hero = isHeroExecutionId(session.id);
  const std::optional<intake::BatchDownloadPlan> answered = hero ? heroes_->answeredPlan(session.id) : std::nullopt;
  intake::BatchDownloadPlan plan =
      answered ? *answered : intake::planPlaylistPresetDownload([self] { return !self.isNull(); }, preset.dataOrThrow(), info);
  // Only these requests ask the user; for any other run a plan without a match falls through to
  // the failed outcome below.
  if (hero && plan.outcome == intake::BatchDownloadPlanOutcome::noMatch) {
    // Parked before the outcome is returned, because the chooser that follows looks for this entry
    // and would otherwise only send the run round again.
    heroes_->waitForChoice(session.id, info, preset.dataOrThrow());
    co_return plexOk(plexResult(PlaylistMaterializationOutcome::awaitingChoice));
  }
  // Brands that do not file through the library still download into the execution's own folder.
  if (organizedSession.createFolder && organizedSession.resolvedCollectionPath &&
      !organizedSession.resolvedCollectionPath->trimmed().isEmpty()) {
    plan = plan.freezeDestination(*organizedSession.resolvedCollectionPath);
  }
  // These checks come before reservations are taken, so an item that starts nothing uses none of
  // the run's vault outputs.
  if (plan.outcome == intake::BatchDownloadPlanOutcome::cancelled) {
    co_return plexOk(plexResult(PlaylistMaterializationOutcome::cancelled));
  }
  if (plan.outcome == intake::BatchDownloadPlanOutcome::skipped) {
    co_return plexOk(plexResult(PlaylistMaterializationOutcome::skipped));
  }
  if (plan.outcome != intake::BatchDownloadPlanOutcome::ready) {
    co_return plexOk(
        plexResult(PlaylistMaterializationOutcome::failed, QStringLiteral("playlist_preset_has_no_matching_format")));
  }

  if (plan.targetsVault() && vaultRun) {
    // A refusal fails only items bound for the vault; items saved elsewhere go on.
    if (vaultRun->outcome == intake::VaultBatchReservation::Outcome::refused) {
      co_return plexOk(plexResult(PlaylistMaterializationOutcome::failed,
                                  l10n::AppLocalizations::vaultActionFailed(vaultRun->refusalCode)));
    }
    // The run's reservations, one per output; an output beyond them reserves its own.
    while (plan.vaultReservationIds.size() < plan.outputCount() && !vaultRun->unused.isEmpty()) {
      // Moves ids from the run to this plan, so no other item can take them. A plan with 3 outputs
      // and no reservations, while 2 are left in the run, takes both and the third output reserves
      // its own.
      plan.vaultReservationIds.append(vaultRun->unused.takeFirst());
    }
  }

  const QString groupId = organizedSession.downloadGroupId();
  const QString targetLink = info.downloadTargetUrl();
  library::LibraryOrganizationScope::Fields fields;
  fields.collectionId = organizedSession.resolvedCollectionId;
  // A run with its own folder gets its destination from the collection instead, so the plain path
  // is passed on only without one.
  if (!organizedSession.createFolder) fields.destinationPath = organizedSession.destinationPath;
  fields.userPlaylistId = organizedSession.resolvedPlayerPlaylistId;
  auto organization = std::make_shared<library::LibraryOrganizationScope>(std::move(fields));
  // The row is created under the analysed link, which differs from the target when the analysis
  // resolved a direct media address (a page's media item, a post served as a file).
  const QStringList stamped = targetLink == info.url ? QStringList{targetLink} : QStringList{targetLink, info.url};
  // The context must be in place before the start, so that rows created under either address can
  // be tied to this run's group and to the item's position.
  if (road->holder) {
    road->holder->stampBatch(stamped, groupId, {{targetLink, item.position}, {info.url, item.position}},
                             organizedSession.title);
  }
  // Catching here turns a thrown error into a Result, so the stamped context below is cleared on
  // that path as well.
  const core::Result<intake::BatchDownloadDecision> started = co_await core::runCatching([&]() {
    return intake::executeBatchDownloadPlan(
        road->plans.starts, info, plan, [self] { return !self.isNull(); }, proxyRoute, settingsNow, self.data(),
        organization);
  });
  if (road->holder) road->holder->clearForUrls(stamped, groupId);
  if (started.isFailure()) co_return R::failure(started.exceptionOrNull());
  const intake::BatchDownloadDecision& decision = started.dataOrThrow();
  const QList<qint64> linked = decision.linkedDownloadIds();
  // A start that reports something other than started but still has linked downloads counts as a
  // success, since those rows exist and the run must follow them.
  if (decision.outcome != intake::BatchDownloadOutcome::started && linked.isEmpty()) {
    if (decision.outcome == intake::BatchDownloadOutcome::skipped) {
      co_return plexOk(plexResult(PlaylistMaterializationOutcome::skipped));
    }
    if (decision.outcome == intake::BatchDownloadOutcome::cancelled) {
      co_return plexOk(plexResult(PlaylistMaterializationOutcome::cancelled));
    }
    co_return plexOk(plexResult(PlaylistMaterializationOutcome::failed,
                                decision.message.value_or(QStringLiteral("download_start_failed"))));
  }
  // Without a row there is nothing for the run to track, so a start that reports success is still
  // recorded as failed.
  if (linked.isEmpty()) {
    co_return plexOk(
        plexResult(PlaylistMaterializationOutcome::failed, QStringLiteral("download_row_not_found_after_start")));
  }
  if (organizedSession.createFolder && organizedSession.resolvedCollectionId && library && libraryRootOf) {
    // The download is filed already; this only ends the collection's provisional status.
    const auto settled =
        co_await library->discardProvisionalCollection(*organizedSession.resolvedCollectionId, libraryRootOf());
    // The result is dropped on purpose: the downloads already exist, and the item stays queued
    // whatever the collection's status.
    static_cast<void>(settled);
  }
  if (organizedSession.resolvedPlayerPlaylistId && addToPlaylist) {
    // Filing through the library adds them already; repeats are not added twice.
    const auto added = co_await addToPlaylist(linked, *organizedSession.resolvedPlayerPlaylistId);
    // A playlist that cannot be updated is logged and does not fail an item whose downloads are
    // already under way.
    if (added.isFailure()) {
      core::appLogger.warning(QStringLiteral("[Playlist execution] Player playlist not updated for ") + session.id +
                              QStringLiteral(": ") + added.exceptionOrNull()->toString());
    }
  }
  PlaylistMaterializationResult queued = plexResult(PlaylistMaterializationOutcome::queued);
  // All linked ids are passed on, since one item can produce several downloads.
  queued.downloadIds = linked;
  co_return plexOk(queued);
}

}  // namespace app::home
