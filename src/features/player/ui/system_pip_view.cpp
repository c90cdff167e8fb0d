/*
 * Draws the picture-in-picture window's content: the video filling it, with a title bar, a play
 * button, a progress strip with seeking and a resize grip on top. The view forwards play, pause
 * and seek to the shared player as detached coroutines, and the player's signals bring the new
 * state back to the icon and the strip. Entering or leaving the view drives the fades, with a
 * timer delaying the fade-out. Moving and resizing are handed to the window system. The title
 * bar's buttons and a double click on the picture go through one guarded path, so one closing
 * action runs at a time.
 */
#include "features/player/ui/system_pip_view.h"

#include "core/config/brand_config.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/player/public/media_player.h"
#include "features/player/public/player_manager.h"
#include "features/player/ui/adaptive_video_output.h"
#include "features/player/ui/player_icons.h"
#include "features/player/ui/video_icons.h"
#include "features/player/public/ui/video_output.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QWindow>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include <cmath>

namespace app::player {

using theme::AppColors;

namespace {

constexpr int kPipTitleBarHeight = 42;
constexpr int kPipProgressHeight = 40;
constexpr int kPipGripSize = 16;
constexpr int kPipPlaySize = 56;

QColor pipWhite(double alpha) { return QColor::fromRgbF(1, 1, 1, alpha); }
QColor pipBlack(double alpha) { return QColor::fromRgbF(0, 0, 0, alpha); }
QColor pipAccent(core::Brand brand, double alpha) {
  QColor colour = QColor::fromRgb(AppColors::palette(brand).downloadAction);
  colour.setAlphaF(alpha);
  return colour;
}

int pipButtonRadius(core::Brand brand) { return core::brandTraits(brand).shape.controlRadius; }

// The tip serves as both tooltip and accessible name, since the button has no text. Tab focus lets
// the keyboard reach it without a click taking the focus. The parent owns the button; the caller
// adds it to a layout and connects its click.
QToolButton* pipIconButton(QWidget* parent, core::Brand brand, const QIcon& icon, const QString& tip) {
  auto* button = new QToolButton(parent);
  button->setIcon(icon);
  button->setIconSize(QSize(15, 15));
  button->setFixedSize(30, 30);
  button->setCursor(Qt::PointingHandCursor);
  button->setToolTip(tip);
  button->setAccessibleName(tip);
  button->setFocusPolicy(Qt::TabFocus);
  button->setStyleSheet(QStringLiteral("QToolButton{background:rgba(255,255,255,15);border:1px solid rgba(255,255,255,38);"
                                       "border-radius:%1px;}QToolButton:pressed{background:rgba(255,255,255,46);}"
                                       "QToolButton:focus{border:1px solid white;}")
                            .arg(pipButtonRadius(brand)));
  return button;
}

// The title bar's gradient from 85 % black to transparent, and its drag indicator.
class PipTitleBar final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QLinearGradient fade(0, 0, 0, height());
    fade.setColorAt(0, pipBlack(0.85));
    fade.setColorAt(1, pipBlack(0));
    painter.fillRect(rect(), fade);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgb(AppColors::palette().darkMetaText));
    // Centres three rows 5 px apart: at a height of 42 the top is 16, so the dots sit at 16, 21
    // and 26. The columns at x 13 and 18 stay inside the 26 px left margin that the bar's layout
    // keeps free.
    const double top = height() / 2.0 - 5;
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < 2; ++column) painter.drawEllipse(QPointF(13 + column * 5, top + row * 5), 1.2, 1.2);
    }
  }
};

