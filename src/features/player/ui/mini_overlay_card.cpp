/*
 * Keeps a floating card at an offset from its host's right and bottom edges and turns window
 * resizes, drags and entrances into geometry. Layout goes through applyGeometry(), which records
 * the final rectangle in target_ and then jumps there or animates the size. The first show starts
 * one of two entrances and queues the loading of the saved offset for the next turn of the event
 * loop. Dragging changes offset_ and saves it at the end. Player commands run detached, so the
 * interface never waits for them.
 */
#include "features/player/ui/mini_overlay_card.h"

#include "core/l10n/localization_layer.h"
#include "core/utils/detached_task.h"
#include "features/player/public/media_player.h"
#include "features/player/public/player_manager.h"
#include "features/player/public/player_state_holders.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>

#include <QtCore/QEasingCurve>
#include <QtCore/QEvent>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <cmath>

namespace app::player {

namespace {

constexpr const char* kMiniCardTag = "[MiniPlayer]";

constexpr int kMiniCardResizeMs = 200;
// Both entrances start at this scale; the rise is used by the picture entrance only.
constexpr double kEntranceScale = 0.85;
constexpr double kEntranceRise = 0.15;

// The card's picture during its entrance, painted over the card's place (and the rise below it):
// scaled about its bottom-right corner, lowered and faded by how far the entrance is.
class MiniCardEntrancePicture final : public QWidget {
 public:
  // A child of the host rather than of the card, because it paints below the card's rectangle,
  // where a child of the card would be clipped.
  MiniCardEntrancePicture(QPixmap picture, QWidget* host) : QWidget(host), picture_(std::move(picture)) {
    setObjectName(QStringLiteral("mini_player_entrance"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  // `card` in the host's coordinates; `progress` eased, 0 … 1.
  void place(const QRect& card, double progress) {
    card_ = QRect(QPoint(0, 0), card.size());
    progress_ = progress;
    // The extra height leaves room for the lowered start: a card 240 high gets 240 + 36 + 1 = 277.
    setGeometry(card.x(), card.y(), card.width(), card.height() + int(std::ceil(card.height() * kEntranceRise)) + 1);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(std::clamp(progress_, 0.0, 1.0));
    // For a card 240 high, progress 0 gives scale 0.85 and 36 lower, 0.5 gives 0.925 and 18, and 1
    // gives the card's exact place.
    const double scale = kEntranceScale + (1.0 - kEntranceScale) * progress_;
    const double lowered = card_.height() * kEntranceRise * (1.0 - progress_);
    // Read from the last call to the first: the bottom-right corner moves to the origin, the
    // picture is scaled there, and the corner goes back, lowered. That keeps the corner fixed
    // while the picture grows.
    painter.translate(card_.width(), card_.height() + lowered);
    painter.scale(scale, scale);
    painter.translate(-card_.width(), -card_.height());
    painter.drawPixmap(QRectF(card_), picture_, QRectF(picture_.rect()));
  }

 private:
  QPixmap picture_;
  QRect card_;
  double progress_ = 0;
};

double clampSide(double value, double window, double card) {
  if (std::isnan(value)) return MiniOverlayCard::kMargin;
  // std::clamp needs its upper bound not below the lower one, so a card too big for the window
  // gets 20 as both. A window of 1000 and a card of 400 allow 20 to 580.
  const double upper = std::max(MiniOverlayCard::kMargin, window - card - MiniOverlayCard::kMargin);
  return std::clamp(value, MiniOverlayCard::kMargin, upper);
}

}  // namespace

QPointF clampMiniCardOffset(QPointF offset, QSizeF window, QSizeF card) {
  return {clampSide(offset.x(), window.width(), card.width()), clampSide(offset.y(), window.height(), card.height())};
}

// Turns the edge distances into a top-left corner: offset (20, 20), window 1280 × 720 and card 400
// × 240 give (860, 460).
QRectF miniCardRect(QPointF offset, QSizeF window, QSizeF card) {
  const QPointF shown = clampMiniCardOffset(offset, window, card);
  return {window.width() - shown.x() - card.width(), window.height() - shown.y() - card.height(), card.width(),
          card.height()};
}

QString miniCardText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

core::Brand miniCardBrand(const std::optional<core::Brand>& brand) {
  return brand ? *brand : theme::AppColors::runningBrand();
}

qint64 miniSafePosition(const std::shared_ptr<MediaPlayer>& player) {
  if (!player) return 0;
  const core::Result<qint64> read = player->positionMs();
  return read.isSuccess() ? read.dataOrThrow() : 0;
}

// A negative duration is reported as 0, so callers never see a length below zero.
qint64 miniSafeDuration(const std::shared_ptr<MediaPlayer>& player) {
  if (!player) return 0;
  const core::Result<qint64> read = player->durationMs();
  return read.isSuccess() ? std::max<qint64>(0, read.dataOrThrow()) : 0;
}

// A state that can't be read counts as not playing, so togglePlayPause() then asks for play.
bool miniSafePlaying(const std::shared_ptr<MediaPlayer>& player) {
  if (!player) return false;
  const core::Result<bool> read = player->playing();
  return read.isSuccess() && read.dataOrThrow();
}

MiniOverlayCard::MiniOverlayCard(std::shared_ptr<MediaPlayer> player, MiniPlayerPositionService* positions,
                                 int entranceMs, QWidget* parent)
    : QWidget(parent), player_(std::move(player)), positions_(positions), entranceMs_(entranceMs) {
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
  host_ = parent;
  // The host's resizes arrive through this filter, as a child widget gets no event of its own when
  // its parent changes size.
  if (host_) host_->installEventFilter(this);
  geometryAnimation_ = new QPropertyAnimation(this, "geometry", this);
  geometryAnimation_->setEasingCurve(QEasingCurve::OutCubic);
  sizeAnimation_ = new QVariantAnimation(this);
  sizeAnimation_->setDuration(kMiniCardResizeMs);
  sizeAnimation_->setEasingCurve(QEasingCurve::OutCubic);
  connect(sizeAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    // Setting start and end values can report a value while the animation stands still; such a
    // report must not move the card.
    if (sizeAnimation_->state() != QAbstractAnimation::Running) return;
    animatedSize_ = value.toSizeF();
    placeAt(animatedSize_);
  });
  // Ends on the exact target rectangle, whatever the last animated size was rounded to.
  connect(sizeAnimation_, &QVariantAnimation::finished, this, [this] { setGeometry(target_); });
  if (player_) {
    playingConnection_ = connect(player_.get(), &MediaPlayer::playingChanged, this, [this] { playingChanged(); });
  }
}

// The entrance picture belongs to the host, so deleting the card would not take it along.
MiniOverlayCard::~MiniOverlayCard() {
  // Only the entrance stops with the card; the player goes on.
  delete entrancePicture_.data();
  disconnect(playingConnection_);
  if (host_) host_->removeEventFilter(this);
}

QSizeF MiniOverlayCard::windowSize() const { return host_ ? QSizeF(host_->size()) : QSizeF(size()); }

// Animates only a card that is on screen, has had its first layout and isn't being dragged;
// otherwise it jumps.
void MiniOverlayCard::relayout() { applyGeometry(isVisible() && !pointer_.dragging && pointer_.entered); }

bool MiniOverlayCard::isResizeAnimating() const { return sizeAnimation_->state() == QAbstractAnimation::Running; }

void MiniOverlayCard::placeAt(QSizeF size) {
  // Anchored by the bottom-right corner at the offset, whatever the size on the way.
  const QSizeF window = windowSize();
  setGeometry(miniCardRect(offset_, window, size).toRect());
}

// Only the shown rectangle is clamped, while offset_ stays as stored. A card pushed inwards by a
// shrinking window therefore returns to its place when the window grows again.
void MiniOverlayCard::applyGeometry(bool animate) {
  const QSizeF window = windowSize();
  const QSizeF size = cardSize(window);
  const QRect next = miniCardRect(offset_, window, size).toRect();
  // target_ is invalid before the first layout, so that layout never counts as a size change.
  const bool resized = next.size() != target_.size() && target_.isValid();
  target_ = next;
  // A growing entrance gives way to the layout.
  if (geometryAnimation_->state() == QAbstractAnimation::Running) geometryAnimation_->stop();
  if (animate && resized && theme::Appearance::current().animations) {
    // Size changes take 200 ms, from wherever the card's size stands now.
    const QSizeF from = isResizeAnimating() ? animatedSize_ : QSizeF(geometry().size());
    // The starting size was read before this stop, since isResizeAnimating() is false afterwards.
    // A change from 480 to 400 wide interrupted at 450 thus continues from 450 without a jump.
    sizeAnimation_->stop();
    animatedSize_ = from;
    sizeAnimation_->setStartValue(from);
    sizeAnimation_->setEndValue(size);
    sizeAnimation_->start();
    placeAt(from);
    return;
  }
  if (animate && isResizeAnimating()) {
    // The window moved its edges but not the card's size: the change on its way goes on there.
    placeAt(animatedSize_);
    return;
  }
  // Drags (moves and resizes) follow the pointer at once.
  sizeAnimation_->stop();
  setGeometry(next);
}

void MiniOverlayCard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The entrance belongs to the first show; hiding and showing the card again doesn't replay it.
  if (pointer_.entered) return;
  pointer_.entered = true;
  // Sets target_, which the growing entrance below uses as its end.
  applyGeometry(false);
  QPointer<MiniOverlayCard> self(this);
  if (risingEntrance_) {
    // With animations off, no effect or input block is set and the card simply stands in its
    // place.
    if (theme::Appearance::current().animations) {
      // Nothing of the card shows until its picture takes its place, and it takes no input
      // before it stands there itself.
      auto* hidden = new QGraphicsOpacityEffect(this);
      hidden->setOpacity(0);
      setGraphicsEffect(hidden);
      setAttribute(Qt::WA_TransparentForMouseEvents);
      entrance_ = new QVariantAnimation(this);
      entrance_->setStartValue(0.0);
      entrance_->setEndValue(1.0);
      entrance_->setDuration(entranceMs_);
      entrance_->setEasingCurve(QEasingCurve::OutCubic);
      // Once the card's parts are laid out.
      QTimer::singleShot(0, this, [self] {
        if (self) self->startRisingEntrance();
      });
    }
  } else {
    // Grows in from its bottom-right corner.
    const QRect end = target_;
    // A 400 × 240 card starts at 340 × 204, with its bottom-right corner already where it will
    // end.
    QRect start(0, 0, qRound(end.width() * kEntranceScale), qRound(end.height() * kEntranceScale));
    start.moveBottomRight(end.bottomRight());
    geometryAnimation_->setDuration(entranceMs_);
    geometryAnimation_->setStartValue(start);
    geometryAnimation_->setEndValue(end);
    geometryAnimation_->start();
  }
  // Queued after the rising entrance's own timer, so the picture exists before the saved offset
  // moves the card.
  QTimer::singleShot(0, this, [self] {
    if (self && !self->savedLoaded_) {
      self->savedLoaded_ = true;
      self->loadSavedGeometry();
    }
  });
}

void MiniOverlayCard::startRisingEntrance() {
  if (!entrance_ || entrancePicture_) return;
  QWidget* host = parentWidget();
  // The card may have been hidden or lost its host since the timer was set; ending here removes
  // the effect and the input block, which would otherwise stay.
  if (!host || !isVisible()) {
    endEntrance();
    return;
  }
  // The picture is taken without the effect that hides the card.
  if (QGraphicsEffect* hidden = graphicsEffect()) hidden->setEnabled(false);
  const qreal ratio = devicePixelRatioF();
  // Allocated in device pixels with the ratio set on it, so the picture is as sharp as the card on
  // a scaled screen.
  QPixmap picture(size() * ratio);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  {
    QPainter painter(&picture);
    if (!mask().isEmpty()) painter.setClipRegion(mask());
    // Draws the children but not the window background, so what the card doesn't paint stays
    // transparent.
    render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  }
  if (QGraphicsEffect* hidden = graphicsEffect()) hidden->setEnabled(true);
  auto* still = new MiniCardEntrancePicture(std::move(picture), host);
  entrancePicture_ = still;
  // Placed before it is shown, so its first frame is already at the starting position.
  still->place(geometry(), 0);
  still->show();
  still->raise();
  connect(entrance_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { placeEntrance(value.toDouble()); });
  connect(entrance_, &QVariantAnimation::finished, this, [this] { endEntrance(); });
  entrance_->start();
}

void MiniOverlayCard::placeEntrance(double progress) {
  if (!isVisible()) {
    endEntrance();
    return;
  }
  // It follows the card, which may move to where it was left meanwhile.
  if (auto* still = static_cast<MiniCardEntrancePicture*>(entrancePicture_.data())) {
    still->place(geometry(), progress);
    still->raise();
  }
}

// Serves the normal end as well as an early one, and restores a visible card that takes input.
// Each step copes with a picture or animation that is already gone.
void MiniOverlayCard::endEntrance() {
  delete entrancePicture_.data();
  if (entrance_) {
    entrance_->stop();
    // This can run from the animation's own signal, so the animation must not be deleted on the
    // spot.
    entrance_->deleteLater();
    entrance_ = nullptr;
  }
  // Removing the effect also deletes it, as the widget owns it.
  setGraphicsEffect(nullptr);
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  update();
}

void MiniOverlayCard::loadSavedGeometry() {
  if (!positions_) return;
  if (const std::optional<QPointF> saved = positions_->loadPosition()) {
    const QSizeF window = windowSize();
    // The saved offset is limited here for a 400 × 240 card whatever cardSize() returns;
    // applyGeometry() then limits the shown place for the real size.
    setOffset(clampMiniCardOffset(MiniPlayerPositionService::clampPosition(*saved, window), window, {400, 240}));
  }
}

// Stores the offset as given, so callers clamp it first. The card moves at once, which also stops
// a running entrance growth or size change.
void MiniOverlayCard::setOffset(QPointF offset) {
  offset_ = offset;
  applyGeometry(false);
}

// Only observes the resize; the event still goes on to the host.
bool MiniOverlayCard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == host_ && event->type() == QEvent::Resize) relayout();
  return QWidget::eventFilter(watched, event);
}

