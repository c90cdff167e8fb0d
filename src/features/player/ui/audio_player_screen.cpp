#include "features/player/ui/audio_player_screen.h"

#include "core/config/brand_config.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/player/media_player.h"
#include "features/player/playback_services.h"
#include "features/player/player_manager.h"
#include "features/player/player_state_holders.h"
#include "features/player/page_player_steps.h"
#include "features/player/ui/audio_player_view.h"
#include "features/player/watch_progress_service.h"
#include "l10n/app_localizations.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>

#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace app::player {

using namespace std::chrono_literals;
using l10n::AppLocalizations;

namespace {

constexpr const char* kAudioPlayerTag = "[AudioPlayer]";

QString audioPlayerFilePath(const downloads::DownloadEntity& download) {
  return download.savePath + QLatin1Char('/') + download.filename;
}

}  // namespace

QString AudioPlayerScreen::registryId(qint64 downloadId) { return QStringLiteral("audio_") + QString::number(downloadId); }

AudioPlayerScreen::AudioPlayerScreen(AudioPlayerScreenInputs inputs, AudioPlayerScreenDependencies dependencies,
                                     QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), deps_(std::move(dependencies)) {
  setObjectName(QStringLiteral("audio_player_screen"));
  setFocusPolicy(Qt::StrongFocus);
  progressTimer_ = new QTimer(this);
  progressTimer_->setInterval(5s);
  connect(progressTimer_, &QTimer::timeout, this, &AudioPlayerScreen::saveWatchProgress);
  // The player first: libmpv opens the file while the page builds its view.
  start();
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  const theme::Appearance now = theme::Appearance::current();
  view_ = new AudioPlayerView(inputs_.download, now.brand.value_or(theme::AppColors::runningBrand()), this);
  box->addWidget(view_);
  view_->setMiniPlayerOffered(bool(deps_.openMiniPlayer));
  // Keys belong to the screen, whichever of its controls has the focus.
  for (QWidget* child : view_->findChildren<QWidget*>())
    if (child->focusPolicy() != Qt::NoFocus) child->installEventFilter(this);
  connectView();
  setupStreamListeners();
  if (loadError_) view_->setLoadError(*loadError_);
}

AudioPlayerScreen::~AudioPlayerScreen() {
  disposed_ = true;
  progressTimer_->stop();
  if (fade_) fade_->stop();
  disconnect(completedConnection_);
  for (const QMetaObject::Connection& connection : playerConnections_) disconnect(connection);
  listeners_.clear();
  if (!deps_.playback || !player_) return;
  PlayerManager& manager = deps_.playback->manager();
  const QString id = registryId(inputs_.download.id);
  if (handedOffToMiniPlayer_) {
    // The instance plays on in the mini player under its own id.
    manager.unregisterPlayer(id, false, player_.get());
    manager.registerPlayer(PlayerOverlayLifecycleService::audioMiniPlayerId(QString::number(inputs_.download.id)), player_);
    return;
  }
  // A page for the same download that replaced this one already holds the id and the surface:
  // only our own instance goes, and the surface only while nobody else holds the id.
  const bool replacedBySameDownload = [&] {
    const std::shared_ptr<MediaPlayer> registered = manager.registeredPlayer(id);
    return registered && registered != player_;
  }();
  manager.unregisterPlayer(id, true, player_.get());
  player_->dispose();
  if (replacedBySameDownload) return;
  QPointer<PlaybackSurfaceSessionNotifier> session = session_;
  if (!session) return;
  const QString owner = QString::number(inputs_.download.id);
  PlayerManager* registry = &manager;
  QTimer::singleShot(0, session.data(), [session, owner, registry, id] {
    if (session && !registry->registeredPlayer(id)) session->release(PlaybackSurfaceKind::expanded, owner);
  });
}

// ---- start and loading ----

void AudioPlayerScreen::start() {
  const qint64 id = inputs_.download.id;
  if (deps_.playback) session_ = &deps_.playback->session();
  QTimer::singleShot(0, this, [this] {
    if (!gone() && session_) session_->claim(PlaybackSurfaceKind::expanded, QString::number(inputs_.download.id));
  });
  player_ = inputs_.player ? inputs_.player : MediaEngine::player();
  if (deps_.playback) deps_.playback->manager().registerPlayer(registryId(id), player_);
  if (inputs_.player) {
    startPlaybackLifecycleTracking();
    ready_ = true;
    core::appLogger.info(QStringLiteral("AudioPlayerScreen: Using existing player from mini player"));
    QTimer::singleShot(0, this, [this] {
      if (gone()) return;
      syncPlaybackProvidersFromState();
      core::runDetached(prepareExistingPlayerHandoff(), QString::fromLatin1(kAudioPlayerTag));
    });
  } else {
    core::runDetached(loadAudio(), QString::fromLatin1(kAudioPlayerTag));
  }
  QTimer::singleShot(0, this, [this] {
    if (!gone()) setFocus(Qt::OtherFocusReason);
  });
}

