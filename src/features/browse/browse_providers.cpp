#include "features/browse/browse_providers.h"

#include "core/errors/result.h"
#include "features/engines/public/gallery/gallery_dl_analysis.h"
#include "features/executions/public/data/youtube_playlist_repository.h"
#include "features/explore/public/youtube_search_repository.h"
#include "features/following/public/data/youtube_channel_repository.h"

#include <QCoro/QCoroTask>

namespace app::browse {

struct SourceBrowseProviders::Built {
  std::shared_ptr<const executions::YouTubePlaylistRepository> playlist;
  std::shared_ptr<const following::YouTubeChannelRepository> channel;
  std::shared_ptr<const explore::YouTubeSearchRepository> search;
  std::shared_ptr<const SourceProbeCoordinatorFactory> factory;
};

namespace {

using Factory = std::shared_ptr<const SourceProbeCoordinatorFactory>;

// Gives the file back however the run ends.
class BrowseCookieFile final {
 public:
  BrowseCookieFile(std::optional<QString> path, std::function<void(const QString&)> release)
      : path_(std::move(path)), release_(std::move(release)) {}
  ~BrowseCookieFile() {
    if (path_ && release_) release_(*path_);
  }
  BrowseCookieFile(const BrowseCookieFile&) = delete;
  BrowseCookieFile& operator=(const BrowseCookieFile&) = delete;
  const std::optional<QString>& path() const { return path_; }

