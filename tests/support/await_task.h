#pragma once

// Running the test's event loop: until a coroutine has finished, until a condition holds, or for a
// while.

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>

namespace app::testing {

// Runs the event loop until the task has finished and returns its value. A task that does not
// finish within `timeout` ends the test run: its frame still refers to this one.
template <typename T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  std::optional<T> value;
  QEventLoop loop;
  auto runner = [](QCoro::Task<T> inner, std::optional<T>& out, QEventLoop& done) -> QCoro::Task<> {
    out.emplace(co_await std::move(inner));
    done.quit();
  };
  QCoro::Task<> running = runner(std::move(task), value, loop);
  if (!value) {
    QTimer::singleShot(timeout, &loop, [&loop] { loop.quit(); });
    loop.exec();
  }
  if (!value) {
    ADD_FAILURE() << "task did not finish";
    std::abort();
  }
  return std::move(*value);
}

inline void awaitTask(QCoro::Task<> task, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  bool finished = false;
  QEventLoop loop;
  auto runner = [](QCoro::Task<> inner, bool& out, QEventLoop& done) -> QCoro::Task<> {
    co_await std::move(inner);
    out = true;
    done.quit();
  };
  QCoro::Task<> running = runner(std::move(task), finished, loop);
  if (!finished) {
    QTimer::singleShot(timeout, &loop, [&loop] { loop.quit(); });
    loop.exec();
  }
  if (!finished) {
    ADD_FAILURE() << "task did not finish";
    std::abort();
  }
}

// Runs the event loop until `condition` holds or `limit` passes; answers whether it held.
inline bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  QDeadlineTimer deadline(limit);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// Keeps the event loop running for `duration`.
inline void runFor(std::chrono::milliseconds duration) {
  QDeadlineTimer deadline(duration);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
}

}  // namespace app::testing
