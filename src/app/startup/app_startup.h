#pragma once

#include <QtCore/QString>

namespace app::core {

// Where the native core writes its crash reports: a folder in the application-support folder.
QString nativePanicDirectory();

}  // namespace app::core
