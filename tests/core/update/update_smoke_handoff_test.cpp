/*
 * Checks the smoke hand-off in two stages: reading a request from arguments and environment, and
 * running it with an installer that refuses. The run goes through real offer and update notifiers
 * and an admission gate, and reports its end as an exit code through a callback. The second test
 * runs twice on the same objects, first without the update file and then with it, so the order of
 * its steps matters.
 */
#include "core/update/update_smoke_handoff.h"

#include "core/config/brand_config.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"
#include "support/await_task.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace app::core {
namespace {

// The variable name follows the brand of the build. The environment starts empty, so the one of
// the test process has no influence.
QProcessEnvironment smokeEnvironment(const QString& value) {
  QProcessEnvironment environment;
  environment.insert(BrandConfig::current().brandWord().toUpper() + QStringLiteral("_UPDATE_SMOKE"), value);
  return environment;
}

TEST(UpdateSmokeHandoffTest, ParsesOnlyAnEnabledRequestWithAPathAndAPlainVersion) {
  // The hand-off is chosen at compile time; without it the cases below could not tell a good
  // request from a bad one.
  ASSERT_TRUE(UpdateSmokeHandoff::compiledIn()) << "this test build has no smoke hand-off";
  // The blanks around the path belong to the argument, and the parsed request must come without
  // them.
  const QString install = QStringLiteral("--update-smoke-install= /tmp/a.tar.zst ");
  const QString version = QStringLiteral("--update-smoke-version=2.0.0");
  struct Case {
    const char* name;
    QString switchValue;
    QStringList arguments;
    std::optional<UpdateSmokeRequest> expected;
  };
  // Only the value "1" enables the request. The version needs three parts without leading zeros,
  // so "1.02.0" and "1.2" give no request, and neither does a path of blanks.
  const QList<Case> cases = {
      {"enabled", QStringLiteral("1"), {install, version}, UpdateSmokeRequest{QStringLiteral("/tmp/a.tar.zst"), QStringLiteral("2.0.0"), false}},
      {"true is not 1", QStringLiteral("true"), {install, version}, std::nullopt},
      {"leading zero", QStringLiteral("1"), {install, QStringLiteral("--update-smoke-version=1.02.0")}, std::nullopt},
      {"two parts", QStringLiteral("1"), {install, QStringLiteral("--update-smoke-version=1.2")}, std::nullopt},
      {"no path", QStringLiteral("1"), {QStringLiteral("--update-smoke-install= "), version}, std::nullopt},
      {"the later path wins", QStringLiteral("1"),
       {install, version, QStringLiteral("--update-smoke-install=/tmp/b.tar.zst"), QStringLiteral("--update-smoke-stranded-profile")},
       UpdateSmokeRequest{QStringLiteral("/tmp/b.tar.zst"), QStringLiteral("2.0.0"), true}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UpdateSmokeHandoff::parse(c.arguments, smokeEnvironment(c.switchValue)), c.expected) << c.name;
}

TEST(UpdateSmokeHandoffTest, ARunWithoutAHandOffEndsWithItsCode) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("tarnu_update_2.0.0.tar.zst"));
  // Declared before the update notifier, which is given a pointer to it, and therefore destroyed
  // after it.
  AppUpdateNotifier offers;
  std::optional<UpdateState> handed;
  AutoUpdateNotifier::Dependencies dependencies;
  dependencies.offers = &offers;
  // Keeps the state it was given and then fails, so the test can see both what reached the
  // installer and how the refusal is handled.
  dependencies.install = [&handed](UpdateState ready) -> QCoro::Task<Result<void>> {
    handed = ready;
    co_return Result<void>::failure(PlainException(QStringLiteral("the installer refused")));
  };
  AutoUpdateNotifier updates(std::move(dependencies));
  ProcessWorkAdmissionGate gate;
  std::optional<int> exited;
  const auto run = [&] {
    // Cleared first, so a code left from the previous run cannot pass for the result of this one.
    exited.reset();
    testing::awaitTask(UpdateSmokeHandoff::run(offers, updates, {path, QStringLiteral("2.0.0"), false},
                                               [&gate] { return gate.tryAcquireInstall(); },
                                               [&exited](int code) { exited = code; }));
  };
  run();
  EXPECT_EQ(exited, UpdateSmokeHandoff::kMissingInstallerExit);
  // The missing file is noticed before the installer is called.
  EXPECT_FALSE(handed);

  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("smoke image");
  file.close();
  run();
  EXPECT_EQ(exited, UpdateSmokeHandoff::kNoHandoffExit);
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->source, QStringLiteral("ci_smoke"));
  EXPECT_EQ(handed->filePath, path);
  // The request carries only a path, a version and a flag, so the checksum has to be computed from
  // the file.
  EXPECT_EQ(handed->checksum,
            QString::fromLatin1(QCryptographicHash::hash("smoke image", QCryptographicHash::Sha256).toHex()));
  EXPECT_EQ(updates.state().error, QStringLiteral("Install failed: the installer refused"));
  // The refused install must give its permit back.
  EXPECT_FALSE(gate.isInstallHeld());
  ASSERT_TRUE(offers.state());
  // Names under "invalid" are reserved and never resolve, so this offer cannot lead to a real
  // download.
  EXPECT_TRUE(offers.state()->download_url.startsWith(QStringLiteral("https://update-smoke.invalid/")));
}

}  // namespace
}  // namespace app::core
