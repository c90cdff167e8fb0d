#pragma once

// One listing as yt-dlp reads it "flat" (a playlist, a mix, a channel tab) and its entries, with
// the values derived from them on each read. Also the link origin the entry links are built on:
// one value, so a test can build them on a loopback server; the host checks keep the real hosts.

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <cstddef>
#include <optional>

namespace app::executions {

// Where watch links and thumbnail links of entries are built. The defaults are the public hosts.
struct PlaylistLinkOrigin {
  QString web = QStringLiteral("https://www.youtube.com");
  QString images = QStringLiteral("https://i.ytimg.com");

  // <web>/watch?v=<id>
  QString watchUrl(const QString& videoId) const;
  // <images>/vi/<id>/hqdefault.jpg
  QString highQualityThumbnailUrl(const QString& videoId) const;

  bool operator==(const PlaylistLinkOrigin&) const = default;
};

struct PlaylistInfo {
  QString id;
  QString title;
  std::optional<QString> uploader;
  std::optional<QString> uploaderId;
  std::optional<QString> thumbnail;
  std::optional<QString> description;
  std::optional<qint64> videoCount;
  QString webpageUrl;

  // The same thumbnail at the larger size on the platform's image hosts; others unchanged.
  std::optional<QString> highQualityThumbnail() const;
  PlaylistInfo withVideoCount(std::optional<qint64> count) const;

  bool operator==(const PlaylistInfo&) const = default;
  std::size_t hash() const;
  // "PlaylistInfo(id: ..., title: ..., ...)"
  QString toString() const;
};

// What copyWith changes on an entry: an absent title keeps the old one; thumbnail and channel
// are kept when not given and cleared when given as absent.
struct PlaylistVideoChanges {
  std::optional<QString> title;
  std::optional<std::optional<QString>> thumbnail;
  std::optional<std::optional<QString>> channel;
};

struct PlaylistVideo {
  QString id;
  QString title;
  QString url;
  std::optional<QString> thumbnail;
  std::optional<qint64> durationSeconds;
  std::optional<QString> channel;
  std::optional<QString> channelId;
  std::optional<qint64> viewCount;
  std::optional<QString> uploadDate;
  std::optional<QString> liveStatus;
  std::optional<QDateTime> releaseTimestamp;
  std::optional<QString> availability;

  // availability trimmed and lower-cased.
  std::optional<QString> availabilityTag() const;
  // "unavailable" or "removed".
  bool isGone() const;
  // "private", "premium_only", "subscriber_only" or "needs_auth".
  bool needsEntitledAccount() const;
  // On the platform's hosts the large thumbnail of the id (built on `origin`); others unchanged.
  std::optional<QString> highQualityThumbnail(const PlaylistLinkOrigin& origin = {}) const;
  // "7 views", "1.5K views", "2.5B views"; empty without a count.
  QString formattedViewCount() const;
  // "01:05", "12:03:09"; empty without a duration.
  QString formattedDuration() const;

  PlaylistVideo copyWith(const PlaylistVideoChanges& changes) const;

  bool operator==(const PlaylistVideo&) const = default;
  std::size_t hash() const;
  // "PlaylistVideo(id: ..., title: ..., ...)"
  QString toString() const;
};

// A listing and its entries in listing order.
struct PlaylistListing {
  PlaylistInfo info;
  QList<PlaylistVideo> videos;

  bool operator==(const PlaylistListing&) const = default;
};

// The optional sign-in of one read.
struct PlaylistAuthentication {
  std::optional<QString> cookiesFile;
  std::optional<QString> cookiesFromBrowser;

  bool operator==(const PlaylistAuthentication&) const = default;
};

// One read of a listing: 1-based positions, 0 for no bound.
struct PlaylistReadOptions {
  qint64 startIndex = 0;
  qint64 endIndex = 0;
  std::optional<PlaylistAuthentication> authentication;
  std::optional<QString> proxyUrl;

  bool operator==(const PlaylistReadOptions&) const = default;
};

// The URL stored for an entry: `url`, else `webpageUrl`, trimmed, passing over blank ones and
// short-lived stream-server links; `fallbackUrl` when neither serves.
QString resolveDurableMediaEntryUrl(const std::optional<QString>& url, const QString& fallbackUrl,
                                    const std::optional<QString>& webpageUrl);

// Seconds since the epoch (truncated) as a UTC instant.
std::optional<QDateTime> playlistInstantFromSeconds(std::optional<double> seconds);

// Whether a thumbnail link is on the platform's image hosts (real host names, not the origin).
bool isPlatformThumbnailLink(const QString& thumbnail);

}  // namespace app::executions
