/*
 * Merges paused work and turns it into stored text and back. encode and decode must agree on the
 * two member names, or ids already stored are lost on the next read. decode drops single bad
 * entries but gives nothing when the text as a whole is unusable.
 */
#include "core/update/update_install_work_pause.h"
#include "core/utils/outside_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <vector>

namespace app::core {

UpdateInstallWorkPause UpdateInstallWorkPause::merge(const UpdateInstallWorkPause& other) const {
  // A union of sets on a copy: downloads {1, 2} and {2, 3} give {1, 2, 3}, and neither operand
  // changes.
  UpdateInstallWorkPause merged = *this;
  merged.executionIds.unite(other.executionIds);
  merged.downloadIds.unite(other.downloadIds);
  return merged;
}

QString UpdateInstallWorkPause::encode() const {
  std::vector<std::string> executions;
  executions.reserve(static_cast<std::size_t>(executionIds.size()));
  for (const QString& id : executionIds) executions.push_back(id.toStdString());
  // A QSet has no fixed order, so without sorting equal sets could give different texts.
  std::sort(executions.begin(), executions.end());
  std::vector<qint64> downloads(downloadIds.begin(), downloadIds.end());
  std::sort(downloads.begin(), downloads.end());
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["execution_ids"] = executions;
  object["download_ids"] = downloads;
  return QString::fromStdString(object.dump());
}

std::optional<UpdateInstallWorkPause> UpdateInstallWorkPause::decode(const std::optional<QString>& text) {
  if (!text || text->trimmed().isEmpty()) return std::nullopt;
  const nlohmann::json parsed = core::readOutsideJson(text->toStdString());
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  UpdateInstallWorkPause pause;
  // A missing list counts as empty, so "{}" decodes to an empty pause and not to none.
  const auto executions = parsed.find("execution_ids");
  if (executions != parsed.end() && executions->is_array()) {
    for (const nlohmann::json& id : *executions) {
      if (!id.is_string()) continue;
      const QString value = QString::fromStdString(id.get<std::string>());
      if (!value.isEmpty()) pause.executionIds.insert(value);
    }
  }
  const auto downloads = parsed.find("download_ids");
  if (downloads != parsed.end() && downloads->is_array()) {
    for (const nlohmann::json& id : *downloads) {
      // 3.0 and "3" are not ids: the record is only ever written with integers.
      if (id.is_number_unsigned()) {
        // The parser stores non-negative integers as unsigned, so stored ids arrive here. The
        // upper bound keeps 9223372036854775808 from turning negative in the cast.
        const auto value = id.get<std::uint64_t>();
        if (value > 0 && value <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
          pause.downloadIds.insert(static_cast<qint64>(value));
        }
      } else if (id.is_number_integer()) {
        const auto value = id.get<std::int64_t>();
        if (value > 0) pause.downloadIds.insert(value);
      }
    }
  }
  return pause;
}

QString UpdateInstallWorkPause::prefsKey(const QString& brandWord) {
  return QStringLiteral("app_update_install_paused_work_") + brandWord + QStringLiteral("_v1");
}

}  // namespace app::core
