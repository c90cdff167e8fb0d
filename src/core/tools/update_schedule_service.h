#pragma once

// When the last yt-dlp availability check ran. The time survives restarts, so normal checks keep
// their 2-hour spacing across launches.

#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::preferences {
class PreferenceStore;
}

namespace app::core {

// Local time of the last completed check, ISO 8601 without a zone.
inline constexpr char kLastYtdlpUpdateCheckKey[] = "last_ytdlp_update_check";
// Seconds between two normal checks.
inline constexpr qint64 kYtdlpUpdateCooldownSeconds = 7200;

class UpdateScheduleService final {
 public:
  // Local time; none: the current local time.
  using Clock = std::function<QDateTime()>;

  explicit UpdateScheduleService(std::shared_ptr<preferences::PreferenceStore> preferences, Clock clock = {});

  // True when no time is stored, it cannot be read, or the cool-down has passed.
  bool shouldCheckForUpdate() const;
  // Stores the current time; false when the store did not take it.
  QCoro::Task<bool> recordCheckTime();
  // The stored time, when it can be read.
  std::optional<QDateTime> lastCheckTime() const;

  // "2026-03-10T14:05:09.123000": local, six fraction digits.
  static QString formatCheckTime(const QDateTime& time);
  // Accepts one to six fraction digits or none, with "T" or a space; nothing for other texts.
  static std::optional<QDateTime> parseCheckTime(const QString& text);

 private:
  QDateTime now() const;

  std::shared_ptr<preferences::PreferenceStore> preferences_;
  Clock clock_;
};

}  // namespace app::core
