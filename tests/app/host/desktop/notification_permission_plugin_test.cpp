/*
 * Checks what a notification permission plug-in answers with and without a notification server on
 * the session bus, and which settings program it starts for the current desktop. For the settings
 * tests, PATH leads only to a temporary directory of small shell scripts, each of which records
 * its command line in a marker file that the test waits for. PATH and XDG_CURRENT_DESKTOP belong
 * to the whole process, so the fixture saves them and puts them back after each test.
 */
#include "app/host/desktop/notification_permission_plugin.h"

#include "app/host/desktop/stand_in_notification_server.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <chrono>

namespace app::desktop {
namespace {

using desktop::MethodReply;
using namespace std::chrono_literals;

class NotificationPermissionTest : public ::testing::Test {
 protected:
  MethodReply call(const QString& method) {
    return testing::awaitTask(plugin_.handleMethodCall(method, QVariant()));
  }

  NotificationPermissionPlugin plugin_;
};

TEST_F(NotificationPermissionTest, ARunningNotificationServerIsThePermission) {
  {
    testing::StandInNotificationServer server;
    ASSERT_TRUE(server.registered());
    EXPECT_EQ(call(QStringLiteral("checkPermission")), MethodReply::success(QStringLiteral("granted")));
    EXPECT_EQ(call(QStringLiteral("requestPermission")), MethodReply::success(true));
  }
  // The server has left the bus.
  EXPECT_EQ(call(QStringLiteral("checkPermission")), MethodReply::success(QStringLiteral("not_determined")));
  // A missing server is not an error: the call succeeds and carries false.
  EXPECT_EQ(call(QStringLiteral("requestPermission")), MethodReply::success(false));
  EXPECT_EQ(call(QStringLiteral("permission")), MethodReply::notImplemented());
}

// Settings programs are stand-ins on a PATH of their own that write down how they were started.
class NotificationSettingsTest : public NotificationPermissionTest {
 protected:
  void SetUp() override {
    savedPath_ = qgetenv("PATH");
    savedDesktop_ = qgetenv("XDG_CURRENT_DESKTOP");
    // Settings programs installed on the machine cannot be found this way. The scripts in turn
    // have to name /bin/sh and /bin/mv by their full paths.
    qputenv("PATH", QFile::encodeName(dir_.path()));
  }
  void TearDown() override {
    qputenv("PATH", savedPath_);
    // qgetenv gives a null array for a variable that was not set and an empty one for a variable
    // set to nothing. Testing for null keeps the two apart when restoring.
    if (savedDesktop_.isNull()) {
      qunsetenv("XDG_CURRENT_DESKTOP");
    } else {
      qputenv("XDG_CURRENT_DESKTOP", savedDesktop_);
    }
  }

  void installSettingsProgram(const QString& name) {
    // The script writes one line for its own path and one for each argument, first to a .tmp file.
    // The move then makes the marker appear complete, so a test that sees it can read it at once.
    const QString script = dir_.writeFile(
        name, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" + QFile::encodeName(marker(name)) + ".tmp\"\n" +
                  "/bin/mv \"" + QFile::encodeName(marker(name)) + ".tmp\" \"" + QFile::encodeName(marker(name)) + "\"\n");
    // Without the execute bit the script would not count as a program on PATH.
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }

  QString marker(const QString& program) const { return dir_.filePath(program + QStringLiteral(".started")); }

  QStringList startedWith(const QString& program) const {
    QFile file(marker(program));
    // No marker gives an empty list, which matches no expectation, as a started program records at
    // least its own path.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  testing::TempDir dir_;
  QByteArray savedPath_;
  QByteArray savedDesktop_;
};

TEST_F(NotificationSettingsTest, TheRunningDesktopsSettingsProgramStartsWithItsPlainArguments) {
  const QStringList everyProgram = {QStringLiteral("gnome-control-center"), QStringLiteral("systemsettings"),
                                    QStringLiteral("xfce4-notifyd-config"), QStringLiteral("mate-notification-properties")};
  // All four are present, so the choice in each row comes from the desktop name and not from what
  // happens to be installed.
  for (const QString& program : everyProgram) installSettingsProgram(program);

  const struct {
    const char* desktop;
    QString program;
    QStringList arguments;
  } cases[] = {
      {"KDE", QStringLiteral("systemsettings"), {QStringLiteral("kcm_notifications")}},
      {"ubuntu:GNOME", QStringLiteral("gnome-control-center"), {QStringLiteral("notifications")}},
      {"XFCE", QStringLiteral("xfce4-notifyd-config"), {}},
      {"", QStringLiteral("gnome-control-center"), {QStringLiteral("notifications")}},
  };
  for (const auto& entry : cases) {
    // gnome-control-center is expected in two rows. Its marker from "ubuntu:GNOME" would otherwise
    // end the wait for the empty desktop name before anything had started.
    for (const QString& program : everyProgram) QFile::remove(marker(program));
    qputenv("XDG_CURRENT_DESKTOP", entry.desktop);
    EXPECT_EQ(call(QStringLiteral("openSettings")), MethodReply::success()) << entry.desktop;
    ASSERT_TRUE(testing::runUntil([&] { return QFile::exists(marker(entry.program)); }, 20s)) << entry.desktop;
    EXPECT_EQ(startedWith(entry.program), QStringList{dir_.filePath(entry.program)} + entry.arguments) << entry.desktop;
  }
}

TEST_F(NotificationSettingsTest, AnotherDesktopsProgramServesWhenTheOwnIsMissingAndNoneIsNoError) {
  qputenv("XDG_CURRENT_DESKTOP", "KDE");
  // Nothing is installed yet, and the reply is the same plain success as when a program starts.
  EXPECT_EQ(call(QStringLiteral("openSettings")), MethodReply::success());

  // Installed after the first call and still found by the second, so the search is made afresh
  // each time.
  installSettingsProgram(QStringLiteral("mate-notification-properties"));
  EXPECT_EQ(call(QStringLiteral("openSettings")), MethodReply::success());
  ASSERT_TRUE(testing::runUntil([&] { return QFile::exists(marker(QStringLiteral("mate-notification-properties"))); }, 20s));
  EXPECT_EQ(startedWith(QStringLiteral("mate-notification-properties")),
            QStringList{dir_.filePath(QStringLiteral("mate-notification-properties"))});
}

}  // namespace
}  // namespace app::desktop
