#include "features/studio/ui/studio_previews.h"

#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/player/public/media_player.h"
#include "features/player/public/page_player_steps.h"
#include "features/player/public/player_manager.h"
#include "features/player/public/ui/video_output.h"
#include "features/studio/domain/studio_formatters.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>

#include <cmath>

namespace app::studio {

namespace {

constexpr int kSliderSteps = 1000;
constexpr int kPreviewVideoHeight = 190;
constexpr int kPreviewAudioHeight = 62;
constexpr double kStageRadius = 12;
// An open that takes longer than this shows the ring over the picture.
constexpr int kRingOverPictureDelayMs = 400;

int nextPreviewNumber() {
  static int number = 0;
  return ++number;
}

// The arrow points the way the position runs: to the left right to left.
void paintPlayShape(QPainter& painter, const QRectF& box, const QColor& colour, bool playing, bool rtl) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  const QRectF inner = box.adjusted(box.width() * 0.2, box.height() * 0.18, -box.width() * 0.2, -box.height() * 0.18);
  if (playing) {
    const double bar = inner.width() * 0.32;
    painter.drawRoundedRect(QRectF(inner.left(), inner.top(), bar, inner.height()), 1, 1);
    painter.drawRoundedRect(QRectF(inner.right() - bar, inner.top(), bar, inner.height()), 1, 1);
  } else {
    const double back = rtl ? inner.right() - inner.width() * 0.1 : inner.left() + inner.width() * 0.1;
    const double tip = rtl ? inner.left() : inner.right();
    QPainterPath path;
    path.moveTo(back, inner.top());
    path.lineTo(tip, inner.center().y());
    path.lineTo(back, inner.bottom());
    path.closeSubpath();
    painter.drawPath(path);
  }
  painter.restore();
}

// A bar and a triangle pointing at it: go to the first (toStart) or the last position, on the side
// where the position runs to (the start is on the right right to left).
void paintGoToShape(QPainter& painter, const QRectF& box, const QColor& colour, bool toStart, bool rtl) {
  const bool barLeft = toStart != rtl;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  const QRectF inner = box.adjusted(box.width() * 0.22, box.height() * 0.25, -box.width() * 0.22, -box.height() * 0.25);
  const double bar = 2;
  QPainterPath path;
  if (barLeft) {
    painter.drawRect(QRectF(inner.left(), inner.top(), bar, inner.height()));
    path.moveTo(inner.right(), inner.top());
    path.lineTo(inner.left() + bar + 1, inner.center().y());
    path.lineTo(inner.right(), inner.bottom());
  } else {
    painter.drawRect(QRectF(inner.right() - bar, inner.top(), bar, inner.height()));
    path.moveTo(inner.left(), inner.top());
    path.lineTo(inner.right() - bar - 1, inner.center().y());
    path.lineTo(inner.left(), inner.bottom());
  }
  path.closeSubpath();
  painter.drawPath(path);
  painter.restore();
}

}  // namespace

double previewFraction(qint64 positionMs, qint64 durationMs) {
  if (durationMs < 1) return 0;
  return std::clamp(static_cast<double>(positionMs) / static_cast<double>(durationMs), 0.0, 1.0);
}

std::optional<qint64> previewSeekTarget(double fraction, qint64 durationMs) {
  if (durationMs <= 0 || !std::isfinite(fraction)) return std::nullopt;
  return static_cast<qint64>(std::round(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(durationMs)));
}

QString previewFlipFilter(bool flipH, bool flipV) {
  QStringList filters;
  if (flipH) filters << QStringLiteral("hflip");
  if (flipV) filters << QStringLiteral("vflip");
  return filters.join(QLatin1Char(','));
}

int previewRotationDegrees(int quarterTurns) { return ((quarterTurns % 4) + 4) % 4 * 90; }

QString previewTransformFilter(int quarterTurns, bool flipH, bool flipV) {
  QStringList filters;
  if (const QString flip = previewFlipFilter(flipH, flipV); !flip.isEmpty()) filters << flip;
  switch (previewRotationDegrees(quarterTurns)) {
    case 90: filters << QStringLiteral("transpose=dir=clock"); break;
    case 180: filters << QStringLiteral("hflip,vflip"); break;
    case 270: filters << QStringLiteral("transpose=dir=cclock"); break;
    default: break;
  }
  return filters.join(QLatin1Char(','));
}

