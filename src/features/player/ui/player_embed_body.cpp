#include "features/player/ui/player_embed_body.h"

#include "core/errors/exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/player/media_player.h"
#include "features/player/playback_services.h"
#include "features/player/player_manager.h"
#include "features/player/ui/player_controls.h"
#include "features/player/ui/player_embed_view.h"
#include "features/player/ui/right_panel_tabs.h"
#include "features/player/video_output.h"
#include "features/player/watch_progress_service.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace app::player {

using namespace std::chrono_literals;

namespace {

PlayerManager& embedManager(const PlayerEmbedDependencies& deps) { return deps.playback->manager(); }

core::Result<void> embedDisposedFailure() {
  return core::Result<void>::failure(core::PlainException(QString::fromLatin1(kPlayerDisposedMessage)));
}

// A player command nobody waits for; a failure is logged.
void embedGuarded(QCoro::Task<core::Result<void>> command) {
  core::runDetached(
      [](QCoro::Task<core::Result<void>> task) -> QCoro::Task<void> {
        const core::Result<void> result = co_await PlayerSafety::safeCall(std::move(task));
        if (result.isFailure())
          core::appLogger.warning(QStringLiteral("[Player] A player command failed"), result.exceptionOrNull());
      }(std::move(command)),
      QStringLiteral("[Player]"));
}

}  // namespace

PlayerEmbedBody::PlayerEmbedBody(const navigation::RightPanelState& state, PlayerEmbedDependencies dependencies,
                                 bool panelVisible, QWidget* parent)
    : RightPanelItemBody(parent), deps_(std::move(dependencies)) {
  panel_.visible = panelVisible;
  setObjectName(QStringLiteral("panel_player_embed_body"));
  setAttribute(Qt::WA_NoSystemBackground);
  if (state.download) media_.download = *state.download->record;
  panel_.autoPlay = state.autoPlay;
  panel_.playRequestCount = state.playRequest;
  session_ = deps_.playback ? &deps_.playback->session() : nullptr;
  watchProgress_ = deps_.watchProgress;
  media_.filePath = QDir(media_.download.savePath).filePath(media_.download.filename);
  media_.isVideo = core::FileUtils::isVideoFile(media_.download.filename);
  media_.isAudio = !media_.isVideo && core::FileUtils::isAudioFile(media_.download.filename);
  media_.isImage = !media_.isVideo && !media_.isAudio && core::FileUtils::isImageFile(media_.download.filename);
  media_.ownerId = QString::number(media_.download.id);
  media_.playerManagerId =
      (media_.isVideo ? QStringLiteral("panel_video_") : QStringLiteral("panel_audio_")) + media_.ownerId;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 16, 16, 16);
  auto* stack = new QStackedLayout;
  outer->addLayout(stack);
  widgets_ = std::make_unique<PlayerEmbedView>(this, media_, playback_, deps_, stack);

  progressTimer_ = new QTimer(this);
  progressTimer_->setInterval(kProgressSaveMs);
  connect(progressTimer_, &QTimer::timeout, this, [this] {
    if (disposed_ || !playback_.isPlaying || playback_.durationMs < 1 || !watchProgress_) return;
    watchProgress_->savePosition(media_.download.id, playback_.positionMs, playback_.durationMs);
  });

  if ((media_.isVideo || media_.isAudio) && session_) {
    sessionConnection_ = connect(session_, &PlaybackSurfaceSessionNotifier::changed, this,
                                 [this](const PlaybackSurfaceSession& previous, const PlaybackSurfaceSession& next) {
                                   handlePlaybackSurfaceSessionChange(previous, next);
                                 });
    const PlaybackSurfaceKind kind = session_->state().kind;
    if (panel_.visible && (kind == PlaybackSurfaceKind::none || kind == PlaybackSurfaceKind::rightPanel)) {
      scheduleInitialPanelClaim();
    } else {
      startup_.suspended = true;
      startup_.settled = true;
    }
  }
  redraw();
}

PlayerEmbedBody::~PlayerEmbedBody() {
  disposed_ = true;
  cancelSubscriptions();
  progressTimer_->stop();
  QObject::disconnect(sessionConnection_);
  saveLivePosition();
  std::shared_ptr<MediaPlayer> former = std::exchange(playback_.player, nullptr);
  playback_.videoController.reset();
  // The views drawing the old output go before the player does.
  widgets_->deleteVideoFrame();
  if (former && deps_.playback) embedManager(deps_).unregisterPlayer(media_.playerManagerId, true, former.get());
  // After the frame: a newer body of this download may have claimed by then, and a release acts
  // only for the current owner.
  QPointer<PlaybackSurfaceSessionNotifier> session(session_);
  const QString owner = media_.ownerId;
  if (session && (media_.isVideo || media_.isAudio)) {
    QTimer::singleShot(0, session, [session, owner] {
      if (session) session->release(PlaybackSurfaceKind::rightPanel, owner);
    });
  }
}

