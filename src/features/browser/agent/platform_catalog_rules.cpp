/*
 * Decides which hosts and paths belong to the supported platforms and turns extractor results into
 * JSON lists of sources and images. TikTok items go straight from the gallery result to JSON in
 * tikTokEntries. The other route has two steps: catalogAnalysisOf reduces a VideoInfo to plain
 * formats, filling gaps in codec and container, and facebookSources builds the sources from such
 * an analysis. Entries that cannot be classified are skipped and do not fail the call, so a result
 * may be empty.
 */
#include "features/browser/agent/platform_catalog_rules.h"

#include "core/links/uri.h"
#include "features/downloads/records/video_info.h"
#include "features/engines/public/gallery/gallery_dl_events.h"

#include <nlohmann/json.hpp>

#include <QtCore/QRegularExpression>

namespace app::browser::platform_catalog {
namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString& text) { return text.toStdString(); }

// Lower case and without a dot, as tikTokEntries lowers an extension before the lookup. The three
// lists share no entry, so an item has at most one kind.
const QStringList& tikTokImageExtensions() {
  static const QStringList list{QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),
                                QStringLiteral("webp"), QStringLiteral("gif"),  QStringLiteral("bmp"),
                                QStringLiteral("tiff"), QStringLiteral("avif"), QStringLiteral("heic")};
  return list;
}
const QStringList& tikTokVideoExtensions() {
  static const QStringList list{QStringLiteral("mp4"), QStringLiteral("webm"), QStringLiteral("mkv"), QStringLiteral("mov"),
                                QStringLiteral("avi")};
  return list;
}
const QStringList& tikTokAudioExtensions() {
  static const QStringList list{QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("aac"), QStringLiteral("opus"),
                                QStringLiteral("ogg"), QStringLiteral("wav"), QStringLiteral("flac")};
  return list;
}

// The last segment of the page's path; empty when there is none or the path ends with "/".
QString groupIdOf(const QString& pageUrl) {
  const std::optional<core::Uri> uri = core::Uri::parse(pageUrl);
  if (!uri) return QString();
  const QString path = uri->path();
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash < 0 ? path : path.mid(slash + 1);
}

}  // namespace

// True for the domain itself and its subdomains. The character before the suffix must be a dot:
// for example.com, m.example.com matches and notexample.com does not. Only the host is lowered, so
// the domain must be given in lower case.
bool inFamily(const QString& host, const char* domain) {
  const QString lower = host.toLower();
  const QLatin1StringView name(domain);
  return lower == name || (lower.endsWith(name) && lower.size() > name.size() && lower.at(lower.size() - name.size() - 1) == u'.');
}

bool isTikTokHost(const QString& host) { return inFamily(host, kTikTokDomain); }
bool isFacebookHost(const QString& host) { return inFamily(host, kFacebookDomain); }
bool isTikwmHost(const QString& host) { return inFamily(host, kTikwmDomain); }

// Takes platform hosts whose first label starts with v, such as v16-web; www does not pass.
bool isTikTokVMediaHost(const QString& host) {
  static const QRegularExpression first(QStringLiteral("^v[0-9a-z-]*\\."));
  return isTikTokHost(host) && first.match(host.toLower()).hasMatch();
}

bool isPortableTikTokDownloadHost(const QString& host) {
  return inFamily(host, kTikTokCdnDomain) || inFamily(host, kTikTokCdnUsDomain) || inFamily(host, kTikTokCdnEuDomain) ||
         isTikwmHost(host) || isTikTokVMediaHost(host);
}

// The whole path must match, with at most one slash at the end: /@name/video/12345/ passes, while
// four digits or a further segment do not.
bool isTikTokPostPath(const QString& path) {
  static const QRegularExpression post(QStringLiteral("^/@[^/]+/(?:video|photo)/\\d{5,32}/?$"),
                                       QRegularExpression::CaseInsensitiveOption);
  return post.match(path).hasMatch();
}

bool isCanonicalTikTokPost(const QString& url) {
  const std::optional<core::Uri> uri = core::Uri::parse(url);
  return uri && isTikTokHost(uri->host()) && isTikTokPostPath(uri->path());
}

// Looks at the path alone, so the caller has to check the host. Since a query is not part of the
// path, /watch matches whether or not a video is named there.
bool isFacebookVideoPath(const QString& path) {
  static const QRegularExpression video(QStringLiteral("^/(?:reel/\\d+|watch/?|[^/]+/videos/\\d+|share/[rv]/[^/]+)/?$"),
                                        QRegularExpression::CaseInsensitiveOption);
  return video.match(path).hasMatch();
}

