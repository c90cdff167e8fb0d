/*
 * Wraps a task in a coroutine that catches whatever it throws, logs it and passes it to the
 * process-wide sink if one is set.
 */
#include "core/utils/detached_task.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroTask>

namespace app::core {

namespace {

// Set once at start-up on the UI thread, before any detached task runs.
DetachedFailureSink& failureSink() {
  static DetachedFailureSink sink;
  return sink;
}

}  // namespace

void setDetachedFailureSink(DetachedFailureSink sink) { failureSink() = std::move(sink); }

void runDetached(QCoro::Task<> task, QString tag) {
  // Task and label are parameters, not captures: the coroutine frame owns its parameters, while
  // captures would die with the closure when runDetached returns.
  auto run = [](QCoro::Task<> inner, QString label) -> QCoro::Task<> {
    try {
      co_await std::move(inner);
    } catch (...) {
      const ExceptionPtr error = exceptionFromCurrent();
      appLogger.error(label + QStringLiteral(" action failed"), error);
      if (const DetachedFailureSink& sink = failureSink()) {
        // A throwing sink must not escape either.
        try {
          sink(error, label);
        } catch (...) {
          appLogger.debug(QStringLiteral("Detached failure not reported: "), exceptionFromCurrent());
        }
      }
    }
  };
  run(std::move(task), std::move(tag));
}

}  // namespace app::core
