#pragma once

// The relay's upstream client: libcurl's multi interface on one thread of its own. A transfer is
// submitted from a serving thread, which then waits for the response head and pulls the body as it
// arrives; a transfer whose reader falls behind is paused, so a body of any size passes through a
// bounded buffer.

#include "features/engines/public/relay/relay_request_context.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app::engines::relay {

struct UpstreamRequest {
  std::string method = "GET";  // GET, HEAD or POST
  std::string url;
  RelayHeaders headers;
  bool keepAlive = true;
  // The bytes of a POST; owned by the caller and kept alive until the transfer ends.
  const unsigned char* body = nullptr;
  std::size_t bodySize = 0;
};

struct UpstreamHead {
  long status = 0;
  std::string reason;
  RelayHeaders headers;  // lower-case names, in arrival order

  std::vector<std::string> values(const std::string& lowerName) const;
  std::optional<std::string> value(const std::string& lowerName) const;
};

class UpstreamTransfer;

class RelayUpstream final {
public:
  explicit RelayUpstream(std::optional<RelayProxy> proxy);
  ~RelayUpstream();
  RelayUpstream(const RelayUpstream&) = delete;
  RelayUpstream& operator=(const RelayUpstream&) = delete;

  std::shared_ptr<UpstreamTransfer> submit(const UpstreamRequest& request);
  // Cuts every transfer; later submissions fail at once.
  void close();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class UpstreamTransfer final {
public:
  ~UpstreamTransfer();
  // The response head; throws "adaptive_relay_upstream_failed" when the transfer ends without one.
  const UpstreamHead& head();
  // The next bytes of the body; empty once the body has ended. Throws when the transfer failed.
  std::string read();
  // The same into `into` (emptied first), whose storage the transfer keeps for its next bytes;
  // false once the body has ended.
  bool read(std::string& into);
  // Reads the rest of the body, refusing more than `limit` bytes in all (with what `prefix` holds).
  std::string readAll(std::string prefix, std::size_t limit);
  // Stops the transfer; the reader is done with it.
  void cancel();

private:
  friend class RelayUpstream;
  friend struct RelayUpstreamAccess;
  struct State;
  explicit UpstreamTransfer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace app::engines::relay