// ---- the black box the picture sits in ----

// Black with rounded corners; the picture fills it (libmpv letterboxes inside), a ring turns
// until the open is done, a sound file shows its placeholder.
class PreviewStage : public QWidget {
 public:
  explicit PreviewStage(QWidget* parent) : QWidget(parent) {
    ring_ = new controls::ProgressRing(controls::ProgressRing::Look{}, this);
    placeholder_ = new QLabel(this);
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setFont(theme::AppTypography::font({500, 13, 1.3, true}));
    QPalette palette = placeholder_->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 255, 255, 200));
    placeholder_->setPalette(palette);
    placeholder_->hide();
    ringDelay_.setSingleShot(true);
    ringDelay_.setInterval(kRingOverPictureDelayMs);
    QObject::connect(&ringDelay_, &QTimer::timeout, this, [this] {
      ring_->show();
      ring_->raise();
    });
  }

  void setPicture(QWidget* view) {
    picture_ = view;
    place();
  }
  // The picture shows from the start, so that its renderer starts while the file opens. The ring
  // turns until the open is done; over the picture only once the open has taken a while, since
  // every turn drawn above it draws the picture again too.
  // While the player's core starts there is no picture yet: the ring waits there as over one.
  void showState(bool ready, bool audio, bool hasPicture, bool pictureComing) {
    placeholder_->setVisible(ready && audio);
    const bool overPicture = (picture_ && hasPicture) || pictureComing;
    if (picture_) picture_->setVisible(hasPicture);
    ringDelay_.stop();
    ring_->setVisible(!ready && !overPicture);
    if (!ready && overPicture) ringDelay_.start();
  }
  QLabel* placeholder() const { return placeholder_; }

 protected:
  // Placed by hand: a layout here would answer the box's height for a width in its place.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    place();
  }
  void place() {
    const QSize ring = ring_->sizeHint().isValid() ? ring_->sizeHint() : QSize(22, 22);
    ring_->setGeometry(QRect(QPoint((width() - ring.width()) / 2, (height() - ring.height()) / 2), ring));
    placeholder_->setGeometry(rect());
    if (picture_) picture_->setGeometry(rect());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(QRectF(rect()), kStageRadius, kStageRadius);
    if (placeholder_->isVisible()) {
      // The audio-track mark before the text, in reading order.
      const int text = placeholder_->fontMetrics().horizontalAdvance(placeholder_->text());
      const bool rtl = layoutDirection() == Qt::RightToLeft;
      const double x = rtl ? width() / 2.0 + text / 2.0 + 6 : width() / 2.0 - text / 2.0 - 26;
      controls::paintGlyph(painter, controls::AppGlyph::audioTrack, QRectF(x, height() / 2.0 - 10, 20, 20),
                           QColor(255, 255, 255, 200));
    }
  }

 private:
  controls::ProgressRing* ring_;
  QLabel* placeholder_;
  QPointer<QWidget> picture_;
  QTimer ringDelay_;
};

