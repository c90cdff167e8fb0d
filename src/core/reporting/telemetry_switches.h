#pragma once

// The user's two reporting switches and what changing them needs from the telemetry layer: the
// in-memory policy that gates reporting app-wide, and the store of the switches.

#include "core/errors/result.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace app::reporting {

struct TelemetrySwitches {
  bool crashReports = true;
  bool usage = true;

  bool operator==(const TelemetrySwitches&) const = default;
};

// The telemetry policy as the switches see it.
class TelemetrySwitchPolicy {
 public:
  virtual ~TelemetrySwitchPolicy() = default;

  virtual bool crashReportsEnabled() const = 0;
  virtual bool usageEnabled() const = 0;
  // Changes the given switches; its listeners hear only of switches whose value changed.
  virtual void setSwitches(std::optional<bool> crashReports, std::optional<bool> usage) = 0;
};

// Persists the switches (and the legacy keys that go with them).
class TelemetrySwitchStore {
 public:
  virtual ~TelemetrySwitchStore() = default;

  virtual QCoro::Task<core::Result<void>> setUsageEnabled(bool enabled) = 0;
  virtual QCoro::Task<core::Result<void>> setCrashReportsEnabled(bool enabled) = 0;
};

}  // namespace app::reporting
