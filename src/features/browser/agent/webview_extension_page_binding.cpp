// How a request is bound to the page the web view shows, how answers reach the page, and the
// agent's catalog status messages.

#include "core/database/database_errors.h"
#include "core/links/safe_uri.h"
#include "core/links/url_normalizer.h"
#include "features/browser/agent/agent_failures.h"
#include "features/browser/agent/platform_catalog_rules.h"
#include "features/browser/agent/tiktok_embed_fallback_resolver.h"
#include "features/browser/agent/webview_extension_download_service.h"
#include "features/engines/public/tiktok/tiktok_catalog_data_source.h"

#include <nlohmann/json.hpp>

#include <QtCore/QRegularExpression>

namespace app::browser {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

QString WebViewExtensionDownloadService::resultScript(const Json& answer) {
  const Json detail = answer.dump();
  return QStringLiteral("document.dispatchEvent(new CustomEvent('__tarnu_inapp_download_result', {detail: ") +
         QString::fromStdString(detail.dump()) + QStringLiteral("}));");
}

std::optional<core::Uri> WebViewExtensionDownloadService::canonicalBoundPageUri(const QString& url) {
  std::optional<core::Uri> uri = core::Uri::parse(url);
  if (!uri) return std::nullopt;
  if (!platform_catalog::isTikTokHost(uri->host()) || !platform_catalog::isTikTokPostPath(uri->path())) return uri;
  const core::SafeUriQuery query(*uri);
  if (!uri->hasQuery() || !query.hasReadableQuery()) return uri;
  const core::QueryParametersAll all = query.safeQueryParametersAll();
  bool found = false;
  core::QueryParameters kept;
  for (const auto& [key, values] : all) {
    if (key == u"image_index") {
      found = true;
      continue;
    }
    for (const QString& value : values) kept.append({key, value});
  }
  if (!found) return uri;
  return uri->withQuery(kept.isEmpty() ? std::nullopt : std::optional<QString>(core::buildQuery(kept)));
}

bool WebViewExtensionDownloadService::sameBoundPage(const QString& currentPageUrl, const QString& requestedPageUrl) {
  if (core::UrlNormalizer::same(currentPageUrl, requestedPageUrl)) return true;
  const std::optional<core::Uri> current = canonicalBoundPageUri(currentPageUrl);
  const std::optional<core::Uri> requested = canonicalBoundPageUri(requestedPageUrl);
  if (!current || !requested) return false;
  return core::UrlNormalizer::same(current->toString(), requested->toString());
}

bool WebViewExtensionDownloadService::sameHttpsOrigin(const QString& boundPageUrl, const QString& candidateUrl) {
  const std::optional<core::Uri> bound = core::Uri::parse(boundPageUrl);
  const std::optional<core::Uri> candidate = core::Uri::parse(candidateUrl);
  if (!bound || !candidate) return false;
  if (bound->scheme() != u"https" || candidate->scheme() != u"https") return false;
  if (!bound->userInfo().isEmpty() || !candidate->userInfo().isEmpty()) return false;
  if (bound->host().isEmpty()) return false;
  return bound->host() == candidate->host() && bound->port() == candidate->port();
}

bool WebViewExtensionDownloadService::matchesActivePage(const QString& boundPageUrl, const QString& candidateUrl) {
  return sameBoundPage(boundPageUrl, candidateUrl) || sameHttpsOrigin(boundPageUrl, candidateUrl);
}

bool WebViewExtensionDownloadService::validOpaqueId(const Json& intent, const char* key, const QString& prefix) {
  if (!intent.is_object()) return false;
  const auto found = intent.find(key);
  if (found == intent.end() || !found->is_string()) return false;
  const QRegularExpression pattern(QLatin1Char('^') + QRegularExpression::escape(prefix) + QStringLiteral("_[0-9a-f]{24}$"));
  return pattern.match(QString::fromStdString(found->get<std::string>())).hasMatch();
}

QString WebViewExtensionDownloadService::safeErrorDetail(const core::ExceptionPtr& error) {
  QString detail;
  if (const auto* format = dynamic_cast<const database::FormatException*>(error.get())) {
    detail = format->message();
  } else if (const auto* catalog = dynamic_cast<const engines::TikTokCatalogException*>(error.get())) {
    detail = catalog->message();
  } else if (const auto* embed = dynamic_cast<const TikTokEmbedFallbackException*>(error.get())) {
    detail = embed->message();
  } else {
    detail = error ? error->typeName() : QStringLiteral("null");
  }
  if (detail.size() > 240) detail = detail.left(237) + QStringLiteral("...");
  return detail;
}

std::optional<WebViewMediaAgentCatalogStatus> WebViewMediaExtensionService::parseCatalogStatus(
    const Json& message, const std::optional<QString>& expectedToken) {
  Json value;
  if (message.is_string()) {
    const std::string& text = message.get_ref<const std::string&>();
    if (qsizetype(text.size()) > kMaxStatusBytes) return std::nullopt;
    value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
  } else {
    if (qsizetype(message.dump().size()) > kMaxStatusBytes) return std::nullopt;
    value = message;
  }
  if (!value.is_object()) return std::nullopt;
  for (const auto& [key, member] : value.items()) {
    if (key != "version" && key != "count" && key != "pageUrl" && key != "bridgeToken") return std::nullopt;
  }
  const auto token = value.find("bridgeToken");
  if (!expectedToken || token == value.end() || !token->is_string() ||
      QString::fromStdString(token->get<std::string>()) != *expectedToken) {
    return std::nullopt;
  }
  const auto version = value.find("version");
  if (version == value.end() || !version->is_number_integer() || version->get<qint64>() != 1) return std::nullopt;
  const auto count = value.find("count");
  if (count == value.end() || !count->is_number_integer()) return std::nullopt;
  const qint64 n = count->is_number_unsigned() ? qint64(std::min<std::uint64_t>(count->get<std::uint64_t>(), 1u << 20))
                                               : count->get<qint64>();
  if (n < 0 || n > kMaxCount) return std::nullopt;
  QString pageText;
  if (const auto page = value.find("pageUrl"); page != value.end()) {
    if (!page->is_string()) return std::nullopt;
    pageText = QString::fromStdString(page->get<std::string>());
  }
  const std::optional<core::Uri> page = core::Uri::parse(pageText);
  if (!page || (page->scheme() != u"http" && page->scheme() != u"https") || page->host().isEmpty() ||
      !page->userInfo().isEmpty()) {
    return std::nullopt;
  }
  return WebViewMediaAgentCatalogStatus{int(n), agent_failures::uriWithoutFragment(*page)};
}

}  // namespace app::browser
