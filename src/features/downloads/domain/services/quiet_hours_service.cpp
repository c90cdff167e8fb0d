/*
 * Finds the bandwidth limit that holds at a moment the caller passes in. speedLimitBytes feeds the
 * settings to getEffectiveLimitKbps, which asks isQuietHour about the window, and then turns the
 * resulting KB/s into bytes.
 */
#include "features/downloads/domain/services/quiet_hours_service.h"

#include "features/settings/public/domain/settings_state.h"

#include <algorithm>
#include <limits>

namespace app::downloads {

namespace {

constexpr qint64 kQuietHoursLastMinute = 24 * 60 - 1;

qint64 quietHoursClampedMinute(qint64 minute) { return std::clamp<qint64>(minute, 0, kQuietHoursLastMinute); }

}  // namespace

const QuietHoursService& QuietHoursService::instance() {
  static const QuietHoursService service;
  return service;
}

bool QuietHoursService::isQuietHour(qint64 startMinute, qint64 endMinute, const QDateTime& now) const {
  const qint64 start = quietHoursClampedMinute(startMinute);
  const qint64 end = quietHoursClampedMinute(endMinute);
  const QTime time = now.toLocalTime().time();
  const qint64 minute = time.hour() * 60 + time.minute();
  // Across midnight either side will do: from 1320 to 420, 23:30 (1410) passes the first test and
  // 06:59 (419) the second, while 07:00 (420) is outside.
  if (end < start) return minute >= start || minute < end;
  // The end minute itself is excluded, which leaves equal minutes with an empty window.
  return start <= minute && minute < end;
}

qint64 QuietHoursService::getEffectiveLimitKbps(bool enabled, qint64 startMinute, qint64 endMinute,
                                                qint64 globalLimitKbps, qint64 quietLimitKbps,
                                                const QDateTime& now) const {
  if (!enabled || !isQuietHour(startMinute, endMinute, now)) return globalLimitKbps;
  // Taking the smaller value here would let a global 0, meaning unlimited, win over the quiet
  // limit.
  if (globalLimitKbps < 1) return quietLimitKbps;
  if (quietLimitKbps > 0) return std::min(globalLimitKbps, quietLimitKbps);
  return globalLimitKbps;
}

std::optional<qint64> QuietHoursService::speedLimitBytes(const settings::SettingsState& settings,
                                                         const QDateTime& now) const {
  const qint64 kbps = getEffectiveLimitKbps(settings.quietHoursEnabled, settings.quietHoursStart,
                                            settings.quietHoursEnd, settings.globalBandwidthLimit,
                                            settings.quietHoursBandwidthKbps, now);
  if (kbps < 1) return std::nullopt;
  // A limit too large to express in bytes is no limit at all.
  if (kbps > std::numeric_limits<qint64>::max() / 1024) return std::nullopt;
  // A limit of 500 KB/s becomes 512000 bytes per second.
  return kbps * 1024;
}

}  // namespace app::downloads
