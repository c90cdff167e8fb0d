#include "app/wiring/right_panel_item_view_wiring.h"

#include "app/di/app_container.h"
#include "app/wiring/browser_open_wiring.h"
#include "app/wiring/failure_card_wiring.h"
#include "app/wiring/image_viewer_wiring.h"
#include "app/wiring/mini_player_wiring.h"
#include "app/wiring/send_to_device_wiring.h"
#include "app/wiring/studio_screen_wiring.h"
#include "app/wiring/support_wiring.h"
#include "app/wiring/video_player_wiring.h"
#include "core/constants/app_constants.h"
#include "core/logging/app_logger.h"
#include "core/support/support_local_store.h"
#include "core/process/process_helper.h"
#include "core/utils/detached_task.h"
#include "features/download_views/item_view/right_panel_execution_item_view.h"
#include "features/download_views/item_view/right_panel_item_view.h"
#include "features/executions/public/data/playlist_execution_providers.h"
#include "features/incidents/ui/failure_help_section.h"
#include "features/messages/domain/messages_state.h"
#include "features/messages/messages_providers.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "features/settings/public/ui/settings_section.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/player/playback_services.h"
#include "features/player/public/ui/player_embed_body.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/navigation/navigation_notifier.h"
#include "widgets/navigation/right_panel.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QFileInfo>
#include <QtCore/QSysInfo>

