#pragma once

// What the relay replays for the browser: the validated header scopes, the parsed cookie jar and
// the upstream proxy, and the one rule that puts scope headers and jar cookies on an upstream request.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef void CURL;

namespace app::engines::relay {

struct RelayUrl;

using RelayHeaders = std::vector<std::pair<std::string, std::string>>;
// Scope key (an origin or a normalised URL) to its headers, lower-case names, trimmed values.
using HeaderScopes = std::map<std::string, RelayHeaders>;

struct RelayCookie {
  std::string domain;
  bool includeSubdomains = false;
  std::string path;
  bool secure = false;
  std::int64_t expires = 0;
  std::string name;
  std::string value;

  bool matches(const RelayUrl& url, std::int64_t nowSeconds) const;
  friend bool operator==(const RelayCookie&, const RelayCookie&) = default;
};

struct RelayProxy {
  std::string host;
  int port = 0;
  std::optional<std::string> userName;
  std::string password;
  friend bool operator==(const RelayProxy&, const RelayProxy&) = default;
};

inline constexpr std::size_t kRelayMaxCookies = 1024;

// The scopes as given (in their order) checked and normalised, or "adaptive_relay_header_scope_invalid".
HeaderScopes validateHeaderScopes(const std::vector<std::pair<std::string, RelayHeaders>>& scopes);
// Netscape cookie-file text, strictly, or "adaptive_relay_cookie_jar_invalid".
std::vector<RelayCookie> parseRelayCookies(const std::optional<std::string>& cookieJar);
// Nothing for direct connections; "adaptive_relay_proxy_unsupported" for anything but an http proxy.
std::optional<RelayProxy> parseRelayProxy(const std::optional<std::string>& proxyUrl);
// Routes a transfer through the proxy (Basic credentials when it has a user), or straight to the
// destination without one (the environment's proxy variables are not read either).
void applyRelayProxy(CURL* handle, const std::optional<RelayProxy>& proxy);

// Whether a scope header may be sent upstream (17 names are the relay's own).
bool outboundHeaderAllowed(const std::string& lowerName);
// The "cookie" value of the jar cookies matching the URL, longest path first.
std::optional<std::string> cookieHeaderFor(const std::vector<RelayCookie>& cookies, const RelayUrl& url,
                                           std::int64_t nowSeconds);
// The headers a request to the URL carries: the exact scope, else the origin scope, without the
// refused names, then the jar's cookies unless an exact scope was found or the scope has a cookie.
RelayHeaders scopedRequestHeaders(const HeaderScopes& scopes, const std::vector<RelayCookie>& cookies,
                                  const RelayUrl& url, std::int64_t nowSeconds);
// Whether the scopes hold the URL's normalised text or its origin.
bool hasScopeFor(const HeaderScopes& scopes, const RelayUrl& url);

}  // namespace app::engines::relay