QCoro::Task<void> AudioPlayerScreen::loadAudio() {
  QPointer<AudioPlayerScreen> self(this);
  const QString path = audioPlayerFilePath(inputs_.download);
  if (!QFileInfo::exists(path)) {
    core::appLogger.warning(QStringLiteral("Audio file not found: ") + path);
    // Told once the page stands in its window, where its snack can show.
    QTimer::singleShot(0, this, [this] {
      if (!gone()) failLoad(AppLocalizations::playerFileNotFound());
    });
    co_return;
  }
  std::shared_ptr<MediaPlayer> player = player_;
  QCoro::Task<PagePlayerOpen> opening =
      openPagePlayer(player, path, kOpenTimeoutMs, deps_.playback ? &deps_.playback->manager() : nullptr,
                     registryId(inputs_.download.id), QStringLiteral("Failed to load audio"));
  // Nothing to resume: the file plays from its first frame, with no round trip after the open.
  const std::optional<qint64> resumeAt = inputs_.initialPositionMs ? inputs_.initialPositionMs : savedResumeTarget();
  if (inputs_.autoPlay && !(resumeAt && *resumeAt > 500)) send(player->play(), "play");
  const PagePlayerOpen opened = co_await std::move(opening);
  if (!self || gone() || opened == PagePlayerOpen::disposed) co_return;
  if (opened == PagePlayerOpen::failed) {
    failLoad(AppLocalizations::playerOpenFailed());
    co_return;
  }
  co_await applyInitialResumePosition();
  if (!self || gone()) co_return;
  syncPlaybackProvidersFromState();
  if (inputs_.autoPlay) {
    (void)co_await PlayerSafety::safeCall(player->play());
    if (!self || gone()) co_return;
  }
  syncPlaybackProvidersFromState();
  if (deps_.playback) deps_.playback->state().currentMedia.set(path);
  core::appLogger.info(QStringLiteral("Audio loaded successfully: ") + inputs_.download.filename);
  startPlaybackLifecycleTracking();
  ready_ = true;
  Q_EMIT readyChanged(true);
}

void AudioPlayerScreen::failLoad(const QString& message) {
  loadError_ = message;
  // An open refused at once lands here before the view exists; the view takes it when built.
  if (view_) view_->setLoadError(message);
  if (deps_.showError) deps_.showError(this, message);
  Q_EMIT loadFailed(message);
}

QCoro::Task<void> AudioPlayerScreen::applyInitialResumePosition() {
  if (inputs_.initialPositionMs) {
    co_await seekToResumePosition(inputs_.initialPositionMs, QStringLiteral("handoff"));
    co_return;
  }
  const std::optional<qint64> target = savedResumeTarget();
  if (target) co_await seekToResumePosition(target, QStringLiteral("saved progress"));
}

std::optional<qint64> AudioPlayerScreen::savedResumeTarget() const {
  if (!deps_.watchProgress) return std::nullopt;
  return resumeTargetFromProgress(deps_.watchProgress->getProgress(inputs_.download.id));
}

QCoro::Task<void> AudioPlayerScreen::seekToResumePosition(std::optional<qint64> target, QString source) {
  if (!target || *target <= 500) co_return;
  QPointer<AudioPlayerScreen> self(this);
  const bool seeked = co_await seekToResumePoint(
      player_, *target, [self] { return self && !self->gone(); }, [self] {
        if (self) self->syncPlaybackProvidersFromState();
      });
  if (!seeked || !self || gone()) co_return;
  core::appLogger.info(QStringLiteral("AudioPlayerScreen: auto-resumed ") + source + QStringLiteral(" at ") +
                       QString::number(*target / 1000) + QStringLiteral("s"));
}

