#pragma once

// One playlist execution with its items, a page at a time: a header with the execution's status
// and actions, the banner of a destination that could not be organised, the items as download
// rows, one post card, or placeholders, and a footer with the pager, the page size, the
// selection's actions and the check-all box. It watches the execution tables and the downloads,
// so every change redraws it; it keeps a download selection of its own, so nothing ticked here
// mixes with the download list's. Everything that changes the execution goes through the
// callbacks of its owner, except the deletion of ticked items.

#include "core/utils/task_forward.h"
#include "features/executions/public/domain/playlist_execution_records.h"
#include "features/executions/public/domain/playlist_execution_rules.h"
#include "features/home/domain/execution_detail_rules.h"

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtGui/QPixmap>
#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <optional>

class QStackedWidget;

namespace app::downloads {
class BatchSelectionProvider;
class DownloadProgressRegistry;
}
namespace app::controls {
class DownloadRowImages;
}
namespace app::media_output {
class DownloadThumbnailService;
}
namespace app::download_views {
struct DownloadActionServices;
}

namespace app::executions {
class PlaylistExecutionProviders;
}

namespace app::home {

class ExecutionDetailListView;

struct PlaylistExecutionDetailCallbacks {
  std::function<void(executions::PlaylistExecutionAction action)> onAction;
  std::function<void(QString videoId)> onRetryItem;
  std::function<void()> onRetry;
  std::function<void()> onChangeDestination;
};

struct PlaylistExecutionDetailServices {
  // The execution tables' watches and the repository; outlives the dialog.
  executions::PlaylistExecutionProviders* providers = nullptr;
  // The download rows' services (the notifier, the staged deletions); the dialog works on a copy
  // whose selection is its own.
  std::shared_ptr<const download_views::DownloadActionServices> actions;
  // Live progress of the rows; none: the records' values.
  std::shared_ptr<downloads::DownloadProgressRegistry> progress;
  // The post view's pictures; none: the post view asks for none.
  std::shared_ptr<media_output::DownloadThumbnailService> thumbnails;
};

// What the dialog's own selection scope holds: the ticked downloads (the rows' selection), the
// ticked items and the items whose deletion runs.
struct ExecutionDetailTicks {
  downloads::BatchSelectionProvider* downloads = nullptr;
  QSet<QString> itemIds;
  QSet<QString> deleting;
};

// The dialog's parts, each owning its widgets (defined beside the dialog).
class ExecutionDetailPages;
class ExecutionDetailHeader;
class ExecutionDetailRecoveryBanner;
class ExecutionDetailBody;
class ExecutionDetailFooter;
class ExecutionDetailPost;

class PlaylistExecutionDetailDialog final : public QDialog {
  Q_OBJECT

 public:
  PlaylistExecutionDetailDialog(QString executionId, PlaylistExecutionDetailCallbacks callbacks,
                                PlaylistExecutionDetailServices services, QWidget* parent = nullptr);
  ~PlaylistExecutionDetailDialog() override;
  Q_DISABLE_COPY_MOVE(PlaylistExecutionDetailDialog)

  int page() const;
  const std::optional<executions::PlaylistExecutionSession>& session() const;
  const QList<executions::PlaylistExecutionItem>& pageItems() const;
  // The two selections as the rows read them.
  ExecutionDetailSelection selection() const;
  const QSet<QString>& deletingItemIds() const { return ticks_.deleting; }
  // The page's items have loaded (since the last page change).
  bool pageLoaded() const;
  bool closeScheduled() const { return closeScheduled_; }
  ExecutionDetailListView* list() const;

  void setPage(int page);
  void setPageSize(int size);
  void clearSelection();
  void toggleItemSelection(int item, bool checked);
  void togglePageSelection();
  QCoro::Task<void> deleteSelectedItems();
  void openPost(const QString& key);
  void closePost();

 protected:
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void retranslate();
  void redraw();
  // One redraw after the current burst of changes.
  void scheduleRedraw();

  PlaylistExecutionDetailServices services_;
  // The services with the dialog's own selection scope.
  std::shared_ptr<const download_views::DownloadActionServices> scopedActions_;
  ExecutionDetailTicks ticks_;
  // The window under the dialog as it was when the dialog opened, drawn dimmed around the panel.
  QPixmap backdrop_;
  bool closeScheduled_ = false;
  bool redrawScheduled_ = false;

  // The views.
  QStackedWidget* frames_ = nullptr;  // progress, content, post
  std::unique_ptr<ExecutionDetailHeader> header_;
  std::unique_ptr<ExecutionDetailRecoveryBanner> banner_;
  std::unique_ptr<ExecutionDetailBody> body_;
  std::unique_ptr<ExecutionDetailFooter> footer_;
  std::unique_ptr<ExecutionDetailPost> post_;

  // Last: the watches stop before what their listeners touch goes.
  std::unique_ptr<ExecutionDetailPages> pages_;
};

// Shows the dialog over `context`'s window in the plain frame the home screen uses; done when it
// has closed. The home screen clears the download list's selection before and after.
QCoro::Task<void> showPlaylistExecutionDetail(QWidget* context, QString executionId,
                                              PlaylistExecutionDetailCallbacks callbacks,
                                              PlaylistExecutionDetailServices services);

}  // namespace app::home
