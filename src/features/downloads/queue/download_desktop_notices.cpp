/*
 * Delivers download notices through the desktop services behind the coordinator's channel
 * interface. Each call asks its source function for the service again instead of keeping a
 * pointer, so a service that appears or goes away between two notices is noticed. A missing
 * notification centre is reported by an exception, while a missing system notification service
 * turns the call into a no-op.
 */
#include "features/downloads/queue/download_desktop_notices.h"

#include "core/desktop/notification_center_service.h"
#include "core/desktop/notification_service.h"
#include "widgets/desktop/window_service.h"

#include <QCoro/QCoroTask>

#include <stdexcept>

namespace app::downloads {

namespace {

class DesktopDownloadNoticeChannels final : public DownloadNoticeChannels {
public:
  explicit DesktopDownloadNoticeChannels(DesktopDownloadNoticeSources sources) : sources_(std::move(sources)) {}

  void addInApp(const DownloadNotificationMessage& message) override {
    desktop::NotificationCenterService* center = sources_.notificationCenter ? sources_.notificationCenter() : nullptr;
    // Thrown so that the caller can tell an undelivered in-app notice from a delivered one; the
    // method has no return value to say so.
    if (!center) throw std::runtime_error("the notification centre is not set up");
    center->add(message.type, message.title, message.body, message.titleText, message.bodyText, message.id,
                message.metadata);
  }

  QCoro::Task<> showSystem(DownloadNotificationMessage message, std::function<void()> onOpen) override {
    desktop::NotificationService* service = sources_.notificationService ? sources_.notificationService() : nullptr;
    if (!service) co_return;
    // The message id travels with the notice, and dismissSystem passes an identifier of the same
    // kind to withdraw it later.
    co_await service->showIdentified(message.id, message.title, message.body, std::move(onOpen),
                                     message.openFolderPath, message.success);
  }

  QCoro::Task<> dismissSystem(QString identifier) override {
    desktop::NotificationService* service = sources_.notificationService ? sources_.notificationService() : nullptr;
    if (!service) co_return;
    co_await service->dismissIdentified(std::move(identifier));
  }

  bool isMainWindowFocused() const override {
    // The supplied function replaces the window service's answer entirely; the two are not
    // combined.
    return sources_.mainWindowFocused ? sources_.mainWindowFocused() : desktop::WindowService::isFocused();
  }

  QCoro::Task<bool> isGroupedSourceExecution(qint64 downloadId) override {
    // Without a source the answer is false, so the download counts as not grouped.
    if (!sources_.groupedSourceExecution) co_return false;
    co_return co_await sources_.groupedSourceExecution(downloadId);
  }

  void openTarget(std::optional<qint64> /*downloadId*/) override {
    // The home screen and its detail panel belong to the shell; until it listens, the window comes up.
    static_cast<void>(desktop::WindowService::show());
  }

private:
  DesktopDownloadNoticeSources sources_;
};

}  // namespace

std::shared_ptr<DownloadNoticeChannels> makeDesktopDownloadNoticeChannels(DesktopDownloadNoticeSources sources) {
  return std::make_shared<DesktopDownloadNoticeChannels>(std::move(sources));
}

}  // namespace app::downloads
