/*
 * Takes the wait from the environment where the build defines the switch, and yields none
 * elsewhere.
 */
#include "app/di/test_crash_status_delay.h"

#include <QtCore/QtGlobal>

namespace app {

std::optional<std::chrono::milliseconds> testCrashStatusDelay() {
#ifdef APP_TEST_CRASH_STATUS_DELAY
  bool ok = false;
  const int milliseconds = qEnvironmentVariableIntValue(kTestCrashStatusDelayVariable, &ok);
  // Zero counts as a wait; -5 does not.
  if (!ok || milliseconds < 0) return std::nullopt;
  return std::chrono::milliseconds(milliseconds);
#else
  return std::nullopt;
#endif
}

}  // namespace app
