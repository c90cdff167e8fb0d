/*
 * Checks recurrence rules as plain values: stepping from one date to the next, writing and reading
 * JSON, and comparing. The stepping and reading tests run a table of cases through one loop, with
 * dates built in May 2024 so that a day number alone fixes the weekday. The daylight-saving test
 * changes the process's time zone through a scoped guard, because the clock shift shows only in
 * local time.
 */
#include "features/downloads/records/recurrence_rule.h"

#include <gtest/gtest.h>

#include <QtCore/QTimeZone>

#include <cstdlib>

namespace app::downloads {
namespace {

// 2024-05-01 is a Wednesday.
QDateTime at(int day, int hour = 10, Qt::TimeSpec spec = Qt::UTC) {
  return QDateTime(QDate(2024, 5, day), QTime(hour, 0), spec);
}

// The step lands strictly after the start day, so weekly on day 3 from Wednesday the 1st gives the
// 8th, not the 1st. Day numbers run from Monday as 1. A weekly rule whose set holds no usable day,
// such as {0, 8}, steps a plain seven days like the empty set.
TEST(RecurrenceRuleTest, NextOccurrenceByType) {
  const struct {
    RecurrenceRule rule;
    QDateTime from;
    QDateTime expected;
  } cases[] = {
      {{RecurrenceType::none, {}}, at(1), at(1)},
      {{RecurrenceType::daily, {}}, at(1), at(2)},
      {{RecurrenceType::weekly, {3}}, at(1), at(8)},      // Wednesday -> next Wednesday
      {{RecurrenceType::weekly, {1, 5}}, at(3), at(6)},   // Friday -> Monday
      {{RecurrenceType::weekly, {1, 5}}, at(1), at(3)},   // Wednesday -> Friday
      {{RecurrenceType::weekly, {}}, at(1), at(8)},
      {{RecurrenceType::weekly, {0, 8}}, at(1), at(8)},
      {{RecurrenceType::weekdays, {}}, at(3), at(6)},     // Friday -> Monday
      {{RecurrenceType::weekdays, {}}, at(4), at(6)},     // Saturday -> Monday
      {{RecurrenceType::weekdays, {}}, at(1), at(2)},
      {{RecurrenceType::weekends, {}}, at(4), at(5)},     // Saturday -> Sunday
      {{RecurrenceType::weekends, {}}, at(5), at(11)},    // Sunday -> next Saturday
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rule.nextOccurrence(c.from), c.expected) << c.rule.toString().toStdString();
    // QDateTime compares instants, so the check above would also pass for a result in another zone
    // kind.
    EXPECT_EQ(c.rule.nextOccurrence(c.from).timeSpec(), Qt::UTC);
  }
  EXPECT_FALSE((RecurrenceRule{RecurrenceType::weekends, {}}).nextOccurrence(QDateTime()).isValid());
}

class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    // The old value is copied before setenv runs, because that call may invalidate the storage
    // getenv points into.
    if (const char* previous = std::getenv("TZ")) previous_ = previous;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~LocalZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      // A variable that was not set before is removed again, so later tests do not inherit this
      // test's zone.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

TEST(RecurrenceRuleTest, StepsAreExactDaysSoTheClockShiftsAcrossDaylightSaving) {
  const LocalZone zone("Europe/Berlin");
  // Clocks go forward on Sunday 2024-03-31 at 02:00.
  const QDateTime saturday(QDate(2024, 3, 30), QTime(10, 0), Qt::LocalTime);
  const QDateTime next = RecurrenceRule{RecurrenceType::daily, {}}.nextOccurrence(saturday);
  EXPECT_EQ(next.timeSpec(), Qt::LocalTime);
  EXPECT_EQ(next.date(), QDate(2024, 3, 31));
  EXPECT_EQ(next.time(), QTime(11, 0));
  // Saturday 10:00 is 09:00 UTC; adding 86,400 seconds gives 09:00 UTC on Sunday, which the summer
  // clock shows as 11:00.
  EXPECT_EQ(saturday.secsTo(next), 86'400);
}

TEST(RecurrenceRuleTest, JsonWritesDaysAscendingAndReadsBack) {
  const RecurrenceRule rule{RecurrenceType::weekly, {5, 1, 3}};
  EXPECT_EQ(rule.toJson(), QStringLiteral(R"({"type":"weekly","daysOfWeek":[1,3,5]})"));
  EXPECT_EQ(RecurrenceRule::fromJson(rule.toJson()), rule);
  EXPECT_EQ((RecurrenceRule{}).toJson(), QStringLiteral(R"({"type":"none","daysOfWeek":[]})"));
  EXPECT_EQ(rule.toString(), QStringLiteral("RecurrenceRule(type: RecurrenceType.weekly, daysOfWeek: {1, 3, 5})"));
}

// An unknown or non-text type falls back to none and keeps the days, while a day list of the wrong
// shape, or one element that is not written as an integer, drops the whole rule to the default.
// Type names are case-sensitive, null days count as an empty set, and [1,1] collapses to {1}.
TEST(RecurrenceRuleTest, ReadingNeverFails) {
  const struct {
    const char* json;
    RecurrenceRule expected;
  } cases[] = {
      {R"({"type":"fortnightly","daysOfWeek":[2,4]})", {RecurrenceType::none, {2, 4}}},
      {R"({"type":"weekly","daysOfWeek":[2.5]})", {}},
      {R"({"type":"weekly","daysOfWeek":[2.0]})", {}},
      {R"({"type":"weekly","daysOfWeek":["2"]})", {}},
      {R"({"type":"weekly","daysOfWeek":3})", {}},
      {R"({"type":"weekly","daysOfWeek":null})", {RecurrenceType::weekly, {}}},
      {R"({"type":"Weekly"})", {}},
      {R"({"type":7,"daysOfWeek":[1,1]})", {RecurrenceType::none, {1}}},
      {R"({"daysOfWeek":[99999999999999999999]})", {}},
      {"[]", {}},
      {"not json", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(RecurrenceRule::fromJson(QString::fromLatin1(c.json)), c.expected) << c.json;
}

TEST(RecurrenceRuleTest, EqualityIsSetEquality) {
  const RecurrenceRule a{RecurrenceType::weekly, {1, 2}};
  const RecurrenceRule b{RecurrenceType::weekly, {2, 1}};
  EXPECT_EQ(a, b);
  // Equal rules must hash alike, whatever order their days were given in.
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_NE(a, (RecurrenceRule{RecurrenceType::weekly, {1}}));
  EXPECT_NE(a, (RecurrenceRule{RecurrenceType::daily, {1, 2}}));
}

}  // namespace
}  // namespace app::downloads
