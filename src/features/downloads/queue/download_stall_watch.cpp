/*
 * Binds a stall watchdog to the queue's data. On each tick the watchdog asks sample() for the rows
 * worth comparing and hands its findings to trackReport(), which turns them into events. List
 * changes arrive through syncWithList(), and progress signals lead to recheckVisible(), so a shown
 * stall can clear between two ticks. The callbacks capture this object, so dispose() has to cut
 * them off before the object goes.
 */
#include "features/downloads/queue/download_stall_watch.h"

#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/public/queue/queue_dispatch_rules.h"
#include "features/media_output/public/run/media_output_progress.h"

namespace app::downloads {

DownloadStallWatch::DownloadStallWatch(Dependencies dependencies)
    : deps_(std::move(dependencies)), watchdog_(std::make_unique<DownloadStallWatchdog>(deps_.timerFactory)) {
  watchdog_->attach(
      [this](const StallReport& report) { trackReport(QStringLiteral("download_recovered"), report); },
      [this](const StallReport& report) { trackReport(QStringLiteral("download_stalled"), report); },
      [this] { return sample(); });
  // The watchdog is the context object of both connections, so Qt drops them when it is destroyed
  // and the lambdas never run with a dangling pointer.
  DownloadStallWatchdog* watchdog = watchdog_.get();
  if (deps_.progressRegistry) {
    QObject::connect(deps_.progressRegistry.get(), &DownloadProgressRegistry::changed, watchdog,
                     [watchdog] { watchdog->recheckVisible(); });
  }
  QObject::connect(&media_output::MediaOutputProgress::instance(), &media_output::MediaOutputProgress::reportsChanged, watchdog,
                   [watchdog] { watchdog->recheckVisible(); });
}

DownloadStallWatch::~DownloadStallWatch() { dispose(); }

void DownloadStallWatch::dispose() {
  if (disposed_) return;
  disposed_ = true;
  // Detaching has to come first: after its dispose() the watchdog ignores detach(), and its
  // watches, jobs and visible stalls would stay.
  watchdog_->detach();
  watchdog_->dispose();
}

void DownloadStallWatch::syncWithList(const QHash<qint64, DownloadStatus>& statusById) {
  const QList<qint64> listedIds = statusById.keys();
  watchdog_->retainOnly(QSet<qint64>(listedIds.begin(), listedIds.end()));
  watchdog_->syncStatuses(statusById);
  // Comes after syncStatuses() because deactivating clears the watches. If the only transfer has
  // just completed, its watch must still exist for the recovery to be reported.
  watchdog_->setActive(std::any_of(statusById.begin(), statusById.end(),
                                   [](DownloadStatus status) { return occupiesDownloadSlot(status); }));
}

QList<StallSample> DownloadStallWatch::sample() const {
  if (disposed_) return {};
  StallSamplingInputs inputs;
  // The report's time becomes the marker, so a newer report with the same fraction still counts as
  // progress.
  inputs.encodeProgressOf = [](qint64 id) -> std::optional<std::pair<QDateTime, double>> {
    const std::optional<media_output::MediaOutputProgressRecord> record = media_output::MediaOutputProgress::instance().of(id);
    if (!record) return std::nullopt;
    return std::pair<QDateTime, double>{record->at, record->fraction};
  };
  if (deps_.progressRegistry) {
    std::shared_ptr<DownloadProgressRegistry> registry = deps_.progressRegistry;
    inputs.snapshotOf = [registry](qint64 id) -> std::optional<StallTransferMarker> {
      const std::optional<DownloadProgressSnapshot> snapshot = registry->snapshotFor(id);
      if (!snapshot) return std::nullopt;
      return StallTransferMarker{snapshot->id, snapshot->downloadedBytes, snapshot->totalBytes, snapshot->speed};
    };
  }
  if (deps_.recoveringDownloadIds) inputs.recoveringIds = deps_.recoveringDownloadIds();
  const QList<DownloadEntity> downloads = deps_.downloads();
  if (deps_.hasQueuedOutput) {
    for (const DownloadEntity& row : downloads) {
      if (deps_.hasQueuedOutput(row.id)) inputs.waitingForOutputIds.insert(row.id);
    }
  }
  if (deps_.waitingForSlotIds) inputs.waitingForSlotIds = deps_.waitingForSlotIds();
  return stallSamplesFor(downloads, inputs);
}

void DownloadStallWatch::trackReport(const QString& event, const StallReport& report) const {
  if (!deps_.trackEvent) return;
  QVariantMap properties{{QStringLiteral("download_key"), report.downloadKey},
                         {QStringLiteral("phase"), name(report.phase)},
                         {QStringLiteral("stalled_ms"), report.stalledMs}};
  // Recovery reports carry no bucket, so this property appears on stalled events only.
  if (report.qualityBucket) properties.insert(QStringLiteral("quality_bucket"), *report.qualityBucket);
  deps_.trackEvent(event, properties);
}

}  // namespace app::downloads
