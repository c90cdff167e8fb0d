/*
 * Turns small string records into compact JSON text and back. Reading tells unusable text, which
 * gives nothing, from a usable record that merely lacks members, whose names are returned.
 */
#include "features/library/data/library_file_steps.h"

#include "core/utils/outside_json.h"

#include <nlohmann/json.hpp>

namespace app::library::file_steps {

QString writeStringRecord(std::initializer_list<std::pair<const char*, QString>> members) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  for (const auto& [name, value] : members) record[name] = value.toStdString();
  return QString::fromStdString(record.dump());
}

std::optional<QStringList> readStringRecord(const QString& text,
                                            std::initializer_list<std::pair<const char*, QString*>> members) {
  const QByteArray bytes = text.toUtf8();
  const nlohmann::ordered_json record = core::readOutsideOrderedJson(core::outsideJsonText(bytes));
  if (record.is_discarded() || !record.is_object()) return std::nullopt;
  QStringList missing;
  // A missing member leaves its field as the caller set it. When a later member is not a string,
  // the fields before it have already been written, so they mean nothing after an empty answer.
  for (const auto& [name, field] : members) {
    const auto found = record.find(name);
    if (found == record.end()) {
      missing << QString::fromLatin1(name);
      continue;
    }
    if (!found->is_string()) return std::nullopt;
    *field = QString::fromStdString(found->get<std::string>());
  }
  return missing;
}

std::optional<QStringList> splitRecordList(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  const nlohmann::ordered_json records = core::readOutsideOrderedJson(core::outsideJsonText(bytes));
  if (records.is_discarded()) return std::nullopt;
  // A lone object comes back as the given text, not dumped again.
  if (records.is_object()) return QStringList{text};
  if (!records.is_array()) return std::nullopt;
  QStringList out;
  for (const nlohmann::ordered_json& record : records) {
    // One element that is not an object refuses the whole list, while an empty array gives an
    // empty list.
    if (!record.is_object()) return std::nullopt;
    out << QString::fromStdString(record.dump());
  }
  return out;
}

}  // namespace app::library::file_steps
