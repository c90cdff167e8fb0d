#include "features/player/ui/player_embed_body.h"

#include "core/errors/exception.h"
#include "core/files/file_utils.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/player/media_player.h"
#include "features/player/playback_services.h"
#include "features/player/player_manager.h"
#include "features/player/ui/adaptive_video_output.h"
#include "features/player/ui/player_controls.h"
#include "features/player/ui/right_panel_tabs.h"
#include "features/player/video_output.h"
#include "features/player/watch_progress_service.h"
#include "widgets/navigation/right_panel_notifier.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QResizeEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace app::player {

using namespace std::chrono_literals;

namespace {

QColor embedRoleColour(QRgb theme::AppSemanticColors::*member) {
  return QColor::fromRgba(theme::AppColors::roles().*member);
}

// The 16:9 box the picture or the audio visual sits in, with the focus outline of the player area.
class EmbedMediaArea final : public QWidget {
 public:
  explicit EmbedMediaArea(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("panel_player_media"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(180);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(2, 2, 2, 2);
  }
  void setFocusRing(bool on) {
    if (ring_ == on) return;
    ring_ = on;
    update();
  }
  bool focusRing() const { return ring_; }
  void setVideo(bool video) {
    video_ = video;
    update();
  }

 protected:
  // A 16:9 box at whatever width the column gives.
  void resizeEvent(QResizeEvent* event) override {
    const int height = std::max(90, width() * 9 / 16);
    if (height != this->height()) setFixedHeight(height);
    QWidget::resizeEvent(event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (video_) p.fillRect(rect().adjusted(2, 2, -2, -2), Qt::black);
    if (!ring_) return;
    p.setPen(QPen(embedRoleColour(&theme::AppSemanticColors::focus), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 10, 10);
  }

 private:
  bool ring_ = false;
  bool video_ = false;
};

// The loading skeleton on the panel's own surface, covering what lies beneath.
class EmbedSkeletonCover final : public QWidget {
 public:
  EmbedSkeletonCover(QWidget* skeleton, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("panel_player_skeleton_cover"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(skeleton);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), embedRoleColour(&theme::AppSemanticColors::surface1));
  }
};

PlayerManager& embedManager(const PlayerEmbedDependencies& deps) { return deps.playback->manager(); }

core::Result<void> embedDisposedFailure() {
  return core::Result<void>::failure(core::PlainException(QString::fromLatin1(kPlayerDisposedMessage)));
}

}  // namespace

PlayerEmbedBody::PlayerEmbedBody(const navigation::RightPanelState& state, PlayerEmbedDependencies dependencies,
                                 bool panelVisible, QWidget* parent)
    : RightPanelItemBody(parent), deps_(std::move(dependencies)), panelVisible_(panelVisible) {
  setObjectName(QStringLiteral("panel_player_embed_body"));
  setAttribute(Qt::WA_NoSystemBackground);
  if (state.download) download_ = *state.download->record;
  autoPlay_ = state.autoPlay;
  playRequestCount_ = state.playRequest;
  session_ = deps_.playback ? &deps_.playback->session() : nullptr;
  watchProgress_ = deps_.watchProgress;
  filePath_ = QDir(download_.savePath).filePath(download_.filename);
  isVideo_ = core::FileUtils::isVideoFile(download_.filename);
  isAudio_ = !isVideo_ && core::FileUtils::isAudioFile(download_.filename);
  isImage_ = !isVideo_ && !isAudio_ && core::FileUtils::isImageFile(download_.filename);
  ownerId_ = QString::number(download_.id);
  playerManagerId_ = (isVideo_ ? QStringLiteral("panel_video_") : QStringLiteral("panel_audio_")) + ownerId_;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 16, 16, 16);
  stack_ = new QStackedLayout;
  outer->addLayout(stack_);

  progressTimer_ = new QTimer(this);
  progressTimer_->setInterval(kProgressSaveMs);
  connect(progressTimer_, &QTimer::timeout, this, [this] {
    if (disposed_ || !isPlaying_ || durationMs_ < 1 || !watchProgress_) return;
    watchProgress_->savePosition(download_.id, positionMs_, durationMs_);
  });

