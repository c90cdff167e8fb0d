#pragma once

// The user's quiet hours: whether a moment falls inside them and which bandwidth limit is then in
// force. Stateless; use the one constant instance.

#include <QtCore/QDateTime>

#include <optional>

namespace app::settings {
struct SettingsState;
}

namespace app::downloads {

class QuietHoursService final {
public:
  static const QuietHoursService& instance();

  // Minutes of the day (0 to 1439) in local time. A window whose end is before its start runs
  // across midnight; equal minutes are never quiet. Minutes outside 0 to 1439 are held to that
  // range, as the settings store them.
  bool isQuietHour(qint64 startMinute, qint64 endMinute, const QDateTime& now) const;
  // KB/s, 0 = unlimited. Outside quiet hours (or with them off) the global limit; inside, the quiet
  // limit when there is no global one, else the smaller of the two (a quiet limit of 0 changes
  // nothing).
  qint64 getEffectiveLimitKbps(bool enabled, qint64 startMinute, qint64 endMinute, qint64 globalLimitKbps,
                               qint64 quietLimitKbps, const QDateTime& now) const;
  // The limit a new download gets from the settings, in bytes per second; none: unlimited.
  std::optional<qint64> speedLimitBytes(const settings::SettingsState& settings, const QDateTime& now) const;
};

}  // namespace app::downloads
