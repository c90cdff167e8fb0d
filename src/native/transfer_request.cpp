/*
 * Checks and decodes the texts of a transfer request. URL questions go through libcurl's parser:
 * parseUrl builds a handle and part copies one piece out of it. The character rules in isToken and
 * isHeaderValue are shared by headers, cookies and the method. No state is kept between calls, so
 * the order of calls is free; the header and cookie parsers add to lists the caller owns, so
 * results of several calls accumulate.
 */
#include "transfer_request.h"

#include "curl_calls.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <sys/stat.h>

namespace app::native {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Answers null when the text does not parse, so callers test the handle before they ask for a
// part. The zero byte is refused first because libcurl reads a C string and would silently judge
// only the text before it.
UrlHandle parseUrl(std::string_view text, unsigned int flags = 0) {
  if (text.find('\0') != std::string_view::npos) return nullptr;
  UrlHandle url(curl_url());
  if (!url) return nullptr;
  const std::string copy(text);
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), flags) != CURLUE_OK) return nullptr;
  return url;
}

// An absent part and a failed lookup both come back as an empty string. libcurl allocates the
// value, so it is copied and then released with curl_free.
std::string part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// An HTTP token: at least one character, printable ASCII without spaces or separators.
bool isToken(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7f && std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) == std::string_view::npos;
  });
}

