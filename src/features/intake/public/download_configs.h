#pragma once

// How a format preset or a site's saved quality choice becomes the configuration of one download,
// and the short texts the download road shows about presets and blocked starts. Pure.
//
// Whether a saved choice may be applied without asking is SavedChoiceResolution::canApplySavedChoice;
// the segment count of a new download is AdaptiveSegmentService::resolveNumSegments.

#include "features/downloads/public/domain/download_config.h"
#include "features/downloads/public/domain/services/download_start_policies.h"
#include "features/settings/public/domain/platform_quality_preference.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QString>

#include <optional>

namespace app::settings {
struct ActivePresetState;
}

namespace app::intake {

struct DownloadConfigs final {
  DownloadConfigs() = delete;

  // The preset's save location is left out: callers pass it on as a folder override.
  static downloads::DownloadConfig buildConfigFromPreset(const settings::FormatPresetExtended& preset,
                                                         const downloads::Quality& quality);
  // The quality a preset's match starts: the match itself, except that an audio preset's match of
  // a video with sound starts the extraction of its audio ("ytdlp:audio:<format>") in the preset's
  // format, at the rate its configuration asks.
  static downloads::Quality presetStartQuality(const settings::FormatPresetExtended& preset,
                                               const downloads::Quality& matched);
  // None when the choice carries nothing beyond the quality (no override, file type, intent or
  // target): the caller then decides on its own.
  static std::optional<downloads::DownloadConfig> buildConfigFromPreference(
      const settings::PlatformQualityPreference& preference, const downloads::Quality& quality);

  // The saved choice of `platform` that a configuration from the quick download sheet stands for:
  // its first quality and its format, subtitle, embed and SponsorBlock values. File type, quality
  // intent and target are not kept. None without a selected quality.
  static std::optional<settings::PlatformQualityPreference> buildPreferenceFromConfig(
      const downloads::DownloadConfig& config, core::VideoPlatform platform);

  // The text key of the message shown when the language defaults block a start.
  static QString policyBlockMessageKey(downloads::B1PolicyBlockReason reason);
  static QString policyBlockMessage(downloads::B1PolicyBlockReason reason);

  // "MP4 1080p", "M4A 192kbps", "<automatic> Best"; `automaticText` and `bestText` are the
  // translated words for an open container and an unlimited height.
  static QString presetConfigSummary(const settings::FormatPresetExtended& preset, const QString& automaticText,
                                     const QString& bestText);
  static QString presetConfigSummary(const settings::FormatPresetExtended& preset);
  // The preset's name (else its id), with the working copy's summary when the user changed it:
  // for log lines and prompts that say which preset a download uses.
  static QString activePresetDownloadDescription(const settings::ActivePresetState& state);
};

}  // namespace app::intake
