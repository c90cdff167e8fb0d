#include "app/wiring/browser_open_wiring.h"

#include "app/di/app_container.h"
#include "features/browser/browser_open_coordinator.h"

#include <QCoro/QCoroTask>

namespace app::browser {
namespace {

QCoro::Task<void> openedAlready() { co_return; }

}  // namespace

std::function<QCoro::Task<void>(QString url)> openInBuiltInBrowser(core::AppContainer& container) {
  return [handOff = std::weak_ptr(container.browserNavigationHandOff()),
          shell = std::weak_ptr(container.navigation())](QString url) {
    static_cast<void>(BrowserOpenCoordinator(handOff.lock(), shell).open(url));
    return openedAlready();
  };
}

}  // namespace app::browser
