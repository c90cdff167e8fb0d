#pragma once

// The more-actions button of one execution (it only hands the chosen action to its owner) and the
// question asked before an execution's remaining downloads are cancelled.

#include "core/utils/task_forward.h"
#include "features/executions/public/domain/playlist_execution_records.h"
#include "features/executions/public/domain/playlist_execution_rules.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QToolButton>

#include <optional>

class QLabel;
class QPushButton;

namespace app::home {

struct PlaylistExecutionMenuEntry {
  executions::PlaylistExecutionAction action;
  QString label;
  // Shown in the error colour.
  bool destructive = false;
  // A divider stands before it.
  bool dividerBefore = false;

  bool operator==(const PlaylistExecutionMenuEntry&) const = default;
};

// The entries that make sense for the execution's state, in menu order.
QList<PlaylistExecutionMenuEntry> playlistExecutionMenuEntries(const executions::PlaylistExecutionSession& session,
                                                               bool canRetry, bool canPlay, bool canOpenFolder);

class PlaylistExecutionActionsMenu final : public QToolButton {
  Q_OBJECT

 public:
  explicit PlaylistExecutionActionsMenu(QWidget* parent = nullptr);

  // What the entries are built from when the menu opens.
  void setSession(executions::PlaylistExecutionSession session, bool canRetry, bool canPlay, bool canOpenFolder);

 Q_SIGNALS:
  void actionChosen(executions::PlaylistExecutionAction action);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void openMenu();

  executions::PlaylistExecutionSession session_;
  bool canRetry_ = false;
  bool canPlay_ = false;
  bool canOpenFolder_ = false;
};

// The figures of the cancel question; none of them known gives the plain texts.
struct PlaylistExecutionCancelCounts {
  std::optional<qint64> totalCount;
  std::optional<qint64> remainingCount;
  qint64 completedCount = 0;
  bool isPostSource = false;

  bool operator==(const PlaylistExecutionCancelCounts&) const = default;
};

// How the home screen fills the question for an execution of several items; none when nothing is
// left to cancel (the question is not asked and nothing is cancelled).
std::optional<PlaylistExecutionCancelCounts> playlistExecutionCancelCounts(
    const executions::PlaylistExecutionSession& session, const executions::PlaylistExecutionCancellationSummary& summary);

class PlaylistExecutionCancelDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit PlaylistExecutionCancelDialog(PlaylistExecutionCancelCounts counts, QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();

  PlaylistExecutionCancelCounts counts_;
  QLabel* title_ = nullptr;
  QToolButton* close_ = nullptr;
  QLabel* completed_ = nullptr;
  QLabel* remaining_ = nullptr;
  QLabel* effect_ = nullptr;
  QPushButton* keep_ = nullptr;
  QPushButton* confirm_ = nullptr;
};

// True only when the user confirmed; Escape, a click outside or the close button answer false.
QCoro::Task<bool> showPlaylistExecutionCancelConfirmation(QWidget* context, PlaylistExecutionCancelCounts counts);

}  // namespace app::home
