#pragma once

#include <functional>

namespace app::core {

// Ends the process; tests put a recorder in its place.
using ProcessExit = std::function<void(int exitCode)>;

// Ends the process at once with the code, without shutdown hooks, destructors or pending work.
[[noreturn]] void hardExit(int exitCode = 0);

}  // namespace app::core
