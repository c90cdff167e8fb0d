#pragma once

// Typed reads of the members of a stored preset object. A missing or null member gives the
// fallback; a member of the wrong JSON type gives the fallback too and records the first such
// error, so a reader fills a whole record and then fails once.

#include "core/errors/exception.h"

#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace app::settings::presetjson {

using Json = nlohmann::ordered_json;

// Any JSON number truncated toward zero (clamped to the 64-bit range); nothing for other values.
std::optional<qint64> truncatedInteger(const Json& value);

// The plain text form of a value as the legacy id joins it: a text as it stands, null as the
// word null, other values as their JSON text.
QString plainText(const Json* value);

class FieldReader final {
 public:
  // `object` must outlive the reader.
  explicit FieldReader(const Json& object);

  // The member, or null when it is missing or null.
  const Json* member(const char* key) const;

  QString text(const char* key, const QString& fallback);
  std::optional<QString> optionalText(const char* key);
  bool boolean(const char* key, bool fallback);
  std::optional<bool> optionalBool(const char* key);
  // Any number, truncated toward zero.
  qint64 integer(const char* key, qint64 fallback);
  std::optional<qint64> optionalInteger(const char* key);

  // The first type error met, or null.
  const core::ExceptionPtr& error() const { return error_; }

 private:
  void fail(const char* key, const char* expected);

  const Json& object_;
  core::ExceptionPtr error_;
};

}  // namespace app::settings::presetjson
