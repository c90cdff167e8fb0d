#pragma once

// The screen area where the user manages followed sources and their discovered uploads: a
// toolbar (follow, check now, schedule), the source pane and the feed pane. It owns only view
// state; the sources, the feed and the counts are watched queries of the local data source, and
// every command goes through the subscription notifier.

#include "core/config/brand_config.h"
#include "core/utils/task_forward.h"
#include "features/following/ui/following_workspace_rules.h"
#include "features/following/ui/watch_settings_dialog.h"

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace app::database {
class WatchedQuery;
}

namespace app::downloads {
class DownloadRowImages;
}

namespace app::following {

class ChannelSubscriptionNotifier;
class FeedModel;
class FeedRowDelegate;
class FollowingSelection;
class SourceListModel;
class SourceRowDelegate;

struct FollowingWorkspaceInputs {
  std::function<void()> onClearSearch;
  std::function<void()> onFindSource;
  std::function<void(const QString& url)> onOpenSource;
  // Admits one download for an item's link; the download id, or none.
  std::function<QCoro::Task<std::optional<qint64>>(QString sourceUrl)> onAdmitDownload;
};

struct FollowingWorkspaceDependencies {
  std::shared_ptr<ChannelSubscriptionNotifier> notifier;
  // The selected source and the feed limit; they outlive the workspace.
  QPointer<FollowingSelection> selection;
  std::function<settings::ActivePresetState()> activePreset;
  std::function<QString()> downloadPath;
  std::function<bool()> autoStartDownloads;
  // Instagram's sign-in; answers whether it completed. None: no sign-in page is known.
  std::function<QCoro::Task<bool>(QWidget* parent)> signInInstagram;
  std::function<bool(const QString& text)> copyText;
  core::Brand brand = core::BrandConfig::current().brand();
  // Local time; none: the wall clock.
  std::function<QDateTime()> clock;
};

class FollowingWorkspace final : public QWidget {
  Q_OBJECT

 public:
  FollowingWorkspace(FollowingWorkspaceDependencies dependencies, FollowingWorkspaceInputs inputs,
                     QWidget* parent = nullptr);
  ~FollowingWorkspace() override;
  Q_DISABLE_COPY_MOVE(FollowingWorkspace)

  void setSearchQuery(const QString& query);
  const QString& searchQuery() const { return searchQuery_; }

  // View state, for the host and for tests.
  ChannelSort sort() const { return sort_; }
  SubscriptionScanSchedule shownSchedule() const { return schedule_; }
  bool checkingAll() const { return checkingAll_; }
  bool admitting() const { return admitting_; }
  bool unreadOnly() const { return unreadOnly_; }
  const QSet<qint64>& selectedItemIds() const { return selectedItems_; }
  const QSet<QString>& retrying() const { return retrying_; }
  const QSet<QString>& reconnecting() const { return reconnecting_; }
  std::vector<SubscriptionDiscoveredItem> visibleFeedItems() const;
  std::vector<SubscribedChannel> shownSources() const;
  bool olderItems() const;

  // ---- the operations behind the controls ----
  void selectSource(std::optional<qint64> id);
  void setSort(ChannelSort sort);
  void setUnreadOnly(bool unreadOnly);
  void toggleItem(qint64 itemId, bool checked);
  void clickSelectAll();
  void loadOlder();
  QCoro::Task<void> checkNow();
  QCoro::Task<void> setSchedule(SubscriptionScanSchedule schedule);
  QCoro::Task<void> admitItems(std::vector<SubscriptionDiscoveredItem> items);
  QCoro::Task<void> downloadSelected();
  QCoro::Task<void> markAllSeen();
  QCoro::Task<void> confirmDownloadUnread();
  QCoro::Task<void> showDownloadRecent();
  QCoro::Task<void> showWatchSettings(SubscribedChannel source);
  QCoro::Task<void> togglePaused(SubscribedChannel source);
  QCoro::Task<void> confirmUnfollow(SubscribedChannel source);
  QCoro::Task<void> retrySource(SubscribedChannel source);
  QCoro::Task<void> reconnectSource(SubscribedChannel source);
  void runSourceAction(ChannelAction action, const SubscribedChannel& source);

 Q_SIGNALS:
  // After each rebuild from new values.
  void rebuilt();

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  enum class Load { loading, ready, failed };

