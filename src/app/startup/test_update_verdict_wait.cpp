/*
 * Reads the wait only where APP_TEST_UPDATE_VERDICT_WAIT is defined; an unset, unreadable or
 * negative value gives none, while 0 counts as a wait.
 */
#include "app/startup/test_update_verdict_wait.h"

#include <QtCore/QtGlobal>

namespace app::core {

std::optional<std::chrono::milliseconds> testUpdateVerdictWait() {
#ifdef APP_TEST_UPDATE_VERDICT_WAIT
  bool ok = false;
  const int milliseconds = qEnvironmentVariableIntValue(kTestUpdateVerdictWaitVariable, &ok);
  if (!ok || milliseconds < 0) return std::nullopt;
  return std::chrono::milliseconds(milliseconds);
#else
  return std::nullopt;
#endif
}

}  // namespace app::core
