/*
 * Runs the full-window video page: it opens a downloaded file in a new player, or takes over one
 * already running, and shows it behind overlaid controls. The constructor launches start(), which
 * registers the player, loads the saved preferences, builds the controls and ends in a playing
 * page or the error view. Helper objects each hold one concern (preferences, badge, subtitles,
 * fullscreen, hand-off) and share the page's media and the holders in PlaybackServicesHolder,
 * through which the controls and the page see each other's changes. Much of the work is
 * coroutines, so after a co_await the code tests a QPointer to the page, then the disposed or gone
 * flag, before it touches members. The hand-off flags must be set before the page is left, because
 * the destructor reads them to decide whether the player is disposed or lives on under another id.
 */
#include "features/player/ui/video_player_screen.h"

#include "features/player/ui/media_info_dialog.h"
#include "features/player/ui/subtitle_dialogs.h"

#include "l10n/app_localizations.h"
#include "core/backend/analytics_service.h"
#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "core/utils/formatters.h"
#include "features/player/ui/desktop_pip_window_service.h"
#include "features/player/public/media_player.h"
#include "features/player/public/player_manager.h"
#include "features/player/public/player_state_holders.h"
#include "features/player/public/page_player_steps.h"
#include "features/player/playback_services.h"
#include "features/player/ui/adaptive_video_output.h"
#include "features/player/domain/subtitle_rules.h"
#include "features/player/data/ffmpeg_datasource.h"
#include "features/player/ui/keyboard_shortcuts_dialog.h"
#include "features/player/ui/trim_export_dialog.h"
#include "features/player/ui/video_controls.h"
#include "features/player/public/ui/video_output.h"
#include "features/player/public/watch_progress_service.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <tuple>

namespace app::player {

using namespace std::chrono_literals;
using l10n::AppLocalizations;

namespace {

constexpr const char* kTag = "[VideoPlayer]";
// Opening that hangs ends in the load error view.
constexpr int kOpenTimeoutMs = 12000;

// The one path used for opening the file, finding subtitles beside it and taking screenshots, so
// these agree on the same file.
QString videoPath(const downloads::DownloadEntity& download) {
  return download.savePath + QLatin1Char('/') + download.filename;
}

// No player, or a player that has not reported a value yet, reads as 0. For the duration, callers
// therefore treat 0 as unknown and not as an empty video.
qint64 positionOf(const MediaPlayer* player) { return player ? player->positionMs().dataOrNull().value_or(0) : 0; }
qint64 durationOf(const MediaPlayer* player) { return player ? player->durationMs().dataOrNull().value_or(0) : 0; }
bool isPlaying(const MediaPlayer* player) { return player && player->playing().dataOrNull().value_or(false); }
// The player while its page lives.
const MediaPlayer* liveOf(bool gone, const std::shared_ptr<MediaPlayer>& player) {
  // With a null result the readers above give 0 or false, so a page being torn down needs no
  // checks of its own. The pointer is borrowed from the shared_ptr: read from it at once and do
  // not keep it over a co_await.
  return gone ? nullptr : player.get();
}
const MediaPlayer* liveOf(const VideoPageMedia& media) { return liveOf(media.disposed, media.player); }

// The command is sent without waiting for the player's answer, and the shared value changes at
// once. The controls and the preferences' save timer follow that shared value, not the player.
void applySpeed(MediaPlayer& player, PlaybackServicesHolder* playback, double speed) {
  sendPlayerCommand(player.setRate(speed), "speed", QString::fromLatin1(kTag));
  if (playback) playback->state().playbackSpeed.set(speed);
}

void applyVolume(MediaPlayer& player, PlaybackServicesHolder* playback, double volume) {
  // The shared state counts volume as a fraction and the player in percent: 0.5 here is sent as
  // 50. publishPlayerState() divides by 100 on the way back, so both places must keep the same
  // scale.
  sendPlayerCommand(player.setVolume(volume * 100), "volume", QString::fromLatin1(kTag));
  if (playback) playback->state().playerVolume.set(volume);
}

void reportVideoPlay(const std::shared_ptr<backend::AnalyticsService>& analytics,
                     const downloads::DownloadEntity& download) {
  // Recording is optional and must not disturb playback: loadVideo() calls this before it marks
  // the page ready, so an exception let out here would leave the page on its spinner.
  if (!analytics) return;
  // Only the platform's name: no title, path or link of what is watched.
  try {
    analytics->track(QStringLiteral("video_play"), {{QStringLiteral("platform"), download.platform}});
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("Usage event not recorded: ") + QString::fromUtf8(error.what()));
  } catch (...) {
    core::appLogger.warning(QStringLiteral("Usage event not recorded"));
  }
}

// The arguments are taken by value because the coroutine outlives the call that started it;
// references to a caller's temporaries would dangle after the first suspension.
QCoro::Task<void> seekToResumePosition(std::shared_ptr<MediaPlayer> player, std::optional<qint64> target,
                                       QString source, std::function<bool()> alive, std::function<void()> sync) {
  // A start this close to the beginning is not worth a seek: a target of 500 ms is skipped and 501
  // ms is sought.
  if (!target || *target <= 500) co_return;
  const bool seeked = co_await seekToResumePoint(std::move(player), *target, alive, std::move(sync));
  // The page may have gone while the seek ran, so being alive is asked again even after a
  // successful seek.
  if (!seeked || !alive()) co_return;
  core::appLogger.info(QStringLiteral("VideoPlayerScreen: auto-resumed ") + source + QStringLiteral(" at ") +
                       QString::number(*target / 1000) + QStringLiteral("s"));
}

// Resumes at the position handed over, else where the saved progress says.
QCoro::Task<void> resumeWhereLeft(std::shared_ptr<MediaPlayer> player, std::optional<qint64> handedOver,
                                  WatchProgressService* watchProgress, qint64 downloadId, std::function<bool()> alive,
                                  std::function<void()> sync) {
  // A handed-over position wins by being present, whatever its value: a handed-over 0 makes no
  // seek, but still keeps the saved progress from being used, so the video starts at its
  // beginning.
  if (handedOver) {
    co_await seekToResumePosition(std::move(player), handedOver, QStringLiteral("handoff"), alive, sync);
    co_return;
  }
  // The service is a plain pointer and is used just here, before this path suspends. After a
  // co_await it would need its own proof of being alive.
  if (!watchProgress) co_return;
  const std::optional<qint64> target = resumeTargetFromProgress(watchProgress->getProgress(downloadId));
  if (target) co_await seekToResumePosition(std::move(player), target, QStringLiteral("saved progress"), alive, sync);
}

// A player taken over from another surface: at the handed-over position, then playing or paused
// as asked, with one retry after an error of the player.
QCoro::Task<void> settleTakenOverPlayer(std::shared_ptr<MediaPlayer> player, std::optional<qint64> handedOver,
                                        bool autoPlay, std::function<bool()> alive, std::function<void()> sync) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The seek is repeated on the second attempt too, because the error may have struck before the
    // first one took effect. `alive` and `sync` are copied and not moved, as the next round needs
    // them.
    co_await seekToResumePosition(player, handedOver, QStringLiteral("handoff"), alive, sync);
    if (!alive()) co_return;
    // Three outcomes: play when asked to, pause when not asked to but running, and otherwise
    // success without touching the player, so a player that is already paused gets no needless
    // command.
    core::Result<void> settled = autoPlay                  ? co_await player->play()
                                 : isPlaying(player.get()) ? co_await player->pause()
                                                           : core::Result<void>::success();
    if (!alive()) co_return;
    if (settled.isSuccess()) {
      sync();
      co_return;
    }
    const core::ExceptionPtr error = settled.exceptionOrNull();
    // A disposed player cannot be revived, so there is no retry and nothing is logged as a
    // failure.
    if (PlayerSafety::isDisposedPlayerError(error)) co_return;
    if (attempt == 0) {
      core::appLogger.warning(QStringLiteral("VideoPlayerScreen: PiP handoff retry after player error: ") +
                              (error ? error->toString() : QString()));
      // A short pause before the second attempt gives the player time to recover. The wait is also
      // a point where the page can go, hence the test after it.
      co_await QCoro::sleepFor(120ms);
      if (!alive()) co_return;
    } else {
      core::appLogger.error(QStringLiteral("VideoPlayerScreen: PiP handoff failed"),
                            error ? error->toString() : QString());
    }
  }
}

// Leaves fullscreen before the picture-in-picture window opens; true when it was fullscreen.
QCoro::Task<core::Result<bool>> exitFullscreenForPip(QWidget* page, std::function<void(bool)> setFullscreen) {
  QWidget* top = page->window();
  // A page that is its own top-level window does not count as fullscreen here, matching
  // VideoPageFullscreen, which does not change the state of such a window either.
  if (!top || top == page || !top->isFullScreen()) co_return core::Result<bool>::success(false);
  setFullscreen(false);
  // The window state is read back right after the request. If the flag is still set the hand-off
  // is given up, so the new window is not opened beside a fullscreen one.
  if (top->isFullScreen())
    co_return core::Result<bool>::failure(
        core::PlainException(QStringLiteral("Native window remained fullscreen during PiP handoff")));
  // Lets the event loop run for about one frame at 60 Hz, so the window can handle its change of
  // state before the next step.
  co_await QCoro::sleepFor(16ms);
  co_return core::Result<bool>::success(true);
}

// The counterpart of exitFullscreenForPip(), for when the new window did not open. A window that
// stays in its normal state is only logged, since the page is usable either way.
void restoreFullscreenAfterFailedPip(QWidget* page, const std::function<void(bool)>& setFullscreen) {
  setFullscreen(true);
  QWidget* top = page->window();
  if (top && !top->isFullScreen())
    core::appLogger.error(QStringLiteral("Cannot restore fullscreen after failed PiP handoff"),
                          QStringLiteral("Native window did not restore fullscreen"));
}

// Where playback stands, for the values the controls show.
void publishPlayerState(const MediaPlayer* live, PlaybackServicesHolder* playback) {
  if (!playback || !live) return;
  PlayerStateHolders& state = playback->state();
  state.playerPosition.set(std::chrono::milliseconds(positionOf(live)));
  // An unknown duration (0) does not overwrite the one already shown; position, speed and volume
  // are published whatever they are.
  if (durationOf(live) > 0) state.playerDuration.set(std::chrono::milliseconds(durationOf(live)));
  state.playbackSpeed.set(live->rate());
  state.playerVolume.set(live->volume() / 100.0);
}

// Without a known duration nothing is written. That also covers a null `live` and a file that
// never opened, so neither can replace a good saved position with 0.
void saveProgress(WatchProgressService* watchProgress, qint64 downloadId, const MediaPlayer* live) {
  if (!watchProgress) return;
  const qint64 total = durationOf(live);
  if (total > 0) watchProgress->savePosition(downloadId, positionOf(live), total);
}

