/*
 * Connects the explore and following destinations to the container's services: search results,
 * discovery feeds, the following workspace, the search sheet and the preset chip.
 * addExploreDestinations registers one factory for both ids, and createExploreDestination gives
 * the screen it builds further factories to call for its views. Downloads from the results and the
 * discovery feeds go through home's link field, while searchSheetOpenerFor hands a picked link
 * back to its caller. The closures keep the container as a plain pointer, so it must outlive them,
 * and they hold widgets through QPointer because those can go at any time.
 */
#include "app/wiring/explore_screen_wiring.h"

#include "app/di/app_container.h"
#include "app/wiring/home_screen_wiring.h"
#include "app/wiring/right_panel_item_view_wiring.h"
#include "core/backend/analytics_service.h"
#include "core/config/brand_config.h"
#include "core/desktop/desktop_utilities.h"
#include "core/errors/result.h"
#include "core/utils/detached_task.h"
#include "features/download_views/public/list/download_action_services.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "features/explore/explore_providers.h"
#include "features/explore/ui/autocomplete_notifier.h"
#include "features/explore/ui/results/youtube_results_view.h"
#include "features/explore/ui/screen/youtube_discovery_view.h"
#include "features/explore/ui/screen/youtube_explore_screen.h"
#include "features/explore/ui/screen/youtube_search_sheet.h"
#include "features/explore/ui/youtube_explore_notifier.h"
#include "features/explore/ui/youtube_search_notifier.h"
#include "features/following/data/channel_subscription_local_data_source.h"
#include "features/following/following_providers.h"
#include "features/following/ui/channel_subscription_notifier.h"
#include "features/following/ui/following_selection.h"
#include "features/following/ui/following_workspace.h"
#include "features/home/handoffs/failed_download_sign_in.h"
#include "features/home/ui/command_bar_preset_chip.h"
#include "features/tiktok/public/data/instagram_author_search_data_source.h"
#include "features/tiktok/data/tiktok_author_search_data_source.h"
#include "features/tiktok/tiktok_providers.h"
#include "features/tiktok/public/ui/instagram_author_search_notifier.h"
#include "features/tiktok/public/ui/tiktok_author_search_notifier.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "widgets/navigation/home_screen_state.h"
#include "widgets/navigation/navigation_constants.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QCoro/QCoroTask>

#include <QtCore/QPointer>

