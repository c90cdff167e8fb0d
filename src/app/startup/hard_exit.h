#pragma once

#include <functional>

namespace app::core {

// Ends the process; tests put a recorder in its place.
using ProcessExit = std::function<void(int exitCode)>;

// Ends the process at once with the code, without shutdown hooks, destructors or pending work.
[[noreturn]] void hardExit(int exitCode = 0);

// A copy whose quit is decided takes no more launches of later starts: the host sets what stops
// its instance listener, and the quit runs it (on the main thread) before it winds anything down,
// so that a start meanwhile becomes the running copy instead of handing itself to this one.
void setQuitListenerCloser(std::function<void()> close);
void closeListenerForQuit();

}  // namespace app::core
