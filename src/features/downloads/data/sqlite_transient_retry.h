#pragma once

// Retries a database step that failed only because the file was busy, locked or briefly not
// openable: after 150, 300, 600 and 1000 ms, so at most five runs, with a warning before each
// wait. Any other failure, and the fifth transient one, is returned as it is.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/errors/result.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroTask>
#endif

#include <QtCore/QString>

#include <array>
#include <chrono>
#include <functional>

namespace app::downloads {

// The waits before the 2nd to 5th run.
inline constexpr std::array<std::chrono::milliseconds, 4> kTransientSqliteRetryDelays{
    std::chrono::milliseconds(150), std::chrono::milliseconds(300), std::chrono::milliseconds(600),
    std::chrono::milliseconds(1000)};

// Waits between runs; a real timer unless a test gives its own.
using RetryWait = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

// Busy (also busy-snapshot), locked or cannot-open, by SQLite result code or by the error text.
bool isTransientSqliteFailure(const core::ExceptionPtr& error);

// "SQLite transient failure during <label>; retrying in <ms>ms (attempt <n>/4). Error: <error>"
QString transientSqliteRetryWarning(const QString& label, std::chrono::milliseconds delay, int attempt,
                                    const core::ExceptionPtr& error);

QCoro::Task<> waitFor(std::chrono::milliseconds delay);

template <typename T>
QCoro::Task<core::Result<T>> withTransientSqliteRetry(QString label, std::function<QCoro::Task<core::Result<T>>()> action,
                                                      RetryWait wait = {}) {
  for (int attempt = 1;; ++attempt) {
    core::Result<T> outcome = co_await action();
    if (outcome.isSuccess() || attempt > static_cast<int>(kTransientSqliteRetryDelays.size()) ||
        !isTransientSqliteFailure(outcome.exceptionOrNull())) {
      co_return outcome;
    }
    const std::chrono::milliseconds delay = kTransientSqliteRetryDelays[static_cast<std::size_t>(attempt - 1)];
    core::appLogger.warning(transientSqliteRetryWarning(label, delay, attempt, outcome.exceptionOrNull()));
    if (wait) {
      co_await wait(delay);
    } else {
      co_await waitFor(delay);
    }
  }
}

}  // namespace app::downloads
