#pragma once

// Waiting for a reader's task in a fuzz target; only the targets whose readers are coroutines
// include it.

#include <QCoro/QCoroTask>

#include <optional>
#include <utility>

namespace app::fuzz {

// Runs the event loop until the task has finished, then settles (below). A task that takes longer
// than a minute is a hang and stops the process.
void waitForTask(QCoro::Task<> task);
template <typename T>
T waitFor(QCoro::Task<T> task) {
  std::optional<T> value;
  waitForTask([](QCoro::Task<T> inner, std::optional<T>& out) -> QCoro::Task<> {
    out.emplace(co_await std::move(inner));
  }(std::move(task), value));
  return std::move(*value);
}

}  // namespace app::fuzz
