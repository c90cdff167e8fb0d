// The only file built once per contract (see CMakeLists.txt): everything else is shared between
// the real library and the test fixtures of another build.
#include "native/native_contract.h"
#include "native_core.h"
#include "contract.h"

extern "C" int32_t native_core_content_hash(void) { return NATIVE_CORE_CONTENT_HASH; }

namespace app::native {

const char* bridgeAbiDigest() { return NATIVE_CORE_ABI_DIGEST; }

}  // namespace app::native
