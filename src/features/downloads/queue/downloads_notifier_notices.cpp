// The downloads notifier's notices and reports: the notification coordinator it owns with the
// delivery channels it hands it, and the telemetry events and failure reports of the status passes.

#include "features/downloads/queue/downloads_notifier.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "features/downloads/queue/download_notification_coordinator.h"

#include <QCoro/QCoroTask>

namespace app::downloads {

void DownloadsNotifier::initNotices() {
  if (!deps_.notices) deps_.notices = std::make_shared<DownloadNoticeChannels>();
  std::weak_ptr<DownloadsNotifier> weak = weak_from_this();
  DownloadNotificationCoordinator::Callbacks callbacks;
  callbacks.hasPendingRecovery = [weak](qint64 id) {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    return self && self->hasPendingAutomaticFailureRecovery(id);
  };
  callbacks.deliverInApp = [weak](DownloadNotificationMessage message) -> QCoro::Task<> {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    if (!self) co_return;
    co_await self->deliverInAppNotification(std::move(message));
  };
  callbacks.deliverSystem = [weak](DownloadNotificationMessage message) -> QCoro::Task<> {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    if (!self) co_return;
    co_await self->deliverSystemNotification(std::move(message));
  };
  std::shared_ptr<DownloadNoticeChannels> channels = deps_.notices;
  callbacks.dismissSystem = [channels](QString identifier) { return channels->dismissSystem(std::move(identifier)); };
  callbacks.notificationsWanted = [weak] {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    return self && !self->disposed_ && self->currentSettings().notificationsEnabled;
  };
  callbacks.isGroupedSourceExecution = [channels](qint64 id) { return channels->isGroupedSourceExecution(id); };
  callbacks.isFocused = [channels] { return channels->isMainWindowFocused(); };
  callbacks.groupDelay = deps_.noticeGroupDelay;
  notices_ = std::make_shared<DownloadNotificationCoordinator>(std::move(callbacks));

  // The hook stays for whoever else listens; the coordinator hears every terminal download.
  std::function<void(const DownloadEntity&)> listener = std::move(deps_.announceTerminal);
  deps_.announceTerminal = [weak, listener](const DownloadEntity& row) {
    if (listener) listener(row);
    if (const std::shared_ptr<DownloadsNotifier> self = weak.lock()) self->announceTerminalDownload(row);
  };
}

void DownloadsNotifier::disposeNotices() {
  if (notices_) notices_->dispose();
}

void DownloadsNotifier::announceTerminalDownload(const DownloadEntity& row) {
  if (disposed_ || !notices_) return;
  std::shared_ptr<DownloadNotificationCoordinator> coordinator = notices_;
  runDetached([coordinator, row]() { return coordinator->handleTerminal(row); },
              QStringLiteral("Notice of download %1").arg(row.id));
}

QCoro::Task<> DownloadsNotifier::deliverInAppNotification(DownloadNotificationMessage message) {
  if (disposed_) co_return;
  try {
    deps_.notices->addInApp(message);
  } catch (...) {
    core::appLogger.debug(QStringLiteral("NotificationCenterService not available: ") +
                          core::readableMessage(core::exceptionFromCurrent()));
  }
}

QCoro::Task<> DownloadsNotifier::deliverSystemNotification(DownloadNotificationMessage message) {
  std::weak_ptr<DownloadsNotifier> weak = weak_from_this();
  std::function<void()> onOpen = [weak, message] {
    if (const std::shared_ptr<DownloadsNotifier> self = weak.lock()) self->openNotificationTarget(message);
  };
  std::shared_ptr<DownloadNoticeChannels> channels = deps_.notices;
  co_await channels->showSystem(std::move(message), std::move(onOpen));
}

void DownloadsNotifier::openNotificationTarget(const DownloadNotificationMessage& message) {
  if (disposed_) return;
  std::optional<qint64> target;
  const auto id = message.metadata.find(QStringLiteral("downloadId"));
  if (id != message.metadata.end()) {
    bool number = false;
    const qint64 parsed = id->second.toLongLong(&number);
    if (number) {
      for (const DownloadEntity& row : std::as_const(state_.downloads)) {
        if (row.id == parsed) target = parsed;
      }
    }
  }
  deps_.notices->openTarget(target);
}

void DownloadsNotifier::trackDownloadEvent(const QString& event, TelemetryProperties properties,
                                           TelemetryCategory category) const {
  if (!deps_.analytics) return;
  try {
    deps_.analytics->track(event, properties, category);
  } catch (...) {
    // Telemetry never changes what happens to a download.
  }
}

void DownloadsNotifier::submitDownloadError(const DownloadEntity& row) const {
  submitDownloadFailureReport(deps_.failureReports, row);
}

}  // namespace app::downloads
