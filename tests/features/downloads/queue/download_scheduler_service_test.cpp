#include "features/downloads/queue/download_scheduler_service.h"

#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace app::downloads {
namespace {

using std::chrono::milliseconds;

// A run action the test steers: it answers `next` (relative to the fixed clock), throws when
// `fail` is set, and can be held open until released.
class DownloadSchedulerServiceTest : public ::testing::Test {
protected:
  DownloadSchedulerService::Options options() {
    DownloadSchedulerService::Options options;
    options.clock = [this] { return now_; };
    options.errorRetryDelay = std::chrono::seconds(30);
    // 30 s of the clock pass in 30 ms.
    options.timeScale = 1000;
    options.onError = [this](const QString& error, const QString&) { errors_.append(error); };
    return options;
  }

  DownloadSchedulerService::RunAction action() {
    return [this]() -> QCoro::Task<std::optional<QDateTime>> {
      ++started_;
      while (hold_) co_await QCoro::sleepFor(milliseconds(5));
      if (fail_) throw std::runtime_error("probe exploded");
      if (!next_) co_return std::nullopt;
      co_return now_.addMSecs(next_->count());
    };
  }

  QDateTime now_ = QDateTime(QDate(2026, 3, 2), QTime(8, 0));
  std::optional<milliseconds> next_;
  bool fail_ = false;
  bool hold_ = false;
  int started_ = 0;
  QStringList errors_;
};

TEST_F(DownloadSchedulerServiceTest, ArmsOneTimerForTheAnsweredTimeAndNoneWhenNothingIsScheduled) {
  DownloadSchedulerService service(options());
  next_ = std::chrono::hours(2);
  service.start(action());
  ASSERT_TRUE(testing::runUntil([&] { return service.runCount() == 1; }, milliseconds(5000)));
  EXPECT_EQ(service.armedDelay(), milliseconds(std::chrono::hours(2)));

  next_.reset();
  service.wake();
  ASSERT_TRUE(testing::runUntil([&] { return service.runCount() == 2; }, milliseconds(5000)));
  EXPECT_EQ(service.armedDelay(), std::nullopt) << "nothing scheduled: no timer until the next wake";
}

// A due time already past (a row that could not start) and a failing run both come back 30 s
// later, never at once: polling, not a loop.
TEST_F(DownloadSchedulerServiceTest, PastTimesAndFailuresWaitTheRetryDelay) {
  struct Case {
    const char* name;
    std::optional<milliseconds> next;
    bool fail;
  };
  const Case cases[] = {
      {"answer in the past", milliseconds(-60000), false},
      {"answer now", milliseconds(0), false},
      {"failing run", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadSchedulerService service(options());
    next_ = c.next;
    fail_ = c.fail;
    errors_.clear();
    service.start(action());
    ASSERT_TRUE(testing::runUntil([&] { return service.runCount() == 1; }, milliseconds(5000)));
    EXPECT_EQ(service.armedDelay(), milliseconds(30000));
    EXPECT_EQ(errors_.size(), c.fail ? 1 : 0);
    // 30 ms per retry delay: a handful of runs in 300 ms, not thousands.
    testing::runFor(milliseconds(300));
    EXPECT_LE(service.runCount(), 12);
    EXPECT_TRUE(testing::runUntil([&] { return service.runCount() >= 2; }, milliseconds(5000))) << "the poll stopped";
  }
}

TEST_F(DownloadSchedulerServiceTest, WakesDuringARunFoldIntoOneRerun) {
  DownloadSchedulerService service(options());
  next_ = std::chrono::hours(1);
  hold_ = true;
  service.start(action());
  ASSERT_TRUE(testing::runUntil([&] { return started_ == 1 && service.isRunning(); }, milliseconds(5000)));
  service.wake();
  service.wake();
  hold_ = false;
  ASSERT_TRUE(testing::runUntil([&] { return service.runCount() == 2; }, milliseconds(5000)));
  testing::runFor(milliseconds(100));
  EXPECT_EQ(started_, 2);
  EXPECT_EQ(service.armedDelay(), milliseconds(std::chrono::hours(1)));
}

TEST_F(DownloadSchedulerServiceTest, StopDuringARunLeavesNoTimerAndStaleRunsDoNothing) {
  DownloadSchedulerService service(options());
  next_ = milliseconds(0);
  hold_ = true;
  service.start(action());
  ASSERT_TRUE(testing::runUntil([&] { return service.isRunning(); }, milliseconds(5000)));
  const quint64 generation = service.generation();
  service.stop();
  EXPECT_GT(service.generation(), generation);
  service.wake();  // stopped: ignored
  hold_ = false;
  ASSERT_TRUE(testing::runUntil([&] { return !service.isRunning(); }, milliseconds(5000)));
  testing::runFor(milliseconds(100));
  EXPECT_EQ(service.armedDelay(), std::nullopt);
  EXPECT_EQ(started_, 1);

  // A restart during an old run: the old run's answer arms nothing, the new generation runs.
  hold_ = true;
  service.start(action());
  ASSERT_TRUE(testing::runUntil([&] { return started_ == 2 && service.isRunning(); }, milliseconds(5000)));
  next_ = std::chrono::hours(3);
  hold_ = false;
  ASSERT_TRUE(testing::runUntil([&] { return service.armedDelay().has_value(); }, milliseconds(5000)));
  EXPECT_EQ(service.armedDelay(), milliseconds(std::chrono::hours(3)));
}

// A clock set back makes the next time look far away; the timer is cut to a day of the clock and
// re-checked, never armed for an overflowing wait.
TEST_F(DownloadSchedulerServiceTest, FarTimesAreCheckedAgainWithinADay) {
  DownloadSchedulerService::Options opts = options();
  opts.timeScale = 86400.0 * 1000 / 100;  // a day in 100 ms
  DownloadSchedulerService service(std::move(opts));
  next_ = std::chrono::hours(24 * 400);
  service.start(action());
  ASSERT_TRUE(testing::runUntil([&] { return service.runCount() >= 2; }, milliseconds(5000)));
}

}  // namespace
}  // namespace app::downloads
