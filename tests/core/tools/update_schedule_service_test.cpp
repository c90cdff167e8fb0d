#include "core/tools/update_schedule_service.h"

#include "support/temp_dir.h"
#include "tools_test_support.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::core {
namespace {

const QString kCheckKey = QString::fromLatin1(kLastYtdlpUpdateCheckKey);

class UpdateScheduleServiceTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    preferences_ = testing::openPreferences(tempDir().filePath(QStringLiteral("preferences.json")));
    schedule_ = std::make_unique<UpdateScheduleService>(preferences_, [this] { return now_; });
  }
  void store(const QString& text) { QCoro::waitFor(preferences_->setString(kCheckKey, text)); }

  QDateTime now_ = QDateTime(QDate(2026, 3, 10), QTime(14, 5, 9, 123), Qt::LocalTime);
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::unique_ptr<UpdateScheduleService> schedule_;
};

TEST_F(UpdateScheduleServiceTest, StoresLocalTimeWithMicrosecondsAndWaitsTwoHours) {
  EXPECT_TRUE(schedule_->shouldCheckForUpdate());
  EXPECT_TRUE(QCoro::waitFor(schedule_->recordCheckTime()));
  EXPECT_EQ(preferences_->getString(kCheckKey).dataOrNull(), QStringLiteral("2026-03-10T14:05:09.123000"));

  now_ = now_.addSecs(3600);
  EXPECT_FALSE(schedule_->shouldCheckForUpdate());
  now_ = now_.addSecs(3599);
  EXPECT_FALSE(schedule_->shouldCheckForUpdate());
  now_ = now_.addSecs(1);
  EXPECT_TRUE(schedule_->shouldCheckForUpdate());
}

TEST_F(UpdateScheduleServiceTest, ReadsTheStoredForms) {
  struct Case {
    const char* stored;
    std::optional<QDateTime> read;
  };
  const QDate day(2026, 3, 10);
  const Case cases[] = {
      {"2026-03-10T13:00:00.123456", QDateTime(day, QTime(13, 0, 0, 123), Qt::LocalTime)},
      {"2026-03-10T13:00:00.123", QDateTime(day, QTime(13, 0, 0, 123), Qt::LocalTime)},
      {"2026-03-10 13:00:00", QDateTime(day, QTime(13, 0), Qt::LocalTime)},
      {"yesterday", std::nullopt},
      {"2026-02-30T13:00:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    store(QString::fromLatin1(c.stored));
    EXPECT_EQ(schedule_->lastCheckTime(), c.read) << c.stored;
    // Anything unreadable lets the next check run.
    EXPECT_EQ(schedule_->shouldCheckForUpdate(), !c.read.has_value()) << c.stored;
  }
}

TEST_F(UpdateScheduleServiceTest, AValueOfAnotherTypeLetsTheCheckRun) {
  QCoro::waitFor(preferences_->setInt(kCheckKey, 12));
  EXPECT_TRUE(schedule_->shouldCheckForUpdate());
}

}  // namespace
}  // namespace app::core
