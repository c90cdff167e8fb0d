/*
 * Builds and refreshes the controls for turning, flipping and cropping a video and for resizing it
 * to a social frame. The widgets hold no settings of their own: a click or a dragged crop box
 * edits the shared studio state, and the owner then calls show() with the new state, which stores
 * a copy and runs render() to push each value back into the widgets. The player stage with its
 * crop box is kept apart from that cycle and is rebuilt only when its file changes. The resize
 * preview fetches its thumbnail in a coroutine and uses a request number to drop late answers.
 */
#include "features/studio/ui/studio_reshape_panels.h"

#include "core/l10n/localization_layer.h"
#include "core/utils/detached_task.h"
#include "features/studio/domain/studio_screen_state.h"
#include "features/studio/domain/studio_transform_recipe.h"
#include "features/studio/domain/studio_trim_recipe.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "features/studio/ui/studio_region_box.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

#include <QCoro/QCoroTask>

#include <cmath>

namespace app::studio {

namespace {

QString reshapeText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }
QString reshapeText(const QString& key) { return l10n::translate(key); }

bool transformTool(const QString& tool) { return tool == QLatin1String("transform"); }
bool resizeTool(const QString& tool) { return tool == QLatin1String("resize"); }

// The order matters: the constructor makes one chip per entry in this order, and render() finds
// the selected chip by comparing kTargets[i] with the state, so index i must mean the same target
// in both.
constexpr SocialTarget kTargets[] = {SocialTarget::vertical, SocialTarget::square, SocialTarget::portrait, SocialTarget::wide};

QString targetName(SocialTarget target) {
  switch (target) {
    case SocialTarget::vertical: return QStringLiteral("vertical");
    case SocialTarget::square: return QStringLiteral("square");
    case SocialTarget::portrait: return QStringLiteral("portrait");
    case SocialTarget::wide: return QStringLiteral("wide");
  }
  return QStringLiteral("vertical");
}

QString fillCaptionKey(ResizeFill fill) {
  switch (fill) {
    case ResizeFill::blur: return QStringLiteral("studio.resize.fillCaptionBlur");
    case ResizeFill::bars: return QStringLiteral("studio.resize.fillCaptionBars");
    case ResizeFill::crop: return QStringLiteral("studio.resize.fillCaptionCrop");
  }
  return {};
}

// QLabel draws its text with the WindowText role, so changing that one role on a copy of the
// widget's palette recolours the label and leaves its other roles alone.
void reshapeColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

// Three box blurs in a row come close to a Gaussian; a radius of 12 in each stands for sigma 12.
void boxBlurRows(QImage& image, int radius) {
  const int w = image.width();
  // Holds the untouched pixels of the row. The row is overwritten from left to right while the
  // window still needs the old values behind it, so reading from the image itself would blur
  // pixels that are already blurred.
  QList<QRgb> line(w);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    std::copy(row, row + w, line.begin());
    int r = 0, g = 0, b = 0;
    // Reading past either end gives the nearest edge pixel, so the window always holds the same
    // number of samples and the borders do not darken. This needs an image at least one pixel
    // wide.
    const auto at = [&](int x) { return line[std::clamp(x, 0, w - 1)]; };
    for (int x = -radius; x <= radius; ++x) {
      r += qRed(at(x));
      g += qGreen(at(x));
      b += qBlue(at(x));
    }
    const int span = 2 * radius + 1;
    // The three sums slide along the row: each step adds the pixel that enters on the right and
    // takes off the one that leaves on the left, so the cost per pixel does not grow with the
    // radius. With radius 12 the span is 25, and an even row of value 100 keeps a sum of 2500 and
    // gives 100 back.
    for (int x = 0; x < w; ++x) {
      row[x] = qRgb(r / span, g / span, b / span);
      const QRgb out = at(x - radius), in = at(x + radius + 1);
      r += qRed(in) - qRed(out);
      g += qGreen(in) - qGreen(out);
      b += qBlue(in) - qBlue(out);
    }
  }
}

// Blurs in both directions with a routine that only knows rows: three passes along the rows, a
// quarter turn so that columns become rows, three more passes, and the turn back. The conversion
// to RGB32 comes first because boxBlurRows() reads each scan line as 32-bit QRgb values; another
// pixel format would be misread.
QImage gaussianish(QImage image, int radius) {
  image = image.convertToFormat(QImage::Format_RGB32);
  for (int pass = 0; pass < 3; ++pass) boxBlurRows(image, radius);
  QTransform turn;
  turn.rotate(90);
  image = image.transformed(turn);
  for (int pass = 0; pass < 3; ++pass) boxBlurRows(image, radius);
  return image.transformed(turn.inverted());
}

