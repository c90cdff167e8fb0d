/*
 * Reruns the current gtest test in a child process under unshare, after a trial run of `true`
 * shows that such a namespace can be had. The child's merged output and exit code are then read to
 * tell a skip from a pass, and a failure is recorded in the calling test.
 */
#include "support/namespace_root_run.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>

namespace app::testing {

std::optional<std::string> runTestAsNamespaceRoot(QProcessEnvironment environment) {
  QProcess probe;
  probe.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")});
  if (!probe.waitForFinished(30'000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
    return "this system lets no user own a mount namespace (unshare -rm refused)";
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const QString name = QString::fromUtf8(test->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(test->name());
  // The child runs a single test, which an inherited shard index could filter out, and an
  // inherited GTEST_OUTPUT could overwrite the parent's report.
  for (const char* variable : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE", "GTEST_OUTPUT"})
    environment.remove(QString::fromLatin1(variable));
  QProcess child;
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  // The link is resolved here because inside unshare /proc/self/exe would name unshare itself.
  child.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                                          QStringLiteral("--gtest_filter=") + name});
  EXPECT_TRUE(child.waitForFinished(600'000));
  const QByteArray output = child.readAll();
  // A skipped test also exits with 0, so this comes before the exit code check.
  if (output.contains("[  SKIPPED ] 1 test")) {
    // "Skipped\n" is 8 characters: found at 100 with the next newline at 120, the reason is the 12
    // characters from 108.
    const qsizetype skipped = output.indexOf("Skipped\n");
    return "skipped as the namespace's root: " +
           (skipped >= 0 ? output.mid(skipped + 8, output.indexOf('\n', skipped + 8) - skipped - 8).toStdString()
                         : std::string("no reason given"));
  }
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  // A filter that matches no test exits with 0 too, so the count of one is checked as well.
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
  return std::nullopt;
}

}  // namespace app::testing
