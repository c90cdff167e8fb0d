#pragma once

// The home screen (a HomeScreen, the shell's HomeScreenState) over the application's container: the road's notifiers and settings, the real
// starts, the quick download sheet and the download list below the header.

#include "core/navigation/app_scaffold.h"

class QWidget;

namespace app::core {
class AppContainer;
}

namespace app::home {

QWidget* createHomeScreen(core::AppContainer& container, const navigation::HomeScreenHooks& hooks,
                             QWidget* parent);

}  // namespace app::home
