/*
 * Gathers the container's services into one ShellRoutesDependencies record, builds the ShellRoutes
 * from it, then installs the tray and keyboard callbacks and starts the shell. Most entries are
 * closures that read the container when they are called, so a changed setting counts from the next
 * call on. The closures hold the downloads notifier weakly and the container by raw pointer, so
 * the container has to outlive the shell. The last steps depend on their order: `adjust` sees the
 * finished record before it is moved into the shell, and start() runs once the callbacks are in
 * place.
 */
#include "app/shell/shell_routes_app.h"

#include "app/di/app_container.h"
#include "app/shell/conversion_queue_tray_activity.h"
#include "app/shell/desktop_pip_shell.h"
#include "app/shell/shell_routes.h"
#include "features/player/ui/desktop_pip_window_service.h"
#include "features/player/playback_services.h"
#include "features/player/ui/player_overlay_surfaces.h"
#include "features/player/ui/video_player_screen.h"
#include "app/shell/shortcut_wiring.h"
#include "app/shell/tray_wiring.h"
#include "app/wiring/messages_panel_wiring.h"
#include "features/messages/messages_providers.h"
#include "app/wiring/video_player_wiring.h"
#include "core/l10n/localization_layer.h"
#include "core/utils/detached_task.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "features/vault/data/vault_contents_service.h"
#include "features/vault/ui/vault_contents_dialog.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/desktop/tray_service.h"
#include "widgets/desktop/window_service.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

