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
#include "features/player/media_player.h"
#include "features/player/playback_services.h"
#include "features/player/player_manager.h"
#include "features/player/player_state_holders.h"
#include "features/player/ui/player_icons.h"
#include "features/player/ui/video_chapters_panel.h"
#include "features/player/ui/video_control_menus.h"
#include "features/player/ui/video_icons.h"
#include "features/player/ui/video_seek_bar.h"
#include "features/player/ui/video_trim_toolbar.h"
#include "features/player/video_output.h"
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

QColor controlsColour(QRgb theme::AppSemanticColors::*member) { return QColor::fromRgba(theme::AppColors::roles().*member); }
QString controlsHex(const QColor& colour) { return colour.name(QColor::HexArgb); }
QColor controlsAlpha(QColor colour, double a) {
  colour.setAlphaF(a);
  return colour;
}

const QColor kControlsLight(245, 245, 247);
const QColor kControlsMeta(176, 176, 186);
const QColor kControlsMuted(110, 110, 120);

std::optional<qint64> controlsCount(const std::optional<std::chrono::milliseconds>& value) {
  return value ? std::optional<qint64>(value->count()) : std::nullopt;
}

std::optional<qint64> controlsMicrosToMs(const std::optional<std::chrono::microseconds>& value) {
  return value ? std::optional<qint64>(value->count() / 1000) : std::nullopt;
}

QString controlsFormatMs(qint64 value) { return core::Formatters::formatDuration(std::chrono::milliseconds(std::max<qint64>(0, value))); }

// A bar on black at 70 % opacity.
class ControlsBar final : public QWidget {
 public:
  ControlsBar(bool bottomLine, QWidget* parent) : QWidget(parent), bottomLine_(bottomLine) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 178));
    if (bottomLine_) p.fillRect(QRect(0, height() - 1, width(), 1), QColor(255, 255, 255, 20));
  }
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }

 private:
  bool bottomLine_;
};

}  // namespace

VideoControls::VideoControls(VideoControlsInputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("video_controls"));
  setMouseTracking(true);
  setAttribute(Qt::WA_NoSystemBackground);
  chapters_ = inputs_.download.chapters();

  hideTimer_ = new QTimer(this);
  hideTimer_->setSingleShot(true);
  connect(hideTimer_, &QTimer::timeout, this, [this] {
    if (gone_ || (seekBar_ && seekBar_->isDragging())) return;
    state().showControls.set(false);
  });
  cursorHideTimer_ = new QTimer(this);
  cursorHideTimer_->setSingleShot(true);
  cursorHideTimer_->setInterval(3s);
  connect(cursorHideTimer_, &QTimer::timeout, this, [this] {
    if (!gone_ && window() && window()->isFullScreen()) setCursorVisible(false);
  });
  feedbackTimer_ = new QTimer(this);
  feedbackTimer_->setSingleShot(true);
  feedbackTimer_->setInterval(800ms);
  connect(feedbackTimer_, &QTimer::timeout, this, [this] {
    if (gone_) return;
    feedbackText_.reset();
    feedbackLabel_->hide();
    refreshTop();
  });
  longPressTimer_ = new QTimer(this);
  longPressTimer_->setSingleShot(true);
  longPressTimer_->setInterval(500ms);
  connect(longPressTimer_, &QTimer::timeout, this, &VideoControls::onLongPressStart);
  singleTapTimer_ = new QTimer(this);
  singleTapTimer_->setSingleShot(true);
  connect(singleTapTimer_, &QTimer::timeout, this, &VideoControls::onTap);
  hoverDebounceTimer_ = new QTimer(this);
  hoverDebounceTimer_->setSingleShot(true);
  hoverDebounceTimer_->setInterval(100ms);
  connect(hoverDebounceTimer_, &QTimer::timeout, this,
          [this] { fetchThumbnailAt(durationMs(), hoverRestX_, hoverRestWidth_); });

  fade_ = new QWidget(this);
  fade_->setObjectName(QStringLiteral("video_controls_fade"));
  fade_->setMouseTracking(true);
  fadeEffect_ = new QGraphicsOpacityEffect(fade_);
  fadeEffect_->setOpacity(1.0);
  fadeEffect_->setEnabled(false);
  fade_->setGraphicsEffect(fadeEffect_);
  fadeAnimation_ = new QVariantAnimation(this);
  fadeAnimation_->setDuration(300);
  connect(fadeAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    fadeValue_ = value.toDouble();
    fadeEffect_->setEnabled(fadeValue_ < 1.0);
    fadeEffect_->setOpacity(fadeValue_);
    layoutOverlays();
  });
  connect(fadeAnimation_, &QVariantAnimation::finished, this, [this] {
    fade_->setVisible(fadeValue_ > 0);
    fadeEffect_->setEnabled(fadeValue_ < 1.0);
  });

  buildTopBar();
  buildBottomBar();
  centerPlay_ = iconButton(QStringLiteral("video_player_center_play_pause"), [this] { togglePlayPause(); }, fade_);
  centerPlay_->setFixedSize(56, 56);
  centerPlay_->setIconSize(QSize(34, 34));
  centerPlay_->hide();

  feedbackLabel_ = new QLabel(this);
  feedbackLabel_->setObjectName(QStringLiteral("video_controls_feedback"));
  feedbackLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  feedbackLabel_->setAlignment(Qt::AlignCenter);
  feedbackLabel_->hide();
  boostBadge_ = new QLabel(this);
  boostBadge_->setObjectName(QStringLiteral("video_controls_boost"));
  boostBadge_->setAttribute(Qt::WA_TransparentForMouseEvents);
  boostBadge_->setText(QStringLiteral("\u25B6\u25B6 2x"));
  boostBadge_->hide();
  buildChaptersPanel();
  buildMenus();

  PlayerStateHolders& s = state();
  listeners_.push_back(s.showControls.listen([this](const bool& shown) { applyVisibility(shown); }));
  // While the video plays, a new position is painted together with the next frame: in a window
  // over a GL view every repaint recomposes the whole window, so a tick of its own would double
  // that work.
  positionFallback_ = new QTimer(this);
  positionFallback_->setSingleShot(true);
  positionFallback_->setInterval(100ms);
  const auto drawPosition = [this] {
    positionPending_ = false;
    positionFallback_->stop();
    refreshBottom();
    refreshChaptersPanel();
  };
  connect(positionFallback_, &QTimer::timeout, this, drawPosition);
  if (inputs_.videoOutput) {
    connect(inputs_.videoOutput.get(), &VideoOutput::frameRequested, this, [this, drawPosition] {
      if (positionPending_) drawPosition();
    });
  }
  listeners_.push_back(s.playerPosition.listen([this, drawPosition](const std::chrono::milliseconds&) {
    if (inputs_.videoOutput && playerPlaying()) {
      positionPending_ = true;
      if (!positionFallback_->isActive()) positionFallback_->start();
      return;
    }
    drawPosition();
  }));
  listeners_.push_back(s.playerDuration.listen([this](const std::chrono::milliseconds&) { refreshBottom(); }));
  listeners_.push_back(s.playerVolume.listen([this](const double&) { refreshBottom(); }));
  listeners_.push_back(s.playbackSpeed.listen([this](const double&) { refreshBottom(); }));
  listeners_.push_back(s.abRepeatPointA.listen([this](const auto&) { refreshBottom(); }));
  listeners_.push_back(s.abRepeatPointB.listen([this](const auto&) { refreshBottom(); }));
  listeners_.push_back(s.isTrimMode.listen([this](const bool&) {
    refreshTrimToolbar();
    refreshBottom();
  }));
  listeners_.push_back(s.trimStart.listen([this](const auto&) {
    refreshTrimToolbar();
    refreshBottom();
  }));
  listeners_.push_back(s.trimEnd.listen([this](const auto&) {
    refreshTrimToolbar();
    refreshBottom();
  }));
  listeners_.push_back(s.chaptersPanelOpen.listen([this](const bool&) {
    refreshTop();
    refreshChaptersPanel();
  }));
  listeners_.push_back(s.cinemaMode.listen([this](const bool&) { refreshMenus(); }));

  for (QWidget* child : findChildren<QWidget*>()) {
    child->setMouseTracking(true);
    child->installEventFilter(this);
  }
  built_ = true;
  retranslate();
  restyle();
  // Start: the hide timer, the player's streams, then the previews.
  startHideTimer();
  setupStreamListeners();
  initThumbnailService();
  refreshTop();
  refreshBottom();
  refreshTrimToolbar();
  refreshChaptersPanel();
  applyVisibility(s.showControls.value());
}

