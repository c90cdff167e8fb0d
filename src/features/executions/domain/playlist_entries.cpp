/*
 * Supplies the behaviour of playlist listings as plain values: building links on a given origin,
 * choosing thumbnails, formatting counts and durations, hashing and printing. Hashing and printing
 * each walk a type's fields through small helpers that also accept missing values. Two free
 * functions turn outside data into values fit to keep, one choosing a media address that lasts and
 * one turning seconds into a UTC instant. Nothing here shares mutable state, and the copying
 * methods leave their source untouched.
 */
#include "features/executions/public/domain/playlist_entries.h"

#include "core/errors/text_form.h"
#include "core/links/uri.h"
#include "core/utils/outside_json.h"

#include <QtCore/QTimeZone>

#include <cmath>

namespace app::executions {

namespace {

// The platform's real hosts: what links are recognised by, whatever origin they are built on.
constexpr QLatin1StringView kEntryPlatformDomain("youtube.com");
constexpr QLatin1StringView kEntryImageCdnDomain("ytimg.com");
// Stream links on this domain expire within hours; they are never stored.
constexpr QLatin1StringView kEntryStreamCdnDomain("googlevideo.com");

// Converts to UTC before formatting, so one instant prints the same whatever zone it was given in,
// and the appended Z is true.
QString entryInstantText(const QDateTime& instant) {
  return instant.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char('Z');
}

QString entryField(const char* name, const QString& text) { return QLatin1String(name) + QStringLiteral(": ") + text; }

template <typename T>
QString entryField(const char* name, const std::optional<T>& value) {
  return entryField(name, core::textOf(value));
}

// Being a plain function, this overload wins over the template for optional instants, which keeps
// their text in the fixed UTC form. A missing instant prints as null.
QString entryField(const char* name, const std::optional<QDateTime>& value) {
  return entryField(name, value ? entryInstantText(*value) : QStringLiteral("null"));
}

// Ends the recursion below: with no fields left, the seed gathered so far is the hash.
std::size_t entryHashFields(std::size_t seed) { return seed; }

template <typename First, typename... Rest>
std::size_t entryHashFields(std::size_t seed, const First& first, const Rest&... rest) {
  std::size_t value = 0;
  // Instants are hashed by milliseconds since the epoch, so two that compare equal but carry
  // different zones hash alike. The branch is chosen at compile time, so core::hashOf is not
  // instantiated for them.
  if constexpr (std::is_same_v<First, std::optional<QDateTime>>) {
    value = first ? qHash(first->toMSecsSinceEpoch()) : 0;
  } else {
    value = core::hashOf(first);
  }
  return entryHashFields(core::hashCombine(seed, value), rest...);
}

QString entryOneDecimal(double value) { return QString::number(value, 'f', 1); }

// Two is the least width: 7 becomes "07", while a longer number is kept whole.
QString entryTwoDigits(qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

}  // namespace

// The id goes in as it stands, without percent-encoding, so it must already be fit for a query.
// The enumerator passes only ids that isValidPlaylistVideoId accepted.
QString PlaylistLinkOrigin::watchUrl(const QString& videoId) const { return web + QStringLiteral("/watch?v=") + videoId; }

QString PlaylistLinkOrigin::highQualityThumbnailUrl(const QString& videoId) const {
  return images + QStringLiteral("/vi/") + videoId + QStringLiteral("/hqdefault.jpg");
}

// Searches the whole text and not a parsed host, so a subdomain such as i.ytimg.com is recognised
// too.
bool isPlatformThumbnailLink(const QString& thumbnail) {
  return thumbnail.contains(kEntryImageCdnDomain) || thumbnail.contains(kEntryPlatformDomain);
}

// Swaps the size inside the playlist's own link: ".../default.jpg" becomes ".../hqdefault.jpg". A
// platform link without "/default." comes back unchanged, as does a link from elsewhere.
std::optional<QString> PlaylistInfo::highQualityThumbnail() const {
  if (!thumbnail) return std::nullopt;
  if (!isPlatformThumbnailLink(*thumbnail)) return thumbnail;
  QString large = *thumbnail;
  large.replace(QStringLiteral("/default."), QStringLiteral("/hqdefault."));
  return large;
}

PlaylistInfo PlaylistInfo::withVideoCount(std::optional<qint64> count) const {
  PlaylistInfo copy = *this;
  copy.videoCount = count;
  return copy;
}

// The type name seeds the hash, so a playlist and a video with the same leading fields start from
// different values.
std::size_t PlaylistInfo::hash() const {
  return entryHashFields(qHash(QStringLiteral("PlaylistInfo")), id, title, uploader, uploaderId, thumbnail, description,
                    videoCount, webpageUrl);
}

QString PlaylistInfo::toString() const {
  const QStringList fields{entryField("id", id),
                           entryField("title", title),
                           entryField("uploader", uploader),
                           entryField("uploaderId", uploaderId),
                           entryField("thumbnail", thumbnail),
                           entryField("description", description),
                           entryField("videoCount", videoCount),
                           entryField("webpageUrl", webpageUrl)};
  return QStringLiteral("PlaylistInfo(") + fields.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// Trimming and lowering let " Private " match "private". A missing availability stays missing, and
// both checks below then answer false.
std::optional<QString> PlaylistVideo::availabilityTag() const {
  if (!availability) return std::nullopt;
  return availability->trimmed().toLower();
}

bool PlaylistVideo::isGone() const {
  const std::optional<QString> tag = availabilityTag();
  return tag && (*tag == QLatin1String("unavailable") || *tag == QLatin1String("removed"));
}

bool PlaylistVideo::needsEntitledAccount() const {
  const std::optional<QString> tag = availabilityTag();
  return tag && (*tag == QLatin1String("private") || *tag == QLatin1String("premium_only") ||
                 *tag == QLatin1String("subscriber_only") || *tag == QLatin1String("needs_auth"));
}

// Builds the link anew from the id, so the size named in the stored platform link does not matter.
// A missing thumbnail stays missing, even though the id alone would be enough to build one.
std::optional<QString> PlaylistVideo::highQualityThumbnail(const PlaylistLinkOrigin& origin) const {
  if (!thumbnail) return std::nullopt;
  if (!isPlatformThumbnailLink(*thumbnail)) return thumbnail;
  return origin.highQualityThumbnailUrl(id);
}

// Tests run from the largest unit down: 1234567 gives "1.2M views", 1000 gives "1.0K views" and
// 999 gives "999 views". A missing count gives an empty string, unlike a count of zero.
QString PlaylistVideo::formattedViewCount() const {
  if (!viewCount) return {};
  const qint64 n = *viewCount;
  if (n > 999999999) return entryOneDecimal(static_cast<double>(n) / 1e9) + QStringLiteral("B views");
  if (n > 999999) return entryOneDecimal(static_cast<double>(n) / 1e6) + QStringLiteral("M views");
  if (n < 1000) return QString::number(n) + QStringLiteral(" views");
  return entryOneDecimal(static_cast<double>(n) / 1e3) + QStringLiteral("K views");
}

// For 3725 seconds, h is 1, m is 62 % 60 = 2 and s is 5, giving "1:02:05". Below an hour the hour
// is left out, so 65 gives "01:05". A missing duration gives an empty string.
QString PlaylistVideo::formattedDuration() const {
  if (!durationSeconds) return {};
  const qint64 seconds = *durationSeconds;
  const qint64 h = seconds / 3600;
  const qint64 m = (seconds / 60) % 60;
  const qint64 s = seconds % 60;
  if (h < 1) return entryTwoDigits(m) + QLatin1Char(':') + entryTwoDigits(s);
  return QString::number(h) + QLatin1Char(':') + entryTwoDigits(m) + QLatin1Char(':') + entryTwoDigits(s);
}

// A change that is not set keeps the present value; the id, the url and the other fields are
// carried over as they are.
PlaylistVideo PlaylistVideo::copyWith(const PlaylistVideoChanges& changes) const {
  PlaylistVideo copy = *this;
  if (changes.title) copy.title = *changes.title;
  if (changes.thumbnail) copy.thumbnail = *changes.thumbnail;
  if (changes.channel) copy.channel = *changes.channel;
  return copy;
}

std::size_t PlaylistVideo::hash() const {
  return entryHashFields(qHash(QStringLiteral("PlaylistVideo")), id, title, url, thumbnail, durationSeconds, channel,
                    channelId, viewCount, uploadDate, liveStatus, releaseTimestamp, availability);
}

QString PlaylistVideo::toString() const {
  const QStringList fields{entryField("id", id),
                           entryField("title", title),
                           entryField("url", url),
                           entryField("thumbnail", thumbnail),
                           entryField("durationSeconds", durationSeconds),
                           entryField("channel", channel),
                           entryField("channelId", channelId),
                           entryField("viewCount", viewCount),
                           entryField("uploadDate", uploadDate),
                           entryField("liveStatus", liveStatus),
                           entryField("releaseTimestamp", releaseTimestamp),
                           entryField("availability", availability)};
  return QStringLiteral("PlaylistVideo(") + fields.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString resolveDurableMediaEntryUrl(const std::optional<QString>& url, const QString& fallbackUrl,
                                    const std::optional<QString>& webpageUrl) {
  // The order in the braces is the order of preference. A missing, blank or stream link moves on
  // to the next candidate, so a googlevideo.com url gives way to a usable webpageUrl.
  for (const std::optional<QString>* candidate : {&url, &webpageUrl}) {
    if (!*candidate) continue;
    const QString trimmed = (*candidate)->trimmed();
    if (trimmed.isEmpty()) continue;
    const std::optional<core::Uri> parsed = core::Uri::parse(trimmed);
    // Text that does not parse has no host to test, so it is kept as the entry's address instead
    // of being passed over.
    if (!parsed) return trimmed;
    if (core::hostMatchesDomain(parsed->host().toLower(), kEntryStreamCdnDomain)) continue;
    return trimmed;
  }
  return fallbackUrl;
}

std::optional<QDateTime> playlistInstantFromSeconds(std::optional<double> seconds) {
  if (!seconds) return std::nullopt;
  // The range check must come before the cast below, because converting a double that does not fit
  // into qint64 is undefined behaviour.
  const std::optional<double> within =
      core::outsideNumberWithin(*seconds, -core::kOutsideLargestSeconds, core::kOutsideLargestSeconds);
  if (!within) return std::nullopt;
  // Fractions are cut towards zero: 1700000000.9 becomes 2023-11-14 22:13:20 UTC.
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::trunc(*within)), QTimeZone::utc());
}

}  // namespace app::executions
