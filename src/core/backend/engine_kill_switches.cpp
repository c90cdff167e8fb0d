/*
 * Turns a fetched flag list into process-wide switches that engine code reads through plain
 * getters. `apply` filters the list through `activeKeys`, overwrites every atomic, pushes the
 * hashing switch on to `FileDigest` and starts a detached write of the three stored switches.
 * `loadPersisted` brings those three back at the next launch, and does nothing once `apply` has
 * run. The state is one static object, so all callers share it without holding an instance.
 */
#include "core/backend/engine_kill_switches.h"

#include "core/files/file_digest.h"
#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>

#include <atomic>

namespace app::backend {

namespace {

// Read from worker threads too (file digests), hence atomics.
struct EngineSwitchState {
  // True from the first `apply` on; it tells fetched values from defaults or stored ones, and
  // makes `loadPersisted` step back.
  std::atomic<bool> applied{false};
  std::atomic<bool> nativeHashOff{false};
  std::atomic<bool> linkDeliveryOff{false};
  std::atomic<bool> keptInfoJsonOff{false};
  std::atomic<bool> analysisIpv4Off{false};
  std::atomic<bool> unprovenPartialRestartOff{false};
  std::atomic<bool> startupInterruptionRequeueOff{false};
  std::atomic<bool> codecRequestContainerFirstOff{false};
  std::atomic<bool> gpuBitrateCapOff{false};
};

// Built on first use, which the language makes thread-safe, so a worker thread may be the first to
// ask.
EngineSwitchState& engineSwitchState() {
  static EngineSwitchState state;
  return state;
}

// The order is tied to the indexes in `storedEngineSwitch`: entry 0 here must name the same switch
// as case 0 there. The loops over both run to a literal 3, so a fourth stored switch needs the
// array, the switch statement and those loops changed together.
const char* const kStoredEngineSwitches[] = {engine_flags::kUnprovenPartialRestartOff, engine_flags::kStartupInterruptionRequeueOff,
                                             engine_flags::kCodecRequestContainerFirstOff};

std::atomic<bool>& storedEngineSwitch(int index) {
  EngineSwitchState& state = engineSwitchState();
  switch (index) {
    case 0: return state.unprovenPartialRestartOff;
    case 1: return state.startupInterruptionRequeueOff;
    default: return state.codecRequestContainerFirstOff;
  }
}

// Both parameters are taken by value: the write runs detached, and the coroutine frame has to own
// the store and the values after `apply` has returned.
QCoro::Task<void> storeEngineSwitches(std::shared_ptr<preferences::PreferenceStore> preferences, QList<bool> values) {
  for (int i = 0; i < 3; ++i) co_await preferences->setBool(QString::fromLatin1(kStoredEngineSwitches[i]), values[i]);
}

}  // namespace

const QStringList& EngineKillSwitches::knownKeys() {
  using namespace engine_flags;
  // The last five keys, from `kYtDlpOneDirOff` on, have no atomic here; they only come out through
  // `activeKeys`. A flag missing from this list is never seen as on, not even by `apply`.
  static const QStringList keys = {
      QString::fromLatin1(kNativeHashOff),         QString::fromLatin1(kLinkDeliveryOff),
      QString::fromLatin1(kKeptInfoJsonOff),       QString::fromLatin1(kAnalysisIpv4Off),
      QString::fromLatin1(kUnprovenPartialRestartOff), QString::fromLatin1(kStartupInterruptionRequeueOff),
      QString::fromLatin1(kCodecRequestContainerFirstOff), QString::fromLatin1(kGpuBitrateCapOff),
      QString::fromLatin1(kYtDlpOneDirOff),        QString::fromLatin1(kYtDlpOneDirWindowsOn),
      QString::fromLatin1(kKeepDeviceCodecOff),    QString::fromLatin1(kGpuEncodeOff),
      QString::fromLatin1(kNativeSignatureOff)};
  return keys;
}

// Walks the known keys rather than the flags, so the result has a fixed order without duplicates.
// With `engine_gpu_encode_off` and then `engine_native_hash_off` enabled, the native hash key
// comes first. If a key is listed twice, one enabled entry is enough.
QStringList EngineKillSwitches::activeKeys(const QList<FeatureFlagResponse>& flags) {
  QSet<QString> on;
  for (const FeatureFlagResponse& flag : flags) {
    if (flag.enabled) on.insert(flag.key);
  }
  QStringList active;
  for (const QString& key : knownKeys()) {
    if (on.contains(key)) active.append(key);
  }
  return active;
}

void EngineKillSwitches::apply(const QList<FeatureFlagResponse>& flags, std::shared_ptr<preferences::PreferenceStore> preferences) {
  using namespace engine_flags;
  const QStringList active = activeKeys(flags);
  const auto on = [&](const char* key) { return active.contains(QString::fromLatin1(key)); };
  EngineSwitchState& state = engineSwitchState();
  // Set ahead of the switches, so a `loadPersisted` that begins after this point leaves them
  // alone.
  state.applied = true;
  state.nativeHashOff = on(kNativeHashOff);
  // `FileDigest` is told separately, and on every call, so that a flag that has gone turns native
  // hashing back on.
  core::FileDigest::setNativeHashingDisabled(state.nativeHashOff);
  state.linkDeliveryOff = on(kLinkDeliveryOff);
  state.keptInfoJsonOff = on(kKeptInfoJsonOff);
  state.analysisIpv4Off = on(kAnalysisIpv4Off);
  state.unprovenPartialRestartOff = on(kUnprovenPartialRestartOff);
  state.startupInterruptionRequeueOff = on(kStartupInterruptionRequeueOff);
  state.codecRequestContainerFirstOff = on(kCodecRequestContainerFirstOff);
  state.gpuBitrateCapOff = on(kGpuBitrateCapOff);
  // Without a store the switches still hold for this process; nothing is written for the next
  // launch.
  if (!preferences) return;
  QList<bool> stored;
  // Copies the values now, in index order, so the detached write does not depend on later changes
  // to the atomics.
  for (int i = 0; i < 3; ++i) stored.append(storedEngineSwitch(i).load());
  core::runDetached(storeEngineSwitches(std::move(preferences), std::move(stored)), QStringLiteral("[EngineSwitches]"));
}

void EngineKillSwitches::loadPersisted(const preferences::PreferenceStore& preferences) {
  if (engineSwitchState().applied) return;
  for (int i = 0; i < 3; ++i) {
    const auto value = preferences.getBool(QString::fromLatin1(kStoredEngineSwitches[i]));
    // An unreadable value leaves its switch as it was and the loop goes on; a value that was never
    // stored counts as off.
    if (value.isFailure()) continue;
    storedEngineSwitch(i) = value.dataOrThrow().value_or(false);
  }
}

bool EngineKillSwitches::applied() { return engineSwitchState().applied; }
bool EngineKillSwitches::nativeHashOff() { return engineSwitchState().nativeHashOff; }
bool EngineKillSwitches::linkDeliveryOff() { return engineSwitchState().linkDeliveryOff; }
bool EngineKillSwitches::keptInfoJsonOff() { return engineSwitchState().keptInfoJsonOff; }
bool EngineKillSwitches::analysisIpv4Off() { return engineSwitchState().analysisIpv4Off; }
bool EngineKillSwitches::unprovenPartialRestartOff() { return engineSwitchState().unprovenPartialRestartOff; }
bool EngineKillSwitches::startupInterruptionRequeueOff() { return engineSwitchState().startupInterruptionRequeueOff; }
bool EngineKillSwitches::codecRequestContainerFirstOff() { return engineSwitchState().codecRequestContainerFirstOff; }
bool EngineKillSwitches::gpuBitrateCapOff() { return engineSwitchState().gpuBitrateCapOff; }

// Also resets the copy `FileDigest` holds; stored preferences stay as they are.
void EngineKillSwitches::resetForTesting() {
  EngineSwitchState& state = engineSwitchState();
  for (std::atomic<bool>* value : {&state.applied, &state.nativeHashOff, &state.linkDeliveryOff, &state.keptInfoJsonOff,
                                   &state.analysisIpv4Off, &state.unprovenPartialRestartOff, &state.startupInterruptionRequeueOff,
                                   &state.codecRequestContainerFirstOff, &state.gpuBitrateCapOff})
    *value = false;
  core::FileDigest::setNativeHashingDisabled(false);
}

}  // namespace app::backend
