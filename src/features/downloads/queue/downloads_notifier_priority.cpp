// Priorities of the downloads notifier: the user's priority changes, the smart-queue mark of new
// downloads and the segment count of new downloads.

#include "features/downloads/queue/downloads_notifier.h"

#include "core/logging/app_logger.h"
#include "features/downloads/data/download_repository.h"
#include "features/downloads/domain/services/adaptive_segment_service.h"
#include "features/downloads/domain/services/smart_queue_service.h"

#include <QCoro/QCoroTask>

#include <exception>

namespace app::downloads {

namespace {

qsizetype priorityRowIndex(const QList<DownloadEntity>& rows, qint64 id) {
  for (qsizetype i = 0; i < rows.size(); ++i) {
    if (rows.at(i).id == id) return i;
  }
  return -1;
}

// The list with row `at` carrying `priority`; the rest of the state as a copy makes it.
DownloadsState priorityWithRowValue(const DownloadsState& state, qsizetype at, qint64 priority) {
  QList<DownloadEntity> rows = state.downloads;
  DownloadEntityChanges changes;
  changes.priority = priority;
  rows[at] = rows.at(at).copyWith(changes);
  DownloadsState::Changes next;
  next.downloads = std::move(rows);
  return state.copyWith(std::move(next));
}

}  // namespace

QCoro::Task<bool> DownloadsNotifier::setPriority(qint64 id, DownloadPriority priority) {
  const std::shared_ptr<DownloadsNotifier> keep = shared_from_this();
  if (disposed_) co_return false;
  const qsizetype at = priorityRowIndex(state_.downloads, id);
  if (at < 0) co_return false;
  const qint64 value = priorityValue(priority);
  const qint64 old = state_.downloads.at(at).priority;
  publish(priorityWithRowValue(state_, at, value));

  const core::Result<void> stored = co_await deps_.repository->updatePriority(id, value);
  const qsizetype now = priorityRowIndex(state_.downloads, id);
  if (stored.isSuccess()) co_return now >= 0;
  // Put the old value back only over our own: a row the table changed meanwhile is newer.
  if (now >= 0 && state_.downloads.at(now).priority == value) publish(priorityWithRowValue(state_, now, old));
  core::appLogger.error(QStringLiteral("Failed to persist priority update"), stored.exceptionOrNull());
  co_return false;
}

void DownloadsNotifier::applySmartQueuePriority(const DownloadEntity& download) {
  if (disposed_) return;
  static const SmartQueueService fallback;
  const SmartQueueService& smartQueue = deps_.smartQueue ? *deps_.smartQueue : fallback;
  // A mark for the screens only; nothing that goes wrong here may reach the status pipeline.
  try {
    const PlatformFrequency frequency = smartQueue.computePlatformFrequency(state_.downloads);
    if (smartQueue.suggestPriority(download.platform, frequency) != DownloadPriority::high) return;
    if (state_.smartBoostedIds.contains(download.id)) return;
    QSet<qint64> boosted = state_.smartBoostedIds;
    boosted.insert(download.id);
    DownloadsState::Changes changes;
    changes.smartBoostedIds = std::move(boosted);
    publish(state_.copyWith(std::move(changes)));
    core::appLogger.info(QStringLiteral("⚡ Smart Queue: boosted download %1 (platform: %2)")
                             .arg(download.id)
                             .arg(download.platform));
  } catch (const std::exception& error) {
    core::appLogger.debug(
        QStringLiteral("Smart queue priority check skipped: %1").arg(QString::fromUtf8(error.what())));
  }
}

qint64 DownloadsNotifier::resolveNumSegments() const {
  const settings::SettingsState settings = currentSettings();
  return AdaptiveSegmentService::resolveNumSegments(settings.adaptiveSegments, settings.maxSegments, state_.downloads);
}

}  // namespace app::downloads
