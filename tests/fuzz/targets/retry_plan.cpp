// The stored option plan of a download: what reads is written back to a text that reads equal.
#include "features/downloads/public/domain/retry_download_plan.h"
#include "fuzz_support.h"

APP_FUZZ_TARGET(retry_plan) {
  using app::downloads::RetryDownloadPlan;
  const std::optional<RetryDownloadPlan> plan = RetryDownloadPlan::tryFromJsonString(app::fuzz::textOf(data, size));
  if (!plan) return 0;
  const QString written = plan->toJsonString();
  const std::optional<RetryDownloadPlan> again = RetryDownloadPlan::tryFromJsonString(written);
  APP_FUZZ_PROMISE(again.has_value());
  if (again) {
    APP_FUZZ_PROMISE(*again == *plan);
    APP_FUZZ_PROMISE(again->toJsonString() == written);
  }
  return 0;
}
