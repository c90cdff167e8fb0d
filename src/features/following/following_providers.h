#pragma once

// The followed-sources entries of the application: the local data source over the database, the
// channel reader once yt-dlp is known, the repository and the notifier. The shell builds one and
// hands it what only it knows (the tools, the browser's cookies, notices, navigation).

#include "core/utils/task_forward.h"
#include "features/following/public/data/youtube_channel_repository.h"

#include <QtCore/QHash>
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

namespace app::engines {
class GalleryDlDataSource;
}

namespace app::work {
class FollowingAutoAdmissionProvider;
}

namespace app::following {

class ChannelSubscriptionLocalDataSource;
class ChannelSubscriptionNotifier;
class ChannelSubscriptionRepositoryImpl;
class FollowingSelection;
class SubscriptionPollService;

// The cookie file of each link the followed-source reads use. Reads of one link that overlap share
// one exported file; the file is given back (and so deleted) when the last of them ends, and the
// next read exports the browser's cookies again. A refresh (after a sign-in) takes the link's file
// out of sharing at once: reads under way keep it to their end, the next read exports anew, and an
// export that was under way when the refresh came is not handed out.
class FollowingCookieFiles final {
 public:
  using Export = std::function<QCoro::Task<std::optional<QString>>(QString url)>;
  using Release = std::function<void(const QString& path)>;

  FollowingCookieFiles(Export exportFile, Release release);
  // Gives back every file still out.
  ~FollowingCookieFiles();
  Q_DISABLE_COPY_MOVE(FollowingCookieFiles)

  // A file for the link, or none (no cookies, or the export failed); each one goes back through
  // giveBack once its read is over.
  QCoro::Task<std::optional<QString>> take(QString url);
  void giveBack(const QString& path);
  void refresh(const QString& url);
  // Files handed out and not yet given back.
  int filesOut() const;

 private:
  struct Shared {
    QString path;
    int readers = 0;
  };

  Export export_;
  Release release_;
  std::shared_ptr<bool> alive_;
  QHash<QString, Shared> shared_;
  // Files a refresh took out of sharing, by path, with their readers.
  QHash<QString, int> retired_;
  QHash<QString, quint64> refreshes_;
};

class FollowingProviders final {
 public:
  // The database the followed sources are kept in.
  struct Store {
    database::GeneratedAppDatabase* database = nullptr;
    // Local time; none: the wall clock.
    std::function<QDateTime()> clock;
  };
  // What the channel and profile reads run on.
  struct Readers {
    QPointer<core::BinaryManager> tools;
    std::shared_ptr<engines::GalleryDlDataSource> galleryDl;
    std::function<std::optional<QString>()> proxyUrl;
    // Limits of the reader's two reads (60 s and 20 s unless told).
    std::optional<std::chrono::milliseconds> rangeTimeLimit;
    std::optional<std::chrono::milliseconds> metadataTimeLimit;
  };
  // The cookies the reads send.
  struct Cookies {
    // A private cookie file (0600) of the built-in browser's cookies for a link, or none; each one
    // handed out is given back to `releaseCookiesFile` once the read is over.
    std::function<QCoro::Task<std::optional<QString>>(QString url)> cookiesFileForUrl;
    std::function<void(const QString& path)> releaseCookiesFile;
    std::function<std::optional<QString>()> cookiesFromBrowser;
  };
  // What the notifier tells the user and where its notices lead.
  struct Notices {
    QPointer<work::FollowingAutoAdmissionProvider> autoAdmission;
    QPointer<desktop::NotificationCenterService> notificationCenter;
    std::function<QCoro::Task<bool>(QString identifier, QString title, QString body, std::function<void()> onOpen)>
        showSystemNotice;
    std::function<bool()> notificationsEnabled;
    std::function<void(std::optional<qint64> subscriptionId)> openFollowing;
  };
  struct Dependencies {
    Store store;
    Readers readers;
    Cookies cookies;
    Notices notices;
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
  // The cookie files of the reads; a refresh of a link makes its next check read new cookies.
  FollowingCookieFiles& cookieFiles();

 private:
  Dependencies deps_;
  // Before the readers that hold its files, so it goes after them.
  std::unique_ptr<FollowingCookieFiles> cookieFiles_;
  std::shared_ptr<ChannelSubscriptionLocalDataSource> local_;
  std::shared_ptr<ChannelSubscriptionRepositoryImpl> repository_;
  std::shared_ptr<ChannelSubscriptionNotifier> notifier_;
  std::unique_ptr<FollowingSelection> selection_;
  std::unique_ptr<SubscriptionPollService> poll_;
};

}  // namespace app::following
