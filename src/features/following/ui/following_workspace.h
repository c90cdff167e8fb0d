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
class QModelIndex;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace app::database {
class WatchedQuery;
}

namespace app::controls {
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

// What the workspace shows besides the watched values: the view's own choices and the commands
// under way.
struct FollowingViewState {
  QString searchQuery;
  ChannelSort sort = ChannelSort::recentActivity;
  SubscriptionScanSchedule schedule = SubscriptionScanSchedule::hourly;
  bool checkingAll = false;
  bool admitting = false;
  bool unreadOnly = false;
  QSet<qint64> selectedItems;
  QSet<QString> reconnecting;
  QSet<QString> retrying;
};

// The watched queries of the local data source and the values they last gave: the sources, the
// feed of the selection (with the all-sources one kept beside it) and the unread counts.
class FollowingWatches final {
 public:
  enum class Load { loading, ready, failed };

  // `changed` runs after every new value and after each watch starts.
  FollowingWatches(std::shared_ptr<ChannelSubscriptionNotifier> notifier, QObject* context,
                   std::function<void()> changed);
  ~FollowingWatches();
  Q_DISABLE_COPY_MOVE(FollowingWatches)

  void watchSources();
  void watchCounts();
  void watchFeed(std::optional<qint64> selected, int limit);

  Load sourcesLoad() const { return sourcesLoad_; }
  Load feedLoad() const { return feedLoad_; }
  // None until the sources were first read.
  const std::optional<std::vector<SubscribedChannel>>& sources() const { return knownSources_; }
  std::optional<SubscribedChannel> sourceById(qint64 id) const;
  const UnreadCounts& unread() const { return unread_; }
  // The selection's unread items; all sources' for none.
  qint64 unreadCount(std::optional<qint64> selected) const;
  // The selection's loaded feed; none before it was read.
  const std::vector<SubscriptionDiscoveredItem>* feed(std::optional<qint64> selected) const;
  bool olderItems(std::optional<qint64> selected) const;

 private:
  std::shared_ptr<ChannelSubscriptionNotifier> notifier_;
  QObject* context_ = nullptr;
  std::function<void()> changed_;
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
};

// The toolbar: follow a source, check all now (a ring while it runs) and the check schedule.
class FollowingToolbar final {
 public:
  struct Actions {
    std::function<void()> follow;
    std::function<void()> checkNow;
    std::function<void(SubscriptionScanSchedule)> schedule;
  };

  FollowingToolbar(QWidget* parent, Actions actions);
  QWidget* widget() const { return bar_; }
  void retranslate();
  void show(bool checkingAll, SubscriptionScanSchedule schedule);

 private:
  Actions actions_;
  QWidget* bar_ = nullptr;
  QPushButton* follow_ = nullptr;
  QToolButton* checkNow_ = nullptr;
  QWidget* checkRing_ = nullptr;
  QComboBox* schedulePicker_ = nullptr;
};

// The source pane: its header (all sources, sort), the filter and the list of followed sources.
class FollowingSourcePane final {
 public:
  struct Actions {
    std::function<void(std::optional<qint64> id)> select;
    std::function<ChannelSort()> sort;
    std::function<void(ChannelSort)> setSort;
    std::function<void(const SubscribedChannel&, QPoint globalPos)> menu;
    std::function<void()> filterChanged;
  };

  // Builds into `pane`; `context` keeps the connections.
  FollowingSourcePane(QWidget* pane, controls::DownloadRowImages* images, QObject* context, Actions actions);
  void retranslate();
  void show(std::vector<SubscribedChannel> shown, const UnreadCounts& unread, std::optional<qint64> selected);
  QString filterText() const;

 private:
  std::optional<SubscribedChannel> sourceAt(const QModelIndex& index) const;

  Actions actions_;
  QLabel* title_ = nullptr;
  QPushButton* allSources_ = nullptr;
  QToolButton* sortButton_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QAction* clearFilter_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QListView* list_ = nullptr;
  QLabel* noMatch_ = nullptr;
  SourceListModel* model_ = nullptr;
  SourceRowDelegate* delegate_ = nullptr;
};

// What the feed pane shows at one rebuild.
struct FollowingFeedShown {
  QString title;
  qint64 unread = 0;
  bool unreadOnly = false;
  std::vector<SubscriptionDiscoveredItem> visible;
  QSet<qint64> selected;
  bool admitting = false;
  bool loading = false;
  bool failed = false;
  bool older = false;
  bool searching = false;
};

// The feed pane: its header (all or new, select all, bulk actions, download selected) and its
// pages (the list, the empty page, the failure).
class FollowingFeedPane final {
 public:
  struct Actions {
    std::function<void(bool unreadOnly)> setUnreadOnly;
    std::function<void()> clickSelectAll;
    std::function<void()> bulkMenu;
    std::function<void()> downloadSelected;
    std::function<void(qint64 itemId, bool checked)> toggleItem;
    std::function<void(const SubscriptionDiscoveredItem&, QPoint globalPos)> itemMenu;
    std::function<void(const SubscriptionDiscoveredItem&)> downloadOne;
    std::function<void()> loadOlder;
    std::function<void()> retry;
  };

