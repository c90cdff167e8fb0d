#pragma once

// The preference keys of the presets, the active preset and the one-time settings migrations.
// They are stored on disk and in settings backups, so they must not change.

namespace app::settings::presetkeys {

// JSON array text of the preset list.
inline constexpr char formatPresets[] = "format_presets";
// A preset list that could not be read, kept here before the built-ins replace it.
inline constexpr char formatPresetsUnreadableBackup[] = "format_presets_unreadable_backup";
inline constexpr char activePresetId[] = "active_preset_id";
// JSON object text of the working copy.
inline constexpr char currentConfig[] = "current_config";
inline constexpr char useManualMode[] = "use_manual_mode";
inline constexpr char importedSavedPrefsMarker[] = "imported_savedprefs_v1";
inline constexpr char hiddenFiltersClearedMarker[] = "migration_hidden_filters_cleared_v1";

}  // namespace app::settings::presetkeys
