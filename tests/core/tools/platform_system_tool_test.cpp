/*
 * Checks that PlatformSystemTool maps a few program names to fixed absolute paths and hands a name
 * outside its table back unchanged.
 */
#include "core/tools/platform_system_tool.h"

#include "tools_test_support.h"

#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

namespace app::core {
namespace {

TEST(PlatformSystemToolTest, AnswersTheTablePathOrTheNameItself) {
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("chmod"), QStringLiteral("/bin/chmod")},
      {QStringLiteral("uname"), QStringLiteral("/usr/bin/uname")},
      {QStringLiteral("PlistBuddy"), QStringLiteral("/usr/libexec/PlistBuddy")},
      {QStringLiteral("scutil"), QStringLiteral("/usr/sbin/scutil")},
      // Names match exactly, case included.
      {QStringLiteral("plistbuddy"), QStringLiteral("plistbuddy")},
      {QStringLiteral("Chmod"), QStringLiteral("Chmod")},
      {QStringLiteral("xdg-open"), QStringLiteral("xdg-open")},
      {QString(), QString()},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(PlatformSystemTool::resolveForPlatform(name), expected) << name.toStdString();
}

// Looks at the real file system, so it needs a machine with /bin/chmod and /usr/bin/uname.
// PlistBuddy and scutil are in the table too, but they are macOS programs and are not looked for
// here.
TEST(PlatformSystemToolTest, TheLinuxEntriesExistHere) {
  for (const char* name : {"chmod", "uname"}) {
    const QFileInfo program(PlatformSystemTool::resolveForPlatform(QString::fromLatin1(name)));
    EXPECT_TRUE(program.isExecutable()) << name;
  }
}

}  // namespace
}  // namespace app::core
