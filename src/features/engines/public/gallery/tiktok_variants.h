#pragma once

// The outputs a resolved TikTok post offers (HD, SD and watermarked video, the sound track,
// numbered photos), where each can be fetched now, and the post's metadata. A download stores an
// output's replay selector ("tiktok:video:hd", "tiktok:photo:3", ...) so that a retry or a restart
// picks the same output again; the selector texts are defined here and nowhere else.
//
// All of these are immutable values.

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <optional>

namespace app::engines {

struct GalleryDlInfo;

// In declaration order; the post output order of the item views builds on it.
enum class TikTokMediaSelector { hdVideoNoWatermark, sdVideoNoWatermark, videoWithWatermark, originalAudio, photo };

// "TikTokMediaSelector.<value>".
QString toText(TikTokMediaSelector selector);

// One output named by its replay selector: the selector, and the photo number of a photo.
struct TikTokReplayOutput {
  TikTokMediaSelector selector = TikTokMediaSelector::hdVideoNoWatermark;
  std::optional<int> photoNumber;  // photos only, 1 or more

  bool operator==(const TikTokReplayOutput&) const = default;
};

// "tiktok:video:hd", "tiktok:video:sd", "tiktok:video:watermark", "tiktok:audio" or
// "tiktok:photo:<n>" (n 1 or more).
QString tikTokReplaySelector(TikTokMediaSelector selector, std::optional<int> photoNumber);
// The reverse: exactly one of the texts above, the photo number without a leading zero; none for
// anything else (also "tiktok:video", which names no single output).
std::optional<TikTokReplayOutput> parseTikTokReplaySelector(const std::optional<QString>& text);

// The identity of one output of one post.
struct TikTokVariantIdentity {
  TikTokMediaSelector selector = TikTokMediaSelector::hdVideoNoWatermark;
  // The resolver answer's field it came from ("play", "hdplay", "images[2]", ...); for logs only.
  QString sourceField;
  std::optional<int> photoNumber;  // photos only, 1-based

  bool operator==(const TikTokVariantIdentity&) const = default;

  // "HD video", "SD video", "Video with watermark", "MP3 audio", "Photo <n>".
  QString displayLabel() const;
  QString replaySelector() const { return tikTokReplaySelector(selector, photoNumber); }
};

struct TikTokMediaVariant {
  TikTokVariantIdentity identity;
  QString extension;  // without the dot
  std::optional<qint64> filesize;
  std::optional<int> width;
  std::optional<int> height;

  bool operator==(const TikTokMediaVariant&) const = default;
};

// One output and how to fetch it now.
struct TikTokVariantReceipt {
  TikTokMediaVariant variant;
  QString url;  // absolute https
  std::optional<QString> filename;
  QMap<QString, QString> headers;  // what the file must be fetched with
  QString label;

  bool operator==(const TikTokVariantReceipt&) const = default;
};

// The durable description of a post.
struct TikTokPostCatalog {
  QString postId;     // 5 to 32 decimal digits
  QString sourceUrl;  // the resolved URL, trimmed
  QString title;
  std::optional<QString> description;
  std::optional<QString> author;
  std::optional<QString> thumbnailUrl;  // https
  std::optional<qint64> duration;       // whole seconds
  std::optional<QDateTime> createdAt;   // UTC
  QList<TikTokMediaVariant> variants;   // in the resolver's order

  bool operator==(const TikTokPostCatalog&) const = default;
};

struct TikTokResolvedPost {
  TikTokPostCatalog catalog;
  QList<TikTokVariantReceipt> receipts;  // one per variant, in the same order

  bool operator==(const TikTokResolvedPost&) const = default;

  // The post as a gallery analysis: category "tiktok", one item per receipt in order (index from
  // 1), each carrying its identity as `tiktokVariant`.
  GalleryDlInfo toGalleryDlInfo() const;
};

}  // namespace app::engines
