#pragma once

// The light record shown for a link before any analysis (clipboard radar, capture popup, batch
// lists).

#include "core/platform/video_platform.h"
#include "features/downloads/records/chapter_range.h"

#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>

namespace app::downloads {

// What a link points to. Stored by name.
enum class UrlType { video, playlist, channel, live, search, notUrl, unknown };

QString name(UrlType type);
QString toString(UrlType type);

struct VideoPreviewChanges;

struct VideoPreview {
  QString rawUrl;
  core::VideoPlatform platform = core::VideoPlatform::unknown;
  UrlType urlType = UrlType::unknown;
  std::optional<QString> itemId;
  std::optional<QString> title;
  std::optional<QString> uploader;
  std::optional<QString> thumbnailUrl;
  std::optional<Duration> startTimestamp;  // start position carried by the link
  std::optional<QString> playlistId;
  // Title, uploader and thumbnail were fetched, not only parsed from the link.
  bool hasFetchedMetadata = false;

  bool operator==(const VideoPreview&) const = default;
  std::size_t hash() const;
  // "VideoPreview(youtube/video, id=abc, title=null, thumb=false, fetched=false)".
  QString toString() const;

  VideoPreview copyWith(const VideoPreviewChanges& changes) const;
  // The ten fields in order; absent values as null, the start in whole microseconds.
  nlohmann::ordered_json toJson() const;
};

struct VideoPreviewChanges {
  std::optional<QString> rawUrl;
  std::optional<UrlType> urlType;
  std::optional<QString> thumbnailUrl;
};

}  // namespace app::downloads
