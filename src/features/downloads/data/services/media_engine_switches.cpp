#include "features/downloads/data/services/media_engine_switches.h"

#include "core/media/device_playback_support.h"
#include "features/downloads/data/services/h264_hardware_encoder.h"

namespace app::downloads {

void applyMediaEngineSwitches(const QStringList& active, H264HardwareEncoder& encoder, core::DevicePlayback& playback) {
  encoder.applySwitch(active.contains(QLatin1String(H264HardwareEncoder::kSwitchKey)));
  playback.applySwitch(active.contains(QLatin1String(core::DevicePlayback::kSwitchKey)));
}

void applyMediaEngineSwitches(const QStringList& active) {
  applyMediaEngineSwitches(active, H264HardwareEncoder::instance(), core::DevicePlayback::instance());
}

}  // namespace app::downloads