namespace app::downloads {

std::shared_ptr<const download_views::DownloadActionServices> containerActionServices(core::AppContainer& container) {
  DownloadsQueueServices& road = container.downloads().road();
  download_views::DownloadActionServices services;
  services.downloads = road.notifier();
  services.lists.selection = &road.lists().batchSelectionProvider();
  DownloadsNotifier* notifier = road.notifier().get();
  auto* pending = notifier->findChild<download_views::PendingDownloadDeletionIdsProvider*>(QString(), Qt::FindDirectChildrenOnly);
  if (!pending) pending = new download_views::PendingDownloadDeletionIdsProvider(notifier);
  services.lists.pendingDeletions = pending;
  services.shell.navigation = container.shell().navigation();
  services.shell.rightPanel = &container.shell().rightPanel();
  services.lists.playlistLibrary = road.lists().playlistLibraryProvider();
  services.lists.activePlaylistContext = road.lists().activePlaylistContextProvider();
  library::offerSendToDevice(services, container.library().lanTransfer());
  services.handOffs.openInBrowser = browser::openInBuiltInBrowser(container);
  services.handOffs.recoverYouTubeInBrowser = browser::youtubeBrowserRecoveryLauncher(container);
  services.handOffs.launchStudio = studio::studioLauncher(container);
  player::offerVideoPlayerPage(services, container);
  player::offerRouteToActiveOverlay(services, container);
  player::offerImageViewerPage(services);
  return std::make_shared<const download_views::DownloadActionServices>(services.withDefaults());
}

namespace {

player::PlayerEmbedDependencies playerDependencies(core::AppContainer& container, navigation::RightPanelHost& host) {
  player::PlayerEmbedDependencies dependencies;
  dependencies.playback = &container.player().playback();
  dependencies.watchProgress = &container.player().watchProgress();
  dependencies.panel = &container.shell().rightPanel();
  dependencies.covers = &container.player().covers();
  QPointer<navigation::RightPanelHost> context(&host);
  dependencies.surfaces.openFileLocation = [](const QString& path) {
    core::runDetached(
        [](QString file) -> QCoro::Task<void> {
          const auto revealed = co_await core::ProcessHelper::revealInFileManager(file, QFileInfo(file).absolutePath());
          if (revealed.isFailure()) core::appLogger.warning(QStringLiteral("[RightPanel] Cannot show the file in its folder"));
        }(path),
        QStringLiteral("[RightPanel]"));
  };
  dependencies.surfaces.showError = [context](const QString& text) {
    if (context) controls::AppSnackBar::error(context, text);
  };
  player::offerVideoPlayerHandoff(dependencies.surfaces, container, context.data());
  player::offerImageViewerSurface(dependencies.surfaces, context.data());
  // The shell shows the video mini player the panel's minimise hands its player to.
  dependencies.surfaces.miniPlayerAvailable = true;
  return dependencies;
}

}  // namespace

void installRightPanelItemView(core::AppContainer& container, navigation::RightPanelHost& host) {
  download_views::RightPanelItemViewDependencies deps;
  DownloadsQueueServices& road = container.downloads().road();
  deps.downloads = road.notifier();
  deps.progress = road.progressRegistry();
  deps.panel = &container.shell().rightPanel();
  deps.session = &container.player().playback().session();
  {
    // The panel's failed card reports its error to support with the download's link.
    download_views::DownloadActionServices services = *containerActionServices(container);
    core::AppContainer* owner = &container;
    services.handOffs.reportError = [owner](QWidget* context, DownloadEntity download) {
      shell::openContactSupport(*owner, context, download.url);
    };
    deps.actions = std::make_shared<const download_views::DownloadActionServices>(std::move(services));
  }
  deps.failureAdvice = failedCardAdvice(container);
  const player::PlayerEmbedDependencies player = playerDependencies(container, host);
  deps.playerBody = [player](const navigation::RightPanelState& state, QWidget* parent) {
    return player::createPlayerEmbedBody(state, parent, player);
  };
  std::weak_ptr<navigation::NavigationNotifier> navigation = container.shell().navigation();
  deps.openNetworkSettings = [navigation] {
    if (const std::shared_ptr<navigation::NavigationNotifier> n = navigation.lock()) settings::openNetworkSettings(*n);
  };
  // The failure help needs team messages (its person, its notes' lines): it shows while they are on,
  // and its person opens the messages panel with the failure's card.
  incidents::FailureHelpServices help;
  help.support = &container.backend().supportLocal();
  help.feed = &container.backend().incidentFeed();
  messages::MessagesProviders* messagesState = &container.backend().messages();
  help.messagesEnabled = [messagesState] { return messagesState->enabled().messagesEnabled(); };
  help.openWithCard = [messagesState](qint64 downloadId, const backend::DeviceCardDto& card) {
    messagesState->panel().openWithCard(card, QString::number(downloadId));
  };
  std::weak_ptr<DownloadsNotifier> rows = deps.downloads;
  help.failedRows = [rows] {
    const std::shared_ptr<DownloadsNotifier> held = rows.lock();
    return held ? incidents::failedRowsOf(held->state().downloads) : QList<incidents::FailedRow>{};
  };
  help.finishedRows = [rows] {
    const std::shared_ptr<DownloadsNotifier> held = rows.lock();
    return held ? incidents::finishedRowsOf(held->state().downloads) : QList<incidents::FinishedRow>{};
  };
  help.appVersion = [] { return core::AppConstants::appVersion(); };
  help.systemVersion = [] { return QSysInfo::prettyProductName(); };
  help.tryAgain = failureSectionTryAgain(container);
  // Whether the site's cookies are stored: read again for every new card, false until read.
  auto* cookies = new PlatformCookiePresence(PlatformCookiePresence::containerReader(container), &host);
  help.hasCookies = [presence = QPointer<PlatformCookiePresence>(cookies)](const QString& site) {
    return presence && presence->has(site);
  };
  core::AppContainer* owner = &container;
  deps.failureHelp = [help, rows, owner, cookies = QPointer<PlatformCookiePresence>(cookies)](const DownloadEntity& download,
                                                                                            QWidget* parent) -> QWidget* {
    QWidget* below = failedCardBelow(*owner, help, download, parent);
    auto* section = below->findChild<incidents::SupportFailureSection*>();
    // Other failures of the same kind come and go with the list, and stored cookies with their reads.
    if (const std::shared_ptr<DownloadsNotifier> held = rows.lock())
      QObject::connect(held.get(), &DownloadsNotifier::changed, section, &incidents::SupportFailureSection::refresh);
    if (cookies) {
      QObject::connect(cookies, &PlatformCookiePresence::changed, section, &incidents::SupportFailureSection::refresh);
      cookies->refresh();
    }
    return below;
  };
  download_views::RightPanelExecutionItemViewDependencies execution;
  execution.downloads = deps.downloads;
  execution.panel = deps.panel;
  // Made on first use: the executions' streams are not part of start-up.
  execution.watchSessions = [owner] { return owner->sources().playlistExecutions().watchSessions(); };
  execution.watchSummaries = [owner] { return owner->sources().playlistExecutions().watchHistorySummaries(); };
  execution.openNetworkSettings = deps.openNetworkSettings;
  host.setBodyFactory(
      [deps, execution](const navigation::RightPanelState& state, QWidget* parent) -> navigation::RightPanelItemBody* {
        if (state.execution && state.executionActions) return new download_views::RightPanelExecutionItemView(state, execution, parent);
        if (!state.download) return new navigation::RightPanelStandInBody(state, parent);
        auto* panel = qobject_cast<navigation::RightPanel*>(parent);
        return new download_views::RightPanelItemView(state, deps, panel && panel->panelVisible(), parent);
      });
}

}  // namespace app::downloads
