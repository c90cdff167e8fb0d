/*
 * Connects the browser screen to the application shell and the download queue. Accepted
 * suggestions travel from the banner through the enclosing scaffold to the home screen, and the
 * overlay strip sends pause and cancel to the shared download actions. Work that takes time runs
 * as detached tasks, so widgets are held through QPointer and checked again when used.
 */
#include "app/wiring/browser_screen_wiring.h"

#include "app/di/app_container.h"
#include "app/wiring/right_panel_item_view_wiring.h"
#include "core/links/deep_links.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/browser/ui/browser_active_downloads.h"
#include "features/browser/ui/browser_download_overlay.h"
#include "features/browser/ui/browser_screen.h"
#include "features/browser/ui/contextual_suggestion_banner.h"
#include "features/download_views/public/list/download_list_helpers.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/home/ui/home_screen.h"
#include "widgets/navigation/app_scaffold.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>

namespace app {
namespace {

// The search starts at the widget itself and climbs through its parents. It gives null for a null
// widget or one that is not inside a scaffold, and callers must expect that.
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
  // Home may not be built yet right after the switch, so the task waits for its state. The request
  // is taken by value because the handler's reference may be gone by the time this resumes.
  navigation::HomeScreenState* state = co_await shell->homeReach().waitForState();
  auto* home = dynamic_cast<home::HomeScreen*>(state);
  if (home == nullptr) {
    core::appLogger.warning(QStringLiteral("[Browser] HomeScreen not mounted for a download suggestion"));
    co_return;
  }
  core::appLogger.info(QStringLiteral("[Browser] Download suggestion handed to home"));
  home->externalAdmissions().handleWebsiteDownload(request, true);
}

}  // namespace

void installBrowserSuggestionHandOff(browser::BrowserScreen& screen) {
  QPointer<browser::BrowserScreen> where(&screen);
  // The scaffold is looked up when a suggestion is accepted, not at installation, so the screen
  // may be placed in the shell, or moved, after this call.
  screen.suggestions().setAcceptHandler([where](const core::WebsiteDownloadDeepLinkRequest& request) {
    QPointer<navigation::AppScaffold> shell = where ? scaffoldOf(where) : nullptr;
    if (!shell) return;
    core::runDetached(handToHome(shell, request), QStringLiteral("[Browser] Download suggestion"));
  });
}

void installBrowserDownloadOverlay(browser::BrowserScreen& screen, core::AppContainer& container) {
  downloads::DownloadsQueueServices& road = container.downloads().road();
  // The screen is passed as the owner of the download follower, whose pointer the overlay then
  // uses.
  auto* active = browser::BrowserActiveDownloads::following(road.notifier(), road.progressRegistry(), &screen);
  std::shared_ptr<const download_views::DownloadActionServices> actions = downloads::containerActionServices(container);
  browser::BrowserDownloadOverlayDependencies deps;
  deps.downloads = active;
  // The task can outlast the widget that asked for it, so the context travels as a QPointer, while
  // `actions` is shared by both callbacks and stays alive with them.
  deps.pause = [actions](QWidget* context, qint64 id) {
    core::runDetached(download_views::pauseDownloadWithFeedback({QPointer<QWidget>(context), actions}, id),
                      QStringLiteral("[Browser] Pause from the overlay"));
  };
  deps.cancel = [actions](QWidget* context, qint64 id) {
    core::runDetached(download_views::cancelDownloadWithFeedback({QPointer<QWidget>(context), actions}, id),
                      QStringLiteral("[Browser] Cancel from the overlay"));
  };
  QPointer<browser::BrowserScreen> where(&screen);
  deps.onViewAll = [where] {
    if (navigation::AppScaffold* shell = where ? scaffoldOf(where) : nullptr) shell->navigateToHome();
  };
  // The dependencies are moved into the overlay here, so every callback must be set before this
  // line.
  screen.addStripBelowPage(new browser::BrowserDownloadOverlay(std::move(deps)));
}

}  // namespace app
