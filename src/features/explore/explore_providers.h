#pragma once

// What the explore area keeps for the container's life: the recent searches, the typed
// suggestions, the explore screen's search and its explore state, and the discovery feeds; and a
// fresh search for each search sheet. Each is made when first asked for.

#include "core/utils/task_forward.h"
#include "features/explore/data/youtube_charts_service.h"
#include "features/explore/domain/youtube_search_result.h"
#include "features/explore/ui/youtube_explore_notifier.h"

#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace app::core {
class ProcessWorkAdmissionGate;
template <typename T>
class Result;
}  // namespace app::core

namespace app::following {
struct ChannelInfo;
}

namespace app::preferences {
class PreferenceStore;
}

namespace app::explore {

class AutocompleteNotifier;
class ChannelDetailMetadataProvider;
class ExploreFeeds;
class RecentSearchesNotifier;
class YouTubeSearchNotifier;
class YouTubeSearchRepository;
class YouTubeSuggestService;

class ExploreProviders final {
 public:
  struct Dependencies {
    std::shared_ptr<preferences::PreferenceStore> preferences;
    std::shared_ptr<const YouTubeSuggestService> suggest;
    std::function<QCoro::Task<core::Result<std::shared_ptr<const YouTubeSearchRepository>>>()> repository;
    std::function<QCoro::Task<core::Result<following::ChannelInfo>>(QString url, std::optional<QString> proxyUrl)>
        channelMetadata;
    std::function<std::optional<QString>()> proxyResolver;
    YouTubeExploreNotifier::Analysis analyse;
    std::function<std::optional<QString>()> cookiesBrowser;
    QPointer<core::ProcessWorkAdmissionGate> gate;
    YouTubeSite site;
    YouTubeChartsService::Options charts;
  };

  explicit ExploreProviders(Dependencies deps);
  ~ExploreProviders();
  Q_DISABLE_COPY_MOVE(ExploreProviders)

  RecentSearchesNotifier& recentSearches();
  AutocompleteNotifier& autocomplete();
  // The explore screen's search, kept while the user leaves and comes back.
  YouTubeSearchNotifier& search();
  YouTubeExploreNotifier& explore();
  ExploreFeeds& feeds();
  // The fetched records of channels shown in detail panels.
  ChannelDetailMetadataProvider& channelDetailMetadata();
  // A search of its own for one search sheet, dropped with the sheet.
  std::unique_ptr<YouTubeSearchNotifier> makeSheetSearch(QObject* parent = nullptr) const;
  // The tools changed, so the repository may be another: the feeds that watch it load again.
  void repositoryChanged();

 private:
  Dependencies deps_;
  std::unique_ptr<RecentSearchesNotifier> recentSearches_;
  std::unique_ptr<AutocompleteNotifier> autocomplete_;
  std::unique_ptr<YouTubeSearchNotifier> search_;
  std::unique_ptr<YouTubeExploreNotifier> explore_;
  std::unique_ptr<ExploreFeeds> feeds_;
  std::unique_ptr<ChannelDetailMetadataProvider> channelMetadata_;
};

}  // namespace app::explore
