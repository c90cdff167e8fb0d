/*
 * Carries out the commands on followed sources and the two follow-ups of a check: telling the user
 * about new items and admitting them to automatic download. Most commands go to the repository and
 * mirror their progress in one shared state, announced by changed(). The follow-ups work on what
 * the checks left in the local data source, so they run after a check, notices first, whether a
 * command or the background poll made it. Admission claims an item in the store, hands its link to
 * a callback and records the outcome there.
 */
#include "features/following/ui/channel_subscription_notifier.h"

#include "core/desktop/notification_center_service.h"
#include "core/errors/result.h"
#include "core/logging/app_logger.h"
#include "core/work/work_interfaces.h"
#include "features/following/data/channel_subscription_local_data_source.h"
#include "features/following/data/channel_subscription_repository.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>

#include <QtCore/QSet>
#include <QtCore/QUrl>

namespace app::following {
namespace {

// YouTube leaves the switch for the shared return, which gives a key for a value outside the enum
// as well.
QString noticeTitleKey(FollowedSourcePlatform platform) {
  switch (platform) {
    case FollowedSourcePlatform::tiktok: return QStringLiteral("followingWorkspace.notifyTikTokPost");
    case FollowedSourcePlatform::instagram: return QStringLiteral("followingWorkspace.notifyInstagramPost");
    case FollowedSourcePlatform::youtube: break;
  }
  return QStringLiteral("followingWorkspace.notifyYouTubeUpload");
}

bool isWebLink(const QString& text) {
  const QUrl url(text.trimmed());
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// The values are matched by position, and the preset JSON goes last here although it is the second
// field of the stored configuration. Three of the four are QStrings, so a mix-up of the order
// could compile unnoticed.
work::SubscriptionAutoDownloadConfig shellConfig(const SubscriptionAutoDownloadConfig& config) {
  return {config.presetId, config.destinationPath, config.collectionId, config.presetJson};
}

// What automatic admission compares before each item: a change stops the batch.
struct WatchSnapshot {
  std::optional<QDateTime> enabledAt;
  qint64 lookbackHours = 0;
  // Compared as raw text: JSON rewritten with the same meaning but another spelling counts as a
  // change.
  std::optional<QString> optionsJson;
  bool operator==(const WatchSnapshot&) const = default;
};

// A missing row gives false, so an unfollowed source stops here. Of the check codes only the one
// for a needed sign-in blocks admission; a source whose last check ended in "network", or without
// a code, still passes.
bool admitsAutomatically(const std::optional<SubscribedChannel>& source) {
  return source && !source->isPaused && source->lastCheckErrorCode != check_codes::authenticationRequired &&
         source->watchMode == SubscriptionWatchMode::notifyAndAutoDownload;
}

}  // namespace

ChannelSubscriptionNotifier::ChannelSubscriptionNotifier(ChannelSubscriptionNotifierDependencies dependencies,
                                                         QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {}

ChannelSubscriptionNotifier::~ChannelSubscriptionNotifier() = default;

void ChannelSubscriptionNotifier::refreshCookies(const QString& webpageUrl) {
  if (deps_.refreshCookies) deps_.refreshCookies(webpageUrl);
}

// An equal state is dropped without a signal. The new one is stored before changed() goes out, so
// a slot that reads the state sees the new value.
void ChannelSubscriptionNotifier::setState(SubscriptionCommandStatus status, core::ExceptionPtr error) {
  ChannelSubscriptionState next{status, std::move(error)};
  if (next == state_) return;
  state_ = std::move(next);
  Q_EMIT changed();
}

// A failure is told twice: through the state for whoever watches it, and in the returned result
// for the caller.
QCoro::Task<core::Result<void>> ChannelSubscriptionNotifier::subscribe(ChannelInfo info) {
  setState(SubscriptionCommandStatus::loading);
  auto result = co_await deps_.repository->subscribe(std::move(info));
  if (result.isSuccess()) setState(SubscriptionCommandStatus::idle);
  else setState(SubscriptionCommandStatus::error, result.exceptionOrNull());
  co_return result;
}

// The caller learns only yes or no; the reason of a failure is kept in the state.
QCoro::Task<bool> ChannelSubscriptionNotifier::unsubscribe(QString channelId) {
  setState(SubscriptionCommandStatus::loading);
  auto result = co_await deps_.repository->unsubscribe(channelId);
  if (result.isSuccess()) setState(SubscriptionCommandStatus::idle);
  else setState(SubscriptionCommandStatus::error, result.exceptionOrNull());
  co_return result.isSuccess();
}

QCoro::Task<int> ChannelSubscriptionNotifier::checkSourceNow(QString channelId) {
  setState(SubscriptionCommandStatus::loading);
  try {
    const auto schedule = co_await deps_.local->getScanSchedule();
    auto checked = co_await deps_.repository->checkChannel(channelId, schedule);
    // A failed check becomes an exception here, so the notices and the admission below are skipped
    // and the catch sets the error state before rethrowing.
    const int count = std::move(checked).dataOrThrow().newItemCount;
    // Takes every item still without a notice, not only those of this source.
    co_await deliverPendingNotifications();
    co_await admitAutomaticDownloads({channelId});
    setState(SubscriptionCommandStatus::idle);
    co_return count;
  } catch (...) {
    setState(SubscriptionCommandStatus::error, core::exceptionFromCurrent());
    throw;
  }
}

QCoro::Task<int> ChannelSubscriptionNotifier::checkAllForNewVideos() {
  setState(SubscriptionCommandStatus::loading);
  try {
    auto checked = co_await deps_.repository->checkAllChannelsForNewVideos();
    if (checked.isFailure()) {
      core::appLogger.error(QStringLiteral("Failed to check followed sources"), checked.exceptionOrNull());
      // Sources checked before the failure may have left new items, so these are processed before
      // the error is raised. The inner catch keeps a second error from taking the place of the
      // check's own.
      try {
        std::vector<QString> ids;
        for (const auto& source : co_await deps_.local->getAllSubscriptions()) ids.push_back(source.channelId);
        co_await processDiscoveries(std::move(ids));
      } catch (...) {
        core::appLogger.warning(QStringLiteral("Could not process discoveries after a partial source failure"),
                                core::exceptionFromCurrent());
      }
      core::raise(checked.exceptionOrNull());
    }
    std::vector<QString> ids;
    for (const auto& source : co_await deps_.local->getAllSubscriptions()) ids.push_back(source.channelId);
    co_await processDiscoveries(std::move(ids));
    setState(SubscriptionCommandStatus::idle);
    co_return checked.dataOrThrow();
  } catch (...) {
    setState(SubscriptionCommandStatus::error, core::exceptionFromCurrent());
    throw;
  }
}

// Delivery catches its own errors, so a failed notice does not keep the items from being admitted.
QCoro::Task<void> ChannelSubscriptionNotifier::processDiscoveries(std::vector<QString> channelIds) {
  co_await deliverPendingNotifications();
  co_await admitAutomaticDownloads(std::move(channelIds));
}

QCoro::Task<bool> ChannelSubscriptionNotifier::setWatchConfiguration(
    QString channelId, std::optional<SubscriptionAutoDownloadConfig> config, qint64 lookbackHours,
    SubscriptionWatchMode mode) {
  setState(SubscriptionCommandStatus::loading);
  auto result = co_await deps_.repository->setWatchConfiguration(channelId, std::move(config), lookbackHours, mode);
  if (result.isSuccess()) setState(SubscriptionCommandStatus::idle);
  else setState(SubscriptionCommandStatus::error, result.exceptionOrNull());
  co_return result.isSuccess();
}

// Leaves the shared state alone: no loading or error shows, and a false result is the only sign of
// a failure.
QCoro::Task<bool> ChannelSubscriptionNotifier::setPaused(QString channelId, bool paused) {
  auto result = co_await deps_.repository->setPaused(channelId, paused);
  co_return result.isSuccess();
}

QCoro::Task<bool> ChannelSubscriptionNotifier::markAllSeen(std::optional<qint64> subscriptionId) {
  auto result = co_await deps_.repository->markDiscoveredItemsSeen(subscriptionId);
  co_return result.isSuccess();
}

// Goes to the data source directly, so an exception from there reaches the caller instead of
// becoming a false result.
QCoro::Task<void> ChannelSubscriptionNotifier::markItemsSeen(std::vector<qint64> itemIds) {
  co_await deps_.local->markItemsSeenByIds(std::move(itemIds));
}

// Tells the user of all items not yet marked as notified: one entry each in the notification
// center, then a single system notice for the whole batch, then the mark. Errors are logged at
// debug level and end here; one thrown before the mark leaves the items unmarked.
QCoro::Task<void> ChannelSubscriptionNotifier::deliverPendingNotifications() {
  try {
    const auto items = co_await deps_.local->getUnnotifiedItems();
    if (items.empty()) co_return;
    for (const auto& item : items) {
      // Without a center only these entries are left out; the system notice and the mark still
      // follow.
      if (!deps_.notificationCenter) break;
      const auto platform = FollowedSourceIdentity::platformOf(item.channelId);
      desktop::AppNotificationText title{noticeTitleKey(platform), {{QStringLiteral("channel"), item.channelName}}};
      std::map<QString, QString> metadata = {{QStringLiteral("channelId"), item.channelId},
                                             {QStringLiteral("videoId"), item.videoId},
                                             {QStringLiteral("sourceUrl"), item.sourceUrl},
                                             {QStringLiteral("followingItemId"), QString::number(item.id)},
                                             {QStringLiteral("platform"), name(platform)}};
      // The entry's id comes from the item's row: item 42 is "following:42" each time it is
      // delivered.
      deps_.notificationCenter->add(desktop::AppNotificationType::followingNewUpload, title.worded(), item.title, title,
                                    std::nullopt, QStringLiteral("following:") + QString::number(item.id),
                                    std::move(metadata));
    }
    bool shown = false;
    // With no setting to ask, system notices count as enabled.
    const bool enabled = deps_.notificationsEnabled ? deps_.notificationsEnabled() : true;
    if (enabled && deps_.showSystemNotice) {
      QString title;
      QString body;
      std::optional<qint64> selected;
      // One item is named by its source and title, and opening the notice leads to that source.
      // Three items from two sources give a title for 3 and a body for 2, and no source is
      // selected.
      if (items.size() == 1) {
        title = items.front().channelName;
        body = items.front().title;
        selected = items.front().subscriptionId;
      } else {
        QSet<qint64> sources;
        for (const auto& item : items) sources.insert(item.subscriptionId);
        title = l10n::AppLocalizations::followingWorkspaceNotifyNewUploadsTitle(static_cast<qint64>(items.size()));
        body = l10n::AppLocalizations::followingWorkspaceNotifyNewUploadsBody(sources.size());
      }
      // The handler holds its own copy of the callback instead of the notifier, as a click may
      // come after the notifier is gone.
      auto open = deps_.openFollowing;
      shown = co_await deps_.showSystemNotice(kSystemNoticeId, title, body, [open, selected] {
        if (open) open(selected);
      });
    }
    std::vector<qint64> ids;
    ids.reserve(items.size());
    for (const auto& item : items) ids.push_back(item.id);
    // The items are marked even when no system notice was shown; the flag passes on whether one
    // was.
    co_await deps_.local->markItemsNotified(std::move(ids), deps_.local->now(), shown);
  } catch (...) {
    core::appLogger.debug(QStringLiteral("Following notification bridge failed: ") +
                          core::exceptionFromCurrent()->toString());
  }
}

// Takes one item from claim to outcome and answers whether it is admitted. Exceptions are logged
// and turned into false, so a caller can go on to its next item.
QCoro::Task<bool> ChannelSubscriptionNotifier::admitDiscoveredItem(SubscriptionDiscoveredItem item, Admit admit,
                                                                   std::optional<QString> nullFailureCode) {
  // This looks at the caller's copy, which may be old; the claim below is what decides in the
  // store.
  if (item.admissionState == SubscriptionAdmissionState::admitted) co_return true;
  // Declared outside the try so that the code after the catch knows whether there is a claim to
  // settle.
  bool claimed = false;
  try {
    claimed = co_await deps_.local->tryBeginAdmission(item.id);
    // Without the claim the row belongs to someone else or is not open for admission, so it is
    // left untouched.
    if (!claimed) co_return false;
    // Only web links reach a download.
    if (!isWebLink(item.sourceUrl)) {
      co_await deps_.local->failAdmission(kUnsupportedLink, item.id);
      co_return false;
    }
    const std::optional<qint64> downloadId = co_await admit(item.sourceUrl);
    if (downloadId) {
      co_await deps_.local->completeAdmission(*downloadId, item.id);
      co_return true;
    }
    // No download id came back. With a code the item is recorded as failed, as automatic admission
    // does; without one the claim is reset.
    if (nullFailureCode) co_await deps_.local->failAdmission(*nullFailureCode, item.id);
    else co_await deps_.local->resetAdmission(item.id);
    co_return false;
  } catch (...) {
    core::appLogger.error(QStringLiteral("Following download admission failed"), core::exceptionFromCurrent());
  }
  // The failure is written here and not in the catch because C++ does not allow co_await inside a
  // handler.
  if (claimed) {
    try {
      co_await deps_.local->failAdmission(kAdmissionFailed, item.id);
    } catch (...) {
      core::appLogger.error(QStringLiteral("Following admission failure state could not be persisted"),
                            core::exceptionFromCurrent());
    }
  }
  co_return false;
}

// Runs through the sources one item at a time and reads the source's row again before each, so a
// pause, an unfollow or a changed setting takes effect in the middle of a batch. An error from the
// store's reads is not caught and ends the whole run.
QCoro::Task<void> ChannelSubscriptionNotifier::admitAutomaticDownloads(std::vector<QString> channelIds) {
  if (!deps_.autoAdmission || !deps_.autoAdmission->value()) co_return;
  for (const QString& channelId : channelIds) {
    const auto source = co_await deps_.local->getByChannelId(channelId);
    if (!admitsAutomatically(source)) continue;
    const auto config = SubscriptionAutoDownloadConfig::tryParse(source->autoDownloadOptionsJson);
    // A returned code means the configuration cannot be used: this source is skipped and the
    // others go on.
    if (SubscriptionAutoDownloadPolicy::validate(config, source->autoDownloadEnabledAt,
                                                 source->autoDownloadLookbackHours)) {
      continue;
    }
    // The settings the pending list is based on. If the look-back goes from 24 to 48 hours after
    // the third of ten items, the fresh row no longer equals this snapshot and the other seven are
    // not admitted in this run.
    const WatchSnapshot read{source->autoDownloadEnabledAt, source->autoDownloadLookbackHours,
                             source->autoDownloadOptionsJson};
    const auto pending = co_await deps_.local->getPendingAutoDownloadItems(*source, deps_.local->now());
    for (const auto& item : pending) {
      const auto now = co_await deps_.local->getByChannelId(channelId);
      // Ends only this source's batch; the next source id is still handled.
      if (!admitsAutomatically(now)) break;
      if (!(WatchSnapshot{now->autoDownloadEnabledAt, now->autoDownloadLookbackHours, now->autoDownloadOptionsJson} ==
            read)) {
        break;
      }
      // The callback of the window installed now; gone: the rest waits for the next run.
      if (!deps_.autoAdmission || !deps_.autoAdmission->value()) co_return;
      // Copied into the lambda along with the configuration, so the admission does not read the
      // provider again while it waits.
      const work::FollowingAutoAdmissionProvider::Value callback = deps_.autoAdmission->value();
      const work::SubscriptionAutoDownloadConfig handed = shellConfig(*config);
      co_await admitDiscoveredItem(
          item, [callback, handed](QString url) { return (*callback)(std::move(url), handed); }, kInterrupted);
    }
  }
}

}  // namespace app::following
