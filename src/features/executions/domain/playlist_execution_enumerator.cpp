#include "features/executions/domain/playlist_execution_enumerator.h"

#include "core/errors/result.h"

#include <QCoro/QCoroTask>

namespace app::executions {

bool isValidPlaylistVideoId(const QString&) { return false; }
QString playlistFlatMetadataJson(const PlaylistVideo&) { return QStringLiteral("{}"); }

PlaylistExecutionEnumerator::PlaylistExecutionEnumerator(PlaylistFetch fetchPlaylist, PlaylistSignedInProbe signedInProbe,
                                                         PlaylistLinkOrigin origin)
    : fetchPlaylist_(std::move(fetchPlaylist)), signedInProbe_(std::move(signedInProbe)), origin_(std::move(origin)) {}

PlaylistExecutionEnumerator PlaylistExecutionEnumerator::fromRepository(
    std::shared_ptr<const YouTubePlaylistRepository> repository, PlaylistSignedInProbe signedInProbe) {
  PlaylistLinkOrigin origin = repository->config().origin;
  return PlaylistExecutionEnumerator(YouTubePlaylistRepository::fetcherOf(std::move(repository)),
                                     std::move(signedInProbe), std::move(origin));
}

QCoro::Task<core::Result<PlaylistEnumerationResult>> PlaylistExecutionEnumerator::enumerate(
    PlaylistExecutionSession) const {
  co_return core::Result<PlaylistEnumerationResult>::failure(
      std::make_shared<const core::PlainException>(QStringLiteral("Playlist fetch failed: not ready")));
}

PlaylistEnumerationResult PlaylistExecutionEnumerator::enumerateEntries(const QList<PlaylistVideo>&,
                                                                        const PlaylistExecutionSession&, bool) const {
  return {};
}
PlaylistEnumerationResult PlaylistExecutionEnumerator::enumerateExplicit(const PlaylistExecutionSession&) const {
  return {};
}

}  // namespace app::executions
