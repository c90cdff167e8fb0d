#include "features/browser/domain/entities/browser_download_target.h"

#include "core/database/database_errors.h"
#include "core/links/uri.h"
#include "core/links/url_normalizer.h"
#include "core/platform/platform_detector.h"
#include "features/browser/domain/services/video_url_detector.h"

#include <QtCore/QRegularExpression>

#include <nlohmann/json.hpp>

namespace app::browser {
namespace {

using Parsed = core::Result<std::pair<QString, BrowserDownloadTarget>>;

Parsed refuseTarget(const char* code) { return Parsed::failure(database::FormatException(QString::fromLatin1(code))); }

QString jsonText(const nlohmann::ordered_json& value) {
  return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

const nlohmann::ordered_json* targetMember(const nlohmann::ordered_json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<QString> httpUrlOf(const nlohmann::ordered_json& object, const char* key) {
  const nlohmann::ordered_json* value = targetMember(object, key);
  return value ? BrowserDownloadTarget::httpUrl(*value) : std::nullopt;
}

}  // namespace

std::optional<QString> BrowserDownloadTarget::text(const nlohmann::ordered_json& value) {
  if (!value.is_string()) return std::nullopt;
  const QString trimmed = jsonText(value).trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed.left(kMaxTextLength);
}

std::optional<QString> BrowserDownloadTarget::httpUrl(const nlohmann::ordered_json& value) {
  if (!value.is_string()) return std::nullopt;
  return httpUrl(jsonText(value));
}

std::optional<QString> BrowserDownloadTarget::httpUrl(const QString& value) {
  if (value.isEmpty() || value.size() > kMaxUrlLength) return std::nullopt;
  const std::optional<core::Uri> parsed = core::Uri::parse(value);
  if (!parsed || (parsed->scheme() != u"http" && parsed->scheme() != u"https")) return std::nullopt;
  if (parsed->host().isEmpty() || !parsed->userInfo().isEmpty()) return std::nullopt;
  const qsizetype hash = value.indexOf(QLatin1Char('#'));
  if (hash < 0) return parsed->toString();
  const std::optional<core::Uri> bare = core::Uri::parse(QStringView(value).left(hash));
  return bare ? std::optional<QString>(bare->toString()) : std::nullopt;
}

bool BrowserDownloadTarget::isContentPage(const QString& url) { return VideoUrlDetector::detect(url).isContentPage; }

bool BrowserDownloadTarget::isSpecificArticlePage(const QString& url) {
  const std::optional<core::Uri> parsed = core::Uri::parse(url);
  const QString path = parsed ? parsed->path().toLower() : QString();
  if (path.endsWith(u".html") || path.endsWith(u".htm")) return true;
  const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return !pieces.isEmpty() && pieces.last().size() >= 20;
}

Parsed BrowserDownloadTarget::fromMessage(const nlohmann::ordered_json& message,
                                          const std::optional<QString>& bridgeToken, const QString& currentPageUrl) {
  // Invalid UTF-8 in a text would make the size unknowable; it counts as too large.
  std::string encoded;
  try {
    encoded = message.dump();
  } catch (const nlohmann::json::exception&) {
    return refuseTarget("request_size_invalid");
  }
  if (QString::fromStdString(encoded).size() > kMaxMessageLength) return refuseTarget("request_size_invalid");

  const nlohmann::ordered_json* type = targetMember(message, "type");
  const nlohmann::ordered_json* token = targetMember(message, "bridgeToken");
  if (!type || jsonText(*type) != u"open-download-options" || !type->is_string()) return refuseTarget("request_invalid");
  if (!bridgeToken || !token || !token->is_string() || jsonText(*token) != *bridgeToken) return refuseTarget("request_invalid");

  static const QRegularExpression requestIdPattern(QStringLiteral("^[a-f0-9-]{36}$"),
                                                   QRegularExpression::CaseInsensitiveOption);
  const nlohmann::ordered_json* requestIdValue = targetMember(message, "requestId");
  const QString requestId = requestIdValue ? jsonText(*requestIdValue) : QString();
  if (!requestIdValue || !requestIdValue->is_string() || !requestIdPattern.match(requestId).hasMatch()) {
    return refuseTarget("request_id_invalid");
  }

  const nlohmann::ordered_json* payload = targetMember(message, "payload");
  if (!payload || !payload->is_object()) return refuseTarget("request_invalid");

  const std::optional<QString> page = httpUrlOf(*payload, "pageUrl");
  if (!page || !core::UrlNormalizer::same(*page, currentPageUrl)) return refuseTarget("request_page_mismatch");

  const std::optional<QString> mediaPage = httpUrlOf(*payload, "mediaPageUrl");
  std::optional<QString> source = httpUrlOf(*payload, "sourceUrl");
  if (mediaPage && isContentPage(*mediaPage)) source = mediaPage;

  const nlohmann::ordered_json* titleValue = targetMember(*payload, "title");
  BrowserDownloadTarget target;
  target.title = titleValue ? text(*titleValue) : std::nullopt;
  target.thumbnail = httpUrlOf(*payload, "thumbnail");
  if (!source) {
    if (core::PlatformDetector::detectPlatform(*page) != core::VideoPlatform::unknown || !isSpecificArticlePage(*page)) {
      return refuseTarget("selected_media_unavailable");
    }
    target.url = *page;
    target.pageUrl = *page;
    return Parsed::success({requestId, std::move(target)});
  }
  target.url = *source;
  target.pageUrl = *page;
  target.isDirectMedia = !mediaPage || *source != *mediaPage;
  return Parsed::success({requestId, std::move(target)});
}

BrowserDownloadTarget BrowserDownloadTarget::forContentPage(const QString& url) {
  BrowserDownloadTarget target;
  target.url = url;
  target.pageUrl = url;
  return target;
}

std::optional<BrowserDownloadTarget> BrowserDownloadTarget::forPanelRow(QStringView kind,
                                                                        const std::optional<QString>& pageUrl,
                                                                        const std::optional<QString>& mediaUrl,
                                                                        const std::optional<QString>& title,
                                                                        const std::optional<QString>& thumbnail) {
  const bool hls = kind == u"hlsManifest";
  if (!hls && kind != u"videoPageLink" && kind != u"directMediaFile" && kind != u"streamingSignal") return std::nullopt;
  const std::optional<QString> page = pageUrl && !pageUrl->isEmpty() ? pageUrl : std::nullopt;
  // Only a known site's video page is analysed in place of what was found; a stream of any other
  // page goes as its manifest with the page as Referer, as the page of a player (often a frame's
  // document) is nothing the tools can read.
  const bool usePage = page && isContentPage(*page);
  const std::optional<QString> url = usePage ? page : (mediaUrl && !mediaUrl->isEmpty() ? mediaUrl : std::nullopt);
  if (!url) return std::nullopt;
  BrowserDownloadTarget target;
  target.url = *url;
  target.pageUrl = page.value_or(*url);
  target.title = title;
  target.thumbnail = thumbnail;
  target.isDirectMedia = hls || !usePage;
  target.isHlsManifest = hls;
  return target;
}

}  // namespace app::browser
