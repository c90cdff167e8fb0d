#pragma once

#include <QtWidgets/QPushButton>

namespace app::controls {

// A checkable chip: outlined in the border role, filled with the accent container while checked,
// rounded by the brand's chip radius (the theme's sheet draws it).
class Chip final : public QPushButton {
  Q_OBJECT

 public:
  explicit Chip(const QString& text, QWidget* parent = nullptr);
};

}  // namespace app::controls
