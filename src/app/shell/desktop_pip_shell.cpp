/*
 * Moves playback from the video card's overlay into a picture-in-picture window and back. The
 * session id kept in the overlay state ties the two sides together: entry writes it, and queue
 * advances, the terminal event and the quit flush touch playback only when theirs matches. The
 * service's callbacks lead into the coroutines here; a return rebuilds the host player, puts it in
 * the overlay or the full player and then tells the service the session is complete. Since the
 * shell can be destroyed while a coroutine is suspended, the longer ones hold a QPointer and test
 * it after resuming.
 */
#include "app/shell/desktop_pip_shell.h"

#include "features/player/playback_surface_coordinator.h"

#include "core/database/database_errors.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/player/desktop_pip_return.h"
#include "features/player/public/media_player.h"
#include "features/player/playback_services.h"
#include "features/player/playback_surface_coordinator.h"
#include "features/player/public/player_manager.h"
#include "features/player/ui/desktop_pip_window_service.h"
#include "features/player/public/ui/video_output.h"
#include "features/player/ui/video_player_screen.h"
#include "features/player/public/watch_progress_service.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QDir>
#include <QtCore/QTimer>

namespace app::shell {

using player::DesktopPipEvent;
using player::DesktopPipExitAction;
using player::DesktopPipLaunchRequest;
using player::DesktopPipPlaybackState;
using player::MiniVideoPlayerState;

namespace {

// Whole seconds for log lines; the cast truncates, so 12900 ms prints as 12s.
QString pipShellSeconds(player::PipDuration position) {
  return QString::number(std::chrono::duration_cast<std::chrono::seconds>(position).count()) + QLatin1Char('s');
}

// Falls back to save folder plus file name when no media path is found, so callers get a path
// either way, but no proof that the file exists.
QString pipShellMediaPath(const downloads::DownloadEntity& download) {
  if (const std::optional<QString> path = player::downloadMediaPath(download)) return *path;
  return QDir(download.savePath).filePath(download.filename);
}

// Depends on the download id alone, so a rebuilt player is registered under the same key as the
// one it replaces.
QString pipShellHostId(const MiniVideoPlayerState& state) {
  return player::PlayerOverlayLifecycleService::videoPipPlayerId(state.downloadId);
}

// Writes nothing unless position and duration can both be read and the duration is above zero:
// position 30000 with duration 0 leaves the earlier resume point as it was.
void pipShellSaveResumePoint(player::WatchProgressService* progress, const downloads::DownloadEntity& download,
                             const std::shared_ptr<player::MediaPlayer>& player) {
  if (!progress || !player) return;
  const core::Result<qint64> position = player->positionMs();
  const core::Result<qint64> duration = player->durationMs();
  if (position.isFailure() || duration.isFailure()) return;
  if (duration.dataOrThrow() > 0) progress->savePosition(download.id, position.dataOrThrow(), duration.dataOrThrow());
}

}  // namespace

// The functions are taken by value so that they live in this coroutine's frame: a lambda coroutine
// reads its captures from the function object, which must outlive every suspension.
QCoro::Task<core::Result<void>> runDesktopPipHandoff(std::function<QCoro::Task<core::Result<void>>()> prepareWindow,
                                                     std::function<QCoro::Task<core::Result<void>>()> materialize,
                                                     std::function<QCoro::Task<core::Result<void>>()> mount,
                                                     std::function<QCoro::Task<core::Result<void>>()> resumeAfterMount) {
  for (const auto* step : {&prepareWindow, &materialize, &mount, &resumeAfterMount}) {
    // An empty function is skipped, as when a paused window returns and there is nothing to
    // resume.
    if (!*step) continue;
    const core::Result<void> done = co_await (*step)();
    // Steps already done are not undone here; the caller cleans up after a failure.
    if (done.isFailure()) co_return done;
  }
  co_return core::Result<void>::success();
}

// ---- the shell's side ----

DesktopPipShell::DesktopPipShell(DesktopPipShellDependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
  // Without a service nothing is wired, and entry, toggle, end request and quit return early on
  // the same test.
  if (!deps_.service) return;
  // The callbacks are stored in the service, which the shell does not own, so they capture a
  // guarded pointer instead of this.
  QPointer<DesktopPipShell> self(this);
  deps_.service->onPlaybackState = [self](const DesktopPipPlaybackState& state) {
    if (self) self->handleDesktopPipState(state);
  };
  deps_.service->onTerminalEvent = [self](DesktopPipEvent event) -> QCoro::Task<core::Result<void>> {
    if (!self) co_return core::Result<void>::success();
    co_return co_await self->handleDesktopPipEvent(std::move(event));
  };
  // Background audio is refreshed on each phase change, but the block is signalled only when it
  // flips: readings of false, true, true, false give two signals, true and then false.
  connect(deps_.service, &player::DesktopPipWindowService::phaseChanged, this, [this] {
    refreshBackgroundAudio();
    const bool blocked = deps_.service->blocksHostSurface(true);
    if (blocked == lastBlocked_) return;
    lastBlocked_ = blocked;
    Q_EMIT hostSurfaceBlockedChanged(blocked);
  });
}

// The service must still exist at this point, because deps_.service is a plain pointer.
DesktopPipShell::~DesktopPipShell() {
  if (!deps_.service) return;
  deps_.service->onPlaybackState = {};
  deps_.service->onTerminalEvent = {};
}

// Asked for again at each use instead of being kept, since the card can disappear while a
// coroutine is suspended. Callers must handle null.
player::DesktopPipHost* DesktopPipShell::host() const { return deps_.host ? deps_.host() : nullptr; }

// Has to be called after a change to anything keepsPlayersInBackground() reads, because the
// manager is handed a value, not a way to ask.
void DesktopPipShell::refreshBackgroundAudio() {
  if (deps_.playback) deps_.playback->manager().setBackgroundAudio(keepsPlayersInBackground());
}

bool DesktopPipShell::isActive() const { return deps_.service && deps_.service->isActive(); }

// Any one reason is enough. entryInFlight_ covers the start of an entry, before the service has
// been asked to open the window.
bool DesktopPipShell::keepsPlayersInBackground() const {
  return entryInFlight_ || isActive() || (deps_.backgroundAudioEnabled && deps_.backgroundAudioEnabled());
}

// Returns a copy, so a coroutine can go on using it after the live overlay changes; call again to
// see the present state.
std::optional<MiniVideoPlayerState> DesktopPipShell::overlay() const {
  if (!deps_.playback) return std::nullopt;
  return deps_.playback->miniVideoPlayer().value();
}

void DesktopPipShell::setOverlay(std::optional<MiniVideoPlayerState> state) {
  if (deps_.playback) deps_.playback->miniVideoPlayer().set(std::move(state));
}

// Awaited after the overlay changes, so that the interface gets a turn before the caller goes on.
QCoro::Task<void> DesktopPipShell::nextFrame() {
  if (deps_.afterNextFrame) {
    co_await deps_.afterNextFrame();
    co_return;
  }
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

// This only asks for the end; playback is handed back in handleDesktopPipEvent() when the terminal
// event arrives. A refused request is logged and not passed on.
QCoro::Task<void> DesktopPipShell::requestTerminal() {
  if (!deps_.service) co_return;
  const core::Result<void> asked = co_await deps_.service->requestTerminal();
  if (asked.isFailure()) core::appLogger.warning(QStringLiteral("[DesktopPiP] end request failed"), asked.exceptionOrNull());
}

QCoro::Task<void> DesktopPipShell::toggle() {
  if (!deps_.service) co_return;
  // Idle means enter; any other phase, a starting one included, means ask for the end.
  if (deps_.service->phase() == player::DesktopPipSessionPhase::idle) {
    const std::optional<MiniVideoPlayerState> state = overlay();
    // An overlay that still carries a session id has not been handed back yet, so no second entry
    // starts from it.
    if (state && !state->desktopPipSessionId) co_await beginDesktopPipEntry(*state);
    co_return;
  }
  co_await requestTerminal();
}

// Captures the host player's present state under a new session id. The rebuild of the host player
// calls this too, but uses only the track fields.
DesktopPipLaunchRequest DesktopPipShell::createDesktopPipRequest(const MiniVideoPlayerState& state) const {
  DesktopPipLaunchRequest request;
  request.sessionId = player::DesktopPipWindowService::createSessionId();
  request.sourcePath = pipShellMediaPath(state.download);
  request.filename = state.title;
  const std::shared_ptr<player::MediaPlayer>& player = state.player;
  // Without a live player, position, play state, volume, rate and tracks keep the request's
  // defaults.
  if (player && !player->isDisposed()) {
    // A failed read falls back to a neutral value: position 0, not playing, automatic audio, no
    // subtitles.
    request.position = std::chrono::milliseconds(player->positionMs().dataOrNull().value_or(0));
    request.playing = player->playing().dataOrNull().value_or(false);
    request.volume = player->volume();
    request.rate = player->rate();
    const player::MediaTracks tracks = player->tracks().dataOrNull().value_or(player::MediaTracks{});
    const QString audio = player->currentAudioTrack().dataOrNull().value_or(QStringLiteral("auto"));
    const QString subtitle = player->currentSubtitleTrack().dataOrNull().value_or(QStringLiteral("no"));
    // An id passes through unchanged unless it matches an external track with a file name.
    // Subtitle id "2" loaded from "film.srt" goes out as "film.srt" with the flag true, while an
    // id that matches no such track keeps the flag false.
    auto pick = [](const QList<player::MediaTrack>& list, const QString& id, QString& outId, bool& outUri) {
      outId = id;
      outUri = false;
      for (const player::MediaTrack& track : list) {
        if (track.id == id && track.external && track.externalFilename) {
          outId = *track.externalFilename;
          outUri = true;
        }
      }
    };
    pick(tracks.audio, audio, request.audioTrackId, request.audioTrackIsUri);
    pick(tracks.subtitle, subtitle, request.subtitleTrackId, request.subtitleTrackIsUri);
  }
  request.hardwareDecodeEnabled = deps_.playback && deps_.playback->hardwareDecode().state();
  request.labels = player::desktopPipLabels();
  return request;
}

QCoro::Task<void> DesktopPipShell::beginDesktopPipEntry(MiniVideoPlayerState state) {
  // The flag stops a second entry while this one is suspended; the phase test stops one during a
  // running session.
  if (!deps_.service || entryInFlight_ || deps_.service->phase() != player::DesktopPipSessionPhase::idle) co_return;
  QPointer<DesktopPipShell> self(this);
  // Must be read before the pause, because request.playing also decides whether a failed entry
  // resumes the card.
  const DesktopPipLaunchRequest request = createDesktopPipRequest(state);
  const bool wasPlaying = request.playing;
  // Set before the refresh, so the manager hears of the entry while the session phase is still
  // idle.
  entryInFlight_ = true;
  refreshBackgroundAudio();
  if (deps_.playback) deps_.playback->session().claim(player::PlaybackSurfaceKind::pictureInPicture, state.downloadId);
  // The overlay gets the id before the window opens, so that events of this session already match
  // it.
  MiniVideoPlayerState entering = state;
  entering.desktopPipSessionId = request.sessionId;
  setOverlay(entering);
  // The pause goes to the host player first; the window starts without waiting for its answer.
  std::optional<QCoro::Task<core::Result<void>>> pausing;
  // A QCoro task starts running when it is created, so this line issues the pause; the optional
  // only keeps the task to be awaited later.
  if (state.player && !state.player->isDisposed()) pausing.emplace(state.player->pause());
  const core::Result<void> opened = co_await deps_.service->open(request);
  // Awaited even if opening failed, so that the pause has finished before play() is called below.
  // Its result does not affect the entry.
  if (pausing) (void)co_await std::move(*pausing);
  if (!self) co_return;
  if (opened.isFailure()) {
    // A cancelled start is not logged as an error, but the overlay is still put back.
    if (!player::isDesktopPipStartupCancelled(opened.exceptionOrNull()))
      core::appLogger.error(QStringLiteral("Desktop PiP entry failed"), opened.exceptionOrNull());
    const std::optional<MiniVideoPlayerState> current = overlay();
    // The overlay may have changed during the waits; it is rolled back only if it still holds the
    // same player.
    if (current && current->player == state.player) {
      if (deps_.playback) deps_.playback->session().claim(player::PlaybackSurfaceKind::miniPlayer, state.downloadId);
      // Starts from the current state, not the one passed in, so other changes made in the
      // meantime survive.
      MiniVideoPlayerState back = *current;
      back.desktopPipSessionId.reset();
      setOverlay(back);
      if (wasPlaying && state.player && !state.player->isDisposed()) (void)co_await state.player->play();
    }
  }
  if (!self) co_return;
  // Cleared after success and failure alike; from here on the session phase decides whether
  // players are kept.
  entryInFlight_ = false;
  refreshBackgroundAudio();
}

void DesktopPipShell::handleDesktopPipState(const DesktopPipPlaybackState& snapshot) {
  // The gate's state belongs to one session, so a new id resets it before this snapshot is tested.
  if (lastStateSessionId_ != snapshot.sessionId) {
    lastStateSessionId_ = snapshot.sessionId;
    pipGate_.reset();
  }
  // Detached because this callback is synchronous and cannot await the advance.
  if (pipGate_.accept(snapshot.completed)) core::runDetached(advanceDesktopPipQueue(snapshot), QStringLiteral("[DesktopPiP]"));
}

QCoro::Task<void> DesktopPipShell::advanceDesktopPipQueue(DesktopPipPlaybackState snapshot) {
  const std::optional<MiniVideoPlayerState> state = overlay();
  // Drops a completion that arrives while an advance is suspended, and one from a session the
  // overlay no longer carries.
  if (advanceInFlight_ || !deps_.playback || !state || state->desktopPipSessionId != snapshot.sessionId) co_return;
  QPointer<DesktopPipShell> self(this);
  advanceInFlight_ = true;
  const player::PlaybackQueueState& queue = deps_.playback->queue().state();
  std::optional<qint64> previousId;
  // Taken before next() is called, as the rollback needs the earlier item. With an index of -1, or
  // one past the end, previousId stays empty.
  if (queue.currentIndex >= 0 && queue.currentIndex < queue.items.size()) previousId = queue.items[queue.currentIndex].id;
  std::optional<downloads::DownloadEntity> next;
  try {
    if (deps_.watchProgress) deps_.watchProgress->onPlaybackEnd(state->download.id);
    next = deps_.playback->queue().next();
    if (next) {
      player::DesktopPipHost* card = host();
      // A missing card is treated as an outcome of its own, so it takes the same rollback path as
      // a failed route.
      const QString outcome = card ? co_await card->routeToActiveOverlay(*next, true) : QStringLiteral("unavailable");
      if (!self) co_return;
      // After "routed" or "superseded" the queue stays where it is; any other outcome rolls it
      // back.
      if (outcome != QLatin1String("routed") && outcome != QLatin1String("superseded")) {
        if (player::DesktopPipHost* back = host()) back->rollbackPlaybackQueueAdvance(next->id, previousId);
        core::appLogger.warning(QStringLiteral("Cannot advance desktop PiP queue to ") + next->filename +
                                QStringLiteral(": ") + outcome);
      }
    }
  } catch (...) {
    // As the card's own advance does: the queue goes back when nothing was switched.
    if (self && next) {
      if (player::DesktopPipHost* back = host()) back->rollbackPlaybackQueueAdvance(next->id, previousId);
    }
    core::appLogger.error(QStringLiteral("Cannot advance desktop PiP playback queue"), core::exceptionFromCurrent());
  }
  // Also reached after the catch block, so an exception does not block later advances.
  if (self) advanceInFlight_ = false;
}

// Ends a session by closing, opening the full player or restoring the overlay. Stale events and
// failed hand-offs still go on to completeTerminal(), and failures are logged here instead of
// being returned.
QCoro::Task<core::Result<void>> DesktopPipShell::handleDesktopPipEvent(DesktopPipEvent event) {
  QPointer<DesktopPipShell> self(this);
  const QString id = event.state.sessionId;
  const std::optional<MiniVideoPlayerState> state = overlay();
  if (!state || state->desktopPipSessionId != id) {
    core::appLogger.warning(QStringLiteral("Ignoring stale desktop PiP terminal event: session=") + id);
  } else {
    core::Result<void> outcome = core::Result<void>::success();
    if (event.action == DesktopPipExitAction::close) {
      // The window's final state goes into the host player first, because the fallback below reads
      // the resume point from that player.
      outcome = co_await player::applyDesktopPipStatePaused(state->player, event.state);
      if (!self) co_return core::Result<void>::success();
      if (outcome.isSuccess()) {
        if (player::DesktopPipHost* card = host()) {
          (void)co_await card->closeMiniVideoPlayer(*state);
        } else {
          // No card to close through: its resume point at least.
          pipShellSaveResumePoint(deps_.watchProgress, state->download, state->player);
        }
        if (!self) co_return core::Result<void>::success();
      }
    } else {
      // Filled by materialize and read by mount and resume. It is shared because each lambda has
      // its own captures and the value does not exist yet when they are built.
      auto restored = std::make_shared<std::optional<MiniVideoPlayerState>>();
      auto prepare = [self]() -> QCoro::Task<core::Result<void>> {
        if (self && self->deps_.prepareMainWindow) co_await self->deps_.prepareMainWindow();
        co_return core::Result<void>::success();
      };
      auto materialize = [self, state, snapshot = event.state, restored]() -> QCoro::Task<core::Result<void>> {
        // A vanished shell counts as success but leaves restored empty, which makes the later
        // steps do nothing.
        if (!self) co_return core::Result<void>::success();
        core::Result<MiniVideoPlayerState> made = co_await self->materializeDesktopPipHostState(*state, snapshot);
        if (made.isFailure()) co_return core::Result<void>::failure(made.exceptionOrNull());
        *restored = std::move(made).dataOrThrow();
        co_return core::Result<void>::success();
      };
      std::function<QCoro::Task<core::Result<void>>()> mount;
      std::function<QCoro::Task<core::Result<void>>()> resume;
      // The full player receives the play state as autoPlay, so only the overlay path sets a
      // resume step.
      if (event.action == DesktopPipExitAction::openPlayer) {
        mount = [self, restored, snapshot = event.state]() -> QCoro::Task<core::Result<void>> {
          if (!self || !*restored) co_return core::Result<void>::success();
          co_return co_await self->openPlayerFromDesktopPip(**restored, snapshot);
        };
      } else {
        mount = [self, restored, snapshot = event.state]() -> QCoro::Task<core::Result<void>> {
          if (!self || !*restored) co_return core::Result<void>::success();
          MiniVideoPlayerState back = **restored;
          if (self->deps_.playback)
            self->deps_.playback->session().claim(player::PlaybackSurfaceKind::miniPlayer, back.downloadId);
          back.positionMs = std::chrono::duration_cast<std::chrono::milliseconds>(snapshot.position).count();
          // Without an id the overlay is plain card playback again, and toggle() can start a new
          // entry from it.
          back.desktopPipSessionId.reset();
          self->setOverlay(back);
          co_await self->nextFrame();
          co_return core::Result<void>::success();
        };
        // The rebuilt player is paused; it starts only after mount has put it in the overlay and
        // waited a frame. For a paused window resume stays empty.
        if (event.state.playing) {
          resume = [restored]() -> QCoro::Task<core::Result<void>> {
            if (!*restored || !(*restored)->player) co_return core::Result<void>::success();
            co_return co_await (*restored)->player->play();
          };
        }
      }
      outcome = co_await runDesktopPipHandoff(prepare, materialize, mount, resume);
      if (!self) co_return core::Result<void>::success();
      if (outcome.isSuccess() && event.action == DesktopPipExitAction::restoreOverlay)
        core::appLogger.info(QStringLiteral("Desktop PiP restored to overlay: session=%1 position=%2")
                                 .arg(id, pipShellSeconds(event.state.position)));
    }
    if (outcome.isFailure()) {
      core::appLogger.error(QStringLiteral("Desktop PiP terminal handoff failed: session=") + id, outcome.exceptionOrNull());
      // Takes effect only while the overlay still carries this id. A failed rebuild is therefore
      // discarded, while a play() that fails after the mount leaves the restored card in place.
      co_await discardFailedDesktopPipReturn(overlay(), id);
      if (!self) co_return core::Result<void>::success();
    }
  }
  // Comes last, so the host side is settled before the session is reported complete.
  if (deps_.service) deps_.service->completeTerminal(id);
  co_return core::Result<void>::success();
}

// Replaces the old host player instead of reusing it. The new one is opened, given its tracks and
// the window's state, and registered only when all of that has succeeded.
QCoro::Task<core::Result<MiniVideoPlayerState>> DesktopPipShell::materializeDesktopPipHostState(
    MiniVideoPlayerState state, DesktopPipPlaybackState snapshot) {
  using R = core::Result<MiniVideoPlayerState>;
  const QString path = pipShellMediaPath(state.download);
  QString audioId = QStringLiteral("auto");
  QString subtitleId = QStringLiteral("no");
  bool audioUri = false;
  bool subtitleUri = false;
  if (state.player && !state.player->isDisposed()) {
    // Has to happen before the dispose() below, since the track choices are read from the old
    // player.
    const DesktopPipLaunchRequest tracks = createDesktopPipRequest(state);
    audioId = tracks.audioTrackId;
    audioUri = tracks.audioTrackIsUri;
    subtitleId = tracks.subtitleTrackId;
    subtitleUri = tracks.subtitleTrackIsUri;
  } else if (state.player) {
    // A disposed player: automatic audio, no subtitles.
  }
  const QString hostId = pipShellHostId(state);
  if (deps_.playback) deps_.playback->manager().unregisterPlayer(hostId, false, state.player.get());
  if (state.player) state.player->dispose();

  // One reading of the setting serves both the player and its video output, so the two cannot
  // disagree.
  const bool hardware = deps_.playback && deps_.playback->hardwareDecode().state();
  std::shared_ptr<player::MediaPlayer> fresh = player::MediaEngine::player();
  co_await player::PlayerHardwareDecodeService::apply(fresh, hardware);
  std::shared_ptr<player::VideoOutput> controller = player::PlayerHardwareDecodeService::createVideoController(fresh, hardware);
  // From here step holds the first failure, and each later action runs only while it is still a
  // success.
  core::Result<void> step = co_await fresh->open(path);
  if (step.isSuccess())
    step = co_await player::selectDesktopPipReturnTracks(fresh, audioId, audioUri, subtitleId, subtitleUri);
  if (step.isSuccess()) step = co_await player::applyDesktopPipStatePaused(fresh, snapshot);
  if (step.isFailure()) {
    // Not registered yet, so it has to be disposed here.
    fresh->dispose();
    co_return R::failure(step.exceptionOrNull());
  }
  if (deps_.playback) deps_.playback->manager().registerPlayer(hostId, fresh);
  core::appLogger.info(QStringLiteral("Desktop PiP host materialized: session=%1 position=%2")
                           .arg(snapshot.sessionId, pipShellSeconds(snapshot.position)));
  MiniVideoPlayerState made = state;
  made.player = fresh;
  made.controller = controller;
  made.positionMs = std::chrono::duration_cast<std::chrono::milliseconds>(snapshot.position).count();
  made.desktopPipSessionId = snapshot.sessionId;
  co_return R::success(made);
}

// Passes the rebuilt player on without disposing it: the overlay's registration and state are
// dropped first, then the page receives the same player and video output.
QCoro::Task<core::Result<void>> DesktopPipShell::openPlayerFromDesktopPip(MiniVideoPlayerState restored,
                                                                          DesktopPipPlaybackState snapshot) {
  core::appLogger.info(QStringLiteral("Desktop PiP to player: position=%1 playing=%2")
                           .arg(pipShellSeconds(snapshot.position), snapshot.playing ? QStringLiteral("true") : QStringLiteral("false")));
  if (deps_.playback) {
    deps_.playback->manager().unregisterPlayer(pipShellHostId(restored), false, restored.player.get());
    deps_.playback->session().claim(player::PlaybackSurfaceKind::expanded, restored.downloadId);
  }
  setOverlay(std::nullopt);
  if (deps_.openPlayerPage) {
    player::VideoPlayerScreenInputs inputs;
    inputs.download = restored.download;
    inputs.player = restored.player;
    inputs.videoOutput = restored.controller;
    inputs.initialPositionMs = std::chrono::duration_cast<std::chrono::milliseconds>(snapshot.position).count();
    // The player arrives paused, so the page must be told to start it: a window playing at 95 s
    // gives initialPositionMs 95000 and autoPlay true.
    inputs.autoPlay = snapshot.playing;
    deps_.openPlayerPage(std::move(inputs));
  }
  co_await nextFrame();
  co_return core::Result<void>::success();
}

QCoro::Task<void> DesktopPipShell::discardFailedDesktopPipReturn(std::optional<MiniVideoPlayerState> state,
                                                                 QString sessionId) {
  const std::optional<MiniVideoPlayerState> current = overlay();
  // A newer session or an overlay already handed back has a different id or none, and must not be
  // torn down.
  if (!state || !current || current->desktopPipSessionId != sessionId) co_return;
  QPointer<DesktopPipShell> self(this);
  // The overlay is emptied and a frame awaited before the player goes, so the card can let go of
  // it first.
  setOverlay(std::nullopt);
  if (deps_.playback) deps_.playback->session().release(player::PlaybackSurfaceKind::pictureInPicture, state->downloadId);
  co_await nextFrame();
  if (!self || !deps_.playback) co_return;
  deps_.playback->manager().unregisterPlayer(pipShellHostId(*state), true);
  // A host player that was never registered (the rebuild failed first) goes too.
  if (state->player && !state->player->isDisposed()) state->player->dispose();
}

QCoro::Task<void> DesktopPipShell::closeForQuit() {
  if (!deps_.service) co_return;
  QPointer<DesktopPipShell> self(this);
  // Copied before the window is disposed; the copy also keeps the player object alive through the
  // waits.
  const std::optional<MiniVideoPlayerState> state = overlay();
  const std::optional<DesktopPipPlaybackState> snapshot = co_await deps_.service->disposeForQuit();
  // Without a final snapshot for this very session there is nothing to apply, and the stored
  // resume point stays as it is.
  if (!self || !state || !snapshot || state->desktopPipSessionId != snapshot->sessionId || !state->player) co_return;
  const core::Result<void> applied = co_await player::applyDesktopPipStatePaused(state->player, *snapshot);
  // The save below reads its position from the player, so after a failed apply it would record the
  // wrong place; it is skipped.
  if (applied.isFailure()) {
    core::appLogger.warning(QStringLiteral("Quit: desktop PiP state not applied"), applied.exceptionOrNull());
    co_return;
  }
  pipShellSaveResumePoint(deps_.watchProgress, state->download, state->player);
}

}  // namespace app::shell
