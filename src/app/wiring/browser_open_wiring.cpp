/*
 * Makes callbacks that send a page to the built-in browser from elsewhere in the application. They
 * hold the navigation objects weakly and lock them when called, so a stored callback does not
 * extend their lives.
 */
#include "app/wiring/browser_open_wiring.h"

#include "app/di/app_container.h"
#include "features/browser/agent/youtube_browser_recovery.h"
#include "features/browser/browser_open_coordinator.h"
#include "features/downloads/records/download_entity.h"
#include "widgets/navigation/navigation_constants.h"
#include "widgets/navigation/navigation_notifier.h"

#include <QCoro/QCoroTask>

namespace app::browser {
namespace {

QCoro::Task<void> openedAlready() { co_return; }

}  // namespace

// The returned task is already finished and says nothing about whether the page opened; the result
// of `open` is dropped on purpose.
std::function<QCoro::Task<void>(QString url)> openInBuiltInBrowser(core::AppContainer& container) {
  return [handOff = std::weak_ptr(container.browser().navigationHandOff()),
          shell = std::weak_ptr(container.shell().navigation())](QString url) {
    static_cast<void>(BrowserOpenCoordinator(handOff.lock(), shell).open(url));
    return openedAlready();
  };
}

std::function<void(const downloads::DownloadEntity&)> youtubeBrowserRecoveryLauncher(core::AppContainer& container) {
  return [recovery = std::weak_ptr(container.browser().youtubeBrowserRecovery()),
          handOff = std::weak_ptr(container.browser().navigationHandOff()),
          shell = std::weak_ptr(container.shell().navigation())](const downloads::DownloadEntity& download) {
    // The address is checked before anything else, so a download without a usable one changes no
    // state and does not switch tabs.
    const std::optional<QString> address = BrowserOpenCoordinator::normalizeHttpUrl(download.browserUrl());
    if (!address) return;
    // Recovery begins before the navigation is requested, so it is already under way when the page
    // is asked for. Each target is locked separately, and a missing one skips just its own step.
    if (const std::shared_ptr<YouTubeBrowserRecoveryNotifier> notifier = recovery.lock()) notifier->begin(download);
    if (const std::shared_ptr<BrowserNavigationHandOff> to = handOff.lock()) {
      to->requestMediaPanel();
      to->setInitialUrl(*address);
      to->requestNavigation(*address);
    }
    if (const std::shared_ptr<navigation::NavigationNotifier> destination = shell.lock())
      destination->navigateToTab(navigation::AppDestination::browser);
  };
}

}  // namespace app::browser
