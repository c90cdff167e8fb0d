#pragma once

#include "native_core.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace app::native {

void setPostFunction(native_core_post_fn post);

// Decodes the arguments of call `functionId`, runs it and posts its reply to `port`. Never throws:
// a failure that escapes a call becomes a panic reply (and a panic report).
void dispatchCall(std::int32_t functionId, std::int64_t port, const std::uint8_t* arguments, std::size_t length);

// `text` with every byte that is not part of valid UTF-8 replaced by '?', so replies always decode.
std::string toValidUtf8(std::string_view text);

}  // namespace app::native