// The stage's box: its height follows the aspect, at most 60 % of the window's height; the
// overlay is laid over the picture at the box's size.
class StageBox final : public PreviewStage {
 public:
  explicit StageBox(QWidget* parent) : PreviewStage(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // As wide as it may be: the centred box takes the room up to its maximum.
  QSize sizeHint() const override { return {std::min(maximumWidth(), 8192), height()}; }
  void setOverlay(QWidget* overlay) {
    overlay_ = overlay;
    placeOverlay();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    PreviewStage::resizeEvent(event);
    placeOverlay();
  }
  void showEvent(QShowEvent* event) override {
    PreviewStage::showEvent(event);
    placeOverlay();
  }

 private:
  void placeOverlay() {
    if (!overlay_) return;
    // The stage keeps the aspect inside whatever room the column gives it.
    overlay_->setGeometry(rect());
    overlay_->raise();
  }
  QPointer<QWidget> overlay_;
};

// ---- the player both previews share ----

PreviewPlayerControl::PreviewPlayerControl(QString path, bool video, PreviewPlayers players, int seekToken,
                                           QWidget* parent)
    : QWidget(parent),
      path_(std::move(path)),
      video_(video),
      players_(players),
      playerId_(QStringLiteral("studio_preview_%1").arg(nextPreviewNumber())),
      seekToken_(seekToken) {
  row_ = new QWidget(this);
  auto* row = new QHBoxLayout(row_);
  row->setContentsMargins(0, 4, 0, 0);
  row->setSpacing(8);
  playButton_ = new StudioButton(StudioButton::Kind::icon, row_);
  playButton_->setObjectName(QStringLiteral("studio_preview_play"));
  playButton_->setIconPainter([this](QPainter& painter, const QRectF& box, const QColor& colour) {
    paintPlayShape(painter, box, colour, playing_, playButton_->isRightToLeft());
  });
  slider_ = new QSlider(Qt::Horizontal, row_);
  slider_->setObjectName(QStringLiteral("studio_preview_slider"));
  slider_->setRange(0, kSliderSteps);
  slider_->setSingleStep(10);
  slider_->setPageStep(100);
  clock_ = new QLabel(row_);
  clock_->setObjectName(QStringLiteral("studio_preview_clock"));
  QFont figures = theme::AppTypography::font({500, 12, 1.3, true});
  figures.setStyleHint(QFont::Monospace);
  clock_->setFont(figures);
  // The clock's box is sized for its longest text: a shorter one keeps to the row's end.
  clock_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
  row->addWidget(playButton_);
  row->addWidget(slider_, 1);
  row->addWidget(clock_);
  connect(playButton_, &QAbstractButton::clicked, this, &PreviewPlayerControl::togglePlay);
  connect(slider_, &QSlider::valueChanged, this, [this](int value) {
    // Every change while dragged seeks; the control's own updates do not.
    if (!draggingSlider_) seekFraction(static_cast<double>(value) / kSliderSteps);
  });
  retranslateRow();
  updateRow();
}

PreviewPlayerControl::~PreviewPlayerControl() { letGo(); }

void PreviewPlayerControl::setLookOf(const StudioLook& look) {
  look_ = look;
  playButton_->setLook(look);
  const QColor accent = look.accent();
  // The sheet's sub-page is the groove left of the handle; right to left the played part is right of it.
  const bool rtl = slider_->isRightToLeft();
  slider_->setStyleSheet(QStringLiteral("QSlider::groove:horizontal{height:3px;border-radius:1px;background:%1;}"
                                        "QSlider::%4-page:horizontal{height:3px;border-radius:1px;background:%2;}"
                                        "QSlider::%5-page:horizontal{height:3px;border-radius:1px;background:%1;}"
                                        "QSlider::handle:horizontal{width:12px;height:12px;margin:-5px 0;"
                                        "border-radius:6px;background:%2;}"
                                        "QSlider::handle:horizontal:focus{border:2px solid %3;}")
                             .arg(withAlpha(accent, 0.18).name(QColor::HexArgb), accent.name(QColor::HexArgb),
                                  QColor::fromRgba(look.roles.text).name(QColor::HexArgb),
                                  rtl ? QStringLiteral("add") : QStringLiteral("sub"),
                                  rtl ? QStringLiteral("sub") : QStringLiteral("add")));
  QPalette palette = clock_->palette();
  palette.setColor(QPalette::WindowText, look.muted());
  clock_->setPalette(palette);
}

void PreviewPlayerControl::startPlayer() {
  started_ = true;
  if (player_ || failed_ || startingCore_) return;
  // The core is made on a worker: the panel is drawn meanwhile, the stage black with its ring.
  startingCore_ = true;
  ready_ = false;
  refresh();
  const int attempt = ++coreAttempt_;
  // In a window on screen the panel's frame comes first: the worker starting libmpv does not
  // compete with it for the processor.
  if (const QWidget* top = window(); top && top->isVisible()) {
    afterStagePainted([this, attempt] { requestCore(attempt); });
    return;
  }
  requestCore(attempt);
}

void PreviewPlayerControl::requestCore(int attempt) {
  if (attempt != coreAttempt_) return;
  player::MediaEngine::startPlayer(this, [this, attempt](std::shared_ptr<player::MediaPlayer> made) {
    // Let go while its core started: the player goes with this call.
    if (attempt != coreAttempt_) return;
    // Hidden meanwhile (another tool shows): the picture's renderer and the open wait until it
    // shows again, instead of costing the frame of the panel now shown.
    if (made && everShown_ && !isVisible()) {
      heldCore_ = std::move(made);
      return;
    }
    startingCore_ = false;
    attachPlayer(std::move(made));
  });
}

void PreviewPlayerControl::afterStagePainted(std::function<void()> step) {
  const int number = ++afterPaintNumber_;
  afterPaint_ = std::move(step);
  QWidget* host = pictureHost();
  (host ? host : this)->installEventFilter(this);
  QTimer::singleShot(players_.pictureStartWait, this, [this, number] {
    if (number == afterPaintNumber_ && afterPaint_) std::exchange(afterPaint_, {})();
  });
}

bool PreviewPlayerControl::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint && afterPaint_) {
    QWidget* host = pictureHost();
    if (watched == (host ? host : this)) {
      // On the event loop's next turn: the frame this paint belongs to is finished and shown
      // first, with whatever else that turn holds.
      if (!afterPaintTimer_) {
        afterPaintTimer_ = new QTimer(this);
        afterPaintTimer_->setSingleShot(true);
        afterPaintTimer_->setInterval(0);
        connect(afterPaintTimer_, &QTimer::timeout, this, [this] {
          if (afterPaint_) std::exchange(afterPaint_, {})();
        });
      }
      afterPaintTimer_->start();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PreviewPlayerControl::attachPlayer(std::shared_ptr<player::MediaPlayer> made) {
  if (!made) {
    ready_ = true;
    failed_ = true;
    refresh();
    Q_EMIT playerStarted();
    Q_EMIT readyChanged();
    return;
  }
  player_ = made;
  if (video_) {
    // Small pictures: decoded and drawn in software, so that no hardware interop is probed for a
    // preview and the studio's window is never composed through OpenGL.
    const player::VideoOutputConfiguration configuration =
        player::PlayerHardwareDecodeService::createVideoControllerConfiguration(false, true, true);
    output_ = player::MediaEngine::videoController(player_, configuration);
    if (QWidget* host = pictureHost(); host && output_) {
      view_ = output_->view(host);
      view_->setFocusPolicy(Qt::NoFocus);
      static_cast<PreviewStage*>(host)->setPicture(view_);
    }
  }
  if (players_.manager) players_.manager->registerPlayer(playerId_, player_);
  player::MediaPlayer* raw = player_.get();
  // While the file opens the row is not redrawn: the open's end shows what the core reported.
  subs_ << connect(raw, &player::MediaPlayer::positionChanged, this, [this](qint64 ms) {
    positionMs_ = ms;
    if (ready_) updateRow();
    Q_EMIT positionReported(ms);
  });
  subs_ << connect(raw, &player::MediaPlayer::durationChanged, this, [this](qint64 ms) {
    durationMs_ = ms;
    // The open may answer before the core reports the length: a fraction asked meanwhile waits for it.
    if (!ready_) return;
    sendHeldSeek();
    updateRow();
  });
  subs_ << connect(raw, &player::MediaPlayer::playingChanged, this, [this](bool playing) {
    playing_ = playing;
    if (ready_) updateRow();
  });
  // The registry may let a paused player go while the window is in the background: opened anew
  // when shown again.
  subs_ << connect(raw, &player::MediaPlayer::disposed, this, [this, raw] {
    if (player_.get() == raw) letGo();
  });
  ready_ = false;
  // Only the stage changes (its picture comes): the control row is redrawn once the file is open.
  showStage();
  Q_EMIT playerStarted();
  // A raster view's renderer is there from the start: the file goes straight to it.
  if (!output_ || !view_ || output_->configuration().rasterView) {
    openFile(player_, positionMs_);
    return;
  }
  // An OpenGL view's renderer is made with its first paint; the file opened after it goes
  // straight to it instead of to no output first, which would start its video again once the
  // renderer came. A view that does not paint soon (not shown) does not hold the open back.
  auto opened = std::make_shared<bool>(false);
  const std::weak_ptr<player::MediaPlayer> opening = player_;
  const auto open = [this, opened, opening, resumeAt = positionMs_] {
    if (std::exchange(*opened, true)) return;
    if (const std::shared_ptr<player::MediaPlayer> held = opening.lock(); held && held == player_) openFile(held, resumeAt);
  };
  subs_ << connect(output_.get(), &player::VideoOutput::frameRendered, this, open, Qt::QueuedConnection);
  QTimer::singleShot(players_.pictureStartWait, this, open);
}

void PreviewPlayerControl::openFile(std::shared_ptr<player::MediaPlayer> player, qint64 resumeAt) {
  QPointer<PreviewPlayerControl> self(this);
  const QString path = QFileInfo(path_).absoluteFilePath();
  const QString log = QStringLiteral("[Studio] The preview could not open \"%1\"").arg(QFileInfo(path_).fileName());
  core::runDetached(
      [](QPointer<PreviewPlayerControl> self, std::shared_ptr<player::MediaPlayer> player, QString path, QString log,
         std::chrono::milliseconds timeout, player::PlayerManager* manager, QString id,
         qint64 resumeAt) -> QCoro::Task<void> {
        // A failed or hung open is logged and lets the player go; the stage stays black with length 0.
        const player::PagePlayerOpen opened = co_await player::openPagePlayer(
            player, path, static_cast<int>(timeout.count()), manager, id, log);
        if (!self || self->player_ != player) co_return;
        if (opened != player::PagePlayerOpen::opened) {
          self->letGo();
          self->failed_ = true;
          self->durationMs_ = 0;
          self->positionMs_ = 0;
        }
        self->ready_ = true;
        if (opened == player::PagePlayerOpen::opened) {
          // A seek asked while the file opened wins over the position it reopens at.
          if (!self->heldSeekMs_ && !self->heldSeekFraction_ && resumeAt > 0) self->heldSeekMs_ = resumeAt;
          self->sendHeldSeek();
          self->afterOpen();
        }
        self->updateRow();
        self->refresh();
        Q_EMIT self->readyChanged();
      }(self, std::move(player), path, log, players_.openTimeout, players_.manager, playerId_, resumeAt),
      QStringLiteral("[Studio]"));
}

void PreviewPlayerControl::letGo() {
  for (const QMetaObject::Connection& sub : std::as_const(subs_)) disconnect(sub);
  subs_.clear();
  // Opened again, the control starts where a held seek asked.
  if (heldSeekMs_ && !failed_) positionMs_ = *heldSeekMs_;
  heldSeekMs_.reset();
  heldSeekFraction_.reset();
  std::shared_ptr<player::MediaPlayer> held = std::exchange(player_, nullptr);
  if (held) {
    if (players_.manager) players_.manager->unregisterPlayer(playerId_, true, held.get());
    held->dispose();
  }
  // The output freed its render context when the player went; the view goes after it, but not at
  // once: an open that fails straight away lets go while the view may still be in its own paint.
  // The view is hidden now and goes with its output once the event loop turns.
  if (view_) {
    view_->hide();
    view_ = nullptr;
  }
  if (output_) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [held = std::move(output_)]() mutable { held.reset(); }, Qt::QueuedConnection);
  }
  output_.reset();
  playing_ = false;
}

