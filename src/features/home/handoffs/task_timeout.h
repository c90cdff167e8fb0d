#pragma once

// Waits for a task at most `limit`: its value, or none when the time ran out first. The task is
// not cancelled by a time-out (QCoro tasks cannot be); it runs on and its late value is dropped.
// A failure of the task within the limit travels on to the caller.
//
// Includes QCoro: keep it out of headers that many units include.

#include "core/process/one_shot.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace app::home {

template <typename T>
QCoro::Task<std::optional<T>> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit) {
  struct Outcome {
    std::optional<T> value;
    std::exception_ptr failure;
  };
  core::OneShot<bool> done;
  auto outcome = std::make_shared<Outcome>();
  // Started at once; keeps the shared state alive for a value that comes after the time-out.
  [](QCoro::Task<T> inner, core::OneShot<bool> finished, std::shared_ptr<Outcome> out) -> QCoro::Task<void> {
    try {
      out->value = co_await std::move(inner);
    } catch (...) {
      out->failure = std::current_exception();
    }
    finished.complete(true);
  }(std::move(task), done, outcome);
  const std::optional<bool> finished = co_await done.waitFor(limit);
  if (!finished) co_return std::nullopt;
  if (outcome->failure) std::rethrow_exception(outcome->failure);
  co_return std::move(outcome->value);
}

}  // namespace app::home
