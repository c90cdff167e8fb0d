#pragma once

// The scrollable list or grid of download entries. The host hands it the downloads to show
// (already filtered, searched and sorted) and its switches; the list adds what only it observes
// (staged deletions, the active playlist session, the link being analysed, the playlist
// executions), composes the entries and applies them to one model in place. One view draws the
// list rows or the grid cells of that model; an empty list shows the empty state.

#include "features/download_views/public/list/download_action_services.h"
#include "features/download_views/list/download_group_commands.h"
#include "features/download_views/list/downloads_list_composition.h"
#include "features/download_views/list/downloads_list_delegate.h"
#include "features/download_views/list/downloads_list_model.h"
#include "features/download_views/list/filtered_downloads.h"
#include "features/download_views/list/processing_status.h"
#include "widgets/controls/download_row_images.h"

#include <QtCore/QPointer>
#include <QtWidgets/QListView>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QMenu;

namespace app::downloads {
class BatchSelectionProvider;
class DownloadProgressRegistry;
class DownloadsNotifier;
class ExtractionNotifier;
class FocusedDownloadIndexProvider;
class FocusedDownloadItemProvider;
struct DownloadsState;
}

namespace app::executions {
enum class PlaylistExecutionAction;
template <typename T>
class PlaylistExecutionWatch;
}  // namespace app::executions

namespace app::download_views {

class DownloadsListAppearance;
class DownloadsListComposer;
class DownloadsListFocus;
class DownloadsListPages;
class DownloadsListRowStates;
class DownloadsListSpinner;
class DownloadsListRowActions;
class DownloadsListScrolling;
class LoginRetryCoordinator;

// The list's view: reports which painted rows follow the processing clock.
class DownloadsListView final : public QListView {
  Q_OBJECT

 public:
  explicit DownloadsListView(QWidget* parent = nullptr);
  // The rows it paints ask the delegate for their values.
  void setDownloadsDelegate(DownloadsListDelegate* delegate);
  // Rows whose drawing follows the clock among those visible after the last paint.
  const QSet<qint64>& visibleTickingRows() const { return ticking_; }
  // Lays out rows inserted, removed or moved since the last layout now rather than on a later
  // turn of the event loop (see DownloadsList::recompose).
  void layOutPendingRows() { executeDelayedItemsLayout(); }
  // Key presses go here first; an unhandled one goes on to the list view.
  void setKeyHandler(std::function<bool(QKeyEvent*)> handler) { keyHandler_ = std::move(handler); }
  // Notes the sizes it measures, so that a changed row is measured once to see whether it resized.
  void doItemsLayout() override;

 Q_SIGNALS:
  void tickingRowsChanged(const QSet<qint64>& ids);
  // A secondary click or the menu key: `position` in the viewport, or none for the keyboard.
  void contextMenuRequested(std::optional<QPoint> position, QPoint globalPosition);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Whether the changed `row` needs another height than the layout gave it.
  bool rowResized(int row, const QModelIndex& index, QStyleOptionViewItem& option, bool progressOnly);

