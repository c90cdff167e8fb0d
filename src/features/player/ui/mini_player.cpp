/*
 * Draws and drives the floating audio card, stacked from the bottom as background, dark veil, top
 * bar and controls. The constructor builds the widgets first and then subscribes to the player,
 * whose position and duration signals end in refreshTimeline(). Input travels the other way: the
 * seek bar emits a fraction from 0 to 1, which is multiplied by the known duration and passed to
 * seekTo(), while the step buttons go through seekBy(). The background may be swapped later for an
 * embedded cover, which takes the same place beneath the veil. Expanding captures position and
 * playing state, clears the shared mini player state and only then calls the opener.
 */
#include "features/player/ui/mini_player.h"

#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/utils/formatters.h"
#include "features/player/data/embedded_cover_images.h"
#include "features/player/public/media_player.h"
#include "features/player/playback_services.h"
#include "features/player/public/player_manager.h"
#include "features/player/ui/embedded_cover_view.h"
#include "features/player/ui/player_icons.h"
#include "features/player/ui/video_icons.h"
#include "widgets/controls/app_cached_image.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace app::player {

namespace {


// Negative positions count as zero, and milliseconds become microseconds because the formatter is
// given that unit: 65000 ms is passed on as 65000000 µs.
QString miniTimeText(qint64 ms) {
  return core::Formatters::formatDuration(std::chrono::microseconds(std::max<qint64>(0, ms) * 1000));
}


bool miniDarkAppearance() { return theme::Appearance::current().brightness == theme::Brightness::dark; }

// The gradient with the note shown without artwork.
class MiniDefaultBackground final : public QWidget {
 public:
  MiniDefaultBackground(core::Brand brand, QWidget* parent) : QWidget(parent), brand_(brand) {
    setObjectName(QStringLiteral("mini_player_default_background"));
    // Presses fall through to the card beneath, so the background never takes the start of a drag.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const theme::Brightness brightness = miniDarkAppearance() ? theme::Brightness::dark : theme::Brightness::light;
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, QColor::fromRgba(theme::AppColors::surface2(brightness, brand_)));
    gradient.setColorAt(1, QColor::fromRgba(theme::AppColors::surface3(brightness, brand_)));
    painter.fillRect(rect(), gradient);
    QColor note = QColor::fromRgba(theme::AppColors::palette(brand_).brand);
    note.setAlphaF(0.5);
    // An 80 × 80 box around the centre: on a 400 × 240 card its top left corner is at (160, 80).
    const QRectF box(width() / 2.0 - 40, height() / 2.0 - 40, 80, 80);
    paintPlayerIcon(painter, PlayerIcon::musicNote, box, note);
  }

 private:
  core::Brand brand_;
};

// The veil over the picture and the two gradients under the bars.
class MiniVeil final : public QWidget {
 public:
  explicit MiniVeil(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  // Both heights are plain fields read while painting. resizeEvent() of the card overwrites
  // bottomHeight with a value measured from the controls, so 110 holds only until the first
  // resize.
  int topHeight = 56;
  int bottomHeight = 110;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(255 * 0.32)));
    QLinearGradient top(0, 0, 0, topHeight);
    top.setColorAt(0, QColor(0, 0, 0, qRound(255 * 0.7)));
    top.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(QRect(0, 0, width(), topHeight), top);
    // Runs upwards: the dark stop sits on the bottom edge and the transparent one bottomHeight
    // above it, which is also where the filled rectangle starts, so no edge shows.
    QLinearGradient bottom(0, height(), 0, height() - bottomHeight);
    bottom.setColorAt(0, QColor(0, 0, 0, qRound(255 * 0.85)));
    bottom.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(QRect(0, height() - bottomHeight, width(), bottomHeight), bottom);
  }
};

// Drags that start on the controls are theirs, never the card's.
class MiniControlsArea final : public QWidget {
 public:
  // The handlers below accept what lands on the area itself or is passed up by a child such as a
  // time label; the attribute also keeps mouse events from travelling on to the card.
  explicit MiniControlsArea(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_NoMousePropagation); }

 protected:
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

}  // namespace

// ---- seek bar ----

MiniSeekBar::MiniSeekBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("mini_player_seek_bar"));
  setFixedHeight(16);
  // The bar must be able to take focus, as keyPressEvent() handles the arrow keys.
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

