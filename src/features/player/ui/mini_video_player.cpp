/*
 * Shows a video in a floating 16:9 card with controls laid over the picture. Player signals feed
 * refreshProgress(), which keeps the last position and repaints the progress line, while clicks go
 * to togglePlayPause(), the callbacks or handleExpand(). hoverChanged() is the one place that
 * decides which overlays are visible, and so resizing calls it too. The corner handle turns
 * pointer movement into beginResize(), resizeBy() and endResize(), with the width leading and the
 * height derived from it. The video view may pass to another surface, so the destructor detaches
 * it from the card.
 */
#include "features/player/ui/mini_video_player.h"

#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/player/public/media_player.h"
#include "features/player/playback_services.h"
#include "features/player/public/player_manager.h"
#include "features/player/public/player_state_holders.h"
#include "features/player/ui/adaptive_video_output.h"
#include "features/player/ui/player_icons.h"
#include "features/player/ui/video_icons.h"
#include "features/player/public/ui/video_output.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <cmath>

namespace app::player {

namespace {

constexpr const char* kMiniVideoTag = "[MiniVideoPlayer]";
// Heights are derived from widths with this ratio throughout, so 400 wide means 225 high.
constexpr double kMiniVideoAspect = 16.0 / 9.0;



double clampMiniVideoWidth(double width) {
  // std::clamp would hand NaN straight back, and it would then spread to the height; 400 is the
  // fallback width. The window plays no part here, only in shownSizeFor().
  if (std::isnan(width)) return 400;
  return std::clamp(width, MiniVideoPlayer::kMinWidth, MiniVideoPlayer::kMaxWidth);
}

// The progress line across the bottom; not interactive.
class MiniProgressLine final : public QWidget {
 public:
  explicit MiniProgressLine(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mini_video_progress"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(4);
  }
  // A fraction from 0 to 1. Setting the field does not repaint; refreshProgress() calls update()
  // after writing it.
  double value = 0;
  QColor accent;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(255, 255, 255, 60));
    // A value of 0.25 on a card 400 wide fills the first 100 pixels. The width is kept fractional,
    // so slow progress does not have to jump by whole pixels.
    painter.fillRect(QRectF(0, 0, width() * value, height()), accent);
  }
};

// The top gradient under the bar.
class MiniTopShade final : public QWidget {
 public:
  explicit MiniTopShade(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QLinearGradient shade(0, 0, 0, height());
    shade.setColorAt(0, QColor(0, 0, 0, 170));
    shade.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(rect(), shade);
  }
};

// The card's border above the picture.
class MiniFrameLine final : public QWidget {
 public:
  // A widget of its own because children are drawn over what their parent paints; a border drawn
  // by the card would vanish under the video.
  explicit MiniFrameLine(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mini_video_frame"));
    // The frame covers the whole card and is raised to the top, so without this it would swallow
    // the clicks meant for the buttons and the handle.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // Written by hoverChanged(), which then calls update().
  bool hovered = false;
  QColor accent;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double line = hovered ? 1.5 : 1.0;
    painter.setPen(QPen(hovered ? accent : QColor(255, 255, 255, 40), line));
    painter.setBrush(Qt::NoBrush);
    // A stroke is centred on its path, so the rectangle shrinks by half the line width on each
    // side, 0.75 for the hovered line, to keep the outer half from being cut off.
    painter.drawRoundedRect(QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2), 8, 8);
  }
};

