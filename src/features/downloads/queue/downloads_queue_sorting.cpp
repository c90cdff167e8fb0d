// The sorting rules of the download road: their store over the shared preferences and the one
// rule list the screen edits and the notifier reads.

#include "features/downloads/data/sorting_rule_repository.h"
#include "features/downloads/queue/downloads_queue_entries.h"
#include "features/downloads/public/queue/sorting_rules_notifier.h"

namespace app::downloads {

std::shared_ptr<SortingRuleRepository> DownloadRuleEntries::sortingRuleRepositoryProvider() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  if (e.rules.sortingRuleRepository || !road_.inputs_.shared.preferences) return e.rules.sortingRuleRepository;
  e.rules.sortingRuleRepository = std::make_shared<PreferenceSortingRuleRepository>(road_.inputs_.shared.preferences);
  e.teardown.push_back([&e] { e.rules.sortingRuleRepository.reset(); });
  return e.rules.sortingRuleRepository;
}

std::shared_ptr<SortingRulesNotifier> DownloadRuleEntries::sortingRulesProvider() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  if (e.rules.sortingRules) return e.rules.sortingRules;
  std::shared_ptr<SortingRuleRepository> repository = sortingRuleRepositoryProvider();
  if (!repository) return nullptr;
  e.rules.sortingRules = std::make_shared<SortingRulesNotifier>(std::move(repository));
  e.teardown.push_back([&e] { e.rules.sortingRules.reset(); });
  return e.rules.sortingRules;
}

}  // namespace app::downloads
