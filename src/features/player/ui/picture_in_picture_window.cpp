/*
 * Runs a small always-on-top window that plays one session's video with its own player and reports
 * to a host over method channels. run() parses the launch arguments, creates player and output and
 * starts initialize(), which opens the media, shows the window and enables pointer input once the
 * host accepts it. After that, timers push state and bounds out, host calls come in through
 * answerWindowMethod(), and an exit by the user goes through finish(), which offers the session
 * back before disposeAndClose(). The life_ flags gate these paths. Coroutines can outlive the
 * window, so they hold a QPointer and test it after suspending. The facility at the end creates
 * such windows and finds them again by a property.
 */
#include "features/player/ui/picture_in_picture_window.h"

#include "core/database/database_errors.h"
#include "core/desktop/host_call.h"
#include "core/desktop/host_channel.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/player/desktop_pip_return.h"
#include "features/player/public/media_player.h"
#include "features/player/public/player_manager.h"
#include "features/player/ui/system_pip_view.h"
#include "features/player/public/ui/video_output.h"
#include "widgets/controls/progress_ring.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStackedLayout>

#include <cstdio>

namespace app::player {

namespace {

// Marks a top-level widget as one of these windows; desktopPipWindowIds() skips widgets without
// it.
constexpr const char* kPipWindowIdProperty = "desktopPipWindowId";

core::Result<void> pipWindowFailure(const QString& message) {
  return core::Result<void>::failure(database::StateError(message));
}

// A StateError yields its bare message, other errors their full text. dynamic_cast of a null
// pointer gives null, so a missing error reaches the fixed text.
QString pipErrorText(const core::ExceptionPtr& error) {
  if (const auto* state = dynamic_cast<const database::StateError*>(error.get())) return state->message();
  return error ? error->toString() : QStringLiteral("PiP failed");
}

// Suspends the coroutine without blocking the event loop; the timer lives in the coroutine frame
// until it fires.
QCoro::Task<void> pipPause(int ms) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(ms);
  co_await timer;
}

// Sized to its bounds and placed at the bottom right of the display nearest the asked centre.
void pipConfigureWindow(QWidget& window, const DesktopPipLaunchArguments& arguments) {
  window.setWindowState(Qt::WindowNoState);
  // The height limits follow from the width limits by the default ratio. Multiplying before
  // dividing keeps an integer ratio from truncating to 0, as 9 / 16 would.
  window.setMinimumSize(PictureInPictureWindow::kMinWidth,
                        PictureInPictureWindow::kMinWidth * kDesktopPipDefaultHeight / kDesktopPipDefaultWidth);
  window.setMaximumSize(PictureInPictureWindow::kMaxWidth,
                        PictureInPictureWindow::kMaxWidth * kDesktopPipDefaultHeight / kDesktopPipDefaultWidth);
  window.resize(kDesktopPipDefaultWidth, kDesktopPipDefaultHeight);
  QList<QRect> areas;
  for (const QScreen* screen : QGuiApplication::screens()) areas.append(screen->availableGeometry());
  // Without a screen the window keeps its new size and is not moved.
  if (areas.isEmpty()) return;
  const QRectF first(areas.front());
  // Each coordinate falls back on its own: a request with only centerX takes its y from the centre
  // of the first screen.
  QPointF point = first.center();
  if (arguments.hasCenter)
    point = QPointF(arguments.centerX.value_or(point.x()), arguments.centerY.value_or(point.y()));
  window.move(desktopPipBottomRightPosition(selectDesktopPipDisplayArea(point, areas)));
}

QCoro::Task<void> pipAskForPanel(desktop::MethodChannel* panel) {
  if (!panel) co_return;
  // Above the others and on every desktop where the window manager can; the answer does not matter.
  co_await desktop::callHost(panel, QStringLiteral("configurePanel"), {}, std::chrono::seconds(3));
}

QCoro::Task<core::Result<void>> pipSelectRequestedTracks(std::shared_ptr<MediaPlayer> player,
                                                         DesktopPipLaunchRequest request) {
  // Keeps an id only if the opened media lists it. With tracks "1" and "3", a request for "2"
  // becomes "auto".
  auto pick = [&](const QList<MediaTrack>& tracks, const QString& id) {
    for (const MediaTrack& track : tracks) {
      if (track.id == id) return id;
    }
    return QStringLiteral("auto");
  };
  // A failed listing counts as no tracks, so named ids become "auto" and opening goes on.
  const core::Result<MediaTracks> listed = player->tracks();
  const MediaTracks tracks = listed.isSuccess() ? listed.dataOrThrow() : MediaTracks{};
  // External audio files are not offered by the player: such a track falls back to automatic choice.
  const QString audio = request.audioTrackIsUri ? QStringLiteral("auto")
                        : request.audioTrackId == QLatin1String("no") || request.audioTrackId == QLatin1String("auto")
                            ? request.audioTrackId
                            : pick(tracks.audio, request.audioTrackId);
  const core::Result<void> audioSet = co_await player->setAudioTrack(audio);
  // A failed audio choice ends the selection here; the subtitle is then left as it was.
  if (audioSet.isFailure()) co_return audioSet;
  // A subtitle given as a URI is added as an external one rather than looked up among the listed
  // tracks.
  if (request.subtitleTrackIsUri) {
    co_return co_await player->addExternalSubtitle(request.subtitleTrackId, std::nullopt, std::nullopt);
  }
  const QString subtitle =
      request.subtitleTrackId == QLatin1String("no") || request.subtitleTrackId == QLatin1String("auto")
          ? request.subtitleTrackId
          : pick(tracks.subtitle, request.subtitleTrackId);
  co_return co_await player->setSubtitleTrack(subtitle);
}

// Zero or a negative position needs no seek and succeeds at once. Otherwise two outcomes count as
// failure: an error from the seek, which is passed on, and a seek that ran but did not settle,
// which becomes a StateError naming the target, such as 12500ms for 12.5 s.
QCoro::Task<core::Result<void>> pipSeekToRequestedPosition(std::shared_ptr<MediaPlayer> player, PipDuration position) {
  if (position <= PipDuration::zero()) co_return core::Result<void>::success();
  const core::Result<bool> settled = co_await settleDesktopPipPlayerSeek(player, position, [] { return pipPause(90); });
  if (settled.isFailure()) co_return core::Result<void>::failure(settled.exceptionOrNull());
  if (!settled.dataOrThrow()) {
    co_return pipWindowFailure(QStringLiteral("Desktop PiP seek did not settle at %1ms")
                                   .arg(std::chrono::duration_cast<std::chrono::milliseconds>(position).count()));
  }
  co_return core::Result<void>::success();
}

QCoro::Task<void> pipWaitForFirstFrame(std::shared_ptr<VideoOutput> videoOutput) {
  // Returns at once if a frame has already been drawn. Otherwise the wait ends with the signal or
  // the time limit, and the result is dropped, so an output that stays blank cannot hold up the
  // start.
  if (!videoOutput || videoOutput->renderedFrames() > 0) co_return;
  co_await qCoro(videoOutput.get(), &VideoOutput::frameRendered,
                 std::chrono::milliseconds(PictureInPictureWindow::kFirstFrameLimitMs));
}

// The timed reports stop and none waits to be sent.
void stopReports(PipWindowReports& reports) {
  if (reports.stateTimer) reports.stateTimer->stop();
  if (reports.boundsTimer) reports.boundsTimer->stop();
  reports.statePending = false;
  reports.boundsPending = false;
}

// A move or resize is reported once the window has kept still for a moment.
void scheduleBoundsReport(const QWidget& window, const PipWindowLifecycle& life, PipWindowReports& reports) {
  // Moves before the window shows or after closing begins are not reported.
  if (life.closing || !window.isVisible()) return;
  // Starting a running timer restarts its count, so a drag yields one report after its last step.
  reports.boundsTimer->start();
}

// Once only.
void disposeWindowPlayer(PipWindowLifecycle& life, const std::shared_ptr<MediaPlayer>& player) {
  // Both disposeAndClose() and the destructor come here; the flag is set before the call so the
  // second one does nothing.
  if (life.playerDisposed || !player) return;
  life.playerDisposed = true;
  player->dispose();
}

}  // namespace

