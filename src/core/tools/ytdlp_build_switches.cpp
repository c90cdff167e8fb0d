/*
 * Holds two flags in memory and writes each change through to the preference store. load fills
 * only the one-folder flag, and does nothing once applyYtDlpOneDirSwitch has run.
 */
#include "core/tools/ytdlp_build_switches.h"

#include "core/errors/result.h"
#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>

namespace app::core {

YtDlpBuildSwitches::YtDlpBuildSwitches(std::shared_ptr<preferences::PreferenceStore> preferences)
    : preferences_(std::move(preferences)) {}

void YtDlpBuildSwitches::load() {
  if (oneDirSwitchApplied_ || !preferences_) return;
  const Result<std::optional<bool>> stored = preferences_->getBool(QString::fromLatin1(kYtDlpOneDirOffKey));
  if (stored.isSuccess()) oneDirOff_ = stored.dataOrNull().value_or(false);
}

void YtDlpBuildSwitches::applyYtDlpOneDirSwitch(bool off) {
  // Set before the comparison, so an answer equal to the current value also keeps a later load
  // from replacing it.
  oneDirSwitchApplied_ = true;
  if (off == oneDirOff_) return;
  oneDirOff_ = off;
  persist(QString::fromLatin1(kYtDlpOneDirOffKey), off);
}

void YtDlpBuildSwitches::applyWindowsOneDirOptIn(bool on) {
  if (on == windowsOneDirOptIn_) return;
  windowsOneDirOptIn_ = on;
  persist(QString::fromLatin1(kYtDlpOneDirWindowsOnKey), on);
}

void YtDlpBuildSwitches::persist(const QString& key, bool value) {
  // The coroutine below takes its arguments by value and captures nothing: its frame owns all it
  // needs when the write outlasts this call.
  if (!preferences_) return;
  // The in-memory value applies either way; a write that fails is not retried.
  [](std::shared_ptr<preferences::PreferenceStore> preferences, QString name, bool flag) -> QCoro::Task<> {
    co_await preferences->setBool(std::move(name), flag);
  }(preferences_, key, value);
}

}  // namespace app::core
