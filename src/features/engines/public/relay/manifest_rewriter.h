#pragma once

// The relay's text transformations: HLS, DASH and F4M manifests and resolved media information
// rewritten so that every URL they reference points back into the relay. Rewriting keeps no state:
// it only asks the route table for local URLs.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace app::engines::relay {

struct RelayUrl;

enum class AdaptiveManifestHint { hls, dash, f4m };

inline constexpr std::size_t kRelayManifestLimit = 4194304;

const char* manifestHintName(AdaptiveManifestHint hint);
// "application/vnd.apple.mpegurl", "application/dash+xml" or "application/f4m+xml".
const char* manifestContentType(AdaptiveManifestHint hint);

// Where rewritten references point: a media route for one resource, a prefix route for a directory
// below which the tool builds URLs itself. Both return local URL text.
class RelayRoutes {
public:
  virtual ~RelayRoutes() = default;
  virtual std::string localize(const RelayUrl& url, std::optional<AdaptiveManifestHint> hint) = 0;
  virtual std::string localPrefix(const RelayUrl& url) = 0;
};

std::string rewriteHls(std::string_view text, const RelayUrl& base, RelayRoutes& routes);
std::string rewriteDash(std::string_view text, const RelayUrl& base, RelayRoutes& routes);
std::string rewriteF4m(std::string_view text, const RelayUrl& base, RelayRoutes& routes);
// A served manifest body: refused over 4 MiB ("adaptive_manifest_too_large") or as malformed UTF-8,
// then rewritten by its kind.
std::string rewriteManifest(AdaptiveManifestHint hint, std::string_view body, const RelayUrl& base, RelayRoutes& routes);
// Every "url", "manifest_url" and "fragment_base_url" text with an http(s) URL becomes a media route.
std::string rewriteResolvedMediaInfoJson(std::string_view json, RelayRoutes& routes);

// The manifest kind the first 4,096 bytes of a body announce, if any.
std::optional<AdaptiveManifestHint> signatureHint(std::string_view bytes);
// The kind the response's content type or, failing that, the URL's path names.
std::optional<AdaptiveManifestHint> responseManifestHint(std::string_view contentType, const RelayUrl& url);
bool isStrictUtf8(std::string_view bytes);

}  // namespace app::engines::relay
