#pragma once

// Runs one test of this binary again under an X server and a private session bus of its own, as
// the window areas run (the library's area runs offscreen without a bus), and checks that it passed
// there. The calling test is skipped where Xvfb or the bus cannot be started.

#include "support/build_paths.h"
#include "support/child_runs.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

namespace app::testing {

// `marker` is set in the child's environment so that the test inside knows it may run.
inline void expectPassesOnOwnDisplay(const char* marker, const QString& testName) {
  for (const char* tool : {"xvfb-run", "dbus-run-session"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << tool << " is not installed";
  QProcess child;
  QProcessEnvironment environment = childTestEnvironment();
  environment.insert(QString::fromUtf8(marker), QStringLiteral("1"));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QStringLiteral("xvfb-run"),
              {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1600x1000x24"), QStringLiteral("dbus-run-session"),
               QStringLiteral("--config-file=") + sourcePath(QStringLiteral("tests/support/session_bus.conf")), QStringLiteral("--"),
               QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=") + testName});
  if (!child.waitForStarted(10000)) GTEST_SKIP() << "xvfb-run cannot be started here";
  ASSERT_TRUE(child.waitForFinished(240000)) << "the run under its own display did not end";
  const QString output = QString::fromUtf8(child.readAll());
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  if (output.contains(QStringLiteral("[  SKIPPED ] 1 test"))) {
    const QString reason = output.section(QStringLiteral("Skipped\n"), 1).section(QLatin1Char('\n'), 0, 0);
    GTEST_SKIP() << "skipped under its own display: " << reason.toStdString();
  }
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

}  // namespace app::testing
