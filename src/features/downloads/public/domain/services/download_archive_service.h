#pragma once

// The platform's own id of a video, read from its link, so that two different links of one video
// (a short link and a watch link, say) are recognised as the same download.

#include <QtCore/QString>

#include <optional>

namespace app::downloads {

struct DownloadArchiveService final {
  DownloadArchiveService() = delete;

  // None for a link that does not parse, a host of no known platform, or a link of a known
  // platform that names no video.
  static std::optional<QString> extractVideoId(const QString& link);
};

}  // namespace app::downloads