// Draws the icon with painter calls, scaled from the box. Pen, brush and transform are changed on
// the way, so the save and restore around the body keep those changes from reaching the caller's
// painter.
void paintTransformShape(QPainter& painter, TransformButton::Shape shape, const QRectF& box, const QColor& colour) {
  painter.save();
  painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  const QPointF c = box.center();
  const double r = box.width() * 0.36;
  if (shape == TransformButton::Shape::rotateLeft || shape == TransformButton::Shape::rotateRight) {
    const bool left = shape == TransformButton::Shape::rotateLeft;
    QPainterPath arc;
    const QRectF ring(c.x() - r, c.y() - r + 1, 2 * r, 2 * r);
    // Three quarters of a turn, open at the top, with the arrow at the end the picture turns to.
    arc.arcMoveTo(ring, left ? 60 : 120);
    // Qt counts angles anticlockwise from three o'clock. The left arrow runs from 60° through
    // +270° to 330°, the right one from 120° through -270° to -150°, which is 210°. The path's
    // current position is then the end of the arc, and the arrow head is built around that point.
    arc.arcTo(ring, left ? 60 : 120, left ? 270 : -270);
    painter.drawPath(arc);
    const QPointF tip = arc.currentPosition();
    const double s = box.width() * 0.2;
    const double dir = left ? 1 : -1;
    painter.setBrush(colour);
    painter.drawPolygon(QPolygonF({tip + QPointF(-s * 0.6 * dir, -s * 0.7), tip + QPointF(s * 0.7 * dir, -s * 0.2),
                                   tip + QPointF(-s * 0.3 * dir, s * 0.6)}));
  } else {
    const bool horizontal = shape == TransformButton::Shape::flipH;
    QTransform turn;
    turn.translate(c.x(), c.y());
    if (!horizontal) turn.rotate(90);
    // The flip icon is described once, around the origin, as a hollow and a filled triangle on
    // either side of a dashed axis. The move to the box centre, and for the vertical flip a
    // quarter turn, are combined with the transform already set; replacing that one would lose the
    // position of whatever is being painted.
    painter.setTransform(turn, true);
    const double h = box.height() * 0.36, gap = box.width() * 0.08, w = box.width() * 0.34;
    painter.drawPolygon(QPolygonF({QPointF(-gap, -h), QPointF(-gap, h), QPointF(-gap - w, h)}));
    painter.setBrush(colour);
    painter.drawPolygon(QPolygonF({QPointF(gap, -h), QPointF(gap, h), QPointF(gap + w, h)}));
    painter.setPen(QPen(colour, 1.2, Qt::DashLine));
    painter.drawLine(QPointF(0, -h - 2), QPointF(0, h + 2));
  }
  painter.restore();
}

}  // namespace

// The crop is in fractions of the frame, so its own width over height says nothing about the
// visible shape until it is multiplied by the frame's ratio. On a 16:9 frame, a crop 0.5625 wide
// and 1 high gives 0.5625 × 1.778 = 1, a square. An odd number of quarter turns swaps the frame's
// sides, so the ratio is inverted, which needs a nonzero aspect.
double shownCropRatio(const QRectF& crop, double aspect, int quarterTurns) {
  if (crop.height() <= 0) return 0;
  const double frame = quarterTurns % 2 != 0 ? 1.0 / aspect : aspect;
  return crop.width() / crop.height() * frame;
}

std::optional<int> selectedCropChip(const QRectF& crop, double aspect, int quarterTurns) {
  if (!cropActive(crop)) return std::nullopt;
  const double ratio = shownCropRatio(crop, aspect, quarterTurns);
  // The difference is divided by the chip's own ratio, so narrow and wide ratios get the same
  // relative tolerance. For 16:9, or 1.778, a crop of 1.79 is 0.7 % off and matches, while 1.80 is
  // 1.25 % off and does not. The result indexes kCropRatios, and the chip for it stands one place
  // further on in cropChips_.
  for (int i = 0; i < static_cast<int>(std::size(kCropRatios)); ++i)
    if (std::abs(ratio - kCropRatios[i]) / kCropRatios[i] < 0.01) return i;
  return std::nullopt;
}

