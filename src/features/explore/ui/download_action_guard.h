#pragma once

// Lets one download request through and ignores further ones for a cool-down, so that a double
// press starts one download. Disposal stops the cool-down: no busy report comes after it.

#include <QtCore/QTimer>

#include <chrono>
#include <functional>

namespace app::explore {

inline constexpr std::chrono::milliseconds kDownloadActionCooldown{2000};

class DownloadActionGuard final {
 public:
  using BusyChanged = std::function<void(bool busy)>;

  explicit DownloadActionGuard(std::chrono::milliseconds cooldown = kDownloadActionCooldown);
  ~DownloadActionGuard();
  Q_DISABLE_COPY_MOVE(DownloadActionGuard)

  // False while busy (nothing runs). Otherwise busy for the cool-down and the action runs at once;
  // an action that throws frees the guard at once and the exception goes on to the caller.
  bool tryRun(const std::function<void()>& action, BusyChanged busyChanged = {});
  void dispose();
  bool isBusy() const { return busy_; }

 private:
  void settle();

  QTimer timer_;
  bool busy_ = false;
  BusyChanged busyChanged_;
};

}  // namespace app::explore