namespace app::shell {

namespace {

// Takes the ids in list order and without looking at the status, so the bulk calls below receive
// finished downloads as well as running ones.
QList<qint64> shellRoutesAppAllIds(const downloads::DownloadsNotifier& notifier) {
  QList<qint64> ids;
  for (const downloads::DownloadEntity& download : notifier.state().downloads) ids.append(download.id);
  return ids;
}

// The keys' feedback, on the main window.
void shellRoutesAppToast(const QString& key) {
  // Without a main window the message is dropped; the action it reports has already run by then.
  if (QWidget* window = desktop::WindowService::window()) controls::AppSnackBar::success(window, l10n::translate(key));
}

}  // namespace

ShellRoutes* startApplicationShellRoutes(core::AppContainer& container, navigation::AppScaffold& scaffold,
                                         core::PendingWebsiteDownloadRequest* website,
                                         const std::function<void(ShellRoutesDependencies&)>& adjust) {
  std::shared_ptr<downloads::DownloadsNotifier> notifier = container.downloads().road().notifier();
  // The closures keep this weak pointer, so the routes never prolong the notifier's life. The
  // strong one above ends with this function.
  std::weak_ptr<downloads::DownloadsNotifier> weakNotifier = notifier;
  core::AppContainer* owner = &container;

  ShellRoutesDependencies routes;
  routes.scaffold = &scaffold;
  routes.tray.conversions = std::make_shared<ConversionQueueTrayActivity>(container.tools().conversionQueue());
  routes.subsystems.players = player::videoPlayerScreens(container, scaffold.window());
  // The video card's surfaces, placed with the scaffold.
  QPointer<player::PlayerOverlaySurfaces> overlays = scaffold.findChild<player::PlayerOverlaySurfaces*>(
      QStringLiteral("player_overlay_surfaces"), Qt::FindDirectChildrenOnly);
  {
    DesktopPipShellDependencies pip;
    pip.service = &container.player().desktopPip();
    // Looked up on each call, so the host turns null once the overlay widget is destroyed.
    pip.host = [overlays]() -> player::DesktopPipHost* { return overlays.data(); };
    pip.playback = &container.player().playback();
    pip.watchProgress = &container.player().watchProgress();
    // The window has to be shown before it can be raised and activated. The 16 ms afterwards are a
    // plain timer, not a paint signal, and give the event loop time to handle the change.
    pip.prepareMainWindow = []() -> QCoro::Task<void> {
      co_await desktop::WindowService::show();
      if (QWidget* window = desktop::WindowService::window()) {
        window->raise();
        window->activateWindow();
      }
      co_await QCoro::sleepFor(std::chrono::milliseconds(16));
    };
    pip.afterNextFrame = []() -> QCoro::Task<void> { co_await QCoro::sleepFor(std::chrono::milliseconds(16)); };
    QPointer<QWidget> window = scaffold.window();
    pip.openPlayerPage = [owner, window](player::VideoPlayerScreenInputs inputs) {
      // The coroutine lambda captures nothing and takes all it needs as parameters, which are
      // copied into the coroutine's frame. Captures would live in the temporary closure, which is
      // gone at the end of this statement while the page may still be open.
      core::runDetached(
          [](core::AppContainer* held, QPointer<QWidget> context, player::VideoPlayerScreenInputs in) -> QCoro::Task<void> {
            (void)co_await player::openVideoPlayerPage(*held, context, std::move(in));
          }(owner, window, std::move(inputs)),
          QStringLiteral("[DesktopPiP]"));
    };
    pip.backgroundAudioEnabled = [owner] { return owner->settings().notifier().state().backgroundAudioEnabled; };
    auto shell = std::make_shared<DesktopPipShell>(std::move(pip));
    routes.subsystems.pictureInPicture = shell;
    // With no overlay child in the scaffold the picture-in-picture shell is still installed, but
    // no card offers it and its host is null.
    if (overlays) {
      // The record owns the shell. The overlay's callback holds it weakly, so a press after the
      // routes have gone does nothing.
      std::weak_ptr<DesktopPipShell> weakShell = shell;
      player::DesktopPipWindowService* service = &container.player().desktopPip();
      overlays->offerDesktopPip(
          [weakShell](const player::MiniVideoPlayerState& state) {
            if (const std::shared_ptr<DesktopPipShell> held = weakShell.lock())
              core::runDetached(held->beginDesktopPipEntry(state), QStringLiteral("[DesktopPiP]"));
          },
          [service](bool isPipSession) { return service->blocksHostSurface(isPipSession); });
      // The overlay is the connection's context, so Qt drops the connection when the widget is
      // destroyed.
      QObject::connect(service, &player::DesktopPipWindowService::phaseChanged, overlays,
                       [overlays] { if (overlays) overlays->refreshCards(); });
    }
  }
  // Returns the state by value, and an empty state once the notifier is gone, so callers need no
  // null check.
  routes.downloads.state = [weakNotifier] {
    const std::shared_ptr<downloads::DownloadsNotifier> held = weakNotifier.lock();
    return held ? held->state() : downloads::DownloadsState{};
  };
  routes.downloads.revalidateFile = [weakNotifier](qint64 id, const QString& savePath, const QString& filename) {
    if (const std::shared_ptr<downloads::DownloadsNotifier> held = weakNotifier.lock())
      held->fileChecks().revalidateFile(id, savePath, filename);
  };
  navigation::RightPanelNotifier* panel = &container.shell().rightPanel();
  routes.downloads.showDetail = [panel](const downloads::DownloadEntity& download) { panel->showDetail(download); };
  downloads::BatchSelectionProvider* selection = &container.downloads().road().lists().batchSelectionProvider();
  routes.downloads.clearBatchSelection = [selection] { selection->set({}); };
  // `held` keeps the notifier alive across the await, and the capture is read only before the
  // first suspension. The toast depends on the first number alone: (2, 1) shows it, (0, 3) does
  // not.
  routes.downloads.pauseAll = [weakNotifier]() -> QCoro::Task<void> {
    const std::shared_ptr<downloads::DownloadsNotifier> held = weakNotifier.lock();
    if (!held) co_return;
    const std::pair<int, int> outcome = co_await held->bulk().bulkPause(shellRoutesAppAllIds(*held));
    if (outcome.first > 0) shellRoutesAppToast(QStringLiteral("home.pausedAll"));
  };
  routes.downloads.resumeAll = [weakNotifier]() -> QCoro::Task<void> {
    const std::shared_ptr<downloads::DownloadsNotifier> held = weakNotifier.lock();
    if (!held) co_return;
    // The ids are collected before the wait begins, so a download added while it runs is not part
    // of this round.
    const std::pair<int, int> outcome = co_await held->bulk().bulkResume(shellRoutesAppAllIds(*held));
    if (outcome.first > 0) shellRoutesAppToast(QStringLiteral("home.resumedAll"));
  };
  routes.context.autoClipboardDetection = [owner] {
    return owner->settings().notifier().state().autoClipboardDetection;
  };
  routes.context.proxyRoute = [owner] { return core::captureProxyRoute(owner->settings().proxySnapshotResolver()); };
  routes.context.activePreset = [owner]() -> std::optional<work::CapturePresetSnapshot> {
    // The config is copied into a new const object, so a later switch of the active preset does
    // not alter a snapshot already handed out.
    const settings::ActivePresetState& state = owner->settings().activePreset().controller().state();
    return work::CapturePresetSnapshot{std::make_shared<const settings::FormatPresetExtended>(state.currentConfig),
                                 state.useManualMode};
  };
  routes.subsystems.websiteRequests = website;
  routes.subsystems.messages = std::make_shared<AppMessagesPanelControl>(container.backend().messages().panel());
  routes.tray.lanTransfer = &container.library().lanTransfer();
  // Runs after all the defaults above, so it can replace any of them. Once the record is moved
  // below, changes have to go through shell->dependencies().
  if (adjust) adjust(routes);

  auto* shell = new ShellRoutes(std::move(routes), &scaffold);
  // With the shell as receiver the connection ends when the scaffold deletes it.
  QObject::connect(notifier.get(), &downloads::DownloadsNotifier::changed, shell, &ShellRoutes::downloadsChanged);
  // Read through the shell, since `routes` has been moved from. The tray service must be set in
  // the record by now.
  installTrayMenuRoutes(*shell, *shell->dependencies().tray.service);
  // Built on first use: the notifier starts the vault's start-up maintenance.
  const QPointer<QWidget> vaultWindow = scaffold.window();
  // The vault entry is set here and not in installTrayMenuRoutes, though removeTrayMenuRoutes
  // clears it with the others.
  shell->dependencies().tray.service->onOpenVault = [owner, vaultWindow] {
    vault::startOpenVaultContents(vaultWindow, owner->vault().notifier().get(), owner->vault().contents());
  };
  installShortcutRoutes(*shell);
  shell->followApplicationActivation();
  // Last, so that the tray and keyboard callbacks are already installed when the shell begins its
  // work.
  shell->start();
  return shell;
}

}  // namespace app::shell