// Three diagonal strokes; drags on it resize the card.
class MiniResizeHandle final : public QWidget {
 public:
  // The card is also the handle's parent in build(), so the raw pointer stays valid for as long as
  // the handle exists.
  MiniResizeHandle(MiniVideoPlayer* card, QWidget* parent) : QWidget(parent), card_(card) {
    setObjectName(QStringLiteral("mini_video_resize_handle"));
    setFixedSize(20, 20);
    setCursor(Qt::SizeFDiagCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor stroke = QColor::fromRgba(theme::AppColors::palette().darkMuted);
    stroke.setAlphaF(0.7);
    painter.setPen(QPen(stroke, 1.5, Qt::SolidLine, Qt::RoundCap));
    const double w = width(), h = height();
    // With a 20 × 20 handle the shortest stroke runs from (16, 20) to (20, 16) and the longest
    // from (8, 20) to (20, 8).
    for (int i = 1; i <= 3; ++i) painter.drawLine(QPointF(w - 4 * i, h), QPointF(w, h - 4 * i));
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    // Global coordinates are needed because the handle moves with the corner it resizes; local
    // ones would shift under the pointer during the drag.
    last_ = event->globalPosition();
    card_->beginResize();
    event->accept();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!card_->isResizing()) return;
    // Each move passes on just the distance since the previous event: from 500 to 512 widens the
    // card by 12. Vertical movement is left out, as the height follows the width. last_ advances
    // even when the width is at its limit, so pulling back takes effect at once.
    const double dx = event->globalPosition().x() - last_.x();
    last_ = event->globalPosition();
    card_->resizeBy(dx);
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Does nothing unless a resize is running, so a release without a matching left press is
    // harmless.
    card_->endResize();
    event->accept();
  }

 private:
  MiniVideoPlayer* card_;
  QPointF last_;
};

}  // namespace

MiniVideoPlayer::MiniVideoPlayer(MiniVideoPlayerInputs inputs, MiniVideoPlayerDependencies dependencies, QWidget* parent)
    : MiniOverlayCard(inputs.player,
                      dependencies.playback ? &dependencies.playback->miniPlayerPositions() : nullptr, 300, parent),
      inputs_(std::move(inputs)), deps_(std::move(dependencies)) {
  setObjectName(QStringLiteral("mini_video_player"));
  // The order matters: the calls that follow write to the overlays made in build(), and the base
  // class has already read the player from the parameter before it was moved.
  build();
  retranslate();
  if (const std::shared_ptr<MediaPlayer>& held = player()) {
    connections_ << connect(held.get(), &MediaPlayer::positionChanged, this,
                            [this](qint64 position) { refreshProgress(position); });
    connections_ << connect(held.get(), &MediaPlayer::durationChanged, this, [this](qint64 duration) {
      // Kept for progressValue(), since position signals bring no duration.
      times_.duration = duration;
      refreshProgress();
    });
    connections_ << connect(held.get(), &MediaPlayer::disposed, this, [this] {
      refreshProgress();
      refreshPlayButton();
    });
  }
  refreshProgress();
  refreshPlayButton();
  // Sets the first visibility of the overlays, which build() leaves unhidden.
  hoverChanged();
  relayout();
}

MiniVideoPlayer::~MiniVideoPlayer() {
  // The lambdas use members of this class. Cutting them here, while those members still exist,
  // keeps a late signal from reaching a half-destroyed card.
  for (const QMetaObject::Connection& connection : connections_) disconnect(connection);
  // The view belongs to the output, which lives on with the player (a hand-off).
  if (videoFrame_) videoFrame_->setVideoOutput(nullptr, nullptr);
}

QSizeF MiniVideoPlayer::shownSizeFor(double storedWidth, QSizeF window) {
  // The upper limit follows the window but never drops below kMinWidth, so the next clamp always
  // gets ordered bounds. Where the two constants allow it, a stored width of 500 in a window 400
  // wide becomes 360 × 202.5. The stored value itself is not changed.
  const double maximum = std::clamp(window.width() - 40, kMinWidth, kMaxWidth);
  const double width = std::clamp(std::isnan(storedWidth) ? 400 : storedWidth, kMinWidth, maximum);
  return {width, width / kMiniVideoAspect};
}

QColor MiniVideoPlayer::accent() const { return QColor::fromRgba(theme::AppColors::palette(miniCardBrand(deps_.brand)).brand); }

