#include "features/player/ui/video_player_screen.h"

#include "features/player/ui/media_info_dialog.h"
#include "features/player/ui/subtitle_dialogs.h"

#include "l10n/app_localizations.h"
#include "core/backend/analytics_service.h"
#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "core/utils/formatters.h"
#include "features/player/desktop_pip_window_service.h"
#include "features/player/media_player.h"
#include "features/player/player_manager.h"
#include "features/player/player_state_holders.h"
#include "features/player/page_player_steps.h"
#include "features/player/playback_services.h"
#include "features/player/ui/adaptive_video_output.h"
#include "features/player/data/ffmpeg_datasource.h"
#include "features/player/ui/keyboard_shortcuts_dialog.h"
#include "features/player/ui/trim_export_dialog.h"
#include "features/player/ui/video_controls.h"
#include "features/player/video_output.h"
#include "features/player/watch_progress_service.h"
#include "widgets/controls/progress_ring.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>

#include <tuple>

namespace app::player {

using namespace std::chrono_literals;
using l10n::AppLocalizations;

namespace {

constexpr const char* kTag = "[VideoPlayer]";

QString videoPath(const downloads::DownloadEntity& download) {
  return download.savePath + QLatin1Char('/') + download.filename;
}

}  // namespace

QString VideoPlayerScreen::registryId(qint64 downloadId) {
  return QStringLiteral("video_") + QString::number(downloadId);
}

VideoPlayerScreen::VideoPlayerScreen(VideoPlayerScreenInputs inputs, VideoPlayerScreenDependencies dependencies,
                                     QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), deps_(std::move(dependencies)) {
  setObjectName(QStringLiteral("video_player_screen"));
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(true);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  black.setColor(QPalette::WindowText, Qt::white);
  setPalette(black);
  setCursor(Qt::PointingHandCursor);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* area = new QWidget(this);
  stack_ = new QStackedLayout(area);
  column->addWidget(area, 1);

  auto* spinnerBox = new QWidget(area);
  auto* spinnerLayout = new QVBoxLayout(spinnerBox);
  spinner_ = new controls::ProgressRing({34, 2.4}, spinnerBox);
  spinnerLayout->addWidget(spinner_, 0, Qt::AlignCenter);
  stack_->addWidget(spinnerBox);

  progressTimer_ = new QTimer(this);
  progressTimer_->setInterval(5s);
  connect(progressTimer_, &QTimer::timeout, this, &VideoPlayerScreen::saveWatchProgress);
  prefsSaveTimer_ = new QTimer(this);
  prefsSaveTimer_->setSingleShot(true);
  prefsSaveTimer_->setInterval(1s);
  connect(prefsSaveTimer_, &QTimer::timeout, this,
          [this] { core::runDetached(savePlayerPrefs(), QString::fromLatin1(kTag)); });

  retranslate();
  core::runDetached(start(), QString::fromLatin1(kTag));
}

VideoPlayerScreen::~VideoPlayerScreen() {
  disposed_ = true;
  if (observedWindow_) observedWindow_->removeEventFilter(this);
  for (const QMetaObject::Connection& connection : playerConnections_) disconnect(connection);
  prefListeners_.clear();
  viewListeners_.clear();
  if (videoFrame_) videoFrame_->setVideoOutput(nullptr, nullptr);
  if (deps_.playback && player_ && handedOffToMiniPlayer_) {
    // The player plays on in the mini player, under its id there; the session is the card's.
    PlayerManager& manager = deps_.playback->manager();
    manager.unregisterPlayer(registryId(inputs_.download.id), false, player_.get());
    manager.registerPlayer(PlayerOverlayLifecycleService::videoPipPlayerId(QString::number(inputs_.download.id)), player_);
  } else if (deps_.playback && player_) {
    PlayerManager& manager = deps_.playback->manager();
    if (handedOffToPip_) {
      // The window plays now; this player stays, paused, as its host player.
      PlayerOverlayLifecycleService::transferVideoToPip(
          QString::number(inputs_.download.id),
          [&manager, player = player_](const QString& id) { manager.registerPlayer(id, player); },
          registryId(inputs_.download.id),
          [&manager, player = player_.get()](const QString& id, bool dispose) { manager.unregisterPlayer(id, dispose, player); });
    }
    // Only our own instance: a page that replaced this one may already hold the id.
    manager.unregisterPlayer(registryId(inputs_.download.id), true, player_.get());
    PlaybackSurfaceSessionNotifier* session = &deps_.playback->session();
    const QString owner = QString::number(inputs_.download.id);
    QTimer::singleShot(0, session, [session, owner] { session->release(PlaybackSurfaceKind::expanded, owner); });
  }
  if (deps_.playback) deps_.playback->state().isFullscreen.set(false);
}

QWidget* VideoPlayerScreen::videoArea() const { return videoFrame_; }

// ---- start and loading ----

QCoro::Task<void> VideoPlayerScreen::start() {
  QPointer<VideoPlayerScreen> self(this);
  const qint64 id = inputs_.download.id;
  takeOver_ = inputs_.player && inputs_.videoOutput;
  if (deps_.playback) deps_.playback->session().claim(PlaybackSurfaceKind::expanded, QString::number(id));
  if (takeOver_) {
    player_ = inputs_.player;
    videoController_ = inputs_.videoOutput;
  } else {
    firstFrameStopwatch_.start();
    player_ = MediaEngine::player();
    const bool hardware = deps_.playback && deps_.playback->hardwareDecode().state();
    videoController_ = PlayerHardwareDecodeService::createVideoController(player_, hardware);
  }
  if (deps_.playback) deps_.playback->manager().registerPlayer(registryId(id), player_);
  videoFrame_ = new AdaptiveVideoOutput(videoController_, videoController_->view(nullptr), VideoFit::contain, true,
                                        stack_->parentWidget());
  videoFrame_->setObjectName(QStringLiteral("video_player_view"));
  stack_->addWidget(videoFrame_);
  for (QWidget* child : videoFrame_->findChildren<QWidget*>()) child->setFocusPolicy(Qt::NoFocus);
  videoFrame_->installEventFilter(this);

  if (takeOver_) {
    buildControlsAndFollowPlayer();
    ready_ = true;
    stack_->setCurrentWidget(videoFrame_);
    controls_->setReady(true);
    startPlaybackLifecycleTracking();
    core::appLogger.info(QStringLiteral("VideoPlayerScreen: Using existing player from PiP"));
    Q_EMIT readyChanged(true);
  }
  co_await loadPlayerPrefs(!takeOver_);
  if (!self || gone()) co_return;
  setupPrefListeners();
  if (deps_.playback && player_) subtitleLook_ = std::make_unique<SubtitleLookBinding>(deps_.playback->state(), player_);
  if (takeOver_) {
    syncPlaybackProvidersFromState();
    co_await prepareExistingPlayerHandoff();
    co_return;
  }
  // The file opens on the player's own thread while the controls are built here; the player's
  // answers come through the event loop, after the controls exist.
  QCoro::Task<void> loading = [](VideoPlayerScreen* screen) -> QCoro::Task<void> {
    QPointer<VideoPlayerScreen> alive(screen);
    const bool hardware = screen->deps_.playback && screen->deps_.playback->hardwareDecode().state();
    co_await PlayerHardwareDecodeService::apply(screen->player_, hardware);
    if (!alive || screen->gone()) co_return;
    co_await screen->loadVideo();
  }(this);
  buildControlsAndFollowPlayer();
  co_await std::move(loading);
}

void VideoPlayerScreen::buildControlsAndFollowPlayer() {
  buildControls();
  if (controls_ && ready_) controls_->setReady(true);
  playerConnections_.push_back(
      connect(player_.get(), &MediaPlayer::positionChanged, this, &VideoPlayerScreen::onPositionChanged));
  playerConnections_.push_back(connect(player_.get(), &MediaPlayer::durationChanged, this, [this](qint64 duration) {
    if (!gone() && duration > 0 && deps_.playback) deps_.playback->state().playerDuration.set(std::chrono::milliseconds(duration));
    refreshControls();
  }));
  playerConnections_.push_back(
      connect(player_.get(), &MediaPlayer::playingChanged, this, &VideoPlayerScreen::refreshControls));
}

QCoro::Task<void> VideoPlayerScreen::loadVideo() {
  QPointer<VideoPlayerScreen> self(this);
  const QString path = videoPath(inputs_.download);
  // A FIFO or device exists but is refused by the player itself, as a failed opening.
  if (!QFileInfo::exists(path)) {
    core::appLogger.warning(QStringLiteral("Video file not found: ") + path);
    failLoad(AppLocalizations::playerFileNotFound());
    co_return;
  }
  std::shared_ptr<MediaPlayer> player = player_;
  const PagePlayerOpen opened =
      co_await openPagePlayer(player, path, kOpenTimeoutMs, deps_.playback ? &deps_.playback->manager() : nullptr,
                              registryId(inputs_.download.id), QStringLiteral("Failed to load video"));
  if (!self || gone() || opened == PagePlayerOpen::disposed) co_return;
  if (opened == PagePlayerOpen::failed) {
    failLoad(AppLocalizations::playerOpenFailed());
    co_return;
  }
  co_await applyInitialResumePosition();
  if (!self || gone()) co_return;
  syncPlaybackProvidersFromState();
  reportPlay();
  ready_ = true;
  stack_->setCurrentWidget(videoFrame_);
  if (controls_) controls_->setReady(true);
  Q_EMIT readyChanged(true);
  connect(videoController_.get(), &VideoOutput::frameRendered, this, [this] {
    if (!firstFrameStopwatch_.isValid()) return;
    core::appLogger.info(QStringLiteral("Video first frame rendered: duration_ms=") +
                         QString::number(firstFrameStopwatch_.elapsed()) + QStringLiteral(" file=") +
                         inputs_.download.filename);
    firstFrameStopwatch_.invalidate();
  }, Qt::SingleShotConnection);
  if (inputs_.autoPlay) {
    (void)co_await PlayerSafety::safeCall(player->play());
    if (!self || gone()) co_return;
    syncPlaybackProvidersFromState();
  }
  if (deps_.playback) deps_.playback->state().currentMedia.set(path);
  core::appLogger.info(QStringLiteral("Video loaded successfully: ") + inputs_.download.filename);
  core::runDetached(scanForSubtitles(), QString::fromLatin1(kTag));
  startPlaybackLifecycleTracking();
}

void VideoPlayerScreen::failLoad(const QString& message) {
  loadError_ = message;
  buildLoadError(message);
  if (controls_) controls_->hide();
  if (deps_.showError) deps_.showError(this, message);
  Q_EMIT loadFailed(message);
}

void VideoPlayerScreen::buildLoadError(const QString& message) {
  if (!errorView_) {
    errorView_ = new QWidget(stack_->parentWidget());
    errorView_->setObjectName(QStringLiteral("video_player_load_error"));
    auto* box = new QVBoxLayout(errorView_);
    box->setContentsMargins(32, 32, 32, 32);
    box->addStretch(1);
    auto* icon = new QLabel(errorView_);
    icon->setText(QString(QChar(0x26A0)));
    QFont big = icon->font();
    big.setPixelSize(48);
    icon->setFont(big);
    icon->setAlignment(Qt::AlignCenter);
    box->addWidget(icon);
    errorMessage_ = new QLabel(errorView_);
    errorMessage_->setAlignment(Qt::AlignCenter);
    errorMessage_->setWordWrap(true);
    errorMessage_->setStyleSheet(QStringLiteral("color: #f5f5f7; font-size: 15px;"));
    box->addWidget(errorMessage_);
    errorFile_ = new QLabel(errorView_);
    errorFile_->setAlignment(Qt::AlignCenter);
    errorFile_->setWordWrap(true);
    errorFile_->setMaximumHeight(errorFile_->fontMetrics().lineSpacing() * 2 + 2);
    box->addWidget(errorFile_);
    errorClose_ = new QPushButton(errorView_);
    errorClose_->setObjectName(QStringLiteral("video_player_load_error_close"));
    errorClose_->setStyleSheet(QStringLiteral("QPushButton { color: #f5f5f7; background: transparent; border: 1px solid #8a8a96;"
                                              " border-radius: 8px; padding: 7px 20px; }"
                                              "QPushButton:hover { background: rgba(255,255,255,20); }"
                                              "QPushButton:focus { border: 2px solid #9ecbff; }"));
    connect(errorClose_, &QPushButton::clicked, this, &VideoPlayerScreen::requestClose);
    box->addWidget(errorClose_, 0, Qt::AlignCenter);
    box->addStretch(1);
    stack_->addWidget(errorView_);
  }
  errorMessage_->setText(message);
  errorFile_->setText(inputs_.download.filename);
  retranslate();
  stack_->setCurrentWidget(errorView_);
}

void VideoPlayerScreen::retranslate() {
  setAccessibleName(AppLocalizations::playerVideoPlayerTitle());
  if (errorClose_) errorClose_->setText(AppLocalizations::commonClose());
}

void VideoPlayerScreen::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

// ---- resume ----

QCoro::Task<void> VideoPlayerScreen::applyInitialResumePosition() {
  if (inputs_.initialPositionMs) {
    co_await seekToResumePosition(inputs_.initialPositionMs, QStringLiteral("handoff"));
    co_return;
  }
  if (!deps_.watchProgress) co_return;
  const std::optional<qint64> target = resumeTargetFromProgress(deps_.watchProgress->getProgress(inputs_.download.id));
  if (target) co_await seekToResumePosition(target, QStringLiteral("saved progress"));
}

QCoro::Task<void> VideoPlayerScreen::seekToResumePosition(std::optional<qint64> target, QString source) {
  if (!target || *target <= 500) co_return;
  QPointer<VideoPlayerScreen> self(this);
  const bool seeked = co_await seekToResumePoint(
      player_, *target, [self] { return self && !self->gone(); }, [self] {
        if (self) self->syncPlaybackProvidersFromState();
      });
  if (!seeked || !self || gone()) co_return;
  core::appLogger.info(QStringLiteral("VideoPlayerScreen: auto-resumed ") + source + QStringLiteral(" at ") +
                       QString::number(*target / 1000) + QStringLiteral("s"));
}

QCoro::Task<void> VideoPlayerScreen::prepareExistingPlayerHandoff() {
  QPointer<VideoPlayerScreen> self(this);
  std::shared_ptr<MediaPlayer> player = player_;
  for (int attempt = 0; attempt < 2; ++attempt) {
    co_await seekToResumePosition(inputs_.initialPositionMs, QStringLiteral("handoff"));
    if (!self || gone()) co_return;
    core::Result<void> settled = inputs_.autoPlay ? co_await player->play()
                                 : playing()      ? co_await player->pause()
                                                  : core::Result<void>::success();
    if (!self || gone()) co_return;
    if (settled.isSuccess()) {
      syncPlaybackProvidersFromState();
      co_return;
    }
    const core::ExceptionPtr error = settled.exceptionOrNull();
    if (PlayerSafety::isDisposedPlayerError(error)) co_return;
    if (attempt == 0) {
      core::appLogger.warning(QStringLiteral("VideoPlayerScreen: PiP handoff retry after player error: ") +
                              (error ? error->toString() : QString()));
      co_await QCoro::sleepFor(120ms);
      if (!self || gone()) co_return;
    } else {
      core::appLogger.error(QStringLiteral("VideoPlayerScreen: PiP handoff failed"), error ? error->toString() : QString());
    }
  }
}

// ---- progress, completion, queue ----

void VideoPlayerScreen::startPlaybackLifecycleTracking() {
  progressTimer_->start();
  completedConnection_ = connect(player_.get(), &MediaPlayer::completedChanged, this, [this](bool completed) {
    if (completed && !gone()) onPlaybackCompleted();
  });
  playerConnections_.push_back(completedConnection_);
}

void VideoPlayerScreen::onPlaybackCompleted() {
  if (gone()) return;
  if (deps_.watchProgress) deps_.watchProgress->onPlaybackEnd(inputs_.download.id);
  saveWatchProgress();
  if (!deps_.playback) return;
  skipTo(deps_.playback->queue().next());
}

void VideoPlayerScreen::skipTo(std::optional<downloads::DownloadEntity> item) {
  if (!item || gone() || !deps_.navigateToQueueItem) return;
  saveWatchProgress();
  // After this turn: the page may be replaced, and with it this object.
  QPointer<VideoPlayerScreen> self(this);
  QTimer::singleShot(0, this, [self, item = *item] {
    if (self && !self->gone()) self->deps_.navigateToQueueItem(self, item);
  });
}

void VideoPlayerScreen::saveWatchProgress() {
  if (!deps_.watchProgress || !player_) return;
  const qint64 total = duration();
  if (total > 0) deps_.watchProgress->savePosition(inputs_.download.id, position(), total);
}

// ---- per-media preferences ----

QCoro::Task<void> VideoPlayerScreen::loadPlayerPrefs(bool applyToPlayer) {
  if (inputs_.download.url.isEmpty() || !deps_.playback) co_return;
  QPointer<VideoPlayerScreen> self(this);
  const std::optional<PlayerPrefs> prefs = co_await deps_.playback->prefs().getPrefs(inputs_.download.url);
  if (!self || gone() || !prefs) co_return;
  PlayerStateHolders& state = deps_.playback->state();
  loadSubtitleAppearance(state, deps_.playback->preferences().get());
  if (applyToPlayer) {
    if (prefs->speed != 1.0) setSpeed(prefs->speed);
    if (prefs->volume != 1.0) setVolume(prefs->volume);
  }
  if (prefs->subtitleFontSize != 32.0) state.subtitleFontSize.set(prefs->subtitleFontSize);
  if (prefs->subtitleDelay != 0) state.subtitleDelay.set(int(prefs->subtitleDelay));
  const auto wanted = [](const std::optional<QString>& id) { return id && *id != QStringLiteral("no"); };
  if (applyToPlayer && (wanted(prefs->subtitleTrackId) || wanted(prefs->audioTrackId))) {
    // The next track list the player publishes is the file's.
    connect(player_.get(), &MediaPlayer::tracksChanged, this, [this, prefs = *prefs](const MediaTracks& tracks) {
      if (gone()) return;
      for (const MediaTrack& track : tracks.subtitle) {
        if (prefs.subtitleTrackId && track.id == *prefs.subtitleTrackId) {
          send(player_->setSubtitleTrack(track.id), "subtitle track");
          deps_.playback->currentSubtitleTrack().set(track);
          break;
        }
      }
      for (const MediaTrack& track : tracks.audio) {
        if (prefs.audioTrackId && track.id == *prefs.audioTrackId) {
          send(player_->setAudioTrack(track.id), "audio track");
          deps_.playback->currentAudioTrack().set(track);
          break;
        }
      }
    }, Qt::SingleShotConnection);
  }
  core::appLogger.debug(QStringLiteral("Player prefs loaded for ") + inputs_.download.filename);
}

void VideoPlayerScreen::setupPrefListeners() {
  if (!deps_.playback) return;
  PlayerStateHolders& state = deps_.playback->state();
  const auto changed = [this](const auto&) { scheduleSavePrefs(); };
  prefListeners_.push_back(state.playbackSpeed.listen(changed));
  prefListeners_.push_back(state.playerVolume.listen(changed));
  prefListeners_.push_back(state.subtitleFontSize.listen(changed));
  prefListeners_.push_back(state.subtitleDelay.listen([this](const int& delay) {
    // The delay reaches the picture too.
    if (player_) send(player_->setProperty(QStringLiteral("sub-delay"), QString::number(delay / 1000.0)), "sub-delay");
    scheduleSavePrefs();
  }));
  prefListeners_.push_back(deps_.playback->currentAudioTrack().listen(changed));
  prefListeners_.push_back(deps_.playback->currentSubtitleTrack().listen(changed));
}

void VideoPlayerScreen::scheduleSavePrefs() {
  if (!gone()) prefsSaveTimer_->start();
}

QCoro::Task<void> VideoPlayerScreen::savePlayerPrefs() {
  if (gone() || inputs_.download.url.isEmpty() || !deps_.playback) co_return;
  PlayerStateHolders& state = deps_.playback->state();
  PlayerPrefs prefs;
  prefs.speed = state.playbackSpeed.value();
  prefs.volume = state.playerVolume.value();
  prefs.subtitleTrackId = deps_.playback->currentSubtitleTrack().value().id;
  prefs.audioTrackId = deps_.playback->currentAudioTrack().value().id;
  prefs.subtitleFontSize = state.subtitleFontSize.value();
  prefs.subtitleDelay = state.subtitleDelay.value();
  co_await deps_.playback->prefs().savePrefs(inputs_.download.url, prefs);
}

// ---- player state ----

qint64 VideoPlayerScreen::position() const {
  if (gone() || !player_) return 0;
  return player_->positionMs().dataOrNull().value_or(0);
}

qint64 VideoPlayerScreen::duration() const {
  if (gone() || !player_) return 0;
  return player_->durationMs().dataOrNull().value_or(0);
}

bool VideoPlayerScreen::playing() const {
  if (gone() || !player_) return false;
  return player_->playing().dataOrNull().value_or(false);
}

void VideoPlayerScreen::syncPlaybackProvidersFromState() {
  if (gone() || !deps_.playback || !player_) return;
  PlayerStateHolders& state = deps_.playback->state();
  state.playerPosition.set(std::chrono::milliseconds(position()));
  if (duration() > 0) state.playerDuration.set(std::chrono::milliseconds(duration()));
  state.playbackSpeed.set(player_->rate());
  state.playerVolume.set(player_->volume() / 100.0);
  refreshControls();
}

void VideoPlayerScreen::onPositionChanged(qint64) {
  // The controls publish the position and run the A-B loop.
}

void VideoPlayerScreen::refreshControls() {}

void VideoPlayerScreen::send(QCoro::Task<core::Result<void>> command, const char* what) {
  if (!gone()) sendPlayerCommand(std::move(command), what, QString::fromLatin1(kTag));
}

void VideoPlayerScreen::seekTo(qint64 positionMs) {
  if (gone() || !player_) return;
  send(player_->seek(positionMs), "seek");
  if (deps_.playback) deps_.playback->state().playerPosition.set(std::chrono::milliseconds(positionMs));
}

void VideoPlayerScreen::setVolume(double volume) {
  if (gone() || !player_) return;
  send(player_->setVolume(volume * 100), "volume");
  if (deps_.playback) deps_.playback->state().playerVolume.set(volume);
  refreshControls();
}

void VideoPlayerScreen::setSpeed(double speed) {
  if (gone() || !player_) return;
  send(player_->setRate(speed), "speed");
  if (deps_.playback) deps_.playback->state().playbackSpeed.set(speed);
  refreshControls();
}

// ---- commands ----

void VideoPlayerScreen::keyPressEvent(QKeyEvent* event) {
  handleKey({event->key(), event->modifiers(), event->text(), event->isAutoRepeat()});
  event->accept();
}

bool VideoPlayerScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == observedWindow_ && event->type() == QEvent::WindowStateChange && deps_.playback && !gone()) {
    deps_.playback->state().isFullscreen.set(observedWindow_->isFullScreen());
    if (controls_) controls_->setFullscreen(observedWindow_->isFullScreen());
  }
  if (watched == videoFrame_ && event->type() == QEvent::MouseButtonDblClick) {
    toggleFullscreen();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void VideoPlayerScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (QWidget* top = window(); top != observedWindow_ && top != this) {
    if (observedWindow_) observedWindow_->removeEventFilter(this);
    observedWindow_ = top;
    top->installEventFilter(this);
    if (deps_.playback) deps_.playback->state().isFullscreen.set(top->isFullScreen());
  }
  setFocus(Qt::OtherFocusReason);
}

