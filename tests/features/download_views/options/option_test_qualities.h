#pragma once

// Qualities as the analysis writes them, for the option decision tests.

#include "features/downloads/records/video_info.h"

namespace app::download_views::optiontests {

inline downloads::Quality quality(downloads::MediaType type, const QString& label, const QString& key) {
  downloads::Quality made;
  made.qualityText = label;
  made.encryptedUrl = key;
  made.mediaType = type;
  return made;
}

}  // namespace app::download_views::optiontests
