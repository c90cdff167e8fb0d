/*
 * Turns the caller's header scopes, cookie jar and proxy text into checked values, and works out
 * from them which headers an outgoing request carries. The parsers refuse the whole input on the
 * first bad entry. Scopes are keyed by an origin or by one complete URL, and the complete URL wins
 * when both exist. Cookies from the jar are added for requests whose scope does not settle the
 * matter itself. The proxy is applied to a curl handle separately.
 */
#include "features/engines/public/relay/relay_request_context.h"

#include "features/engines/public/relay/relay_error.h"
#include "features/engines/relay/relay_curl.h"
#include "features/engines/relay/relay_text.h"
#include "features/engines/public/relay/relay_url.h"

#include <QtCore/QUrl>

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <string_view>

namespace app::engines::relay {
namespace {

constexpr std::size_t kMaxScopes = 32;
constexpr std::size_t kMaxScopeHeaders = 128;
constexpr std::size_t kMaxHeaderName = 128;
constexpr std::size_t kMaxScopeBytes = 131072;
constexpr std::size_t kMaxJarBytes = 131072;
constexpr std::string_view kJarHeader = "# Netscape HTTP Cookie File\n";

// Only blanks are trimmed: a carriage return or line feed anywhere in a value refuses it.
std::string trimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// The characters that HTTP allows in a header name.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

[[noreturn]] void scopeInvalid() { throw RelayError("adaptive_relay_header_scope_invalid"); }
[[noreturn]] void jarInvalid() { throw RelayError("adaptive_relay_cookie_jar_invalid"); }
[[noreturn]] void proxyUnsupported() { throw RelayError("adaptive_relay_proxy_unsupported"); }

bool hasAny(std::string_view text, std::string_view chars) {
  return text.find_first_of(chars) != std::string_view::npos;
}

// Takes the two upper-case words of the jar format and nothing else; `out` is written when the
// result is true.
bool flagValue(std::string_view field, bool& out) {
  if (field == "TRUE") return out = true, true;
  if (field == "FALSE") return out = false, true;
  return false;
}

// Reads seven tab-separated fields: domain, subdomain flag, path, secure flag, expiry, name and
// value.
RelayCookie parseCookieLine(std::string_view line) {
  std::array<std::string_view, 7> fields;
  std::size_t count = 0;
  std::size_t start = 0;
  // Runs one step past the end so that the last field is closed as well. A line with six tabs
  // gives seven fields, and a tab at the very end gives an empty value, which is allowed.
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i < line.size() && line[i] != '\t') continue;
    if (count == fields.size()) jarInvalid();
    fields[count++] = line.substr(start, i - start);
    start = i + 1;
  }
  if (count != fields.size()) jarInvalid();
  RelayCookie cookie;
  // Leading dots are dropped because the second field, not the dot, decides whether subdomains
  // match.
  std::string_view domain = fields[0];
  while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  cookie.domain = lowerAscii(std::string(domain));
  if (cookie.domain.empty()) jarInvalid();
  if (!flagValue(fields[1], cookie.includeSubdomains) || !flagValue(fields[3], cookie.secure)) jarInvalid();
  cookie.path = fields[2].empty() ? std::string("/") : std::string(fields[2]);
  if (cookie.path.front() != '/') jarInvalid();
  std::string_view expiry = fields[4];
  // from_chars does not accept a plus sign. It also stops quietly at the first non-digit, so the
  // end position is compared below: "+12" gives 12, "12x" is refused.
  if (!expiry.empty() && expiry.front() == '+') expiry.remove_prefix(1);
  const auto [end, error] = std::from_chars(expiry.data(), expiry.data() + expiry.size(), cookie.expires);
  if (expiry.empty() || error != std::errc() || end != expiry.data() + expiry.size()) jarInvalid();
  using namespace std::string_view_literals;
  // The name and value are later joined into a Cookie header, where a semicolon or a line break
  // would end the pair early.
  if (fields[5].empty() || hasAny(fields[5], "\r\n\t;"sv) || fields[5].find('\0') != std::string_view::npos)
    jarInvalid();
  if (hasAny(fields[6], "\r\n;"sv) || fields[6].find('\0') != std::string_view::npos) jarInvalid();
  cookie.name = std::string(fields[5]);
  cookie.value = std::string(fields[6]);
  return cookie;
}

