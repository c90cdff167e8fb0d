#pragma once

// Ends a post-processing step that stops making progress. It counts idle time in ticks, not wall
// time: a tick spent waiting for a media-output slot does not count, and every new progress time
// of the step starts the count again. When the idle time reaches the budget the watchdog stops and
// calls its time-out action once.
//
// The timer is the watchdog's own unless the owner drives the ticks itself (tests, or a clock of
// its own): construct with TickSource::external and call tick().

#include <QtCore/QDateTime>
#include <QtCore/QtGlobal>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE

namespace app::downloads {

class PostProcessingWatchdog final {
 public:
  static constexpr std::chrono::milliseconds kTickInterval{5000};

  enum class TickSource { timer, external };

  struct Hooks {
    // True while the step waits for a media-output slot; a throw counts as false.
    std::function<bool()> isQueued;
    // The time of the step's latest progress signal; a throw counts as none.
    std::function<std::optional<QDateTime>()> progressAt;
    std::function<void()> onTimeout;
  };

  PostProcessingWatchdog(std::chrono::seconds budget, Hooks hooks, TickSource source = TickSource::timer,
                         std::chrono::milliseconds tickInterval = kTickInterval);
  ~PostProcessingWatchdog();
  Q_DISABLE_COPY_MOVE(PostProcessingWatchdog)

  // Stops the ticks; the time-out action is then never called.
  void cancel();
  // One tick of the interval.
  void tick();

  std::chrono::seconds budget() const { return budget_; }
  std::chrono::milliseconds idle() const { return idle_; }
  bool isRunning() const { return running_; }
  bool hasFired() const { return fired_; }

 private:
  bool queued() const;
  std::optional<QDateTime> progress() const;

  std::chrono::seconds budget_;
  Hooks hooks_;
  std::chrono::milliseconds tickInterval_;
  std::unique_ptr<QTimer> timer_;
  std::chrono::milliseconds idle_{0};
  std::optional<QDateTime> lastProgressAt_;
  bool running_ = true;
  bool fired_ = false;
};

}  // namespace app::downloads
