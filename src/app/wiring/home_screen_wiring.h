#pragma once

// The home screen (a HomeScreen, the shell's HomeScreenState) over the application's container: the road's notifiers and settings, the real
// starts, the quick download sheet and the download list below the header.

#include "widgets/navigation/app_scaffold.h"

#include <functional>
#include <memory>

class QWidget;

namespace app::core {
class AppContainer;
}

namespace app::intake {
class IntakeQuestions;
}  // namespace app::intake

namespace app::home {

class PlatformSignIn;
struct PresetChipServices;

// The window's yt-dlp update watch: the urgent checks a failed download asks for when the
// application's own copy of yt-dlp runs. Either may be empty.
struct HomeEngineUpdates {
  std::function<void()> blocked;
  std::function<void()> outdated;
};

// The command bar's preset chip over the container's working preset and settings; home's header
// and the explore command bar each hold one.
PresetChipServices commandBarPresetChipServices(core::AppContainer& container);

// `signIn`: the platform sign-in dialog; none: no site has a sign-in page yet. `questions`: what
// the field's road, its starts and its batches ask; none: the screen's own dialogs.
QWidget* createHomeScreen(core::AppContainer& container, const navigation::HomeScreenHooks& hooks,
                             QWidget* parent, std::shared_ptr<PlatformSignIn> signIn = nullptr,
                             HomeEngineUpdates engineUpdates = {},
                             std::shared_ptr<intake::IntakeQuestions> questions = nullptr);

}  // namespace app::home
