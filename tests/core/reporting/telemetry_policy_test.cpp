#include "core/reporting/telemetry_policy.h"

#include "core/preferences/preference_store.h"
#include "features/settings/settings_test_support.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

namespace app::core {
namespace {

class TelemetryPolicyTest : public app::testing::TempDirTest {
 protected:
  std::shared_ptr<preferences::PreferenceStore> storeWith(const QByteArray& json) {
    const QString path = tempDir().filePath(QStringLiteral("preferences.json"));
    settings::testing::writeFile(path, json);
    return settings::testing::openStore(path);
  }
};

TEST_F(TelemetryPolicyTest, MigrationCarriesTheLegacySwitchOverAndRewritesTheLegacyKeys) {
  struct Case {
    const char* stored;
    bool crash;
    bool usage;
    std::optional<bool> legacy;
  };
  const Case cases[] = {
      {"{}", true, true, std::nullopt},
      {R"({"telemetry_enabled": false})", false, false, false},
      {R"({"telemetry_enabled": true, "telemetry_usage_enabled": false})", true, false, false},
      // Switched off through the legacy key after both switches existed, without the mirror.
      {R"({"telemetry_enabled": false, "telemetry_usage_enabled": true, "telemetry_crash_reports_enabled": true})",
       false, false, false},
      // The mirror says the legacy key only reflects the switches: they stand.
      {R"({"telemetry_enabled": false, "telemetry_enabled_mirrored": false, "telemetry_usage_enabled": true,
           "telemetry_crash_reports_enabled": false})",
       false, true, false},
  };
  for (const Case& c : cases) {
    const auto store = storeWith(c.stored);
    ASSERT_TRUE(testing::awaitTask(TelemetryService::migrate(store)).isSuccess()) << c.stored;
    EXPECT_EQ(TelemetryService::isCrashReportsEnabledIn(*store), c.crash) << c.stored;
    EXPECT_EQ(TelemetryService::isUsageEnabledIn(*store), c.usage) << c.stored;
    EXPECT_EQ(store->getBool(QLatin1String(telemetry_keys::kLegacy)).dataOrThrow(), c.legacy) << c.stored;
  }
}

TEST_F(TelemetryPolicyTest, ASwitchIsStoredWithTheLegacyKeysAndThePolicyAnnouncesOnlyChanges) {
  const auto store = storeWith("{}");
  StoredTelemetrySwitches switches(store);
  ASSERT_TRUE(testing::awaitTask(switches.setUsageEnabled(false)).isSuccess());
  EXPECT_FALSE(TelemetryService::isUsageEnabledIn(*store));
  EXPECT_TRUE(TelemetryService::isCrashReportsEnabledIn(*store));
  EXPECT_EQ(store->getBool(QLatin1String(telemetry_keys::kLegacy)).dataOrThrow(), false);
  EXPECT_EQ(store->getBool(QLatin1String(telemetry_keys::kLegacyMirrored)).dataOrThrow(), false);

  TelemetryPolicy policy(true, true);
  QSignalSpy diagnostics(&policy, &TelemetryPolicy::diagnosticsChanged);
  QSignalSpy usage(&policy, &TelemetryPolicy::usageChanged);
  policy.setSwitches(true, false);
  policy.setSwitches(false, std::nullopt);
  EXPECT_EQ(diagnostics.count(), 1);
  EXPECT_EQ(usage.count(), 1);
  EXPECT_FALSE(policy.crashReportsEnabled());
  EXPECT_FALSE(policy.usageEnabled());
}

}  // namespace
}  // namespace app::core
