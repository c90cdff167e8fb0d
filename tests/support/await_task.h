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
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace app::testing {

// The file and line of a call, taken as a default argument. The standard library's own where it
// has one; clang before 15 lacks what it is built on, and its builtins give the same.
#if defined(__cpp_lib_source_location)
using CallerLocation = std::source_location;
#else
class CallerLocation {
 public:
  static constexpr CallerLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) noexcept {
    return CallerLocation(file, line);
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }

 private:
  constexpr CallerLocation(const char* file, unsigned line) noexcept : file_(file), line_(line) {}
  const char* file_;
  unsigned line_;
};
#endif

// Ends the test run for a task that did not finish, naming the line that waited for it: the
// failure goes to the test's output, the line also to standard error, which a death ends.
[[noreturn]] inline void abandonUnfinishedTask(const CallerLocation& caller) {
  ADD_FAILURE_AT(caller.file_name(), static_cast<int>(caller.line())) << "task did not finish";
  std::fprintf(stderr, "%s:%u: task did not finish\n", caller.file_name(), static_cast<unsigned>(caller.line()));
  std::fflush(stderr);
  std::abort();
}

// Runs the event loop until the task has finished and returns its value. A task that does not
// finish within `timeout` ends the test run: its frame still refers to this one. The failure names
// the caller's file and line.
template <typename T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(60),
            CallerLocation caller = CallerLocation::current()) {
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
  if (!value) abandonUnfinishedTask(caller);
  return std::move(*value);
}

inline void awaitTask(QCoro::Task<> task, std::chrono::milliseconds timeout = std::chrono::seconds(60),
                      CallerLocation caller = CallerLocation::current()) {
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
  if (!finished) abandonUnfinishedTask(caller);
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