VideoControls::~VideoControls() {
  gone_ = true;
  hideTimer_->stop();
  cursorHideTimer_->stop();
  feedbackTimer_->stop();
  hoverDebounceTimer_->stop();
  ++frameRequestSerial_;
  pendingFrameRequest_.reset();
  if (thumbnails_) thumbnails_->dispose();
  for (const QMetaObject::Connection& connection : playerConnections_) disconnect(connection);
  listeners_.clear();
}

PlayerStateHolders& VideoControls::state() const { return inputs_.playback->state(); }

bool VideoControls::controlsVisible() const { return state().showControls.value(); }

QToolButton* VideoControls::iconButton(const QString& key, std::function<void()> action, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(key);
  button->setFixedSize(40, 40);
  button->setIconSize(QSize(20, 20));
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setCursor(Qt::PointingHandCursor);
  if (action) connect(button, &QToolButton::clicked, this, [action] { action(); });
  button->setEnabled(bool(action));
  return button;
}

void VideoControls::buildTopBar() {
  topBar_ = new ControlsBar(true, fade_);
  topBar_->setObjectName(QStringLiteral("video_controls_top_bar"));
  auto* row = new QHBoxLayout(topBar_);
  row->setContentsMargins(16, 8, 16, 8);
  row->setSpacing(8);
  closeButton_ = iconButton(QStringLiteral("video_player_close_button"), [this] {
    if (window() && window()->isFullScreen()) toggleFullscreen();
    if (inputs_.onClose) inputs_.onClose();
  }, topBar_);
  row->addWidget(closeButton_);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  title_ = new QLabel(inputs_.download.filename, topBar_);
  title_->setObjectName(QStringLiteral("video_player_media_title"));
  title_->setMinimumWidth(40);
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  sizeText_ = new QLabel(core::FileUtils::formatBytes(inputs_.download.totalBytes), topBar_);
  sizeText_->setObjectName(QStringLiteral("video_player_media_size"));
  titles->addWidget(title_);
  titles->addWidget(sizeText_);
  row->addLayout(titles, 1);

  auto* actions = new QWidget(topBar_);
  actions->setObjectName(QStringLiteral("video_controls_top_actions"));
  auto* actionRow = new QHBoxLayout(actions);
  actionRow->setContentsMargins(0, 0, 0, 0);
  actionRow->setSpacing(4);
  chaptersButton_ = iconButton(QStringLiteral("video_player_chapters_button"),
                               [this] { state().chaptersPanelOpen.set(!state().chaptersPanelOpen.value()); }, actions);
  chaptersButton_->setVisible(!chapters_.isEmpty());
  screenshotButton_ = iconButton(QStringLiteral("video_player_screenshot_button"), inputs_.onCaptureScreenshot, actions);
  miniButton_ = iconButton(QStringLiteral("video_open_mini_player"), inputs_.onOpenMiniPlayer, actions);
  pipButton_ = iconButton(QStringLiteral("video_open_picture_in_picture"), inputs_.onOpenPiP, actions);
  settingsButton_ = iconButton(QStringLiteral("video_player_settings_button"), [this] {
    refreshMenus();
    settingsMenu()->popup(settingsButton_->mapToGlobal(QPoint(0, settingsButton_->height())));
  }, actions);
  moreButton_ = iconButton(QStringLiteral("video_player_more_button"), [this] {
    refreshMenus();
    moreMenu()->popup(moreButton_->mapToGlobal(QPoint(0, moreButton_->height())));
  }, actions);
  for (QWidget* button : {static_cast<QWidget*>(chaptersButton_), static_cast<QWidget*>(screenshotButton_),
                          static_cast<QWidget*>(miniButton_), static_cast<QWidget*>(pipButton_),
                          static_cast<QWidget*>(settingsButton_), static_cast<QWidget*>(moreButton_)})
    actionRow->addWidget(button);
  // The row scrolls sideways when space is short, keeping the rightmost actions in view.
  topActionsScroll_ = new QScrollArea(topBar_);
  topActionsScroll_->setObjectName(QStringLiteral("video_controls_top_scroll"));
  topActionsScroll_->setFrameShape(QFrame::NoFrame);
  topActionsScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  topActionsScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  topActionsScroll_->setWidget(actions);
  topActionsScroll_->setWidgetResizable(false);
  topActionsScroll_->setFixedHeight(40);
  topActionsScroll_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  topActionsScroll_->setMaximumWidth(actions->sizeHint().width());
  topActionsScroll_->setMinimumWidth(std::min(actions->sizeHint().width(), 92));
  connect(topActionsScroll_->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
    topActionsScroll_->horizontalScrollBar()->setValue(layoutDirection() == Qt::RightToLeft ? 0 : max);
  });
  row->addWidget(topActionsScroll_);
}

