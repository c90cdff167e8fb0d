#pragma once

// A loopback HTTP server between the download tool and the remote media servers: every local URL it
// hands out is forwarded to its remote URL with the browser's headers and cookies, and every
// manifest that passes through is rewritten to point back into it. One relay serves one analysis or
// download attempt. Calls throw RelayError with the relay's codes; the engine turns them into
// download failures at its edge.

#include "features/engines/public/relay/manifest_rewriter.h"
#include "features/engines/public/relay/relay_request_context.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app::engines::relay {

// One browser POST that yields a manifest. Its body is wiped from memory when it is handed over,
// discarded or destroyed.
class AdaptiveOneShotRequest final {
public:
  // The body as Base64 text, at most 1,048,576 bytes once decoded.
  AdaptiveOneShotRequest(const std::string& url, AdaptiveManifestHint hint, std::string_view bodyBase64);
  ~AdaptiveOneShotRequest();
  AdaptiveOneShotRequest(const AdaptiveOneShotRequest&) = delete;
  AdaptiveOneShotRequest& operator=(const AdaptiveOneShotRequest&) = delete;

  const std::string& url() const { return url_; }
  AdaptiveManifestHint manifestHint() const { return hint_; }
  bool consumed() const { return !body_; }
  // Hands the body over; a second call is a state error.
  std::vector<unsigned char> consume();
  void discard();

private:
  std::string url_;
  AdaptiveManifestHint hint_;
  std::optional<std::vector<unsigned char>> body_;
};

class AdaptiveRequestRelay final : public RelayRoutes {
public:
  // Validates the inputs, binds 127.0.0.1 on a port the system picks and starts serving. Takes the
  // one-shot request's body over.
  static std::unique_ptr<AdaptiveRequestRelay> start(const std::optional<std::string>& cookieJar,
                                                     const std::vector<std::pair<std::string, RelayHeaders>>& headerScopes,
                                                     const std::optional<std::string>& proxyUrl,
                                                     AdaptiveOneShotRequest* oneShotRequest = nullptr);
  ~AdaptiveRequestRelay() override;

  std::string localize(const std::string& url, std::optional<AdaptiveManifestHint> hint = std::nullopt);
  std::string localize(const RelayUrl& url, std::optional<AdaptiveManifestHint> hint) override;
  std::string localPrefix(const RelayUrl& url) override;
  std::string rewriteResolvedMediaInfoJson(std::string_view json);
  // Wipes the one-shot body, cuts open connections and forgets every route; later calls do nothing.
  void close();
  int port() const;

private:
  struct Impl;
  explicit AdaptiveRequestRelay(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A peer the relay serves: IPv4 127.0.0.0/8, ::1 or an IPv4-mapped loopback address.
bool isLoopbackPeer(const std::string& address);

}  // namespace app::engines::relay
