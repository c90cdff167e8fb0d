/*
 * Runs one action repeatedly from a single-shot timer: start() and wake() arm it without delay,
 * runAndRearm() awaits the action, and the time it answers arms the next timer. generation_ ties a
 * timer or run to the start() it came from, while running_ keeps two runs from overlapping and
 * turns a wake() in between into rerunRequested_.
 */
#include "features/downloads/queue/download_scheduler_service.h"

#include "core/logging/app_logger.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <algorithm>
#include <exception>

namespace app::downloads {

namespace {

// QTimer counts in int milliseconds; a longer wait is cut and simply re-checked when it fires.
constexpr std::chrono::milliseconds kSchedulerLongestTimer = std::chrono::hours(24);

QString schedulerErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return QString::fromUtf8(failure.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace

DownloadSchedulerService::DownloadSchedulerService(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  // Negated so that NaN falls back to 1 as well as zero and negative values; arm() divides by
  // this.
  if (!(options_.timeScale > 0)) options_.timeScale = 1.0;
}

DownloadSchedulerService::~DownloadSchedulerService() { stop(); }

QDateTime DownloadSchedulerService::now() const {
  return options_.clock ? options_.clock() : QDateTime::currentDateTime();
}

void DownloadSchedulerService::start(RunAction run) {
  stop();
  run_ = std::move(run);
  started_ = true;
  wake();
}

void DownloadSchedulerService::stop() {
  // A run in flight is not broken off: running_ stays true until it ends, and its generation then
  // no longer matches.
  ++generation_;
  started_ = false;
  rerunRequested_ = false;
  cancelTimer();
  run_ = nullptr;
}

void DownloadSchedulerService::wake() {
  if (!started_) return;
  if (running_) {
    rerunRequested_ = true;
    return;
  }
  // Even an immediate run goes through the event loop; several wakes before the timer fires
  // replace one another and give one run.
  arm(std::chrono::milliseconds(0), generation_);
}

std::optional<std::chrono::milliseconds> DownloadSchedulerService::armedDelay() const {
  if (!timer_) return std::nullopt;
  return armedDelay_;
}

void DownloadSchedulerService::cancelTimer() {
  if (!timer_) return;
  timer_->stop();
  timer_.reset();
}

void DownloadSchedulerService::arm(std::chrono::milliseconds delay, quint64 runGeneration) {
  cancelTimer();
  armedDelay_ = delay;
  // The cut comes before the scaling: 48 h at scale 60 becomes 24 h, then a 24 min timer, while
  // armedDelay_ keeps 48 h.
  const auto scaled = std::chrono::milliseconds(
      static_cast<qint64>(static_cast<double>(std::min(delay, kSchedulerLongestTimer).count()) / options_.timeScale));
  timer_ = std::make_unique<QTimer>();
  timer_->setSingleShot(true);
  QPointer<DownloadSchedulerService> self(this);
  connect(timer_.get(), &QTimer::timeout, this, [self, runGeneration] {
    if (!self) return;
    // The run is not awaited: its failures end in the error callback or in the log.
    QCoro::Task<> run = self->runAndRearm(runGeneration);
    static_cast<void>(run);
  });
  timer_->start(scaled);
}

QCoro::Task<> DownloadSchedulerService::runAndRearm(quint64 runGeneration) {
  QPointer<DownloadSchedulerService> self(this);
  // The timer has fired; it is forgotten later from the event loop, never inside its own signal.
  if (timer_) {
    QTimer* fired = timer_.release();
    fired->deleteLater();
  }
  if (!started_ || runGeneration != generation_ || !run_ || running_) co_return;
  running_ = true;
  std::optional<QDateTime> next;
  std::exception_ptr failure;
  // A copy, because stop() may clear run_ while the action is suspended.
  const RunAction run = run_;
  try {
    next = co_await run();
  } catch (...) {
    failure = std::current_exception();
  }
  // The service may be gone after the await, so this test precedes any use of a member.
  if (!self) co_return;
  ++runCount_;
  if (failure) {
    try {
      if (options_.onError) options_.onError(schedulerErrorText(failure), QString());
    } catch (...) {
      running_ = false;
      core::appLogger.error(QStringLiteral("Scheduler error callback failed: ") +
                            schedulerErrorText(std::current_exception()));
      co_return;
    }
    next = now().addMSecs(options_.errorRetryDelay.count());
  }
  running_ = false;
  if (!started_) co_return;
  if (runGeneration == generation_) {
    if (rerunRequested_) {
      rerunRequested_ = false;
      wake();
    } else if (next && next->isValid()) {
      const qint64 wait = now().msecsTo(*next);
      // A due time already passed, say 5 s ago, waits the retry delay instead of 0, so work that
      // stays due cannot spin the timer.
      arm(wait > 0 ? std::chrono::milliseconds(wait) : options_.errorRetryDelay, runGeneration);
    }
    co_return;
  }
  // Reached when start() was called during this run: its wake() found running_ set and left a
  // request, served here for the new generation.
  if (rerunRequested_) {
    rerunRequested_ = false;
    wake();
  }
}

}  // namespace app::downloads