void VideoControls::buildBottomBar() {
  bottomBar_ = new ControlsBar(false, fade_);
  bottomBar_->setObjectName(QStringLiteral("video_controls_bottom_bar"));
  auto* column = new QVBoxLayout(bottomBar_);
  column->setContentsMargins(16, 8, 16, 16);
  column->setSpacing(6);
  chapterTitle_ = new QLabel(bottomBar_);
  chapterTitle_->setObjectName(QStringLiteral("video_controls_chapter_title"));
  chapterTitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  chapterTitle_->hide();
  column->addWidget(chapterTitle_);

  // The timeline runs left to right in every language.
  auto* timeBox = new QWidget(bottomBar_);
  timeBox->setObjectName(QStringLiteral("video_controls_time_row"));
  timeBox->setLayoutDirection(Qt::LeftToRight);
  auto* timeRow = new QHBoxLayout(timeBox);
  timeRow->setContentsMargins(0, 0, 0, 0);
  timeRow->setSpacing(8);
  positionText_ = new QLabel(bottomBar_);
  positionText_->setObjectName(QStringLiteral("video_controls_position"));
  durationText_ = new QLabel(bottomBar_);
  durationText_->setObjectName(QStringLiteral("video_controls_duration"));
  seekBar_ = new VideoSeekBar(this, timeBox);
  connect(seekBar_, &VideoSeekBar::dragged, this, [this](qint64 position) {
    // The thumb and the label follow the pointer; the player seeks when the drag ends.
    state().playerPosition.set(std::chrono::milliseconds(position));
  });
  connect(seekBar_, &VideoSeekBar::seekRequested, this, [this](qint64 position) { seek(position); });
  connect(seekBar_, &VideoSeekBar::hovered, this, [this](double x, double width) {
    if (!previewsEnabled_) return;
    hoverRestX_ = x;
    hoverRestWidth_ = width;
    hoverDebounceTimer_->start();
  });
  connect(seekBar_, &VideoSeekBar::hoverLeft, this, [this] {
    ++frameRequestSerial_;
    pendingFrameRequest_.reset();
    hoverDebounceTimer_->stop();
  });
  timeRow->addWidget(positionText_);
  timeRow->addWidget(seekBar_, 1);
  timeRow->addWidget(durationText_);
  column->addWidget(timeBox);

  buildTrimToolbar();
  // Like the button row, the trim row scrolls rather than squeezing its texts when space is short.
  trimScroll_ = new QScrollArea(bottomBar_);
  trimScroll_->setObjectName(QStringLiteral("video_trim_scroll"));
  trimScroll_->setFrameShape(QFrame::NoFrame);
  trimScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  trimScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  trimScroll_->setWidgetResizable(true);
  trimScroll_->setWidget(trimToolbar_);
  trimScroll_->setFixedHeight(trimToolbar_->sizeHint().height());
  trimScroll_->hide();
  column->addWidget(trimScroll_);

  buttonRow_ = new QWidget(bottomBar_);
  buttonRow_->setObjectName(QStringLiteral("video_controls_button_row"));
  auto* row = new QHBoxLayout(buttonRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  previousButton_ = iconButton(QStringLiteral("video_player_previous_button"), [this] {
    if (inputs_.onSkipPrevious) inputs_.onSkipPrevious();
  }, buttonRow_);
  playButton_ = iconButton(QStringLiteral("video_player_play_button"), [this] { togglePlayPause(); }, buttonRow_);
  nextButton_ = iconButton(QStringLiteral("video_player_next_button"), [this] {
    if (inputs_.onSkipNext) inputs_.onSkipNext();
  }, buttonRow_);
  rewindButton_ = iconButton(QStringLiteral("video_player_rewind_button"),
                             [this] { seek(std::max<qint64>(0, positionMs() - 10000)); }, buttonRow_);
  forwardButton_ = iconButton(QStringLiteral("video_player_forward_button"), [this] { seek(positionMs() + 10000); }, buttonRow_);
  volumeButton_ = iconButton(QStringLiteral("video_player_volume_button"),
                             [this] { changeVolume(volumeButtonTarget(state().playerVolume.value())); }, buttonRow_);
  volumeSlider_ = new QSlider(Qt::Horizontal, buttonRow_);
  volumeSlider_->setObjectName(QStringLiteral("video_player_volume_slider"));
  volumeSlider_->setRange(0, 1000);
  volumeSlider_->setFixedWidth(100);
  volumeSlider_->setFocusPolicy(Qt::NoFocus);
  connect(volumeSlider_, &QSlider::valueChanged, this, [this](int value) { changeVolume(value / 1000.0); });
  speedButton_ = new QPushButton(buttonRow_);
  speedButton_->setObjectName(QStringLiteral("video_player_speed_button"));
  speedButton_->setMinimumSize(40, 40);
  speedButton_->setFocusPolicy(Qt::NoFocus);
  speedButton_->setCursor(Qt::PointingHandCursor);
  connect(speedButton_, &QPushButton::clicked, this, &VideoControls::showSpeedSheet);
  fullscreenButton_ = iconButton(QStringLiteral("video_player_fullscreen_button"), [this] { toggleFullscreen(); }, buttonRow_);
  row->addWidget(previousButton_);
  row->addWidget(playButton_);
  row->addWidget(nextButton_);
  row->addWidget(rewindButton_);
  row->addWidget(forwardButton_);
  row->addWidget(volumeButton_);
  row->addWidget(volumeSlider_);
  rowSpacer_ = new QWidget(buttonRow_);
  rowSpacer_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->addWidget(rowSpacer_, 1);
  if (inputs_.subtitles) {
    subtitleButton_ = new SubtitleMenuButton(inputs_.player, *inputs_.subtitles, buttonRow_);
    subtitleButton_->setFocusPolicy(Qt::NoFocus);
    subtitleButton_->setMinimumSize(40, 40);
    row->addWidget(subtitleButton_);
    row->addSpacing(4);
  }
  row->addWidget(speedButton_);
  row->addSpacing(8);
  row->addWidget(fullscreenButton_);
  previousButton_->setVisible(bool(inputs_.onSkipPrevious));
  nextButton_->setVisible(bool(inputs_.onSkipNext));

  buttonRowScroll_ = new QScrollArea(bottomBar_);
  buttonRowScroll_->setObjectName(QStringLiteral("video_controls_button_scroll"));
  buttonRowScroll_->setFrameShape(QFrame::NoFrame);
  buttonRowScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  buttonRowScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  buttonRowScroll_->setWidgetResizable(true);
  buttonRowScroll_->setWidget(buttonRow_);
  buttonRowScroll_->setFixedHeight(40);
  column->addWidget(buttonRowScroll_);
}

void VideoControls::buildTrimToolbar() {
  VideoTrimToolbar::Commands commands;
  commands.onInPoint = [this] { state().trimStart.set(std::chrono::milliseconds(positionMs())); };
  commands.onOutPoint = [this] { state().trimEnd.set(std::chrono::milliseconds(positionMs())); };
  commands.onPreview = [this] {
    const std::optional<std::chrono::microseconds> start = state().trimStart.value();
    if (!start || !inputs_.player) return;
    std::shared_ptr<MediaPlayer> player = inputs_.player;
    const qint64 target = start->count() / 1000;
    core::runDetached([](std::shared_ptr<MediaPlayer> p, qint64 at) -> QCoro::Task<void> {
      (void)co_await PlayerSafety::safeCall(p->seek(at));
      (void)co_await PlayerSafety::safeCall(p->play());
    }(player, target), QString::fromLatin1(kControlsTag));
  };
  commands.onReset = [this] {
    state().trimStart.set(std::nullopt);
    state().trimEnd.set(std::nullopt);
  };
  commands.onExport = [this] {
    const auto start = state().trimStart.value(), end = state().trimEnd.value();
    if (start && end && inputs_.onExportTrim) inputs_.onExportTrim(*start, *end);
  };
  trimToolbar_ = new VideoTrimToolbar(std::move(commands), bottomBar_);
}

void VideoControls::buildMenus() {
  VideoControlMenuCommands commands;
  commands.changeSpeed = [this](double speed) { changeSpeed(speed); };
  commands.toggleAbRepeatPoint = [this] { toggleAbRepeatPoint(); };
  commands.toggleTrimMode = [this] { toggleTrimMode(); };
  commands.toggleCinemaMode = inputs_.onToggleCinemaMode;
  commands.showMediaInfo = inputs_.onShowMediaInfo;
  menus_ = std::make_unique<VideoControlMenus>(std::move(commands), state(), this);
}

void VideoControls::refreshMenus() {
  if (gone_) return;
  menus_->refresh();
}

QMenu* VideoControls::settingsMenu() const { return menus_->settingsMenu(); }
QMenu* VideoControls::moreMenu() const { return menus_->moreMenu(); }
QWidget* VideoControls::speedSheet() const { return menus_->speedSheet(); }
void VideoControls::buildChaptersPanel() {
  chaptersPanel_ = new VideoChaptersPanel(chapters_, [this](qint64 start) { seek(start); },
                                          [this] { state().chaptersPanelOpen.set(false); }, this);
  chaptersPanel_->hide();
}

// ---- showing and hiding ----

void VideoControls::showControls() {
  if (gone_) return;
  state().showControls.set(true);
  startHideTimer();
  handleMouseMove();
}

void VideoControls::startHideTimer() {
  if (gone_) return;
  hideTimer_->stop();
  const std::optional<int> delay = controlsHideDelayMs(state().isTrimMode.value(), state().cinemaMode.value());
  if (!delay) return;
  hideTimer_->start(*delay);
}

void VideoControls::handleMouseMove() {
  if (gone_) return;
  if (!cursorVisible_) setCursorVisible(true);
  if (state().isFullscreen.value() || (window() && window()->isFullScreen())) cursorHideTimer_->start();
}

void VideoControls::setCursorVisible(bool visible) {
  cursorVisible_ = visible;
  const Qt::CursorShape shape = visible ? Qt::ArrowCursor : Qt::BlankCursor;
  setCursor(shape);
  if (parentWidget()) parentWidget()->setCursor(visible ? Qt::PointingHandCursor : Qt::BlankCursor);
  for (QWidget* child : parentWidget() ? parentWidget()->findChildren<QWidget*>() : QList<QWidget*>{}) {
    if (child == this || isAncestorOf(child)) continue;
    if (visible) child->unsetCursor();
    else child->setCursor(Qt::BlankCursor);
  }
}

void VideoControls::applyVisibility(bool visible) {
  if (gone_) return;
  if (visible == shownState_ && fadeAnimation_->state() != QAbstractAnimation::Running) {
    fade_->setVisible(visible);
    if (centerPlay_) refreshTop();
    return;
  }
  shownState_ = visible;
  fadeAnimation_->stop();
  fadeAnimation_->setStartValue(fadeValue_);
  fadeAnimation_->setEndValue(visible ? 1.0 : 0.0);
  fadeAnimation_->setEasingCurve(visible ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
  fade_->setVisible(true);
  fadeAnimation_->start();
  refreshTop();
  Q_EMIT controlsVisibilityChanged(visible);
}

// ---- gestures ----

void VideoControls::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  longPressFired_ = false;
  longPressTimer_->start();
  event->accept();
}

void VideoControls::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  longPressTimer_->stop();
  if (longPressFired_) {
    longPressFired_ = false;
    onLongPressEnd();
  } else if (!singleTapTimer_->isActive()) {
    // A single tap only once no second one follows.
    singleTapTimer_->start(QApplication::styleHints()->mouseDoubleClickInterval());
  }
  event->accept();
}

