#pragma once

// The SHA-256 calls the install tree's hashing makes. The application library and the host
// executable both load libcrypto on the first hash (the host only in its installer mode), so a
// start, and the launcher mode that starts every contained tool, map no crypto library.

#include <cstddef>

namespace app::core::install_tree {

struct Sha256Calls {
  // An opaque hashing state; null when it could not be made.
  void* (*begin)();
  // False when the data could not be hashed.
  bool (*update)(void* state, const unsigned char* data, std::size_t size);
  // Writes the 32-byte digest and frees the state; false (the state freed) on a failure.
  bool (*finish)(void* state, unsigned char* digest);
  // Frees a state that is not finished.
  void (*discard)(void* state);
};

// The calls, or null with `error` set when they cannot be had.
const Sha256Calls* sha256Calls(const char** error);

}  // namespace app::core::install_tree