PictureInPictureWindow::PictureInPictureWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool), events_(nullptr) {
  // An accepted close deletes the object. This is why coroutines must test their QPointer after a
  // co_await before touching members.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("pictureInPictureWindow"));
  setWindowTitle(QStringLiteral("Picture in picture"));
  QPalette dark = palette();
  dark.setColor(QPalette::Window, Qt::black);
  setPalette(dark);
  setAutoFillBackground(true);
  // One face is visible at a time. The spinner is added first and so is current until showView()
  // or showFailure() switches.
  faces_.stack = new QStackedLayout(this);
  faces_.stack->setContentsMargins(0, 0, 0, 0);
  faces_.spinner = new QWidget(this);
  controls::ProgressRing::Look look;
  look.stroke = 2;
  auto* ring = new controls::ProgressRing(look, faces_.spinner);
  auto* centre = new QStackedLayout(faces_.spinner);
  centre->setAlignment(Qt::AlignCenter);
  centre->addWidget(ring);
  faces_.stack->addWidget(faces_.spinner);
  faces_.failure = new QLabel(this);
  faces_.failure->setAlignment(Qt::AlignCenter);
  faces_.failure->setWordWrap(true);
  faces_.failure->setStyleSheet(QStringLiteral("color:white;background:black;"));
  faces_.stack->addWidget(faces_.failure);

  reports_.stateTimer = new QTimer(this);
  // Repeats, but is not started here: initialize() starts it after the host has accepted the
  // window.
  reports_.stateTimer->setInterval(kStateIntervalMs);
  connect(reports_.stateTimer, &QTimer::timeout, this,
          [this] { core::runDetached(publishState(), QStringLiteral("[DesktopPiP]")); });
  reports_.boundsTimer = new QTimer(this);
  reports_.boundsTimer->setSingleShot(true);
  reports_.boundsTimer->setInterval(kBoundsDebounceMs);
  connect(reports_.boundsTimer, &QTimer::timeout, this,
          [this] { core::runDetached(publishBounds(), QStringLiteral("[DesktopPiP]")); });
}

