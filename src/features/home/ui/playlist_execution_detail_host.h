#pragma once

// The home screen's side of playlist executions: it opens an execution where it belongs (the
// choice of download options while one waits for it, the right panel for a single-item one,
// otherwise the detail dialog in a selection scope of its own, with the download list's selection
// cleared before and after), carries out the actions of an execution's menu, and opens the
// execution a clicked notice left waiting. A step after an awaited one that would show something
// stops quietly once the screen has gone.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/executions/public/domain/playlist_execution_rules.h"
#include "features/home/ui/playlist_execution_detail_dialog.h"

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::downloads {
class BatchSelectionProvider;
struct DownloadEntity;
}  // namespace app::downloads

namespace app::executions {
class PendingPlaylistExecutionOpen;
}

namespace app::home {

class PlaylistExecutions;

struct PlaylistExecutionDetailHostInputs {
  PlaylistExecutionDetailServices services;
  // The download list's selection.
  QPointer<downloads::BatchSelectionProvider> listSelection;
  // The execution to open next (a clicked notice); none: nothing opens by itself.
  QPointer<executions::PendingPlaylistExecutionOpen> pending;
  // The built-in browser for a link; none: the entry does nothing.
  std::function<void(std::optional<QString> link)> openBrowser;
  // Opens a folder in the file manager; none: over D-Bus (openFolderInFileManager).
  std::function<QCoro::Task<core::Result<void>>(QString folder)> openFolder;
  // What a deletion inside the detail dialog runs afterwards: the download history's refresh while
  // its controller exists, else none. Asked once per opened dialog; none: nothing.
  std::function<std::function<QCoro::Task<void>()>()> deletionRefresh;
};

class PlaylistExecutionDetailHost final : public QObject {
  Q_OBJECT

 public:
  PlaylistExecutionDetailHost(PlaylistExecutionDetailHostInputs inputs, QPointer<PlaylistExecutions> executions,
                              QWidget* screen);

  // Opens the execution by its open target; done when the options were chosen, the panel shows
  // it, or its dialog has closed.
  QCoro::Task<void> openExecution(executions::PlaylistExecutionSession session);
  // The detail dialog of the execution; done when it has closed. A second open of the same
  // execution while it shows does nothing.
  QCoro::Task<void> open(QString executionId);
  // The right panel with the execution and the four operations it offers.
  void showSingleExecutionPanel(const executions::PlaylistExecutionSession& session);
  // Takes the pending execution, if any, and opens it.
  void openPending();
  // Opens the stored execution with this id; a missing one is ignored.
  QCoro::Task<void> openPendingExecution(QString executionId);
  // Runs an action on the newest stored record of the execution; a missing one is ignored.
  QCoro::Task<void> runAction(QString executionId, executions::PlaylistExecutionAction action);
  // Runs an action on this record of the execution.
  QCoro::Task<void> handleAction(executions::PlaylistExecutionSession session,
                                 executions::PlaylistExecutionAction action);
  bool isOpen(const QString& executionId) const { return open_.contains(executionId); }

  // The listed downloads of the execution in playlist order, and those the player can take.
  QList<downloads::DownloadEntity> downloadsForExecution(const executions::PlaylistExecutionSession& session) const;
  QList<downloads::DownloadEntity> playableDownloadsForExecution(
      const executions::PlaylistExecutionSession& session) const;

 private:
  QCoro::Task<void> play(executions::PlaylistExecutionSession session);
  QCoro::Task<void> openFolder(executions::PlaylistExecutionSession session);
  QCoro::Task<void> copyLink(executions::PlaylistExecutionSession session);
  QCoro::Task<void> cancelWithConfirmation(executions::PlaylistExecutionSession session);
  QCoro::Task<void> deleteFilesAndRecord(executions::PlaylistExecutionSession session);
  void clearListSelection();

  PlaylistExecutionDetailHostInputs inputs_;
  QPointer<PlaylistExecutions> executions_;
  QPointer<QWidget> screen_;
  QSet<QString> open_;
};

}  // namespace app::home
