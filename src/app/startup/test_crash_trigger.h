#pragma once

// A crash on request, for the checks that crash the built app and read what the next start finds.
// "APP_TEST_CRASH" = "<segv|abort|stack_overflow>:<main|worker>:<ms>". Honoured only in builds
// that carry the tests; a shipped build ignores the variable.

#include <QtCore/QString>

#include <chrono>
#include <optional>

namespace app::core {

inline constexpr char kTestCrashVariable[] = "APP_TEST_CRASH";

struct TestCrash {
  enum class Fault { segv, abort, stackOverflow };
  Fault fault = Fault::segv;
  bool onWorker = false;
  std::chrono::milliseconds after{0};
  bool operator==(const TestCrash&) const = default;
};

// None for anything but the three fields above.
std::optional<TestCrash> parseTestCrash(const QString& text);
// Whether this build honours the variable.
bool testCrashTriggerBuilt();
// Schedules the crash the variable asks for on the main thread's event loop or a thread of its own.
void armTestCrashTrigger();

}  // namespace app::core