void MiniVideoPlayer::build() {
  setAutoFillBackground(false);
  // Without a controller there is no video frame; videoFrame_ stays null and is tested wherever it
  // is used, leaving the black ground of paintEvent().
  if (inputs_.controller) {
    videoFrame_ = new AdaptiveVideoOutput(inputs_.controller, inputs_.controller->view(nullptr), VideoFit::contain, true, this);
    videoFrame_->setObjectName(QStringLiteral("mini_video_view"));
    // Keeps keyboard focus off the widgets inside the output, so it stays with the card and its
    // buttons.
    for (QWidget* child : videoFrame_->findChildren<QWidget*>()) child->setFocusPolicy(Qt::NoFocus);
  }
  layers_.shade = new MiniTopShade(this);
  layers_.shade->setObjectName(QStringLiteral("mini_video_top_shade"));
  layers_.topBar = new QWidget(this);
  layers_.topBar->setObjectName(QStringLiteral("mini_video_top_bar"));
  auto* top = new QHBoxLayout(layers_.topBar);
  top->setContentsMargins(8, 6, 6, 0);
  top->setSpacing(6);
  auto* grip = new QLabel(layers_.topBar);
  grip->setPixmap(videoIconPixmap(VideoIcon::more, QColor(255, 255, 255, 210), 14, devicePixelRatioF()));
  top->addWidget(grip);
  layers_.title = new QLabel(layers_.topBar);
  layers_.title->setObjectName(QStringLiteral("mini_video_title"));
  QFont font = theme::AppTypography::font(theme::AppTypography::mini());
  font.setWeight(QFont::DemiBold);
  layers_.title->setFont(font);
  layers_.title->setStyleSheet(QStringLiteral("QLabel { color: rgba(255,255,255,240); background: transparent; }"));
  // The title takes only leftover space, so its length has no say in the width of the bar.
  layers_.title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  top->addWidget(layers_.title, 1);
  layers_.expand = miniIconButton(QStringLiteral("mini_video_expand"), [this] { handleExpand(); });
  layers_.expand->setIcon(playerIcon(PlayerIcon::fullscreen, Qt::white, 17));
  layers_.pip = miniIconButton(QStringLiteral("mini_video_pip"), [this] {
    if (inputs_.onPictureInPicture) inputs_.onPictureInPicture();
  });
  layers_.pip->setIcon(playerIcon(PlayerIcon::pictureInPicture, Qt::white, 17));
  // Without a callback the button stays in its place but is disabled, and the layout does not
  // change.
  layers_.pip->setEnabled(static_cast<bool>(inputs_.onPictureInPicture));
  layers_.close = miniIconButton(QStringLiteral("mini_video_close"), [this] {
    if (inputs_.onClose) inputs_.onClose();
  });
  layers_.close->setIcon(videoIcon(VideoIcon::close, Qt::white, 17));
  // The order of this list is the order of the buttons from the title outwards.
  for (QToolButton* button : {layers_.expand, layers_.pip, layers_.close}) {
    button->setParent(layers_.topBar);
    top->addWidget(button);
  }
  // A child of the card rather than of the top bar, so that it can be centred and shown on its own
  // terms.
  layers_.play = new QToolButton(this);
  layers_.play->setObjectName(QStringLiteral("mini_video_play_pause"));
  layers_.play->setFixedSize(48, 48);
  layers_.play->setIconSize(QSize(26, 26));
  layers_.play->setCursor(Qt::PointingHandCursor);
  layers_.play->setStyleSheet(
      QStringLiteral("QToolButton { background: rgba(0,0,0,140); border: 1px solid rgba(255,255,255,90);"
                     " border-radius: 24px; } QToolButton:focus { border: 2px solid white; }"));
  connect(layers_.play, &QToolButton::clicked, this, [this] { togglePlayPause(); });
  // The accent is set through the typed pointer because layers_ holds a plain widget.
  // refreshProgress() and hoverChanged() cast progress and frame back without a check, so these
  // concrete types must not change on one side alone.
  auto* line = new MiniProgressLine(this);
  line->accent = accent();
  layers_.progress = line;
  layers_.handle = new MiniResizeHandle(this, this);
  auto* frame = new MiniFrameLine(this);
  frame->accent = accent();
  layers_.frame = frame;
  setMinimumSize(int(kMinWidth), int(kMinWidth / kMiniVideoAspect));
}

