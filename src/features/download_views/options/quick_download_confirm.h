#pragma once

// The quick download sheet's Download button without the window: the checks, the one
// DownloadConfig the sheet's state and the advanced panel's overrides make, the preset that
// "remember choice" stores, and the awaited path that commits a picked folder (destination first) and then
// remembers.
//
// The preset is changed only after the folder commit succeeded: a failed commit keeps the sheet
// open, and a Cancel after it must leave the user's preset as it was.

#include "core/utils/task_forward.h"
#include "features/download_views/options/preferences_overrides.h"
#include "features/download_views/options/quick_download_selection.h"
#include "features/downloads/public/domain/download_config.h"

#include <QtCore/QString>

#include <functional>
#include <optional>

namespace app::settings {
class ActivePresetController;
}  // namespace app::settings

namespace app::download_views {

class SharedDownloadDestination;

inline constexpr const char* kPreferredSubtitleUnavailableKey = "home.advancedDefaults.preferredSubtitleUnavailable";
inline constexpr const char* kSaveLocationMissingKey = "home.advancedDefaults.saveLocationMissing";

// The configuration, or why there is none: a warning toast to show, or nothing at all (best
// available without any video quality).
struct QuickDownloadBuild {
  std::optional<downloads::DownloadConfig> config;
  std::optional<QString> warningKey;

  bool operator==(const QuickDownloadBuild&) const = default;
};

struct QuickDownloadOutcome {
  enum class Kind {
    ignored,  // the destination is not ready or a commit is running
    refused,  // the sheet stays open with every choice; see the toast
    stopped,  // the sheet went away while the path waited
    closed,   // close the sheet with `config`
  };
  Kind kind = Kind::ignored;
  std::optional<downloads::DownloadConfig> config;
  std::optional<QString> toastKey;
  bool toastIsError = false;

  bool operator==(const QuickDownloadOutcome&) const = default;
};

// How the awaited path reaches its sheet: whether it is still shown, and the committing flag that
// disables Cancel, close and Download meanwhile.
struct QuickDownloadHooks {
  std::function<bool()> isShown;
  std::function<void(bool)> setCommitting;
};

struct QuickDownloadConfirm final {
  QuickDownloadConfirm() = delete;

  // The audio quality the source can deliver in `format`: a bitrate above the native rate of the
  // raw m4a or opus streams falls to the highest reachable one; the intent stays.
  static settings::AudioQualityChoice effectiveAudioQuality(const QString& format,
                                                            const settings::AudioQualityChoice& selected,
                                                            const QList<downloads::Quality>& qualities);
  // "Best available", "192 kbps" or "Automatic".
  static QString audioChoiceTitle(const settings::AudioQualityChoice& choice);

  // The subtitle track subtitle mode downloads, by the panel's languages and source.
  static std::optional<downloads::Quality> resolveSubtitleTrack(const QuickDownloadSheetState& state,
                                                     const std::optional<PreferencesOverrides>& overrides);

  static QuickDownloadBuild buildConfig(const QuickDownloadSheetState& state,
                                        const std::optional<PreferencesOverrides>& overrides, const downloads::VideoInfo& info);

  // The active preset with the sheet's choice written into it.
  static settings::FormatPresetExtended rememberedPreset(const settings::FormatPresetExtended& active,
                                                         const QuickDownloadSheetState& state,
                                                         const std::optional<PreferencesOverrides>& overrides,
                                                         const downloads::VideoInfo& info, bool destinationFirst);

  // The whole path of the Download button: build, commit the picked folder (destination first, when the user
  // picked one), remember the choice when asked (not in subtitle mode), then close.
  static QCoro::Task<QuickDownloadOutcome> confirm(QuickDownloadSheetState state,
                                                   std::optional<PreferencesOverrides> overrides, downloads::VideoInfo info,
                                                   settings::ActivePresetController& presets,
                                                   SharedDownloadDestination& destination, bool destinationFirst,
                                                   QuickDownloadHooks hooks);
};

}  // namespace app::download_views
