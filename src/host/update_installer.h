#pragma once

// Installer mode of the host executable. The running app stages its update beside itself, writes
// the attempt's receipt and starts its own host again, detached, in this mode. The installer
// checks the staged tree once more while the app still runs and tells it the verdict through a
// pipe the app passes ("<BRAND>_UPDATE_VERDICT_FD" names its descriptor): the app ends only on a
// whole tree, and stays with the failure on a damaged one. Then the installer waits for the app
// to go, reads again what changed since its check, switches "<prefix>/current" to the tree
// in one rename(2) and starts the new version under watch: the new version confirms its start
// by writing "<nonce>.ready" into the receipt folder, and without that in time (or when it ends
// first) the installer switches back and starts the old version. The old folder stays as the
// backup until the next start's cleanup mode deletes it. Runs before anything of Qt exists and
// uses plain POSIX only; the old folder runs it, so nothing is written to a shared folder and run.
//
// With the SHA-256 as a twelfth argument it installs an AppImage: the prefix is the AppImage's
// folder, the old folder the AppImage's file name and the new one its staged copy
// ".staging-<32 hex>" there, held to that SHA-256. The old file stays as the backup under the second
// name ".backup-<nonce>" (a hard link, pinned by device and inode in "<nonce>.backup"), the staged
// copy replaces the AppImage's path in one rename(2), and a rollback renames the backup back. The
// status file's where-value is then "appimage"; the cleanup, given the AppImage's name as the old
// folder, deletes only that pinned backup.
//
//   --update-install <old pid> <old start ticks> <prefix> <old folder> <new folder> <bundle>
//                    <previous version> <target version> <status file> <nonce> <receipt folder>
//                    [<SHA-256 of the staged AppImage>]
//   --update-cleanup <prefix> <bundle> <running version> <previous version> <nonce>
//                    <receipt folder> <old pid> <old folder>
//
// Exit codes: install 0 (the new version confirmed its start), 1 (waiting, checking, switching,
// starting or its confirmation failed; the status file names the step), 2 (an argument or the
// receipts did not hold; nothing changed); cleanup 0 (deleted, or nothing to delete), 1 (the
// deletion failed), 2 (a receipt or identity check failed).

#include <string>

namespace app::host {

inline constexpr char kUpdateInstallSwitch[] = "--update-install";
inline constexpr char kUpdateCleanupSwitch[] = "--update-cleanup";

class UpdateInstaller final {
 public:
  UpdateInstaller() = delete;

  // Returns at once unless argv[1] is one of the switches; otherwise runs the mode and exits.
  static void runIfRequested(int argc, char** argv, const std::string& brandWord);
  // The modes themselves; `argv` starts after the switch.
  static int install(int argc, char** argv, const std::string& brandWord);
  static int cleanup(int argc, char** argv);
};

}  // namespace app::host
