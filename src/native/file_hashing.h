#pragma once

#include <cstddef>
#include <string>

namespace app::native {

inline constexpr std::size_t kHashChunkBytes = 1024 * 1024;

// SHA-256 of the file's bytes as lower-case hexadecimal. Returns 0 or an errno value; `hex` is
// written only on success.
int sha256File(const char* path, std::string& hex);

}  // namespace app::native