// Also covers destruction that did not pass through disposeAndClose(). The handler is cleared so
// that the channel no longer calls into this window's code.
PictureInPictureWindow::~PictureInPictureWindow() {
  stopReports(reports_);
  if (channels_.methods) channels_.methods->setLibraryHandler({});
  events_.disconnect();
  disposeWindowPlayer(life_, player_);
}

void PictureInPictureWindow::run(const QString& arguments, Channels channels) {
  channels_ = channels;
  events_ = DesktopPipEventChannel(channels.events);
  const DesktopPipLaunchArguments parsed = parseDesktopPipLaunchArguments(arguments);
  // Without a playback request no player is created, so player_ stays null; snapshot(), finish()
  // and the disposal helper test for that.
  if (!parsed.playback) {
    hide();
    return;
  }
  request_ = *parsed.playback;
  pipConfigureWindow(*this, parsed);
  // A screen that goes away must not take the window with it.
  connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] {
    // Waits one turn so that other handlers of the removal, and a move they may cause, come first.
    // A window whose centre is still on a screen stays where it is.
    QTimer::singleShot(0, this, [this] {
      const QPoint centre = frameGeometry().center();
      if (QGuiApplication::screenAt(centre)) return;
      QList<QRect> areas;
      for (const QScreen* screen : QGuiApplication::screens()) areas.append(screen->availableGeometry());
      if (!areas.isEmpty()) move(desktopPipBottomRightPosition(selectDesktopPipDisplayArea(centre, areas)));
    });
  });
  core::runDetached(pipAskForPanel(channels_.panel), QStringLiteral("[DesktopPiP]"));
  player_ = MediaEngine::player();
  videoOutput_ = PlayerHardwareDecodeService::createVideoController(player_, request_.hardwareDecodeEnabled);
  // Detached, so run() returns to its caller without waiting for the media to open.
  core::runDetached(initialize(), QStringLiteral("[DesktopPiP]"));
}