void PreviewPlayerControl::release() {
  if (startingCore_) {
    // The core on its way (or held while hidden) is not taken; shown again, the control starts
    // another where a held seek asked.
    ++coreAttempt_;
    startingCore_ = false;
    heldCore_.reset();
    afterPaint_ = {};
    if (heldSeekMs_) positionMs_ = *heldSeekMs_;
    heldSeekMs_.reset();
    heldSeekFraction_.reset();
    ready_ = false;
    updateRow();
    refresh();
    return;
  }
  if (!player_) return;
  player::sendPlayerCommand(player_->pause(), "pause", QStringLiteral("[Studio]"));
  letGo();
  ready_ = false;
  updateRow();
  refresh();
}

void PreviewPlayerControl::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  everShown_ = true;
  if (heldCore_) {
    // The core that came while hidden is taken once this frame is drawn.
    afterStagePainted([this, attempt = coreAttempt_] {
      if (attempt != coreAttempt_ || !heldCore_ || !isVisible()) return;
      startingCore_ = false;
      attachPlayer(std::exchange(heldCore_, nullptr));
    });
    return;
  }
  if (started_ && !player_ && !failed_ && !startingCore_) startPlayer();
}

void PreviewPlayerControl::togglePlay() {
  if (!player_ || !ready_) return;
  player::sendPlayerCommand(playing_ ? player_->pause() : player_->play(), "play or pause", QStringLiteral("[Studio]"));
}