  if ((isVideo_ || isAudio_) && session_) {
    sessionConnection_ = connect(session_, &PlaybackSurfaceSessionNotifier::changed, this,
                                 [this](const PlaybackSurfaceSession& previous, const PlaybackSurfaceSession& next) {
                                   handlePlaybackSurfaceSessionChange(previous, next);
                                 });
    const PlaybackSurfaceKind kind = session_->state().kind;
    if (panelVisible_ && (kind == PlaybackSurfaceKind::none || kind == PlaybackSurfaceKind::rightPanel)) {
      scheduleInitialPanelClaim();
    } else {
      suspended_ = true;
      startupSettled_ = true;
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
  std::shared_ptr<MediaPlayer> former = std::exchange(player_, nullptr);
  videoController_.reset();
  // The views drawing the old output go before the player does.
  delete videoFrame_;
  videoFrame_ = nullptr;
  if (former && deps_.playback) embedManager(deps_).unregisterPlayer(playerManagerId_, true, former.get());
  // After the frame: a newer body of this download may have claimed by then, and a release acts
  // only for the current owner.
  QPointer<PlaybackSurfaceSessionNotifier> session(session_);
  const QString owner = ownerId_;
  if (session && (isVideo_ || isAudio_)) {
    QTimer::singleShot(0, session, [session, owner] {
      if (session) session->release(PlaybackSurfaceKind::rightPanel, owner);
    });
  }
}

bool PlayerEmbedBody::ownsPlayback() const {
  return session_ && session_->state().owns(PlaybackSurfaceKind::rightPanel, ownerId_);
}

QString PlayerEmbedBody::startupErrorText() const { return startupError_ ? startupError_->toString() : QString(); }

bool PlayerEmbedBody::canExpand() const {
  if (!player_ || !ownsPlayback()) return false;
  if (isVideo_) return bool(deps_.surfaces.videoPlayerScreen) && videoController_ != nullptr;
  return isAudio_ && bool(deps_.surfaces.audioPlayerScreen);
}

bool PlayerEmbedBody::canMinimize() const {
  return isVideo_ && deps_.surfaces.miniPlayerAvailable && player_ && videoController_ && ownsPlayback() &&
         !deps_.playback->miniVideoPlayer().value();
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
  if (state.download && state.download->id == download_.id) {
    download_ = *state.download->record;
    if (title_) title_->setText(download_.filename);
    if (tabs_) tabs_->setDownload(download_);
  }
  const bool newRequest = state.playRequest != playRequestCount_;
  autoPlay_ = state.autoPlay;
  playRequestCount_ = state.playRequest;
  if (autoPlay_ && newRequest) requestPanelPlayback();
  redraw();
}

void PlayerEmbedBody::setPanelVisible(bool visible) {
  if (visible == panelVisible_) return;
  panelVisible_ = visible;
  handlePanelVisibilityChange();
  redraw();
}

void PlayerEmbedBody::setAvailableHeight(double height) {
  availableHeight_ = height;
  if (tabs_) tabs_->setAvailableHeight(height);
}

void PlayerEmbedBody::resizeEvent(QResizeEvent* event) {
  RightPanelItemBody::resizeEvent(event);
  if (skeleton_) skeleton_->setGeometry(stack_->geometry());
  setAvailableHeight(height());
}

void PlayerEmbedBody::requestPanelPlayback() {
  if (disposed_) return;
  if (!(panelVisible_ && startupSettled_ && player_)) {
    playWhenVisible_ = true;
    return;
  }
  playWhenVisible_ = false;
  isPlaying_ = true;
  redraw();
  std::shared_ptr<MediaPlayer> player = player_;
  QPointer<PlayerEmbedBody> self(this);
  core::runDetached(
      [](QPointer<PlayerEmbedBody> self, std::shared_ptr<MediaPlayer> player) -> QCoro::Task<void> {
        (void)co_await PlayerSafety::safeCall(player->play());
        if (!self || self->disposed_ || self->player_ != player) co_return;
        if (self->panelVisible_) {
          self->syncPlayerSnapshot(player, true);
          co_return;
        }
        co_await pauseAndSync(self, player);
      }(self, player),
      QStringLiteral("[Player]"));
}

QCoro::Task<void> PlayerEmbedBody::pauseAndSync(QPointer<PlayerEmbedBody> self, std::shared_ptr<MediaPlayer> player) {
  (void)co_await PlayerSafety::safeCall(player->pause());
  if (self && !self->disposed_ && self->player_ == player) self->syncPlayerSnapshot(player, false);
}

void PlayerEmbedBody::handlePanelVisibilityChange() {
  if (disposed_) return;
  if (!panelVisible_) {
    if (player_ && livePlaying(player_)) {
      isPlaying_ = false;
      redraw();
      core::runDetached(pauseAndSync(this, player_), QStringLiteral("[Player]"));
    }
    return;
  }
  if (!player_) {
    if (startupInFlight_ || !(isVideo_ || isAudio_) || !session_) return;
    const PlaybackSurfaceKind kind = session_->state().kind;
    if (kind == PlaybackSurfaceKind::none || kind == PlaybackSurfaceKind::rightPanel) scheduleInitialPanelClaim();
    return;
  }
  if (playWhenVisible_ && startupSettled_) requestPanelPlayback();
}

// ---------------------------------------------------------------------------------------------
// Surface ownership

void PlayerEmbedBody::scheduleInitialPanelClaim() {
  QPointer<PlayerEmbedBody> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || self->disposed_ || !self->panelVisible_ || !self->session_) return;
    const PlaybackSurfaceKind kind = self->session_->state().kind;
    if (kind != PlaybackSurfaceKind::none && kind != PlaybackSurfaceKind::rightPanel) return;
    self->claimPanelForControlledInitialization();
    core::runDetached(self->initializePlayer(self->autoPlay_), QStringLiteral("[Player]"));
  });
}

void PlayerEmbedBody::claimPanelForControlledInitialization() {
  controlledClaimInProgress_ = true;
  session_->claim(PlaybackSurfaceKind::rightPanel, ownerId_);
  controlledClaimInProgress_ = false;
}

