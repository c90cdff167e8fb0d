#pragma once

// The main window's destinations: their ids, which of them the brand offers, and the label each
// is announced with. A destination is a plain integer; 0 is home. Ids without a name (4 to 999 and
// anything unknown) show the downloads history and pass through unchanged.

#include <QtCore/QString>

namespace app::core {
enum class Brand;
}

namespace app::navigation {

namespace AppDestination {
inline constexpr int home = 0;
inline constexpr int explore = 1;
inline constexpr int following = 2;
inline constexpr int converter = 3;
inline constexpr int settings = 1000;
inline constexpr int sortingRules = 1011;
inline constexpr int about = 1014;
// Retired: never shown, always resolves to home.
inline constexpr int retired = 1016;
inline constexpr int libraryFolders = 1017;
inline constexpr int libraryPlaylists = 1018;
inline constexpr int support = 2000;
inline constexpr int assistant = 2001;
inline constexpr int browser = 3000;
}  // namespace AppDestination

// Brand switches of the navigation; each takes the brand (the build's brand by default) so that
// one test run can check all four.
class NavigationConstants final {
 public:
  NavigationConstants() = delete;

  // The discovery section of the YouTube explore screen: Dorvick only.
  static bool exploreEnabled(core::Brand brand);
  static bool exploreEnabled();
  // The subscriptions section: Pelmor only.
  static bool followingEnabled(core::Brand brand);
  static bool followingEnabled();
  // Following stands alone in the rail when explore does not hold it.
  static bool followingStandalone(core::Brand brand);
  static bool followingStandalone();

  // The id itself when the brand offers the destination, else 0 (home).
  static int resolveAvailableDestination(int id, core::Brand brand);
  static int resolveAvailableDestination(int id);
};

// Ids that behave like home for clipboard auto-paste: 0 and 4 to 999.
bool isHomeLikeDestination(int id);
// Ids beside which the right panel may show: home-like ids and 1018.
bool isPanelCapableDestination(int id);
// Ids on which the window strip takes the brand's shell background: home-like ids, 1017, 1018.
bool isStripColouredDestination(int id);

// The text key a destination is announced with; "navigation.home" for ids without a name.
QString appDestinationSemanticLabelKey(int id);
// That key's text in the current language.
QString appDestinationSemanticLabel(int id);

}  // namespace app::navigation
