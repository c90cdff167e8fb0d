/*
 * Derives a video id from a link's text alone, with no network request. The link is parsed, its
 * lowercased host picks a platform from an ordered table, and the platform decides which path
 * segment or query parameter holds the id. Every step that finds nothing gives an empty optional,
 * so a caller gets either a non-empty id or none. No state is kept between calls.
 */
#include "features/downloads/public/domain/services/download_archive_service.h"

#include "core/links/safe_uri.h"
#include "core/links/uri.h"

#include <QtCore/QStringList>

#include <array>

namespace app::downloads {

namespace {

enum class ArchivePlatform { youtube, tiktok, vimeo, instagram, x, facebook, bilibili, dailymotion };

// One host text and the platform it stands for; a platform with several hosts has several rows.
struct ArchivePlatformDomain {
  ArchivePlatform platform;
  const char* domain;
};

// Tried in this order; the first platform whose domain the host contains decides.
constexpr std::array<ArchivePlatformDomain, 11> kArchivePlatformDomains{{
    {ArchivePlatform::youtube, "youtube.com"},
    {ArchivePlatform::youtube, "youtu.be"},
    {ArchivePlatform::tiktok, "tiktok.com"},
    {ArchivePlatform::vimeo, "vimeo.com"},
    {ArchivePlatform::instagram, "instagram.com"},
    {ArchivePlatform::x, "x.com"},
    {ArchivePlatform::x, "twitter.com"},
    {ArchivePlatform::facebook, "facebook.com"},
    {ArchivePlatform::facebook, "fb.watch"},
    {ArchivePlatform::bilibili, "bilibili.com"},
    {ArchivePlatform::dailymotion, "dailymotion.com"},
}};

// Short links carry the id as their first path segment, not in the v parameter, so this host is
// told apart again after the table has mapped it to YouTube.
constexpr char kArchiveYouTubeShortHost[] = "youtu.be";

std::optional<QString> archiveNonEmpty(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// The segment right after the first segment equal to `marker`.
std::optional<QString> archiveSegmentAfter(const QStringList& segments, const QString& marker) {
  // Segments are compared whole and with case. For the path /@user/video/123 the marker "video" is
  // at index 1 and the result is "123"; a marker that comes last has no follower and gives
  // nothing.
  const qsizetype at = segments.indexOf(marker);
  if (at < 0 || at + 1 >= segments.size()) return std::nullopt;
  return archiveNonEmpty(segments.at(at + 1));
}

// Accepts 0 to 9 only, where QChar::isDigit would also accept digits of other scripts. Empty text
// is not a number.
bool archiveAsciiDigits(const QString& text) {
  if (text.isEmpty()) return false;
  for (const QChar c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

std::optional<QString> archiveYouTubeId(const core::Uri& uri, const QString& host, const QStringList& segments) {
  if (host.contains(QLatin1String(kArchiveYouTubeShortHost))) {
    if (segments.isEmpty()) return std::nullopt;
    return archiveNonEmpty(segments.first());
  }
  // The slash after "shorts" is part of the test, so a path ending in /shorts goes on to the v
  // parameter.
  if (uri.path().contains(QLatin1String("/shorts/"))) return archiveSegmentAfter(segments, QStringLiteral("shorts"));
  const std::optional<QString> v = core::queryValue(core::SafeUriQuery(uri).safeQueryParameters(), u"v");
  return v ? archiveNonEmpty(*v) : std::nullopt;
}

std::optional<QString> archiveIdFor(ArchivePlatform platform, const core::Uri& uri, const QString& host) {
  const QStringList segments = core::SafeUriPath(uri).safePathSegments();
  switch (platform) {
    case ArchivePlatform::youtube:
      return archiveYouTubeId(uri, host, segments);
    case ArchivePlatform::tiktok:
    case ArchivePlatform::bilibili:
    case ArchivePlatform::dailymotion:
      return archiveSegmentAfter(segments, QStringLiteral("video"));
    case ArchivePlatform::vimeo:
      // The id is the last segment, whatever precedes it: /channels/name/12345 gives 12345, while
      // a path ending in a word gives nothing.
      if (segments.isEmpty() || !archiveAsciiDigits(segments.last())) return std::nullopt;
      return segments.last();
    case ArchivePlatform::instagram:
      // The markers are tried in this order, and one without a segment after it lets the next have
      // its turn.
      for (const char* marker : {"p", "reel", "tv"}) {
        if (auto id = archiveSegmentAfter(segments, QString::fromLatin1(marker))) return id;
      }
      return std::nullopt;
    case ArchivePlatform::x:
      return archiveSegmentAfter(segments, QStringLiteral("status"));
    case ArchivePlatform::facebook:
      return archiveSegmentAfter(segments, QStringLiteral("videos"));
  }
  // Every case above returns, so this is reached only by a value outside the enumerators.
  return std::nullopt;
}

}  // namespace

std::optional<QString> DownloadArchiveService::extractVideoId(const QString& link) {
  const std::optional<core::Uri> uri = core::Uri::parse(link.trimmed());
  if (!uri) return std::nullopt;
  const QString host = uri->host().toLower();
  if (host.isEmpty()) return std::nullopt;
  for (const ArchivePlatformDomain& entry : kArchivePlatformDomains) {
    // The first matching row ends the search even when its platform finds no id; later rows are
    // not tried.
    if (host.contains(QLatin1String(entry.domain))) return archiveIdFor(entry.platform, *uri, host);
  }
  return std::nullopt;
}

}  // namespace app::downloads
