// The live error reporter on the UI loop. BM_ReporterAddBreadcrumb times one breadcrumb into a
// full list (goal: at most 2 µs); BM_ReporterDuplicateCapture times safeCaptureException of an
// error the duplicate filter has already let through (goal: at most 10 µs).

#include "core/backend/backend_service.h"
#include "core/errors/app_exception.h"
#include "core/reporting/backend_error_reporter.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

namespace {

using app::reporting::BackendErrorReporter;

std::shared_ptr<BackendErrorReporter> quietReporter() {
  return std::make_shared<BackendErrorReporter>([](int) -> QCoro::Task<QString> { co_return QString(); },
                                                [](app::backend::CrashPayloadInput) {});
}

void BM_ReporterAddBreadcrumb(benchmark::State& state) {
  auto reporter = quietReporter();
  const nlohmann::ordered_json data = {{"route", "downloads"}, {"id", 42}};
  for (int i = 0; i < BackendErrorReporter::kMaxBreadcrumbs; ++i) reporter->addBreadcrumb(QStringLiteral("warm"), data);
  for (auto _ : state) reporter->addBreadcrumb(QStringLiteral("Opened the downloads view"), data);
}
BENCHMARK(BM_ReporterAddBreadcrumb);

void BM_ReporterDuplicateCapture(benchmark::State& state) {
  auto reporter = quietReporter();
  const auto error = app::core::AppException::network(QStringLiteral("Server error (500) while reading the queue")).clone();
  const std::optional<QString> stack = QStringLiteral("#0 app::downloads::Queue::run\n#1 main\n#2 start");
  app::reporting::CrashDeduper::shared().clear();
  { auto first = app::reporting::safeCaptureException(reporter, error, {stack, {}, {}}); }
  for (auto _ : state) {
    auto again = app::reporting::safeCaptureException(reporter, error, {stack, {}, {}});
    benchmark::DoNotOptimize(again);
  }
  app::reporting::CrashDeduper::shared().clear();
}
BENCHMARK(BM_ReporterDuplicateCapture);

}  // namespace