void VideoControls::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  singleTapTimer_->stop();
  longPressTimer_->stop();
  onDoubleTap(event->position().x());
  event->accept();
}

void VideoControls::mouseMoveEvent(QMouseEvent* event) {
  showControls();
  QWidget::mouseMoveEvent(event);
}

bool VideoControls::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseMove && !gone_ && watched != this) showControls();
  return QWidget::eventFilter(watched, event);
}

void VideoControls::onTap() {
  if (gone_) return;
  const bool wasHidden = !state().showControls.value();
  state().showControls.set(wasHidden);
  if (wasHidden) startHideTimer();
}

void VideoControls::onDoubleTap(double x) {
  if (gone_) return;
  const DoubleTapSeek target = doubleTapSeek(x, width(), state().playerPosition.value().count());
  if (inputs_.player) send(inputs_.player->seek(target.targetMs), "seek");
  showSeekFeedback(doubleTapFeedback(target.forward));
  showControls();
}

void VideoControls::onLongPressStart() {
  if (gone_) return;
  longPressFired_ = true;
  speedBeforeBoost_ = state().playbackSpeed.value();
  if (inputs_.player) send(inputs_.player->setRate(2.0), "rate");
  state().playbackSpeed.set(2.0);
  speedBoostActive_ = true;
  boostBadge_->show();
  boostBadge_->raise();
  layoutOverlays();
  showControls();
}