QCoro::Task<void> AudioPlayerScreen::prepareExistingPlayerHandoff() {
  QPointer<AudioPlayerScreen> self(this);
  std::shared_ptr<MediaPlayer> player = player_;
  co_await seekToResumePosition(inputs_.initialPositionMs, QStringLiteral("handoff"));
  if (!self || gone()) co_return;
  const core::Result<void> settled = inputs_.autoPlay ? co_await player->play()
                                     : playing()      ? co_await player->pause()
                                                      : core::Result<void>::success();
  if (!self || gone()) co_return;
  if (settled.isFailure()) {
    const core::ExceptionPtr error = settled.exceptionOrNull();
    // A failed take-over leaves the instance as it was; the screen stays usable.
    if (!PlayerSafety::isDisposedPlayerError(error))
      core::appLogger.error(QStringLiteral("AudioPlayerScreen: take-over failed"), error ? error->toString() : QString());
    co_return;
  }
  syncPlaybackProvidersFromState();
}

// ---- providers and streams ----

void AudioPlayerScreen::syncPlaybackProvidersFromState() {
  if (gone() || !deps_.playback) return;
  PlayerStateHolders& state = deps_.playback->state();
  state.playerPosition.set(std::chrono::milliseconds(position()));
  if (duration() > 0) state.playerDuration.set(std::chrono::milliseconds(duration()));
  view_->setPlaying(playing());
}

void AudioPlayerScreen::setupStreamListeners() {
  MediaPlayer* player = player_.get();
  playerConnections_.push_back(connect(player, &MediaPlayer::positionChanged, this, [this](qint64 at) {
    if (gone() || !deps_.playback) return;
    // Small moves are not published: the timeline repaints at most once per 100 ms of playback.
    if (lastPublishedPosition_ && std::llabs(at - *lastPublishedPosition_) < 100) return;
    lastPublishedPosition_ = at;
    deps_.playback->state().playerPosition.set(std::chrono::milliseconds(at));
  }));
  playerConnections_.push_back(connect(player, &MediaPlayer::durationChanged, this, [this](qint64 total) {
    if (!gone() && deps_.playback) deps_.playback->state().playerDuration.set(std::chrono::milliseconds(total));
  }));
  playerConnections_.push_back(connect(player, &MediaPlayer::playingChanged, this, [this](bool on) {
    if (!gone()) view_->setPlaying(on);
  }));
}

void AudioPlayerScreen::connectView() {
  AudioPlayerView* v = view_;
  connect(v, &AudioPlayerView::closeRequested, this, &AudioPlayerScreen::requestClose);
  connect(v, &AudioPlayerView::speedCycleRequested, this, &AudioPlayerScreen::cycleSpeed);
  connect(v, &AudioPlayerView::miniPlayerRequested, this, &AudioPlayerScreen::openMiniPlayer);
  connect(v, &AudioPlayerView::seekRequested, this, &AudioPlayerScreen::seekTo);
  connect(v, &AudioPlayerView::chapterRequested, this,
          [this](double seconds) { seekTo(std::llround(seconds * 1000)); });
  connect(v, &AudioPlayerView::skipPreviousRequested, this, &AudioPlayerScreen::skipPrevious);
  connect(v, &AudioPlayerView::seekBackwardRequested, this, [this] { seekBy(-10000); });
  connect(v, &AudioPlayerView::playPauseRequested, this, &AudioPlayerScreen::togglePlayPause);
  connect(v, &AudioPlayerView::seekForwardRequested, this, [this] { seekBy(10000); });
  connect(v, &AudioPlayerView::skipNextRequested, this, &AudioPlayerScreen::skipNext);
  connect(v, &AudioPlayerView::volumeRequested, this, &AudioPlayerScreen::changeVolume);
  connect(v, &AudioPlayerView::muteRequested, this, [this] { handleKey({Qt::Key_M, {}, QStringLiteral("m")}); });
  view_->setPlaying(false);
  if (!deps_.playback) return;
  PlaybackServicesHolder* playback = deps_.playback;
  PlayerStateHolders& state = playback->state();
  const auto times = [this, &state] {
    view_->setTimes(state.playerPosition.value().count(), state.playerDuration.value().count());
  };
  listeners_.push_back(state.playerPosition.listen([times](const auto&) { times(); }));
  listeners_.push_back(state.playerDuration.listen([times](const auto&) { times(); }));
  listeners_.push_back(state.playerVolume.listen([v](const double& volume) { v->setVolume(volume); }));
  listeners_.push_back(state.playbackSpeed.listen([v](const double& speed) { v->setSpeed(speed); }));
  listeners_.push_back(state.isBuffering.listen([v](const bool& on) { v->setBuffering(on); }));
  connect(v, &AudioPlayerView::shuffleRequested, this, [this, playback] {
    if (!gone()) playback->queue().toggleShuffle();
  });
  connect(v, &AudioPlayerView::repeatRequested, this, [this, playback] {
    if (!gone()) playback->queue().cycleRepeatMode();
  });
  connect(&playback->queue(), &PlaybackQueueNotifier::changed, this, [this, playback] {
    if (!gone()) view_->setQueue(playback->queue().state());
  });
  view_->setVolume(state.playerVolume.value());
  view_->setSpeed(state.playbackSpeed.value());
  view_->setBuffering(state.isBuffering.value());
  view_->setQueue(playback->queue().state());
  // A fresh page starts from zero, not from what the last player left.
  if (!inputs_.player) {
    state.playerPosition.set(std::chrono::milliseconds(0));
    state.playerDuration.set(std::chrono::milliseconds(0));
  }
  times();
}