// Replaces whatever the two output arrays held. An item goes to one of them or, with an unlisted
// extension, to neither. Skipped items still count toward kMaxTikTokItems, because the limit is
// applied to the input.
void tikTokEntries(const engines::GalleryDlInfo& info, const QString& pageUrl, Json& sources, Json& images) {
  sources = Json::array();
  images = Json::array();
  const QString group = groupIdOf(pageUrl);
  const qsizetype count = std::min<qsizetype>(info.items.size(), kMaxTikTokItems);
  for (qsizetype n = 0; n < count; ++n) {
    const engines::GalleryDlItem& item = info.items.at(n);
    const QString extension = item.extension.toLower();
    if (tikTokImageExtensions().contains(extension)) {
      // Counts images only, so the numbering has no gaps: jpg, mp4, png gives images 0 and 1,
      // labelled Image 1 and Image 2. The sources below use the item's own index in formatId
      // instead.
      const int index = int(images.size());
      Json image = Json::object();
      image["url"] = utf8(item.url);
      image["extension"] = utf8(extension);
      image["mimeType"] = extension == u"jpg" || extension == u"jpeg" ? "image/jpeg" : "image/" + utf8(extension);
      image["index"] = index;
      image["label"] = "Image " + std::to_string(index + 1);
      image["groupId"] = utf8(group);
      if (item.width) image["width"] = *item.width;
      if (item.height) image["height"] = *item.height;
      images.push_back(std::move(image));
      continue;
    }
    const bool video = tikTokVideoExtensions().contains(extension);
    const bool audio = tikTokAudioExtensions().contains(extension);
    if (!video && !audio) continue;
    Json source = Json::object();
    source["url"] = utf8(item.url);
    source["recipeKind"] = "direct";
    source["formatId"] = "tiktok-direct-" + std::to_string(item.index);
    const QString label = item.label.value_or(QString()).trimmed();
    source["label"] = !label.isEmpty() ? utf8(label) : (audio ? "Original audio" : "TikTok video");
    source["mimeType"] = video ? "video/mp4" : (extension == u"mp3" ? "audio/mpeg" : "audio/mp4");
    source["hasVideo"] = video;
    source["hasAudio"] = true;
    if (item.filesize) source["sizeBytes"] = *item.filesize;
    if (item.width) source["width"] = *item.width;
    if (item.height) source["height"] = *item.height;
    if (item.filename) source["suggestedFilename"] = utf8(*item.filename);
    Json headers = Json::object();
    for (auto it = item.httpHeaders.cbegin(); it != item.httpHeaders.cend(); ++it) {
      // Cookies are kept out of the JSON, however the header name is cased. An item with no other
      // header gets no headers key at all.
      if (it.key().compare(QLatin1String("cookie"), Qt::CaseInsensitive) == 0) continue;
      headers[utf8(it.key())] = utf8(it.value());
    }
    if (!headers.empty()) source["headers"] = std::move(headers);
    if (audio) source["isOriginalAudio"] = true;
    sources.push_back(std::move(source));
  }
}

