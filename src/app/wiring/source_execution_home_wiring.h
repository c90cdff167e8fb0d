#pragma once

// The header's one-link start over the container: a link that is one media item becomes a hero
// execution of the home screen (every brand but Dorvick), accepted through the source execution
// door and run by the screen's playlist executions.

#include "core/utils/task_forward.h"

#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <memory>

class QWidget;

namespace app::core {
class AppContainer;
}

namespace app::settings {
struct SettingsState;
}

namespace app::home {

class PlatformSignIn;
struct HomeSourceExecutionDependencies;

// The home screen's acceptance of sources over the container, its toasts over `screen`; the
// live-watch prompt opens the settings at the general page.
HomeSourceExecutionDependencies homeSourceExecutionDependencies(core::AppContainer& container,
                                                                std::shared_ptr<QPointer<QWidget>> screen);

// Sets the settings' first page to the general one (launch at login) and shows the settings.
void openStartupSettings(core::AppContainer& container);

// The road's source dialog over the container: channel, author and probed collection links.
std::function<QCoro::Task<bool>(QString link)> sourcePickerOpenerFor(core::AppContainer& container,
                                                                      std::shared_ptr<QPointer<QWidget>> screen,
                                                                      std::shared_ptr<PlatformSignIn> signIn);

// None on Dorvick. `screen` is the home screen once it exists.
std::function<QCoro::Task<bool>(QString input)> heroAutoStartFor(core::AppContainer& container,
                                                                 std::shared_ptr<QPointer<QWidget>> screen);

}  // namespace app::home