void VideoPlayerScreen::handleKey(const VideoKeyPress& press) {
  if (gone()) return;
  PlayerStateHolders* state = deps_.playback ? &deps_.playback->state() : nullptr;
  const VideoKeyContext context{window() && window()->isFullScreen(), state && state->isTrimMode.value(), playing()};
  const VideoKeyAction action = videoKeyAction(press, context);
  using C = VideoCommand;
  const double volume = player_ ? player_->volume() / 100.0 : 1.0;
  switch (action.command) {
    case C::none: return;
    case C::close: return requestClose();
    case C::toggleFullscreen: return toggleFullscreen();
    case C::togglePlay:
      if (player_) send(playing() ? player_->pause() : player_->play(), "play or pause");
      return;
    case C::seekBack5: return seekTo(relativeSeekTarget(position(), -5000));
    case C::seekForward5: return seekTo(relativeSeekTarget(position(), 5000));
    case C::seekBack10: return seekTo(relativeSeekTarget(position(), -10000));
    case C::seekForward10: return seekTo(relativeSeekTarget(position(), 10000));
    case C::volumeUp:
    case C::volumeDown:
    case C::toggleMute: {
      const double next = volumeAfter(action.command, volume);
      setVolume(next);
      return showFeedback({FeedbackType::volume, next, std::nullopt, std::nullopt});
    }
    case C::seekToDigit: return seekTo(digitSeekTarget(action.digit, duration()));
    case C::speedDown:
    case C::speedUp: {
      const double rate = player_ ? player_->rate() : 1.0;
      const double next = action.command == C::speedUp ? PlayerSpeedService::increase(rate) : PlayerSpeedService::decrease(rate);
      setSpeed(next);
      return showFeedback({FeedbackType::speed, std::nullopt, PlayerSpeedService::formatLabel(next), std::nullopt});
    }
    case C::frameBack:
    case C::frameForward: {
      const bool forward = action.command == C::frameForward;
      if (playing()) send(player_->pause(), "pause");
      seekTo(frameStepTarget(position(), forward));
      return showFeedback({FeedbackType::frameStep, std::nullopt, std::nullopt,
                           forward ? QStringLiteral("skip_next") : QStringLiteral("skip_previous")});
    }
    case C::nextChapter:
      if (const auto target = nextChapterTarget(inputs_.download.chapters(), position())) seekTo(*target);
      return;
    case C::previousChapter:
      if (const auto target = previousChapterTarget(inputs_.download.chapters(), position())) seekTo(*target);
      return;
    case C::toggleAbRepeat:
      if (controls_) controls_->toggleAbRepeatPoint();
      return;
    case C::clearAbRepeat:
      if (controls_) controls_->clearAbRepeat();
      return;
    case C::subtitleDelayReset:
    case C::subtitleDelayDown:
    case C::subtitleDelayUp:
      if (state) state->subtitleDelay.set(subtitleDelayAfter(action.command, state->subtitleDelay.value()));
      return;
    case C::toggleCinema:
      if (!state) return;
      state->cinemaMode.set(!state->cinemaMode.value());
      return showFeedback({FeedbackType::cinemaMode, state->cinemaMode.value() ? 1.0 : 0.0, std::nullopt, std::nullopt});
    case C::showShortcuts: return showKeyboardShortcuts();
    case C::trimModeOff:
    case C::trimModeOn: return toggleTrimMode();
    case C::trimStartHere:
      if (state) state->trimStart.set(std::chrono::milliseconds(position()));
      return;
    case C::trimEndHere:
      if (state) state->trimEnd.set(std::chrono::milliseconds(position()));
      return;
    case C::screenshot: return core::runDetached(captureScreenshot(), QString::fromLatin1(kTag));
  }
}

