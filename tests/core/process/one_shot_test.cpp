#include "core/process/one_shot.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>

#include <gtest/gtest.h>

#include <thread>

namespace app::core {
namespace {

using namespace std::chrono_literals;

QCoro::Task<void> waitBriefly(OneShot<int> shot, std::optional<int>* seen, bool* done) {
  *seen = co_await shot.waitFor(1ms);
  *done = true;
}

TEST(OneShotTest, AValueArrivingJustAsTheLimitPassesResumesTheWaiterOnce) {
  // The limit's timer and the value's delivery become due in the same turn of the event loop;
  // whichever runs second must not touch the finished wait.
  for (int round = 0; round < 50; ++round) {
    OneShot<int> shot;
    std::optional<int> seen;
    bool done = false;
    // Registered first, so it runs first in the pass that finds both timers due.
    QTimer::singleShot(1ms, [shot, round]() mutable { shot.complete(round); });
    waitBriefly(shot, &seen, &done);
    std::this_thread::sleep_for(3ms);
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(done);
    if (seen) EXPECT_EQ(*seen, round);
  }
}

TEST(OneShotTest, AWaitWithinItsLimitGetsTheValue) {
  OneShot<int> shot;
  shot.onCompleted(nullptr, [](const int&) {});
  QTimer::singleShot(5, [shot]() mutable { shot.complete(7); });
  EXPECT_EQ(QCoro::waitFor(shot.waitFor(5s)), std::optional<int>(7));
  OneShot<int> never;
  EXPECT_EQ(QCoro::waitFor(never.waitFor(5ms)), std::nullopt);
}

TEST(OneShotTest, EveryWaiterAndTheHolderKeepAValueThatOwnsItsData) {
  // Each wait hands out a copy: a value that owns memory must survive its first waiter.
  const QString text = QStringLiteral("a value long enough to own its own buffer");
  OneShot<QString> shot;
  shot.complete(text);
  EXPECT_EQ(QCoro::waitFor(shot.wait()), text);
  EXPECT_EQ(QCoro::waitFor(shot.wait()), text);
  EXPECT_EQ(QCoro::waitFor(shot.waitFor(5s)), std::optional<QString>(text));
  EXPECT_EQ(QCoro::waitFor(shot.waitFor(5s)), std::optional<QString>(text));
  EXPECT_EQ(shot.value(), text);

  OneShot<QString> later;
  QTimer::singleShot(5, [later, text]() mutable { later.complete(text); });
  EXPECT_EQ(QCoro::waitFor(later.wait()), text);
  EXPECT_EQ(QCoro::waitFor(later.wait()), text);
  EXPECT_EQ(later.value(), text);
}

}  // namespace
}  // namespace app::core