QCoro::Task<void> PictureInPictureWindow::initialize() {
  QPointer<PictureInPictureWindow> self(this);
  // Tests the pointer before the flag, since life_ is gone with the window. Each use follows a
  // suspension during which the window may have been closed or deleted.
  auto aborted = [&] { return !self || self->life_.closing; };
  if (channels_.methods) {
    // Installed before the media opens, so the host can ask for a close or quit during a slow
    // opening. replacePlayback is refused until life_.ready is set.
    channels_.methods->setLibraryHandler([self](const QString& method, const QVariant& arguments, desktop::MethodResult result) {
      auto answer = [result](core::Result<QVariant> value) {
        if (!result) return;
        if (value.isSuccess()) result(desktop::MethodReply::success(value.dataOrThrow()));
        else result(desktop::MethodReply::error(QStringLiteral("PIP_ERROR"), pipErrorText(value.exceptionOrNull())));
      };
      // The handler can outlive the window; a late call is then answered with the null value
      // instead of being left open.
      if (!self) {
        answer(core::Result<QVariant>::success(desktopPipNull()));
        return;
      }
      core::runDetached(self->answerWindowMethod(method, arguments, answer), QStringLiteral("[DesktopPiP]"));
    });
  }
  events_.connect();
  const core::Result<void> opened = co_await openMedia(request_);
  // Must come before the result is read: openMedia() also returns success when it stopped early
  // because of closing.
  if (aborted()) co_return;
  if (opened.isSuccess()) {
    // From here publishState() and replacePlayback() work. Pointer input waits for
    // life_.interactive, set after the host's answer.
    life_.ready = true;
    showView();
    if (request_.playing) (void)co_await player_->play();
    if (aborted()) co_return;
    // A hidden GL view draws nothing: the window shows first and waits for its first frame.
    show();
    co_await pipWaitForFirstFrame(videoOutput_);
    if (aborted()) co_return;
    co_await publishBounds();
    if (aborted()) co_return;
    // The host must answer true to own the session. An error or another answer closes the window
    // directly, without finish(), because there is no accepted session to hand back.
    const core::Result<QVariant> accepted = co_await events_.invokeMethod(QStringLiteral("pipReady"), snapshot().toJson());
    if (aborted()) co_return;
    if (accepted.isFailure() || !isDesktopPipTrue(accepted.dataOrThrow())) {
      co_await disposeAndClose();
      co_return;
    }
    life_.interactive = true;
    if (faces_.view) faces_.view->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    if (!reports_.stateTimer->isActive()) reports_.stateTimer->start();
    co_return;
  }
  const QString message = pipErrorText(opened.exceptionOrNull());
  // The face shows a translated general label, while the detailed message goes to the host with
  // pipFailed.
  showFailure(message);
  (void)co_await events_.invokeMethod(QStringLiteral("pipFailed"), desktopPipFailureMessage(request_.sessionId, message));
  if (!self) co_return;
  co_await disposeAndClose();
}

// Shared by the first start, a replacement and the rollback after a failed one. The order is
// decoder choice, open, track and level settings, then the seek. Playback is left to the caller.
// The local player pointer keeps the player object alive across suspensions even if the window
// goes. Closing midway returns success, so callers check for it themselves.
QCoro::Task<core::Result<void>> PictureInPictureWindow::openMedia(DesktopPipLaunchRequest request) {
  QPointer<PictureInPictureWindow> self(this);
  const std::shared_ptr<MediaPlayer> player = player_;
  co_await PlayerHardwareDecodeService::apply(player, request.hardwareDecodeEnabled);
  if (!self || life_.closing) co_return core::Result<void>::success();
  const core::Result<void> opened = co_await player->open(request.sourcePath);
  if (opened.isFailure()) co_return opened;
  if (!self || life_.closing) co_return core::Result<void>::success();
  // Tracks, volume and rate are independent settings of the opened media: sent together, the
  // core's answers are awaited in turn.
  QCoro::Task<core::Result<void>> tracksSet = pipSelectRequestedTracks(player, request);
  QCoro::Task<core::Result<void>> volumeSet = player->setVolume(request.volume);
  QCoro::Task<core::Result<void>> rateSet = player->setRate(request.rate);
  const core::Result<void> tracks = co_await std::move(tracksSet);
  const core::Result<void> volume = co_await std::move(volumeSet);
  const core::Result<void> rate = co_await std::move(rateSet);
  // Judged only after all three have finished, so no command is still running when this returns.
  // If several failed, tracks are reported before volume and volume before rate.
  if (tracks.isFailure()) co_return tracks;
  if (volume.isFailure()) co_return volume;
  if (rate.isFailure()) co_return rate;
  if (!self || life_.closing) co_return core::Result<void>::success();
  const core::Result<void> positioned = co_await pipSeekToRequestedPosition(player, request.position);
  co_return positioned;
}