void VideoPlayerScreen::toggleFullscreen() {
  if (gone() || fullscreenToggleInProgress_) return;
  QWidget* top = window();
  if (!top || top == this) return;
  fullscreenToggleInProgress_ = true;
  setFullscreen(!top->isFullScreen());
  fullscreenToggleInProgress_ = false;
}

void VideoPlayerScreen::setFullscreen(bool on) {
  QWidget* top = window();
  if (!top || top == this) return;
  if (on)
    top->setWindowState(top->windowState() | Qt::WindowFullScreen);
  else
    top->setWindowState(top->windowState() & ~Qt::WindowFullScreen);
  if (deps_.playback) deps_.playback->state().isFullscreen.set(on);
  if (controls_) controls_->setFullscreen(on);
}

// ---- closing ----

void VideoPlayerScreen::requestClose() {
  if (gone() || closing_) return;
  core::runDetached(onClose(), QString::fromLatin1(kTag));
}

QCoro::Task<void> VideoPlayerScreen::onClose() {
  if (gone() || closing_) co_return;
  closing_ = true;
  QPointer<VideoPlayerScreen> self(this);
  saveWatchProgress();
  prefsSaveTimer_->stop();
  co_await savePlayerPrefs();
  if (!self || gone()) co_return;
  if (player_ && !loadError_) (void)co_await PlayerSafety::safeCall(player_->pause());
  if (!self || gone()) co_return;
  if (window() && window() != this && window()->isFullScreen()) setFullscreen(false);
  if (deps_.playback) {
    PlayerStateHolders& state = deps_.playback->state();
    state.showControls.set(true);
    state.isFullscreen.set(false);
    state.isTrimMode.set(false);
    state.trimStart.set(std::nullopt);
    state.trimEnd.set(std::nullopt);
  }
  co_await QCoro::sleepFor(0ms);
  if (!self || gone()) co_return;
  const PlayerHandoffResult result = handoffResult();
  Q_EMIT closed();
  if (!deps_.leave || !deps_.leave(this, result)) closing_ = false;
}

