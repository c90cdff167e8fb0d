#pragma once

// Keeps one offered update's download going through short failures: a failed attempt that may
// succeed later waits 5, 15 and then 30 seconds (or longer when the server asks), checks that
// the network is there and tries again, resuming from the partial image. Waking the app or the
// network coming back brings a waiting retry forward, never before its time. A changed or
// withdrawn offer cancels the request. Everything runs on the event loop.

#include "core/update/app_update_check_coordinator.h"
#include "core/update/auto_update_notifier.h"
#include "core/update/update_downloader.h"
#include "core/utils/task_forward.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace app::core {

class AppUpdateNotifier;

class UpdateDownloadRecovery final : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Whether the network is there; a failure counts as online.
  using OnlineTest = std::function<QCoro::Task<bool>()>;

  static constexpr std::chrono::milliseconds kProbeBudget{5000};
  static constexpr std::chrono::milliseconds kOfflineDelay{30000};
  static constexpr std::chrono::milliseconds kWakeDelay{250};
  static constexpr char kRetrySource[] = "automatic_retry";

  // The waits before each automatic retry; none for a brand that keeps a failed download failed.
  static std::vector<std::chrono::milliseconds> retryDelays(bool retriesInterruptedUpdates);

  struct Dependencies {
    std::vector<std::chrono::milliseconds> retryDelays;
    // None: always online.
    OnlineTest online;
    // Every change of the offer is reconciled with the pending request; none: never.
    const AppUpdateNotifier* offers = nullptr;
    // None: Qt timers and the steady clock.
    AppUpdateTimerFactory timers;
    Clock clock;
    std::function<void(const QString& event, const UpdateEventProperties& properties)> event;
  };

  // The downloader must outlive the recovery, which becomes the downloader of `updates`.
  UpdateDownloadRecovery(AutoUpdateNotifier& updates, UpdateDownloader& downloader, Dependencies dependencies,
                         QObject* parent = nullptr);
  ~UpdateDownloadRecovery() override;
  Q_DISABLE_COPY_MOVE(UpdateDownloadRecovery)

  // Completes when the request's first attempt has ended; the retries run on their own. Nothing
  // while a request is pending, an attempt runs or an install runs.
  QCoro::Task<void> download(UpdateDownloadRequest request);
  // Cancels the pending request unless `offer` is still the very build it fetches.
  void reconcile(const std::optional<UpdateCheckResponse>& offer);
  // Asks for a prompt retry while one is waiting.
  void wake();
  // Aborts a running attempt, disarms the timer and forgets the request.
  void cancel();
  // Ends the recovery: cancels, stops listening, and leaves the state alone from then on.
  void dispose();

  // Whether waking the app or the network's return concerns the recovery at all.
  bool watchesWakeUps() const { return !dependencies_.retryDelays.empty(); }
  bool hasPendingRequest() const { return pending_.has_value(); }
  bool isAttemptInFlight() const { return downloader_ && downloader_->isAttemptInFlight(); }
  int retryCount() const { return retryCount_; }
  // When the armed timer fires, or none.
  std::optional<std::chrono::steady_clock::time_point> timerDue() const { return timerDue_; }

 public Q_SLOTS:
  // Only the app becoming active wakes the recovery.
  void applicationStateChanged(Qt::ApplicationState state);
  // Only the network's return wakes it.
  void onlineChanged(bool online);

 private:
  QCoro::Task<void> runRequest();
  QCoro::Task<void> retry();
  QCoro::Task<bool> probe();
  void schedule(std::optional<std::chrono::milliseconds> delay = std::nullopt);
  void disarm();
  std::chrono::steady_clock::time_point now() const;
  void emitEvent(const QString& event, const UpdateEventProperties& properties);

  QPointer<AutoUpdateNotifier> updates_;
  UpdateDownloader* downloader_;
  Dependencies dependencies_;
  bool mounted_ = true;
  std::optional<UpdateDownloadRequest> pending_;
  int retryCount_ = 0;
  std::optional<std::chrono::steady_clock::time_point> nextRetry_;
  std::unique_ptr<AppUpdateTimerHandle> timer_;
  std::optional<std::chrono::steady_clock::time_point> timerDue_;
  bool probing_ = false;
  quint64 generation_ = 0;
  QMetaObject::Connection offersConnection_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app::core
