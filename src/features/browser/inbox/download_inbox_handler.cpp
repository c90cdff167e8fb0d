#include "features/browser/inbox/download_inbox_handler.h"

#include "core/database/database_errors.h"
#include "features/browser/domain/entities/browser_download_envelope.h"

#include <QtCore/QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace app::browser {
namespace {

using Json = nlohmann::ordered_json;

core::Result<void> refused(const char* code) {
  return core::Result<void>::failure(database::FormatException(QString::fromLatin1(code)));
}

QString lowerHost(const QString& url) { return QUrl(url).host().toLower(); }

bool hostIsOrUnder(const QString& host, QLatin1String domain) {
  return host == domain || (host.endsWith(domain) && host.size() > domain.size() &&
                            host.at(host.size() - domain.size() - 1) == u'.');
}

// A JSON value as the text of a cookie field: strings as they are, absent or null as nothing,
// anything else as its JSON text.
QString fieldText(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return {};
  if (found->is_string()) return QString::fromStdString(found->get<std::string>());
  return QString::fromStdString(found->dump());
}

bool isTrue(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

QString expiryText(const Json& object) {
  const auto found = object.find("expirationDate");
  if (found == object.end() || !found->is_number()) return QStringLiteral("0");
  if (found->is_number_unsigned()) return QString::number(found->get<quint64>());
  if (found->is_number_integer()) return QString::number(found->get<qint64>());
  const double seconds = std::trunc(found->get<double>());
  if (!(seconds > -9.2e18 && seconds < 9.2e18)) return QStringLiteral("0");
  return QString::number(static_cast<qint64>(seconds));
}

bool holdsFieldBreak(const QString& text) {
  for (const QChar c : text) {
    if (c == u'\r' || c == u'\n' || c == u'\t' || c == QChar(0)) return true;
  }
  return false;
}

}  // namespace

bool DownloadInboxHandler::acceptanceWindowOpen(const nlohmann::ordered_json& request, qint64 nowEpochMs) {
  if (!request.is_object()) return true;
  const auto found = request.find("_acceptBeforeEpochMs");
  if (found == request.end() || found->is_null()) return true;
  // Above the largest signed value the deadline lies beyond any clock.
  if (found->is_number_unsigned() && found->get<quint64>() > quint64(std::numeric_limits<qint64>::max())) return true;
  if (!found->is_number_integer()) return false;
  const qint64 deadline = found->get<qint64>();
  return deadline > 0 && nowEpochMs <= deadline;
}

bool DownloadInboxHandler::looksLikeVersioned(const nlohmann::ordered_json& request) {
  return request.is_object() && (request.contains("v") || request.contains("intent") || request.contains("recipe"));
}

core::Result<BrowserDownloadEnvelope> DownloadInboxHandler::envelopeFromInboxJson(const nlohmann::ordered_json& request,
                                                                                  const QString& handoffId) {
  using R = core::Result<BrowserDownloadEnvelope>;
  const auto fail = [](const char* code) { return R::failure(database::FormatException(QString::fromLatin1(code))); };
  if (!request.is_object()) return fail("handoff_shape_invalid");
  static constexpr std::array<std::string_view, 4> required{"v", "id", "intent", "recipe"};
  static constexpr std::array<std::string_view, 9> allowed{"v",       "id",
                                                           "intent",  "recipe",
                                                           "cookies", "sensitiveHeaders",
                                                           "requestHeaderScopes", "_ack",
                                                           "_acceptBeforeEpochMs"};
  for (const std::string_view key : required) {
    if (!request.contains(key)) return fail("handoff_shape_invalid");
  }
  for (const auto& [key, value] : request.items()) {
    if (std::find(allowed.begin(), allowed.end(), std::string_view(key)) == allowed.end()) {
      return fail("handoff_shape_invalid");
    }
  }
  const Json& version = request.at("v");
  if (!version.is_number_integer() || (version.get<qint64>() != 2 && version.get<qint64>() != 3)) {
    return fail("handoff_version_invalid");
  }
  const Json& id = request.at("id");
  if (!id.is_string() || QString::fromStdString(id.get<std::string>()) != handoffId) {
    return fail("handoff_identity_invalid");
  }
  Json envelope = Json::object();
  envelope["intent"] = request.at("intent");
  envelope["recipe"] = request.at("recipe");
  return BrowserDownloadEnvelope::fromJson(envelope, std::nullopt, version.get<qint64>());
}

core::Result<BrowserHeaderScopes> DownloadInboxHandler::requestHeaderScopesForPayload(
    const nlohmann::ordered_json& value) {
  using R = core::Result<BrowserHeaderScopes>;
  const auto fail = [] { return R::failure(database::FormatException(QStringLiteral("request_header_scopes_invalid"))); };
  if (value.is_null()) return R::success({});
  if (!value.is_object() || value.size() > std::size_t(BrowserSessionCookieVault::kMaxScopes)) return fail();
  BrowserHeaderScopes scopes;
  for (const auto& [scope, headers] : value.items()) {
    if (!headers.is_object()) return fail();
    BrowserHeaderList list;
    for (const auto& [name, headerValue] : headers.items()) {
      if (!headerValue.is_string()) return fail();
      list.append({QString::fromStdString(name), QString::fromStdString(headerValue.get<std::string>())});
    }
    scopes.append({QString::fromStdString(scope), list});
  }
  BrowserHeaderScopes cleaned = BrowserSessionCookieVault::sanitizeRequestHeaderScopes(scopes);
  if (cleaned.size() < scopes.size()) return fail();
  return R::success(std::move(cleaned));
}

std::optional<QString> DownloadInboxHandler::netscapeCookies(const nlohmann::ordered_json& value) {
  if (!value.is_array() || value.empty()) return std::nullopt;
  QStringList lines{QStringLiteral("# Netscape HTTP Cookie File")};
  for (const Json& cookie : value) {
    if (!cookie.is_object()) continue;
    const QString name = fieldText(cookie, "name");
    const QString domain = fieldText(cookie, "domain");
    const QString cookieValue = fieldText(cookie, "value");
    QString path = fieldText(cookie, "path");
    if (path.isEmpty()) path = QStringLiteral("/");
    if (name.isEmpty() || domain.isEmpty() || !path.startsWith(u'/')) continue;
    if (holdsFieldBreak(name) || holdsFieldBreak(cookieValue) || holdsFieldBreak(domain) || holdsFieldBreak(path)) {
      continue;
    }
    const QString shownDomain = isTrue(cookie, "httpOnly") ? QStringLiteral("#HttpOnly_") + domain : domain;
    lines.append(QStringList{shownDomain, domain.startsWith(u'.') ? QStringLiteral("TRUE") : QStringLiteral("FALSE"),
                             path, isTrue(cookie, "secure") ? QStringLiteral("TRUE") : QStringLiteral("FALSE"),
                             expiryText(cookie), name, cookieValue}
                     .join(u'\t'));
  }
  if (lines.size() == 1) return std::nullopt;
  return lines.join(u'\n') + u'\n';
}

bool DownloadInboxHandler::isAdaptiveKind(const QString& kind) {
  return kind == u"hls" || kind == u"dash" || kind == u"f4m";
}

bool DownloadInboxHandler::isYtdlpNativeSite(const QString& url) {
  static constexpr std::array<QLatin1String, 13> sites{
      QLatin1String("youtube.com"),  QLatin1String("youtu.be"),       QLatin1String("tiktok.com"),
      QLatin1String("facebook.com"), QLatin1String("fb.watch"),       QLatin1String("instagram.com"),
      QLatin1String("twitter.com"),  QLatin1String("x.com"),          QLatin1String("dailymotion.com"),
      QLatin1String("vimeo.com"),    QLatin1String("twitch.tv"),      QLatin1String("bilibili.com"),
      QLatin1String("douyin.com")};
  const QString host = lowerHost(url);
  if (host.isEmpty()) return false;
  return std::any_of(sites.begin(), sites.end(), [&](QLatin1String site) { return hostIsOrUnder(host, site); });
}

bool DownloadInboxHandler::isYoutube(const QString& url) {
  const QString host = lowerHost(url);
  return hostIsOrUnder(host, QLatin1String("youtube.com")) || host == u"youtu.be";
}

bool DownloadInboxHandler::isSpecificVideoPage(const QString& url) {
  const QString path = QUrl(url).path().toLower();
  if (path.endsWith(u".html") || path.endsWith(u".htm")) return true;
  const QStringList segments = path.split(u'/', Qt::SkipEmptyParts);
  return !segments.isEmpty() && segments.last().size() >= 20;
}

QString DownloadInboxHandler::legacyTargetForPayload(const QString& url, const QString& pageUrl, const QString& kind) {
  if (isAdaptiveKind(kind)) return url;
  if (isYtdlpNativeSite(pageUrl) || isYtdlpNativeSite(url)) return url;
  if (pageUrl.isEmpty()) return url;
  if (pageUrl != u"about:blank" && isSpecificVideoPage(pageUrl)) return pageUrl;
  return url;
}

std::optional<QString> DownloadInboxHandler::legacyOrigin(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != u"http" && scheme != u"https") return std::nullopt;
  if (url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasFragment()) return std::nullopt;
  QString host = url.host(QUrl::FullyEncoded);
  if (host.contains(u':')) host = QLatin1Char('[') + host + QLatin1Char(']');
  const int defaultPort = scheme == u"https" ? 443 : 80;
  QString origin = scheme + QStringLiteral("://") + host;
  if (url.port() != -1 && url.port() != defaultPort) origin += QLatin1Char(':') + QString::number(url.port());
  return origin;
}