void MiniOverlayCard::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  pointer_.hovered = true;
  hoverChanged();
}

void MiniOverlayCard::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  pointer_.hovered = false;
  hoverChanged();
}

// A null child means the bare card. Labels and other children start a move too; only tool buttons,
// such as those from miniIconButton(), keep the press.
bool MiniOverlayCard::startsMove(QWidget* child) const { return child == nullptr || qobject_cast<QToolButton*>(child) == nullptr; }

void MiniOverlayCard::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !startsMove(childAt(event->position().toPoint()))) {
    QWidget::mousePressEvent(event);
    return;
  }
  pointer_.pressed = true;
  // Global coordinates are needed because the card moves under the pointer, which would shift
  // local ones.
  pointer_.pressGlobal = event->globalPosition();
  beginMove();
  event->accept();
}

void MiniOverlayCard::mouseMoveEvent(QMouseEvent* event) {
  if (!pointer_.pressed) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  const QPointF delta = event->globalPosition() - pointer_.pressGlobal;
  // Each event carries only the step since the last one. Past an edge the clamp drops the surplus,
  // so the card moves back as soon as the pointer turns round.
  pointer_.pressGlobal = event->globalPosition();
  moveBy(delta);
  event->accept();
}

void MiniOverlayCard::mouseReleaseEvent(QMouseEvent* event) {
  if (!pointer_.pressed) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  pointer_.pressed = false;
  endMove();
  event->accept();
}

