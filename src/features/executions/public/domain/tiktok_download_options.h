#pragma once

// Which outputs of a TikTok post the user wants (HD, SD, watermarked video, MP3, photos), where
// they go and whether the post gets a library folder; stored as JSON ("tiktok_outputs", version
// 2), also as an execution's default preset text. The selector turns the options and one post's
// qualities into what to download.

#include <QtCore/QList>
#include <QtCore/QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace app::core {
template <typename T>
class Result;
}  // namespace app::core

namespace app::downloads {
struct Quality;
struct VideoInfo;
}  // namespace app::downloads

namespace app::executions {

inline constexpr char kTikTokOutputsKind[] = "tiktok_outputs";
inline constexpr int kTikTokOutputsVersion = 2;

// Each is kept when not given; saveLocation given as absent clears it.
struct TikTokDownloadOptionsChanges {
  std::optional<bool> hdVideo;
  std::optional<bool> sdVideo;
  std::optional<bool> watermarkedVideo;
  std::optional<bool> mp3Audio;
  std::optional<bool> photos;
  std::optional<std::optional<QString>> saveLocation;
  std::optional<bool> createLibraryFolder;
};

// At least one of the five outputs is on.
struct TikTokDownloadOptions {
  bool hdVideo = true;
  bool sdVideo = false;
  bool watermarkedVideo = false;
  bool mp3Audio = false;
  bool photos = true;
  std::optional<QString> saveLocation;
  bool createLibraryFolder = true;

  // Keys in their fixed order; "saveLocation" always (null when none), "advancedPreset" only
  // when given.
  nlohmann::ordered_json toJson(const nlohmann::ordered_json* advancedPreset = nullptr) const;
  // None for anything but options with the kind tag, boolean flags and one output on; a
  // "createLibraryFolder" that is not a boolean is a database::FormatException.
  static core::Result<std::optional<TikTokDownloadOptions>> tryFromJson(const nlohmann::ordered_json& value);
  // The format preset object under "advancedPreset" of options JSON, or none.
  static std::optional<nlohmann::ordered_json> advancedPresetFromJson(const nlohmann::ordered_json& value);
  // Unchanged (all changes dropped) when the result would have no output on.
  TikTokDownloadOptions copyWith(const TikTokDownloadOptionsChanges& changes) const;

  bool operator==(const TikTokDownloadOptions&) const = default;
};

// The qualities to download for one post, in choice order, no key twice.
QList<downloads::Quality> selectTikTokProfileQualities(const downloads::VideoInfo& info,
                                                       const TikTokDownloadOptions& options);

}  // namespace app::executions