bool PlayerEmbedBody::ownsPlayback() const {
  return session_ && session_->state().owns(PlaybackSurfaceKind::rightPanel, media_.ownerId);
}

QString PlayerEmbedBody::startupErrorText() const { return startup_.error ? startup_.error->toString() : QString(); }

bool PlayerEmbedBody::canExpand() const {
  if (!playback_.player || !ownsPlayback()) return false;
  if (media_.isVideo) return bool(deps_.surfaces.videoPlayerScreen) && playback_.videoController != nullptr;
  return media_.isAudio && bool(deps_.surfaces.audioPlayerScreen);
}

bool PlayerEmbedBody::canMinimize() const {
  return media_.isVideo && deps_.surfaces.miniPlayerAvailable && playback_.player && playback_.videoController &&
         ownsPlayback() && !deps_.playback->miniVideoPlayer().value();
}

QString PlayerEmbedBody::formatDuration(qint64 ms) {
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
  if (state.download && state.download->id == media_.download.id) {
    media_.download = *state.download->record;
    widgets_->setDownload(media_.download);
  }
  const bool newRequest = state.playRequest != panel_.playRequestCount;
  panel_.autoPlay = state.autoPlay;
  panel_.playRequestCount = state.playRequest;
  if (panel_.autoPlay && newRequest) requestPanelPlayback();
  redraw();
}

void PlayerEmbedBody::setPanelVisible(bool visible) {
  if (visible == panel_.visible) return;
  panel_.visible = visible;
  handlePanelVisibilityChange();
  redraw();
}

void PlayerEmbedBody::setAvailableHeight(double height) {
  widgets_->setAvailableHeight(height);
}

void PlayerEmbedBody::resizeEvent(QResizeEvent* event) {
  RightPanelItemBody::resizeEvent(event);
  widgets_->fitSkeleton();
  setAvailableHeight(height());
}

void PlayerEmbedBody::requestPanelPlayback() {
  if (disposed_) return;
  if (!(panel_.visible && startup_.settled && playback_.player)) {
    startup_.playWhenVisible = true;
    return;
  }
  startup_.playWhenVisible = false;
  playback_.isPlaying = true;
  redraw();
  std::shared_ptr<MediaPlayer> player = playback_.player;
  QPointer<PlayerEmbedBody> self(this);
  core::runDetached(
      [](QPointer<PlayerEmbedBody> self, std::shared_ptr<MediaPlayer> player) -> QCoro::Task<void> {
        (void)co_await PlayerSafety::safeCall(player->play());
        if (!self || self->disposed_ || self->playback_.player != player) co_return;
        if (self->panel_.visible) {
          self->syncPlayerSnapshot(player, true);
          co_return;
        }
        co_await pauseAndSync(self, player);
      }(self, player),
      QStringLiteral("[Player]"));
}

QCoro::Task<void> PlayerEmbedBody::pauseAndSync(QPointer<PlayerEmbedBody> self, std::shared_ptr<MediaPlayer> player) {
  (void)co_await PlayerSafety::safeCall(player->pause());
  if (self && !self->disposed_ && self->playback_.player == player) self->syncPlayerSnapshot(player, false);
}

void PlayerEmbedBody::handlePanelVisibilityChange() {
  if (disposed_) return;
  if (!panel_.visible) {
    if (playback_.player && playback_.livePlaying(playback_.player)) {
      playback_.isPlaying = false;
      redraw();
      core::runDetached(pauseAndSync(this, playback_.player), QStringLiteral("[Player]"));
    }
    return;
  }
  if (!playback_.player) {
    if (startup_.inFlight || !(media_.isVideo || media_.isAudio) || !session_) return;
    const PlaybackSurfaceKind kind = session_->state().kind;
    if (kind == PlaybackSurfaceKind::none || kind == PlaybackSurfaceKind::rightPanel) scheduleInitialPanelClaim();
    return;
  }
  if (startup_.playWhenVisible && startup_.settled) requestPanelPlayback();
}

// ---------------------------------------------------------------------------------------------
// Surface ownership

