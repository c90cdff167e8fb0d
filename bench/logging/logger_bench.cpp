#include "core/logging/app_log_output.h"
#include "core/logging/app_logger.h"

#include <QtCore/QDateTime>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

using app::core::AppLogger;
using app::core::AppLogOutput;

// Warnings as the application writes them: every file line goes through the scrubber.
void BM_WarningLinesScrubbed(benchmark::State& state) {
  QTemporaryDir folder;
  AppLogOutput output(AppLogOutput::Options{QStringLiteral("tarnu"), [path = folder.path()] { return path; },
                                            [] { return QDateTime::currentDateTime(); }});
  output.waitForInitialisation();
  const AppLogger logger(output);
  const QString message = QStringLiteral(
      "[Downloads] retry 2 of 5 for https://cdn.example.com/v/abc.mp4?token=9f8e7d6c5b4a failed\n"
      "proxy http://user:secret@10.0.0.1:8080 answered 407");
  // Top border, two message lines, bottom border.
  constexpr int kLinesPerBlock = 4;
  for (auto _ : state) logger.warning(message);
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kLinesPerBlock), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WarningLinesScrubbed)->Unit(benchmark::kMicrosecond);

// An error with an error object: the stack is captured and demangled at the call.
void BM_ErrorWithCapturedStack(benchmark::State& state) {
  QTemporaryDir folder;
  AppLogOutput output(AppLogOutput::Options{QStringLiteral("tarnu"), [path = folder.path()] { return path; },
                                            [] { return QDateTime::currentDateTime(); }});
  output.waitForInitialisation();
  const AppLogger logger(output);
  const std::runtime_error error("connection reset by peer");
  for (auto _ : state) logger.error(QStringLiteral("[Network] request failed"), error);
}
BENCHMARK(BM_ErrorWithCapturedStack)->Unit(benchmark::kMicrosecond);

// Debug and info must stay free: nothing is formatted or written.
void BM_DroppedDebug(benchmark::State& state) {
  const QString message = QStringLiteral("[Player] position 12.5 s");
  const std::runtime_error error("ignored");
  for (auto _ : state) {
    app::core::appLogger.debug(message, error);
    app::core::appLogger.info(message);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DroppedDebug);

}  // namespace
