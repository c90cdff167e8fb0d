/*
 * Builds the crash report path under the application-support folder; it creates no folder.
 */
#include "app/startup/app_startup.h"

#include "core/config/brand_config.h"

#include <QtCore/QDir>

namespace app::core {

QString nativePanicDirectory() { return QDir(applicationSupportDirectory()).filePath(QStringLiteral("native_panics")); }

}  // namespace app::core
