#pragma once

#include "transfer_request.h"

#include <string>
#include <string_view>

namespace app::native {

// Panic reports of the native core: one JSON file per panic ("message", "backtrace", "release",
// "timestamp") in the folder the application names, picked up by its next run. Written for fatal
// signals (after which the handler that was there before takes over) and for failures that a call
// caught at the library's boundary.
class CrashCapture final {
 public:
  CrashCapture() = delete;

  // Creates the folder (with its parents, owner only) and installs the signal handlers once;
  // later calls only change the folder and release.
  static Error initialize(const std::string& release, const std::string& folder);
  static bool isInitialized();
  // Writes one report; does nothing before initialize().
  static void reportPanic(std::string_view message);
};

}  // namespace app::native