void PlayerEmbedBody::scheduleInitialPanelClaim() {
  QPointer<PlayerEmbedBody> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || self->disposed_ || !self->panel_.visible || !self->session_) return;
    const PlaybackSurfaceKind kind = self->session_->state().kind;
    if (kind != PlaybackSurfaceKind::none && kind != PlaybackSurfaceKind::rightPanel) return;
    self->claimPanelForControlledInitialization();
    core::runDetached(self->initializePlayer(self->panel_.autoPlay), QStringLiteral("[Player]"));
  });
}

void PlayerEmbedBody::claimPanelForControlledInitialization() {
  startup_.controlledClaimInProgress = true;
  session_->claim(PlaybackSurfaceKind::rightPanel, media_.ownerId);
  startup_.controlledClaimInProgress = false;
}

void PlayerEmbedBody::handlePlaybackSurfaceSessionChange(const PlaybackSurfaceSession& previous,
                                                         const PlaybackSurfaceSession& next) {
  if (disposed_) return;
  const bool wasOwner = previous.owns(PlaybackSurfaceKind::rightPanel, media_.ownerId);
  const bool isOwner = next.owns(PlaybackSurfaceKind::rightPanel, media_.ownerId);
  if (wasOwner && !isOwner && playback_.player) suspendPanelPlayer();
  redraw();
  if (!panel_.visible) return;
  if (isOwner && !playback_.player && !startup_.controlledClaimInProgress) {
    startup_.suspended = false;
    core::runDetached(initializePlayer(false, playback_.positionMs), QStringLiteral("[Player]"));
    return;
  }
  if (next.kind == PlaybackSurfaceKind::none && !startup_.reclaimScheduled) {
    startup_.reclaimScheduled = true;
    QPointer<PlayerEmbedBody> self(this);
    QTimer::singleShot(0, this, [self] {
      if (!self) return;
      self->startup_.reclaimScheduled = false;
      // A body the panel has taken away (hidden until it is deleted) leaves the session to the one shown.
      if (self->disposed_ || !self->panel_.visible || self->isHidden() || self->playback_.player || !self->session_ ||
          self->session_->state().kind != PlaybackSurfaceKind::none) {
        return;
      }
      self->session_->claim(PlaybackSurfaceKind::rightPanel, self->media_.ownerId);
    });
  }
}

// The player's own position, not the last one reported: a seek just before closing counts.
void PlayerEmbedBody::saveLivePosition() {
  if (!playback_.player || !watchProgress_) return;
  const qint64 duration = playback_.liveDuration(playback_.player);
  if (duration >= 1)
    watchProgress_->savePosition(media_.download.id, playback_.livePosition(playback_.player), duration);
}

void PlayerEmbedBody::suspendPanelPlayer() {
  progressTimer_->stop();
  cancelSubscriptions();
  // The player goes with the panel's claim, so its place is kept now.
  saveLivePosition();
  std::shared_ptr<MediaPlayer> former = std::exchange(playback_.player, nullptr);
  widgets_->detachVideo();
  playback_.videoController.reset();
  startup_.suspended = true;
  if (former) embedManager(deps_).unregisterPlayer(media_.playerManagerId, true, former.get());
  startup_.settled = true;
  playback_.isPlaying = false;
  redraw();
}

// ---------------------------------------------------------------------------------------------
// Start-up

