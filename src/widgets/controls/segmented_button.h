#pragma once

// A row of exclusive segments. The selected one takes the accent container; a keyboard-focused
// segment is outlined by a FocusWithinRing, with rounded corners only on the row's outer edge.

#include <QtWidgets/QWidget>

class QButtonGroup;
class QHBoxLayout;
class QPushButton;

namespace app::controls {

class FocusWithinRing;

class SegmentedButton final : public QWidget {
  Q_OBJECT

 public:
  explicit SegmentedButton(QWidget* parent = nullptr);

  QPushButton* addSegment(const QString& text);
  QPushButton* segment(int index) const;
  int count() const;
  int selected() const;
  void setSelected(int index);
  FocusWithinRing* ring() const { return ring_; }

 Q_SIGNALS:
  void selectedChanged(int index);

 private:
  void markEnds();

  QHBoxLayout* row_;
  QButtonGroup* group_;
  FocusWithinRing* ring_;
};

}  // namespace app::controls
