#pragma once

// Who is on the other end of a loopback connection. A loopback port is open to every local user,
// so the relay serves only sockets that belong to the user it runs as.

#include <string>

#include <sys/types.h>

namespace app::engines::relay {

// The owner of the live socket whose local end is `peerAddress:peerPort` and whose remote end is
// `localAddress:localPort` (the relay's side of the same connection), as the kernel's TCP tables
// list it; -1 when no such socket is listed (the peer is gone, or is not on this host).
long loopbackPeerUid(const std::string& peerAddress, int peerPort, const std::string& localAddress, int localPort);

// Whether that socket belongs to `uid`.
bool isPeerOwnedBy(const std::string& peerAddress, int peerPort, const std::string& localAddress, int localPort,
                   uid_t uid);

}  // namespace app::engines::relay
