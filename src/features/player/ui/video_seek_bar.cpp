/*
 * Draws the seek bar and turns the pointer's x into a time. The owner pushes state in through
 * setModel and setHoverFrame; the bar answers with signals and leaves its stored model position as
 * it was, so the thumb follows a seek only once a new model arrives. Two positions exist side by
 * side: the model's, and dragValue_, which paintEvent uses while dragging_ is set. Hovering is
 * tracked separately in hoverX_, and placeTooltip rebuilds the tooltip from it whenever the
 * pointer, model, frame or geometry changes.
 */
#include "features/player/ui/video_seek_bar.h"

#include "core/utils/formatters.h"
#include "features/player/domain/video_controls_rules.h"
#include "widgets/theme/app_colors.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>

namespace app::player {

namespace {

// The role is looked up through the member pointer on each call, so a repaint uses the colours in
// force at that moment.
QColor seekBarRole(QRgb theme::AppSemanticColors::*member) { return QColor::fromRgba(theme::AppColors::roles().*member); }

QColor seekBarAlpha(QColor colour, double alpha) {
  colour.setAlphaF(alpha);
  return colour;
}

// The brand colour that hovered brand buttons use.
QColor seekBarBrandHover() { return seekBarRole(&theme::AppSemanticColors::brand); }

}  // namespace

void SegmentedChapterPainter::paint(QPainter& p, const QSizeF& size) const {
  const QList<ChapterSegment> segments = chapterSegments(chapters, totalMs, positionMs, size.width());
  const double radius = size.height() / 2;
  p.setPen(Qt::NoPen);
  for (const ChapterSegment& segment : segments) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(segment.x, 0, segment.width, size.height()), radius, radius);
    p.fillPath(shape, seekBarAlpha(QColor(150, 150, 160), 0.32));
    if (segment.playedWidth > 0) {
      // The clip keeps the square-ended fill inside the rounded segment. Without the save and
      // restore it would stay on the painter and cut into the next segment.
      p.save();
      p.setClipPath(shape);
      p.fillRect(QRectF(segment.x, 0, segment.playedWidth, size.height()), fill);
      p.restore();
    }
  }
}

bool SegmentedChapterPainter::shouldRepaint(const SegmentedChapterPainter& old) const {
  return old.chapters != chapters || old.totalMs != totalMs || old.positionMs != positionMs || old.fill != fill;
}

void AbRepeatRangePainter::paint(QPainter& p, const QSizeF& size) const {
  // Guards the divisions below; written as a negation so that NaN is turned away along with zero
  // and negative totals.
  if (!(totalMs > 0)) return;
  const double h = size.height();
  const auto marker = [&](double x) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The diamond is 10 pixels high whatever the track height, so on a 3 pixel track it stands out
    // 3.5 pixels above and below.
    p.drawPolygon(QPolygonF({QPointF(x, h / 2 - 5), QPointF(x + 5, h / 2), QPointF(x, h / 2 + 5), QPointF(x - 5, h / 2)}));
  };
  // Point A at 30000 of 120000 ms on a 400 pixel lane lands at x = 100. A point outside the video
  // is held at the nearest end.
  const double xA = std::clamp(double(pointAMs) / totalMs, 0.0, 1.0) * size.width();
  marker(xA);
  if (pointBMs) {
    const double xB = std::clamp(double(*pointBMs) / totalMs, 0.0, 1.0) * size.width();
    marker(xB);
    p.fillRect(QRectF(QPointF(xA, 0), QPointF(xB, h)), seekBarAlpha(colour, 0.25));
  }
}

bool AbRepeatRangePainter::shouldRepaint(const AbRepeatRangePainter& old) const {
  return old.pointAMs != pointAMs || old.pointBMs != pointBMs || old.totalMs != totalMs;
}

