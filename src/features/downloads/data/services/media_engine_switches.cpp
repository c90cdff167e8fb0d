/*
 * Turns a list of active switch keys into settings on the encoder, the playback object and the
 * output switches. Each target gets the result of a lookup for its own key, so a key missing from
 * the list passes false and a new call replaces the earlier choice.
 */
#include "features/downloads/data/services/media_engine_switches.h"

#include "core/media/device_playback_support.h"
#include "features/downloads/data/services/h264_hardware_encoder.h"
#include "features/downloads/domain/services/media_output_plan.h"

namespace app::downloads {

void applyMediaEngineSwitches(const QStringList& active, H264HardwareEncoder& encoder, core::DevicePlayback& playback,
                              MediaOutputSwitches& output) {
  encoder.applySwitch(active.contains(QLatin1String(H264HardwareEncoder::kSwitchKey)));
  playback.applySwitch(active.contains(QLatin1String(core::DevicePlayback::kSwitchKey)));
  // Both flags are off-switches: a listed key sets true, and an empty list sets both back to
  // false.
  output.codecRequestContainerFirstOff = active.contains(QLatin1String(MediaOutputSwitches::kCodecRequestContainerFirstOffKey));
  output.gpuBitrateCapOff = active.contains(QLatin1String(MediaOutputSwitches::kGpuBitrateCapOffKey));
}

void applyMediaEngineSwitches(const QStringList& active) {
  applyMediaEngineSwitches(active, H264HardwareEncoder::instance(), core::DevicePlayback::instance(),
                           MediaOutputSwitches::instance());
}

}  // namespace app::downloads
