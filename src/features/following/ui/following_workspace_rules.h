#pragma once

// What the following workspace decides, without a window: which sources and items show and in
// which order, the status and admission lines, which bulk actions are open, the candidates of the
// download dialogs and the feed limit's steps.

#include "features/following/public/domain/followed_source_models.h"

#include <QtCore/QDateTime>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace app::following {

enum class ChannelSort { recentActivity, name, newestFollowed };
enum class ChannelAction { open, reconnect, retry, pause, watchSettings, unfollow };
enum class FeedBulkAction { downloadUnread, downloadRecent, markSeen };
enum class StatusTone { tertiary, error, muted, primary };

inline constexpr int kFeedLimitStep = 50;
inline constexpr int kFeedLimitMax = 500;

QString sortLabel(ChannelSort sort);
QString scheduleLabel(SubscriptionScanSchedule schedule);
const std::vector<SubscriptionScanSchedule>& toolbarSchedules();

bool needsInstagramSignIn(const SubscribedChannel& source);
bool hasInvalidAutoDownloadConfiguration(const SubscribedChannel& source);

using UnreadCounts = std::map<qint64, qint64>;

// Sources passing the trimmed, case-blind filter (name or handle), in the sort's order.
std::vector<SubscribedChannel> visibleSources(const std::vector<SubscribedChannel>& sources, const QString& filter,
                                              ChannelSort sort, const UnreadCounts& unread);

struct SourceStatus {
  QString text;
  QString tooltip;
  StatusTone tone = StatusTone::muted;
  bool operator==(const SourceStatus&) const = default;
};
SourceStatus sourceStatus(const SubscribedChannel& source, qint64 unread);

// The row menu's actions, in menu order.
std::vector<ChannelAction> sourceActions(const SubscribedChannel& source);

// The feed items that show: of the selection, unread only when asked, matching the search.
std::vector<SubscriptionDiscoveredItem> visibleItems(const std::vector<SubscriptionDiscoveredItem>& feed,
                                                     std::optional<qint64> selected, bool unreadOnly,
                                                     const QString& searchQuery);

// None while the item was never asked for.
std::optional<QString> admissionLabel(const SubscriptionDiscoveredItem& item);

struct BulkContext {
  bool admitting = false;
  bool searchActive = false;
  qint64 unreadCount = 0;
};
bool bulkActionEnabled(FeedBulkAction action, const std::vector<SubscriptionDiscoveredItem>& visible,
                       const BulkContext& context);

bool admissionOpen(const SubscriptionDiscoveredItem& item);
std::vector<SubscriptionDiscoveredItem> unreadCandidates(const std::vector<SubscriptionDiscoveredItem>& visible);
std::vector<SubscriptionDiscoveredItem> recentCandidates(const std::vector<SubscriptionDiscoveredItem>& visible,
                                                         std::chrono::seconds window, const QDateTime& now);
const std::vector<std::chrono::seconds>& recentWindows();
QString recentWindowLabel(std::chrono::seconds window);

// A date-only time (UTC midnight) keeps its calendar date in every zone; others show locally.
QDateTime followingPublishedDateForDisplay(const QDateTime& time);

bool olderItemsAvailable(std::size_t loaded, int limit);
int nextFeedLimit(int limit);

enum class SelectAllState { clear, mixed, ticked };
SelectAllState selectAllState(const std::vector<SubscriptionDiscoveredItem>& visible, const QSet<qint64>& selected);
// A click on the box: from mixed the visible items leave the selection; from clear or ticked
// they are all in it.
QSet<qint64> applySelectAll(SelectAllState before, const std::vector<SubscriptionDiscoveredItem>& visible,
                            QSet<qint64> selected);

// The toast of a bulk run that did not fully succeed; none when every item went.
std::optional<QString> admissionFailureText(const std::vector<SubscriptionDiscoveredItem>& items, int admitted);

}  // namespace app::following
