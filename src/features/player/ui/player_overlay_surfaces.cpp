/*
 * Two value holders, one for the audio mini player and one for the video one, drive the floating
 * cards. A change in a holder runs onAudioState or onVideoState, which updates the session claim,
 * disposes a replaced player, rebinds the completion signal and ends in refreshCards, where the
 * cards are built and dropped. A finished item goes through its gate into advance(), which moves
 * the queue and asks the coordinator to route the next item. Closing saves the resume point,
 * pauses, then clears the holder, so the card goes by the same listener path. Coroutines recheck a
 * QPointer to the object after they suspend.
 */
#include "features/player/ui/player_overlay_surfaces.h"

#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/player/public/media_player.h"
#include "features/player/playback_services.h"
#include "features/player/public/player_manager.h"
#include "features/player/ui/mini_player.h"
#include "features/player/ui/mini_video_player.h"
#include "features/player/public/watch_progress_service.h"
#include "widgets/controls/after_frame.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <chrono>

namespace app::player {

namespace {

constexpr const char* kOverlaysTag = "[PlayerOverlays]";

// Compares identity, not content: two wrappers of one instance match, and so do two empty
// pointers.
bool sameOverlayPlayer(const std::shared_ptr<MediaPlayer>& a, const std::shared_ptr<MediaPlayer>& b) { return a.get() == b.get(); }

}  // namespace

// Fills the state and publishes it through the holder; no card is built here. Once
// setupPlayerStateListeners() has run, setting the holder is what makes the card appear.
void openAudioMiniPlayer(PlaybackServicesHolder& playback, const downloads::DownloadEntity& download,
                         std::shared_ptr<MediaPlayer> player) {
  MiniPlayerState state;
  state.player = std::move(player);
  state.title = download.filename;
  state.thumbnail = download.preferredThumbnail();
  state.download = download;
  // The session and the player registry are keyed by text, so the numeric id 42 becomes "42" here
  // and must keep that form wherever it is compared.
  state.downloadId = QString::number(download.id);
  // Claimed before the holder is set, so the session already names this item when the holder's
  // listeners run. It also has to read downloadId before the state is moved away on the next line.
  playback.session().claim(PlaybackSurfaceKind::miniPlayer, state.downloadId);
  playback.state().miniPlayer.set(std::move(state));
}

PlayerOverlaySurfaces::PlayerOverlaySurfaces(PlayerOverlaySurfacesDependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {}

// The connections are cut by hand because ~QObject would do so only after audio_, video_ and deps_
// are destroyed. Releasing those members can drop players, and a signal raised then would run a
// lambda on members that are already gone.
PlayerOverlaySurfaces::~PlayerOverlaySurfaces() {
  disconnect(audio_.completion);
  disconnect(video_.completion);
  disconnect(sessionConnection_);
}

// The cast is unchecked and relies on refreshCards() being the one place that fills this slot,
// with a MiniPlayer. An empty or deleted card gives null.
MiniPlayer* PlayerOverlaySurfaces::audioCard() const { return static_cast<MiniPlayer*>(audio_.card.data()); }

MiniVideoPlayer* PlayerOverlaySurfaces::videoCard() const { return static_cast<MiniVideoPlayer*>(video_.card.data()); }

void PlayerOverlaySurfaces::unregister(const QString& id, bool dispose, const MediaPlayer* expected) {
  if (deps_.playback) deps_.playback->manager().unregisterPlayer(id, dispose, expected);
}

// Subscribes first and then replays the current values, so a state set before this call is handled
// like a later change. Repeated calls do nothing. Without playback it returns before listening_ is
// set.
void PlayerOverlaySurfaces::setupPlayerStateListeners() {
  if (listening_ || !deps_.playback) return;
  listening_ = true;
  PlaybackServicesHolder& playback = *deps_.playback;
  audio_.listener =
      playback.state().miniPlayer.listen([this](const std::optional<MiniPlayerState>& next) { onAudioState(next); });
  video_.listener = playback.miniVideoPlayer().listen(
      [this](const std::optional<MiniVideoPlayerState>& next) { onVideoState(next); });
  // A change of owner alone can hide or show a card while both holders stay the same, so the
  // session is listened to as well.
  sessionConnection_ = connect(&playback.session(), &PlaybackSurfaceSessionNotifier::changed, this, [this] { refreshCards(); });
  // Fires at once with the values there are.
  onAudioState(playback.state().miniPlayer.value());
  // Video is replayed after audio, so if both values are set the video's claim is the last one
  // made.
  onVideoState(playback.miniVideoPlayer().value());
}

// Compares the new value with the copy kept in audio_.state to tell apart an appearance, an
// update, a replacement and a removal. It needs deps_.playback, which setupPlayerStateListeners()
// checked before subscribing.
void PlayerOverlaySurfaces::onAudioState(const std::optional<MiniPlayerState>& next) {
  const std::optional<MiniPlayerState> previous = audio_.state;
  // Stored before the session is touched: a claim or release may raise changed, which runs
  // refreshCards(), and that reads audio_.state.
  audio_.state = next;
  PlaybackSurfaceSessionNotifier& session = deps_.playback->session();
  if (next) {
    session.claim(PlaybackSurfaceKind::miniPlayer, next->downloadId);
    syncVisibleRightPanelToPersistentPlayback(next->download);
  } else if (previous) {
    // The new value is empty here, so the id to release has to come from the previous one.
    session.release(PlaybackSurfaceKind::miniPlayer, previous->downloadId);
  }
  // The same player with new details is kept; disposal is for a real change of instance. A removal
  // is not handled here, because the closing path unregisters its own player.
  if (previous && next && !sameOverlayPlayer(previous->player, next->player)) {
    core::appLogger.info(QStringLiteral("Disposing previous audio mini player after overlay replacement"));
    PlayerManager* manager = &deps_.playback->manager();
    // The shared pointer is held by the lambdas until the delayed step has run. That keeps the old
    // address from being reused, so comparing it with the registry's entry cannot match a newer
    // player by chance. If the id has meanwhile been registered for another instance, the
    // comparison fails.
    std::shared_ptr<MediaPlayer> replaced = previous->player;
    PlayerOverlayLifecycleService::disposeReplacedAudioAfterFrame(
        previous->downloadId, [this](std::function<void()> step) { scheduleAfterFrame(std::move(step)); },
        [manager, replaced](const QString& id) { return manager->registeredPlayer(id).get() == replaced.get(); },
        [manager, replaced](const QString& id, bool dispose) { manager->unregisterPlayer(id, dispose, replaced.get()); });
  }
  // True when the state appears or disappears, or when both values exist with different players.
  // Empty to empty gives false, and so does a new title on the same player, which leaves the gate
  // and its connection as they are.
  const bool changed = !previous || !next ? previous.has_value() != next.has_value() || next.has_value()
                                          : !sameOverlayPlayer(previous->player, next->player);
  if (changed) bindMiniAudioCompletion(next);
  refreshCards();
}

void PlayerOverlaySurfaces::onVideoState(const std::optional<MiniVideoPlayerState>& next) {
  const std::optional<MiniVideoPlayerState> previous = video_.state;
  video_.state = next;
  PlaybackSurfaceSessionNotifier& session = deps_.playback->session();
  if (next) {
    // The kind follows the state: with a desktop session id the item is claimed as
    // pictureInPicture, otherwise as miniPlayer. Entering or leaving that window therefore moves
    // the claim when the state is set again.
    session.claim(next->desktopPipSessionId ? PlaybackSurfaceKind::pictureInPicture : PlaybackSurfaceKind::miniPlayer,
                  next->downloadId);
    syncVisibleRightPanelToPersistentPlayback(next->download);
  } else if (previous) {
    // The item may have been claimed under either kind, so the current session decides which one
    // to release. If "42" is removed while the session is pictureInPicture for "42", that kind is
    // released; if the owner is already "43", the session is left alone.
    const PlaybackSurfaceSession now = session.state();
    if (now.ownerId == previous->downloadId &&
        (now.kind == PlaybackSurfaceKind::miniPlayer || now.kind == PlaybackSurfaceKind::pictureInPicture))
      session.release(now.kind, previous->downloadId);
  }
  if (previous && next && !sameOverlayPlayer(previous->player, next->player)) {
    core::appLogger.info(QStringLiteral("Disposing previous persistent video player after replacement"));
    PlayerManager* manager = &deps_.playback->manager();
    std::shared_ptr<MediaPlayer> replaced = previous->player;
    PlayerOverlayLifecycleService::disposeReplacedVideoAfterFrame(
        previous->downloadId, [this](std::function<void()> step) { scheduleAfterFrame(std::move(step)); },
        [manager, replaced](const QString& id) { return manager->registeredPlayer(id).get() == replaced.get(); },
        [manager, replaced](const QString& id, bool dispose) { manager->unregisterPlayer(id, dispose, replaced.get()); });
  }
  // Same test as for audio: a state that gains a session id but keeps its player does not count as
  // a change, so completion is not bound again.
  const bool changed = !previous || !next ? previous.has_value() != next.has_value() || next.has_value()
                                          : !sameOverlayPlayer(previous->player, next->player);
  if (changed) bindMiniVideoCompletion(next);
  refreshCards();
}

// Brings both cards in line with the stored states and the session. For each one it first drops a
// card that is hidden or out of date, then builds one if it should show and none is left, so a
// replacement happens in a single call. With nothing to change it leaves the cards untouched,
// which makes repeated calls cheap.
void PlayerOverlaySurfaces::refreshCards() {
  if (!deps_.playback) return;
  const PlaybackSurfaceSession& session = deps_.playback->session().state();
  // Audio card.
  const bool showAudio = audio_.state && session.owns(PlaybackSurfaceKind::miniPlayer, audio_.state->downloadId);
  // Both player and download must match. If one player moves from item "7" to item "8", the
  // pointer is equal but the id is not, and the card is rebuilt. cardPlayer is only compared,
  // never dereferenced, so it may outlast its player.
  const bool audioCurrent = audio_.card && audio_.state && audio_.cardPlayer == audio_.state->player.get() &&
                            audio_.card->property("downloadId").toString() == audio_.state->downloadId;
  if (audio_.card && (!showAudio || !audioCurrent)) {
    // Hidden now, so that no frame paints it again; the slot deletes it later.
    audio_.card->hide();
    // Clearing the pointer is what lets the block below build a new card in this same call.
    audio_.card = nullptr;
    audio_.cardPlayer = nullptr;
    if (deps_.setMiniAudioPlayer) deps_.setMiniAudioPlayer(nullptr);
  }
  if (showAudio && !audio_.card) {
    // A copy, because the callbacks below outlive this call and the holder may change or empty in
    // the meantime.
    const MiniPlayerState state = *audio_.state;
    MiniPlayerInputs inputs;
    inputs.player = state.player;
    inputs.title = state.title;
    inputs.thumbnail = state.thumbnail;
    inputs.fallbackThumbnail = state.download.thumbnail;
    // Without a file name the path would be just the folder and a slash, so mediaPath stays unset.
    // With "/music" and "a.mp3" it becomes "/music/a.mp3".
    if (!state.download.filename.isEmpty())
      inputs.mediaPath = state.download.savePath + QLatin1Char('/') + state.download.filename;
    // The card is a child of the host, not of this object, so its callbacks may run after this
    // object is gone.
    QPointer<PlayerOverlaySurfaces> self(this);
    inputs.onClose = [self, state] {
      if (self) core::runDetached(self->closeMiniAudioPlayer(state), QString::fromLatin1(kOverlaysTag));
    };
    MiniPlayerDependencies deps;
    deps.playback = deps_.playback;
    deps.openAudioPlayer = deps_.openAudioPlayer;
    deps.brand = deps_.brand;
    deps.covers = deps_.covers;
    // Until the full audio player exists, expand plays the item in the right panel from where the
    // card was.
    deps.expandFallback = [self](const MiniPlayerState& current) {
      if (!self) return;
      // The lambda captures nothing and takes its values as parameters, because a coroutine copies
      // parameters into its own frame. Captures would live in the temporary lambda object and be
      // gone after the first suspension.
      core::runDetached(
          [](QPointer<PlayerOverlaySurfaces> surfaces, MiniPlayerState at) -> QCoro::Task<void> {
            if (!surfaces) co_return;
            co_await surfaces->closeMiniAudioPlayer(at);
            // Runs after the close has finished, so the panel opens once the overlay has let go of
            // the item. The object may have been destroyed during that wait, hence the second
            // check.
            if (surfaces && surfaces->deps_.rightPanel) surfaces->deps_.rightPanel->showDetail(at.download, true);
          }(self, current),
          QString::fromLatin1(kOverlaysTag));
    };
    auto* card = new MiniPlayer(std::move(inputs), std::move(deps), deps_.host);
    // Read back by the next refreshCards() to decide whether this card still belongs to the
    // current item.
    card->setProperty("downloadId", state.downloadId);
    audio_.card = card;
    audio_.cardPlayer = state.player.get();
    if (deps_.setMiniAudioPlayer) deps_.setMiniAudioPlayer(card);
    card->show();
    card->raise();
  }
  // Video card.
  const bool blocked =
      video_.state && deps_.blocksHostSurface && deps_.blocksHostSurface(video_.state->desktopPipSessionId.has_value());
  // Asks for the miniPlayer kind, so an item claimed as pictureInPicture has no card in the
  // window. A blocked host surface hides the card even when the mini player owns the session.
  const bool showVideo =
      video_.state && session.owns(PlaybackSurfaceKind::miniPlayer, video_.state->downloadId) && !blocked;
  const bool videoCurrent = video_.card && video_.state && video_.cardPlayer == video_.state->player.get() &&
                            video_.card->property("downloadId").toString() == video_.state->downloadId;
  if (video_.card && (!showVideo || !videoCurrent)) {
    video_.card->hide();
    video_.card = nullptr;
    video_.cardPlayer = nullptr;
    if (deps_.setMiniVideoPlayer) deps_.setMiniVideoPlayer(nullptr);
  }
  if (showVideo && !video_.card) {
    const MiniVideoPlayerState state = *video_.state;
    MiniVideoPlayerInputs inputs;
    inputs.player = state.player;
    inputs.controller = state.controller;
    inputs.title = state.title;
    QPointer<PlayerOverlaySurfaces> self(this);
    inputs.onClose = [self, state] {
      if (self)
        core::runDetached(
            [](QPointer<PlayerOverlaySurfaces> surfaces, MiniVideoPlayerState at) -> QCoro::Task<void> {
              if (surfaces) (void)co_await surfaces->closeMiniVideoPlayer(at);
            }(self, state),
            QString::fromLatin1(kOverlaysTag));
    };
    // The handler is set only if an entry function exists at build time, so a card built earlier
    // does not gain it later; offerDesktopPip() rebuilds the card for that reason.
    if (deps_.beginDesktopPipEntry) {
      inputs.onPictureInPicture = [self] {
        if (!self || !self->deps_.beginDesktopPipEntry || !self->video_.state) return;
        // The state as it is now, not as the card was built with.
        self->deps_.beginDesktopPipEntry(*self->video_.state);
      };
    }
    MiniVideoPlayerDependencies deps;
    deps.playback = deps_.playback;
    deps.openVideoPlayer = deps_.openVideoPlayer;
    deps.brand = deps_.brand;
    auto* card = new MiniVideoPlayer(std::move(inputs), std::move(deps), deps_.host);
    card->setProperty("downloadId", state.downloadId);
    video_.card = card;
    video_.cardPlayer = state.player.get();
    if (deps_.setMiniVideoPlayer) deps_.setMiniVideoPlayer(card);
    card->show();
    card->raise();
  }
}

void PlayerOverlaySurfaces::offerDesktopPip(std::function<void(const MiniVideoPlayerState& state)> beginEntry,
                                            std::function<bool(bool isPipSession)> blocksHostSurface) {
  deps_.beginDesktopPipEntry = std::move(beginEntry);
  deps_.blocksHostSurface = std::move(blocksHostSurface);
  // Dropping a card that is still current forces refreshCards() to build a new one, which picks up
  // the functions stored above.
  if (video_.card) {
    video_.card->hide();
    video_.card = nullptr;
    video_.cardPlayer = nullptr;
    if (deps_.setMiniVideoPlayer) deps_.setMiniVideoPlayer(nullptr);
  }
  refreshCards();
}

// Follows playback only when the panel already shows the details of some download; it does not
// open the panel or take over another mode. If the item is already shown, nothing is sent.
void PlayerOverlaySurfaces::syncVisibleRightPanelToPersistentPlayback(const downloads::DownloadEntity& download) {
  navigation::RightPanelNotifier* panel = deps_.rightPanel;
  if (!panel) return;
  const navigation::RightPanelState& state = panel->state();
  if (state.mode != navigation::RightPanelMode::detail || !state.download) return;
  if (state.downloadId() == download.id) return;
  panel->showDetail(download, false);
}

// ---- completion and the queue ----

void PlayerOverlaySurfaces::bindMiniAudioCompletion(const std::optional<MiniPlayerState>& state) {
  // The old connection goes first, so the gate, once reset, hears one player only. An empty state
  // stops here and leaves nothing bound.
  disconnect(audio_.completion);
  audio_.gate.reset();
  if (!state || !state->player) return;
  // The copy lives in the connection and holds a shared pointer to the very player that sends the
  // signal. That player therefore stays alive at least until the next bind or the destructor
  // disconnects it.
  const MiniPlayerState bound = *state;
  audio_.completion = connect(state->player.get(), &MediaPlayer::completedChanged, this, [this, bound](bool completed) {
    if (audio_.gate.accept(completed))
      core::runDetached(handleMiniAudioPlaybackCompleted(bound), QString::fromLatin1(kOverlaysTag));
  });
}

void PlayerOverlaySurfaces::bindMiniVideoCompletion(const std::optional<MiniVideoPlayerState>& state) {
  disconnect(video_.completion);
  video_.gate.reset();
  if (!state || !state->player) return;
  const MiniVideoPlayerState bound = *state;
  video_.completion = connect(state->player.get(), &MediaPlayer::completedChanged, this, [this, bound](bool completed) {
    // The gate turns the completed flag into one event per finish, so a repeated true does not
    // start a second advance.
    if (video_.gate.accept(completed))
      core::runDetached(handleMiniVideoPlaybackCompleted(bound), QString::fromLatin1(kOverlaysTag));
  });
}

QCoro::Task<void> PlayerOverlaySurfaces::handleMiniAudioPlaybackCompleted(MiniPlayerState state) {
  co_await advance(true, state.player, state.download);
}

QCoro::Task<void> PlayerOverlaySurfaces::handleMiniVideoPlaybackCompleted(MiniVideoPlayerState state) {
  co_await advance(false, state.player, state.download);
}

// Shared by both overlays; `audio` picks the slot. It ends with advanceFinished() whether or not
// there was a next item, except when it returns early because an advance is running, the player is
// no longer shown or this object is gone.
QCoro::Task<void> PlayerOverlaySurfaces::advance(bool audio, std::shared_ptr<MediaPlayer> finished,
                                                 downloads::DownloadEntity current) {
  bool& inFlight = audio ? audio_.advanceInFlight : video_.advanceInFlight;
  if (inFlight || !deps_.playback) co_return;
  // Only while the overlay still plays the player that finished.
  const std::shared_ptr<MediaPlayer> showing =
      audio ? (audio_.state ? audio_.state->player : nullptr) : (video_.state ? video_.state->player : nullptr);
  // A finish from a player that has since been replaced must not move the queue on for the new
  // one.
  if (!showing || showing.get() != finished.get()) co_return;
  inFlight = true;
  // Counted after both checks, so a finish that arrives during an advance or from a replaced
  // player adds nothing.
  ++advancesStarted_;
  QPointer<PlayerOverlaySurfaces> self(this);
  PlaybackQueueNotifier& queue = deps_.playback->queue();
  const PlaybackQueueState before = queue.state();
  // Kept as an id rather than an index, since the list may change while the route is awaited. With
  // items 11, 12, 13 at index 0 this is 11, and a failed route to 12 calls rollback with 12 and
  // 11.
  std::optional<qint64> previousId;
  if (before.currentIndex >= 0 && before.currentIndex < before.items.size()) previousId = before.items[before.currentIndex].id;
  if (deps_.watchProgress) deps_.watchProgress->onPlaybackEnd(current.id);
  const std::optional<downloads::DownloadEntity> next = queue.next();
  if (next && deps_.coordinator) {
    const PlaybackSurfaceRouteOutcome outcome = co_await deps_.coordinator->routeToActiveOverlay(*next, true);
    // Nothing of this object may be touched before this check, not even the flag.
    if (!self) co_return;
    // A superseded route leaves the queue where it is, just as a routed one does. Every other
    // outcome puts it back.
    if (outcome != PlaybackSurfaceRouteOutcome::routed && outcome != PlaybackSurfaceRouteOutcome::superseded) {
      rollbackPlaybackQueueAdvance(next->id, previousId);
      core::appLogger.warning((audio ? QStringLiteral("Cannot advance audio overlay queue on the active surface: ")
                                     : QStringLiteral("Cannot advance video overlay queue on the active surface: ")) +
                              next->filename + QStringLiteral(" outcome=") + routeOutcomeName(outcome));
    }
  }
  bool& flag = audio ? audio_.advanceInFlight : video_.advanceInFlight;
  // Cleared before the signal, so a listener sees the advance as over.
  flag = false;
  Q_EMIT advanceFinished();
}

// Reads the queue afresh, because it may have moved since the advance. The decision gets the item
// advanced to, the one current now, the order of ids and the earlier item; an empty answer leaves
// the queue alone. It needs deps_.playback, which advance() has already checked.
void PlayerOverlaySurfaces::rollbackPlaybackQueueAdvance(std::optional<qint64> advancedId, std::optional<qint64> previousId) {
  PlaybackQueueNotifier& queue = deps_.playback->queue();
  const PlaybackQueueState& state = queue.state();
  std::optional<qint64> currentId;
  if (state.currentIndex >= 0 && state.currentIndex < state.items.size()) currentId = state.items[state.currentIndex].id;
  QList<qint64> ids;
  ids.reserve(state.items.size());
  for (const downloads::DownloadEntity& item : state.items) ids.push_back(item.id);
  if (const std::optional<int> index = playbackQueueRollbackIndex(advancedId, currentId, ids, previousId))
    queue.restoreCurrentIndex(*index);
}

QCoro::Task<QString> PlayerOverlaySurfaces::routeToActiveOverlay(downloads::DownloadEntity next, bool restartIfSame) {
  // Callers get the outcome as text, so a missing coordinator is reported as a word too, not as an
  // error.
  if (!deps_.coordinator) co_return QStringLiteral("unavailable");
  co_return routeOutcomeName(co_await deps_.coordinator->routeToActiveOverlay(std::move(next), restartIfSame));
}

// ---- closing ----

void PlayerOverlaySurfaces::scheduleAfterFrame(std::function<void()> step) {
  controls::scheduleAfterNextFrame(deps_.host, std::move(step));
}

QCoro::Task<void> PlayerOverlaySurfaces::waitForOverlayUnmount() {
  // The host may be deleted during the pause; the guarded pointer then yields null instead of a
  // stale address. After the first suspension only this local is used, not the object.
  QPointer<QWidget> host = deps_.host;
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  co_await controls::afterNextFrame(host.data());
}

void PlayerOverlaySurfaces::saveOverlayResumePoint(const downloads::DownloadEntity& download,
                                                   const std::shared_ptr<MediaPlayer>& player) {
  if (!player || !deps_.watchProgress) return;
  const core::Result<qint64> position = player->positionMs();
  const core::Result<qint64> duration = player->durationMs();
  // Either failed read ends the save, so a position is not stored without its duration. Other
  // errors than a disposed player are logged at debug level and do not stop the closing.
  for (const core::ExceptionPtr& error : {position.exceptionOrNull(), duration.exceptionOrNull()}) {
    if (!error) continue;
    // A player already gone has nothing to save.
    if (!PlayerSafety::isDisposedPlayerError(error))
      core::appLogger.debug(QStringLiteral("Failed to save overlay resume point: ") + error->toString());
    return;
  }
  // A duration of 0 means there is no length to measure the position against, so nothing is saved:
  // 90000 of 240000 ms is stored, 90000 of 0 is not.
  if (duration.dataOrThrow() > 0) deps_.watchProgress->savePosition(download.id, position.dataOrThrow(), duration.dataOrThrow());
}

QCoro::Task<void> PlayerOverlaySurfaces::closeMiniAudioPlayer(MiniPlayerState state) {
  // Must come before the close, which unregisters the player; after that its position may no
  // longer be readable.
  saveOverlayResumePoint(state.download, state.player);
  co_await pauseThenCloseAudioOverlay(std::move(state));
}

QCoro::Task<bool> PlayerOverlaySurfaces::closeMiniVideoPlayer(MiniVideoPlayerState state) {
  saveOverlayResumePoint(state.download, state.player);
  co_return co_await pauseThenCloseVideoOverlay(std::move(state));
}

QCoro::Task<void> PlayerOverlaySurfaces::pauseThenCloseAudioOverlay(MiniPlayerState state) {
  QPointer<PlayerOverlaySurfaces> self(this);
  // The result is dropped on purpose: a pause that fails must not keep the overlay open.
  if (state.player) (void)co_await PlayerSafety::safeCall(state.player->pause());
  if (!self || !deps_.playback) co_return;
  PlaybackServicesHolder* playback = deps_.playback;
  std::shared_ptr<MediaPlayer> player = state.player;
  // Clearing the holder runs onAudioState() with an empty value, which releases the session and
  // hides the card. The player is passed as the expected instance, so the unregistering is tied to
  // this player and not just to the id. The lambdas use copies, and the wait is skipped if this
  // object has gone.
  co_await PlayerOverlayLifecycleService::closeAudioOverlay(
      [playback] { playback->state().miniPlayer.set(std::nullopt); }, state.downloadId,
      [playback, player](const QString& id, bool dispose) { playback->manager().unregisterPlayer(id, dispose, player.get()); },
      [self]() -> QCoro::Task<void> {
        if (self) co_await self->waitForOverlayUnmount();
      });
}

QCoro::Task<bool> PlayerOverlaySurfaces::pauseThenCloseVideoOverlay(MiniVideoPlayerState state) {
  QPointer<PlayerOverlaySurfaces> self(this);
  if (state.player) (void)co_await PlayerSafety::safeCall(state.player->pause());
  // False tells the caller that the close was not carried out, because this object or its playback
  // services are gone.
  if (!self || !deps_.playback) co_return false;
  PlaybackServicesHolder* playback = deps_.playback;
  std::shared_ptr<MediaPlayer> player = state.player;
  co_return co_await PlayerOverlayLifecycleService::closeVideoOverlay(
      [playback] { playback->miniVideoPlayer().set(std::nullopt); }, state.downloadId, {},
      [playback, player](const QString& id, bool dispose) { playback->manager().unregisterPlayer(id, dispose, player.get()); },
      [self]() -> QCoro::Task<void> {
        if (self) co_await self->waitForOverlayUnmount();
      });
}

}  // namespace app::player
