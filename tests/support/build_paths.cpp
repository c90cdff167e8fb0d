/*
 * Joins paths onto directories that the build passes in as macros, read as UTF-8; only the
 * screenshot call touches the disk.
 */
#include "support/build_paths.h"

#include <QtCore/QDir>

namespace app::testing {

QString sourcePath(const QString& relative) {
  return QString::fromUtf8(APP_TEST_SOURCE_DIR) + QLatin1Char('/') + relative;
}

QString hostExecutable() { return QString::fromUtf8(APP_HOST_EXECUTABLE); }

QString testProgram(const QString& name) {
  return QString::fromUtf8(APP_TEST_BUILD_DIR) + QStringLiteral("/bin/") + name;
}

QString screenshotDirectory() {
  const QString directory = QString::fromUtf8(APP_TEST_BUILD_DIR) + QStringLiteral("/screenshots");
  // Creates missing parents too and accepts a folder that exists, so calls may repeat.
  QDir().mkpath(directory);
  return directory;
}

}  // namespace app::testing