void VideoControls::onLongPressEnd() {
  if (gone_) return;
  if (inputs_.player) send(inputs_.player->setRate(speedBeforeBoost_), "rate");
  state().playbackSpeed.set(speedBeforeBoost_);
  speedBoostActive_ = false;
  boostBadge_->hide();
}

// ---- transport ----

void VideoControls::send(QCoro::Task<core::Result<void>> command, const char* what) {
  if (gone_) return;
  core::runDetached(
      [](QCoro::Task<core::Result<void>> task, QString name) -> QCoro::Task<void> {
        const core::Result<void> result = co_await PlayerSafety::safeCall(std::move(task));
        if (result.isFailure()) core::appLogger.warning(QStringLiteral("[VideoControls] player command failed: ") + name);
      }(std::move(command), QString::fromLatin1(what)),
      QString::fromLatin1(kControlsTag));
}

void VideoControls::seek(qint64 position) {
  if (gone_) return;
  if (inputs_.player) send(inputs_.player->seek(std::max<qint64>(0, position)), "seek");
  showControls();
}

void VideoControls::togglePlayPause() {
  if (gone_ || !inputs_.player) return;
  send(playerPlaying() ? inputs_.player->pause() : inputs_.player->play(), "play or pause");
  showControls();
}

void VideoControls::changeVolume(double volume) {
  if (gone_) return;
  volume = std::clamp(volume, 0.0, 1.0);
  if (inputs_.player) send(inputs_.player->setVolume(volume * 100), "volume");
  state().playerVolume.set(volume);
  showControls();
}

void VideoControls::changeSpeed(double speed) {
  if (gone_) return;
  if (inputs_.player) send(inputs_.player->setRate(speed), "rate");
  state().playbackSpeed.set(speed);
  showControls();
}

void VideoControls::toggleFullscreen() {
  if (gone_ || !inputs_.onToggleFullscreen) return;
  inputs_.onToggleFullscreen();
  if (!gone_) showControls();
}

void VideoControls::showSeekFeedback(const QString& text) {
  if (gone_) return;
  feedbackText_ = text;
  feedbackLabel_->setText(text);
  feedbackLabel_->adjustSize();
  feedbackLabel_->show();
  feedbackLabel_->raise();
  layoutOverlays();
  feedbackTimer_->start();
  refreshTop();
}

void VideoControls::showSpeedSheet() {
  if (gone_) return;
  menus_->showSpeedSheet(this);
}

// ---- A-B repeat and trim ----

void VideoControls::toggleAbRepeatPoint() {
  if (gone_) return;
  PlayerStateHolders& s = state();
  const AbRepeatPoints points{controlsCount(s.abRepeatPointA.value()), controlsCount(s.abRepeatPointB.value())};
  const qint64 position = s.playerPosition.value().count();
  if (!points.a) {
    s.abRepeatPointA.set(std::chrono::milliseconds(position));
    showSeekFeedback(l10n::translate(QStringLiteral("abRepeat.pointASet"), {{QStringLiteral("time"), controlsFormatMs(position)}}));
  } else if (!points.b) {
    if (*points.a >= position) {
      showSeekFeedback(l10n::translate(QStringLiteral("abRepeat.invalidB")));
      return;
    }
    s.abRepeatPointB.set(std::chrono::milliseconds(position));
    showSeekFeedback(l10n::translate(QStringLiteral("abRepeat.pointBSet"), {{QStringLiteral("time"), controlsFormatMs(position)}}));
    if (inputs_.player) send(inputs_.player->seek(*points.a), "seek");
  } else {
    clearAbRepeat();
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
    s.isTrimMode.set(false);
    s.trimStart.set(std::nullopt);
    s.trimEnd.set(std::nullopt);
    startHideTimer();
  } else {
    s.isTrimMode.set(true);
    if (inputs_.player) send(inputs_.player->pause(), "pause");
    hideTimer_->stop();
    s.showControls.set(true);
  }
}

// ---- the player's streams ----

void VideoControls::setupStreamListeners() {
  if (!inputs_.player) return;
  MediaPlayer* player = inputs_.player.get();
  playerConnections_.push_back(connect(player, &MediaPlayer::positionChanged, this, &VideoControls::onPosition));
  playerConnections_.push_back(connect(player, &MediaPlayer::durationChanged, this, [this](qint64 duration) {
    if (!gone_ && duration >= 0) state().playerDuration.set(std::chrono::milliseconds(duration));
  }));
  playerConnections_.push_back(connect(player, &MediaPlayer::playingChanged, this, [this](bool) { refreshTop(); refreshBottom(); }));
}

void VideoControls::onPosition(qint64 position) {
  if (gone_ || (seekBar_ && seekBar_->isDragging())) return;
  if (shouldPublishPosition(lastPublishedPosition_, position)) {
    lastPublishedPosition_ = position;
    state().playerPosition.set(std::chrono::milliseconds(position));
  }
  // The loop, on every event, published or not.
  const std::optional<qint64> a = controlsCount(state().abRepeatPointA.value()), b = controlsCount(state().abRepeatPointB.value());
  if (a && b && position >= *b && inputs_.player) send(inputs_.player->seek(*a), "seek");
}

