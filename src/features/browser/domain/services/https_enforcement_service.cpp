#include "features/browser/domain/services/https_enforcement_service.h"

#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <array>
#include <optional>

namespace app::browser {
namespace {

struct HttpsParsedAddress {
  QString scheme;
  QString host;
};

std::optional<HttpsParsedAddress> parseHttpsAddress(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().isEmpty()) return std::nullopt;
  return HttpsParsedAddress{parsed.scheme().toLower(), parsed.host()};
}

// Four decimal parts of 0 to 255, as written.
std::optional<std::array<int, 4>> httpsIpv4Parts(const QString& host) {
  const QStringList parts = host.split(QLatin1Char('.'));
  if (parts.size() != 4) return std::nullopt;
  std::array<int, 4> out{};
  for (int i = 0; i < 4; ++i) {
    const QString& part = parts[i];
    if (part.isEmpty() || part.size() > 3) return std::nullopt;
    for (const QChar c : part) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    }
    out[static_cast<std::size_t>(i)] = part.toInt();
    if (out[static_cast<std::size_t>(i)] > 255) return std::nullopt;
  }
  return out;
}

bool httpsAppliesTo(const std::optional<HttpsParsedAddress>& address) {
  return address && address->scheme == u"http" && !HttpsEnforcementService::isExemptHost(address->host);
}

}  // namespace

bool HttpsEnforcementService::isPrivateIp(const QString& host) {
  const std::optional<std::array<int, 4>> parts = httpsIpv4Parts(host);
  if (!parts) return false;
  const auto [a, b, c, d] = *parts;
  static_cast<void>(c);
  static_cast<void>(d);
  return a == 10 || (a == 192 && b == 168) || (a == 172 && b >= 16 && b <= 31);
}

bool HttpsEnforcementService::isExemptHost(const QString& host) {
  const QString lower = host.toLower();
  if (lower == u"localhost" || lower == u"127.0.0.1" || lower == u"0.0.0.0" || lower == u"::1") return true;
  return isPrivateIp(lower);
}

bool HttpsEnforcementService::shouldUpgrade(const QString& url) const { return httpsAppliesTo(parseHttpsAddress(url)); }

QString HttpsEnforcementService::upgradeUrl(const QString& url) const {
  if (!httpsAppliesTo(parseHttpsAddress(url))) return url;
  // Only the scheme changes: port, path, query and fragment stay exactly as written.
  const qsizetype colon = url.indexOf(QLatin1Char(':'));
  return QStringLiteral("https") + url.mid(colon);
}

bool HttpsEnforcementService::isInsecure(const QString& url) const {
  const std::optional<HttpsParsedAddress> address = parseHttpsAddress(url);
  if (!address || (address->scheme != u"http" && address->scheme != u"https")) return false;
  if (isExemptHost(address->host)) return false;
  return address->scheme == u"http";
}

}  // namespace app::browser
