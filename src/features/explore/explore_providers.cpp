/*
 * Wires the explore area's objects from one shared deps_, each accessor filling its own unique_ptr
 * on the first call and returning that same object afterwards. explore() goes through search(), so
 * the explore state and the explore screen work on one search object. makeSheetSearch() is the
 * single place where a search is put together, for the kept one as well as for the sheets.
 * repositoryChanged() reaches just those objects that exist already and creates none.
 */
#include "features/explore/explore_providers.h"

#include "core/errors/result.h"
#include "features/explore/data/recent_searches_service.h"
#include "features/explore/ui/autocomplete_notifier.h"
#include "features/explore/ui/channel_detail_metadata.h"
#include "features/explore/ui/explore_feeds.h"
#include "features/explore/ui/recent_searches_notifier.h"
#include "features/explore/ui/youtube_search_notifier.h"
#include "features/explore/youtube_suggest_service.h"
#include "features/following/public/domain/followed_source_models.h"

#include <QCoro/QCoroTask>

namespace app::explore {

ExploreProviders::ExploreProviders(Dependencies deps) : deps_(std::move(deps)) {}

// Both notifiers are told to stop while every member is still alive. The members then go in
// reverse order of declaration, so explore_ is gone before the search_ it points to.
ExploreProviders::~ExploreProviders() {
  if (autocomplete_) autocomplete_->dispose();
  if (search_) search_->dispose();
}

RecentSearchesNotifier& ExploreProviders::recentSearches() {
  if (!recentSearches_) {
    recentSearches_ = std::make_unique<RecentSearchesNotifier>(std::make_shared<RecentSearchesService>(deps_.preferences));
  }
  return *recentSearches_;
}

AutocompleteNotifier& ExploreProviders::autocomplete() {
  if (!autocomplete_) {
    std::shared_ptr<const YouTubeSuggestService> suggest = deps_.suggest;
    // Without an injected service a default one is made here and owned by the notifier alone.
    if (!suggest) suggest = std::make_shared<const YouTubeSuggestService>();
    autocomplete_ = std::make_unique<AutocompleteNotifier>(std::move(suggest));
  }
  return *autocomplete_;
}

// Nothing is stored here: the caller owns the result, and neither repositoryChanged() nor the
// destructor reaches it.
std::unique_ptr<YouTubeSearchNotifier> ExploreProviders::makeSheetSearch(QObject* parent) const {
  YouTubeSearchNotifier::Dependencies deps;
  deps.repository = deps_.repository;
  deps.channelMetadata = deps_.channelMetadata;
  deps.proxyResolver = deps_.proxyResolver;
  deps.site = deps_.site;
  return std::make_unique<YouTubeSearchNotifier>(std::move(deps), parent);
}

YouTubeSearchNotifier& ExploreProviders::search() {
  if (!search_) search_ = makeSheetSearch();
  return *search_;
}

YouTubeExploreNotifier& ExploreProviders::explore() {
  if (!explore_) {
    YouTubeExploreNotifier::Dependencies deps;
    // A raw pointer is enough, because search() creates the object if needed and search_ is not
    // replaced afterwards.
    deps.search = &search();
    deps.analyse = deps_.analyse;
    deps.proxyResolver = deps_.proxyResolver;
    deps.cookiesBrowser = deps_.cookiesBrowser;
    explore_ = std::make_unique<YouTubeExploreNotifier>(std::move(deps));
  }
  return *explore_;
}

void ExploreProviders::repositoryChanged() {
  if (search_) search_->repositoryChanged();
  if (feeds_) feeds_->repositoryChanged();
}

ChannelDetailMetadataProvider& ExploreProviders::channelDetailMetadata() {
  if (!channelMetadata_) {
    channelMetadata_ = std::make_unique<ChannelDetailMetadataProvider>(deps_.channelMetadata, deps_.proxyResolver);
  }
  return *channelMetadata_;
}

ExploreFeeds& ExploreProviders::feeds() {
  if (!feeds_) {
    ExploreFeedDependencies deps;
    deps.repository = deps_.repository;
    deps.proxyResolver = deps_.proxyResolver;
    deps.gate = deps_.gate;
    // A service per load, as the charts keep no state.
    deps.detectRegion = [options = deps_.charts]() -> QCoro::Task<std::optional<QString>> {
      co_return co_await YouTubeChartsService(options).detectRegion();
    };
    // The temporary service lives until the whole co_await expression ends, so it outlasts the
    // task it started.
    deps.chartTrending = [options = deps_.charts](QString region) -> QCoro::Task<QList<YouTubeSearchResult>> {
      co_return co_await YouTubeChartsService(options).trendingVideos(std::move(region));
    };
    feeds_ = std::make_unique<ExploreFeeds>(std::move(deps));
  }
  return *feeds_;
}

}  // namespace app::explore
