#pragma once

// The launcher exchange between the app and its own host executable: the app starts the host
// with the switch, the tool and the tool's arguments; the host leads a new process group, writes
// the ready line, waits for the go byte and becomes the tool. Plain C++ so the launcher, which
// runs before anything of Qt exists, shares the very same texts.

namespace app::core {

// First argument of the host executable that selects launcher mode.
inline constexpr char kContainedProcessSwitch[] = "--contained-process";
// Written by the launcher, followed by a line feed, once it leads its own process group.
inline constexpr char kContainedReadyLine[] = "CONTAINED_PROCESS_READY";
// The one byte that lets the launcher go on.
inline constexpr char kContainedGoByte = '1';
// Lets the launcher go on with standard input left open: the tool reads what the app writes
// there later (a process started ahead of need waits on it for its work).
inline constexpr char kContainedGoKeepInputByte = '2';

// Exit statuses of the launcher itself.
inline constexpr int kContainedExitBadGoByte = 125;
inline constexpr int kContainedExitSetupFailed = 126;
inline constexpr int kContainedExitSpawnFailed = 127;

}  // namespace app::core
