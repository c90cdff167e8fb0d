// The notifier's side of the stall watchdog: it samples the current list for it, turns its
// reports into analytics events, and lets progress readings recheck a visible stall at once. The
// status pipeline drives the watchdog on every change of the list.

#include "features/downloads/queue/downloads_notifier.h"

#include "core/process/process_work_admission_gate.h"
#include "features/downloads/queue/download_progress_registry.h"
#include "features/media_output/run/media_output_progress.h"

namespace app::downloads {

void DownloadsNotifier::initStallWatchdog() {
  stallWatchdog_ = std::make_unique<DownloadStallWatchdog>(deps_.stallTimerFactory);
  stallWatchdog_->attach(
      [this](const StallReport& report) { trackStallReport(QStringLiteral("download_recovered"), report); },
      [this](const StallReport& report) { trackStallReport(QStringLiteral("download_stalled"), report); },
      [this] { return sampleStalls(); });
  DownloadStallWatchdog* watchdog = stallWatchdog_.get();
  if (deps_.progressRegistry) {
    connect(deps_.progressRegistry.get(), &DownloadProgressRegistry::changed, watchdog,
            [watchdog] { watchdog->recheckVisible(); });
  }
  connect(&MediaOutputProgress::instance(), &MediaOutputProgress::reportsChanged, watchdog,
          [watchdog] { watchdog->recheckVisible(); });
}

void DownloadsNotifier::disposeStallWatchdog() {
  if (!stallWatchdog_) return;
  stallWatchdog_->detach();
  stallWatchdog_->dispose();
}

QList<StallSample> DownloadsNotifier::sampleStalls() const {
  if (disposed_) return {};
  StallSamplingInputs inputs;
  inputs.encodeProgressOf = [](qint64 id) -> std::optional<std::pair<QDateTime, double>> {
    const std::optional<MediaOutputProgressRecord> record = MediaOutputProgress::instance().of(id);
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
  if (deps_.workAdmissionGate) {
    for (const DownloadEntity& row : std::as_const(state_.downloads)) {
      if (deps_.workAdmissionGate->hasQueuedOutput(row.id)) inputs.waitingForOutputIds.insert(row.id);
    }
  }
  inputs.waitingForSlotIds = state_.waitingForSlotIds;
  return stallSamplesFor(state_.downloads, inputs);
}

void DownloadsNotifier::trackStallReport(const QString& event, const StallReport& report) {
  if (!deps_.trackStallEvent) return;
  QVariantMap properties{{QStringLiteral("download_key"), report.downloadKey},
                         {QStringLiteral("phase"), name(report.phase)},
                         {QStringLiteral("stalled_ms"), report.stalledMs}};
  if (report.qualityBucket) properties.insert(QStringLiteral("quality_bucket"), *report.qualityBucket);
  deps_.trackStallEvent(event, properties);
}

}  // namespace app::downloads