// A line break inside a value would end the header line and let the rest pass as further headers.
// An empty value is fine.
bool isHeaderValue(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

Error checkTransferUrl(std::string_view url) {
  const UrlHandle parsed = parseUrl(url);
  if (!parsed) return "invalid URL";
  const std::string scheme = part(parsed.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return "unsupported URL scheme: only http and https are allowed";
  if (part(parsed.get(), CURLUPART_HOST).empty()) return "invalid URL: no host";
  return std::nullopt;
}

Error checkProxyUrl(std::string_view url) {
  // Without this flag libcurl refuses schemes it has no transfer handler for, the SOCKS ones among
  // them; the list below then decides what is accepted.
  const UrlHandle parsed = parseUrl(url, CURLU_NON_SUPPORT_SCHEME);
  if (!parsed) return "invalid proxy URL";
  static constexpr std::array<std::string_view, 6> kSchemes = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  const std::string scheme = part(parsed.get(), CURLUPART_SCHEME);
  if (std::find(kSchemes.begin(), kSchemes.end(), scheme) == kSchemes.end()) return "unsupported proxy scheme";
  if (part(parsed.get(), CURLUPART_HOST).empty()) return "invalid proxy URL: no host";
  return std::nullopt;
}

Error checkOutputPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return "the output path must be absolute";
  if (path.find('\0') != std::string_view::npos) return "the output path contains a zero byte";
  if (path.back() == '/') return "the output path names a folder";
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    if (piece == "." || piece == "..") return "the output path must not contain . or .. parts";
    // This exit must come before the removal: npos + 1 wraps to 0, nothing would be removed and
    // the loop would not end.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // For "/a/b.bin" the last slash is at 2, giving "/a". For "/b.bin" it is at 0, and the minimum
  // of 1 keeps "/" instead of an empty folder name.
  const std::string folder(path.substr(0, std::max<std::size_t>(1, path.rfind('/'))));
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return "the output folder does not exist";
  return std::nullopt;
}

void parseCookieHeader(std::string_view header, std::vector<std::pair<std::string, std::string>>& cookies) {
  while (!header.empty()) {
    const std::size_t semicolon = header.find(';');
    const std::string_view piece = trim(header.substr(0, semicolon));
    const std::size_t equals = piece.find('=');
    // The first equals sign divides the piece, so "a=b=c" gives name "a" and value "b=c". A piece
    // without one, or with nothing before it, is skipped.
    if (equals != std::string_view::npos && equals > 0) {
      const std::string_view name = trim(piece.substr(0, equals));
      const std::string_view value = trim(piece.substr(equals + 1));
      const bool clean = isToken(name) && isHeaderValue(value) &&
                         value.find_first_of("\t;") == std::string_view::npos;
      if (clean) {
        // A repeated name overwrites the earlier value but keeps its place, also when that entry
        // came from a previous call: "a=1; b=2; a=3" leaves a=3, b=2.
        auto same = std::find_if(cookies.begin(), cookies.end(), [&](const auto& c) { return c.first == name; });
        if (same != cookies.end()) {
          same->second = std::string(value);
        } else {
          cookies.emplace_back(std::string(name), std::string(value));
        }
      }
    }
    if (semicolon == std::string_view::npos) break;
    header.remove_prefix(semicolon + 1);
  }
}

Error parseHeadersJson(std::string_view json, std::vector<std::pair<std::string, std::string>>& headers,
                       std::vector<std::pair<std::string, std::string>>& cookies) {
  // With exceptions switched off, malformed JSON yields a discarded value, which is tested next.
  const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return "the request headers must be a JSON object";
  static constexpr std::array<std::string_view, 12> kOwned = {
      "host",  "content-length", "transfer-encoding", "connection",     "range", "if-range",
      "accept-encoding", "te", "expect", "upgrade", "proxy-connection", "keep-alive"};
  for (const auto& [name, value] : parsed.items()) {
    // An error here or below returns midway, so entries already added stay in both lists; use them
    // only after success.
    if (!value.is_string()) return "the request header " + name + " must be a text";
    const std::string text = value.get<std::string>();
    if (!isToken(name) || !isHeaderValue(text)) return "invalid request header: " + name;
    // Header names ignore case, so the comparisons use the lower-case form while the list receives
    // the name as written.
    const std::string key = lower(name);
    if (key == "cookie") {
      parseCookieHeader(text, cookies);
    } else if (std::find(kOwned.begin(), kOwned.end(), key) == kOwned.end() && key.rfind("proxy-", 0) != 0) {
      headers.emplace_back(name, text);
    }
  }
  return std::nullopt;
}

// An empty method fails as well, since isToken needs a character; the empty field that stands for
// GET does not pass here.
Error checkMethod(std::string_view method) {
  if (!isToken(method)) return "invalid request method";
  if (method == "HEAD" || method == "CONNECT" || method == "TRACE") return "unsupported request method: " + std::string(method);
  return std::nullopt;
}

// Takes the standard and the URL-safe alphabet, even mixed, with or without padding. Whitespace is
// refused. After a bad character `out` holds the part decoded so far.
Error decodeBase64(std::string_view text, std::string& out) {
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single leftover character carries 6 bits, too few for a byte; two or three leftovers give
  // one or two bytes.
  if (text.size() % 4 == 1) return "the request body is not Base64";
  out.clear();
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int digit = value(c);
    if (digit < 0) return "the request body is not Base64";
    // "TW" is 19 and 22: 19 * 64 + 22 = 1238 with 12 bits waiting, and 1238 >> 4 = 77 is "M",
    // leaving 4 bits for the next byte. Older bits shift out at the top harmlessly, as at most 12
    // are ever waiting.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return std::nullopt;
}

std::string schemeOf(std::string_view url) {
  const UrlHandle parsed = parseUrl(url, CURLU_NON_SUPPORT_SCHEME);
  return parsed ? part(parsed.get(), CURLUPART_SCHEME) : std::string();
}

std::string hostOf(std::string_view url) {
  const UrlHandle parsed = parseUrl(url);
  return parsed ? part(parsed.get(), CURLUPART_HOST) : std::string();
}

// Made for comparing as text: the host is lowered and the scheme's default port filled in, so an
// https URL without a port equals one that spells out 443.
std::string originOf(std::string_view url) {
  const UrlHandle parsed = parseUrl(url);
  if (!parsed) return {};
  return part(parsed.get(), CURLUPART_SCHEME) + "://" + lower(part(parsed.get(), CURLUPART_HOST)) + ":" +
         part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

}  // namespace app::native
