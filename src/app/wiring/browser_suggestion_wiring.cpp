/*
 * Connects an accepted download offer in the browser screen to the home screen of the same window.
 * The handler finds the scaffold around the browser screen when the offer is accepted, and a
 * detached task then switches to home, waits for its state and passes the request on. If the
 * screen or the scaffold is gone before the task begins, the request is dropped.
 */
#include "app/wiring/browser_suggestion_wiring.h"

#include "core/links/deep_links.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/browser/ui/browser_screen.h"
#include "features/browser/ui/contextual_suggestion_banner.h"
#include "features/home/home_screen.h"
#include "widgets/navigation/app_scaffold.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>

namespace app {
namespace {

navigation::AppScaffold* scaffoldOf(QWidget* widget) {
  for (QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
    if (auto* scaffold = qobject_cast<navigation::AppScaffold*>(at)) return scaffold;
  }
  return nullptr;
}

// The user pressed "Download all" on the page: no second question, unlike links from outside.
QCoro::Task<void> handToHome(QPointer<navigation::AppScaffold> shell, core::WebsiteDownloadDeepLinkRequest request) {
  if (!shell) co_return;
  shell->navigateToHome();
  navigation::HomeScreenState* state = co_await shell->waitForHomeScreenState();
  // The cast also gives null for a null state, so one check covers both cases.
  auto* home = dynamic_cast<home::HomeScreen*>(state);
  if (home == nullptr) {
    core::appLogger.warning(QStringLiteral("[Browser] HomeScreen not mounted for a download suggestion"));
    co_return;
  }
  home->handleBrowserDownloadSuggestion(request);
}

}  // namespace

void installBrowserSuggestionHandOff(browser::BrowserScreen& screen) {
  QPointer<browser::BrowserScreen> where(&screen);
  screen.suggestions().setAcceptHandler([where](const core::WebsiteDownloadDeepLinkRequest& request) {
    // Looked up per offer, so the screen need not sit inside a scaffold at install time.
    QPointer<navigation::AppScaffold> shell = where ? scaffoldOf(where) : nullptr;
    if (!shell) return;
    core::runDetached(handToHome(shell, request), QStringLiteral("[Browser] Download suggestion"));
  });
}

}  // namespace app
