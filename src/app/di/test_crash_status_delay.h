#pragma once

// The first check of which crashes have a fix waits a minute after the backend is wired. A window
// test that starts the real host would wait that minute out; only a test build (tests on, Debug)
// may be told a shorter wait, and every other build has no such switch and ignores the variable.

#include <chrono>
#include <optional>

namespace app {

// The variable that gives the wait in milliseconds.
inline constexpr char kTestCrashStatusDelayVariable[] = "APP_TEST_CRASH_STATUS_DELAY_MS";

// In a test build with the variable set to a whole number of milliseconds: that wait. Elsewhere none.
std::optional<std::chrono::milliseconds> testCrashStatusDelay();

}  // namespace app