void MiniVideoPlayer::retranslate() {
  const QString expand = miniCardText("player.expand"), pip = miniCardText("player.pictureInPicture"),
                close = miniCardText("player.close");
  layers_.expand->setToolTip(expand);
  layers_.expand->setAccessibleName(expand);
  layers_.pip->setToolTip(pip);
  layers_.pip->setAccessibleName(pip);
  layers_.close->setToolTip(close);
  layers_.close->setAccessibleName(close);
  // Screen readers get the full title; the visible text is shortened in resizeEvent().
  layers_.title->setAccessibleName(inputs_.title);
  refreshPlayButton();
}

void MiniVideoPlayer::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  MiniOverlayCard::changeEvent(event);
}

void MiniVideoPlayer::resizeEvent(QResizeEvent* event) {
  MiniOverlayCard::resizeEvent(event);
  if (videoFrame_) videoFrame_->setGeometry(rect());
  layers_.shade->setGeometry(0, 0, width(), 48);
  layers_.topBar->setGeometry(0, 0, width(), 40);
  // Cut anew from the full title, so a card that is widened shows more of it again.
  layers_.title->setText(
      layers_.title->fontMetrics().elidedText(inputs_.title, Qt::ElideRight, std::max(20, layers_.title->width())));
  // On a card of 400 × 225 the 48 × 48 button lands at (176, 88).
  layers_.play->move((width() - layers_.play->width()) / 2, (height() - layers_.play->height()) / 2);
  layers_.progress->setGeometry(0, height() - 4, width(), 4);
  layers_.handle->move(width() - layers_.handle->width(), height() - layers_.handle->height());
  layers_.frame->setGeometry(rect());
  // The last one raised lies on top, so the frame ends above everything and the handle above the
  // progress line it overlaps in the corner. Video and shade are not raised and stay below.
  for (QWidget* layer : {static_cast<QWidget*>(layers_.topBar), static_cast<QWidget*>(layers_.play), layers_.progress,
                         layers_.handle, layers_.frame})
    layer->raise();
}

void MiniVideoPlayer::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Black shows wherever the video does not reach, such as beside a picture of another shape
  // fitted whole into the card. The base class painting is not called.
  painter.fillRect(rect(), Qt::black);
  Q_UNUSED(event);
}

bool MiniVideoPlayer::startsMove(QWidget* child) const {
  // The handle runs its own drag and the play button is there to be clicked; other places are left
  // to the base class.
  if (child == layers_.handle || child == layers_.play) return false;
  return MiniOverlayCard::startsMove(child);
}

void MiniVideoPlayer::hoverChanged() {
  const bool shown = isHovered() || isDragging();
  // Hidden rather than drawn transparent: nothing is composed over the picture while idle.
  layers_.topBar->setVisible(shown);
  layers_.shade->setVisible(shown);
  // Hidden during a drag unless the pointer is over the card, unlike the bar and the shade.
  layers_.play->setVisible(isHovered());
  // During a resize the pointer can leave the card, for example once the width is at its limit.
  // The handle must stay visible then, as it is the widget receiving the drag.
  layers_.handle->setVisible(isHovered() || resizing_);
  auto* frame = static_cast<MiniFrameLine*>(layers_.frame);
  frame->hovered = isHovered();
  frame->update();
}

void MiniVideoPlayer::playingChanged() { refreshPlayButton(); }

void MiniVideoPlayer::refreshPlayButton() {
  const bool playing = miniSafePlaying(player());
  layers_.play->setIcon(playerIcon(playing ? PlayerIcon::pause : PlayerIcon::play, Qt::white, 26));
  const QString text = miniCardText(playing ? "player.pause" : "player.play");
  layers_.play->setToolTip(text);
  layers_.play->setAccessibleName(text);
}