void PlayerEmbedBody::handlePlaybackSurfaceSessionChange(const PlaybackSurfaceSession& previous,
                                                         const PlaybackSurfaceSession& next) {
  if (disposed_) return;
  const bool wasOwner = previous.owns(PlaybackSurfaceKind::rightPanel, ownerId_);
  const bool isOwner = next.owns(PlaybackSurfaceKind::rightPanel, ownerId_);
  if (wasOwner && !isOwner && player_) suspendPanelPlayer();
  redraw();
  if (!panelVisible_) return;
  if (isOwner && !player_ && !controlledClaimInProgress_) {
    suspended_ = false;
    core::runDetached(initializePlayer(false, positionMs_), QStringLiteral("[Player]"));
    return;
  }
  if (next.kind == PlaybackSurfaceKind::none && !reclaimScheduled_) {
    reclaimScheduled_ = true;
    QPointer<PlayerEmbedBody> self(this);
    QTimer::singleShot(0, this, [self] {
      if (!self) return;
      self->reclaimScheduled_ = false;
      // A body the panel has taken away (hidden until it is deleted) leaves the session to the one shown.
      if (self->disposed_ || !self->panelVisible_ || self->isHidden() || self->player_ || !self->session_ ||
          self->session_->state().kind != PlaybackSurfaceKind::none) {
        return;
      }
      self->session_->claim(PlaybackSurfaceKind::rightPanel, self->ownerId_);
    });
  }
}

// The player's own position, not the last one reported: a seek just before closing counts.
void PlayerEmbedBody::saveLivePosition() {
  if (!player_ || !watchProgress_) return;
  const qint64 duration = liveDuration(player_);
  if (duration >= 1) watchProgress_->savePosition(download_.id, livePosition(player_), duration);
}

void PlayerEmbedBody::suspendPanelPlayer() {
  progressTimer_->stop();
  cancelSubscriptions();
  // The player goes with the panel's claim, so its place is kept now.
  saveLivePosition();
  std::shared_ptr<MediaPlayer> former = std::exchange(player_, nullptr);
  if (videoFrame_) videoFrame_->setVideoOutput(nullptr, nullptr);
  videoController_.reset();
  suspended_ = true;
  if (former) embedManager(deps_).unregisterPlayer(playerManagerId_, true, former.get());
  startupSettled_ = true;
  isPlaying_ = false;
  redraw();
}

// ---------------------------------------------------------------------------------------------
// Start-up

