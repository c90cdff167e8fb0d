/*
 * Keeps one pending section name in a provider owned by the navigation notifier as its child, so
 * callers with the same notifier share it until it is taken.
 */
#include "features/download_views/item_view/settings_section_request.h"

#include "widgets/navigation/navigation_constants.h"
#include "widgets/navigation/navigation_notifier.h"

namespace app::downloads {

SettingsInitialSectionProvider& SettingsInitialSectionProvider::of(navigation::NavigationNotifier& navigation) {
  auto* found = navigation.findChild<SettingsInitialSectionProvider*>(QString(), Qt::FindDirectChildrenOnly);
  return found ? *found : *new SettingsInitialSectionProvider(&navigation);
}

void SettingsInitialSectionProvider::set(std::optional<QString> section) {
  if (section == value_) return;
  value_ = std::move(section);
  Q_EMIT changed();
}

std::optional<QString> SettingsInitialSectionProvider::take() {
  std::optional<QString> out = std::move(value_);
  // Moving from an optional leaves it engaged, so this reset is what clears the value; it comes
  // before the signal so that listeners already see none.
  value_.reset();
  if (out) Q_EMIT changed();
  return out;
}

void openNetworkSettings(navigation::NavigationNotifier& navigation) {
  SettingsInitialSectionProvider::of(navigation).set(QStringLiteral("advanced"));
  navigation.navigateToTab(navigation::AppDestination::settings);
}

}  // namespace app::downloads
