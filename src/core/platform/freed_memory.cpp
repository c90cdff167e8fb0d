#include "core/platform/freed_memory.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace app::core {

void returnFreedMemory() {
#if defined(__GLIBC__)
  // Every arena, not only the main one: the database worker's results live in its own.
  ::malloc_trim(0);
#endif
}

void keepBigBlocksMapped() {
#if defined(__GLIBC__)
  // The allocator's own starting limits, fixed: setting them stops it from moving them.
  constexpr int kBigBlockBytes = 128 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, kBigBlockBytes);
  ::mallopt(M_TRIM_THRESHOLD, kBigBlockBytes);
#endif
}

}  // namespace app::core