// Stores a fraction from 0 to 1 and emits nothing, so playback updates that arrive here do not
// turn into seeks. NaN needs its own test because std::clamp would let it through, and it would
// then never compare equal to the stored value.
void MiniSeekBar::setValue(double value) {
  const double next = std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0);
  if (next == value_) return;
  value_ = next;
  update();
}

void MiniSeekBar::setAccent(const QColor& colour) {
  accent_ = colour;
  update();
}

void MiniSeekBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The inset equals the thumb radius, so the thumb stays inside the widget at both ends. With a
  // width of 200 the span is 188, and a value of 0.5 puts the thumb at x = 100. request() uses the
  // same two numbers in reverse; change them together, or the thumb will not land under the
  // pointer.
  const double inset = 6;
  const double span = std::max(1.0, width() - 2 * inset);
  const double y = height() / 2.0;
  QColor muted(255, 255, 255, isEnabled() ? 70 : 40);
  painter.setPen(Qt::NoPen);
  painter.setBrush(muted);
  painter.drawRoundedRect(QRectF(inset, y - 1.5, span, 3), 1.5, 1.5);
  const QColor fill = isEnabled() ? accent_ : QColor(255, 255, 255, 90);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(inset, y - 1.5, span * value_, 3), 1.5, 1.5);
  // Without a thumb the disabled bar does not look draggable; refreshTimeline() disables it while
  // no duration is known.
  if (isEnabled()) painter.drawEllipse(QPointF(inset + span * value_, y), 6, 6);
  if (hasFocus()) {
    painter.setPen(QPen(QColor(255, 255, 255, 220), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
  }
}

// Turns a widget x into a fraction: at a width of 200, x = 53 gives 47 / 188 = 0.25. Positions
// beyond the track are clamped by setValue(), and the signal carries the clamped value_. It is
// emitted even if the value did not change.
void MiniSeekBar::request(double x) {
  const double inset = 6;
  const double span = std::max(1.0, width() - 2 * inset);
  setValue((x - inset) / span);
  Q_EMIT seekRequested(value_);
}

void MiniSeekBar::mousePressEvent(QMouseEvent* event) {
  if (!isEnabled()) return;
  request(event->position().x());
  event->accept();
}

void MiniSeekBar::mouseMoveEvent(QMouseEvent* event) {
  // Dragging seeks continuously: each move with the left button held goes through request() and
  // emits.
  if (!isEnabled() || !(event->buttons() & Qt::LeftButton)) return;
  request(event->position().x());
  event->accept();
}

void MiniSeekBar::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
    // A step is 5 % of the whole length, so 10 s in a track of 200 s. setValue() stops at the
    // ends, so 0.98 plus a step gives 1, and value_ rather than the raw sum is emitted.
    setValue(value_ + (event->key() == Qt::Key_Right ? 0.05 : -0.05));
    Q_EMIT seekRequested(value_);
    return;
  }
  // Keys other than the two arrows go to the base class, which lets them travel on to the parent.
  QWidget::keyPressEvent(event);
}

// ---- card ----

MiniPlayer::MiniPlayer(MiniPlayerInputs inputs, MiniPlayerDependencies dependencies, QWidget* parent)
    : MiniOverlayCard(inputs.player,
                      dependencies.playback ? &dependencies.playback->miniPlayerPositions() : nullptr, 250, parent),
      inputs_(std::move(inputs)), deps_(std::move(dependencies)) {
  // The base class is initialised before inputs_ and deps_, so it reads the player and the
  // position service from the parameters before they are moved from. From here on use the members
  // or player(), as the parameters are empty shells.
  setObjectName(QStringLiteral("mini_audio_player"));
  setAttribute(Qt::WA_StyledBackground, false);
  setRisingEntrance(true);
  // Must precede the rest: retranslate() and both refresh methods write to widgets that build()
  // creates, without testing for null.
  build();
  retranslate();
  if (const std::shared_ptr<MediaPlayer>& held = player()) {
    connections_ << connect(held.get(), &MediaPlayer::positionChanged, this,
                            [this](qint64 position) { refreshTimeline(position); });
    connections_ << connect(held.get(), &MediaPlayer::durationChanged, this, [this](qint64 duration) {
      // Remembered because later position signals bring no duration with them; refreshTimeline()
      // prefers this value over asking the instance.
      streamDuration_ = duration;
      refreshTimeline();
    });
    // Position and playing state are read again once the instance is gone. streamDuration_ is not
    // cleared, so a duration announced earlier stays on the card.
    connections_ << connect(held.get(), &MediaPlayer::disposed, this, [this] {
      refreshTimeline();
      refreshPlayButton();
    });
  }
  refreshTimeline();
  refreshPlayButton();
  relayout();
}

