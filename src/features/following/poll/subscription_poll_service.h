#pragma once

// Runs followed sources in the background: first repairs admissions a previous run left half
// done, then once a minute delivers pending notices, checks the due sources two at a time and
// admits their new items to automatic download. Polls never overlap: a tick that finds one running
// is skipped. There is no stop; it lives as long as its owner.

#include "core/utils/task_forward.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace app::following {

class ChannelSubscriptionLocalDataSource;
class ChannelSubscriptionNotifier;

struct SubscriptionPollServiceOptions {
  std::chrono::milliseconds firstPollDelay{std::chrono::seconds(60)};
  std::chrono::milliseconds pollInterval{std::chrono::seconds(60)};
};

class SubscriptionPollService final : public QObject {
  Q_OBJECT

 public:
  // `notifier` is read at every poll (it holds the repository); none: the poll does nothing.
  SubscriptionPollService(std::shared_ptr<ChannelSubscriptionLocalDataSource> local,
                          std::function<ChannelSubscriptionNotifier*()> notifier,
                          SubscriptionPollServiceOptions options = {}, QObject* parent = nullptr);
  ~SubscriptionPollService() override;
  Q_DISABLE_COPY_MOVE(SubscriptionPollService)

  // Once; later calls do nothing.
  void start();

  bool started() const { return started_; }
  bool polling() const { return polling_; }
  int generation() const { return generation_; }
  int pollsStarted() const { return pollsStarted_; }
  int pollsFinished() const { return pollsFinished_; }
  // Whether the recovery of the start has ended.
  bool recovered() const { return recovered_; }

  // One poll now (skipped while one runs).
  QCoro::Task<void> poll();

 Q_SIGNALS:
  void recoveryFinished();
  void pollFinished();

 private:
  QCoro::Task<void> startRun(int generation);
  void cancelTimer();

  std::shared_ptr<ChannelSubscriptionLocalDataSource> local_;
  std::function<ChannelSubscriptionNotifier*()> notifier_;
  SubscriptionPollServiceOptions options_;
  QPointer<QTimer> timer_;
  bool polling_ = false;
  bool started_ = false;
  bool recovered_ = false;
  int generation_ = 0;
  int pollsStarted_ = 0;
  int pollsFinished_ = 0;
};

}  // namespace app::following
