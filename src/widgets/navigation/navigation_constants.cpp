/*
 * Decides from the brand's navigation traits which destination ids may be opened, and sorts ids
 * into groups for the window's layout. Each brand rule exists twice: the form with a brand holds
 * the logic, and the one without passes in the running brand. The id predicates and label keys do
 * not depend on the brand, so resolve an id first if availability matters.
 */
#include "widgets/navigation/navigation_constants.h"

#include "core/config/brand_config.h"
#include "core/l10n/localization_layer.h"

namespace app::navigation {

using core::Brand;

namespace {

// Read on each call and not cached, so the short forms follow the current configuration.
Brand navigationRunningBrand() { return core::BrandConfig::current().brand(); }

}  // namespace

bool NavigationConstants::exploreEnabled(Brand brand) { return core::brandTraits(brand).navigation.exploreDestination; }
bool NavigationConstants::exploreEnabled() { return exploreEnabled(navigationRunningBrand()); }

bool NavigationConstants::followingEnabled(Brand brand) {
  return core::brandTraits(brand).navigation.followingDestination;
}
bool NavigationConstants::followingEnabled() { return followingEnabled(navigationRunningBrand()); }

bool NavigationConstants::followingStandalone(Brand brand) {
  return followingEnabled(brand) && !exploreEnabled(brand);
}
bool NavigationConstants::followingStandalone() { return followingStandalone(navigationRunningBrand()); }

// Only ids tied to a trait, and the retired one, can be turned into home. With both traits off, 2
// becomes 0, while 57 or 1000 comes back unchanged.
int NavigationConstants::resolveAvailableDestination(int id, Brand brand) {
  switch (id) {
    case AppDestination::explore:
      return exploreEnabled(brand) ? id : AppDestination::home;
    case AppDestination::following:
      // Explore alone is enough to keep following reachable, even though the rail then has no
      // separate item for it.
      return exploreEnabled(brand) || followingEnabled(brand) ? id : AppDestination::home;
    case AppDestination::retired:
      return AppDestination::home;
    case AppDestination::libraryFolders:
    case AppDestination::libraryPlaylists:
      return core::brandTraits(brand).navigation.libraryDestinations ? id : AppDestination::home;
    default:
      return id;
  }
}

int NavigationConstants::resolveAvailableDestination(int id) {
  return resolveAvailableDestination(id, navigationRunningBrand());
}

// Ids 1 to 3 are named destinations, which is why the range starts at 4; 999 is the last before
// settings at 1000.
bool isHomeLikeDestination(int id) { return id == AppDestination::home || (id >= 4 && id <= 999); }

bool isPanelCapableDestination(int id) { return isHomeLikeDestination(id) || id == AppDestination::libraryPlaylists; }

bool isStripColouredDestination(int id) {
  return isHomeLikeDestination(id) || id == AppDestination::libraryFolders || id == AppDestination::libraryPlaylists;
}

// The rail's own list spells out the same keys, so a renamed key has to change in both places.
QString appDestinationSemanticLabelKey(int id) {
  switch (id) {
    case AppDestination::explore:
      return QStringLiteral("youtube.tabTitle");
    case AppDestination::following:
      return QStringLiteral("navigation.following");
    case AppDestination::converter:
      return QStringLiteral("navigation.converter");
    case AppDestination::settings:
      return QStringLiteral("navigation.settings");
    case AppDestination::sortingRules:
      return QStringLiteral("sortingRules.title");
    case AppDestination::about:
      return QStringLiteral("settingsSection.about");
    case AppDestination::libraryFolders:
      return QStringLiteral("navigation.folders");
    case AppDestination::libraryPlaylists:
      return QStringLiteral("navigation.playlist");
    case AppDestination::support:
      return QStringLiteral("navigation.support");
    case AppDestination::assistant:
      return QStringLiteral("navigation.assistant");
    case AppDestination::browser:
      return QStringLiteral("navigation.browser");
    default:
      return QStringLiteral("navigation.home");
  }
}

QString appDestinationSemanticLabel(int id) { return l10n::translate(appDestinationSemanticLabelKey(id)); }

}  // namespace app::navigation