// ---- picture-in-picture ----

void VideoPlayerScreen::openPiP() {
  if (gone() || surfaceSwitchInProgress_ || !deps_.desktopPip || !player_ || !ready_) return;
  core::runDetached(runOpenPiP(), QString::fromLatin1(kTag));
}

QCoro::Task<void> VideoPlayerScreen::runOpenPiP() {
  QPointer<VideoPlayerScreen> self(this);
  surfaceSwitchInProgress_ = true;
  prefsSaveTimer_->stop();
  co_await savePlayerPrefs();
  if (!self || gone()) co_return;
  const core::Result<bool> left = co_await exitFullscreenForPip();
  if (!self || gone()) co_return;
  if (left.isFailure()) {
    handedOffToPip_ = false;
    surfaceSwitchInProgress_ = false;
    core::appLogger.error(QStringLiteral("PiP handoff failed"), left.exceptionOrNull());
    if (deps_.showError) deps_.showError(this, AppLocalizations::playerPipStartFailed());
    co_return;
  }
  co_await openDesktopPiP(left.dataOrThrow());
}

QCoro::Task<core::Result<bool>> VideoPlayerScreen::exitFullscreenForPip() {
  QWidget* top = window();
  if (!top || top == this || !top->isFullScreen()) co_return core::Result<bool>::success(false);
  setFullscreen(false);
  if (top->isFullScreen())
    co_return core::Result<bool>::failure(core::PlainException(QStringLiteral("Native window remained fullscreen during PiP handoff")));
  co_await QCoro::sleepFor(16ms);
  co_return core::Result<bool>::success(true);
}