// Never fails: a value that cannot be read becomes 0 or false, and a missing or disposed player
// gives the defaults with just the session id.
DesktopPipPlaybackState PictureInPictureWindow::snapshot() const {
  DesktopPipPlaybackState state;
  state.sessionId = request_.sessionId;
  if (!player_ || player_->isDisposed()) return state;
  const core::Result<qint64> position = player_->positionMs();
  const core::Result<qint64> duration = player_->durationMs();
  const core::Result<bool> playing = player_->playing();
  const core::Result<bool> completed = player_->completed();
  state.duration = std::chrono::milliseconds(duration.isSuccess() ? duration.dataOrThrow() : 0);
  state.completed = completed.isSuccess() && completed.dataOrThrow();
  // Needs state.completed and state.duration, so both are filled in first.
  state.position = desktopPipSnapshotPosition(state.completed, state.duration,
                                              std::chrono::milliseconds(position.isSuccess() ? position.dataOrThrow() : 0));
  state.playing = playing.isSuccess() && playing.dataOrThrow();
  state.volume = player_->volume();
  state.rate = player_->rate();
  return state;
}

// Each branch answers, and a method not known here gets the null value. Arguments are taken by
// value because the caller's copies may be gone when the coroutine resumes.
QCoro::Task<void> PictureInPictureWindow::answerWindowMethod(QString method, QVariant arguments,
                                                             std::function<void(core::Result<QVariant>)> answer) {
  QPointer<PictureInPictureWindow> self(this);
  using R = core::Result<QVariant>;
  if (method == QLatin1String("replacePlayback")) {
    // The request must arrive as a JSON string; another type is treated like a request that cannot
    // be parsed.
    const std::optional<DesktopPipLaunchRequest> request = arguments.typeId() == QMetaType::QString
                                                               ? DesktopPipLaunchRequest::fromJson(arguments.toString())
                                                               : std::nullopt;
    if (!request) {
      answer(R::failure(database::ArgumentError(QStringLiteral("arguments"), QStringLiteral("Missing desktop PiP replacement request"))));
      co_return;
    }
    const core::Result<DesktopPipPlaybackState> replaced = co_await replacePlayback(*request);
    if (replaced.isFailure()) answer(R::failure(replaced.exceptionOrNull()));
    else answer(R::success(replaced.dataOrThrow().toJson()));
  } else if (method == QLatin1String("requestRestore") || method == QLatin1String("requestClose")) {
    // If an exit is already under way, finish() returns success at once and the host gets true.
    const core::Result<void> finished = co_await finish(method == QLatin1String("requestRestore")
                                                            ? DesktopPipExitAction::restoreOverlay
                                                            : DesktopPipExitAction::close);
    if (finished.isFailure()) answer(R::failure(finished.exceptionOrNull()));
    else answer(R::success(desktopPipBool(true)));
  } else if (method == QLatin1String("prepareForQuit")) {
    // Taken before the pause, so `playing` tells whether the video was running when the quit
    // began. The window itself stays until disposeForQuit. A repeated call pauses nothing and
    // returns the state as it is then.
    DesktopPipPlaybackState state = snapshot();
    if (!life_.closing) {
      life_.closing = true;
      reports_.stateTimer->stop();
      if (player_ && !player_->isDisposed()) (void)co_await player_->pause();
    }
    answer(R::success(state.toJson()));
  } else if (method == QLatin1String("disposeForQuit") || method == QLatin1String("window_close")) {
    // Answered before the window goes: the channel goes with it.
    answer(R::success(desktopPipBool(true)));
    if (self) co_await disposeAndClose();
  } else {
    answer(R::success(desktopPipNull()));
  }
}

