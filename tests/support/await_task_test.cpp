#include "support/await_task.h"

#include <QCoro/QCoroSignal>
#include <QtCore/QObject>

#include <gtest/gtest.h>

namespace app::testing {
namespace {

// Waits for a signal nobody sends.
QCoro::Task<int> neverFinishes(QObject& source) {
  co_await qCoro(&source, &QObject::objectNameChanged);
  co_return 1;
}

QCoro::Task<> neverFinishesWithoutValue(QObject& source) { co_await qCoro(&source, &QObject::objectNameChanged); }

// A wait that gives up names the test's own line, not the helper's, for both kinds of task.
TEST(AwaitTaskDeathTest, ATaskThatDoesNotFinishNamesTheLineThatWaitedForIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QObject source;
  const auto waitForValue = [&source] { awaitTask(neverFinishes(source), std::chrono::milliseconds(20)); };
  const int valueLine = __LINE__ - 1;
  const auto waitWithoutValue = [&source] { awaitTask(neverFinishesWithoutValue(source), std::chrono::milliseconds(20)); };
  const int voidLine = __LINE__ - 1;
  EXPECT_DEATH(waitForValue(), "await_task_test\\.cpp:" + std::to_string(valueLine) + ": task did not finish");
  EXPECT_DEATH(waitWithoutValue(), "await_task_test\\.cpp:" + std::to_string(voidLine) + ": task did not finish");
}

}  // namespace
}  // namespace app::testing
