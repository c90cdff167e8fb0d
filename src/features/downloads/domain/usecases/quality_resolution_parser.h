#pragma once

// The video height a quality label names: "1080p", "720p60", "1920x1080", "4K".

#include "features/downloads/domain/video_info.h"

#include <QtCore/QString>

#include <optional>

namespace app::downloads {

class QualityResolutionParser final {
 public:
  QualityResolutionParser() = delete;

  // The digits before "p" (3 or 4, optionally followed by a frame rate), else the smaller side of
  // a width-by-height pair, else 8k/4k/2k/uhd/qhd as 4320/2160/1440/2160/1440; none for a blank text.
  static std::optional<int> parseHeight(const QString& label);
  // The height of a video quality's label; none for other media types.
  static std::optional<int> heightForQuality(const Quality& quality);
};

}  // namespace app::downloads