// No start value is set, so the fade begins at the opacity of the moment: a pointer leaving while
// the button is at 0.4 fades it from 0.4 to 0 without a jump. The effect owns the animation, which
// therefore cannot outlive its target, and a finished one deletes itself.
void animateOpacity(QGraphicsOpacityEffect* effect, double to, int ms) {
  auto* animation = new QPropertyAnimation(effect, "opacity", effect);
  animation->setDuration(ms);
  animation->setEndValue(to);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

// What the pointer over the picture brings in: the title bar at full strength, the play button,
// the progress strip and the grip; hidden, the play button and the strip take no input.
class PipHoverFades final {
 public:
  // Each widget takes ownership of the effect installed on it, so the pointers kept here are valid
  // only as long as those widgets live. The starting values match the not-hovering state of
  // setHovering().
  PipHoverFades(QWidget* titleBar, QWidget* play, QWidget* progress, QWidget* grip) : play_(play), progress_(progress) {
    title_ = new QGraphicsOpacityEffect(titleBar);
    title_->setOpacity(0.72);
    titleBar->setGraphicsEffect(title_);
    playFade_ = new QGraphicsOpacityEffect(play);
    playFade_->setOpacity(0);
    play->setGraphicsEffect(playFade_);
    progressFade_ = new QGraphicsOpacityEffect(progress);
    progressFade_->setOpacity(0);
    progress->setGraphicsEffect(progressFade_);
    grip_ = new QGraphicsOpacityEffect(grip);
    grip_->setOpacity(0);
    grip->setGraphicsEffect(grip_);
    // Hidden controls take no input; the grip does even while invisible.
    play->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    progress->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  }
  Q_DISABLE_COPY_MOVE(PipHoverFades)

  bool hovering() const { return hovering_; }

  void setHovering(bool on) {
    // Without this check a repeated call would start all four fades again.
    if (hovering_ == on) return;
    hovering_ = on;
    animateOpacity(title_, on ? 1.0 : 0.72, 200);
    animateOpacity(playFade_, on ? 1.0 : 0.0, 200);
    animateOpacity(progressFade_, on ? 1.0 : 0.0, 200);
    animateOpacity(grip_, on ? 1.0 : 0.0, 150);
    // Input switches at once, not at the end of the fade: the play button can be clicked as soon
    // as it begins to appear and stops taking clicks as soon as it begins to vanish.
    play_->setAttribute(Qt::WA_TransparentForMouseEvents, !on);
    progress_->setAttribute(Qt::WA_TransparentForMouseEvents, !on);
  }

 private:
  QWidget* play_;
  QWidget* progress_;
  QGraphicsOpacityEffect* title_ = nullptr;
  QGraphicsOpacityEffect* playFade_ = nullptr;
  QGraphicsOpacityEffect* progressFade_ = nullptr;
  QGraphicsOpacityEffect* grip_ = nullptr;
  bool hovering_ = false;
};

// ---- the view ----

SystemPipView::SystemPipView(Inputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
  setAttribute(Qt::WA_StyledBackground);
  // A style sheet's type selector writes the `::` of a namespaced class as `--`; with plain colons
  // the rule would not match.
  setStyleSheet(QStringLiteral("app--player--SystemPipView{background:black;}"));
  setAutoFillBackground(true);
  QPalette dark = palette();
  dark.setColor(QPalette::Window, Qt::black);
  setPalette(dark);
  setMouseTracking(true);

  // Without a video output there is no picture widget, and only the surrounding video_ gets the
  // event filter.
  QWidget* picture = inputs_.videoOutput ? inputs_.videoOutput->view() : nullptr;
  video_ = new AdaptiveVideoOutput(inputs_.videoOutput, picture, VideoFit::contain, true, this);
  video_->setCursor(Qt::PointingHandCursor);
  video_->installEventFilter(this);
  // The picture is a widget of its own and can receive the mouse before video_ does, so both are
  // watched for moving the window and for the double click.
  if (picture) picture->installEventFilter(this);

  titleBar_ = new PipTitleBar(this);
  titleBar_->installEventFilter(this);
  auto* bar = new QHBoxLayout(titleBar_);
  bar->setContentsMargins(26, 6, 6, 6);
  bar->setSpacing(2);
  title_ = new QLabel(titleBar_);
  QFont titleFont = title_->font();
  titleFont.setPixelSize(14);
  titleFont.setWeight(QFont::Medium);
  title_->setFont(titleFont);
  title_->setStyleSheet(QStringLiteral("color:white;background:transparent;"));
  // Presses on the text must fall through to the title bar, whose event filter starts the window
  // move.
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  bar->addWidget(title_, 1);
  const QColor icon = pipWhite(0.85);
  backToApp_ = pipIconButton(titleBar_, inputs_.brand, playerIcon(PlayerIcon::pictureInPicture, icon, 15),
                             label(inputs_.backToAppLabel, QStringLiteral("Back to App")));
  openPlayer_ = pipIconButton(titleBar_, inputs_.brand, playerIcon(PlayerIcon::fullscreen, icon, 15),
                              label(inputs_.openPlayerLabel, QStringLiteral("Open Player")));
  close_ = pipIconButton(titleBar_, inputs_.brand, videoIcon(VideoIcon::close, icon, 15), label(inputs_.closeLabel, QStringLiteral("Close")));
  for (QToolButton* button : {backToApp_, openPlayer_, close_}) bar->addWidget(button);
  // The action is read from inputs_ at the click; finish() ignores an empty one.
  connect(backToApp_, &QToolButton::clicked, this, [this] { finish(inputs_.onBackToApp); });
  connect(openPlayer_, &QToolButton::clicked, this, [this] { finish(inputs_.onOpenPlayer); });
  connect(close_, &QToolButton::clicked, this, [this] { finish(inputs_.onClose); });
  setTitle(inputs_.title);

  play_ = new QToolButton(this);
  play_->setFixedSize(kPipPlaySize, kPipPlaySize);
  play_->setIconSize(QSize(32, 32));
  play_->setCursor(Qt::PointingHandCursor);
  // A radius of 28 is half the button's 56 px, which makes it a circle. HexArgb keeps the border's
  // 0.6 alpha, which the default name() would drop.
  play_->setStyleSheet(QStringLiteral("QToolButton{background:rgba(0,0,0,217);border-radius:28px;border:1.25px solid %1;}")
                           .arg(pipAccent(inputs_.brand, 0.6).name(QColor::HexArgb)));
  connect(play_, &QToolButton::clicked, this, [this] {
    const std::shared_ptr<MediaPlayer> player = inputs_.player;
    if (!player || player->isDisposed() || !isVisible()) return;
    // The state is asked at the click instead of being taken from the icon. A failed query counts
    // as not playing, so the click then asks for play().
    const core::Result<bool> playing = player->playing();
    const bool isPlaying = playing.isSuccess() && playing.dataOrThrow();
    // The lambda captures nothing and gets the player as a parameter, because a coroutine's
    // parameters are copied into its frame while captures would die with the temporary lambda. The
    // player thus stays alive until the call ends, even if the view is gone.
    core::runDetached(
        [](std::shared_ptr<MediaPlayer> target, bool pause) -> QCoro::Task<void> {
          const core::Result<void> done =
              co_await PlayerSafety::safeCall(pause ? target->pause() : target->play());
          if (done.isFailure()) core::appLogger.error(QStringLiteral("System PiP cannot read player state"), done.exceptionOrNull());
        }(player, isPlaying),
        QStringLiteral("[DesktopPiP]"));
  });

  progress_ = new PipProgressStrip(inputs_.player, inputs_.brand, this);
  grip_ = new PipResizeGrip(this);
  // The fades need all four widgets, so they are made after them, and before the timer that uses
  // them can fire.
  fades_ = std::make_unique<PipHoverFades>(titleBar_, play_, progress_, grip_);

  hoverTimer_ = new QTimer(this);
  // The grace period keeps the controls up when the pointer leaves only briefly; enterEvent()
  // stops the timer before it fires.
  hoverTimer_->setSingleShot(true);
  hoverTimer_->setInterval(kHoverGraceMs);
  connect(hoverTimer_, &QTimer::timeout, this, [this] { fades_->setHovering(false); });

  if (inputs_.player) {
    connect(inputs_.player.get(), &MediaPlayer::playingChanged, this, [this] { refreshPlaying(); });
  }
  // The signal reports changes only, so the first icon has to be set by hand. The layout comes
  // last because it touches every child made above.
  refreshPlaying();
  layoutChildren();
}

SystemPipView::~SystemPipView() = default;

bool SystemPipView::hovering() const { return fades_->hovering(); }

QWidget* SystemPipView::resizeGrip() const { return grip_; }

// Keeps the full title in inputs_ and shows a shortened one, so a later, wider layout can bring
// the cut text back. The tooltip carries the full title.
void SystemPipView::setTitle(const QString& title) {
  inputs_.title = title;
  // Activating the layout first gives title_ its current width; otherwise the text would be cut to
  // the width before the resize. The minimum of 40 px covers a label that is still very narrow.
  if (titleBar_->layout()) titleBar_->layout()->activate();
  title_->setText(title_->fontMetrics().elidedText(title, Qt::ElideRight, std::max(40, title_->width())));
  title_->setToolTip(title);
}

// Cuts to whole seconds and shows hours only when there are some. 3725000 ms is 3725 s: 1 hour, 62
// - 60 = 2 minutes and 3725 - 3720 = 5 seconds, giving "01:02:05"; 65000 ms gives "01:05".
// Negative input shows "00:00", and 100 hours or more keep all their digits.
QString SystemPipView::formatDuration(qint64 ms) {
  const qint64 seconds = std::max<qint64>(0, ms) / 1000;
  const qint64 hours = seconds / 3600;
  const qint64 minutes = seconds / 60 - hours * 60;
  const qint64 rest = seconds - (seconds / 60) * 60;
  auto two = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
  if (hours == 0) return two(minutes) + QLatin1Char(':') + two(rest);
  return two(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(rest);
}

QString SystemPipView::label(const QString& given, const QString& fallback) { return given.isEmpty() ? fallback : given; }

// A missing or disposed player and a failed query all show the play icon.
void SystemPipView::refreshPlaying() {
  bool playing = false;
  if (inputs_.player && !inputs_.player->isDisposed()) {
    const core::Result<bool> state = inputs_.player->playing();
    playing = state.isSuccess() && state.dataOrThrow();
  }
  play_->setIcon(playerIcon(playing ? PlayerIcon::pause : PlayerIcon::play, pipWhite(0.85), 32));
  play_->setAccessibleName(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
}

void SystemPipView::enterEvent(QEnterEvent* event) {
  hoverTimer_->stop();
  fades_->setHovering(true);
  QWidget::enterEvent(event);
}

// Leaving only starts the timer; its timeout does the hiding.
void SystemPipView::leaveEvent(QEvent* event) {
  hoverTimer_->start();
  QWidget::leaveEvent(event);
}

void SystemPipView::finish(const Action& action) {
  // finishing_ is set before the coroutine starts, so a second click during a running action is
  // dropped.
  if (finishing_ || !action) return;
  finishing_ = true;
  core::runDetached(runFinish(action), QStringLiteral("[DesktopPiP]"));
}

// Takes the action by value, because finish() holds only a reference into inputs_, which may be
// destroyed while the action is awaited.
QCoro::Task<void> SystemPipView::runFinish(Action action) {
  // The action may destroy the view, so `this` must not be touched after the await unless this
  // pointer still holds.
  QPointer<SystemPipView> self(this);
  bool done = false;
  try {
    done = co_await action();
  } catch (...) {
    core::appLogger.error(QStringLiteral("System PiP terminal action failed"), core::exceptionFromCurrent());
  }
  // An action that returned false or threw leaves the view usable, so the buttons are released for
  // another try. After success finishing_ stays set and no further action can start.
  if (!done && self) self->finishing_ = false;
}

bool SystemPipView::eventFilter(QObject* watched, QEvent* event) {
  const bool onPicture = watched == video_ || (video_ && watched == video_->findChild<QWidget*>());
  const bool onTitle = watched == titleBar_;
  if ((onPicture || onTitle) && event->type() == QEvent::MouseButtonPress) {
    auto* press = static_cast<QMouseEvent*>(event);
    // The native window may not exist yet; the press then goes on to its widget. Once the move
    // starts, the window system follows the pointer, and returning true keeps the press from the
    // watched widget.
    if (press->button() == Qt::LeftButton && window()->windowHandle()) {
      window()->windowHandle()->startSystemMove();
      return true;
    }
  }
  if (onPicture && event->type() == QEvent::MouseButtonDblClick) {
    finish(inputs_.onBackToApp);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void SystemPipView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutChildren();
}

// Places the children by hand, since they overlap and no layout manages them. It runs after each
// resize and once at the end of the constructor.
void SystemPipView::layoutChildren() {
  video_->setGeometry(rect());
  titleBar_->setGeometry(0, 0, width(), kPipTitleBarHeight);
  play_->move((width() - kPipPlaySize) / 2, (height() - kPipPlaySize) / 2);
  progress_->setGeometry(0, height() - kPipProgressHeight, width(), kPipProgressHeight);
  grip_->setGeometry(width() - kPipGripSize, height() - kPipGripSize, kPipGripSize, kPipGripSize);
  // The order of these calls is the stacking order, with the video left at the bottom. The grip
  // must come last: its 16 px corner lies inside the 40 px progress strip, which would otherwise
  // cover it and take its presses.
  titleBar_->raise();
  play_->raise();
  progress_->raise();
  grip_->raise();
  // The width of the bar may have changed, so the title is shortened anew from the full text.
  if (title_) setTitle(inputs_.title);
}

void SystemPipView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setTitle(inputs_.title);
}

void SystemPipView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
}

// ---- progress ----

PipProgressStrip::PipProgressStrip(std::shared_ptr<MediaPlayer> player, core::Brand brand, QWidget* parent)
    : QWidget(parent), player_(std::move(player)), brand_(brand) {
  setCursor(Qt::PointingHandCursor);
  // Without a usable player the strip keeps its initial values and connects to nothing.
  if (!player_ || player_->isDisposed()) return;
  const core::Result<qint64> position = player_->positionMs();
  const core::Result<qint64> duration = player_->durationMs();
  // Reads the state once, as the signals below report only later changes; a failed read counts as
  // 0.
  position_ = position.isSuccess() ? position.dataOrThrow() : 0;
  duration_ = duration.isSuccess() ? duration.dataOrThrow() : 0;
  connect(player_.get(), &MediaPlayer::positionChanged, this, [this](qint64 ms) {
    position_ = ms;
    update();
  });
  connect(player_.get(), &MediaPlayer::durationChanged, this, [this](qint64 ms) {
    duration_ = ms;
    update();
  });
}

// Turns an x in the strip's coordinates into a position, rounded down to a whole millisecond. A
// negative duration counts as 0, so the target is then 0.
qint64 PipProgressStrip::seekTargetFor(double x) const {
  const double ratio = desktopPipSeekRatio(x, width());
  return static_cast<qint64>(std::floor(static_cast<double>(std::max<qint64>(0, duration_)) * ratio));
}

void PipProgressStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The gradient runs upwards: stop 0 is the bottom edge, where the black is strongest.
  QLinearGradient fade(0, height(), 0, 0);
  fade.setColorAt(0, pipBlack(0.6));
  fade.setColorAt(1, pipBlack(0));
  painter.fillRect(rect(), fade);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bar(8, 6, width() - 16, 4);
  // A duration below 1 gives an empty bar instead of a division by zero, and the clamp keeps a
  // position past the end inside the bar. With a width of 216 the bar is 200 px wide, so 30000 of
  // 120000 ms gives 0.25 and fills 50 px.
  const double ratio = duration_ >= 1 ? std::clamp(static_cast<double>(position_) / static_cast<double>(duration_), 0.0, 1.0) : 0.0;
  painter.setPen(Qt::NoPen);
  painter.setBrush(pipWhite(0.15));
  painter.drawRoundedRect(bar, 2, 2);
  painter.setBrush(pipAccent(brand_, 1));
  painter.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * ratio, bar.height()), 2, 2);
  QFont font = painter.font();
  font.setPixelSize(12);
  font.setWeight(QFont::DemiBold);
  painter.setFont(font);
  painter.setPen(QColor::fromRgb(AppColors::palette().darkMetaText));
  const QRectF times(8, 14, width() - 16, height() - 16);
  painter.drawText(times, Qt::AlignLeft | Qt::AlignTop, SystemPipView::formatDuration(position_));
  painter.drawText(times, Qt::AlignRight | Qt::AlignTop, SystemPipView::formatDuration(duration_));
}

