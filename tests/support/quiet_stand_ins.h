#pragma once

// Stand-ins for the services a container or notifier needs but a test does not look at: telemetry
// switches that stay off (or report usage when asked), a switch store that takes every write, and
// a proxy sink that ignores the proxy.

#include "core/network/app_proxy_sink.h"
#include "core/reporting/telemetry_switches.h"

namespace app::testing {

class QuietTelemetryPolicy final : public reporting::TelemetrySwitchPolicy {
 public:
  explicit QuietTelemetryPolicy(bool usage = false) : usage_(usage) {}

  bool crashReportsEnabled() const override { return false; }
  bool usageEnabled() const override { return usage_; }
  void setSwitches(std::optional<bool>, std::optional<bool>) override {}

 private:
  bool usage_;
};

class QuietTelemetryStore final : public reporting::TelemetrySwitchStore {
 public:
  QCoro::Task<core::Result<void>> setUsageEnabled(bool) override;
  QCoro::Task<core::Result<void>> setCrashReportsEnabled(bool) override;
};

class IgnoringProxySink final : public core::AppProxySink {
 public:
  void useAppProxy(const std::optional<QString>&) override {}
};

}  // namespace app::testing