QCoro::Task<void> PlayerEmbedBody::initializePlayer(bool autoPlay, std::optional<qint64> resumePosition,
                                                    int startupAttempt) {
  if (startup_.inFlight || playback_.player) co_return;
  if (!panel_.visible || !ownsPlayback() || disposed_) co_return;
  startup_.inFlight = true;
  startup_.error.reset();
  startup_.suspended = false;
  QPointer<PlayerEmbedBody> self(this);
  const auto gone = [&self] { return !self || self->disposed_; };

  std::shared_ptr<MediaPlayer> player = MediaEngine::player();
  QElapsedTimer stopwatch;
  stopwatch.start();
  qDebug("Right-panel player startup began for download %lld (attempt %d)", media_.download.id, startupAttempt + 1);
  playback_.player = player;
  embedManager(deps_).registerPlayer(media_.playerManagerId, player);
  const bool hardwareDecode = deps_.playback->hardwareDecode().state();
  const auto failWith = [&](core::ExceptionPtr error) -> QCoro::Task<void> {
    return startupFailed(player, std::move(error), startupAttempt, autoPlay || startup_.playWhenVisible,
                         resumePosition);
  };

  if (media_.isVideo) {
    playback_.videoController = PlayerHardwareDecodeService::createVideoController(player, hardwareDecode);
    connect(playback_.videoController.get(), &VideoOutput::frameRequested, this,
            [this, output = playback_.videoController.get()] {
              if (playback_.videoController.get() == output) widgets_->refreshPendingControls();
            });
    // Its view goes on screen under the skeleton at once.
    redraw();
  }
  co_await PlayerHardwareDecodeService::apply(player, hardwareDecode);
  if (gone()) co_return;

  auto prefs = std::make_shared<std::optional<PlayerPrefs>>();
  PlayerPrefsService* prefsService = &deps_.playback->prefs();
  core::Result<void> step = co_await guardPlayerStartupStep(
      [](PlayerPrefsService* service, QString url, std::shared_ptr<std::optional<PlayerPrefs>> out)
          -> QCoro::Task<core::Result<void>> {
        *out = co_await service->getPrefs(url);
        co_return core::Result<void>::success();
      }(prefsService, media_.download.url, prefs),
      QStringLiteral("preferences"), 3s);
  if (gone()) co_return;
  if (step.isFailure()) co_return co_await failWith(step.exceptionOrNull());
  const PlayerPrefs chosen = prefs->value_or(PlayerPrefs{});
  playback_.volume = std::clamp(std::isfinite(chosen.volume) ? chosen.volume : 1.0, 0.0, 1.0);
  playback_.speed = PlayerSpeedService::clamp(chosen.speed);

  step = co_await guardPlayerStartupStep(player->setVolume(playback_.volume * 100.0), QStringLiteral("volume"), 3s);
  if (gone()) co_return;
  if (step.isFailure()) co_return co_await failWith(step.exceptionOrNull());
  step = co_await guardPlayerStartupStep(player->setRate(playback_.speed), QStringLiteral("rate"), 3s);
  if (gone()) co_return;
  if (step.isFailure()) co_return co_await failWith(step.exceptionOrNull());

  // Opened by its absolute path, and only when it resolves inside its save folder.
  const std::optional<QString> path = downloadMediaPath(media_.download);
  step = co_await guardPlayerStartupStep(
      path ? player->open(*path)
           : [](QString name) -> QCoro::Task<core::Result<void>> {
               co_return core::Result<void>::failure(
                   core::PlainException(QStringLiteral("[Player] The file is outside its save folder: ") + name));
             }(media_.download.filename),
      QStringLiteral("open"), 12s);
  if (gone()) co_return;
  if (step.isFailure()) co_return co_await failWith(step.exceptionOrNull());
  syncPlayerSnapshot(player);

  const std::optional<qint64> resume = resumePosition ? resumePosition : savedResumePosition();
  if (resume) {
    step = co_await guardPlayerStartupStep(seekToResumePosition(player, *resume), QStringLiteral("resume_seek"), 5s);
    if (gone()) co_return;
    if (step.isFailure()) co_return co_await failWith(step.exceptionOrNull());
    syncPlayerSnapshot(player);
  }
  if (playback_.player != player) co_return co_await failWith(embedDisposedFailure().exceptionOrNull());
  wirePlayerLifecycle(player);

  const bool wantsPlay = autoPlay || startup_.playWhenVisible;
  const bool playNow = wantsPlay && panel_.visible;
  startup_.playWhenVisible = wantsPlay && !panel_.visible;
  bool playingToStore = false;
  if (playNow) {
    playback_.isPlaying = true;
    redraw();
    step = co_await guardPlayerStartupStep(player->play(), QStringLiteral("play"), 3s);
    if (gone()) co_return;
    if (step.isFailure()) co_return co_await failWith(step.exceptionOrNull());
    if (!panel_.visible) {
      step = co_await guardPlayerStartupStep(player->pause(), QStringLiteral("visibility_pause"), 3s);
      if (gone()) co_return;
      if (step.isFailure()) co_return co_await failWith(step.exceptionOrNull());
      startup_.playWhenVisible = true;
      playingToStore = playback_.livePlaying(player);
    } else {
      playingToStore = true;
    }
  } else {
    playingToStore = playback_.livePlaying(player);
  }
  playback_.isPlaying = playingToStore;
  setPosition(playback_.livePosition(player));
  playback_.durationMs = playback_.liveDuration(player);
  startup_.settled = true;
  startup_.inFlight = false;
  qDebug("Right-panel player ready for download %lld in %lldms (attempt %d)", media_.download.id,
         qint64(stopwatch.elapsed()), startupAttempt + 1);
  redraw();
}