void PreviewPlayerControl::pause() {
  if (!player_) return;
  player::sendPlayerCommand(player_->pause(), "pause", QStringLiteral("[Studio]"));
}

void PreviewPlayerControl::seekFraction(double fraction) {
  if ((!player_ && !startingCore_) || !std::isfinite(fraction)) return;
  heldSeekFraction_ = std::clamp(fraction, 0.0, 1.0);
  heldSeekMs_.reset();
  if (ready_) sendHeldSeek();
}

void PreviewPlayerControl::setSeekRequest(int token, qint64 ms) {
  if (token == seekToken_) return;
  seekToken_ = token;
  if (!player_ && !startingCore_) return;
  // The core refuses a seek while no file is loaded: one asked during the open waits for it.
  heldSeekMs_ = std::max<qint64>(0, ms);
  heldSeekFraction_.reset();
  if (ready_) sendHeldSeek();
}

void PreviewPlayerControl::sendHeldSeek() {
  if (!player_) return;
  std::optional<qint64> target = heldSeekMs_;
  if (heldSeekFraction_) target = previewSeekTarget(*heldSeekFraction_, durationMs_);
  // A fraction without a length yet stays held until the length comes.
  if (!target) return;
  heldSeekMs_.reset();
  heldSeekFraction_.reset();
  player::sendPlayerCommand(player_->seek(*target), "seek", QStringLiteral("[Studio]"));
}