MiniPlayer::~MiniPlayer() {
  // The player is shared and can outlive the card. QObject would drop the connections too, but
  // only after the members of this class are destroyed; cutting them here keeps the lambdas from
  // running in between.
  for (const QMetaObject::Connection& connection : connections_) disconnect(connection);
}

QSizeF MiniPlayer::cardSizeFor(QSizeF window) {
  // A window 390 wide gives a card of 350 × 220, and one 1000 wide gives 400 × 240. The lower
  // bound wins over the window: at 200 the card is still 280 wide.
  const double width = std::clamp(window.width() - 40, 280.0, 400.0);
  return {width, width >= 360 ? 240.0 : 220.0};
}

QColor MiniPlayer::accent() const { return QColor::fromRgba(theme::AppColors::palette(miniCardBrand(deps_.brand)).brand); }

void MiniPlayer::build() {
  const core::Brand brand = miniCardBrand(deps_.brand);
  // A missing or blank address goes straight to the gradient. With an address the cached image is
  // made, and the embedded cover is requested only when that picture fails.
  if (!inputs_.thumbnail || inputs_.thumbnail->trimmed().isEmpty()) {
    background_ = new MiniDefaultBackground(brand, this);
  } else {
    controls::AppCachedImageOptions options;
    options.fit = controls::ImageFit::cover;
    options.radius = 0;
    options.fallbackSource = inputs_.fallbackThumbnail.value_or(QString());
    // The brand is captured by value, so the factory does not reach back into the card when it
    // runs.
    options.errorView = [brand] { return new MiniDefaultBackground(brand, nullptr); };
    auto* image = new controls::AppCachedImage(*inputs_.thumbnail, options, this);
    image->setObjectName(QStringLiteral("mini_player_artwork"));
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    background_ = image;
    whenCachedPictureFails(image, [this] { useEmbeddedCover(); });
  }
  // The cast is null only for the gradient, which has no picture that could fail and so asks for
  // the embedded cover at once. background_ has to be set by now, as showEmbeddedCover() stacks
  // the cover against it.
  if (!qobject_cast<controls::AppCachedImage*>(background_)) useEmbeddedCover();
  // Siblings made later lie on top, so the order of creation here is the stacking order:
  // background, veil, top bar, controls.
  veil_ = new MiniVeil(this);

  topBar_ = new QWidget(this);
  topBar_->setObjectName(QStringLiteral("mini_player_top_bar"));
  auto* top = new QHBoxLayout(topBar_);
  top->setContentsMargins(10, 8, 8, 0);
  top->setSpacing(8);
  auto* grip = new QLabel(topBar_);
  grip->setObjectName(QStringLiteral("mini_player_grip"));
  grip->setFixedSize(24, 24);
  grip->setAlignment(Qt::AlignCenter);
  grip->setStyleSheet(QStringLiteral("QLabel { background: rgba(0,0,0,110); border-radius: 6px; }"));
  grip->setPixmap(videoIconPixmap(VideoIcon::more, QColor(255, 255, 255, 210), 16, devicePixelRatioF()));
  top->addWidget(grip);
  title_ = new QLabel(topBar_);
  title_->setObjectName(QStringLiteral("mini_player_title"));
  QFont titleFont = theme::AppTypography::font(theme::AppTypography::mini());
  titleFont.setPointSizeF(std::max(9.0, titleFont.pointSizeF() + 1));
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  title_->setStyleSheet(QStringLiteral("QLabel { color: rgba(255,255,255,240); background: transparent; }"));
  title_->setMinimumWidth(20);
  // With its size hint ignored, the title takes just the space the layout has left over, so a long
  // one cannot push the buttons out of the bar.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  top->addWidget(title_, 1);
  expand_ = miniIconButton(QStringLiteral("mini_player_expand"), [this] { handleExpand(); });
  expand_->setIcon(playerIcon(PlayerIcon::fullscreen, Qt::white, 17));
  close_ = miniIconButton(QStringLiteral("mini_player_close"), [this] {
    if (inputs_.onClose) inputs_.onClose();
  });
  close_->setIcon(videoIcon(VideoIcon::close, Qt::white, 17));
  expand_->setParent(topBar_);
  close_->setParent(topBar_);
  top->addWidget(expand_);
  top->addWidget(close_);
  // The bar owns the effect once it is set. hoverChanged() finds it again through graphicsEffect()
  // and returns to the same 0.92 at rest, so keep the two values equal.
  auto* fade = new QGraphicsOpacityEffect(topBar_);
  fade->setOpacity(0.92);
  topBar_->setGraphicsEffect(fade);

  bottom_ = new MiniControlsArea(this);
  bottom_->setObjectName(QStringLiteral("mini_player_controls"));
  auto* column = new QVBoxLayout(bottom_);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(0);
  seekBar_ = new MiniSeekBar(bottom_);
  seekBar_->setAccent(accent());
  connect(seekBar_, &MiniSeekBar::seekRequested, this, [this](double value) {
    // Uses the same duration as refreshTimeline(), so a click lands at the time that the bar
    // shows. A value of 0.25 with 240000 ms seeks to 60000 ms; without a duration the request is
    // dropped.
    const qint64 duration = effectiveDuration(streamDuration_);
    if (duration <= 0) return;
    seekTo(std::llround(value * static_cast<double>(duration)));
  });
  column->addWidget(seekBar_);
  auto* times = new QHBoxLayout;
  times->setContentsMargins(8, 0, 8, 0);
  const QFont small = theme::AppTypography::font(theme::AppTypography::mini());
  positionText_ = new QLabel(bottom_);
  positionText_->setObjectName(QStringLiteral("mini_player_position"));
  durationText_ = new QLabel(bottom_);
  durationText_->setObjectName(QStringLiteral("mini_player_duration"));
  for (QLabel* label : {positionText_, durationText_}) {
    label->setFont(small);
    label->setStyleSheet(QStringLiteral("QLabel { color: rgba(255,255,255,200); background: transparent; }"));
  }
  times->addWidget(positionText_);
  times->addStretch(1);
  times->addWidget(durationText_);
  column->addLayout(times);
  column->addSpacing(8);
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->addStretch(1);
  const QString roundButton = QStringLiteral(
      "QToolButton { background: transparent; border: none; border-radius: 14px; }"
      "QToolButton:hover { background: rgba(255,255,255,30); }"
      "QToolButton:focus { border: 2px solid rgba(255,255,255,220); }");
  rewind_ = new QToolButton(bottom_);
  rewind_->setObjectName(QStringLiteral("mini_player_rewind"));
  rewind_->setIcon(videoIcon(VideoIcon::replay10, Qt::white, 20));
  forward_ = new QToolButton(bottom_);
  forward_->setObjectName(QStringLiteral("mini_player_forward"));
  forward_->setIcon(videoIcon(VideoIcon::forward10, Qt::white, 20));
  for (QToolButton* step : {rewind_, forward_}) {
    step->setIconSize(QSize(20, 20));
    step->setFixedSize(28, 28);
    step->setCursor(Qt::PointingHandCursor);
    step->setStyleSheet(roundButton);
  }
  connect(rewind_, &QToolButton::clicked, this, [this] { seekBy(-kStepMs); });
  connect(forward_, &QToolButton::clicked, this, [this] { seekBy(kStepMs); });
  play_ = new QToolButton(bottom_);
  play_->setObjectName(QStringLiteral("mini_player_play_pause"));
  play_->setFixedSize(40, 40);
  play_->setIconSize(QSize(24, 24));
  play_->setCursor(Qt::PointingHandCursor);
  QColor fill = accent();
  fill.setAlphaF(0.85);
  // HexArgb writes the alpha into the colour, so the 0.85 set above survives in the style sheet;
  // the default name format would leave it out. A radius of 20 on a 40 × 40 button makes a circle.
  play_->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1.5px solid rgba(255,255,255,200); "
                                      "border-radius: 20px; } QToolButton:focus { border: 2px solid white; }")
                           .arg(fill.name(QColor::HexArgb)));
  auto* shadow = new QGraphicsDropShadowEffect(play_);
  shadow->setBlurRadius(12);
  shadow->setOffset(0, 2);
  shadow->setColor(QColor(0, 0, 0, 110));
  play_->setGraphicsEffect(shadow);
  connect(play_, &QToolButton::clicked, this, [this] { togglePlayPause(); });
  row->addWidget(rewind_);
  row->addWidget(play_);
  row->addWidget(forward_);
  row->addStretch(1);
  column->addLayout(row);
  // The lower end of what cardSizeFor() can return.
  setMinimumSize(280, 220);
}

