#pragma once

// Runs an operation under a dotted name and offers its failure for reporting, tagged with the
// name and the operation's scrubbed attributes; the failure is then answered by a fallback. When
// the fallback fails too, both failures are offered and the operation fails with the first.

#include "core/errors/result.h"
#include "core/reporting/error_reporter_service.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace app::reporting {

// The scrubbed attributes, the report's backend metadata ({"op", ...attributes}) and its scope
// callback (a text of at most 150 characters becomes a tag, anything else an extra value).
struct InstrumentedReport {
  std::shared_ptr<const nlohmann::ordered_json> backendMetadata;
  ReportScopeConfig scope;
};
InstrumentedReport instrumentedReport(const QString& op, const nlohmann::ordered_json& attributes);

// Offers one failure of `op`; awaited in the asynchronous form, started in the synchronous one.
QCoro::Task<void> reportInstrumentedFailure(std::shared_ptr<ErrorReporterService> reporter, QString op,
                                            std::shared_ptr<const nlohmann::ordered_json> attributes,
                                            core::ExceptionPtr error);
QCoro::Task<void> reportFallbackFailure(std::shared_ptr<ErrorReporterService> reporter, core::ExceptionPtr error);
void startReport(QCoro::Task<void> report);

template <typename T>
using FallbackOf = std::function<core::Result<T>(const core::ExceptionPtr&)>;

// `attributes`: an object, or null for none.
template <typename T>
core::Result<T> instrumentedSync(const QString& op, const std::function<core::Result<T>()>& body,
                                 std::shared_ptr<const nlohmann::ordered_json> attributes, const FallbackOf<T>& onError,
                                 const std::shared_ptr<ErrorReporterService>& reporter) {
  core::ExceptionPtr error;
  try {
    core::Result<T> result = body();
    if (result.isSuccess()) return result;
    error = result.exceptionOrNull();
  } catch (...) {
    error = core::exceptionFromCurrent();
  }
  startReport(reportInstrumentedFailure(reporter, op, attributes, error));
  core::ExceptionPtr second;
  try {
    core::Result<T> fallback = onError(error);
    if (fallback.isSuccess()) return fallback;
    second = fallback.exceptionOrNull();
  } catch (...) {
    second = core::exceptionFromCurrent();
  }
  startReport(reportFallbackFailure(reporter, second));
  return core::Result<T>::failure(error);
}

template <typename T>
using AsyncFallbackOf = std::function<QCoro::Task<core::Result<T>>(core::ExceptionPtr)>;

template <typename T>
QCoro::Task<core::Result<T>> instrumentedAsync(QString op, std::function<QCoro::Task<core::Result<T>>()> body,
                                               std::shared_ptr<const nlohmann::ordered_json> attributes,
                                               AsyncFallbackOf<T> onError,
                                               std::shared_ptr<ErrorReporterService> reporter) {
  core::ExceptionPtr error;
  try {
    core::Result<T> result = co_await body();
    if (result.isSuccess()) co_return result;
    error = result.exceptionOrNull();
  } catch (...) {
    error = core::exceptionFromCurrent();
  }
  co_await reportInstrumentedFailure(reporter, op, attributes, error);
  core::ExceptionPtr second;
  try {
    core::Result<T> fallback = co_await onError(error);
    if (fallback.isSuccess()) co_return fallback;
    second = fallback.exceptionOrNull();
  } catch (...) {
    second = core::exceptionFromCurrent();
  }
  co_await reportFallbackFailure(reporter, second);
  co_return core::Result<T>::failure(error);
}

}  // namespace app::reporting
