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

}  // namespace app::core
