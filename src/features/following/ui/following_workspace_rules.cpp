/*
 * Turns followed sources, feed items and unread counts into what the following screen shows and
 * offers: labels, filtered and sorted lists, status texts with tones, and which actions are open.
 * Apart from two constant lists built on first use, nothing is stored here; results are returned
 * as new values and the inputs stay untouched. For a source, the status and the menu actions rest
 * on the same sign-in check, so they agree on when a reconnect is due. For the feed, filtering
 * comes first, and the bulk, candidate and select-all rules then work on just the list passed as
 * visible.
 */
#include "features/following/ui/following_workspace_rules.h"

#include "core/utils/formatters.h"
#include "l10n/app_localizations.h"

#include <QtCore/QTimeZone>

#include <algorithm>

namespace app::following {

using L = l10n::AppLocalizations;

// The recentActivity case leaves the switch for the final return, which also answers for a value
// outside the enum.
QString sortLabel(ChannelSort sort) {
  switch (sort) {
    case ChannelSort::name: return L::followingWorkspaceSourceName();
    case ChannelSort::newestFollowed: return L::followingWorkspaceRecentlyFollowed();
    case ChannelSort::recentActivity: break;
  }
  return L::homeRecentActivity();
}

// Every schedule returns inside the switch; the last line covers a value outside the enum, which
// then reads as hourly.
QString scheduleLabel(SubscriptionScanSchedule schedule) {
  switch (schedule) {
    case SubscriptionScanSchedule::hourly: return L::followingWorkspaceScheduleHourly();
    case SubscriptionScanSchedule::every3Hours: return L::followingWorkspaceSchedule3Hours();
    case SubscriptionScanSchedule::every6Hours: return L::followingWorkspaceSchedule6Hours();
    case SubscriptionScanSchedule::every12Hours: return L::followingWorkspaceSchedule12Hours();
    case SubscriptionScanSchedule::daily: return L::followingWorkspaceScheduleDaily();
    case SubscriptionScanSchedule::every3Days: return L::followingWorkspaceSchedule3Days();
    case SubscriptionScanSchedule::manual: return L::followingWorkspaceScheduleManual();
  }
  return L::followingWorkspaceScheduleHourly();
}

const std::vector<SubscriptionScanSchedule>& toolbarSchedules() {
  static const std::vector<SubscriptionScanSchedule> all = {
      SubscriptionScanSchedule::hourly, SubscriptionScanSchedule::every3Hours, SubscriptionScanSchedule::every6Hours,
      SubscriptionScanSchedule::every12Hours, SubscriptionScanSchedule::daily, SubscriptionScanSchedule::every3Days,
      SubscriptionScanSchedule::manual};
  return all;
}

// Both conditions must hold: the same error code on another platform is treated as an ordinary
// failure, with retry instead of reconnect.
bool needsInstagramSignIn(const SubscribedChannel& source) {
  return FollowedSourceIdentity::platformOf(source.channelId) == FollowedSourcePlatform::instagram &&
         source.lastCheckErrorCode == check_codes::authenticationRequired;
}

// The policy's validate answers with a problem or with nothing, so a value here means invalid.
// Sources in any other watch mode are never invalid, whatever options they still have stored.
bool hasInvalidAutoDownloadConfiguration(const SubscribedChannel& source) {
  if (source.watchMode != SubscriptionWatchMode::notifyAndAutoDownload) return false;
  return SubscriptionAutoDownloadPolicy::validate(SubscriptionAutoDownloadConfig::tryParse(source.autoDownloadOptionsJson),
                                                  source.autoDownloadEnabledAt, source.autoDownloadLookbackHours)
      .has_value();
}

namespace {

// A source without an entry in the map counts as 0 unread.
qint64 unreadOf(const UnreadCounts& unread, qint64 id) {
  const auto found = unread.find(id);
  return found == unread.end() ? 0 : found->second;
}

// Text typed by the user is trimmed and lower-cased once; the texts it is compared with must be
// lower-cased too. An empty result means no filter, so input of spaces alone hides nothing.
QString searchForm(const QString& text) { return text.trimmed().toLower(); }

}  // namespace

// Filters on name or handle first, then sorts the copies. The sorts are stable, so sources that
// compare equal keep the order they had in the input.
std::vector<SubscribedChannel> visibleSources(const std::vector<SubscribedChannel>& sources, const QString& filter,
                                              ChannelSort sort, const UnreadCounts& unread) {
  const QString needle = searchForm(filter);
  std::vector<SubscribedChannel> shown;
  for (const SubscribedChannel& source : sources) {
    if (needle.isEmpty() || source.channelName.toLower().contains(needle) ||
        (source.channelHandle && source.channelHandle->toLower().contains(needle))) {
      shown.push_back(source);
    }
  }
  // Stands in for a missing check time, so that a source never checked sorts below the checked
  // ones with the same unread count.
  const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
  switch (sort) {
    case ChannelSort::recentActivity:
      // Unread count decides before check time: with A at 0 unread checked just now, B at 3
      // checked yesterday and C at 0 never checked, the order is B, A, C.
      std::stable_sort(shown.begin(), shown.end(), [&](const SubscribedChannel& a, const SubscribedChannel& b) {
        const qint64 ua = unreadOf(unread, a.id);
        const qint64 ub = unreadOf(unread, b.id);
        if (ua != ub) return ua > ub;
        return a.lastChecked.value_or(epoch) > b.lastChecked.value_or(epoch);
      });
      break;
    case ChannelSort::name:
      // Ignores case but compares by character code, not by the rules of the user's language, so
      // accented letters sort after z.
      std::stable_sort(shown.begin(), shown.end(), [](const SubscribedChannel& a, const SubscribedChannel& b) {
        return a.channelName.toLower() < b.channelName.toLower();
      });
      break;
    case ChannelSort::newestFollowed:
      std::stable_sort(shown.begin(), shown.end(), [](const SubscribedChannel& a, const SubscribedChannel& b) {
        return a.subscribedAt > b.subscribedAt;
      });
      break;
  }
  return shown;
}

// Text and tone are chosen by two separate chains, so they can come from different conditions. A
// paused source with 4 failures reads as paused in the tertiary tone; one with no failure count
// but a remaining error code and 5 unread shows the new count in the error tone.
SourceStatus sourceStatus(const SubscribedChannel& source, qint64 unread) {
  // Comes before every other state, so even a paused source reports the incomplete check. It is
  // also the one result here that carries a tooltip.
  if (source.lastCheckErrorCode == check_codes::boundedCursorMiss) {
    return {L::followingWorkspaceCheckIncomplete(), L::followingWorkspaceIncompleteCheckTooltip(), StatusTone::error};
  }
  const bool failing = source.consecutiveFailureCount > 0;
  const bool signIn = needsInstagramSignIn(source);
  const bool invalid = hasInvalidAutoDownloadConfiguration(source);
  SourceStatus status;
  if (source.isPaused) {
    status.text = L::followingWorkspaceStatusPaused();
  } else if (signIn) {
    status.text = L::followingWorkspaceStatusNeedsSignIn();
  } else if (failing) {
    status.text = L::followingWorkspaceStatusCheckFailed();
  } else if (invalid) {
    status.text = L::followingWorkspaceStatusReviewSettings();
  } else if (unread < 1) {
    status.text = source.lastChecked
                      ? L::followingWorkspaceStatusChecked(core::Formatters::formatRelativeTime(*source.lastChecked))
                      : L::followingWorkspaceStatusNotChecked();
  } else {
    status.text = L::followingWorkspaceStatusNewCount(unread);
  }
  // A single failure stays mild; from the second in a row the tone becomes error. The order
  // matters, since a first failure usually also has an error code that the next branch would
  // catch.
  if (source.isPaused || (failing && source.consecutiveFailureCount == 1)) {
    status.tone = StatusTone::tertiary;
  } else if (failing || source.lastCheckErrorCode || invalid) {
    status.tone = StatusTone::error;
  } else if (unread < 1) {
    status.tone = StatusTone::muted;
  } else {
    status.tone = StatusTone::primary;
  }
  return status;
}

// The order here is the order of the returned actions. Reconnect and retry exclude each other: a
// source that needs sign-in gets no retry even when its failure count is above 0.
std::vector<ChannelAction> sourceActions(const SubscribedChannel& source) {
  std::vector<ChannelAction> actions{ChannelAction::open};
  const bool reconnect = needsInstagramSignIn(source);
  if (reconnect) actions.push_back(ChannelAction::reconnect);
  if (!reconnect && source.consecutiveFailureCount > 0) actions.push_back(ChannelAction::retry);
  actions.push_back(ChannelAction::pause);
  actions.push_back(ChannelAction::watchSettings);
  actions.push_back(ChannelAction::unfollow);
  return actions;
}

// An item must pass all three filters; no selected source means all sources. The search matches
// title or channel name, and the feed's order is kept.
std::vector<SubscriptionDiscoveredItem> visibleItems(const std::vector<SubscriptionDiscoveredItem>& feed,
                                                     std::optional<qint64> selected, bool unreadOnly,
                                                     const QString& searchQuery) {
  const QString needle = searchForm(searchQuery);
  std::vector<SubscriptionDiscoveredItem> shown;
  for (const SubscriptionDiscoveredItem& item : feed) {
    if (selected && item.subscriptionId != *selected) continue;
    if (unreadOnly && item.readState != SubscriptionReadState::unread) continue;
    if (!needle.isEmpty() && !item.title.toLower().contains(needle) && !item.channelName.toLower().contains(needle)) {
      continue;
    }
    shown.push_back(item);
  }
  return shown;
}

// Only an admitted item is described by its download's status; the other states are answered in
// the switch, and an item not requested has no label.
std::optional<QString> admissionLabel(const SubscriptionDiscoveredItem& item) {
  switch (item.admissionState) {
    case SubscriptionAdmissionState::notRequested: return std::nullopt;
    case SubscriptionAdmissionState::admitting: return L::followingWorkspaceAdmissionAdding();
    case SubscriptionAdmissionState::failed: return L::followingWorkspaceAdmissionFailed();
    case SubscriptionAdmissionState::admitted: break;
  }
  // A missing status becomes an empty string, which matches none of the names below and so ends as
  // in history, like an unknown status.
  const QString status = item.downloadStatus.value_or(QString());
  if (status == QLatin1String("pending")) return L::statusQueued();
  if (status == QLatin1String("downloading")) return L::statusActive();
  if (status == QLatin1String("paused")) return L::statusPaused();
  if (status == QLatin1String("completed")) return L::followingWorkspaceAdmissionDownloaded();
  if (status == QLatin1String("failed")) return L::followingWorkspaceAdmissionDownloadFailed();
  if (status == QLatin1String("cancelled")) return L::statusCancelled();
  return L::followingWorkspaceAdmissionInHistory();
}

namespace {

bool anyUnread(const std::vector<SubscriptionDiscoveredItem>& items) {
  return std::any_of(items.begin(), items.end(),
                     [](const SubscriptionDiscoveredItem& i) { return i.readState == SubscriptionReadState::unread; });
}

}  // namespace

bool bulkActionEnabled(FeedBulkAction action, const std::vector<SubscriptionDiscoveredItem>& visible,
                       const BulkContext& context) {
  switch (action) {
    case FeedBulkAction::downloadUnread: return !context.admitting && anyUnread(visible);
    case FeedBulkAction::downloadRecent: return !context.admitting;
    // Unread items beyond the visible ones count only while no search is active. With all visible
    // items read and an unread count of 4, the action is enabled without a search and disabled
    // during one.
    case FeedBulkAction::markSeen: return anyUnread(visible) || (!context.searchActive && context.unreadCount >= 1);
  }
  return false;
}

// Leaves notRequested and failed as open, so a failed item can be admitted again while one under
// way or done is not admitted twice.
bool admissionOpen(const SubscriptionDiscoveredItem& item) {
  return item.admissionState != SubscriptionAdmissionState::admitted &&
         item.admissionState != SubscriptionAdmissionState::admitting;
}

std::vector<SubscriptionDiscoveredItem> unreadCandidates(const std::vector<SubscriptionDiscoveredItem>& visible) {
  std::vector<SubscriptionDiscoveredItem> out;
  for (const SubscriptionDiscoveredItem& item : visible) {
    if (item.readState == SubscriptionReadState::unread && admissionOpen(item)) out.push_back(item);
  }
  return out;
}

// Read items are included, unlike in unreadCandidates, and items without a publish date are left
// out. The caller passes now, so the whole list is measured against one moment.
std::vector<SubscriptionDiscoveredItem> recentCandidates(const std::vector<SubscriptionDiscoveredItem>& visible,
                                                         std::chrono::seconds window, const QDateTime& now) {
  std::vector<SubscriptionDiscoveredItem> out;
  for (const SubscriptionDiscoveredItem& item : visible) {
    if (!item.publishedAt || !admissionOpen(item)) continue;
    if (SubscriptionAutoDownloadPolicy::publishedWithinLookback(window, now, *item.publishedAt)) out.push_back(item);
  }
  return out;
}

const std::vector<std::chrono::seconds>& recentWindows() {
  static const std::vector<std::chrono::seconds> windows = {std::chrono::seconds(86400), std::chrono::seconds(259200),
                                                            std::chrono::seconds(604800)};
  return windows;
}

// Has to be kept in step with recentWindows: a window added there without a case here would be
// labelled as the last 24 hours.
QString recentWindowLabel(std::chrono::seconds window) {
  if (window.count() == 259200) return L::followingWorkspaceLast3Days();
  if (window.count() == 604800) return L::followingWorkspaceLast7Days();
  return L::followingWorkspaceLast24Hours();
}

// Exactly midnight UTC is taken as a date without a time, and the calendar day is kept. At five
// hours behind UTC, midnight on the 3rd would convert to 19:00 on the 2nd; here it stays the 3rd.
// Other times convert normally.
QDateTime followingPublishedDateForDisplay(const QDateTime& time) {
  const QDateTime utc = time.toUTC();
  if (utc.time() == QTime(0, 0)) return QDateTime(utc.date(), QTime(0, 0), Qt::LocalTime);
  return time.toLocalTime();
}

// A full page is the only hint that more exists: 50 loaded at a limit of 50 gives true, 49 gives
// false. When the total equals the limit, one further load may bring nothing new. At the maximum
// limit the answer is false.
bool olderItemsAvailable(std::size_t loaded, int limit) {
  return loaded >= static_cast<std::size_t>(limit) && limit < kFeedLimitMax;
}

// The last step may be shorter, since the result stops at the maximum.
int nextFeedLimit(int limit) { return std::clamp(limit + kFeedLimitStep, kFeedLimitStep, kFeedLimitMax); }

// Only visible items are counted; selected ids hidden by a filter do not matter. With 3 visible, 2
// chosen gives mixed and 3 gives ticked, while an empty list is clear, not ticked.
SelectAllState selectAllState(const std::vector<SubscriptionDiscoveredItem>& visible, const QSet<qint64>& selected) {
  if (visible.empty()) return SelectAllState::clear;
  std::size_t chosen = 0;
  for (const SubscriptionDiscoveredItem& item : visible) chosen += selected.contains(item.id) ? 1 : 0;
  if (chosen == 0) return SelectAllState::clear;
  return chosen == visible.size() ? SelectAllState::ticked : SelectAllState::mixed;
}

// Ids that are not visible keep their place in the set. With 3 visible items, mixed removes
// whichever of them were chosen, and clear adds all 3.
QSet<qint64> applySelectAll(SelectAllState before, const std::vector<SubscriptionDiscoveredItem>& visible,
                            QSet<qint64> selected) {
  for (const SubscriptionDiscoveredItem& item : visible) {
    if (before == SelectAllState::mixed) {
      selected.remove(item.id);
    } else {
      selected.insert(item.id);
    }
  }
  return selected;
}

// The count of admitted items must come from this same list. For 5 items with 3 admitted the text
// reports 2 failed; a lone failed item is named by its title, and an empty list gives none.
std::optional<QString> admissionFailureText(const std::vector<SubscriptionDiscoveredItem>& items, int admitted) {
  const int failed = static_cast<int>(items.size()) - admitted;
  if (failed <= 0) return std::nullopt;
  if (items.size() == 1) return L::homeDownloadFailedTitle(items.front().title);
  return L::downloadsStartedPartial(admitted, static_cast<qint64>(items.size()), failed);
}

}  // namespace app::following
