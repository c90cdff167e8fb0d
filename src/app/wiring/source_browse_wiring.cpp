/*
 * Builds the set of callbacks through which source browsing reaches the readers, engines, cookie
 * leases and proxy resolver owned by the container. The function itself only fills in the
 * callbacks; the work inside them runs when browsing calls one. Playlist and channel readers are
 * looked up in the container at call time, while the three engines and the lease store are taken
 * once here and held weakly. A missing engine or binary comes back as a failure result with a
 * readable message, so a caller handles it like a failed extraction.
 */
#include "app/wiring/source_browse_wiring.h"

#include "app/di/app_container.h"
#include "core/errors/result.h"
#include "core/tools/binary_manager.h"
#include "features/browse/browse_providers.h"
#include "features/downloads/public/queue/cookie_lease_store.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/records/video_info.h"
#include "features/engines/public/article/article_visual_metadata.h"
#include "features/engines/public/gallery/gallery_dl_analysis.h"
#include "features/engines/public/gallery/gallery_dl_data_source.h"
#include "features/engines/public/tiktok/tiktok_catalog_data_source.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/executions/public/data/playlist_execution_providers.h"
#include "features/executions/public/data/youtube_playlist_repository.h"
#include "features/explore/public/youtube_search_repository.h"
#include "features/following/public/data/youtube_channel_repository.h"
#include "features/following/following_providers.h"
#include "features/intake/public/domain/url_classifier_service.h"
#include "features/settings/public/cookies/browser_cookie_import_service.h"

#include <QCoro/QCoroTask>

