#include "features/browser/domain/services/video_url_detector.h"

#include "core/links/safe_uri.h"
#include "core/links/uri.h"
#include "core/platform/platform_detector.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <optional>

namespace app::browser {
namespace {

using core::VideoPlatform;

bool detectorMatches(const QString& text, const char* pattern) {
  // The patterns are few and fixed; each compiles once.
  thread_local QHash<const char*, QRegularExpression> cache;
  auto it = cache.find(pattern);
  if (it == cache.end()) it = cache.insert(pattern, QRegularExpression(QString::fromLatin1(pattern)));
  return it->match(text).hasMatch();
}

// The last value of `name` in a tolerant read of the query; empty when absent.
QString detectorQueryValue(const core::Uri& uri, const QString& name) {
  QString value;
  for (const auto& [key, v] : core::SafeUriQuery(uri).safeQueryParameters()) {
    if (key == name) value = v;
  }
  return value;
}

bool detectYouTube(const core::Uri& uri, const QString& path, const QString& lower) {
  if (path == u"/watch" && !detectorQueryValue(uri, QStringLiteral("v")).isEmpty()) return true;
  if (detectorMatches(path, "/shorts/[a-zA-Z0-9_-]+")) return true;
  if (detectorMatches(path, "^/live/[a-zA-Z0-9_-]{11}(/|$)")) return true;
  return lower.contains(u"youtu.be/");
}

bool detectTikTok(const QString& path, const QString& lower) {
  return detectorMatches(path, "/@[^/]+/(video|photo)/\\d+") || lower.contains(u"vt.tiktok.com/") ||
         detectorMatches(path, "/t/[a-zA-Z0-9]+");
}

bool detectFacebook(const QString& text, const QString& path, const QString& lower) {
  if (path.contains(u"/videos/")) return true;
  if (path == u"/watch" || path == u"/watch/") {
    if (const std::optional<core::Uri> raw = core::Uri::parse(text)) {
      if (!detectorQueryValue(*raw, QStringLiteral("v")).isEmpty()) return true;
    }
  }
  if (path.contains(u"/reel/") || path.contains(u"/share/v/") || path.contains(u"/share/r/")) return true;
  return lower.contains(u"fb.watch/");
}

bool detectSoundCloud(const QString& path) {
  static const QStringList reserved{
      QStringLiteral("discover"), QStringLiteral("search"),   QStringLiteral("stream"),        QStringLiteral("upload"),
      QStringLiteral("you"),      QStringLiteral("settings"), QStringLiteral("messages"),      QStringLiteral("notifications"),
      QStringLiteral("charts"),   QStringLiteral("pages"),    QStringLiteral("jobs"),          QStringLiteral("legal"),
      QStringLiteral("press")};
  const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return segments.size() >= 2 && !reserved.contains(segments.first());
}

bool detectorIsContent(VideoPlatform platform, const core::Uri& uri, const QString& text) {
  const QString lower = text.toLower();
  const QString path = uri.path().toLower();
  switch (platform) {
    case VideoPlatform::youtube: return detectYouTube(uri, path, lower);
    case VideoPlatform::tiktok: return detectTikTok(path, lower);
    case VideoPlatform::instagram: return detectorMatches(path, "/(p|reel|reels|tv)/[a-zA-Z0-9_-]+");
    case VideoPlatform::facebook: return detectFacebook(text, path, lower);
    case VideoPlatform::twitter: return detectorMatches(path, "/[^/]+/status/\\d+");
    case VideoPlatform::reddit: return path.contains(u"/comments/");
    case VideoPlatform::pinterest: return detectorMatches(path, "/pin/\\d+");
    case VideoPlatform::vimeo: return detectorMatches(path, "^/\\d+(/|$)");
    case VideoPlatform::dailymotion: return path.contains(u"/video/") || lower.contains(u"dai.ly/");
    case VideoPlatform::soundcloud: return detectSoundCloud(path);
    case VideoPlatform::bilibili: return detectorMatches(path, "/video/(bv|av)[a-zA-Z0-9]+");
    case VideoPlatform::threads:
      return detectorMatches(path, "/@[^/]+/post/[a-zA-Z0-9_-]+") || detectorMatches(path, "/t/[a-zA-Z0-9_-]+");
    case VideoPlatform::linkedin:
    case VideoPlatform::douyin:
    case VideoPlatform::unknown: return false;
  }
  return false;
}

}  // namespace

VideoUrlDetection VideoUrlDetector::detect(const QString& url) {
  const VideoUrlDetection negative{url, false, VideoPlatform::unknown};
  if (url.isEmpty()) return negative;
  const std::optional<core::Uri> uri = core::Uri::parse(url);
  if (!uri || !uri->hasScheme()) return negative;
  const VideoPlatform platform = core::PlatformDetector::detectPlatform(url);
  if (platform == VideoPlatform::unknown) return negative;
  if (!detectorIsContent(platform, *uri, url)) return negative;
  return {url, true, platform};
}

}  // namespace app::browser
