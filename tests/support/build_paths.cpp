#include "support/build_paths.h"

namespace app::testing {

QString sourcePath(const QString& relative) {
  return QString::fromUtf8(APP_TEST_SOURCE_DIR) + QLatin1Char('/') + relative;
}

QString hostExecutable() { return QString::fromUtf8(APP_HOST_EXECUTABLE); }

}  // namespace app::testing
