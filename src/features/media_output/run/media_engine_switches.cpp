/*
 * Spreads the list of active switch names over the encoder, the device playback and the output
 * plan settings, and ties the first two to one preference store.
 */
#include "features/media_output/run/media_engine_switches.h"

#include "core/media/device_playback_support.h"
#include "core/preferences/preference_store.h"
#include "features/media_output/public/plan/media_output_plan.h"
#include "features/media_output/public/run/h264_hardware_encoder.h"

#include <QCoro/QCoroTask>

namespace app::media_output {

namespace {

// Wraps a store that is already open in the asynchronous form a store opener must have. The store
// is taken by value, so the coroutine holds its own share while it runs.
QCoro::Task<core::Result<std::shared_ptr<preferences::PreferenceStore>>> switchStoreReady(
    std::shared_ptr<preferences::PreferenceStore> store) {
  co_return core::Result<std::shared_ptr<preferences::PreferenceStore>>::success(std::move(store));
}

}  // namespace

void applyMediaEngineSwitches(const QStringList& active, H264HardwareEncoder& encoder, core::DevicePlayback& playback,
                              MediaOutputSwitches& output) {
  encoder.applySwitch(active.contains(QLatin1String(H264HardwareEncoder::kSwitchKey)));
  playback.applySwitch(active.contains(QLatin1String(core::DevicePlayback::kSwitchKey)));
  // These two are plain fields that are overwritten on each call, whereas the two holders above
  // take their value through applySwitch().
  output.codecRequestContainerFirstOff = active.contains(QLatin1String(MediaOutputSwitches::kCodecRequestContainerFirstOffKey));
  output.gpuBitrateCapOff = active.contains(QLatin1String(MediaOutputSwitches::kGpuBitrateCapOffKey));
}

void applyMediaEngineSwitches(const QStringList& active) {
  applyMediaEngineSwitches(active, H264HardwareEncoder::instance(), core::DevicePlayback::instance(),
                           MediaOutputSwitches::instance());
}

void keepMediaEngineSwitchesIn(std::shared_ptr<preferences::PreferenceStore> store) {
  // Each lambda captures the shared pointer by value, so the store lives at least as long as the
  // opener that hands it out.
  H264HardwareEncoder::instance().setStoreOpener([store] { return switchStoreReady(store); });
  core::DevicePlayback::instance().setStoreOpener([store] { return switchStoreReady(store); });
}

}  // namespace app::media_output
