#pragma once

// The quality choice last saved for one site: what was picked and the format options that went
// with it, so the next download from that site can start from it.

#include "core/errors/result.h"
#include "core/platform/video_platform.h"
#include "features/settings/public/domain/preference_enums.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace app::settings {

struct PlatformQualityPreference {
  core::VideoPlatform platform = core::VideoPlatform::unknown;
  QString qualityText;
  MediaType mediaType = MediaType::video;
  // Local time.
  QDateTime savedAt;
  std::optional<DownloadFileType> fileType;
  std::optional<DownloadQualityIntent> qualityIntent;
  std::optional<PortableQualityTarget> qualityTarget;
  // The format overrides. Codec, container and frame-rate values are enumeration names.
  std::optional<QString> videoCodec;
  std::optional<QString> audioCodec;
  std::optional<QString> containerFormat;
  std::optional<QString> fpsPreference;
  std::optional<qint64> maxResolution;
  std::optional<bool> subtitlesEnabled;
  std::optional<QStringList> subtitlesLanguages;
  std::optional<QString> subtitlesFormat;
  std::optional<bool> embedSubtitles;
  std::optional<bool> includeAutoSubs;
  std::optional<bool> writeThumbnail;
  std::optional<bool> sponsorBlockEnabled;
  std::optional<QString> sponsorBlockAction;
  std::optional<QStringList> sponsorBlockCategories;
  std::optional<bool> forceRemux;
  std::optional<bool> embedThumbnail;
  std::optional<bool> embedMetadata;
  std::optional<bool> embedChapters;

  bool operator==(const PlatformQualityPreference&) const = default;

  // Whether any format override is set; file type, intent and target do not count.
  bool hasFormatOverrides() const;
  // "PlatformQualityPreference(platform: YouTube, quality: 1080p, type: MediaType.video +overrides)"
  QString toString() const;

  // The four required keys, then every set field in field order; an unset field has no key.
  nlohmann::ordered_json toJson() const;
  // Fails on a missing or non-text "qualityText", a missing or unreadable "savedAt", or a member
  // of the wrong JSON type.
  static core::Result<PlatformQualityPreference> fromJson(const nlohmann::ordered_json& object);
};

// Site to remembered choice, in insertion order, at most one entry per site.
class PlatformPreferenceMap {
 public:
  using Entry = std::pair<core::VideoPlatform, PlatformQualityPreference>;

  const PlatformQualityPreference* find(core::VideoPlatform platform) const;
  // An existing site keeps its place; a new one goes last.
  void put(core::VideoPlatform platform, PlatformQualityPreference preference);

  bool isEmpty() const { return entries_.empty(); }
  int size() const { return static_cast<int>(entries_.size()); }
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  bool operator==(const PlatformPreferenceMap&) const = default;

 private:
  std::vector<Entry> entries_;
};

}  // namespace app::settings