// The two kinds of scope are not merged: an entry for the complete URL hides the one for its
// origin. `exact` is false as well when there is no scope.
const RelayHeaders* findScope(const HeaderScopes& scopes, const RelayUrl& url, bool& exact) {
  if (const auto it = scopes.find(url.normalized()); it != scopes.end()) {
    exact = true;
    return &it->second;
  }
  exact = false;
  const auto it = scopes.find(url.origin());
  return it == scopes.end() ? nullptr : &it->second;
}

}  // namespace

HeaderScopes validateHeaderScopes(const std::vector<std::pair<std::string, RelayHeaders>>& scopes) {
  if (scopes.empty() || scopes.size() > kMaxScopes) scopeInvalid();
  HeaderScopes out;
  std::size_t bytes = 0;
  for (const auto& [key, headers] : scopes) {
    const auto url = parseRelayUrl(key);
    if (!url || !url->isRemote() || headers.size() > kMaxScopeHeaders) scopeInvalid();
    const std::string origin = url->origin();
    // The key has to be spelled as findScope looks it up, either as the bare origin or as the
    // normalized URL. Another spelling would be accepted but not found later, so it is refused.
    const bool isOrigin = key == origin;
    const bool isExact = key.starts_with(origin + "/") && key == url->normalized();
    if (!isOrigin && !isExact) scopeInvalid();
    RelayHeaders checked;
    std::set<std::string> seen;
    for (const auto& [rawName, rawValue] : headers) {
      std::string name = lowerAscii(trimBlanks(rawName));
      std::string value = trimBlanks(rawValue);
      if (name.empty() || name.size() > kMaxHeaderName || !std::all_of(name.begin(), name.end(), isTokenChar))
        scopeInvalid();
      // The length of 3 makes the zero byte part of the set. A line break inside a value would
      // start a new header in the request.
      if (value.empty() || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) scopeInvalid();
      // Names are compared after trimming and lower-casing, so "Referer" and "referer" in one
      // scope are duplicates.
      if (!seen.insert(name).second) scopeInvalid();
      // The sum runs over all scopes together, not per scope.
      bytes += name.size() + value.size();
      if (bytes > kMaxScopeBytes) scopeInvalid();
      checked.emplace_back(std::move(name), std::move(value));
    }
    if (!out.emplace(key, std::move(checked)).second) scopeInvalid();
  }
  return out;
}

std::vector<RelayCookie> parseRelayCookies(const std::optional<std::string>& cookieJar) {
  if (!cookieJar || cookieJar->empty()) return {};
  const std::string_view text = *cookieJar;
  if (text.size() > kMaxJarBytes || !text.starts_with(kJarHeader) || text.find('\0') != std::string_view::npos)
    jarInvalid();
  std::vector<RelayCookie> cookies;
  const auto lines = splitRelayLines(text, true);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty()) continue;
    // This mark stands before the domain of a real cookie and is 10 characters long; other lines
    // starting with '#' are comments.
    if (line.starts_with("#HttpOnly_")) {
      line.remove_prefix(10);
    } else if (line.front() == '#') {
      continue;
    }
    if (cookies.size() == kRelayMaxCookies) jarInvalid();
    cookies.push_back(parseCookieLine(line));
  }
  return cookies;
}

// An absent or blank setting means no proxy. A setting that is present but not a plain http proxy
// address throws, so it is not silently replaced by a direct connection.
std::optional<RelayProxy> parseRelayProxy(const std::optional<std::string>& proxyUrl) {
  if (!proxyUrl || trimBlanks(*proxyUrl).empty()) return std::nullopt;
  const QUrl url(QString::fromStdString(trimBlanks(*proxyUrl)), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().toLower() != QLatin1String("http") || url.host().isEmpty()) proxyUnsupported();
  const int port = url.port(80);
  const QString path = url.path(QUrl::FullyEncoded);
  if (port <= 0 || (!path.isEmpty() && path != QLatin1String("/")) || url.hasQuery() || url.hasFragment())
    proxyUnsupported();
  RelayProxy proxy;
  proxy.host = url.host(QUrl::FullyEncoded).toLower().toStdString();
  proxy.port = port;
  // User info can be present but empty, so the authority is also searched for '@'.
  if (!url.userInfo().isEmpty() || url.authority().contains(QLatin1Char('@'))) {
    proxy.userName = url.userName(QUrl::FullyDecoded).toStdString();
    proxy.password = url.password(QUrl::FullyDecoded).toStdString();
  }
  return proxy;
}