  // Builds into `pane`; `context` keeps the connections and the busy timer.
  FollowingFeedPane(QWidget* pane, controls::DownloadRowImages* images, QObject* context, Actions actions);
  void retranslate();
  void show(FollowingFeedShown shown);
  // Below the bulk actions' button, for its menu.
  QPoint bulkMenuPosition() const;

 private:
  void buildHeader(QWidget* pane, QObject* context);
  void buildList(QObject* context);
  std::optional<SubscriptionDiscoveredItem> itemAt(const QModelIndex& index) const;
  // The last row: load older items, or again after a failed load.
  void olderRowActivated();

  Actions actions_;
  QLabel* title_ = nullptr;
  QPushButton* segmentAll_ = nullptr;
  QPushButton* segmentNew_ = nullptr;
  QButtonGroup* segments_ = nullptr;
  QCheckBox* selectAll_ = nullptr;
  QToolButton* bulkMenu_ = nullptr;
  QLabel* selectedCount_ = nullptr;
  QPushButton* downloadSelected_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QWidget* listPage_ = nullptr;
  QListView* list_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QTimer* busyTimer_ = nullptr;
  QWidget* emptyPage_ = nullptr;
  QWidget* initialProgress_ = nullptr;
  QLabel* emptyText_ = nullptr;
  QPushButton* searchOlder_ = nullptr;
  QWidget* failure_ = nullptr;
  QPushButton* retry_ = nullptr;
  FeedModel* model_ = nullptr;
  FeedRowDelegate* delegate_ = nullptr;
};

// The body's pages: loading, failed, no sources, and the two panes.
struct FollowingBodyPages {
  QStackedWidget* stack = nullptr;
  QWidget* loading = nullptr;
  QWidget* failure = nullptr;
  QPushButton* retry = nullptr;
  QLabel* noSources = nullptr;
  QWidget* panes = nullptr;
  QWidget* sourcePane = nullptr;
};

class FollowingWorkspace;

// The commands on one source (its row menu and what it opens), each a dialog or a notifier call
// with its snack bar.
class FollowingSourceCommands final {
 public:
  explicit FollowingSourceCommands(FollowingWorkspace& workspace) : workspace_(workspace) {}

  void runSourceAction(ChannelAction action, const SubscribedChannel& source);
  void showSourceMenu(const SubscribedChannel& source, QPoint globalPos);
  QCoro::Task<void> showWatchSettings(SubscribedChannel source);
  QCoro::Task<void> togglePaused(SubscribedChannel source);
  QCoro::Task<void> confirmUnfollow(SubscribedChannel source);
  QCoro::Task<void> retrySource(SubscribedChannel source);
  QCoro::Task<void> reconnectSource(SubscribedChannel source);

 private:
  FollowingWorkspace& workspace_;
};

// The commands on the feed's items: admitting downloads, the bulk menu and its dialogs, the item
// menu.
class FollowingFeedCommands final {
 public:
  explicit FollowingFeedCommands(FollowingWorkspace& workspace) : workspace_(workspace) {}

  QCoro::Task<void> admitItems(std::vector<SubscriptionDiscoveredItem> items);
  QCoro::Task<void> downloadSelected();
  QCoro::Task<void> markAllSeen();
  QCoro::Task<void> confirmDownloadUnread();
  QCoro::Task<void> showDownloadRecent();
  void showItemMenu(const SubscriptionDiscoveredItem& item, QPoint globalPos);
  void showBulkMenu();

 private:
  FollowingWorkspace& workspace_;
};

class FollowingWorkspace final : public QWidget {
  Q_OBJECT

 public:
  FollowingWorkspace(FollowingWorkspaceDependencies dependencies, FollowingWorkspaceInputs inputs,
                     QWidget* parent = nullptr);
  ~FollowingWorkspace() override;
  Q_DISABLE_COPY_MOVE(FollowingWorkspace)

  void setSearchQuery(const QString& query);

  // View state, for the host and for tests.
  const FollowingViewState& viewState() const { return view_; }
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
  FollowingSourceCommands& sourceCommands() { return *sourceCommands_; }
  FollowingFeedCommands& feedCommands() { return *feedCommands_; }

 Q_SIGNALS:
  // After each rebuild from new values.
  void rebuilt();

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class FollowingSourceCommands;
  friend class FollowingFeedCommands;

  void buildBody();
  void retranslate();
  void watchFeed();
  void rebuild();
  void rebuildSources();
  void rebuildFeed();
  std::optional<qint64> selection() const;
  int feedLimit() const;

  FollowingWorkspaceDependencies deps_;
  FollowingWorkspaceInputs inputs_;
  FollowingViewState view_;
  std::unique_ptr<FollowingWatches> watches_;
  controls::DownloadRowImages* images_ = nullptr;
  std::unique_ptr<FollowingToolbar> toolbar_;
  FollowingBodyPages pages_;
  std::unique_ptr<FollowingSourcePane> sources_;
  std::unique_ptr<FollowingFeedPane> feed_;
  std::unique_ptr<FollowingSourceCommands> sourceCommands_;
  std::unique_ptr<FollowingFeedCommands> feedCommands_;
};

}  // namespace app::following