QCoro::Task<core::Result<DesktopPipPlaybackState>> PictureInPictureWindow::replacePlayback(DesktopPipLaunchRequest request) {
  using R = core::Result<DesktopPipPlaybackState>;
  // Only the source may change, not the session: a differing session id is refused, as are an
  // empty path and a window that is not ready or is closing.
  if (!life_.ready || life_.closing || request.sessionId != request_.sessionId || request.sourcePath.isEmpty())
    co_return R::failure(database::StateError(QStringLiteral("Desktop PiP replacement does not own this session")));
  QPointer<PictureInPictureWindow> self(this);
  // Both are read before the pause; taken later, `before.playing` would be false and a rollback
  // would leave the old video paused.
  const DesktopPipLaunchRequest kept = request_;
  const DesktopPipPlaybackState before = snapshot();
  (void)co_await player_->pause();
  const core::Result<void> opened = co_await openMedia(request);
  if (!self) co_return R::failure(database::StateError(QStringLiteral("Desktop PiP window is gone")));
  if (opened.isFailure()) {
    // The old request with the live values put in. If the old video played at 65 s with rate 1.25,
    // it is opened again at 65 s with that rate and then played. The caller still gets the failure
    // of the new source, whether or not the rollback worked.
    const DesktopPipLaunchRequest restore = kept.copyWith(before.position, before.playing, before.volume, before.rate);
    const core::Result<void> restored = co_await openMedia(restore);
    if (!self) co_return R::failure(opened.exceptionOrNull());
    request_ = kept;
    if (restored.isSuccess() && before.playing) (void)co_await player_->play();
    if (self && faces_.view) faces_.view->setTitle(request_.filename);
    co_return R::failure(opened.exceptionOrNull());
  }
  // Replaced only after the new media opened, so titles and reports name the old request until
  // then.
  request_ = request;
  if (request.playing) (void)co_await player_->play();
  if (!self) co_return R::failure(database::StateError(QStringLiteral("Desktop PiP window is gone")));
  if (faces_.view) faces_.view->setTitle(request_.filename);
  co_await publishState();
  if (!self) co_return R::failure(database::StateError(QStringLiteral("Desktop PiP window is gone")));
  co_return R::success(snapshot());
}

QCoro::Task<void> PictureInPictureWindow::publishState() {
  if (!life_.ready || life_.closing) co_return;
  // One report is in flight at a time. Three ticks during a slow call set the same flag and lead
  // to one further report, whose snapshot is taken fresh.
  if (reports_.publishingState) {
    reports_.statePending = true;
    co_return;
  }
  QPointer<PictureInPictureWindow> self(this);
  reports_.publishingState = true;
  ++reports_.statesSent;
  (void)co_await events_.invokeMethod(QStringLiteral("pipState"), snapshot().toJson());
  if (!self) co_return;
  // Cleared before the follow-up call, which would otherwise only mark itself pending and return.
  reports_.publishingState = false;
  if (reports_.statePending && life_.ready && !life_.closing) {
    reports_.statePending = false;
    co_await publishState();
  }
}

QCoro::Task<void> PictureInPictureWindow::publishBounds() {
  if (life_.closing) co_return;
  // Same scheme as publishState(): moves during a running report collapse into one more, which
  // reads the frame as it is then.
  if (reports_.publishingBounds) {
    reports_.boundsPending = true;
    co_return;
  }
  QPointer<PictureInPictureWindow> self(this);
  reports_.publishingBounds = true;
  ++reports_.boundsSent;
  (void)co_await events_.invokeMethod(QStringLiteral("pipBounds"), desktopPipBoundsMessage(request_.sessionId, frameGeometry()));
  if (!self) co_return;
  reports_.publishingBounds = false;
  if (reports_.boundsPending && !life_.closing) {
    reports_.boundsPending = false;
    co_await publishBounds();
  }
}

