#pragma once

// The seek bar of the full-window player: the position over the duration, the chapters as
// separate segments, the trim band in trim mode, the A-B markers and range, and a hover tooltip
// with the time, the chapter and a preview frame there. Dragging moves only the shown position;
// the seek happens when the drag ends.

#include "features/downloads/records/video_info.h"

#include <QtCore/QByteArray>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <optional>

class QPainter;

namespace app::player {

struct SegmentedChapterPainter {
  QList<downloads::ChapterInfo> chapters;
  double totalMs = 0;
  double positionMs = 0;
  QColor fill;
  void paint(QPainter& painter, const QSizeF& size) const;
  bool shouldRepaint(const SegmentedChapterPainter& old) const;
};

struct AbRepeatRangePainter {
  qint64 pointAMs = 0;
  std::optional<qint64> pointBMs;
  double totalMs = 0;
  QColor colour;
  void paint(QPainter& painter, const QSizeF& size) const;
  bool shouldRepaint(const AbRepeatRangePainter& old) const;
};

struct TrimRangePainter {
  double startFraction = 0;
  double endFraction = 0;
  double trackHeight = 3;
  QColor colour;
  void paint(QPainter& painter, const QSizeF& size) const;
  bool shouldRepaint(const TrimRangePainter& old) const;
};

struct SeekBarModel {
  qint64 positionMs = 0;
  qint64 durationMs = 0;
  QList<downloads::ChapterInfo> chapters;
  bool trimMode = false;
  std::optional<qint64> trimStartMs;
  std::optional<qint64> trimEndMs;
  std::optional<qint64> pointAMs;
  std::optional<qint64> pointBMs;
  bool operator==(const SeekBarModel&) const = default;
};

class VideoSeekBar final : public QWidget {
  Q_OBJECT
 public:
  // The tooltip is drawn in `tooltipHost`, so that it may stand above the bar.
  VideoSeekBar(QWidget* tooltipHost, QWidget* parent);

  void setModel(const SeekBarModel& model);
  const SeekBarModel& model() const { return model_; }
  // The preview frame for the tooltip; empty bytes clear it.
  void setHoverFrame(const std::optional<QByteArray>& frame);
  void setPreviewsEnabled(bool enabled) { previewsEnabled_ = enabled; }
  std::optional<double> hoverX() const { return hoverX_; }
  bool isDragging() const { return dragging_; }
  bool hasHoverFrame() const { return !hoverImage_.isNull(); }
  // The tooltip shows: a frame, or a chapter.
  bool tooltipShown() const;
  QSize sizeHint() const override;

  QWidget* tooltip() const { return tooltip_; }

 Q_SIGNALS:
  // While dragging: the shown position; at the end the seek.
  void dragged(qint64 positionMs);
  void seekRequested(qint64 positionMs);
  void hovered(double x, double width);
  void hoverLeft();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int paintedPositionAt(qint64 positionMs) const;
  qint64 valueAt(double x) const;
  void placeTooltip();
  friend class SeekBarTooltip;

  SeekBarModel model_;
  std::optional<double> hoverX_;
  QImage hoverImage_;
  bool previewsEnabled_ = false;
  bool dragging_ = false;
  qint64 dragValue_ = 0;
  QWidget* tooltip_ = nullptr;
};

}  // namespace app::player
