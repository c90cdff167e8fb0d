#pragma once

// The app waits a minute for the update installer's verdict on the staged tree before it stays
// with the failure. A window test that holds the installer at its check would wait that minute
// out; only a test build (tests on, Debug) may be told a shorter wait, and every other build has no
// such switch and ignores the variable.

#include <chrono>
#include <optional>

namespace app::core {

// The variable that gives the wait in milliseconds.
inline constexpr char kTestUpdateVerdictWaitVariable[] = "APP_TEST_UPDATE_VERDICT_WAIT_MS";

// In a test build with the variable set to a whole number of milliseconds: that wait. Elsewhere none.
std::optional<std::chrono::milliseconds> testUpdateVerdictWait();

}  // namespace app::core
