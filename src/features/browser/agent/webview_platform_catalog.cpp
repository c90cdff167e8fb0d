// The platform catalogs of TikTok and Facebook posts, and the TikTok rules and receipt refresh of
// direct files from TikTok pages.

#include "core/database/database_errors.h"
#include "features/browser/agent/agent_failures.h"
#include "core/links/safe_uri.h"
#include "core/logging/app_logger.h"
#include "core/network/http_client.h"
#include "features/browser/agent/platform_catalog_rules.h"
#include "features/browser/agent/tiktok_embed_fallback_resolver.h"
#include "features/browser/agent/webview_extension_download_service.h"
#include "features/browser/inbox/browser_direct_file_request.h"
#include "features/engines/public/gallery/gallery_dl_events.h"
#include "features/engines/public/tiktok/tiktok_catalog_data_source.h"

#include <QCoro/QCoroTask>
#include <QtCore/QRegularExpression>

#include <nlohmann/json.hpp>

namespace app::browser {
namespace {

using Json = nlohmann::ordered_json;
using Info = engines::GalleryDlInfo;
namespace pc = platform_catalog;

using agent_failures::refuse;
using agent_failures::valueOrThrow;

std::optional<QString> hostOf(const QString& url) {
  const std::optional<core::Uri> uri = core::Uri::parse(url);
  if (!uri) return std::nullopt;
  return uri->host();
}

Json nullableText(const std::optional<QString>& text) {
  if (!text) return nullptr;
  return text->toStdString();
}

const QStringList& receiptHeaderNames() {
  static const QStringList names{
      QStringLiteral("accept"),         QStringLiteral("accept-language"),    QStringLiteral("content-type"),
      QStringLiteral("origin"),         QStringLiteral("referer"),            QStringLiteral("user-agent"),
      QStringLiteral("cache-control"),  QStringLiteral("dnt"),                QStringLiteral("pragma"),
      QStringLiteral("priority"),       QStringLiteral("sec-ch-ua"),          QStringLiteral("sec-ch-ua-mobile"),
      QStringLiteral("sec-ch-ua-platform"), QStringLiteral("sec-fetch-dest"), QStringLiteral("sec-fetch-mode"),
      QStringLiteral("sec-fetch-site"), QStringLiteral("sec-fetch-user"),     QStringLiteral("upgrade-insecure-requests"),
      QStringLiteral("x-requested-with")};
  return names;
}

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

QCoro::Task<Json> WebViewExtensionDownloadService::resolvePlatformCatalog(Json payload, std::optional<QString> boundPage) const {
  if (payload.size() != 1 || !payload.contains("pageUrl") || !payload.at("pageUrl").is_string()) {
    refuse("platform_catalog_request_invalid");
  }
  const QString pageUrl = QString::fromStdString(payload.at("pageUrl").get<std::string>());
  const std::optional<core::Uri> page = core::Uri::parse(pageUrl);
  if (!page || page->scheme() != u"https" || !page->userInfo().isEmpty() || !boundPage ||
      !sameBoundPage(*boundPage, pageUrl)) {
    refuse("request_page_mismatch");
  }
  const bool tiktok = pc::isTikTokHost(page->host());
  if (!tiktok && !pc::isFacebookHost(page->host())) refuse("platform_catalog_page_unsupported");
  const std::optional<core::Uri> canonical = canonicalBoundPageUri(pageUrl);
  if (!canonical) refuse("platform_catalog_page_unsupported");
  if (!tiktok) co_return co_await facebookCatalog(*canonical);
  if (!pc::isTikTokPostPath(canonical->path())) refuse("platform_catalog_page_unsupported");
  co_return co_await tikTokCatalog(*canonical, pageUrl);
}

QCoro::Task<core::Result<Info>> WebViewExtensionDownloadService::resolveTikTokCatalog(QString url) const {
  const Dependencies deps = dependencies_ ? dependencies_() : Dependencies{};
  core::Result<Info> primary = deps.tikTokCatalog
                                   ? co_await deps.tikTokCatalog->extractInfo(url, std::nullopt)
                                   : core::Result<Info>::failure(engines::TikTokCatalogException(QStringLiteral("unavailable")));
  if (primary.isSuccess()) co_return primary;
  const QString first = safeErrorDetail(primary.exceptionOrNull());
  core::appLogger.warning(QStringLiteral("TikTok primary catalog unavailable {reason: %1}").arg(first));
  core::Result<Info> fallback =
      deps.embedFallback ? co_await deps.embedFallback->resolvePost(url)
                         : core::Result<Info>::failure(TikTokEmbedFallbackException(QStringLiteral("unavailable")));
  if (fallback.isSuccess()) {
    core::appLogger.info(QStringLiteral("TikTok embed fallback catalog resolved"));
    co_return fallback;
  }
  co_return core::Result<Info>::failure(engines::TikTokCatalogException(
      QStringLiteral("primary=") + first + QStringLiteral(", embed=") + safeErrorDetail(fallback.exceptionOrNull())));
}

QCoro::Task<Json> WebViewExtensionDownloadService::tikTokCatalog(core::Uri pageUri, QString pageAsSent) const {
  const Info info = valueOrThrow(co_await resolveTikTokCatalog(pageUri.toString()));
  Json sources;
  Json images;
  pc::tikTokEntries(info, pageAsSent, sources, images);
  if (sources.empty() && images.empty()) refuse("platform_catalog_empty");
  int videos = 0;
  for (const Json& source : sources) videos += pc::hasVideo(source) ? 1 : 0;
  core::appLogger.info(QStringLiteral("TikTok platform catalog resolved {videos: %1, audio: %2, images: %3}")
                     .arg(videos)
                     .arg(int(sources.size()) - videos)
                     .arg(images.size()));
  Json value = Json::object();
  value["type"] = "PlatformCatalog";
  value["platform"] = "tiktok";
  value["title"] = info.title.isEmpty() ? Json(nullptr) : Json(info.title.toStdString());
  value["thumbnail"] = nullableText(info.thumbnail);
  value["sources"] = std::move(sources);
  value["images"] = std::move(images);
  co_return value;
}

QCoro::Task<Json> WebViewExtensionDownloadService::facebookCatalog(core::Uri pageUri) const {
  if (!pc::isFacebookVideoPath(pageUri.path())) refuse("platform_catalog_page_unsupported");
  if (pageUri.path().toLower().startsWith(QLatin1String("/watch"))) {
    static const QRegularExpression digits(QStringLiteral("^\\d{5,32}$"));
    const std::optional<QString> v = core::queryValue(core::SafeUriQuery(pageUri).safeQueryParameters(), u"v");
    if (!v || !digits.match(*v).hasMatch()) refuse("platform_catalog_page_unsupported");
  }
  const Dependencies deps = dependencies_ ? dependencies_() : Dependencies{};
  if (!deps.analyseCatalogFormats) throw database::StateError(QStringLiteral("no yt-dlp analysis"));
  const QString canonical = pageUri.toString();
  const pc::CatalogAnalysis analysis = valueOrThrow(co_await deps.analyseCatalogFormats(canonical));
  Json sources = pc::facebookSources(analysis, canonical);
  int videos = 0;
  for (const Json& source : sources) videos += pc::hasVideo(source) ? 1 : 0;
  if (videos == 0) refuse("platform_catalog_empty");
  core::appLogger.info(QStringLiteral("Facebook platform catalog resolved {video: %1, audio: %2}").arg(videos).arg(int(sources.size()) - videos));
  Json value = Json::object();
  value["type"] = "PlatformCatalog";
  value["platform"] = "facebook";
  value["title"] = nullableText(analysis.title);
  value["thumbnail"] = nullableText(analysis.thumbnail);
  value["sources"] = std::move(sources);
  value["images"] = Json::array();
  co_return value;
}

core::Result<void> WebViewExtensionDownloadService::validateTikTokDirectFile(const BrowserDirectFileDownloadRequest& request) {
  const QString pageHost = hostOf(request.pageUrl).value_or(QString());
  if (request.mediaPageUrl) {
    if (!pc::isTikTokHost(pageHost) || !pc::isCanonicalTikTokPost(*request.mediaPageUrl)) {
      return core::Result<void>::failure(database::FormatException(QStringLiteral("tiktok_media_page_invalid")));
    }
  }
  if (pc::isTikTokHost(pageHost) && !pc::isPortableTikTokDownloadHost(hostOf(request.url).value_or(QString()))) {
    return core::Result<void>::failure(database::FormatException(QStringLiteral("tiktok_non_post_media")));
  }
  return core::Result<void>::success();
}

QCoro::Task<BrowserDirectFileDownloadRequest> WebViewExtensionDownloadService::refreshTikTokReceipt(
    BrowserDirectFileDownloadRequest request) const {
  if (!pc::isTikTokHost(hostOf(request.pageUrl).value_or(QString()))) co_return request;
  if (pc::isTikTokVMediaHost(hostOf(request.url).value_or(QString()))) co_return request;
  if (!request.filename) co_return request;
  const QString target = request.mediaPageUrl.value_or(request.pageUrl);
  if (!pc::isCanonicalTikTokPost(target)) co_return request;
  const std::optional<core::Uri> canonical = canonicalBoundPageUri(target);
  if (!canonical) co_return request;
  const Dependencies deps = dependencies_ ? dependencies_() : Dependencies{};
  static const QRegularExpression embedName(QStringLiteral("^\\d{5,32}_embed\\.mp4$"));
  const QString lowerName = request.filename->toLower();
  core::Result<Info> resolved = core::Result<Info>::failure(database::StateError(QStringLiteral("no TikTok resolver")));
  if (embedName.match(lowerName).hasMatch()) {
    if (deps.embedFallback) resolved = co_await deps.embedFallback->resolvePost(canonical->toString());
  } else if (deps.tikTokCatalog) {
    resolved = co_await deps.tikTokCatalog->refreshInfo(canonical->toString(), std::nullopt);
  }
  if (resolved.isFailure()) {
    core::appLogger.warning(
        QStringLiteral("TikTok receipt refresh unavailable {reason: %1}").arg(safeErrorDetail(resolved.exceptionOrNull())));
    co_return request;
  }
  const Info info = std::move(resolved).dataOrThrow();
  const engines::GalleryDlItem* match = nullptr;
  for (const engines::GalleryDlItem& item : info.items) {
    if (item.filename && item.filename->toLower() == lowerName) {
      match = &item;
      break;
    }
  }
  if (!match) co_return request;
  BrowserHeaderList headers = request.headers;
  for (auto it = match->httpHeaders.cbegin(); it != match->httpHeaders.cend(); ++it) {
    const QString name = it.key().toLower();
    if (!receiptHeaderNames().contains(name)) continue;
    bool replaced = false;
    for (auto& [existing, value] : headers) {
      if (existing == name) {
        value = it.value();
        replaced = true;
      }
    }
    if (!replaced) headers.append({name, it.value()});
  }
  const QString itemUrl = match->url;
  BrowserDirectFileDownloadRequest refreshed = request;
  refreshed.url = co_await resolveTikwmRedirect(itemUrl, headers);
  refreshed.headers = headers;
  core::appLogger.info(QStringLiteral("TikTok download receipt refreshed"));
  co_return refreshed;
}

QCoro::Task<QString> WebViewExtensionDownloadService::resolveTikwmRedirect(QString url, BrowserHeaderList headers) const {
  const std::optional<core::Uri> parsed = core::Uri::parse(url);
  if (!parsed || !pc::isTikwmHost(parsed->host())) co_return url;
  const Dependencies deps = dependencies_ ? dependencies_() : Dependencies{};
  // A client of its own, closed on every way out.
  std::shared_ptr<core::HttpClient> own;
  AgentHttpSend send = deps.probe;
  if (!send) {
    own = std::make_shared<core::HttpClient>();
    send = [own](core::HttpClientRequest request) { return own->send(std::move(request)); };
  }
  QString result = url;
  QUrl current(url);
  std::optional<QUrl> redirected;
  for (int hop = 0; hop <= 10; ++hop) {
    core::HttpClientRequest request;
    request.url = current;
    for (const auto& [name, value] : headers) request.headers.append({name.toUtf8(), value.toUtf8()});
    request.headers.append({QByteArrayLiteral("range"), QByteArrayLiteral("bytes=0-0")});
    request.limit = std::chrono::seconds(15);
    request.maxBody = 1 << 20;
    const core::ToolHttpResponse response = co_await send(request);
    if (!response.answered()) {
      core::appLogger.warning(QStringLiteral("TikTok compatibility redirect unavailable (NetworkException)"));
      break;
    }
    if (isRedirect(response.status) && !response.header("location").isEmpty()) {
      const QUrl next = current.resolved(QUrl(QString::fromUtf8(response.header("location"))));
      if (next.scheme() != u"http" && next.scheme() != u"https") break;
      current = next;
      redirected = next;
      continue;
    }
    if (response.status == 200 || response.status == 206) {
      const QString final = redirected ? redirected->toString(QUrl::FullyEncoded) : url;
      const std::optional<core::Uri> finalUri = core::Uri::parse(final);
      if (finalUri && finalUri->scheme() == u"https" && !finalUri->host().isEmpty() && finalUri->userInfo().isEmpty()) {
        result = final;
      }
    }
    break;
  }
  if (own) own->close();
  co_return result;
}

}  // namespace app::browser
