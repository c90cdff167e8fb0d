#pragma once

// The colours and metrics of the navigation rail by brand, and the rail's destinations: which
// items each brand shows, in which group, and which item the current destination selects. The
// window strip shares the palette's rule colour.

#include "widgets/controls/app_glyphs.h"

#include <QtCore/QString>
#include <QtGui/QColor>

#include <optional>
#include <vector>

namespace app::core {
enum class Brand;
}

namespace app::theme {
enum class Brightness;
}

namespace app::navigation {

struct NavRailPalette {
  QColor background;
  QColor rule;
  QColor selectedBackground;
  QColor hoverOverlay;
  QColor splash;
  QColor indicator;
  QColor selectedForeground;
  QColor unselectedForeground;

  bool operator==(const NavRailPalette&) const = default;

  // Pelmor's rail chrome is one fixed dark palette in both themes; the other brands follow the
  // colour roles of the brightness and contrast given.
  static NavRailPalette of(core::Brand brand, theme::Brightness brightness, bool highContrast);
  // For what the application shows now.
  static NavRailPalette of(core::Brand brand);
};

// The rule colour of the palettes that follow the theme.
QColor ruleColorFor(core::Brand brand, theme::Brightness brightness);

struct NavRailMetrics {
  int itemHeight;
  int compactItemHeight;
  int iconSize;
  int iconLabelGap;
  int expandedInnerSpace;
  int itemMarginHorizontal;
  int itemMarginVertical;
  int compactItemMarginVertical;
  int indicatorHeight;
  int bottomSpace;
  int compactBottomSpace;
  int itemRadius;

  static NavRailMetrics of(core::Brand brand);
};

inline constexpr int kRailCollapsedWidth = 72;
inline constexpr int kRailExpandedWidth = 240;
// The shell expands the rail from this window width on.
inline constexpr int kRailExpandedMinWindowWidth = 1120;
// Up to this window height the rail is compact.
inline constexpr int kRailCompactMaxWindowHeight = 800;

inline bool railCompactForWindowHeight(int height) { return height <= kRailCompactMaxWindowHeight; }

struct RailDestination {
  int id;
  QString labelKey;
  controls::AppGlyph glyph;
  // Group membership: the top group holds the primary destinations.
  bool top;

  bool operator==(const RailDestination&) const = default;
};

// The brand's destinations in rail order (top group first, then the bottom group's).
std::vector<RailDestination> railDestinations(core::Brand brand);
// The label of a destination in the current language.
QString railDestinationLabel(int id);
// Whether the item with `itemId` shows as selected while `currentId` is on screen.
bool railItemSelected(int itemId, int currentId);

// The native names of the interface languages in menu order.
struct RailLanguage {
  const char* code;
  QString nativeName;
};
const std::vector<RailLanguage>& railLanguages();
// The native name of a language code (retired codes normalised first); the code itself when it
// is not in the table.
QString railLanguageLabel(const QString& code);

}  // namespace app::navigation
