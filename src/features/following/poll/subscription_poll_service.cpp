/*
 * Drives the background checks from one timer: start() launches a detached recovery, the end of
 * the recovery arms the timer, and each timeout launches a detached poll. A poll asks for the
 * notifier afresh, has it deliver waiting notices, checks the due sources through its repository
 * and hands their ids back for automatic admission. The service or the notifier may be deleted
 * while a coroutine waits, so both are watched through QPointer, and the data source is held by a
 * local shared pointer.
 */
#include "features/following/poll/subscription_poll_service.h"

#include "core/errors/result.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/following/data/channel_subscription_local_data_source.h"
#include "features/following/data/channel_subscription_repository.h"
#include "features/following/ui/channel_subscription_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QTimer>

namespace app::following {

SubscriptionPollService::SubscriptionPollService(std::shared_ptr<ChannelSubscriptionLocalDataSource> local,
                                                 std::function<ChannelSubscriptionNotifier*()> notifier,
                                                 SubscriptionPollServiceOptions options, QObject* parent)
    : QObject(parent), local_(std::move(local)), notifier_(std::move(notifier)), options_(options) {}

SubscriptionPollService::~SubscriptionPollService() { cancelTimer(); }

void SubscriptionPollService::cancelTimer() {
  if (timer_) {
    timer_->stop();
    timer_->deleteLater();
  }
  timer_ = nullptr;
}

void SubscriptionPollService::start() {
  if (started_) return;
  started_ = true;
  ++generation_;
  cancelTimer();
  core::runDetached(startRun(generation_), QStringLiteral("[SubscriptionPoll]"));
}

QCoro::Task<void> SubscriptionPollService::startRun(int generation) {
  QPointer<SubscriptionPollService> self(this);
  const auto local = local_;
  try {
    const qint64 recovered = co_await local->recoverInterruptedAdmissions();
    if (recovered > 0) {
      core::appLogger.info(QStringLiteral("[SubscriptionPoll] recovered=%1 interrupted admissions").arg(recovered));
    }
  } catch (...) {
    // A failed recovery is only logged: polling is armed all the same, and recovered() turns true
    // then too.
    core::appLogger.warning(QStringLiteral("[SubscriptionPoll] admission recovery deferred: ") +
                            core::exceptionFromCurrent()->toString());
  }
  // The service may have been deleted during the wait, so no member may be touched before this
  // test.
  if (!self) co_return;
  recovered_ = true;
  Q_EMIT recoveryFinished();
  if (!started_ || generation_ != generation) co_return;
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  timer_ = timer;
  // The first timeout polls and turns the same timer into a repeating one. With the defaults,
  // polls are due 60 s and 120 s after the recovery ends, and so on.
  connect(timer, &QTimer::timeout, this, [this, timer] {
    core::runDetached(poll(), QStringLiteral("[SubscriptionPoll]"));
    timer->setSingleShot(false);
    timer->setInterval(static_cast<int>(options_.pollInterval.count()));
    disconnect(timer, &QTimer::timeout, this, nullptr);
    connect(timer, &QTimer::timeout, this, [this] { core::runDetached(poll(), QStringLiteral("[SubscriptionPoll]")); });
    timer->start();
  });
  timer->start(static_cast<int>(options_.firstPollDelay.count()));
}

QCoro::Task<void> SubscriptionPollService::poll() {
  // Set before the first wait, the flag also turns away a direct call made while a timed poll is
  // waiting.
  if (polling_) co_return;
  polling_ = true;
  ++pollsStarted_;
  QPointer<SubscriptionPollService> self(this);
  const auto local = local_;
  try {
    ChannelSubscriptionNotifier* notifier = notifier_ ? notifier_() : nullptr;
    if (notifier) {
      QPointer<ChannelSubscriptionNotifier> guard(notifier);
      co_await notifier->deliverPendingNotifications();
      const auto schedule = co_await local->getScanSchedule();
      // A manual schedule has no interval: the notices above still went out, but nothing is
      // checked or admitted.
      const auto interval = scanInterval(schedule);
      if (interval && guard) {
        const auto due = co_await local->getDueSubscriptions(local->now());
        if (!due.empty() && guard) {
          const std::shared_ptr<ChannelSubscriptionRepository> repository = guard->repository();
          int found = 0;
          for (std::size_t i = 0; i < due.size(); i += 2) {
            // Both checks are under way before the first is awaited, since a QCoro task starts
            // when called. Five due sources give the pairs 0-1 and 2-3, then 4 alone. A failed
            // result adds nothing to the count and does not stop the rest.
            auto first = repository->checkChannel(due[i].channelId, schedule);
            std::optional<QCoro::Task<core::Result<SubscriptionCheckResult>>> second;
            if (i + 1 < due.size()) second.emplace(repository->checkChannel(due[i + 1].channelId, schedule));
            auto a = co_await std::move(first);
            if (a.isSuccess()) found += a.dataOrThrow().newItemCount;
            if (second) {
              auto b = co_await std::move(*second);
              if (b.isSuccess()) found += b.dataOrThrow().newItemCount;
            }
          }
          std::vector<QString> ids;
          ids.reserve(due.size());
          // Sources whose check failed are passed on too; the notifier reads each row again and
          // decides itself.
          for (const auto& source : due) ids.push_back(source.channelId);
          if (guard) co_await guard->admitAutomaticDownloads(std::move(ids));
          core::appLogger.debug(
              QStringLiteral("[SubscriptionPoll] checked=%1 new_items=%2").arg(due.size()).arg(found));
        }
      }
    }
  } catch (...) {
    core::appLogger.warning(QStringLiteral("[SubscriptionPoll] Poll failed"), core::exceptionFromCurrent());
  }
  // Errors end in the catch above, so a living service gets here after a failure as well and the
  // next tick can poll.
  if (!self) co_return;
  polling_ = false;
  ++pollsFinished_;
  Q_EMIT pollFinished();
}

}  // namespace app::following
