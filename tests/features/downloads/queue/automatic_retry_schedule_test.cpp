// The automatic retry schedule on its own: when a failed row's retry comes due, how an open or
// busy half-open circuit holds it, and what a withdrawn or disposed schedule leaves armed.

#include "features/downloads/queue/automatic_retry_schedule.h"

#include "features/downloads/public/queue/queue_ports.h"
#include "features/downloads/queue/retry_scheduler_service.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <chrono>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;

// The schedule reads these plain fields through a shared pointer, so a test can change the
// circuit's answer while a retry is already armed. The URL argument is ignored, so all rows share
// one circuit.
class ScheduleTestCircuits final : public DownloadCircuitBreaker {
public:
  CircuitState state(const QString&) const override { return circuit; }
  int remainingCooldownSeconds(const QString&) const override { return remaining; }
  bool hasHalfOpenProbeInFlight(const QString&) const override { return probeBusy; }
  CircuitState circuit = CircuitState::closed;
  int remaining = 0;
  bool probeBusy = false;
};

class AutomaticRetryScheduleTest : public ::testing::Test {
protected:
  // Disposing here stops armed timers from calling the due callback, which captures the fixture.
  // The pointer is still null in a test that never called create().
  void TearDown() override {
    if (schedule_) schedule_->dispose();
  }

  void create() {
    AutomaticRetrySchedule::Dependencies deps;
    deps.circuitBreaker = circuits_;
    // 30 s of the retry clock pass in 30 ms.
    deps.retryTimeScale = 1000;
    deps.due = [this](const DownloadEntity& row) { due_.append(row.id); };
    schedule_ = AutomaticRetrySchedule::create(std::move(deps));
  }

  static DownloadEntity failedRow(qint64 id, qint64 retryCount = 0) {
    DownloadEntity row;
    row.id = id;
    row.url = QStringLiteral("https://example.test/v%1").arg(id);
    row.status = DownloadStatus::failed;
    row.retryCount = retryCount;
    return row;
  }

  // Timers fire only while an event loop runs, so this spins short nested loops. Each ends through
  // its own 5 ms timer, so the span can be overrun by a few milliseconds.
  static void pump(std::chrono::milliseconds span) {
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < deadline) {
      QEventLoop loop;
      QTimer::singleShot(5, &loop, [&loop] { loop.quit(); });
      loop.exec();
    }
  }

  bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pump(5ms);
    }
    return true;
  }

  std::shared_ptr<ScheduleTestCircuits> circuits_ = std::make_shared<ScheduleTestCircuits>();
  std::shared_ptr<AutomaticRetrySchedule> schedule_;
  QList<qint64> due_;
};

// With 50 s left the cooldown decides, and the delay is 52 s, two seconds past it. With 10 s or 1
// s left the first back-off of 30 s is longer and wins. lastDelay() reports unscaled time, so
// these values don't shrink with retryTimeScale.
TEST_F(AutomaticRetryScheduleTest, AnOpenCircuitFailureWaitsAtLeastItsCooldown) {
  struct Case {
    int remaining;
    std::chrono::milliseconds expected;
  };
  for (const Case& c : {Case{50, 52s}, Case{10, 30s}, Case{1, 30s}}) {
    SCOPED_TRACE(c.remaining);
    circuits_->remaining = c.remaining;
    create();
    schedule_->schedule(failedRow(1), DownloadErrorCode::circuitBreakerOpen);
    ASSERT_TRUE(schedule_->scheduler().lastDelay(1).has_value());
    EXPECT_EQ(*schedule_->scheduler().lastDelay(1), c.expected);
    schedule_->dispose();
  }
  // Any other failure takes the plain back-off.
  circuits_->remaining = 50;
  create();
  // The second argument sets one earlier retry, which doubles the 30 s first delay to 60 s.
  schedule_->schedule(failedRow(1, 1), DownloadErrorCode::unknown);
  EXPECT_EQ(*schedule_->scheduler().lastDelay(1), 60s);
}

TEST_F(AutomaticRetryScheduleTest, ADueRetryIsHandedOnOnceWhileItsCircuitIsClosed) {
  create();
  schedule_->schedule(failedRow(1), DownloadErrorCode::unknown);
  EXPECT_TRUE(schedule_->hasPending(1));
  ASSERT_TRUE(pumpUntil([&] { return !due_.isEmpty(); }));
  // Twice the scaled first delay of 30 ms passes here, so a retry that was wrongly armed again
  // would show up as a second id.
  pump(60ms);
  EXPECT_EQ(due_, QList<qint64>{1});
  EXPECT_FALSE(schedule_->hasPending(1));
}

// The probe stays busy throughout, so only the limit on holds can release the retry. Ten holds of
// 5 s take about 50 ms on the scaled clock, after the first 30 ms, well within the timeout.
TEST_F(AutomaticRetryScheduleTest, ABusyProbeHoldsADueRetryAtMostTenTimes) {
  circuits_->circuit = CircuitState::halfOpen;
  circuits_->probeBusy = true;
  create();
  schedule_->schedule(failedRow(1), DownloadErrorCode::unknown);
  // The first due time finds the probe busy: the retry is armed again for the 5 s hold.
  ASSERT_TRUE(pumpUntil([&] { return schedule_->scheduler().lastDelay(1) == std::chrono::milliseconds(5s); }));
  EXPECT_TRUE(due_.isEmpty());
  ASSERT_TRUE(pumpUntil([&] { return !due_.isEmpty(); }));
  EXPECT_EQ(due_, QList<qint64>{1});
}

TEST_F(AutomaticRetryScheduleTest, AWithdrawnOrDisposedScheduleHandsNothingOn) {
  create();
  schedule_->schedule(failedRow(1), DownloadErrorCode::unknown);
  schedule_->schedule(failedRow(2), DownloadErrorCode::unknown);
  schedule_->cancel(1);
  EXPECT_FALSE(schedule_->hasPending(1));
  EXPECT_TRUE(schedule_->hasPending(2));
  schedule_->dispose();
  EXPECT_FALSE(schedule_->hasPending(2));
  // A row offered after dispose() must be dropped without arming a timer. The wait below is four
  // times the scaled delay, long enough for any leftover timer to fire.
  schedule_->schedule(failedRow(3), DownloadErrorCode::unknown);
  EXPECT_FALSE(schedule_->hasPending(3));
  pump(120ms);
  EXPECT_TRUE(due_.isEmpty());
}

}  // namespace
}  // namespace app::downloads