void PipProgressStrip::mousePressEvent(QMouseEvent* event) {
  // The bar spans y 6 to 10, and presses down to y 14 count as hits, which makes the thin bar
  // easier to meet. Below that lie the times; such a press goes to the base class, which leaves it
  // to the parent.
  if (event->button() != Qt::LeftButton || event->position().y() > 14 || !player_ || player_->isDisposed()) {
    QWidget::mousePressEvent(event);
    return;
  }
  const qint64 target = seekTargetFor(event->position().x());
  // Player and target are passed as parameters so that they live in the coroutine's frame,
  // independent of the strip. The seek's result is dropped; the bar moves when the player reports
  // its new position.
  core::runDetached(
      [](std::shared_ptr<MediaPlayer> player, qint64 to) -> QCoro::Task<void> {
        (void)co_await PlayerSafety::safeCall(player->seek(to));
      }(player_, target),
      QStringLiteral("[DesktopPiP]"));
  event->accept();
}

// ---- resize grip ----

PipResizeGrip::PipResizeGrip(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::SizeFDiagCursor);
  setFixedSize(kPipGripSize, kPipGripSize);
}

void PipResizeGrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(pipWhite(0.5), 1.5);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  const double w = width();
  const double h = height();
  // Two parallel diagonals across the corner: at 16 px the first runs from (12, 16) to (16, 12),
  // the second from (8, 16) to (16, 8).
  for (int i = 1; i <= 2; ++i) painter.drawLine(QPointF(w - 4 * i, h), QPointF(w, h - 4 * i));
}

void PipResizeGrip::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && window()->windowHandle()) {
    // Names the bottom and right edges as the ones to drag, so the window's top left corner stays
    // in place.
    window()->windowHandle()->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

}  // namespace app::player