core::Result<void> DownloadInboxHandler::validateLegacyRequestHeaderScopes(const QString& url, const QString& kind,
                                                                          const BrowserHeaderList& sensitiveHeaders,
                                                                          const BrowserHeaderScopes& scopes) {
  if (!sensitiveHeaders.isEmpty() && !scopes.isEmpty()) return refused("request_header_context_conflict");
  if (scopes.isEmpty()) return core::Result<void>::success();
  if (!isAdaptiveKind(kind)) return refused("request_header_scope_kind_invalid");
  const std::optional<QString> origin = legacyOrigin(url);
  if (origin) {
    const QUrl parsed(url, QUrl::StrictMode);
    const int defaultPort = parsed.scheme().toLower() == u"https" ? 443 : 80;
    const QString whole =
        (parsed.port() == defaultPort ? parsed.adjusted(QUrl::RemovePort) : parsed).toString(QUrl::FullyEncoded);
    for (const auto& [scope, headers] : scopes) {
      if (scope == *origin || scope == url || scope == whole) return core::Result<void>::success();
    }
  }
  return refused("request_header_scope_source_invalid");
}

bool DownloadInboxHandler::legacyReplayContextNeedsVault(const BrowserHeaderList& requestHeaders,
                                                         const std::optional<QString>& cookieText,
                                                         const BrowserHeaderScopes& scopes) {
  return !requestHeaders.isEmpty() || cookieText.has_value() || !scopes.isEmpty();
}

}  // namespace app::browser
