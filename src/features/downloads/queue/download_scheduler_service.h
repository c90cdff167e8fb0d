#pragma once

// The one timer of scheduled starts. Its owner starts it with a run action that starts whatever is
// due and answers the next due time; the timer is then re-armed for that time, 30 s after a failed
// run, and not at all when nothing is scheduled until the next wake(). Every start() and stop()
// raises a generation, so a timer or a run of an earlier generation does nothing when it ends;
// wakes during a run fold into one re-run right after it. Delays are divided by the time scale,
// so tests run a day in seconds with a clock that runs as fast.

#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace app::downloads {

class DownloadSchedulerService final : public QObject {
  Q_OBJECT

public:
  using RunAction = std::function<QCoro::Task<std::optional<QDateTime>>()>;
  // (error, stack trace); the stack is empty where none is known.
  using ErrorCallback = std::function<void(const QString& error, const QString& stack)>;

  struct Options {
    // Local time; none: the wall clock.
    std::function<QDateTime()> clock;
    std::chrono::milliseconds errorRetryDelay = std::chrono::seconds(30);
    // Above 1 every timer is that many times shorter.
    double timeScale = 1.0;
    ErrorCallback onError;
  };

  explicit DownloadSchedulerService(Options options, QObject* parent = nullptr);
  ~DownloadSchedulerService() override;
  Q_DISABLE_COPY_MOVE(DownloadSchedulerService)

  void start(RunAction run);
  void stop();
  void wake();

  bool isStarted() const { return started_; }
  bool isRunning() const { return running_; }
  quint64 generation() const { return generation_; }
  // The armed timer's delay as the clock counts it (unscaled); none without a timer.
  std::optional<std::chrono::milliseconds> armedDelay() const;
  // Finished runs of the action (tests, diagnostics).
  int runCount() const { return runCount_; }

private:
  QDateTime now() const;
  void arm(std::chrono::milliseconds delay, quint64 runGeneration);
  void cancelTimer();
  QCoro::Task<void> runAndRearm(quint64 runGeneration);

  Options options_;
  std::unique_ptr<QTimer> timer_;
  std::chrono::milliseconds armedDelay_{0};
  RunAction run_;
  bool started_ = false;
  bool running_ = false;
  bool rerunRequested_ = false;
  quint64 generation_ = 0;
  int runCount_ = 0;
};

}  // namespace app::downloads
