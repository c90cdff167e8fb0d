/*
 * Lays the controls of the full-window player over the picture and ties them to the player.
 * VideoControls builds the parts in a fixed order, as later ones hold references to earlier ones,
 * and gives them their commands as functions. The shared values live in PlayerStateHolders:
 * clicks, gestures and the player's streams write them, and listeners refresh the widgets from
 * them. Pointer moves over the layer lead to showControls(), which starts the hide timer again.
 * Player commands run as detached tasks whose results are not awaited, so callbacks can come late,
 * and gone_ flags turn them away during teardown.
 */
#include "features/player/ui/video_controls.h"

#include "core/files/file_utils.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "core/utils/formatters.h"
#include "features/player/data/ffmpeg_datasource.h"
#include "features/player/data/thumbnail_preview_service.h"
#include "features/player/domain/video_controls_rules.h"
#include "features/player/domain/video_player_commands.h"
#include "features/player/public/media_player.h"
#include "features/player/playback_services.h"
#include "features/player/public/player_manager.h"
#include "features/player/public/player_state_holders.h"
#include "features/player/ui/player_icons.h"
#include "features/player/ui/video_chapters_panel.h"
#include "features/player/ui/video_control_menus.h"
#include "features/player/ui/video_icons.h"
#include "features/player/public/ui/video_output.h"
#include "features/player/ui/video_seek_bar.h"
#include "features/player/ui/video_trim_toolbar.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtGui/QStyleHints>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app::player {

using namespace std::chrono_literals;

namespace {

constexpr const char* kControlsTag = "[VideoControls]";

// Takes a pointer to a theme role, so each call reads the theme's present value; restyle() depends
// on this to pick up a new palette.
QColor controlsColour(QRgb theme::AppSemanticColors::*member) { return QColor::fromRgba(theme::AppColors::roles().*member); }
QString controlsHex(const QColor& colour) { return colour.name(QColor::HexArgb); }
QColor controlsAlpha(QColor colour, double a) {
  colour.setAlphaF(a);
  return colour;
}

const QColor kControlsLight(245, 245, 247);
const QColor kControlsMeta(176, 176, 186);
const QColor kControlsMuted(110, 110, 120);

// An unset value stays unset; it does not turn into 0, which would be a valid mark at the very
// start.
std::optional<qint64> controlsCount(const std::optional<std::chrono::milliseconds>& value) {
  return value ? std::optional<qint64>(value->count()) : std::nullopt;
}

// The trim marks are kept in microseconds while the seek bar works in milliseconds. The division
// cuts off the rest: 1 999 microseconds become 1 millisecond.
std::optional<qint64> controlsMicrosToMs(const std::optional<std::chrono::microseconds>& value) {
  return value ? std::optional<qint64>(value->count() / 1000) : std::nullopt;
}

QString controlsFormatMs(qint64 value) { return core::Formatters::formatDuration(std::chrono::milliseconds(std::max<qint64>(0, value))); }

// A bar on black at 70 % opacity.
class ControlsBar final : public QWidget {
 public:
  // The line along the lower edge is drawn for the top bar only, which passes true.
  ControlsBar(bool bottomLine, QWidget* parent) : QWidget(parent), bottomLine_(bottomLine) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 178));
    if (bottomLine_) p.fillRect(QRect(0, height() - 1, width(), 1), QColor(255, 255, 255, 20));
  }
  // Taken here so that a press between the buttons does not travel up to the layer and start its
  // long-press timer. In the same way a double click on a bar does not become a ten-second seek.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }

 private:
  bool bottomLine_;
};

// The style of the whole layer, from the theme's colours.
QString controlsStyleSheet() {
  const QColor accent = controlsColour(&theme::AppSemanticColors::brandAccent);
  const QColor action = controlsColour(&theme::AppSemanticColors::action);
  const QColor onAction = controlsColour(&theme::AppSemanticColors::onAction);
  const QColor focus = controlsColour(&theme::AppSemanticColors::focus);
  // The colours are filled in by position: %1 accent, %2 action, %3 accent at 0.14, %4 focus, %5
  // accent at 0.12, %6 text on the accent, %7 accent at 0.85, %8 text on the action colour. Append
  // new ones at the end, or the numbers in the rules shift. The rules find their widgets by object
  // name, so renaming a widget drops its style without any error.
  return QStringLiteral(
             "QToolButton { border: none; border-radius: 20px; background: transparent; }"
             "QToolButton:hover { background: rgba(255,255,255,24); }"
             "QToolButton:focus { border: 2px solid %4; }"
             "QToolButton#video_player_play_button { background: %5; }"
             "QToolButton#video_player_center_play_pause { background: rgba(0,0,0,128); border: 1px solid "
             "rgba(255,255,255,90);"
             " border-radius: 28px; }"
             "QLabel#video_player_media_title { color: #f5f5f7; font-size: 14px; font-weight: 600; }"
             "QLabel#video_player_media_size { color: #b0b0ba; font-size: 11px; }"
             "QLabel#video_controls_chapter_title { color: #b0b0ba; font-style: italic; font-size: 12px; }"
             "QLabel#video_controls_position, QLabel#video_controls_duration { color: #f5f5f7; font-size: 12px;"
             " font-feature-settings: 'tnum'; }"
             "QPushButton#video_player_speed_button { color: #f5f5f7; font-weight: 700; border: none; background: "
             "transparent;"
             " border-radius: 8px; padding: 0 8px; }"
             "QPushButton#video_player_speed_button:hover { background: rgba(255,255,255,24); }"
             "QLabel#video_controls_feedback { color: #ffffff; font-size: 24px; font-weight: 700; background: "
             "rgba(0,0,0,178);"
             " border-radius: 12px; padding: 10px 20px; }"
             "QLabel#video_controls_boost { color: %6; font-weight: 700; background: %7; border-radius: 14px; padding: "
             "4px 12px; }"
             "QScrollArea, QScrollArea > QWidget > QWidget#video_chapters_list { background: transparent; }"
             "QWidget#video_controls_button_row, QWidget#video_controls_top_actions, QWidget#video_trim_toolbar { "
             "background: transparent; }"
             "QPushButton#video_trim_in_point, QPushButton#video_trim_out_point { color: #f5f5f7; font-family: "
             "monospace;"
             " background: rgba(255,255,255,20); border: 1px solid rgba(255,255,255,40); border-radius: 12px; padding: "
             "3px 10px; }"
             "QLabel#video_trim_length { color: %1; font-family: monospace; font-weight: 700; background: %3;"
             " border-radius: 10px; padding: 2px 8px; }"
             "QPushButton#video_trim_export { color: %8; background: %2; border: none; border-radius: 14px; padding: "
             "5px 14px;"
             " font-weight: 600; }"
             "QSlider::groove:horizontal { height: 2px; background: rgba(255,255,255,60); }"
             "QSlider::sub-page:horizontal { background: %1; }"
             "QSlider::handle:horizontal { background: %1; width: 8px; height: 8px; margin: -3px 0; border-radius: "
             "4px; }")
      .arg(controlsHex(accent), controlsHex(action), controlsHex(controlsAlpha(accent, 0.14)), controlsHex(focus),
           controlsHex(controlsAlpha(accent, 0.12)),
           controlsHex(controlsColour(&theme::AppSemanticColors::onBrandAccent)),
           controlsHex(controlsAlpha(accent, 0.85)), controlsHex(onAction));
}

// Compared in ControlsView::layout() with the width of the bars less 32, the two side margins of
// the bottom bar. The button row thus turns narrow once the bars are less than 792 pixels wide.
constexpr int kNarrowRowWidth = 760;
// The same value as VideoChaptersPanel::kWidth. The layout takes this one, so the two have to
// change together.
constexpr int kChaptersPanelWidth = 280;

// An empty action gives a disabled button rather than one that does nothing when clicked. Without
// a focus policy, a click does not take the keyboard focus away from the widget that has it. The
// connection ends with `context`.
QToolButton* controlsIconButton(QObject* context, const QString& key, std::function<void()> action, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(key);
  button->setFixedSize(40, 40);
  button->setIconSize(QSize(20, 20));
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setCursor(Qt::PointingHandCursor);
  if (action) QObject::connect(button, &QToolButton::clicked, context, [action] { action(); });
  button->setEnabled(bool(action));
  return button;
}

// A bare icon gives a screen reader nothing to say, so the tooltip doubles as the accessible name.
void setTip(QAbstractButton* button, const QString& key) {
  button->setToolTip(l10n::translate(key));
  button->setAccessibleName(button->toolTip());
}

// Starts a player command and returns at once. A failure is only logged: values the caller has
// already written to the state are not taken back.
void sendToPlayer(QCoro::Task<core::Result<void>> command, const char* what) {
  // The coroutine gets its task and name as parameters, not as captures. Parameters are moved into
  // the coroutine's own frame, while captures would belong to the lambda object, which is gone
  // after this statement.
  core::runDetached(
      [](QCoro::Task<core::Result<void>> task, QString name) -> QCoro::Task<void> {
        const core::Result<void> result = co_await PlayerSafety::safeCall(std::move(task));
        if (result.isFailure())
          core::appLogger.warning(QStringLiteral("[VideoControls] player command failed: ") + name);
      }(std::move(command), QString::fromLatin1(what)),
      QString::fromLatin1(kControlsTag));
}

// No player, or a player that fails to answer, counts as not playing, so the buttons then offer to
// play.
bool playerIsPlaying(const std::shared_ptr<MediaPlayer>& player) {
  if (!player) return false;
  const core::Result<bool> playing = player->playing();
  if (playing.isFailure()) return false;
  return playing.dataOrThrow();
}

// Both the folder and the name are needed; with either one empty there is no path.
std::optional<QString> savedFilePath(const downloads::DownloadEntity& download) {
  if (download.savePath.isEmpty() || download.filename.isEmpty()) return std::nullopt;
  return download.savePath + QLatin1Char('/') + download.filename;
}

// Previews need a video file with a picture track and a frame source.
bool previewsPossible(const VideoControlsInputs& inputs) {
  // The cheap checks come first; the player is asked for its tracks only when a path, a frame
  // source and a player are there and the extension does not already say audio.
  const std::optional<QString> path = savedFilePath(inputs.media.download);
  if (!path || !inputs.media.ffmpeg || !inputs.media.player) return false;
  if (ThumbnailPreviewService::isAudioOnlyByExtension(*path)) return false;
  const core::Result<MediaTracks> tracks = inputs.media.player->tracks();
  if (tracks.isFailure()) return false;
  const QList<MediaTrack>& video = tracks.dataOrThrow().video;
  // A lone track with the id "no" stands for no picture. An empty track list passes as possible.
  return !(video.size() == 1 && video.front().id == QLatin1String("no"));
}

}  // namespace

