#pragma once

// The start every container road bench makes before it builds its container: the native core and
// its transfers, a new user's profile under a folder of the bench's own, and that user's preference
// file opened.

#include "bench_await.h"
#include "bench_new_user.h"
#include "bridge/native_bridge.h"
#include "bridge/native_calls.h"
#include "core/preferences/preference_store.h"

#include <QtCore/QString>

#include <memory>

namespace app::bench {

struct BenchRoadStart {
  BenchNewUser user;
  std::shared_ptr<settings::PreferenceStore> preferences;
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
  settings::PreferenceStore::Options store;
  store.filePath = out.user.preferences;
  auto preferences = awaitInLoop(settings::PreferenceStore::open(store));
  if (preferences.isFailure()) {
    out.error = QStringLiteral("the preferences did not open");
    return out;
  }
  out.preferences = std::move(preferences).dataOrThrow();
  return out;
}

}  // namespace app::bench