void MiniVideoPlayer::refreshProgress(std::optional<qint64> position) {
  // Kept in a member so that progressValue() can work without arguments. Callers with no position
  // at hand, such as a change of duration, have the instance asked.
  times_.lastPosition = position ? *position : miniSafePosition(player());
  auto* line = static_cast<MiniProgressLine*>(layers_.progress);
  line->value = progressValue();
  line->update();
}

double MiniVideoPlayer::progressValue() const {
  // The announced duration wins if it is above zero, otherwise the instance is asked.
  const qint64 duration = times_.duration && *times_.duration > 0 ? *times_.duration : miniSafeDuration(player());
  // Avoids dividing by zero and leaves the line empty while the length is unknown.
  if (duration < 1) return 0;
  return std::clamp(static_cast<double>(times_.lastPosition) / static_cast<double>(duration), 0.0, 1.0);
}

void MiniVideoPlayer::loadSavedGeometry() {
  MiniPlayerPositionService* service = positions();
  if (!service) return;
  if (const std::optional<QPointF> saved = service->loadPosition()) {
    // The position is limited twice, by the service and then by the card's own rule, both with the
    // current window and card size, so a place saved in a larger window is brought back into
    // range.
    const QSizeF window = windowSize();
    setOffset(clampMiniCardOffset(MiniPlayerPositionService::clampPosition(*saved, window, width_, height_), window,
                                  {width_, height_}));
  }
  if (const std::optional<QSizeF> size = service->loadSize()) {
    // Only the saved width is used. The height is worked out again, so a saved pair of another
    // shape cannot distort the card.
    width_ = clampMiniVideoWidth(size->width());
    height_ = width_ / kMiniVideoAspect;
    relayout();
  }
}

void MiniVideoPlayer::beginResize() {
  resizing_ = true;
  // Called after the flag is set, because the handle's visibility depends on it.
  hoverChanged();
}

void MiniVideoPlayer::resizeBy(double dx) {
  if (!resizing_) return;
  // The width is limited on each step and not just at the end, so width_ never holds a value out
  // of range.
  width_ = clampMiniVideoWidth(width_ + dx);
  height_ = width_ / kMiniVideoAspect;
  // The offset itself does not change; setting it again is what hands the new size on to the base
  // class. Nothing is saved here, as this runs for each mouse move.
  setOffset(offset());
}

void MiniVideoPlayer::endResize() {
  // The guard keeps a stray release from saving a size.
  if (!resizing_) return;
  resizing_ = false;
  hoverChanged();
  // One save for the whole drag, started detached so that the interface does not wait for it.
  // Without a position service the size lasts only as long as the card.
  if (MiniPlayerPositionService* service = positions())
    core::runDetached(service->saveSize(width_, height_), QString::fromLatin1(kMiniVideoTag));
}

void MiniVideoPlayer::handleExpand() {
  // There is no fallback here: without services or an opener the click does nothing and the card
  // stays.
  if (!deps_.playback || !deps_.openVideoPlayer) return;
  // Taken as a copy, since the holder is emptied before the opener receives it.
  const std::optional<MiniVideoPlayerState> state = deps_.playback->miniVideoPlayer().value();
  if (!state) return;
  // Read before the unregistering and the claim below, so the values describe playback as the user
  // left it.
  const qint64 position = miniSafePosition(state->player);
  const bool playing = miniSafePlaying(player());
  core::appLogger.info(QStringLiteral("Expanding miniplayer: captured position at %1s").arg(position / 1000));
  deps_.playback->manager().unregisterPlayer(PlayerOverlayLifecycleService::videoPipPlayerId(state->downloadId), false);
  deps_.playback->session().claim(PlaybackSurfaceKind::expanded, state->downloadId);
  std::function<void(const MiniVideoPlayerState&, qint64, bool)> open = deps_.openVideoPlayer;
  // Clearing the state comes before opening, so the card can go and release the video view first.
  // From here on only locals are used.
  deps_.playback->miniVideoPlayer().set(std::nullopt);
  open(*state, position, playing);
}

}  // namespace app::player
