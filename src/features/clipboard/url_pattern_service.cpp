/*
 * Classifies a link by handing it down a chain: classify trims and parses the text, the detected
 * platform picks one rule function, and that function fills a copy of a base result that starts as
 * UrlType::unknown. Within a rule function the first matching test returns, so the order of the
 * tests is part of the rules. Platforms with a pattern for item ids (YouTube, TikTok, Twitter,
 * Reddit, Vimeo) have their own function; the others only get the answer to "is this an item?"
 * through generic. No state outlives a call except the regular expressions, which are built once
 * as function statics.
 */
#include "features/clipboard/public/url_pattern_service.h"

#include "core/links/safe_uri.h"
#include "core/links/uri.h"
#include "core/platform/platform_detector.h"

#include <QtCore/QRegularExpression>

#include <array>

namespace app::clipboard {

using core::VideoPlatform;

namespace {

QString optionalText(const std::optional<QString>& value) { return value ? *value : QStringLiteral("null"); }

core::QueryParameters forgivingQuery(const core::Uri& uri) { return core::SafeUriQuery(uri).safeQueryParameters(); }

// The order of the keys decides, not the order in the link: with keys t and start, "?start=5&t=9"
// gives "9".
std::optional<QString> firstQueryValue(const core::QueryParameters& query, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (std::optional<QString> value = core::queryValue(query, QString::fromLatin1(key))) return value;
  }
  return std::nullopt;
}

// Only the first key that is present is tried. In "?t=abc&start=30" the t wins and does not parse,
// so start is not looked at and the fragment is the only other source. A fragment such as
// "#t=1m30s" gives 90 s.
std::optional<std::chrono::seconds> readTimestamp(const core::Uri& uri, const core::QueryParameters& query) {
  if (const std::optional<QString> value = firstQueryValue(query, {"t", "start", "time_continue"})) {
    if (const auto parsed = UrlPatternService::parseTimeText(*value)) return parsed;
  }
  const QString fragment = uri.fragment();
  if (fragment.isEmpty()) return std::nullopt;
  static const QRegularExpression inFragment(QStringLiteral("t=([\\dhms]+)"));
  const QRegularExpressionMatch match = inFragment.match(fragment);
  if (!match.hasMatch()) return std::nullopt;
  return UrlPatternService::parseTimeText(match.captured(1));
}

// Searches the whole link rather than its path, because the id may sit in the query or right after
// the short host. The patterns are tried in order, so a "v=" parameter beats an id in the path. An
// id is 11 characters with no check of what follows, so a longer run yields its first 11.
std::optional<QString> youTubeVideoId(const QString& text) {
  static const std::array<QRegularExpression, 5> patterns = {
      QRegularExpression(QStringLiteral("[?&]v=([a-zA-Z0-9_-]{11})")),
      QRegularExpression(QRegularExpression::escape(QLatin1StringView(kYouTubeShortHost)) +
                         QStringLiteral("/([a-zA-Z0-9_-]{11})")),
      QRegularExpression(QStringLiteral("/shorts/([a-zA-Z0-9_-]{11})")),
      QRegularExpression(QStringLiteral("/embed/([a-zA-Z0-9_-]{11})")),
      QRegularExpression(QStringLiteral("/live/([a-zA-Z0-9_-]{11})")),
  };
  for (const QRegularExpression& pattern : patterns) {
    const QRegularExpressionMatch match = pattern.match(text);
    if (match.hasMatch()) return match.captured(1);
  }
  return std::nullopt;
}

UrlClassification youTube(const UrlClassification& base, const core::Uri& uri, const QString& text) {
  UrlClassification result = base;
  const core::QueryParameters query = forgivingQuery(uri);
  const std::optional<std::chrono::seconds> timestamp = readTimestamp(uri, query);
  const QString& path = uri.path();
  static const QRegularExpression live(QStringLiteral("^/live/([a-zA-Z0-9_-]{11})"));
  // Must come before the general id search: youTubeVideoId also knows "/live/" and would turn the
  // live stream into a plain video.
  if (const QRegularExpressionMatch match = live.match(path); match.hasMatch()) {
    result.urlType = UrlType::live;
    result.id = match.captured(1);
    result.timestamp = timestamp;
    return result;
  }
  if (path == QLatin1String("/results") && core::queryValue(query, u"search_query")) {
    result.urlType = UrlType::search;
    return result;
  }
  // Without a list parameter the link is not settled here and goes on to the channel and video
  // tests.
  if (path == QLatin1String("/playlist")) {
    if (const std::optional<QString> list = core::queryValue(query, u"list")) {
      result.urlType = UrlType::playlist;
      result.id = list;
      result.playlistId = list;
      return result;
    }
  }
  // Tested before the video id, so a channel page stays a channel even when its query carries a
  // "v=" value.
  if (path.startsWith(QLatin1String("/@")) || path.startsWith(QLatin1String("/c/")) ||
      path.startsWith(QLatin1String("/channel/")) || path.startsWith(QLatin1String("/user/"))) {
    result.urlType = UrlType::channel;
    return result;
  }
  // A video opened from a playlist stays a video and keeps the list beside it:
  // "/watch?v=<id>&list=<list>" has type video, with both id and playlistId set.
  if (const std::optional<QString> id = youTubeVideoId(text)) {
    result.urlType = UrlType::video;
    result.id = id;
    result.timestamp = timestamp;
    result.playlistId = core::queryValue(query, u"list");
    return result;
  }
  result.urlType = UrlType::unknown;
  return result;
}

// One rule of a path pattern whose first group, when present, is the id.
bool matchPath(const QRegularExpression& pattern, const QString& path, UrlClassification& result, UrlType type,
               bool takesId) {
  // The result is written only on a match, so a caller can try the next pattern on the same object
  // after a false. Pass takesId only for a pattern with a capture group.
  const QRegularExpressionMatch match = pattern.match(path);
  if (!match.hasMatch()) return false;
  result.urlType = type;
  if (takesId) result.id = match.captured(1);
  return true;
}

UrlClassification tikTok(UrlClassification result, const core::Uri& uri) {
  const QString host = uri.host().toLower();
  // A short link shows no item id, so it is reported as a video with the id left unset.
  if (host.contains(QLatin1StringView(kTikTokShortHostVm)) || host.contains(QLatin1StringView(kTikTokShortHostVt))) {
    result.urlType = UrlType::video;
    return result;
  }
  // Photo posts are reported as UrlType::video too: "/@user/photo/123" gives a video with id 123.
  // isTikTokPhotoPath is what tells them apart.
  static const QRegularExpression post(QStringLiteral("^/@[\\w.-]+/(?:video|photo)/(\\d+)"));
  static const QRegularExpression profile(QStringLiteral("^/@[\\w.-]+/?$"));
  if (matchPath(post, uri.path(), result, UrlType::video, true)) return result;
  if (matchPath(profile, uri.path(), result, UrlType::channel, false)) return result;
  result.urlType = UrlType::unknown;
  return result;
}

UrlClassification twitter(UrlClassification result, const core::Uri& uri) {
  static const QRegularExpression status(QStringLiteral("^/[\\w]+/status/(\\d+)"));
  // The end anchor limits this to a lone name: "/name" is a channel, while "/name/likes" matches
  // neither pattern and ends as unknown.
  static const QRegularExpression profile(QStringLiteral("^/[\\w]+/?$"));
  if (matchPath(status, uri.path(), result, UrlType::video, true)) return result;
  if (matchPath(profile, uri.path(), result, UrlType::channel, false)) return result;
  result.urlType = UrlType::unknown;
  return result;
}

UrlClassification reddit(UrlClassification result, const core::Uri& uri) {
  static const QRegularExpression post(QStringLiteral("^/r/[\\w]+/comments/([a-z0-9]+)"));
  static const QRegularExpression community(QStringLiteral("^/r/[\\w]+/?"));
  // The post pattern has to be tried first. The community pattern is open at its end and would
  // also take "/r/pics/comments/1abc/title", losing the id "1abc".
  if (matchPath(post, uri.path(), result, UrlType::video, true)) return result;
  if (matchPath(community, uri.path(), result, UrlType::channel, false)) return result;
  result.urlType = UrlType::unknown;
  return result;
}

UrlClassification vimeo(UrlClassification result, const core::Uri& uri) {
  static const QRegularExpression user(QStringLiteral("^/user\\d+/?$"));
  static const QRegularExpression video(QStringLiteral("^/(\\d+)/?$"));
  const QString& path = uri.path();
  if (path.startsWith(QLatin1String("/channels/")) || user.match(path).hasMatch()) {
    result.urlType = UrlType::channel;
    return result;
  }
  // The number must be the whole path: "/12345" and "/12345/" are videos, "/12345/abc" is unknown.
  if (matchPath(video, path, result, UrlType::video, true)) {
    result.timestamp = readTimestamp(uri, forgivingQuery(uri));
    return result;
  }
  result.urlType = UrlType::unknown;
  return result;
}

// Decides by path words whether a Facebook, Instagram or Threads link names a post. Empty segments
// are dropped, so a trailing slash does not count towards the sizes checked below, and the rest
// are lowercased to compare with the lowercase names. A path that cannot be split into segments,
// or has none, is no post.
bool namesAPost(VideoPlatform platform, const core::Uri& uri) {
  const std::optional<QStringList> decoded = uri.pathSegments();
  if (!decoded) return false;
  QStringList segments;
  for (const QString& segment : *decoded) {
    if (!segment.isEmpty()) segments.append(segment.toLower());
  }
  if (segments.isEmpty()) return false;
  const auto anyOf = [&segments](std::initializer_list<const char*> names) {
    for (const QString& segment : segments) {
      for (const char* name : names) {
        if (segment == QLatin1StringView(name)) return true;
      }
    }
    return false;
  };
  switch (platform) {
    case VideoPlatform::facebook: {
      const QString host = uri.host().toLower();
      const QLatin1StringView shortHost(kFacebookShortVideoHost);
      // The dot in the suffix test admits subdomains of the short host but not a longer name that
      // merely ends in the same letters.
      if (host == shortHost || host.endsWith(QLatin1Char('.') + shortHost)) return true;
      if (anyOf({"watch", "reel", "video", "videos", "share", "posts", "permalink", "photo", "photos", "albums",
                 "stories"})) {
        return true;
      }
      const QString& last = segments.last();
      if (last == QLatin1String("story.php") || last == QLatin1String("permalink.php") ||
          last == QLatin1String("photo.php") || last == QLatin1String("video.php")) {
        return true;
      }
      if (segments.size() >= 2 && segments.first() == QLatin1String("media")) return segments.at(1) == QLatin1String("set");
      return false;
    }
    case VideoPlatform::instagram:
      // The marker word alone is not enough: "/p/abc" is a post, "/p" is not. The word may stand
      // at any position, so "/name/reel/abc" counts as well.
      return segments.size() >= 2 && anyOf({"p", "reel", "reels", "tv", "stories", "s", "share"});
    case VideoPlatform::threads:
      // "t" counts only as the first segment, while "post" may come later, as in
      // "/@name/post/abc".
      return segments.size() >= 2 && (segments.first() == QLatin1String("t") || anyOf({"post"}));
    default:
      return false;
  }
}

// Leaves the id unset, and reads the start time even when the link is not taken for an item.
UrlClassification generic(UrlClassification result, const core::Uri& uri, bool isItem) {
  result.urlType = isItem ? UrlType::video : UrlType::unknown;
  result.timestamp = readTimestamp(uri, forgivingQuery(uri));
  return result;
}

}  // namespace

