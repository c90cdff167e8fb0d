#pragma once

// Tells from the text of a link alone, without any network access, which platform it belongs to
// and what it points at (a single item, a playlist, a channel, a live stream, a search page), with
// the item id, the start time and the playlist id where the link shows them. Stateless and pure.

#include "core/platform/video_platform.h"
#include "features/downloads/records/video_preview.h"

#include <QtCore/QString>

#include <chrono>
#include <optional>

namespace app::clipboard {

using downloads::UrlType;

// The short-link hosts the rules name.
inline constexpr char kYouTubeShortHost[] = "youtu.be";
inline constexpr char kTikTokShortHostVm[] = "vm.tiktok.com";
inline constexpr char kTikTokShortHostVt[] = "vt.tiktok.com";
inline constexpr char kFacebookShortVideoHost[] = "fb.watch";

struct UrlClassification {
  QString url;  // the classified text, trimmed
  core::VideoPlatform platform = core::VideoPlatform::unknown;
  UrlType urlType = UrlType::notUrl;
  std::optional<QString> id;
  std::optional<std::chrono::seconds> timestamp;
  std::optional<QString> playlistId;

  static UrlClassification notUrl(const QString& text);
  // video, playlist, channel, live or search.
  bool isKnownUrlType() const;
  // "UrlClassification(youtube/UrlType.video, id=abc, ts=null, playlist=null)".
  QString toString() const;

  bool operator==(const UrlClassification&) const = default;
};

class UrlPatternService final {
 public:
  UrlClassification classify(const QString& text) const;
  // The text parses as a link with a non-empty path segment, or with a query (even an empty one).
  static bool pointsAtAnItem(const QString& text);
  // A TikTok photo post path: "@user", then "photo" in any case, then at least one more segment.
  static bool isTikTokPhotoPath(const QString& url);
  // A time text of a link: whole seconds, or "1h2m3s" and its parts; none for zero or nonsense.
  static std::optional<std::chrono::seconds> parseTimeText(const QString& text);
};

}  // namespace app::clipboard
