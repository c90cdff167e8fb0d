/*
 * Holds the current destination; tab requests are first resolved against the brand, and both ways
 * of navigating end in one setter.
 */
#include "widgets/navigation/navigation_notifier.h"

#include "core/config/brand_config.h"
#include "widgets/navigation/navigation_constants.h"

namespace app::navigation {

NavigationNotifier::NavigationNotifier(std::optional<core::Brand> brand, QObject* parent)
    : QObject(parent), brand_(brand) {}

core::Brand NavigationNotifier::brand() const { return brand_.value_or(core::BrandConfig::current().brand()); }

void NavigationNotifier::navigateToTab(int id) {
  if (id < 0) return;
  set(NavigationConstants::resolveAvailableDestination(id, brand()));
}

void NavigationNotifier::navigateToHome() { set(AppDestination::home); }

void NavigationNotifier::set(int destination) {
  if (destination == destination_) return;
  const int previous = destination_;
  // Stored before the signal, so a slot that reads state() sees the new value; the old one travels
  // as the argument.
  destination_ = destination;
  Q_EMIT changed(destination_, previous);
}

}  // namespace app::navigation
