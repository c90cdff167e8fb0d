#include "native_core.h"

namespace {
constexpr int kNativeCoreVersion = 1;
}

extern "C" int native_core_version(void) { return kNativeCoreVersion; }