  DownloadsListDelegate* delegate_ = nullptr;
  // The rows' sizes as the last layout measured them, by row; -1 where it measured none.
  QList<DownloadsListDelegate::MeasuredRow> laidOut_;
  // Rows changed while the list was hidden, unmeasured: the rows are laid out again when it shows.
  bool heightsStale_ = false;
  QSet<qint64> ticking_;
  std::function<bool(QKeyEvent*)> keyHandler_;
};

// What the host backs: opening executions and playlists, paging, the scroll edge, and the row
// menu's playlist entries. Absent ones do nothing (and add no entries).
struct DownloadsListCallbacks {
  std::function<void(const executions::PlaylistExecutionSession&)> onOpenExecution;
  // Runs an action of an execution's row or card (the row's retry button sends retryFailed);
  // none: execution rows and cards offer neither retry nor a menu.
  std::function<void(const executions::PlaylistExecutionSession&, executions::PlaylistExecutionAction)>
      onExecutionAction;
  // Retries an execution's failed items once the user signed in from its row; none: execution
  // rows offer no sign-in.
  std::function<QCoro::Task<void>(const executions::PlaylistExecutionSession&)> onRetryExecutionFailedItems;
  std::function<void(const QString& playlistKey)> onOpenPlaylist;
  std::function<void()> onLoadMore;
  std::function<void(bool atTop)> onAtTopChanged;
  std::function<QCoro::Task<void>()> onApplyPendingResults;
  std::function<void(const downloads::DownloadEntity&)> onMovePlaylistItemUp;
  std::function<void(const downloads::DownloadEntity&)> onMovePlaylistItemDown;
  std::function<void(const downloads::DownloadEntity&)> onRemoveFromPlaylist;
  DeletionAccepted onDeleteAccepted;
  // Opens the detail of a TikTok post group; none: the post opens like other groups.
  std::function<void(const GroupCommandTarget& post)> onOpenTikTokPost;
};

// What draws the rows: their pictures, model, delegate, view and the spinner over them (children of
// the list).
struct DownloadsListRowParts {
  controls::DownloadRowImages* images = nullptr;
  DownloadsListModel* model = nullptr;
  DownloadsListDelegate* delegate = nullptr;
  DownloadsListView* view = nullptr;
  DownloadsListSpinner* spinner = nullptr;
};

// What surrounds the rows: the look, the empty and refresh pages, and the scrolling (children of
// the list).
struct DownloadsListFrameParts {
  DownloadsListAppearance* appearance = nullptr;
  DownloadsListPages* pages = nullptr;
  DownloadsListScrolling* scrolling = nullptr;
};

class RefreshOncePerTurn;

class DownloadsList final : public QWidget {
  Q_OBJECT

 public:
  struct Sources {
    // The active playlist session, the full download list and the row states; none: none.
    std::shared_ptr<downloads::DownloadsNotifier> downloads;
    // Live progress; none: the records' own values.
    std::shared_ptr<downloads::DownloadProgressRegistry> progress;
    // The link being analysed; none: no extraction entry.
    std::shared_ptr<downloads::ExtractionNotifier> extraction;
    // Options of the pictures' cache (the network client, time-outs).
    controls::DownloadRowImages::Options images;
    // The processing ticker's timers and clock; none: Qt timers and the system clock.
    downloads::StallTimerFactory tickerTimers;
    ProcessingTicker::Clock tickerClock;
    // The row actions (lane, menu, keyboard); none: rows have no actions.
    std::shared_ptr<const DownloadActionServices> actions;
    // The shared selection and keyboard focus; none: the list keeps neither.
    QPointer<downloads::BatchSelectionProvider> selection;
    QPointer<downloads::FocusedDownloadItemProvider> focusedItem;
    QPointer<downloads::FocusedDownloadIndexProvider> focusedIndex;
    // The member pages of history groups; none: group commands reach the members the list holds.
    GroupMemberPageLoader memberPages;
    // The sign-in flow of execution rows; none: the downloads notifier's (no sign-in without one).
    QPointer<LoginRetryCoordinator> signIns;
    // The playlist executions and their item counts, watched from the first build that asks for
    // execution rows of its own (not for ready-made items); none: only what setExecutions hands in.
    std::function<executions::PlaylistExecutionWatch<QList<executions::PlaylistExecutionSession>>()> watchExecutions;
    std::function<
        executions::PlaylistExecutionWatch<QHash<QString, executions::PlaylistExecutionHistorySummary>>()>
        watchExecutionSummaries;
  };

  explicit DownloadsList(Sources sources, QWidget* parent = nullptr);
  ~DownloadsList() override;
  Q_DISABLE_COPY_MOVE(DownloadsList)

