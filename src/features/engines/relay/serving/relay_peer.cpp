#include "features/engines/relay/serving/relay_peer.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

namespace app::engines::relay {
namespace {

// An address as IPv6 bytes: IPv4 in its mapped form, so that a dual-stack client socket, which the
// kernel lists in the IPv6 table, compares equal to the IPv4 address the relay sees.
using Address = std::array<unsigned char, 16>;

struct Endpoint {
  Address address{};
  int port = -1;
  bool operator==(const Endpoint&) const = default;
};

std::optional<Address> parseAddress(const std::string& text) {
  Address out{};
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    out[10] = 0xff;
    out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> hexWord(std::string_view text) {
  std::uint32_t value = 0;
  const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || at != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0100007F:C350" (IPv4) or 32 hex digits and a port (IPv6). The kernel prints each 32-bit word
// of the address as it lies in memory, so the words are copied back as they are.
std::optional<Endpoint> parseTableEndpoint(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view address = text.substr(0, colon);
  const auto port = hexWord(text.substr(colon + 1));
  if (!port || (address.size() != 8 && address.size() != 32)) return std::nullopt;
  Endpoint out;
  out.port = static_cast<int>(*port);
  if (address.size() == 8) {
    const auto word = hexWord(address);
    if (!word) return std::nullopt;
    out.address[10] = 0xff;
    out.address[11] = 0xff;
    std::memcpy(out.address.data() + 12, &*word, 4);
    return out;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    const auto word = hexWord(address.substr(i * 8, 8));
    if (!word) return std::nullopt;
    std::memcpy(out.address.data() + i * 4, &*word, 4);
  }
  return out;
}

// The owner of the socket with these ends in one table, or -1.
long ownerIn(const char* table, const Endpoint& local, const Endpoint& remote) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, localText, remoteText, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> localText >> remoteText >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    // A connection in its closing wait has no socket left (inode 0) and is listed as root's.
    if (inode == "0") continue;
    const auto listedLocal = parseTableEndpoint(localText);
    const auto listedRemote = parseTableEndpoint(remoteText);
    if (!listedLocal || !listedRemote || *listedLocal != local || *listedRemote != remote) continue;
    long owner = -1;
    const auto [at, error] = std::from_chars(uid.data(), uid.data() + uid.size(), owner);
    if (error != std::errc() || at != uid.data() + uid.size()) return -1;
    return owner;
  }
  return -1;
}

}  // namespace

long loopbackPeerUid(const std::string& peerAddress, int peerPort, const std::string& localAddress, int localPort) {
  const auto peer = parseAddress(peerAddress);
  const auto local = parseAddress(localAddress);
  if (!peer || !local || peerPort <= 0 || localPort <= 0) return -1;
  // Seen from the peer's socket, its own end is local and the relay's end is remote.
  const Endpoint peerEnd{*peer, peerPort};
  const Endpoint relayEnd{*local, localPort};
  const long owner = ownerIn("/proc/net/tcp", peerEnd, relayEnd);
  return owner >= 0 ? owner : ownerIn("/proc/net/tcp6", peerEnd, relayEnd);
}

bool isPeerOwnedBy(const std::string& peerAddress, int peerPort, const std::string& localAddress, int localPort,
                   uid_t uid) {
  const long owner = loopbackPeerUid(peerAddress, peerPort, localAddress, localPort);
  return owner >= 0 && static_cast<uid_t>(owner) == uid;
}

}  // namespace app::engines::relay
