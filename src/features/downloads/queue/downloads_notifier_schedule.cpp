// The notifier's side of the scheduled starts: what they read of the queue, and the queue's starts
// they go through.

#include "features/downloads/queue/downloads_notifier.h"

#include "core/l10n/localization_layer.h"
#include "features/downloads/queue/detached_queue_work.h"
#include "features/downloads/queue/download_queue_dispatcher.h"
#include "features/downloads/queue/download_schedules.h"

#include <QCoro/QCoroTask>

namespace app::downloads {

void DownloadsNotifier::initSchedules() {
  std::weak_ptr<DownloadsNotifier> weak = weak_from_this();
  DownloadSchedules::Dependencies schedules;
  schedules.repository = deps_.repository;
  schedules.planBuilder = deps_.planBuilder;
  schedules.nextProxy = deps_.nextProxy;
  schedules.settings = deps_.settings;
  schedules.clock = deps_.clock;
  schedules.downloads = [weak] {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    return self ? self->state_.downloads : QList<DownloadEntity>{};
  };
  schedules.gateClosed = [weak] {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    return !self || self->gateClosed();
  };
  schedules.networkAllows = [weak](QString reason) -> QCoro::Task<bool> {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    co_return self && co_await self->networkAllowsDispatch(std::move(reason));
  };
  schedules.vaultAllows = [weak](DownloadEntity row) -> QCoro::Task<bool> {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    co_return self && co_await self->vaultAllowsDispatch(std::move(row));
  };
  schedules.startQueued = [weak](DownloadEntity row, int limit) -> QCoro::Task<DownloadSchedules::StartOutcome> {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    if (!self) co_return QString();
    const qint64 id = row.id;
    const std::shared_ptr<DownloadQueueDispatcher> dispatcher = self->dispatcher_;
    dispatcher->forgetStartFailure(id);
    const bool started = co_await dispatcher->startQueuedDownload(std::move(row), std::nullopt, false, limit);
    if (started) co_return std::nullopt;
    if (const std::optional<QString> failure = dispatcher->startFailure(id)) co_return *failure;
    co_return QString();
  };
  schedules.restartFinished = [weak](qint64 id) -> QCoro::Task<DownloadSchedules::StartOutcome> {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    if (!self) co_return QString();
    // A recurring download runs again from the beginning, through the recovery admission.
    RetryOptions options;
    options.manual = true;
    options.applyRetryBackoff = false;
    options.consumeRetryAttempt = false;
    options.restartFromBeginning = true;
    const bool accepted = co_await self->retryDownloadInternal(id, options);
    if (accepted) co_return std::nullopt;
    if (self->disposed_) co_return QString();
    co_return self->state_.error.value_or(l10n::translate(QStringLiteral("downloads.startFailedGeneric")));
  };
  schedules.publishError = [weak](const QString& message) {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    if (!self || self->disposed_) return;
    DownloadsState::Changes changes;
    changes.error = message;
    self->publish(self->state_.copyWith(std::move(changes)));
  };
  schedules_ = DownloadSchedules::create(std::move(schedules));
}

void DownloadsNotifier::runScheduledCheck() {
  if (disposed_) return;
  std::shared_ptr<DownloadSchedules> schedules = schedules_;
  runDetachedQueueWork([schedules]() { return schedules->checkAndStartDue(); },
                       QStringLiteral("[Schedule] Scheduled-start check"));
}

QCoro::Task<> DownloadsNotifier::scheduleFor(qint64 id, QDateTime time, RecurrenceRule rule) {
  std::shared_ptr<DownloadSchedules> schedules = schedules_;
  co_await schedules->scheduleFor(id, std::move(time), std::move(rule));
}

QCoro::Task<> DownloadsNotifier::cancelSchedule(qint64 id) {
  std::shared_ptr<DownloadSchedules> schedules = schedules_;
  co_await schedules->cancelSchedule(id);
}

QCoro::Task<> DownloadsNotifier::checkAndStartScheduledDownloads() {
  std::shared_ptr<DownloadSchedules> schedules = schedules_;
  co_await schedules->checkAndStartDue();
}

std::optional<QDateTime> DownloadsNotifier::earliestScheduledDownloadAt() const {
  return schedules_->earliestScheduledAt();
}

}  // namespace app::downloads