  // The host's downloads and switches; the entries are composed again at once.
  void setDownloads(const FilteredDownloads& downloads, const DownloadsListOptions& options);
  void setDownloads(const QList<downloads::DownloadEntity>& downloads, const DownloadsListOptions& options);
  // What the list observes that has no provider yet.
  void setStagedDeletionIds(const QSet<qint64>& ids);
  void setExecutions(const QList<executions::PlaylistExecutionSession>& sessions,
                     const QHash<QString, executions::PlaylistExecutionHistorySummary>& summaries);
  void setMemberships(const QList<downloads::UserPlaylistMembership>& memberships);
  // The empty state's button; none: no button.
  void setOnOpenBrowser(std::function<void()> action);
  // Shows the refresh bar while results wait; none hides it.
  void setPendingResults(bool waiting, std::function<void()> apply);
  void setCallbacks(DownloadsListCallbacks callbacks);
  // What a press on a row does, and the row menus.
  DownloadsListRowActions& rowActions() const { return *rowActions_; }
  // The focused entry and the keyboard map.
  DownloadsListFocus& focus() const { return *focus_; }
  // Applies the host's waiting results, keeping the row at the top of the viewport in place.
  QCoro::Task<void> refreshResultsPreservingAnchor();
  // The services' context for this list's messages and dialogs.
  DownloadActionContext actionContext();

  // Draws the grid of cards (true) or the list of rows (false); the host's other switches stay.
  void setGridMode(bool grid);
  bool gridMode() const { return downloadsListShowsGrid(options().viewMode); }

  // Brand and brightness of the rows; the brand also picks compact rows and the table frame.
  // Until a look is given the list follows the application's appearance as it changes.
  void setLook(const DownloadListTheme& look);
  const DownloadListTheme& look() const;
  // Where the rows are drawn; it fills its own background.
  QWidget* rowsViewport() const;

  DownloadsListModel& model() { return *rows_.model; }
  DownloadsListView& view() { return *rows_.view; }
  DownloadsListDelegate& delegate() { return *rows_.delegate; }
  controls::DownloadRowImages& images() { return *rows_.images; }
  const DownloadsListOptions& options() const;
  // Grid columns at the view's width, 0 when the list is drawn.
  int gridColumns() const;
  // The empty state (or the blank page) is shown instead of the view.
  bool showsEmptyState() const;
  bool showsNothing() const;
  QWidget* emptyState() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void recompose();
  // What execution rows offer follows the callbacks and the sign-in flow.
  void updateExecutionRowOptions();
  // Starts the execution watches once the host asks for execution rows.
  void watchExecutionsFor(const DownloadsListOptions& options);

  Sources sources_;
  DownloadsListCallbacks callbacks_;
  std::unique_ptr<DownloadsListComposer> composer_;
  DownloadsListRowParts rows_;
  DownloadsListFrameParts frame_;
  std::unique_ptr<DownloadsListRowStates> rowStates_;
  // The notifiers' changes reach the rows once per turn of the event loop.
  std::unique_ptr<RefreshOncePerTurn> sourcesChanged_;
  // The downloads notifier spoke since the last refresh.
  bool downloadsMoved_ = false;
  DownloadsListRowActions* rowActions_ = nullptr;
  DownloadsListFocus* focus_ = nullptr;
  // What the watches last gave; a read that failed counts as none.
  QList<executions::PlaylistExecutionSession> watchedSessions_;
  QHash<QString, executions::PlaylistExecutionHistorySummary> watchedSummaries_;
  // Last, so that they stop before anything they feed goes.
  std::unique_ptr<executions::PlaylistExecutionWatch<QList<executions::PlaylistExecutionSession>>> sessionsWatch_;
  std::unique_ptr<executions::PlaylistExecutionWatch<QHash<QString, executions::PlaylistExecutionHistorySummary>>>
      summariesWatch_;
};

}  // namespace app::download_views