// ---- previews ----

void VideoControls::initThumbnailService() {
  const std::optional<QString> path = downloadFilePath();
  if (!path || !inputs_.ffmpeg || !inputs_.player) return;
  if (ThumbnailPreviewService::isAudioOnlyByExtension(*path)) return;
  const core::Result<MediaTracks> tracks = inputs_.player->tracks();
  if (tracks.isFailure()) return;
  const QList<MediaTrack>& video = tracks.dataOrThrow().video;
  if (video.size() == 1 && video.front().id == QLatin1String("no")) return;
  previewsEnabled_ = true;
  thumbnails_ = std::make_unique<ThumbnailPreviewService>(inputs_.ffmpeg);
  seekBar_->setPreviewsEnabled(true);
}

void VideoControls::fetchThumbnailAt(qint64 duration, double x, double width) {
  if (!previewsEnabled_ || !thumbnails_ || duration <= 0) return;
  const std::optional<QString> path = downloadFilePath();
  if (!path) return;
  const qint64 time = std::llround(seekBarTimeAt(x, width, duration));
  const int serial = ++frameRequestSerial_;
  if (frameRequestInFlight_) {
    pendingFrameRequest_ = FrameRequest{serial, *path, time};
    return;
  }
  runThumbnailRequest(serial, *path, time);
}

void VideoControls::runThumbnailRequest(int serial, QString path, qint64 timeMs) {
  frameRequestInFlight_ = true;
  QPointer<VideoControls> self(this);
  core::runDetached(
      [](QPointer<VideoControls> self, ThumbnailPreviewService* service, int serial, QString path,
         qint64 timeMs) -> QCoro::Task<void> {
        const std::optional<QByteArray> frame =
            co_await service->getFrameAt(path, std::chrono::milliseconds(timeMs));
        if (!self || self->gone_) co_return;
        if (self->seekBar_->hoverX() && serial == self->frameRequestSerial_) self->seekBar_->setHoverFrame(frame);
        self->frameRequestInFlight_ = false;
        if (std::optional<FrameRequest> next = std::exchange(self->pendingFrameRequest_, std::nullopt);
            next && next->serial == self->frameRequestSerial_)
          self->runThumbnailRequest(next->serial, next->path, next->timeMs);
      }(self, thumbnails_.get(), serial, std::move(path), timeMs),
      QString::fromLatin1(kControlsTag));
}

// ---- refreshing ----

bool VideoControls::playerPlaying() const {
  if (!inputs_.player) return false;
  const core::Result<bool> playing = inputs_.player->playing();
  if (playing.isFailure()) {
    if (PlayerSafety::isDisposedPlayerError(playing.exceptionOrNull())) return false;
    return false;
  }
  return playing.dataOrThrow();
}

std::optional<QString> VideoControls::downloadFilePath() const {
  if (inputs_.download.savePath.isEmpty() || inputs_.download.filename.isEmpty()) return std::nullopt;
  return inputs_.download.savePath + QLatin1Char('/') + inputs_.download.filename;
}

qint64 VideoControls::positionMs() const { return state().playerPosition.value().count(); }
qint64 VideoControls::durationMs() const { return state().playerDuration.value().count(); }

void VideoControls::setFullscreen(bool on) {
  if (gone_) return;
  refreshBottom();
  layoutOverlays();
  if (on) handleMouseMove();
  else cursorHideTimer_->stop();
}

void VideoControls::setReady(bool ready) {
  ready_ = ready;
  if (ready && !previewsEnabled_ && !thumbnails_) initThumbnailService();
  refreshTop();
}

void VideoControls::setSkipCommands(std::function<void()> onSkipPrevious, std::function<void()> onSkipNext) {
  inputs_.onSkipPrevious = std::move(onSkipPrevious);
  inputs_.onSkipNext = std::move(onSkipNext);
  previousButton_->setVisible(bool(inputs_.onSkipPrevious));
  previousButton_->setEnabled(bool(inputs_.onSkipPrevious));
  nextButton_->setVisible(bool(inputs_.onSkipNext));
  nextButton_->setEnabled(bool(inputs_.onSkipNext));
}

void VideoControls::refreshTop() {
  if (gone_) return;
  const bool open = state().chaptersPanelOpen.value();
  chaptersButton_->setIcon(videoIcon(open ? VideoIcon::bookmark : VideoIcon::bookmarkOutline, open ? kControlsLight : kControlsMeta, 20));
  chaptersButton_->setProperty("active", open);
  const QColor accent = controlsColour(&theme::AppSemanticColors::brandAccent);
  chaptersButton_->setStyleSheet(open ? QStringLiteral("QToolButton { background: %1; border-radius: 20px; }").arg(controlsHex(controlsAlpha(accent, 0.12)))
                                      : QString());
  const bool playing = playerPlaying();
  centerPlay_->setIcon(playerIcon(playing ? PlayerIcon::pause : PlayerIcon::play, kControlsLight, 34));
  centerPlay_->setToolTip(l10n::translate(playing ? QStringLiteral("player.pause") : QStringLiteral("player.play")));
  centerPlay_->setAccessibleName(centerPlay_->toolTip());
  centerPlay_->setVisible(ready_ && state().showControls.value() && !feedbackText_);
  layoutOverlays();
}

