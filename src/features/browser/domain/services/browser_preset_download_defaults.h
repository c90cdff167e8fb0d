#pragma once

// The options of a download started from the browser, which has no quick download sheet: the
// active format preset, with the settings wherever the preset has no value. The preferred
// subtitle language is the subtle part: the record selects it at once, asks the caller to read the
// media's subtitle inventory first, or (once the inventory is known) takes the matching track,
// falls back to an automatic one, drops subtitles or marks the preferred track unavailable, as the
// preset's track fallback says.

#include "features/settings/public/data/settings_table.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::settings {
struct FormatPresetExtended;
}  // namespace app::settings

namespace app::downloads {
struct VideoInfo;
}

namespace app::browser {

struct BrowserPresetResolveOptions {
  // False for audio downloads: they get no subtitles.
  bool mediaAllowsSubtitles = true;
  // yt-dlp picks the track itself in the download run, so no inventory is read beforehand.
  bool resolveSubtitlesInSingleYtDlpPass = false;
  // The analysed media whose subtitle lists decide the preferred track; none when not analysed.
  const downloads::VideoInfo* videoInfo = nullptr;
};

// The values that stand for a setting start as the settings table's defaults.
struct BrowserPresetDownloadDefaults {
  settings::VideoCodecPreference videoCodecPreference = settings::table::videoCodecPreference.fallback;
  settings::AudioCodecPreference audioCodecPreference = settings::table::audioCodecPreference.fallback;
  settings::FpsPreference fpsPreference = settings::table::fpsPreference.fallback;
  bool subtitlesEnabled = settings::table::subtitlesEnabled.fallback;
  QStringList subtitlesLanguages = settings::table::subtitlesLanguages.fallback;
  QString subtitlesFormat = settings::table::subtitlesFormat.fallback;
  bool embedSubtitles = settings::table::embedSubtitles.fallback;
  bool includeAutoSubs = settings::table::includeAutoSubs.fallback;
  bool autoSubsOnly = false;
  bool requireSubtitles = false;
  // The preset blocks the download without its preferred track, and the media has none.
  bool preferredSubtitleUnavailable = false;
  // The preferred track can only be decided from the media's subtitle inventory.
  bool needsSubtitleInventory = false;
  bool writeThumbnail = settings::table::writeThumbnail.fallback;
  bool embedThumbnail = settings::table::embedThumbnail.fallback;
  bool embedMetadata = settings::table::embedMetadata.fallback;
  bool embedChapters = settings::table::embedChapters.fallback;
  // Trimmed; none when the preset names no folder.
  std::optional<QString> saveLocation;

  bool operator==(const BrowserPresetDownloadDefaults&) const = default;

  // Pure: reads nothing else and never fails.
  static BrowserPresetDownloadDefaults resolve(const settings::FormatPresetExtended& preset,
                                               const settings::SettingsState& settings,
                                               const BrowserPresetResolveOptions& options = {});
};

}  // namespace app::browser