void MiniOverlayCard::beginMove() {
  pointer_.dragging = true;
  // A drag starts from the settled rectangle, so a running animation is cut short and can't pull
  // against the pointer.
  if (geometryAnimation_->state() == QAbstractAnimation::Running || isResizeAnimating()) {
    geometryAnimation_->stop();
    sizeAnimation_->stop();
    setGeometry(target_);
  }
  hoverChanged();
}

void MiniOverlayCard::moveBy(QPointF delta) {
  if (!pointer_.dragging) return;
  // The offsets count from the right and bottom edges: moving right or down makes them smaller.
  const QSizeF window = windowSize();
  // With a window 1280 wide, a card of 400 and an offset of 20, a step of -100 gives 120, while
  // +50 would give -30 and is held at 20.
  setOffset(clampMiniCardOffset(offset_ - delta, window, cardSize(window)));
}

void MiniOverlayCard::endMove() {
  if (!pointer_.dragging) return;
  pointer_.dragging = false;
  hoverChanged();
  // A plain click passes through here as well and saves the offset unchanged. Without a position
  // service nothing is saved.
  if (positions_) core::runDetached(positions_->savePosition(offset_), QString::fromLatin1(kMiniCardTag));
}

void MiniOverlayCard::togglePlayPause() {
  if (!player_) return;
  QCoro::Task<core::Result<void>> command = miniSafePlaying(player_) ? player_->pause() : player_->play();
  core::runDetached(
      [](QCoro::Task<core::Result<void>> step) -> QCoro::Task<void> {
        (void)co_await PlayerSafety::safeCall(std::move(step));
      }(std::move(command)),
      QString::fromLatin1(kMiniCardTag));
}

void MiniOverlayCard::seekTo(qint64 positionMs) {
  if (!player_) return;
  core::runDetached(
      [](QCoro::Task<core::Result<void>> step) -> QCoro::Task<void> {
        (void)co_await PlayerSafety::safeCall(std::move(step));
      }(player_->seek(std::max<qint64>(0, positionMs))),
      QString::fromLatin1(kMiniCardTag));
}

// The button is only created and styled; placing it is up to the caller. An empty action is
// allowed and makes the click do nothing.
QToolButton* MiniOverlayCard::miniIconButton(const QString& objectName, std::function<void()> action) {
  auto* button = new QToolButton(this);
  button->setObjectName(objectName);
  button->setFixedSize(30, 30);
  button->setIconSize(QSize(17, 17));
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::StrongFocus);
  button->setStyleSheet(QStringLiteral(
      "QToolButton { background: rgba(0,0,0,115); border: 1px solid rgba(255,255,255,38); border-radius: 6px; }"
      "QToolButton:hover { background: rgba(0,0,0,170); }"
      "QToolButton:focus { border: 2px solid rgba(255,255,255,220); }"
      "QToolButton:disabled { background: rgba(0,0,0,60); }"));
  connect(button, &QToolButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
  return button;
}

}  // namespace app::player
