#pragma once

// The remote engine switches that steer the media output pipeline, applied when the backend's
// feature flags arrive: "engine_gpu_encode_off" (hardware H.264 encoding) and
// "engine_keep_device_codec_off" (keeping oversized streams in a device codec), and the two the
// output plans read: "engine_codec_request_container_first_off" and "engine_gpu_bitrate_cap_off".

#include <QtCore/QStringList>

#include <memory>

namespace app::core {
class DevicePlayback;
}

namespace app::preferences {
class PreferenceStore;
}

namespace app::media_output {

class H264HardwareEncoder;
struct MediaOutputSwitches;

// `active` holds the names of the switches that are on; every switch not named is turned off.
void applyMediaEngineSwitches(const QStringList& active, H264HardwareEncoder& encoder, core::DevicePlayback& playback,
                              MediaOutputSwitches& output);
// The same on the process-wide holders.
void applyMediaEngineSwitches(const QStringList& active);
// The process-wide holders keep their switches in the application's one preference store.
void keepMediaEngineSwitchesIn(std::shared_ptr<preferences::PreferenceStore> store);

}  // namespace app::media_output
