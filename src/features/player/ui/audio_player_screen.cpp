/*
 * Runs the page that plays one downloaded audio file, from opening or taking over a player to
 * closing, moving along the queue or handing the player to the mini player. View signals and keys
 * become commands in `AudioPlayerControl`, which drives the player and writes the shared playback
 * state; listeners on that state, together with the player's own signals, update the view. start()
 * runs before the view exists, so work that needs the view is put off or checks for it. Coroutines
 * and deferred calls test that the screen is still alive before they touch it, and
 * status_.disposed silences the rest.
 */
#include "features/player/ui/audio_player_screen.h"

#include "core/config/brand_config.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/player/public/media_player.h"
#include "features/player/playback_services.h"
#include "features/player/public/player_manager.h"
#include "features/player/public/player_state_holders.h"
#include "features/player/public/page_player_steps.h"
#include "features/player/ui/audio_player_view.h"
#include "features/player/public/watch_progress_service.h"
#include "l10n/app_localizations.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>

#include <QtCore/QFileInfo>
#include <QtGui/QImage>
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

// Without a progress service there is nothing to resume. Otherwise resumeTargetFromProgress()
// decides whether the stored record gives a target.
std::optional<qint64> apsSavedResumeTarget(WatchProgressService* watchProgress, qint64 downloadId) {
  if (!watchProgress) return std::nullopt;
  return resumeTargetFromProgress(watchProgress->getProgress(downloadId));
}

}  // namespace

// The commands the screen sends its player and what it reads back from it; none once the screen
// is gone.
struct AudioPlayerControl {
  bool gone() const { return status.disposed; }
  qint64 position() const;
  qint64 duration() const;
  bool playing() const;
  void send(QCoro::Task<core::Result<void>> command, const char* what) const;
  void togglePlayPause() const;
  void seekTo(qint64 positionMs);
  void seekBy(qint64 deltaMs);
  void changeVolume(double volume) const;
  void changeSpeed(double speed) const;
  // Puts the player's position, duration and playing state into the shared state and the view.
  void publish(AudioPlayerView* view) const;
  // The watch progress of the download, once the duration is known.
  void saveProgress(WatchProgressService* watchProgress, qint64 downloadId) const;

  // The screen's own, which the screen sets once it has its player.
  const std::shared_ptr<MediaPlayer>& player;
  // This and the player are references to the screen's own members, so a player set later in
  // start() is seen here without any update, and the control must not outlive the screen.
  AudioPlayerScreenStatus& status;
  PlaybackServicesHolder* playback;
};

// Download 42 is registered as "audio_42". Registration, opening and the destructor must all use
// this same id to find the entry.
QString AudioPlayerScreen::registryId(qint64 downloadId) { return QStringLiteral("audio_") + QString::number(downloadId); }

AudioPlayerScreen::AudioPlayerScreen(AudioPlayerScreenInputs inputs, AudioPlayerScreenDependencies dependencies,
                                     QWidget* parent)
    : QWidget(parent),
      inputs_(std::move(inputs)),
      deps_(std::move(dependencies)),
      control_(std::make_unique<AudioPlayerControl>(AudioPlayerControl{player_, status_, deps_.playback})) {
  // control_ already holds references to player_ and status_ at this point, although player_ is
  // filled only by start() below.
  setObjectName(QStringLiteral("audio_player_screen"));
  setFocusPolicy(Qt::StrongFocus);
  progressTimer_ = new QTimer(this);
  progressTimer_->setInterval(5s);
  connect(progressTimer_, &QTimer::timeout, this,
          [this] { control_->saveProgress(deps_.watchProgress, inputs_.download.id); });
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
  // Picks up a load failure that was recorded by start() before view_ was there to show it.
  if (status_.loadError) view_->setLoadError(*status_.loadError);
  if (deps_.embeddedCover) {
    // The file's own cover stands in for a stored thumbnail that is missing or cannot be read.
    if (!inputs_.download.preferredThumbnail())
      core::runDetached(showEmbeddedCover(), QString::fromLatin1(kAudioPlayerTag));
    else
      view_->whenStoredArtworkFails([this] { core::runDetached(showEmbeddedCover(), QString::fromLatin1(kAudioPlayerTag)); });
  }
}

