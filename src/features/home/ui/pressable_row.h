#pragma once

// A whole-row button of the preset popover and the option pickers: focusable, activated by a
// click, Space or Enter, with a hover flag for its painting. Rows draw their own focus ring inside
// their edge, since they sit edge to edge in clipped lists.

#include <QtCore/QRectF>
#include <QtWidgets/QAbstractButton>

namespace app::home {

class PressableRow : public QAbstractButton {
  Q_OBJECT

 public:
  explicit PressableRow(QWidget* parent = nullptr);

 protected:
  bool isHovered() const { return hovered_; }
  // Focus is held and keyboard focus is visible.
  bool showsFocusRing() const;
  // Rows paint in left-to-right coordinates; these mirror a rect or point, and give the text
  // alignment of the leading or trailing edge, for a right-to-left layout.
  QRectF visual(const QRectF& rect) const;
  QPointF visual(const QPointF& point) const;
  Qt::Alignment leading() const;
  Qt::Alignment trailing() const;

  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool hovered_ = false;
};

}  // namespace app::home
