/*
 * Holds the two reporting switches for the interface and passes a change on to the policy and the
 * store. Both setters follow one path: update the state, signal it, set the policy, then wait for
 * the write and return its result.
 */
#include "features/settings/ui/telemetry_switches_notifier.h"

namespace app::settings {

// The state reads policy_, not the parameter, which has been moved from by then; this relies on
// policy_ being declared before state_.
TelemetrySwitchesNotifier::TelemetrySwitchesNotifier(std::shared_ptr<reporting::TelemetrySwitchPolicy> policy,
                                                     std::shared_ptr<reporting::TelemetrySwitchStore> store, QObject* parent)
    : QObject(parent),
      policy_(std::move(policy)),
      store_(std::move(store)),
      state_{policy_->crashReportsEnabled(), policy_->usageEnabled()} {}

QCoro::Task<core::Result<void>> TelemetrySwitchesNotifier::setUsage(bool enabled) {
  // State and policy agree before the first wait, so the switch holds even while it is stored.
  state_.usage = enabled;
  Q_EMIT changed();
  policy_->setSwitches(std::nullopt, enabled);
  // The coroutine holds its own reference, and no member is touched after the wait, so the store
  // outlives a notifier destroyed meanwhile.
  const std::shared_ptr<reporting::TelemetrySwitchStore> store = store_;
  QCoro::Task<core::Result<void>> storing = store->setUsageEnabled(enabled);
  const core::Result<void> stored = co_await storing;
  co_return stored;
}

QCoro::Task<core::Result<void>> TelemetrySwitchesNotifier::setCrashReports(bool enabled) {
  state_.crashReports = enabled;
  Q_EMIT changed();
  policy_->setSwitches(enabled, std::nullopt);
  const std::shared_ptr<reporting::TelemetrySwitchStore> store = store_;
  QCoro::Task<core::Result<void>> storing = store->setCrashReportsEnabled(enabled);
  const core::Result<void> stored = co_await storing;
  co_return stored;
}

}  // namespace app::settings
