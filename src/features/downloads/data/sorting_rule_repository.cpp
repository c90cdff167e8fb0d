/*
 * Stores the sorting rules as a single text value and reads them back. Saving encodes the whole
 * list and replaces the stored value; loading fetches the text and decodes it, and failures travel
 * as results. The two conversions are static and touch no store.
 */
#include "features/downloads/data/sorting_rule_repository.h"
#include "core/utils/outside_json.h"

#include "core/errors/app_exception.h"
#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

namespace app::downloads {

PreferenceSortingRuleRepository::PreferenceSortingRuleRepository(std::shared_ptr<preferences::PreferenceStore> store)
    : store_(std::move(store)) {}

// The array follows list order, and an empty list is written as "[]", which decodes to an empty
// list again.
QString PreferenceSortingRuleRepository::encode(const QList<SortingRule>& rules) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const SortingRule& rule : rules) array.push_back(rule.toJson());
  return QString::fromStdString(array.dump());
}

core::Result<QList<SortingRule>> PreferenceSortingRuleRepository::decode(const QString& text) {
  using R = core::Result<QList<SortingRule>>;
  if (text.isEmpty()) return R::success({});
  const nlohmann::ordered_json parsed = core::readOutsideOrderedJson(text.toStdString());
  if (parsed.is_discarded() || !parsed.is_array()) {
    return R::failure(core::AppException::validation(QStringLiteral("Stored sorting rules are not a JSON array")));
  }
  QList<SortingRule> rules;
  rules.reserve(qsizetype(parsed.size()));
  for (const nlohmann::ordered_json& element : parsed) {
    core::Result<SortingRule> rule = SortingRule::fromJson(element);
    // One invalid rule fails the whole load. Returning the rest would let a later save overwrite
    // the stored text without it.
    if (rule.isFailure()) return R::failure(rule.exceptionOrNull());
    rules.append(std::move(rule).dataOrThrow());
  }
  return R::success(std::move(rules));
}

QCoro::Task<core::Result<QList<SortingRule>>> PreferenceSortingRuleRepository::getAllRules() {
  using R = core::Result<QList<SortingRule>>;
  const core::Result<std::optional<QString>> stored = store_->getString(QLatin1String(kKey));
  if (stored.isFailure()) co_return R::failure(stored.exceptionOrNull());
  // A key that was never written becomes an empty string, which decodes to no rules.
  co_return decode(stored.dataOrThrow().value_or(QString()));
}

QCoro::Task<core::Result<void>> PreferenceSortingRuleRepository::saveRules(QList<SortingRule> rules) {
  // The full list is written each time, so rules left out by the caller are gone afterwards.
  const bool written = co_await store_->setString(QLatin1String(kKey), encode(rules));
  if (!written) co_return core::Result<void>::failure(core::AppException::storage(QLatin1String(kPersistFailed)));
  co_return core::Result<void>::success();
}

}  // namespace app::downloads
