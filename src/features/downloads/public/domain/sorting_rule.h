#pragma once

// Where a finished download is moved and which file name it gets. The sorting-rule store keeps
// all rules as one JSON array of these objects.

#include "core/errors/result.h"

#include <QtCore/QString>

#include <nlohmann/json.hpp>

namespace app::downloads {

// An empty text places no condition.
struct SortingCondition {
  QString platform;
  QString fileExtension;
  QString urlContains;

  bool operator==(const SortingCondition&) const = default;

  nlohmann::ordered_json toJson() const;
  // Absent or null members read as empty texts; a member of another type fails the read.
  static core::Result<SortingCondition> fromJson(const nlohmann::ordered_json& object);
};

struct SortingRule {
  QString id;
  QString name;
  SortingCondition condition;
  QString destFolder;
  QString renameTemplate;
  bool isEnabled = true;
  qint64 order = 0;

  bool operator==(const SortingRule&) const = default;

  nlohmann::ordered_json toJson() const;
  // Fails on a missing or mistyped "id", "name" or "condition" and on an optional member of the
  // wrong type; absent optional members take their defaults.
  static core::Result<SortingRule> fromJson(const nlohmann::ordered_json& object);
};

}  // namespace app::downloads