QCoro::Task<void> VideoPlayerScreen::openDesktopPiP(bool wasFullscreen) {
  QPointer<VideoPlayerScreen> self(this);
  const std::shared_ptr<MediaPlayer> player = player_;
  const bool wasPlaying = playing();
  DesktopPipLaunchRequest request;
  request.sessionId = DesktopPipWindowService::createSessionId();
  request.sourcePath = QDir(inputs_.download.savePath).filePath(inputs_.download.filename);
  request.filename = inputs_.download.filename;
  request.position = std::chrono::milliseconds(position());
  request.playing = wasPlaying;
  request.volume = player->volume();
  request.rate = player->rate();
  request.hardwareDecodeEnabled = deps_.playback && deps_.playback->hardwareDecode().state();
  const MediaTracks tracks = player->tracks().dataOrNull().value_or(MediaTracks{});
  auto pick = [](const QList<MediaTrack>& list, const QString& id, QString& outId, bool& outUri) {
    outId = id;
    outUri = false;
    for (const MediaTrack& track : list) {
      if (track.id == id && track.external && track.externalFilename) {
        outId = *track.externalFilename;
        outUri = true;
      }
    }
  };
  pick(tracks.audio, player->currentAudioTrack().dataOrNull().value_or(QStringLiteral("auto")), request.audioTrackId,
       request.audioTrackIsUri);
  pick(tracks.subtitle, player->currentSubtitleTrack().dataOrNull().value_or(QStringLiteral("no")), request.subtitleTrackId,
       request.subtitleTrackIsUri);
  request.labels = desktopPipLabels();

  MiniVideoPlayerState state;
  state.player = player;
  state.controller = videoController_;
  state.title = inputs_.download.filename;
  state.download = inputs_.download;
  state.downloadId = QString::number(inputs_.download.id);
  state.positionMs = position();
  state.desktopPipSessionId = request.sessionId;
  handedOffToPip_ = true;
  if (deps_.playback) {
    deps_.playback->session().claim(PlaybackSurfaceKind::pictureInPicture, state.downloadId);
    deps_.playback->miniVideoPlayer().set(state);
  }
  (void)co_await PlayerSafety::safeCall(player->pause());
  DesktopPipWindowService* service = deps_.desktopPip;
  PlaybackServicesHolder* playback = deps_.playback;
  const core::Result<void> opened = self ? co_await service->open(request)
                                         : core::Result<void>::failure(DesktopPipStartupCancelledException());
  if (opened.isSuccess()) {
    if (!self || gone()) co_return;
    PlayerHandoffResult result = handoffResult();
    result.wasPlaying = wasPlaying;
    result.mayResume = false;
    closing_ = true;
    Q_EMIT closed();
    if (!deps_.leave || !deps_.leave(this, result)) closing_ = false;
    co_return;
  }
  if (!self) {
    // The page went while the window was starting: its player goes with the failed start.
    if (playback) {
      const std::optional<MiniVideoPlayerState>& held = playback->miniVideoPlayer().value();
      if (held && held->player == player && held->desktopPipSessionId == request.sessionId)
        playback->miniVideoPlayer().set(std::nullopt);
      playback->manager().unregisterPlayer(PlayerOverlayLifecycleService::videoPipPlayerId(state.downloadId), true,
                                           player.get());
    }
    co_return;
  }
  handedOffToPip_ = false;
  surfaceSwitchInProgress_ = false;
  if (deps_.playback) {
    deps_.playback->session().claim(PlaybackSurfaceKind::expanded, state.downloadId);
    const std::optional<MiniVideoPlayerState>& held = deps_.playback->miniVideoPlayer().value();
    if (held && held->player == player && held->desktopPipSessionId == request.sessionId)
      deps_.playback->miniVideoPlayer().set(std::nullopt);
  }
  if (wasPlaying) {
    (void)co_await PlayerSafety::safeCall(player->play());
    if (!self) co_return;
  }
  restoreFullscreenAfterFailedPip(wasFullscreen);
  if (!isDesktopPipStartupCancelled(opened.exceptionOrNull())) {
    if (deps_.showError && !gone()) deps_.showError(this, AppLocalizations::playerPipStartFailed());
    core::appLogger.error(QStringLiteral("Desktop PiP open failed"), opened.exceptionOrNull());
  }
}

