#pragma once

// The probe coordinator factory of the container: the seven adapters in registry order over the
// playlist, channel and search readers, the yt-dlp single-link analysis, the TikWM catalog, the
// gallery-dl profile pages and the article loader. Built once the readers are there and built
// again when one of them (or the proxy resolver) is replaced.

#include "core/utils/task_forward.h"
#include "features/browse/data/source_browse_adapters.h"
#include "features/browse/public/domain/source_probe_coordinator.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::executions {
class YouTubePlaylistRepository;
}  // namespace app::executions

namespace app::following {
class YouTubeChannelRepository;
}  // namespace app::following

namespace app::explore {
class YouTubeSearchRepository;
}  // namespace app::explore

namespace app::browse {

class SourceBrowseProviders final {
 public:
  struct Dependencies {
    SourceInputClassifier classify;
    std::function<QCoro::Task<core::Result<std::shared_ptr<const executions::YouTubePlaylistRepository>>>()>
        playlistRepository;
    std::function<QCoro::Task<core::Result<std::shared_ptr<const following::YouTubeChannelRepository>>>()>
        channelRepository;
    std::function<QCoro::Task<core::Result<std::shared_ptr<const explore::YouTubeSearchRepository>>>()>
        searchRepository;
    // yt-dlp's analysis of one link with default options; none: missing.
    SingleLinkExtractor extractInfo;
    TikTokPostExtractor tikTokExtractInfo;
    std::function<QCoro::Task<core::Result<engines::InstagramProfilePage>>(
        QString url, std::optional<QString> cookiesFile, std::optional<QString> cookiesFromBrowser, int startIndex,
        int endIndex, std::optional<QString> proxyUrl)>
        instagramProfilePage;
    ArticleMetadataLoader loadArticle;
    // A fresh owner-only cookie file of the built-in browser for a link, or none; every file
    // handed out goes back to releaseCookiesFile when its run ended.
    std::function<QCoro::Task<std::optional<QString>>(QString url)> cookiesFileForUrl;
    std::function<void(const QString& path)> releaseCookiesFile;
    std::function<std::optional<QString>()> cookiesFromBrowser;
    SourceProxySnapshotResolver proxySnapshotResolver;
  };

  explicit SourceBrowseProviders(Dependencies dependencies);
  ~SourceBrowseProviders();
  SourceBrowseProviders(const SourceBrowseProviders&) = delete;
  SourceBrowseProviders& operator=(const SourceBrowseProviders&) = delete;

  // The same factory while the readers stay the same; fails while a reader cannot be had.
  QCoro::Task<core::Result<std::shared_ptr<const SourceProbeCoordinatorFactory>>> sourceProbeCoordinatorFactoryProvider();
  // How the factory's coordinators classify an input; none when no classifier was given.
  const SourceInputClassifier& classifier() const { return deps_.classify; }
  // The proxy resolver changed: the next call builds anew.
  void setProxySnapshotResolver(SourceProxySnapshotResolver resolver);
  // The cookies or the sign-in changed: the next call builds anew.
  void invalidate() { built_.reset(); }

  // The adapters in registry order over the given readers (for tests and the provider).
  static SourceBrowseAdapters buildAdapters(const Dependencies& dependencies,
                                            std::shared_ptr<const executions::YouTubePlaylistRepository> playlist,
                                            std::shared_ptr<const following::YouTubeChannelRepository> channel,
                                            std::shared_ptr<const explore::YouTubeSearchRepository> search);

 private:
  struct Built;
  Dependencies deps_;
  std::shared_ptr<Built> built_;
};

}  // namespace app::browse
