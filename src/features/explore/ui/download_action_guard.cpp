/*
 * Holds busy_ from an accepted tryRun() until the timer or a throwing action calls settle(), which
 * reports the end once; dispose() ends it without a report.
 */
#include "features/explore/ui/download_action_guard.h"

namespace app::explore {

DownloadActionGuard::DownloadActionGuard(std::chrono::milliseconds cooldown) {
  timer_.setSingleShot(true);
  timer_.setInterval(cooldown);
  QObject::connect(&timer_, &QTimer::timeout, [this] { settle(); });
}

DownloadActionGuard::~DownloadActionGuard() { dispose(); }

bool DownloadActionGuard::tryRun(const std::function<void()>& action, BusyChanged busyChanged) {
  if (busy_) return false;
  busy_ = true;
  busyChanged_ = std::move(busyChanged);
  if (busyChanged_) busyChanged_(true);
  timer_.start();
  try {
    if (action) action();
  } catch (...) {
    // Left running, the timer would later end the cool-down of the next accepted action too early.
    timer_.stop();
    settle();
    throw;
  }
  return true;
}

void DownloadActionGuard::settle() {
  busy_ = false;
  // The callback may drop the guard's owner; it runs last.
  const BusyChanged report = std::move(busyChanged_);
  // A moved-from std::function has an unspecified value, so it is emptied explicitly.
  busyChanged_ = {};
  if (report) report(false);
}

void DownloadActionGuard::dispose() {
  timer_.stop();
  busyChanged_ = {};
  busy_ = false;
}

}  // namespace app::explore
