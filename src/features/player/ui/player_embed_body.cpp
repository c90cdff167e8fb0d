/*
 * Plays a download in the right panel. The body sorts the file by name into video, audio or image,
 * then leaves the playback session, start-up and commands to a lifecycle object, while the view
 * draws the state that object keeps. A claim on the session leads to the launcher, which creates
 * and registers a player, applies preferences, opens the file, seeks, and then lets the watch
 * follow the player's signals. Lifecycle, launcher and watch share one playback record and one
 * start-up record, and redraw() picks the view from them. Coroutines can outlive the body, so they
 * hold a QPointer to it and test that before touching shared state. The lifecycle needs attach()
 * once the widgets exist, and shutDown() before they go.
 */
#include "features/player/public/ui/player_embed_body.h"

#include "core/errors/exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/player/public/media_player.h"
#include "features/player/playback_services.h"
#include "features/player/public/player_manager.h"
#include "features/player/ui/player_controls.h"
#include "features/player/ui/player_embed_view.h"
#include "features/player/ui/right_panel_tabs.h"
#include "features/player/public/ui/video_output.h"
#include "features/player/public/watch_progress_service.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaObject>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace app::player {

// The right panel player's start-up and lifecycle, apart from the body's widgets: the claim on
// the playback surface session, suspension when another surface claims and the restart when it
// falls free, the time-boxed start-up with its one retry (PlayerEmbedLauncher), the running
// player's signals and progress saves (PlayerEmbedWatch), the commands of the controls and the
// hand-offs to the mini player and the full player screens.

class PlayerEmbedLauncher;
class PlayerEmbedView;
class PlayerEmbedWatch;

// Owns the playback and start-up records and the two helpers that work on them. Between hand-offs
// the player here is either null, with the view on a skeleton, card or notice, or registered under
// media_.playerManagerId.
class PlayerEmbedLifecycle final {
 public:
  // `deps` and `media` belong to `body` and outlive this.
  PlayerEmbedLifecycle(PlayerEmbedBody& body, const PlayerEmbedDependencies& deps, const PlayerEmbedMedia& media,
                       PlayerEmbedPanelInputs panel);
  ~PlayerEmbedLifecycle();
  Q_DISABLE_COPY_MOVE(PlayerEmbedLifecycle)

  // Once the body's widgets exist: the progress timer, then the first claim or the suspension.
  void attach(PlayerEmbedView& widgets);
  // The body goes: the player is given up and its place kept, the session released after the frame.
  void shutDown();

  // The live record, not a snapshot: a reference kept by a caller shows later changes, including
  // the player becoming null on suspension.
  const PlayerEmbedPlayback& playback() const { return playback_; }
  const PlayerEmbedStartup& startup() const { return startup_; }
  bool ownsPlayback() const;
  // Another surface holds the playback session.
  bool playingElsewhere() const;

  // What the panel tells the body; a new play request plays once the player is there.
  void setPanelRequest(bool autoPlay, int playRequestCount);
  // False when nothing changed.
  bool setPanelVisible(bool visible);
  // A suspended panel that owns playback again starts again, after the frame.
  void restartIfSuspended();

  void togglePlayPause();
  void seek(qint64 positionMs);
  void setVolume(double volume);
  void toggleMute();
  void setSpeed(double rate);
  void retry();
  QCoro::Task<void> moveToResponsivePiP();
  QCoro::Task<void> expandFullscreen();

 private:
  // Both helpers change playback_ and startup_ and read panel_ directly. They hold a plain
  // reference back to this object, which owns them, so they must not outlive it.
  friend class PlayerEmbedLauncher;
  friend class PlayerEmbedWatch;

  // Plays now if the panel is visible and start-up has settled with a player; otherwise leaves
  // playWhenVisible set for the launcher or setPanelVisible() to pick up.
  void requestPanelPlayback();
  void scheduleInitialPanelClaim();
  void claimPanelForControlledInitialization();
  void handleSessionChange(const PlaybackSurfaceSession& previous, const PlaybackSurfaceSession& next);
  void suspendPanelPlayer();
  // Copies the player's state into playback_ and redraws. The override replaces the player's own
  // playing flag right after a command, when that flag may still lag.
  void syncPlayerSnapshot(const std::shared_ptr<MediaPlayer>& player, std::optional<bool> playingOverride = {});
  // Pauses `player` and shows it paused, while it is still this body's.
  static QCoro::Task<void> pauseAndSync(QPointer<PlayerEmbedBody> guard, PlayerEmbedLifecycle* self,
                                        std::shared_ptr<MediaPlayer> player);
  // Stores the position and emits positionTicked when it has changed; this moves the shown
  // position and sends nothing to the player.
  void setPosition(qint64 positionMs);
  void savePrefs();
  void redraw();

  PlayerEmbedBody& body_;
  const PlayerEmbedDependencies& deps_;
  const PlayerEmbedMedia& media_;
  // Null until attach(); the methods that refresh or detach widgets count on it being set.
  PlayerEmbedView* widgets_ = nullptr;
  // Null when there is no playback service. ownsPlayback() is then false, so the launcher creates
  // no player.
  PlaybackSurfaceSessionNotifier* session_ = nullptr;
  QMetaObject::Connection sessionConnection_;
  PlayerEmbedPanelInputs panel_;
  PlayerEmbedPlayback playback_;
  PlayerEmbedStartup startup_;
  std::unique_ptr<PlayerEmbedLauncher> launcher_;
  std::unique_ptr<PlayerEmbedWatch> watch_;
};

using namespace std::chrono_literals;

