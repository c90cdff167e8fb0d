// The sorting rules of the download road: their store over the shared preferences and the one
// rule list the screen edits and the notifier reads.

#include "features/downloads/data/sorting_rule_repository.h"
#include "features/downloads/queue/downloads_queue_entries.h"
#include "features/downloads/queue/sorting_rules_notifier.h"

namespace app::downloads {

std::shared_ptr<SortingRuleRepository> DownloadRuleEntries::sortingRuleRepositoryProvider() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  if (e.sortingRuleRepository || !road_.inputs_.preferences) return e.sortingRuleRepository;
  e.sortingRuleRepository = std::make_shared<PreferenceSortingRuleRepository>(road_.inputs_.preferences);
  e.teardown.push_back([&e] { e.sortingRuleRepository.reset(); });
  return e.sortingRuleRepository;
}

std::shared_ptr<SortingRulesNotifier> DownloadRuleEntries::sortingRulesProvider() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  if (e.sortingRules) return e.sortingRules;
  std::shared_ptr<SortingRuleRepository> repository = sortingRuleRepositoryProvider();
  if (!repository) return nullptr;
  e.sortingRules = std::make_shared<SortingRulesNotifier>(std::move(repository));
  e.teardown.push_back([&e] { e.sortingRules.reset(); });
  return e.sortingRules;
}

}  // namespace app::downloads
