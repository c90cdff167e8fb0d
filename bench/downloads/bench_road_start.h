#pragma once

// The start every container road bench makes before it builds its container: the native core and
// its transfers, a new user's profile under a folder of the bench's own, and that user's preference
// file opened; and the switches that keep telemetry off and apply no application proxy.

#include "bench_await.h"
#include "bench_new_user.h"
#include "bridge/native_bridge.h"
#include "bridge/native_calls.h"
#include "core/network/app_proxy_sink.h"
#include "core/preferences/preference_store.h"
#include "core/reporting/telemetry_switches.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::bench {

// Telemetry stays off and no application proxy is applied, as before start-up takes them over.
class BenchQuietSwitches final : public reporting::TelemetrySwitchPolicy,
                                 public reporting::TelemetrySwitchStore,
                                 public core::AppProxySink {
 public:
  bool crashReportsEnabled() const override { return false; }
  bool usageEnabled() const override { return false; }
  void setSwitches(std::optional<bool>, std::optional<bool>) override {}
  QCoro::Task<core::Result<void>> setUsageEnabled(bool) override { co_return core::Result<void>::success(); }
  QCoro::Task<core::Result<void>> setCrashReportsEnabled(bool) override { co_return core::Result<void>::success(); }
  void useAppProxy(const std::optional<QString>&) override {}
};

struct BenchRoadStart {
  BenchNewUser user;
  std::shared_ptr<preferences::PreferenceStore> preferences;
  // What failed; empty when every step held.
  QString error;
};

inline BenchRoadStart startBenchRoad(const QString& root) {
  BenchRoadStart out;
  if (bridge::NativeBridge::initialize().isFailure()) {
    out.error = QStringLiteral("the native core did not load");
    return out;
  }
  const core::Result<void> transfers = awaitInLoop(bridge::downloadManagerInit(10));
  if (transfers.isFailure() && !transfers.toString().contains(QLatin1String("already initialized"))) {
    out.error = transfers.toString();
    return out;
  }
  out.user = prepareBenchNewUser(root);
  preferences::PreferenceStore::Options store;
  store.filePath = out.user.preferences;
  auto preferences = awaitInLoop(preferences::PreferenceStore::open(store));
  if (preferences.isFailure()) {
    out.error = QStringLiteral("the preferences did not open");
    return out;
  }
  out.preferences = std::move(preferences).dataOrThrow();
  return out;
}

}  // namespace app::bench
