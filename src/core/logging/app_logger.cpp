#include "core/logging/app_logger.h"

#include "core/logging/app_log_output.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace app::core {

constinit AppLogger appLogger;

AppLogger& AppLogger::instance() noexcept { return appLogger; }

AppLogOutput& AppLogger::output() const { return output_ ? *output_ : AppLogOutput::instance(); }

void AppLogger::warning(const QString& message) const noexcept { log(LogLevel::warning, message, nullptr, {}); }
void AppLogger::warning(const QString& message, const LoggedError& error, const QString& stackTrace) const noexcept {
  log(LogLevel::warning, message, &error, stackTrace);
}
void AppLogger::error(const QString& message) const noexcept { log(LogLevel::error, message, nullptr, {}); }
void AppLogger::error(const QString& message, const LoggedError& error, const QString& stackTrace) const noexcept {
  log(LogLevel::error, message, &error, stackTrace);
}
void AppLogger::fatal(const QString& message) const noexcept { log(LogLevel::fatal, message, nullptr, {}); }
void AppLogger::fatal(const QString& message, const LoggedError& error, const QString& stackTrace) const noexcept {
  log(LogLevel::fatal, message, &error, stackTrace);
}

void AppLogger::log(LogLevel level, const QString& message, const LoggedError* error,
                    const QString& stackTrace) const noexcept {
  if (level < LogLevel::warning || level >= LogLevel::off) return;
  try {
    LogEvent event{level, message, std::nullopt, {}};
    if (error) {
      event.errorText = error->text();
      event.stackTrace = stackTrace.trimmed().isEmpty() ? captureStackTrace() : stackTrace;
    }
    output().write(formatLogBlock(event));
  } catch (...) {
    // Nothing of a logging call reaches the caller or the terminal.
  }
}

QCoro::Task<QString> AppLogger::getRecentLogs(int maxLines) const {
  AppLogOutput* target = &output();
  co_return co_await QtConcurrent::run([target, maxLines] { return target->readRecentLogs(maxLines); });
}

QCoro::Task<> AppLogger::cleanOldLogs() const {
  AppLogOutput* target = &output();
  co_await QtConcurrent::run([target] { target->removeOldLogs(); });
}

}  // namespace app::core
