#pragma once

// Runs one test of this binary again inside a user and mount namespace of its own, where it may
// mount file systems, and checks that it passed there. The calling test is skipped where such
// namespaces are refused.

#include "support/child_runs.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>

#include <gtest/gtest.h>

namespace app::testing {

// `marker` is set in the child's environment so that the test inside knows it may run.
inline void expectPassesInPrivateMountNamespace(const char* marker, const QString& testName) {
  QProcess child;
  QProcessEnvironment environment = childTestEnvironment();
  environment.insert(QString::fromUtf8(marker), QStringLiteral("1"));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QStringLiteral("unshare"), {QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                                          QStringLiteral("--mount"), QCoreApplication::applicationFilePath(),
                                          QStringLiteral("--gtest_filter=") + testName});
  if (!child.waitForStarted(10000)) GTEST_SKIP() << "unshare cannot be started here";
  ASSERT_TRUE(child.waitForFinished(120000));
  const QString output = QString::fromUtf8(child.readAll());
  if (output.startsWith(QStringLiteral("unshare:"))) GTEST_SKIP() << "mounting is refused: " << output.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
  EXPECT_FALSE(output.contains(QStringLiteral("SKIPPED"))) << output.toStdString();
}

}  // namespace app::testing
