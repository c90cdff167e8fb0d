/*
 * Builds a checkable button, marked as a chip for styling, with its text as accessible name.
 */
#include "widgets/controls/chip.h"

namespace app::controls {

Chip::Chip(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  setProperty("kind", QStringLiteral("chip"));
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(text);
}

}  // namespace app::controls
