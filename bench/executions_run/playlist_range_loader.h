#pragma once

// A listing's positions read by the playlist reader over a yt-dlp program, in the shape the
// direct-link browse adapter asks for them; shared by the benches that page a loopback listing.

#include "features/executions/public/data/youtube_playlist_repository.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <memory>

namespace app::bench {

inline auto playlistRangeLoader(const QString& ytDlp) {
  executions::YouTubePlaylistRepository::Config config;
  config.ytDlpPath = ytDlp;
  auto reader = std::make_shared<const executions::YouTubePlaylistRepository>(config);
  return [reader](QString link, int start, int end) {
    executions::PlaylistReadOptions options;
    options.startIndex = start;
    options.endIndex = end;
    return reader->getPlaylistInfo(std::move(link), options);
  };
}

}  // namespace app::bench
