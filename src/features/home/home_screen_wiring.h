#pragma once

// The home screen (a HomeScreen, the shell's HomeScreenState) over the application's container: the road's notifiers and settings, the real
// starts, the quick download sheet and the download list below the header.

#include "core/navigation/app_scaffold.h"

#include <memory>

class QWidget;

namespace app::core {
class AppContainer;
}

namespace app::home {

class PlatformSignIn;

// `signIn`: the platform sign-in dialog; none: no site has a sign-in page yet.
QWidget* createHomeScreen(core::AppContainer& container, const navigation::HomeScreenHooks& hooks,
                             QWidget* parent, std::shared_ptr<PlatformSignIn> signIn = nullptr);

}  // namespace app::home