namespace {

// Dereferences deps.playback without a test. The launcher creates a player only after
// ownsPlayback() held, which needs a session, and the session comes from deps.playback.
PlayerManager& lifecycleManager(const PlayerEmbedDependencies& deps) { return deps.playback->manager(); }

// The failure the launcher passes to fail() when its player was taken away while the start-up
// steps were still running.
core::Result<void> lifecycleDisposedFailure() {
  return core::Result<void>::failure(core::PlainException(QString::fromLatin1(kPlayerDisposedMessage)));
}

// A player command nobody waits for; a failure is logged.
void lifecycleGuarded(QCoro::Task<core::Result<void>> command) {
  // The task is passed as a parameter, not captured: a coroutine keeps its parameters in its own
  // frame, while captures live in the lambda object, which is gone once this statement ends. The
  // same pattern is used for the other detached commands below.
  core::runDetached(
      [](QCoro::Task<core::Result<void>> task) -> QCoro::Task<void> {
        const core::Result<void> result = co_await PlayerSafety::safeCall(std::move(task));
        if (result.isFailure())
          core::appLogger.warning(QStringLiteral("[Player] A player command failed"), result.exceptionOrNull());
      }(std::move(command)),
      QStringLiteral("[Player]"));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The start-up: time-boxed steps, and one automatic retry after a timeout or a player disposed
// underneath.

class PlayerEmbedLauncher final {
 public:
  // The pause between a failed first attempt and its one retry; ownership and visibility are
  // tested again after it.
  static constexpr int kRetryDelayMs = 180;

  explicit PlayerEmbedLauncher(PlayerEmbedLifecycle& life) : life_(life) {}
  Q_DISABLE_COPY_MOVE(PlayerEmbedLauncher)

  QCoro::Task<void> start(bool autoPlay, std::optional<qint64> resumePosition = std::nullopt, int startupAttempt = 0);

 private:
  // Gives the player up, then either stores the error for the error card or waits and starts once
  // more.
  QCoro::Task<void> fail(std::shared_ptr<MediaPlayer> player, std::shared_ptr<const core::Exception> error,
                         int startupAttempt, bool wantsPlay, std::optional<qint64> resumePosition);
  // The stored place worth returning to, or nothing when playback should begin at the start.
  std::optional<qint64> savedResumePosition() const;
  QCoro::Task<core::Result<void>> seekToResumePosition(std::shared_ptr<MediaPlayer> player, qint64 target);

  PlayerEmbedLifecycle& life_;
};

// ---------------------------------------------------------------------------------------------
// The running player: its signals while it is the body's, the progress saved every few seconds,
// a player disposed underneath and the end of playback.

class PlayerEmbedWatch final {
 public:
  // The save interval in milliseconds: if the process ends abruptly, about five seconds of
  // progress are lost while playing.
  static constexpr int kProgressSaveMs = 5000;

  explicit PlayerEmbedWatch(PlayerEmbedLifecycle& life);
  Q_DISABLE_COPY_MOVE(PlayerEmbedWatch)

  void wire(const std::shared_ptr<MediaPlayer>& player);
  // Stops following the player and saving its place.
  void stop();
  // The player's own position, not the last one reported: a seek just before closing counts.
  void saveLivePosition();

 private:
  void cancelSubscriptions();
  void handleStreamError();
  void handlePlaybackCompleted();

  PlayerEmbedLifecycle& life_;
  // Kept so that the signals of a player being given up can be cut one by one; the context object
  // is the body, which lives on after the player.
  QList<QMetaObject::Connection> subscriptions_;
  // The last position passed on to the body, against which small steps are filtered out in wire().
  std::optional<qint64> lastReportedPosition_;
  // Its QObject parent is the body, while its callback uses this object; stop() must therefore
  // have run before this object is destroyed, which shutDown() sees to.
  QTimer* progressTimer_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Lifecycle

PlayerEmbedLifecycle::PlayerEmbedLifecycle(PlayerEmbedBody& body, const PlayerEmbedDependencies& deps,
                                           const PlayerEmbedMedia& media, PlayerEmbedPanelInputs panel)
    : body_(body),
      deps_(deps),
      media_(media),
      session_(deps.playback ? &deps.playback->session() : nullptr),
      panel_(panel),
      launcher_(std::make_unique<PlayerEmbedLauncher>(*this)) {}

// Defined here and not in the class, because unique_ptr needs the complete launcher and watch
// types to delete them.
PlayerEmbedLifecycle::~PlayerEmbedLifecycle() = default;

// Needs the widgets, since the first session change can already reach them. An image or
// unsupported file takes no part in the session and keeps its start-up record untouched.
void PlayerEmbedLifecycle::attach(PlayerEmbedView& widgets) {
  widgets_ = &widgets;
  watch_ = std::make_unique<PlayerEmbedWatch>(*this);
  if ((media_.isVideo || media_.isAudio) && session_) {
    sessionConnection_ =
        QObject::connect(session_, &PlaybackSurfaceSessionNotifier::changed, &body_,
                         [this](const PlaybackSurfaceSession& previous, const PlaybackSurfaceSession& next) {
                           handleSessionChange(previous, next);
                         });
    // A session already held by the right panel may belong to the body shown before, so it counts
    // as available here, like a free one.
    const PlaybackSurfaceKind kind = session_->state().kind;
    if (panel_.visible && (kind == PlaybackSurfaceKind::none || kind == PlaybackSurfaceKind::rightPanel)) {
      scheduleInitialPanelClaim();
    } else {
      // No start is under way, so the body waits as suspended. It begins when the panel becomes
      // visible, the session falls free, or a redraw finds that it owns playback.
      startup_.suspended = true;
      startup_.settled = true;
    }
  }
}

// The order matters: the disposed flag first, so that signals raised during the teardown change
// nothing; then the place is saved while the player is still held; then the player is given up.
void PlayerEmbedLifecycle::shutDown() {
  // Coroutines still waiting see this flag, or the null guard, when they resume, and leave without
  // touching the widgets.
  startup_.disposed = true;
  watch_->stop();
  QObject::disconnect(sessionConnection_);
  // Must come before the exchange below, because saving reads the position from playback_.player.
  watch_->saveLivePosition();
  std::shared_ptr<MediaPlayer> former = std::exchange(playback_.player, nullptr);
  playback_.videoController.reset();
  // The views drawing the old output go before the player does.
  widgets_->deleteVideoFrame();
  if (former && deps_.playback) lifecycleManager(deps_).unregisterPlayer(media_.playerManagerId, true, former.get());
  // After the frame: a newer body of this download may have claimed by then, and a release acts
  // only for the current owner.
  QPointer<PlaybackSurfaceSessionNotifier> session(session_);
  // Copied, since media_ belongs to the body, which is gone when the timer fires.
  const QString owner = media_.ownerId;
  if (session && (media_.isVideo || media_.isAudio)) {
    // The session is the timer's context, not the body: with the body as context its destruction
    // would cancel the release and leave the session claimed.
    QTimer::singleShot(0, session, [session, owner] {
      if (session) session->release(PlaybackSurfaceKind::rightPanel, owner);
    });
  }
}

// The owner is the download's id, so two bodies of the same download both count as owner; the
// deferred steps therefore test more than this.
bool PlayerEmbedLifecycle::ownsPlayback() const {
  return session_ && session_->state().owns(PlaybackSurfaceKind::rightPanel, media_.ownerId);
}

// A right panel claim for another download counts as elsewhere too; a free session does not.
bool PlayerEmbedLifecycle::playingElsewhere() const {
  return !ownsPlayback() && session_ && session_->state().kind != PlaybackSurfaceKind::none;
}

void PlayerEmbedLifecycle::redraw() { body_.redraw(); }

// ---------------------------------------------------------------------------------------------
// Inputs and visibility

void PlayerEmbedLifecycle::setPanelRequest(bool autoPlay, int playRequestCount) {
  // The counter tells a new request from a state that is merely sent again: going from 3 to 4 with
  // autoPlay plays, while 3 to 3 leaves a player the user has paused alone.
  const bool newRequest = playRequestCount != panel_.playRequestCount;
  panel_.autoPlay = autoPlay;
  panel_.playRequestCount = playRequestCount;
  if (panel_.autoPlay && newRequest) requestPanelPlayback();
}

void PlayerEmbedLifecycle::requestPanelPlayback() {
  if (startup_.disposed) return;
  // Not ready yet. The flag is read by the launcher at the end of its steps, or by
  // setPanelVisible() when a hidden panel with a ready player is shown.
  if (!(panel_.visible && startup_.settled && playback_.player)) {
    startup_.playWhenVisible = true;
    return;
  }
  startup_.playWhenVisible = false;
  // Shown as playing before the player has answered, so that the button reacts at once; the
  // snapshot below confirms it.
  playback_.isPlaying = true;
  redraw();
  std::shared_ptr<MediaPlayer> player = playback_.player;
  core::runDetached(
      [](QPointer<PlayerEmbedBody> guard, PlayerEmbedLifecycle* self,
         std::shared_ptr<MediaPlayer> player) -> QCoro::Task<void> {
        (void)co_await PlayerSafety::safeCall(player->play());
        // While play() was on its way the player may have been suspended or replaced; a result for
        // the former one must not overwrite the new one's values.
        if (!guard || self->startup_.disposed || self->playback_.player != player) co_return;
        if (self->panel_.visible) {
          self->syncPlayerSnapshot(player, true);
          co_return;
        }
        // The panel was hidden while play() was on its way, so the playback that has just begun is
        // stopped again.
        co_await pauseAndSync(guard, self, player);
      }(&body_, this, player),
      QStringLiteral("[Player]"));
}

// Static, with the guard passed along, because `self` may be dangling after the wait; the guard is
// tested before `self` is touched.
QCoro::Task<void> PlayerEmbedLifecycle::pauseAndSync(QPointer<PlayerEmbedBody> guard, PlayerEmbedLifecycle* self,
                                                     std::shared_ptr<MediaPlayer> player) {
  (void)co_await PlayerSafety::safeCall(player->pause());
  if (guard && !self->startup_.disposed && self->playback_.player == player) self->syncPlayerSnapshot(player, false);
}

// Hiding pauses a playing player but keeps it, and sets no wish to play, so showing the panel
// again leaves it paused unless a play request came in meanwhile. Returns whether the value
// changed, also for a disposed body.
bool PlayerEmbedLifecycle::setPanelVisible(bool visible) {
  if (visible == panel_.visible) return false;
  panel_.visible = visible;
  if (startup_.disposed) return true;
  if (!panel_.visible) {
    // Asks the player itself, since the stored flag can be behind; a paused player is left as it
    // is.
    if (playback_.player && playback_.livePlaying(playback_.player)) {
      playback_.isPlaying = false;
      redraw();
      core::runDetached(pauseAndSync(&body_, this, playback_.player), QStringLiteral("[Player]"));
    }
    return true;
  }
  if (!playback_.player) {
    // A start-up in flight tests visibility itself when it gets to playing; a second claim here
    // would only compete with it.
    if (startup_.inFlight || !(media_.isVideo || media_.isAudio) || !session_) return true;
    const PlaybackSurfaceKind kind = session_->state().kind;
    if (kind == PlaybackSurfaceKind::none || kind == PlaybackSurfaceKind::rightPanel) scheduleInitialPanelClaim();
    return true;
  }
  // A play request that arrived while the panel was hidden is carried out now.
  if (startup_.playWhenVisible && startup_.settled) requestPanelPlayback();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Surface ownership

void PlayerEmbedLifecycle::scheduleInitialPanelClaim() {
  // Deferred by one turn of the event loop. By then the panel may be hidden or another surface may
  // have claimed, so each condition is tested again before the claim.
  QPointer<PlayerEmbedBody> guard(&body_);
  QTimer::singleShot(0, &body_, [guard, this] {
    if (!guard || startup_.disposed || !panel_.visible || !session_) return;
    const PlaybackSurfaceKind kind = session_->state().kind;
    if (kind != PlaybackSurfaceKind::none && kind != PlaybackSurfaceKind::rightPanel) return;
    // The claim comes first because the launcher returns at once for a body that does not own the
    // session.
    claimPanelForControlledInitialization();
    core::runDetached(launcher_->start(panel_.autoPlay), QStringLiteral("[Player]"));
  });
}

void PlayerEmbedLifecycle::claimPanelForControlledInitialization() {
  // While the flag is set, handleSessionChange() does not react to the gained ownership with a
  // paused start of its own; the caller starts the launcher with the right play wish and position.
  startup_.controlledClaimInProgress = true;
  session_->claim(PlaybackSurfaceKind::rightPanel, media_.ownerId);
  startup_.controlledClaimInProgress = false;
}

void PlayerEmbedLifecycle::handleSessionChange(const PlaybackSurfaceSession& previous,
                                               const PlaybackSurfaceSession& next) {
  if (startup_.disposed) return;
  // Both sides are compared because the notifier reports changes between other surfaces as well;
  // only a change from owner to non-owner gives the player up.
  const bool wasOwner = previous.owns(PlaybackSurfaceKind::rightPanel, media_.ownerId);
  const bool isOwner = next.owns(PlaybackSurfaceKind::rightPanel, media_.ownerId);
  if (wasOwner && !isOwner && playback_.player) suspendPanelPlayer();
  redraw();
  // A hidden body does not claim or start; setPanelVisible() takes that up when it is shown again.
  if (!panel_.visible) return;
  // Ownership came back without a controlled claim, for instance through the reclaim below: start
  // again at the last known position, paused.
  if (isOwner && !playback_.player && !startup_.controlledClaimInProgress) {
    startup_.suspended = false;
    core::runDetached(launcher_->start(false, playback_.positionMs), QStringLiteral("[Player]"));
    return;
  }
  // The session is free, so this body asks for it one turn later, leaving other surfaces time to
  // claim first. The flag keeps several changes in one turn from queuing several claims.
  if (next.kind == PlaybackSurfaceKind::none && !startup_.reclaimScheduled) {
    startup_.reclaimScheduled = true;
    QPointer<PlayerEmbedBody> guard(&body_);
    QTimer::singleShot(0, &body_, [guard, this] {
      if (!guard) return;
      startup_.reclaimScheduled = false;
      // A body the panel has taken away (hidden until it is deleted) leaves the session to the one shown.
      if (startup_.disposed || !panel_.visible || body_.isHidden() || playback_.player || !session_ ||
          session_->state().kind != PlaybackSurfaceKind::none) {
        return;
      }
      // Made without the controlled flag on purpose: the resulting change lets the branch above
      // start the player.
      session_->claim(PlaybackSurfaceKind::rightPanel, media_.ownerId);
    });
  }
}

// Gives the player up but keeps position and duration in playback_, from which a later start
// continues. The watch stops first, so that the end of the player does not look like a player lost
// underneath.
void PlayerEmbedLifecycle::suspendPanelPlayer() {
  watch_->stop();
  // The player goes with the panel's claim, so its place is kept now.
  watch_->saveLivePosition();
  std::shared_ptr<MediaPlayer> former = std::exchange(playback_.player, nullptr);
  // The view lets go of the output before the last reference held here is dropped.
  widgets_->detachVideo();
  playback_.videoController.reset();
  startup_.suspended = true;
  if (former) lifecycleManager(deps_).unregisterPlayer(media_.playerManagerId, true, former.get());
  startup_.settled = true;
  playback_.isPlaying = false;
  redraw();
}

// Runs on each redraw, so it has to be cheap and must not start twice; restartScheduled covers the
// time until the timer fires, inFlight the time after.
void PlayerEmbedLifecycle::restartIfSuspended() {
  if (!startup_.suspended || playback_.player || !ownsPlayback() || !panel_.visible || startup_.restartScheduled ||
      startup_.inFlight || !(media_.isVideo || media_.isAudio)) {
    return;
  }
  startup_.restartScheduled = true;
  QPointer<PlayerEmbedBody> guard(&body_);
  // Queued and not called directly, because start() redraws and redraw() is what calls this
  // method.
  QTimer::singleShot(0, &body_, [guard, this] {
    if (!guard) return;
    startup_.restartScheduled = false;
    if (startup_.disposed || !startup_.suspended) return;
    core::runDetached(launcher_->start(false, playback_.positionMs), QStringLiteral("[Player]"));
  });
}

// ---------------------------------------------------------------------------------------------
// Start-up

QCoro::Task<void> PlayerEmbedLauncher::start(bool autoPlay, std::optional<qint64> resumePosition, int startupAttempt) {
  // These references point into the lifecycle and are invalid once the body is gone. After each
  // wait gone() is asked before they are used again.
  PlayerEmbedStartup& startup = life_.startup_;
  PlayerEmbedPlayback& playback = life_.playback_;
  const PlayerEmbedMedia& media = life_.media_;
  const PlayerEmbedDependencies& deps = life_.deps_;
  // One start at a time, and none over an existing player. The flag is set before the first wait,
  // so a second caller in between turns back here.
  if (startup.inFlight || playback.player) co_return;
  if (!life_.panel_.visible || !life_.ownsPlayback() || startup.disposed) co_return;
  startup.inFlight = true;
  startup.error.reset();
  startup.suspended = false;
  QPointer<PlayerEmbedBody> guard(&life_.body_);
  // The guard stands first: with the body gone, `startup` no longer exists and the second half
  // must not be evaluated.
  const auto gone = [&guard, &startup] { return !guard || startup.disposed; };

  std::shared_ptr<MediaPlayer> player = MediaEngine::player();
  QElapsedTimer stopwatch;
  stopwatch.start();
  qDebug("Right-panel player startup began for download %lld (attempt %d)", media.download.id, startupAttempt + 1);
  // Stored and registered before the first slow step, so that a suspension or shutdown during
  // start-up finds the player and can dispose of it.
  playback.player = player;
  lifecycleManager(deps).registerPlayer(media.playerManagerId, player);
  const bool hardwareDecode = deps.playback->hardwareDecode().state();
  // The wish to play is read at the moment of failure, so a play request that arrived during
  // start-up survives into the retry.
  const auto failWith = [&](core::ExceptionPtr error) -> QCoro::Task<void> {
    return fail(player, std::move(error), startupAttempt, autoPlay || startup.playWhenVisible, resumePosition);
  };

  if (media.isVideo) {
    // Made before the file is opened, so that the view and its output are in place when frames
    // arrive.
    playback.videoController = PlayerHardwareDecodeService::createVideoController(player, hardwareDecode);
    // A request from an output that has since been replaced or dropped is ignored by comparing
    // pointers.
    QObject::connect(playback.videoController.get(), &VideoOutput::frameRequested, &life_.body_,
                     [life = &life_, output = playback.videoController.get()] {
                       if (life->playback_.videoController.get() == output) life->widgets_->refreshPendingControls();
                     });
    // Its view goes on screen under the skeleton at once.
    life_.redraw();
  }
  co_await PlayerHardwareDecodeService::apply(player, hardwareDecode);
  if (gone()) co_return;

  // Shared with the reading coroutine and not a plain local, so its target still exists even if
  // the step is given up after its three seconds and the read ends later.
  auto prefs = std::make_shared<std::optional<PlayerPrefs>>();
  PlayerPrefsService* prefsService = &deps.playback->prefs();
  core::Result<void> step = co_await guardPlayerStartupStep(
      [](PlayerPrefsService* service, QString url,
         std::shared_ptr<std::optional<PlayerPrefs>> out) -> QCoro::Task<core::Result<void>> {
        *out = co_await service->getPrefs(url);
        co_return core::Result<void>::success();
      }(prefsService, media.download.url, prefs),
      QStringLiteral("preferences"), 3s);
  if (gone()) co_return;
  if (step.isFailure()) co_return co_await failWith(step.exceptionOrNull());
  // Nothing stored for this URL means the default preferences.
  const PlayerPrefs chosen = prefs->value_or(PlayerPrefs{});
  // The finite test is needed because comparisons with NaN are false, so clamp would let it
  // through. A stored 1.7 becomes 1.0, -0.2 becomes 0.0 and NaN becomes 1.0.
  playback.volume = std::clamp(std::isfinite(chosen.volume) ? chosen.volume : 1.0, 0.0, 1.0);
  playback.speed = PlayerSpeedService::clamp(chosen.speed);

  // Stored as 0..1, given to the player as 0..100: 0.35 is sent as 35.
  step = co_await guardPlayerStartupStep(player->setVolume(playback.volume * 100.0), QStringLiteral("volume"), 3s);
  if (gone()) co_return;
  if (step.isFailure()) co_return co_await failWith(step.exceptionOrNull());
  step = co_await guardPlayerStartupStep(player->setRate(playback.speed), QStringLiteral("rate"), 3s);
  if (gone()) co_return;
  if (step.isFailure()) co_return co_await failWith(step.exceptionOrNull());

  // Opened by its absolute path, and only when it resolves inside its save folder.
  const std::optional<QString> path = downloadMediaPath(media.download);
  // A path that could not be resolved becomes a failed step, so it ends in fail() like an open
  // that went wrong. Opening gets the longest limit, 12 seconds against 3 to 5 for the others.
  step = co_await guardPlayerStartupStep(
      path ? player->open(*path) : [](QString name) -> QCoro::Task<core::Result<void>> {
        co_return core::Result<void>::failure(
            core::PlainException(QStringLiteral("[Player] The file is outside its save folder: ") + name));
      }(media.download.filename),
      QStringLiteral("open"), 12s);
  if (gone()) co_return;
  if (step.isFailure()) co_return co_await failWith(step.exceptionOrNull());
  life_.syncPlayerSnapshot(player);

  // A position given by the caller wins over the stored one, even when it is 0: the seek below
  // then does nothing and playback begins at the start.
  const std::optional<qint64> resume = resumePosition ? resumePosition : savedResumePosition();
  if (resume) {
    step = co_await guardPlayerStartupStep(seekToResumePosition(player, *resume), QStringLiteral("resume_seek"), 5s);
    if (gone()) co_return;
    if (step.isFailure()) co_return co_await failWith(step.exceptionOrNull());
    life_.syncPlayerSnapshot(player);
  }
  // The body still exists but the player was taken away during the steps, for example by another
  // surface's claim. Going on would wire and play a player that is no longer this body's.
  if (playback.player != player) co_return co_await failWith(lifecycleDisposedFailure().exceptionOrNull());
  // Wired after the seek, so positions reported while opening and seeking do not make the shown
  // position jump.
  life_.watch_->wire(player);

  // playWhenVisible is read this late so that a request made during start-up counts. With the
  // panel hidden nothing plays and the wish is stored again for when it is shown.
  const bool wantsPlay = autoPlay || startup.playWhenVisible;
  const bool playNow = wantsPlay && life_.panel_.visible;
  startup.playWhenVisible = wantsPlay && !life_.panel_.visible;
  bool playingToStore = false;
  if (playNow) {
    playback.isPlaying = true;
    life_.redraw();
    step = co_await guardPlayerStartupStep(player->play(), QStringLiteral("play"), 3s);
    if (gone()) co_return;
    if (step.isFailure()) co_return co_await failWith(step.exceptionOrNull());
    // Hidden while play() was on its way: pause, and remember to play once the panel is visible.
    if (!life_.panel_.visible) {
      step = co_await guardPlayerStartupStep(player->pause(), QStringLiteral("visibility_pause"), 3s);
      if (gone()) co_return;
      if (step.isFailure()) co_return co_await failWith(step.exceptionOrNull());
      startup.playWhenVisible = true;
      playingToStore = playback.livePlaying(player);
    } else {
      playingToStore = true;
    }
  } else {
    playingToStore = playback.livePlaying(player);
  }
  playback.isPlaying = playingToStore;
  life_.setPosition(playback.livePosition(player));
  playback.durationMs = playback.liveDuration(player);
  // Both flags change before the redraw: redraw() shows the skeleton until start-up is settled,
  // and requests are postponed until then.
  startup.settled = true;
  startup.inFlight = false;
  qDebug("Right-panel player ready for download %lld in %lldms (attempt %d)", media.download.id,
         qint64(stopwatch.elapsed()), startupAttempt + 1);
  life_.redraw();
}

// Ends a failed attempt. The watch is stopped and the player disposed of in either case; what
// follows depends on whether the attempt is repeated.
QCoro::Task<void> PlayerEmbedLauncher::fail(std::shared_ptr<MediaPlayer> player, core::ExceptionPtr error,
                                            int startupAttempt, bool wantsPlay, std::optional<qint64> resumePosition) {
  PlayerEmbedStartup& startup = life_.startup_;
  PlayerEmbedPlayback& playback = life_.playback_;
  life_.watch_->stop();
  lifecycleManager(life_.deps_).unregisterPlayer(life_.media_.playerManagerId, true, player.get());
  // If another player has taken the place meanwhile, its view and output stay untouched.
  if (playback.player == player) {
    playback.player.reset();
    life_.widgets_->detachVideo();
    playback.videoController.reset();
  }
  // Only a timeout or a disposed player is worth a second try, and only after the first attempt.
  // An open that times out in attempt 0 is repeated after 180 ms; the same timeout in attempt 1
  // brings up the error card.
  const bool retry = (dynamic_cast<const PlayerStartupTimeout*>(error.get()) != nullptr ||
                      PlayerSafety::isDisposedPlayerError(error)) &&
                     startupAttempt == 0 && !startup.disposed && life_.ownsPlayback();
  const QString text = error ? error->toString() : QStringLiteral("unknown");
  core::appLogger.warning(QStringLiteral("Right-panel player startup failed for download %1 (attempt %2): %3")
                              .arg(life_.media_.download.id)
                              .arg(startupAttempt + 1)
                              .arg(text));
  // When a retry follows no error is stored, so the skeleton stays on screen instead of a card
  // flashing up.
  if (!retry && !startup.disposed) {
    startup.settled = true;
    startup.error = error;
  }
  qDebug("[_PlayerEmbedBody] init failed: %s", qPrintable(text));
  // Must be cleared before the retry, because start() returns at once while it is set.
  startup.inFlight = false;
  life_.redraw();
  if (!retry) co_return;
  QPointer<PlayerEmbedBody> guard(&life_.body_);
  co_await QCoro::sleepFor(std::chrono::milliseconds(kRetryDelayMs));
  // During the pause the panel may have closed, been hidden or lost the session; the retry is then
  // dropped.
  if (!guard || startup.disposed || !life_.panel_.visible || !life_.ownsPlayback()) co_return;
  co_await start(wantsPlay, resumePosition, startupAttempt + 1);
}

std::optional<qint64> PlayerEmbedLauncher::savedResumePosition() const {
  WatchProgressService* watchProgress = life_.deps_.watchProgress;
  if (!watchProgress) return std::nullopt;
  const std::optional<WatchProgress> saved = watchProgress->getProgress(life_.media_.download.id);
  // A place within the first half second, or at 90 percent or more, is not resumed: 500 ms gives
  // nothing, 501 ms with a fraction of 0.2 is resumed, and a fraction of 0.95 starts over.
  if (!saved || saved->positionMs <= 500 || saved->fraction() >= 0.9) return std::nullopt;
  return saved->positionMs;
}

// Seeks, then checks once that the player really went there. A failed seek fails the start-up
// step; a player still behind after the second seek does not.
QCoro::Task<core::Result<void>> PlayerEmbedLauncher::seekToResumePosition(std::shared_ptr<MediaPlayer> player,
                                                                          qint64 target) {
  if (target <= 500) co_return core::Result<void>::success();
  QPointer<PlayerEmbedBody> guard(&life_.body_);
  const PlayerEmbedStartup& startup = life_.startup_;
  const PlayerEmbedPlayback& playback = life_.playback_;
  // Within 800 ms the player counts as already there, which spares a visible jump.
  if (std::abs(playback.livePosition(player) - target) > 800) {
    core::Result<void> sought = co_await player->seek(target);
    if (!guard || startup.disposed) co_return sought;
    if (sought.isFailure()) co_return sought;
    life_.setPosition(target);
    // Gives the player a moment to report its new position before it is checked.
    co_await QCoro::sleepFor(90ms);
    if (!guard || startup.disposed) co_return core::Result<void>::success();
    // Only lagging behind is corrected. For a target of 60000, a live position of 59100 gives
    // 59900 and seeks again, while 59300 gives 60100 and is accepted.
    if (playback.livePosition(player) + 800 < target) {
      sought = co_await player->seek(target);
      if (!guard || startup.disposed || sought.isFailure()) co_return sought;
      life_.setPosition(target);
    }
    co_return core::Result<void>::success();
  }
  life_.setPosition(target);
  co_return core::Result<void>::success();
}

// ---------------------------------------------------------------------------------------------
// The running player

PlayerEmbedWatch::PlayerEmbedWatch(PlayerEmbedLifecycle& life) : life_(life), progressTimer_(new QTimer(&life.body_)) {
  progressTimer_->setInterval(kProgressSaveMs);
  QObject::connect(progressTimer_, &QTimer::timeout, &life.body_, [this] {
    const PlayerEmbedPlayback& playback = life_.playback_;
    WatchProgressService* watchProgress = life_.deps_.watchProgress;
    // Nothing is written while paused or while the duration is unknown, so a stored place is not
    // replaced by one without a length. The reported position is used here, at most about 100 ms
    // old in steady playback.
    if (life_.startup_.disposed || !playback.isPlaying || playback.durationMs < 1 || !watchProgress) return;
    watchProgress->savePosition(life_.media_.download.id, playback.positionMs, playback.durationMs);
  });
}

// Can be called again without effect, which wire(), fail() and shutDown() rely on, since they do
// not know whether a player was wired.
void PlayerEmbedWatch::stop() {
  progressTimer_->stop();
  cancelSubscriptions();
}

// Does nothing without a player, so callers run it before they clear playback_.player.
void PlayerEmbedWatch::saveLivePosition() {
  const PlayerEmbedPlayback& playback = life_.playback_;
  WatchProgressService* watchProgress = life_.deps_.watchProgress;
  if (!playback.player || !watchProgress) return;
  const qint64 duration = playback.liveDuration(playback.player);
  if (duration >= 1)
    watchProgress->savePosition(life_.media_.download.id, playback.livePosition(playback.player), duration);
}

void PlayerEmbedWatch::cancelSubscriptions() {
  for (const QMetaObject::Connection& connection : subscriptions_) QObject::disconnect(connection);
  subscriptions_.clear();
}

// Stops first, so that wiring again does not leave two sets of connections reporting the same
// signals.
void PlayerEmbedWatch::wire(const std::shared_ptr<MediaPlayer>& player) {
  stop();
  lastReportedPosition_ = life_.playback_.positionMs;
  MediaPlayer* raw = player.get();
  QObject* context = &life_.body_;
  subscriptions_ << QObject::connect(raw, &MediaPlayer::positionChanged, context, [this](qint64 value) {
    if (life_.startup_.disposed) return;
    // Steps under 100 ms are dropped to spare redraws: after 12000, a 12060 is ignored and 12100
    // is passed on. The absolute difference lets jumps backwards through as well.
    if (lastReportedPosition_ && std::abs(value - *lastReportedPosition_) < 100) return;
    lastReportedPosition_ = value;
    life_.setPosition(value);
  });
  subscriptions_ << QObject::connect(raw, &MediaPlayer::durationChanged, context, [this](qint64 value) {
    if (life_.startup_.disposed) return;
    life_.playback_.durationMs = value;
    life_.widgets_->refreshControls();
  });
  subscriptions_ << QObject::connect(raw, &MediaPlayer::playingChanged, context, [this](bool value) {
    if (life_.startup_.disposed) return;
    life_.playback_.isPlaying = value;
    life_.widgets_->refreshPlayerView();
  });
  // `raw` serves only to compare identity, so a late signal of a former player is ignored.
  subscriptions_ << QObject::connect(raw, &MediaPlayer::completedChanged, context, [this, raw](bool done) {
    PlayerEmbedStartup& startup = life_.startup_;
    // Leaving the completed state, as after a seek back, arms the handler for the next end of
    // playback.
    if (!done) {
      startup.completionHandled = false;
      return;
    }
    if (startup.completionHandled || startup.disposed || life_.playback_.player.get() != raw) return;
    startup.completionHandled = true;
    handlePlaybackCompleted();
  });
  // A player disposed underneath ends every stream with the disposed error.
  subscriptions_ << QObject::connect(raw, &MediaPlayer::disposed, context, [this] { handleStreamError(); });
  progressTimer_->start();
}

// Replaces a player that was disposed by someone else: the place is saved, the dead player cleared
// out and a new start-up begun if the panel is visible.
void PlayerEmbedWatch::handleStreamError() {
  PlayerEmbedPlayback& playback = life_.playback_;
  if (life_.startup_.disposed) return;
  // A player disposed underneath answers no more; the last position it reported is kept.
  saveLivePosition();
  // Must be null before the restart, since start() returns while a player is set.
  std::shared_ptr<MediaPlayer> former = std::exchange(playback.player, nullptr);
  cancelSubscriptions();
  life_.widgets_->detachVideo();
  playback.videoController.reset();
  progressTimer_->stop();
  // The registry may still hold the dead instance; it goes, a newer one stays.
  if (former) lifecycleManager(life_.deps_).unregisterPlayer(life_.media_.playerManagerId, false, former.get());
  // Puts the skeleton back until the replacement is ready.
  life_.startup_.settled = false;
  life_.redraw();
  // isPlaying still holds the value from before the loss, so a playing file goes on playing. No
  // position is passed; the launcher takes the stored progress written above.
  if (life_.panel_.visible) core::runDetached(life_.launcher_->start(playback.isPlaying), QStringLiteral("[Player]"));
}

// Moves the queue on at the end of a file. The next entry is shown in the panel with a play
// request; if it is this same download, the player is rewound and played again.
void PlayerEmbedWatch::handlePlaybackCompleted() {
  PlayerEmbedStartup& startup = life_.startup_;
  const PlayerEmbedMedia& media = life_.media_;
  const PlayerEmbedDependencies& deps = life_.deps_;
  // Changing the queue and the panel below can lead to further signals; a second completion must
  // not advance the queue twice.
  if (startup.completionInFlight) return;
  startup.completionInFlight = true;
  if (deps.watchProgress) deps.watchProgress->onPlaybackEnd(media.download.id);
  PlaybackQueueNotifier& queue = deps.playback->queue();
  const std::optional<int> index = playbackQueueIndexForDownload(queue.state(), media.download.id);
  // A download played outside the queue simply ends here.
  if (!index) {
    startup.completionInFlight = false;
    return;
  }
  // next() moves on from the current entry, so that entry has to be the one that just ended, even
  // when the file was opened by other means.
  if (queue.state().currentIndex != *index) queue.jumpTo(*index);
  const std::optional<downloads::DownloadEntity> next = queue.next();
  if (next && !startup.disposed) {
    if (next->id != media.download.id) {
      if (life_.playback_.player) lifecycleGuarded(life_.playback_.player->stop());
      if (deps.panel) deps.panel->showDetail(*next, true);
      return;
    }
    std::shared_ptr<MediaPlayer> player = life_.playback_.player;
    if (player) {
      core::runDetached(
          [](std::shared_ptr<MediaPlayer> player) -> QCoro::Task<void> {
            (void)co_await PlayerSafety::safeCall(
                [](std::shared_ptr<MediaPlayer> p) -> QCoro::Task<core::Result<void>> {
                  // The rewind comes first, and a failed one leaves the player stopped at its end.
                  core::Result<void> sought = co_await p->seek(0);
                  if (sought.isFailure()) co_return sought;
                  co_return co_await p->play();
                }(player));
          }(player),
          QStringLiteral("[Player]"));
    }
  }
  startup.completionInFlight = false;
}

// ---------------------------------------------------------------------------------------------
// The player's values

void PlayerEmbedLifecycle::syncPlayerSnapshot(const std::shared_ptr<MediaPlayer>& player,
                                              std::optional<bool> playingOverride) {
  if (startup_.disposed) return;
  // The stored values are the fallback inside the live getters, so a player that does not answer
  // leaves them unchanged.
  playback_.isPlaying = playingOverride.value_or(playback_.livePlaying(player));
  setPosition(playback_.livePosition(player));
  playback_.durationMs = playback_.liveDuration(player);
  redraw();
}

void PlayerEmbedLifecycle::setPosition(qint64 positionMs) {
  // An unchanged position emits nothing, and a disposed body stays silent because its listeners
  // may be going too.
  if (positionMs == playback_.positionMs || startup_.disposed) {
    playback_.positionMs = positionMs;
    return;
  }
  // Stored before the signal, so that a listener reading positionMs() gets the new value.
  playback_.positionMs = positionMs;
  Q_EMIT body_.positionTicked(positionMs);
}

// ---------------------------------------------------------------------------------------------
// Controls

void PlayerEmbedLifecycle::togglePlayPause() {
  if (!playback_.player) return;
  // While an earlier toggle is still on its way the player's own flag lags behind the press;
  // the flag shown then is the one the user sees and toggles.
  const bool wasPlaying = startup_.togglesInFlight > 0 ? playback_.isPlaying : playback_.livePlaying(playback_.player);
  // Shown before the player answers. Two quick presses while playing: the first shows paused and
  // sends pause(), the second sees that shown flag and sends play().
  playback_.isPlaying = !wasPlaying;
  widgets_->refreshPlayerView();
  std::shared_ptr<MediaPlayer> player = playback_.player;
  ++startup_.togglesInFlight;
  core::runDetached(
      [](QPointer<PlayerEmbedBody> guard, PlayerEmbedLifecycle* self, std::shared_ptr<MediaPlayer> player,
         bool wasPlaying) -> QCoro::Task<void> {
        (void)co_await PlayerSafety::safeCall(wasPlaying ? player->pause() : player->play());
        if (!guard) co_return;
        // Counted down even for a disposed body, so each toggle sent is matched by one that has
        // ended; the guard above protects the access.
        --self->startup_.togglesInFlight;
        // Only the last toggle to end writes its state back; an earlier answer would briefly show
        // the opposite of what was pressed.
        if (!self->startup_.disposed && self->startup_.togglesInFlight == 0)
          self->syncPlayerSnapshot(player, !wasPlaying);
      }(&body_, this, player, wasPlaying),
      QStringLiteral("[Player]"));
}

// Works without a player too: the position is then only remembered, and a restart or retry begins
// from it.
void PlayerEmbedLifecycle::seek(qint64 positionMs) {
  if (startup_.disposed) return;
  setPosition(positionMs);
  if (playback_.player) lifecycleGuarded(playback_.player->seek(positionMs));
}

void PlayerEmbedLifecycle::setVolume(double volume) {
  if (!playback_.player) return;
  // As at start-up, a value that is not finite becomes full volume before the clamp.
  playback_.volume = std::clamp(std::isfinite(volume) ? volume : 1.0, 0.0, 1.0);
  widgets_->refreshControls();
  lifecycleGuarded(playback_.player->setVolume(playback_.volume * 100.0));
  savePrefs();
}

// Goes through setVolume(), so a mute is sent to the player and stored in the preferences like any
// other volume. 0.6 is remembered and becomes 0; the next call brings 0.6 back, or 1.0 if nothing
// above zero is remembered.
void PlayerEmbedLifecycle::toggleMute() {
  if (!playback_.player) return;
  if (playback_.volume > 0) {
    playback_.volumeBeforeMute = playback_.volume;
    setVolume(0);
  } else {
    setVolume(playback_.volumeBeforeMute > 0 ? playback_.volumeBeforeMute : 1.0);
  }
}

// The clamped rate, not the one asked for, is shown, sent and stored.
void PlayerEmbedLifecycle::setSpeed(double rate) {
  if (!playback_.player) return;
  playback_.speed = PlayerSpeedService::clamp(rate);
  widgets_->refreshControls();
  lifecycleGuarded(playback_.player->setRate(playback_.speed));
  savePrefs();
}

void PlayerEmbedLifecycle::savePrefs() {
  // The panel keeps no tracks or subtitle style of its own: those stored stay as they were.
  PlayerPrefsService* service = &deps_.playback->prefs();
  // Everything the coroutine needs is copied, so the save can finish after the body has gone
  // without a guard.
  const QString url = media_.download.url;
  const double speed = playback_.speed, volume = playback_.volume;
  core::runDetached(
      [](PlayerPrefsService* service, QString url, double speed, double volume) -> QCoro::Task<void> {
        // Reads the stored entry first and changes two fields of it; saving a new one would reset
        // the rest.
        PlayerPrefs prefs = (co_await service->getPrefs(url)).value_or(PlayerPrefs{});
        prefs.speed = speed;
        prefs.volume = volume;
        co_await service->savePrefs(url, prefs);
      }(service, url, speed, volume),
      QStringLiteral("[Player]"));
}

// The error card's way back. It keeps the wish to play and the position; a position of 0 is passed
// as none, so the launcher looks up the stored progress instead.
void PlayerEmbedLifecycle::retry() {
  if (startup_.inFlight || startup_.disposed || !panel_.visible) return;
  // Clearing the error and the settled flag turns the card into the skeleton at once, before the
  // launcher does anything.
  startup_.error.reset();
  startup_.settled = false;
  redraw();
  core::runDetached(
      launcher_->start(startup_.playWhenVisible || playback_.isPlaying,
                       playback_.positionMs > 0 ? std::optional<qint64>(playback_.positionMs) : std::nullopt),
      QStringLiteral("[Player]"));
}

// ---------------------------------------------------------------------------------------------
// Hand-offs

QCoro::Task<void> PlayerEmbedLifecycle::moveToResponsivePiP() {
  // Turned down without ownership, as the player would not be this panel's to give, and while a
  // mini player already exists, as setting another would replace it.
  if (!media_.isVideo || !playback_.player || !playback_.videoController || !ownsPlayback() ||
      deps_.playback->miniVideoPlayer().value()) {
    co_return;
  }
  // These copies keep the player and its output alive between the panel letting go and the mini
  // player taking over.
  std::shared_ptr<MediaPlayer> player = playback_.player;
  std::shared_ptr<VideoOutput> output = playback_.videoController;
  const qint64 position = playback_.livePosition(player), duration = playback_.liveDuration(player);
  const bool playing = playback_.livePlaying(player);
  if (duration >= 1 && deps_.watchProgress) deps_.watchProgress->savePosition(media_.download.id, position, duration);
  watch_->stop();
  PlayerManager* manager = &lifecycleManager(deps_);
  // Moves the registration, not the player: the service calls back to register the same player for
  // its new user and to remove this panel's entry.
  PlayerOverlayLifecycleService::transferVideoToPip(
      media_.ownerId, [manager, player](const QString& id) { manager->registerPlayer(id, player); },
      media_.playerManagerId,
      [manager, player](const QString& id, bool dispose) { manager->unregisterPlayer(id, dispose, player.get()); });
  // Cleared before the claim below. handleSessionChange() suspends a body that loses ownership
  // while it has a player, which would dispose of the player being handed over.
  playback_.player.reset();
  // The view goes with the output to the mini player.
  widgets_->detachVideo();
  playback_.videoController.reset();
  startup_.suspended = true;
  startup_.settled = false;
  // The values read before the hand-off are kept, so a later start in the panel continues from
  // this place.
  playback_.isPlaying = playing;
  playback_.positionMs = position;
  playback_.durationMs = duration;
  redraw();
  session_->claim(PlaybackSurfaceKind::miniPlayer, media_.ownerId);
  MiniVideoPlayerState mini;
  mini.player = player;
  mini.controller = output;
  mini.title = media_.download.filename;
  mini.download = media_.download;
  mini.downloadId = media_.ownerId;
  mini.positionMs = position;
  deps_.playback->miniVideoPlayer().set(mini);
}

QCoro::Task<void> PlayerEmbedLifecycle::expandFullscreen() {
  // A video needs its output for the full screen; audio has none and goes without.
  if (!playback_.player || (media_.isVideo && !playback_.videoController)) co_return;
  if (media_.isVideo ? !deps_.surfaces.videoPlayerScreen : !deps_.surfaces.audioPlayerScreen) co_return;
  std::shared_ptr<MediaPlayer> player = playback_.player;
  std::shared_ptr<VideoOutput> output = playback_.videoController;
  const qint64 position = playback_.livePosition(player), duration = playback_.liveDuration(player);
  const bool playing = playback_.livePlaying(player);
  if (duration >= 1 && deps_.watchProgress) deps_.watchProgress->savePosition(media_.download.id, position, duration);
  watch_->stop();
  // Removed from the registry without being disposed, because the full screen goes on using this
  // very player.
  lifecycleManager(deps_).unregisterPlayer(media_.playerManagerId, false, player.get());
  playback_.player.reset();
  widgets_->detachVideo();
  playback_.videoController.reset();
  startup_.suspended = true;
  // Claimed after the player was cleared, so the loss of ownership does not suspend and dispose of
  // it.
  session_->claim(PlaybackSurfaceKind::expanded, media_.ownerId);
  startup_.settled = false;
  playback_.isPlaying = false;
  redraw();
  // The screen may stay open for long while the panel moves on; guard, download and player are
  // held here, independent of the body.
  QPointer<PlayerEmbedBody> guard(&body_);
  const downloads::DownloadEntity download = media_.download;
  std::optional<PlayerHandoffResult> result;
  if (media_.isVideo) {
    result = co_await deps_.surfaces.videoPlayerScreen(download, player, output, position, playing);
  } else {
    result = co_await deps_.surfaces.audioPlayerScreen(download, player, position, playing);
  }
  // The former player and output are let go before a new player is started in the panel.
  player.reset();
  output.reset();
  if (!guard || startup_.disposed) co_return;
  // No result from the screen: take the session back and start paused at the place held before the
  // hand-off.
  if (!result) {
    claimPanelForControlledInitialization();
    co_await launcher_->start(false, position);
    co_return;
  }
  // The panel may take over again: a result of playing at 90000 ms claims the session and starts
  // playing from 1:30.
  if (result->mayResume) {
    claimPanelForControlledInitialization();
    co_await launcher_->start(result->wasPlaying, result->positionMs);
    co_return;
  }
  // Otherwise no claim is made. The place is kept, and the session handling starts the player
  // again once the right panel owns playback.
  startup_.suspended = true;
  startup_.settled = true;
  playback_.isPlaying = result->wasPlaying;
  playback_.positionMs = result->positionMs;
  redraw();
}

// ---------------------------------------------------------------------------------------------

PlayerEmbedBody::PlayerEmbedBody(const navigation::RightPanelState& state, PlayerEmbedDependencies dependencies,
                                 bool panelVisible, QWidget* parent)
    : RightPanelItemBody(parent), deps_(std::move(dependencies)) {
  PlayerEmbedPanelInputs panel;
  panel.visible = panelVisible;
  setObjectName(QStringLiteral("panel_player_embed_body"));
  setAttribute(Qt::WA_NoSystemBackground);
  if (state.download) media_.download = *state.download->record;
  panel.autoPlay = state.autoPlay;
  panel.playRequestCount = state.playRequest;
  media_.filePath = QDir(media_.download.savePath).filePath(media_.download.filename);
  // The tests run in order, so at most one of the three flags is set; a name matching none of them
  // shows the unsupported view.
  media_.isVideo = core::FileUtils::isVideoFile(media_.download.filename);
  media_.isAudio = !media_.isVideo && core::FileUtils::isAudioFile(media_.download.filename);
  media_.isImage = !media_.isVideo && !media_.isAudio && core::FileUtils::isImageFile(media_.download.filename);
  media_.ownerId = QString::number(media_.download.id);
  // Download 42 is registered as "panel_video_42" or "panel_audio_42", which keeps its entry apart
  // from that of other surfaces using the bare id.
  media_.playerManagerId =
      (media_.isVideo ? QStringLiteral("panel_video_") : QStringLiteral("panel_audio_")) + media_.ownerId;
  // Built after media_ is filled, since it keeps a reference to it, and before the view, which
  // reads its playback record.
  lifecycle_ = std::make_unique<PlayerEmbedLifecycle>(*this, deps_, media_, panel);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 16, 16, 16);
  auto* stack = new QStackedLayout;
  outer->addLayout(stack);
  widgets_ = std::make_unique<PlayerEmbedView>(this, media_, lifecycle_->playback(), deps_, stack);
  lifecycle_->attach(*widgets_);
  // The first redraw waits for attach(), which may already have marked the body suspended.
  redraw();
}

// Runs while lifecycle, view and child widgets still exist; left to the member destructors, the
// teardown would reach objects that are already gone.
PlayerEmbedBody::~PlayerEmbedBody() { lifecycle_->shutDown(); }

// Null before start-up, while suspended and after a hand-off, so callers have to test it.
const std::shared_ptr<MediaPlayer>& PlayerEmbedBody::player() const { return lifecycle_->playback().player; }
const std::shared_ptr<VideoOutput>& PlayerEmbedBody::videoOutput() const {
  return lifecycle_->playback().videoController;
}
qint64 PlayerEmbedBody::positionMs() const { return lifecycle_->playback().positionMs; }
qint64 PlayerEmbedBody::durationMs() const { return lifecycle_->playback().durationMs; }
bool PlayerEmbedBody::isPlaying() const { return lifecycle_->playback().isPlaying; }
double PlayerEmbedBody::volume() const { return lifecycle_->playback().volume; }
bool PlayerEmbedBody::suspended() const { return lifecycle_->startup().suspended; }
bool PlayerEmbedBody::startupSettled() const { return lifecycle_->startup().settled; }

// The conditions of expandFullscreen() plus ownership of the session, so the button is offered
// only when a press would do something.
bool PlayerEmbedBody::canExpand() const {
  const PlayerEmbedPlayback& playback = lifecycle_->playback();
  if (!playback.player || !lifecycle_->ownsPlayback()) return false;
  if (media_.isVideo) return bool(deps_.surfaces.videoPlayerScreen) && playback.videoController != nullptr;
  return media_.isAudio && bool(deps_.surfaces.audioPlayerScreen);
}

// ownsPlayback() stands before the mini player test because it implies that deps_.playback is set.
bool PlayerEmbedBody::canMinimize() const {
  const PlayerEmbedPlayback& playback = lifecycle_->playback();
  return media_.isVideo && deps_.surfaces.miniPlayerAvailable && playback.player && playback.videoController &&
         lifecycle_->ownsPlayback() && !deps_.playback->miniVideoPlayer().value();
}

// Cuts off to whole seconds and treats negative input as zero. 65999 gives "01:05"; 3725000 is
// 3725 seconds, so 1 hour, 62 minutes in total and 5 seconds, shown as "01:02:05".
QString formatPlaybackDuration(qint64 ms) {
  const qint64 totalSeconds = std::max<qint64>(0, ms) / 1000;
  const qint64 hours = totalSeconds / 3600;
  const qint64 minutes = totalSeconds / 60;
  const qint64 seconds = totalSeconds - minutes * 60;
  const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  if (hours < 1) return two(minutes) + QLatin1Char(':') + two(seconds);
  return two(hours) + QLatin1Char(':') + two(minutes - hours * 60) + QLatin1Char(':') + two(seconds);
}

// ---------------------------------------------------------------------------------------------
// Inputs and visibility

void PlayerEmbedBody::setPanelState(const navigation::RightPanelState& state) {
  // A state for another download must not overwrite this body's record.
  if (state.download && state.download->id == media_.download.id) {
    media_.download = *state.download->record;
    widgets_->setDownload(media_.download);
  }
  lifecycle_->setPanelRequest(state.autoPlay, state.playRequest);
  redraw();
}

void PlayerEmbedBody::setPanelVisible(bool visible) {
  if (!lifecycle_->setPanelVisible(visible)) return;
  redraw();
}

void PlayerEmbedBody::setAvailableHeight(double height) { widgets_->setAvailableHeight(height); }

void PlayerEmbedBody::resizeEvent(QResizeEvent* event) {
  RightPanelItemBody::resizeEvent(event);
  widgets_->fitSkeleton();
  setAvailableHeight(height());
}

// The player's own flag, or the stored one when there is no player or it fails to answer, as a
// disposed one does. The two getters below work the same way.
bool PlayerEmbedPlayback::livePlaying(const std::shared_ptr<MediaPlayer>& player) const {
  const core::Result<bool> value = player ? player->playing() : core::Result<bool>::success(isPlaying);
  return value.isSuccess() ? value.dataOrThrow() : isPlaying;
}

qint64 PlayerEmbedPlayback::livePosition(const std::shared_ptr<MediaPlayer>& player) const {
  const core::Result<qint64> value = player ? player->positionMs() : core::Result<qint64>::success(positionMs);
  return value.isSuccess() ? value.dataOrThrow() : positionMs;
}

qint64 PlayerEmbedPlayback::liveDuration(const std::shared_ptr<MediaPlayer>& player) const {
  const core::Result<qint64> value = player ? player->durationMs() : core::Result<qint64>::success(durationMs);
  return value.isSuccess() ? value.dataOrThrow() : durationMs;
}

// ---------------------------------------------------------------------------------------------
// Controls

void PlayerEmbedBody::togglePlayPause() { lifecycle_->togglePlayPause(); }
void PlayerEmbedBody::seek(qint64 positionMs) { lifecycle_->seek(positionMs); }
void PlayerEmbedBody::setVolume(double volume) { lifecycle_->setVolume(volume); }
void PlayerEmbedBody::toggleMute() { lifecycle_->toggleMute(); }
void PlayerEmbedBody::setSpeed(double rate) { lifecycle_->setSpeed(rate); }
void PlayerEmbedBody::retryPlayerInitialization() { lifecycle_->retry(); }

// Returns whether the key was used. Repeats are turned down here, so holding Space does not
// flicker between play and pause.
bool PlayerEmbedBody::onKeyEvent(QKeyEvent* event) {
  if (event->type() != QEvent::KeyPress || event->isAutoRepeat()) return false;
  const PlayerEmbedPlayback& playback = lifecycle_->playback();
  switch (event->key()) {
    case Qt::Key_Space: togglePlayPause(); return true;
    // Ten seconds back, stopping at the start: from 4000 ms the result is 0.
    case Qt::Key_Left: seek(std::max<qint64>(0, playback.positionMs - 10'000)); return true;
    case Qt::Key_Right: seek(std::min<qint64>(playback.durationMs, playback.positionMs + 10'000)); return true;
    // Steps of 0.05, held within 0..1, so 0.98 goes to 1.0.
    case Qt::Key_Up: setVolume(std::clamp(playback.volume + 0.05, 0.0, 1.0)); return true;
    case Qt::Key_Down: setVolume(std::clamp(playback.volume - 0.05, 0.0, 1.0)); return true;
    case Qt::Key_M: toggleMute(); return true;
    default: return false;
  }
}

bool PlayerEmbedBody::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widgets_->playerArea()) {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (event->type() == QEvent::ShortcutOverride) {
          // The player area takes its keys before window shortcuts do.
          const int k = key->key();
          if (k == Qt::Key_Space || k == Qt::Key_Left || k == Qt::Key_Right || k == Qt::Key_Up || k == Qt::Key_Down ||
              k == Qt::Key_M) {
            // With a modifier the key stays available to window shortcuts. Accepting the override
            // makes Qt deliver it as a normal key press.
            if (key->modifiers() == Qt::NoModifier) event->accept();
          }
          return false;
        }
        // The keypad modifier is let through because macOS sets it on arrow keys.
        if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier) return false;
        if (onKeyEvent(key)) return true;
        // Repeats of a key the area handles are swallowed here too: a held key acts once.
        const int k = key->key();
        return key->isAutoRepeat() && (k == Qt::Key_Space || k == Qt::Key_Left || k == Qt::Key_Right ||
                                       k == Qt::Key_Up || k == Qt::Key_Down || k == Qt::Key_M);
      }
      // A click gives the area the focus its keys depend on; the event itself continues on its
      // way.
      case QEvent::MouseButtonPress: widgets_->playerArea()->setFocus(Qt::MouseFocusReason); break;
      case QEvent::FocusIn:
      case QEvent::FocusOut: widgets_->setFocusRing(event->type() == QEvent::FocusIn); break;
      default: break;
    }
  }
  return RightPanelItemBody::eventFilter(watched, event);
}

void PlayerEmbedBody::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange ||
      event->type() == QEvent::LanguageChange) {
    // Cards take their colours and texts when made; make the current one again.
    widgets_->dropCard();
    redraw();
  }
  RightPanelItemBody::changeEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Hand-offs

QCoro::Task<void> PlayerEmbedBody::moveToResponsivePiP() { return lifecycle_->moveToResponsivePiP(); }

QCoro::Task<void> PlayerEmbedBody::expandFullscreen() { return lifecycle_->expandFullscreen(); }

// ---------------------------------------------------------------------------------------------
// What the body shows

PlayerControls* PlayerEmbedBody::controls() const { return widgets_->controls(); }
RightPanelTabs* PlayerEmbedBody::tabs() const { return widgets_->tabs(); }
QWidget* PlayerEmbedBody::playerArea() const { return widgets_->playerArea(); }
QWidget* PlayerEmbedBody::currentCard() const { return widgets_->card(); }

// The one place that decides what is shown. It reads the current records and can be called at any
// time after construction; calls for an unchanged view emit nothing.
void PlayerEmbedBody::redraw() {
  const PlayerEmbedStartup& startup = lifecycle_->startup();
  if (startup.disposed) return;
  View next;
  // The order sets the priority: the file's kind first, then a start-up error, which stays visible
  // even when another surface is playing, then the notice for that surface, then the skeleton
  // until a player is ready.
  if (media_.isImage) next = View::image;
  else if (!media_.isVideo && !media_.isAudio) next = View::unsupported;
  else if (startup.error)
    next = View::startupError;
  else if (lifecycle_->playingElsewhere())
    next = View::elsewhere;
  else if (!startup.settled || !lifecycle_->playback().player)
    next = View::skeleton;
  else next = View::player;

  // Only queues a restart, so the view chosen above still fits the state when it is shown.
  lifecycle_->restartIfSuspended();

  widgets_->show(next);
  // view_ is updated before the signal, so a redraw caused by a listener does not announce the
  // same view again.
  if (next != view_) {
    view_ = next;
    Q_EMIT viewChanged(next);
  }
}

// ---------------------------------------------------------------------------------------------

navigation::RightPanelItemBody* createPlayerEmbedBody(const navigation::RightPanelState& state, QWidget* parent,
                                                      const PlayerEmbedDependencies& dependencies) {
  // Returns null when the panel should show no player: the download is not completed, its path
  // does not resolve inside the save folder, or no regular file is there.
  if (!state.download || state.download->record->status != downloads::DownloadStatus::completed) return nullptr;
  const std::optional<QString> path = downloadMediaPath(*state.download->record);
  if (!path || !QFileInfo(*path).isFile()) return nullptr;
  // A parent that is not a RightPanel makes the cast null, and the body then starts as hidden and
  // does not claim the session.
  auto* panel = qobject_cast<navigation::RightPanel*>(parent);
  return new PlayerEmbedBody(state, dependencies, panel && panel->panelVisible(), parent);
}

// Returns false, leaving the panel as it was, for a download that cannot be played; otherwise the
// detail is shown with a request to play.
bool playDownloadInRightPanel(navigation::RightPanelNotifier& panel, const downloads::DownloadEntity& download) {
  if (!isPlayableQueueItem(download)) return false;
  panel.showDetail(download, true);
  return true;
}

}  // namespace app::player
