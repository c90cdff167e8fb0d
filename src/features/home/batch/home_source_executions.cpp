/*
 * Carries a batch draft or a picked source selection through to durable executions: confirm the
 * library root if needed, settle the destination, build the acceptances, commit them through a
 * command service, then report on the screen. Both flows suspend along the way, so they check
 * again that the screen is mounted before using it for the outcome. The dependencies sit in one
 * shared immutable struct, which coroutines and callbacks hold on to. Once the commit succeeds the
 * answer is true, even if the screen has gone by then.
 */
#include "features/home/batch/home_source_executions.h"

#include "core/errors/text_form.h"
#include "core/logging/app_logger.h"
#include "core/process/process_work_admission_gate.h"
#include "core/utils/detached_task.h"
#include "features/executions/public/data/source_execution_repository.h"
#include "features/executions/public/domain/source_execution_destination_preflight.h"
#include "features/home/batch/batch_acceptance_planner.h"
#include "features/home/batch/batch_draft_session_controller.h"
#include "features/home/batch/hero_requests.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>

#include <QtCore/QUuid>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace app::home {

namespace {

using Deps = HomeSourceExecutionDependencies;
using Texts = l10n::AppLocalizations;

// A missing callback means mounted, so a caller that supplies none is not refused.
bool isMounted(const Deps& deps) { return !deps.screen.mounted || deps.screen.mounted(); }

QString freshId(const Deps& deps) {
  return deps.commands.newId ? deps.commands.newId() : QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool presetNeedsRoot(const Deps& deps) {
  return deps.destination.presetNeedsLibraryRoot && deps.destination.presetNeedsLibraryRoot();
}

void toastError(const Deps& deps, const QString& message) {
  if (deps.screen.showError) deps.screen.showError(message);
}

QString errorText(const core::ExceptionPtr& error) { return error ? error->toString() : QStringLiteral("null"); }

// The library destination: the download collection's folder under the root, else the root.
QCoro::Task<core::Result<QString>> libraryDestination(std::shared_ptr<const Deps> deps) {
  using R = core::Result<QString>;
  // A failed folder lookup ends here instead of falling back to the root, so downloads don't land
  // in another place unnoticed. Only an absent or blank folder falls back, and then a blank root
  // is a failure too.
  const QString root = deps->destination.libraryRoot ? deps->destination.libraryRoot() : QString();
  if (deps->destination.downloadCollectionFolder) {
    const core::Result<std::optional<QString>> folder = co_await deps->destination.downloadCollectionFolder();
    if (folder.isFailure()) co_return R::failure(folder.exceptionOrNull());
    if (folder.dataOrThrow() && !folder.dataOrThrow()->trimmed().isEmpty()) co_return R::success(*folder.dataOrThrow());
  }
  if (root.trimmed().isEmpty()) {
    co_return R::failure(core::AppException::storage(QStringLiteral("No library folder is set")));
  }
  co_return R::success(root);
}

// The live-watch prompt when launch at login is off, else `success`.
void announce(const Deps& deps, bool watchesLive, bool launchDisabled, const QString& success) {
  // The prompt replaces the success message; the two are not shown together.
  if (watchesLive && launchDisabled) {
    if (deps.screen.showPrompt) {
      // The action is an empty function when openStartupSettings is unset, so showPrompt has to
      // test it before calling it.
      deps.screen.showPrompt(
          Texts::liveWatchNeedsRunning(deps.liveWatch.appName ? deps.liveWatch.appName() : QString()),
          Texts::liveWatchOpenSettings(),
          deps.liveWatch.openStartupSettings ? deps.liveWatch.openStartupSettings : std::function<void()>());
    }
    return;
  }
  if (deps.screen.showSuccess) deps.screen.showSuccess(success);
}

bool watchesLive(const executions::SourceExecutionAcceptance& acceptance) {
  return acceptance.requestedAction == executions::SourceExecutionRequestedAction::watchLive;
}

}  // namespace

HomeSourceExecutions::HomeSourceExecutions(HomeSourceExecutionDependencies dependencies)
    : deps_(std::make_shared<const Deps>(std::move(dependencies))) {}

executions::SourceExecutionCommandService HomeSourceExecutions::sourceExecutionCommandService() const {
  // The callbacks capture this shared pointer and not the object, so the dependencies live as long
  // as the service does.
  const std::shared_ptr<const Deps> deps = deps_;
  executions::SourceExecutionCommandService::Dependencies command;
  command.repository = deps->commands.repository;
  command.onCommitted = [deps](QString executionId) {
    if (!deps->commands.runExecution) return;
    // Detached, so accepting does not wait for the download to run; the execution id in the label
    // ties a failed wake-up to its execution.
    core::runDetached(deps->commands.runExecution(executionId),
                      QStringLiteral("[Source execution] Post-commit wake failed for ") + executionId);
  };
  command.onDispatchFailed = [](QString executionId, core::ExceptionPtr error) {
    core::appLogger.error(QStringLiteral("[Source execution] Dispatch failed for ") + executionId + QStringLiteral(": ") +
                          errorText(error));
  };
  command.preflightDestinations =
      [deps](QList<executions::SourceExecutionAcceptance> acceptances) -> QCoro::Task<core::Result<void>> {
    // A local of the coroutine frame, so it stays alive until the awaited validation ends.
    executions::SourceExecutionDestinationPreflightService preflight(deps->commands.canWriteToDirectory);
    co_return co_await preflight.validate(std::move(acceptances));
  };
  command.workAdmissionGate = deps->commands.gate;
  return executions::SourceExecutionCommandService(std::move(command));
}

QCoro::Task<core::Result<QList<executions::SourceExecutionAcceptanceResult>>> HomeSourceExecutions::acceptDurableSourceBatch(
    executions::BatchAcceptancePlan plan) {
  // The service lives in this coroutine's frame. Returning its task directly, without co_await,
  // would destroy the service while the batch may still be running.
  executions::SourceExecutionCommandService service = sourceExecutionCommandService();
  co_return co_await service.acceptBatch(std::move(plan));
}

QCoro::Task<core::Result<executions::SourceExecutionAcceptanceResult>> HomeSourceExecutions::acceptDurableSourceExecution(
    executions::SourceExecutionAcceptance acceptance) {
  executions::SourceExecutionCommandService service = sourceExecutionCommandService();
  co_return co_await service.accept(std::move(acceptance));
}

QCoro::Task<MixedBatchAcceptanceResult> HomeSourceExecutions::acceptMixedBatchDraft(MixedBatchDownloadSubmission submission) {
  // These copies keep the dependencies and the controller alive across the suspensions below.
  // acceptDurableSourceBatch is still called on this object, so it must live until the task ends.
  const std::shared_ptr<const Deps> deps = deps_;
  const std::shared_ptr<BatchDraftSessionController> controller = submission.controller;
  const MixedBatchAcceptanceResult no{false};
  if (!isMounted(*deps) || !controller || !controller->isOpen()) co_return no;
  if (controller->snapshot().selectedItemCount == 0) co_return no;

  // One pass finds out whether the library root matters, so the user is asked at most once for the
  // whole batch. Entries that cannot start are left out and do not trigger the question.
  bool folderRequest = false;
  bool rootNeed = false;
  for (const BatchDraftEntry& entry : controller->draft()->entries()) {
    if (!BatchDraft::isStartable(entry)) continue;
    rootNeed = rootNeed || presetNeedsRoot(*deps);
    const auto* source = std::get_if<BatchSourceEntry>(&entry);
    if (source && source->resolution && source->resolution->organization.requestedCollectionName &&
        !source->resolution->organization.requestedCollectionName->trimmed().isEmpty()) {
      folderRequest = true;
    }
  }
  if (folderRequest || rootNeed) {
    // A missing callback counts as a refusal, unlike the missing mounted callback.
    const bool confirmed =
        deps->destination.ensureLibraryRootConfirmed && co_await deps->destination.ensureLibraryRootConfirmed();
    if (!confirmed) co_return no;
  }
  // The user may have left the screen or closed the draft while the confirmation was open.
  if (!isMounted(*deps) || !controller->isOpen()) co_return no;
  // A named collection belongs under the library root, which a custom folder bypasses, so the two
  // together are refused before anything is written.
  if (folderRequest && submission.hasCustomFolder) {
    toastError(*deps, Texts::mixedBatchLibraryFolderNeedsLibraryRoot());
    co_return no;
  }

  // A custom folder is used as given and the sources keep the paths they already hold. Otherwise
  // the library destination replaces destinationPath and is pushed into each resolved source with
  // a selection, because those paths were stored when the user picked and may differ from the
  // current one.
  QString destination = submission.destinationPath;
  if (!submission.hasCustomFolder) {
    const core::Result<QString> library = co_await libraryDestination(deps);
    std::optional<QString> failure;
    if (library.isFailure()) {
      failure = errorText(library.exceptionOrNull());
    } else {
      destination = library.dataOrThrow();
      // A copy: each update replaces an entry of the draft.
      const QList<BatchDraftEntry> entries = controller->draft()->entries();
      for (const BatchDraftEntry& entry : entries) {
        const auto* source = std::get_if<BatchSourceEntry>(&entry);
        if (!source || !source->resolution || source->resolution->selection.isEmpty()) continue;
        // Copying the whole request and changing only the path keeps the collection and playlist
        // names chosen earlier.
        executions::SourceExecutionOrganizationRequest organization = source->resolution->organization;
        organization.destinationPath = destination;
        const core::Result<void> updated = controller->updateSourceOrganization(source->id, organization);
        if (updated.isFailure()) {
          failure = errorText(updated.exceptionOrNull());
          break;
        }
      }
    }
    if (failure) {
      core::appLogger.warning(QStringLiteral("[Mixed batch] Destination refresh failed: ") + *failure);
      toastError(*deps, Texts::mixedBatchInvalidDestination());
      co_return no;
    }
  }

  // Ids are made up front, one pair per group. Direct entries and sources with a direct selection
  // share the manual key, so three direct links leave one pair, not three. The two tests are
  // independent: a source that passes both gets a pair under each key.
  BatchExecutionIdentities identities;
  for (const BatchDraftEntry& entry : controller->draft()->entries()) {
    const auto* source = std::get_if<BatchSourceEntry>(&entry);
    if (!source || source->directSelection()) {
      identities.insert(QString::fromLatin1(executions::kManualBatchGroupKey), {freshId(*deps), freshId(*deps)});
    }
    if (source && source->resolution && !source->resolution->selection.isEmpty()) {
      identities.insert(source->id, {freshId(*deps), freshId(*deps)});
    }
  }
  const core::Result<executions::BatchAcceptancePlan> plan =
      controller->buildAcceptancePlan(freshId(*deps), QString::fromStdString(submission.preset.toJson().dump()),
                                      {destination, std::nullopt, std::nullopt}, identities, Texts::homeBatchDownloadTitle());
  // Null means the plan was built. A planning failure skips the commit and joins a commit failure
  // in the single branch below.
  core::ExceptionPtr failure = plan.exceptionOrNull();
  if (!failure) {
    const auto accepted = co_await acceptDurableSourceBatch(plan.dataOrThrow());
    failure = accepted.exceptionOrNull();
  }
  // The failure is logged even without a screen. The draft is not closed here, so the user can try
  // again.
  if (failure) {
    core::appLogger.warning(QStringLiteral("[Mixed batch] Atomic acceptance failed: ") + errorText(failure));
    if (isMounted(*deps)) toastError(*deps, Texts::mixedBatchStartFailedDraftPreserved());
    co_return no;
  }
  const executions::BatchAcceptancePlan& accepted = plan.dataOrThrow();
  const bool live = std::any_of(accepted.acceptances.begin(), accepted.acceptances.end(), watchesLive);
  // The status is refreshed only when at least one acceptance watches live. Without the callback,
  // launch at login counts as on and the success message is shown.
  const bool launchDisabled =
      live && deps->liveWatch.refreshLaunchAtLoginDisabled && co_await deps->liveWatch.refreshLaunchAtLoginDisabled();
  // The batch is already committed, so the answer must be true; false would invite the caller to
  // submit the same items again.
  if (!isMounted(*deps)) co_return MixedBatchAcceptanceResult{true};
  if (deps->screen.clearUrlInput) deps->screen.clearUrlInput();
  announce(*deps, live, launchDisabled,
           Texts::mixedBatchAddedItemsInGroups(accepted.acceptances.size(), accepted.acceptedItemCount()));
  co_return MixedBatchAcceptanceResult{true};
}

QCoro::Task<bool> HomeSourceExecutions::acceptSourceBrowseExecution(SourceBrowseDownloadSubmission submission,
                                                                    bool clearInputOnAccept) {
  const std::shared_ptr<const Deps> deps = deps_;
  if (!isMounted(*deps) || submission.selection.isEmpty()) co_return false;
  // Read once, so the confirmation and the destination choice below act on the same answer even if
  // the setting changes in between.
  const bool needsRoot = presetNeedsRoot(*deps);
  if (submission.createFolder || needsRoot) {
    const bool confirmed =
        deps->destination.ensureLibraryRootConfirmed && co_await deps->destination.ensureLibraryRootConfirmed();
    if (!confirmed || !isMounted(*deps)) co_return false;
  }
  const browse::SourceExplicitSelection selection(submission.selection.entries());
  // Both conditions are needed for a "hero-" id: a playlist accepted with clearInputOnAccept false
  // still gets an ordinary one.
  const QString executionId = !clearInputOnAccept && submission.result.kind == browse::SourceKind::singleMedia
                                  ? newHeroExecutionId()
                                  : freshId(*deps);
  const QString saveLocation = submission.preset.saveLocation.value_or(QString()).trimmed();
  core::ExceptionPtr failure;
  // The preset's save location comes first, then the download path. The library overrides both
  // when a folder is created, but a brand that needs the root overrides only a blank save
  // location: "/v" with createFolder goes to the library, "/v" with needsRoot alone stays "/v".
  QString destination = saveLocation.isEmpty()
                            ? (deps->destination.downloadPath ? deps->destination.downloadPath() : QString())
                            : saveLocation;
  if (submission.createFolder || (saveLocation.isEmpty() && needsRoot)) {
    const core::Result<QString> library = co_await libraryDestination(deps);
    if (library.isFailure()) failure = library.exceptionOrNull();
    else destination = library.dataOrThrow();
  }
  std::optional<executions::SourceExecutionAcceptance> acceptance;
  if (!failure) {
    executions::SourceExecutionOrganizationRequest organization;
    organization.destinationPath = destination;
    const QString title = submission.result.title;
    if (submission.createFolder) {
      const QString name = submission.folderName.trimmed();
      // A blank name falls back to the source's title: "  " for a source titled "Trip" requests
      // "Trip".
      organization.requestedCollectionName = name.isEmpty() ? title : name;
    }
    // Asks the effective value, not the raw flag, which may be set for a feed that gets no
    // playlist.
    if (submission.effectiveCreatePlayerPlaylist()) {
      const QString name = submission.playerPlaylistName.trimmed();
      organization.requestedPlayerPlaylistName = name.isEmpty() ? title : name;
    }
    auto built = SourceExecutionAcceptanceFactory::build(submission.downloadOptionsText(), executionId, organization,
                                                         selection, submission.result, freshId(*deps));
    failure = built.exceptionOrNull();
    if (!failure) {
      acceptance = std::move(built).dataOrThrow();
      // Passed as a copy, because the acceptance is read again below to see whether it watches
      // live.
      const auto accepted = co_await acceptDurableSourceExecution(*acceptance);
      failure = accepted.exceptionOrNull();
    }
  }
  if (failure) {
    core::appLogger.warning(QStringLiteral("[Source picker] Acceptance failed: ") + errorText(failure));
    if (isMounted(*deps)) toastError(*deps, Texts::mixedBatchStartSelectedFailed());
    co_return false;
  }
  // Reaching this point means failure stayed null, which happens only after acceptance was filled,
  // so the dereference holds. Keep that link when adding a new way out above.
  const bool live = watchesLive(*acceptance);
  const bool launchDisabled =
      live && deps->liveWatch.refreshLaunchAtLoginDisabled && co_await deps->liveWatch.refreshLaunchAtLoginDisabled();
  if (isMounted(*deps)) {
    if (clearInputOnAccept && deps->screen.clearUrlInput) deps->screen.clearUrlInput();
    announce(*deps, live, launchDisabled, Texts::mixedBatchAddedToHistory(selection.entries().size()));
  }
  co_return true;
}

}  // namespace app::home