// Runs in the constructor and again on a language change. The visible title is not set here, since
// its elided form depends on the width and belongs to resizeEvent(); the accessible name keeps the
// full text.
void MiniPlayer::retranslate() {
  const QString expand = miniCardText("player.expand"), close = miniCardText("player.close");
  const QString rewind = miniCardText("player.rewind10s"), forward = miniCardText("player.forward10s");
  expand_->setToolTip(expand);
  expand_->setAccessibleName(expand);
  close_->setToolTip(close);
  close_->setAccessibleName(close);
  rewind_->setToolTip(rewind);
  rewind_->setAccessibleName(rewind);
  forward_->setToolTip(forward);
  forward_->setAccessibleName(forward);
  title_->setAccessibleName(inputs_.title);
  refreshPlayButton();
  refreshTimeline();
}

void MiniPlayer::useEmbeddedCover() {
  EmbeddedCoverImages* covers = deps_.covers;
  // Without a cover source or a file path the current background simply stays.
  if (!covers || inputs_.mediaPath.isEmpty()) return;
  covers->whenReady(inputs_.mediaPath, this, [this](const QImage& cover) { showEmbeddedCover(cover); });
}

void MiniPlayer::showEmbeddedCover(const QImage& cover) {
  // A null image means no cover, and the background in place is kept.
  if (cover.isNull() || !background_) return;
  auto* view = new EmbeddedCoverView(cover, 0, this);
  view->setObjectName(QStringLiteral("mini_player_embedded_cover"));
  view->setGeometry(rect());
  // Placed directly under the old background and therefore below the veil and the bars; a new
  // child would otherwise cover them all.
  view->stackUnder(background_);
  // The picture that could not show, or the gradient, goes.
  background_->hide();
  // Deferred deletion, because this method can be reached from the failure callback of the very
  // image being replaced. Hiding it first makes the cover visible without waiting for the event
  // loop.
  background_->deleteLater();
  background_ = view;
  // Children added to a parent that is already visible stay hidden until shown.
  view->show();
}

