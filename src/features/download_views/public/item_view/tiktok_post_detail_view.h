#pragma once

// One TikTok post opened from the download list: a breadcrumb with a back button, a header with
// the post's title, author, file-type and status summaries, an open-folder button and a menu
// (copy link, open folder, retry failed), the post's downloads in output order in the shared
// download list, and a footer with the file count, the batch bar and a three-state select-all.
// Everything shown is derived again from the post's downloads and the shared selection.

#include "features/download_views/public/list/download_action_services.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QHBoxLayout;

namespace app::downloads {
class DownloadProgressRegistry;
class DownloadsNotifier;
}

namespace app::media_output {
class DownloadThumbnailService;
}

namespace app::download_views {

class DownloadsList;

struct TikTokPostGroup {
  QList<downloads::DownloadEntity> downloads;
  std::optional<QString> title;
  QString groupId;
};

// Per status in a fixed order: "Completed 3/3" for one status, else "Failed 1 / Completed 2".
QString tikTokPostStatusSummary(const QList<downloads::DownloadEntity>& downloads);

// The values the view derives from a post, downloads in output order.
struct TikTokPostSummary {
  QList<downloads::DownloadEntity> downloads;
  QString title;
  std::optional<QString> author;
  QString formatSummary;
  QString statusSummary;
  std::optional<downloads::DownloadEntity> folderTarget;
  QString sourceUrl;
  bool failedPresent = false;
  QSet<qint64> ids;
};
TikTokPostSummary summarizeTikTokPost(const TikTokPostGroup& group);

enum class TikTokSelectAllState { none, some, all };
TikTokSelectAllState tikTokSelectAllState(const QSet<qint64>& postIds, const QSet<qint64>& selection);
// All selected: the post's ids leave the selection; otherwise all of them join it.
QSet<qint64> toggleTikTokPostSelection(const QSet<qint64>& postIds, const QSet<qint64>& selection);

enum class TikTokPostMenuAction { copyUrl, openFolder, retryFailed };

struct TikTokPostDetailDependencies {
  std::shared_ptr<downloads::DownloadsNotifier> downloads;
  std::shared_ptr<downloads::DownloadProgressRegistry> progress;
  std::shared_ptr<const DownloadActionServices> actions;
  std::shared_ptr<media_output::DownloadThumbnailService> thumbnails;
  // The batch operations bar over the post's downloads; none: no bar.
  std::function<QWidget*(QList<downloads::DownloadEntity> downloads, QWidget* parent)> batchBar;
};

class TikTokPostDetailView final : public QWidget {
  Q_OBJECT

 public:
  TikTokPostDetailView(TikTokPostGroup group, std::function<void()> onBack, std::optional<QString> backLabel,
                       TikTokPostDetailDependencies dependencies, QWidget* parent = nullptr);
  ~TikTokPostDetailView() override;

  // New inputs: everything is derived again and the photo thumbnails asked for once more.
  void setGroup(TikTokPostGroup group);
  const TikTokPostSummary& summary() const { return summary_; }
  TikTokSelectAllState selectAllState() const;

  QPushButton* backButton() const { return back_; }
  QPushButton* openFolderButton() const { return openFolder_; }
  QToolButton* menuButton() const { return more_; }
  QCheckBox* selectAll() const { return selectAll_; }
  QLabel* summaryLabel() const { return summaryLine_; }
  QLabel* countLabel() const { return count_; }
  DownloadsList* list() const { return list_; }
  QWidget* batchBar() const { return batchBar_; }

  QMenu* buildMenu();
  void handleMenuAction(TikTokPostMenuAction action);
  QCoro::Task<void> copyUrl();
  QCoro::Task<void> retryFailed();
  // The downloads handed to the thumbnail service by the last backfill.
  const QList<qint64>& lastBackfill() const { return lastBackfill_; }

 private:
  void redraw();
  void redrawSelection();
  void schedulePhotoThumbnailBackfill();

  TikTokPostGroup group_;
  std::function<void()> onBack_;
  TikTokPostDetailDependencies deps_;
  TikTokPostSummary summary_;
  QList<qint64> lastBackfill_;

  QPushButton* back_ = nullptr;
  QLabel* crumb_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* summaryLine_ = nullptr;
  QPushButton* openFolder_ = nullptr;
  QToolButton* more_ = nullptr;
  DownloadsList* list_ = nullptr;
  QLabel* count_ = nullptr;
  QHBoxLayout* footer_ = nullptr;
  QWidget* batchBar_ = nullptr;
  QCheckBox* selectAll_ = nullptr;
};

}  // namespace app::download_views
