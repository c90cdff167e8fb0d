#pragma once

#include "core/platform/video_platform.h"

#include <QtCore/QString>

namespace app::browser {

struct VideoUrlDetection {
  QString url;
  bool isContentPage = false;
  // unknown in every negative answer.
  core::VideoPlatform platform = core::VideoPlatform::unknown;
  bool operator==(const VideoUrlDetection&) const = default;
};

// Whether an address is one piece of content (a video, post, reel, clip or track) of a recognised
// site rather than a feed, profile or search page; from the address alone, never failing.
class VideoUrlDetector final {
 public:
  VideoUrlDetector() = delete;
  static VideoUrlDetection detect(const QString& url);
};

}  // namespace app::browser
