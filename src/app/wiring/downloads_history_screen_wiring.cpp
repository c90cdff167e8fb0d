/*
 * Builds the downloads history screen from the container's queue, progress, filters, list actions
 * and settings.
 */
#include "app/wiring/downloads_history_screen_wiring.h"

#include "app/di/app_container.h"
#include "app/wiring/right_panel_item_view_wiring.h"
#include "features/download_views/history_view/downloads_history_screen.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/settings/public/ui/settings_notifier.h"

#include <QtCore/QPointer>

namespace app::downloads {

QWidget* createDownloadsHistoryScreen(core::AppContainer& container, QWidget* parent) {
  download_views::DownloadsHistoryScreenDependencies deps;
  DownloadsQueueServices& road = container.downloads().road();
  deps.downloads = road.notifier();
  deps.progress = road.progressRegistry();
  // The container holds these for its whole life, longer than any screen.
  deps.filter = std::shared_ptr<download_views::FilterNotifier>(std::shared_ptr<void>(), &container.downloads().filter());
  // Like the filter above, this pointer is built on an empty shared_ptr and owns nothing, so
  // dropping its last copy does not delete the container's object.
  deps.filtered =
      std::shared_ptr<download_views::FilteredDownloadsProvider>(std::shared_ptr<void>(), &container.downloads().filtered());
  deps.actions = containerActionServices(container);
  QPointer<settings::SettingsNotifier> settings = &container.settings().notifier();
  // Asked at each call, so a changed setting is seen without rebuilding the screen; once the
  // notifier is gone the answer is the list view.
  deps.viewMode = [settings] { return settings ? settings->state().downloadsViewMode : QStringLiteral("list"); };
  return new download_views::DownloadsHistoryScreen(std::move(deps), parent);
}

}  // namespace app::downloads
