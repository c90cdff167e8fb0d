#pragma once

#include "core/logging/log_block_printer.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <concepts>
#include <exception>

namespace app::core {

class AppLogOutput;

// The error object of a logging call, reduced to its text form.
class LoggedError {
 public:
  LoggedError(const QString& text) : text_(text) {}  // NOLINT: implicit on purpose
  LoggedError(const char* text) : text_(QString::fromUtf8(text)) {}
  LoggedError(const std::exception& error) : text_(QString::fromUtf8(error.what())) {}
  // Exceptions of our own family, results and anything else with a text form.
  template <typename E>
    requires requires(const E& error) {
      { error.toString() } -> std::convertible_to<QString>;
    }
  LoggedError(const E& error) : text_(error.toString()) {}
  // Shared exception values (ExceptionPtr) and other pointers to something with a text form.
  template <typename P>
    requires requires(const P& pointer) {
      { pointer->toString() } -> std::convertible_to<QString>;
      static_cast<bool>(pointer);
    }
  LoggedError(const P& pointer) : text_(pointer ? QString(pointer->toString()) : QStringLiteral("null")) {}

  const QString& text() const { return text_; }

 private:
  QString text_;
};

// The one logger of the application; use the global `appLogger`. Only warning, error and fatal
// produce anything: a boxed block appended to today's log file. Debug and info are dropped
// without formatting, and nothing is ever printed to the terminal. Calls never throw.
//
//   appLogger.warning(QStringLiteral("[Downloads] retry failed"), exception);
class AppLogger final {
 public:
  // Writes to the process-wide output.
  constexpr AppLogger() noexcept = default;
  // Writes to a given output (tests, benchmarks).
  explicit constexpr AppLogger(AppLogOutput& output) noexcept : output_(&output) {}

  static AppLogger& instance() noexcept;

  // Dropped by the level filter: the arguments are not even converted.
  template <typename... Ignored>
  void debug(const QString& /*message*/, Ignored&&... /*errorAndStack*/) const noexcept {}
  void info(const QString& /*message*/) const noexcept {}

  void warning(const QString& message) const noexcept;
  void warning(const QString& message, const LoggedError& error, const QString& stackTrace = {}) const noexcept;
  void error(const QString& message) const noexcept;
  void error(const QString& message, const LoggedError& error, const QString& stackTrace = {}) const noexcept;
  void fatal(const QString& message) const noexcept;
  void fatal(const QString& message, const LoggedError& error, const QString& stackTrace = {}) const noexcept;

  // The last `maxLines` lines of today's log file, scrubbed; empty when there is none.
  QCoro::Task<QString> getRecentLogs(int maxLines = 200) const;
  // Deletes log files more than 7 whole days old; called once at start-up.
  QCoro::Task<> cleanOldLogs() const;

  // The output this logger writes to.
  AppLogOutput& output() const;

 private:
  void log(LogLevel level, const QString& message, const LoggedError* error, const QString& stackTrace) const noexcept;

  AppLogOutput* output_ = nullptr;
};

// The global logger instance. Constant-initialised, so it is usable from any static initialiser.
extern AppLogger appLogger;

}  // namespace app::core