QCoro::Task<void> PlayerEmbedBody::startupFailed(std::shared_ptr<MediaPlayer> player, core::ExceptionPtr error,
                                                 int startupAttempt, bool wantsPlay,
                                                 std::optional<qint64> resumePosition) {
  progressTimer_->stop();
  cancelSubscriptions();
  embedManager(deps_).unregisterPlayer(media_.playerManagerId, true, player.get());
  if (playback_.player == player) {
    playback_.player.reset();
    widgets_->detachVideo();
    playback_.videoController.reset();
  }
  const bool retry = (dynamic_cast<const PlayerStartupTimeout*>(error.get()) != nullptr ||
                      PlayerSafety::isDisposedPlayerError(error)) &&
                     startupAttempt == 0 && !disposed_ && ownsPlayback();
  const QString text = error ? error->toString() : QStringLiteral("unknown");
  core::appLogger.warning(QStringLiteral("Right-panel player startup failed for download %1 (attempt %2): %3")
                              .arg(media_.download.id)
                              .arg(startupAttempt + 1)
                              .arg(text));
  if (!retry && !disposed_) {
    startup_.settled = true;
    startup_.error = error;
  }
  qDebug("[_PlayerEmbedBody] init failed: %s", qPrintable(text));
  startup_.inFlight = false;
  redraw();
  if (!retry) co_return;
  QPointer<PlayerEmbedBody> self(this);
  co_await QCoro::sleepFor(std::chrono::milliseconds(kRetryDelayMs));
  if (!self || self->disposed_ || !self->panel_.visible || !self->ownsPlayback()) co_return;
  co_await self->initializePlayer(wantsPlay, resumePosition, startupAttempt + 1);
}

std::optional<qint64> PlayerEmbedBody::savedResumePosition() const {
  if (!watchProgress_) return std::nullopt;
  const std::optional<WatchProgress> saved = watchProgress_->getProgress(media_.download.id);
  if (!saved || saved->positionMs <= 500 || saved->fraction() >= 0.9) return std::nullopt;
  return saved->positionMs;
}

QCoro::Task<core::Result<void>> PlayerEmbedBody::seekToResumePosition(std::shared_ptr<MediaPlayer> player,
                                                                      qint64 target) {
  if (target <= 500) co_return core::Result<void>::success();
  QPointer<PlayerEmbedBody> self(this);
  if (std::abs(playback_.livePosition(player) - target) > 800) {
    core::Result<void> sought = co_await player->seek(target);
    if (!self || self->disposed_) co_return sought;
    if (sought.isFailure()) co_return sought;
    setPosition(target);
    co_await QCoro::sleepFor(90ms);
    if (!self || self->disposed_) co_return core::Result<void>::success();
    if (playback_.livePosition(player) + 800 < target) {
      sought = co_await player->seek(target);
      if (!self || self->disposed_ || sought.isFailure()) co_return sought;
      setPosition(target);
    }
    co_return core::Result<void>::success();
  }
  setPosition(target);
  co_return core::Result<void>::success();
}

// ---------------------------------------------------------------------------------------------
// The running player

void PlayerEmbedBody::cancelSubscriptions() {
  for (const QMetaObject::Connection& connection : subscriptions_) QObject::disconnect(connection);
  subscriptions_.clear();
}

void PlayerEmbedBody::wirePlayerLifecycle(const std::shared_ptr<MediaPlayer>& player) {
  progressTimer_->stop();
  cancelSubscriptions();
  lastReportedPosition_ = playback_.positionMs;
  MediaPlayer* raw = player.get();
  subscriptions_ << connect(raw, &MediaPlayer::positionChanged, this, [this](qint64 value) {
    if (disposed_) return;
    if (lastReportedPosition_ && std::abs(value - *lastReportedPosition_) < 100) return;
    lastReportedPosition_ = value;
    setPosition(value);
  });
  subscriptions_ << connect(raw, &MediaPlayer::durationChanged, this, [this](qint64 value) {
    if (disposed_) return;
    playback_.durationMs = value;
    widgets_->refreshControls();
  });
  subscriptions_ << connect(raw, &MediaPlayer::playingChanged, this, [this](bool value) {
    if (disposed_) return;
    playback_.isPlaying = value;
    widgets_->refreshPlayerView();
  });
  subscriptions_ << connect(raw, &MediaPlayer::completedChanged, this, [this, raw](bool done) {
    if (!done) {
      startup_.completionHandled = false;
      return;
    }
    if (startup_.completionHandled || disposed_ || playback_.player.get() != raw) return;
    startup_.completionHandled = true;
    handlePlaybackCompleted();
  });
  // A player disposed underneath ends every stream with the disposed error.
  subscriptions_ << connect(raw, &MediaPlayer::disposed, this, [this] { handleStreamError(); });
  progressTimer_->start();
}

