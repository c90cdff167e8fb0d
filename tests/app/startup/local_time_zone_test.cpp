// The system's zone pinned at start: local times stay what they were, and a zone the user chose
// is kept.

#include "app/startup/local_time_zone.h"

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QtGlobal>

#include <ctime>
#include <optional>

namespace app::core {
namespace {

class LocalTimeZoneTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (saved_) qputenv("TZ", *saved_);
    else qunsetenv("TZ");
    ::tzset();
  }

  std::optional<QByteArray> saved_ =
      qEnvironmentVariableIsSet("TZ") ? std::optional<QByteArray>(qgetenv("TZ")) : std::nullopt;
};

QString localTimes() {
  QString out;
  // A winter and a summer instant: a zone with daylight saving shows both offsets.
  for (qint64 seconds : {1700000000LL, 1720000000LL}) {
    out += QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime).toString(Qt::ISODate) + QLatin1Char(' ');
  }
  return out;
}

TEST_F(LocalTimeZoneTest, TheSystemZoneIsReadOnceAndAChosenZoneStays) {
  struct Case {
    std::optional<QByteArray> before;
    QByteArray after;
  };
  const Case cases[] = {
      {std::nullopt, ":/etc/localtime"},
      {QByteArray(), ":/etc/localtime"},
      {QByteArray("Asia/Kolkata"), "Asia/Kolkata"},
  };
  for (const Case& c : cases) {
    if (c.before) qputenv("TZ", *c.before);
    else qunsetenv("TZ");
    ::tzset();
    const QString shown = localTimes();
    pinLocalTimeZone();
    EXPECT_EQ(qgetenv("TZ"), c.after) << (c.before ? c.before->constData() : "unset");
    EXPECT_EQ(localTimes(), shown) << (c.before ? c.before->constData() : "unset");
  }
}

}  // namespace
}  // namespace app::core
