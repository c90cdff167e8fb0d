#pragma once

// Typed reads of JSON object members for the stored settings formats. An absent or null member
// reads as nothing; a member of another JSON type fails the read.

#include "core/errors/result.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace app::settings::json {

using Json = nlohmann::ordered_json;

QString toQString(const std::string& text);
std::string toStdString(const QString& text);

// Whether the member exists and is not null.
bool has(const Json& object, const char* key);

core::Result<std::optional<qint64>> optionalInt(const Json& object, const char* key);
core::Result<std::optional<bool>> optionalBool(const Json& object, const char* key);
core::Result<std::optional<QString>> optionalText(const Json& object, const char* key);
// A list whose elements must all be texts.
core::Result<std::optional<QStringList>> optionalTextList(const Json& object, const char* key);

// The member as text when it is one, else nothing (never fails).
std::optional<QString> textIfText(const Json& object, const char* key);

Json textList(const QStringList& values);

}  // namespace app::settings::json
