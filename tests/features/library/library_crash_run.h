#pragma once

// How the crash tests start the library run in a child of this test executable: the child case,
// the variable naming its scenario ("setup", "run" or "recover") and the one holding its
// arguments, one a line.

namespace app::library::crash_run {

constexpr char kChildCase[] = "LibraryCrashRun.RunsTheScenario";
constexpr char kScenarioEnv[] = "APP_LIBRARY_CRASH_RUN";
constexpr char kArgumentsEnv[] = "APP_LIBRARY_CRASH_ARGS";

}  // namespace app::library::crash_run
