/*
 * Builds a label in a demi-bold font sized in pixels; a parent, when given, owns the label.
 */
#include "features/library/ui/library_title_label.h"

#include <QtWidgets/QLabel>

namespace app::library {

QLabel* makeLibraryTitleLabel(QWidget* parent, int pixelSize) {
  auto* label = new QLabel(parent);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}

}  // namespace app::library