// ---- the parts ----

// The player's side of the controls: commands sent without waiting, the position published at
// its own pace, the A-B loop, and the double speed of a long press. The user's own commands
// bring the controls back as well.
class ControlsTransport final {
 public:
  // `touched` runs after the user's own commands and brings the controls back. seek() and pause()
  // do not call it, so their callers show the controls themselves where that is wanted.
  ControlsTransport(std::shared_ptr<MediaPlayer> player, PlayerStateHolders& state, std::function<void()> touched)
      : player_(std::move(player)), state_(state), touched_(std::move(touched)) {}
  // The connections are bound to the controls widget, which outlives this object, and the player
  // is shared. Without cutting them by hand, a later player signal would run a lambda with a
  // dangling `this`.
  ~ControlsTransport() {
    for (const QMetaObject::Connection& connection : connections_) QObject::disconnect(connection);
  }

  bool playing() const { return playerIsPlaying(player_); }
  void seek(qint64 positionMs) {
    if (player_) sendToPlayer(player_->seek(positionMs), "seek");
  }
  void pause() {
    if (player_) sendToPlayer(player_->pause(), "pause");
  }
  void togglePlay() {
    if (!player_) return;
    // Decides by what the player reports now, not by the icon on display. The icon follows later,
    // through playingChanged.
    sendToPlayer(playing() ? player_->pause() : player_->play(), "play or pause");
    touched_();
  }
  void changeVolume(double volume) {
    // The state holds the volume from 0 to 1 and the player takes 0 to 100, so 0.35 is sent as 35.
    // The state is written at once, without waiting for the player.
    volume = std::clamp(volume, 0.0, 1.0);
    if (player_) sendToPlayer(player_->setVolume(volume * 100), "volume");
    state_.playerVolume.set(volume);
    touched_();
  }
  void changeSpeed(double speed) {
    setSpeed(speed);
    touched_();
  }
  void setBoost(bool on) {
    // Remembers the speed to go back to: at 1.25 the boost goes to 2.0 and its end returns to
    // 1.25. Calls must come in pairs, as a second `true` in a row would store 2.0 as the speed to
    // return to.
    if (on) speedBeforeBoost_ = state_.playbackSpeed.value();
    setSpeed(on ? 2.0 : speedBeforeBoost_);
  }
  // The player's streams; `listening` tells whether the layer takes them now.
  void watch(QObject* context, std::function<bool()> listening, std::function<void()> playingChanged) {
    if (!player_) return;
    MediaPlayer* player = player_.get();
    // Positions are dropped while `listening` says no. During a drag on the seek bar they would
    // otherwise pull the thumb back from the pointer, as both write the same state value.
    connections_.push_back(
        QObject::connect(player, &MediaPlayer::positionChanged, context, [this, listening](qint64 position) {
          if (listening()) onPosition(position);
        }));
    connections_.push_back(
        QObject::connect(player, &MediaPlayer::durationChanged, context, [this, listening](qint64 duration) {
          // A negative duration is ignored and the last known one stays.
          if (listening() && duration >= 0) state_.playerDuration.set(std::chrono::milliseconds(duration));
        }));
    // Passed on without asking `listening`, so a pause during a drag still changes the icons.
    connections_.push_back(
        QObject::connect(player, &MediaPlayer::playingChanged, context, [playingChanged](bool) { playingChanged(); }));
    connections_.push_back(
        QObject::connect(player, &MediaPlayer::bufferingChanged, context, [this, listening](bool buffering) {
          if (listening()) state_.isBuffering.set(buffering);
        }));
  }

 private:
  // The one place where the rate is sent and published together, which keeps the speed label and
  // menu marks in step with the boost as well.
  void setSpeed(double speed) {
    if (player_) sendToPlayer(player_->setRate(speed), "rate");
    state_.playbackSpeed.set(speed);
  }
  void onPosition(qint64 position) {
    // The step between two published positions is measured from the last published one, not from
    // the last event; lastPublished_ therefore moves only here.
    if (shouldPublishPosition(lastPublished_, position)) {
      lastPublished_ = position;
      state_.playerPosition.set(std::chrono::milliseconds(position));
    }
    // The loop, on every event, published or not.
    const std::optional<qint64> a = controlsCount(state_.abRepeatPointA.value()),
                                b = controlsCount(state_.abRepeatPointB.value());
    // With A at 10 000 and B at 15 000, an event at 15 040 seeks back to 10 000. The seek is not
    // awaited, so further events past B that arrive before it takes effect send it again.
    if (a && b && position >= *b && player_) sendToPlayer(player_->seek(*a), "seek");
  }

  std::shared_ptr<MediaPlayer> player_;
  PlayerStateHolders& state_;
  std::function<void()> touched_;
  double speedBeforeBoost_ = 1.0;
  std::optional<qint64> lastPublished_;
  std::vector<QMetaObject::Connection> connections_;
};

// Hides the controls after a while without activity, and the pointer in fullscreen.
class ControlsAutoHide final {
 public:
  // Both timers are children of the controls widget and use it as context. The callbacks of the
  // pointer timer reach into this object, so stop() is called before it goes.
  ControlsAutoHide(QWidget* controls, PlayerStateHolders& state, std::function<void()> hide)
      : controls_(controls), state_(state) {
    hideTimer_ = new QTimer(controls);
    hideTimer_->setSingleShot(true);
    QObject::connect(hideTimer_, &QTimer::timeout, controls, std::move(hide));
    cursorTimer_ = new QTimer(controls);
    cursorTimer_->setSingleShot(true);
    cursorTimer_->setInterval(3s);
    // Fullscreen is checked again when the time is up, as the window may have left it during the
    // three seconds.
    QObject::connect(cursorTimer_, &QTimer::timeout, controls, [this] {
      if (controls_->window() && controls_->window()->isFullScreen()) setCursorVisible(false);
    });
  }

  bool cursorVisible() const { return cursorVisible_; }
  // Starts the wait over; the trim and cinema modes wait as long as they ask.
  void restart() {
    // Stopped first because the rule may give no delay at all; the controls then stay until
    // something starts the wait anew.
    hideTimer_->stop();
    if (const std::optional<int> delayMs = controlsHideDelayMs(state_.isTrimMode.value(), state_.cinemaMode.value()))
      hideTimer_->start(*delayMs);
  }
  void hold() { hideTimer_->stop(); }
  // Any activity of the pointer.
  void pointerMoved() {
    // Either sign of fullscreen is enough, the shared flag or the window itself, since the two
    // need not change at the same moment.
    const bool fullscreen = state_.isFullscreen.value() || (controls_->window() && controls_->window()->isFullScreen());
    // Done only on a real change: this runs on every pointer move, and setCursorVisible() walks
    // through all widgets under the parent.
    if (!cursorVisible_) setCursorVisible(true);
    if (fullscreen) cursorTimer_->start();
  }
  void leftFullscreen() { cursorTimer_->stop(); }
  void stop() {
    hideTimer_->stop();
    cursorTimer_->stop();
  }

 private:
  // A widget with a cursor of its own ignores its parent's, so a blank pointer has to be set on
  // each widget around the controls. The controls' own children are left out and keep the cursors
  // given to them, such as the hand on the buttons.
  void setCursorVisible(bool visible) {
    cursorVisible_ = visible;
    controls_->setCursor(visible ? Qt::ArrowCursor : Qt::BlankCursor);
    QWidget* parent = controls_->parentWidget();
    if (parent) parent->setCursor(visible ? Qt::PointingHandCursor : Qt::BlankCursor);
    for (QWidget* child : parent ? parent->findChildren<QWidget*>() : QList<QWidget*>{}) {
      if (child == controls_ || controls_->isAncestorOf(child)) continue;
      // Unsetting lets the widget take its parent's cursor again, which has just been set to the
      // hand.
      if (visible)
        child->unsetCursor();
      else
        child->setCursor(Qt::BlankCursor);
    }
  }

  QWidget* controls_;
  PlayerStateHolders& state_;
  QTimer* hideTimer_ = nullptr;
  QTimer* cursorTimer_ = nullptr;
  bool cursorVisible_ = true;
};

// The layer that fades and slides the bars and the round button in and out.
class ControlsFade final {
 public:
  ControlsFade(QWidget* controls, std::function<void()> stepped) {
    widget_ = new QWidget(controls);
    widget_->setObjectName(QStringLiteral("video_controls_fade"));
    widget_->setMouseTracking(true);
    effect_ = new QGraphicsOpacityEffect(widget_);
    effect_->setOpacity(1.0);
    // At full opacity the effect is switched off. An enabled effect makes Qt draw the whole
    // subtree into a buffer on each repaint, which would cost time over a running video.
    effect_->setEnabled(false);
    widget_->setGraphicsEffect(effect_);
    animation_ = new QVariantAnimation(controls);
    animation_->setDuration(300);
    // `stepped` places the layer again on each step, because the slide depends on value_ as much
    // as the opacity does.
    QObject::connect(animation_, &QVariantAnimation::valueChanged, controls, [this, stepped](const QVariant& value) {
      value_ = value.toDouble();
      effect_->setEnabled(value_ < 1.0);
      effect_->setOpacity(value_);
      stepped();
    });
    QObject::connect(animation_, &QVariantAnimation::finished, controls, [this] {
      // Once faded out, the layer is hidden and not just transparent, as a transparent widget
      // would still take clicks on its buttons.
      widget_->setVisible(value_ > 0);
      effect_->setEnabled(value_ < 1.0);
    });
  }