 private:
  std::optional<QString> path_;
  std::function<void(const QString&)> release_;
};

QCoro::Task<std::optional<QString>> browseCookieLease(
    std::function<QCoro::Task<std::optional<QString>>(QString)> lease, QString url) {
  if (!lease) co_return std::nullopt;
  try {
    std::optional<QString> path = co_await lease(std::move(url));
    co_return path;
  } catch (...) {
    co_return std::nullopt;
  }
}

bool sameChannelReader(const std::shared_ptr<const following::YouTubeChannelRepository>& a,
                       const std::shared_ptr<const following::YouTubeChannelRepository>& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->config().ytDlpPath == b->config().ytDlpPath && a->config().denoPath == b->config().denoPath &&
         a->config().cookiesFilePath == b->config().cookiesFilePath;
}

bool sameSearchReader(const std::shared_ptr<const explore::YouTubeSearchRepository>& a,
                      const std::shared_ptr<const explore::YouTubeSearchRepository>& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->config().ytDlpPath == b->config().ytDlpPath && a->config().cookiesFilePath == b->config().cookiesFilePath;
}

}  // namespace

SourceBrowseProviders::SourceBrowseProviders(Dependencies dependencies) : deps_(std::move(dependencies)) {}

SourceBrowseProviders::~SourceBrowseProviders() = default;

void SourceBrowseProviders::setProxySnapshotResolver(SourceProxySnapshotResolver resolver) {
  deps_.proxySnapshotResolver = std::move(resolver);
  built_.reset();
}

SourceBrowseAdapters SourceBrowseProviders::buildAdapters(
    const Dependencies& deps, std::shared_ptr<const executions::YouTubePlaylistRepository> playlist,
    std::shared_ptr<const following::YouTubeChannelRepository> channel,
    std::shared_ptr<const explore::YouTubeSearchRepository> search) {
  PlaylistRangeReader readRange = [playlist](QString url, int startIndex, int endIndex) {
    executions::PlaylistReadOptions options;
    options.startIndex = startIndex;
    options.endIndex = endIndex;
    return playlist->getPlaylistInfo(std::move(url), options);
  };
  const auto lease = deps.cookiesFileForUrl;
  const auto release = deps.releaseCookiesFile;
  const auto browserChoice = deps.cookiesFromBrowser;
  const auto profilePage = deps.instagramProfilePage;
  InstagramProfilePageLoader instagram =
      [lease, release, browserChoice, profilePage](QString url, int startIndex, int endIndex,
                                                   std::optional<QString> proxyUrl)
      -> QCoro::Task<core::Result<engines::InstagramProfilePage>> {
    using R = core::Result<engines::InstagramProfilePage>;
    if (!profilePage) co_return R::failure(std::make_shared<const core::PlainException>(QStringLiteral("gallery-dl is not available")));
    const BrowseCookieFile file(co_await browseCookieLease(lease, url), release);
    std::optional<QString> browser;
    if (!file.path() && browserChoice) {
      try {
        browser = browserChoice();
      } catch (...) {
        browser.reset();
      }
    }
    try {
      R page = co_await profilePage(url, file.path(), browser, startIndex, endIndex, proxyUrl);
      co_return page;
    } catch (...) {
      co_return R::failure(core::exceptionFromCurrent());
    }
  };
  ChannelBrowseLoaders channelLoaders;
  // Each run keeps its own copy of the reader with that cookie file for as long as it runs.
  channelLoaders.range = [channel](QString url, int startIndex, int endIndex,
                                   std::optional<QString> cookieFile) -> QCoro::Task<core::Result<following::ChannelRangeLoad>> {
    const following::YouTubeChannelRepository reader = channel->copyWith(cookieFile);
    core::Result<following::ChannelRangeLoad> loaded = co_await reader.getChannelRange(std::move(url), startIndex, endIndex);
    co_return loaded;
  };
  channelLoaders.metadata = [channel](QString url,
                                      std::optional<QString> cookieFile) -> QCoro::Task<core::Result<following::ChannelInfo>> {
    const following::YouTubeChannelRepository reader = channel->copyWith(cookieFile);
    core::Result<following::ChannelInfo> loaded = co_await reader.getChannelMetadata(std::move(url));
    co_return loaded;
  };
  channelLoaders.searchPage = [search](QString sourceUrl, int startIndex, int endIndex, std::optional<QString> cookieFile)
      -> QCoro::Task<core::Result<QList<YouTubeSearchResult>>> {
    const explore::YouTubeSearchRepository reader = search->copyWith(cookieFile);
    core::Result<QList<YouTubeSearchResult>> loaded = co_await reader.searchPage(std::move(sourceUrl), startIndex, endIndex);
    co_return loaded;
  };
  channelLoaders.cookieResolver = [lease](QString url) { return browseCookieLease(lease, std::move(url)); };
  channelLoaders.releaseCookieFile = release;
  SearchPageLoader searchPage = [search](QString sourceUrl, int startIndex, int endIndex,
                                         std::optional<QString> proxyUrl) {
    return search->searchPage(std::move(sourceUrl), startIndex, endIndex, std::move(proxyUrl));
  };
  return {
      std::make_shared<TikwmDirectMediaBrowseAdapter>(deps.tikTokExtractInfo),
      std::make_shared<LegacyDirectMediaBrowseAdapter>(readRange, deps.extractInfo, deps.loadArticle),
      std::make_shared<LegacyYouTubePlaylistBrowseAdapter>(readRange, deps.extractInfo),
      std::make_shared<LegacyInstagramAuthorBrowseAdapter>(std::move(instagram)),
      std::make_shared<LegacyTikTokAuthorBrowseAdapter>(readRange),
      std::make_shared<LegacyYouTubeSearchBrowseAdapter>(std::move(searchPage)),
      std::make_shared<LegacyYouTubeChannelBrowseAdapter>(std::move(channelLoaders)),
  };
}

QCoro::Task<core::Result<Factory>> SourceBrowseProviders::sourceProbeCoordinatorFactoryProvider() {
  using R = core::Result<Factory>;
  if (!deps_.playlistRepository || !deps_.channelRepository || !deps_.searchRepository) {
    co_return R::failure(std::make_shared<const core::PlainException>(QStringLiteral("Source readers are not set up")));
  }
  auto playlist = co_await deps_.playlistRepository();
  if (playlist.isFailure()) co_return R::failure(playlist.exceptionOrNull());
  auto channel = co_await deps_.channelRepository();
  if (channel.isFailure()) co_return R::failure(channel.exceptionOrNull());
  auto search = co_await deps_.searchRepository();
  if (search.isFailure()) co_return R::failure(search.exceptionOrNull());
  std::shared_ptr<const executions::YouTubePlaylistRepository> playlistReader = playlist.dataOrThrow();
  std::shared_ptr<const following::YouTubeChannelRepository> channelReader = channel.dataOrThrow();
  std::shared_ptr<const explore::YouTubeSearchRepository> searchReader = search.dataOrThrow();
  if (built_ && built_->playlist == playlistReader && sameChannelReader(built_->channel, channelReader) &&
      sameSearchReader(built_->search, searchReader)) {
    Factory same = built_->factory;
    co_return R::success(std::move(same));
  }
  auto built = std::make_shared<Built>();
  built->playlist = playlistReader;
  built->channel = channelReader;
  built->search = searchReader;
  built->factory = std::make_shared<const SourceProbeCoordinatorFactory>(
      deps_.classify, buildAdapters(deps_, playlistReader, channelReader, searchReader), deps_.proxySnapshotResolver);
  built_ = built;
  Factory factory = built->factory;
  co_return R::success(std::move(factory));
}

}  // namespace app::browse
