/*
 * Turns loosely typed JSON values into Qt types for the code that reads stored presets.
 * FieldReader finds a member through one lookup, checks its JSON type and converts it; a mismatch
 * goes to fail, which keeps the error. The plain getters are the optional ones with a fallback
 * applied, so a caller has to look at error() after its reads to tell a member of the wrong type
 * from a missing one.
 */
#include "features/settings/presets/preset_json.h"

#include "core/errors/app_exception.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace app::settings::presetjson {

namespace {

const char* kindOf(const Json& value) {
  if (value.is_boolean()) return "a bool";
  if (value.is_number()) return "a number";
  if (value.is_string()) return "a text";
  if (value.is_array()) return "a list";
  if (value.is_object()) return "an object";
  return "null";
}

}  // namespace

std::optional<qint64> truncatedInteger(const Json& value) {
  // Unsigned is tested first because is_number_integer is true for unsigned values too. A value
  // above the signed maximum is clamped here; converted directly it would turn negative.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    // 2.9 gives 2 and -2.9 gives -2; NaN and the infinities give nothing. The range checks must
    // stay ahead of the cast, which is undefined for a double outside the 64-bit range.
    const double number = std::trunc(value.get<double>());
    if (!std::isfinite(number)) return std::nullopt;
    // 2^63 is exactly representable; anything at or beyond it is clamped.
    if (number >= 9223372036854775808.0) return std::numeric_limits<qint64>::max();
    if (number <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(number);
  }
  return std::nullopt;
}

QString plainText(const Json* value) {
  if (value == nullptr || value->is_null()) return QStringLiteral("null");
  if (value->is_string()) return QString::fromStdString(value->get<std::string>());
  // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
  return QString::fromStdString(value->dump(-1, ' ', false, Json::error_handler_t::replace));
}

FieldReader::FieldReader(const Json& object) : object_(object) {}

const Json* FieldReader::member(const char* key) const {
  if (!object_.is_object()) return nullptr;
  const auto found = object_.find(key);
  if (found == object_.end() || found->is_null()) return nullptr;
  // Points into the object itself, so it is valid only while that object lives unchanged.
  return &*found;
}

QString FieldReader::text(const char* key, const QString& fallback) { return optionalText(key).value_or(fallback); }

std::optional<QString> FieldReader::optionalText(const char* key) {
  const Json* value = member(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) {
    fail(key, kindOf(*value));
    return std::nullopt;
  }
  return QString::fromStdString(value->get<std::string>());
}

bool FieldReader::boolean(const char* key, bool fallback) { return optionalBool(key).value_or(fallback); }

std::optional<bool> FieldReader::optionalBool(const char* key) {
  const Json* value = member(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) {
    fail(key, kindOf(*value));
    return std::nullopt;
  }
  return value->get<bool>();
}

qint64 FieldReader::integer(const char* key, qint64 fallback) { return optionalInteger(key).value_or(fallback); }

std::optional<qint64> FieldReader::optionalInteger(const char* key) {
  const Json* value = member(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_number()) {
    fail(key, kindOf(*value));
    return std::nullopt;
  }
  // A number that is not finite gives no value here, yet records no error.
  return truncatedInteger(*value);
}

void FieldReader::fail(const char* key, const char* found) {
  // Later mismatches are dropped, so the error names the first bad member in reading order.
  if (error_) return;
  error_ = core::AppException::validation(
               QStringLiteral("Preset member \"%1\" has the wrong type (%2)").arg(QLatin1String(key), QLatin1String(found)))
               .clone();
}

}  // namespace app::settings::presetjson
