#pragma once

namespace app::native {

// The digest of the call contract this library was built with (64 lower-case hexadecimal digits).
const char* bridgeAbiDigest();

}  // namespace app::native
