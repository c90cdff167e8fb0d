#pragma once

// The download notices on this desktop: the in-app notification centre, the freedesktop
// notification server and the main window's focus.

#include "features/downloads/queue/download_notification_coordinator.h"

#include <functional>
#include <memory>

namespace app::desktop {
class NotificationCenterService;
class NotificationService;
}  // namespace app::desktop

namespace app::downloads {

struct DesktopDownloadNoticeSources {
  // None, or answering null: the centre is unavailable.
  std::function<desktop::NotificationCenterService*()> notificationCenter;
  // None, or answering null: no system notifications.
  std::function<desktop::NotificationService*()> notificationService;
  // None: whether the main window is the active window.
  std::function<bool()> mainWindowFocused;
  // Whether the download's source execution notifies as one group; none: never.
  std::function<QCoro::Task<bool>(qint64 downloadId)> groupedSourceExecution;
};

std::shared_ptr<DownloadNoticeChannels> makeDesktopDownloadNoticeChannels(DesktopDownloadNoticeSources sources);

}  // namespace app::downloads
