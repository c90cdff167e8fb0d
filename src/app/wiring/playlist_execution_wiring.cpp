#include "app/wiring/playlist_execution_wiring.h"

#include "app/di/app_container.h"
#include "core/errors/result.h"
#include "core/tools/binary_manager.h"
#include "features/browser/services/webview_cookie_snapshot_service.h"
#include "features/clipboard/public/clipboard_services.h"
#include "features/clipboard/lightweight_preview_service.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/executions/public/data/playlist_execution_providers.h"
#include "features/downloads/public/queue/cookie_lease_store.h"
#include "features/home/playlist_sheet/youtube_playlist_notifier.h"
#include "features/settings/public/cookies/browser_cookie_import_service.h"

#include <QCoro/QCoroTask>

namespace app::shell {

namespace {

QCoro::Task<std::optional<QString>> playlistYtDlpPath(QPointer<core::BinaryManager> tools,
                                                      std::chrono::milliseconds interval,
                                                      std::chrono::milliseconds limit) {
  QCoro::Task<std::optional<QString>> waiting = core::awaitBinaryPath(tools, {}, interval, limit);
  std::optional<QString> path = co_await std::move(waiting);
  co_return path;
}

QCoro::Task<core::YtDlpCapabilities> playlistYtDlpCapabilities(QPointer<core::BinaryManager> tools) {
  if (!tools) co_return core::YtDlpCapabilities{};
  QCoro::Task<core::YtDlpCapabilities> asking = tools->ytDlpCapabilities();
  core::YtDlpCapabilities capabilities = co_await std::move(asking);
  co_return capabilities;
}

QCoro::Task<std::optional<QString>> playlistBrowserCookies(
    std::weak_ptr<browser::WebViewCookieSnapshotService> weak, QString url) {
  const std::shared_ptr<browser::WebViewCookieSnapshotService> service = weak.lock();
  if (!service) co_return std::nullopt;
  QCoro::Task<std::optional<QString>> reading = service->netscapeForUrl(std::move(url));
  std::optional<QString> cookies = co_await std::move(reading);
  co_return cookies;
}

QCoro::Task<core::Result<downloads::VideoInfo>> playlistAnchorAnalysis(std::weak_ptr<engines::YtDlpDataSource> weak,
                                                                       executions::PlaylistAnchorRequest request) {
  const std::shared_ptr<engines::YtDlpDataSource> source = weak.lock();
  if (!source) {
    co_return core::Result<downloads::VideoInfo>::failure(
        std::make_shared<const core::PlainException>(QStringLiteral("yt-dlp binary not found")));
  }
  engines::YtDlpAnalysisRequest analysis;
  analysis.url = request.url;
  analysis.cookiesFile = request.cookiesFile;
  analysis.cookiesFromBrowser = request.cookiesFromBrowser;
  analysis.proxyUrl = request.proxyUrl;
  QCoro::Task<core::Result<downloads::VideoInfo>> analysing = source->extractInfo(std::move(analysis));
  core::Result<downloads::VideoInfo> info = co_await std::move(analysing);
  co_return info;
}

QCoro::Task<downloads::VideoPreview> playlistQuickPreview(std::shared_ptr<const clipboard::LightweightPreviewService> previews,
                                                          QString url) {
  QCoro::Task<downloads::VideoPreview> fetching = previews->fetchPreview(std::move(url));
  downloads::VideoPreview preview = co_await std::move(fetching);
  co_return preview;
}

}  // namespace

std::shared_ptr<executions::PlaylistExecutionProviders> makePlaylistExecutionProviders(
    core::AppContainer& container, const executions::PlaylistLinkOrigin& origin) {
  executions::PlaylistExecutionProviders::Inputs inputs;
  inputs.database = &container.database();
  inputs.origin = origin;
  QPointer<core::BinaryManager> tools(&container.tools().binaryManager());
  inputs.ytDlpPath = [tools](std::chrono::milliseconds interval, std::chrono::milliseconds limit) {
    return playlistYtDlpPath(tools, interval, limit);
  };
  inputs.ytDlpCapabilities = [tools] { return playlistYtDlpCapabilities(tools); };
  inputs.javaScriptRuntimePath = [tools]() -> std::optional<QString> {
    if (!tools) return std::nullopt;
    return tools->cachedPath(core::BinaryType::deno);
  };
  auto cookieImport = std::make_shared<const settings::BrowserCookieImportService>(container.sharedPreferencesHandle());
  inputs.cookiesFromBrowser = [cookieImport] { return cookieImport->cookiesFromBrowserArg(); };
  std::weak_ptr<browser::WebViewCookieSnapshotService> cookies = container.browser().webViewCookieSnapshotService();
  inputs.browserCookies = [cookies](QString url) { return playlistBrowserCookies(cookies, std::move(url)); };
  std::weak_ptr<engines::YtDlpDataSource> ytDlp = container.downloads().road().ytDlpDataSource();
  inputs.anchorLoader = [ytDlp](executions::PlaylistAnchorRequest request) {
    return playlistAnchorAnalysis(ytDlp, std::move(request));
  };
  // The previews' YouTube roots follow the link origin, so that a test origin serves them too.
  std::shared_ptr<const clipboard::LightweightPreviewService> previews = container.capture().clipboard().previews();
  if (origin != executions::PlaylistLinkOrigin{}) {
    clipboard::LightweightPreviewService::Options options;
    options.endpoints = clipboard::PreviewEndpoints::fromPreferences(container.sharedPreferencesHandle().get());
    options.endpoints.youtube = origin.web;
    options.endpoints.youtubeImages = origin.images;
    previews = std::make_shared<const clipboard::LightweightPreviewService>(std::move(options));
  }
  inputs.previewLoader = [previews](QString url) { return playlistQuickPreview(previews, std::move(url)); };
  return std::make_shared<executions::PlaylistExecutionProviders>(std::move(inputs));
}

std::shared_ptr<home::YouTubePlaylistNotifier> makeYouTubePlaylistNotifier(core::AppContainer& container) {
  home::YouTubePlaylistDependencies deps;
  executions::PlaylistExecutionProviders* providers = &container.sources().playlistExecutions();
  deps.repository = [providers]() -> QCoro::Task<core::Result<executions::PlaylistFetch>> {
    const auto repository = co_await providers->youtubePlaylistRepository();
    if (repository.isFailure()) co_return core::Result<executions::PlaylistFetch>::failure(repository.exceptionOrNull());
    co_return core::Result<executions::PlaylistFetch>::success(
        executions::YouTubePlaylistRepository::fetcherOf(repository.dataOrThrow()));
  };
  deps.anchorLoader = providers->anchorLoader();
  deps.previewLoader = providers->previewLoader();
  deps.proxy = container.settings().proxySnapshotResolver();
  auto cookieImport = std::make_shared<const settings::BrowserCookieImportService>(container.sharedPreferencesHandle());
  deps.cookiesFromBrowser = [cookieImport] { return cookieImport->cookiesFromBrowserArg(); };
  const std::weak_ptr<downloads::CookieLeaseStore> leases = container.downloads().road().cookieLeases();
  deps.freshCookiesFile = [leases](QString url) -> QCoro::Task<std::optional<QString>> {
    const std::shared_ptr<downloads::CookieLeaseStore> store = leases.lock();
    if (!store) co_return std::nullopt;
    co_return co_await store->leaseUnheld(std::move(url));
  };
  deps.releaseCookiesFile = [leases](const QString& path) {
    if (const std::shared_ptr<downloads::CookieLeaseStore> store = leases.lock()) store->release(path);
  };
  deps.origin = container.sources().playlistLinkOrigin();
  return std::make_shared<home::YouTubePlaylistNotifier>(std::move(deps));
}

}  // namespace app::shell