  QWidget* widget() const { return widget_; }
  double value() const { return value_; }
  // False when the layer already stands as asked.
  bool show(bool visible) {
    // The answer tells the caller whether a fade was started. A request that comes while one is
    // running starts a new animation, even towards the same end, and returns true.
    if (visible == shown_ && animation_->state() != QAbstractAnimation::Running) {
      widget_->setVisible(visible);
      return false;
    }
    shown_ = visible;
    animation_->stop();
    // Starts from the present value, so a fade turned round at 0.4 goes on from 0.4 without a
    // jump.
    animation_->setStartValue(value_);
    animation_->setEndValue(visible ? 1.0 : 0.0);
    animation_->setEasingCurve(visible ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
    // A layer faded out earlier is hidden, so it must be shown before the animation or nothing of
    // the fade-in would be seen.
    widget_->setVisible(true);
    animation_->start();
    return true;
  }

 private:
  QWidget* widget_ = nullptr;
  QGraphicsOpacityEffect* effect_ = nullptr;
  QVariantAnimation* animation_ = nullptr;
  double value_ = 1.0;
  bool shown_ = true;
};

// What shows in the middle: the round play button, the seek feedback and the "2x" badge.
class VideoControlsCentre final {
 public:
  // The play button sits on the fading layer, but the feedback and the badge are children of the
  // controls themselves. They thus stay in sight while the bars are faded out.
  VideoControlsCentre(QWidget* controls, QWidget* fade, std::function<void()> togglePlay,
                      std::function<void()> feedbackEnded) {
    feedbackTimer_ = new QTimer(controls);
    feedbackTimer_->setSingleShot(true);
    feedbackTimer_->setInterval(800ms);
    QObject::connect(feedbackTimer_, &QTimer::timeout, controls, std::move(feedbackEnded));
    play_ = controlsIconButton(controls, QStringLiteral("video_player_center_play_pause"), std::move(togglePlay), fade);
    play_->setFixedSize(56, 56);
    play_->setIconSize(QSize(34, 34));
    play_->hide();
    feedback_ = new QLabel(controls);
    feedback_->setObjectName(QStringLiteral("video_controls_feedback"));
    // Lets clicks through to the layer, so a double tap that lands on the text still counts.
    feedback_->setAttribute(Qt::WA_TransparentForMouseEvents);
    feedback_->setAlignment(Qt::AlignCenter);
    feedback_->hide();
    boost_ = new QLabel(controls);
    boost_->setObjectName(QStringLiteral("video_controls_boost"));
    boost_->setAttribute(Qt::WA_TransparentForMouseEvents);
    boost_->setText(QStringLiteral("\u25B6\u25B6 2x"));
    boost_->hide();
  }

  const std::optional<QString>& feedbackText() const { return feedbackText_; }
  // Pointer activity asks for this on every move: the button is given a new picture only when
  // what it shows changes, as each repaint of it over the video repaints the whole layer.
  void showPlay(bool playing, bool shown) {
    const QString tip = l10n::translate(playing ? QStringLiteral("player.pause") : QStringLiteral("player.play"));
    // shownPlaying_ starts empty, so the first call always sets the picture. Comparing the tooltip
    // as well catches a change of language while the play state stays the same.
    if (shownPlaying_ != playing || play_->toolTip() != tip) {
      shownPlaying_ = playing;
      play_->setIcon(playerIcon(playing ? PlayerIcon::pause : PlayerIcon::play, kControlsLight, 34));
      play_->setToolTip(tip);
      play_->setAccessibleName(tip);
    }
    // Feedback and button share the middle of the picture, and the button gives way while a text
    // is shown.
    play_->setVisible(shown && !feedbackText_);
  }
  // Shows the text only; placing it and starting its timer are left to
  // ControlsView::showFeedback(), which does them in that order.
  void showFeedback(const QString& text) {
    feedbackText_ = text;
    feedback_->setText(text);
    feedback_->adjustSize();
    feedback_->show();
    feedback_->raise();
  }
  // A second text while the first is still up starts the 800 milliseconds over and so gets its
  // full time.
  void startFeedbackTimer() { feedbackTimer_->start(); }
  void clearFeedback() {
    feedbackText_.reset();
    feedback_->hide();
  }
  void showBoost(bool on) {
    boost_->setVisible(on);
    if (on) boost_->raise();
  }
  // Hidden labels are skipped, so a label must be shown before this runs. On a layer 1280 wide, a
  // badge of 60 pixels goes to x 1200, or to x 20 when the layout runs right to left.
  void layout(int w, int h, bool rtl) {
    play_->move((w - play_->width()) / 2, (h - play_->height()) / 2);
    if (feedback_->isVisible()) {
      feedback_->adjustSize();
      feedback_->move((w - feedback_->width()) / 2, (h - feedback_->height()) / 2);
    }
    if (boost_->isVisible()) {
      boost_->adjustSize();
      boost_->move(rtl ? 20 : w - 20 - boost_->width(), 80);
    }
  }
  void stop() { feedbackTimer_->stop(); }