void PlayerEmbedBody::handleStreamError() {
  if (disposed_) return;
  // A player disposed underneath answers no more; the last position it reported is kept.
  saveLivePosition();
  std::shared_ptr<MediaPlayer> former = std::exchange(playback_.player, nullptr);
  cancelSubscriptions();
  widgets_->detachVideo();
  playback_.videoController.reset();
  progressTimer_->stop();
  // The registry may still hold the dead instance; it goes, a newer one stays.
  if (former) embedManager(deps_).unregisterPlayer(media_.playerManagerId, false, former.get());
  startup_.settled = false;
  redraw();
  if (panel_.visible) core::runDetached(initializePlayer(playback_.isPlaying), QStringLiteral("[Player]"));
}

void PlayerEmbedBody::handlePlaybackCompleted() {
  if (startup_.completionInFlight) return;
  startup_.completionInFlight = true;
  if (watchProgress_) watchProgress_->onPlaybackEnd(media_.download.id);
  PlaybackQueueNotifier& queue = deps_.playback->queue();
  const std::optional<int> index = playbackQueueIndexForDownload(queue.state(), media_.download.id);
  if (!index) {
    startup_.completionInFlight = false;
    return;
  }
  if (queue.state().currentIndex != *index) queue.jumpTo(*index);
  const std::optional<downloads::DownloadEntity> next = queue.next();
  if (next && !disposed_) {
    if (next->id != media_.download.id) {
      if (playback_.player) embedGuarded(playback_.player->stop());
      if (deps_.panel) deps_.panel->showDetail(*next, true);
      return;
    }
    std::shared_ptr<MediaPlayer> player = playback_.player;
    if (player) {
      core::runDetached(
          [](std::shared_ptr<MediaPlayer> player) -> QCoro::Task<void> {
            (void)co_await PlayerSafety::safeCall(
                [](std::shared_ptr<MediaPlayer> p) -> QCoro::Task<core::Result<void>> {
                  core::Result<void> sought = co_await p->seek(0);
                  if (sought.isFailure()) co_return sought;
                  co_return co_await p->play();
                }(player));
          }(player),
          QStringLiteral("[Player]"));
    }
  }
  startup_.completionInFlight = false;
}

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

void PlayerEmbedBody::syncPlayerSnapshot(const std::shared_ptr<MediaPlayer>& player,
                                         std::optional<bool> playingOverride) {
  if (disposed_) return;
  playback_.isPlaying = playingOverride.value_or(playback_.livePlaying(player));
  setPosition(playback_.livePosition(player));
  playback_.durationMs = playback_.liveDuration(player);
  redraw();
}

void PlayerEmbedBody::setPosition(qint64 positionMs) {
  if (positionMs == playback_.positionMs || disposed_) {
    playback_.positionMs = positionMs;
    return;
  }
  playback_.positionMs = positionMs;
  Q_EMIT positionTicked(positionMs);
}

// ---------------------------------------------------------------------------------------------
// Controls

void PlayerEmbedBody::togglePlayPause() {
  if (!playback_.player) return;
  // While an earlier toggle is still on its way the player's own flag lags behind the press;
  // the flag shown then is the one the user sees and toggles.
  const bool wasPlaying = startup_.togglesInFlight > 0 ? playback_.isPlaying : playback_.livePlaying(playback_.player);
  playback_.isPlaying = !wasPlaying;
  widgets_->refreshPlayerView();
  std::shared_ptr<MediaPlayer> player = playback_.player;
  QPointer<PlayerEmbedBody> self(this);
  ++startup_.togglesInFlight;
  core::runDetached(
      [](QPointer<PlayerEmbedBody> self, std::shared_ptr<MediaPlayer> player, bool wasPlaying) -> QCoro::Task<void> {
        (void)co_await PlayerSafety::safeCall(wasPlaying ? player->pause() : player->play());
        if (!self) co_return;
        --self->startup_.togglesInFlight;
        if (!self->disposed_ && self->startup_.togglesInFlight == 0) self->syncPlayerSnapshot(player, !wasPlaying);
      }(self, player, wasPlaying),
      QStringLiteral("[Player]"));
}

void PlayerEmbedBody::seek(qint64 positionMs) {
  if (disposed_) return;
  setPosition(positionMs);
  if (playback_.player) embedGuarded(playback_.player->seek(positionMs));
}

void PlayerEmbedBody::setVolume(double volume) {
  if (!playback_.player) return;
  playback_.volume = std::clamp(std::isfinite(volume) ? volume : 1.0, 0.0, 1.0);
  widgets_->refreshControls();
  embedGuarded(playback_.player->setVolume(playback_.volume * 100.0));
  savePrefs();
}