namespace app::shell {
namespace {

// A result's download goes through home's link field, as a pasted link would; without a home
// screen there is nowhere to start it.
std::function<void(const QString&)> homeDownload(const ExploreDestinationHooks& hooks) {
  // Home is looked up when a download is asked for, not when the view is built, so a home screen
  // created later is still found. A missing hook and a hook that answers null both end in nothing
  // being started.
  return [home = hooks.home](const QString& url) {
    navigation::HomeScreenState* state = home ? home() : nullptr;
    if (state) core::runDetached(state->setUrlAndStart(url), QStringLiteral("[Explore]"));
  };
}

explore::YouTubeResultsView* makeResultsView(core::AppContainer& container, const ExploreDestinationHooks& hooks,
                                             QWidget* parent) {
  explore::ExploreProviders& area = container.sources().explore();
  downloads::DownloadsQueueServices& road = container.downloads().road();
  std::shared_ptr<const download_views::DownloadActionServices> actions = downloads::containerActionServices(container);
  explore::YouTubeResultsView::Dependencies deps;
  deps.search = &area.search();
  deps.explore = &area.explore();
  // The entries go by position: queue, progress, extraction and pending deletions. The last is a
  // bare pointer taken from the action services and keeps nothing alive by itself.
  deps.rows = {road.notifier(), road.progressRegistry(), road.analyses().extractionProvider(),
               actions->lists.pendingDeletions.data()};
  deps.actions = actions;
  deps.download = homeDownload(hooks);
  // Shared into both closures below, so the notifier lives at least as long as the view keeps
  // them.
  std::shared_ptr<following::ChannelSubscriptionNotifier> subscriptions =
      container.sources().following().sharedNotifier();
  deps.follow = [subscriptions](following::ChannelInfo info) -> QCoro::Task<core::Result<void>> {
    co_return co_await subscriptions->subscribe(std::move(info));
  };
  deps.followedChannels = [subscriptions]() -> QCoro::Task<QList<following::SubscribedChannel>> {
    // Read again at each call, so a channel followed a moment ago is included. The data source
    // answers a std::vector and the view wants a QList, hence the copy.
    const std::vector<following::SubscribedChannel> all = co_await subscriptions->local()->getAllSubscriptions();
    co_return QList<following::SubscribedChannel>(all.begin(), all.end());
  };
  deps.channelMetadata = &area.channelDetailMetadata();
  return new explore::YouTubeResultsView(std::move(deps), parent);
}

QWidget* makeDiscoveryView(core::AppContainer& container, const ExploreDestinationHooks& hooks, QWidget* parent,
                           std::function<void(const QString&)> search) {
  explore::ExploreProviders& area = container.sources().explore();
  downloads::DownloadsQueueServices& road = container.downloads().road();
  std::shared_ptr<const download_views::DownloadActionServices> actions = downloads::containerActionServices(container);
  explore::YouTubeDiscoveryView::Dependencies deps;
  deps.feeds = &area.feeds();
  deps.recentSearches = &area.recentSearches();
  deps.rows = {road.notifier(), road.progressRegistry(), road.analyses().extractionProvider(),
               actions->lists.pendingDeletions.data()};
  deps.actions = actions;
  // A search begun in this view goes to the callback its creator passed in; only downloads go to
  // home.
  deps.search = std::move(search);
  deps.download = homeDownload(hooks);
  return new explore::YouTubeDiscoveryView(std::move(deps), parent);
}

// Answers the workspace together with a function that sets its search text, so the screen can
// filter the list without knowing the widget's type.
explore::FollowingViewHandle makeFollowingView(core::AppContainer& container, core::Brand brand,
                                               const ExploreDestinationHooks& hooks, QWidget* parent,
                                               explore::FollowingViewHooks screen) {
  following::FollowingWorkspaceInputs inputs;
  inputs.onClearSearch = std::move(screen.clearSearch);
  inputs.onOpenSource = std::move(screen.openSource);
  // The workspace's request carries no text, so the search is opened with an empty one. Without a
  // callback from the screen, the request does nothing.
  inputs.onFindSource = [find = std::move(screen.findSource)] {
    if (find) find(QString());
  };
  inputs.onAdmitDownload = hooks.admit;
  // Null when the shell gives no sign-in hook; the workspace's dependencies are then built without
  // one.
  std::shared_ptr<home::PlatformSignIn> signIn = hooks.signIn ? hooks.signIn(parent) : nullptr;
  auto* workspace = new following::FollowingWorkspace(
      followingWorkspaceDependencies(container, brand, std::move(signIn)), std::move(inputs), parent);
  // The returned function may be kept longer than the widget, and a query that arrives after the
  // workspace is deleted is dropped.
  QPointer<following::FollowingWorkspace> held(workspace);
  return {workspace, [held](const QString& query) {
            if (held) held->setSearchQuery(query);
          }};
}

// The chip is also the receiver of the settings connection, so Qt ends the connection when the
// chip is deleted.
QWidget* makePresetChip(core::AppContainer& container, QWidget* parent) {
  auto* chip = new home::CommandBarPresetChip(home::commandBarPresetChipServices(container), 52, parent);
  // The chip's line names the save folder and the defaults, which the settings hold.
  QObject::connect(&container.settings().notifier(), &settings::SettingsNotifier::changed, chip,
                   &home::CommandBarPresetChip::refresh);
  return chip;
}

}  // namespace

// Serves both the sheet that the explore screen opens and the one searchSheetOpenerFor waits for.
// Of the hooks only signIn is read, so a caller may leave the others empty. What happens to a
// picked result is not decided here but in the sheet's inputs.
explore::YouTubeSearchSheet::Dependencies searchSheetDependencies(core::AppContainer& container,
                                                                 const ExploreDestinationHooks& hooks, QWidget* page) {
  explore::ExploreProviders& area = container.sources().explore();
  following::FollowingProviders& followed = container.sources().following();
  downloads::DownloadsQueueServices& road = container.downloads().road();
  std::shared_ptr<const download_views::DownloadActionServices> actions = downloads::containerActionServices(container);
  explore::YouTubeSearchSheet::Dependencies deps;
  // The container outlives every window and so every sheet.
  explore::ExploreProviders* searches = &area;
  // Each sheet gets a search made for it, unlike the results view, which uses the container's
  // shared one, so typing in a sheet does not disturb the results behind it.
  deps.makeSearch = [searches](QObject* parent) { return searches->makeSheetSearch(parent); };
  // The container's author searches: TikTok's reads the resolver's address from the preferences
  // at each search, through the application's client.
  tiktok::TikTokProviders* authors = &container.sources().tiktok();
  // The data source is asked for when the sheet wants its notifier, not while these dependencies
  // are put together.
  deps.makeTikTok = [authors](QObject* parent) {
    return std::make_unique<tiktok::TikTokAuthorSearchNotifier>(authors->tiktokAuthorSearchDataSourceProvider(), parent);
  };
  deps.makeInstagram = [authors](QObject* parent) {
    return std::make_unique<tiktok::InstagramAuthorSearchNotifier>(authors->instagramAuthorSearchDataSourceProvider(),
                                                                   parent);
  };
  deps.recentSearches = &area.recentSearches();
  deps.autocomplete = &area.autocomplete();
  deps.rows = {road.notifier(), road.progressRegistry(), road.analyses().extractionProvider(),
               actions->lists.pendingDeletions.data()};
  std::shared_ptr<following::ChannelSubscriptionNotifier> subscriptions = followed.sharedNotifier();
  deps.follow = [subscriptions](following::ChannelInfo info) -> QCoro::Task<core::Result<void>> {
    co_return co_await subscriptions->subscribe(std::move(info));
  };
  deps.followedChannels = [subscriptions]() -> QCoro::Task<QList<following::SubscribedChannel>> {
    const std::vector<following::SubscribedChannel> all = co_await subscriptions->local()->getAllSubscriptions();
    co_return QList<following::SubscribedChannel>(all.begin(), all.end());
  };
  // The two sign-in entries are set together or not at all. Both closures share the object, which
  // keeps it alive as long as the sheet can ask for a sign-in.
  if (std::shared_ptr<home::PlatformSignIn> signIn = hooks.signIn ? hooks.signIn(page) : nullptr) {
    deps.signInPage = [signIn](const QString& link) -> std::optional<explore::SearchSheetSignInPage> {
      const std::optional<home::SignInPage> found = signIn->signInPage(link);
      // No value means that no sign-in page is known for this link. Otherwise only the name and
      // the login address are carried over into the sheet's own type.
      if (!found) return std::nullopt;
      return explore::SearchSheetSignInPage{found->platformName, found->loginUrl};
    };
    deps.signIn = [signIn](QString platformName, QString loginUrl) -> QCoro::Task<bool> {
      // Only a completed sign-in answers true; each other outcome answers false.
      co_return co_await signIn->signIn(std::move(platformName), std::move(loginUrl)) ==
          home::PlatformSignIn::Outcome::signedIn;
    };
  }
  following::FollowingProviders* providers = &followed;
  // The refresh is an ordinary call. The coroutine form only meets the type the sheet expects, and
  // the task is already finished when it is returned.
  deps.dropCookies = [providers](QString link) -> QCoro::Task<void> {
    providers->cookieFiles().refresh(link);
    co_return;
  };
  return deps;
}

// Answers a function that opens the search sheet with the given words and waits for it to close.
// The result is the picked link, or nothing when the sheet was closed without a pick or there is
// no screen to open it over.
std::function<QCoro::Task<std::optional<QString>>(QString words)> searchSheetOpenerFor(
    core::AppContainer& container, std::shared_ptr<QPointer<QWidget>> screen,
    std::function<QCoro::Task<bool>(QString link)> openSource, std::shared_ptr<home::PlatformSignIn> signIn) {
  core::AppContainer* app = &container;
  return [app, screen, openSource, signIn](QString words) -> QCoro::Task<std::optional<QString>> {
    // The screen is read at each call because it may be set only after this opener was made. From
    // here on the page is held through QPointer, as it can be deleted during the waits.
    const QPointer<QWidget> page = *screen;
    if (!page) co_return std::nullopt;
    ExploreDestinationHooks hooks;
    // The sign-in was already chosen by the caller, so the widget that the hook is offered is
    // ignored.
    hooks.signIn = [signIn](QWidget*) { return signIn; };
    // Shared between this coroutine and the sheet's callback, so that neither depends on the other
    // still being there.
    auto picked = std::make_shared<std::optional<QString>>();
    explore::YouTubeSearchSheet::Inputs inputs;
    inputs.initialText = std::move(words);
    inputs.onVideoSelected = [picked](const QString& link) { *picked = link; };
    // A channel, author or profile opens the source dialog over the sheet.
    const auto source = [openSource](const QString& link) {
      if (!openSource) return;
      // The function and the link are passed as parameters, not captured. Parameters are copied
      // into the coroutine's frame, whereas the captures of this temporary lambda would be gone
      // after the statement, while the dialog is still open.
      core::runDetached(
          [](std::function<QCoro::Task<bool>(QString)> open, QString picked) -> QCoro::Task<void> {
            co_await open(std::move(picked));
          }(openSource, link),
          QStringLiteral("[Explore]"));
    };
    inputs.onYouTubeChannelSelected = source;
    inputs.onTikTokAuthorSelected = source;
    inputs.onInstagramAuthorSelected = source;
    // Not deleted on close: the awaited signal may not be dropped with it.
    const QPointer<explore::YouTubeSearchSheet> sheet =
        new explore::YouTubeSearchSheet(page, searchSheetDependencies(*app, hooks, page), std::move(inputs));
    sheet->present();
    co_await qCoro(sheet.data(), &QDialog::finished);
    // A picked video is handed back just after the sheet closed.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // Tested again because the sheet is a child of the page and is deleted with it if the page
    // goes during the waits.
    if (sheet) sheet->deleteLater();
    co_return *picked;
  };
}

// Builds the same screen for both destinations; the id only decides the section it opens on, and
// the brand decides which parts are available.
QWidget* createExploreDestination(core::AppContainer& container, core::Brand brand, int id,
                                  const ExploreDestinationHooks& hooks, QWidget* page) {
  explore::ExploreProviders& area = container.sources().explore();
  following::FollowingProviders& followed = container.sources().following();
  explore::YouTubeExploreScreen::Dependencies deps;
  deps.autocomplete = &area.autocomplete();
  deps.recentSearches = &area.recentSearches();
  deps.explore = &area.explore();
  // Only the following id opens on the subscriptions; any other id opens on discovery.
  deps.section = id == navigation::AppDestination::following ? explore::ExploreSection::subscriptions
                                                              : explore::ExploreSection::discovery;
  deps.exploreEnabled = navigation::NavigationConstants::exploreEnabled(brand);
  deps.followingStandalone = navigation::NavigationConstants::followingStandalone(brand);
  core::AppContainer* owner = &container;
  // The hooks are copied into each factory, because the reference ends with this call while the
  // screen may ask for its views later.
  deps.makeResults = [owner, hooks](QWidget* parent) -> QWidget* { return makeResultsView(*owner, hooks, parent); };
  deps.makeDiscovery = [owner, hooks](QWidget* parent, std::function<void(const QString&)> search) -> QWidget* {
    return makeDiscoveryView(*owner, hooks, parent, std::move(search));
  };
  deps.makeFollowing = [owner, brand, hooks](QWidget* parent, explore::FollowingViewHooks screen) {
    return makeFollowingView(*owner, brand, hooks, parent, std::move(screen));
  };
  deps.makePresetChip = [owner](QWidget* parent) { return makePresetChip(*owner, parent); };
  // The selection belongs to the container's following area. If it is gone, the closures below
  // report that no source is selected and ignore changes.
  QPointer<following::FollowingSelection> selection = &followed.selection();
  deps.hasSelectedSource = [selection] { return selection && selection->value().has_value(); };
  deps.clearSelectedSource = [selection] {
    if (selection) selection->setValue(std::nullopt);
  };
  deps.setFeedLimit = [selection](int limit) {
    if (selection) selection->setFeedLimit(limit);
  };
  // The page can be deleted before the screen asks for a sheet, so it is checked at the time of
  // the request. Nothing is awaited here, unlike in searchSheetOpenerFor.
  deps.openSearchSheet = [owner, hooks, page = QPointer<QWidget>(page)](const QString& text, bool followingMode) {
    if (!page) return;
    explore::YouTubeSearchSheet::Inputs inputs;
    inputs.initialText = text;
    inputs.followingMode = followingMode;
    explore::YouTubeSearchSheet::open(page, searchSheetDependencies(*owner, hooks, page), std::move(inputs));
  };
  std::shared_ptr<backend::AnalyticsService> analytics = container.backend().analytics();
  deps.track = [analytics](const QString& name, const QVariantMap& properties) {
    if (!analytics) return;
    backend::AnalyticsProperties ordered;
    // QVariantMap is sorted by key, so the properties are passed on in key order whatever order
    // they were inserted in: "b" then "a" goes out as "a", "b".
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) ordered.emplace_back(it.key(), it.value());
    analytics->track(name, ordered);
  };
  // Reading the clipboard is asynchronous, so the text comes through the callback. When there is
  // no text the callback is not called at all, so the screen must not wait for an answer. The
  // callback is a parameter of the coroutine and so stays alive through the wait.
  deps.readClipboard = [](std::function<void(const QString&)> receive) {
    core::runDetached(
        [](std::function<void(const QString&)> deliver) -> QCoro::Task<void> {
          const std::optional<QString> text = co_await desktop::ClipboardService::getText();
          if (text) deliver(*text);
        }(std::move(receive)),
        QStringLiteral("[Explore]"));
  };
  return new explore::YouTubeExploreScreen(std::move(deps), page);
}

void addExploreDestinations(core::AppContainer& container, core::Brand brand,
                            navigation::AppScaffoldDependencies& dependencies, ExploreDestinationHooks hooks) {
  core::AppContainer* owner = &container;
  // Holds its own copies of the brand and the hooks, as pages may be built after this function has
  // returned.
  const navigation::DestinationFactory factory = [owner, brand, hooks](int id, QWidget* page) -> QWidget* {
    return createExploreDestination(*owner, brand, id, hooks, page);
  };
  for (const int id : {navigation::AppDestination::explore, navigation::AppDestination::following}) {
    // An id is registered only if the brand resolves it to itself. One that the brand sends
    // elsewhere gets no factory here, and whatever the scaffold already has for it is left as it
    // was.
    if (navigation::NavigationConstants::resolveAvailableDestination(id, brand) == id) {
      dependencies.destinations[id] = factory;
    }
  }
}

}  // namespace app::shell