 private:
  QToolButton* play_ = nullptr;
  QLabel* feedback_ = nullptr;
  QLabel* boost_ = nullptr;
  std::optional<QString> feedbackText_;
  std::optional<bool> shownPlaying_;
  QTimer* feedbackTimer_ = nullptr;
};

// Buttons are connected to the commands handed in, and a button whose command is empty stays
// visible but disabled. Icons and tooltips are still missing after this; restyle(),
// setChaptersOpen() and retranslate() supply them.
VideoControlsTopBar::VideoControlsTopBar(QWidget* controls, QWidget* parent, const downloads::DownloadEntity& download,
                                         bool hasChapters, Commands commands) {
  bar_ = new ControlsBar(true, parent);
  bar_->setObjectName(QStringLiteral("video_controls_top_bar"));
  auto* row = new QHBoxLayout(bar_);
  row->setContentsMargins(16, 8, 16, 8);
  row->setSpacing(8);
  closeButton_ =
      controlsIconButton(controls, QStringLiteral("video_player_close_button"), std::move(commands.close), bar_);
  row->addWidget(closeButton_);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  title_ = new QLabel(download.filename, bar_);
  title_->setObjectName(QStringLiteral("video_player_media_title"));
  title_->setMinimumWidth(40);
  // The length of the file name must not set the width of the bar: with this policy the label
  // takes the space left over, down to 40 pixels, and a longer name is cut.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  sizeText_ = new QLabel(core::FileUtils::formatBytes(download.totalBytes), bar_);
  sizeText_->setObjectName(QStringLiteral("video_player_media_size"));
  titles->addWidget(title_);
  titles->addWidget(sizeText_);
  row->addLayout(titles, 1);

  auto* actions = new QWidget(bar_);
  actions->setObjectName(QStringLiteral("video_controls_top_actions"));
  auto* actionRow = new QHBoxLayout(actions);
  actionRow->setContentsMargins(0, 0, 0, 0);
  actionRow->setSpacing(4);
  chaptersButton_ = controlsIconButton(controls, QStringLiteral("video_player_chapters_button"),
                                       std::move(commands.toggleChapters), actions);
  chaptersButton_->setVisible(hasChapters);
  screenshotButton_ = controlsIconButton(controls, QStringLiteral("video_player_screenshot_button"),
                                         std::move(commands.captureScreenshot), actions);
  miniButton_ = controlsIconButton(controls, QStringLiteral("video_open_mini_player"),
                                   std::move(commands.openMiniPlayer), actions);
  pipButton_ = controlsIconButton(controls, QStringLiteral("video_open_picture_in_picture"),
                                  std::move(commands.openPiP), actions);
  // Takes the address of the member and not the button, because the button is created only after
  // this function object is made. It is read at the click, when the member is set, so this object
  // must stay where it is in memory. The menu function also runs at the click and may rebuild the
  // menu just before it opens.
  const auto popup = [](QToolButton* const* button, std::function<QMenu*()> menu) {
    return [button, menu = std::move(menu)] { menu()->popup((*button)->mapToGlobal(QPoint(0, (*button)->height()))); };
  };
  settingsButton_ = controlsIconButton(controls, QStringLiteral("video_player_settings_button"),
                                       popup(&settingsButton_, std::move(commands.settingsMenu)), actions);
  moreButton_ = controlsIconButton(controls, QStringLiteral("video_player_more_button"),
                                   popup(&moreButton_, std::move(commands.moreMenu)), actions);
  for (QWidget* button : {static_cast<QWidget*>(chaptersButton_), static_cast<QWidget*>(screenshotButton_),
                          static_cast<QWidget*>(miniButton_), static_cast<QWidget*>(pipButton_),
                          static_cast<QWidget*>(settingsButton_), static_cast<QWidget*>(moreButton_)})
    actionRow->addWidget(button);
  // The row scrolls sideways when space is short, keeping the rightmost actions in view.
  actionsScroll_ = new QScrollArea(bar_);
  actionsScroll_->setObjectName(QStringLiteral("video_controls_top_scroll"));
  actionsScroll_->setFrameShape(QFrame::NoFrame);
  actionsScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  actionsScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Comes after the buttons are added: with resizing off, the scroll area gives the widget its
  // size hint once, at this call, and an empty row would stay empty.
  actionsScroll_->setWidget(actions);
  actionsScroll_->setWidgetResizable(false);
  actionsScroll_->setFixedHeight(40);
  actionsScroll_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Never wider than its buttons. Without chapters there are five of 40 pixels with four gaps of
  // 4, so 216 at most, and the area may shrink to 92 before the title loses more room.
  actionsScroll_->setMaximumWidth(actions->sizeHint().width());
  actionsScroll_->setMinimumWidth(std::min(actions->sizeHint().width(), 92));
  // The scroll range changes whenever the bar gets wider or narrower, so the position is set again
  // on each such change and not just once.
  QObject::connect(actionsScroll_->horizontalScrollBar(), &QScrollBar::rangeChanged, controls,
                   [scroll = actionsScroll_, controls](int, int max) {
                     scroll->horizontalScrollBar()->setValue(controls->layoutDirection() == Qt::RightToLeft ? 0 : max);
                   });
  row->addWidget(actionsScroll_);
}

void VideoControlsTopBar::setChaptersOpen(bool open) {
  chaptersButton_->setIcon(
      videoIcon(open ? VideoIcon::bookmark : VideoIcon::bookmarkOutline, open ? kControlsLight : kControlsMeta, 20));
  chaptersButton_->setProperty("active", open);
  const QColor accent = controlsColour(&theme::AppSemanticColors::brandAccent);
  // A sheet on the button itself wins over the one of the layer; the empty text gives the button
  // back its common look.
  chaptersButton_->setStyleSheet(open ? QStringLiteral("QToolButton { background: %1; border-radius: 20px; }")
                                            .arg(controlsHex(controlsAlpha(accent, 0.12)))
                                      : QString());
}

void VideoControlsTopBar::retranslate() {
  setTip(closeButton_, QStringLiteral("player.close"));
  setTip(chaptersButton_, QStringLiteral("player.chapters"));
  setTip(screenshotButton_, QStringLiteral("player.controls.screenshotTooltip"));
  setTip(miniButton_, QStringLiteral("player.openMiniPlayer"));
  setTip(pipButton_, QStringLiteral("player.pictureInPicture"));
  setTip(settingsButton_, QStringLiteral("player.settings"));
  setTip(moreButton_, QStringLiteral("common.more"));
}

// The mini player and picture-in-picture icons are dimmed when there is no command behind them,
// matching their disabled buttons. The chapters icon is missing here because it depends on the
// panel and is set by setChaptersOpen().
void VideoControlsTopBar::restyle(bool miniPlayer, bool pip) {
  closeButton_->setIcon(videoIcon(VideoIcon::close, kControlsLight, 20));
  screenshotButton_->setIcon(videoIcon(VideoIcon::camera, kControlsMeta, 20));
  miniButton_->setIcon(playerIcon(PlayerIcon::minimize, miniPlayer ? kControlsMeta : kControlsMuted, 20));
  pipButton_->setIcon(playerIcon(PlayerIcon::pictureInPicture, pip ? kControlsMeta : kControlsMuted, 20));
  settingsButton_->setIcon(videoIcon(VideoIcon::settings, kControlsMeta, 20));
  moreButton_->setIcon(videoIcon(VideoIcon::more, kControlsMeta, 20));
}

// Builds a column of chapter title, time line, trim row and button row. The title and the trim row
// start hidden, and a hidden row takes no height, so showing the trim row calls for a new layout
// of the view.
VideoControlsBottomBar::VideoControlsBottomBar(QWidget* controls, QWidget* parent, const VideoControlsInputs& inputs,
                                               VideoTrimToolbar::Commands trim, Commands commands) {
  bar_ = new ControlsBar(false, parent);
  bar_->setObjectName(QStringLiteral("video_controls_bottom_bar"));
  auto* column = new QVBoxLayout(bar_);
  column->setContentsMargins(16, 8, 16, 16);
  column->setSpacing(6);
  chapterTitle_ = new QLabel(bar_);
  chapterTitle_->setObjectName(QStringLiteral("video_controls_chapter_title"));
  chapterTitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  chapterTitle_->hide();
  column->addWidget(chapterTitle_);

  // The timeline runs left to right in every language.
  auto* timeBox = new QWidget(bar_);
  timeBox->setObjectName(QStringLiteral("video_controls_time_row"));
  timeBox->setLayoutDirection(Qt::LeftToRight);
  auto* timeRow = new QHBoxLayout(timeBox);
  timeRow->setContentsMargins(0, 0, 0, 0);
  timeRow->setSpacing(8);
  positionText_ = new QLabel(bar_);
  positionText_->setObjectName(QStringLiteral("video_controls_position"));
  durationText_ = new QLabel(bar_);
  durationText_->setObjectName(QStringLiteral("video_controls_duration"));
  seekBar_ = new VideoSeekBar(controls, timeBox);
  timeRow->addWidget(positionText_);
  timeRow->addWidget(seekBar_, 1);
  timeRow->addWidget(durationText_);
  column->addWidget(timeBox);

  trimToolbar_ = new VideoTrimToolbar(std::move(trim), bar_);
  // Like the button row, the trim row scrolls rather than squeezing its texts when space is short.
  trimScroll_ = new QScrollArea(bar_);
  trimScroll_->setObjectName(QStringLiteral("video_trim_scroll"));
  trimScroll_->setFrameShape(QFrame::NoFrame);
  trimScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  trimScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  trimScroll_->setWidgetResizable(true);
  trimScroll_->setWidget(trimToolbar_);
  // A scroll area has no natural height that fits its content, so it is fixed to the toolbar's.
  // refreshTrim() repeats this, as the height can change with the marks.
  trimScroll_->setFixedHeight(trimToolbar_->sizeHint().height());
  trimScroll_->hide();
  column->addWidget(trimScroll_);

  row_ = new QWidget(bar_);
  row_->setObjectName(QStringLiteral("video_controls_button_row"));
  auto* row = new QHBoxLayout(row_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  previousButton_ = controlsIconButton(controls, QStringLiteral("video_player_previous_button"),
                                       std::move(commands.skipPrevious), row_);
  playButton_ =
      controlsIconButton(controls, QStringLiteral("video_player_play_button"), std::move(commands.togglePlay), row_);
  nextButton_ =
      controlsIconButton(controls, QStringLiteral("video_player_next_button"), std::move(commands.skipNext), row_);
  rewindButton_ =
      controlsIconButton(controls, QStringLiteral("video_player_rewind_button"), std::move(commands.rewind), row_);
  forwardButton_ =
      controlsIconButton(controls, QStringLiteral("video_player_forward_button"), std::move(commands.forward), row_);
  volumeButton_ =
      controlsIconButton(controls, QStringLiteral("video_player_volume_button"), std::move(commands.toggleMute), row_);
  volumeSlider_ = new QSlider(Qt::Horizontal, row_);
  volumeSlider_->setObjectName(QStringLiteral("video_player_volume_slider"));
  // The slider works in whole steps, a thousand for the full range, so step 350 stands for a
  // volume of 0.35.
  volumeSlider_->setRange(0, 1000);
  volumeSlider_->setFixedWidth(100);
  volumeSlider_->setFocusPolicy(Qt::NoFocus);
  // valueChanged also fires when the value is set from code, and refresh() has to block it for
  // that reason.
  QObject::connect(volumeSlider_, &QSlider::valueChanged, controls,
                   [changeVolume = std::move(commands.changeVolume)](int value) { changeVolume(value / 1000.0); });
  speedButton_ = new QPushButton(row_);
  speedButton_->setObjectName(QStringLiteral("video_player_speed_button"));
  speedButton_->setMinimumSize(40, 40);
  speedButton_->setFocusPolicy(Qt::NoFocus);
  speedButton_->setCursor(Qt::PointingHandCursor);
  QObject::connect(speedButton_, &QPushButton::clicked, controls,
                   [show = std::move(commands.showSpeedSheet)] { show(); });
  fullscreenButton_ = controlsIconButton(controls, QStringLiteral("video_player_fullscreen_button"),
                                         std::move(commands.toggleFullscreen), row_);
  row->addWidget(previousButton_);
  row->addWidget(playButton_);
  row->addWidget(nextButton_);
  row->addWidget(rewindButton_);
  row->addWidget(forwardButton_);
  row->addWidget(volumeButton_);
  row->addWidget(volumeSlider_);
  // A widget is used where a layout stretch would do, because fitRow() has to switch it between an
  // open and a fixed width.
  rowSpacer_ = new QWidget(row_);
  rowSpacer_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->addWidget(rowSpacer_, 1);
  if (inputs.subtitles) {
    subtitleButton_ = new SubtitleMenuButton(inputs.media.player, *inputs.subtitles, row_);
    subtitleButton_->setFocusPolicy(Qt::NoFocus);
    subtitleButton_->setMinimumSize(40, 40);
    row->addWidget(subtitleButton_);
    row->addSpacing(4);
  }
  row->addWidget(speedButton_);
  row->addSpacing(8);
  row->addWidget(fullscreenButton_);
  // A first setting from the commands known now; setSkipShown() takes over when they change.
  previousButton_->setVisible(bool(inputs.skips.onSkipPrevious));
  nextButton_->setVisible(bool(inputs.skips.onSkipNext));

  rowScroll_ = new QScrollArea(bar_);
  rowScroll_->setObjectName(QStringLiteral("video_controls_button_scroll"));
  rowScroll_->setFrameShape(QFrame::NoFrame);
  rowScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rowScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rowScroll_->setWidgetResizable(true);
  rowScroll_->setWidget(row_);
  rowScroll_->setFixedHeight(40);
  column->addWidget(rowScroll_);
}

// A hidden button is disabled too.
void VideoControlsBottomBar::setSkipShown(bool previous, bool next) {
  previousButton_->setVisible(previous);
  previousButton_->setEnabled(previous);
  nextButton_->setVisible(next);
  nextButton_->setEnabled(next);
}

// Runs for each drawn position and for each change of the values it shows, so widgets are written
// only where the shown content differs. The seek bar is the exception and gets a full model each
// time.
void VideoControlsBottomBar::refresh(const PlayerStateHolders& s, const QList<downloads::ChapterInfo>& chapters,
                                     bool playing) {
  const qint64 position = s.playerPosition.value().count();
  const qint64 duration = s.playerDuration.value().count();
  const QString positionText = controlsFormatMs(position);
  if (positionText != positionText_->text()) positionText_->setText(positionText);
  const QString durationText = controlsFormatMs(duration);
  if (durationText != durationText_->text()) durationText_->setText(durationText);
  SeekBarModel model;
  model.positionMs = position;
  model.durationMs = duration;
  model.chapters = chapters;
  model.trimMode = s.isTrimMode.value();
  // The model is in milliseconds throughout: only the trim marks need converting, as the loop
  // points are milliseconds already.
  model.trimStartMs = controlsMicrosToMs(s.trimStart.value());
  model.trimEndMs = controlsMicrosToMs(s.trimEnd.value());
  model.pointAMs = controlsCount(s.abRepeatPointA.value());
  model.pointBMs = controlsCount(s.abRepeatPointB.value());
  seekBar_->setModel(model);
  // The chapter under the position.
  const std::optional<downloads::ChapterInfo> chapter =
      PlayerChapterService::getCurrentChapter(chapters, position / 1000.0);
  // The chapter lookup works in seconds, hence the division by 1000.0 above. Before the first
  // chapter there is no result, and the empty text leads to a hidden label.
  const QString chapterText = chapter ? chapter->title : QString();
  if (chapterText != chapterTitle_->text()) {
    // Shortened to the bar less its two margins of 16, so a bar of 900 leaves 868 for the title.
    // The lower bound of 40 covers a bar that has not been given its width yet.
    chapterTitle_->setText(
        QFontMetrics(chapterTitle_->font()).elidedText(chapterText, Qt::ElideRight, std::max(40, bar_->width() - 32)));
    chapterTitle_->setVisible(chapter.has_value());
  }
  // Which icon a button shows is kept under a name of its own: "icon" is the button's icon
  // property itself, where an int never reads back, so each tick would set the icon anew.
  const PlayerIcon playIcon = playing ? PlayerIcon::pause : PlayerIcon::play;
  // The icon is stored as its number plus one. A property that was never set reads as 0, and so
  // would the first icon of the enum; the offset keeps them apart, so the first refresh always
  // sets an icon.
  if (playButton_->property("shownIcon").toInt() != int(playIcon) + 1) {
    playButton_->setProperty("shownIcon", int(playIcon) + 1);
    playButton_->setIcon(playerIcon(playIcon, kControlsLight, 20));
    playButton_->setToolTip(l10n::translate(playing ? QStringLiteral("player.pause") : QStringLiteral("player.play")));
    playButton_->setAccessibleName(playButton_->toolTip());
  }
  const double volume = s.playerVolume.value();
  // Only an exact 0 shows the muted icon: 0.01 and 0.49 give the low one, 0.5 and above the high
  // one.
  const PlayerIcon volumeIconNow = volume == 0    ? PlayerIcon::volumeOff
                                   : volume < 0.5 ? PlayerIcon::volumeDown
                                                  : PlayerIcon::volumeUp;
  if (volumeButton_->property("shownIcon").toInt() != int(volumeIconNow) + 1) {
    volumeButton_->setProperty("shownIcon", int(volumeIconNow) + 1);
    volumeButton_->setIcon(playerIcon(volumeIconNow, kControlsMeta, 20));
  }
  {
    // Without the blocker, setting the slider would count as a move by the user: it would send the
    // volume to the player again, rounded to a thousandth, and bring the controls back each time.
    const QSignalBlocker block(volumeSlider_);
    volumeSlider_->setValue(int(std::lround(std::clamp(volume, 0.0, 1.0) * 1000)));
  }
  const QString speedText = PlayerSpeedService::formatLabel(s.playbackSpeed.value());
  if (speedButton_->text() != speedText) speedButton_->setText(speedText);
  const bool fullscreen = s.isFullscreen.value();
  // The null check covers the first refresh, where the unset property reads as false and matches a
  // window that is not in fullscreen. It also catches the icon cleared by retranslate().
  if (fullscreenButton_->property("on").toBool() != fullscreen || fullscreenButton_->icon().isNull()) {
    fullscreenButton_->setProperty("on", fullscreen);
    fullscreenButton_->setIcon(fullscreen ? videoIcon(VideoIcon::fullscreenExit, kControlsMeta, 20)
                                          : playerIcon(PlayerIcon::fullscreen, kControlsMeta, 20));
    fullscreenButton_->setToolTip(
        l10n::translate(fullscreen ? QStringLiteral("player.exitFullscreen") : QStringLiteral("player.fullscreen")));
    fullscreenButton_->setAccessibleName(fullscreenButton_->toolTip());
  }
}

// Tells the caller whether the bar's height is out of date. isVisible() is also false while the
// whole layer is hidden, so a refresh in trim mode then asks for a layout too.
bool VideoControlsBottomBar::refreshTrim(const PlayerStateHolders& s) {
  const bool trim = s.isTrimMode.value();
  bool relayout = trimScroll_->isVisible() != trim;
  if (trim) {
    // The marks go in before the height is read, because their texts are part of the size hint.
    trimToolbar_->setMarks(s.trimStart.value(), s.trimEnd.value());
    const int height = trimToolbar_->sizeHint().height();
    relayout = relayout || trimScroll_->height() != height;
    trimScroll_->setFixedHeight(height);
  }
  trimScroll_->setVisible(trim);
  return relayout;
}

void VideoControlsBottomBar::fitRow(bool narrow) {
  // setFixedWidth() sets both bounds, so the minimum is lowered again right after it. In the other
  // order the wide row would demand the largest width Qt knows.
  rowSpacer_->setFixedWidth(narrow ? 24 : QWIDGETSIZE_MAX);
  rowSpacer_->setMinimumWidth(narrow ? 24 : 0);
  rowScroll_->setWidgetResizable(!narrow);
  // With resizing off the scroll area no longer sets the row's size, so the row is given its
  // natural width here and can be scrolled.
  if (narrow) row_->resize(row_->sizeHint());
}

void VideoControlsBottomBar::retranslate() {
  setTip(previousButton_, QStringLiteral("playbackQueue.skipPrevious"));
  setTip(nextButton_, QStringLiteral("playbackQueue.skipNext"));
  setTip(rewindButton_, QStringLiteral("player.rewind10s"));
  setTip(forwardButton_, QStringLiteral("player.forward10s"));
  setTip(volumeButton_, QStringLiteral("player.volume"));
  volumeSlider_->setAccessibleName(volumeButton_->toolTip());
  setTip(speedButton_, QStringLiteral("player.playbackSpeed"));
  seekBar_->setAccessibleName(l10n::translate(QStringLiteral("rightPanel.seekLabel")));
  // Clears what refresh() compares against. The play and fullscreen tooltips are written only
  // along with their icons, so a refresh must follow this call to show them in the new language.
  playButton_->setProperty("shownIcon", 0);
  fullscreenButton_->setIcon(QIcon());
}

// Sets just the icons that never change with the state. Play, volume and fullscreen are drawn by
// refresh().
void VideoControlsBottomBar::restyle() {
  previousButton_->setIcon(videoIcon(VideoIcon::skipPrevious, kControlsMeta, 20));
  nextButton_->setIcon(videoIcon(VideoIcon::skipNext, kControlsMeta, 20));
  rewindButton_->setIcon(videoIcon(VideoIcon::replay10, kControlsMeta, 20));
  forwardButton_->setIcon(videoIcon(VideoIcon::forward10, kControlsMeta, 20));
}

// Fetches a frame for the spot on the seek bar where the pointer rests. The duration comes as a
// function because it is usually not known yet when this is built. The timer belongs to `owner`,
// which also guards the running fetches.
SeekBarPreviews::SeekBarPreviews(QObject* owner, VideoSeekBar* seekBar, std::optional<QString> path,
                                 std::function<qint64()> duration)
    : owner_(owner), seekBar_(seekBar), path_(std::move(path)), duration_(std::move(duration)) {
  debounce_ = new QTimer(owner);
  debounce_->setSingleShot(true);
  debounce_->setInterval(100ms);
  QObject::connect(debounce_, &QTimer::timeout, owner, [this] { fetchAt(restX_, restWidth_); });
}

SeekBarPreviews::~SeekBarPreviews() = default;

// Until this is called, hovering asks for nothing, and the seek bar is not told to make room for
// previews.
void SeekBarPreviews::enable(std::shared_ptr<FFmpegDatasource> ffmpeg) {
  enabled_ = true;
  service_ = std::make_unique<ThumbnailPreviewService>(std::move(ffmpeg));
  seekBar_->setPreviewsEnabled(true);
}

void SeekBarPreviews::hovered(double x, double width) {
  if (!enabled_) return;
  restX_ = x;
  restWidth_ = width;
  // Each move starts the 100 milliseconds again, so a pointer sweeping along the bar causes no
  // fetch until it pauses.
  debounce_->start();
}

void SeekBarPreviews::hoverLeft() {
  // Raising the serial makes the answer of a running fetch stale, so it cannot show a frame after
  // the pointer has left.
  ++serial_;
  pending_.reset();
  debounce_->stop();
}

void SeekBarPreviews::dispose() {
  // A fetch under way cannot be called back; it looks at this flag when it resumes and then leaves
  // everything alone.
  gone_ = true;
  debounce_->stop();
  ++serial_;
  pending_.reset();
  if (service_) service_->dispose();
}

void SeekBarPreviews::fetchAt(double x, double width) {
  const qint64 duration = duration_();
  // With no duration, a spot on the bar has no time, and without a saved file there is nothing to
  // read a frame from.
  if (!enabled_ || !service_ || duration <= 0 || !path_) return;
  const qint64 time = std::llround(seekBarTimeAt(x, width, duration));
  const int serial = ++serial_;
  // One fetch runs at a time and one waits, the newest. If 1 is running when 2 and 3 come in, 3
  // replaces 2; when 1 ends, its frame is dropped as stale and 3 starts.
  if (inFlight_) {
    pending_ = FrameRequest{serial, *path_, time};
    return;
  }
  run(serial, *path_, time);
}

void SeekBarPreviews::run(int serial, QString path, qint64 timeMs) {
  inFlight_ = true;
  // The lambda captures nothing and takes all it needs as parameters, which live in the
  // coroutine's frame across the wait. `self` is a bare pointer, so after the wait the owner is
  // tested before `self` is touched.
  core::runDetached(
      [](QPointer<QObject> owner, SeekBarPreviews* self, ThumbnailPreviewService* service, int serial, QString path,
         qint64 timeMs) -> QCoro::Task<void> {
        const std::optional<QByteArray> frame = co_await service->getFrameAt(path, std::chrono::milliseconds(timeMs));
        // The previews live as long as their owner.
        if (!owner || self->gone_) co_return;
        // The frame is shown only if the pointer is still on the bar and nothing newer was asked
        // for. An empty result is handed on as well.
        if (self->seekBar_->hoverX() && serial == self->serial_) self->seekBar_->setHoverFrame(frame);
        // Cleared before the waiting request starts, because run() sets it again for that one.
        self->inFlight_ = false;
        // Takes the waiting request out and leaves none behind, then runs it only if no later
        // hover has replaced it.
        if (std::optional<FrameRequest> next = std::exchange(self->pending_, std::nullopt);
            next && next->serial == self->serial_)
          self->run(next->serial, next->path, next->timeMs);
      }(QPointer<QObject>(owner_), this, service_.get(), serial, std::move(path), timeMs),
      QString::fromLatin1(kControlsTag));
}

// ---- the parts on the screen ----

// The bars, the centre and the chapters panel over the fading layer: built once, refreshed from
// the shared values and placed over the picture.
class ControlsView final {
 public:
  // Gathers the commands for the parts, which are moved on to them in the constructor. A set can
  // therefore be used for one view only.
  struct Commands {
    VideoControlsTopBar::Commands top;
    VideoTrimToolbar::Commands trim;
    VideoControlsBottomBar::Commands bottom;
    std::function<void()> togglePlay;
    std::function<void(qint64 start)> seekChapter;
  };
  ControlsView(QWidget* controls, const VideoControlsInputs& inputs, PlayerStateHolders& state,
               const ControlsTransport& transport, Commands commands)
      : controls_(controls),
        state_(state),
        transport_(transport),
        chapters_(inputs.media.download.chapters()),
        miniOffered_(bool(inputs.screen.onOpenMiniPlayer)),
        pipOffered_(bool(inputs.screen.onOpenPiP)) {
    // The fading layer comes first because its widget is the parent of both bars and the round
    // button. Its callback may run before the layer is whole; layout() then returns at once.
    fade_ = std::make_unique<ControlsFade>(controls, [this] { layout(); });
    top_ = std::make_unique<VideoControlsTopBar>(controls, fade_->widget(), inputs.media.download, !chapters_.isEmpty(),
                                                 std::move(commands.top));
    bottom_ = std::make_unique<VideoControlsBottomBar>(controls, fade_->widget(), inputs, std::move(commands.trim),
                                                       std::move(commands.bottom));
    // When the feedback time is up, clearing the text lets refreshTop() bring the round button
    // back.
    centre_ = std::make_unique<VideoControlsCentre>(controls, fade_->widget(), std::move(commands.togglePlay), [this] {
      if (gone_) return;
      centre_->clearFeedback();
      refreshTop();
    });
    // A child of the controls and not of the fading layer, so the open panel stays when the bars
    // fade out. Its close button only writes the state; the listener on that value hides it.
    chaptersPanel_ = new VideoChaptersPanel(
        chapters_, std::move(commands.seekChapter), [this] { state_.chaptersPanelOpen.set(false); }, controls);
    chaptersPanel_->hide();
  }
  Q_DISABLE_COPY_MOVE(ControlsView)

  const VideoControlsTopBar& top() const { return *top_; }
  const VideoControlsBottomBar& bottom() const { return *bottom_; }
  VideoControlsCentre& centre() const { return *centre_; }
  VideoChaptersPanel* chaptersPanel() const { return chaptersPanel_; }
  // The layer is whole: from now on it is placed, with the speed sheet over all of it.
  void complete(const VideoControlMenus& menus) { menus_ = &menus; }
  // Until the player is ready, the round button stays hidden even when the controls are shown.
  void setReady(bool ready) {
    ready_ = ready;
    refreshTop();
  }
  // False when the layer already stood as asked.
  bool show(bool visible) {
    if (gone_) return false;
    const bool changed = fade_->show(visible);
    refreshTop();
    return changed;
  }
  void showFeedback(const QString& text) {
    if (gone_) return;
    // The order counts: layout() places only a visible label, so the text is shown first.
    // refreshTop() then hides the round button behind it.
    centre_->showFeedback(text);
    layout();
    centre_->startFeedbackTimer();
    refreshTop();
  }
  void setSkipShown(bool previous, bool next) { bottom_->setSkipShown(previous, next); }

  void refreshTop() {
    if (gone_) return;
    top_->setChaptersOpen(state_.chaptersPanelOpen.value());
    centre_->showPlay(transport_.playing(), ready_ && state_.showControls.value());
    layout();
  }
  void refreshBottom() {
    if (gone_) return;
    bottom_->refresh(state_, chapters_, transport_.playing());
    // Only in trim mode. Leaving that mode needs a call of refreshTrim() from outside, or the trim
    // row would stay open.
    if (state_.isTrimMode.value()) refreshTrim();
  }
  void refreshTrim() {
    if (gone_) return;
    if (bottom_->refreshTrim(state_)) layout();
  }
  void refreshChapters() {
    if (gone_) return;
    // The shared flag may be on for a video without chapters, and the panel stays closed then.
    const bool shown = state_.chaptersPanelOpen.value() && !chapters_.isEmpty();
    if (chaptersPanel_->isVisible() != shown) {
      chaptersPanel_->setVisible(shown);
      if (shown) chaptersPanel_->raise();
      layout();
    }
    // A closed panel is not kept up to date. When it opens, the same call goes on to mark the
    // current chapter, so it never appears with an old mark.
    if (!shown) return;
    chaptersPanel_->setPositionMs(state_.playerPosition.value().count());
  }
  // The parts first drop or replace their texts, and the refreshes that follow write the ones
  // depending on the state.
  void retranslate() {
    top_->retranslate();
    bottom_->retranslate();
    refreshTop();
    refreshBottom();
    refreshTrim();
  }
  void restyle() {
    top_->restyle(miniOffered_, pipOffered_);
    bottom_->restyle();
    controls_->setStyleSheet(controlsStyleSheet());
    refreshTop();
  }
  void layout();
  void dispose() {
    // From here on the refreshing methods return early; the view still holds references to the
    // state and the transport, and must not use them during teardown.
    gone_ = true;
    centre_->stop();
  }

 private:
  QWidget* controls_;
  PlayerStateHolders& state_;
  const ControlsTransport& transport_;
  QList<downloads::ChapterInfo> chapters_;
  bool miniOffered_ = false;
  bool pipOffered_ = false;
  std::unique_ptr<ControlsFade> fade_;
  std::unique_ptr<VideoControlsTopBar> top_;
  std::unique_ptr<VideoControlsBottomBar> bottom_;
  std::unique_ptr<VideoControlsCentre> centre_;
  VideoChaptersPanel* chaptersPanel_ = nullptr;
  const VideoControlMenus* menus_ = nullptr;
  bool ready_ = false;
  bool gone_ = false;
};

void ControlsView::layout() {
  // menus_ is set by complete(), so it doubles as the sign that the layer is whole.
  if (gone_ || !menus_) return;
  const int w = controls_->width(), h = controls_->height();
  // Hiding slides the bars down by 2 % of the height.
  const int slide = int(std::lround((1.0 - fade_->value()) * 0.02 * h));
  // At a height of 720, a layer at opacity 0.5 sits 7 pixels down and one faded out 14. The whole
  // layer moves, so bars and round button slide together.
  fade_->widget()->setGeometry(0, slide, w, h);
  // An open chapters panel takes its side of the window from the bars, so that no control of
  // theirs lies under it, on either side.
  const bool panel = chaptersPanel_->isVisible();
  const int panelWidth = panel ? std::min(kChaptersPanelWidth, w) : 0;
  const bool rtl = controls_->layoutDirection() == Qt::RightToLeft;
  // In a window of 1280 with the panel open, the bars get 1000 pixels. They start at 0, or at 280
  // in a right-to-left layout, where the panel is on the left.
  const int barsX = rtl ? panelWidth : 0, barsWidth = w - panelWidth;
  QWidget* topBar = top_->bar();
  topBar->setGeometry(barsX, 0, barsWidth, topBar->sizeHint().height());
  // Comes before the bar's size hint is read, as it changes the row inside the bar.
  bottom_->fitRow(barsWidth - 32 < kNarrowRowWidth);
  QWidget* bottomBar = bottom_->bar();
  const int bottomHeight = bottomBar->sizeHint().height();
  bottomBar->setGeometry(barsX, h - bottomHeight, barsWidth, bottomHeight);
  centre_->layout(w, h, rtl);
  if (panel) {
    chaptersPanel_->setGeometry(rtl ? 0 : w - panelWidth, 0, panelWidth, h);
    chaptersPanel_->raise();
  }
  // An open speed sheet does not follow the window by itself, so it is stretched over the controls
  // here.
  if (QWidget* sheet = menus_->speedSheet()) sheet->setGeometry(controls_->rect());
}

// Tap, double tap and long press on the picture, told apart by two timers, and what each does:
// a tap shows or hides the controls, a double tap seeks ten seconds on its side, a long press
// plays at double speed while it lasts. Any move of the pointer over the layer shows them.
class ControlsGestures final : public QObject {
 public:
  // References to parts owned by VideoControls, which builds all of them before the gestures.
  struct Parts {
    PlayerStateHolders& state;
    ControlsTransport& transport;
    ControlsView& view;
    ControlsAutoHide& autoHide;
    std::function<void()> showControls;
    std::function<void(const QString& text)> showSeekFeedback;
  };
  ControlsGestures(QWidget* controls, Parts parts) : controls_(controls), parts_(std::move(parts)) {
    longPress_ = new QTimer(controls);
    longPress_->setSingleShot(true);
    longPress_->setInterval(500ms);
    QObject::connect(longPress_, &QTimer::timeout, controls, [this] {
      // Marks the press as used up by the boost, so that its release ends the boost and is not
      // taken for a tap.
      fired_ = true;
      setBoost(true);
    });
    singleTap_ = new QTimer(controls);
    singleTap_->setSingleShot(true);
    QObject::connect(singleTap_, &QTimer::timeout, controls, [this] { tap(); });
    // The filter sits on the controls widget alone. It sees events sent to the picture area, and
    // those that a child ignored and passed up.
    controls->installEventFilter(this);
  }
  Q_DISABLE_COPY_MOVE(ControlsGestures)

  void dispose() { gone_ = true; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != controls_) return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseMove) {
      parts_.showControls();
      // A move is only noticed and goes on its way, while the left-button events below are
      // consumed and do not reach the widgets behind.
      return false;
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
      return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    if (type == QEvent::MouseButtonPress)
      press();
    else if (type == QEvent::MouseButtonRelease)
      release();
    else
      doubleClick(mouse->position().x());
    event->accept();
    return true;
  }

 private:
  void press() {
    fired_ = false;
    longPress_->start();
  }
  void release() {
    longPress_->stop();
    // A release after a long press only gives back the old speed. Any shorter press goes on to the
    // tap timer.
    if (fired_) {
      fired_ = false;
      setBoost(false);
    } else if (!singleTap_->isActive()) {
      // A single tap only once no second one follows.
      singleTap_->start(QApplication::styleHints()->mouseDoubleClickInterval());
    }
  }
  void doubleClick(double x) {
    singleTap_->stop();
    longPress_->stop();
    if (gone_) return;
    // The side of the picture decides the direction, so the pointer's x and the width go in
    // together with the current position.
    const DoubleTapSeek target = doubleTapSeek(x, controls_->width(), parts_.state.playerPosition.value().count());
    parts_.transport.seek(target.targetMs);
    parts_.showSeekFeedback(doubleTapFeedback(target.forward));
    parts_.showControls();
  }
  void tap() {
    if (gone_) return;
    // The old state gives the new one: hidden means show, shown means hide. The hide timer is
    // started only when the controls appear.
    const bool wasHidden = !parts_.state.showControls.value();
    parts_.state.showControls.set(wasHidden);
    if (wasHidden) parts_.autoHide.restart();
  }
  void setBoost(bool on) {
    if (gone_) return;
    parts_.transport.setBoost(on);
    parts_.view.centre().showBoost(on);
    if (!on) return;
    // The badge has just become visible and has no place yet, as the layout passes over hidden
    // labels. Switching off needs neither this nor the controls.
    parts_.view.layout();
    parts_.showControls();
  }

  QWidget* controls_;
  Parts parts_;
  QTimer* longPress_ = nullptr;
  QTimer* singleTap_ = nullptr;
  bool fired_ = false;
  bool gone_ = false;
};

// While the video plays, a new position is painted in a window update of its own, right after a
// frame was drawn: Qt repaints the whole video rectangle, and every widget over it, whenever an
// ordinary widget needs painting in the same update as a new video frame, while an update of the
// controls alone repaints only what changed. The next frame is then about a frame period away. A
// position still waiting after a short while is drawn at once when no frame is on its way, or
// right after the one that is, and after a second while in any case.
class ControlsPositionPace final {
 public:
  // Without a video output there are no frames to wait for, and each position is drawn directly.
  ControlsPositionPace(QWidget* controls, VideoOutput* output, std::function<bool()> playing,
                       std::function<void()> draw)
      : controls_(controls), output_(output), playing_(std::move(playing)), draw_(std::move(draw)) {
    fallback_ = new QTimer(controls);
    fallback_->setSingleShot(true);
    fallback_->setInterval(100ms);
    // A frame on its way gets one more wait (a hidden view never draws the frame it asked for).
    QObject::connect(fallback_, &QTimer::timeout, controls, [this] {
      // If a frame is still on its way after the first 100 milliseconds, the position is marked
      // overdue and waits once more. At 200 milliseconds it is drawn, whatever the frame does.
      if (framePending_ && !overdue_) {
        overdue_ = true;
        fallback_->start();
      } else {
        drawNow();
      }
    });
    if (!output_) return;
    QObject::connect(output_, &VideoOutput::frameRequested, controls, [this] { framePending_ = true; });
    // This connection runs directly and clears the flag at once, before the queued one below reads
    // it. If the flag is set again by then, a further frame was asked for in between.
    QObject::connect(output_, &VideoOutput::frameRendered, controls, [this] { framePending_ = false; });
    // Queued: the frame's update is still being painted and flushed when this runs. A frame asked
    // for meanwhile would share the update, so the drawing waits for that one, unless overdue.
    QObject::connect(
        output_, &VideoOutput::frameRendered, controls,
        [this] {
          if (pending_ && (!framePending_ || overdue_)) drawNow();
        },
        Qt::QueuedConnection);
  }
  Q_DISABLE_COPY_MOVE(ControlsPositionPace)