void VideoControls::refreshBottom() {
  if (gone_) return;
  const PlayerStateHolders& s = state();
  const qint64 position = s.playerPosition.value().count();
  const qint64 duration = s.playerDuration.value().count();
  const QString positionText = controlsFormatMs(position);
  if (positionText != positionText_->text()) positionText_->setText(positionText);
  const QString durationText = controlsFormatMs(duration);
  if (durationText != durationText_->text()) durationText_->setText(durationText);
  SeekBarModel model;
  model.positionMs = position;
  model.durationMs = duration;
  model.chapters = chapters_;
  model.trimMode = s.isTrimMode.value();
  model.trimStartMs = controlsMicrosToMs(s.trimStart.value());
  model.trimEndMs = controlsMicrosToMs(s.trimEnd.value());
  model.pointAMs = controlsCount(s.abRepeatPointA.value());
  model.pointBMs = controlsCount(s.abRepeatPointB.value());
  seekBar_->setModel(model);
  // The chapter under the position.
  const std::optional<downloads::ChapterInfo> chapter = PlayerChapterService::getCurrentChapter(chapters_, position / 1000.0);
  const QString chapterText = chapter ? chapter->title : QString();
  if (chapterText != chapterTitle_->text()) {
    chapterTitle_->setText(QFontMetrics(chapterTitle_->font()).elidedText(chapterText, Qt::ElideRight, std::max(40, bottomBar_->width() - 32)));
    chapterTitle_->setVisible(chapter.has_value());
  }
  const bool playing = playerPlaying();
  const PlayerIcon playIcon = playing ? PlayerIcon::pause : PlayerIcon::play;
  if (playButton_->property("icon").toInt() != int(playIcon) + 1) {
    playButton_->setProperty("icon", int(playIcon) + 1);
    playButton_->setIcon(playerIcon(playIcon, kControlsLight, 20));
    playButton_->setToolTip(l10n::translate(playing ? QStringLiteral("player.pause") : QStringLiteral("player.play")));
    playButton_->setAccessibleName(playButton_->toolTip());
  }
  const double volume = s.playerVolume.value();
  const PlayerIcon volumeIconNow = volume == 0 ? PlayerIcon::volumeOff : volume < 0.5 ? PlayerIcon::volumeDown : PlayerIcon::volumeUp;
  if (volumeButton_->property("icon").toInt() != int(volumeIconNow) + 1) {
    volumeButton_->setProperty("icon", int(volumeIconNow) + 1);
    volumeButton_->setIcon(playerIcon(volumeIconNow, kControlsMeta, 20));
  }
  {
    const QSignalBlocker block(volumeSlider_);
    volumeSlider_->setValue(int(std::lround(std::clamp(volume, 0.0, 1.0) * 1000)));
  }
  const QString speedText = PlayerSpeedService::formatLabel(s.playbackSpeed.value());
  if (speedButton_->text() != speedText) speedButton_->setText(speedText);
  const bool fullscreen = s.isFullscreen.value();
  if (fullscreenButton_->property("on").toBool() != fullscreen || fullscreenButton_->icon().isNull()) {
    fullscreenButton_->setProperty("on", fullscreen);
    fullscreenButton_->setIcon(fullscreen ? videoIcon(VideoIcon::fullscreenExit, kControlsMeta, 20) : playerIcon(PlayerIcon::fullscreen, kControlsMeta, 20));
    fullscreenButton_->setToolTip(l10n::translate(fullscreen ? QStringLiteral("player.exitFullscreen") : QStringLiteral("player.fullscreen")));
    fullscreenButton_->setAccessibleName(fullscreenButton_->toolTip());
  }
  if (s.isTrimMode.value()) refreshTrimToolbar();
}

void VideoControls::refreshTrimToolbar() {
  if (gone_) return;
  const PlayerStateHolders& s = state();
  const bool trim = s.isTrimMode.value();
  bool relayout = trimScroll_->isVisible() != trim;
  if (trim) {
    trimToolbar_->setMarks(s.trimStart.value(), s.trimEnd.value());
    const int height = trimToolbar_->sizeHint().height();
    relayout = relayout || trimScroll_->height() != height;
    trimScroll_->setFixedHeight(height);
  }
  trimScroll_->setVisible(trim);
  if (relayout) layoutOverlays();
}

void VideoControls::refreshChaptersPanel() {
  if (gone_) return;
  const bool shown = state().chaptersPanelOpen.value() && !chapters_.isEmpty();
  if (chaptersPanel_->isVisible() != shown) {
    chaptersPanel_->setVisible(shown);
    if (shown) chaptersPanel_->raise();
    layoutOverlays();
  }
  if (!shown) return;
  chaptersPanel_->setPositionMs(positionMs());
}

void VideoControls::retranslate() {
  const auto tip = [](QAbstractButton* button, const QString& key) {
    button->setToolTip(l10n::translate(key));
    button->setAccessibleName(button->toolTip());
  };
  tip(closeButton_, QStringLiteral("player.close"));
  tip(chaptersButton_, QStringLiteral("player.chapters"));
  tip(screenshotButton_, QStringLiteral("player.controls.screenshotTooltip"));
  tip(miniButton_, QStringLiteral("player.openMiniPlayer"));
  tip(pipButton_, QStringLiteral("player.pictureInPicture"));
  tip(settingsButton_, QStringLiteral("player.settings"));
  tip(moreButton_, QStringLiteral("common.more"));
  tip(previousButton_, QStringLiteral("playbackQueue.skipPrevious"));
  tip(nextButton_, QStringLiteral("playbackQueue.skipNext"));
  tip(rewindButton_, QStringLiteral("player.rewind10s"));
  tip(forwardButton_, QStringLiteral("player.forward10s"));
  tip(volumeButton_, QStringLiteral("player.volume"));
  volumeSlider_->setAccessibleName(volumeButton_->toolTip());
  tip(speedButton_, QStringLiteral("player.playbackSpeed"));
  seekBar_->setAccessibleName(l10n::translate(QStringLiteral("rightPanel.seekLabel")));
  playButton_->setProperty("icon", 0);
  fullscreenButton_->setIcon(QIcon());
  refreshTop();
  refreshBottom();
  refreshTrimToolbar();
  refreshMenus();
}