// ---- progress, completion, queue ----

void AudioPlayerScreen::startPlaybackLifecycleTracking() {
  progressTimer_->start();
  disconnect(completedConnection_);
  completionHandled_ = false;
  completedConnection_ = connect(player_.get(), &MediaPlayer::completedChanged, this, [this](bool completed) {
    if (!completed) {
      completionHandled_ = false;
      return;
    }
    if (completionHandled_ || gone()) return;
    completionHandled_ = true;
    onPlaybackCompleted();
  });
}

void AudioPlayerScreen::saveWatchProgress() {
  if (gone() || !deps_.watchProgress || !player_) return;
  const qint64 total = duration();
  if (total > 0) deps_.watchProgress->savePosition(inputs_.download.id, position(), total);
}

void AudioPlayerScreen::onPlaybackCompleted() {
  if (gone()) return;
  if (deps_.watchProgress) deps_.watchProgress->onPlaybackEnd(inputs_.download.id);
  saveWatchProgress();
  if (deps_.playback) navigateToQueueItem(deps_.playback->queue().next());
}

void AudioPlayerScreen::skipNext() {
  if (gone() || !deps_.playback) return;
  saveWatchProgress();
  navigateToQueueItem(deps_.playback->queue().next());
}

void AudioPlayerScreen::skipPrevious() {
  if (gone() || !deps_.playback) return;
  saveWatchProgress();
  navigateToQueueItem(deps_.playback->queue().previous());
}

void AudioPlayerScreen::navigateToQueueItem(std::optional<downloads::DownloadEntity> item) {
  if (!item || gone() || !deps_.navigateToQueueItem) return;
  const PlayerHandoffResult result = handoffResult();
  send(player_->stop(), "stop");
  // After this turn: the page may be replaced, and with it this object.
  QPointer<AudioPlayerScreen> self(this);
  QTimer::singleShot(0, this, [self, item = *item, result] {
    if (self && !self->gone()) self->deps_.navigateToQueueItem(self, item, result);
  });
}

// ---- commands ----

void AudioPlayerScreen::send(QCoro::Task<core::Result<void>> command, const char* what) {
  if (!gone()) sendPlayerCommand(std::move(command), what, QString::fromLatin1(kAudioPlayerTag));
}

void AudioPlayerScreen::togglePlayPause() {
  if (gone()) return;
  send(playing() ? player_->pause() : player_->play(), "play or pause");
}

void AudioPlayerScreen::seekTo(qint64 positionMs) {
  if (gone()) return;
  send(player_->seek(positionMs), "seek");
  if (!deps_.playback) return;
  lastPublishedPosition_ = positionMs;
  deps_.playback->state().playerPosition.set(std::chrono::milliseconds(positionMs));
}

void AudioPlayerScreen::seekBy(qint64 deltaMs) {
  if (gone() || !deps_.playback) return;
  const PlayerStateHolders& state = deps_.playback->state();
  const qint64 total = state.playerDuration.value().count();
  qint64 target = relativeSeekTarget(state.playerPosition.value().count(), deltaMs);
  if (deltaMs > 0 && total > 0) target = std::min(target, total);
  seekTo(target);
}

void AudioPlayerScreen::changeVolume(double volume) {
  if (gone()) return;
  const double level = std::clamp(volume, 0.0, 1.0);
  send(player_->setVolume(level * 100), "volume");
  if (deps_.playback) deps_.playback->state().playerVolume.set(level);
}

void AudioPlayerScreen::changeSpeed(double speed) {
  if (gone()) return;
  send(player_->setRate(speed), "speed");
  if (deps_.playback) deps_.playback->state().playbackSpeed.set(speed);
}

void AudioPlayerScreen::cycleSpeed() {
  if (gone() || !deps_.playback) return;
  changeSpeed(cycledAudioSpeed(deps_.playback->state().playbackSpeed.value()));
}