// Every source carries the same page URL, so formatId is what tells them apart. The pattern admits
// a single id of 1 to 80 characters; a joined one such as 137+140 is skipped.
Json facebookSources(const CatalogAnalysis& analysis, const QString& canonicalPageUrl) {
  static const QRegularExpression id(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,79}$"));
  Json sources = Json::array();
  for (const CatalogFormat& format : analysis.formats) {
    const QString formatId = format.formatId.trimmed();
    if (!id.match(formatId).hasMatch()) continue;
    const QString extension = format.extension.toLower();
    if (extension != u"mp4" && extension != u"m4a" && extension != u"webm") continue;
    const bool noVideo = format.videoCodec == QStringLiteral("none");
    const bool noAudio = format.audioCodec == QStringLiteral("none");
    // A codec has three states: unset is unknown, "none" is absent, and other text is present. If
    // one codec is present and the other unset, the unset one is taken as absent, so avc1 with no
    // audio entry is video only. Both unset counts as video with audio, and both "none" leaves
    // nothing and is skipped below.
    const bool audioOnly = noVideo || (!format.videoCodec && format.audioCodec && !noAudio);
    const bool videoOnly = noAudio || (!format.audioCodec && format.videoCodec && !noVideo);
    const bool withVideo = !audioOnly;
    const bool withAudio = !videoOnly;
    if (!withVideo && !withAudio) continue;
    Json source = Json::object();
    source["url"] = utf8(canonicalPageUrl);
    source["recipeKind"] = "ytdlp";
    source["formatId"] = utf8(formatId);
    QString kind = QStringLiteral("Audio");
    // A height of 1080 gives "HD - 1080p" and 480 gives "SD - 480p". With no height, a video is SD
    // and shows the format's quality label.
    if (withVideo) kind = format.height && *format.height >= 720 ? QStringLiteral("HD") : QStringLiteral("SD");
    const QString quality = withVideo && format.height && *format.height >= 1 ? QString::number(*format.height) + u'p'
                                                                              : format.qualityLabel;
    source["label"] = utf8(kind + QStringLiteral(" - ") + quality);
    if (withVideo) {
      source["mimeType"] = extension == u"webm" ? "video/webm" : "video/mp4";
    } else {
      source["mimeType"] = extension == u"webm" ? "audio/webm" : "audio/mp4";
    }
    source["hasVideo"] = withVideo;
    source["hasAudio"] = withAudio;
    if (format.width) source["width"] = *format.width;
    if (format.height) source["height"] = *format.height;
    if (format.fps) source["fps"] = *format.fps;
    if (format.sizeBytes) source["sizeBytes"] = *format.sizeBytes;
    if (format.videoCodec) source["videoCodec"] = utf8(*format.videoCodec);
    if (format.audioCodec) source["audioCodec"] = utf8(*format.audioCodec);
    if (format.audioBitrateKbps) source["audioBitrateKbps"] = *format.audioBitrateKbps;
    if (!withVideo) source["audioTrackId"] = utf8(formatId);
    sources.push_back(std::move(source));
  }
  return sources;
}

CatalogAnalysis catalogAnalysisOf(const downloads::VideoInfo& info) {
  static const QLatin1String rawPrefix("ytdlp:raw:");
  static const QRegularExpression height(QStringLiteral("^(\\d+)p"));
  static const QRegularExpression webm(QStringLiteral("^(?:vp0?8|vp0?9|av01|opus|vorbis)"), QRegularExpression::CaseInsensitiveOption);
  CatalogAnalysis analysis;
  analysis.title = info.title.isEmpty() ? std::nullopt : std::optional<QString>(info.title);
  analysis.thumbnail = info.thumbnail;
  for (const downloads::Quality& quality : info.availableQualities) {
    // Only qualities with this prefix carry a format id, which is the rest of the text:
    // ytdlp:raw:140 gives 140.
    if (!quality.encryptedUrl.startsWith(rawPrefix)) continue;
    CatalogFormat format;
    format.formatId = quality.encryptedUrl.mid(rawPrefix.size());
    format.videoCodec = quality.vcodec;
    format.audioCodec = quality.acodec;
    // The flags only fill a codec that is unset and never replace a given one. This must come
    // before noVideo is worked out, which the container, height and bitrate depend on.
    if (quality.isAudioOnly && !format.videoCodec) format.videoCodec = QStringLiteral("none");
    if (quality.isVideoOnly && !format.audioCodec) format.audioCodec = QStringLiteral("none");
    const bool noVideo = format.videoCodec == QStringLiteral("none");
    const QString codec = noVideo ? format.audioCodec.value_or(QString()) : format.videoCodec.value_or(QString());
    // The container is inferred from the codec, the video one unless there is no video. vp9 and
    // opus give webm, avc1 gives mp4, and mp4a without video gives m4a; an unknown codec falls to
    // mp4 or m4a.
    format.extension = webm.match(codec).hasMatch() ? QStringLiteral("webm") : (noVideo ? QStringLiteral("m4a") : QStringLiteral("mp4"));
    const QRegularExpressionMatch tall = height.match(quality.qualityText);
    // The digits must open the text: 1080p60 gives 1080, while "HD 720p" leaves the height unset.
    if (tall.hasMatch() && !noVideo) format.height = tall.captured(1).toInt();
    format.fps = quality.fps;
    format.sizeBytes = quality.filesizeBytes;
    // tbr is the total bitrate, so it equals the audio bitrate only when there is no video.
    if (noVideo) format.audioBitrateKbps = quality.tbr;
    format.qualityLabel = quality.qualityText;
    analysis.formats << format;
  }
  return analysis;
}

// A missing key or a value that is not a boolean, such as 1, counts as no video.
bool hasVideo(const Json& source) {
  const auto found = source.find("hasVideo");
  return found != source.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace app::browser::platform_catalog
