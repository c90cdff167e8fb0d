#pragma once

// URL helpers of the relay: the remote-URL test, the normalised text, the origin and relative
// resolution. Plain text in and out, so that callers need no URL class.

#include <optional>
#include <string>

namespace app::engines::relay {

struct RelayUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case
  int port = -1;       // -1 when the URL names none
  std::string path;    // encoded, may be empty
  std::optional<std::string> query;
  bool hasUserInfo = false;
  bool hasFragment = false;

  // Lower-case scheme and host, the default port left out, path and query as given.
  std::string normalized() const;
  // Scheme, "://", host and ":" port only when it is not the scheme's default.
  std::string origin() const;
  bool isWeb() const { return scheme == "http" || scheme == "https"; }
  // http or https, a host, no user information and no fragment.
  bool isRemote() const { return isWeb() && !host.empty() && !hasUserInfo && !hasFragment; }
};

// Nothing for text that does not parse as an absolute URL.
std::optional<RelayUrl> parseRelayUrl(const std::string& text);
// The reference resolved against the base (RFC 3986); nothing when it does not parse.
std::optional<RelayUrl> resolveRelayUrl(const RelayUrl& base, const std::string& reference);
// Whether the text parses as a URI reference at all.
bool parsesAsReference(const std::string& reference);
// The scheme of a reference in lower case, empty for a relative one.
std::string referenceScheme(const std::string& reference);
// Parses, requires a remote URL, or throws "adaptive_relay_url_invalid".
RelayUrl requireRemoteUrl(const std::string& text);
RelayUrl requireRemote(std::optional<RelayUrl> url);

}  // namespace app::engines::relay