QString resizeSizeLine(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight) {
  const QString target = QStringLiteral("→  %1 × %2").arg(targetWidth).arg(targetHeight);
  if (sourceWidth < 1 || sourceHeight < 1) return target;
  return QStringLiteral("%1 × %2  ").arg(sourceWidth).arg(sourceHeight) + target;
}

// ---- ResizePreview ----

ResizePreview::ResizePreview(InputThumbnail thumbnail, QWidget* parent) : QWidget(parent), thumbnail_(std::move(thumbnail)) {
  setObjectName(QStringLiteral("studio_resize_preview"));
}

void ResizePreview::set(const QString& path, double aspect, ResizeFill fill) {
  // A missing or negative aspect falls back to 16:9, because paintEvent() divides by this value.
  aspect_ = aspect > 0 ? aspect : 16.0 / 9.0;
  fill_ = fill;
  if (path != path_) {
    path_ = path;
    picture_ = QImage();
    blurred_ = QImage();
    // The number goes up for an empty path too, so an answer still on its way for the former file
    // no longer matches and is dropped. The pictures are cleared before the request, so the old
    // file's still is not shown under the new path.
    const int request = ++request_;
    if (thumbnail_ && !path.isEmpty()) core::runDetached(fetch(path, request), QStringLiteral("[Studio]"));
  }
  // The ring turns while there is no picture. The check on spinTimer_ keeps repeated calls, one
  // per render, from starting a second timer whose id would overwrite the first.
  if (picture_.isNull() && !spinTimer_) spinTimer_ = startTimer(50);
  update();
}

// The path is taken by value because the coroutine goes on after set() has returned. The widget
// may be gone, or may have been given another path, once the thumbnail arrives, so self is tested
// first and only then the member request_.
QCoro::Task<void> ResizePreview::fetch(QString path, int request) {
  const QPointer<ResizePreview> self(this);
  const std::optional<QString> file = co_await thumbnail_(path);
  if (!self || request != request_) co_return;
  if (file && QFileInfo(*file).isFile()) picture_ = QImage(*file);
  // An empty blur makes blurredCover() compute it again from the new picture; its size check alone
  // would not notice a change of picture.
  blurred_ = QImage();
  update();
}

void ResizePreview::setLook(const StudioLook& look) {
  look_ = look;
  update();
}

// Returns the cached backdrop and computes it again only when the picture or the widget's size has
// changed, since the blur is too costly for each repaint. The picture must not be null. It is
// scaled until it covers the widget and the middle is cut out: a 320 × 160 still for a 190 × 190
// box becomes 380 × 190 and loses 95 pixels on each side.
const QImage& ResizePreview::blurredCover() {
  if (blurred_.isNull() || blurredFor_ != size()) {
    const QImage cover = picture_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QRect middle((cover.width() - width()) / 2, (cover.height() - height()) / 2, width(), height());
    blurred_ = gaussianish(cover.copy(middle), 12);
    blurredFor_ = size();
  }
  return blurred_;
}

void ResizePreview::timerEvent(QTimerEvent* event) {
  if (event->timerId() != spinTimer_) return QWidget::timerEvent(event);
  // The timer stops itself on the first tick after the picture has arrived; fetch() does not need
  // to know about it.
  if (!picture_.isNull()) {
    killTimer(spinTimer_);
    spinTimer_ = 0;
  }
  spin_ = (spin_ + 30) % 360;
  update();
}

void ResizePreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF whole = rect();
  QPainterPath round;
  round.addRoundedRect(whole, 10, 10);
  painter.setClipPath(round);
  painter.fillRect(whole, Qt::black);
  if (picture_.isNull()) {
    const QRectF ring(whole.center().x() - 9, whole.center().y() - 9, 18, 18);
    painter.setPen(QPen(QColor(255, 255, 255, 90), 2, Qt::SolidLine, Qt::RoundCap));
    // drawArc() takes sixteenths of a degree. The negative start angle makes the ring turn
    // clockwise as spin_ grows, and the length of 270 * 16 leaves a quarter of the circle open.
    painter.drawArc(ring.adjusted(1, 1, -1, -1), -spin_ * 16, 270 * 16);
    return;
  }
  if (fill_ == ResizeFill::crop) {
    const QSizeF cover = QSizeF(picture_.size()).scaled(whole.size(), Qt::KeepAspectRatioByExpanding);
    painter.drawImage(QRectF(whole.center().x() - cover.width() / 2, whole.center().y() - cover.height() / 2, cover.width(),
                             cover.height()),
                      picture_);
    return;
  }
  if (fill_ == ResizeFill::blur) painter.drawImage(whole.topLeft(), blurredCover());
  double w = whole.width();
  // Fits the picture inside the box by the aspect given to set(): full width first, and full
  // height if that turns out too tall. In a 190 × 190 box an aspect of 2 gives 190 × 95; an aspect
  // of 0.5 would give a height of 380, so it becomes 95 × 190.
  double h = w / aspect_;
  if (h > whole.height()) {
    h = whole.height();
    w = aspect_ * h;
  }
  const QRectF fitted(whole.center().x() - w / 2, whole.center().y() - h / 2, w, h);
  painter.drawImage(fitted, picture_);
  painter.setPen(QPen(withAlpha(look_.accent(), 0.55), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(fitted.adjusted(0.5, 0.5, -0.5, -0.5));
}

// ---- TransformButton ----

TransformButton::TransformButton(Shape shape, QWidget* parent) : QAbstractButton(parent), shape_(shape) {
  setFixedSize(40, 40);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

void TransformButton::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  update();
}

void TransformButton::setLook(const StudioLook& look) {
  look_ = look;
  update();
}

void TransformButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  const QColor accent = look_.accent();
  QColor icon = look_.muted();
  QPen border = Qt::NoPen;
  QColor fill = look_.dark() ? QColor(255, 255, 255, 10) : QColor(0, 0, 0, 10);
  if (active_) {
    fill = withAlpha(accent, 0.12);
    border = QPen(withAlpha(accent, 0.4), 1);
    icon = accent;
  }
  // Comes after the active look on purpose: the focus ring replaces the active border, while the
  // active fill and icon colour stay visible beneath it.
  if (hasFocus()) border = QPen(QColor::fromRgba(look_.roles.focus), 2);
  painter.setPen(border);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, 10, 10);
  paintTransformShape(painter, shape_, QRectF(box.center().x() - 9, box.center().y() - 9, 18, 18), icon);
}

// ---- ReshapeToolPanels ----