void AudioPlayerScreen::keyPressEvent(QKeyEvent* event) {
  handleKey({event->key(), event->modifiers(), event->text(), event->isAutoRepeat()});
  event->accept();
}

bool AudioPlayerScreen::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && !gone()) {
    auto* key = static_cast<QKeyEvent*>(event);
    const VideoKeyPress press{key->key(), key->modifiers(), key->text(), key->isAutoRepeat()};
    // Tab and Enter stay with the focused control; the table's keys are the screen's.
    if (audioKeyAction(press).command != VideoCommand::none || key->isAutoRepeat()) {
      handleKey(press);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void AudioPlayerScreen::handleKey(const VideoKeyPress& press) {
  if (gone() || !deps_.playback) return;
  const VideoKeyAction action = audioKeyAction(press);
  PlayerStateHolders& state = deps_.playback->state();
  const qint64 at = state.playerPosition.value().count();
  using C = VideoCommand;
  switch (action.command) {
    case C::close: return requestClose();
    case C::togglePlay: return togglePlayPause();
    case C::seekBack10: return seekBy(-10000);
    case C::seekForward10: return seekBy(10000);
    case C::nextChapter:
      if (const auto target = nextChapterTarget(inputs_.download.chapters(), at)) seekTo(*target);
      return;
    case C::previousChapter: return seekTo(previousChapterTarget(inputs_.download.chapters(), at).value_or(0));
    case C::volumeUp:
    case C::volumeDown:
    case C::toggleMute: return changeVolume(volumeAfter(action.command, state.playerVolume.value()));
    case C::speedDown: return changeSpeed(PlayerSpeedService::decrease(state.playbackSpeed.value()));
    case C::speedUp: return changeSpeed(PlayerSpeedService::increase(state.playbackSpeed.value()));
    case C::seekToDigit: return seekTo(digitSeekTarget(action.digit, state.playerDuration.value().count()));
    default: return;
  }
}

// ---- leaving ----

void AudioPlayerScreen::requestClose() {
  if (gone()) return;
  saveWatchProgress();
  if (deps_.leave) deps_.leave(this, handoffResult());
}

PlayerHandoffResult AudioPlayerScreen::handoffResult() const {
  PlayerHandoffResult result;
  result.positionMs = position();
  result.wasPlaying = playing();
  result.mayResume = !handedOffToMiniPlayer_;
  return result;
}

void AudioPlayerScreen::openMiniPlayer() {
  if (gone() || isOpeningMiniPlayer_ || !deps_.openMiniPlayer) return;
  isOpeningMiniPlayer_ = true;
  // The whole page fades out while playback goes on.
  auto* effect = new QGraphicsOpacityEffect(this);
  effect->setOpacity(1.0);
  setGraphicsEffect(effect);
  fade_ = new QVariantAnimation(this);
  fade_->setStartValue(1.0);
  fade_->setEndValue(0.0);
  fade_->setDuration(kFadeMs);
  fade_->setEasingCurve(QEasingCurve::OutCubic);
  connect(fade_, &QVariantAnimation::valueChanged, effect, [effect](const QVariant& value) { effect->setOpacity(value.toDouble()); });
  connect(fade_, &QVariantAnimation::finished, this, &AudioPlayerScreen::finishMiniPlayerHandoff);
  fade_->start(QAbstractAnimation::DeleteWhenStopped);
}

void AudioPlayerScreen::finishMiniPlayerHandoff() {
  fade_ = nullptr;
  if (gone()) return;
  // The end of the file in the mini player must not move this page's queue.
  disconnect(completedConnection_);
  MiniPlayerState mini;
  mini.player = player_;
  mini.title = inputs_.download.filename;
  mini.thumbnail = inputs_.download.preferredThumbnail();
  mini.download = inputs_.download;
  mini.downloadId = QString::number(inputs_.download.id);
  handedOffToMiniPlayer_ = true;
  if (session_) session_->claim(PlaybackSurfaceKind::miniPlayer, mini.downloadId);
  deps_.openMiniPlayer(mini);
  if (deps_.leave) deps_.leave(this, handoffResult());
}

// ---- player state ----

qint64 AudioPlayerScreen::position() const {
  if (gone() || !player_) return 0;
  return player_->positionMs().dataOrNull().value_or(0);
}

qint64 AudioPlayerScreen::duration() const {
  if (gone() || !player_) return 0;
  return player_->durationMs().dataOrNull().value_or(0);
}

bool AudioPlayerScreen::playing() const {
  if (gone() || !player_) return false;
  return player_->playing().dataOrNull().value_or(false);
}

}  // namespace app::player
