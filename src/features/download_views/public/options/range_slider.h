#pragma once

// A slider with two thumbs over 0 .. maximum in a fixed number of divisions. Each thumb is a
// focus stop of its own (arrow keys one division, Page Up/Down ten, Home/End to the ends; the
// arrows follow the layout direction) and a slider for assistive technology. Every movement, by
// key or drag, reports both values at once; the start never passes the end.

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <optional>

namespace app::download_views {

class RangeSliderThumb;

class RangeSlider final : public QWidget {
  Q_OBJECT

 public:
  explicit RangeSlider(QWidget* parent = nullptr);

  // A maximum not above 0 leaves the slider inert.
  void setRange(double maximum, int divisions);
  double maximum() const { return maximum_; }
  int divisions() const { return divisions_; }
  // Clamped into 0 .. maximum; no report.
  void setValues(double start, double end);
  double startValue() const { return start_; }
  double endValue() const { return end_; }
  // The texts shown above the thumbs while one is dragged or focused, and read out as values.
  void setValueTexts(const QString& start, const QString& end);
  void setThumbNames(const QString& start, const QString& end);
  // The colour of the range, its thumbs and its bubble in place of the accent (a range that is
  // cut out rather than kept); none: the accent.
  void setTone(std::optional<QColor> tone);
  QColor tone() const;

  RangeSliderThumb* startThumb() const { return startThumb_; }
  RangeSliderThumb* endThumb() const { return endThumb_; }

  QSize sizeHint() const override { return {320, 44}; }
  QSize minimumSizeHint() const override { return {120, 44}; }

  // Moves one thumb to `value` (snapped to a division, kept on its side of the other) and reports.
  void moveThumb(bool startThumb, double value);
  double step() const;

 Q_SIGNALS:
  void valuesChanged(double start, double end);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class RangeSliderThumb;
  double valueAt(int x) const;
  int xFor(double value) const;
  void placeThumbs();

  double maximum_ = 0;
  int divisions_ = 1;
  double start_ = 0;
  double end_ = 0;
  QString startText_;
  QString endText_;
  RangeSliderThumb* startThumb_;
  RangeSliderThumb* endThumb_;
  int dragging_ = -1;  // 0 start, 1 end
  std::optional<QColor> tone_;
};

class RangeSliderThumb final : public QWidget {
  Q_OBJECT

 public:
  RangeSliderThumb(RangeSlider* slider, bool start);

  bool isStart() const { return start_; }
  RangeSlider* slider() const { return slider_; }
  double value() const { return start_ ? slider_->startValue() : slider_->endValue(); }
  QString valueText() const { return start_ ? slider_->startText_ : slider_->endText_; }
  bool showFocusHighlight() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  RangeSlider* slider_;
  bool start_;
};

}  // namespace app::download_views