// The screen may be destroyed while the cover is being read, so self is tested before any member.
// Missing bytes or an image that cannot be decoded leave the artwork as it is.
QCoro::Task<void> AudioPlayerScreen::showEmbeddedCover() {
  QPointer<AudioPlayerScreen> self(this);
  const std::optional<QByteArray> bytes = co_await deps_.embeddedCover(audioPlayerFilePath(inputs_.download));
  if (!self || status_.disposed || !bytes || !view_) co_return;
  QImage cover;
  if (!cover.loadFromData(*bytes)) co_return;
  view_->setEmbeddedCover(cover);
}

AudioPlayerScreen::~AudioPlayerScreen() {
  // Set first, so that a callback reached during the steps below, and each command through
  // control_, sees the screen as gone and does nothing.
  status_.disposed = true;
  progressTimer_->stop();
  if (fade_) fade_->stop();
  disconnect(links_.completed);
  // The player can live on in the mini player, so its signals are cut here rather than left to end
  // with it. The state listeners hold a raw pointer to the view and must go before the view is
  // destroyed with its parent.
  for (const QMetaObject::Connection& connection : links_.player) disconnect(connection);
  links_.listeners.clear();
  if (!deps_.playback || !player_) return;
  PlayerManager& manager = deps_.playback->manager();
  const QString id = registryId(inputs_.download.id);
  if (status_.handedOffToMiniPlayer) {
    // The instance plays on in the mini player under its own id.
    manager.unregisterPlayer(id, false, player_.get());
    manager.registerPlayer(PlayerOverlayLifecycleService::audioMiniPlayerId(QString::number(inputs_.download.id)), player_);
    return;
  }
  // A page for the same download that replaced this one already holds the id and the surface:
  // only our own instance goes, and the surface only while nobody else holds the id.
  const bool replacedBySameDownload = [&] {
    // True only when a different instance holds the id. An empty entry or our own player gives
    // false, and the surface may then be released.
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
  // The release waits one turn and looks at the registry again: a page for the same download may
  // have registered itself in the meantime, and releasing then would take the surface from it. The
  // session is the timer's context, so the call is dropped if the session goes first.
  QTimer::singleShot(0, session.data(), [session, owner, registry, id] {
    if (session && !registry->registeredPlayer(id)) session->release(PlaybackSurfaceKind::expanded, owner);
  });
}

// ---- start and loading ----

void AudioPlayerScreen::start() {
  const qint64 id = inputs_.download.id;
  if (deps_.playback) session_ = &deps_.playback->session();
  QTimer::singleShot(0, this, [this] {
    if (!status_.disposed && session_)
      session_->claim(PlaybackSurfaceKind::expanded, QString::number(inputs_.download.id));
  });
  player_ = inputs_.player ? inputs_.player : MediaEngine::player();
  if (deps_.playback) deps_.playback->manager().registerPlayer(registryId(id), player_);
  if (inputs_.player) {
    // Nothing has to be opened on this route, so completion tracking and periodic saving can start
    // at once.
    startPlaybackLifecycleTracking();
    status_.ready = true;
    core::appLogger.info(QStringLiteral("AudioPlayerScreen: Using existing player from mini player"));
    QTimer::singleShot(0, this, [this] {
      if (status_.disposed) return;
      control_->publish(view_);
      core::runDetached(prepareExistingPlayerHandoff(), QString::fromLatin1(kAudioPlayerTag));
    });
  } else {
    core::runDetached(loadAudio(), QString::fromLatin1(kAudioPlayerTag));
  }
  QTimer::singleShot(0, this, [this] {
    if (!status_.disposed) setFocus(Qt::OtherFocusReason);
  });
}

// Opens the file, seeks to the resume point, plays if asked, and only then marks the page ready.
// After each wait the screen may be gone, so self is checked before status_, which is itself a
// member.
QCoro::Task<void> AudioPlayerScreen::loadAudio() {
  QPointer<AudioPlayerScreen> self(this);
  const QString path = audioPlayerFilePath(inputs_.download);
  if (!QFileInfo::exists(path)) {
    core::appLogger.warning(QStringLiteral("Audio file not found: ") + path);
    // Told once the page stands in its window, where its snack can show.
    QTimer::singleShot(0, this, [this] {
      if (!status_.disposed) failLoad(AppLocalizations::playerFileNotFound());
    });
    co_return;
  }
  // The local copy keeps the player alive across the waits even when the screen that owns player_
  // is destroyed.
  std::shared_ptr<MediaPlayer> player = player_;
  QCoro::Task<PagePlayerOpen> opening =
      openPagePlayer(player, path, kOpenTimeoutMs, deps_.playback ? &deps_.playback->manager() : nullptr,
                     registryId(inputs_.download.id), QStringLiteral("Failed to load audio"));
  // Nothing to resume: the file plays from its first frame, with no round trip after the open.
  const std::optional<qint64> resumeAt = inputs_.initialPositionMs
                                             ? inputs_.initialPositionMs
                                             : apsSavedResumeTarget(deps_.watchProgress, inputs_.download.id);
  // The open is already under way, as a QCoro task starts when it is called, so play can be sent
  // behind it. The 500 ms bound has to match seekToResumePosition(): a target of 500 is ignored
  // there and plays at once here, while 501 waits for the seek. With different bounds the start of
  // the file could be heard before the jump.
  if (inputs_.autoPlay && !(resumeAt && *resumeAt > 500)) control_->send(player->play(), "play");
  const PagePlayerOpen opened = co_await std::move(opening);
  if (!self || status_.disposed || opened == PagePlayerOpen::disposed) co_return;
  if (opened == PagePlayerOpen::failed) {
    failLoad(AppLocalizations::playerOpenFailed());
    co_return;
  }
  // The launch's position first, else the saved progress.
  if (inputs_.initialPositionMs) {
    co_await seekToResumePosition(inputs_.initialPositionMs, QStringLiteral("handoff"));
  } else if (const std::optional<qint64> saved = apsSavedResumeTarget(deps_.watchProgress, inputs_.download.id)) {
    co_await seekToResumePosition(saved, QStringLiteral("saved progress"));
  }
  if (!self || status_.disposed) co_return;
  control_->publish(view_);
  if (inputs_.autoPlay) {
    (void)co_await PlayerSafety::safeCall(player->play());
    if (!self || status_.disposed) co_return;
  }
  control_->publish(view_);
  if (deps_.playback) deps_.playback->state().currentMedia.set(path);
  core::appLogger.info(QStringLiteral("Audio loaded successfully: ") + inputs_.download.filename);
  // The periodic saves start after the seek, so they cannot replace the stored position with one
  // from before it.
  startPlaybackLifecycleTracking();
  status_.ready = true;
  Q_EMIT readyChanged(true);
}

void AudioPlayerScreen::failLoad(const QString& message) {
  // The message is kept in the status before anything else because the constructor reads it there
  // when the view is still to be built.
  status_.loadError = message;
  // An open refused at once lands here before the view exists; the view takes it when built.
  if (view_) view_->setLoadError(message);
  if (deps_.showError) deps_.showError(this, message);
  Q_EMIT loadFailed(message);
}

// Does nothing without a target or for one of 500 ms or less. Both callbacks hold the QPointer
// instead of this, since they may be called after the screen is gone. The logged time is in whole
// seconds: a target of 83500 is written as 83s.
QCoro::Task<void> AudioPlayerScreen::seekToResumePosition(std::optional<qint64> target, QString source) {
  if (!target || *target <= 500) co_return;
  QPointer<AudioPlayerScreen> self(this);
  const bool seeked = co_await seekToResumePoint(
      player_, *target, [self] { return self && !self->status_.disposed; },
      [self] {
        if (self) self->control_->publish(self->view_);
      });
  if (!seeked || !self || status_.disposed) co_return;
  core::appLogger.info(QStringLiteral("AudioPlayerScreen: auto-resumed ") + source + QStringLiteral(" at ") +
                       QString::number(*target / 1000) + QStringLiteral("s"));
}

// Moves a player that is already open to the launch position, then settles whether it plays: with
// autoPlay it is told to play, without it a playing instance is paused, and one that is not
// playing is left alone. A player disposed meanwhile is not reported as an error.
QCoro::Task<void> AudioPlayerScreen::prepareExistingPlayerHandoff() {
  QPointer<AudioPlayerScreen> self(this);
  std::shared_ptr<MediaPlayer> player = player_;
  co_await seekToResumePosition(inputs_.initialPositionMs, QStringLiteral("handoff"));
  if (!self || status_.disposed) co_return;
  const core::Result<void> settled = inputs_.autoPlay      ? co_await player->play()
                                     : control_->playing() ? co_await player->pause()
                                                           : core::Result<void>::success();
  if (!self || status_.disposed) co_return;
  if (settled.isFailure()) {
    const core::ExceptionPtr error = settled.exceptionOrNull();
    // A failed take-over leaves the instance as it was; the screen stays usable.
    if (!PlayerSafety::isDisposedPlayerError(error))
      core::appLogger.error(QStringLiteral("AudioPlayerScreen: take-over failed"), error ? error->toString() : QString());
    co_return;
  }
  control_->publish(view_);
}

// ---- providers and streams ----

void AudioPlayerControl::publish(AudioPlayerView* view) const {
  if (gone() || !playback) return;
  PlayerStateHolders& state = playback->state();
  state.playerPosition.set(std::chrono::milliseconds(position()));
  if (duration() > 0) state.playerDuration.set(std::chrono::milliseconds(duration()));
  view->setPlaying(playing());
}

void AudioPlayerScreen::setupStreamListeners() {
  MediaPlayer* player = player_.get();
  links_.player.push_back(connect(player, &MediaPlayer::positionChanged, this, [this](qint64 at) {
    // The distance is absolute, so a jump back is published too. After 1000, a report of 1099 is
    // skipped and 1100 goes through.
    if (status_.disposed || !deps_.playback) return;
    // Small moves are not published: the timeline repaints at most once per 100 ms of playback.
    if (status_.lastPublishedPosition && std::llabs(at - *status_.lastPublishedPosition) < 100) return;
    status_.lastPublishedPosition = at;
    deps_.playback->state().playerPosition.set(std::chrono::milliseconds(at));
  }));
  links_.player.push_back(connect(player, &MediaPlayer::durationChanged, this, [this](qint64 total) {
    if (!status_.disposed && deps_.playback)
      deps_.playback->state().playerDuration.set(std::chrono::milliseconds(total));
  }));
  // While the page is up, the shared buffering state follows the instance.
  links_.player.push_back(connect(player, &MediaPlayer::bufferingChanged, this, [this](bool buffering) {
    if (!status_.disposed && deps_.playback) deps_.playback->state().isBuffering.set(buffering);
  }));
  links_.player.push_back(connect(player, &MediaPlayer::playingChanged, this, [this](bool on) {
    if (!status_.disposed) view_->setPlaying(on);
  }));
}

void AudioPlayerScreen::connectView() {
  AudioPlayerView* v = view_;
  connect(v, &AudioPlayerView::closeRequested, this, &AudioPlayerScreen::requestClose);
  connect(v, &AudioPlayerView::speedCycleRequested, this, &AudioPlayerScreen::cycleSpeed);
  connect(v, &AudioPlayerView::miniPlayerRequested, this, &AudioPlayerScreen::openMiniPlayer);
  // The lambdas hold this raw pointer, which stays valid because the screen owns the control and
  // is also the context of the connections.
  AudioPlayerControl* control = control_.get();
  connect(v, &AudioPlayerView::seekRequested, this, [control](qint64 positionMs) { control->seekTo(positionMs); });
  // Chapters come in seconds and the player seeks in milliseconds: 12.3456 becomes 12346.
  connect(v, &AudioPlayerView::chapterRequested, this,
          [control](double seconds) { control->seekTo(std::llround(seconds * 1000)); });
  connect(v, &AudioPlayerView::skipPreviousRequested, this, &AudioPlayerScreen::skipPrevious);
  connect(v, &AudioPlayerView::seekBackwardRequested, this, [control] { control->seekBy(-10000); });
  connect(v, &AudioPlayerView::playPauseRequested, this, [control] { control->togglePlayPause(); });
  connect(v, &AudioPlayerView::seekForwardRequested, this, [control] { control->seekBy(10000); });
  connect(v, &AudioPlayerView::skipNextRequested, this, &AudioPlayerScreen::skipNext);
  connect(v, &AudioPlayerView::volumeRequested, this, [control](double volume) { control->changeVolume(volume); });
  // The button is handed on as a press of M, so button and key take the same route and cannot
  // drift apart.
  connect(v, &AudioPlayerView::muteRequested, this, [this] { handleKey({Qt::Key_M, {}, QStringLiteral("m")}); });
  view_->setPlaying(false);
  if (!deps_.playback) return;
  PlaybackServicesHolder* playback = deps_.playback;
  PlayerStateHolders& state = playback->state();
  const auto times = [this, &state] {
    view_->setTimes(state.playerPosition.value().count(), state.playerDuration.value().count());
  };
  links_.listeners.push_back(state.playerPosition.listen([times](const auto&) { times(); }));
  links_.listeners.push_back(state.playerDuration.listen([times](const auto&) { times(); }));
  links_.listeners.push_back(state.playerVolume.listen([v](const double& volume) { v->setVolume(volume); }));
  links_.listeners.push_back(state.playbackSpeed.listen([v](const double& speed) { v->setSpeed(speed); }));
  links_.listeners.push_back(state.isBuffering.listen([v](const bool& on) { v->setBuffering(on); }));
  connect(v, &AudioPlayerView::shuffleRequested, this, [this, playback] {
    if (!status_.disposed) playback->queue().toggleShuffle();
  });
  connect(v, &AudioPlayerView::repeatRequested, this, [this, playback] {
    if (!status_.disposed) playback->queue().cycleRepeatMode();
  });
  connect(&playback->queue(), &PlaybackQueueNotifier::changed, this, [this, playback] {
    if (!status_.disposed) view_->setQueue(playback->queue().state());
  });
  // The listeners report later changes, so the values that stand now are put into the view by
  // hand.
  view_->setVolume(state.playerVolume.value());
  view_->setSpeed(state.playbackSpeed.value());
  view_->setBuffering(state.isBuffering.value());
  view_->setQueue(playback->queue().state());
  // A fresh page starts from zero, not from what the last player left.
  if (!inputs_.player) {
    state.playerPosition.set(std::chrono::milliseconds(0));
    state.playerDuration.set(std::chrono::milliseconds(0));
  }
  // Fills in the times directly, whether or not a listener ran. For a player taken over these are
  // the shared values as they stand until publish() runs on a later turn.
  times();
}

// ---- progress, completion, queue ----

void AudioPlayerScreen::startPlaybackLifecycleTracking() {
  progressTimer_->start();
  // Dropping the old connection first means that a repeated call still leaves a single completion
  // handler, so the queue cannot advance twice for one ending.
  disconnect(links_.completed);
  status_.completionHandled = false;
  links_.completed = connect(player_.get(), &MediaPlayer::completedChanged, this, [this](bool completed) {
    // A false report arms the handler again, so a file that is played to its end a second time
    // counts again. Two true reports in a row count once.
    if (!completed) {
      status_.completionHandled = false;
      return;
    }
    if (status_.completionHandled || status_.disposed) return;
    status_.completionHandled = true;
    // The end of the file: its progress is done, and the queue moves on.
    if (deps_.watchProgress) deps_.watchProgress->onPlaybackEnd(inputs_.download.id);
    control_->saveProgress(deps_.watchProgress, inputs_.download.id);
    if (deps_.playback) navigateToQueueItem(deps_.playback->queue().next());
  });
}

// Saves nothing while the duration is unknown. A failed read also gives 0, so a broken player
// cannot overwrite a record with a meaningless one.
void AudioPlayerControl::saveProgress(WatchProgressService* watchProgress, qint64 downloadId) const {
  if (gone() || !watchProgress || !player) return;
  const qint64 total = duration();
  if (total > 0) watchProgress->savePosition(downloadId, position(), total);
}

void AudioPlayerScreen::skipNext() {
  if (status_.disposed || !deps_.playback) return;
  // Saved before the queue moves and before navigateToQueueItem() stops the player, while the
  // position still belongs to this file.
  control_->saveProgress(deps_.watchProgress, inputs_.download.id);
  navigateToQueueItem(deps_.playback->queue().next());
}

void AudioPlayerScreen::skipPrevious() {
  if (status_.disposed || !deps_.playback) return;
  control_->saveProgress(deps_.watchProgress, inputs_.download.id);
  navigateToQueueItem(deps_.playback->queue().previous());
}

// Without an item, as at the end of a queue, nothing happens and the player is not stopped.
void AudioPlayerScreen::navigateToQueueItem(std::optional<downloads::DownloadEntity> item) {
  if (!item || status_.disposed || !deps_.navigateToQueueItem) return;
  // Taken before the stop, since the position and playing state read afterwards would be those of
  // a stopped player.
  const PlayerHandoffResult result = handoffResult();
  control_->send(player_->stop(), "stop");
  // After this turn: the page may be replaced, and with it this object.
  QPointer<AudioPlayerScreen> self(this);
  QTimer::singleShot(0, this, [self, item = *item, result] {
    if (self && !self->status_.disposed) self->deps_.navigateToQueueItem(self, item, result);
  });
}

// ---- commands ----

void AudioPlayerControl::send(QCoro::Task<core::Result<void>> command, const char* what) const {
  // The argument is built before this check, and a QCoro task starts when it is created. Callers
  // therefore test gone() before they call the player at all.
  if (!gone()) sendPlayerCommand(std::move(command), what, QString::fromLatin1(kAudioPlayerTag));
}

void AudioPlayerControl::togglePlayPause() const {
  if (gone()) return;
  send(playing() ? player->pause() : player->play(), "play or pause");
}

void AudioPlayerControl::seekTo(qint64 positionMs) {
  if (gone()) return;
  send(player->seek(positionMs), "seek");
  if (!playback) return;
  // The shared position moves at once, without waiting for the player. Recording it here makes the
  // 100 ms filter measure from the new place: after a seek to 60000, a report of 60050 is skipped
  // and 60100 is published.
  status.lastPublishedPosition = positionMs;
  playback->state().playerPosition.set(std::chrono::milliseconds(positionMs));
}

// Starts from the shared position, which seekTo() updates at once, so quick presses can add up
// before the player has answered. A forward move is capped at a known duration: a target of 185000
// in a file of 180000 ms becomes 180000. With a duration of 0 there is no cap.
void AudioPlayerControl::seekBy(qint64 deltaMs) {
  if (gone() || !playback) return;
  const PlayerStateHolders& state = playback->state();
  const qint64 total = state.playerDuration.value().count();
  qint64 target = relativeSeekTarget(state.playerPosition.value().count(), deltaMs);
  if (deltaMs > 0 && total > 0) target = std::min(target, total);
  seekTo(target);
}

void AudioPlayerControl::changeVolume(double volume) const {
  if (gone()) return;
  // The view and the shared state use 0 to 1, the player 0 to 100. So 0.35 is sent as 35, and 1.4
  // is limited to 1.0 and sent as 100.
  const double level = std::clamp(volume, 0.0, 1.0);
  send(player->setVolume(level * 100), "volume");
  if (playback) playback->state().playerVolume.set(level);
}

void AudioPlayerControl::changeSpeed(double speed) const {
  if (gone()) return;
  send(player->setRate(speed), "speed");
  if (playback) playback->state().playbackSpeed.set(speed);
}

// A failed read counts as 0, as it does in duration(), and playing() answers false, so callers
// need no error path of their own.
qint64 AudioPlayerControl::position() const {
  if (gone() || !player) return 0;
  return player->positionMs().dataOrNull().value_or(0);
}

qint64 AudioPlayerControl::duration() const {
  if (gone() || !player) return 0;
  return player->durationMs().dataOrNull().value_or(0);
}

bool AudioPlayerControl::playing() const {
  if (gone() || !player) return false;
  return player->playing().dataOrNull().value_or(false);
}

void AudioPlayerScreen::cycleSpeed() {
  if (status_.disposed || !deps_.playback) return;
  // The next step is taken from the shared speed, and changeSpeed() writes the new one back, so
  // each click goes on from the last.
  control_->changeSpeed(cycledAudioSpeed(deps_.playback->state().playbackSpeed.value()));
}

void AudioPlayerScreen::keyPressEvent(QKeyEvent* event) {
  handleKey({event->key(), event->modifiers(), event->text(), event->isAutoRepeat()});
  // Accepted even when no command matched, so a key pressed here does not travel on to the parent
  // widget.
  event->accept();
}

bool AudioPlayerScreen::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && !status_.disposed) {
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

// Works from the shared state, not from the player, so it needs the playback services and ignores
// keys without them. A key without a command falls through to the default and changes nothing.
void AudioPlayerScreen::handleKey(const VideoKeyPress& press) {
  if (status_.disposed || !deps_.playback) return;
  const VideoKeyAction action = audioKeyAction(press);
  PlayerStateHolders& state = deps_.playback->state();
  const qint64 at = state.playerPosition.value().count();
  using C = VideoCommand;
  switch (action.command) {
    case C::close: return requestClose();
    case C::togglePlay: return control_->togglePlayPause();
    case C::seekBack10: return control_->seekBy(-10000);
    case C::seekForward10: return control_->seekBy(10000);
    case C::nextChapter:
      // With no next chapter the key does nothing, whereas the previous-chapter key falls back to
      // the start of the file.
      if (const auto target = nextChapterTarget(inputs_.download.chapters(), at)) control_->seekTo(*target);
      return;
    case C::previousChapter:
      return control_->seekTo(previousChapterTarget(inputs_.download.chapters(), at).value_or(0));
    case C::volumeUp:
    case C::volumeDown:
    case C::toggleMute: return control_->changeVolume(volumeAfter(action.command, state.playerVolume.value()));
    case C::speedDown: return control_->changeSpeed(PlayerSpeedService::decrease(state.playbackSpeed.value()));
    case C::speedUp: return control_->changeSpeed(PlayerSpeedService::increase(state.playbackSpeed.value()));
    case C::seekToDigit: return control_->seekTo(digitSeekTarget(action.digit, state.playerDuration.value().count()));
    default: return;
  }
}

// ---- leaving ----

void AudioPlayerScreen::requestClose() {
  if (status_.disposed) return;
  control_->saveProgress(deps_.watchProgress, inputs_.download.id);
  // handoffResult() is evaluated before leave runs, while the player can still be read. Leaving
  // may destroy the screen, so nothing may follow it.
  if (deps_.leave) deps_.leave(this, handoffResult());
}

PlayerHandoffResult AudioPlayerScreen::handoffResult() const {
  PlayerHandoffResult result;
  result.positionMs = control_->position();
  result.wasPlaying = control_->playing();
  // Once the mini player has the instance, whoever receives this result is told not to resume it.
  result.mayResume = !status_.handedOffToMiniPlayer;
  return result;
}

void AudioPlayerScreen::openMiniPlayer() {
  if (status_.disposed || status_.openingMiniPlayer || !deps_.openMiniPlayer) return;
  // Stays set during the fade, so a second request cannot start another animation or hand the
  // player over twice.
  status_.openingMiniPlayer = true;
  // The whole page fades out while playback goes on.
  auto* effect = new QGraphicsOpacityEffect(this);
  effect->setOpacity(1.0);
  setGraphicsEffect(effect);
  fade_ = new QVariantAnimation(this);
  fade_->setStartValue(1.0);
  fade_->setEndValue(0.0);
  fade_->setDuration(kFadeMs);
  fade_->setEasingCurve(QEasingCurve::OutCubic);
  // The effect is the context here, so no opacity is set on it after it has been destroyed.
  connect(fade_, &QVariantAnimation::valueChanged, effect, [effect](const QVariant& value) { effect->setOpacity(value.toDouble()); });
  // Faded out: the player goes to the mini player and the page leaves.
  connect(fade_, &QVariantAnimation::finished, this, [this] {
    // The animation deletes itself when it stops, so the pointer is cleared to keep the destructor
    // from stopping a dead object.
    fade_ = nullptr;
    if (status_.disposed) return;
    // The end of the file in the mini player must not move this page's queue.
    disconnect(links_.completed);
    MiniPlayerState mini;
    mini.player = player_;
    mini.title = inputs_.download.filename;
    mini.thumbnail = inputs_.download.preferredThumbnail();
    mini.download = inputs_.download;
    mini.downloadId = QString::number(inputs_.download.id);
    // Set before the callbacks below: handoffResult() reads it for mayResume, and the destructor
    // reads it to keep the player alive instead of disposing it.
    status_.handedOffToMiniPlayer = true;
    if (session_) session_->claim(PlaybackSurfaceKind::miniPlayer, mini.downloadId);
    deps_.openMiniPlayer(mini);
    if (deps_.leave) deps_.leave(this, handoffResult());
  });
  fade_->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace app::player