void TrimRangePainter::paint(QPainter& p, const QSizeF& size) const {
  // An empty or reversed range draws nothing at all, neither handles nor dimming.
  if (!(startFraction < endFraction)) return;
  const double top = size.height() / 2 - trackHeight / 2, bottom = size.height() / 2 + trackHeight / 2;
  // With fractions 0.25 and 0.75 on 400 pixels, 0 to 100 and 300 to 400 are darkened and 100 to
  // 300 is tinted.
  const double startX = startFraction * size.width(), endX = endFraction * size.width();
  if (startX > 0) p.fillRect(QRectF(QPointF(0, top), QPointF(startX, bottom)), QColor(0, 0, 0, 102));
  if (endX < size.width()) p.fillRect(QRectF(QPointF(endX, top), QPointF(size.width(), bottom)), QColor(0, 0, 0, 102));
  p.fillRect(QRectF(QPointF(startX, top), QPointF(endX, bottom)), seekBarAlpha(colour, 0.32));
  p.setPen(QPen(colour, 2));
  for (double x : {startX, endX}) {
    p.drawLine(QPointF(x, top - 4), QPointF(x, bottom + 4));
    const double y = top - 4;
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF({QPointF(x, y - 4), QPointF(x + 4, y), QPointF(x, y + 4), QPointF(x - 4, y)}));
    // Filling the diamond switched the pen off; the line of the second handle needs it back.
    p.setPen(QPen(colour, 2));
  }
}

bool TrimRangePainter::shouldRepaint(const TrimRangePainter& old) const {
  return old.startFraction != startFraction || old.endFraction != endFraction || old.trackHeight != trackHeight ||
         old.colour != colour;
}

