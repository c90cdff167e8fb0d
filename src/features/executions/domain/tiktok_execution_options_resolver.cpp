/*
 * Reads a stored default preset as TikTok options, with an optional advanced preset beside them.
 * The text may hold a TikTok options object or a plain format preset, tried in that order; a plain
 * preset is paired with default options. Malformed content gives a successful none, while other
 * reported failures are passed on.
 */
#include "features/executions/public/domain/tiktok_execution_options_resolver.h"

#include "core/database/database_errors.h"
#include "core/errors/result.h"

#include <nlohmann/json.hpp>

namespace app::executions {

namespace {

using Resolution = std::optional<TikTokExecutionOptionsResolution>;
using R = core::Result<Resolution>;

// A field of the wrong type reads as "not these options", like bad JSON.
bool isTypeFailure(const core::ExceptionPtr& error) {
  // A null error gives false here, because dynamic_cast of a null pointer yields null.
  return dynamic_cast<const database::FormatException*>(error.get()) != nullptr;
}

R readPreset(const nlohmann::ordered_json& object, TikTokDownloadOptions options, bool presetRequired) {
  TikTokExecutionOptionsResolution resolution{std::move(options), std::nullopt};
  // Null stands for "no advanced preset" and is accepted only where the preset is optional.
  if (!presetRequired && object.is_null()) return R::success(resolution);
  auto preset = settings::FormatPresetExtended::fromJson(object);
  if (preset.isFailure()) {
    const core::ExceptionPtr error = preset.exceptionOrNull();
    // A malformed advanced preset discards the TikTok options too, not just the preset.
    if (isTypeFailure(error)) return R::success(std::nullopt);
    return R::failure(error);
  }
  resolution.advancedPreset = std::move(preset).dataOrThrow();
  return R::success(std::move(resolution));
}

}  // namespace

R TikTokExecutionOptionsResolver::tryResolve(const QString& defaultPresetJson) {
  try {
    // With exceptions switched off, bad JSON comes back as a discarded value, tested on the next
    // line.
    const auto value = nlohmann::ordered_json::parse(defaultPresetJson.toStdString(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return R::success(std::nullopt);
    auto options = TikTokDownloadOptions::tryFromJson(value);
    if (options.isFailure()) {
      const core::ExceptionPtr error = options.exceptionOrNull();
      if (isTypeFailure(error)) return R::success(std::nullopt);
      return R::failure(error);
    }
    if (std::optional<TikTokDownloadOptions> tiktok = std::move(options).dataOrThrow()) {
      const std::optional<nlohmann::ordered_json> advanced = TikTokDownloadOptions::advancedPresetFromJson(value);
      // Without an advanced object the default-constructed JSON is null, so readPreset returns the
      // options alone.
      return readPreset(advanced.value_or(nlohmann::ordered_json()), *tiktok, advanced.has_value());
    }
    // Also reached by a TikTok object whose flags were rejected; a numeric maxResolution is what
    // marks a plain preset.
    const auto maxResolution = value.find("maxResolution");
    if (maxResolution == value.end() || !maxResolution->is_number()) return R::success(std::nullopt);
    return readPreset(value, TikTokDownloadOptions{}, true);
  } catch (const nlohmann::ordered_json::exception&) {
    return R::success(std::nullopt);
  }
}

}  // namespace app::executions