void applyRelayProxy(CURL* handle, const std::optional<RelayProxy>& proxy) {
  if (!proxy) {
    // An empty string switches the proxy off even if the environment names one; leaving the option
    // unset would let libcurl use that.
    relayCurl()->easySetopt(handle, CURLOPT_PROXY, "");
    return;
  }
  // An IPv6 address needs brackets to keep its colons apart from the port: "::1" with port 8080
  // becomes "[::1]:8080".
  const bool literal6 = proxy->host.find(':') != std::string::npos;
  const std::string address =
      "http://" + (literal6 ? "[" + proxy->host + "]" : proxy->host) + ":" + std::to_string(proxy->port);
  relayCurl()->easySetopt(handle, CURLOPT_PROXY, address.c_str());
  relayCurl()->easySetopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  // Overrides a no_proxy setting of the environment, which could otherwise let some hosts bypass
  // the proxy.
  relayCurl()->easySetopt(handle, CURLOPT_NOPROXY, "");
  if (proxy->userName) {
    relayCurl()->easySetopt(handle, CURLOPT_PROXYUSERNAME, proxy->userName->c_str());
    relayCurl()->easySetopt(handle, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
    relayCurl()->easySetopt(handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
}

// The name has to be in lower case already, as validateHeaderScopes stores it. The refused names
// concern the connection, body framing, ranges, conditions and encoding of a single transfer, not
// the site.
bool outboundHeaderAllowed(const std::string& lowerName) {
  static const std::set<std::string, std::less<>> refused = {
      "accept-encoding",   "connection", "content-length",      "host",     "if-match",         "if-modified-since",
      "if-none-match",     "if-range",   "if-unmodified-since", "keep-alive", "proxy-authorization",
      "proxy-connection",  "range",      "te",                  "trailer",  "transfer-encoding", "upgrade"};
  return !refused.contains(lowerName);
}

bool RelayCookie::matches(const RelayUrl& url, std::int64_t nowSeconds) const {
  if (secure && url.scheme != "https") return false;
  // An expiry of 0 means that the cookie does not expire.
  if (expires != 0 && expires <= nowSeconds) return false;
  const std::string host = lowerAscii(url.host);
  // The dot in front of the domain keeps "badhost" from matching a cookie for "host", while
  // "a.host" matches if subdomains are included.
  if (host != domain && !(includeSubdomains && host.ends_with("." + domain))) return false;
  const std::string urlPath = url.path.empty() ? std::string("/") : url.path;
  if (urlPath == path) return true;
  // The path has to end at a segment border: "/a" matches "/a/b" but not "/ab". Equal paths have
  // returned above, so a URL path that starts with `path` is longer and the index is in range.
  return urlPath.starts_with(path) && (path.back() == '/' || urlPath[path.size()] == '/');
}

std::optional<std::string> cookieHeaderFor(const std::vector<RelayCookie>& cookies, const RelayUrl& url,
                                           std::int64_t nowSeconds) {
  std::vector<const RelayCookie*> matching;
  for (const auto& cookie : cookies)
    if (cookie.matches(url, nowSeconds)) matching.push_back(&cookie);
  if (matching.empty()) return std::nullopt;
  // Cookies with longer paths go first, and the stable sort keeps jar order among equal lengths.
  std::stable_sort(matching.begin(), matching.end(),
                   [](const RelayCookie* a, const RelayCookie* b) { return a->path.size() > b->path.size(); });
  std::string header;
  for (const RelayCookie* cookie : matching) {
    if (!header.empty()) header += "; ";
    header += cookie->name + "=" + cookie->value;
  }
  return header;
}

RelayHeaders scopedRequestHeaders(const HeaderScopes& scopes, const std::vector<RelayCookie>& cookies,
                                  const RelayUrl& url, std::int64_t nowSeconds) {
  bool exact = false;
  const RelayHeaders* scope = findScope(scopes, url, exact);
  RelayHeaders out;
  bool scopeCookie = false;
  if (scope) {
    for (const auto& [name, value] : *scope) {
      if (name == "cookie") scopeCookie = true;
      if (outboundHeaderAllowed(name)) out.emplace_back(name, value);
    }
  }
  // The jar is left out if the scope names this complete URL or brings a cookie header of its own,
  // so a request does not carry two. Without a scope the jar still applies.
  if (!exact && !scopeCookie) {
    if (auto cookie = cookieHeaderFor(cookies, url, nowSeconds)) out.emplace_back("cookie", std::move(*cookie));
  }
  return out;
}

bool hasScopeFor(const HeaderScopes& scopes, const RelayUrl& url) {
  return scopes.contains(url.normalized()) || scopes.contains(url.origin());
}

}  // namespace app::engines::relay
