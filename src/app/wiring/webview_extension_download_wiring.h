#pragma once

// The in-page agent's request service over the container: the hand-off materializer, the in-app
// direct files, the gallery engine's memory, the web view's cookie snapshots, a TikTok catalog of
// its own and the application's yt-dlp analysis.

#include <memory>

namespace app::core {
class AppContainer;
}

namespace app::browser {
class WebViewExtensionDownloadService;
class YouTubeBrowserRecoveryNotifier;
class YouTubeWebViewStreamsNotifier;
}

namespace app::home {

std::shared_ptr<browser::WebViewExtensionDownloadService> makeWebViewExtensionDownloadService(core::AppContainer& container);
// The recovery of a failed YouTube download from the streams of `streams`, handed to the
// materializer with the page's cookies.
std::shared_ptr<browser::YouTubeBrowserRecoveryNotifier> makeYouTubeBrowserRecovery(core::AppContainer& container,
                                                                                    browser::YouTubeWebViewStreamsNotifier* streams);

}  // namespace app::home
