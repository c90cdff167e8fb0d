#include "features/executions/data/youtube_playlist_repository.h"

#include "core/errors/result.h"

#include <QCoro/QCoroTask>

namespace app::executions {

YouTubePlaylistRepository::YouTubePlaylistRepository(Config config) : config_(std::move(config)) {}

QCoro::Task<core::Result<PlaylistListing>> YouTubePlaylistRepository::getPlaylistInfo(QString,
                                                                                       PlaylistReadOptions) const {
  co_return core::Result<PlaylistListing>::failure(
      std::make_shared<const core::PlainException>(QStringLiteral("Playlist fetch failed: not ready")));
}

QStringList YouTubePlaylistRepository::playlistArguments(const QString&, const PlaylistReadOptions&) const { return {}; }

PlaylistListing YouTubePlaylistRepository::parseProcessOutput(int, const QString&, const QString&,
                                                              const QString&) const {
  return {};
}
PlaylistListing YouTubePlaylistRepository::parsePlaylistOutput(const QString&) const { return {}; }

QString YouTubePlaylistRepository::playlistErrorPolicy(const QString&) { return QStringLiteral("--ignore-errors"); }

PlaylistFetch YouTubePlaylistRepository::fetcherOf(std::shared_ptr<const YouTubePlaylistRepository> repository) {
  return [repository](QString url, PlaylistReadOptions options) {
    return repository->getPlaylistInfo(std::move(url), std::move(options));
  };
}

}  // namespace app::executions
