#pragma once

// The outcomes of tool updates, newest first, kept as one JSON array text in the shared
// preferences. The update watch reads the newest entry to decide about urgent runs.

#include "core/tools/binary_type.h"
#include "core/tools/binary_update_error_code.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>

namespace app::preferences {
class PreferenceStore;
}

namespace app::core {

// Preference that holds the history.
inline constexpr char kBinaryUpdateHistoryKey[] = "binary_update_history";
// Entries kept; older ones drop off.
inline constexpr int kBinaryUpdateHistoryLimit = 20;

struct BinaryUpdateRecord {
  QString id;  // random version-4 UUID
  BinaryType binaryType = BinaryType::ytDlp;
  QDateTime timestamp;  // local time
  bool success = false;
  std::optional<QString> oldVersion;
  std::optional<QString> newVersion;
  std::optional<BinaryUpdateErrorCode> errorCode;  // failures only
  std::optional<QString> errorDetail;              // failures only

  // A fresh id for a new record.
  static QString newId();

  // Keys in declaration order; the optional ones only when set. The timestamp is written as local
  // time without a zone, with microseconds ("2026-03-10T14:05:09.123000").
  nlohmann::ordered_json toJson() const;
  // Nothing when the object cannot be read: "id" must be a text, "success" a boolean and
  // "timestamp" an ISO 8601 text. A tool identifier naming no tool reads as yt-dlp; an error code
  // naming no kind reads as unknown.
  static std::optional<BinaryUpdateRecord> fromJson(const nlohmann::ordered_json& json);

  bool operator==(const BinaryUpdateRecord&) const = default;
};

class BinaryUpdateHistoryService final {
 public:
  explicit BinaryUpdateHistoryService(std::shared_ptr<preferences::PreferenceStore> preferences);

  // Newest first. Nothing stored or a text that is no JSON array reads as empty; an element that
  // cannot be read is skipped alone, so one damaged entry does not cost the others.
  QList<BinaryUpdateRecord> getHistory() const;
  // The records of one tool, in stored order.
  QList<BinaryUpdateRecord> getHistoryForType(BinaryType type) const;
  // Puts the record first and keeps the newest entries. The stored view changes at once; the file
  // write completes on its own.
  void addRecord(const BinaryUpdateRecord& record);

 private:
  std::shared_ptr<preferences::PreferenceStore> preferences_;
};

}  // namespace app::core
