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
  // Fixed limits: setting them stops the allocator from moving them. A block of 4 MiB or more (a
  // 4K frame's plane, a big picture) is mapped on its own, and an arena's free top past 4 MiB goes
  // back. Not lower: the window's composition takes a block of 3.5 MiB for every frame shown at
  // 1280 by 720, which at a lower limit would be mapped and faulted in afresh each frame.
  constexpr int kBigBlockBytes = 4 * 1024 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, kBigBlockBytes);
  ::mallopt(M_TRIM_THRESHOLD, kBigBlockBytes);
#endif
}

}  // namespace app::core
