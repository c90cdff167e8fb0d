#pragma once

// The relay's HTTP serving side. It lives in a module of its own (libapp_relay.so beside the
// application library), loaded by the first relay a run starts: its HTTP server library brings
// the TLS and compression libraries with it, which a start that relays nothing then never maps.

#include "features/engines/public/relay/manifest_rewriter.h"
#include "features/engines/public/relay/relay_request_context.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app::engines::relay {

// What a relay serves with, checked by the application side before the module sees it.
struct RelayServingSetup {
  HeaderScopes scopes;
  std::vector<RelayCookie> cookies;
  std::optional<RelayProxy> proxy;
  // The one-shot POST, when the relay has one; the body is wiped by the serving side.
  std::optional<std::string> oneShotUrl;
  std::optional<AdaptiveManifestHint> oneShotHint;
  std::vector<unsigned char> oneShotBody;
};

class RelayServing {
public:
  virtual ~RelayServing() = default;
  virtual std::string localize(const RelayUrl& url, std::optional<AdaptiveManifestHint> hint) = 0;
  virtual std::string localPrefix(const RelayUrl& url) = 0;
  // Wipes the one-shot body, cuts open connections and forgets every route; idempotent.
  virtual void close() = 0;
  virtual int port() const = 0;
};

// The module's one entry: binds 127.0.0.1 on a port the system picks and serves `routes` (which
// outlive the serving side); throws RelayError. Takes the setup's one-shot body over.
using RelayServingStart = RelayServing* (*)(RelayServingSetup& setup, RelayRoutes& routes);
inline constexpr const char* kRelayServingStartName = "appRelayServingStart";
inline constexpr const char* kRelayModuleFileName = "libapp_relay.so";

// Starts the serving side, loading the module on the first call; throws RelayError
// ("adaptive_relay_module_unavailable") when the module cannot be loaded.
std::unique_ptr<RelayServing> startRelayServing(RelayServingSetup& setup, RelayRoutes& routes);

}  // namespace app::engines::relay
