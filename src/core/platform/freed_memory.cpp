#include "core/platform/freed_memory.h"

#include <cstdlib>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace app::core {

namespace {

#if defined(__GLIBC__)
// Fixed limits: setting them stops the allocator from moving them. A block of 4 MiB or more (a
// 4K frame's plane, a big picture) is mapped on its own, and an arena's free top past 4 MiB goes
// back. Not lower: the window's composition takes a block of 3.5 MiB for every frame shown at
// 1280 by 720, which at a lower limit would be mapped and faulted in afresh each frame.
constexpr int kBigBlockBytes = 4 * 1024 * 1024;

// The allocator's own margin above a heap's top, kept as the allocator's default.
constexpr int kTopPadBytes = 128 * 1024;

// malloc_trim returns the free pages inside every arena, but a thread arena's free top only goes
// back when a free() in that arena finds it past the trim threshold, and then all but the margin.
// A burst of work (a database's first migrations, a long list read) leaves hundreds of KiB there,
// touched and resident. Freeing a block this big (big enough that free() looks at the top, small
// enough to come from the arena) with no threshold and no margin shrinks the calling thread's heap
// to its live end.
void returnThreadHeapTop() {
  constexpr std::size_t kProbeBytes = 128 * 1024;
  static std::mutex lowered;
  const std::lock_guard hold(lowered);
  ::mallopt(M_TRIM_THRESHOLD, 0);
  ::mallopt(M_TOP_PAD, 0);
  void* volatile block = std::malloc(kProbeBytes);
  std::free(block);
  ::mallopt(M_TOP_PAD, kTopPadBytes);
  ::mallopt(M_TRIM_THRESHOLD, kBigBlockBytes);
}
#endif

}  // namespace

void returnFreedMemory() {
#if defined(__GLIBC__)
  // Every arena, not only the main one: the database worker's results live in its own.
  ::malloc_trim(0);
  returnThreadHeapTop();
#endif
}

void keepBigBlocksMapped() {
#if defined(__GLIBC__)
  ::mallopt(M_MMAP_THRESHOLD, kBigBlockBytes);
  ::mallopt(M_TRIM_THRESHOLD, kBigBlockBytes);
#endif
}

}  // namespace app::core
