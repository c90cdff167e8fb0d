#pragma once

// The right panel's view of a source execution that downloads a single item, while it has no
// download record yet: a pending, cancelled or failed status card whose actions run the four
// operations the home screen handed over with it, and a sign-in-and-retry road for failures that
// signing in resolves. The view follows the live executions, not the one it was handed. As soon
// as a download carries the execution's group id the panel moves on to that download; when the
// execution disappears the panel returns to quick start. Either happens once, after the frame,
// and only while the panel still shows this execution. Built in right_panel_item_view.cpp, beside
// the download's view whose header and status card it shares.

#include "features/download_views/item_view/download_status_bodies.h"
#include "features/executions/public/domain/playlist_execution_records.h"
#include "widgets/navigation/right_panel.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <optional>

class QToolButton;

namespace app::downloads {
class DownloadsNotifier;
}

namespace app::executions {
template <typename T>
class PlaylistExecutionWatch;
}  // namespace app::executions

namespace app::download_views {

class ItemPanelHeader;
class ItemPanelPages;
class SourceExecutionItemView;
class StatusCard;

enum class ExecutionBodyKind { pending, cancelled, failed };

// The actions of the execution cards, by what they run.
enum class ExecutionBodyAction {
  // Retry for the current state (awaiting a choice: the download options).
  chooseOptions,
  cancel,
  // Retry for the current state of a cancelled execution.
  redownload,
  signIn,
  retry,
  openSettings,
  remove,
};
QString executionBodyActionId(ExecutionBodyAction action);

struct ExecutionBodyFacts {
  // A sign-in dialog exists; without one the sign-in action is not offered.
  bool signInAvailable = false;
  // A cookie of the platform is stored (the sign-in has expired); false until known.
  bool signInExpired = false;
};

struct ExecutionBodyActionSpec {
  ExecutionBodyAction action;
  QString label;
  QString iconName;
  bool primary = false;
  bool destructive = false;
  bool operator==(const ExecutionBodyActionSpec&) const = default;
};

struct ExecutionBodyContent {
  ExecutionBodyKind kind = ExecutionBodyKind::pending;
  QString iconName;
  // "muted" or "error", as the status bodies' roles.
  QString iconRole;
  QString title;
  QString subtitle;
  std::optional<QString> thumbnail;
  QList<ExecutionBodyActionSpec> actions;
  // The platform of the source link and its display name, for the sign-in action.
  core::VideoPlatform platform = core::VideoPlatform::unknown;
  QString platformLabel;

  bool operator==(const ExecutionBodyContent&) const = default;
};

// The card of an execution by its view model: failed when the model says so, else cancelled for a
// cancelled execution, else pending.
ExecutionBodyContent executionBodyContent(const SourceExecutionItemView& model, const ExecutionBodyFacts& facts);

struct RightPanelExecutionItemViewDependencies {
  // The live downloads (the hand-over looks for the execution's group id there) and the sign-in
  // runs of the container's life.
  std::shared_ptr<downloads::DownloadsNotifier> downloads;
  QPointer<navigation::RightPanelNotifier> panel;
  // Each call a live stream of its own; none: the handed-in execution is shown without summary.
  std::function<executions::PlaylistExecutionWatch<QList<executions::PlaylistExecutionSession>>()> watchSessions;
  std::function<executions::PlaylistExecutionWatch<QHash<QString, executions::PlaylistExecutionHistorySummary>>()>
      watchSummaries;
  // The settings destination with its advanced section.
  std::function<void()> openNetworkSettings;
};

class RightPanelExecutionItemView final : public navigation::RightPanelItemBody {
  Q_OBJECT

 public:
  RightPanelExecutionItemView(const navigation::RightPanelState& state,
                              RightPanelExecutionItemViewDependencies dependencies, QWidget* parent = nullptr);
  ~RightPanelExecutionItemView() override;

  void setPanelState(const navigation::RightPanelState& state) override;
  void setPanelVisible(bool) override {}

  // What the view shows now; none while it has moved on (or is about to).
  const std::optional<executions::PlaylistExecutionSession>& shownExecution() const { return shown_; }
  std::optional<ExecutionBodyKind> shownKind() const { return kind_; }
  bool busy() const { return busy_; }
  bool leaving() const { return leaving_; }
  StatusCard* card() const;
  // The header's whole title, shown or not.
  QString headerTitle() const;
  QToolButton* closeButton() const;

  // Rebuilds from the live state now (the view also does so on every change it follows).
  void refresh();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void startWatches();
  void showNothing();
  void showCard(const SourceExecutionItemView& model);
  void leave(std::function<void(navigation::RightPanelNotifier&)> step);
  void press(ExecutionBodyAction action, const QString& sourceUrl);
  QCoro::Task<void> run(std::function<QCoro::Task<void>()> operation);
  QCoro::Task<void> remove();
  QCoro::Task<void> signInAndRetry(QString sourceUrl);

  RightPanelExecutionItemViewDependencies deps_;
  executions::PlaylistExecutionSession handed_;
  navigation::RightPanelExecutionActions actions_;
  std::unique_ptr<executions::PlaylistExecutionWatch<QList<executions::PlaylistExecutionSession>>> sessionsWatch_;
  std::unique_ptr<executions::PlaylistExecutionWatch<QHash<QString, executions::PlaylistExecutionHistorySummary>>>
      summariesWatch_;
  // What the streams said of this execution; nothing is known before their first emission.
  bool sessionsLoaded_ = false;
  std::optional<executions::PlaylistExecutionSession> current_;
  std::optional<executions::PlaylistExecutionHistorySummary> summary_;
  std::optional<executions::PlaylistExecutionSession> shown_;
  std::optional<ExecutionBodyKind> kind_;
  bool busy_ = false;
  bool leaving_ = false;

  ItemPanelHeader* header_ = nullptr;
  std::unique_ptr<ItemPanelPages> pages_;
};

}  // namespace app::download_views