ReshapeToolPanels::ReshapeToolPanels(StudioScreenState* state, PreviewPlayers players, InputThumbnail thumbnail,
                                     QWidget* parent)
    : QFrame(parent), state_(state), players_(players) {
  setObjectName(QStringLiteral("studio_reshape_panels"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(20, 20, 20, 20);
  column_->setSpacing(16);
  // Each control's edit goes through this one helper, which is copied into the handlers because it
  // is local to the constructor. The handlers do not touch their own widgets; the new look of a
  // chip or button comes from the next render().
  const auto change = [this](std::function<void(StudioState&)> edit) {
    if (state_) state_->update(edit);
  };

  // Transform.
  transformBlock_ = new QWidget(this);
  auto* transform = new QVBoxLayout(transformBlock_);
  transform->setContentsMargins(0, 0, 0, 0);
  transform->setSpacing(12);
  transformCaption_ = makeCaptionText(transformBlock_);
  auto* titleRow = new QHBoxLayout();
  rotateFlipLabel_ = makeFieldLabel(transformBlock_);
  reset_ = new StudioButton(StudioButton::Kind::text, transformBlock_);
  reset_->setObjectName(QStringLiteral("studio_transform_reset"));
  reset_->setIconPainter([](QPainter& painter, const QRectF& box, const QColor& colour) {
    controls::paintGlyph(painter, controls::AppGlyph::refresh, box, colour);
  });
  connect(reset_, &QAbstractButton::clicked, this, [change] {
    change([](StudioState& s) {
      s.quarterTurns = 0;
      s.flipH = false;
      s.flipV = false;
      s.cropRect = QRectF(0, 0, 1, 1);
    });
  });
  titleRow->addWidget(rotateFlipLabel_);
  titleRow->addStretch(1);
  titleRow->addWidget(reset_);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  const TransformButton::Shape shapes[] = {TransformButton::Shape::rotateLeft, TransformButton::Shape::rotateRight,
                                           TransformButton::Shape::flipH, TransformButton::Shape::flipV};
  // The four arrays run in parallel: shape, edit and object name share an index, and render()
  // relies on the same order for the tooltips and for the flips at 2 and 3. A left turn adds 3
  // instead of taking off 1, so the count stays within 0 to 3: from 0 it goes to 3, that is 270°.
  const std::function<void(StudioState&)> edits[] = {
      [](StudioState& s) { s.quarterTurns = (s.quarterTurns + 3) % 4; },
      [](StudioState& s) { s.quarterTurns = (s.quarterTurns + 1) % 4; },
      [](StudioState& s) { s.flipH = !s.flipH; },
      [](StudioState& s) { s.flipV = !s.flipV; },
  };
  const char* names[] = {"rotate_left", "rotate_right", "flip_h", "flip_v"};
  for (int i = 0; i < 4; ++i) {
    auto* button = new TransformButton(shapes[i], transformBlock_);
    button->setObjectName(QStringLiteral("studio_transform_") + QLatin1String(names[i]));
    connect(button, &QAbstractButton::clicked, this, [change, edit = edits[i]] { change(edit); });
    if (i == 2) buttons->addSpacing(12);
    buttons->addWidget(button);
    turnButtons_.append(button);
  }
  angle_ = new QLabel(transformBlock_);
  angle_->setObjectName(QStringLiteral("studio_transform_angle"));
  angle_->setFont(theme::AppTypography::font({700, 14, 1.2, true}));
  buttons->addSpacing(8);
  buttons->addWidget(angle_);
  buttons->addStretch(1);
  cropLabel_ = makeFieldLabel(transformBlock_);
  auto* chips = new ChipFlow(transformBlock_);
  auto* full = new FormatChip(chips);
  full->setObjectName(QStringLiteral("studio_crop_chip_full"));
  connect(full, &QAbstractButton::clicked, this, [change] { change([](StudioState& s) { s.cropRect = QRectF(0, 0, 1, 1); }); });
  // The full-frame chip must be added first: render() treats entry 0 as "no crop" and entry i as
  // ratio i - 1.
  cropChips_.append(full);
  for (int i = 0; i < static_cast<int>(std::size(kCropRatios)); ++i) {
    auto* chip = new FormatChip(chips);
    chip->setObjectName(QStringLiteral("studio_crop_chip_%1").arg(i));
    chip->setText(QString::fromLatin1(kCropRatioLabels[i]));
    const double ratio = kCropRatios[i];
    connect(chip, &QAbstractButton::clicked, this,
            [change, ratio] { change([ratio](StudioState& s) { s.cropRect = centeredCropRect(s, ratio); }); });
    cropChips_.append(chip);
  }
  transform->addWidget(transformCaption_);
  transform->addLayout(titleRow);
  transform->addLayout(buttons);
  transform->addWidget(cropLabel_);
  transform->addWidget(chips);

  // Resize.
  resizeBlock_ = new QWidget(this);
  auto* resize = new QVBoxLayout(resizeBlock_);
  resize->setContentsMargins(0, 0, 0, 0);
  resize->setSpacing(12);
  resizePreview_ = new ResizePreview(std::move(thumbnail), resizeBlock_);
  sizeLine_ = new QLabel(resizeBlock_);
  sizeLine_->setObjectName(QStringLiteral("studio_resize_size_line"));
  sizeLine_->setAlignment(Qt::AlignCenter);
  sizeLine_->setFont(theme::AppTypography::font({600, 13, 1.2, true}));
  madeForLabel_ = makeFieldLabel(resizeBlock_);
  auto* targets = new ChipFlow(resizeBlock_);
  for (const SocialTarget target : kTargets) {
    auto* chip = new FormatChip(targets);
    chip->setObjectName(QStringLiteral("studio_resize_target_") + targetName(target));
    chip->setText(socialTargetLabel(target));
    connect(chip, &QAbstractButton::clicked, this, [change, target] { change([target](StudioState& s) { s.socialTarget = target; }); });
    targetChips_.append(chip);
  }
  targetCaption_ = makeCaptionText(resizeBlock_);
  targetCaption_->setObjectName(QStringLiteral("studio_resize_target_caption"));
  fillRow_ = new ConfigRow(new Segmented(), resizeBlock_);
  fillRow_->setObjectName(QStringLiteral("studio_resize_fill"));
  // The segment's value is the ResizeFill enumerator as an int, the same cast with which render()
  // fills in the options.
  connect(fillRow_->control(), &Segmented::tapped, this, [change](int value) {
    change([value](StudioState& s) { s.resizeFill = static_cast<ResizeFill>(value); });
  });
  resize->addWidget(resizePreview_, 0, Qt::AlignHCenter);
  resize->addWidget(sizeLine_);
  resize->addWidget(madeForLabel_);
  resize->addWidget(targets);
  resize->addWidget(targetCaption_);
  resize->addWidget(fillRow_);

  process_ = new ProcessButton(this);
  process_->setObjectName(QStringLiteral("studio_process_button"));
  connect(process_, &QAbstractButton::clicked, this, [this] {
    if (process_->pressable()) Q_EMIT processRequested();
  });
  // The stage goes first, at index 0, once there is a file.
  column_->addWidget(transformBlock_);
  column_->addWidget(resizeBlock_);
  column_->addWidget(process_);
  // Starts hidden; show() decides with each state whether there is anything for these panels to
  // display.
  hide();
}

BlurBox* ReshapeToolPanels::cropBox() const { return box_; }
QAbstractButton* ReshapeToolPanels::resetButton() const { return reset_; }

// Keeps the stage matched to the file of the transform tool, with an empty key for any other tool.
// When file and stage already agree it returns at once: a drag of the crop box changes the state,
// so this runs during the drag, and a rebuild would take away the box under the pointer and
// restart the player.
void ReshapeToolPanels::ensureStage(const StudioState& state) {
  const QString path = transformTool(state.toolId) ? state.filePath.value_or(QString()) : QString();
  if (path == stageKey_ && (stage_ != nullptr) == !path.isEmpty()) return;
  delete stage_;
  stage_ = nullptr;
  // The box was made by the old stage's overlay builder and goes with that stage, so its pointer
  // is cleared too; setLook() and render() test both before use.
  box_ = nullptr;
  stageKey_ = path;
  if (path.isEmpty()) return;
  VideoStage::Options options;
  options.path = path;
  options.aspect = transformFrameAspect(state);
  options.quarterTurns = state.quarterTurns;
  options.flipH = state.flipH;
  options.flipV = state.flipV;
  options.overlayBuilder = [this](QWidget* parent) -> QWidget* {
    box_ = new BlurBox(true, [this](const QRectF& rect) {
      if (state_) state_->update([rect](StudioState& s) { s.cropRect = rect; });
    }, parent);
    box_->setAccessibleName(reshapeText("studio.transform.cropBox"));
    box_->setLook(look_);
    return box_;
  };
  stage_ = new VideoStage(std::move(options), players_, look_, this);
  stage_->setObjectName(QStringLiteral("studio_transform_stage"));
  column_->insertWidget(0, stage_);
}

bool ReshapeToolPanels::show(const StudioState& state, bool processEnabled) {
  const bool mine = state.filePath && !state.probing && (transformTool(state.toolId) || resizeTool(state.toolId)) &&
                    !studioAudioOnly(state);
  setVisible(mine);
  if (!mine) {
    // A state without a file gives an empty path, so the stage and the crop box are deleted
    // instead of merely being hidden.
    ensureStage(StudioState{});
    return false;
  }
  // The copy lets setLook() and changeEvent() render again without a new state from the owner. It
  // is stored before render(), which reads nothing but shown_ and the panels' own members.
  shown_ = state;
  processEnabled_ = processEnabled;
  ensureStage(state);
  render();
  return true;
}

void ReshapeToolPanels::render() {
  const StudioState& s = shown_;
  const bool transform = transformTool(s.toolId);
  transformBlock_->setVisible(transform);
  resizeBlock_->setVisible(resizeTool(s.toolId));
  const double aspect = transformFrameAspect(s);
  if (transform) {
    if (stage_) stage_->setTransform(s.quarterTurns, s.flipH, s.flipV);
    if (box_) box_->setRect(s.cropRect);
    transformCaption_->setText(reshapeText("studio.transform.caption"));
    rotateFlipLabel_->setText(reshapeText("studio.transform.rotateFlip"));
    const bool active = cropActive(s.cropRect);
    reset_->setVisible(s.quarterTurns != 0 || s.flipH || s.flipV || active);
    reset_->setText(reshapeText("studio.transform.reset"));
    const char* tips[] = {"studio.transform.rotateLeft", "studio.transform.rotateRight", "studio.transform.flipHorizontal",
                          "studio.transform.flipVertical"};
    for (int i = 0; i < 4; ++i) {
      turnButtons_[i]->setToolTip(reshapeText(tips[i]));
      turnButtons_[i]->setAccessibleName(reshapeText(tips[i]));
    }
    turnButtons_[2]->setActive(s.flipH);
    turnButtons_[3]->setActive(s.flipV);
    angle_->setVisible(s.quarterTurns != 0);
    angle_->setText(QString::number(s.quarterTurns * 90) + QStringLiteral("°"));
    reshapeColour(angle_, QColor::fromRgba(look_.roles.text));
    cropLabel_->setText(reshapeText("studio.transform.cropRatio"));
    cropChips_[0]->setText(reshapeText("studio.transform.cropFull"));
    cropChips_[0]->setSelected(!active);
    const std::optional<int> chip = selectedCropChip(s.cropRect, aspect, s.quarterTurns);
    // Chip i stands for ratio i - 1, since the full-frame chip takes place 0. A hand-drawn crop
    // that matches no ratio leaves all of these unselected, and the full chip too.
    for (int i = 1; i < cropChips_.size(); ++i) cropChips_[i]->setSelected(chip && *chip == i - 1);
    process_->set(processEnabled_, reshapeText("studio.transform.action"), false);
  } else {
    const QSize target = resizeDims(s.socialTarget);
    // An unknown width or height becomes 0, which makes resizeSizeLine() leave out the source
    // part.
    const int sourceW = s.info && s.info->width ? static_cast<int>(*s.info->width) : 0;
    const int sourceH = s.info && s.info->height ? static_cast<int>(*s.info->height) : 0;
    // The preview is always 190 high and takes its width from the target's shape: 1080 × 1920
    // gives 106.875, rounded to 107. At least one pixel is kept, so the widget never gets an empty
    // size.
    resizePreview_->setFixedSize(std::max(1, static_cast<int>(std::lround(190.0 * target.width() / target.height()))), 190);
    resizePreview_->set(s.filePath.value_or(QString()), aspect, s.resizeFill);
    // The figures read left to right in every language.
    sizeLine_->setText(QChar(0x2066) + resizeSizeLine(sourceW, sourceH, target.width(), target.height()) + QChar(0x2069));
    reshapeColour(sizeLine_, QColor::fromRgba(look_.roles.text));
    madeForLabel_->setText(reshapeText("studio.resize.madeFor"));
    for (int i = 0; i < targetChips_.size(); ++i) targetChips_[i]->setSelected(kTargets[i] == s.socialTarget);
    targetCaption_->setText(reshapeText(QStringLiteral("studio.resize.target.") + targetName(s.socialTarget)));
    fillRow_->control()->setOptions({{static_cast<int>(ResizeFill::blur), reshapeText("studio.resize.fillBlur")},
                                     {static_cast<int>(ResizeFill::bars), reshapeText("studio.resize.fillBars")},
                                     {static_cast<int>(ResizeFill::crop), reshapeText("studio.resize.fillCrop")}});
    fillRow_->control()->setValue(static_cast<int>(s.resizeFill));
    fillRow_->setTexts(reshapeText("studio.resize.fillWith"), reshapeText(fillCaptionKey(s.resizeFill)));
    process_->set(processEnabled_, reshapeText("studio.resize.action"), false);
  }
}

void ReshapeToolPanels::setLook(const StudioLook& look) {
  look_ = look;
  if (stage_) stage_->setLook(look);
  if (box_) box_->setLook(look);
  reset_->setLook(look);
  for (TransformButton* button : turnButtons_) button->setLook(look);
  for (FormatChip* chip : cropChips_ + targetChips_) chip->setLook(look);
  setCaptionLook(transformCaption_, look);
  setCaptionLook(targetCaption_, look);
  setFieldLabelLook(rotateFlipLabel_, look);
  setFieldLabelLook(cropLabel_, look);
  setFieldLabelLook(madeForLabel_, look);
  resizePreview_->setLook(look);
  fillRow_->setLook(look);
  process_->setLook(look);
  // The colours of the angle and the size line are set in render(), so a visible panel has to run
  // it again. A hidden one gets them with its next show().
  if (isVisible()) render();
}

void ReshapeToolPanels::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // render() sets the texts, so a change of language is handled by running it on the stored state;
  // hidden panels catch up when they are next shown.
  if ((event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) && isVisible()) render();
}

void ReshapeToolPanels::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintPanelDecoration(painter, QRectF(rect()).adjusted(1, 1, -1, -1), look_);
}

}  // namespace app::studio