void VideoPlayerScreen::restoreFullscreenAfterFailedPip(bool wasFullscreen) {
  if (!wasFullscreen || gone()) return;
  setFullscreen(true);
  QWidget* top = window();
  if (top && !top->isFullScreen())
    core::appLogger.error(QStringLiteral("Cannot restore fullscreen after failed PiP handoff"),
                          QStringLiteral("Native window did not restore fullscreen"));
}

PlayerHandoffResult VideoPlayerScreen::handoffResult() const {
  PlayerHandoffResult result;
  result.positionMs = position();
  result.wasPlaying = playing();
  result.mayResume = !handedOffToMiniPlayer_;
  return result;
}

QCoro::Task<void> VideoPlayerScreen::openMiniPlayer() {
  if (gone() || surfaceSwitchInProgress_ || closing_ || !deps_.playback || !player_ || !videoController_) co_return;
  surfaceSwitchInProgress_ = true;
  QPointer<VideoPlayerScreen> self(this);
  prefsSaveTimer_->stop();
  co_await savePlayerPrefs();
  if (!self || gone()) co_return;
  // The end of the media in the mini player must not advance this page's queue.
  disconnect(completedConnection_);
  progressTimer_->stop();
  saveWatchProgress();
  handedOffToMiniPlayer_ = true;
  const QString owner = QString::number(inputs_.download.id);
  deps_.playback->session().claim(PlaybackSurfaceKind::miniPlayer, owner);
  MiniVideoPlayerState mini;
  mini.player = player_;
  mini.controller = videoController_;
  mini.title = inputs_.download.filename;
  mini.download = inputs_.download;
  mini.downloadId = owner;
  mini.positionMs = position();
  deps_.playback->miniVideoPlayer().set(mini);
  if (!self || gone()) co_return;
  if (window() && window() != this && window()->isFullScreen()) setFullscreen(false);
  const PlayerHandoffResult result = handoffResult();
  Q_EMIT closed();
  if (!deps_.leave || !deps_.leave(this, result)) surfaceSwitchInProgress_ = false;
}

// ---- controls, feedback, screenshots, trims ----

