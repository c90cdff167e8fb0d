#include "features/home/ui/playlist_execution_detail_host.h"

#include "core/errors/result.h"
#include "core/files/file_utils.h"
#include "core/utils/detached_task.h"
#include "features/download_views/list/download_action_services.h"
#include "features/download_views/list/download_opening.h"
#include "features/downloads/queue/download_selection_providers.h"
#include "features/downloads/queue/downloads_notifier.h"
#include "features/executions/data/pending_playlist_execution_open.h"
#include "features/executions/data/playlist_execution_providers.h"
#include "features/executions/data/playlist_execution_repository.h"
#include "features/home/road/playlist_executions.h"
#include "features/home/ui/playlist_execution_actions_menu.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

namespace app::home {

using executions::PlaylistExecutionAction;
using executions::PlaylistExecutionSession;
using l10n::AppLocalizations;

namespace {

// The question before an execution's files go with its record.
QCoro::Task<bool> confirmDeleteFilesAndRecord(QWidget* context) {
  QPointer<QMessageBox> box = new QMessageBox(context ? context->window() : nullptr);
  box->setObjectName(QStringLiteral("playlist-execution-delete-files-dialog"));
  box->setIcon(QMessageBox::Warning);
  box->setTextFormat(Qt::PlainText);
  box->setText(AppLocalizations::playlistExecutionDeleteQuestion());
  box->setInformativeText(AppLocalizations::playlistExecutionDeleteBody());
  box->addButton(AppLocalizations::commonCancel(), QMessageBox::RejectRole);
  QPushButton* confirm = box->addButton(AppLocalizations::playlistExecutionDeleteFilesAndRecord(), QMessageBox::DestructiveRole);
  box->setAttribute(Qt::WA_DeleteOnClose, false);
  box->open();
  co_await qCoro(box.data(), &QDialog::finished);
  if (!box) co_return false;
  const bool yes = box->clickedButton() == confirm;
  box->deleteLater();
  co_return yes;
}

}  // namespace

PlaylistExecutionDetailHost::PlaylistExecutionDetailHost(PlaylistExecutionDetailHostInputs inputs,
                                                         QPointer<PlaylistExecutions> executions, QWidget* screen)
    : QObject(screen), inputs_(std::move(inputs)), executions_(std::move(executions)), screen_(screen) {
  if (inputs_.pending) {
    connect(inputs_.pending.data(), &executions::PendingPlaylistExecutionOpen::changed, this, [this] { openPending(); });
  }
}

void PlaylistExecutionDetailHost::openPending() {
  if (!inputs_.pending || !inputs_.services.providers) return;
  const std::optional<QString> id = inputs_.pending->take();
  if (id) runDetached(open(*id), QStringLiteral("[Playlist execution]"));
}

QCoro::Task<void> PlaylistExecutionDetailHost::open(QString executionId) {
  if (!screen_ || !inputs_.services.providers || open_.contains(executionId)) co_return;
  QPointer<PlaylistExecutionDetailHost> self(this);
  open_.insert(executionId);
  if (inputs_.listSelection) inputs_.listSelection->set({});
  QPointer<PlaylistExecutions> executions = executions_;
  PlaylistExecutionDetailCallbacks callbacks;
  callbacks.onAction = [self, executionId](PlaylistExecutionAction action) {
    if (self) runDetached(self->runAction(executionId, action), QStringLiteral("[Playlist execution]"));
  };
  callbacks.onRetry = [executions, executionId] {
    if (executions) runDetached(executions->retryPlaylistExecutionForCurrentState(executionId), QStringLiteral("[Playlist execution]"));
  };
  callbacks.onRetryItem = [executions, executionId](QString videoId) {
    if (executions) {
      runDetached(executions->retryPlaylistExecutionItem(executionId, std::move(videoId)), QStringLiteral("[Playlist execution]"));
    }
  };
  callbacks.onChangeDestination = [executions, executionId] {
    if (executions) runDetached(executions->changePlaylistExecutionDestination(executionId), QStringLiteral("[Playlist execution]"));
  };
  co_await showPlaylistExecutionDetail(screen_, executionId, std::move(callbacks), inputs_.services);
  if (!self) co_return;
  self->open_.remove(executionId);
  if (self->inputs_.listSelection) self->inputs_.listSelection->set({});
}

QCoro::Task<void> PlaylistExecutionDetailHost::runAction(QString executionId, PlaylistExecutionAction action) {
  QPointer<PlaylistExecutionDetailHost> self(this);
  QPointer<PlaylistExecutions> executions = executions_;
  if (!inputs_.services.providers || !executions) co_return;
  executions::PlaylistExecutionRepository* repository = &inputs_.services.providers->executionRepository();
  const core::Result<std::optional<PlaylistExecutionSession>> read = co_await repository->getSession(executionId);
  if (!self || !executions || read.isFailure() || !read.dataOrThrow()) co_return;
  const PlaylistExecutionSession session = *read.dataOrThrow();
  const std::shared_ptr<const downloads::DownloadActionServices> actions = inputs_.services.actions;
  const QString link = session.canonicalSourceUrl.value_or(session.sourceUrl);
  auto executionDownloads = [&actions, &session] {
    QList<downloads::DownloadEntity> out;
    if (actions && actions->downloads) {
      const QString group = session.downloadGroupId();
      for (const downloads::DownloadEntity& d : actions->downloads->state().downloads) {
        if (d.playlistId == group) out.append(d);
      }
    }
    return out;
  };
  switch (action) {
    case PlaylistExecutionAction::retryFailed:
      co_await executions->retryPlaylistExecutionForCurrentState(executionId);
      co_return;
    case PlaylistExecutionAction::pause:
      co_await executions->pausePlaylistExecution(executionId);
      co_return;
    case PlaylistExecutionAction::resume:
      co_await executions->resumePlaylistExecution(executionId);
      co_return;
    case PlaylistExecutionAction::play: {
      for (const downloads::DownloadEntity& d : executionDownloads()) {
        if (d.status == downloads::DownloadStatus::completed &&
            (core::FileUtils::isVideoFile(d.filename) || core::FileUtils::isAudioFile(d.filename))) {
          co_await downloads::openPlayerForDownload({screen_, actions}, d);
          co_return;
        }
      }
      co_return;
    }
    case PlaylistExecutionAction::openFolder: {
      const QString collection = session.resolvedCollectionPath.value_or(QString()).trimmed();
      if (!collection.isEmpty() && actions && actions->revealInFileManager) {
        static_cast<void>(co_await actions->revealInFileManager(collection, collection));
        co_return;
      }
      const QList<downloads::DownloadEntity> listed = executionDownloads();
      if (!listed.isEmpty()) co_await downloads::openFileLocation({screen_, actions}, listed.front());
      co_return;
    }
    case PlaylistExecutionAction::copyUrl:
      if (actions && actions->setClipboardText) static_cast<void>(co_await actions->setClipboardText(link));
      co_return;
    case PlaylistExecutionAction::openInBrowser:
      if (inputs_.openBrowser) inputs_.openBrowser(link);
      co_return;
    case PlaylistExecutionAction::cancel: {
      if (session.projectsAsHistoryItem()) {
        co_await executions->cancelPlaylistExecution(executionId);
        co_return;
      }
      const core::Result<executions::PlaylistExecutionCancellationSummary> summary =
          co_await repository->getCancellationSummary(executionId);
      if (!self || !executions || summary.isFailure()) co_return;
      const std::optional<PlaylistExecutionCancelCounts> counts = playlistExecutionCancelCounts(session, summary.dataOrThrow());
      if (!counts) co_return;
      const bool confirmed = co_await showPlaylistExecutionCancelConfirmation(screen_, *counts);
      if (confirmed && executions) co_await executions->cancelPlaylistExecution(executionId);
      co_return;
    }
    case PlaylistExecutionAction::removeRecord:
      co_await executions->removePlaylistExecution(executionId, false);
      co_return;
    case PlaylistExecutionAction::deleteFilesAndRecord: {
      const bool confirmed = co_await confirmDeleteFilesAndRecord(screen_);
      if (confirmed && executions) co_await executions->removePlaylistExecution(executionId, true);
      co_return;
    }
  }
}

}  // namespace app::home
