#pragma once

// A quick preview of a media link (title, uploader, thumbnail) without the extraction engines:
// the link's classification picks a TikTok photo lookup, the platform's public oEmbed endpoint, a
// thumbnail derived from the item id, or the page's Open Graph image; each network step has 5 s.
// It never fails: every failure degrades to a poorer preview, at worst the one built from the
// link alone. Every host it asks is a setting, so tests serve them from loopback.

#include "core/utils/task_forward.h"
#include "features/clipboard/public/url_pattern_service.h"
#include "features/downloads/records/video_preview.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class ToolHttpClient;
}

namespace app::preferences {
class PreferenceStore;
}

namespace app::clipboard {

// The roots ("https://host[:port]", no trailing "/") of the hosts the previews ask. Plain http is
// taken only for loopback hosts.
struct PreviewEndpoints {
  QString youtube = QStringLiteral("https://www.youtube.com");
  QString tiktok = QStringLiteral("https://www.tiktok.com");
  QString twitter = QStringLiteral("https://publish.twitter.com");
  QString reddit = QStringLiteral("https://www.reddit.com");
  QString vimeo = QStringLiteral("https://vimeo.com");
  QString dailymotion = QStringLiteral("https://www.dailymotion.com");
  QString soundcloud = QStringLiteral("https://soundcloud.com");
  // YouTube's picture host and the public Vimeo thumbnail service.
  QString youtubeImages = QStringLiteral("https://i.ytimg.com");
  QString vimeoThumbnails = QStringLiteral("https://vumbnail.com");

  // Each root from the preference "link_preview_root.<name>" (youtube, ..., youtube_images,
  // vimeo_thumbnails) when set and usable, else the built-in one.
  static PreviewEndpoints fromPreferences(const preferences::PreferenceStore* preferences);
  bool operator==(const PreviewEndpoints&) const = default;
};

inline constexpr char kPreviewRootKeyPrefix[] = "link_preview_root.";

class LightweightPreviewService final {
 public:
  static constexpr std::chrono::milliseconds kStepLimit{5000};
  // The most of a page (and of an oEmbed answer) that is read.
  static constexpr qint64 kMaxBodyBytes = 524288;
  static constexpr int kMaxRedirects = 5;

  using PhotoFetcher = std::function<QCoro::Task<downloads::VideoPreview>(QString url)>;

  struct Options {
    PreviewEndpoints endpoints;
    std::chrono::milliseconds stepLimit = kStepLimit;
    // None: the shared client, which follows the application's proxy.
    std::shared_ptr<core::ToolHttpClient> client;
    // TikTok photo posts; none: such posts get the preview of the link alone.
    PhotoFetcher photoFetcher;
  };

  LightweightPreviewService();
  explicit LightweightPreviewService(Options options);

  QCoro::Task<downloads::VideoPreview> fetchPreview(QString url) const;

  // The page's og:image as an absolute http(s) address; none for anything else.
  QCoro::Task<std::optional<QString>> fetchOgImage(QString url) const;
  // The first og:image of a page, in either attribute order; none when absent.
  static std::optional<QString> findOgImage(const QString& page);
  // The preview of the link alone.
  downloads::VideoPreview fallbackPreview(const UrlClassification& classification) const;
  // "<brand word>/<version> (<brand web address>)".
  static QString apiUserAgent();

  const PreviewEndpoints& endpoints() const { return options_.endpoints; }

 private:
  QCoro::Task<std::optional<downloads::VideoPreview>> oEmbed(UrlClassification classification) const;
  QCoro::Task<std::optional<QString>> resolveShortLink(QString url) const;
  QCoro::Task<std::optional<downloads::VideoPreview>> photoPreview(QString url) const;
  std::optional<QString> oEmbedEndpoint(const UrlClassification& classification) const;

  Options options_;
  UrlPatternService classifier_;
};

}  // namespace app::clipboard