  void positionChanged() {
    if (output_ && playing_()) {
      pending_ = true;
      // A running timer is not started again. Otherwise positions that keep coming in would push
      // the fallback back for ever and it would never fire.
      if (!fallback_->isActive()) fallback_->start();
      return;
    }
    // With no video playing there is no frame to follow, so whatever was waiting is dropped and
    // the newest position drawn.
    pending_ = overdue_ = false;
    fallback_->stop();
    draw_();
  }

 private:
  // Painted at once, before a new frame can join the window's update.
  void drawNow() {
    pending_ = overdue_ = false;
    fallback_->stop();
    draw_();
    // Drawing so far has only marked areas as dirty. Qt repaints on an UpdateRequest posted to the
    // window, and this delivers it now instead of on the next turn of the event loop.
    if (QWidget* window = controls_->window()) QCoreApplication::sendPostedEvents(window, QEvent::UpdateRequest);
  }

  QWidget* controls_;
  VideoOutput* output_;
  std::function<bool()> playing_;
  std::function<void()> draw_;
  QTimer* fallback_ = nullptr;
  bool pending_ = false;
  bool overdue_ = false;
  bool framePending_ = false;
};

// ---- the layer ----

VideoControls::VideoControls(VideoControlsInputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("video_controls"));
  // Without tracking, Qt reports moves only while a button is held, and the controls would not
  // come back when the pointer merely moves.
  setMouseTracking(true);
  setAttribute(Qt::WA_NoSystemBackground);
  PlayerStateHolders& s = state();

