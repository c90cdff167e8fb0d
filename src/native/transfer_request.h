#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app::native {

// An error text; nothing on success.
using Error = std::optional<std::string>;

// One transfer as the application asked for it. Everything here was checked by the functions
// below before the engine accepts it.
struct TransferRequest {
  std::string id;
  std::string url;
  std::string outputPath;
  std::uint64_t resumeOffset = 0;
  std::uint64_t speedLimit = 0;  // bytes per second; 0: none
  std::uint32_t segments = 1;
  std::string userAgent;
  std::string proxyUrl;  // empty: no proxy (the environment's proxy is not used either)
  // Browser request context: sent only to the origin of `url`.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> cookies;
  std::string method;  // upper-case; empty: GET
  std::optional<std::string> body;
  std::uint32_t priority = 50;
};

// Only http and https, with a host.
Error checkTransferUrl(std::string_view url);
// Proxies may also speak SOCKS.
Error checkProxyUrl(std::string_view url);
// An absolute path without "." or ".." parts whose folder exists; the transfer writes exactly
// there and nowhere else.
Error checkOutputPath(std::string_view path);
// A JSON object of header name to text value; headers the engine controls itself (Range, Host,
// encodings, lengths) are dropped and a Cookie header joins `cookies`.
Error parseHeadersJson(std::string_view json, std::vector<std::pair<std::string, std::string>>& headers,
                       std::vector<std::pair<std::string, std::string>>& cookies);
// "a=1; b=2" -> pairs; malformed pieces are skipped.
void parseCookieHeader(std::string_view header, std::vector<std::pair<std::string, std::string>>& cookies);
Error checkMethod(std::string_view method);
Error decodeBase64(std::string_view text, std::string& out);

// "scheme://host:port" of an http(s) URL with the default port filled in; empty when unparsable.
std::string originOf(std::string_view url);
std::string schemeOf(std::string_view url);
std::string hostOf(std::string_view url);

}  // namespace app::native
