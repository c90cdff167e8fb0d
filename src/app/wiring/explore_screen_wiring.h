#pragma once

// The explore screen on destinations 1 (YouTube search, with discovery) and 2 (the followed
// sources) over the container's explore and following areas: the results view with the download
// list's operations, the following workspace, the command bar's preset chip, the clipboard and the
// usage events. The home screen's download and admission reach it as functions.

#include "app/wiring/following_screen_wiring.h"
#include "features/explore/ui/screen/youtube_search_sheet.h"
#include "widgets/navigation/app_scaffold.h"

#include "core/utils/task_forward.h"

#include <QtCore/QPointer>

#include <functional>
#include <memory>

class QWidget;

namespace app::core {
class AppContainer;
enum class Brand;
}  // namespace app::core

namespace app::home {
class PlatformSignIn;
}

namespace app::navigation {
class HomeScreenState;
}

namespace app::shell {

struct ExploreDestinationHooks {
  // The window's home screen, once it exists; a download waits for nothing and is dropped without it.
  std::function<navigation::HomeScreenState*()> home;
  FollowingAdmit admit;
  // The sign-in dialog for a page of the window; none, or a function giving none: no sign-in.
  std::function<std::shared_ptr<home::PlatformSignIn>(QWidget* page)> signIn;
};

// What a search sheet over `page` runs on: its own searches, the followed sources, the sign-in.
explore::YouTubeSearchSheet::Dependencies searchSheetDependencies(core::AppContainer& container,
                                                                 const ExploreDestinationHooks& hooks, QWidget* page);

// Home's road for words: the sheet in pick mode with them as its first search; a channel, author
// or profile goes to `openSource`; done when the sheet is gone, with the picked video's link.
std::function<QCoro::Task<std::optional<QString>>(QString words)> searchSheetOpenerFor(
    core::AppContainer& container, std::shared_ptr<QPointer<QWidget>> screen,
    std::function<QCoro::Task<bool>(QString link)> openSource, std::shared_ptr<home::PlatformSignIn> signIn);

// The screen for destination `id` (1 explore, 2 following) as `brand` shapes it.
QWidget* createExploreDestination(core::AppContainer& container, core::Brand brand, int id,
                                  const ExploreDestinationHooks& hooks, QWidget* page);

// Registers destinations 1 and 2 where `brand` offers them.
void addExploreDestinations(core::AppContainer& container, core::Brand brand,
                            navigation::AppScaffoldDependencies& dependencies, ExploreDestinationHooks hooks);

}  // namespace app::shell
