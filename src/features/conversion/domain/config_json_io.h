#pragma once

// The typed reads and writes that the generated record code is made of (conversion_records.cpp,
// written by tools/conversion_gen from conversion_config.records). Reads check the JSON type of
// each stored value and say what was wrong; writes refuse a real that is not finite, since JSON has
// no text for it.

#include "conversion/conversion_records.h"

#include <nlohmann/json.hpp>

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cmath>
#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace app::conversion::json_io {

using Json = nlohmann::ordered_json;

// The keys of one stored object, read in field order. The texts this app writes hold the keys in
// that order, so each lookup first tries the entry after the last one found.
class ObjectReader {
public:
  explicit ObjectReader(const Json& object) : object_(object) {}
  // The stored value of `key`; null for a missing key and for a stored null, which read alike.
  const Json* at(const char* key);

private:
  const Json& object_;
  std::size_t next_ = 0;
};

QString keyError(const char* key, const QString& what);

bool readValue(const Json& value, qint64& out, QString& error);
bool readValue(const Json& value, double& out, QString& error);
bool readValue(const Json& value, bool& out, QString& error);
bool readValue(const Json& value, QString& out, QString& error);
bool readValue(const Json& value, QStringList& out, QString& error);
bool readValue(const Json& value, TextMap& out, QString& error);

template <typename R>
concept JsonRecord = requires(const Json& json, QString& error) {
  { R::readJson(json, error) } -> std::same_as<std::optional<R>>;
};

template <JsonRecord R>
bool readValue(const Json& value, R& out, QString& error) {
  if (!value.is_object()) {
    error = QStringLiteral("expected an object");
    return false;
  }
  std::optional<R> read = R::readJson(value, error);
  if (!read) return false;
  out = std::move(*read);
  return true;
}

template <JsonRecord R>
bool readValue(const Json& value, std::vector<R>& out, QString& error) {
  if (!value.is_array()) {
    error = QStringLiteral("expected an array of objects");
    return false;
  }
  out.clear();
  out.reserve(value.size());
  for (const Json& element : value) {
    R item{};
    if (!readValue(element, item, error)) return false;
    out.push_back(std::move(item));
  }
  return true;
}

// A field that has a value whenever the read succeeds: `required` fails on a missing key, otherwise
// a missing key keeps the default already in `out`.
template <typename T>
bool readField(ObjectReader& object, const char* key, T& out, bool required, QString& error) {
  const Json* value = object.at(key);
  if (!value) {
    if (!required) return true;
    error = keyError(key, QStringLiteral("is required"));
    return false;
  }
  QString why;
  if (!readValue(*value, out, why)) {
    error = keyError(key, why);
    return false;
  }
  return true;
}

template <typename T>
bool readField(ObjectReader& object, const char* key, std::optional<T>& out, QString& error) {
  const Json* value = object.at(key);
  if (!value) {
    out.reset();
    return true;
  }
  T read{};
  QString why;
  if (!readValue(*value, read, why)) {
    error = keyError(key, why);
    return false;
  }
  out = std::move(read);
  return true;
}

// An enumeration never fails: a name it does not know, or a value that is not a text, reads as the
// fallback.
template <typename E>
E enumValue(const Json& value, E fallback) {
  if (!value.is_string()) return fallback;
  return enumFromName<E>(QString::fromStdString(value.get_ref<const std::string&>())).value_or(fallback);
}

template <typename E>
void readEnumField(ObjectReader& object, const char* key, E& out, E fallback) {
  const Json* value = object.at(key);
  out = value ? enumValue(*value, fallback) : fallback;
}

template <typename E>
void readEnumField(ObjectReader& object, const char* key, std::optional<E>& out, E fallback) {
  const Json* value = object.at(key);
  if (value)
    out = enumValue(*value, fallback);
  else
    out.reset();
}

bool writeValue(Json& slot, qint64 value, QString& error);
bool writeValue(Json& slot, double value, QString& error);
bool writeValue(Json& slot, bool value, QString& error);
bool writeValue(Json& slot, const QString& value, QString& error);
bool writeValue(Json& slot, const QStringList& value, QString& error);
bool writeValue(Json& slot, const TextMap& value, QString& error);

template <typename E>
  requires std::is_enum_v<E>
bool writeValue(Json& slot, E value, QString&) {
  slot = name(value).toStdString();
  return true;
}

template <typename R>
  requires requires(const R& record, Json& json, QString& error) {
    { record.writeJson(json, error) } -> std::same_as<bool>;
  }
bool writeValue(Json& slot, const R& value, QString& error) {
  slot = Json::object();
  return value.writeJson(slot, error);
}

template <typename R>
bool writeValue(Json& slot, const std::vector<R>& value, QString& error) {
  slot = Json::array();
  for (const R& item : value) {
    Json element;
    if (!writeValue(element, item, error)) return false;
    slot.push_back(std::move(element));
  }
  return true;
}

// Appends the key: a record writes each of its keys once, so no lookup is needed.
Json& appendKey(Json& object, const char* key);

template <typename T>
bool writeField(Json& object, const char* key, const T& value, QString& error) {
  QString why;
  if (!writeValue(appendKey(object, key), value, why)) {
    error = keyError(key, why);
    return false;
  }
  return true;
}

template <typename T>
bool writeField(Json& object, const char* key, const std::optional<T>& value, QString& error) {
  if (!value) return true;
  return writeField(object, key, *value, error);
}

// The hashes the records combine, field by field.
std::size_t hashValue(qint64 value);
std::size_t hashValue(double value);
std::size_t hashValue(bool value);
std::size_t hashValue(const QString& value);
std::size_t hashValue(const QStringList& value);
template <typename T>
std::size_t hashValue(const std::optional<T>& value) {
  return value ? hashValue(*value) * 31 + 1 : 0;
}
inline std::size_t combineHash(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Compact JSON text (no white space), keys in stored order; reals in their shortest form that
// reads back the same, always with a fraction or an exponent, so that 1.0 stays a real.
std::string compactText(const Json& value);

}  // namespace app::conversion::json_io
