/*
 * Fills the service struct of the in-page media agent and hands it to the screen in one move. The
 * policy, the selection hint and the frame list are computed anew at each call, so later changes
 * in configuration or settings are seen without installing again. The download, snapshot, stream
 * and recovery services are taken from the container once.
 */
#include "app/wiring/browser_media_agent_wiring.h"

#include "app/di/app_container.h"
#include "app/wiring/library_download_wiring.h"
#include "core/backend/remote_config_cache_service.h"
#include "core/platform/video_platform.h"
#include "features/browser/agent/browser_media_agent.h"
#include "features/browser/domain/services/login_user_agent_policy.h"
#include "features/browser/ui/agent/browser_media_agent_coordinator.h"
#include "features/browser/ui/browser_screen.h"
#include "features/browser/web/browser_engine.h"
#include "features/settings/ui/platform_preferences_notifier.h"
#include "features/settings/public/ui/settings_notifier.h"

#include <QtCore/QPointer>

namespace app {

void installBrowserMediaAgent(browser::BrowserScreen& screen, core::AppContainer& container, browser::BrowserEngine& engine) {
  browser::BrowserMediaAgentServices services;
  // Without a cache the entry list stays empty and the policy is still built from it, so callers
  // get a policy in either case.
  services.policy = [cache = container.browser().remoteConfigCache()] {
    QList<browser::RemoteConfigEntry> entries;
    if (cache) {
      for (const backend::RemoteConfigResponse& entry : cache->loadCachedAndRefreshIfStale().entries)
        entries.append({entry.key, entry.value});
    }
    return browser::BrowserMediaAgentPolicy::fromRemoteConfig(entries);
  };
  // Both notifiers are QPointers because the callback may outlive them. Missing settings give no
  // hint at all, while missing preferences, or no saved YouTube entry, still give a hint made from
  // the settings with a null preference.
  services.selectionHint = [settings = QPointer<settings::SettingsNotifier>(&container.settings().notifier()),
                            preferences = QPointer<settings::PlatformPreferencesNotifier>(
                                &container.settings().platformPreferences())]() -> std::optional<QString> {
    if (!settings) return std::nullopt;
    const settings::PlatformQualityPreference* youtube =
        preferences ? preferences->state().preferences.find(core::VideoPlatform::youtube) : nullptr;
    return browser::browserMediaSelectionHint(settings->state(), youtube).toJson();
  };
  services.downloads = container.browser().webViewExtensionDownloadService();
  services.snapshots = container.browser().youtubeWebViewSnapshotService();
  services.streams = container.browser().youtubeWebViewStreams();
  services.recovery = container.browser().youtubeBrowserRecovery();
  services.confirmLibraryRoot =
      home::libraryRootGateFor(container, std::make_shared<QPointer<QWidget>>(QPointer<QWidget>(&screen)));
  // The engine is kept as a plain pointer, so it must outlive the services given to the screen.
  browser::BrowserEngine* pages = &engine;
  // Both conditions must hold: of a main page, an embedded frame's document and an image, only the
  // frame's address is listed. Order and repeats follow the engine's recent requests.
  services.frameDocuments = [pages](const browser::AppWebViewController& controller) {
    QStringList documents;
    for (const browser::WebPageRequest& request : pages->recentRequests(controller)) {
      if (request.isDocument && request.resourceType == u"subFrame") documents.append(request.url.toString());
    }
    return documents;
  };
  screen.mediaAgent().setServices(std::move(services));
}

}  // namespace app
