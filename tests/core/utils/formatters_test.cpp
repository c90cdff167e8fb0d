/*
 * Compares the output of Formatters for durations, speeds, dates, timestamps and relative times
 * with fixed strings. Before each test the fixture loads its own texts into the shared
 * LocalizationLayer and sets the process's time zone. Afterwards it restores the zone and loads
 * the English texts again. Both are process-wide, so these tests must not run alongside others in
 * the same process that depend on them.
 */
#include "core/utils/formatters.h"

#include "core/l10n/localization_layer.h"

#include <gtest/gtest.h>

#include <ctime>

namespace app::core {
namespace {

using namespace std::chrono_literals;

// useLanguage() loads these same texts under every language code, so switching to "de" changes the
// locale's date and time patterns but not the wording.
const QByteArray kTexts = QByteArrayLiteral(R"({
  "formatters": {
    "durationHms": "{h}h {m}m {s}s",
    "durationMs": "{m}m {s}s",
    "durationS": "{s}s",
    "relativeTimeJustNow": "now",
    "relativeTimeMinutesAgo": "{count} min ago",
    "relativeTimeHoursAgo": "{count} h ago",
    "relativeTimeDaysAgo": "{count} d ago",
    "relativeTimeInMinutes": "in {count} min",
    "relativeTimeInHours": "in {count} h",
    "relativeTimeInDays": "in {count} d"
  }
})");

// Texts of our own and a fixed local zone (UTC+05:30, no daylight saving), so results depend on
// neither the shipped wording nor the machine.
class FormattersTest : public ::testing::Test {
protected:
  void SetUp() override {
    useLanguage("en");
    previousTz_ = qgetenv("TZ");
    // qgetenv gives an empty array both for an unset variable and for one set to nothing, so this
    // flag decides whether TearDown restores or removes it.
    hadTz_ = qEnvironmentVariableIsSet("TZ");
    // In this POSIX notation the sign is what must be added to local time to get UTC, so -5:30
    // means five and a half hours ahead of it.
    qputenv("TZ", "IST-5:30");
    // Makes the C library read the changed variable; TearDown needs the same call after putting
    // the old value back.
    tzset();
  }
  void TearDown() override {
    if (hadTz_) {
      qputenv("TZ", previousTz_);
    } else {
      qunsetenv("TZ");
    }
    tzset();
    useLanguage("en");
  }
  static void useLanguage(const char* code) {
    // ASSERT_TRUE requires a function returning void, and its failure leaves only this helper, not
    // the caller.
    ASSERT_TRUE(app::l10n::LocalizationLayer::instance().loadFromJson(QString::fromLatin1(code), kTexts));
  }

private:
  QByteArray previousTz_;
  bool hadTz_ = false;
};

TEST_F(FormattersTest, Duration) {
  // Fractions of a second are cut, not rounded, and hours do not roll over into days. Once hours
  // are shown, zero minutes and seconds stay.
  const struct {
    std::chrono::microseconds duration;
    QString text;
  } cases[] = {
      {0s, "0s"},
      {59s, "59s"},
      {59s + 999ms, "59s"},
      {61s, "1m 1s"},
      {3600s, "1h 0m 0s"},
      {3661s, "1h 1m 1s"},
      {26h + 5s, "26h 0m 5s"},
      {-5s, "-5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(Formatters::formatDuration(c.duration), c.text) << c.duration.count();
}

TEST_F(FormattersTest, Speed) {
  // The unit follows the byte count before rounding: 1048575 / 1024 is 1023.999, which prints as
  // "1024.00 KB/s" and not as 1.00 MB/s.
  const struct {
    qint64 bytesPerSecond;
    QString text;
  } cases[] = {
      {0, "0 B/s"},
      {1023, "1023 B/s"},
      {1024, "1.00 KB/s"},
      {1536, "1.50 KB/s"},
      {1048575, "1024.00 KB/s"},
      {1048576, "1.00 MB/s"},
      {1073741823, "1024.00 MB/s"},
      {1073741824, "1.00 GB/s"},
      {5LL * 1073741824, "5.00 GB/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(Formatters::formatSpeed(c.bytesPerSecond), c.text) << c.bytesPerSecond;
}

TEST_F(FormattersTest, DateAndTimeFollowTheLocaleSkeletons) {
  // The moment is in UTC and is printed as 15:07, so these functions do not shift it to the local
  // zone as the timestamp functions do.
  const QDateTime moment(QDate(2024, 1, 5), QTime(15, 7, 42), Qt::UTC);
  EXPECT_EQ(Formatters::formatDate(moment), "Jan 5, 2024");
  EXPECT_EQ(Formatters::formatTime(moment), QString::fromUtf8("3:07\u202fPM"));
  EXPECT_EQ(Formatters::formatDateTime(moment), QString::fromUtf8("Jan 5, 2024 3:07\u202fPM"));

  // A 24-hour locale: the "j" skeleton picks the locale's own hour cycle.
  useLanguage("de");
  EXPECT_EQ(Formatters::formatDate(moment), "5. Jan. 2024");
  EXPECT_EQ(Formatters::formatTime(moment), "15:07");
}

TEST_F(FormattersTest, TimestampsAreShownInLocalTime) {
  // An offset in the text is applied first: 23:45+02:00 is 21:45 UTC, thus 03:15 local. Without
  // one the text is already local time, and a bare date means midnight.
  const struct {
    QString input;
    QString time;
  } cases[] = {
      {"2024-01-05T10:00:00Z", "15:30"},
      {"2024-01-05T10:00:00.123456Z", "15:30"},
      {"2024-01-05 23:45:00+02:00", "03:15"},
      {"2024-01-05T23:45-0130", "06:45"},
      {"2024-01-05T08:09:00", "08:09"},
      {"20240105T080900Z", "13:39"},
      {"2024-01-05", "00:00"},
      // Not dates: the text comes back unchanged.
      {"not a date", "not a date"},
      {"", ""},
      {"2024-02-30T10:00:00Z", "2024-02-30T10:00:00Z"},
      {"2024-01-05T25:00:00Z", "2024-01-05T25:00:00Z"},
      {"2024-01-05T10:00:00Zjunk", "2024-01-05T10:00:00Zjunk"},
  };
  for (const auto& c : cases) EXPECT_EQ(Formatters::formatTimestampTime(c.input), c.time) << c.input.toStdString();

  // 20:00 UTC plus 5:30 passes midnight, so the date moves on as well as the time.
  EXPECT_EQ(Formatters::formatTimestampDateTime("2024-01-05T20:00:00Z"), QString::fromUtf8("Jan 6, 2024 1:30\u202fAM"));
  EXPECT_EQ(Formatters::formatTimestampDateTime("yesterday"), "yesterday");
}

TEST_F(FormattersTest, RelativeTime) {
  const QDateTime now(QDate(2024, 3, 10), QTime(12, 0), Qt::UTC);
  // Whole units are counted and the rest is dropped: 3599 seconds give 59 minutes, and one second
  // short of 31 days still gives 30. Future moments keep counting days past 30.
  const struct {
    qint64 offsetSeconds;  // moment - now
    QString text;
  } cases[] = {
      {0, "now"},
      {-59, "now"},
      {-60, "1 min ago"},
      {-3599, "59 min ago"},
      {-3600, "1 h ago"},
      {-86399, "23 h ago"},
      {-86400, "1 d ago"},
      {-30 * 86400, "30 d ago"},
      {-31 * 86400 + 1, "30 d ago"},
      {30, "now"},
      {60, "in 1 min"},
      {2 * 3600 + 59, "in 2 h"},
      {86400, "in 1 d"},
      {45 * 86400, "in 45 d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Formatters::formatRelativeTime(now.addSecs(c.offsetSeconds), now), c.text) << c.offsetSeconds;
  }

  // More than 30 whole days back: the plain date of the moment.
  const QDateTime old = now.addDays(-31);
  EXPECT_EQ(Formatters::formatRelativeTime(old, now), Formatters::formatDate(old));
  EXPECT_EQ(Formatters::formatRelativeTime(old, now), "Feb 8, 2024");
}

TEST_F(FormattersTest, RelativeTimeAgainstTheClock) {
  // Leaves out the second argument, so the current clock is used. The extra 30 seconds keep the
  // value off the exact two-hour boundary.
  EXPECT_EQ(Formatters::formatRelativeTime(QDateTime::currentDateTime().addSecs(-2 * 3600 - 30)), "2 h ago");
}

}  // namespace
}  // namespace app::core