// Closing is flagged before the first suspension, so a second exit returns success without asking
// the host again, and the timed reports stay quiet meanwhile.
QCoro::Task<core::Result<void>> PictureInPictureWindow::finish(DesktopPipExitAction action) {
  if (life_.closing) co_return core::Result<void>::success();
  QPointer<PictureInPictureWindow> self(this);
  life_.closing = true;
  stopReports(reports_);
  // Read before the pause, so the host learns whether to go on playing; the rollback below uses
  // the same value.
  const DesktopPipPlaybackState state = snapshot();
  const QString message = desktopPipExitMessage(action);
  if (player_ && !player_->isDisposed()) (void)co_await player_->pause();
  if (!self) co_return core::Result<void>::success();
  const QString session = request_.sessionId;
  const core::Result<void> handed = co_await handOffDesktopPipTerminal(
      action, message,
      [self, message, state](std::chrono::milliseconds limit) -> QCoro::Task<core::Result<QVariant>> {
        // If the window has gone before the message is sent, the null value stands in for the
        // host's answer.
        if (!self) co_return core::Result<QVariant>::success(desktopPipNull());
        co_return co_await self->events_.invokeMethod(message, state.toJson(), limit);
      },
      [message, session](const QString& reason) {
        std::fprintf(stderr, "[DesktopPiP] WARNING host declined %s; closing anyway: session=%s reason=%s\n",
                     qUtf8Printable(message), qUtf8Printable(session), qUtf8Printable(reason));
      });
  if (!self) co_return handed;
  if (handed.isFailure()) {
    // The host did not take the session back: the window stays usable.
    life_.closing = false;
    if (state.playing && player_ && !player_->isDisposed()) (void)co_await player_->play();
    if (self && life_.ready && life_.interactive)
      if (!reports_.stateTimer->isActive()) reports_.stateTimer->start();
    co_return handed;
  }
  co_await disposeAndClose();
  co_return core::Result<void>::success();
}

QCoro::Task<void> PictureInPictureWindow::disposeAndClose() {
  // A repeated call releases nothing again; it waits in 10 ms steps until the first has finished
  // or the window is gone.
  if (life_.disposeStarted) {
    QPointer<PictureInPictureWindow> self(this);
    while (self && !life_.disposeDone) co_await pipPause(10);
    co_return;
  }
  life_.disposeStarted = true;
  life_.closing = true;
  stopReports(reports_);
  disposeWindowPlayer(life_, player_);
  events_.disconnect();
  life_.disposeDone = true;
  // Lets closeEvent() accept the close below. Without it the event would be ignored and turned
  // into another finish().
  life_.closeAllowed = true;
  // On the next turn: answers to the host's calls made on this turn leave before the window's
  // channels go with it.
  QTimer::singleShot(0, this, [this] {
    // If the close is refused, the window at least leaves the screen.
    if (!close()) hide();
  });
}

void PictureInPictureWindow::showView() {
  // Built once, on the first call. Its labels come from the request current at that time; a later
  // replacement updates only the title.
  if (!faces_.view) {
    SystemPipView::Inputs inputs;
    inputs.player = player_;
    inputs.videoOutput = videoOutput_;
    inputs.title = request_.filename;
    QPointer<PictureInPictureWindow> self(this);
    auto action = [self](DesktopPipExitAction exit) {
      // True tells the view that the exit went through; false means that the window is gone or the
      // host kept the session out.
      return [self, exit]() -> QCoro::Task<bool> {
        if (!self) co_return false;
        const core::Result<void> done = co_await self->finish(exit);
        co_return done.isSuccess();
      };
    };
    inputs.onBackToApp = action(DesktopPipExitAction::restoreOverlay);
    inputs.onOpenPlayer = action(DesktopPipExitAction::openPlayer);
    inputs.onClose = action(DesktopPipExitAction::close);
    inputs.backToAppLabel = desktopPipLabel(request_.labels, QStringLiteral("backToApp"));
    inputs.openPlayerLabel = desktopPipLabel(request_.labels, QStringLiteral("openPlayer"));
    inputs.closeLabel = desktopPipLabel(request_.labels, QStringLiteral("close"));
    faces_.view = new SystemPipView(std::move(inputs), this);
    // No pointer input until the host has accepted the window.
    faces_.view->setAttribute(Qt::WA_TransparentForMouseEvents, !life_.interactive);
    faces_.stack->addWidget(faces_.view);
  }
  faces_.stack->setCurrentWidget(faces_.view);
}

void PictureInPictureWindow::showFailure(const QString& message) {
  // Keeps the detailed reason, while the label shows the request's own wording or, if that is
  // empty, the English text.
  errorMessage_ = message;
  const QString text = desktopPipLabel(request_.labels, QStringLiteral("openFailed"));
  faces_.failure->setText(text.isEmpty() ? QStringLiteral("Unable to open video") : text);
  faces_.stack->setCurrentWidget(faces_.failure);
}