  void buildToolbar();
  void buildSourcePane(QWidget* pane);
  void buildFeedPane(QWidget* pane);
  void retranslate();
  void watchSources();
  void watchFeed();
  void watchCounts();
  void rebuild();
  void rebuildSources();
  void rebuildFeed();
  void showSourceMenu(const SubscribedChannel& source, QPoint globalPos);
  void showItemMenu(const SubscriptionDiscoveredItem& item, QPoint globalPos);
  void showBulkMenu();
  // The feed's last row: load older items, or again after a failed load.
  void olderRowActivated();
  std::optional<SubscribedChannel> sourceById(qint64 id) const;
  std::optional<qint64> selection() const;
  int feedLimit() const;
  qint64 unreadCount() const;
  QDateTime now() const;
  void run(QCoro::Task<void> task);

  FollowingWorkspaceDependencies deps_;
  FollowingWorkspaceInputs inputs_;
  std::shared_ptr<bool> alive_;
  QString searchQuery_;

  ChannelSort sort_ = ChannelSort::recentActivity;
  SubscriptionScanSchedule schedule_ = SubscriptionScanSchedule::hourly;
  bool checkingAll_ = false;
  bool admitting_ = false;
  bool unreadOnly_ = false;
  QSet<qint64> selectedItems_;
  QSet<QString> reconnecting_;
  QSet<QString> retrying_;
  std::optional<std::vector<SubscribedChannel>> knownSources_;
  std::map<std::optional<qint64>, std::vector<SubscriptionDiscoveredItem>> feedCache_;
  std::map<std::optional<qint64>, bool> olderItems_;
  UnreadCounts unread_;
  qint64 totalUnread_ = 0;
  Load sourcesLoad_ = Load::loading;
  Load feedLoad_ = Load::loading;

  std::unique_ptr<database::WatchedQuery> sourcesQuery_;
  std::unique_ptr<database::WatchedQuery> feedQuery_;
  std::unique_ptr<database::WatchedQuery> unreadQuery_;
  std::unique_ptr<database::WatchedQuery> totalQuery_;

  // toolbar
  QPushButton* follow_ = nullptr;
  QToolButton* checkNow_ = nullptr;
  QWidget* checkRing_ = nullptr;
  QComboBox* schedulePicker_ = nullptr;
  // body
  QStackedWidget* body_ = nullptr;
  QWidget* bodyLoading_ = nullptr;
  QWidget* bodyFailure_ = nullptr;
  QPushButton* retryLoad_ = nullptr;
  QLabel* noSources_ = nullptr;
  QWidget* panes_ = nullptr;
  QWidget* sourcePane_ = nullptr;
  // source pane
  QLabel* sourcesTitle_ = nullptr;
  QPushButton* allSources_ = nullptr;
  QToolButton* sortButton_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QAction* clearFilter_ = nullptr;
  QStackedWidget* sourceBody_ = nullptr;
  QListView* sourceList_ = nullptr;
  QLabel* noMatch_ = nullptr;
  SourceListModel* sourceModel_ = nullptr;
  SourceRowDelegate* sourceDelegate_ = nullptr;
  // feed pane
  QLabel* feedTitle_ = nullptr;
  QPushButton* segmentAll_ = nullptr;
  QPushButton* segmentNew_ = nullptr;
  QButtonGroup* segments_ = nullptr;
  QCheckBox* selectAll_ = nullptr;
  QToolButton* bulkMenu_ = nullptr;
  QLabel* selectedCount_ = nullptr;
  QPushButton* downloadSelected_ = nullptr;
  QStackedWidget* feedBody_ = nullptr;
  QWidget* feedListPage_ = nullptr;
  QListView* feedList_ = nullptr;
  QProgressBar* feedProgress_ = nullptr;
  QTimer* busyTimer_ = nullptr;
  QWidget* feedEmptyPage_ = nullptr;
  QWidget* feedInitialProgress_ = nullptr;
  QLabel* feedEmptyText_ = nullptr;
  QPushButton* searchOlder_ = nullptr;
  QWidget* feedFailure_ = nullptr;
  QPushButton* retryFeed_ = nullptr;
  FeedModel* feedModel_ = nullptr;
  FeedRowDelegate* feedDelegate_ = nullptr;
  downloads::DownloadRowImages* images_ = nullptr;
};

}  // namespace app::following