// The dialog frees itself when closed, or goes with the page as its child if the page goes first.
// open() returns at once, so playback and the caller carry on beneath it.
void showKeyboardShortcuts(QWidget* page) {
  auto* dialog = new KeyboardShortcutsDialog(page);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

// The aspect mode's fit of the picture in its area.
void fitPicture(AdaptiveVideoOutput* frame, QStackedLayout& stack, PlaybackServicesHolder* playback) {
  if (!frame || !playback) return;
  // The names differ between the two enums: the mode `fill` covers the area and crops, which is
  // VideoFit::cover, while `stretch` maps to VideoFit::fill. Pairing them by name would swap the
  // two behaviours.
  const AspectRatioMode mode = playback->state().aspectRatioMode.value();
  switch (mode) {
    case AspectRatioMode::fit: frame->setFit(VideoFit::contain); break;
    case AspectRatioMode::fill: frame->setFit(VideoFit::cover); break;
    case AspectRatioMode::stretch: frame->setFit(VideoFit::fill); break;
    case AspectRatioMode::original: frame->setFit(VideoFit::none); break;
  }
  // The original mode shows the source's own size, so it is the one mode in which the output is
  // not resized to follow the area.
  frame->setAdaptiveSizing(mode != AspectRatioMode::original);
  // Fit places the picture in a centred 16:9 box; the other modes take the whole area.
  QWidget* area = stack.parentWidget();
  if (mode == AspectRatioMode::fit && area->width() > 0 && area->height() > 0) {
    // The box is limited by width first, then by height. An area of 2000x900 gives a box of
    // 1600x900 with 200 pixels free on the left and on the right; 1920x1200 gives 1920x1080 with
    // 60 pixels free above and below.
    const double ratio = 16.0 / 9.0;
    const int w = area->width(), h = area->height();
    const int boxW = std::min(w, int(std::lround(h * ratio)));
    const int boxH = std::min(h, int(std::lround(boxW / ratio)));
    // Left and top get half of the free space rounded down, right and bottom get the remainder.
    // With 5 pixels free that is 2 and 3, so the margins and the box add up to the area exactly.
    stack.setContentsMargins((w - boxW) / 2, (h - boxH) / 2, w - boxW - (w - boxW) / 2, h - boxH - (h - boxH) / 2);
  } else {
    stack.setContentsMargins(0, 0, 0, 0);
  }
}

// Keeps a label on one line, its text elided in the middle to the label's width and whole in the
// tooltip: a long file name shows its start and its extension, never a cut on both sides.
class MiddleElidedText final : public QObject {
 public:
  // The object is a child of the label it serves, so the label deletes it and callers can create
  // it with a plain `new`.
  explicit MiddleElidedText(QLabel* label) : QObject(label), label_(label) {
    label_->setWordWrap(false);
    // The label's width must not depend on its text. Otherwise a long name would widen the layout,
    // and the elided text would in turn change the width it was cut for.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label_->installEventFilter(this);
  }
  void setText(const QString& text) {
    text_ = text;
    label_->setToolTip(text);
    apply();
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The width is known once the layout has run and changes with the window, so the text is cut
    // anew on each resize or change of font. The event itself still goes on to the label.
    if (watched == label_ && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)) apply();
    return QObject::eventFilter(watched, event);
  }

 private:
  void apply() {
    // The cut starts from the whole text kept in text_, not from what the label shows, so a label
    // that grows gets its letters back. A negative width, possible before the first layout, counts
    // as 0.
    label_->setText(label_->fontMetrics().elidedText(text_, Qt::ElideMiddle, std::max(0, label_->contentsRect().width())));
  }

  QLabel* label_;
  QString text_;
};

}  // namespace

// The error view: a sign, what went wrong, the file, and a close button.
class VideoLoadErrorView final {
 public:
  // The widgets belong to the view, and the view to the stack's parent; this object merely points
  // at them and deletes nothing. It must therefore not be used after the page's widgets are gone.
  VideoLoadErrorView(QStackedLayout* stack, QObject* context, std::function<void()> close) {
    view_ = new QWidget(stack->parentWidget());
    view_->setObjectName(QStringLiteral("video_player_load_error"));
    auto* box = new QVBoxLayout(view_);
    box->setContentsMargins(32, 32, 32, 32);
    box->addStretch(1);
    auto* icon = new QLabel(view_);
    icon->setText(QString(QChar(0x26A0)));
    QFont big = icon->font();
    big.setPixelSize(48);
    icon->setFont(big);
    icon->setAlignment(Qt::AlignCenter);
    box->addWidget(icon);
    message_ = new QLabel(view_);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setStyleSheet(QStringLiteral("color: #f5f5f7; font-size: 15px;"));
    box->addWidget(message_);
    auto* file = new QLabel(view_);
    file->setObjectName(QStringLiteral("video_player_load_error_file"));
    file->setAlignment(Qt::AlignCenter);
    file_ = new MiddleElidedText(file);
    box->addWidget(file);
    close_ = new QPushButton(view_);
    close_->setObjectName(QStringLiteral("video_player_load_error_close"));
    close_->setStyleSheet(
        QStringLiteral("QPushButton { color: #f5f5f7; background: transparent; border: 1px solid #8a8a96;"
                       " border-radius: 8px; padding: 7px 20px; }"
                       "QPushButton:hover { background: rgba(255,255,255,20); }"
                       "QPushButton:focus { border: 2px solid #9ecbff; }"));
    // The page is the connection's context, so the handler, which calls into the page, is dropped
    // together with it.
    QObject::connect(close_, &QPushButton::clicked, context, std::move(close));
    box->addWidget(close_, 0, Qt::AlignCenter);
    box->addStretch(1);
    stack->addWidget(view_);
  }

  QWidget* view() const { return view_; }
  void setTexts(const QString& message, const QString& file) {
    message_->setText(message);
    file_->setText(file);
  }
  // The button has no text until this runs. failLoad() calls it through the page's retranslate()
  // right after creating the view, and a change of language calls it again.
  void retranslate() { close_->setText(AppLocalizations::commonClose()); }

 private:
  QWidget* view_ = nullptr;
  QLabel* message_ = nullptr;
  MiddleElidedText* file_ = nullptr;
  QPushButton* close_ = nullptr;
};

// ---- the feedback badge ----

void VideoFeedbackBadge::show(FeedbackData value) {
  feedback_ = value;
  // Each badge remembers the number it was shown under. If badge 1 reports its end after badge 2
  // has replaced it, 1 no longer equals serial_ and badge 2 stays on the page.
  const int serial = ++serial_;
  // A new badge each time: the earlier one goes at once and reports nothing.
  delete view_;
  QPointer<QWidget> page(page_);
  view_ = new OnScreenFeedback(
      std::move(value),
      [this, page, serial] {
        // The page is tested first for a reason: this object is a member of the page, so gone_ and
        // serial_ may be read only while the page exists.
        if (!page || gone_ || serial != serial_) return;
        feedback_.reset();
        // The pointer is cleared before the badge is let go, so a later show() does not delete it
        // a second time. deleteLater() is used because the badge may still be running the code
        // that called back.
        OnScreenFeedback* view = std::exchange(view_, nullptr);
        if (view) view->deleteLater();
      },
      page_);
  place();
  view_->show();
  view_->raise();
}

void VideoFeedbackBadge::place() {
  // Called on showing and again on each resize of the page; without a badge there is nothing to
  // place. The badge lies outside the layouts, so nothing else would keep it centred.
  if (!view_) return;
  const QSize size = view_->sizeHint();
  view_->setGeometry((page_->width() - size.width()) / 2, (page_->height() - size.height()) / 2, size.width(),
                     size.height());
}

// ---- per-media preferences ----

VideoPagePrefs::VideoPagePrefs(QWidget* page, PlaybackServicesHolder* playback, downloads::DownloadEntity download)
    : page_(page), playback_(playback), download_(std::move(download)) {
  // A change restarts this one-second timer, so a run of quick changes, such as holding the volume
  // key, ends in one save a second after the last of them.
  saveTimer_ = new QTimer(page);
  saveTimer_->setSingleShot(true);
  saveTimer_->setInterval(1s);
  QObject::connect(saveTimer_, &QTimer::timeout, page,
                   [this] { core::runDetached(save(), QString::fromLatin1(kTag)); });
}

// From here on save() returns at once and a load() that resumes stops. Whatever must still be
// stored has to be saved before this, as onClose() and the hand-offs do with saveNow().
void VideoPagePrefs::dispose() {
  gone_ = true;
  listeners_.clear();
}

QCoro::Task<void> VideoPagePrefs::load(std::shared_ptr<MediaPlayer> player, bool applyToPlayer) {
  if (!playback_) co_return;
  // The subtitle look is the user's, not the video's: it holds whether or not this video has
  // preferences of its own, and a font size of the video's own, read after it, wins.
  loadSubtitleAppearance(playback_->state(), playback_->preferences().get());
  // The link is the key under which a video's preferences are kept. Without one there is nothing
  // to look up, and save() stores nothing either.
  if (download_.url.isEmpty()) co_return;
  QPointer<QWidget> page = page_;
  PlaybackServicesHolder* playback = playback_;
  const std::optional<PlayerPrefs> prefs = co_await playback->prefs().getPrefs(download_.url);
  // `page` stands first because gone_ belongs to an object inside the page and must not be read
  // once the page is deleted.
  if (!page || gone_ || !prefs) co_return;
  PlayerStateHolders& state = playback->state();
  if (applyToPlayer && player) {
    // A stored value equal to the default counts as no wish of the video's own and sends no
    // command. A stored speed of 1.5 is applied, one of 1.0 is passed over.
    if (prefs->speed != 1.0) applySpeed(*player, playback, prefs->speed);
    if (prefs->volume != 1.0) applyVolume(*player, playback, prefs->volume);
  }
  if (prefs->subtitleFontSize != 32.0) state.subtitleFontSize.set(prefs->subtitleFontSize);
  if (prefs->subtitleDelay != 0) state.subtitleDelay.set(int(prefs->subtitleDelay));
  // An id of "no" stands for no track at all, so it is not something to look for in the track
  // list.
  const auto wanted = [](const std::optional<QString>& id) { return id && *id != QStringLiteral("no"); };
  if (applyToPlayer && player && (wanted(prefs->subtitleTrackId) || wanted(prefs->audioTrackId))) {
    // The next track list the player publishes is the file's.
    MediaPlayer* target = player.get();
    // The connection is made before the file is opened, since start() waits for load() before it
    // loads the video; made later, it could miss the list. It fires once. The preferences are
    // copied into it because this coroutine has ended by then, and the plain player pointer is
    // sound because the player is the sender.
    QObject::connect(
        target, &MediaPlayer::tracksChanged, page_,
        [this, target, prefs = *prefs](const MediaTracks& tracks) {
          if (gone_) return;
          for (const MediaTrack& track : tracks.subtitle) {
            // The stored id is applied only if the new list really has it. When the file's tracks
            // have changed and the id is missing, the player's own choice stands.
            if (prefs.subtitleTrackId && track.id == *prefs.subtitleTrackId) {
              sendPlayerCommand(target->setSubtitleTrack(track.id), "subtitle track", QString::fromLatin1(kTag));
              playback_->currentSubtitleTrack().set(track);
              break;
            }
          }
          for (const MediaTrack& track : tracks.audio) {
            if (prefs.audioTrackId && track.id == *prefs.audioTrackId) {
              sendPlayerCommand(target->setAudioTrack(track.id), "audio track", QString::fromLatin1(kTag));
              playback_->currentAudioTrack().set(track);
              break;
            }
          }
        },
        Qt::SingleShotConnection);
  }
  core::appLogger.debug(QStringLiteral("Player prefs loaded for ") + download_.filename);
}

