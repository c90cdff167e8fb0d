#pragma once

// Where the user's sorting rules live: one JSON array under the preference key
// "sorting_rules_data", in list order.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/domain/sorting_rule.h"

#include <QtCore/QList>

#include <memory>

namespace app::preferences {
class PreferenceStore;
}

namespace app::downloads {

class SortingRuleRepository {
public:
  virtual ~SortingRuleRepository() = default;
  // No value or an empty one: no rules. Text that is not an array of valid rules fails.
  virtual QCoro::Task<core::Result<QList<SortingRule>>> getAllRules() = 0;
  // Fails with "Failed to persist sorting rules" when the store could not write.
  virtual QCoro::Task<core::Result<void>> saveRules(QList<SortingRule> rules) = 0;
};

class PreferenceSortingRuleRepository final : public SortingRuleRepository {
public:
  static constexpr char kKey[] = "sorting_rules_data";
  static constexpr char kPersistFailed[] = "Failed to persist sorting rules";

  explicit PreferenceSortingRuleRepository(std::shared_ptr<preferences::PreferenceStore> store);

  QCoro::Task<core::Result<QList<SortingRule>>> getAllRules() override;
  QCoro::Task<core::Result<void>> saveRules(QList<SortingRule> rules) override;

  // The stored text of a list, and the list of a stored text (for the repository and its tests).
  static QString encode(const QList<SortingRule>& rules);
  static core::Result<QList<SortingRule>> decode(const QString& text);

private:
  std::shared_ptr<preferences::PreferenceStore> store_;
};

}  // namespace app::downloads
