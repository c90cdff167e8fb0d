#pragma once

// The process a top-level window belongs to, as its client announced it (_NET_WM_PID): how the
// benches that start the host find its window on their own X server.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace app::bench {

inline std::optional<uint32_t> x11WindowPid(xcb_connection_t* connection, xcb_atom_t pidAtom, xcb_window_t window) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
  if (reply == nullptr) return std::nullopt;
  std::optional<uint32_t> pid;
  if (reply->format == 32 && xcb_get_property_value_length(reply) == 4) {
    pid = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
  }
  std::free(reply);
  return pid;
}

}  // namespace app::bench
