#pragma once

#include <QtCore/QString>

namespace app::core {

// Absolute paths of the system programs the application runs, so that no launch depends on the
// search path it inherited.
class PlatformSystemTool final {
 public:
  PlatformSystemTool() = delete;

  // The table's path for a known name (matched exactly, case included); any other name comes
  // back unchanged. "chmod" and "uname" are the entries that exist on Linux; the rest belong to
  // the macOS build and are never launched here.
  static QString resolveForPlatform(const QString& name);
};

}  // namespace app::core