namespace app::shell {

std::shared_ptr<browse::SourceBrowseProviders> makeSourceBrowseProviders(core::AppContainer& container) {
  // The playlist and channel callbacks keep this plain pointer, so the container must outlive the
  // returned providers and any channel lookup still waiting.
  core::AppContainer* app = &container;
  browse::SourceBrowseProviders::Dependencies deps;
  deps.classify = [](const QString& input) { return intake::UrlClassifierService::instance().classifySource(input); };
  deps.playlistRepository = [app]() { return app->sources().playlistExecutions().youtubePlaylistRepository(); };
  deps.channelRepository =
      [app]() -> QCoro::Task<core::Result<std::shared_ptr<const following::YouTubeChannelRepository>>> {
    using R = core::Result<std::shared_ptr<const following::YouTubeChannelRepository>>;
    core::Result<following::YouTubeChannelRepository> reader =
        co_await app->sources().following().youtubeChannelRepository();
    // The reader result and the returned result have different value types, so the error can't be
    // passed through as it is. Its exception is wrapped again in a failure of type R, which keeps
    // the original message.
    if (reader.isFailure()) co_return R::failure(reader.exceptionOrNull());
    // The reader is moved out of its result into a shared const object, so the caller can keep it
    // for as long as it needs without tying it to the container.
    co_return R::success(std::make_shared<const following::YouTubeChannelRepository>(std::move(reader).dataOrThrow()));
  };
  // The binary manager is a QObject that belongs to the container. The guarded pointer turns null
  // when the manager is destroyed, where a plain one would dangle.
  QPointer<core::BinaryManager> tools(&container.tools().binaryManager());
  deps.searchRepository = [tools]() -> QCoro::Task<core::Result<std::shared_ptr<const explore::YouTubeSearchRepository>>> {
    using R = core::Result<std::shared_ptr<const explore::YouTubeSearchRepository>>;
    // The path is awaited at every call and the repository is built anew from it, so a binary that
    // was missing at one search can be found at the next.
    const std::optional<QString> path = co_await core::awaitBinaryPath(tools);
    if (!path) co_return R::failure(std::make_shared<const core::PlainException>(QStringLiteral("yt-dlp binary not found")));
    explore::YouTubeSearchRepository::Config config;
    config.ytDlpPath = *path;
    co_return R::success(std::make_shared<const explore::YouTubeSearchRepository>(std::move(config)));
  };
  const std::weak_ptr<engines::YtDlpDataSource> ytdlp = container.downloads().road().ytDlpDataSource();
  deps.extractInfo = [ytdlp](QString url) -> QCoro::Task<core::Result<downloads::VideoInfo>> {
    // The lock is taken before the first suspension and its result lives in the coroutine frame.
    // That keeps the engine alive until the awaited extraction ends, even if the container drops
    // it meanwhile. The callback itself doesn't extend the engine's life between calls.
    const std::shared_ptr<engines::YtDlpDataSource> engine = ytdlp.lock();
    if (!engine) {
      co_return core::Result<downloads::VideoInfo>::failure(
          std::make_shared<const core::PlainException>(QStringLiteral("yt-dlp is not available")));
    }
    engines::YtDlpAnalysisRequest request;
    request.url = std::move(url);
    core::Result<downloads::VideoInfo> info = co_await engine->extractInfo(std::move(request));
    co_return info;
  };
  const std::weak_ptr<engines::TikTokCatalogDataSource> catalog = container.downloads().road().tiktokCatalog();
  deps.tikTokExtractInfo = [catalog](QString url,
                                     std::optional<QString> proxyUrl) -> QCoro::Task<core::Result<engines::GalleryDlInfo>> {
    // Same pattern as for yt-dlp: lock first, hold the local pointer across the await, and turn an
    // expired source into a failure.
    const std::shared_ptr<engines::TikTokCatalogDataSource> source = catalog.lock();
    if (!source) {
      co_return core::Result<engines::GalleryDlInfo>::failure(
          std::make_shared<const core::PlainException>(QStringLiteral("TikTok catalog is not available")));
    }
    core::Result<engines::GalleryDlInfo> info = co_await source->extractInfo(std::move(url), std::move(proxyUrl));
    co_return info;
  };
  const std::weak_ptr<engines::GalleryDlDataSource> gallery = container.downloads().road().galleryDlDataSource();
  deps.instagramProfilePage = [gallery](QString url, std::optional<QString> cookiesFile,
                                        std::optional<QString> cookiesFromBrowser, int startIndex, int endIndex,
                                        std::optional<QString> proxyUrl)
      -> QCoro::Task<core::Result<engines::InstagramProfilePage>> {
    // Holds the data source for the whole page request. The start and end index go through
    // unchanged, so their range has to be right at the caller.
    const std::shared_ptr<engines::GalleryDlDataSource> source = gallery.lock();
    if (!source) {
      co_return core::Result<engines::InstagramProfilePage>::failure(
          std::make_shared<const core::PlainException>(QStringLiteral("gallery-dl is not available")));
    }
    core::Result<engines::InstagramProfilePage> page = co_await source->extractInstagramProfilePage(
        std::move(url), std::move(cookiesFile), std::move(cookiesFromBrowser), startIndex, endIndex, std::move(proxyUrl));
    co_return page;
  };
  deps.loadArticle = [](QString url, std::optional<QString> proxyUrl) {
    engines::ArticleFetchOptions options;
    options.proxyUrl = std::move(proxyUrl);
    return engines::loadArticleVisualMetadata(std::move(url), std::move(options));
  };
  // The built-in browser's cookies as an owner-only lease file, deleted when the run is over.
  const std::weak_ptr<downloads::CookieLeaseStore> leases = container.downloads().road().cookieLeases();
  deps.cookiesFileForUrl = [leases](QString url) -> QCoro::Task<std::optional<QString>> {
    const std::shared_ptr<downloads::CookieLeaseStore> store = leases.lock();
    // A store that is already gone gives no file rather than an error, so the caller must be ready
    // to go on without cookies.
    if (!store) co_return std::nullopt;
    co_return co_await store->leaseUnheld(std::move(url));
  };
  deps.releaseCookiesFile = [leases](const QString& path) {
    // Once the store is gone this does nothing, so a late release during shutdown is harmless to
    // call. The path should be one handed out by cookiesFileForUrl, which uses the same store.
    if (const std::shared_ptr<downloads::CookieLeaseStore> store = leases.lock()) store->release(path);
  };
  // The browser the user chose for the tools' own cookie import, read again at every probe.
  auto cookieImport = std::make_shared<const settings::BrowserCookieImportService>(container.sharedPreferencesHandle());
  deps.cookiesFromBrowser = [cookieImport] { return cookieImport->cookiesFromBrowserArg(); };
  // The resolver is fetched once, while the providers are built, unlike the cookie choice above,
  // which is asked for at call time.
  deps.proxySnapshotResolver = container.settings().proxySnapshotResolver();
  return std::make_shared<browse::SourceBrowseProviders>(std::move(deps));
}

}  // namespace app::shell
