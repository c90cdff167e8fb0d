// The downloads notifier's side of its notices: what the notices read of the queue.

#include "features/downloads/queue/downloads_notifier.h"

#include "features/downloads/queue/download_notices.h"
#include "features/downloads/queue/download_stall_watch.h"

#include <algorithm>

namespace app::downloads {

void DownloadsNotifier::initNotices() {
  std::weak_ptr<DownloadsNotifier> weak = weak_from_this();
  DownloadNotices::Dependencies notices;
  notices.channels = deps_.notices;
  notices.groupDelay = deps_.noticeGroupDelay;
  notices.analytics = deps_.analytics;
  notices.failureReports = deps_.failureReports;
  notices.breadcrumb = deps_.breadcrumb;
  notices.terminalListener = deps_.announceTerminal;
  notices.notificationsWanted = [weak] {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    return self && !self->disposed_ && self->currentSettings().notificationsEnabled;
  };
  notices.hasPendingRecovery = [weak](qint64 id) {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    return self && self->hasPendingAutomaticFailureRecovery(id);
  };
  notices.isListed = [weak](qint64 id) {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    if (!self) return false;
    return std::any_of(self->state_.downloads.begin(), self->state_.downloads.end(),
                       [id](const DownloadEntity& row) { return row.id == id; });
  };
  notices.takeMaxStallMs = [weak](qint64 id) -> qint64 {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    return self ? self->stallWatch_->watchdog().takeMaxStallMs(id) : 0;
  };
  notices_ = DownloadNotices::create(std::move(notices));
}

DownloadNotificationCoordinator* DownloadsNotifier::noticeCoordinator() const {
  return notices_ ? notices_->coordinator() : nullptr;
}

void DownloadsNotifier::openNotificationTarget(const DownloadNotificationMessage& message) {
  if (!disposed_) notices_->openTarget(message);
}

}  // namespace app::downloads
