/*
 * Moves playback on the overlay that is active now over to another download.
 * `routeToActiveOverlay` picks the surface and hands an action to `queue_`, which runs one switch
 * at a time and drops a waiting request once a newer one exists. The action leads to
 * `replaceInAppMini`, which reuses the overlay's own player, or to `replaceDesktopPipVideo`, which
 * prepares a second player and then tells the window. Both do the steps that can fail first and
 * change registry, session and overlay values last. The coordinator can be destroyed during a
 * `co_await`, so a `QPointer` is checked before members are used again.
 */
#include "features/player/playback_surface_coordinator.h"

#include "core/errors/exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "features/player/public/media_player.h"
#include "features/player/playback_services.h"
#include "features/player/public/player_manager.h"
#include "features/player/public/player_state_holders.h"
#include "features/player/ui/desktop_pip_window_service.h"
#include "features/player/public/ui/video_output.h"
#include "features/player/public/watch_progress_service.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <exception>

namespace app::player {

namespace {

using BoolResult = core::Result<bool>;

BoolResult switchFailure(const QString& message) { return BoolResult::failure(core::PlainException(message)); }

// The file of a download: inside its folder when it resolves there, else the plain join.
QString overlayMediaPath(const downloads::DownloadEntity& download) {
  if (const std::optional<QString> resolved = downloadMediaPath(download)) return *resolved;
  return download.savePath + QLatin1Char('/') + download.filename;
}

// A read of a player that may have been disposed underneath: the fallback then.
template <typename T>
T overlayRead(const core::Result<T>& read, T fallback) {
  // `dataOrThrow` is reached only after the success check, so a failed read gives `fallback` and
  // no exception.
  return read.isSuccess() ? read.dataOrThrow() : fallback;
}

// A command whose failure is passed on unless the player was only disposed.
QCoro::Task<core::Result<void>> guardedCommand(QCoro::Task<core::Result<void>> command) {
  // Success here does not prove that the player obeyed, because a disposed player reports success
  // too. `replaceInAppMini` therefore needs its separate ownership checks after the guarded steps.
  co_return co_await PlayerSafety::safeCall(std::move(command));
}

}  // namespace

QString routeOutcomeName(PlaybackSurfaceRouteOutcome outcome) {
  switch (outcome) {
    case PlaybackSurfaceRouteOutcome::routed: return QStringLiteral("routed");
    case PlaybackSurfaceRouteOutcome::superseded: return QStringLiteral("superseded");
    case PlaybackSurfaceRouteOutcome::unavailable: return QStringLiteral("unavailable");
    case PlaybackSurfaceRouteOutcome::failed: return QStringLiteral("failed");
  }
  // Reached only by a value outside the four enumerators, such as one cast from an integer. The
  // switch has no default, which lets a compiler warn when a new enumerator is left out.
  return QStringLiteral("unavailable");
}

// Each request takes the next ticket, and after waiting it runs only if that ticket is still the
// latest. With request 1 running and requests 2 and 3 waiting, 2 finds the latest ticket to be 3
// and ends as superseded, while 3 runs. A request that already runs is not cancelled by a newer
// one, since the ticket is compared only before the action starts.
QCoro::Task<PlaybackSurfaceRouteOutcome> PlaybackSurfaceSwitchQueue::schedule(Action action, OnError onError) {
  const int ticket = ++latestTicket_;
  QPointer<PlaybackSurfaceSwitchQueue> self(this);
  while (self && running_) co_await qCoro(this, &PlaybackSurfaceSwitchQueue::stepFinished);
  // Must come before the ticket check: once the queue is gone, `latestTicket_` can no longer be
  // read.
  if (!self) co_return PlaybackSurfaceRouteOutcome::superseded;
  if (latestTicket_ != ticket) co_return PlaybackSurfaceRouteOutcome::superseded;
  // Nothing suspends between the loop's test of `running_` and this line, so two waiters woken by
  // the same signal cannot both get through. The second one sees true and waits again.
  running_ = true;
  BoolResult result = BoolResult::success(false);
  try {
    // `action` is a parameter and so lives in this coroutine's frame. That keeps the closure alive
    // while the awaited task still reads its captures.
    result = co_await action();
  } catch (const std::exception& error) {
    // A thrown exception becomes an ordinary failure, so control still reaches the reset of
    // `running_`. Without this, one throwing action would leave the waiting requests blocked.
    result = switchFailure(QString::fromUtf8(error.what()));
  }
  // The queue was destroyed during the action: there is no flag to reset and nobody to wake, and
  // `onError` is not called on this path.
  if (!self) co_return PlaybackSurfaceRouteOutcome::failed;
  running_ = false;
  // The waiting requests look at their tickets one turn later, after this answer is taken.
  QTimer::singleShot(0, this, [this] { Q_EMIT stepFinished(); });
  if (result.isFailure()) {
    if (onError) onError(result.exceptionOrNull()->toString());
    co_return PlaybackSurfaceRouteOutcome::failed;
  }
  // False is not an error: the action found no overlay it could use, and `onError` stays silent.
  co_return result.dataOrThrow() ? PlaybackSurfaceRouteOutcome::routed : PlaybackSurfaceRouteOutcome::unavailable;
}

// The pointers in `dependencies` are kept as they are and not owned, so the objects behind them
// must outlive the coordinator and its running switches.
PlaybackSurfaceCoordinator::PlaybackSurfaceCoordinator(PlaybackSurfaceCoordinatorDependencies dependencies,
                                                       QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {}

// The service decides when there is one; the callback is asked only without it. With neither, the
// window counts as inactive.
bool PlaybackSurfaceCoordinator::desktopPipActive() const {
  if (deps_.desktopPip) return deps_.desktopPip->isActive();
  return deps_.desktopPipActive && deps_.desktopPipActive();
}

// Combines the session's surface kind with the video overlay's session id and the window's own
// state. A picture-in-picture kind without an active window falls through to the in-app mini
// overlay, and kinds other than the two overlay ones give none.
PlaybackOverlaySurface PlaybackSurfaceCoordinator::activeOverlay() const {
  if (!deps_.playback) return PlaybackOverlaySurface::none;
  // A reference is enough here because nothing suspends or changes the holder while it is in use;
  // the coroutines below take copies.
  const std::optional<MiniVideoPlayerState>& video = deps_.playback->miniVideoPlayer().value();
  const bool pipActive = video && video->desktopPipSessionId && desktopPipActive();
  const PlaybackSurfaceKind kind = deps_.playback->session().state().kind;
  if (kind != PlaybackSurfaceKind::miniPlayer && kind != PlaybackSurfaceKind::pictureInPicture)
    return PlaybackOverlaySurface::none;
  if (kind == PlaybackSurfaceKind::pictureInPicture && pipActive) return PlaybackOverlaySurface::desktopPictureInPicture;
  return PlaybackOverlaySurface::inAppMini;
}

QCoro::Task<PlaybackSurfaceRouteOutcome> PlaybackSurfaceCoordinator::routeToActiveOverlay(downloads::DownloadEntity download,
                                                                                           bool restartIfSame) {
  if (!deps_.playback || !isPlayableQueueItem(download)) co_return PlaybackSurfaceRouteOutcome::unavailable;
  // The surface is chosen when the request arrives, not when its turn comes. By then the window
  // may have closed or opened, so the replace methods check the overlay state again and answer
  // false if it no longer fits.
  const PlaybackOverlaySurface surface = activeOverlay();
  if (surface == PlaybackOverlaySurface::none) co_return PlaybackSurfaceRouteOutcome::unavailable;
  const QString name = download.filename;
  QPointer<PlaybackSurfaceCoordinator> self(this);
  PlaybackSurfaceSwitchQueue::Action action = [self, surface, download, restartIfSame]() -> QCoro::Task<BoolResult> {
    // The action can start long after it was built, when earlier switches have finished, so the
    // coordinator may already be gone.
    if (!self) co_return BoolResult::success(false);
    if (surface == PlaybackOverlaySurface::desktopPictureInPicture) {
      // Without the window's service there is no window to switch: the caller opens the media its
      // usual way.
      if (!self->deps_.desktopPip) co_return BoolResult::success(false);
      // The window is handed video files only. For anything else it is closed first, and the
      // download then goes to the in-app mini player.
      if (core::FileUtils::isVideoFile(download.filename))
        co_return co_await self->replaceDesktopPipVideo(download, restartIfSame);
      co_return co_await self->restoreDesktopPipThenReplaceMini(download);
    }
    co_return co_await self->replaceInAppMini(download, restartIfSame);
  };
  co_return co_await queue_.schedule(std::move(action), [name](const QString& error) {
    core::appLogger.error(QStringLiteral("Cannot keep playback on active overlay for ") + name, error);
  });
}

// Tells whether `player` still belongs to an overlay inside the application. The audio holder is
// looked at first; a video overlay with a window session id does not count, even if it holds the
// same player. Instances are compared by address, so a new player for the same download is not
// mistaken for the old one.
bool PlaybackSurfaceCoordinator::inAppOverlayStillOwns(const MediaPlayer* player) const {
  const std::optional<MiniPlayerState>& audio = deps_.playback->state().miniPlayer.value();
  if (audio && audio->player.get() == player) return true;
  const std::optional<MiniVideoPlayerState>& video = deps_.playback->miniVideoPlayer().value();
  if (video && video->desktopPipSessionId) return false;
  return video && video->player.get() == player;
}

// Plays `download` in the instance the in-app overlay already holds. Up to the registry move a
// failure reopens the previous file; after that move no step reports failure. True means that
// playback was switched, false that there was no suitable overlay or that the coordinator went
// away.
QCoro::Task<BoolResult> PlaybackSurfaceCoordinator::replaceInAppMini(downloads::DownloadEntity download,
                                                                     bool restartIfSame) {
  PlaybackServicesHolder& playback = *deps_.playback;
  // Both states are copied, because the holders can change at every suspension below while the
  // identity of the outgoing item is still needed. The copied `shared_ptr` also keeps the player
  // object alive for the whole switch.
  const std::optional<MiniPlayerState> audio = playback.state().miniPlayer.value();
  const std::optional<MiniVideoPlayerState> video = playback.miniVideoPlayer().value();
  // With a session id set, the window does the playing, so this path must not take over the host's
  // player.
  if (video && video->desktopPipSessionId) co_return BoolResult::success(false);
  const std::shared_ptr<MediaPlayer> player = audio ? audio->player : video ? video->player : nullptr;
  const std::optional<downloads::DownloadEntity> current =
      audio ? std::optional(audio->download) : video ? std::optional(video->download) : std::nullopt;
  if (!player || !current) co_return BoolResult::success(false);

  // The item is already loaded, so the file is not opened again: an optional seek to the start,
  // then play. Registry, session and overlay values stay as they are.
  if (current->id == download.id) {
    if (restartIfSame) {
      const core::Result<void> seeked = co_await guardedCommand(player->seek(0));
      if (seeked.isFailure()) co_return BoolResult::failure(seeked.exceptionOrNull());
    }
    const core::Result<void> played = co_await guardedCommand(player->play());
    if (played.isFailure()) co_return BoolResult::failure(played.exceptionOrNull());
    co_return BoolResult::success(true);
  }

  // Position, duration and playing flag have to be read before the pause and the open below, which
  // change them. They feed both the saved progress and a possible rollback.
  const qint64 position = overlayRead(player->positionMs(), qint64(0));
  const qint64 duration = overlayRead(player->durationMs(), qint64(0));
  const bool wasPlaying = overlayRead(player->playing(), false);
  const QString previousPath = overlayMediaPath(*current);
  const QString nextPath = overlayMediaPath(download);
  // A duration of 0 means that it is unknown or could not be read; such a position is not stored.
  if (duration > 0 && deps_.watchProgress) deps_.watchProgress->savePosition(current->id, position, duration);

  QPointer<PlaybackSurfaceCoordinator> self(this);
  const bool isVideo = core::FileUtils::isVideoFile(download.filename);
  const bool hardware = playback.hardwareDecode().state();
  // Everything up to the registry move can be undone by reopening the previous file.
  auto failBeforeCommit = [&](core::ExceptionPtr error) -> QCoro::Task<BoolResult> {
    // An overlay closed meanwhile has let its player go: nothing goes back into it.
    if (self && inAppOverlayStillOwns(player.get()))
      co_await restorePreviousMedia(previousPath, player, position, wasPlaying);
    co_return BoolResult::failure(std::move(error));
  };

  if (const core::Result<void> paused = co_await guardedCommand(player->pause()); paused.isFailure())
    co_return co_await failBeforeCommit(paused.exceptionOrNull());
  if (!self) co_return BoolResult::success(false);
  // Must precede the open, so that the decoding choice is set on the player before the new file is
  // loaded. It reports no failure, so a refused hint does not stop the switch.
  if (isVideo) co_await PlayerHardwareDecodeService::apply(player, hardware);
  if (!self) co_return BoolResult::success(false);
  // Not wrapped in `guardedCommand`: a player disposed at this point must count as a failed
  // switch, not as a file that was opened.
  const core::Result<void> opened = co_await player->open(nextPath);
  if (!self) co_return BoolResult::success(false);
  if (opened.isFailure()) co_return co_await failBeforeCommit(opened.exceptionOrNull());
  std::optional<qint64> resume;
  if (deps_.watchProgress) {
    if (const std::optional<WatchProgress> saved = deps_.watchProgress->getProgress(download.id)) resume = saved->positionMs;
  }
  // A missing entry or a saved position of 0 needs no seek, as the file was just opened.
  if (resume && *resume > 0) {
    const core::Result<void> seeked = co_await guardedCommand(player->seek(*resume));
    if (!self) co_return BoolResult::success(false);
    if (seeked.isFailure()) co_return co_await failBeforeCommit(seeked.exceptionOrNull());
  }
  std::shared_ptr<VideoOutput> output;
  if (isVideo) {
    // The player instance stays the same, so an output already attached to it is used again.
    // Coming from audio there is none, and a new one is created.
    output = video && video->controller ? video->controller : PlayerHardwareDecodeService::createVideoController(player, hardware);
  }
  // The hook may run code that closes the overlay or destroys the coordinator, which is why both
  // are checked straight after it.
  if (onSwitchStep) onSwitchStep("opened");
  if (!self) co_return BoolResult::success(false);
  // Checked before play, so that a player whose overlay was closed during the open does not start
  // sounding with nothing on screen to stop it.
  if (!inAppOverlayStillOwns(player.get()))
    co_return co_await failBeforeCommit(
        core::PlainException(QStringLiteral("In-app overlay released the player during switch")).clone());
  const core::Result<void> played = co_await guardedCommand(player->play());
  if (!self) co_return BoolResult::success(false);
  if (played.isFailure()) co_return co_await failBeforeCommit(played.exceptionOrNull());
  if (onSwitchStep) onSwitchStep("played");
  if (!self) co_return BoolResult::success(false);
  // Asked again because play suspended and the hook ran. From here to the end of the commit there
  // is no `co_await`, so no other coroutine step slips in between this answer and the changes.
  if (!inAppOverlayStillOwns(player.get()))
    co_return co_await failBeforeCommit(
        core::PlainException(QStringLiteral("In-app overlay released the player before commit")).clone());

  // Commit: the registry, the session and the overlay values move together.
  const QString oldId = audio ? PlayerOverlayLifecycleService::audioMiniPlayerId(audio->downloadId)
                              : PlayerOverlayLifecycleService::videoPipPlayerId(video->downloadId);
  const QString ownerId = QString::number(download.id);
  const QString newId = isVideo ? PlayerOverlayLifecycleService::videoPipPlayerId(ownerId)
                                : PlayerOverlayLifecycleService::audioMiniPlayerId(ownerId);
  // False keeps the instance alive while its id changes, and passing the player makes this a no-op
  // if the id now belongs to another one. It has to come before `registerPlayer`: unregistering
  // cuts the manager's `disposed` connections to this player, which would include the one just
  // made for the new id.
  playback.manager().unregisterPlayer(oldId, false, player.get());
  playback.manager().registerPlayer(newId, player);
  const PlaybackSurfaceKind kind = playback.session().state().kind == PlaybackSurfaceKind::pictureInPicture
                                       ? PlaybackSurfaceKind::pictureInPicture
                                       : PlaybackSurfaceKind::miniPlayer;
  playback.session().claim(kind, ownerId);
  if (isVideo) {
    MiniVideoPlayerState next;
    next.player = player;
    next.controller = output;
    next.title = download.filename;
    next.download = download;
    next.downloadId = ownerId;
    if (resume) next.positionMs = *resume;
    // One holder is cleared before the other is filled, so the shared player is not listed as
    // audio and video overlay at the same time.
    playback.state().miniPlayer.set(std::nullopt);
    playback.miniVideoPlayer().set(next);
  } else {
    MiniPlayerState next;
    next.player = player;
    next.title = download.filename;
    next.thumbnail = download.preferredThumbnail();
    next.download = download;
    next.downloadId = ownerId;
    playback.miniVideoPlayer().set(std::nullopt);
    playback.state().miniPlayer.set(next);
  }
  syncSharedPlaybackState(player, nextPath);
  co_return BoolResult::success(true);
}

// Switches the window to `download` within its running session. For the item it already shows,
// only the window is told to start again at a position. For another item a host-side player is
// prepared first, so a file that cannot be opened there leaves the window's playback untouched.
QCoro::Task<BoolResult> PlaybackSurfaceCoordinator::replaceDesktopPipVideo(downloads::DownloadEntity download,
                                                                           bool restartIfSame) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  PlaybackServicesHolder& playback = *deps_.playback;
  DesktopPipWindowService* service = deps_.desktopPip;
  const std::optional<MiniVideoPlayerState> video = playback.miniVideoPlayer().value();
  if (!service || !video || !video->desktopPipSessionId || !service->isActive()) co_return BoolResult::success(false);
  const QString session = *video->desktopPipSessionId;
  const std::optional<DesktopPipPlaybackState> last = service->lastState();
  // The window does the playing, so the outgoing position is taken from its last report and not
  // from the paused host player.
  if (last && last->duration > PipDuration::zero() && deps_.watchProgress)
    deps_.watchProgress->savePosition(video->download.id, duration_cast<milliseconds>(last->position).count(),
                                      duration_cast<milliseconds>(last->duration).count());
  std::optional<qint64> resume;
  if (deps_.watchProgress) {
    if (const std::optional<WatchProgress> saved = deps_.watchProgress->getProgress(download.id)) resume = saved->positionMs;
  }
  const bool hostAlive = video->player && !video->player->isDisposed();
  // The window's last report wins, then the host player if it is not disposed, then full volume
  // and normal speed.
  const double volume = last ? last->volume : hostAlive ? video->player->volume() : 100.0;
  const double rate = last ? last->rate : hostAlive ? video->player->rate() : 1.0;
  const bool hardware = playback.hardwareDecode().state();
  const QString path = overlayMediaPath(download);
  const QString ownerId = QString::number(download.id);

  DesktopPipLaunchRequest request;
  request.sessionId = session;
  request.sourcePath = path;
  request.filename = download.filename;
  request.position = milliseconds(resume.value_or(0));
  request.playing = true;
  request.volume = volume;
  request.rate = rate;
  request.hardwareDecodeEnabled = hardware;
  request.labels = desktopPipLabels();
  QPointer<PlaybackSurfaceCoordinator> self(this);

  if (download.id == video->download.id) {
    // If the window last reported 90 s, a restart sends 0 s and a plain reopen sends 90 s. Without
    // a report the saved position is used, or 0 when nothing was saved.
    const PipDuration at = restartIfSame ? PipDuration::zero() : last ? last->position : request.position;
    const core::Result<DesktopPipPlaybackState> replaced = co_await service->replacePlayback(request.copyWith(at));
    if (!self) co_return BoolResult::success(false);
    if (replaced.isFailure()) co_return BoolResult::failure(replaced.exceptionOrNull());
    std::optional<MiniVideoPlayerState> now = playback.miniVideoPlayer().value();
    // The overlay may have been closed or given another session during the wait; writing the old
    // values back would revive it.
    if (!now || now->desktopPipSessionId != session) co_return BoolResult::success(false);
    now->positionMs = duration_cast<milliseconds>(replaced.dataOrThrow().position).count();
    playback.miniVideoPlayer().set(now);
    playback.session().claim(PlaybackSurfaceKind::pictureInPicture, ownerId);
    co_return BoolResult::success(true);
  }

  // Other media: a host-side instance of its own waits paused while the window plays it.
  std::shared_ptr<MediaPlayer> instance = MediaEngine::player();
  const QString id = PlayerOverlayLifecycleService::videoPipPlayerId(ownerId);
  // Until it is registered, the new instance is known only to this coroutine, so each failure path
  // has to dispose it here.
  auto failBeforeCommit = [instance](core::ExceptionPtr error) -> BoolResult {
    instance->dispose();
    return BoolResult::failure(std::move(error));
  };
  co_await PlayerHardwareDecodeService::apply(instance, hardware);
  if (!self) co_return failBeforeCommit(core::PlainException(QStringLiteral("Playback surfaces went away")).clone());
  core::Result<void> step = co_await instance->open(path);
  // Each step runs only if the one before succeeded, so `step` ends up holding the first failure.
  if (step.isSuccess()) step = co_await instance->setVolume(volume);
  if (step.isSuccess()) step = co_await instance->setRate(rate);
  if (step.isSuccess() && resume && *resume > 0) step = co_await instance->seek(*resume);
  if (!self) co_return failBeforeCommit(core::PlainException(QStringLiteral("Playback surfaces went away")).clone());
  if (step.isFailure()) co_return failBeforeCommit(step.exceptionOrNull());
  std::shared_ptr<VideoOutput> output = PlayerHardwareDecodeService::createVideoController(instance, hardware);
  // The window is asked last, when the host side is ready. If it refuses, the overlay values still
  // describe the old item.
  const core::Result<DesktopPipPlaybackState> replaced = co_await service->replacePlayback(request);
  if (!self) co_return failBeforeCommit(core::PlainException(QStringLiteral("Playback surfaces went away")).clone());
  if (replaced.isFailure()) co_return failBeforeCommit(replaced.exceptionOrNull());
  playback.manager().registerPlayer(id, instance);
  playback.session().claim(PlaybackSurfaceKind::pictureInPicture, ownerId);
  MiniVideoPlayerState next;
  next.player = instance;
  next.controller = output;
  next.title = download.filename;
  next.download = download;
  next.downloadId = ownerId;
  // Taken from the window's answer, which may differ from the position that was requested.
  next.positionMs = duration_cast<milliseconds>(replaced.dataOrThrow().position).count();
  next.desktopPipSessionId = session;
  // The instance the card held before goes after the next frame, as any replaced card player.
  playback.miniVideoPlayer().set(next);
  syncSharedPlaybackState(instance, path);
  co_return BoolResult::success(true);
}

// Ends the window session, waits until the service is idle, and then switches the in-app overlay.
// Any failure on the way is returned before the in-app player is touched.
QCoro::Task<BoolResult> PlaybackSurfaceCoordinator::restoreDesktopPipThenReplaceMini(downloads::DownloadEntity download) {
  DesktopPipWindowService* service = deps_.desktopPip;
  QPointer<PlaybackSurfaceCoordinator> self(this);
  const core::Result<void> asked = co_await service->requestTerminal();
  if (!self) co_return BoolResult::success(false);
  if (asked.isFailure()) co_return BoolResult::failure(asked.exceptionOrNull());
  // The request alone does not mean that the window has finished. If a session id were still set
  // afterwards, `replaceInAppMini` would answer false.
  const core::Result<void> idle = co_await service->waitUntilIdle();
  if (!self) co_return BoolResult::success(false);
  if (idle.isFailure()) co_return BoolResult::failure(idle.exceptionOrNull());
  // Read after the wait, to see what the closing window left behind. Claiming the mini player kind
  // matters because `replaceInAppMini` carries a picture-in-picture kind over to the new item.
  if (const std::optional<MiniVideoPlayerState> video = deps_.playback->miniVideoPlayer().value())
    deps_.playback->session().claim(PlaybackSurfaceKind::miniPlayer, video->downloadId);
  co_return co_await replaceInAppMini(std::move(download), false);
}

// Reopens the old file and brings back position and play state as far as the steps succeed. A
// failure is only logged, so the caller still reports the error that stopped the switch.
QCoro::Task<void> PlaybackSurfaceCoordinator::restorePreviousMedia(QString path, std::shared_ptr<MediaPlayer> player,
                                                                   qint64 positionMs, bool wasPlaying) {
  // The old file may have been deleted or moved meanwhile; then there is nothing to go back to.
  if (!QFileInfo(path).isFile()) co_return;
  core::Result<void> step = co_await player->open(path);
  if (step.isSuccess() && positionMs > 0) step = co_await player->seek(positionMs);
  if (step.isSuccess() && wasPlaying) step = co_await player->play();
  if (step.isFailure())
    core::appLogger.warning(QStringLiteral("Cannot roll back mini player after failed switch: ") +
                            step.exceptionOrNull()->toString());
}

// Copies the player's values into the shared holders. A disposed player gives position and
// duration 0, and volume and speed 1.
void PlaybackSurfaceCoordinator::syncSharedPlaybackState(const std::shared_ptr<MediaPlayer>& player, const QString& path) {
  PlayerStateHolders& state = deps_.playback->state();
  const bool gone = player->isDisposed();
  state.currentMedia.set(path);
  state.playerPosition.set(std::chrono::milliseconds(overlayRead(player->positionMs(), qint64(0))));
  state.playerDuration.set(std::chrono::milliseconds(overlayRead(player->durationMs(), qint64(0))));
  // The player counts volume to 100 and the shared state to 1, so 75 becomes 0.75.
  state.playerVolume.set(gone ? 1.0 : player->volume() / 100.0);
  state.playbackSpeed.set(gone ? 1.0 : player->rate());
}

// With queue 4, 7, 9, previous 4 and both advanced and current 7, the result is index 0. If
// current is already 9, there is no result.
std::optional<int> playbackQueueRollbackIndex(std::optional<qint64> advancedId, std::optional<qint64> currentId,
                                              const QList<qint64>& queueIds, std::optional<qint64> previousId) {
  // Two empty optionals compare equal, so a missing current id passes this test when the advanced
  // id is missing too.
  if (!previousId || currentId != advancedId) return std::nullopt;
  const qsizetype index = queueIds.indexOf(*previousId);
  if (index < 0) return std::nullopt;
  return static_cast<int>(index);
}

}  // namespace app::player
