#pragma once

#include <functional>
#include <string>

#include "features/engines/public/relay/relay_error.h"

namespace app::engines::relay {

// The relay code a call fails with, or "" when it succeeds.
inline std::string failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const RelayError& error) {
    return error.code();
  }
  return {};
}

}  // namespace app::engines::relay
