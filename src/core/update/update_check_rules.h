#pragma once

// The pure rules of the update check: which version is newer, and how changelogs by language are
// read from an answer.

#include <QtCore/QMap>
#include <QtCore/QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace app::core {

// Compares the first three dot-separated numbers; a part that is not a whole number counts as 0
// ("3-beta"), and parts after the third never decide.
bool isNewerVersion(const QString& candidate, const QString& installed);

// The text members of an object, or none when the value is no object or has no text member.
std::optional<QMap<QString, QString>> parseChangelogs(const nlohmann::ordered_json& value);

}  // namespace app::core
