#pragma once

// Waiting for a coroutine or a condition from a benchmark, and the CPU a benchmark spent. The waits
// run a real event loop: a processEvents poll would spin and bill the wait as the app's own CPU.

#include <QCoro/QCoroTask>

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include <sys/resource.h>

namespace app::bench {

template <typename T>
T awaitInLoop(QCoro::Task<T> task) {
  std::optional<T> value;
  QEventLoop loop;
  auto runner = [&value, &loop](QCoro::Task<T> inner) -> QCoro::Task<> {
    value.emplace(co_await std::move(inner));
    loop.quit();
  };
  auto running = runner(std::move(task));
  if (!value) loop.exec();
  return std::move(*value);
}

inline void awaitInLoop(QCoro::Task<void> task) {
  bool done = false;
  QEventLoop loop;
  auto runner = [&done, &loop](QCoro::Task<> inner) -> QCoro::Task<> {
    co_await std::move(inner);
    done = true;
    loop.quit();
  };
  auto running = runner(std::move(task));
  if (!done) loop.exec();
}

// Runs a real event loop until `done` answers true, asked every `period`, or until `deadline`.
inline void waitInLoopUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline,
                            std::chrono::milliseconds period = std::chrono::milliseconds(5)) {
  if (done()) return;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done() || std::chrono::steady_clock::now() >= deadline) loop.quit();
  });
  poll.start(period);
  loop.exec();
}

// User and system CPU of RUSAGE_SELF or RUSAGE_CHILDREN, in milliseconds.
inline double cpuMs(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

}  // namespace app::bench
