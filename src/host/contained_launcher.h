#pragma once

// Launcher mode of the host executable. The app runs its own host again with the contained-process
// switch, a tool and the tool's arguments; the launcher then leads a new process group, says it
// is ready, waits for the go byte and becomes the tool, keeping its process id. The tool and all
// it spawns therefore form one group that the app can signal as a whole. Runs before anything of
// Qt exists and uses plain POSIX only.

namespace app::host {

class ContainedProcessLauncher final {
 public:
  ContainedProcessLauncher() = delete;

  // Returns at once unless argv[1] is exactly the switch and a program follows; otherwise it
  // never returns: the tool replaces the process (with standard input on /dev/null after the go
  // byte "1", still the app's pipe after "2"), or it exits with 125 (no go byte "1" or "2"),
  // 126 (process group, parent-death signal or standard input could not be set up) or
  // 127 (the tool could not be executed; "contained_process_spawn_failed: errno=<n>" on stderr).
  static void runIfRequested(int argc, char** argv);
};

}  // namespace app::host