// The tooltip above the bar: frame, chapter title, time.
class SeekBarTooltip final : public QWidget {
 public:
  // The tooltip is a child of the host, not necessarily of the bar, so it can outlive the bar.
  // That is why bar_ is a QPointer and paintEvent checks it.
  SeekBarTooltip(VideoSeekBar* bar, QWidget* host) : QWidget(host), bar_(bar) {
    setObjectName(QStringLiteral("video_seek_tooltip"));
    // Lets mouse events through to whatever lies beneath, so the tooltip cannot take the pointer
    // from the bar.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }

  void paintEvent(QPaintEvent*) override {
    if (!bar_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(seekBarAlpha(QColor(150, 150, 160), 0.15), 0.5));
    p.setBrush(QColor(18, 18, 22, 235));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // The steps of y here and the height computed in placeTooltip describe the same layout; change
    // both together or the last row is cut off.
    double y = 4;
    if (!content_.frame.isNull()) {
      const QRectF target(8, y, 160, 90);
      const QImage& image = content_.frame;
      // Cropped to cover the box.
      const double scale = std::max(target.width() / image.width(), target.height() / image.height());
      // A 320x240 image gives a scale of max(0.5, 0.375) = 0.5, so the visible part is 320x180 and
      // 30 rows are cut from both top and bottom.
      const QSizeF shown(target.width() / scale, target.height() / scale);
      const QRectF source(QPointF((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2), shown);
      p.drawImage(target, image, source);
      y += 90 + (content_.chapter.isEmpty() ? 0 : 4);
    }
    QFont font = p.font();
    font.setPixelSize(12);
    p.setFont(font);
    if (!content_.chapter.isEmpty()) {
      p.setPen(Qt::white);
      p.drawText(QRectF(8, y, width() - 16, 16), Qt::AlignHCenter | Qt::AlignVCenter,
                 QFontMetrics(font).elidedText(content_.chapter, Qt::ElideRight, width() - 16));
      y += 16;
    }
    y += 2;
    p.setPen(QColor(170, 170, 180));
    p.drawText(QRectF(8, y, width() - 16, 16), Qt::AlignHCenter | Qt::AlignVCenter, content_.time);
  }

  struct Content {
    QImage frame;
    QString chapter;
    QString time;
  };
  // Written by placeTooltip before it shows the widget. A null frame or an empty chapter leaves
  // its row out.
  Content content_;
  QPointer<VideoSeekBar> bar_;
};

VideoSeekBar::VideoSeekBar(QWidget* tooltipHost, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("video_seek_bar"));
  // Hovering needs move events while no button is held, which Qt sends only with tracking on.
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  setMinimumHeight(24);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  tooltip_ = new SeekBarTooltip(this, tooltipHost ? tooltipHost : this);
}

QSize VideoSeekBar::sizeHint() const { return {300, 24}; }

// Where the played part ends and the thumb stands, in device pixels. Over a long video the
// position moves by less than a pixel between ticks: the bar then looks the same and is not
// repainted (over the video every repaint of the controls costs a repaint of the whole layer).
int VideoSeekBar::paintedPositionAt(qint64 positionMs) const {
  // Must stay the same lane as in paintEvent, or setModel would skip repaints that are needed. The
  // floor of 0 covers a bar narrower than its two insets.
  const double lane = std::max(0.0, width() - 2 * kSeekBarInset);
  // A fraction of 0.25 on a 600 pixel lane at ratio 2 gives 300; 0.2504 gives 300.48, which rounds
  // to 300 too and so needs no repaint.
  return int(std::lround(lane * seekSliderValue(positionMs, model_.durationMs) * devicePixelRatioF()));
}

void VideoSeekBar::setModel(const SeekBarModel& model) {
  if (model == model_) return;
  SeekBarModel samePosition = model;
  // Giving the copy the old position makes the comparison below answer whether anything other than
  // the position changed.
  samePosition.positionMs = model_.positionMs;
  const bool looksTheSame = !dragging_ && samePosition == model_ &&
                            paintedPositionAt(model.positionMs) == paintedPositionAt(model_.positionMs);
  // Stored even when the repaint is skipped. Skipped steps cannot add up to a visible lag, because
  // each one rounds to the same pixel as the position before it.
  model_ = model;
  if (!looksTheSame) update();
  // The duration or chapters under a resting pointer may have changed, which alters the tooltip's
  // text without any mouse event.
  if (hoverX_) placeTooltip();
}

void VideoSeekBar::setHoverFrame(const std::optional<QByteArray>& frame) {
  // No value and empty bytes both clear the image; bytes that fail to decode leave it alone.
  if (frame && !frame->isEmpty()) {
    QImage decoded;
    // Keeps the previous image until a new one decodes.
    if (decoded.loadFromData(*frame, "JPEG")) hoverImage_ = decoded;
  } else {
    hoverImage_ = QImage();
  }
  placeTooltip();
}

bool VideoSeekBar::tooltipShown() const { return tooltip_->isVisible(); }

// Uses the same conversion as placeTooltip, so the time dragged to matches the time shown above
// the pointer.
qint64 VideoSeekBar::valueAt(double x) const {
  return qint64(std::llround(seekBarTimeAt(x, width(), model_.durationMs)));
}

void VideoSeekBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Chapters without a known duration cannot be laid out, so the bar falls back to the plain
  // track.
  const bool chapters = !model_.chapters.isEmpty() && model_.durationMs > 0;
  const double track = chapters ? 6 : 3;
  const QRectF lane(kSeekBarInset, 0, std::max(0.0, width() - 2 * kSeekBarInset), height());
  // During a drag the model's position is ignored, so playback ticks do not pull the thumb away
  // from the pointer.
  const double value = dragging_ ? seekSliderValue(dragValue_, model_.durationMs)
                                 : seekSliderValue(model_.positionMs, model_.durationMs);
  const QColor accent = seekBarRole(&theme::AppSemanticColors::brandAccent);
  const double cy = lane.center().y();
  if (!chapters) {
    const QRectF whole(lane.left(), cy - track / 2, lane.width(), track);
    p.setPen(Qt::NoPen);
    p.setBrush(seekBarAlpha(QColor(170, 170, 180), 0.32));
    p.drawRoundedRect(whole, track / 2, track / 2);
    p.setBrush(accent);
    p.drawRoundedRect(QRectF(whole.left(), whole.top(), whole.width() * value, track), track / 2, track / 2);
  } else {
    p.save();
    p.translate(lane.left(), cy - 3);
    SegmentedChapterPainter{model_.chapters, double(model_.durationMs), double(dragging_ ? dragValue_ : model_.positionMs),
                            accent}
        .paint(p, QSizeF(lane.width(), 6));
    p.restore();
  }
  // The band needs both marks and trim mode; a single mark draws nothing here.
  if (model_.trimMode && model_.trimStartMs && model_.trimEndMs && model_.durationMs > 0) {
    p.save();
    p.translate(lane.left(), 0);
    const double total = double(model_.durationMs);
    TrimRangePainter{std::clamp(double(*model_.trimStartMs) / total, 0.0, 1.0),
                     std::clamp(double(*model_.trimEndMs) / total, 0.0, 1.0), track, seekBarBrandHover()}
        .paint(p, QSizeF(lane.width(), height()));
    p.restore();
  }
  // Point A alone is enough for a marker, while point B without A is not drawn.
  if (model_.pointAMs && model_.durationMs > 0) {
    p.save();
    p.translate(lane.left(), cy - track / 2);
    AbRepeatRangePainter{*model_.pointAMs, model_.pointBMs, double(model_.durationMs), seekBarBrandHover()}.paint(
        p, QSizeF(lane.width(), track));
    p.restore();
  }
  // The thumb.
  const QPointF thumb(lane.left() + lane.width() * value, cy);
  // The halo's radius of 12 just fits the bar's minimum height of 24.
  if (dragging_ || hasFocus()) {
    p.setPen(Qt::NoPen);
    p.setBrush(seekBarAlpha(accent, 0.24));
    p.drawEllipse(thumb, 12, 12);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(accent);
  p.drawEllipse(thumb, 6, 6);
}

void VideoSeekBar::mousePressEvent(QMouseEvent* event) {
  // Other buttons, and any press while the duration is unknown, go to the base class and start no
  // drag.
  if (event->button() != Qt::LeftButton || model_.durationMs <= 0) return QWidget::mousePressEvent(event);
  dragging_ = true;
  // The value jumps to the pointer at once, so a plain click without movement also seeks when
  // released.
  dragValue_ = valueAt(event->position().x());
  Q_EMIT dragged(dragValue_);
  update();
  event->accept();
}

void VideoSeekBar::mouseMoveEvent(QMouseEvent* event) {
  const double x = event->position().x();
  if (dragging_) {
    dragValue_ = valueAt(x);
    Q_EMIT dragged(dragValue_);
    update();
  }
  // Set before hovered is emitted, so a slot that reads hoverX() or answers with setHoverFrame
  // works with the new place.
  hoverX_ = x;
  placeTooltip();
  Q_EMIT hovered(x, width());
  event->accept();
}

void VideoSeekBar::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_) return QWidget::mouseReleaseEvent(event);
  dragValue_ = valueAt(event->position().x());
  const qint64 target = dragValue_;
  // Emitted while dragging_ is still set: a directly connected slot can push the new position
  // through setModel first, and the thumb then does not flash back to the old one.
  Q_EMIT seekRequested(target);
  dragging_ = false;
  update();
  event->accept();
}

