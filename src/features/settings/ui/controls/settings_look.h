#pragma once

// The colours and radii the settings controls use, taken from the shell's colour roles for the
// theme shown now and the brand the screen draws.

#include <QtGui/QColor>
#include <QtCore/QString>

namespace app::core {
enum class Brand;
}

namespace app::settings {

struct SettingsLook {
  bool dark = false;
  int cardRadius = 3;
  int inputRadius = 3;
  QColor background, cardFill, cardBorder, text, muted, secondary, border, accent, accentContainer,
      onAccentContainer, hover, focus, success, error, warning, warningFill;

  static SettingsLook current(core::Brand brand);
  // The brand whose theme is applied now (the running one when none was).
  static core::Brand shownBrand();
  // The page area's style sheet: cards, titles, dividers, buttons and fields alike on every page.
  QString pageStyleSheet() const;
};

}  // namespace app::settings
