#pragma once

#include <QtCore/QString>

namespace app::core {

// Compile-time switches.
struct FeatureFlags final {
  FeatureFlags() = delete;
  // Off in this build, also in test runs.
  static constexpr bool pelmorDownloadStatusPreview = false;
};

// The test harness sets this variable to "true" so that screens skip platform work.
inline constexpr const char* kToolkitTestRuntimeVariable = "APP_TEST_RUNTIME";

// True when APP_TEST_RUNTIME is present and equals "true" ignoring letter case.
bool isToolkitTestRuntime();

}  // namespace app::core