  // The callback uses view_, which does not exist yet, but it runs only from a timer. When a drag
  // is on, hiding is skipped; the seek at the end of the drag starts the wait again.
  autoHide_ = std::make_unique<ControlsAutoHide>(this, s, [this] {
    if (gone_ || view_->bottom().seekBar()->isDragging()) return;
    state().showControls.set(false);
  });
  transport_ = std::make_unique<ControlsTransport>(inputs_.media.player, s, [this] { showControls(); });

  ControlsView::Commands commands;
  VideoControlsTopBar::Commands& top = commands.top;
  // Leaves fullscreen first, so the window is not still in that state when the close command runs.
  top.close = [this] {
    if (window() && window()->isFullScreen()) toggleFullscreen();
    if (inputs_.screen.onClose) inputs_.screen.onClose();
  };
  top.toggleChapters = [this] { state().chaptersPanelOpen.set(!state().chaptersPanelOpen.value()); };
  top.captureScreenshot = inputs_.screen.onCaptureScreenshot;
  top.openMiniPlayer = inputs_.screen.onOpenMiniPlayer;
  top.openPiP = inputs_.screen.onOpenPiP;
  // The menu is rebuilt right before it is handed out to be opened, so its marks match the values
  // of that moment.
  top.settingsMenu = [this] {
    refreshMenus();
    return menus_->settingsMenu();
  };
  top.moreMenu = [this] {
    refreshMenus();
    return menus_->moreMenu();
  };

