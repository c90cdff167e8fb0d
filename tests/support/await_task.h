#pragma once

// Running the test's event loop until a coroutine has finished.

#include <QCoro/QCoroTask>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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

}  // namespace app::testing
