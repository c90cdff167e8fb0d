#pragma once

// An activity probe held to a time limit: the measurement of running work must not keep a quit
// waiting.

#include "core/errors/result.h"
#include "core/process/one_shot.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace app::core {

// How long one activity probe may take.
inline constexpr std::chrono::milliseconds kActivityProbeLimit{2000};

namespace detail {
// TimeoutException "Activity probe timed out" after `limit`.
ExceptionPtr activityProbeTimeout(std::chrono::milliseconds limit);

template <typename T>
QCoro::Task<> settleActivityProbe(QCoro::Task<Result<T>> probe, OneShot<Result<T>> outcome) {
  try {
    Result<T> result = co_await std::move(probe);
    outcome.complete(std::move(result));
  } catch (...) {
    outcome.complete(Result<T>::failure(exceptionFromCurrent()));
  }
}
}  // namespace detail

// The probe's own result when `unbounded`; otherwise a TimeoutException once `limit` passes first.
// A probe that loses the race still runs to its end and its result is dropped.
template <typename T>
QCoro::Task<Result<T>> boundedActivityProbe(QCoro::Task<Result<T>> probe, bool unbounded,
                                            std::chrono::milliseconds limit = kActivityProbeLimit) {
  OneShot<Result<T>> outcome;
  QCoro::Task<> settling = detail::settleActivityProbe(std::move(probe), outcome);
  static_cast<void>(settling);
  if (unbounded) co_return co_await outcome.wait();
  std::optional<Result<T>> settled = co_await outcome.waitFor(limit);
  if (!settled) co_return Result<T>::failure(detail::activityProbeTimeout(limit));
  co_return *std::move(settled);
}

}  // namespace app::core
