#pragma once

// The command surface of followed sources for screens and the background poll: follow, unfollow,
// check, watch settings, pause, seen marks, admitting discovered items to downloads, and turning
// stored discoveries into in-app and system notices. Downloads are started only through the
// admission callbacks handed in; this never starts one itself.

#include "core/errors/exception.h"
#include "core/utils/task_forward.h"
#include "features/following/public/domain/followed_source_models.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace app::core {
template <typename T>
class Result;
}

namespace app::work {
class FollowingAutoAdmissionProvider;
}

namespace app::desktop {
class NotificationCenterService;
}

namespace app::following {

class ChannelSubscriptionLocalDataSource;
class ChannelSubscriptionRepository;

enum class SubscriptionCommandStatus { idle, loading, error };

struct ChannelSubscriptionState {
  SubscriptionCommandStatus status = SubscriptionCommandStatus::idle;
  core::ExceptionPtr error;

  bool operator==(const ChannelSubscriptionState& other) const {
    return status == other.status && core::sameException(error, other.error);
  }
};

struct ChannelSubscriptionNotifierDependencies {
  std::shared_ptr<ChannelSubscriptionRepository> repository;
  std::shared_ptr<ChannelSubscriptionLocalDataSource> local;
  // None, or no value in it: automatic admission does nothing.
  QPointer<work::FollowingAutoAdmissionProvider> autoAdmission;
  QPointer<desktop::NotificationCenterService> notificationCenter;
  // The system notice under an identifier that replaces the earlier one; none: no system notices.
  std::function<QCoro::Task<bool>(QString identifier, QString title, QString body, std::function<void()> onOpen)>
      showSystemNotice;
  // The user's switch for notifications; none: on.
  std::function<bool()> notificationsEnabled;
  // A click on the system notice: the source to select (none for all), then the following
  // destination and the main window.
  std::function<void(std::optional<qint64> subscriptionId)> openFollowing;
  // The next read of a link exports the browser's cookies again (after a sign-in); none: nothing to do.
  std::function<void(const QString& url)> refreshCookies;
};

class ChannelSubscriptionNotifier final : public QObject {
  Q_OBJECT

 public:
  using Admit = std::function<QCoro::Task<std::optional<qint64>>(QString sourceUrl)>;

  static constexpr QLatin1String kSystemNoticeId{"following-new-uploads"};
  static constexpr QLatin1String kInterrupted{"interrupted"};
  static constexpr QLatin1String kAdmissionFailed{"admission_failed"};
  static constexpr QLatin1String kUnsupportedLink{"unsupported_link"};

  explicit ChannelSubscriptionNotifier(ChannelSubscriptionNotifierDependencies dependencies, QObject* parent = nullptr);
  ~ChannelSubscriptionNotifier() override;
  Q_DISABLE_COPY_MOVE(ChannelSubscriptionNotifier)

  const ChannelSubscriptionState& state() const { return state_; }
  const std::shared_ptr<ChannelSubscriptionLocalDataSource>& local() const { return deps_.local; }
  const std::shared_ptr<ChannelSubscriptionRepository>& repository() const { return deps_.repository; }

  QCoro::Task<core::Result<void>> subscribe(ChannelInfo info);
  QCoro::Task<bool> unsubscribe(QString channelId);
  // Throw the check's failure after setting the error state.
  QCoro::Task<int> checkSourceNow(QString channelId);
  QCoro::Task<int> checkAllForNewVideos();
  QCoro::Task<bool> setWatchConfiguration(QString channelId, std::optional<SubscriptionAutoDownloadConfig> config,
                                          qint64 lookbackHours, SubscriptionWatchMode mode);
  QCoro::Task<bool> setPaused(QString channelId, bool paused);
  QCoro::Task<bool> markAllSeen(std::optional<qint64> subscriptionId);
  QCoro::Task<void> markItemsSeen(std::vector<qint64> itemIds);
  QCoro::Task<bool> admitDiscoveredItem(SubscriptionDiscoveredItem item, Admit admit,
                                        std::optional<QString> nullFailureCode = std::nullopt);
  QCoro::Task<void> admitAutomaticDownloads(std::vector<QString> channelIds);
  // Never fails: a failure leaves the items unstamped for the next run.
  QCoro::Task<void> deliverPendingNotifications();
  // The next check of the link reads the cookies the browser holds now.
  void refreshCookies(const QString& webpageUrl);

 Q_SIGNALS:
  void changed();

 private:
  void setState(SubscriptionCommandStatus status, core::ExceptionPtr error = nullptr);
  QCoro::Task<void> processDiscoveries(std::vector<QString> channelIds);

  ChannelSubscriptionNotifierDependencies deps_;
  ChannelSubscriptionState state_;
};

}  // namespace app::following
