/*
 * Registers a factory that builds a new assistant screen on each visit, over one providers object
 * that the visits share.
 */
#include "app/wiring/assistant_wiring.h"

#include "app/di/app_container.h"
#include "features/assistant/domain/assistant_providers.h"
#include "features/assistant/ui/assistant_screen.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/navigation_constants.h"

namespace app::shell {

void addAssistantDestination(core::AppContainer& container, navigation::AppScaffoldDependencies& dependencies) {
  // Made when the destination is first shown: start-up touches no backend part for it.
  auto providers = std::make_shared<std::shared_ptr<assistant::AssistantProviders>>();
  dependencies.destinations[navigation::AppDestination::assistant] = [owner = &container, providers](int, QWidget* page) -> QWidget* {
    // The factory holds the outer pointer, so the inner one, filled on the first visit, is found
    // again on the next; the screen itself gets a raw pointer.
    if (!*providers) *providers = std::make_shared<assistant::AssistantProviders>(owner->backend().service());
    assistant::AssistantScreen::Dependencies deps;
    deps.providers = providers->get();
    deps.preferences = owner->sharedPreferencesHandle();
    return new assistant::AssistantScreen(std::move(deps), page);
  };
}

}  // namespace app::shell