  VideoTrimToolbar::Commands& trim = commands.trim;
  // Both marks take the position on display. It is counted in milliseconds and widens to the
  // microseconds of the trim values without loss.
  trim.onInPoint = [this] { state().trimStart.set(std::chrono::milliseconds(state().playerPosition.value().count())); };
  trim.onOutPoint = [this] { state().trimEnd.set(std::chrono::milliseconds(state().playerPosition.value().count())); };
  trim.onPreview = [this] {
    const std::optional<std::chrono::microseconds> start = state().trimStart.value();
    if (!start || !inputs_.media.player) return;
    std::shared_ptr<MediaPlayer> player = inputs_.media.player;
    const qint64 target = start->count() / 1000;
    // One task runs both commands so that the seek has been answered before play is sent; two
    // separate tasks would give no such order. The shared pointer as parameter keeps the player
    // alive until both are through.
    core::runDetached(
        [](std::shared_ptr<MediaPlayer> p, qint64 at) -> QCoro::Task<void> {
          (void)co_await PlayerSafety::safeCall(p->seek(at));
          (void)co_await PlayerSafety::safeCall(p->play());
        }(player, target),
        QString::fromLatin1(kControlsTag));
  };
  trim.onReset = [this] {
    state().trimStart.set(std::nullopt);
    state().trimEnd.set(std::nullopt);
  };
  trim.onExport = [this] {
    const auto start = state().trimStart.value(), end = state().trimEnd.value();
    // Nothing is exported until both marks are set.
    if (start && end && inputs_.onExportTrim) inputs_.onExportTrim(*start, *end);
  };
  const auto togglePlay = [this] {
    if (!gone_) transport_->togglePlay();
  };
  VideoControlsBottomBar::Commands& bottom = commands.bottom;
  // The skip command is looked up at the click, so setSkipCommands() can replace it without
  // connecting the button anew.
  bottom.skipPrevious = [this] {
    if (inputs_.skips.onSkipPrevious) inputs_.skips.onSkipPrevious();
  };
  bottom.togglePlay = togglePlay;
  bottom.skipNext = [this] {
    if (inputs_.skips.onSkipNext) inputs_.skips.onSkipNext();
  };
  // Four seconds into the video, going back ten would give -6000, which becomes 0.
  bottom.rewind = [this] { seek(std::max<qint64>(0, state().playerPosition.value().count() - 10000)); };
  bottom.forward = [this] { seek(state().playerPosition.value().count() + 10000); };
  // The button's target depends on the current volume, so one command both mutes and brings the
  // sound back.
  bottom.toggleMute = [this] {
    if (!gone_) transport_->changeVolume(volumeButtonTarget(state().playerVolume.value()));
  };
  bottom.changeVolume = [this](double volume) {
    if (!gone_) transport_->changeVolume(volume);
  };
  bottom.showSpeedSheet = [this] { showSpeedSheet(); };
  bottom.toggleFullscreen = [this] { toggleFullscreen(); };
  commands.togglePlay = togglePlay;
  commands.seekChapter = [this](qint64 start) { seek(start); };
  // Built after all commands are filled in, since they are moved away here. The view keeps a
  // reference to the transport, which therefore has to exist before it.
  view_ = std::make_unique<ControlsView>(this, inputs_, s, *transport_, std::move(commands));

  VideoSeekBar* seekBar = view_->bottom().seekBar();
  // The path is fixed now, while the duration is asked for on each fetch.
  previews_ = std::make_unique<SeekBarPreviews>(this, seekBar, savedFilePath(inputs_.media.download),
                                                [this] { return state().playerDuration.value().count(); });
  connect(seekBar, &VideoSeekBar::dragged, this, [this](qint64 position) {
    // The thumb and the label follow the pointer; the player seeks when the drag ends.
    state().playerPosition.set(std::chrono::milliseconds(position));
  });
  connect(seekBar, &VideoSeekBar::seekRequested, this, [this](qint64 position) { seek(position); });
  connect(seekBar, &VideoSeekBar::hovered, this, [this](double x, double width) {
    if (!gone_) previews_->hovered(x, width);
  });
  connect(seekBar, &VideoSeekBar::hoverLeft, this, [this] {
    if (!gone_) previews_->hoverLeft();
  });
  // Needs the state, the transport, the view and the hide timers, so it follows all of them.
  gestures_ = std::make_unique<ControlsGestures>(
      this, ControlsGestures::Parts{s, *transport_, *view_, *autoHide_, [this] { showControls(); },
                                    [this](const QString& text) { showSeekFeedback(text); }});

  VideoControlMenuCommands menuCommands;
  menuCommands.changeSpeed = [this](double speed) {
    if (!gone_) transport_->changeSpeed(speed);
  };
  // Wrapped commands are never empty. The ones below are passed on as they came, so that an absent
  // one stays absent and the menu can leave out its entry.
  menuCommands.toggleAbRepeatPoint = [this] { toggleAbRepeatPoint(); };
  menuCommands.toggleTrimMode = [this] { toggleTrimMode(); };
  menuCommands.toggleCinemaMode = inputs_.screen.onToggleCinemaMode;
  menuCommands.toggleEditOverlay = inputs_.screen.onToggleEditOverlay;
  menuCommands.editOverlayVisible = inputs_.screen.editOverlayVisible;
  menuCommands.showMediaInfo = inputs_.screen.onShowMediaInfo;
  menus_ = std::make_unique<VideoControlMenus>(std::move(menuCommands), s, this);

