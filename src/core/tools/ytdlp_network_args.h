#pragma once

// The yt-dlp arguments for the application's proxy and for geo-restriction bypass, shared by every
// launcher so that all of them pass the same thing.

#include "core/config/brand_config.h"

#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::core {

// How a yt-dlp run reaches the proxy: arguments to add and environment variables to set.
struct YtdlpProxyRoute {
  QStringList arguments;
  QMap<QString, QString> environment;

  bool operator==(const YtdlpProxyRoute&) const = default;
};

// The route for a proxy address (null or empty: none). An address without credentials becomes
// "--proxy" and the address as given. An address with credentials never goes on the command line,
// where every local user can read it: it goes into the proxy variables of the child's environment
// instead (lower and upper case; the no-proxy lists are emptied so that nothing bypasses it).
YtdlpProxyRoute ytdlpProxyRoute(const std::optional<QString>& proxyUrl);

// Arguments only, for launchers that cannot set the environment: "--proxy" and the address when
// it is not empty, otherwise nothing. An address with credentials is passed without them, so the
// run fails at the proxy instead of going out directly or exposing the password; use
// ytdlpProxyRoute to authenticate.
QStringList ytdlpProxyArgs(const std::optional<QString>& proxyUrl);

// Geo-restriction bypass: nothing when the switch is off or the brand is Pelmor; otherwise
// "--geo-bypass-country" and the code when the trimmed, upper-cased code is two letters A-Z, else
// "--geo-bypass".
QStringList ytdlpGeoBypassArgs(const std::optional<QString>& countryCode, bool enabled,
                               const BrandConfig& brand = BrandConfig::current());

// The network settings yt-dlp runs with.
struct YtdlpNetworkSettings {
  std::optional<QString> proxyUrl;
  bool geoBypass = false;
  std::optional<QString> geoBypassCountry;
};

// Proxy route and geo-bypass arguments of the settings, in that order.
YtdlpProxyRoute ytdlpNetworkRoute(const YtdlpNetworkSettings& settings,
                                  const BrandConfig& brand = BrandConfig::current());

// The address without its user information ("http://user:pw@host:1" -> "http://host:1"); other
// texts unchanged.
QString withoutProxyCredentials(const QString& proxyUrl);

}  // namespace app::core
