/*
 * Reads single fields from a parsed JSON object and answers with nothing when the key is missing
 * or the type differs, so callers can test a whole record without exceptions.
 */
#include "features/engines/youtube/youtube_json_fields.h"

#include <cstdint>
#include <limits>
#include <string>

namespace app::engines::youtube_json {

using Json = nlohmann::ordered_json;

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<qint64> integerOf(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // The parser stores non-negative integers as unsigned, so this branch comes first.
    // 9223372036854775808, one above the qint64 maximum, is refused here instead of wrapping to a
    // negative number.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
    return static_cast<qint64>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<qint64> integerMember(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  return integerOf(*value);
}

std::optional<QString> stringMember(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return QString::fromStdString(value->get<std::string>());
}

}  // namespace app::engines::youtube_json
