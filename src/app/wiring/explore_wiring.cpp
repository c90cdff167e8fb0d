/*
 * Gathers what the explore area needs from the container into one dependency bundle, builds the
 * shared providers from it, and adapts their recent searches for the home header. Preferences,
 * site and chart options are taken once while the bundle is filled, whereas the repository,
 * channel metadata, analysis and cookie browser are functions that do their lookup when called. A
 * change in tool availability is passed on to the providers for as long as they exist.
 */
#include "app/wiring/explore_wiring.h"

#include "app/di/app_container.h"
#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/tools/binary_manager.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/explore/explore_providers.h"
#include "features/explore/ui/recent_searches_notifier.h"
#include "features/explore/public/youtube_search_repository.h"
#include "features/explore/youtube_suggest_service.h"
#include "features/following/public/data/youtube_channel_repository.h"
#include "features/following/following_providers.h"
#include "features/home/header/header_suggestions.h"
#include "features/settings/public/cookies/browser_cookie_import_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>

namespace app::shell {
namespace {

class ExploreHeaderRecentSearches final : public home::HeaderRecentSearches {
 public:
  ExploreHeaderRecentSearches(explore::RecentSearchesNotifier& notifier, QObject* parent)
      : HeaderRecentSearches(parent), notifier_(&notifier) {
    // Signal to signal: a change in the notifier comes out as the header's own `changed`, after
    // which a listener calls `recentSearches()` for the new list.
    connect(&notifier, &explore::RecentSearchesNotifier::changed, this, &HeaderRecentSearches::changed);
  }

  // Reads through to the notifier without a copy of its own; once the notifier is destroyed the
  // list is empty.
  QStringList recentSearches() const override { return notifier_ ? notifier_->searches() : QStringList(); }

 private:
  QPointer<explore::RecentSearchesNotifier> notifier_;
};

}  // namespace

std::shared_ptr<explore::ExploreProviders> makeExploreProviders(core::AppContainer& container) {
  // The channel metadata function keeps this plain pointer, so the container must outlive the
  // calls made through the providers.
  core::AppContainer* app = &container;
  const std::shared_ptr<preferences::PreferenceStore> preferences = container.sharedPreferencesHandle();
  // One value serves the bundle, the repository factory and the chart options, which keeps the
  // three on the same site.
  const explore::YouTubeSite site = explore::youtubeSiteFromPreferences(preferences.get());
  explore::ExploreProviders::Dependencies deps;
  deps.preferences = preferences;
  deps.suggest = container.capture().youtubeSuggest();
  deps.site = site;
  // Guarded because the factory below may run much later: after the manager is gone it passes a
  // null pointer and not a dangling one.
  QPointer<core::BinaryManager> tools(&container.tools().binaryManager());
  deps.repository = [tools, site]() { return explore::youtubeSearchRepositoryProvider(tools, site); };
  deps.channelMetadata = [app](QString url,
                               std::optional<QString> proxyUrl) -> QCoro::Task<core::Result<following::ChannelInfo>> {
    core::Result<following::YouTubeChannelRepository> reader =
        co_await app->sources().following().youtubeChannelRepository();
    if (reader.isFailure()) co_return core::Result<following::ChannelInfo>::failure(reader.exceptionOrNull());
    // Cannot throw here, since a failed reader was returned above as this call's own failure. The
    // repository is a local of the coroutine and so lives until the awaited metadata arrives.
    const following::YouTubeChannelRepository repository = std::move(reader).dataOrThrow();
    co_return co_await repository.getChannelMetadata(std::move(url), std::move(proxyUrl));
  };
  deps.proxyResolver = container.settings().proxySnapshotResolver();
  // Held weakly so that the providers do not keep the engine alive; once it is gone, an analysis
  // ends in the failure below.
  const std::weak_ptr<engines::YtDlpDataSource> ytdlp = container.downloads().road().ytDlpDataSource();
  deps.analyse = [ytdlp](engines::YtDlpAnalysisRequest request,
                         std::chrono::seconds limit) -> QCoro::Task<core::Result<downloads::VideoInfo>> {
    // The locked pointer stays in the coroutine for the whole analysis, so the engine cannot be
    // destroyed halfway through `extractInfo`.
    const std::shared_ptr<engines::YtDlpDataSource> engine = ytdlp.lock();
    if (!engine) {
      co_return core::Result<downloads::VideoInfo>::failure(
          std::make_shared<const core::PlainException>(QStringLiteral("yt-dlp is not available")));
    }
    co_return co_await engine->extractInfo(std::move(request), limit);
  };
  // The browser the user chose for the tools' own cookie import, read again at every analysis.
  auto cookieImport = std::make_shared<const settings::BrowserCookieImportService>(preferences);
  deps.cookiesBrowser = [cookieImport] { return cookieImport->cookiesFromBrowserArg(); };
  deps.gate = &container.tools().workAdmissionGate();
  deps.charts = explore::YouTubeChartsService::optionsFromPreferences(preferences.get(), site);
  auto providers = std::make_shared<explore::ExploreProviders>(std::move(deps));
  // An install or repair may have changed yt-dlp or the runtime the repository is made from.
  QObject::connect(tools.data(), &core::BinaryManager::availabilityChanged, tools.data(),
                   [made = std::weak_ptr<explore::ExploreProviders>(providers)] {
                     // A shared pointer in this connection would keep the providers alive as long
                     // as the manager; the weak one lets them go and turns later signals into
                     // no-ops.
                     if (const std::shared_ptr<explore::ExploreProviders> explore = made.lock()) explore->repositoryChanged();
                   });
  return providers;
}

home::HeaderRecentSearches* makeHeaderRecentSearches(core::AppContainer& container, QObject* parent) {
  return new ExploreHeaderRecentSearches(container.sources().explore().recentSearches(), parent);
}

}  // namespace app::shell
