#pragma once

// The pure rules of the gallery engine's analysis: reading the message list gallery-dl prints
// with "--dump-json" into a GalleryDlInfo (or the next URL to visit, or a typed failure), the
// Instagram profile page read from the same kind of list, and the choice of one item of a TikTok
// post for a media selector. Nothing here starts a process.

#include "features/engines/public/gallery/gallery_dl_events.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>
#include <variant>

namespace app::engines {

struct InstagramProfilePost {
  QString id;
  QString url;  // permalink
  QString title;
  std::optional<QString> description;
  std::optional<QString> thumbnail;
  std::optional<QDateTime> uploadDate;
  std::optional<qint64> duration;  // whole seconds

  bool operator==(const InstagramProfilePost&) const = default;
};

struct InstagramProfilePage {
  QString profileUrl;
  std::optional<QString> ownerId;
  std::optional<QString> username;  // without "@"
  QString title;
  std::optional<QString> ownerThumbnail;
  QList<InstagramProfilePost> posts;  // in order of first appearance

  bool operator==(const InstagramProfilePage&) const = default;
};

namespace gallery {

// ---- the analysis dump ----

// gallery-dl listed no media but other URLs to visit: the first of them.
struct QueueRedirect {
  QString url;
  bool operator==(const QueueRedirect&) const = default;
};
using ExtractOutcome = std::variant<GalleryDlInfo, GalleryDlException, QueueRedirect>;

// The dump of one analysis of `url`. A nesting deeper than kMaxJsonDepth is refused as unreadable.
ExtractOutcome parseExtractOutput(const QString& url, const QByteArray& standardOutputUtf8);
inline constexpr int kMaxJsonDepth = 256;

// The URL path's extension in lower case without the dot; "jpg" when it has none, when it is
// longer than 5 characters, or when the URL does not parse.
QString guessExtension(const QString& url);

// ---- Instagram profile pages ----

// The Instagram domain, its subdomains, or the short domain.
bool isInstagramHost(const QString& host);
// 1 to 30 of [A-Za-z0-9._], not a reserved path word.
bool isInstagramProfileUsername(const QString& text);
// "https://www.instagram.com/<user>/posts/" (or "/reels/"); none for anything but a profile URL.
std::optional<QString> instagramProfileCollectionUrl(const QString& url);
std::optional<QString> instagramUsernameFromUrl(const QString& url);
QString instagramProfileRootUrl(const QString& url, const std::optional<QString>& username = std::nullopt);
// The page of a collection URL whose gallery-dl output was empty.
InstagramProfilePage emptyInstagramProfilePage(const QString& collectionUrl);

using InstagramOutcome = std::variant<InstagramProfilePage, GalleryDlException>;
InstagramOutcome parseInstagramProfileOutput(const QString& collectionUrl, const QByteArray& standardOutputUtf8);

// ---- TikTok item selection ----

// What a download's range asks of a TikTok post.
struct TikTokItemSelector {
  enum class Kind { video, videoHd, videoSd, videoWatermark, audio, photo };
  Kind kind = Kind::video;
  std::optional<int> photoNumber;  // 1 to 99, photos only

  bool operator==(const TikTokItemSelector&) const = default;
  // "tiktok:video", "tiktok:video:hd", "tiktok:video:sd", "tiktok:video:watermark", "tiktok:audio",
  // "tiktok:photo:<1-99>"; none for any other range.
  static std::optional<TikTokItemSelector> fromRange(const std::optional<QString>& range);
};

// The item of a post a selector names; none when the post has no such output.
std::optional<GalleryDlItem> selectTikTokItem(const GalleryDlInfo& info, const TikTokItemSelector& selector);
// The best video: "no watermark" labels first, then "hd", then pixels; then the larger file;
// then the earlier item. None without a video.
std::optional<GalleryDlItem> selectPreferredTikTokVideo(const QList<GalleryDlItem>& items);

}  // namespace gallery
}  // namespace app::engines
