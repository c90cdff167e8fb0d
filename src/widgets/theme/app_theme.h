#pragma once

// The four themes (light, dark, high-contrast light and dark) as one palette, one font and one
// style sheet each, made from the colour roles and the brand's radii, and applied to the whole
// application. Buttons choose their kind with the property "kind": "filled", "outlined", "text",
// "elevated" (and "chip" for Chip); a QPushButton without one is outlined.

#include "widgets/theme/app_colors.h"

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QPalette>

#include <optional>

class QWidget;

namespace app::theme {

struct AppThemeData {
  core::Brand brand;
  Brightness brightness = Brightness::light;
  bool highContrast = false;
  ColorScheme scheme;
  AppSemanticColors roles{};
  QPalette palette;
  QFont font;
  QString styleSheet;
};

// An outline of a control: colour, width and placement (stroke alignment in half widths).
struct OutlineSide {
  QColor colour;
  qreal width = 1;
  int strokeAlign = -1;

  bool operator==(const OutlineSide&) const = default;
};

struct FocusOutlineOptions {
  std::optional<QColor> colour;
  std::optional<OutlineSide> disabled;
  bool inside = false;
};

class AppTheme final {
 public:
  AppTheme() = delete;

  static AppThemeData lightTheme(core::Brand brand);
  static AppThemeData darkTheme(core::Brand brand);
  static AppThemeData highContrastLightTheme(core::Brand brand);
  static AppThemeData highContrastDarkTheme(core::Brand brand);
  static AppThemeData themeFor(Brightness brightness, bool highContrast, core::Brand brand);
  static AppThemeData themeFor(const Appearance& appearance);

  // Makes the theme the application's: style, palette, font and style sheet, the focus rings'
  // colours, and the current appearance that screens read.
  static void apply(const AppThemeData& theme, bool animations = true);

  // The outline a screen's own control should draw now: the 2-px focus ring (in the focus role or
  // the given colour, 2 px outside the edge or, with `inside`, just inside it) while the control
  // has focus and keyboard focus is visible; the disabled outline (else the resting one) when it is
  // disabled; otherwise the resting outline, which may be none.
  static std::optional<OutlineSide> focusAwareOutlineSide(const QWidget& control, std::optional<OutlineSide> rest,
                                                          const FocusOutlineOptions& options = {});
  // The focus role of the dark roles, for rings on surfaces dark in every theme.
  static QColor onDarkFocusColor(bool highContrast);
  static QColor onDarkFocusColor();
};

}  // namespace app::theme
