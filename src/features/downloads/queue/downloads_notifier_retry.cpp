// The notifier's retries: each is the retry coordinator's, kept alive with the notifier while it runs.

#include "features/downloads/queue/downloads_notifier.h"

#include "features/downloads/queue/download_queue_dispatcher.h"
#include "features/downloads/queue/download_retry_coordinator.h"
#include "features/downloads/queue/download_stall_watch.h"

#include <QCoro/QCoroTask>

namespace app::downloads {

void DownloadsNotifier::noteRetrySource(qint64 id, RetrySource source, std::optional<QString> adviceId) {
  retries_->noteRetrySource(id, source, std::move(adviceId));
}

bool DownloadsNotifier::hasPendingAutomaticFailureRecovery(qint64 id) const {
  return retries_->hasPendingAutomaticFailureRecovery(id);
}

RetrySchedulerService& DownloadsNotifier::retryScheduler() { return retries_->scheduler(); }

QCoro::Task<> DownloadsNotifier::retryDownload(qint64 id) { co_await retryDownloadAccepted(id); }

QCoro::Task<bool> DownloadsNotifier::retryDownloadAccepted(qint64 id) {
  const std::shared_ptr<DownloadsNotifier> keep = shared_from_this();
  co_return co_await retries_->retryDownloadAccepted(id);
}

QCoro::Task<QSet<qint64>> DownloadsNotifier::bulkRetryAcceptedIds(QSet<qint64> ids) {
  const std::shared_ptr<DownloadsNotifier> keep = shared_from_this();
  co_return co_await retries_->bulkRetryAcceptedIds(std::move(ids));
}

QCoro::Task<std::pair<int, int>> DownloadsNotifier::bulkRetry(QSet<qint64> ids) {
  const std::shared_ptr<DownloadsNotifier> keep = shared_from_this();
  co_return co_await retries_->bulkRetry(std::move(ids));
}

QCoro::Task<bool> DownloadsNotifier::redownloadMissingFileAccepted(qint64 id) {
  const std::shared_ptr<DownloadsNotifier> keep = shared_from_this();
  co_return co_await retries_->redownloadMissingFileAccepted(id);
}

QCoro::Task<bool> DownloadsNotifier::restartStalledDownload(qint64 id) {
  const std::shared_ptr<DownloadsNotifier> keep = shared_from_this();
  stallWatch_->watchdog().endWindow(id);
  co_return co_await retries_->restartStalledDownload(id);
}

QCoro::Task<bool> DownloadsNotifier::resumeDownload(qint64 id, core::ProcessRecoveryScope recovery) {
  const std::shared_ptr<DownloadsNotifier> keep = shared_from_this();
  co_return co_await retries_->resumeDownload(id, std::move(recovery));
}

QCoro::Task<bool> DownloadsNotifier::retryDownloadInternal(qint64 id, RetryOptions options) {
  const std::shared_ptr<DownloadsNotifier> keep = shared_from_this();
  co_return co_await retries_->retry(id, options);
}

}  // namespace app::downloads