void PlayerEmbedBody::toggleMute() {
  if (!playback_.player) return;
  if (playback_.volume > 0) {
    playback_.volumeBeforeMute = playback_.volume;
    setVolume(0);
  } else {
    setVolume(playback_.volumeBeforeMute > 0 ? playback_.volumeBeforeMute : 1.0);
  }
}

void PlayerEmbedBody::setSpeed(double rate) {
  if (!playback_.player) return;
  playback_.speed = PlayerSpeedService::clamp(rate);
  widgets_->refreshControls();
  embedGuarded(playback_.player->setRate(playback_.speed));
  savePrefs();
}

void PlayerEmbedBody::savePrefs() {
  // The panel keeps no tracks or subtitle style of its own: those stored stay as they were.
  PlayerPrefsService* service = &deps_.playback->prefs();
  const QString url = media_.download.url;
  const double speed = playback_.speed, volume = playback_.volume;
  core::runDetached(
      [](PlayerPrefsService* service, QString url, double speed, double volume) -> QCoro::Task<void> {
        PlayerPrefs prefs = (co_await service->getPrefs(url)).value_or(PlayerPrefs{});
        prefs.speed = speed;
        prefs.volume = volume;
        co_await service->savePrefs(url, prefs);
      }(service, url, speed, volume),
      QStringLiteral("[Player]"));
}

void PlayerEmbedBody::retryPlayerInitialization() {
  if (startup_.inFlight || disposed_ || !panel_.visible) return;
  startup_.error.reset();
  startup_.settled = false;
  redraw();
  core::runDetached(
      initializePlayer(startup_.playWhenVisible || playback_.isPlaying,
                       playback_.positionMs > 0 ? std::optional<qint64>(playback_.positionMs) : std::nullopt),
      QStringLiteral("[Player]"));
}

