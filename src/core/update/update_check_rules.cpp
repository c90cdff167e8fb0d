/*
 * Compares versions by three numbers and turns a JSON object into changelogs by language;
 * malformed parts are passed over, not reported.
 */
#include "core/update/update_check_rules.h"

#include <QtCore/QStringList>

#include <nlohmann/json.hpp>

#include <array>

namespace app::core {

namespace {

std::array<qlonglong, 3> checkedVersionParts(const QString& version) {
  std::array<qlonglong, 3> parts{0, 0, 0};
  const QStringList texts = version.split(QLatin1Char('.'));
  for (qsizetype i = 0; i < texts.size() && i < 3; ++i) {
    bool ok = false;
    const qlonglong number = texts[i].toLongLong(&ok, 10);
    // A number too large for qlonglong fails the conversion as well and counts as 0.
    parts[static_cast<size_t>(i)] = ok ? number : 0;
  }
  return parts;
}

}  // namespace

bool isNewerVersion(const QString& candidate, const QString& installed) {
  const auto offered = checkedVersionParts(candidate);
  const auto running = checkedVersionParts(installed);
  for (size_t i = 0; i < 3; ++i) {
    // The first difference decides: 1.10.0 beats 1.9.5 as 10 > 9, while "2.0" equals "2.0.0"
    // because missing parts stay 0.
    if (offered[i] != running[i]) return offered[i] > running[i];
  }
  return false;
}

std::optional<QMap<QString, QString>> parseChangelogs(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return std::nullopt;
  QMap<QString, QString> notes;
  for (const auto& [key, text] : value.items()) {
    if (text.is_string()) notes.insert(QString::fromStdString(key), QString::fromStdString(text.get<std::string>()));
  }
  if (notes.isEmpty()) return std::nullopt;
  return notes;
}

}  // namespace app::core
