#pragma once

// Hosts, paths and entries of the platform catalogs the in-page agent shows on TikTok and Facebook
// posts, and the TikTok rules a direct file from such a page passes. Pure functions.

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::engines {
struct GalleryDlInfo;
}
namespace app::downloads {
struct VideoInfo;
}

namespace app::browser::platform_catalog {

inline constexpr char kTikTokDomain[] = "tiktok.com";
inline constexpr char kFacebookDomain[] = "facebook.com";
inline constexpr char kTikTokCdnDomain[] = "tiktokcdn.com";
inline constexpr char kTikTokCdnUsDomain[] = "tiktokcdn-us.com";
inline constexpr char kTikTokCdnEuDomain[] = "tiktokcdn-eu.com";
inline constexpr char kTikwmDomain[] = "tikwm.com";
inline constexpr int kMaxTikTokItems = 96;

// The domain itself or any subdomain, compared in lower case.
bool inFamily(const QString& host, const char* domain);
bool isTikTokHost(const QString& host);
bool isFacebookHost(const QString& host);
bool isTikwmHost(const QString& host);
// A TikTok web host whose first label is "v" followed by letters, digits or hyphens.
bool isTikTokVMediaHost(const QString& host);
// The three CDN families, TikWM, or a "v" media host.
bool isPortableTikTokDownloadHost(const QString& host);
bool isTikTokPostPath(const QString& path);
// A URL of the TikTok web family with a post path.
bool isCanonicalTikTokPost(const QString& url);
bool isFacebookVideoPath(const QString& path);

// The entries of the first 96 items, as "sources" and "images" of the catalog; `pageUrl` is the
// page as sent (its last path segment is the images' group).
void tikTokEntries(const engines::GalleryDlInfo& info, const QString& pageUrl, nlohmann::ordered_json& sources,
                   nlohmann::ordered_json& images);

// One format of a yt-dlp analysis as the Facebook catalog reads it.
struct CatalogFormat {
  QString formatId;
  QString extension;
  std::optional<QString> videoCodec;
  std::optional<QString> audioCodec;
  std::optional<int> width;
  std::optional<int> height;
  std::optional<double> fps;
  std::optional<qint64> sizeBytes;
  std::optional<double> audioBitrateKbps;
  QString qualityLabel;

  bool operator==(const CatalogFormat&) const = default;
};

struct CatalogAnalysis {
  std::optional<QString> title;
  std::optional<QString> thumbnail;
  QList<CatalogFormat> formats;

  bool operator==(const CatalogAnalysis&) const = default;
};

// The formats of an analysis as the yt-dlp engine reports them: its per-format choices (keys
// "ytdlp:raw:<id>"). The engine keeps no container per format, so the extension follows the
// codecs: VP8, VP9, AV1, Opus and Vorbis are "webm", others "mp4", or "m4a" without video.
CatalogAnalysis catalogAnalysisOf(const downloads::VideoInfo& info);

// The source entries of the usable formats, in order.
nlohmann::ordered_json facebookSources(const CatalogAnalysis& analysis, const QString& canonicalPageUrl);
bool hasVideo(const nlohmann::ordered_json& source);

}  // namespace app::browser::platform_catalog
