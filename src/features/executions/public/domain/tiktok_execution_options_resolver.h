#pragma once

// Reads an execution's stored preset text back as TikTok output options: either options of their
// own kind (with an optional advanced format preset) or a plain format preset, which then rides
// on the default outputs.

#include "features/executions/public/domain/tiktok_download_options.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QString>

#include <optional>

namespace app::executions {

struct TikTokExecutionOptionsResolution {
  TikTokDownloadOptions options;
  std::optional<settings::FormatPresetExtended> advancedPreset;
};

class TikTokExecutionOptionsResolver final {
 public:
  // Nothing for text that is not a JSON object, neither kind of object, or one whose fields have
  // the wrong types; other failures are passed on.
  static core::Result<std::optional<TikTokExecutionOptionsResolution>> tryResolve(const QString& defaultPresetJson);
};

}  // namespace app::executions
