#pragma once

// The user's crash-report and usage-statistics switches. A change takes effect in the in-memory
// policy at once and is then stored; a failed store write is reported to the caller but the new
// value holds for the rest of the run.

#include "core/reporting/telemetry_switches.h"

#include <QtCore/QObject>

#include <memory>

namespace app::settings {

class TelemetrySwitchesNotifier final : public QObject {
  Q_OBJECT

 public:
  // Starts with the switches the policy holds.
  TelemetrySwitchesNotifier(std::shared_ptr<reporting::TelemetrySwitchPolicy> policy, std::shared_ptr<reporting::TelemetrySwitchStore> store,
                            QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(TelemetrySwitchesNotifier)

  const reporting::TelemetrySwitches& state() const { return state_; }

  QCoro::Task<core::Result<void>> setUsage(bool enabled);
  QCoro::Task<core::Result<void>> setCrashReports(bool enabled);

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<reporting::TelemetrySwitchPolicy> policy_;
  std::shared_ptr<reporting::TelemetrySwitchStore> store_;
  reporting::TelemetrySwitches state_;
};

}  // namespace app::settings
