/*
 * Reads optional, typed members out of settings JSON and converts between Qt and standard strings.
 * The typed readers first ask has, so an absent or null member comes back as a successful empty
 * optional, and only then check the JSON type. A wrong type becomes a validation failure that
 * names the key, built by typeError, while textIfText turns the same case into an empty optional.
 */
#include "features/settings/domain/json_fields.h"

#include "core/errors/app_exception.h"

#include <limits>

namespace app::settings::json {

namespace {

core::ExceptionPtr typeError(const char* key, const char* expected) {
  return core::AppException::validation(QStringLiteral("\"%1\" is not %2").arg(QLatin1String(key), QLatin1String(expected)))
      .clone();
}

}  // namespace

QString toQString(const std::string& text) { return QString::fromStdString(text); }

std::string toStdString(const QString& text) { return text.toStdString(); }

// A value that is not an object has no members here, so the readers may call object.at(key)
// without throwing once this returned true.
bool has(const Json& object, const char* key) {
  if (!object.is_object()) return false;
  const auto found = object.find(key);
  return found != object.end() && !found->is_null();
}

core::Result<std::optional<qint64>> optionalInt(const Json& object, const char* key) {
  using R = core::Result<std::optional<qint64>>;
  if (!has(object, key)) return R::success(std::nullopt);
  const Json& value = object.at(key);
  // is_number_integer is also true for unsigned numbers, so those are left to the range check
  // below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return R::success(value.get<qint64>());
  // 9223372036854775807 still fits and is cast; 9223372036854775808 would turn negative, so it
  // falls through to the failure, as do fractions such as 3.0.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max())) {
    return R::success(static_cast<qint64>(value.get<std::uint64_t>()));
  }
  return R::failure(typeError(key, "an integer"));
}

core::Result<std::optional<bool>> optionalBool(const Json& object, const char* key) {
  using R = core::Result<std::optional<bool>>;
  if (!has(object, key)) return R::success(std::nullopt);
  const Json& value = object.at(key);
  if (value.is_boolean()) return R::success(value.get<bool>());
  return R::failure(typeError(key, "a bool"));
}

core::Result<std::optional<QString>> optionalText(const Json& object, const char* key) {
  using R = core::Result<std::optional<QString>>;
  if (!has(object, key)) return R::success(std::nullopt);
  const Json& value = object.at(key);
  if (value.is_string()) return R::success(toQString(value.get<std::string>()));
  return R::failure(typeError(key, "a text"));
}

core::Result<std::optional<QStringList>> optionalTextList(const Json& object, const char* key) {
  using R = core::Result<std::optional<QStringList>>;
  if (!has(object, key)) return R::success(std::nullopt);
  const Json& value = object.at(key);
  if (!value.is_array()) return R::failure(typeError(key, "a list"));
  QStringList list;
  // One element of another type fails the whole list. An empty array succeeds as an empty list,
  // which differs from an absent member.
  for (const Json& element : value) {
    if (!element.is_string()) return R::failure(typeError(key, "a list of texts"));
    list.append(toQString(element.get<std::string>()));
  }
  return R::success(list);
}

std::optional<QString> textIfText(const Json& object, const char* key) {
  if (!has(object, key)) return std::nullopt;
  const Json& value = object.at(key);
  if (!value.is_string()) return std::nullopt;
  return toQString(value.get<std::string>());
}

Json textList(const QStringList& values) {
  Json list = Json::array();
  for (const QString& value : values) list.push_back(toStdString(value));
  return list;
}

}  // namespace app::settings::json