void MiniPlayer::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  if (event->type() == QEvent::LayoutDirectionChange) update();
  MiniOverlayCard::changeEvent(event);
}

void MiniPlayer::resizeEvent(QResizeEvent* event) {
  MiniOverlayCard::resizeEvent(event);
  background_->setGeometry(rect());
  veil_->setGeometry(rect());
  topBar_->setGeometry(0, 0, width(), 46);
  // The hint adds up to 88 plus the height of the time labels: 24 of margins, 16 for the seek bar,
  // 8 of spacing and 40 for the play button. With labels 16 high the area takes 104, and the
  // gradient set below reaches 120, a little above the controls.
  const int bottomHeight = bottom_->sizeHint().height();
  bottom_->setGeometry(0, height() - bottomHeight, width(), bottomHeight);
  // The cast relies on build() storing a MiniVeil in veil_; the field itself is a plain QWidget
  // pointer.
  static_cast<MiniVeil*>(veil_)->bottomHeight = bottomHeight + 16;
  // Elides from the full title in inputs_ each time. Starting from the label's own text would keep
  // a title shortened after the card grew again.
  title_->setText(title_->fontMetrics().elidedText(inputs_.title, Qt::ElideRight, std::max(20, title_->width())));
  // The content is clipped to the rounded frame.
  const int radius = core::brandTraits(miniCardBrand(deps_.brand)).shape.controlRadius;
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), radius, radius);
  // The mask applies to the child widgets as well and takes the cut corners out of mouse handling.
  // It is tied to the current size and so is rebuilt on each resize.
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void MiniPlayer::paintEvent(QPaintEvent* event) {
  MiniOverlayCard::paintEvent(event);
  // The frame above the content: the accent while hovered, a faint light line otherwise.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int radius = core::brandTraits(miniCardBrand(deps_.brand)).shape.controlRadius;
  QColor line;
  double lineWidth = 1;
  if (isHovered()) {
    line = accent();
    line.setAlphaF(0.85);
    lineWidth = 1.5;
  } else {
    line = QColor(255, 255, 255, qRound(255 * 0.15));
  }
  painter.setPen(QPen(line, lineWidth));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(QRectF(rect()).adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2), radius,
                          radius);
}