void VideoControls::restyle() {
  const QColor accent = controlsColour(&theme::AppSemanticColors::brandAccent);
  const QColor action = controlsColour(&theme::AppSemanticColors::action);
  const QColor onAction = controlsColour(&theme::AppSemanticColors::onAction);
  const QColor focus = controlsColour(&theme::AppSemanticColors::focus);
  closeButton_->setIcon(videoIcon(VideoIcon::close, kControlsLight, 20));
  screenshotButton_->setIcon(videoIcon(VideoIcon::camera, kControlsMeta, 20));
  miniButton_->setIcon(playerIcon(PlayerIcon::minimize, inputs_.onOpenMiniPlayer ? kControlsMeta : kControlsMuted, 20));
  pipButton_->setIcon(playerIcon(PlayerIcon::pictureInPicture, inputs_.onOpenPiP ? kControlsMeta : kControlsMuted, 20));
  settingsButton_->setIcon(videoIcon(VideoIcon::settings, kControlsMeta, 20));
  moreButton_->setIcon(videoIcon(VideoIcon::more, kControlsMeta, 20));
  previousButton_->setIcon(videoIcon(VideoIcon::skipPrevious, kControlsMeta, 20));
  nextButton_->setIcon(videoIcon(VideoIcon::skipNext, kControlsMeta, 20));
  rewindButton_->setIcon(videoIcon(VideoIcon::replay10, kControlsMeta, 20));
  forwardButton_->setIcon(videoIcon(VideoIcon::forward10, kControlsMeta, 20));
  setStyleSheet(QStringLiteral(
      "QToolButton { border: none; border-radius: 20px; background: transparent; }"
      "QToolButton:hover { background: rgba(255,255,255,24); }"
      "QToolButton:focus { border: 2px solid %4; }"
      "QToolButton#video_player_play_button { background: %5; }"
      "QToolButton#video_player_center_play_pause { background: rgba(0,0,0,128); border: 1px solid rgba(255,255,255,90);"
      " border-radius: 28px; }"
      "QLabel#video_player_media_title { color: #f5f5f7; font-size: 14px; font-weight: 600; }"
      "QLabel#video_player_media_size { color: #b0b0ba; font-size: 11px; }"
      "QLabel#video_controls_chapter_title { color: #b0b0ba; font-style: italic; font-size: 12px; }"
      "QLabel#video_controls_position, QLabel#video_controls_duration { color: #f5f5f7; font-size: 12px;"
      " font-feature-settings: 'tnum'; }"
      "QPushButton#video_player_speed_button { color: #f5f5f7; font-weight: 700; border: none; background: transparent;"
      " border-radius: 8px; padding: 0 8px; }"
      "QPushButton#video_player_speed_button:hover { background: rgba(255,255,255,24); }"
      "QLabel#video_controls_feedback { color: #ffffff; font-size: 24px; font-weight: 700; background: rgba(0,0,0,178);"
      " border-radius: 12px; padding: 10px 20px; }"
      "QLabel#video_controls_boost { color: %6; font-weight: 700; background: %7; border-radius: 14px; padding: 4px 12px; }"
      "QScrollArea, QScrollArea > QWidget > QWidget#video_chapters_list { background: transparent; }"
      "QWidget#video_controls_button_row, QWidget#video_controls_top_actions, QWidget#video_trim_toolbar { background: transparent; }"
      "QPushButton#video_trim_in_point, QPushButton#video_trim_out_point { color: #f5f5f7; font-family: monospace;"
      " background: rgba(255,255,255,20); border: 1px solid rgba(255,255,255,40); border-radius: 12px; padding: 3px 10px; }"
      "QLabel#video_trim_length { color: %1; font-family: monospace; font-weight: 700; background: %3;"
      " border-radius: 10px; padding: 2px 8px; }"
      "QPushButton#video_trim_export { color: %8; background: %2; border: none; border-radius: 14px; padding: 5px 14px;"
      " font-weight: 600; }"
      "QSlider::groove:horizontal { height: 2px; background: rgba(255,255,255,60); }"
      "QSlider::sub-page:horizontal { background: %1; }"
      "QSlider::handle:horizontal { background: %1; width: 8px; height: 8px; margin: -3px 0; border-radius: 4px; }")
                    .arg(controlsHex(accent), controlsHex(action), controlsHex(controlsAlpha(accent, 0.14)), controlsHex(focus), controlsHex(controlsAlpha(accent, 0.12)),
                         controlsHex(controlsColour(&theme::AppSemanticColors::onBrandAccent)), controlsHex(controlsAlpha(accent, 0.85)), controlsHex(onAction)));
  refreshTop();
}

void VideoControls::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (!built_ || gone_) return;
  if (event->type() == QEvent::LanguageChange) retranslate();
  if (event->type() == QEvent::PaletteChange) restyle();
  if (event->type() == QEvent::LayoutDirectionChange) layoutOverlays();
}

void VideoControls::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!built_) return;
  layoutOverlays();
}

void VideoControls::layoutOverlays() {
  if (gone_ || !built_) return;
  const int w = width(), h = height();
  // Hiding slides the bars down by 2 % of the height.
  const int slide = int(std::lround((1.0 - fadeValue_) * 0.02 * h));
  fade_->setGeometry(0, slide, w, h);
  // An open chapters panel takes its side of the window from the bars, so that no control of
  // theirs lies under it, on either side.
  const bool panel = chaptersPanel_->isVisible();
  const int panelWidth = panel ? std::min(kChaptersPanelWidth, w) : 0;
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const int barsX = rtl ? panelWidth : 0, barsWidth = w - panelWidth;
  const int topHeight = topBar_->sizeHint().height();
  topBar_->setGeometry(barsX, 0, barsWidth, topHeight);
  const bool narrow = barsWidth - 32 < kNarrowRowWidth;
  rowSpacer_->setFixedWidth(narrow ? 24 : QWIDGETSIZE_MAX);
  rowSpacer_->setMinimumWidth(narrow ? 24 : 0);
  buttonRowScroll_->setWidgetResizable(!narrow);
  if (narrow) buttonRow_->resize(buttonRow_->sizeHint());
  const int bottomHeight = bottomBar_->sizeHint().height();
  bottomBar_->setGeometry(barsX, h - bottomHeight, barsWidth, bottomHeight);
  centerPlay_->move((w - centerPlay_->width()) / 2, (h - centerPlay_->height()) / 2);
  if (feedbackLabel_->isVisible()) {
    feedbackLabel_->adjustSize();
    feedbackLabel_->move((w - feedbackLabel_->width()) / 2, (h - feedbackLabel_->height()) / 2);
  }
  if (boostBadge_->isVisible()) {
    boostBadge_->adjustSize();
    const int x = layoutDirection() == Qt::RightToLeft ? 20 : w - 20 - boostBadge_->width();
    boostBadge_->move(x, 80);
  }
  if (panel) {
    chaptersPanel_->setGeometry(rtl ? 0 : w - panelWidth, 0, panelWidth, h);
    chaptersPanel_->raise();
  }
  if (QWidget* sheet = speedSheet()) sheet->setGeometry(rect());
}

}  // namespace app::player
