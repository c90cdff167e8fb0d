#pragma once

#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

// Reading single fields of the recovery files: strict types, nothing coerced.
namespace app::engines::youtube_json {

// The member `key` of `object`; none when it is missing or `object` is no object.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, std::string_view key);

// A JSON integer token (never a real such as 1.0) that fits in qint64.
std::optional<qint64> integerOf(const nlohmann::ordered_json& value);

// The member `key` when it is such an integer.
std::optional<qint64> integerMember(const nlohmann::ordered_json& object, std::string_view key);

// The member `key` when it is a string, exactly as stored.
std::optional<QString> stringMember(const nlohmann::ordered_json& object, std::string_view key);

}  // namespace app::engines::youtube_json