void PictureInPictureWindow::closeEvent(QCloseEvent* event) {
  if (life_.closeAllowed) {
    QWidget::closeEvent(event);
    return;
  }
  // The window manager's close is the close button.
  event->ignore();
  // The pointer is passed as a parameter, not captured: parameters are copied into the coroutine
  // frame, while captures live in the lambda object, which is destroyed at the end of this
  // statement.
  core::runDetached(
      [](QPointer<PictureInPictureWindow> self) -> QCoro::Task<void> {
        if (self) (void)co_await self->finish(DesktopPipExitAction::close);
      }(this),
      QStringLiteral("[DesktopPiP]"));
}

void PictureInPictureWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  scheduleBoundsReport(*this, life_, reports_);
}

void PictureInPictureWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Keep the picture's 16:9 frame when the window manager resizes.
  const int wanted = qRound(width() * double(kDesktopPipDefaultHeight) / kDesktopPipDefaultWidth);
  if (!life_.adjustingAspect && std::abs(height() - wanted) > 1) {
    // resize() can deliver a nested resizeEvent() before it returns; the flag keeps that one from
    // correcting again.
    life_.adjustingAspect = true;
    resize(width(), wanted);
    life_.adjustingAspect = false;
  }
  scheduleBoundsReport(*this, life_, reports_);
}

// ---- the facility ----

QList<quint64> desktopPipWindowIds() {
  QList<quint64> ids;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    const QVariant id = widget->property(kPipWindowIdProperty);
    if (id.isValid()) ids.append(id.toULongLong());
  }
  return ids;
}

DesktopPipWindowService::Facility desktopPipWindowFacility(
    std::function<QWidget*()> mainWindow,
    std::function<desktop::HostMessenger*(QWidget& child, const QString& windowType)> messengerFor, QString channelPrefix,
    std::function<void()> windowsChanged) {
  DesktopPipWindowService::Facility facility;
  facility.create = [messengerFor, channelPrefix, windowsChanged](
                        const QString& arguments, desktop::MethodChannel& events) -> core::Result<DesktopPipChildWindow> {
    // Shared by all facilities in the process and counted up before use, so ids start at 1 and are
    // not reused after a window closes.
    static quint64 nextId = 0;
    auto* window = new PictureInPictureWindow();
    const quint64 id = ++nextId;
    window->setProperty(kPipWindowIdProperty, id);
    // A messenger from the callback is preferred; without a callback, or if it returns null, the
    // window gets one of its own.
    desktop::HostMessenger* messenger = messengerFor ? messengerFor(*window, QStringLiteral("picture_in_picture")) : nullptr;
    if (!messenger) messenger = new desktop::HostMessenger(window);
    PictureInPictureWindow::Channels channels;
    channels.events = &events;
    channels.methods = &messenger->channel(desktopPipWindowChannelName(channelPrefix));
    const QString panel = channelPrefix + QStringLiteral("/floating_capture/native");
    // Asks for the channel only if it exists; a null panel makes pipAskForPanel() return at once.
    channels.panel = messenger->hasChannel(panel) ? &messenger->channel(panel) : nullptr;
    // The application object is the receiver because the window itself is being destroyed when the
    // signal fires.
    if (windowsChanged) {
      // Queued: the window has left the list of top-level windows by then.
      QObject::connect(window, &QObject::destroyed, QCoreApplication::instance(),
                       [windowsChanged] { windowsChanged(); }, Qt::QueuedConnection);
    }
    // Returns while the media may still be opening. Success below means only that the window
    // object exists; the outcome follows as pipReady or pipFailed.
    window->run(arguments, channels);
    return core::Result<DesktopPipChildWindow>::success(DesktopPipChildWindow{id, window, channels.methods});
  };
  facility.windowIds = [] { return desktopPipWindowIds(); };
  // No frame is given when there is no main window or it is hidden, so callers must handle the
  // empty value.
  facility.mainWindowFrame = [mainWindow]() -> std::optional<QRect> {
    QWidget* window = mainWindow ? mainWindow() : nullptr;
    if (!window || !window->isVisible()) return std::nullopt;
    return window->frameGeometry();
  };
  return facility;
}

}  // namespace app::player