// Called after load(): the speed, volume and subtitle values load() sets straight away would
// otherwise start the save timer and be written back unchanged.
void VideoPagePrefs::follow(std::shared_ptr<MediaPlayer> player) {
  if (!playback_) return;
  PlayerStateHolders& state = playback_->state();
  // Generic in its argument, as the holders carry values of different types and just the fact of a
  // change matters. The values themselves are read in save().
  const auto changed = [this](const auto&) {
    if (!gone_) saveTimer_->start();
  };
  listeners_.push_back(state.playbackSpeed.listen(changed));
  listeners_.push_back(state.playerVolume.listen(changed));
  listeners_.push_back(state.subtitleFontSize.listen(changed));
  // The listener holds the player weakly so that it does not prolong the player's life. The shared
  // delay is in milliseconds and the player's property in seconds: 250 is sent as 0.25. This is
  // how the delay keys in handleKey() take effect, since they change only the shared value.
  listeners_.push_back(
      state.subtitleDelay.listen([this, changed, player = std::weak_ptr<MediaPlayer>(player)](const int& delay) {
        // The delay reaches the picture too.
        if (const std::shared_ptr<MediaPlayer> target = player.lock(); target && !gone_)
          sendPlayerCommand(target->setProperty(QStringLiteral("sub-delay"), QString::number(delay / 1000.0)),
                            "sub-delay", QString::fromLatin1(kTag));
        changed(delay);
      }));
  listeners_.push_back(playback_->currentAudioTrack().listen(changed));
  listeners_.push_back(playback_->currentSubtitleTrack().listen(changed));
}

QCoro::Task<void> VideoPagePrefs::saveNow() {
  // A save still pending on the timer is covered by the one made here, so it is cancelled and not
  // run a second time during closing.
  saveTimer_->stop();
  co_await save();
}

QCoro::Task<void> VideoPagePrefs::save() {
  // The values are all gathered before the one suspension at the end, and nothing of this object
  // is used after it. Keep that order, since the page may be deleted while the store is writing.
  if (gone_ || download_.url.isEmpty() || !playback_) co_return;
  PlayerStateHolders& state = playback_->state();
  PlayerPrefs prefs;
  prefs.speed = state.playbackSpeed.value();
  prefs.volume = state.playerVolume.value();
  prefs.subtitleTrackId = playback_->currentSubtitleTrack().value().id;
  prefs.audioTrackId = playback_->currentAudioTrack().value().id;
  prefs.subtitleFontSize = state.subtitleFontSize.value();
  prefs.subtitleDelay = state.subtitleDelay.value();
  co_await playback_->prefs().savePrefs(download_.url, prefs);
}

// ---- subtitles ----

VideoPageSubtitles::VideoPageSubtitles(QWidget* page, const VideoPlayerScreenDependencies& deps,
                                       downloads::DownloadEntity download,
                                       std::function<std::shared_ptr<MediaPlayer>()> player)
    : page_(page),
      playback_(deps.playback),
      search_(deps.subtitleSearch),
      showError_(deps.showError),
      download_(std::move(download)),
      player_(std::move(player)) {}

VideoPageSubtitles::~VideoPageSubtitles() = default;

// Making a new binding replaces the earlier one. `lift` is handed over as a function and not as a
// number, because the covered height changes with the window and with the controls.
void VideoPageSubtitles::applyLook(PlayerStateHolders& state, std::shared_ptr<MediaPlayer> player,
                                   std::function<int()> lift) {
  look_ = std::make_unique<SubtitleLookBinding>(state, std::move(player), std::move(lift));
}

// Called when the page is resized and when the controls come or go, as both change how much of the
// picture the bottom bar covers. Before applyLook() there is nothing to refit.
void VideoPageSubtitles::refitLook() {
  if (look_) look_->refit();
}

QCoro::Task<void> VideoPageSubtitles::scan() {
  QPointer<QWidget> page = page_;
  const std::optional<QList<ExternalSubtitle>> found =
      co_await scanner_.scan(videoPath(download_), download_.filenameWithoutExtension());
  // A scan without a result leaves the earlier list in place, whereas an empty result replaces it,
  // so files that were removed disappear from the menu.
  if (!page || gone_ || !found) co_return;
  externals_ = *found;
}

QCoro::Task<core::Result<void>> VideoPageSubtitles::loadFile(QString path, std::optional<QString> title,
                                                             std::optional<QString> language) {
  // The local shared_ptr keeps the player alive until the command has ended, even if the page lets
  // go of it meanwhile.
  std::shared_ptr<MediaPlayer> player = player_();
  if (!player) co_return core::Result<void>::failure(core::PlainException(QString::fromLatin1(kPlayerDisposedMessage)));
  const core::Result<void> added = co_await player->addExternalSubtitle(path, title, language);
  // The failure is logged here and also returned, so the caller decides whether the user hears of
  // it: pickFile() shows a message, searchOnline() leaves it at the log.
  if (added.isFailure()) core::appLogger.warning(QStringLiteral("Subtitle file not loaded: ") + added.toString());
  co_return added;
}