void PreviewPlayerControl::updateRow() {
  draggingSlider_ = true;
  if (!slider_->isSliderDown())
    slider_->setValue(static_cast<int>(std::lround(previewFraction(positionMs_, durationMs_) * kSliderSteps)));
  draggingSlider_ = false;
  slider_->setEnabled(ready_ && durationMs_ > 0);
  playButton_->setEnabled(ready_ && player_ != nullptr);
  // Sized for the widest clock the file's length allows, so a playing or seeking preview repaints
  // the clock alone.
  const QString longest = msToClock(std::max(positionMs_, durationMs_));
  if (const QString shape = longest + QStringLiteral(" / ") + longest; shape != clockShape_) {
    clockShape_ = shape;
    holdFigureLabelSize(clock_, shape);
  }
  clock_->setText(msToClock(positionMs_) + QStringLiteral(" / ") + msToClock(durationMs_));
  const QString tip = l10n::translate(playing_ ? QStringLiteral("player.pause") : QStringLiteral("player.play"));
  playButton_->setToolTip(tip);
  playButton_->setAccessibleName(tip);
  // The button's shape follows the playing state: redrawn only when that changes.
  if (std::exchange(rowShowsPlaying_, playing_) != playing_) playButton_->update();
}

void PreviewPlayerControl::refresh() {
  showStage();
  update();
}

void PreviewPlayerControl::retranslateRow() {
  slider_->setAccessibleName(l10n::translate(QStringLiteral("studio.preview.position")));
  updateRow();
}

void PreviewPlayerControl::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslateRow();
  if (event->type() == QEvent::LayoutDirectionChange) setLookOf(look_);
  QWidget::changeEvent(event);
}

// ---- the small preview ----

