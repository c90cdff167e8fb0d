#include "features/home/ui/pressable_row.h"

#include "core/controls/focus_visible.h"

#include <QtGui/QKeyEvent>

namespace app::home {

PressableRow::PressableRow(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setProperty("focusRing", false);
}

bool PressableRow::showsFocusRing() const { return hasFocus() && controls::FocusVisible::instance().value(); }

void PressableRow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void PressableRow::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void PressableRow::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace app::home