UrlClassification UrlClassification::notUrl(const QString& text) {
  UrlClassification result;
  result.url = text;
  return result;
}

bool UrlClassification::isKnownUrlType() const {
  switch (urlType) {
    case UrlType::video:
    case UrlType::playlist:
    case UrlType::channel:
    case UrlType::live:
    case UrlType::search:
      return true;
    case UrlType::unknown:
    case UrlType::notUrl:
      return false;
  }
  return false;
}

QString UrlClassification::toString() const {
  // One arg call with all the values replaces the markers in a single pass, so an id that itself
  // contains "%4" is not expanded again.
  return QStringLiteral("UrlClassification(%1/%2, id=%3, ts=%4, playlist=%5)")
      .arg(core::name(platform), downloads::toString(urlType), optionalText(id),
           timestamp ? QString::number(timestamp->count()) + QLatin1Char('s') : QStringLiteral("null"),
           optionalText(playlistId));
}

UrlClassification UrlPatternService::classify(const QString& text) const {
  const QString trimmed = text.trimmed();
  const QString lower = trimmed.left(8).toLower();
  if (trimmed.isEmpty() || !(lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://")))) {
    return UrlClassification::notUrl(trimmed);
  }
  const std::optional<core::Uri> uri = core::Uri::parse(trimmed);
  if (!uri || !uri->hasScheme()) return UrlClassification::notUrl(trimmed);

  UrlClassification base;
  base.url = trimmed;
  base.platform = core::PlatformDetector::detectPlatform(trimmed);
  // From here on the text counts as a link: a rule that recognizes nothing answers unknown,
  // whereas notUrl is kept for text that failed the checks above.
  base.urlType = UrlType::unknown;
  switch (base.platform) {
    case VideoPlatform::youtube: return youTube(base, *uri, trimmed);
    case VideoPlatform::tiktok: return tikTok(base, *uri);
    case VideoPlatform::twitter: return twitter(base, *uri);
    case VideoPlatform::reddit: return reddit(base, *uri);
    case VideoPlatform::vimeo: return vimeo(base, *uri);
    case VideoPlatform::instagram:
    case VideoPlatform::facebook:
    case VideoPlatform::threads:
      return generic(base, *uri, namesAPost(base.platform, *uri));
    case VideoPlatform::pinterest:
    case VideoPlatform::dailymotion:
    case VideoPlatform::soundcloud:
    case VideoPlatform::bilibili:
    case VideoPlatform::linkedin:
    case VideoPlatform::douyin:
      return generic(base, *uri, pointsAtAnItem(trimmed));
    case VideoPlatform::unknown:
      return base;
  }
  return base;
}

bool UrlPatternService::pointsAtAnItem(const QString& text) {
  const std::optional<core::Uri> uri = core::Uri::parse(text.trimmed());
  if (!uri) return false;
  if (uri->hasQuery()) return true;
  for (const QString& segment : uri->path().split(QLatin1Char('/'))) {
    if (!segment.isEmpty()) return true;
  }
  return false;
}

// Looks at the path alone and not at the host, so the caller has to know that the link is
// TikTok's. "/@user/photo/123" passes; "/@user/photo" has only two segments and does not.
bool UrlPatternService::isTikTokPhotoPath(const QString& url) {
  const std::optional<core::Uri> uri = core::Uri::parse(url.trimmed());
  if (!uri) return false;
  QStringList segments;
  for (const QString& segment : uri->path().split(QLatin1Char('/'))) {
    if (!segment.isEmpty()) segments.append(segment);
  }
  return segments.size() >= 3 && segments.at(0).startsWith(QLatin1Char('@')) &&
         segments.at(1).compare(QLatin1String("photo"), Qt::CaseInsensitive) == 0;
}

std::optional<std::chrono::seconds> UrlPatternService::parseTimeText(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  bool whole = false;
  const qlonglong seconds = text.toLongLong(&whole);
  if (whole) return std::chrono::seconds(seconds);
  // Every part is optional and the end is open, so this matches any text, if need be with nothing
  // captured. Missing parts read as 0, and the zero check below is what rejects "abc". "1h2m3s"
  // gives 3600 + 120 + 3 = 3723 s; "1m30" gives 60 s, since the 30 has no unit.
  static const QRegularExpression parts(QStringLiteral("^(?:(\\d+)h)?(?:(\\d+)m)?(?:(\\d+)s)?"));
  const QRegularExpressionMatch match = parts.match(text);
  if (!match.hasMatch()) return std::nullopt;
  const qlonglong hours = match.captured(1).toLongLong();
  const qlonglong minutes = match.captured(2).toLongLong();
  const qlonglong rest = match.captured(3).toLongLong();
  if (hours == 0 && minutes == 0 && rest == 0) return std::nullopt;
  return std::chrono::seconds(hours * 3600 + minutes * 60 + rest);
}

}  // namespace app::clipboard
