#pragma once

// The short texts that show a working preset: the preset chip's one line and the popover's format,
// quality and save-location values. The floating capture window shows presets with the same
// functions. A preset that leaves its container open falls back to the user's global settings.

#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QString>

#include <optional>

namespace app::settings {
struct SettingsState;
}

namespace app::intake {

struct PresetDisplayDefaults {
  // Name of the settings' container preference ("mp4", "mkv", ...).
  QString containerFormat;
  // Lines of height; 0 means unlimited.
  qint64 maxResolution = 0;

  bool operator==(const PresetDisplayDefaults&) const = default;

  static PresetDisplayDefaults fromSettings(const settings::SettingsState& settings);
};

class PresetDisplay final {
 public:
  PresetDisplay() = delete;

  // "MP4 · 1080p", "iOS · 256kbps", "WEBM · Best", or "AUTO" alone.
  static QString chipLabel(const settings::FormatPresetExtended& preset, const QString& automaticText,
                           const QString& bestText, const PresetDisplayDefaults& defaults);
  // With an `autoLabel`, a preset that leaves its container open shows that word instead of the
  // settings' container.
  static QString popoverFormat(const settings::FormatPresetExtended& preset, const PresetDisplayDefaults& defaults,
                               const std::optional<QString>& autoLabel = std::nullopt);
  static QString popoverQuality(const settings::FormatPresetExtended& preset, const QString& automaticText,
                                const QString& bestText, const PresetDisplayDefaults& defaults);
  // The folder's own name ("Movies" for ".../Movies/"), a drive root as "C:", "/" unchanged.
  static QString popoverSaveLocation(const QString& folderPath);

  // "Windows", "macOS", "iOS", "Android".
  static QString playbackTargetName(settings::PlaybackPlatformTarget target);
  // The preset's container upper-cased, the settings' one when the preset leaves it open, "AUTO"
  // when neither names one.
  static QString resolvedFormat(const settings::FormatPresetExtended& preset, const PresetDisplayDefaults& defaults);
  // The global limit applies only to presets that leave the container open as well.
  static qint64 resolvedMaxResolution(const settings::FormatPresetExtended& preset,
                                      const PresetDisplayDefaults& defaults);
};

}  // namespace app::intake