// Walks from the pressed widget up to the card, so anything nested in the controls refuses a move,
// not just the area itself. With a null child the loop does not run and the base class decides.
bool MiniPlayer::startsMove(QWidget* child) const {
  for (QWidget* at = child; at; at = at->parentWidget()) {
    if (at == bottom_) return false;
    if (at == this) break;
  }
  return MiniOverlayCard::startsMove(child);
}

void MiniPlayer::hoverChanged() {
  // The bar is fully shown while hovered or dragged, slightly faded otherwise.
  const bool full = isHovered() || isDragging();
  if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(topBar_->graphicsEffect())) fade->setOpacity(full ? 1.0 : 0.92);
  update();
}

void MiniPlayer::playingChanged() { refreshPlayButton(); }

qint64 MiniPlayer::effectiveDuration(std::optional<qint64> fromStream) const {
  // A source counts only when it is above zero, so a stream value of 0 falls through to the
  // instance and then to the shared state.
  if (fromStream && *fromStream > 0) return *fromStream;
  if (const qint64 own = miniSafeDuration(player()); own > 0) return own;
  if (deps_.playback) {
    const qint64 shared = deps_.playback->state().playerDuration.value().count();
    if (shared > 0) return shared;
  }
  return 0;
}

// Keeps the target between zero and the duration: 10 s back from 4 s gives 0, and 10 s on from 175
// s in a track of 180 s gives 180 s. With an unknown duration only the lower bound applies.
void MiniPlayer::seekBy(qint64 deltaMs) {
  qint64 target = miniSafePosition(player()) + deltaMs;
  if (target < 0) target = 0;
  const qint64 duration = effectiveDuration();
  if (duration > 0 && target > duration) target = duration;
  seekTo(target);
}

void MiniPlayer::refreshTimeline(std::optional<qint64> position) {
  // The position signal passes its own value in; the other callers pass none and have the instance
  // asked.
  const qint64 p = position ? *position : miniSafePosition(player());
  const qint64 d = effectiveDuration(streamDuration_);
  seekBar_->setEnabled(d > 0);
  // The test avoids a division by zero. 45000 of 180000 ms gives 0.25, and a position past the end
  // is cut to 1 by setValue().
  seekBar_->setValue(d >= 1 ? static_cast<double>(p) / static_cast<double>(d) : 0.0);
  positionText_->setText(miniTimeText(p));
  durationText_->setText(miniTimeText(d));
}

void MiniPlayer::refreshPlayButton() {
  const bool playing = miniSafePlaying(player());
  play_->setIcon(playerIcon(playing ? PlayerIcon::pause : PlayerIcon::play, Qt::white, 24));
  // The text names what a click will do, not the present state: "pause" while playing.
  const QString text = miniCardText(playing ? "player.pause" : "player.play");
  play_->setToolTip(text);
  play_->setAccessibleName(text);
}

void MiniPlayer::handleExpand() {
  if (!deps_.playback) return;
  // A copy, which stays valid after the holder is reset below.
  const std::optional<MiniPlayerState> state = deps_.playback->state().miniPlayer.value();
  if (!state) return;
  if (!deps_.openAudioPlayer) {
    // Without an opener the fallback gets the state and the hand-off is skipped: nothing is
    // unregistered or claimed and the mini player state stays set.
    if (deps_.expandFallback) deps_.expandFallback(*state);
    return;
  }
  // Position and playing state are taken before any of the steps below, which give up the card's
  // hold on the instance.
  const qint64 position = miniSafePosition(state->player);
  const bool playing = miniSafePlaying(player());
  core::appLogger.info(QStringLiteral("Expanding mini player: Capturing position at %1s").arg(position / 1000));
  deps_.playback->manager().unregisterPlayer(PlayerOverlayLifecycleService::audioMiniPlayerId(state->downloadId), false);
  deps_.playback->session().claim(PlaybackSurfaceKind::expanded, state->downloadId);
  // The shell removes the card with this; nothing of it is touched afterwards.
  std::function<void(const MiniPlayerState&, qint64, bool)> open = deps_.openAudioPlayer;
  deps_.playback->state().miniPlayer.set(std::nullopt);
  // Works on locals alone, so it does not matter whether the card still exists at this point.
  open(*state, position, playing);
}

}  // namespace app::player
