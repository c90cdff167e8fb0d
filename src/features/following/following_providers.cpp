#include "features/following/following_providers.h"

#include "core/errors/result.h"
#include "core/tools/binary_manager.h"
#include "features/engines/gallery/gallery_dl_data_source.h"
#include "features/following/data/channel_subscription_local_data_source.h"
#include "features/following/data/channel_subscription_repository.h"
#include "features/following/poll/subscription_poll_service.h"
#include "features/following/ui/channel_subscription_notifier.h"
#include "features/following/ui/following_selection.h"

#include <QCoro/QCoroTask>

namespace app::following {
namespace {

// The cookie file of one read, given back however the read ends.
class FollowingCookieFile final {
 public:
  FollowingCookieFile(std::optional<QString> path, std::function<void(const QString&)> release)
      : path_(std::move(path)), release_(std::move(release)) {}
  ~FollowingCookieFile() {
    if (path_ && release_) release_(*path_);
  }
  Q_DISABLE_COPY_MOVE(FollowingCookieFile)
  const std::optional<QString>& path() const { return path_; }

 private:
  std::optional<QString> path_;
  std::function<void(const QString&)> release_;
};

QCoro::Task<std::optional<QString>> cookiesFor(std::function<QCoro::Task<std::optional<QString>>(QString)> source,
                                                QString url) {
  if (!source) co_return std::nullopt;
  try {
    co_return co_await source(std::move(url));
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace

FollowingProviders::FollowingProviders(Dependencies dependencies) : deps_(std::move(dependencies)) {}

FollowingProviders::~FollowingProviders() = default;

FollowingSelection& FollowingProviders::selection() {
  if (!selection_) selection_ = std::make_unique<FollowingSelection>();
  return *selection_;
}

SubscriptionPollService& FollowingProviders::startPolling() {
  if (!poll_) {
    auto local = std::make_shared<ChannelSubscriptionLocalDataSource>(*deps_.database, deps_.clock);
    poll_ = std::make_unique<SubscriptionPollService>(std::move(local), [this] { return &notifier(); });
  }
  poll_->start();
  return *poll_;
}

std::shared_ptr<ChannelSubscriptionLocalDataSource> FollowingProviders::localDataSource() {
  if (!local_) local_ = std::make_shared<ChannelSubscriptionLocalDataSource>(*deps_.database, deps_.clock);
  return local_;
}

QCoro::Task<core::Result<YouTubeChannelRepository>> FollowingProviders::youtubeChannelRepository() {
  using R = core::Result<YouTubeChannelRepository>;
  const QPointer<core::BinaryManager> tools = deps_.tools;
  const auto rangeLimit = deps_.rangeTimeLimit;
  const auto metadataLimit = deps_.metadataTimeLimit;
  const std::optional<QString> path = co_await core::awaitBinaryPath(tools);
  if (!path || !tools) co_return R::failure(core::PlainException(QStringLiteral("yt-dlp binary not found")));
  YouTubeChannelRepository::Config config;
  config.ytDlpPath = *path;
  config.denoPath = co_await tools->getBinaryPath(core::BinaryType::deno);
  if (tools) config.capabilities = co_await tools->ytDlpCapabilities();
  if (rangeLimit) config.rangeTimeLimit = *rangeLimit;
  if (metadataLimit) config.metadataTimeLimit = *metadataLimit;
  co_return R::success(YouTubeChannelRepository(std::move(config)));
}

std::shared_ptr<ChannelSubscriptionRepositoryImpl> FollowingProviders::repository() {
  if (repository_) return repository_;
  ChannelSubscriptionRepositoryDependencies deps;
  deps.local = localDataSource();
  deps.proxyUrlResolver = deps_.proxyUrl;
  auto cookies = deps_.cookiesFileForUrl;
  auto release = deps_.releaseCookiesFile;
  // The providers live as long as the container, past every read they start.
  deps.channelRangeLoader = [this, cookies, release](QString url, int start, int end,
                                                     std::optional<QString> proxy) -> QCoro::Task<core::Result<ChannelListing>> {
    auto reader = co_await youtubeChannelRepository();
    if (reader.isFailure()) co_return core::Result<ChannelListing>::failure(reader.exceptionOrNull());
    const FollowingCookieFile file(co_await cookiesFor(cookies, url), release);
    const YouTubeChannelRepository withCookies = reader.dataOrThrow().copyWith(file.path());
    co_return co_await withCookies.getChannelInfo(url, start, end, proxy);
  };
  deps.metadataLoader = [this](QString url, std::optional<QString> proxy) -> QCoro::Task<core::Result<ChannelInfo>> {
    auto reader = co_await youtubeChannelRepository();
    if (reader.isFailure()) co_return core::Result<ChannelInfo>::failure(reader.exceptionOrNull());
    co_return co_await reader.dataOrThrow().getChannelMetadata(url, proxy);
  };
  auto gallery = deps_.galleryDl;
  auto browser = deps_.cookiesFromBrowser;
  deps.instagramPageLoader = [gallery, cookies, release, browser](
                                 QString url, int start, int end,
                                 std::optional<QString> proxy) -> QCoro::Task<core::Result<downloads::InstagramProfilePage>> {
    using R = core::Result<downloads::InstagramProfilePage>;
    if (!gallery) co_return R::failure(core::PlainException(QStringLiteral("gallery-dl is not available")));
    const FollowingCookieFile file(co_await cookiesFor(cookies, url), release);
    std::optional<QString> fromBrowser;
    if (!file.path() && browser) {
      try {
        fromBrowser = browser();
      } catch (...) {
        fromBrowser = std::nullopt;
      }
    }
    try {
      co_return co_await gallery->extractInstagramProfilePage(url, file.path(), fromBrowser, start, end, proxy);
    } catch (...) {
      co_return R::failure(core::exceptionFromCurrent());
    }
  };
  repository_ = std::make_shared<ChannelSubscriptionRepositoryImpl>(std::move(deps));
  return repository_;
}

ChannelSubscriptionNotifier& FollowingProviders::notifier() { return *sharedNotifier(); }

std::shared_ptr<ChannelSubscriptionNotifier> FollowingProviders::sharedNotifier() {
  if (notifier_) return notifier_;
  ChannelSubscriptionNotifierDependencies deps;
  deps.repository = repository();
  deps.local = localDataSource();
  deps.autoAdmission = deps_.autoAdmission;
  deps.notificationCenter = deps_.notificationCenter;
  deps.showSystemNotice = deps_.showSystemNotice;
  deps.notificationsEnabled = deps_.notificationsEnabled;
  deps.openFollowing = deps_.openFollowing;
  notifier_ = std::make_shared<ChannelSubscriptionNotifier>(std::move(deps));
  return notifier_;
}

}  // namespace app::following
