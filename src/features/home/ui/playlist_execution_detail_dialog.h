#pragma once

// One playlist execution with its items, a page at a time: a header with the execution's status
// and actions, the banner of a destination that could not be organised, the items as download
// rows, one post card, or placeholders, and a footer with the pager, the page size, the
// selection's actions and the check-all box. It watches the execution tables and the downloads,
// so every change redraws it; it keeps a download selection of its own, so nothing ticked here
// mixes with the download list's. Everything that changes the execution goes through the
// callbacks of its owner, except the deletion of ticked items.

#include "core/utils/task_forward.h"
#include "features/executions/domain/playlist_execution_records.h"
#include "features/executions/domain/playlist_execution_rules.h"
#include "features/home/domain/execution_detail_rules.h"

#include <QtCore/QPointer>
#include <QtGui/QPixmap>
#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QHBoxLayout;

namespace app::downloads {
class BatchSelectionProvider;
class DownloadProgressRegistry;
class DownloadRowImages;
class DownloadThumbnailService;
struct DownloadActionServices;
}  // namespace app::downloads

namespace app::executions {
class PlaylistExecutionProviders;
template <typename T>
class PlaylistExecutionWatch;
}  // namespace app::executions

namespace app::home {

class ExecutionDetailListView;
class PlaylistExecutionActionsMenu;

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
  std::shared_ptr<const downloads::DownloadActionServices> actions;
  // Live progress of the rows; none: the records' values.
  std::shared_ptr<downloads::DownloadProgressRegistry> progress;
  // The post view's pictures; none: the post view asks for none.
  std::shared_ptr<downloads::DownloadThumbnailService> thumbnails;
};

class PlaylistExecutionDetailDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMinWidth = 720;
  static constexpr int kMaxWidth = 1120;
  static constexpr int kMinHeight = 480;
  static constexpr int kMaxHeight = 760;
  static constexpr int kOuterMargin = 32;

  PlaylistExecutionDetailDialog(QString executionId, PlaylistExecutionDetailCallbacks callbacks,
                                PlaylistExecutionDetailServices services, QWidget* parent = nullptr);
  ~PlaylistExecutionDetailDialog() override;
  Q_DISABLE_COPY_MOVE(PlaylistExecutionDetailDialog)

  const QString& executionId() const { return executionId_; }
  int page() const { return page_; }
  int pageSize() const { return pageSize_; }
  const ExecutionDetailPaging& paging() const { return paging_; }
  const std::optional<executions::PlaylistExecutionSession>& session() const { return session_; }
  const QList<executions::PlaylistExecutionItem>& pageItems() const { return items_; }
  // The two selections as the rows read them.
  ExecutionDetailSelection selection() const;
  const QSet<QString>& deletingItemIds() const { return deleting_; }
  // The page's items have loaded (since the last page change).
  bool pageLoaded() const { return pageLoaded_; }
  bool closeScheduled() const { return closeScheduled_; }
  const std::optional<QString>& openedPost() const { return selectedPostGroupKey_; }
  ExecutionDetailListView* list() const { return list_; }
  downloads::BatchSelectionProvider& downloadSelection() const { return *downloadSelection_; }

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
  void buildHeader(QWidget* parent, QHBoxLayout* row);
  void buildFooter(QWidget* footer);
  void retranslate();
  void watchPage();
  void redraw();
  void redrawHeader();
  void redrawFooter(const ExecutionDetailDownloads& known);
  // One redraw after the current burst of changes.
  void scheduleRedraw();
  void redrawPost();
  void scrollToTop();
  void sizeToWindow();
  ExecutionDetailDownloads currentDownloads() const;
  QList<downloads::DownloadEntity> allDownloads() const;
  void onLaneButton(int row, int button, const QRectF& rect);
  void showRowMenu(int row, QPoint global);

  QString executionId_;
  PlaylistExecutionDetailCallbacks callbacks_;
  PlaylistExecutionDetailServices services_;
  // The dialog's own selection scope.
  downloads::BatchSelectionProvider* downloadSelection_ = nullptr;
  std::shared_ptr<const downloads::DownloadActionServices> scopedActions_;
  downloads::DownloadRowImages* images_ = nullptr;
  // The window under the dialog as it was when the dialog opened, drawn dimmed around the panel.
  QPixmap backdrop_;

  int page_ = 0;
  int pageSize_ = kExecutionDetailDefaultPageSize;
  bool closeScheduled_ = false;
  bool redrawScheduled_ = false;
  std::optional<QString> selectedPostGroupKey_;
  QSet<QString> selectedItemIds_;
  QSet<QString> deleting_;

  bool sessionsLoaded_ = false;
  std::optional<executions::PlaylistExecutionSession> session_;
  ExecutionDetailPaging paging_;
  // The offset and limit of the page watched.
  std::optional<std::pair<int, int>> watchedRequest_;
  bool pageLoaded_ = false;
  std::optional<QString> pageError_;
  QList<executions::PlaylistExecutionItem> items_;
  ExecutionDetailOffers offers_;

  // The views.
  QStackedWidget* frames_ = nullptr;  // progress, content, post
  QWidget* content_ = nullptr;
  QWidget* postHolder_ = nullptr;
  QWidget* post_ = nullptr;
  QLabel* icon_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* retry_ = nullptr;
  PlaylistExecutionActionsMenu* menu_ = nullptr;
  QToolButton* close_ = nullptr;
  QWidget* banner_ = nullptr;
  QLabel* bannerTitle_ = nullptr;
  QLabel* bannerPath_ = nullptr;
  QPushButton* bannerRetry_ = nullptr;
  QPushButton* bannerChange_ = nullptr;
  QStackedWidget* body_ = nullptr;  // loading, message, list
  QLabel* message_ = nullptr;
  ExecutionDetailListView* list_ = nullptr;
  QToolButton* previous_ = nullptr;
  QLabel* pageText_ = nullptr;
  QToolButton* next_ = nullptr;
  QToolButton* pageSizeButton_ = nullptr;
  QWidget* actions_ = nullptr;
  QHBoxLayout* actionsRow_ = nullptr;
  QPointer<QWidget> batchBar_;
  QPushButton* delete_ = nullptr;
  QToolButton* checkAll_ = nullptr;

  // Last: the watches stop before what their listeners touch goes.
  std::unique_ptr<executions::PlaylistExecutionWatch<QList<executions::PlaylistExecutionSession>>> sessionsWatch_;
  std::unique_ptr<executions::PlaylistExecutionWatch<QList<executions::PlaylistExecutionItem>>> pageWatch_;
};

// Shows the dialog over `context`'s window in the plain frame the home screen uses; done when it
// has closed. The home screen clears the download list's selection before and after.
QCoro::Task<void> showPlaylistExecutionDetail(QWidget* context, QString executionId,
                                              PlaylistExecutionDetailCallbacks callbacks,
                                              PlaylistExecutionDetailServices services);

}  // namespace app::home
