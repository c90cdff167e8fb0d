// The download road's small shared entries: the smart queue's rules and the live map of tags.

#include "core/database/app_database.h"
#include "features/downloads/domain/services/smart_queue_service.h"
#include "features/downloads/queue/download_tags_map_watch.h"
#include "features/downloads/queue/downloads_queue_entries.h"

namespace app::downloads {

// The first call creates the service and keeps it in the shared entries; later calls return the
// same object until the teardown step drops it.
std::shared_ptr<const SmartQueueService> DownloadRuleEntries::smartQueueServiceProvider() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  if (e.rules.smartQueue) return e.rules.smartQueue;
  e.rules.smartQueue = std::make_shared<const SmartQueueService>();
  e.teardown.push_back([&e] { e.rules.smartQueue.reset(); });
  return e.rules.smartQueue;
}

std::shared_ptr<DownloadTagsMapWatch> DownloadRuleEntries::tagsMapProvider() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  if (e.rules.tagsMap) return e.rules.tagsMap;
  e.rules.tagsMap = std::make_shared<DownloadTagsMapWatch>(*road_.inputs_.shared.database);
  // This runs once per map, because later calls return above with the map already started.
  e.rules.tagsMap->start();
  // The step captures the entries by reference, so it has to run while they are still alive.
  e.teardown.push_back([&e] { e.rules.tagsMap.reset(); });
  return e.rules.tagsMap;
}

}  // namespace app::downloads
