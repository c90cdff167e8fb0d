/*
 * Writes sorting rules and their conditions to JSON and reads them back. Reading goes member by
 * member and stops at the first one it cannot accept, handing back a validation failure that names
 * the spot. An absent member and a null one count as the same thing throughout. A rule needs its
 * id, name and condition; the other members may be left out.
 */
#include "features/downloads/public/domain/sorting_rule.h"

#include <limits>
#include <optional>

namespace app::downloads {

namespace {

using Json = nlohmann::ordered_json;

// Builds the failure for a bad member; type "SortingRule" and key "id" give: SortingRule member
// "id" is missing or has the wrong type.
core::ExceptionPtr invalid(const char* type, const char* key) {
  return core::AppException::validation(
             QStringLiteral("%1 member \"%2\" is missing or has the wrong type").arg(QLatin1String(type), QLatin1String(key)))
      .clone();
}

// The pointer returned points into `object`, so it is valid only while that object lives
// unchanged. Null stands for both an absent key and a JSON null.
const Json* member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

// Absent or null: `fallback`; a text: the text; anything else: nothing (a failed read).
std::optional<QString> optionalText(const Json& object, const char* key, const QString& fallback) {
  const Json* value = member(object, key);
  if (!value) return fallback;
  if (!value->is_string()) return std::nullopt;
  return QString::fromStdString(value->get<std::string>());
}

}  // namespace

// The JSON type keeps insertion order, so the order of these assignments is the order of the keys
// in the written text. Empty texts are written too.
Json SortingCondition::toJson() const {
  Json json = Json::object();
  json["platform"] = platform.toStdString();
  json["fileExtension"] = fileExtension.toStdString();
  json["urlContains"] = urlContains.toStdString();
  return json;
}

core::Result<SortingCondition> SortingCondition::fromJson(const Json& object) {
  using R = core::Result<SortingCondition>;
  // Blamed on the rule's "condition" member, since the condition as a whole is wrong here and not
  // one of its own members.
  if (!object.is_object()) return R::failure(invalid("SortingRule", "condition"));
  SortingCondition condition;
  const auto platform = optionalText(object, "platform", {});
  if (!platform) return R::failure(invalid("SortingCondition", "platform"));
  const auto fileExtension = optionalText(object, "fileExtension", {});
  if (!fileExtension) return R::failure(invalid("SortingCondition", "fileExtension"));
  const auto urlContains = optionalText(object, "urlContains", {});
  if (!urlContains) return R::failure(invalid("SortingCondition", "urlContains"));
  condition.platform = *platform;
  condition.fileExtension = *fileExtension;
  condition.urlContains = *urlContains;
  return R::success(condition);
}

Json SortingRule::toJson() const {
  Json json = Json::object();
  json["id"] = id.toStdString();
  json["name"] = name.toStdString();
  json["condition"] = condition.toJson();
  json["destFolder"] = destFolder.toStdString();
  json["renameTemplate"] = renameTemplate.toStdString();
  json["isEnabled"] = isEnabled;
  json["order"] = static_cast<std::int64_t>(order);
  return json;
}

core::Result<SortingRule> SortingRule::fromJson(const Json& object) {
  using R = core::Result<SortingRule>;
  if (!object.is_object()) return R::failure(core::AppException::validation(QStringLiteral("A sorting rule must be a JSON object")));
  SortingRule rule;
  const Json* id = member(object, "id");
  if (!id || !id->is_string()) return R::failure(invalid("SortingRule", "id"));
  rule.id = QString::fromStdString(id->get<std::string>());
  const Json* name = member(object, "name");
  if (!name || !name->is_string()) return R::failure(invalid("SortingRule", "name"));
  rule.name = QString::fromStdString(name->get<std::string>());
  const Json* condition = member(object, "condition");
  if (!condition) return R::failure(invalid("SortingRule", "condition"));
  const core::Result<SortingCondition> readCondition = SortingCondition::fromJson(*condition);
  // The nested failure is passed on as it is, so its message still names the condition's member,
  // such as "platform".
  if (readCondition.isFailure()) return R::failure(readCondition.exceptionOrNull());
  rule.condition = readCondition.dataOrThrow();
  const auto destFolder = optionalText(object, "destFolder", {});
  if (!destFolder) return R::failure(invalid("SortingRule", "destFolder"));
  rule.destFolder = *destFolder;
  const auto renameTemplate = optionalText(object, "renameTemplate", {});
  if (!renameTemplate) return R::failure(invalid("SortingRule", "renameTemplate"));
  rule.renameTemplate = *renameTemplate;
  // When absent or null the rule keeps the value it was constructed with. Only a JSON true or
  // false is accepted; 1 or "true" fails the read.
  if (const Json* enabled = member(object, "isEnabled")) {
    if (!enabled->is_boolean()) return R::failure(invalid("SortingRule", "isEnabled"));
    rule.isEnabled = enabled->get<bool>();
  }
  if (const Json* order = member(object, "order")) {
    // Non-negative integers can be held as unsigned 64-bit, so their upper bound is checked before
    // the signed read: 9223372036854775807 passes, while 9223372036854775808 is refused instead of
    // wrapping to a negative order. Negative integers pass; 3.0 is a floating-point number and is
    // refused.
    const bool fits = order->is_number_integer() &&
                      !(order->is_number_unsigned() &&
                        order->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()));
    if (!fits) return R::failure(invalid("SortingRule", "order"));
    rule.order = order->get<std::int64_t>();
  }
  return R::success(rule);
}

}  // namespace app::downloads