bool PlayerEmbedBody::onKeyEvent(QKeyEvent* event) {
  if (event->type() != QEvent::KeyPress || event->isAutoRepeat()) return false;
  switch (event->key()) {
    case Qt::Key_Space: togglePlayPause(); return true;
    case Qt::Key_Left: seek(std::max<qint64>(0, playback_.positionMs - 10'000)); return true;
    case Qt::Key_Right: seek(std::min<qint64>(playback_.durationMs, playback_.positionMs + 10'000)); return true;
    case Qt::Key_Up: setVolume(std::clamp(playback_.volume + 0.05, 0.0, 1.0)); return true;
    case Qt::Key_Down: setVolume(std::clamp(playback_.volume - 0.05, 0.0, 1.0)); return true;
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
            if (key->modifiers() == Qt::NoModifier) event->accept();
          }
          return false;
        }
        if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier) return false;
        if (onKeyEvent(key)) return true;
        // Repeats of a key the area handles are swallowed here too: a held key acts once.
        const int k = key->key();
        return key->isAutoRepeat() && (k == Qt::Key_Space || k == Qt::Key_Left || k == Qt::Key_Right ||
                                       k == Qt::Key_Up || k == Qt::Key_Down || k == Qt::Key_M);
      }
      case QEvent::MouseButtonPress: widgets_->playerArea()->setFocus(Qt::MouseFocusReason); break;
      case QEvent::FocusIn:
      case QEvent::FocusOut:
        widgets_->setFocusRing(event->type() == QEvent::FocusIn);
        break;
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

QCoro::Task<void> PlayerEmbedBody::moveToResponsivePiP() {
  if (!media_.isVideo || !playback_.player || !playback_.videoController || !ownsPlayback() ||
      deps_.playback->miniVideoPlayer().value()) {
    co_return;
  }
  std::shared_ptr<MediaPlayer> player = playback_.player;
  std::shared_ptr<VideoOutput> output = playback_.videoController;
  const qint64 position = playback_.livePosition(player), duration = playback_.liveDuration(player);
  const bool playing = playback_.livePlaying(player);
  if (duration >= 1 && watchProgress_) watchProgress_->savePosition(media_.download.id, position, duration);
  progressTimer_->stop();
  cancelSubscriptions();
  PlayerManager* manager = &embedManager(deps_);
  PlayerOverlayLifecycleService::transferVideoToPip(
      media_.ownerId, [manager, player](const QString& id) { manager->registerPlayer(id, player); },
      media_.playerManagerId,
      [manager, player](const QString& id, bool dispose) { manager->unregisterPlayer(id, dispose, player.get()); });
  playback_.player.reset();
  // The view goes with the output to the mini player.
  widgets_->detachVideo();
  playback_.videoController.reset();
  startup_.suspended = true;
  startup_.settled = false;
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

QCoro::Task<void> PlayerEmbedBody::expandFullscreen() {
  if (!playback_.player || (media_.isVideo && !playback_.videoController)) co_return;
  if (media_.isVideo ? !deps_.surfaces.videoPlayerScreen : !deps_.surfaces.audioPlayerScreen) co_return;
  std::shared_ptr<MediaPlayer> player = playback_.player;
  std::shared_ptr<VideoOutput> output = playback_.videoController;
  const qint64 position = playback_.livePosition(player), duration = playback_.liveDuration(player);
  const bool playing = playback_.livePlaying(player);
  if (duration >= 1 && watchProgress_) watchProgress_->savePosition(media_.download.id, position, duration);
  progressTimer_->stop();
  cancelSubscriptions();
  embedManager(deps_).unregisterPlayer(media_.playerManagerId, false, player.get());
  playback_.player.reset();
  widgets_->detachVideo();
  playback_.videoController.reset();
  startup_.suspended = true;
  session_->claim(PlaybackSurfaceKind::expanded, media_.ownerId);
  startup_.settled = false;
  playback_.isPlaying = false;
  redraw();
  QPointer<PlayerEmbedBody> self(this);
  const downloads::DownloadEntity download = media_.download;
  std::optional<PlayerHandoffResult> result;
  if (media_.isVideo) {
    result = co_await deps_.surfaces.videoPlayerScreen(download, player, output, position, playing);
  } else {
    result = co_await deps_.surfaces.audioPlayerScreen(download, player, position, playing);
  }
  player.reset();
  output.reset();
  if (!self || self->disposed_) co_return;
  if (!result) {
    self->claimPanelForControlledInitialization();
    co_await self->initializePlayer(false, position);
    co_return;
  }
  if (result->mayResume) {
    self->claimPanelForControlledInitialization();
    co_await self->initializePlayer(result->wasPlaying, result->positionMs);
    co_return;
  }
  self->startup_.suspended = true;
  self->startup_.settled = true;
  self->playback_.isPlaying = result->wasPlaying;
  self->playback_.positionMs = result->positionMs;
  self->redraw();
}

// ---------------------------------------------------------------------------------------------
// What the body shows

PlayerControls* PlayerEmbedBody::controls() const { return widgets_->controls(); }
RightPanelTabs* PlayerEmbedBody::tabs() const { return widgets_->tabs(); }
QWidget* PlayerEmbedBody::playerArea() const { return widgets_->playerArea(); }
QWidget* PlayerEmbedBody::currentCard() const { return widgets_->card(); }

void PlayerEmbedBody::redraw() {
  if (disposed_) return;
  View next;
  if (media_.isImage) next = View::image;
  else if (!media_.isVideo && !media_.isAudio) next = View::unsupported;
  else if (startup_.error) next = View::startupError;
  else if (!ownsPlayback() && session_ && session_->state().kind != PlaybackSurfaceKind::none) next = View::elsewhere;
  else if (!startup_.settled || !playback_.player) next = View::skeleton;
  else next = View::player;

  // Restart a suspended panel that owns playback again, after the frame.
  if (startup_.suspended && !playback_.player && ownsPlayback() && panel_.visible && !startup_.restartScheduled &&
      !startup_.inFlight && (media_.isVideo || media_.isAudio)) {
    startup_.restartScheduled = true;
    QPointer<PlayerEmbedBody> self(this);
    QTimer::singleShot(0, this, [self] {
      if (!self) return;
      self->startup_.restartScheduled = false;
      if (self->disposed_ || !self->startup_.suspended) return;
      core::runDetached(self->initializePlayer(false, self->playback_.positionMs), QStringLiteral("[Player]"));
    });
  }

  widgets_->show(next);
  if (next != view_) {
    view_ = next;
    Q_EMIT viewChanged(next);
  }
}

// ---------------------------------------------------------------------------------------------

navigation::RightPanelItemBody* createPlayerEmbedBody(const navigation::RightPanelState& state, QWidget* parent,
                                                      const PlayerEmbedDependencies& dependencies) {
  if (!state.download || state.download->record->status != downloads::DownloadStatus::completed) return nullptr;
  const std::optional<QString> path = downloadMediaPath(*state.download->record);
  if (!path || !QFileInfo(*path).isFile()) return nullptr;
  auto* panel = qobject_cast<navigation::RightPanel*>(parent);
  return new PlayerEmbedBody(state, dependencies, panel && panel->panelVisible(), parent);
}

bool playDownloadInRightPanel(navigation::RightPanelNotifier& panel, const downloads::DownloadEntity& download) {
  if (!isPlayableQueueItem(download)) return false;
  panel.showDetail(download, true);
  return true;
}

}  // namespace app::player