QCoro::Task<void> PlayerEmbedBody::initializePlayer(bool autoPlay, std::optional<qint64> resumePosition,
                                                    int startupAttempt) {
  if (startupInFlight_ || player_) co_return;
  if (!panelVisible_ || !ownsPlayback() || disposed_) co_return;
  startupInFlight_ = true;
  startupError_.reset();
  suspended_ = false;
  QPointer<PlayerEmbedBody> self(this);
  const auto gone = [&self] { return !self || self->disposed_; };

  std::shared_ptr<MediaPlayer> player = MediaEngine::player();
  QElapsedTimer stopwatch;
  stopwatch.start();
  qDebug("Right-panel player startup began for download %lld (attempt %d)", download_.id, startupAttempt + 1);
  player_ = player;
  embedManager(deps_).registerPlayer(playerManagerId_, player);
  const bool hardwareDecode = deps_.playback->hardwareDecode().state();
  const auto failWith = [&](core::ExceptionPtr error) -> QCoro::Task<void> {
    return startupFailed(player, std::move(error), startupAttempt, autoPlay || playWhenVisible_, resumePosition);
  };

  if (isVideo_) {
    videoController_ = PlayerHardwareDecodeService::createVideoController(player, hardwareDecode);
    connect(videoController_.get(), &VideoOutput::frameRequested, this, [this, output = videoController_.get()] {
      if (videoController_.get() == output) refreshPendingControls();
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
      }(prefsService, download_.url, prefs),
      QStringLiteral("preferences"), 3s);
  if (gone()) co_return;
  if (step.isFailure()) co_return co_await failWith(step.exceptionOrNull());
  const PlayerPrefs chosen = prefs->value_or(PlayerPrefs{});
  volume_ = std::clamp(std::isfinite(chosen.volume) ? chosen.volume : 1.0, 0.0, 1.0);
  speed_ = PlayerSpeedService::clamp(chosen.speed);

  step = co_await guardPlayerStartupStep(player->setVolume(volume_ * 100.0), QStringLiteral("volume"), 3s);
  if (gone()) co_return;
  if (step.isFailure()) co_return co_await failWith(step.exceptionOrNull());
  step = co_await guardPlayerStartupStep(player->setRate(speed_), QStringLiteral("rate"), 3s);
  if (gone()) co_return;
  if (step.isFailure()) co_return co_await failWith(step.exceptionOrNull());

  // Opened by its absolute path, and only when it resolves inside its save folder.
  const std::optional<QString> path = downloadMediaPath(download_);
  step = co_await guardPlayerStartupStep(
      path ? player->open(*path)
           : [](QString name) -> QCoro::Task<core::Result<void>> {
               co_return core::Result<void>::failure(
                   core::PlainException(QStringLiteral("[Player] The file is outside its save folder: ") + name));
             }(download_.filename),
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
  if (player_ != player) co_return co_await failWith(embedDisposedFailure().exceptionOrNull());
  wirePlayerLifecycle(player);

  const bool wantsPlay = autoPlay || playWhenVisible_;
  const bool playNow = wantsPlay && panelVisible_;
  playWhenVisible_ = wantsPlay && !panelVisible_;
  bool playingToStore = false;
  if (playNow) {
    isPlaying_ = true;
    redraw();
    step = co_await guardPlayerStartupStep(player->play(), QStringLiteral("play"), 3s);
    if (gone()) co_return;
    if (step.isFailure()) co_return co_await failWith(step.exceptionOrNull());
    if (!panelVisible_) {
      step = co_await guardPlayerStartupStep(player->pause(), QStringLiteral("visibility_pause"), 3s);
      if (gone()) co_return;
      if (step.isFailure()) co_return co_await failWith(step.exceptionOrNull());
      playWhenVisible_ = true;
      playingToStore = livePlaying(player);
    } else {
      playingToStore = true;
    }
  } else {
    playingToStore = livePlaying(player);
  }
  isPlaying_ = playingToStore;
  setPosition(livePosition(player));
  durationMs_ = liveDuration(player);
  startupSettled_ = true;
  startupInFlight_ = false;
  qDebug("Right-panel player ready for download %lld in %lldms (attempt %d)", download_.id,
         qint64(stopwatch.elapsed()), startupAttempt + 1);
  redraw();
}

QCoro::Task<void> PlayerEmbedBody::startupFailed(std::shared_ptr<MediaPlayer> player, core::ExceptionPtr error,
                                                 int startupAttempt, bool wantsPlay,
                                                 std::optional<qint64> resumePosition) {
  progressTimer_->stop();
  cancelSubscriptions();
  embedManager(deps_).unregisterPlayer(playerManagerId_, true, player.get());
  if (player_ == player) {
    player_.reset();
    if (videoFrame_) videoFrame_->setVideoOutput(nullptr, nullptr);
    videoController_.reset();
  }
  const bool retry = (dynamic_cast<const PlayerStartupTimeout*>(error.get()) != nullptr ||
                      PlayerSafety::isDisposedPlayerError(error)) &&
                     startupAttempt == 0 && !disposed_ && ownsPlayback();
  const QString text = error ? error->toString() : QStringLiteral("unknown");
  core::appLogger.warning(QStringLiteral("Right-panel player startup failed for download %1 (attempt %2): %3")
                              .arg(download_.id)
                              .arg(startupAttempt + 1)
                              .arg(text));
  if (!retry && !disposed_) {
    startupSettled_ = true;
    startupError_ = error;
  }
  qDebug("[_PlayerEmbedBody] init failed: %s", qPrintable(text));
  startupInFlight_ = false;
  redraw();
  if (!retry) co_return;
  QPointer<PlayerEmbedBody> self(this);
  co_await QCoro::sleepFor(std::chrono::milliseconds(kRetryDelayMs));
  if (!self || self->disposed_ || !self->panelVisible_ || !self->ownsPlayback()) co_return;
  co_await self->initializePlayer(wantsPlay, resumePosition, startupAttempt + 1);
}

std::optional<qint64> PlayerEmbedBody::savedResumePosition() const {
  if (!watchProgress_) return std::nullopt;
  const std::optional<WatchProgress> saved = watchProgress_->getProgress(download_.id);
  if (!saved || saved->positionMs <= 500 || saved->fraction() >= 0.9) return std::nullopt;
  return saved->positionMs;
}

QCoro::Task<core::Result<void>> PlayerEmbedBody::seekToResumePosition(std::shared_ptr<MediaPlayer> player,
                                                                      qint64 target) {
  if (target <= 500) co_return core::Result<void>::success();
  QPointer<PlayerEmbedBody> self(this);
  if (std::abs(livePosition(player) - target) > 800) {
    core::Result<void> sought = co_await player->seek(target);
    if (!self || self->disposed_) co_return sought;
    if (sought.isFailure()) co_return sought;
    setPosition(target);
    co_await QCoro::sleepFor(90ms);
    if (!self || self->disposed_) co_return core::Result<void>::success();
    if (livePosition(player) + 800 < target) {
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
  lastReportedPosition_ = positionMs_;
  MediaPlayer* raw = player.get();
  subscriptions_ << connect(raw, &MediaPlayer::positionChanged, this, [this](qint64 value) {
    if (disposed_) return;
    if (lastReportedPosition_ && std::abs(value - *lastReportedPosition_) < 100) return;
    lastReportedPosition_ = value;
    setPosition(value);
  });
  subscriptions_ << connect(raw, &MediaPlayer::durationChanged, this, [this](qint64 value) {
    if (disposed_) return;
    durationMs_ = value;
    refreshControls();
  });
  subscriptions_ << connect(raw, &MediaPlayer::playingChanged, this, [this](bool value) {
    if (disposed_) return;
    isPlaying_ = value;
    refreshPlayerView();
  });
  subscriptions_ << connect(raw, &MediaPlayer::completedChanged, this, [this, raw](bool done) {
    if (!done) {
      completionHandled_ = false;
      return;
    }
    if (completionHandled_ || disposed_ || player_.get() != raw) return;
    completionHandled_ = true;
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
  std::shared_ptr<MediaPlayer> former = std::exchange(player_, nullptr);
  cancelSubscriptions();
  if (videoFrame_) videoFrame_->setVideoOutput(nullptr, nullptr);
  videoController_.reset();
  progressTimer_->stop();
  // The registry may still hold the dead instance; it goes, a newer one stays.
  if (former) embedManager(deps_).unregisterPlayer(playerManagerId_, false, former.get());
  startupSettled_ = false;
  redraw();
  if (panelVisible_) core::runDetached(initializePlayer(isPlaying_), QStringLiteral("[Player]"));
}

void PlayerEmbedBody::handlePlaybackCompleted() {
  if (completionInFlight_) return;
  completionInFlight_ = true;
  if (watchProgress_) watchProgress_->onPlaybackEnd(download_.id);
  PlaybackQueueNotifier& queue = deps_.playback->queue();
  const std::optional<int> index = playbackQueueIndexForDownload(queue.state(), download_.id);
  if (!index) {
    completionInFlight_ = false;
    return;
  }
  if (queue.state().currentIndex != *index) queue.jumpTo(*index);
  const std::optional<downloads::DownloadEntity> next = queue.next();
  if (next && !disposed_) {
    if (next->id != download_.id) {
      if (player_) guarded(player_->stop());
      if (deps_.panel) deps_.panel->showDetail(*next, true);
      return;
    }
    std::shared_ptr<MediaPlayer> player = player_;
    if (player) {
      core::runDetached(
          [](std::shared_ptr<MediaPlayer> player) -> QCoro::Task<void> {
            (void)co_await PlayerSafety::safeCall([](std::shared_ptr<MediaPlayer> p) -> QCoro::Task<core::Result<void>> {
              core::Result<void> sought = co_await p->seek(0);
              if (sought.isFailure()) co_return sought;
              co_return co_await p->play();
            }(player));
          }(player),
          QStringLiteral("[Player]"));
    }
  }
  completionInFlight_ = false;
}

bool PlayerEmbedBody::livePlaying(const std::shared_ptr<MediaPlayer>& player) const {
  const core::Result<bool> value = player ? player->playing() : core::Result<bool>::success(isPlaying_);
  return value.isSuccess() ? value.dataOrThrow() : isPlaying_;
}

qint64 PlayerEmbedBody::livePosition(const std::shared_ptr<MediaPlayer>& player) const {
  const core::Result<qint64> value = player ? player->positionMs() : core::Result<qint64>::success(positionMs_);
  return value.isSuccess() ? value.dataOrThrow() : positionMs_;
}

qint64 PlayerEmbedBody::liveDuration(const std::shared_ptr<MediaPlayer>& player) const {
  const core::Result<qint64> value = player ? player->durationMs() : core::Result<qint64>::success(durationMs_);
  return value.isSuccess() ? value.dataOrThrow() : durationMs_;
}

void PlayerEmbedBody::syncPlayerSnapshot(const std::shared_ptr<MediaPlayer>& player, std::optional<bool> playingOverride) {
  if (disposed_) return;
  isPlaying_ = playingOverride.value_or(livePlaying(player));
  setPosition(livePosition(player));
  durationMs_ = liveDuration(player);
  redraw();
}

void PlayerEmbedBody::setPosition(qint64 positionMs) {
  if (positionMs == positionMs_ || disposed_) {
    positionMs_ = positionMs;
    return;
  }
  positionMs_ = positionMs;
  Q_EMIT positionTicked(positionMs);
}

void PlayerEmbedBody::guarded(QCoro::Task<core::Result<void>> command) {
  core::runDetached(
      [](QCoro::Task<core::Result<void>> task) -> QCoro::Task<void> {
        const core::Result<void> result = co_await PlayerSafety::safeCall(std::move(task));
        if (result.isFailure()) core::appLogger.warning(QStringLiteral("[Player] A player command failed"), result.exceptionOrNull());
      }(std::move(command)),
      QStringLiteral("[Player]"));
}

// ---------------------------------------------------------------------------------------------
// Controls

void PlayerEmbedBody::togglePlayPause() {
  if (!player_) return;
  // While an earlier toggle is still on its way the player's own flag lags behind the press;
  // the flag shown then is the one the user sees and toggles.
  const bool wasPlaying = togglesInFlight_ > 0 ? isPlaying_ : livePlaying(player_);
  isPlaying_ = !wasPlaying;
  refreshPlayerView();
  std::shared_ptr<MediaPlayer> player = player_;
  QPointer<PlayerEmbedBody> self(this);
  ++togglesInFlight_;
  core::runDetached(
      [](QPointer<PlayerEmbedBody> self, std::shared_ptr<MediaPlayer> player, bool wasPlaying) -> QCoro::Task<void> {
        (void)co_await PlayerSafety::safeCall(wasPlaying ? player->pause() : player->play());
        if (!self) co_return;
        --self->togglesInFlight_;
        if (!self->disposed_ && self->togglesInFlight_ == 0) self->syncPlayerSnapshot(player, !wasPlaying);
      }(self, player, wasPlaying),
      QStringLiteral("[Player]"));
}

void PlayerEmbedBody::seek(qint64 positionMs) {
  if (disposed_) return;
  setPosition(positionMs);
  if (player_) guarded(player_->seek(positionMs));
}

void PlayerEmbedBody::setVolume(double volume) {
  if (!player_) return;
  volume_ = std::clamp(std::isfinite(volume) ? volume : 1.0, 0.0, 1.0);
  refreshControls();
  guarded(player_->setVolume(volume_ * 100.0));
  savePrefs();
}

void PlayerEmbedBody::toggleMute() {
  if (!player_) return;
  if (volume_ > 0) {
    volumeBeforeMute_ = volume_;
    setVolume(0);
  } else {
    setVolume(volumeBeforeMute_ > 0 ? volumeBeforeMute_ : 1.0);
  }
}

void PlayerEmbedBody::setSpeed(double rate) {
  if (!player_) return;
  speed_ = PlayerSpeedService::clamp(rate);
  refreshControls();
  guarded(player_->setRate(speed_));
  savePrefs();
}

void PlayerEmbedBody::savePrefs() {
  // The panel keeps no tracks or subtitle style of its own: those stored stay as they were.
  PlayerPrefsService* service = &deps_.playback->prefs();
  const QString url = download_.url;
  const double speed = speed_, volume = volume_;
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
  if (startupInFlight_ || disposed_ || !panelVisible_) return;
  startupError_.reset();
  startupSettled_ = false;
  redraw();
  core::runDetached(initializePlayer(playWhenVisible_ || isPlaying_,
                                     positionMs_ > 0 ? std::optional<qint64>(positionMs_) : std::nullopt),
                    QStringLiteral("[Player]"));
}

bool PlayerEmbedBody::onKeyEvent(QKeyEvent* event) {
  if (event->type() != QEvent::KeyPress || event->isAutoRepeat()) return false;
  switch (event->key()) {
    case Qt::Key_Space: togglePlayPause(); return true;
    case Qt::Key_Left: seek(std::max<qint64>(0, positionMs_ - 10'000)); return true;
    case Qt::Key_Right: seek(std::min<qint64>(durationMs_, positionMs_ + 10'000)); return true;
    case Qt::Key_Up: setVolume(std::clamp(volume_ + 0.05, 0.0, 1.0)); return true;
    case Qt::Key_Down: setVolume(std::clamp(volume_ - 0.05, 0.0, 1.0)); return true;
    case Qt::Key_M: toggleMute(); return true;
    default: return false;
  }
}

bool PlayerEmbedBody::eventFilter(QObject* watched, QEvent* event) {
  if (watched == playerArea_) {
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
      case QEvent::MouseButtonPress: playerArea_->setFocus(Qt::MouseFocusReason); break;
      case QEvent::FocusIn:
      case QEvent::FocusOut:
        hasFocus_ = event->type() == QEvent::FocusIn;
        if (mediaArea_) static_cast<EmbedMediaArea*>(mediaArea_)->setFocusRing(hasFocus_);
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
    if (card_) {
      stack_->removeWidget(card_);
      card_->deleteLater();
      card_ = nullptr;
    }
    redraw();
  }
  RightPanelItemBody::changeEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Hand-offs

QCoro::Task<void> PlayerEmbedBody::moveToResponsivePiP() {
  if (!isVideo_ || !player_ || !videoController_ || !ownsPlayback() || deps_.playback->miniVideoPlayer().value()) {
    co_return;
  }
  std::shared_ptr<MediaPlayer> player = player_;
  std::shared_ptr<VideoOutput> output = videoController_;
  const qint64 position = livePosition(player), duration = liveDuration(player);
  const bool playing = livePlaying(player);
  if (duration >= 1 && watchProgress_) watchProgress_->savePosition(download_.id, position, duration);
  progressTimer_->stop();
  cancelSubscriptions();
  PlayerManager* manager = &embedManager(deps_);
  PlayerOverlayLifecycleService::transferVideoToPip(
      ownerId_, [manager, player](const QString& id) { manager->registerPlayer(id, player); }, playerManagerId_,
      [manager, player](const QString& id, bool dispose) { manager->unregisterPlayer(id, dispose, player.get()); });
  player_.reset();
  // The view goes with the output to the mini player.
  if (videoFrame_) videoFrame_->setVideoOutput(nullptr, nullptr);
  videoController_.reset();
  suspended_ = true;
  startupSettled_ = false;
  isPlaying_ = playing;
  positionMs_ = position;
  durationMs_ = duration;
  redraw();
  session_->claim(PlaybackSurfaceKind::miniPlayer, ownerId_);
  MiniVideoPlayerState mini;
  mini.player = player;
  mini.controller = output;
  mini.title = download_.filename;
  mini.download = download_;
  mini.downloadId = ownerId_;
  mini.positionMs = position;
  deps_.playback->miniVideoPlayer().set(mini);
}

QCoro::Task<void> PlayerEmbedBody::expandFullscreen() {
  if (!player_ || (isVideo_ && !videoController_)) co_return;
  if (isVideo_ ? !deps_.surfaces.videoPlayerScreen : !deps_.surfaces.audioPlayerScreen) co_return;
  std::shared_ptr<MediaPlayer> player = player_;
  std::shared_ptr<VideoOutput> output = videoController_;
  const qint64 position = livePosition(player), duration = liveDuration(player);
  const bool playing = livePlaying(player);
  if (duration >= 1 && watchProgress_) watchProgress_->savePosition(download_.id, position, duration);
  progressTimer_->stop();
  cancelSubscriptions();
  embedManager(deps_).unregisterPlayer(playerManagerId_, false, player.get());
  player_.reset();
  if (videoFrame_) videoFrame_->setVideoOutput(nullptr, nullptr);
  videoController_.reset();
  suspended_ = true;
  session_->claim(PlaybackSurfaceKind::expanded, ownerId_);
  startupSettled_ = false;
  isPlaying_ = false;
  redraw();
  QPointer<PlayerEmbedBody> self(this);
  const downloads::DownloadEntity download = download_;
  std::optional<PlayerHandoffResult> result;
  if (isVideo_) {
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
  self->suspended_ = true;
  self->startupSettled_ = true;
  self->isPlaying_ = result->wasPlaying;
  self->positionMs_ = result->positionMs;
  self->redraw();
}

// ---------------------------------------------------------------------------------------------
// What the body shows

QWidget* PlayerEmbedBody::currentCard() const { return card_; }

QWidget* PlayerEmbedBody::buildCard(View view) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const QString name = download_.filename;
  QList<PanelCardAction> actions;
  switch (view) {
    case View::image: {
      const downloads::DownloadEntity download = download_;
      auto open = deps_.surfaces.imageViewerScreen;
      return new ImageEmbed(filePath_, download_, open ? std::function<void()>([open, download] { open(download); })
                                                        : std::function<void()>{});
    }
    case View::unsupported: {
      auto reveal = deps_.surfaces.openFileLocation;
      const QString path = filePath_;
      actions << PanelCardAction{l10n::translate(QStringLiteral("contextMenu.") + QStringLiteral("showInFolder")),
                                 PlayerIcon::folder, false, [reveal, path] {
                                   if (reveal) reveal(path);
                                 }};
      return new PanelNoticeCard(PlayerIcon::help, QColor::fromRgba(roles.textMuted),
                                 l10n::translate(QStringLiteral("rightPanel.unsupportedTitle")), name, download_, actions);
    }
    case View::startupError: {
      QPointer<PlayerEmbedBody> self(this);
      actions << PanelCardAction{l10n::translate(QStringLiteral("common.retry")), PlayerIcon::refresh, true, [self] {
                                   if (self) self->retryPlayerInitialization();
                                 }};
      auto open = deps_.surfaces.openPlayerForDownload;
      const downloads::DownloadEntity download = download_;
      if (open) {
        actions << PanelCardAction{l10n::translate(QStringLiteral("rightPanel.actionFullscreen")), PlayerIcon::fullscreen,
                                   false, [open, download] { open(download); }};
      }
      return new PanelNoticeCard(PlayerIcon::errorOutline, QColor::fromRgba(roles.error),
                                 l10n::translate(QStringLiteral("rightPanel.noEmbedTitle")),
                                 l10n::translate(QStringLiteral("rightPanel.noEmbedSubtitle")), download_, actions);
    }
    case View::elsewhere: {
      const PlaybackSurfaceKind kind = session_ ? session_->state().kind : PlaybackSurfaceKind::none;
      if (kind == PlaybackSurfaceKind::miniPlayer)
        return new PanelNoticeCard(PlayerIcon::minimize, QColor::fromRgba(roles.info),
                                   l10n::translate(QStringLiteral("player.openMiniPlayer")), name, download_, {});
      if (kind == PlaybackSurfaceKind::pictureInPicture)
        return new PanelNoticeCard(PlayerIcon::pictureInPicture, QColor::fromRgba(roles.info),
                                   l10n::translate(QStringLiteral("player.pictureInPicture")), name, download_, {});
      return new PanelNoticeCard(PlayerIcon::fullscreen, QColor::fromRgba(roles.info),
                                 l10n::translate(QStringLiteral("rightPanel.actionFullscreen")), name, download_, {});
    }
    default: return nullptr;
  }
}

void PlayerEmbedBody::redraw() {
  if (disposed_) return;
  View next;
  if (isImage_) next = View::image;
  else if (!isVideo_ && !isAudio_) next = View::unsupported;
  else if (startupError_) next = View::startupError;
  else if (!ownsPlayback() && session_ && session_->state().kind != PlaybackSurfaceKind::none) next = View::elsewhere;
  else if (!startupSettled_ || !player_) next = View::skeleton;
  else next = View::player;

  // Restart a suspended panel that owns playback again, after the frame.
  if (suspended_ && !player_ && ownsPlayback() && panelVisible_ && !restartScheduled_ && !startupInFlight_ &&
      (isVideo_ || isAudio_)) {
    restartScheduled_ = true;
    QPointer<PlayerEmbedBody> self(this);
    QTimer::singleShot(0, this, [self] {
      if (!self) return;
      self->restartScheduled_ = false;
      if (self->disposed_ || !self->suspended_) return;
      core::runDetached(self->initializePlayer(false, self->positionMs_), QStringLiteral("[Player]"));
    });
  }

  const bool cardView = next == View::image || next == View::unsupported || next == View::startupError ||
                        next == View::elsewhere;
  const bool elsewhereChanged = next == View::elsewhere && card_ && cardView_ == View::elsewhere &&
                                card_->property("sessionKind").toInt() != int(session_->state().kind);
  if (cardView && (!card_ || cardView_ != next || elsewhereChanged)) {
    if (card_) {
      stack_->removeWidget(card_);
      card_->deleteLater();
    }
    card_ = buildCard(next);
    cardView_ = next;
    if (session_) card_->setProperty("sessionKind", int(session_->state().kind));
    stack_->addWidget(card_);
  }
  if (next == View::image && card_) static_cast<ImageEmbed*>(card_)->refresh();
  if (next == View::skeleton) {
    if (!skeleton_) {
      // A cover over the body rather than a page: a video's view lies under it while the player
      // starts, so that libmpv has its output and the first frame is ready when the cover goes.
      skeleton_ = new EmbedSkeletonCover(makePlayerEmbedLoadingSkeleton(nullptr), this);
    }
    skeleton_->setGeometry(stack_->geometry());
    skeleton_->show();
    skeleton_->raise();
    if (isVideo_ && videoController_ && player_) {
      buildPlayerView();
      refreshPlayerView();
      stack_->setCurrentWidget(playerPage_);
    } else if (card_) {
      stack_->setCurrentWidget(card_);
    }
  } else if (next == View::player) {
    if (skeleton_) skeleton_->hide();
    buildPlayerView();
    refreshPlayerView();
    stack_->setCurrentWidget(playerPage_);
  } else if (card_) {
    if (skeleton_) skeleton_->hide();
    stack_->setCurrentWidget(card_);
  }
  if (next != View::player && tabs_ && !player_) tabs_->setPlayer(nullptr);
  if (next != view_) {
    view_ = next;
    Q_EMIT viewChanged(next);
  }
}

void PlayerEmbedBody::buildPlayerView() {
  if (!playerArea_) {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("panel_player_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
    scroll->viewport()->setStyleSheet(QStringLiteral("background: transparent;"));
    playerArea_ = new QWidget;
    playerArea_->setObjectName(QStringLiteral("panel_player_area"));
    playerArea_->setStyleSheet(QStringLiteral("#panel_player_area { background: transparent; }"));
    playerArea_->setFocusPolicy(Qt::StrongFocus);
    playerArea_->setCursor(Qt::PointingHandCursor);
    playerArea_->setAccessibleName(download_.filename);
    playerArea_->installEventFilter(this);
    auto* column = new QVBoxLayout(playerArea_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    mediaArea_ = new EmbedMediaArea(playerArea_);
    column->addWidget(mediaArea_);
    column->addSpacing(16);
    controls_ = new PlayerControls(isAudio_ && deps_.surfaces.audioPlayerScreen, playerArea_);
    column->addWidget(controls_);
    column->addSpacing(8);
    title_ = new QLabel(download_.filename, playerArea_);
    title_->setObjectName(QStringLiteral("panel_player_title"));
    title_->setWordWrap(true);
    title_->setMaximumHeight(QFontMetrics(theme::AppTypography::font(theme::AppTypography::fileName())).lineSpacing() * 2 + 2);
    title_->setFont(theme::AppTypography::font(theme::AppTypography::fileName()));
    column->addWidget(title_);
    column->addSpacing(16);
    RightPanelTabsServices services;
    services.queue = &deps_.playback->queue();
    services.currentAudioTrack = &deps_.playback->currentAudioTrack();
    services.currentSubtitleTrack = &deps_.playback->currentSubtitleTrack();
    services.panel = deps_.panel;
    services.showError = deps_.surfaces.showError;
    QPointer<PlayerEmbedBody> self(this);
    tabs_ = new RightPanelTabs(download_, services, [self](qint64 ms) {
      if (self) self->seek(ms);
    }, availableHeight_, playerArea_);
    column->addWidget(tabs_);
    column->addStretch(1);
    scroll->setWidget(playerArea_);
    stack_->addWidget(scroll);
    playerPage_ = scroll;

    connect(controls_, &PlayerControls::togglePlayRequested, this, &PlayerEmbedBody::togglePlayPause);
    connect(controls_, &PlayerControls::seekRequested, this, &PlayerEmbedBody::seek);
    connect(controls_, &PlayerControls::volumeRequested, this, &PlayerEmbedBody::setVolume);
    connect(controls_, &PlayerControls::speedSelected, this, &PlayerEmbedBody::setSpeed);
    connect(controls_, &PlayerControls::toggleMuteRequested, this, &PlayerEmbedBody::toggleMute);
    connect(controls_, &PlayerControls::expandRequested, this,
            [this] { core::runDetached(expandFullscreen(), QStringLiteral("[Player]")); });
    // Position changes redraw the controls and the tabs only.
    // While a video plays, they change with its next frame, so that the window (composed with
    // OpenGL) is put together once for both; a frame that does not come is waited for 250 ms.
    controlsFallback_ = new QTimer(this);
    controlsFallback_->setSingleShot(true);
    controlsFallback_->setInterval(250);
    connect(controlsFallback_, &QTimer::timeout, this, &PlayerEmbedBody::refreshPendingControls);
    connect(this, &PlayerEmbedBody::positionTicked, this, [this](qint64 ms) {
      if (tabs_) tabs_->setPositionMs(ms);
      if (isPlaying_ && videoController_ && videoFrame_ && videoFrame_->isVisible()) {
        controlsPending_ = true;
        if (!controlsFallback_->isActive()) controlsFallback_->start();
        return;
      }
      refreshControls();
    });
  }
  // The media: the player's picture in the adaptive frame, or the audio visual.
  auto* box = static_cast<QVBoxLayout*>(mediaArea_->layout());
  if (isVideo_ && videoController_) {
    if (audioVisual_) audioVisual_->hide();
    QWidget* view = videoController_->view(nullptr);
    if (!videoFrame_) {
      videoFrame_ = new AdaptiveVideoOutput(videoController_, view, VideoFit::contain, true, mediaArea_);
      box->addWidget(videoFrame_);
    } else if (videoFrame_->videoOutput() != videoController_) {
      videoFrame_->setVideoOutput(videoController_, view);
    }
    videoFrame_->show();
    static_cast<EmbedMediaArea*>(mediaArea_)->setVideo(true);
  } else {
    static_cast<EmbedMediaArea*>(mediaArea_)->setVideo(false);
    if (videoFrame_) videoFrame_->hide();
    if (!audioVisual_) {
      audioVisual_ = new AudioVisual(download_, mediaArea_);
      box->addWidget(audioVisual_);
    }
    audioVisual_->show();
  }
  tabs_->setPlayer(player_);
}

void PlayerEmbedBody::refreshControls() {
  controlsPending_ = false;
  if (!controls_) return;
  controls_->setValues(isPlaying_, player_ ? livePosition(player_) : positionMs_, durationMs_, volume_, speed_);
}

void PlayerEmbedBody::refreshPendingControls() {
  if (!controlsPending_) return;
  controlsPending_ = false;
  if (controlsFallback_) controlsFallback_->stop();
  refreshControls();
}

void PlayerEmbedBody::refreshPlayerView() {
  refreshControls();
  if (audioVisual_) static_cast<AudioVisual*>(audioVisual_)->setPlaying(isPlaying_);
  if (tabs_) tabs_->setPositionMs(positionMs_);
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
