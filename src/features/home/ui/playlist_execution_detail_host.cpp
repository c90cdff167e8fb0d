/*
 * Opens a playlist execution in the place that suits it and carries out the actions of its menu. A
 * waiting id or a menu action is first turned into a freshly read session; openExecution then
 * chooses between the options, the right panel and the dialog, while handleAction chooses the
 * operation. The dialog's callbacks keep only the execution's id, so an action that comes back
 * through runAction works on the stored record and not on the one shown at opening. The host is a
 * child of the screen and can go during an await, so the steps after one rely on weak pointers or
 * on locals of the coroutine.
 */
#include "features/home/ui/playlist_execution_detail_host.h"

#include "core/errors/app_exception.h"
#include "core/utils/detached_task.h"
#include "features/download_views/public/list/download_action_services.h"
#include "features/download_views/public/list/download_list_helpers.h"
#include "features/download_views/public/list/download_opening.h"
#include "features/download_views/public/list/execution_projection.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/playlist_library_providers.h"
#include "features/executions/public/data/pending_playlist_execution_open.h"
#include "features/executions/public/data/playlist_execution_providers.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "features/home/domain/home_execution_rules.h"
#include "features/home/road/playlist_executions.h"
#include "features/home/ui/file_manager_folder.h"
#include "features/home/ui/playlist_execution_actions_menu.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/app_state_view.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <QCoro/QCoroTask>

