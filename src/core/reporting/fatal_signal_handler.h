#pragma once

// The process-wide handler of fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT). Arming
// prepares everything the handler needs: this session's report file, opened and left empty, a map
// of the loaded modules beside it and a signal stack. The handler itself only formats into static
// buffers and `write`s to that file: the signal, its code and fault address, the thread, the
// registers, up to 64 frames (the unwinder's walk, else the frame-pointer chain) and a copy of
// /proc/self/maps; then the signal's default action runs.
// Plain POSIX, no Qt: the host arms it before it loads the application library.

#include <string>

namespace app::reporting {

inline constexpr int kMaxSignalFrames = 64;
// Set to the pid of the process whose fatal signals this handler reports (read by the native core).
inline constexpr char kFatalSignalOwnerVariable[] = "APP_FATAL_SIGNAL_OWNER";

// "<crash dir>/<start µs>-<pid>.crash", its module map "<same>.modules". The folder is created
// (0700). Answers the report path, or empty when it could not be prepared (the handler is not
// armed then). Arming twice keeps the first arming. `release` ("<version> <build>") heads the
// module map, so that a report is never taken for a session of another build.
std::string armFatalSignalHandler(const std::string& crashDirectory, long long startMicros,
                                  const std::string& release = {});
// A signal stack for the calling thread, so that it can report its own stack overflow.
void armThreadSignalStack();
bool fatalSignalHandlerArmed();
// Reports walk frame pointers even where the unwinder is built in (the walk it falls back on).
void useFramePointerWalkOnly();
bool signalUnwinderBuiltIn();

// The crash folder of a brand: "$XDG_DATA_HOME/<brand>/crashes", ~/.local/share when unset.
std::string defaultCrashDirectory(const std::string& brandWord);

}  // namespace app::reporting
