#include "features/clipboard/lightweight_preview_service.h"
#include "core/utils/outside_json.h"

#include "core/config/brand_config.h"
#include "core/constants/app_constants.h"
#include "core/links/uri.h"
#include "core/logging/app_logger.h"
#include "core/network/tool_http_client.h"
#include "core/preferences/preference_store.h"
#include "core/tools/binary_sources.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringDecoder>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <nlohmann/json.hpp>

#include <array>

namespace app::clipboard {

using core::VideoPlatform;
using downloads::VideoPreview;

namespace {

constexpr int kOk = 200;

bool isWebLink(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// A root from the settings: https anywhere, http only on loopback.
std::optional<QString> usableRoot(QString root) {
  root = root.trimmed();
  while (root.endsWith(u'/')) root.chop(1);
  if (root.isEmpty()) return std::nullopt;
  const QUrl url(root, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  if (url.scheme() == QLatin1String("https") || core::isLoopbackHttpUrl(root)) return root;
  return std::nullopt;
}

core::HttpHeaderList apiHeaders() {
  return {{"User-Agent", LightweightPreviewService::apiUserAgent().toUtf8()}, {"Accept", "application/json"}};
}

core::HttpHeaderList pageHeaders() {
  return {{"User-Agent",
           "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/120.0.0.0 Safari/537.36"},
          {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
          {"Accept-Language", "en-US,en;q=0.9"}};
}

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// A GET that follows redirects between web addresses only, all within one time budget.
QCoro::Task<core::ToolHttpResponse> getFollowing(std::shared_ptr<core::ToolHttpClient> client, QString address,
                                                 core::HttpHeaderList headers, std::chrono::milliseconds budget) {
  QElapsedTimer clock;
  clock.start();
  QUrl url(address, QUrl::StrictMode);
  for (int hop = 0;; ++hop) {
    const std::chrono::milliseconds left = budget - std::chrono::milliseconds(clock.elapsed());
    if (left.count() <= 0) {
      core::ToolHttpResponse late;
      late.error = QStringLiteral("timeout");
      late.timedOut = true;
      co_return late;
    }
    core::ToolHttpResponse response =
        co_await client->request("GET", url, headers, left, LightweightPreviewService::kMaxBodyBytes);
    if (!response.answered() || !isRedirect(response.status)) co_return response;
    const QByteArray location = response.header("location");
    if (location.isEmpty()) co_return response;
    const QUrl next = url.resolved(QUrl(QString::fromUtf8(location)));
    core::ToolHttpResponse refused;
    if (hop + 1 > LightweightPreviewService::kMaxRedirects) {
      refused.error = QStringLiteral("too many redirects");
      co_return refused;
    }
    if (!isWebLink(next.toString())) {
      refused.error = QStringLiteral("redirect to a non-web address refused");
      co_return refused;
    }
    url = next;
  }
}

// Keeps a text value, drops an absent or null one, and refuses any other kind.
std::optional<QString> textField(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::runtime_error(std::string("oEmbed field ") + key + " is not a text");
  return QString::fromStdString(it->get<std::string>());
}

QString decodeBody(const QByteArray& body, const QByteArray& contentType) {
  static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*\"?([A-Za-z0-9_.:-]+)"),
                                          QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = charset.match(QString::fromLatin1(contentType));
  if (match.hasMatch()) {
    QStringDecoder decoder(match.captured(1).toLatin1().constData());
    if (decoder.isValid()) return decoder.decode(body);
  }
  return QString::fromUtf8(body);
}

QString brandProductWord() {
  return core::BrandConfig::current().displayName();
}

}  // namespace

PreviewEndpoints PreviewEndpoints::fromPreferences(const preferences::PreferenceStore* preferences) {
  PreviewEndpoints endpoints;
  if (!preferences) return endpoints;
  const std::array<std::pair<const char*, QString*>, 9> roots = {{
      {"youtube", &endpoints.youtube},
      {"tiktok", &endpoints.tiktok},
      {"twitter", &endpoints.twitter},
      {"reddit", &endpoints.reddit},
      {"vimeo", &endpoints.vimeo},
      {"dailymotion", &endpoints.dailymotion},
      {"soundcloud", &endpoints.soundcloud},
      {"youtube_images", &endpoints.youtubeImages},
      {"vimeo_thumbnails", &endpoints.vimeoThumbnails},
  }};
  for (const auto& [name, root] : roots) {
    const QString key = QLatin1String(kPreviewRootKeyPrefix) + QLatin1String(name);
    const std::optional<QString> stored = preferences->getString(key).dataOrNull();
    if (!stored) continue;
    if (const std::optional<QString> usable = usableRoot(*stored)) {
      *root = *usable;
    } else {
      core::appLogger.warning(QStringLiteral("[ClipboardPreview] ignoring unusable preview host setting ") + key);
    }
  }
  return endpoints;
}

LightweightPreviewService::LightweightPreviewService() : LightweightPreviewService(Options{}) {}

LightweightPreviewService::LightweightPreviewService(Options options) : options_(std::move(options)) {
  if (!options_.client) options_.client = core::ToolHttpClient::shared();
}

QString LightweightPreviewService::apiUserAgent() {
  return brandProductWord() + QLatin1Char('/') + core::AppConstants::appVersion() + QStringLiteral(" (") +
         core::BrandConfig::current().websiteUrl().toString() + QLatin1Char(')');
}

VideoPreview LightweightPreviewService::fallbackPreview(const UrlClassification& c) const {
  VideoPreview preview;
  preview.rawUrl = c.url;
  preview.platform = c.platform;
  preview.urlType = c.urlType;
  preview.itemId = c.id;
  if (c.platform == VideoPlatform::youtube && c.id) {
    preview.thumbnailUrl = options_.endpoints.youtubeImages + QStringLiteral("/vi/") + *c.id + QStringLiteral("/hqdefault.jpg");
  }
  if (c.timestamp) preview.startTimestamp = std::chrono::duration_cast<downloads::Duration>(*c.timestamp);
  preview.playlistId = c.playlistId;
  preview.hasFetchedMetadata = false;
  return preview;
}

QCoro::Task<VideoPreview> LightweightPreviewService::fetchPreview(QString url) const {
  const UrlClassification c = classifier_.classify(url);
  if (c.urlType == UrlType::notUrl || c.urlType == UrlType::unknown) co_return fallbackPreview(c);

  if (c.platform == VideoPlatform::tiktok && UrlPatternService::isTikTokPhotoPath(c.url)) {
    std::optional<VideoPreview> photo = co_await photoPreview(c.url);
    co_return photo ? *photo : fallbackPreview(c);
  }

  std::optional<QString> tierA;
  if (c.platform == VideoPlatform::youtube && c.id) {
    tierA = options_.endpoints.youtubeImages + QStringLiteral("/vi/") + *c.id + QStringLiteral("/maxresdefault.jpg");
  } else if (c.platform == VideoPlatform::vimeo && c.id) {
    tierA = options_.endpoints.vimeoThumbnails + QLatin1Char('/') + *c.id + QStringLiteral(".jpg");
  }

  const bool oEmbedPlatform = c.platform == VideoPlatform::youtube || c.platform == VideoPlatform::tiktok ||
                              c.platform == VideoPlatform::twitter || c.platform == VideoPlatform::reddit ||
                              c.platform == VideoPlatform::vimeo || c.platform == VideoPlatform::dailymotion ||
                              c.platform == VideoPlatform::soundcloud;
  if (c.urlType == UrlType::video && oEmbedPlatform) {
    if (std::optional<VideoPreview> fetched = co_await oEmbed(c)) {
      if (tierA) fetched->thumbnailUrl = tierA;
      co_return *fetched;
    }
  }
  if (tierA) {
    VideoPreview preview = fallbackPreview(c);
    preview.thumbnailUrl = tierA;
    co_return preview;
  }
  const bool ogPlatform = c.platform == VideoPlatform::pinterest || c.platform == VideoPlatform::bilibili ||
                          c.platform == VideoPlatform::linkedin || c.platform == VideoPlatform::threads;
  if (c.urlType == UrlType::video && ogPlatform) {
    if (const std::optional<QString> image = co_await fetchOgImage(c.url)) {
      VideoPreview preview = fallbackPreview(c);
      preview.thumbnailUrl = image;
      co_return preview;
    }
  }
  co_return fallbackPreview(c);
}

std::optional<QString> LightweightPreviewService::oEmbedEndpoint(const UrlClassification& c) const {
  const PreviewEndpoints& e = options_.endpoints;
  core::QueryParameters query{{QStringLiteral("url"), c.url}};
  QString root;
  QString path;
  switch (c.platform) {
    case VideoPlatform::youtube:
      root = e.youtube, path = QStringLiteral("/oembed");
      query.append({QStringLiteral("format"), QStringLiteral("json")});
      break;
    case VideoPlatform::tiktok: root = e.tiktok, path = QStringLiteral("/oembed"); break;
    case VideoPlatform::twitter: root = e.twitter, path = QStringLiteral("/oembed"); break;
    case VideoPlatform::reddit: root = e.reddit, path = QStringLiteral("/oembed"); break;
    case VideoPlatform::vimeo: root = e.vimeo, path = QStringLiteral("/api/oembed.json"); break;
    case VideoPlatform::dailymotion: root = e.dailymotion, path = QStringLiteral("/services/oembed"); break;
    case VideoPlatform::soundcloud:
      root = e.soundcloud, path = QStringLiteral("/oembed");
      query.append({QStringLiteral("format"), QStringLiteral("json")});
      break;
    default: return std::nullopt;
  }
  return root + path + QLatin1Char('?') + core::buildQuery(query);
}

QCoro::Task<std::optional<VideoPreview>> LightweightPreviewService::oEmbed(UrlClassification c) const {
  const QString original = c.url;
  const QString lower = original.toLower();
  if (lower.contains(QLatin1StringView(kTikTokShortHostVm)) || lower.contains(QLatin1StringView(kTikTokShortHostVt))) {
    const std::optional<QString> resolved = co_await resolveShortLink(original);
    if (!resolved) {
      core::appLogger.debug(QStringLiteral("[oEmbed] TikTok short URL redirect resolution failed: ") + original);
      co_return std::nullopt;
    }
    const UrlClassification target = classifier_.classify(*resolved);
    if (target.platform == VideoPlatform::tiktok && UrlPatternService::isTikTokPhotoPath(target.url)) {
      std::optional<VideoPreview> photo = co_await photoPreview(target.url);
      if (photo) photo->rawUrl = original;
      co_return photo;
    }
    c.platform = target.platform;
    c.urlType = target.urlType;
    c.id = target.id;
    c.timestamp = target.timestamp;
    c.playlistId = target.playlistId;
    c.url = *resolved;  // the endpoint is asked about the resolved link
  }
  const std::optional<QString> endpoint = oEmbedEndpoint(c);
  if (!endpoint) co_return std::nullopt;
  const core::ToolHttpResponse response =
      co_await getFollowing(options_.client, *endpoint, apiHeaders(), options_.stepLimit);
  if (response.timedOut) {
    core::appLogger.debug(QStringLiteral("[oEmbed] timeout fetching ") + original);
    co_return std::nullopt;
  }
  if (!response.answered()) {
    core::appLogger.debug(QStringLiteral("[oEmbed] error: ") + response.error);
    co_return std::nullopt;
  }
  if (response.status != kOk) {
    core::appLogger.debug(QStringLiteral("[oEmbed] %1 returned %2 for %3").arg(core::name(c.platform)).arg(response.status).arg(original));
    co_return std::nullopt;
  }
  try {
    const nlohmann::json document = core::readOutsideJson(core::outsideJsonText(response.body));
    if (!document.is_object()) throw std::runtime_error("oEmbed answer is not an object");
    VideoPreview preview;
    preview.rawUrl = original;
    preview.platform = c.platform;
    preview.urlType = c.urlType;
    preview.itemId = c.id;
    preview.title = textField(document, "title");
    preview.uploader = textField(document, "author_name");
    preview.thumbnailUrl = textField(document, "thumbnail_url");
    // Only web pictures are shown; any other address is no picture.
    if (preview.thumbnailUrl && !isWebLink(*preview.thumbnailUrl)) preview.thumbnailUrl.reset();
    if (c.platform == VideoPlatform::youtube && c.id) {
      preview.thumbnailUrl =
          options_.endpoints.youtubeImages + QStringLiteral("/vi/") + *c.id + QStringLiteral("/maxresdefault.jpg");
    }
    if (c.timestamp) preview.startTimestamp = std::chrono::duration_cast<downloads::Duration>(*c.timestamp);
    preview.playlistId = c.playlistId;
    preview.hasFetchedMetadata = preview.title.has_value() || preview.uploader.has_value();
    co_return preview;
  } catch (const std::exception& error) {
    core::appLogger.debug(QStringLiteral("[oEmbed] error: ") + QString::fromUtf8(error.what()));
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<QString>> LightweightPreviewService::resolveShortLink(QString url) const {
  const QUrl address(url, QUrl::StrictMode);
  const core::ToolHttpResponse response =
      co_await options_.client->request("HEAD", address, apiHeaders(), options_.stepLimit, kMaxBodyBytes);
  if (response.timedOut) co_return std::nullopt;
  if (!response.answered()) {
    core::appLogger.debug(QStringLiteral("[oEmbed] TikTok redirect resolve error: ") + response.error);
    co_return std::nullopt;
  }
  const QByteArray location = response.header("location");
  if (!isRedirect(response.status) || location.isEmpty()) co_return std::nullopt;
  const QUrl target = address.resolved(QUrl(QString::fromUtf8(location)));
  if (!isWebLink(target.toString())) co_return std::nullopt;
  // Scheme, user information, host, port and path only.
  co_return target.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

QCoro::Task<std::optional<VideoPreview>> LightweightPreviewService::photoPreview(QString url) const {
  if (!options_.photoFetcher) {
    core::appLogger.debug(QStringLiteral("[TikTokPhotoPreview] error: no photo fetcher"));
    co_return std::nullopt;
  }
  try {
    // The fetcher may run long; the step keeps its 5 s.
    auto result = std::make_shared<std::optional<VideoPreview>>();
    auto done = std::make_shared<bool>(false);
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(options_.stepLimit);
    QCoro::Task<VideoPreview> fetch = options_.photoFetcher(url);
    auto waiter = [](QCoro::Task<VideoPreview> task, std::shared_ptr<std::optional<VideoPreview>> out,
                     std::shared_ptr<bool> finished) -> QCoro::Task<void> {
      try {
        *out = co_await std::move(task);
      } catch (...) {
      }
      *finished = true;
    }(std::move(fetch), result, done);
    while (!*done && limit.isActive()) co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    if (!*done) {
      core::appLogger.debug(QStringLiteral("[TikTokPhotoPreview] timeout fetching ") + url);
      co_return std::nullopt;
    }
    co_return *result;
  } catch (const std::exception& error) {
    core::appLogger.debug(QStringLiteral("[TikTokPhotoPreview] error: ") + QString::fromUtf8(error.what()));
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<QString>> LightweightPreviewService::fetchOgImage(QString url) const {
  if (!isWebLink(url)) co_return std::nullopt;
  const core::ToolHttpResponse response =
      co_await getFollowing(options_.client, url, pageHeaders(), options_.stepLimit);
  if (response.timedOut) {
    core::appLogger.debug(QStringLiteral("[OgImage] timeout fetching ") + url);
    co_return std::nullopt;
  }
  if (!response.answered()) {
    core::appLogger.debug(QStringLiteral("[OgImage] error: ") + response.error);
    co_return std::nullopt;
  }
  if (response.status != kOk) {
    core::appLogger.debug(QStringLiteral("[OgImage] %1 returned %2").arg(url).arg(response.status));
    co_return std::nullopt;
  }
  const std::optional<QString> image = findOgImage(decodeBody(response.body, response.header("content-type")));
  // Taken as written, but only a web address is a picture to show: file:, data: or a relative
  // path is none.
  if (!image || !isWebLink(*image)) co_return std::nullopt;
  co_return image;
}

std::optional<QString> LightweightPreviewService::findOgImage(const QString& page) {
  // Each tag is matched on its own: the patterns cannot cross a ">", and a page of one endless
  // tag costs one pass instead of a quadratic search.
  static const QRegularExpression propertyFirst(
      QStringLiteral("^<meta[^>]+property=[\"']og:image[\"'][^>]+content=[\"']([^\"']+)[\"']"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression contentFirst(
      QStringLiteral("^<meta[^>]+content=[\"']([^\"']+)[\"'][^>]+property=[\"']og:image[\"']"),
      QRegularExpression::CaseInsensitiveOption);
  constexpr qsizetype kMaxTag = 4096;
  QList<QStringView> tags;
  for (qsizetype at = page.indexOf(QLatin1String("<meta"), 0, Qt::CaseInsensitive); at >= 0;
       at = page.indexOf(QLatin1String("<meta"), at + 5, Qt::CaseInsensitive)) {
    const qsizetype end = page.indexOf(QLatin1Char('>'), at);
    const qsizetype length = (end < 0 ? page.size() : end) - at;
    tags.append(QStringView(page).mid(at, std::min(length, kMaxTag)));
  }
  for (const QRegularExpression* pattern : {&propertyFirst, &contentFirst}) {
    for (QStringView tag : tags) {
      const QRegularExpressionMatch match = pattern->match(tag);
      if (match.hasMatch() && !match.captured(1).isEmpty()) return match.captured(1);
    }
  }
  return std::nullopt;
}

}  // namespace app::clipboard