void VideoPlayerScreen::buildControls() {
  if (controls_ || !deps_.playback) return;
  VideoControlsInputs in;
  in.player = player_;
  in.download = inputs_.download;
  in.playback = deps_.playback;
  in.ffmpeg = deps_.ffmpeg;
  in.videoOutput = videoController_;
  QPointer<VideoPlayerScreen> self(this);
  in.onClose = [self] {
    if (self) self->requestClose();
  };
  in.onToggleFullscreen = [self] {
    if (self) self->toggleFullscreen();
  };
  in.onCaptureScreenshot = [self] {
    if (self) core::runDetached(self->captureScreenshot(), QString::fromLatin1(kTag));
  };
  in.onToggleCinemaMode = [self] {
    if (self) self->handleKey({Qt::Key_G, {}, QStringLiteral("g")});
  };
  in.onExportTrim = [self](std::chrono::microseconds start, std::chrono::microseconds end) {
    if (self) self->openTrimExport(start, end);
  };
  if (deps_.desktopPip) {
    in.onOpenPiP = [self] {
      if (self) self->openPiP();
    };
  }
  in.onShowMediaInfo = [self] {
    if (self) self->showMediaInfo();
  };
  if (deps_.miniPlayerAvailable) {
    in.onOpenMiniPlayer = [self] {
      if (self) core::runDetached(self->openMiniPlayer(), QString::fromLatin1(kTag));
    };
  }
  SubtitleMenuActions subtitles;
  subtitles.externals = [self] { return self ? self->externalSubtitles_ : QList<ExternalSubtitle>{}; };
  subtitles.delayMs = [self] { return self && self->deps_.playback ? self->deps_.playback->state().subtitleDelay.value() : 0; };
  subtitles.onDelay = [self] {
    if (self) self->showSubtitleDelay();
  };
  subtitles.onAppearance = [self] {
    if (self) self->showSubtitleAppearance();
  };
  subtitles.onSearchOnline = [self] {
    if (self) self->searchSubtitlesOnline();
  };
  subtitles.onLoadFile = [self] {
    if (!self) return;
    const QString picked = QFileDialog::getOpenFileName(self, AppLocalizations::subtitleAppearanceLoadFile(),
                                                        QFileInfo(videoPath(self->inputs_.download)).absolutePath(),
                                                        QStringLiteral("Subtitles (*.srt *.vtt *.ass *.ssa)"));
    if (!self || picked.isEmpty()) return;
    core::runDetached(
        [](QPointer<VideoPlayerScreen> screen, QString path) -> QCoro::Task<void> {
          if (!screen) co_return;
          const core::Result<void> loaded = co_await screen->loadSubtitleFile(path, QFileInfo(path).fileName(), std::nullopt);
          if (loaded.isFailure() && screen && screen->deps_.showError) screen->deps_.showError(screen, AppLocalizations::subtitleSearchError());
        }(self, picked),
        QString::fromLatin1(kTag));
  };
  in.subtitles = std::move(subtitles);
  PlaybackQueueNotifier& queue = deps_.playback->queue();
  // The skip buttons exist only while the queue has such an item.
  const auto skips = [self](const PlaybackQueueState& at) {
    std::pair<std::function<void()>, std::function<void()>> commands;
    if (at.hasPrevious) commands.first = [self] {
      if (self && self->deps_.playback) self->skipTo(self->deps_.playback->queue().previous());
    };
    if (at.hasNext) commands.second = [self] {
      if (self && self->deps_.playback) self->skipTo(self->deps_.playback->queue().next());
    };
    return commands;
  };
  std::tie(in.onSkipPrevious, in.onSkipNext) = skips(queue.state());
  controls_ = new VideoControls(std::move(in), this);
  connect(&queue, &PlaybackQueueNotifier::changed, this, [this, skips] {
    if (gone() || !controls_ || !deps_.playback) return;
    auto [previous, next] = skips(deps_.playback->queue().state());
    controls_->setSkipCommands(std::move(previous), std::move(next));
  });
  controls_->setGeometry(rect());
  controls_->setVisible(!loadError_);
  controls_->raise();

  // Cinema mode's position label, seen only while the controls are hidden.
  cinemaLabel_ = new QLabel(this);
  cinemaLabel_->setObjectName(QStringLiteral("video_player_cinema_position"));
  cinemaLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  cinemaLabel_->setStyleSheet(QStringLiteral("QLabel { color: rgba(255,255,255,178); background: rgba(0,0,0,128);"
                                             " border-radius: 2px; padding: 2px 6px; font-family: monospace; }"));
  cinemaLabel_->hide();
  PlayerStateHolders& state = deps_.playback->state();
  viewListeners_.push_back(state.cinemaMode.listen([this](const bool&) { refreshCinemaLabel(); }));
  viewListeners_.push_back(state.showControls.listen([this](const bool&) { refreshCinemaLabel(); }));
  viewListeners_.push_back(state.playerPosition.listen([this](const auto&) {
    if (cinemaLabel_->isVisible()) refreshCinemaLabel();
  }));
  viewListeners_.push_back(state.aspectRatioMode.listen([this](const AspectRatioMode&) { applyAspectMode(); }));
  applyAspectMode();
}

void VideoPlayerScreen::refreshCinemaLabel() {
  if (gone() || !cinemaLabel_ || !deps_.playback) return;
  const PlayerStateHolders& state = deps_.playback->state();
  const bool shown = state.cinemaMode.value() && !state.showControls.value() && !loadError_;
  if (shown) {
    cinemaLabel_->setText(core::Formatters::formatDuration(state.playerPosition.value()));
    cinemaLabel_->adjustSize();
    const int x = layoutDirection() == Qt::RightToLeft ? width() - 16 - cinemaLabel_->width() : 16;
    cinemaLabel_->move(x, height() - 16 - cinemaLabel_->height());
    cinemaLabel_->raise();
  }
  cinemaLabel_->setVisible(shown);
}

void VideoPlayerScreen::applyAspectMode() {
  if (gone() || !videoFrame_ || !deps_.playback) return;
  const AspectRatioMode mode = deps_.playback->state().aspectRatioMode.value();
  switch (mode) {
    case AspectRatioMode::fit: videoFrame_->setFit(VideoFit::contain); break;
    case AspectRatioMode::fill: videoFrame_->setFit(VideoFit::cover); break;
    case AspectRatioMode::stretch: videoFrame_->setFit(VideoFit::fill); break;
    case AspectRatioMode::original: videoFrame_->setFit(VideoFit::none); break;
  }
  videoFrame_->setAdaptiveSizing(mode != AspectRatioMode::original);
  // Fit places the picture in a centred 16:9 box; the other modes take the whole area.
  QWidget* area = stack_->parentWidget();
  if (mode == AspectRatioMode::fit && area->width() > 0 && area->height() > 0) {
    const double ratio = 16.0 / 9.0;
    const int w = area->width(), h = area->height();
    const int boxW = std::min(w, int(std::lround(h * ratio)));
    const int boxH = std::min(h, int(std::lround(boxW / ratio)));
    stack_->setContentsMargins((w - boxW) / 2, (h - boxH) / 2, w - boxW - (w - boxW) / 2, h - boxH - (h - boxH) / 2);
  } else {
    stack_->setContentsMargins(0, 0, 0, 0);
  }
}

void VideoPlayerScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (controls_) controls_->setGeometry(rect());
  applyAspectMode();
  refreshCinemaLabel();
  if (feedbackView_) {
    const QSize size = feedbackView_->sizeHint();
    feedbackView_->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
  }
}

void VideoPlayerScreen::showFeedback(FeedbackData value) {
  if (gone()) return;
  feedback_ = value;
  const int serial = ++feedbackSerial_;
  // A new badge each time: the earlier one goes at once and reports nothing.
  delete feedbackView_;
  QPointer<VideoPlayerScreen> self(this);
  feedbackView_ = new OnScreenFeedback(std::move(value), [self, serial] {
    if (!self || self->gone() || serial != self->feedbackSerial_) return;
    self->feedback_.reset();
    OnScreenFeedback* view = std::exchange(self->feedbackView_, nullptr);
    if (view) view->deleteLater();
  }, this);
  const QSize size = feedbackView_->sizeHint();
  feedbackView_->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
  feedbackView_->show();
  feedbackView_->raise();
}

QCoro::Task<void> VideoPlayerScreen::captureScreenshot() {
  if (gone() || !player_ || !deps_.ffmpeg) co_return;
  QPointer<VideoPlayerScreen> self(this);
  const QString source = videoPath(inputs_.download);
  const qint64 at = position();
  const QString folder = QDir(inputs_.download.savePath).filePath(AppLocalizations::appName() + QStringLiteral(" Screenshots"));
  if (!QDir().mkpath(folder)) {
    core::appLogger.warning(QStringLiteral("Screenshot folder cannot be created: ") + folder);
    co_return;
  }
  const QString output = QDir(folder).filePath(screenshotFileName(inputs_.download.filename, at));
  std::shared_ptr<FFmpegDatasource> ffmpeg = deps_.ffmpeg;
  const std::optional<QString> written = co_await ffmpeg->captureScreenshot(source, std::chrono::milliseconds(at), output);
  if (!self || gone()) co_return;
  if (written) {
    core::appLogger.info(QStringLiteral("Screenshot saved: ") + *written);
    showFeedback({FeedbackType::screenshot, std::nullopt, AppLocalizations::playerControlsScreenshotSaved(),
                  QStringLiteral("camera_alt")});
  } else {
    showFeedback({FeedbackType::screenshot, std::nullopt, AppLocalizations::playerControlsScreenshotFailed(),
                  QStringLiteral("error_outline")});
  }
}

void VideoPlayerScreen::showKeyboardShortcuts() {
  if (gone()) return;
  auto* dialog = new KeyboardShortcutsDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

void VideoPlayerScreen::toggleTrimMode() {
  if (gone()) return;
  if (controls_) return controls_->toggleTrimMode();
}

void VideoPlayerScreen::openTrimExport(std::chrono::microseconds start, std::chrono::microseconds end) {
  if (gone() || !deps_.trim) return;
  auto* dialog = new TrimExportDialog(inputs_.download, start, end, {deps_.trim, deps_.reveal}, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

void VideoPlayerScreen::reportPlay() {
  if (!deps_.analytics) return;
  // Only the platform's name: no title, path or link of what is watched.
  try {
    deps_.analytics->track(QStringLiteral("video_play"), {{QStringLiteral("platform"), inputs_.download.platform}});
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("Usage event not recorded: ") + QString::fromUtf8(error.what()));
  } catch (...) {
    core::appLogger.warning(QStringLiteral("Usage event not recorded"));
  }
}

QCoro::Task<void> VideoPlayerScreen::scanForSubtitles() {
  QPointer<VideoPlayerScreen> self(this);
  const std::optional<QList<ExternalSubtitle>> found =
      co_await subtitleScanner_.scan(videoPath(inputs_.download), inputs_.download.filenameWithoutExtension());
  if (!self || gone() || !found) co_return;
  externalSubtitles_ = *found;
}

QCoro::Task<core::Result<void>> VideoPlayerScreen::loadSubtitleFile(QString path, std::optional<QString> title,
                                                                    std::optional<QString> language) {
  std::shared_ptr<MediaPlayer> player = player_;
  if (!player) co_return core::Result<void>::failure(core::PlainException(QString::fromLatin1(kPlayerDisposedMessage)));
  const core::Result<void> added = co_await player->addExternalSubtitle(path, title, language);
  if (added.isFailure()) core::appLogger.warning(QStringLiteral("Subtitle file not loaded: ") + added.toString());
  co_return added;
}

QWidget* VideoPlayerScreen::showMediaInfo() {
  auto* dialog = new MediaInfoDialog(player_.get(), inputs_.download, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

QWidget* VideoPlayerScreen::showSubtitleDelay() {
  if (!deps_.playback) return nullptr;
  auto* dialog = new SubtitleDelayDialog(deps_.playback->state(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

QWidget* VideoPlayerScreen::showSubtitleAppearance() {
  if (!deps_.playback) return nullptr;
  auto* dialog = new SubtitleAppearanceDialog(deps_.playback->state(), deps_.playback->preferences(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

SubtitleSearchSheet* VideoPlayerScreen::searchSubtitlesOnline() {
  if (!deps_.subtitleSearch.client) return nullptr;
  QPointer<VideoPlayerScreen> self(this);
  auto* sheet = new SubtitleSearchSheet(deps_.subtitleSearch, videoPath(inputs_.download), [self](const QString& path) {
    if (!self) return;
    // The new file may now be one of those beside the video; it is selected at once.
    core::runDetached(
        [](QPointer<VideoPlayerScreen> screen, QString file) -> QCoro::Task<void> {
          if (!screen) co_return;
          co_await screen->scanForSubtitles();
          if (!screen) co_return;
          static_cast<void>(co_await screen->loadSubtitleFile(file, std::nullopt, std::nullopt));
        }(self, path),
        QString::fromLatin1(kTag));
  }, this);
  return sheet;
}

}  // namespace app::player
