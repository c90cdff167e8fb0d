#pragma once

// Qualities as the analysis writes them, for the option decision tests.

#include "features/downloads/records/video_info.h"

namespace app::downloads::optiontests {

inline Quality quality(MediaType type, const QString& label, const QString& key) {
  Quality made;
  made.qualityText = label;
  made.encryptedUrl = key;
  made.mediaType = type;
  return made;
}

}  // namespace app::downloads::optiontests