namespace app::home {

using executions::PlaylistExecutionAction;
using executions::PlaylistExecutionSession;
using l10n::AppLocalizations;

namespace {

constexpr auto kExecutionHostLogTag = "[Playlist execution]";

QString executionHostLogTag() { return QString::fromLatin1(kExecutionHostLogTag); }

}  // namespace

PlaylistExecutionDetailHost::PlaylistExecutionDetailHost(PlaylistExecutionDetailHostInputs inputs,
                                                         QPointer<PlaylistExecutions> executions, QWidget* screen)
    : QObject(screen), inputs_(std::move(inputs)), executions_(std::move(executions)), screen_(screen) {
  // Filled in once here so that openFolder() can call it without a test; an empty std::function
  // throws when called.
  if (!inputs_.openFolder) {
    inputs_.openFolder = [](QString folder) { return openFolderInFileManager(std::move(folder)); };
  }
  if (inputs_.pending) {
    // With `this` as context the connection ends with the host. Only later changes are heard: an
    // id that was already waiting needs a direct call of openPending().
    connect(inputs_.pending.data(), &executions::PendingPlaylistExecutionOpen::changed, this,
            [this] { openPending(); });
  }
}

void PlaylistExecutionDetailHost::clearListSelection() {
  if (inputs_.listSelection) inputs_.listSelection->set({});
}

// An empty list can mean that the services are missing as well as that no listed download belongs
// to the execution; callers treat both alike.
QList<downloads::DownloadEntity> PlaylistExecutionDetailHost::downloadsForExecution(
    const PlaylistExecutionSession& session) const {
  const std::shared_ptr<const download_views::DownloadActionServices>& actions = inputs_.services.actions;
  if (!actions || !actions->downloads) return {};
  return downloadsForPlaylistExecution(session, actions->downloads->state().downloads);
}

QList<downloads::DownloadEntity> PlaylistExecutionDetailHost::playableDownloadsForExecution(
    const PlaylistExecutionSession& session) const {
  const std::shared_ptr<const download_views::DownloadActionServices>& actions = inputs_.services.actions;
  if (!actions || !actions->downloads) return {};
  // The `home::` is needed: inside this class the bare name finds the member of the same name and
  // hides the free function.
  return home::playableDownloadsForExecution(session, actions->downloads->state().downloads);
}

// ---- opening ----

QCoro::Task<void> PlaylistExecutionDetailHost::openExecution(PlaylistExecutionSession session) {
  // Cleared ahead of the switch, so it also happens for the options and the right panel; open()
  // clears again because it can be called directly.
  clearListSelection();
  switch (download_views::sourceExecutionOpenTarget(session)) {
    case download_views::SourceExecutionOpenTarget::chooseOptions: {
      // The local weak pointer lives in the coroutine's frame, so it stays usable when the host
      // goes during the await.
      QPointer<PlaylistExecutions> executions = executions_;
      if (executions) co_await executions->chooseHeroDownloadOptions(session.id);
      co_return;
    }
    case download_views::SourceExecutionOpenTarget::rightPanel: showSingleExecutionPanel(session); co_return;
    case download_views::SourceExecutionOpenTarget::executionDialog: co_await open(session.id); co_return;
  }
}

void PlaylistExecutionDetailHost::showSingleExecutionPanel(const PlaylistExecutionSession& session) {
  const std::shared_ptr<const download_views::DownloadActionServices>& actions = inputs_.services.actions;
  if (!actions || !actions->shell.rightPanel) return;
  // Each operation is bound to the id and does nothing once the screen has gone; none asks first.
  const QString id = session.id;
  QPointer<QWidget> screen = screen_;
  QPointer<PlaylistExecutions> executions = executions_;
  // Tested when an operation is run and not when it is created, because the panel can keep the
  // operations longer than the screen lives.
  auto live = [screen, executions] { return screen && executions; };
  navigation::RightPanelExecutionActions operations;
  operations.retry = [live, executions, id]() -> QCoro::Task<void> {
    if (live()) co_await executions->retryPlaylistExecutionForCurrentState(id);
  };
  operations.cancel = [live, executions, id]() -> QCoro::Task<void> {
    if (live()) co_await executions->cancelPlaylistExecution(id);
  };
  operations.remove = [live, executions, id]() -> QCoro::Task<void> {
    // The false is what the menu's removeRecord passes too; only the confirmed deletion of files
    // passes true.
    if (live()) co_await executions->removePlaylistExecution(id, false);
  };
  operations.retryFailed = [live, executions, id]() -> QCoro::Task<void> {
    if (live()) co_await executions->retryPlaylistExecutionFailedItems(id);
  };
  // The panel gets a row made from the session at this moment, shared as const; the operations
  // carry the id and so don't depend on that copy.
  actions->shell.rightPanel->showExecutionDetail(
      std::make_shared<const navigation::PlaylistExecutionSession>(session.toRow()), std::move(operations));
}

QCoro::Task<void> PlaylistExecutionDetailHost::open(QString executionId) {
  // An id already in open_ ends the call here, so two quick opens of one execution give one
  // dialog, while different executions don't block each other.
  if (!screen_ || !inputs_.services.providers || open_.contains(executionId)) co_return;
  QPointer<PlaylistExecutionDetailHost> self(this);
  // Inserted before the first suspension; any later and a second call could slip in between the
  // test and the insertion.
  open_.insert(executionId);
  clearListSelection();
  QPointer<PlaylistExecutions> executions = executions_;
  PlaylistExecutionDetailCallbacks callbacks;
  // A menu action goes through the host, which reads the record again; the other three callbacks
  // need only the id and go straight to the executions object. The callbacks return void, so the
  // coroutines run detached under the log tag.
  callbacks.onAction = [self, executionId](PlaylistExecutionAction action) {
    if (self) core::runDetached(self->runAction(executionId, action), executionHostLogTag());
  };
  callbacks.onRetry = [executions, executionId] {
    if (executions)
      core::runDetached(executions->retryPlaylistExecutionForCurrentState(executionId), executionHostLogTag());
  };
  callbacks.onRetryItem = [executions, executionId](QString videoId) {
    if (executions)
      core::runDetached(executions->retryPlaylistExecutionItem(executionId, std::move(videoId)), executionHostLogTag());
  };
  callbacks.onChangeDestination = [executions, executionId] {
    if (executions)
      core::runDetached(executions->changePlaylistExecutionDestination(executionId), executionHostLogTag());
  };
  // Deletions inside the dialog refresh the history only when its controller already exists.
  PlaylistExecutionDetailServices services = inputs_.services;
  std::function<QCoro::Task<void>()> refresh = inputs_.deletionRefresh ? inputs_.deletionRefresh() : nullptr;
  if (services.actions) {
    // The shared services are const and used elsewhere, so the refresh is replaced in a copy;
    // other holders keep their own.
    auto scoped = std::make_shared<download_views::DownloadActionServices>(*services.actions);
    // The field is a function that returns a function. This one gives the answer obtained above
    // each time it is asked, which may be an empty function.
    scoped->lists.historyDeletionRefresh = [refresh]() -> std::function<QCoro::Task<void>()> { return refresh; };
    services.actions = std::move(scoped);
  }
  co_await showPlaylistExecutionDetail(screen_, executionId, std::move(callbacks), std::move(services));
  // The screen may have been destroyed with the dialog still showing, and the host with it; no
  // member may be touched before this test.
  if (!self) co_return;
  self->open_.remove(executionId);
  if (self->screen_) self->clearListSelection();
}

void PlaylistExecutionDetailHost::openPending() {
  // Tested before take(), so a waiting id isn't taken while there is no repository to look it up
  // in.
  if (!inputs_.pending || !inputs_.services.providers) return;
  const std::optional<QString> id = inputs_.pending->take();
  if (id && !id->isEmpty()) core::runDetached(openPendingExecution(*id), executionHostLogTag());
}

// The id is taken by value because the coroutine runs detached and openPending's own copy is gone
// after the first suspension.
QCoro::Task<void> PlaylistExecutionDetailHost::openPendingExecution(QString executionId) {
  if (!inputs_.services.providers) co_return;
  QPointer<PlaylistExecutionDetailHost> self(this);
  const core::Result<std::optional<PlaylistExecutionSession>> read =
      co_await inputs_.services.providers->executionRepository().getSession(executionId);
  // The failure test must come before dataOrThrow(). A failed read and a record that doesn't exist
  // both end quietly here.
  if (!self || !self->screen_ || read.isFailure() || !read.dataOrThrow()) co_return;
  co_await self->openExecution(*read.dataOrThrow());
}

// ---- actions ----

QCoro::Task<void> PlaylistExecutionDetailHost::runAction(QString executionId, PlaylistExecutionAction action) {
  if (!inputs_.services.providers) co_return;
  QPointer<PlaylistExecutionDetailHost> self(this);
  const core::Result<std::optional<PlaylistExecutionSession>> read =
      co_await inputs_.services.providers->executionRepository().getSession(executionId);
  // Unlike openPendingExecution this doesn't ask for the screen: pausing or cancelling needs none,
  // and the actions that show something test it themselves.
  if (!self || read.isFailure() || !read.dataOrThrow()) co_return;
  co_await self->handleAction(*read.dataOrThrow(), action);
}

QCoro::Task<void> PlaylistExecutionDetailHost::handleAction(PlaylistExecutionSession session,
                                                            PlaylistExecutionAction action) {
  QPointer<PlaylistExecutions> executions = executions_;
  // Stops every action, including play and copyUrl, which don't use the executions object
  // themselves.
  if (!executions) co_return;
  const QString id = session.id;
  switch (action) {
    case PlaylistExecutionAction::retryFailed:
      // The same call as the dialog's onRetry; the right panel's retryFailed calls
      // retryPlaylistExecutionFailedItems instead.
      co_await executions->retryPlaylistExecutionForCurrentState(id);
      co_return;
    case PlaylistExecutionAction::pause: co_await executions->pausePlaylistExecution(id); co_return;
    case PlaylistExecutionAction::resume: co_await executions->resumePlaylistExecution(id); co_return;
    case PlaylistExecutionAction::play: co_await play(std::move(session)); co_return;
    case PlaylistExecutionAction::openFolder: co_await openFolder(std::move(session)); co_return;
    case PlaylistExecutionAction::copyUrl: co_await copyLink(std::move(session)); co_return;
    case PlaylistExecutionAction::openInBrowser:
      if (inputs_.openBrowser) inputs_.openBrowser(session.sourceUrl);
      co_return;
    case PlaylistExecutionAction::cancel: co_await cancelWithConfirmation(std::move(session)); co_return;
    case PlaylistExecutionAction::removeRecord: co_await executions->removePlaylistExecution(id, false); co_return;
    case PlaylistExecutionAction::deleteFilesAndRecord: co_await deleteFilesAndRecord(std::move(session)); co_return;
  }
}

QCoro::Task<void> PlaylistExecutionDetailHost::play(PlaylistExecutionSession session) {
  // A copy of the pointer, not a reference as in the const methods above, so the services outlive
  // the await even if the host doesn't.
  const std::shared_ptr<const download_views::DownloadActionServices> actions = inputs_.services.actions;
  const QList<downloads::DownloadEntity> playable = playableDownloadsForExecution(session);
  if (playable.isEmpty() || !screen_ || !actions) co_return;
  // The execution's files are the queue; the player must not build one of its own.
  if (actions->lists.activePlaylistContext) actions->lists.activePlaylistContext->set(std::nullopt);
  // The queue starts at index 0 and the player below opens playable.front(), so both point at the
  // same download; change them together.
  if (actions->playback.setPlaybackQueue) actions->playback.setPlaybackQueue(playable, 0);
  download_views::OpenPlayerOptions options;
  options.seedQueue = false;
  co_await download_views::openPlayerForDownload({screen_, actions}, playable.front(), options);
}

QCoro::Task<void> PlaylistExecutionDetailHost::openFolder(PlaylistExecutionSession session) {
  const std::optional<QString> folder = playlistExecutionFolder(session, downloadsForExecution(session));
  // No known folder is not reported as an error; the action just does nothing.
  if (!folder || folder->isEmpty()) co_return;
  QPointer<PlaylistExecutionDetailHost> self(this);
  const core::Result<void> opened = co_await inputs_.openFolder(*folder);
  // Only a failure is announced; on success the file manager's window is the answer.
  if (!self || !self->screen_ || opened.isSuccess()) co_return;
  controls::AppSnackBar::error(
      self->screen_, AppLocalizations::downloadsFailedToOpenLocation(core::readableMessage(opened.exceptionOrNull())));
}

QCoro::Task<void> PlaylistExecutionDetailHost::copyLink(PlaylistExecutionSession session) {
  QPointer<PlaylistExecutionDetailHost> self(this);
  const bool copied = co_await download_views::copyUrlToClipboardForHomePreview(inputs_.services.actions, session.sourceUrl);
  if (!copied || !self || !self->screen_) co_return;
  controls::AppSnackBar::success(self->screen_, AppLocalizations::downloadsUrlCopied());
}

QCoro::Task<void> PlaylistExecutionDetailHost::cancelWithConfirmation(PlaylistExecutionSession session) {
  QPointer<PlaylistExecutions> executions = executions_;
  if (!executions) co_return;
  // An execution shown as a history item is cancelled without a question; the others get a
  // confirmation with counts.
  if (session.projectsAsHistoryItem()) {
    co_await executions->cancelPlaylistExecution(session.id);
    co_return;
  }
  if (!inputs_.services.providers) co_return;
  QPointer<PlaylistExecutionDetailHost> self(this);
  const core::Result<executions::PlaylistExecutionCancellationSummary> summary =
      co_await inputs_.services.providers->executionRepository().getCancellationSummary(session.id);
  // If the summary can't be read, the question can't be asked and nothing is cancelled.
  if (!self || !self->screen_ || summary.isFailure()) co_return;
  const std::optional<PlaylistExecutionCancelCounts> counts =
      playlistExecutionCancelCounts(session, summary.dataOrThrow());
  // No counts also means no question and no cancellation.
  if (!counts) co_return;
  const bool confirmed = co_await showPlaylistExecutionCancelConfirmation(self->screen_, *counts);
  // The question can stay open for long, so the weak pointer is tested again after the answer.
  if (confirmed && executions) co_await executions->cancelPlaylistExecution(session.id);
}

QCoro::Task<void> PlaylistExecutionDetailHost::deleteFilesAndRecord(PlaylistExecutionSession session) {
  // Taken before the question: after the await only locals and the parameter are used, so the host
  // may be gone by then.
  QPointer<PlaylistExecutions> executions = executions_;
  const bool confirmed = co_await controls::AppConfirmDialog::show(
      screen_, [] { return AppLocalizations::commonDelete(); },
      [] { return AppLocalizations::playlistExecutionDeleteBody(); },
      [] { return AppLocalizations::playlistExecutionDeleteQuestion(); });
  if (confirmed && executions) co_await executions->removePlaylistExecution(session.id, true);
}

}  // namespace app::home
