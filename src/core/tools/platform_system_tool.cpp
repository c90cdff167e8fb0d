/*
 * Replaces the bare names of certain system programs with fixed absolute paths, so that starting
 * them need not depend on the search path.
 */
#include "core/tools/platform_system_tool.h"

#include <QtCore/QHash>

namespace app::core {

QString PlatformSystemTool::resolveForPlatform(const QString& name) {
  // Keys are case-sensitive: "PlistBuddy" is found, "plistbuddy" is not.
  static const QHash<QString, QString> table{
      {QStringLiteral("chmod"), QStringLiteral("/bin/chmod")},
      {QStringLiteral("codesign"), QStringLiteral("/usr/bin/codesign")},
      {QStringLiteral("ditto"), QStringLiteral("/usr/bin/ditto")},
      {QStringLiteral("hdiutil"), QStringLiteral("/usr/bin/hdiutil")},
      {QStringLiteral("ioreg"), QStringLiteral("/usr/sbin/ioreg")},
      {QStringLiteral("PlistBuddy"), QStringLiteral("/usr/libexec/PlistBuddy")},
      {QStringLiteral("scutil"), QStringLiteral("/usr/sbin/scutil")},
      {QStringLiteral("spctl"), QStringLiteral("/usr/sbin/spctl")},
      {QStringLiteral("uname"), QStringLiteral("/usr/bin/uname")},
      {QStringLiteral("xattr"), QStringLiteral("/usr/bin/xattr")},
  };
  // A name without an entry comes back unchanged, so the caller gets no sign that it was not
  // resolved.
  return table.value(name, name);
}

}  // namespace app::core
