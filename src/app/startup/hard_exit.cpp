#include "app/startup/hard_exit.h"

#include <cstdio>
#include <unistd.h>

namespace app::core {

void hardExit(int exitCode) {
  // Whatever was printed should not be lost with the buffers.
  std::fflush(nullptr);
  ::_exit(exitCode);
}

}  // namespace app::core
