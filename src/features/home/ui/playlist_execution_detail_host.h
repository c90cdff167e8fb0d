#pragma once

// The home screen's side of the execution detail dialog: it opens the dialog in a selection scope
// of its own (the download list's selection is cleared before and after), supplies the retries
// and the change of destination, and carries out the action chosen in the dialog's menu.

#include "core/utils/task_forward.h"
#include "features/executions/domain/playlist_execution_rules.h"
#include "features/home/ui/playlist_execution_detail_dialog.h"

#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::downloads {
class BatchSelectionProvider;
}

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
};

class PlaylistExecutionDetailHost final : public QObject {
  Q_OBJECT

 public:
  PlaylistExecutionDetailHost(PlaylistExecutionDetailHostInputs inputs, QPointer<PlaylistExecutions> executions,
                              QWidget* screen);

  // Done when the dialog has closed; a second open of the same execution while it shows does nothing.
  QCoro::Task<void> open(QString executionId);
  // Takes the pending execution, if any, and opens it.
  void openPending();
  QCoro::Task<void> runAction(QString executionId, executions::PlaylistExecutionAction action);
  bool isOpen(const QString& executionId) const { return open_.contains(executionId); }

 private:
  PlaylistExecutionDetailHostInputs inputs_;
  QPointer<PlaylistExecutions> executions_;
  QPointer<QWidget> screen_;
  QSet<QString> open_;
};

}  // namespace app::home
