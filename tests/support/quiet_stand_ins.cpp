/*
 * Both writes drop the value they are given and report success, so awaiting callers simply carry
 * on.
 */
#include "support/quiet_stand_ins.h"

namespace app::testing {

QCoro::Task<core::Result<void>> QuietTelemetryStore::setUsageEnabled(bool) { co_return core::Result<void>::success(); }

QCoro::Task<core::Result<void>> QuietTelemetryStore::setCrashReportsEnabled(bool) {
  co_return core::Result<void>::success();
}

}  // namespace app::testing
