#pragma once

// A whole-row button of the preset popover and the option pickers: focusable, activated by a
// click, Space or Enter, with a hover flag for its painting. Rows draw their own focus ring inside
// their edge, since they sit edge to edge in clipped lists.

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

  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool hovered_ = false;
};

}  // namespace app::home
