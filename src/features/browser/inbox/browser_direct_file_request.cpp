#include "features/browser/inbox/browser_direct_file_request.h"

#include "core/database/database_errors.h"

#include <QtCore/QSet>
#include <QtCore/QUrl>

#include <nlohmann/json.hpp>

#include <set>

namespace app::browser {

namespace {

using Json = nlohmann::ordered_json;
using Request = BrowserDirectFileDownloadRequest;

core::Result<Request> requestRefused(const char* code) {
  return core::Result<Request>::failure(database::FormatException(QString::fromLatin1(code)));
}

// The headers a direct file's request may carry again; neither cookies nor credentials among them.
const QSet<QString>& replayableHeaders() {
  static const QSet<QString> names{
      QStringLiteral("accept"),          QStringLiteral("accept-language"),   QStringLiteral("content-type"),
      QStringLiteral("origin"),          QStringLiteral("referer"),           QStringLiteral("user-agent"),
      QStringLiteral("cache-control"),   QStringLiteral("dnt"),               QStringLiteral("pragma"),
      QStringLiteral("priority"),        QStringLiteral("sec-ch-ua"),         QStringLiteral("sec-ch-ua-mobile"),
      QStringLiteral("sec-ch-ua-platform"), QStringLiteral("sec-fetch-dest"), QStringLiteral("sec-fetch-mode"),
      QStringLiteral("sec-fetch-site"),  QStringLiteral("sec-fetch-user"),    QStringLiteral("upgrade-insecure-requests"),
      QStringLiteral("x-requested-with")};
  return names;
}

bool directHeaderHasBreak(const QString& text) {
  return text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0));
}

bool nameHasControl(const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
  }
  return false;
}

bool isDirectRequestUrl(const QString& text) {
  if (text.isEmpty()) return false;
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty() && url.userInfo().isEmpty() &&
         !url.hasFragment();
}

// Absent or null: none; otherwise a non-blank text of at most 180 characters without control characters.
bool readRequestName(const Json& json, const char* member, std::optional<QString>& out) {
  if (!json.contains(member) || json[member].is_null()) return true;
  if (!json[member].is_string()) return false;
  const QString text = QString::fromStdString(json[member].get<std::string>());
  if (text.trimmed().isEmpty() || text.trimmed().size() > Request::kMaxNameLength || nameHasControl(text)) return false;
  out = text.trimmed();
  return true;
}

bool readRequestUrl(const Json& json, const char* member, qsizetype maxLength, QString& out) {
  if (!json.contains(member) || !json[member].is_string()) return false;
  out = QString::fromStdString(json[member].get<std::string>());
  return out.size() <= maxLength && isDirectRequestUrl(out);
}

}  // namespace

core::Result<Request> Request::fromJson(const Json& json) {
  if (!json.is_object()) return requestRefused("direct_file_request_shape_invalid");
  static const std::set<std::string> required{"url", "pageUrl", "frameUrl", "headers"};
  static const std::set<std::string> optional{"mediaPageUrl", "filename", "title"};
  for (const std::string& name : required) {
    if (!json.contains(name)) return requestRefused("direct_file_request_shape_invalid");
  }
  for (auto member = json.begin(); member != json.end(); ++member) {
    if (!required.contains(member.key()) && !optional.contains(member.key())) {
      return requestRefused("direct_file_request_shape_invalid");
    }
  }
  if (static_cast<qsizetype>(json.dump().size()) > kMaxJsonBytes) return requestRefused("direct_file_request_shape_invalid");

  Request request;
  const Json& headers = json["headers"];
  if (!headers.is_object() || static_cast<qsizetype>(headers.size()) > kMaxHeaders) {
    return requestRefused("direct_file_headers_invalid");
  }
  qsizetype total = 0;
  QSet<QString> taken;
  for (auto member = headers.begin(); member != headers.end(); ++member) {
    if (!member.value().is_string()) return requestRefused("direct_file_headers_invalid");
    const QString name = QString::fromStdString(member.key()).trimmed().toLower();
    const QString value = QString::fromStdString(member.value().get<std::string>()).trimmed();
    const qsizetype valueBytes = value.toUtf8().size();
    if (!replayableHeaders().contains(name) || taken.contains(name) || value.isEmpty() ||
        valueBytes > kMaxHeaderValueBytes || directHeaderHasBreak(value)) {
      return requestRefused("direct_file_headers_invalid");
    }
    total += name.toUtf8().size() + valueBytes;
    if (total > kMaxHeaderBytes) return requestRefused("direct_file_headers_invalid");
    taken.insert(name);
    request.headers.append({name, value});
  }

  if (!readRequestName(json, "filename", request.filename)) return requestRefused("direct_file_filename_invalid");
  if (!readRequestName(json, "title", request.title)) return requestRefused("direct_file_title_invalid");

  if (!readRequestUrl(json, "url", 16384, request.url) || !readRequestUrl(json, "pageUrl", 8192, request.pageUrl) ||
      !readRequestUrl(json, "frameUrl", 8192, request.frameUrl)) {
    return requestRefused("direct_file_url_invalid");
  }
  if (json.contains("mediaPageUrl") && !json["mediaPageUrl"].is_null()) {
    QString mediaPage;
    if (!readRequestUrl(json, "mediaPageUrl", 8192, mediaPage)) return requestRefused("direct_file_url_invalid");
    request.mediaPageUrl = mediaPage;
  }
  return core::Result<Request>::success(std::move(request));
}

Json Request::toMaterializerPayload(const std::optional<BrowserHeaderScopes>& requestHeaderScopes,
                                    const std::optional<BrowserSensitiveRequest>& sensitiveRequest) const {
  Json payload = Json::object();
  payload["url"] = url.toStdString();
  payload["pageUrl"] = mediaPageUrl.value_or(pageUrl).toStdString();
  Json headerObject = Json::object();
  for (const auto& [name, value] : headers) headerObject[name.toStdString()] = value.toStdString();
  payload["headers"] = std::move(headerObject);
  if (filename) payload["filename"] = filename->toStdString();
  if (title) payload["title"] = title->toStdString();
  if (requestHeaderScopes && !requestHeaderScopes->isEmpty()) {
    Json scopes = Json::object();
    for (const auto& [scope, scopeHeaders] : *requestHeaderScopes) {
      Json scopeObject = Json::object();
      for (const auto& [name, value] : scopeHeaders) scopeObject[name.toStdString()] = value.toStdString();
      scopes[scope.toStdString()] = std::move(scopeObject);
    }
    payload["requestHeaderScopes"] = std::move(scopes);
  }
  if (sensitiveRequest) {
    payload["sensitiveRequest"] = Json{{"method", sensitiveRequest->method.toStdString()},
                                       {"bodyBase64", sensitiveRequest->bodyBase64.toStdString()}};
  }
  return payload;
}

}  // namespace app::browser
