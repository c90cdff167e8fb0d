/*
 * Connects the player overlays to the shell: it collects their dependencies, gives them the slots
 * for the mini audio and video cards, and lets a card hand its running player to a full screen. It
 * also offers the download list a way to send a download to an overlay that is already active. The
 * overlays belong to the scaffold, and the closures that touch the scaffold or the coordinator
 * check a QPointer first.
 */
#include "app/wiring/mini_player_wiring.h"

#include "app/di/app_container.h"
#include "app/wiring/audio_player_wiring.h"
#include "app/wiring/video_player_wiring.h"
#include "core/utils/detached_task.h"
#include "features/download_views/public/list/download_action_services.h"
#include "features/player/playback_services.h"
#include "features/player/playback_surface_coordinator.h"
#include "features/player/public/ui/player_embed_body.h"
#include "features/player/ui/player_overlay_surfaces.h"
#include "features/player/ui/video_player_screen.h"
#include "features/player/public/watch_progress_service.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>

namespace app::player {

namespace {

constexpr const char* kMiniWiringTag = "[MiniPlayer]";

// Translates the player's outcome into the download list's own enum. The switch has no default, so
// a compiler can warn when a value is added; unavailable leaves the switch and shares the final
// return with any unexpected value.
download_views::PlaybackSurfaceRouteOutcome listOutcome(PlaybackSurfaceRouteOutcome outcome) {
  switch (outcome) {
    case PlaybackSurfaceRouteOutcome::routed: return download_views::PlaybackSurfaceRouteOutcome::routed;
    case PlaybackSurfaceRouteOutcome::superseded: return download_views::PlaybackSurfaceRouteOutcome::superseded;
    case PlaybackSurfaceRouteOutcome::failed: return download_views::PlaybackSurfaceRouteOutcome::failed;
    case PlaybackSurfaceRouteOutcome::unavailable: break;
  }
  return download_views::PlaybackSurfaceRouteOutcome::unavailable;
}

// The full players the cards hand their instance to, the way the right panel's expand does.
PlayerEmbedSurfaces handoffSurfaces(core::AppContainer& container, QWidget* context) {
  // Each offer may fill its own slot of the struct. installPlayerOverlays tests the slots before
  // it uses them.
  PlayerEmbedSurfaces surfaces;
  offerVideoPlayerHandoff(surfaces, container, context);
  offerAudioPlayerHandoff(surfaces, container, context);
  return surfaces;
}

}  // namespace

// The outcome is unavailable, not an error, when the coordinator has been destroyed before the
// call.
void offerRouteToActiveOverlay(download_views::DownloadActionServices& services, core::AppContainer& container) {
  QPointer<PlaybackSurfaceCoordinator> coordinator(&container.player().surfaceCoordinator());
  services.playback.routeToActiveOverlay =
      [coordinator](downloads::DownloadEntity download) -> QCoro::Task<download_views::PlaybackSurfaceRouteOutcome> {
    if (!coordinator) co_return download_views::PlaybackSurfaceRouteOutcome::unavailable;
    co_return listOutcome(co_await coordinator->routeToActiveOverlay(std::move(download)));
  };
}

PlayerOverlaySurfaces* installPlayerOverlays(core::AppContainer& container, navigation::AppScaffold& scaffold) {
  PlayerOverlaySurfacesDependencies deps;
  deps.playback = &container.player().playback();
  deps.watchProgress = &container.player().watchProgress();
  deps.coordinator = &container.player().surfaceCoordinator();
  deps.rightPanel = &container.shell().rightPanel();
  deps.host = &scaffold;
  deps.covers = &container.player().covers();
  QPointer<navigation::AppScaffold> shell(&scaffold);
  deps.setMiniAudioPlayer = [shell](QWidget* card) {
    if (shell) shell->layers().setMiniAudioPlayer(card);
  };
  deps.setMiniVideoPlayer = [shell](QWidget* card) {
    if (shell) shell->layers().setMiniVideoPlayer(card);
  };
  deps.brand = scaffold.brand();
  // This struct is a local, so the closures below copy the function they need out of it.
  const PlayerEmbedSurfaces surfaces = handoffSurfaces(container, &scaffold);
  // Without a video screen to hand over to, openVideoPlayer keeps its default.
  if (surfaces.videoPlayerScreen) {
    auto open = surfaces.videoPlayerScreen;
    deps.openVideoPlayer = [open](const MiniVideoPlayerState& state, qint64 position, bool playing) {
      // The coroutine is a lambda without captures that takes everything by value. Its parameters
      // are copied into the coroutine frame and survive a suspension, while captures would die
      // with the temporary closure at the end of this statement. The copies also leave the
      // hand-off independent of the state reference passed in.
      core::runDetached(
          [](decltype(open) screen, MiniVideoPlayerState at, qint64 from, bool play) -> QCoro::Task<void> {
            (void)co_await screen(at.download, at.player, at.controller, from, play);
          }(open, state, position, playing),
          QString::fromLatin1(kMiniWiringTag));
    };
  }
  if (surfaces.audioPlayerScreen) {
    auto open = surfaces.audioPlayerScreen;
    // Works like the video hand-off, except that the audio screen takes no controller.
    deps.openAudioPlayer = [open](const MiniPlayerState& state, qint64 position, bool playing) {
      core::runDetached(
          [](decltype(open) screen, MiniPlayerState at, qint64 from, bool play) -> QCoro::Task<void> {
            (void)co_await screen(at.download, at.player, from, play);
          }(open, state, position, playing),
          QString::fromLatin1(kMiniWiringTag));
    };
  }
  // The dependencies are moved away here, so all of them have to be set above. The scaffold is
  // passed as the parent, and the returned pointer is not the caller's to delete.
  auto* overlays = new PlayerOverlaySurfaces(std::move(deps), &scaffold);
  overlays->setObjectName(QStringLiteral("player_overlay_surfaces"));
  overlays->setupPlayerStateListeners();
  return overlays;
}

}  // namespace app::player