  // The signal goes out only when the view reports a real change, not when the layer already stood
  // as asked.
  listeners_.push_back(s.showControls.listen([this](const bool& shown) {
    if (view_->show(shown)) Q_EMIT controlsVisibilityChanged(shown);
  }));
  pace_ = std::make_unique<ControlsPositionPace>(
      this, inputs_.media.videoOutput.get(), [this] { return transport_->playing(); },
      [this] {
        view_->refreshBottom();
        view_->refreshChapters();
      });
  // Of all the values, the position alone goes through the pacing, as it changes all the time
  // during playback. The others are drawn directly.
  listeners_.push_back(s.playerPosition.listen([this](const std::chrono::milliseconds&) { pace_->positionChanged(); }));
  const auto refreshBottom = [this] { view_->refreshBottom(); };
  listeners_.push_back(s.playerDuration.listen([refreshBottom](const std::chrono::milliseconds&) { refreshBottom(); }));
  listeners_.push_back(s.playerVolume.listen([refreshBottom](const double&) { refreshBottom(); }));
  listeners_.push_back(s.playbackSpeed.listen([refreshBottom](const double&) { refreshBottom(); }));
  listeners_.push_back(s.abRepeatPointA.listen([refreshBottom](const auto&) { refreshBottom(); }));
  listeners_.push_back(s.abRepeatPointB.listen([refreshBottom](const auto&) { refreshBottom(); }));
  // refreshTrim() is called by itself because refreshBottom() includes it only in trim mode, and
  // the trim row also has to go away when the mode ends.
  const auto refreshTrim = [this] {
    view_->refreshTrim();
    view_->refreshBottom();
  };
  listeners_.push_back(s.isTrimMode.listen([refreshTrim](const bool&) { refreshTrim(); }));
  listeners_.push_back(s.trimStart.listen([refreshTrim](const auto&) { refreshTrim(); }));
  listeners_.push_back(s.trimEnd.listen([refreshTrim](const auto&) { refreshTrim(); }));
  listeners_.push_back(s.chaptersPanelOpen.listen([this](const bool&) {
    view_->refreshTop();
    view_->refreshChapters();
  }));
  listeners_.push_back(s.cinemaMode.listen([this](const bool&) { refreshMenus(); }));

  // Must come after all parts are built, as it reaches only the widgets that exist now. Moves over
  // a child do not go to the layer itself, so each child is watched for them; the speed sheet,
  // made later, is not among them.
  for (QWidget* child : findChildren<QWidget*>()) {
    child->setMouseTracking(true);
    child->installEventFilter(this);
  }
  // changeEvent() and resizeEvent() can arrive while the constructor is still at work; until this
  // flag is set they keep away from parts that may be missing.
  built_ = true;
  // From here layout() does its work, so the calls below also place the parts.
  view_->complete(*menus_);
  view_->retranslate();
  refreshMenus();
  view_->restyle();
  // Start: the hide timer, the player's streams, then the previews.
  autoHide_->restart();
  // During a drag the player's position and duration are not taken over, so the label and the
  // thumb belong to the pointer.
  transport_->watch(
      this, [this] { return !gone_ && !view_->bottom().seekBar()->isDragging(); },
      [this] {
        view_->refreshTop();
        view_->refreshBottom();
      });
  // The tracks may not be known this early; setReady() tries again later.
  if (previewsPossible(inputs_)) previews_->enable(inputs_.media.ffmpeg);
  view_->refreshTop();
  view_->refreshBottom();
  view_->refreshTrim();
  view_->refreshChapters();
  // The state may already say hidden when the layer is built, while the fade starts out as shown.
  // This brings the two together.
  if (view_->show(s.showControls.value())) Q_EMIT controlsVisibilityChanged(s.showControls.value());
}

VideoControls::~VideoControls() {
  // Set first, as the steps below could still lead to a callback that checks it.
  gone_ = true;
  autoHide_->stop();
  view_->dispose();
  gestures_->dispose();
  previews_->dispose();
  // Cuts the player's signals now. The view and the gestures still hold references to the
  // transport, which is why they were disposed of before.
  transport_.reset();
  // Drops the listeners on the state, which lives on in the playback and would otherwise go on
  // calling into this object.
  listeners_.clear();
}

PlayerStateHolders& VideoControls::state() const { return inputs_.media.playback->state(); }

bool VideoControls::controlsVisible() const { return state().showControls.value(); }
bool VideoControls::cursorVisible() const { return autoHide_->cursorVisible(); }
const std::optional<QString>& VideoControls::feedbackText() const { return view_->centre().feedbackText(); }
const VideoControlsTopBar& VideoControls::top() const { return view_->top(); }
const VideoControlsBottomBar& VideoControls::bottom() const { return view_->bottom(); }
VideoChaptersPanel* VideoControls::chaptersPanel() const { return view_->chaptersPanel(); }

// Reports a change already made; it does not switch fullscreen itself. Entering counts as pointer
// activity, so the pointer vanishes after three seconds even if it is never moved.
void VideoControls::setFullscreen(bool on) {
  if (gone_) return;
  view_->refreshBottom();
  view_->layout();
  if (on)
    autoHide_->pointerMoved();
  else
    autoHide_->leftFullscreen();
}

void VideoControls::setReady(bool ready) {
  // A second chance for the previews, once the media has loaded and its tracks can be read. The
  // first test keeps an existing frame service from being replaced.
  if (ready && !previews_->enabled() && previewsPossible(inputs_)) previews_->enable(inputs_.media.ffmpeg);
  view_->setReady(ready);
}

void VideoControls::setSkipCommands(std::function<void()> onSkipPrevious, std::function<void()> onSkipNext) {
  inputs_.skips.onSkipPrevious = std::move(onSkipPrevious);
  inputs_.skips.onSkipNext = std::move(onSkipNext);
  // Either command may be empty, and its button disappears then.
  view_->setSkipShown(bool(inputs_.skips.onSkipPrevious), bool(inputs_.skips.onSkipNext));
}

void VideoControls::refreshMenus() {
  if (gone_) return;
  menus_->refresh();
}

void VideoControls::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Language, palette and direction changes can reach the widget before its parts exist or after
  // teardown has begun.
  if (!built_ || gone_) return;
  if (event->type() == QEvent::LanguageChange) {
    view_->retranslate();
    refreshMenus();
  }
  // The colours are baked into the style sheet and the icons, so a new palette means making both
  // again.
  if (event->type() == QEvent::PaletteChange) view_->restyle();
  if (event->type() == QEvent::LayoutDirectionChange) view_->layout();
}

void VideoControls::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!built_) return;
  view_->layout();
}

bool VideoControls::eventFilter(QObject* watched, QEvent* event) {
  // The layer's own moves are left to the filter of the gestures. The event itself is not
  // consumed, so sliders and buttons still get it.
  if (event->type() == QEvent::MouseMove && !gone_ && watched != this) showControls();
  return QWidget::eventFilter(watched, event);
}

// ---- commands ----

void VideoControls::showControls() {
  if (gone_) return;
  // The steps build on each other: showing starts the fade through the listener, the wait begins
  // anew, and the pointer comes back if it was hidden. In fullscreen its own timer restarts too.
  state().showControls.set(true);
  autoHide_->restart();
  autoHide_->pointerMoved();
}

void VideoControls::seek(qint64 position) {
  if (gone_) return;
  // The position in the state is not written here. It follows from the player's stream once the
  // seek takes effect.
  transport_->seek(std::max<qint64>(0, position));
  showControls();
}

void VideoControls::toggleFullscreen() {
  // Without a command the call does nothing and does not bring the controls up either.
  if (gone_ || !inputs_.screen.onToggleFullscreen) return;
  inputs_.screen.onToggleFullscreen();
  if (!gone_) showControls();
}

void VideoControls::showSeekFeedback(const QString& text) {
  if (!gone_) view_->showFeedback(text);
}

void VideoControls::showSpeedSheet() {
  if (gone_) return;
  menus_->showSpeedSheet(this);
}

// ---- A-B repeat and trim ----

void VideoControls::toggleAbRepeatPoint() {
  if (gone_) return;
  PlayerStateHolders& s = state();
  // The points decide what a press does: the first sets A, the second sets B, the third clears
  // both.
  const AbRepeatPoints points{controlsCount(s.abRepeatPointA.value()), controlsCount(s.abRepeatPointB.value())};
  const qint64 position = s.playerPosition.value().count();
  if (!points.a) {
    s.abRepeatPointA.set(std::chrono::milliseconds(position));
    showSeekFeedback(l10n::translate(QStringLiteral("abRepeat.pointASet"), {{QStringLiteral("time"), controlsFormatMs(position)}}));
  } else if (!points.b) {
    // B has to lie after A: with A at 30 000, a press at 30 000 or earlier is refused with a
    // message. A stays set, so the next press tries B again.
    if (*points.a >= position) {
      showSeekFeedback(l10n::translate(QStringLiteral("abRepeat.invalidB")));
      return;
    }
    s.abRepeatPointB.set(std::chrono::milliseconds(position));
    showSeekFeedback(l10n::translate(QStringLiteral("abRepeat.pointBSet"), {{QStringLiteral("time"), controlsFormatMs(position)}}));
    // Jumps back to A at once, so the loop starts right away and not only when playback reaches B.
    transport_->seek(*points.a);
  } else {
    clearAbRepeat();
    // clearAbRepeat() has already shown its message and the controls.
    return;
  }
  showControls();
}

void VideoControls::clearAbRepeat() {
  if (gone_) return;
  state().abRepeatPointA.set(std::nullopt);
  state().abRepeatPointB.set(std::nullopt);
  showSeekFeedback(l10n::translate(QStringLiteral("abRepeat.cleared")));
  showControls();
}

void VideoControls::toggleTrimMode() {
  if (gone_) return;
  PlayerStateHolders& s = state();
  if (s.isTrimMode.value()) {
    // Ending the mode also discards both marks, so the next trim starts empty. The mode is
    // switched off before the timer restarts, because the delay is chosen from it.
    s.isTrimMode.set(false);
    s.trimStart.set(std::nullopt);
    s.trimEnd.set(std::nullopt);
    autoHide_->restart();
  } else {
    s.isTrimMode.set(true);
    transport_->pause();
    // Stops the running wait, so the bars do not vanish right after the trim row has opened.
    autoHide_->hold();
    // Written directly, as showControls() would start the timer that was just stopped.
    s.showControls.set(true);
  }
}

}  // namespace app::player