QWidget* VideoPageSubtitles::showDelay() {
  // The dialog edits the shared state directly, so without the playback services there is nothing
  // for it to work on and the caller gets null.
  if (!playback_) return nullptr;
  auto* dialog = new SubtitleDelayDialog(playback_->state(), page_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

QWidget* VideoPageSubtitles::showAppearance() {
  if (!playback_) return nullptr;
  auto* dialog = new SubtitleAppearanceDialog(playback_->state(), playback_->preferences(), page_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

SubtitleSearchSheet* VideoPageSubtitles::searchOnline() {
  // Without a search client there is no sheet, and callers have to expect null.
  if (!search_.client) return nullptr;
  QPointer<QWidget> page = page_;
  auto* sheet = new SubtitleSearchSheet(
      search_, videoPath(download_),
      [this, page](const QString& path) {
        if (!page) return;
        // The new file may now be one of those beside the video; it is selected at once.
        core::runDetached(
            [](QPointer<QWidget> alive, VideoPageSubtitles* self, QString file) -> QCoro::Task<void> {
              // The lambda takes its data as parameters because it is a temporary: parameters are
              // copied into the coroutine's frame, while captures would be gone after the first
              // suspension. `self` is a member of the page, so `alive` is tested before each use
              // of it.
              if (!alive) co_return;
              // The scan comes first, so the list beside the video already holds the new file when
              // the player is told to use it.
              co_await self->scan();
              if (!alive) co_return;
              static_cast<void>(co_await self->loadFile(file, std::nullopt, std::nullopt));
            }(page, this, path),
            QString::fromLatin1(kTag));
      },
      page_);
  return sheet;
}

void VideoPageSubtitles::pickFile() {
  // The file dialog runs an event loop of its own, in which the page can be closed and deleted.
  // The page is therefore tested before anything of this object is used again.
  QPointer<QWidget> page = page_;
  const QString picked = QFileDialog::getOpenFileName(page_, AppLocalizations::subtitleAppearanceLoadFile(),
                                                      QFileInfo(videoPath(download_)).absolutePath(),
                                                      QStringLiteral("Subtitles (*.srt *.vtt *.ass *.ssa)"));
  if (!page || picked.isEmpty()) return;
  core::runDetached(
      [](QPointer<QWidget> alive, VideoPageSubtitles* self, QString path) -> QCoro::Task<void> {
        if (!alive) co_return;
        // The file's name is given as the track's title, so the track menu can tell it from
        // others; files from the online search are added without a title.
        const core::Result<void> loaded = co_await self->loadFile(path, QFileInfo(path).fileName(), std::nullopt);
        // The operands are in this order on purpose: showError_ is read through `self`, which is
        // valid only while the page is.
        if (loaded.isFailure() && alive && self->showError_)
          self->showError_(alive, AppLocalizations::subtitleSearchError());
      }(page, this, picked),
      QString::fromLatin1(kTag));
}

// Cinema mode's position label, seen only while the controls are hidden.
// A ring in the middle of the page while playback waits for the player's cache.
class VideoBufferingRing final {
 public:
  // `failed` is a question and not a value because a load can fail long after the ring was made,
  // and a ring must not turn over the error view.
  VideoBufferingRing(QWidget* page, PlayerStateHolders& state, std::function<bool()> failed)
      : page_(page), state_(state), failed_(std::move(failed)) {
    ring_ = new controls::ProgressRing({34, 2.4}, page);
    ring_->setObjectName(QStringLiteral("video_player_buffering"));
    // Clicks in the middle of the page pass through the ring to what lies beneath it.
    ring_->setAttribute(Qt::WA_TransparentForMouseEvents);
    ring_->hide();
    listener_ = state.isBuffering.listen([this](const bool&) { refresh(); });
    // Buffering may already be on when the ring is made, and the listener reports changes, so the
    // present state is applied here.
    refresh();
  }
  // The listener captures `this`; a copied or moved object would leave it pointing at the old one.
  Q_DISABLE_COPY_MOVE(VideoBufferingRing)

  void refresh() {
    // The ring is sized, centred and raised before it is made visible, so it does not flash at its
    // old place. The page calls this on resize as well.
    const bool shown = state_.isBuffering.value() && !failed_();
    if (shown) {
      ring_->adjustSize();
      ring_->move((page_->width() - ring_->width()) / 2, (page_->height() - ring_->height()) / 2);
      ring_->raise();
    }
    ring_->setVisible(shown);
  }

 private:
  QWidget* page_;
  PlayerStateHolders& state_;
  std::function<bool()> failed_;
  controls::ProgressRing* ring_ = nullptr;
  // Declared last and so destroyed first: the callback is gone before the members it uses.
  ValueListener listener_;
};

// Shows the playing time in a bottom corner of the page. The three conditions are weighed together
// in refresh(), so the listeners and the page's resize just call it and do not decide anything
// themselves.
class VideoCinemaLabel final {
 public:
  VideoCinemaLabel(QWidget* page, PlayerStateHolders& state, std::function<bool()> failed)
      : page_(page), state_(state), failed_(std::move(failed)) {
    label_ = new QLabel(page);
    label_->setObjectName(QStringLiteral("video_player_cinema_position"));
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    label_->setStyleSheet(
        QStringLiteral("QLabel { color: rgba(255,255,255,178); background: rgba(0,0,0,128);"
                       " border-radius: 2px; padding: 2px 6px; font-family: monospace; }"));
    label_->hide();
    listeners_.push_back(state.cinemaMode.listen([this](const bool&) { refresh(); }));
    listeners_.push_back(state.showControls.listen([this](const bool&) { refresh(); }));
    // The position changes often during playback, so a hidden label ignores it. A change of
    // position cannot make the label appear; the other two listeners and a resize can.
    listeners_.push_back(state.playerPosition.listen([this](const auto&) {
      if (label_->isVisible()) refresh();
    }));
  }
  Q_DISABLE_COPY_MOVE(VideoCinemaLabel)

  void refresh() {
    const bool shown = state_.cinemaMode.value() && !state_.showControls.value() && !failed_();
    if (shown) {
      label_->setText(core::Formatters::formatDuration(state_.playerPosition.value()));
      label_->adjustSize();
      // The label keeps 16 pixels from the side where reading starts. In a right-to-left layout, a
      // page 800 wide and a label 60 wide give x = 724.
      const int x = page_->layoutDirection() == Qt::RightToLeft ? page_->width() - 16 - label_->width() : 16;
      label_->move(x, page_->height() - 16 - label_->height());
      label_->raise();
    }
    label_->setVisible(shown);
  }

 private:
  QWidget* page_;
  PlayerStateHolders& state_;
  std::function<bool()> failed_;
  QLabel* label_ = nullptr;
  std::vector<ValueListener> listeners_;
};

// The window's fullscreen as the page sees it: the window it follows, and one toggle at a time.
class VideoPageFullscreen final {
 public:
  // The controls are asked for at each use because they are built after this object and can be
  // missing, for instance before start() has got that far.
  VideoPageFullscreen(QWidget* page, PlaybackServicesHolder* playback, std::function<VideoControls*()> controls)
      : page_(page), playback_(playback), controls_(std::move(controls)) {}
  Q_DISABLE_COPY_MOVE(VideoPageFullscreen)

  void toggle() {
    QWidget* top = page_->window();
    // Changing the window state can send events back into the page before the call returns; the
    // flag keeps such a re-entry from starting a second toggle. A page that is its own window is
    // left alone.
    if (toggling_ || !top || top == page_) return;
    toggling_ = true;
    set(!top->isFullScreen());
    toggling_ = false;
  }
  void set(bool on) {
    QWidget* top = page_->window();
    if (!top || top == page_) return;
    // One bit is added or removed and the others are kept, so a window that was maximised before
    // fullscreen is maximised again after it.
    if (on)
      top->setWindowState(top->windowState() | Qt::WindowFullScreen);
    else
      top->setWindowState(top->windowState() & ~Qt::WindowFullScreen);
    // The shared state and the controls are told at once and do not wait for the window's event.
    // When that event comes, filtered() sets them again from what the window really did.
    if (playback_) playback_->state().isFullscreen.set(on);
    if (VideoControls* controls = controls_()) controls->setFullscreen(on);
  }
  // The page was shown: the window it is in now is the one followed, through the page's filter.
  void followWindow() {
    QWidget* top = page_->window();
    // Runs on each show of the page. The same window is not given the filter again, and a page
    // moved to another window takes its filter off the old one first, so one window at most is
    // followed.
    if (top == observed_ || top == page_) return;
    if (observed_) observed_->removeEventFilter(page_);
    observed_ = top;
    top->installEventFilter(page_);
    if (playback_) playback_->state().isFullscreen.set(top->isFullScreen());
  }
  // An event the page's filter saw; the followed window's change of state reaches the controls.
  void filtered(QObject* watched, QEvent* event) {
    // The page's filter also sits on the picture widget, so events of other objects are passed
    // over. This path catches fullscreen changes the page did not ask for, such as those made by
    // the window manager.
    if (watched != observed_ || event->type() != QEvent::WindowStateChange || !playback_) return;
    playback_->state().isFullscreen.set(observed_->isFullScreen());
    if (VideoControls* controls = controls_()) controls->setFullscreen(observed_->isFullScreen());
  }
  // Called from the page's destructor, so the window does not send events to a page that is half
  // torn down.
  void dispose() {
    if (observed_) observed_->removeEventFilter(page_);
  }

 private:
  QWidget* page_;
  PlaybackServicesHolder* playback_;
  std::function<VideoControls*()> controls_;
  QPointer<QWidget> observed_;
  bool toggling_ = false;
};

// Hands the running player over to the video mini player or the picture-in-picture window and
// leaves the page; nothing while another hand-off runs.
class VideoPageHandoff final {
 public:
  // These are references into the page that owns the hand-off. They spare copies, but after a
  // suspension they may be used only once the page is known to be alive.
  struct Page {
    VideoPlayerScreen* screen;
    const VideoPlayerScreenDependencies& deps;
    const downloads::DownloadEntity& download;
    VideoPagePrefs& prefs;
    VideoPagePlayerWatch& watch;
    std::function<void()> saveWatchProgress;
    std::function<void(bool on)> setFullscreen;
  };
  explicit VideoPageHandoff(Page page) : page_(std::move(page)) {}
  Q_DISABLE_COPY_MOVE(VideoPageHandoff)

  // The running player and its output go to the mini player.
  QCoro::Task<void> toMiniPlayer();
  // Playback goes to the picture-in-picture window; the player stays registered and paused as
  // the window's host player.
  void toPip();
  void dispose() { gone_ = true; }
  // Where the hand-off or the page's close stands.
  VideoPageHandoffs& state() { return state_; }

 private:
  QCoro::Task<void> runToPip();
  QCoro::Task<void> openDesktopPip(bool wasFullscreen);
  // The player while the page lives.
  const MediaPlayer* livePlayer() const { return gone_ ? nullptr : page_.screen->player().get(); }

  Page page_;
  VideoPageHandoffs state_;
  bool gone_ = false;
};

// ---- handing over ----

void VideoPageHandoff::toPip() {
  // A page that is still loading has nothing to hand over, so it is refused together with a
  // repeated request and a build without the window service.
  if (gone_ || state_.surfaceSwitchInProgress || !page_.deps.desktopPip || !page_.screen->player() ||
      !page_.screen->isReady())
    return;
  core::runDetached(runToPip(), QString::fromLatin1(kTag));
}

QCoro::Task<void> VideoPageHandoff::runToPip() {
  QPointer<VideoPlayerScreen> self(page_.screen);
  // Set before the first suspension. QCoro starts a task as soon as it is called, so a second
  // request arriving while this one waits already finds the flag and returns.
  state_.surfaceSwitchInProgress = true;
  co_await page_.prefs.saveNow();
  if (!self || gone_) co_return;
  const core::Result<bool> left =
      co_await exitFullscreenForPip(page_.screen, [this](bool on) { page_.setFullscreen(on); });
  if (!self || gone_) co_return;
  if (left.isFailure()) {
    // Both flags go back, so the user can try again from the page, which is still in place and
    // still owns the player.
    state_.toPip = false;
    state_.surfaceSwitchInProgress = false;
    core::appLogger.error(QStringLiteral("PiP handoff failed"), left.exceptionOrNull());
    if (page_.deps.showError) page_.deps.showError(page_.screen, AppLocalizations::playerPipStartFailed());
    co_return;
  }
  co_await openDesktopPip(left.dataOrThrow());
}

QCoro::Task<void> VideoPageHandoff::openDesktopPip(bool wasFullscreen) {
  QPointer<VideoPlayerScreen> self(page_.screen);
  // A shared_ptr of this coroutine's own: the page can be destroyed while the window starts, and
  // the player is still needed to undo the hand-off.
  const std::shared_ptr<MediaPlayer> player = page_.screen->player();
  // Read before the player is paused further down; afterwards the answer would be false, and a
  // failed start could not resume playback.
  const bool wasPlaying = isPlaying(livePlayer());
  DesktopPipLaunchRequest request;
  request.sessionId = DesktopPipWindowService::createSessionId();
  request.sourcePath = QDir(page_.download.savePath).filePath(page_.download.filename);
  request.filename = page_.download.filename;
  request.position = std::chrono::milliseconds(positionOf(livePlayer()));
  request.playing = wasPlaying;
  request.volume = player->volume();
  request.rate = player->rate();
  request.hardwareDecodeEnabled = page_.deps.playback && page_.deps.playback->hardwareDecode().state();
  const MediaTracks tracks = player->tracks().dataOrNull().value_or(MediaTracks{});
  // An id normally goes over as it is, "auto" and "no" included. For a track added from a separate
  // file the file's name is sent and the flag is set, because its id was given by this player for
  // a file the video itself does not contain.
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
  pick(tracks.subtitle, player->currentSubtitleTrack().dataOrNull().value_or(QStringLiteral("no")),
       request.subtitleTrackId, request.subtitleTrackIsUri);
  request.labels = desktopPipLabels();

  MiniVideoPlayerState state;
  state.player = player;
  state.controller = page_.screen->videoOutput();
  state.title = page_.download.filename;
  state.download = page_.download;
  state.downloadId = QString::number(page_.download.id);
  state.positionMs = positionOf(livePlayer());
  // Marks the record as belonging to this one start. The failure paths compare it before clearing
  // the record, so they cannot wipe one that a later hand-off has put there.
  state.desktopPipSessionId = request.sessionId;
  // Set before the next suspension: if the page is destroyed while the window starts, its
  // destructor sees the flag and moves the player's registration to the window's id.
  state_.toPip = true;
  if (page_.deps.playback) {
    page_.deps.playback->session().claim(PlaybackSurfaceKind::pictureInPicture, state.downloadId);
    page_.deps.playback->miniVideoPlayer().set(state);
  }
  (void)co_await PlayerSafety::safeCall(player->pause());
  DesktopPipWindowService* service = page_.deps.desktopPip;
  PlaybackServicesHolder* playback = page_.deps.playback;
  const core::Result<void> opened =
      self ? co_await service->open(request) : core::Result<void>::failure(DesktopPipStartupCancelledException());
  if (opened.isSuccess()) {
    if (!self || gone_) co_return;
    PlayerHandoffResult result = page_.screen->handoffResult();
    // The player is paused by now, so handoffResult() would report it as not playing; the state
    // from before the pause is put in. Resuming is forbidden because the window is what plays from
    // here on.
    result.wasPlaying = wasPlaying;
    result.mayResume = false;
    state_.closing = true;
    Q_EMIT page_.screen->closed();
    // When the page is not taken away, `closing` is cleared so that a later request to close is
    // heard. After a successful leave() nothing of this object is touched, as the page may be
    // gone.
    if (!page_.deps.leave || !page_.deps.leave(page_.screen, result)) state_.closing = false;
    co_return;
  }
  if (!self) {
    // The page went while the window was starting: its player goes with the failed start.
    if (playback) {
      const std::optional<MiniVideoPlayerState>& held = playback->miniVideoPlayer().value();
      if (held && held->player == player && held->desktopPipSessionId == request.sessionId)
        playback->miniVideoPlayer().set(std::nullopt);
      // The destructor has already moved the registration to this id. Passing the player restricts
      // the removal to that instance, so a newer player under the same id stays.
      playback->manager().unregisterPlayer(PlayerOverlayLifecycleService::videoPipPlayerId(state.downloadId), true,
                                           player.get());
    }
    co_return;
  }
  // The page is still there, so the steps taken so far are undone: the flags, the claim on the
  // surface, the shared record, and then playback and fullscreen if they were on.
  state_.toPip = false;
  state_.surfaceSwitchInProgress = false;
  if (page_.deps.playback) {
    page_.deps.playback->session().claim(PlaybackSurfaceKind::expanded, state.downloadId);
    const std::optional<MiniVideoPlayerState>& held = page_.deps.playback->miniVideoPlayer().value();
    if (held && held->player == player && held->desktopPipSessionId == request.sessionId)
      page_.deps.playback->miniVideoPlayer().set(std::nullopt);
  }
  if (wasPlaying) {
    (void)co_await PlayerSafety::safeCall(player->play());
    if (!self) co_return;
  }
  if (wasFullscreen && !gone_)
    restoreFullscreenAfterFailedPip(page_.screen, [this](bool on) { page_.setFullscreen(on); });
  // A start that was cancelled is an expected outcome, so it shows no message and logs no error,
  // although the page is restored in the same way.
  if (!isDesktopPipStartupCancelled(opened.exceptionOrNull())) {
    if (page_.deps.showError && !gone_) page_.deps.showError(page_.screen, AppLocalizations::playerPipStartFailed());
    core::appLogger.error(QStringLiteral("Desktop PiP open failed"), opened.exceptionOrNull());
  }
}

namespace {

// Sets both the length of the animation and the wait for it. If the two differed, the picture
// would vanish early or linger after it had faded.
constexpr int kPageFadeMs = 200;

// Fades the page out as a picture of itself over the layer beneath it: an opacity effect on the
// page itself would stop its OpenGL view from drawing. The page is hidden meanwhile and playback
// goes on; the picture goes at the end or with the layer.
QCoro::Task<void> fadePageOut(QWidget* page) {
  QWidget* layer = page ? page->parentWidget() : nullptr;
  // With no layer beneath, a hidden page or animations turned off, the page is left visible and
  // the caller goes straight on.
  if (!layer || !page->isVisible() || !theme::Appearance::current().animations) co_return;
  auto* still = new QLabel(layer);
  still->setObjectName(QStringLiteral("video_player_fade"));
  still->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Taken while the page is still visible. The picture is then shown and raised before the page is
  // hidden, so the layer beneath does not show through for a moment.
  still->setPixmap(page->grab());
  still->setGeometry(page->geometry());
  auto* effect = new QGraphicsOpacityEffect(still);
  still->setGraphicsEffect(effect);
  still->show();
  still->raise();
  page->hide();
  // The animation and the effect are children of the picture, so deleting that one label ends the
  // whole fade, whoever deletes it.
  auto* fade = new QVariantAnimation(still);
  fade->setStartValue(1.0);
  fade->setEndValue(0.0);
  fade->setDuration(kPageFadeMs);
  fade->setEasingCurve(QEasingCurve::OutCubic);
  QObject::connect(fade, &QVariantAnimation::valueChanged, effect,
                   [effect](const QVariant& value) { effect->setOpacity(value.toDouble()); });
  QPointer<QLabel> held(still);
  fade->start();
  // Waited by a timer of its own: the layer, and the picture with it, may go first.
  co_await QCoro::sleepFor(std::chrono::milliseconds(kPageFadeMs));
  if (held) held->deleteLater();
}

}  // namespace

QCoro::Task<void> VideoPageHandoff::toMiniPlayer() {
  if (gone_ || state_.surfaceSwitchInProgress || state_.closing || !page_.deps.playback || !page_.screen->player() ||
      !page_.screen->videoOutput())
    co_return;
  // Set before the first suspension, as in runToPip(), so the save and the fade cannot overlap
  // with another hand-off.
  state_.surfaceSwitchInProgress = true;
  QPointer<VideoPlayerScreen> self(page_.screen);
  co_await page_.prefs.saveNow();
  if (!self || gone_) co_return;
  co_await fadePageOut(self.data());
  if (!self || gone_) co_return;
  // The end of the media in the mini player must not advance this page's queue.
  QObject::disconnect(page_.watch.completed);
  // The timer is stopped and one last save is made, so from here on this page writes no more
  // progress for a player that now belongs to the mini player.
  page_.watch.progressTimer->stop();
  page_.saveWatchProgress();
  // Must be set before the result is built and the page is left: handoffResult() then forbids
  // resuming, and the destructor keeps the player alive and registers it under the mini player's
  // id.
  state_.toMiniPlayer = true;
  const QString owner = QString::number(page_.download.id);
  page_.deps.playback->session().claim(PlaybackSurfaceKind::miniPlayer, owner);
  MiniVideoPlayerState mini;
  mini.player = page_.screen->player();
  mini.controller = page_.screen->videoOutput();
  mini.title = page_.download.filename;
  mini.download = page_.download;
  mini.downloadId = owner;
  mini.positionMs = positionOf(livePlayer());
  // Publishing the record runs whatever listens to it, and that may take this page away, hence the
  // test right after it.
  page_.deps.playback->miniVideoPlayer().set(mini);
  if (!self || gone_) co_return;
  if (QWidget* top = page_.screen->window(); top && top != page_.screen && top->isFullScreen())
    page_.setFullscreen(false);
  const PlayerHandoffResult result = page_.screen->handoffResult();
  Q_EMIT page_.screen->closed();
  if (!page_.deps.leave || !page_.deps.leave(page_.screen, result)) {
    state_.surfaceSwitchInProgress = false;
    // The fade hid the page, so a page that stays has to be shown again.
    page_.screen->show();
  }
}

namespace {

// Opens a queued item after this turn: the page may be replaced, and with it this object.
void skipToQueued(QWidget* page, const VideoPlayerScreenDependencies& deps, const VideoPageMedia& media,
                  qint64 downloadId, std::optional<downloads::DownloadEntity> item) {
  if (!item || media.disposed || !deps.navigateToQueueItem) return;
  // Saved now and not in the delayed call, so the position is kept even if the page goes before
  // that call runs.
  saveProgress(deps.watchProgress, downloadId, liveOf(media));
  QPointer<QWidget> self(page);
  // `deps` and `media` are captured by reference because they are members of the page, and the
  // page is the timer's context, so the call is dropped if the page goes. The item is copied,
  // since the argument ends with this function.
  QTimer::singleShot(0, page, [self, &deps, &media, item = *item] {
    if (self && !media.disposed) deps.navigateToQueueItem(self, item);
  });
}

// The progress saves and the end of the media, which goes on to the queue's next item.
void trackPlayback(QWidget* page, VideoPagePlayerWatch& watch, const VideoPlayerScreenDependencies& deps,
                   const VideoPageMedia& media, qint64 downloadId) {
  watch.progressTimer->start();
  const auto ended = [page, &deps, &media, downloadId](bool completed) {
    // The signal also reports false, for instance when the media is no longer at its end; only
    // true means that playback ended.
    if (!completed || media.disposed) return;
    if (deps.watchProgress) deps.watchProgress->onPlaybackEnd(downloadId);
    saveProgress(deps.watchProgress, downloadId, liveOf(media));
    // At the end of the queue there is no next item; skipToQueued() then does nothing and the page
    // stays on the finished video.
    if (deps.playback) skipToQueued(page, deps, media, downloadId, deps.playback->queue().next());
  };
  // Kept by itself as well as in the list: toMiniPlayer() cuts just this connection, while the
  // destructor cuts the whole list.
  watch.completed = QObject::connect(media.player.get(), &MediaPlayer::completedChanged, page, ended);
  watch.connections.push_back(watch.completed);
}

// Seeks the page's player; the controls hear of the new position at once.
void seekPage(const VideoPageMedia& media, PlaybackServicesHolder* playback, qint64 positionMs) {
  if (media.disposed || !media.player) return;
  sendPlayerCommand(media.player->seek(positionMs), "seek", QString::fromLatin1(kTag));
  // The slider moves without waiting for the player to report the seek, so it does not jump back
  // to the old position in between.
  if (playback) playback->state().playerPosition.set(std::chrono::milliseconds(positionMs));
}

}  // namespace

// ---- the page ----

QString VideoPlayerScreen::registryId(qint64 downloadId) {
  // The download with id 7 is registered as "video_7". Registering, opening and removing the
  // player must all use this form, and it differs from the id the mini player and the window use.
  return QStringLiteral("video_") + QString::number(downloadId);
}

// The helpers in the list are built from inputs_ and deps_, so those two have to be initialised
// before them. The body builds what can be shown without a player; the rest follows in start().
VideoPlayerScreen::VideoPlayerScreen(VideoPlayerScreenInputs inputs, VideoPlayerScreenDependencies dependencies,
                                     QWidget* parent)
    : QWidget(parent),
      inputs_(std::move(inputs)),
      deps_(std::move(dependencies)),
      prefs_(this, deps_.playback, inputs_.download),
      badge_(this),
      subtitles_(this, deps_, inputs_.download, [this] { return media_.player; }) {
  setObjectName(QStringLiteral("video_player_screen"));
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(true);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  black.setColor(QPalette::WindowText, Qt::white);
  setPalette(black);
  setCursor(Qt::PointingHandCursor);
  fullscreen_ = std::make_unique<VideoPageFullscreen>(this, deps_.playback, [this] { return view_.controls; });
  handoff_ = std::make_unique<VideoPageHandoff>(
      VideoPageHandoff::Page{this, deps_, inputs_.download, prefs_, watch_,
                             [this] { saveProgress(deps_.watchProgress, inputs_.download.id, liveOf(media_)); },
                             [this](bool on) { fullscreen_->set(on); }});

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* area = new QWidget(this);
  view_.stack = new QStackedLayout(area);
  column->addWidget(area, 1);

  auto* spinnerBox = new QWidget(area);
  auto* spinnerLayout = new QVBoxLayout(spinnerBox);
  spinnerLayout->addWidget(new controls::ProgressRing({34, 2.4}, spinnerBox), 0, Qt::AlignCenter);
  // The first widget added to a stacked layout becomes the current one, so the spinner is seen
  // until the picture or the error view is chosen.
  view_.stack->addWidget(spinnerBox);

  watch_.progressTimer = new QTimer(this);
  // Created stopped. trackPlayback() starts it once a video is really there, so a page that is
  // loading or has failed saves no progress.
  watch_.progressTimer->setInterval(5s);
  connect(watch_.progressTimer, &QTimer::timeout, this,
          [this] { saveProgress(deps_.watchProgress, inputs_.download.id, liveOf(media_)); });

  // A dialog that closes or a panel that hides can leave the window's keyboard with nobody; the
  // player takes it back, so Space, K and Escape keep working without a click.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // The focus is also nobody's for a moment while it passes from one widget to another. Waiting
    // one turn of the event loop lets that finish, and reclaimKeyboard() then checks again.
    if (!now) QTimer::singleShot(0, this, [this] { reclaimKeyboard(); });
  });

  retranslate();
  // start() runs inside the constructor up to its first suspension, so everything it uses must be
  // set up above this line.
  core::runDetached(start(), QString::fromLatin1(kTag));
}

void VideoPlayerScreen::reclaimKeyboard() {
  if (media_.disposed || !isVisible() || QApplication::focusWidget()) return;
  // The page takes the keyboard only in its own active window, so an open dialog or another window
  // does not lose it.
  if (QApplication::activeWindow() != window()) return;
  setFocus(Qt::OtherFocusReason);
}

VideoPlayerScreen::~VideoPlayerScreen() {
  // Comes first, so that whatever the steps below set off already finds the page gone.
  media_.disposed = true;
  handoff_->dispose();
  fullscreen_->dispose();
  // Qt would drop these connections too, but not before the base class is destroyed; by then the
  // members their handlers use no longer exist.
  for (const QMetaObject::Connection& connection : watch_.connections) disconnect(connection);
  prefs_.dispose();
  subtitles_.dispose();
  badge_.dispose();
  // These listen to shared state that outlives the page, and their callbacks reach into it, so
  // they end here while the members are still whole.
  view_.cinemaLabel.reset();
  view_.buffering.reset();
  view_.aspect = ValueListener();
  // The picture widget is a child and lives until the base class's destructor, so it lets go of
  // the output before the player below may be disposed.
  if (view_.frame) view_.frame->setVideoOutput(nullptr, nullptr);
  if (deps_.playback && media_.player && handoff_->state().toMiniPlayer) {
    // The player plays on in the mini player, under its id there; the session is the card's.
    PlayerManager& manager = deps_.playback->manager();
    manager.unregisterPlayer(registryId(inputs_.download.id), false, media_.player.get());
    manager.registerPlayer(PlayerOverlayLifecycleService::videoPipPlayerId(QString::number(inputs_.download.id)),
                           media_.player);
  } else if (deps_.playback && media_.player) {
    PlayerManager& manager = deps_.playback->manager();
    if (handoff_->state().toPip) {
      // The window plays now; this player stays, paused, as its host player.
      PlayerOverlayLifecycleService::transferVideoToPip(
          QString::number(inputs_.download.id),
          [&manager, player = media_.player](const QString& id) { manager.registerPlayer(id, player); },
          registryId(inputs_.download.id),
          [&manager, player = media_.player.get()](const QString& id, bool dispose) {
            manager.unregisterPlayer(id, dispose, player);
          });
    }
    // Only our own instance: a page that replaced this one may already hold the id.
    manager.unregisterPlayer(registryId(inputs_.download.id), true, media_.player.get());
    PlaybackSurfaceSessionNotifier* session = &deps_.playback->session();
    const QString owner = QString::number(inputs_.download.id);
    // The release waits for the next turn of the event loop. It uses nothing of the page by then:
    // the owner is copied, and the session itself is the timer's context.
    QTimer::singleShot(0, session, [session, owner] { session->release(PlaybackSurfaceKind::expanded, owner); });
  }
  if (deps_.playback) deps_.playback->state().isFullscreen.set(false);
}

QWidget* VideoPlayerScreen::videoArea() const { return view_.frame; }

// ---- start and loading ----

QCoro::Task<void> VideoPlayerScreen::start() {
  QPointer<VideoPlayerScreen> self(this);
  const qint64 id = inputs_.download.id;
  // A take-over needs both the player and its output. If either is missing, a new pair is made and
  // the file is opened from the start.
  media_.takeOver = inputs_.player && inputs_.videoOutput;
  if (deps_.playback) deps_.playback->session().claim(PlaybackSurfaceKind::expanded, QString::number(id));
  if (media_.takeOver) {
    media_.player = inputs_.player;
    media_.output = inputs_.videoOutput;
  } else {
    // The clock starts before the player exists, so the logged time to the first frame includes
    // making the player and opening the file.
    watch_.firstFrame.start();
    media_.player = MediaEngine::player();
    const bool hardware = deps_.playback && deps_.playback->hardwareDecode().state();
    media_.output = PlayerHardwareDecodeService::createVideoController(media_.player, hardware);
    watchFirstFrame();
  }
  if (deps_.playback) deps_.playback->manager().registerPlayer(registryId(id), media_.player);
  view_.frame = new AdaptiveVideoOutput(media_.output, media_.output->view(nullptr), VideoFit::contain, true,
                                        view_.stack->parentWidget());
  view_.frame->setObjectName(QStringLiteral("video_player_view"));
  view_.stack->addWidget(view_.frame);
  // Nothing inside the picture may take the keyboard, or the shortcuts would no longer reach the
  // page's keyPressEvent().
  for (QWidget* child : view_.frame->findChildren<QWidget*>()) child->setFocusPolicy(Qt::NoFocus);
  view_.frame->installEventFilter(this);

  if (media_.takeOver) {
    buildControls();
    media_.ready = true;
    view_.stack->setCurrentWidget(view_.frame);
    view_.controls->setReady(true);
    trackPlayback(this, watch_, deps_, media_, inputs_.download.id);
    core::appLogger.info(QStringLiteral("VideoPlayerScreen: Using existing player from PiP"));
    Q_EMIT readyChanged(true);
  }
  // A player taken over keeps its running speed, volume and tracks, so the stored ones are not
  // sent to it; the subtitle values in the shared state are loaded in both cases.
  co_await prefs_.load(media_.player, !media_.takeOver);
  if (!self || media_.disposed) co_return;
  prefs_.follow(media_.player);
  if (deps_.playback && media_.player) {
    // The part of the picture the bottom bar covers, in the player's units.
    subtitles_.applyLook(deps_.playback->state(), media_.player, [self] {
      if (!self || self->media_.disposed || !self->view_.controls || !self->view_.frame) return 0;
      const QWidget* bar = self->view_.controls->bottom().bar();
      const QWidget* picture = self->view_.frame;
      if (!bar || picture->height() <= 0) return 0;
      // The two widgets have different parents, so both edges are compared in global coordinates.
      // A picture ending at 900 under a bar that begins at 820 has 80 pixels covered.
      const int pictureBottom = picture->mapToGlobal(QPoint(0, picture->height())).y();
      const int barTop = bar->mapToGlobal(QPoint(0, 0)).y();
      return subtitleLiftFor(pictureBottom - barTop, picture->height());
    });
  }
  if (media_.takeOver) {
    publishPlayerState(liveOf(media_), deps_.playback);
    co_await settleTakenOverPlayer(
        media_.player, inputs_.initialPositionMs, inputs_.autoPlay, [self] { return self && !self->media_.disposed; },
        [self] {
          if (self) publishPlayerState(liveOf(self->media_), self->deps_.playback);
        });
    co_return;
  }
  // The file opens on the player's own thread while the controls are built here; the player's
  // answers come through the event loop, after the controls exist.
  QCoro::Task<void> loading = [](VideoPlayerScreen* screen) -> QCoro::Task<void> {
    QPointer<VideoPlayerScreen> alive(screen);
    const bool hardware = screen->deps_.playback && screen->deps_.playback->hardwareDecode().state();
    // The decoding choice reaches the player before the file is opened, so the opening already
    // follows it.
    co_await PlayerHardwareDecodeService::apply(screen->media_.player, hardware);
    if (!alive || screen->media_.disposed) co_return;
    co_await screen->loadVideo();
  }(this);
  // Runs when the loading first suspends, or after it if it ended at once. buildControls()
  // therefore has to cope with a load that has already succeeded or failed, and does so through
  // media_.ready and media_.loadError.
  buildControls();
  co_await std::move(loading);
}

void VideoPlayerScreen::watchFirstFrame() {
  watch_.firstFrameLimit = new QTimer(this);
  watch_.firstFrameLimit->setSingleShot(true);
  connect(watch_.firstFrameLimit, &QTimer::timeout, this, [this] {
    // An invalid clock means that the frame has come or the load has failed, so there is nothing
    // to warn about.
    if (!watch_.firstFrame.isValid()) return;
    // Once the warning is written, a frame that comes late after all is not logged as a normal
    // measurement.
    watch_.firstFrame.invalidate();
    // A picture that never comes (a stuck decoder or output) leaves a trace in the log.
    core::appLogger.warning(QStringLiteral("Video first-frame measurement failed: ") +
                            QStringLiteral("no frame rendered within %1 ms").arg(deps_.firstFrameWarningAfter.count()));
  });
  watch_.firstFrameLimit->start(deps_.firstFrameWarningAfter);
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
  // A copy of its own keeps the player alive over the opening, which can last up to the time
  // limit, even if the page is closed meanwhile.
  std::shared_ptr<MediaPlayer> player = media_.player;
  const PagePlayerOpen opened =
      co_await openPagePlayer(player, path, kOpenTimeoutMs, deps_.playback ? &deps_.playback->manager() : nullptr,
                              registryId(inputs_.download.id), QStringLiteral("Failed to load video"));
  // A player disposed during the opening ends quietly: the page is on its way out, so no error
  // view is shown for it.
  if (!self || media_.disposed || opened == PagePlayerOpen::disposed) co_return;
  if (opened == PagePlayerOpen::failed) {
    failLoad(AppLocalizations::playerOpenFailed());
    co_return;
  }
  // The seek comes before the page is marked ready and before play(), so the viewer does not see
  // the opening scene before the jump to the saved position.
  co_await resumeWhereLeft(
      media_.player, inputs_.initialPositionMs, deps_.watchProgress, inputs_.download.id,
      [self] { return self && !self->media_.disposed; },
      [self] {
        if (self) publishPlayerState(liveOf(self->media_), self->deps_.playback);
      });
  if (!self || media_.disposed) co_return;
  publishPlayerState(liveOf(media_), deps_.playback);
  reportVideoPlay(deps_.analytics, inputs_.download);
  media_.ready = true;
  view_.stack->setCurrentWidget(view_.frame);
  if (view_.controls) view_.controls->setReady(true);
  Q_EMIT readyChanged(true);
  // The view paints before the file is open too; the first frame is the first one after it.
  connect(
      media_.output.get(), &VideoOutput::frameRendered, this,
      [this] {
        if (watch_.firstFrameLimit) watch_.firstFrameLimit->stop();
        // After the time limit the clock is invalid and the frame goes unlogged. The limit's timer
        // is stopped first, so a frame in time prevents the warning.
        if (!watch_.firstFrame.isValid()) return;
        core::appLogger.info(QStringLiteral("Video first frame rendered: duration_ms=") +
                             QString::number(watch_.firstFrame.elapsed()) + QStringLiteral(" file=") +
                             inputs_.download.filename);
        watch_.firstFrame.invalidate();
      },
      Qt::SingleShotConnection);
  if (inputs_.autoPlay) {
    (void)co_await PlayerSafety::safeCall(player->play());
    if (!self || media_.disposed) co_return;
    publishPlayerState(liveOf(media_), deps_.playback);
  }
  if (deps_.playback) deps_.playback->state().currentMedia.set(path);
  core::appLogger.info(QStringLiteral("Video loaded successfully: ") + inputs_.download.filename);
  // Runs on its own, so a slow folder does not hold up playback; the subtitle menu asks for the
  // list anew and finds the files when they are there.
  core::runDetached(subtitles_.scan(), QString::fromLatin1(kTag));
  trackPlayback(this, watch_, deps_, media_, inputs_.download.id);
}

void VideoPlayerScreen::failLoad(const QString& message) {
  // Set before anything is shown, because the buffering ring, the cinema label and controls built
  // later all ask for it to decide whether to stay hidden.
  media_.loadError = message;
  // Nothing to measure: no frame is coming.
  if (watch_.firstFrameLimit) watch_.firstFrameLimit->stop();
  watch_.firstFrame.invalidate();
  if (!view_.errorView)
    view_.errorView = std::make_unique<VideoLoadErrorView>(view_.stack, this, [this] { requestClose(); });
  view_.errorView->setTexts(message, inputs_.download.filename);
  // A fresh error view still has an empty close button; this gives it its text.
  retranslate();
  view_.stack->setCurrentWidget(view_.errorView->view());
  if (view_.controls) view_.controls->hide();
  if (deps_.showError) deps_.showError(this, message);
  Q_EMIT loadFailed(message);
}

void VideoPlayerScreen::retranslate() {
  setAccessibleName(AppLocalizations::playerVideoPlayerTitle());
  if (view_.errorView) view_.errorView->retranslate();
}

void VideoPlayerScreen::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

// ---- commands ----

void VideoPlayerScreen::keyPressEvent(QKeyEvent* event) {
  // The key is handed on as plain values, which lets the cinema button send a made-up key press
  // through the same path.
  handleKey({event->key(), event->modifiers(), event->text(), event->isAutoRepeat()});
  // Accepted even when the key has no meaning here, so keys pressed on the page do not travel on
  // to the widgets around it.
  event->accept();
}

bool VideoPlayerScreen::eventFilter(QObject* watched, QEvent* event) {
  // Two objects send their events here, the followed window and the picture. The window's events
  // are only observed and go on to it; a double click on the picture is consumed.
  if (!media_.disposed) fullscreen_->filtered(watched, event);
  if (watched == view_.frame && event->type() == QEvent::MouseButtonDblClick) {
    fullscreen_->toggle();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void VideoPlayerScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The window a page belongs to can change between shows, so it is looked up here and not once in
  // the constructor.
  fullscreen_->followWindow();
  setFocus(Qt::OtherFocusReason);
}

void VideoPlayerScreen::toggleEditOverlay() {
  if (!deps_.quickEdit || media_.disposed) return;
  if (editOverlay_) {
    delete editOverlay_.data();
    setFocus(Qt::OtherFocusReason);
  } else {
    QPointer<VideoPlayerScreen> self(this);
    const QSize frame = media_.player ? media_.player->videoSize() : QSize();
    // The overlay's own request to close comes back through this callback. It toggles only while
    // an overlay is open, so a late call cannot open a new one.
    editOverlay_ = deps_.quickEdit(this, inputs_.download, frame, [self] {
      if (self && self->editOverlay_) self->toggleEditOverlay();
    });
    if (editOverlay_) editOverlay_->show();
  }
  // Later: the more menu may be the one whose entry asked for this.
  if (view_.controls)
    QMetaObject::invokeMethod(view_.controls, [controls = QPointer<VideoControls>(view_.controls)] {
      if (controls) controls->refreshMenus();
    }, Qt::QueuedConnection);
}

void VideoPlayerScreen::handleKey(const VideoKeyPress& press) {
  if (media_.disposed) return;
  PlayerStateHolders* state = deps_.playback ? &deps_.playback->state() : nullptr;
  // The same key can mean different things in fullscreen, in trim mode or during playback, so
  // these three facts go to videoKeyAction(). The choice of command is made there and just carried
  // out here.
  const VideoKeyContext context{window() && window()->isFullScreen(), state && state->isTrimMode.value(),
                                isPlaying(liveOf(media_))};
  const VideoKeyAction action = videoKeyAction(press, context);
  using C = VideoCommand;
  const double volume = media_.player ? media_.player->volume() / 100.0 : 1.0;
  const auto seekTo = [this](qint64 positionMs) { seekPage(media_, deps_.playback, positionMs); };
  switch (action.command) {
    case C::none: return;
    case C::close: return requestClose();
    case C::toggleFullscreen: return fullscreen_->toggle();
    case C::togglePlay:
      if (media_.player)
        sendPlayerCommand(isPlaying(liveOf(media_)) ? media_.player->pause() : media_.player->play(), "play or pause",
                          QString::fromLatin1(kTag));
      return;
    case C::seekBack5: return seekTo(relativeSeekTarget(positionOf(liveOf(media_)), -5000));
    case C::seekForward5: return seekTo(relativeSeekTarget(positionOf(liveOf(media_)), 5000));
    case C::seekBack10: return seekTo(relativeSeekTarget(positionOf(liveOf(media_)), -10000));
    case C::seekForward10: return seekTo(relativeSeekTarget(positionOf(liveOf(media_)), 10000));
    case C::volumeUp:
    case C::volumeDown:
    case C::toggleMute: {
      // The next volume is worked out from the player's present one, or from full volume without a
      // player, and the badge shows the value that was asked for.
      const double next = volumeAfter(action.command, volume);
      if (media_.player) applyVolume(*media_.player, deps_.playback, next);
      return badge_.show({FeedbackType::volume, next, std::nullopt, std::nullopt});
    }
    case C::seekToDigit: return seekTo(digitSeekTarget(action.digit, durationOf(liveOf(media_))));
    case C::speedDown:
    case C::speedUp: {
      const double rate = media_.player ? media_.player->rate() : 1.0;
      const double next = action.command == C::speedUp ? PlayerSpeedService::increase(rate) : PlayerSpeedService::decrease(rate);
      if (media_.player) applySpeed(*media_.player, deps_.playback, next);
      return badge_.show({FeedbackType::speed, std::nullopt, PlayerSpeedService::formatLabel(next), std::nullopt});
    }
    case C::frameBack:
    case C::frameForward: {
      const bool forward = action.command == C::frameForward;
      // Stepping by frames makes sense only on a still picture, so a running video is paused
      // first. The player needs no null test here, because isPlaying() is false without one.
      if (isPlaying(liveOf(media_))) sendPlayerCommand(media_.player->pause(), "pause", QString::fromLatin1(kTag));
      seekTo(frameStepTarget(positionOf(liveOf(media_)), forward));
      return badge_.show({FeedbackType::frameStep, std::nullopt, std::nullopt,
                          forward ? QStringLiteral("skip_next") : QStringLiteral("skip_previous")});
    }
    case C::nextChapter:
      // With no chapter in that direction the key does nothing, and the position stays as it is.
      if (const auto target = nextChapterTarget(inputs_.download.chapters(), positionOf(liveOf(media_))))
        seekTo(*target);
      return;
    case C::previousChapter:
      if (const auto target = previousChapterTarget(inputs_.download.chapters(), positionOf(liveOf(media_))))
        seekTo(*target);
      return;
    case C::toggleAbRepeat:
      if (view_.controls) view_.controls->toggleAbRepeatPoint();
      return;
    case C::clearAbRepeat:
      if (view_.controls) view_.controls->clearAbRepeat();
      return;
    case C::subtitleDelayReset:
    case C::subtitleDelayDown:
    case C::subtitleDelayUp:
      // Only the shared value is changed. The listener set in VideoPagePrefs::follow() passes it
      // on to the player and starts the save timer.
      if (state) state->subtitleDelay.set(subtitleDelayAfter(action.command, state->subtitleDelay.value()));
      return;
    case C::toggleEditOverlay: return toggleEditOverlay();
    case C::toggleCinema:
      if (!state) return;
      state->cinemaMode.set(!state->cinemaMode.value());
      // The badge's number stands for the new state, 1.0 for on and 0.0 for off, and is read after
      // the change.
      return badge_.show({FeedbackType::cinemaMode, state->cinemaMode.value() ? 1.0 : 0.0, std::nullopt, std::nullopt});
    case C::showShortcuts: return showKeyboardShortcuts(this);
    case C::trimModeOff:
    case C::trimModeOn:
      if (view_.controls) view_.controls->toggleTrimMode();
      return;
    case C::trimStartHere:
      if (state) state->trimStart.set(std::chrono::milliseconds(positionOf(liveOf(media_))));
      return;
    case C::trimEndHere:
      if (state) state->trimEnd.set(std::chrono::milliseconds(positionOf(liveOf(media_))));
      return;
    case C::screenshot: return core::runDetached(captureScreenshot(), QString::fromLatin1(kTag));
  }
}

// ---- closing ----

void VideoPlayerScreen::requestClose() {
  if (media_.disposed || handoff_->state().closing) return;
  core::runDetached(onClose(), QString::fromLatin1(kTag));
}

QCoro::Task<void> VideoPlayerScreen::onClose() {
  if (media_.disposed || handoff_->state().closing) co_return;
  // Set before the first suspension, so a second press of Escape or the close button during the
  // saves does not start another closing.
  handoff_->state().closing = true;
  QPointer<VideoPlayerScreen> self(this);
  // The position is saved before the waits below, while the player is certainly still there to be
  // asked.
  saveProgress(deps_.watchProgress, inputs_.download.id, liveOf(media_));
  co_await prefs_.saveNow();
  if (!self || media_.disposed) co_return;
  // After a failed load there is no playback to pause, so the player is not asked.
  if (media_.player && !media_.loadError) (void)co_await PlayerSafety::safeCall(media_.player->pause());
  if (!self || media_.disposed) co_return;
  if (window() && window() != this && window()->isFullScreen()) fullscreen_->set(false);
  if (deps_.playback) {
    // These holders are shared and outlive the page. Left as they are, the next video would open
    // with hidden controls or with this video's trim points.
    PlayerStateHolders& state = deps_.playback->state();
    state.showControls.set(true);
    state.isFullscreen.set(false);
    state.isTrimMode.set(false);
    state.trimStart.set(std::nullopt);
    state.trimEnd.set(std::nullopt);
  }
  co_await QCoro::sleepFor(0ms);
  if (!self || media_.disposed) co_return;
  // Built before closed() is sent and before leave(), as either may take the page away together
  // with the player.
  const PlayerHandoffResult result = handoffResult();
  Q_EMIT closed();
  // `closing` is written only when leave() is missing or refuses. When it succeeds the page may
  // already be deleted, so nothing may follow it.
  if (!deps_.leave || !deps_.leave(this, result)) handoff_->state().closing = false;
}

PlayerHandoffResult VideoPlayerScreen::handoffResult() const {
  PlayerHandoffResult result;
  result.positionMs = positionOf(liveOf(media_));
  result.wasPlaying = isPlaying(liveOf(media_));
  // Once the mini player has the player, the surface returned to must not start playback of its
  // own.
  result.mayResume = !handoff_->state().toMiniPlayer;
  return result;
}

// ---- controls, feedback, screenshots, trims ----

void VideoPlayerScreen::buildControls() {
  // Builds the controls once. They work on the shared holders throughout, so without the playback
  // services the page goes without them.
  if (view_.controls || !deps_.playback) return;
  VideoControlsInputs in;
  in.media.player = media_.player;
  in.media.download = inputs_.download;
  in.media.playback = deps_.playback;
  in.media.ffmpeg = deps_.ffmpeg;
  in.media.videoOutput = media_.output;
  // The callbacks below hold this guarded pointer and not `this`, as they are stored in other
  // objects and may be called when the page is going.
  QPointer<VideoPlayerScreen> self(this);
  in.screen.onClose = [self] {
    if (self) self->requestClose();
  };
  in.screen.onToggleFullscreen = [self] {
    if (self && !self->media_.disposed) self->fullscreen_->toggle();
  };
  in.screen.onCaptureScreenshot = [self] {
    if (self) core::runDetached(self->captureScreenshot(), QString::fromLatin1(kTag));
  };
  in.screen.onToggleCinemaMode = [self] {
    // The button takes the way of the G key, so the change of state and the badge are the same for
    // both.
    if (self) self->handleKey({Qt::Key_G, {}, QStringLiteral("g")});
  };
  // A callback is set only where the service behind it exists. An empty one tells the controls
  // that the action is not offered; the same goes for the window and the mini player below.
  if (deps_.quickEdit) {
    in.screen.onToggleEditOverlay = [self] {
      if (self) self->toggleEditOverlay();
    };
    in.screen.editOverlayVisible = [self] { return self && self->editOverlay_; };
  }
  in.onExportTrim = [self](std::chrono::microseconds start, std::chrono::microseconds end) {
    if (!self || self->media_.disposed || !self->deps_.trim) return;
    auto* dialog =
        new TrimExportDialog(self->inputs_.download, start, end, {self->deps_.trim, self->deps_.reveal}, self);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
  };
  if (deps_.desktopPip) {
    in.screen.onOpenPiP = [self] {
      if (self) self->handoff_->toPip();
    };
  }
  in.screen.onShowMediaInfo = [self] {
    if (self) self->showMediaInfo();
  };
  if (deps_.miniPlayerAvailable) {
    in.screen.onOpenMiniPlayer = [self] {
      if (self) core::runDetached(self->handoff_->toMiniPlayer(), QString::fromLatin1(kTag));
    };
  }
  SubtitleMenuActions subtitles;
  // Asked for at each use and not copied once, since the scan that fills the list normally ends
  // after the controls are built.
  subtitles.externals = [self] { return self ? self->subtitles_.externals() : QList<ExternalSubtitle>{}; };
  subtitles.delayMs = [self] { return self && self->deps_.playback ? self->deps_.playback->state().subtitleDelay.value() : 0; };
  subtitles.onDelay = [self] {
    if (self) self->subtitles_.showDelay();
  };
  subtitles.onAppearance = [self] {
    if (self) self->subtitles_.showAppearance();
  };
  subtitles.onSearchOnline = [self] {
    if (self) self->subtitles_.searchOnline();
  };
  subtitles.onLoadFile = [self] {
    if (self) self->subtitles_.pickFile();
  };
  // On the shared state, which the page's preferences follow and save.
  subtitles.onAudioChosen = [self](const MediaTrack& track) {
    if (self && self->deps_.playback) self->deps_.playback->currentAudioTrack().set(track);
  };
  subtitles.onSubtitleChosen = [self](const MediaTrack& track) {
    if (self && self->deps_.playback) self->deps_.playback->currentSubtitleTrack().set(track);
  };
  in.subtitles = std::move(subtitles);
  PlaybackQueueNotifier& queue = deps_.playback->queue();
  // The skip buttons exist only while the queue has such an item.
  const auto skips = [self](const PlaybackQueueState& at) {
    // A command stays an empty function when the queue has no such item. With two items and the
    // first playing, only `next` is filled.
    std::pair<std::function<void()>, std::function<void()>> commands;
    if (at.hasPrevious)
      commands.first = [self] {
        if (self && self->deps_.playback)
          skipToQueued(self, self->deps_, self->media_, self->inputs_.download.id,
                       self->deps_.playback->queue().previous());
      };
    if (at.hasNext)
      commands.second = [self] {
        if (self && self->deps_.playback)
          skipToQueued(self, self->deps_, self->media_, self->inputs_.download.id,
                       self->deps_.playback->queue().next());
      };
    return commands;
  };
  std::tie(in.skips.onSkipPrevious, in.skips.onSkipNext) = skips(queue.state());
  view_.controls = new VideoControls(std::move(in), this);
  // The queue can change while the video plays, so both commands are made anew after each change
  // and replace the earlier ones.
  connect(&queue, &PlaybackQueueNotifier::changed, this, [this, skips] {
    if (media_.disposed || !view_.controls || !deps_.playback) return;
    auto [previous, next] = skips(deps_.playback->queue().state());
    view_.controls->setSkipCommands(std::move(previous), std::move(next));
  });
  // The controls lie over the page outside its layout, so their size is set by hand here and again
  // in resizeEvent().
  view_.controls->setGeometry(rect());
  // Covers a load that failed before the controls existed, when failLoad() had none to hide.
  view_.controls->setVisible(!media_.loadError);
  view_.controls->raise();
  connect(view_.controls, &VideoControls::controlsVisibilityChanged, this, [this] {
    if (!media_.disposed) subtitles_.refitLook();
  });

  PlayerStateHolders& state = deps_.playback->state();
  view_.cinemaLabel = std::make_unique<VideoCinemaLabel>(this, state, [this] { return media_.loadError.has_value(); });
  view_.buffering = std::make_unique<VideoBufferingRing>(this, state, [this] { return media_.loadError.has_value(); });
  view_.aspect = state.aspectRatioMode.listen([this](const AspectRatioMode&) {
    if (!media_.disposed) fitPicture(view_.frame, *view_.stack, deps_.playback);
  });
  // The listener above serves later changes; the mode already in force is applied here.
  fitPicture(view_.frame, *view_.stack, deps_.playback);
  // The load may have finished before the controls were built, and loadVideo() had none to tell
  // then.
  if (media_.ready) view_.controls->setReady(true);
  watch_.connections.push_back(
      connect(media_.player.get(), &MediaPlayer::durationChanged, this, [this](qint64 duration) {
        if (!media_.disposed && duration > 0 && deps_.playback)
          deps_.playback->state().playerDuration.set(std::chrono::milliseconds(duration));
      }));
}

void VideoPlayerScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The controls, the cinema label, the ring and the badge are placed by hand, so each has to be
  // moved here. Parts not built yet are skipped, since a resize can come before start() has made
  // them.
  if (view_.controls) view_.controls->setGeometry(rect());
  if (!media_.disposed) fitPicture(view_.frame, *view_.stack, deps_.playback);
  if (!media_.disposed && view_.cinemaLabel) view_.cinemaLabel->refresh();
  if (!media_.disposed && view_.buffering) view_.buffering->refresh();
  if (!media_.disposed) subtitles_.refitLook();
  badge_.place();
}

QCoro::Task<void> VideoPlayerScreen::captureScreenshot() {
  // The picture is taken by ffmpeg from the file at the current position, not from the screen, so
  // the controls and the window's size play no part in it.
  if (media_.disposed || !media_.player || !deps_.ffmpeg) co_return;
  QPointer<VideoPlayerScreen> self(this);
  const QString source = videoPath(inputs_.download);
  // Read once before the wait, so the file's name and the captured frame speak of the same moment
  // although playback goes on.
  const qint64 at = positionOf(liveOf(media_));
  const QString folder = QDir(inputs_.download.savePath).filePath(AppLocalizations::appName() + QStringLiteral(" Screenshots"));
  if (!QDir().mkpath(folder)) {
    core::appLogger.warning(QStringLiteral("Screenshot folder cannot be created: ") + folder);
    co_return;
  }
  const QString output = QDir(folder).filePath(screenshotFileName(inputs_.download.filename, at));
  // A reference of its own keeps the datasource alive until the capture ends, even if the page is
  // closed. The image is then still written and just the badge is left out.
  std::shared_ptr<FFmpegDatasource> ffmpeg = deps_.ffmpeg;
  const std::optional<QString> written = co_await ffmpeg->captureScreenshot(source, std::chrono::milliseconds(at), output);
  if (!self || media_.disposed) co_return;
  if (written) {
    core::appLogger.info(QStringLiteral("Screenshot saved: ") + *written);
    badge_.show({FeedbackType::screenshot, std::nullopt, AppLocalizations::playerControlsScreenshotSaved(),
                 QStringLiteral("camera_alt")});
  } else {
    badge_.show({FeedbackType::screenshot, std::nullopt, AppLocalizations::playerControlsScreenshotFailed(),
                 QStringLiteral("error_outline")});
  }
}

QWidget* VideoPlayerScreen::showMediaInfo() {
  auto* dialog = new MediaInfoDialog(media_.player.get(), inputs_.download, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

}  // namespace app::player
