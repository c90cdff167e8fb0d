#pragma once

// The scrollable list or grid of download entries. The host hands it the downloads to show
// (already filtered, searched and sorted) and its switches; the list adds what only it observes
// (staged deletions, the active playlist session, the link being analysed, the playlist
// executions), composes the entries and applies them to one model in place. One view draws the
// list rows or the grid cells of that model; an empty list shows the empty state.

#include "features/downloads/list/download_display_images.h"
#include "features/downloads/list/downloads_list_composition.h"
#include "features/downloads/list/downloads_list_delegate.h"
#include "features/downloads/list/downloads_list_model.h"
#include "features/downloads/list/filtered_downloads.h"
#include "features/downloads/list/processing_status.h"

#include <QtCore/QPointer>
#include <QtWidgets/QListView>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QPushButton;
class QStackedWidget;

namespace app::downloads {

class DownloadsNotifier;
class DownloadProgressRegistry;
class ExtractionNotifier;
struct DownloadsState;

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

 Q_SIGNALS:
  void tickingRowsChanged(const QSet<qint64>& ids);

 protected:
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  DownloadsListDelegate* delegate_ = nullptr;
  QSet<qint64> ticking_;
};

class DownloadsList final : public QWidget {
  Q_OBJECT

 public:
  struct Sources {
    // The active playlist session, the full download list and the row states; none: none.
    std::shared_ptr<DownloadsNotifier> downloads;
    // Live progress; none: the records' own values.
    std::shared_ptr<DownloadProgressRegistry> progress;
    // The link being analysed; none: no extraction entry.
    std::shared_ptr<ExtractionNotifier> extraction;
    // Options of the pictures' cache (the network client, time-outs).
    DownloadRowImages::Options images;
    // The processing ticker's timers and clock; none: Qt timers and the system clock.
    StallTimerFactory tickerTimers;
    ProcessingTicker::Clock tickerClock;
  };

  explicit DownloadsList(Sources sources, QWidget* parent = nullptr);
  ~DownloadsList() override;
  Q_DISABLE_COPY_MOVE(DownloadsList)

  // The host's downloads and switches; the entries are composed again at once.
  void setDownloads(const FilteredDownloads& downloads, const DownloadsListOptions& options);
  void setDownloads(const QList<DownloadEntity>& downloads, const DownloadsListOptions& options);
  // What the list observes that has no provider yet.
  void setStagedDeletionIds(const QSet<qint64>& ids);
  void setExecutions(const QList<executions::PlaylistExecutionSession>& sessions,
                     const QHash<QString, executions::PlaylistExecutionHistorySummary>& summaries);
  void setMemberships(const QList<UserPlaylistMembership>& memberships);
  // The empty state's button; none: no button.
  void setOnOpenBrowser(std::function<void()> action);
  // Shows the refresh bar while results wait; none hides it.
  void setPendingResults(bool waiting, std::function<void()> apply);
  // Brand and brightness of the rows; the brand also picks compact rows and the table frame.
  // Until a look is given the list follows the application's appearance as it changes.
  void setLook(const DownloadListTheme& look);
  const DownloadListTheme& look() const { return look_; }

  DownloadsListModel& model() { return *model_; }
  DownloadsListView& view() { return *view_; }
  DownloadsListDelegate& delegate() { return *delegate_; }
  DownloadRowImages& images() { return *images_; }
  ProcessingTicker& ticker() { return *ticker_; }
  const DownloadsListOptions& options() const { return options_; }
  // Grid columns at the view's width, 0 when the list is drawn.
  int gridColumns() const { return gridColumns_; }
  // The empty state (or the blank page) is shown instead of the view.
  bool showsEmptyState() const;
  bool showsNothing() const;
  QWidget* emptyState() const { return emptyState_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void recompose();
  void applyViewMode();
  void updateGrid();
  void rebuildEmptyState();
  void onDownloadsStateChanged();
  void repaintChangedRowStates(const DownloadsState& state);
  DownloadRowInputs rowInputs(const DownloadEntity& download) const;

  Sources sources_;
  DownloadListTheme look_ = DownloadListTheme::current();
  bool followsApplicationLook_ = true;
  DownloadsListOptions options_;
  std::shared_ptr<const FilteredDownloads> downloads_ = std::make_shared<FilteredDownloads>();
  QSet<qint64> staged_;
  std::shared_ptr<const QList<executions::PlaylistExecutionSession>> executions_;
  std::shared_ptr<const QHash<QString, executions::PlaylistExecutionHistorySummary>> summaries_;
  QList<UserPlaylistMembership> memberships_;
  std::function<void()> onOpenBrowser_;
  std::function<void()> applyPendingResults_;
  bool pendingResults_ = false;
  // What the last composition read of the downloads state, to skip compositions it would repeat.
  const DownloadEntity* seenDownloadsData_ = nullptr;
  std::optional<PlaylistSession> seenSession_;
  // The row states (read at paint time) of the last repaint; none before the first.
  std::optional<QSet<qint64>> paintedWaiting_;
  QSet<qint64> paintedMissing_;
  int gridColumns_ = 0;

  DownloadRowImages* images_ = nullptr;
  DownloadsListModel* model_ = nullptr;
  DownloadsListDelegate* delegate_ = nullptr;
  DownloadsListView* view_ = nullptr;
  ProcessingTicker* ticker_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QWidget* emptyState_ = nullptr;
  QWidget* blank_ = nullptr;
  QPushButton* refresh_ = nullptr;
};

}  // namespace app::downloads
