/*
 * Reads the environment anew at each call; an unset variable compares as false.
 */
#include "core/constants/feature_flags.h"

namespace app::core {

bool isToolkitTestRuntime() {
  return qEnvironmentVariable(kToolkitTestRuntimeVariable).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

}  // namespace app::core
