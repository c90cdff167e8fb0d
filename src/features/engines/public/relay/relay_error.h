#pragma once

// The failure of a relay step: the message is one of the relay's fixed codes. A state error marks a
// call made in the wrong state (a consumed one-shot request); the rest are format errors.

#include <stdexcept>
#include <string>

namespace app::engines::relay {

class RelayError final : public std::runtime_error {
public:
  explicit RelayError(const std::string& code, bool stateError = false)
      : std::runtime_error(code), stateError_(stateError) {}

  std::string code() const { return what(); }
  bool isStateError() const { return stateError_; }

private:
  bool stateError_;
};

}  // namespace app::engines::relay
