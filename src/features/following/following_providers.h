#pragma once

// The followed-sources entries of the application: the local data source over the database, the
// channel reader once yt-dlp is known, the repository and the notifier. The shell builds one and
// hands it what only it knows (the tools, the browser's cookies, notices, navigation).

#include "core/utils/task_forward.h"
#include "features/following/data/youtube_channel_repository.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class BinaryManager;
}

namespace app::database {
class GeneratedAppDatabase;
}

namespace app::desktop {
class NotificationCenterService;
}

namespace app::downloads {
class GalleryDlDataSource;
}

namespace app::shell {
class FollowingAutoAdmissionProvider;
}

namespace app::following {

class ChannelSubscriptionLocalDataSource;
class ChannelSubscriptionNotifier;
class ChannelSubscriptionRepositoryImpl;
class FollowingSelection;
class SubscriptionPollService;

class FollowingProviders final {
 public:
  struct Dependencies {
    database::GeneratedAppDatabase* database = nullptr;
    QPointer<core::BinaryManager> tools;
    // A private cookie file (0600) of the built-in browser's cookies for a link, or none; each one
    // handed out is given back to `releaseCookiesFile` once the read is over.
    std::function<QCoro::Task<std::optional<QString>>(QString url)> cookiesFileForUrl;
    std::function<void(const QString& path)> releaseCookiesFile;
    std::function<std::optional<QString>()> cookiesFromBrowser;
    std::shared_ptr<downloads::GalleryDlDataSource> galleryDl;
    std::function<std::optional<QString>()> proxyUrl;
    QPointer<shell::FollowingAutoAdmissionProvider> autoAdmission;
    QPointer<desktop::NotificationCenterService> notificationCenter;
    std::function<QCoro::Task<bool>(QString identifier, QString title, QString body, std::function<void()> onOpen)>
        showSystemNotice;
    std::function<bool()> notificationsEnabled;
    std::function<void(std::optional<qint64> subscriptionId)> openFollowing;
    // Local time; none: the wall clock.
    std::function<QDateTime()> clock;
    // Limits of the reader's two reads (60 s and 20 s unless told).
    std::optional<std::chrono::milliseconds> rangeTimeLimit;
    std::optional<std::chrono::milliseconds> metadataTimeLimit;
  };

  explicit FollowingProviders(Dependencies dependencies);
  ~FollowingProviders();
  Q_DISABLE_COPY_MOVE(FollowingProviders)

  std::shared_ptr<ChannelSubscriptionLocalDataSource> localDataSource();
  // Fails with "yt-dlp binary not found" while there is none.
  QCoro::Task<core::Result<YouTubeChannelRepository>> youtubeChannelRepository();
  std::shared_ptr<ChannelSubscriptionRepositoryImpl> repository();
  ChannelSubscriptionNotifier& notifier();
  std::shared_ptr<ChannelSubscriptionNotifier> sharedNotifier();
  // The source selected in the workspace.
  FollowingSelection& selection();
  // Builds the background poll over a data source of its own and starts it, once.
  SubscriptionPollService& startPolling();
  SubscriptionPollService* pollService() const { return poll_.get(); }

 private:
  Dependencies deps_;
  std::shared_ptr<ChannelSubscriptionLocalDataSource> local_;
  std::shared_ptr<ChannelSubscriptionRepositoryImpl> repository_;
  std::shared_ptr<ChannelSubscriptionNotifier> notifier_;
  std::unique_ptr<FollowingSelection> selection_;
  std::unique_ptr<SubscriptionPollService> poll_;
};

}  // namespace app::following
