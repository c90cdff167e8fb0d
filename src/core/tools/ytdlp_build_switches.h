#pragma once

// The remote switches that choose the yt-dlp build (from the backend's engine switches). Each
// change applies in memory at once and is persisted; a failure to persist is ignored.

#include <QtCore/QString>

#include <memory>

namespace app::preferences {
class PreferenceStore;
}

namespace app::core {

// Preference keys of the switches.
inline constexpr char kYtDlpOneDirOffKey[] = "engine_ytdlp_onedir_off";
inline constexpr char kYtDlpOneDirWindowsOnKey[] = "engine_ytdlp_onedir_windows_on";

class YtDlpBuildSwitches final {
 public:
  // Without preferences the switches read as absent and are not kept.
  explicit YtDlpBuildSwitches(std::shared_ptr<preferences::PreferenceStore> preferences);

  // Reads the stored one-folder switch, unless a remote answer came first.
  void load();
  void applyYtDlpOneDirSwitch(bool off);
  void applyWindowsOneDirOptIn(bool on);
  bool ytDlpOneDirOff() const { return oneDirOff_; }
  bool windowsOneDirOptIn() const { return windowsOneDirOptIn_; }

 private:
  void persist(const QString& key, bool value);

  std::shared_ptr<preferences::PreferenceStore> preferences_;
  bool oneDirOff_ = false;
  bool oneDirSwitchApplied_ = false;
  bool windowsOneDirOptIn_ = false;
};

}  // namespace app::core
