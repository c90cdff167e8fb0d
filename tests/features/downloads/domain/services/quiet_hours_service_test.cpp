/*
 * Checks when quiet hours apply and which bandwidth limit follows from them. Window borders are
 * minutes of the local day, so 1320 is 22:00 and 420 is 07:00. isQuietHour decides on the window,
 * getEffectiveLimitKbps combines that answer with the global and quiet limits, and speedLimitBytes
 * does the same from the settings but answers in bytes. The current time is passed in as an
 * argument, which keeps the results independent of the clock.
 */
#include "features/downloads/domain/services/quiet_hours_service.h"

#include "features/settings/public/domain/settings_state.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

// Builds a local time. The date is arbitrary, since the windows repeat daily.
QDateTime quietHoursAt(int hour, int minute) { return QDateTime(QDate(2026, 3, 14), QTime(hour, minute)); }

// The start belongs to the window and the end does not. A start later than the end wraps past
// midnight: with 1320 to 420, both 23:30 and 06:59 are quiet, but 07:00 is not. An end of 5000 is
// held to 1439, so 23:59 itself is still excluded, while a start of 5000 makes 23:59 the first
// quiet minute.
TEST(QuietHoursServiceTest, WindowsAcrossMidnightAndWithin) {
  struct Case {
    qint64 start;
    qint64 end;
    int hour;
    int minute;
    bool quiet;
  };
  const Case cases[] = {
      {1320, 420, 23, 30, true},   // 22:00 to 07:00
      {1320, 420, 6, 59, true},
      {1320, 420, 7, 0, false},
      {1320, 420, 21, 59, false},
      {1320, 420, 22, 0, true},
      {1320, 420, 0, 0, true},
      {780, 780, 13, 0, false},    // equal minutes are never quiet
      {780, 780, 2, 0, false},
      {60, 120, 1, 0, true},       // within one day, the end excluded
      {60, 120, 2, 0, false},
      {60, 120, 0, 59, false},
      // Minutes outside the day are held to it: -30 reads as 0:00, 5000 as 23:59.
      {-30, 60, 0, 0, true},
      {-30, 60, 1, 0, false},
      {1380, 5000, 23, 58, true},
      {1380, 5000, 23, 59, false},
      {5000, 60, 23, 59, true},
      {5000, 60, 0, 30, true},
      {5000, 60, 12, 0, false},
  };
  const QuietHoursService& service = QuietHoursService::instance();
  for (const Case& c : cases) {
    EXPECT_EQ(service.isQuietHour(c.start, c.end, quietHoursAt(c.hour, c.minute)), c.quiet)
        << c.start << "-" << c.end << " at " << c.hour << ":" << c.minute;
  }
}

TEST(QuietHoursServiceTest, ReadsTheLocalMinuteOfAnyZone) {
  const QDateTime local = quietHoursAt(23, 30);
  // Both values name the same instant as 23:30 local time, only written with another offset, so
  // the answer must not change.
  EXPECT_TRUE(QuietHoursService::instance().isQuietHour(1320, 420, local.toUTC()));
  EXPECT_TRUE(QuietHoursService::instance().isQuietHour(1320, 420, local.toOffsetFromUtc(5 * 3600 + 1800)));
}

// Zero or a negative number means no limit, so it must not win as the smaller value: -5 with a
// quiet limit of 300 gives 300, not -5.
TEST(QuietHoursServiceTest, EffectiveLimitInsideAndOutsideQuietHours) {
  struct Case {
    bool enabled;
    qint64 global;
    qint64 quiet;
    int hour;
    qint64 expected;
  };
  const Case cases[] = {
      {true, 0, 1024, 23, 1024},     // no global limit: the quiet one
      {true, 500, 1024, 23, 500},    // the smaller of the two
      {true, 2000, 1024, 23, 1024},
      {true, 2000, 0, 23, 2000},     // no quiet limit changes nothing
      {true, 0, 0, 23, 0},
      {true, -5, 300, 23, 300},
      {true, 500, 1024, 12, 500},    // outside quiet hours
      {true, 0, 1024, 12, 0},
      {false, 0, 1024, 23, 0},       // switched off
      {false, 2000, 1024, 23, 2000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuietHoursService::instance().getEffectiveLimitKbps(c.enabled, 1320, 420, c.global, c.quiet,
                                                                  quietHoursAt(c.hour, 0)),
              c.expected)
        << c.enabled << " " << c.global << " " << c.quiet << " " << c.hour;
  }
}

TEST(QuietHoursServiceTest, SpeedLimitOfNewDownloadsIsInBytes) {
  settings::SettingsState settings;
  settings.quietHoursEnabled = true;
  settings.quietHoursStart = 1320;
  settings.quietHoursEnd = 420;
  settings.quietHoursBandwidthKbps = 1024;
  settings.globalBandwidthLimit = 0;
  const QuietHoursService& service = QuietHoursService::instance();
  // 1024 KB/s times 1024 gives 1048576 bytes. The type is optional, and no limit is nullopt rather
  // than zero.
  EXPECT_EQ(service.speedLimitBytes(settings, quietHoursAt(23, 0)), 1024 * 1024);
  EXPECT_EQ(service.speedLimitBytes(settings, quietHoursAt(12, 0)), std::nullopt);
  settings.globalBandwidthLimit = 300;
  EXPECT_EQ(service.speedLimitBytes(settings, quietHoursAt(12, 0)), 300 * 1024);
  // Multiplying this by 1024 would overflow qint64, so the value is treated as no limit.
  settings.globalBandwidthLimit = std::numeric_limits<qint64>::max();
  EXPECT_EQ(service.speedLimitBytes(settings, quietHoursAt(12, 0)), std::nullopt) << "too large to be a limit";
}

}  // namespace
}  // namespace app::downloads