void VideoSeekBar::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  hoverX_.reset();
  // Dropped so that the next hover does not open with a frame from the previous place.
  hoverImage_ = QImage();
  tooltip_->hide();
  Q_EMIT hoverLeft();
}

// Ignoring the event hands the key to the parent widget.
void VideoSeekBar::keyPressEvent(QKeyEvent* event) { event->ignore(); }

void VideoSeekBar::moveEvent(QMoveEvent* event) {
  // The tooltip's geometry is in the host's coordinates, so it does not move along with the bar by
  // itself.
  QWidget::moveEvent(event);
  placeTooltip();
}

void VideoSeekBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeTooltip();
}

void VideoSeekBar::placeTooltip() {
  auto* tip = static_cast<SeekBarTooltip*>(tooltip_);
  if (!hoverX_ || model_.durationMs <= 0) {
    tip->hide();
    return;
  }
  const bool frame = previewsEnabled_ && !hoverImage_.isNull();
  const double t = seekBarTimeAt(*hoverX_, width(), model_.durationMs);
  QString chapter;
  if (!model_.chapters.isEmpty()) {
    if (const std::optional<int> index = chapterIndexAt(model_.chapters, t)) chapter = model_.chapters[*index].title;
  }
  // A time alone is not worth a tooltip: without chapters it appears only when a frame is there.
  if (model_.chapters.isEmpty() && !frame) {
    tip->hide();
    return;
  }
  tip->content_.frame = frame ? hoverImage_ : QImage();
  tip->content_.chapter = chapter;
  tip->content_.time = core::Formatters::formatDuration(std::chrono::milliseconds(std::llround(t)));
  // Frame and chapter together make 136, so the top goes 140 above the bar; a chapter alone makes
  // 42 and the top stays at 100.
  const int height = 4 + (frame ? 90 : 0) + (frame && !chapter.isEmpty() ? 4 : 0) + (chapter.isEmpty() ? 0 : 16) + 2 + 16 + 4;
  const int widthPx = 176;
  const double left = hoverTooltipLeft(*hoverX_, width());
  QWidget* host = tip->parentWidget();
  // Mapped through global coordinates because the host need not be an ancestor of the bar.
  const QPoint inHost = host == this ? QPoint(0, 0) : host->mapFromGlobal(mapToGlobal(QPoint(0, 0)));
  // Its top 100 above the bar, or higher when a frame makes it taller.
  tip->setGeometry(inHost.x() + int(left), inHost.y() - std::max(100, height + 4), widthPx, height);
  tip->raise();
  tip->show();
  tip->update();
}

}  // namespace app::player
