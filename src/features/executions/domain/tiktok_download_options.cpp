#include "features/executions/domain/tiktok_download_options.h"

#include "core/errors/result.h"
#include "features/downloads/records/video_info.h"

#include <nlohmann/json.hpp>

namespace app::executions {

nlohmann::ordered_json TikTokDownloadOptions::toJson(const nlohmann::ordered_json*) const {
  return nlohmann::ordered_json::object();
}
core::Result<std::optional<TikTokDownloadOptions>> TikTokDownloadOptions::tryFromJson(const nlohmann::ordered_json&) {
  return core::Result<std::optional<TikTokDownloadOptions>>::success(std::nullopt);
}
std::optional<nlohmann::ordered_json> TikTokDownloadOptions::advancedPresetFromJson(const nlohmann::ordered_json&) {
  return std::nullopt;
}
TikTokDownloadOptions TikTokDownloadOptions::copyWith(const TikTokDownloadOptionsChanges&) const { return *this; }

QList<downloads::Quality> selectTikTokProfileQualities(const downloads::VideoInfo&, const TikTokDownloadOptions&) {
  return {};
}

}  // namespace app::executions
