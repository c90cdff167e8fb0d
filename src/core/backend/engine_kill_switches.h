#pragma once

// The backend's engine kill switches: feature flags named "engine_..." that turn particular engine
// techniques off for the whole process. Every flag fetch sets every switch again (a flag that is
// gone turns its switch off); three of them are also kept for the next launch and loaded early in
// it, unless fresh flags came first. Switches whose owners live above this layer (the media output
// encoder and device codecs, the yt-dlp build) are handed to them by start-up from `activeKeys`.

#include "core/backend/backend_records.h"

#include <QtCore/QList>
#include <QtCore/QStringList>

#include <memory>

namespace app::preferences {
class PreferenceStore;
}

namespace app::backend {

namespace engine_flags {
inline constexpr char kNativeHashOff[] = "engine_native_hash_off";
inline constexpr char kLinkDeliveryOff[] = "engine_link_delivery_off";
inline constexpr char kKeptInfoJsonOff[] = "engine_kept_info_json_off";
inline constexpr char kAnalysisIpv4Off[] = "engine_analysis_ipv4_off";
inline constexpr char kUnprovenPartialRestartOff[] = "engine_unproven_partial_restart_off";
inline constexpr char kStartupInterruptionRequeueOff[] = "engine_startup_interruption_requeue_off";
inline constexpr char kCodecRequestContainerFirstOff[] = "engine_codec_request_container_first_off";
inline constexpr char kGpuBitrateCapOff[] = "engine_gpu_bitrate_cap_off";
inline constexpr char kYtDlpOneDirOff[] = "engine_ytdlp_onedir_off";
inline constexpr char kYtDlpOneDirWindowsOn[] = "engine_ytdlp_onedir_windows_on";
inline constexpr char kKeepDeviceCodecOff[] = "engine_keep_device_codec_off";
inline constexpr char kGpuEncodeOff[] = "engine_gpu_encode_off";
inline constexpr char kNativeSignatureOff[] = "engine_native_signature_off";
}  // namespace engine_flags

class EngineKillSwitches final {
 public:
  EngineKillSwitches() = delete;

  // Every known engine flag, in the order they are applied.
  static const QStringList& knownKeys();
  // The known engine flags that are on in the list; unknown "engine_" names are ignored.
  static QStringList activeKeys(const QList<FeatureFlagResponse>& flags);

  // Sets every switch from the list at once, then keeps the three stored ones in `preferences`
  // (when given) without waiting; failures to store are ignored.
  static void apply(const QList<FeatureFlagResponse>& flags, std::shared_ptr<preferences::PreferenceStore> preferences);
  // The stored switches from the last launch; nothing once `apply` has run.
  static void loadPersisted(const preferences::PreferenceStore& preferences);

  static bool applied();
  static bool nativeHashOff();
  static bool linkDeliveryOff();
  static bool keptInfoJsonOff();
  static bool analysisIpv4Off();
  static bool unprovenPartialRestartOff();
  static bool startupInterruptionRequeueOff();
  static bool codecRequestContainerFirstOff();
  static bool gpuBitrateCapOff();

  // Every switch off and not applied, as at a process start.
  static void resetForTesting();
};

}  // namespace app::backend
