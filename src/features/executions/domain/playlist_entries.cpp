#include "features/executions/domain/playlist_entries.h"

namespace app::executions {

QString PlaylistLinkOrigin::watchUrl(const QString& videoId) const { return web + QStringLiteral("/watch?v=") + videoId; }
QString PlaylistLinkOrigin::highQualityThumbnailUrl(const QString& videoId) const {
  return images + QStringLiteral("/vi/") + videoId + QStringLiteral("/hqdefault.jpg");
}

std::optional<QString> PlaylistInfo::highQualityThumbnail() const { return thumbnail; }
PlaylistInfo PlaylistInfo::withVideoCount(std::optional<qint64> count) const {
  PlaylistInfo copy = *this;
  copy.videoCount = count;
  return copy;
}
std::size_t PlaylistInfo::hash() const { return 0; }
QString PlaylistInfo::toString() const { return {}; }

std::optional<QString> PlaylistVideo::availabilityTag() const { return std::nullopt; }
bool PlaylistVideo::isGone() const { return false; }
bool PlaylistVideo::needsEntitledAccount() const { return false; }
std::optional<QString> PlaylistVideo::highQualityThumbnail(const PlaylistLinkOrigin&) const { return thumbnail; }
QString PlaylistVideo::formattedViewCount() const { return {}; }
QString PlaylistVideo::formattedDuration() const { return {}; }
PlaylistVideo PlaylistVideo::copyWith(const PlaylistVideoChanges&) const { return *this; }
std::size_t PlaylistVideo::hash() const { return 0; }
QString PlaylistVideo::toString() const { return {}; }

QString resolveDurableMediaEntryUrl(const std::optional<QString>&, const QString& fallbackUrl,
                                    const std::optional<QString>&) {
  return fallbackUrl;
}
std::optional<QDateTime> playlistInstantFromSeconds(std::optional<double>) { return std::nullopt; }
bool isPlatformThumbnailLink(const QString&) { return false; }

}  // namespace app::executions
