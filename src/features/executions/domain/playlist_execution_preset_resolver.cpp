/*
 * Picks the download preset for one playlist item and decodes it from stored JSON. The candidates
 * are tried in order: the item's own request, the session's entry for that video id, then the
 * session's default. Each one ends in the same policy decoder, and unreadable JSON comes back as a
 * failed result holding a FormatException, the type the fallback rule tests for.
 */
#include "features/executions/public/domain/playlist_execution_preset_resolver.h"

#include "core/database/database_errors.h"
#include "core/errors/result.h"
#include "features/executions/public/domain/tiktok_download_options.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <nlohmann/json.hpp>

namespace app::executions {

namespace {

using PresetResult = core::Result<settings::FormatPresetExtended>;

PresetResult presetFormatError(const QString& message) {
  return PresetResult::failure(database::FormatException(message));
}

// Text of nothing but whitespace counts as no preset at all, so the resolver moves on to the next
// candidate instead of failing to parse it.
std::optional<QString> presetNotBlank(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

core::Result<nlohmann::ordered_json> presetJsonFromText(const QString& text) {
  try {
    return core::Result<nlohmann::ordered_json>::success(nlohmann::ordered_json::parse(text.toStdString()));
  } catch (const nlohmann::ordered_json::exception& error) {
    return core::Result<nlohmann::ordered_json>::failure(database::FormatException(QString::fromUtf8(error.what())));
  }
}

PresetResult presetFromPolicyValue(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return presetFormatError(QStringLiteral("Preset policy must be a JSON object"));
  // Works on a copy because a TikTok value is a wrapper: its nested advancedPreset replaces the
  // whole policy, so the maxResolution check below applies to the nested object.
  nlohmann::ordered_json policy = value;
  const auto kind = value.find("kind");
  if (kind != value.end() && kind->is_string() && *kind == kTikTokOutputsKind) {
    std::optional<nlohmann::ordered_json> advanced = TikTokDownloadOptions::advancedPresetFromJson(value);
    if (!advanced) return presetFormatError(QStringLiteral("TikTok download options are missing advancedPreset"));
    policy = std::move(*advanced);
  }
  const auto maxResolution = policy.find("maxResolution");
  // A JSON number such as 1080 passes, while the string "1080" is rejected.
  if (maxResolution == policy.end() || !maxResolution->is_number()) {
    return presetFormatError(QStringLiteral("Preset policy is missing a numeric maxResolution"));
  }
  return settings::FormatPresetExtended::fromJson(policy);
}

bool isPresetFormatError(const core::ExceptionPtr& error) {
  return dynamic_cast<const database::FormatException*>(error.get()) != nullptr;
}

}  // namespace

PresetResult PlaylistExecutionPresetResolver::decodePolicy(const QString& json) {
  const core::Result<nlohmann::ordered_json> value = presetJsonFromText(json.trimmed());
  if (value.isFailure()) return PresetResult::failure(value.exceptionOrNull());
  return presetFromPolicyValue(value.dataOrThrow());
}

PresetResult PlaylistExecutionPresetResolver::resolve(const PlaylistExecutionItem& item,
                                                      const PlaylistExecutionSession& session) const {
  // An item's own preset is final: if it is broken, its error is returned and the default is not
  // tried.
  if (const std::optional<QString> own = presetNotBlank(item.requestedPresetJson)) return decodePolicy(*own);
  if (const std::optional<QString> byVideo = presetNotBlank(session.presetByVideoIdJson)) {
    // A broken choice for one video falls back to the execution's default.
    const core::Result<nlohmann::ordered_json> map = presetJsonFromText(*byVideo);
    if (map.isSuccess() && map.dataOrThrow().is_object()) {
      const nlohmann::ordered_json& choices = map.dataOrThrow();
      const auto member = choices.find(item.videoId.toStdString());
      if (member != choices.end() && member->is_object()) {
        PresetResult chosen = presetFromPolicyValue(*member);
        // Only a format error falls through to the default; any other failure is returned to the
        // caller.
        if (chosen.isSuccess() || !isPresetFormatError(chosen.exceptionOrNull())) return chosen;
      }
    }
  }
  return decodePolicy(session.defaultPresetJson);
}

}  // namespace app::executions
