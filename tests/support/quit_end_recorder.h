#pragma once

// The session stamps and process exits of a quit under test, noted instead of done. The quit's
// watchdog calls them from a thread of its own.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace app::testing {

class QuitEndRecorder {
 public:
  std::function<void(const QString& reason)> stamp() {
    return [this](const QString& reason) {
      const std::lock_guard lock(mutex_);
      stamps_.append(reason);
    };
  }
  std::function<void(int code)> exit() {
    return [this](int code) {
      {
        const std::lock_guard lock(mutex_);
        exits_.append(code);
      }
      exited_.notify_all();
    };
  }

  QStringList stamps() const {
    const std::lock_guard lock(mutex_);
    return stamps_;
  }
  QList<int> exits() const {
    const std::lock_guard lock(mutex_);
    return exits_;
  }
  void clear() {
    const std::lock_guard lock(mutex_);
    stamps_.clear();
    exits_.clear();
  }
  // Blocks the calling thread (not the event loop's work) until an exit is noted or `limit` passes.
  bool blockUntilExit(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return exited_.wait_for(lock, limit, [this] { return !exits_.isEmpty(); });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable exited_;
  QStringList stamps_;
  QList<int> exits_;
};

}  // namespace app::testing
