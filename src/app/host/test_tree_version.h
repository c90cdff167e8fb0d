#pragma once

// The window tests install updates between two trees of one built host and library. Both report
// the version compiled into them, so only a test build (tests on, Debug) may take its version from
// the install tree it runs from; every other build has no such rule and reports its own.

#include "core/constants/app_constants.h"

#include <optional>

namespace app::host {

// True when this build takes its version from its install tree.
bool testTreeVersionBuiltIn();

// In a test build started from "<tree>/bin/<program>" where "<tree>/install-manifest.json" names
// this brand's bundle: the compiled package info with the manifest's version. Elsewhere none.
std::optional<core::PackageInfo> testTreePackageInfo();

// In a test build run from an install tree that holds the file "test-fail-start": the start is to
// fail before its gate (the rollback's checks). Elsewhere false.
bool testTreeFailsItsStart();

// The same with the file "test-hang-start": the start is to stop before its gate and never go on
// (the ready timeout's checks). Elsewhere false.
bool testTreeHangsItsStart();

// The variable that names a file outside the tree, for a start held while it exists.
inline constexpr char kTestHoldStartVariable[] = "APP_TEST_HOLD_START_WHILE";

// In a test build run from an install tree, with the variable naming a file that exists: the start
// waits before its gate until the file is gone, so that a test can end what watches the start
// while it has not confirmed yet, and then let it go on. Elsewhere returns at once.
void testTreeHoldStartWhileMarked();

}  // namespace app::host
