/*
 * Checks the notifier behind the two telemetry switches against an in-memory policy and an
 * in-memory store. A new value can show up in three places, namely the notifier's state, the
 * policy and the store, and the tests compare all three. Both doubles keep a list of what reached
 * them, so a value that was merely stored can be told from one that listeners heard of. The
 * setters are coroutines, so their tasks are run to the end with finish before the store's result
 * is judged.
 */
#include "features/settings/ui/telemetry_switches_notifier.h"

#include "core/errors/app_exception.h"
#include "features/settings/settings_test_support.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace app::settings {
namespace {

using testing::finish;

// The policy side as the telemetry layer provides it: it tells its listeners of real changes only.
class RecordingPolicy final : public reporting::TelemetrySwitchPolicy {
 public:
  RecordingPolicy(bool crashReports, bool usage) : crashReports_(crashReports), usage_(usage) {}
  bool crashReportsEnabled() const override { return crashReports_; }
  bool usageEnabled() const override { return usage_; }
  // An empty optional leaves that switch untouched. Setting true over true adds nothing to
  // notified, which is what lets a test see that no listener was told.
  void setSwitches(std::optional<bool> crashReports, std::optional<bool> usage) override {
    // The assignment inside the argument list updates the field and passes on the new value in one
    // step. This switch is recorded as "diagnostics" here but as "crashReports" in the store, so
    // expectations must use the right name for each list.
    if (crashReports && *crashReports != crashReports_) notified.emplace_back("diagnostics", crashReports_ = *crashReports);
    if (usage && *usage != usage_) notified.emplace_back("usage", usage_ = *usage);
  }
  std::vector<std::pair<std::string, bool>> notified;

 private:
  bool crashReports_;
  bool usage_;
};

class RecordingStore final : public reporting::TelemetrySwitchStore {
 public:
  QCoro::Task<core::Result<void>> setUsageEnabled(bool enabled) override {
    // The write is recorded before the result is made, so a failing store still shows the attempt.
    writes.emplace_back("usage", enabled);
    co_return result();
  }
  QCoro::Task<core::Result<void>> setCrashReportsEnabled(bool enabled) override {
    writes.emplace_back("crashReports", enabled);
    co_return result();
  }
  core::Result<void> result() const {
    if (failing) return core::Result<void>::failure(core::AppException::storage(QStringLiteral("disk full")));
    return core::Result<void>::success();
  }
  std::vector<std::pair<std::string, bool>> writes;
  // Read when a write happens, so it must be set before the setter is called.
  bool failing = false;
};

TEST(TelemetrySwitchesNotifierTest, StartsFromThePolicy) {
  const auto policy = std::make_shared<RecordingPolicy>(false, true);
  TelemetrySwitchesNotifier notifier(policy, std::make_shared<RecordingStore>());
  EXPECT_EQ(notifier.state(), (reporting::TelemetrySwitches{false, true}));
}

TEST(TelemetrySwitchesNotifierTest, TurningUsageOffChangesStatePolicyAndStoreButNotCrashReports) {
  const auto policy = std::make_shared<RecordingPolicy>(true, true);
  const auto store = std::make_shared<RecordingStore>();
  TelemetrySwitchesNotifier notifier(policy, store);
  EXPECT_TRUE(finish(notifier.setUsage(false)).isSuccess());
  EXPECT_EQ(notifier.state(), (reporting::TelemetrySwitches{true, false}));
  EXPECT_FALSE(policy->usageEnabled());
  EXPECT_TRUE(policy->crashReportsEnabled());
  // Exactly one entry: changing usage must not write the other switch along with it.
  EXPECT_EQ(store->writes, (std::vector<std::pair<std::string, bool>>{{"usage", false}}));
}

TEST(TelemetrySwitchesNotifierTest, SettingTheCurrentValueStillStoresItButTellsNoListener) {
  const auto policy = std::make_shared<RecordingPolicy>(true, true);
  const auto store = std::make_shared<RecordingStore>();
  TelemetrySwitchesNotifier notifier(policy, store);
  EXPECT_TRUE(finish(notifier.setCrashReports(true)).isSuccess());
  EXPECT_TRUE(policy->notified.empty());
  EXPECT_EQ(store->writes, (std::vector<std::pair<std::string, bool>>{{"crashReports", true}}));
}

TEST(TelemetrySwitchesNotifierTest, AFailedStoreWriteIsReportedAndTheNewValueHolds) {
  const auto policy = std::make_shared<RecordingPolicy>(true, true);
  const auto store = std::make_shared<RecordingStore>();
  store->failing = true;
  TelemetrySwitchesNotifier notifier(policy, store);
  // The policy already holds the new value when the store is asked.
  QCoro::Task<core::Result<void>> setting = notifier.setCrashReports(false);
  // The task has not been awaited yet. The setter runs on its own up to its first real wait, so
  // the policy must change before the store's answer matters.
  EXPECT_FALSE(policy->crashReportsEnabled());
  EXPECT_TRUE(finish(std::move(setting)).isFailure());
  // A failed write does not roll the switch back: state and policy stay at false, and the listener
  // was told once.
  EXPECT_EQ(notifier.state(), (reporting::TelemetrySwitches{false, true}));
  EXPECT_EQ(policy->notified, (std::vector<std::pair<std::string, bool>>{{"diagnostics", false}}));
}

}  // namespace
}  // namespace app::settings
