#pragma once

// The later copy's side of the single-instance rule, without Qt: the host executable hands a
// launch over before it loads the application library, so that opening a link in a running copy
// costs about an exec. The application side uses the same rules and message format.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace app::host {

// Longer arguments are no links; they are dropped rather than carried to the running copy.
inline constexpr std::ptrdiff_t kMaxLaunchArgumentBytes = 64 * 1024;
inline constexpr std::ptrdiff_t kMaxLaunchLinks = 256;
inline constexpr std::ptrdiff_t kMaxHandOffBytes = 1024 * 1024;
// A peer that has not finished its message by then is dropped; also the most a later copy waits.
inline constexpr int kHandOffWaitMs = 2000;

// What a launch's arguments ask for: links of the app's scheme, texts to download (`--download
// <text>`, or an http or https link), the download-selection and settings actions. Arguments the
// host does not know are the library's.
struct PlainLaunch {
  std::vector<std::string> uris;
  std::vector<std::string> downloadTexts;
  bool downloadSelection = false;
  bool openSettings = false;
};
PlainLaunch classifyLaunchArguments(const std::vector<std::string>& arguments, const std::string& urlScheme);

// Four bytes of big-endian length, then a JSON object; nothing when it exceeds kMaxHandOffBytes.
std::optional<std::string> encodeHandOffMessage(const std::vector<std::string>& uris,
                                                const std::vector<std::string>& downloadTexts, bool show,
                                                bool openSettings);

// Creates the folder with mode 0700 when missing; true only for a real folder (not a link) of
// this user that nobody else can enter.
bool ensurePrivateFolder(const std::string& path);

// In a folder of $XDG_RUNTIME_DIR when that is usable, else in a private folder of the temporary
// folder. Nothing when no private folder can be had.
std::optional<std::string> instanceSocketPath(const std::string& instanceName);

// True when a copy of this user listens there and took the connection; it then gets the message
// and at most kHandOffWaitMs to acknowledge it. False when nobody listens, and when the copy hangs
// up before its answer (it is ending).
bool handOffToRunningCopy(const std::string& socketPath, const std::string& message);

// The whole hand-off of a launch before anything is loaded: false when this launch must start
// the application (more copies allowed, an action that needs the display, or no running copy).
bool handOffBeforeLoading(int argc, char** argv, const char* brandWord);

inline constexpr const char* kAllowMultipleInstancesVariable = "PELMOR_ALLOW_MULTIPLE_INSTANCES";

}  // namespace app::host
