/*
 * Assembles two browser services from parts of the application container: the in-page agent's
 * download service and the recovery of failed YouTube downloads. Both are given callbacks that
 * reach into the container, so it must outlive them. The first takes a function that builds its
 * dependencies when called, the second a finished set whose callbacks look things up on each use.
 */
#include "app/wiring/webview_extension_download_wiring.h"

#include "app/di/app_container.h"
#include "app/wiring/browser_handoff_wiring.h"
#include "app/wiring/download_inbox_wiring.h"
#include "features/browser/agent/youtube_browser_recovery.h"
#include "features/browser/domain/entities/browser_download_envelope.h"
#include "features/downloads/records/download_entity.h"
#include "features/browser/agent/tiktok_embed_fallback_resolver.h"
#include "features/browser/agent/webview_extension_download_service.h"
#include "features/browser/services/webview_cookie_snapshot_service.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/engines/public/gallery/gallery_dl_data_source.h"
#include "features/engines/public/tiktok/tiktok_catalog_data_source.h"
#include "features/engines/public/tiktok/tikwm_data_source.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"

#include <QCoro/QCoroTask>

namespace app::home {

std::shared_ptr<browser::WebViewExtensionDownloadService> makeWebViewExtensionDownloadService(core::AppContainer& container) {
  core::AppContainer* owner = &container;
  // Kept as long as the service: the catalog's cache and the embed page's joined requests.
  // Its own catalog instance, on the TikWM endpoint the settings name, as the download road's.
  engines::TikwmDataSource::Options tikwm;
  tikwm.endpoint = engines::TikwmDataSource::endpointFromPreferences(container.sharedPreferencesHandle().get());
  engines::TikTokCatalogDataSource::Options catalog;
  // The TikWM source is moved into the catalog's options first, because the catalog takes those
  // options over when it is constructed.
  catalog.tikwm = std::make_shared<engines::TikwmDataSource>(std::move(tikwm));
  auto tikTokCatalog = std::make_shared<engines::TikTokCatalogDataSource>(std::move(catalog));
  auto embedFallback = std::make_shared<browser::TikTokEmbedFallbackResolver>();
  // The catalog and the fallback resolver are created outside this function and captured by it.
  // However often it runs, the result refers to the same two instances, while the container's
  // services are looked up at the time of the call.
  return std::make_shared<browser::WebViewExtensionDownloadService>([owner, tikTokCatalog, embedFallback] {
    browser::WebViewExtensionDownloadDependencies deps;
    // One inbox bundle supplies the database, session cookies, materializer and direct files, so
    // the agent's downloads go through the same parts as the inbox's.
    browser::DownloadInboxServices inbox = downloadInboxServices(*owner, {});
    deps.database = inbox.database;
    deps.sessionCookies = inbox.sessionCookies;
    deps.materializer = inbox.handoff;
    deps.directFiles = inbox.files;
    std::shared_ptr<browser::WebViewCookieSnapshotService> cookies = owner->browser().webViewCookieSnapshotService();
    // The callback owns a share of the snapshot service, and so do the gallery and yt-dlp
    // callbacks below of theirs; each source stays alive as long as its callback.
    deps.cookieSnapshot = [cookies](QStringList urls) { return cookies->netscapeForRequestUrls(std::move(urls)); };
    std::shared_ptr<engines::GalleryDlDataSource> gallery = owner->downloads().road().galleryDlDataSource();
    deps.rememberGallery = [gallery](QString url, engines::GalleryDlInfo info) { gallery->rememberResolvedInfo(url, info); };
    deps.tikTokCatalog = tikTokCatalog;
    deps.embedFallback = embedFallback;
    std::shared_ptr<engines::YtDlpDataSource> ytDlp = owner->downloads().road().ytDlpDataSource();
    deps.analyseCatalogFormats =
        [ytDlp](QString url) -> QCoro::Task<core::Result<browser::platform_catalog::CatalogAnalysis>> {
      using R = core::Result<browser::platform_catalog::CatalogAnalysis>;
      engines::YtDlpAnalysisRequest request;
      // Only the address is set; the rest of the request keeps its defaults.
      request.url = url;
      const core::Result<downloads::VideoInfo> analysed = co_await ytDlp->extractInfo(std::move(request));
      // A failed analysis passes its original error on under the other result type. After this
      // check dataOrThrow() has data and cannot throw.
      if (analysed.isFailure()) co_return R::failure(analysed.exceptionOrNull());
      co_return R::success(browser::platform_catalog::catalogAnalysisOf(analysed.dataOrThrow()));
    };
    return deps;
  });
}

std::shared_ptr<browser::YouTubeBrowserRecoveryNotifier> makeYouTubeBrowserRecovery(core::AppContainer& container,
                                                                                    browser::YouTubeWebViewStreamsNotifier* streams) {
  core::AppContainer* owner = &container;
  browser::YouTubeBrowserRecoveryDependencies deps;
  // The snapshot service is fetched from the container at each call and not captured, unlike in
  // the service above.
  deps.pageCookies = [owner](QString pageUrl) {
    return owner->browser().webViewCookieSnapshotService()->netscapeForUrl(std::move(pageUrl));
  };
  deps.materialize = [owner](browser::BrowserDownloadEnvelope envelope, std::optional<QString> cookies,
                             browser::BrowserHeaderScopes headersByOrigin, std::optional<QString> poToken) {
    // A materializer is made for each recovery, so it works with the dependencies as the container
    // gives them at that moment.
    const browser::BrowserDownloadIntentMaterializer materializer(browserMaterializerDependencies(*owner));
    browser::BrowserMaterializeOptions options;
    // The token travels in the options, apart from the cookies and headers; without one the field
    // stays empty and the other options keep their defaults.
    options.youtubeGvsPoToken = std::move(poToken);
    return materializer.materialize(std::move(envelope), std::move(cookies), std::move(headersByOrigin), std::move(options));
  };
  // The streams notifier is passed on as a bare pointer, and nothing here takes ownership of it.
  return std::make_shared<browser::YouTubeBrowserRecoveryNotifier>(std::move(deps), streams);
}

}  // namespace app::home