MediaPreview::MediaPreview(Options options, PreviewPlayers players, const StudioLook& look, QWidget* parent)
    : PreviewPlayerControl(options.path, options.showVideo, players, options.seekToken, parent),
      options_(std::move(options)) {
  setObjectName(QStringLiteral("studio_media_preview"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  stage_ = new PreviewStage(this);
  stage_->setFixedHeight(options_.showVideo ? kPreviewVideoHeight : kPreviewAudioHeight);
  column->addWidget(stage_);
  column->addWidget(controlRow());
  makeMarkButtons();
  if (options_.onPosition) connect(this, &PreviewPlayerControl::positionReported, this, [this](qint64 ms) {
      options_.onPosition(ms);
    });
  setLook(look);
  retranslate();
  startPlayer();
}

void MediaPreview::setMarks(std::function<void(qint64 ms)> onSetStart, std::function<void(qint64 ms)> onSetEnd) {
  options_.onSetStart = std::move(onSetStart);
  options_.onSetEnd = std::move(onSetEnd);
  const bool wanted = options_.onSetStart || options_.onSetEnd;
  if (wanted == (marks_ != nullptr)) return;
  if (!wanted) {
    delete marks_;
    marks_ = nullptr;
    setStart_ = nullptr;
    setEnd_ = nullptr;
    return;
  }
  makeMarkButtons();
  const StudioLook current = look();
  setLook(current);
  retranslate();
}

void MediaPreview::makeMarkButtons() {
  if (!options_.onSetStart && !options_.onSetEnd) return;
  marks_ = new QWidget(this);
  auto* buttons = new QHBoxLayout(marks_);
  buttons->setContentsMargins(0, 0, 0, 0);
  setStart_ = new StudioButton(StudioButton::Kind::outlined, marks_);
  setStart_->setObjectName(QStringLiteral("studio_preview_set_start"));
  setStart_->setIconPainter([this](QPainter& painter, const QRectF& box, const QColor& colour) {
    paintGoToShape(painter, box, colour, true, setStart_->isRightToLeft());
  });
  setEnd_ = new StudioButton(StudioButton::Kind::outlined, marks_);
  setEnd_->setObjectName(QStringLiteral("studio_preview_set_end"));
  setEnd_->setIconTrailing(true);
  setEnd_->setIconPainter([this](QPainter& painter, const QRectF& box, const QColor& colour) {
    paintGoToShape(painter, box, colour, false, setEnd_->isRightToLeft());
  });
  buttons->addWidget(setStart_);
  buttons->addStretch(1);
  buttons->addWidget(setEnd_);
  static_cast<QVBoxLayout*>(layout())->addWidget(marks_);
  marks_->show();
  connect(setStart_, &QAbstractButton::clicked, this, [this] {
    if (options_.onSetStart) options_.onSetStart(positionMs());
  });
  connect(setEnd_, &QAbstractButton::clicked, this, [this] {
    if (options_.onSetEnd) options_.onSetEnd(positionMs());
  });
}

void MediaPreview::setLook(const StudioLook& look) {
  setLookOf(look);
  if (setStart_) setStart_->setLook(look);
  if (setEnd_) setEnd_->setLook(look);
}

QWidget* MediaPreview::pictureHost() { return stage_; }

void MediaPreview::showStage() {
  stage_->showState(ready(), !options_.showVideo, pictureView() != nullptr, coreStarting() && options_.showVideo);
}

QImage MediaPreview::grabPicture() const { return output() ? output()->grabFrame() : QImage(); }

void MediaPreview::retranslate() {
  stage_->placeholder()->setText(l10n::translate(QStringLiteral("studio.preview.audio")));
  if (setStart_) setStart_->setText(l10n::translate(QStringLiteral("studio.preview.setStart")));
  if (setEnd_) setEnd_->setText(l10n::translate(QStringLiteral("studio.preview.setEnd")));
}

void MediaPreview::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  PreviewPlayerControl::changeEvent(event);
}

// ---- the stage ----

VideoStage::VideoStage(Options options, PreviewPlayers players, const StudioLook& look, QWidget* parent)
    : PreviewPlayerControl(options.path, true, players, options.seekToken, parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("studio_video_stage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  box_ = new StageBox(this);
  column->addWidget(box_, 0, Qt::AlignHCenter);
  column->addWidget(controlRow());
  column->addStretch(1);
  fitStage();
  if (options_.onPosition) connect(this, &PreviewPlayerControl::positionReported, this, [this](qint64 ms) {
      options_.onPosition(ms);
    });
  if (options_.overlayBuilder) {
    overlay_ = options_.overlayBuilder(box_);
    if (overlay_) {
      overlay_->setAttribute(Qt::WA_TranslucentBackground);
      overlay_->hide();
      box_->setOverlay(overlay_);
    }
  }
  setLook(look);
  startPlayer();
}

void VideoStage::setLook(const StudioLook& look) { setLookOf(look); }

QWidget* VideoStage::pictureHost() { return box_; }
QWidget* VideoStage::stageBox() const { return box_; }

double VideoStage::stageAspect() const {
  const double aspect = options_.aspect > 0 ? options_.aspect : 16.0 / 9.0;
  return previewRotationDegrees(options_.quarterTurns) % 180 != 0 ? 1.0 / aspect : aspect;
}

void VideoStage::setTransform(int quarterTurns, bool flipH, bool flipV) {
  const bool changed = quarterTurns != options_.quarterTurns || flipH != options_.flipH || flipV != options_.flipV;
  options_.quarterTurns = quarterTurns;
  options_.flipH = flipH;
  options_.flipV = flipV;
  if (!changed) return;
  fitStage();
  applyTransform();
}

void VideoStage::afterOpen() { applyTransform(); }

void VideoStage::fitStage() {
  // The full width, unless that is higher than 60 % of the window: then narrower, same aspect.
  const double aspect = stageAspect();
  const QWidget* top = window();
  const int cap = top && top != this ? std::max(60, top->height() * 6 / 10) : 100000;
  const int width = std::max(1, this->width());
  int height = static_cast<int>(std::lround(width / aspect));
  int widest = QWIDGETSIZE_MAX;
  if (height > cap) {
    height = cap;
    widest = static_cast<int>(std::lround(height * aspect));
  }
  // A maximum, not a fixed width: the stage may still be given less room.
  box_->setMinimumWidth(0);
  box_->setMaximumWidth(widest);
  box_->setFixedHeight(height);
}

void VideoStage::resizeEvent(QResizeEvent* event) {
  PreviewPlayerControl::resizeEvent(event);
  fitStage();
}

void VideoStage::applyTransform() {
  const std::shared_ptr<player::MediaPlayer> held = player();
  if (!held || !ready()) return;
  // Mirrored, then turned, both in the filter chain: the software renderer does not turn frames.
  player::sendPlayerCommand(
      held->setProperty(QStringLiteral("vf"), previewTransformFilter(options_.quarterTurns, options_.flipH, options_.flipV)),
      "mirror and turn", QStringLiteral("[Studio]"));
}

void VideoStage::showStage() {
  box_->showState(ready(), false, pictureView() != nullptr, coreStarting());
  if (overlay_) {
    overlay_->setVisible(ready());
    overlay_->raise();
  }
}

QImage VideoStage::grabPicture() const { return output() ? output()->grabFrame() : QImage(); }

// ---- the timeline bar ----

TimelineBar::TimelineBar(const StudioLook& look, QWidget* parent) : QWidget(parent), look_(look) {
  setObjectName(QStringLiteral("studio_timeline_bar"));
  setFixedHeight(12);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The bar lies on the card and draws the card under its rounded ends itself: a drag of the
  // range repaints the bar alone.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TimelineBar::set(qint64 totalMs, QList<QPair<qint64, qint64>> segments, qint64 startMs, qint64 endMs) {
  totalMs_ = totalMs;
  segments_ = std::move(segments);
  startMs_ = startMs;
  endMs_ = endMs;
  update();
}

void TimelineBar::setLook(const StudioLook& look) {
  look_ = look;
  update();
}

double TimelineBar::px(qint64 ms, qint64 totalMs, double width) {
  if (totalMs <= 0) return 0;
  return static_cast<double>(ms) / static_cast<double>(totalMs) * width;
}

QSize TimelineBar::sizeHint() const { return {200, 12}; }

void TimelineBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double width = this->width();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // Time runs with the reading direction.
  const auto band = [&](qint64 from, qint64 to, const QColor& colour) {
    const double left = px(from, totalMs_, width);
    const double span = std::max(2.0, px(to, totalMs_, width) - left);
    painter.setBrush(colour);
    painter.drawRect(QRectF(rtl ? width - left - span : left, 0, span, height()));
  };
  painter.fillRect(rect(), look_.cardBackground());
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 4, 4);
  painter.setClipPath(clip);
  painter.setPen(Qt::NoPen);
  painter.fillRect(rect(), look_.dark() ? QColor(255, 255, 255, 15) : QColor(0, 0, 0, 15));
  band(startMs_, endMs_, withAlpha(look_.accent(), 0.25));
  const QColor danger = withAlpha(QColor::fromRgba(theme::AppColors::status(look_.brightness).dangerText), 0.85);
  for (const auto& [from, to] : std::as_const(segments_)) band(from, to, danger);
}

}  // namespace app::studio
