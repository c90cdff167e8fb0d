/*
 * Finds downloads and encodes that stop advancing by comparing one marker per row from tick to
 * tick. The watches hold the current marker and its count of unchanged ticks; the jobs hold, per
 * attempt, what was reported and the longest stall, and can outlive a watch. runTick() feeds both
 * from the sampler, while status changes and rechecks can end a watch or report a recovery between
 * ticks. Changes to the watches are followed by publish(), which derives the visible list and
 * emits only when it differs.
 */
#include "features/downloads/public/queue/download_stall_watchdog.h"

#include "core/logging/app_logger.h"
#include "features/downloads/public/domain/retry_download_plan.h"
#include "features/downloads/public/domain/services/format_selector_service.h"

#include <QtCore/QTimer>

namespace app::downloads {

namespace {

bool stallWatchdogEncodeStatus(DownloadStatus status) {
  return status == DownloadStatus::postProcessing || status == DownloadStatus::merging ||
         status == DownloadStatus::remuxing || status == DownloadStatus::converting;
}

bool stallWatchdogBelongsToPhase(StallPhase phase, DownloadStatus status) {
  return phase == StallPhase::download ? status == DownloadStatus::downloading : stallWatchdogEncodeStatus(status);
}

class StallWatchdogQtTimer final : public StallTimer {
public:
  StallWatchdogQtTimer(std::chrono::milliseconds interval, std::function<void()> callback) {
    // The connection has no context object; it ends with its sender, the member timer_.
    QObject::connect(&timer_, &QTimer::timeout, [callback = std::move(callback)] { callback(); });
    timer_.start(interval);
  }
  void cancel() override { timer_.stop(); }
  bool isActive() const override { return timer_.isActive(); }

private:
  QTimer timer_;
};

}  // namespace

QString name(StallPhase phase) {
  return phase == StallPhase::download ? QStringLiteral("download") : QStringLiteral("encode");
}

std::size_t qHash(const DownloadStall& stall, std::size_t seed) noexcept {
  return qHashMulti(seed, stall.downloadId, static_cast<int>(stall.phase), stall.ticks,
                    static_cast<qint64>(stall.interval.count()));
}

StallTimerFactory qtStallTimerFactory() {
  return [](std::chrono::milliseconds interval, std::function<void()> callback) -> std::unique_ptr<StallTimer> {
    return std::make_unique<StallWatchdogQtTimer>(interval, std::move(callback));
  };
}

QString stallAttemptKey(const DownloadEntity& download) {
  // The creation time tells a new row from an earlier one with the same id. Id 7 created 1000 ms
  // after the epoch gives "7:1000000"; an invalid time gives "7:0".
  const qint64 micros = download.createdAt.isValid() ? download.createdAt.toMSecsSinceEpoch() * 1000 : 0;
  return QStringLiteral("%1:%2").arg(download.id).arg(micros);
}

std::optional<QString> stallQualityBucket(const DownloadEntity& download) {
  // Lower-cased because the word search below is case-sensitive. Audio words win over a height, so
  // "MP3 1080p" lands in "audio".
  const QString label = download.qualityLabel.value_or(QString()).toLower();
  static const char* const audioWords[] = {"audio", "mp3", "m4a", "aac", "opus", "flac", "wav"};
  for (const char* word : audioWords) {
    if (label.contains(QLatin1String(word))) return QStringLiteral("audio");
  }
  const std::optional<int> height = QualityResolutionParser::parseHeight(label);
  if (!height) return std::nullopt;
  // Checked from high to low, so the first match is the highest bucket reached: a height of 1600
  // gives "1440".
  if (*height >= 2160) return QStringLiteral("2160+");
  if (*height >= 1440) return QStringLiteral("1440");
  if (*height >= 1080) return QStringLiteral("1080");
  return QStringLiteral("<=720");
}

QList<StallSample> stallSamplesFor(const QList<DownloadEntity>& downloads, const StallSamplingInputs& inputs) {
  QList<StallSample> samples;
  for (const DownloadEntity& download : downloads) {
    // A row without a sample loses its watch in the next runTick(), so time spent waiting for a
    // slot or in recovery does not add to a stall.
    if (inputs.waitingForSlotIds.contains(download.id) || inputs.recoveringIds.contains(download.id)) continue;
    StallSample sample;
    sample.downloadId = download.id;
    if (download.status == DownloadStatus::downloading) {
      if (download.executionPlanJson) {
        // A plan that cannot be parsed does not exclude the row; it is then judged by the checks
        // below.
        const std::optional<RetryDownloadPlan> plan = RetryDownloadPlan::tryFromJsonString(*download.executionPlanJson);
        if (plan && (plan->isLiveStream || plan->liveFromStart)) continue;
      }
      if (download.canStopAndSaveLiveRecording()) continue;
      std::optional<StallTransferMarker> snapshot = inputs.snapshotOf ? inputs.snapshotOf(download.id) : std::nullopt;
      if (!snapshot) {
        snapshot = StallTransferMarker{download.id, download.downloadedBytes, download.totalBytes, download.speed};
      }
      // A transfer that has every byte is finishing, not stalled.
      if (snapshot->totalBytes >= 1 && snapshot->downloadedBytes >= snapshot->totalBytes) continue;
      sample.phase = StallPhase::download;
      sample.marker = *snapshot;
    } else if (stallWatchdogEncodeStatus(download.status)) {
      if (inputs.waitingForOutputIds.contains(download.id)) continue;
      const std::optional<std::pair<QDateTime, double>> progress =
          inputs.encodeProgressOf ? inputs.encodeProgressOf(download.id) : std::nullopt;
      // An encode is watched only from its first report until 99 percent: without a report there
      // is no marker to compare. At 0.98 the row is sampled, at 0.99 it is left out.
      if (!progress || progress->second >= 0.99) continue;
      sample.phase = StallPhase::encode;
      sample.marker = progress->first;
    } else {
      continue;
    }
    sample.downloadKey = stallAttemptKey(download);
    sample.qualityBucket = stallQualityBucket(download);
    samples.append(std::move(sample));
  }
  return samples;
}

// An empty factory or clock gets a default. The steady clock keeps the recheck gap independent of
// changes to the system time.
DownloadStallWatchdog::DownloadStallWatchdog(StallTimerFactory timerFactory, Clock clock, QObject* parent)
    : QObject(parent),
      timerFactory_(timerFactory ? std::move(timerFactory) : qtStallTimerFactory()),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

DownloadStallWatchdog::~DownloadStallWatchdog() { dispose(); }

void DownloadStallWatchdog::attach(ReportCallback onRecovered, ReportCallback onStalled, Sampler sampler) {
  if (disposed_) return;
  onRecovered_ = std::move(onRecovered);
  onStalled_ = std::move(onStalled);
  sampler_ = std::move(sampler);
}

// Clears the callbacks first, so nothing is reported while the timer stops and the watches go.
// Unlike after dispose(), attach() works again afterwards.
void DownloadStallWatchdog::detach() {
  if (disposed_) return;
  sampler_ = nullptr;
  onStalled_ = nullptr;
  onRecovered_ = nullptr;
  setActive(false);
  jobs_.clear();
}

void DownloadStallWatchdog::setActive(bool active) {
  if (disposed_) return;
  if (active) {
    // A running timer is kept. This is called on list changes, and a new timer each time would
    // restart the interval, so frequent changes could hold off the tick for good.
    if (timer_ && timer_->isActive()) return;
    timer_ = timerFactory_(kInterval, [this] { runTick(); });
    return;
  }
  if (timer_) {
    timer_->cancel();
    timer_.reset();
  }
  // Only the watches go. The jobs stay, so takeMaxStallMs() can still answer and a stall already
  // reported is not reported again for the same attempt.
  if (!watches_.isEmpty()) {
    watches_.clear();
    watchOrder_.clear();
    publish();
  }
}

DownloadStallWatchdog::Watch* DownloadStallWatchdog::watchOf(qint64 id) {
  const auto found = watches_.find(id);
  return found == watches_.end() ? nullptr : &*found;
}

bool DownloadStallWatchdog::removeWatch(qint64 id) {
  if (!watches_.remove(id)) return false;
  watchOrder_.removeOne(id);
  return true;
}

void DownloadStallWatchdog::runTick() {
  if (disposed_) return;
  QList<StallSample> samples;
  try {
    if (sampler_) samples = sampler_();
  } catch (...) {
    core::appLogger.warning(QStringLiteral("Stall sampling failed; the tick is skipped"));
    // Going on with an empty sample list would remove every watch and lose its tick count.
    return;
  }
  QSet<qint64> seen;
  for (const StallSample& sample : std::as_const(samples)) {
    const qint64 id = sample.downloadId;
    seen.insert(id);
    Job& job = jobs_[id];
    // A different key means a new attempt on the same row, so the flags and the longest stall
    // start over.
    if (job.downloadKey != sample.downloadKey) job = Job{sample.downloadKey};
    Watch* watch = watchOf(id);
    if (watch && watch->phase == sample.phase && watch->downloadKey == sample.downloadKey) {
      if (sample.qualityBucket) watch->qualityBucket = sample.qualityBucket;
      if (sample.marker == watch->marker) {
        // The first sample only creates the watch with a count of 0. If kStallTicks were 3, a
        // marker first seen on tick 1 and never changing would reach the limit on tick 4.
        ++watch->unchangedTicks;
        job.maxTicks = std::max(job.maxTicks, watch->unchangedTicks);
        // The length keeps growing after the report, so the recovery report carries the whole
        // stall and not just its length when it was first noticed.
        if (job.reported && !job.recoveryReported) job.stalledTicks = std::max(job.stalledTicks, watch->unchangedTicks);
        if (watch->unchangedTicks >= kStallTicks && !job.reported) {
          // Set before the callback runs and not reset by a recovery: a second stall of the same
          // attempt becomes visible but is not reported again.
          job.reported = true;
          job.reportedPhase = watch->phase;
          job.stalledTicks = watch->unchangedTicks;
          report(onStalled_, job, watch->phase, watch);
        }
      } else {
        watch->marker = sample.marker;
        watch->unchangedTicks = 0;
        watch->keptWaiting = false;
        // A recovery is reported under the phase in which the stall was reported, even if the row
        // has moved on since.
        recover(job, job.reportedPhase.value_or(watch->phase));
      }
      continue;
    }
    // Reaching the other phase is progress, so a reported stall ends as recovered. A changed key
    // alone reports nothing, as its job was reset above.
    if (watch && watch->phase != sample.phase) recover(job, job.reportedPhase.value_or(watch->phase));
    Watch fresh{sample.downloadKey, sample.phase, sample.marker, 0, false, sample.qualityBucket};
    if (watch) {
      *watch = std::move(fresh);
    } else {
      watches_.insert(id, std::move(fresh));
      watchOrder_.append(id);
    }
  }
  // The loop needs a copy because removeWatch() edits watchOrder_. Rows that were not sampled lose
  // their watch but keep their job, and with it their longest stall.
  const QList<qint64> order = watchOrder_;
  for (const qint64 id : order) {
    if (!seen.contains(id)) removeWatch(id);
  }
  publish();
}

void DownloadStallWatchdog::syncStatuses(const QHash<qint64, DownloadStatus>& statusById) {
  if (disposed_ || watches_.isEmpty()) return;
  bool removed = false;
  const QList<qint64> order = watchOrder_;
  for (const qint64 id : order) {
    // Copied because removeWatch() destroys the entry and the phase is still needed below.
    const Watch watch = watches_.value(id);
    const auto status = statusById.constFind(id);
    if (status != statusById.constEnd() && stallWatchdogBelongsToPhase(watch.phase, *status)) continue;
    removeWatch(id);
    removed = true;
    // A transfer that ended in completion or went on to its output step did recover; any other
    // end is no recovery.
    if (watch.phase == StallPhase::download && status != statusById.constEnd() &&
        (*status == DownloadStatus::completed || stallWatchdogEncodeStatus(*status))) {
      const auto job = jobs_.find(id);
      if (job != jobs_.end()) recover(*job, job->reportedPhase.value_or(StallPhase::download));
    }
  }
  if (removed) publish();
}

// Rows that left the list lose their job as well, so no recovery is reported for them and their
// longest stall is gone.
void DownloadStallWatchdog::retainOnly(const QSet<qint64>& ids) {
  if (disposed_) return;
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (!ids.contains(it.key())) it = jobs_.erase(it);
    else ++it;
  }
  const qsizetype before = watches_.size();
  const QList<qint64> order = watchOrder_;
  for (const qint64 id : order) {
    if (!ids.contains(id)) removeWatch(id);
  }
  if (watches_.size() != before) publish();
}

void DownloadStallWatchdog::recheckVisible() {
  if (disposed_ || stalls_.isEmpty()) return;
  const auto now = clock_();
  if (lastRecheckAt_ && now - *lastRecheckAt_ < kRecheckGap) return;
  // Noted before sampling, so a sampler that throws is also held to the gap.
  lastRecheckAt_ = now;
  QList<StallSample> samples;
  try {
    if (sampler_) samples = sampler_();
  } catch (...) {
    return;
  }
  QHash<qint64, StallSample> byId;
  for (const StallSample& sample : std::as_const(samples)) byId.insert(sample.downloadId, sample);
  bool changed = false;
  const QList<DownloadStall> visible = stalls_;
  for (const DownloadStall& stall : visible) {
    Watch* watch = watchOf(stall.downloadId);
    if (!watch) continue;
    const auto sample = byId.constFind(stall.downloadId);
    // The row is no longer sampled or has changed phase, so the stall disappears from view. No
    // recovery is reported here; the job stays for the paths that can judge how the phase ended.
    if (sample == byId.constEnd() || sample->phase != watch->phase) {
      removeWatch(stall.downloadId);
      changed = true;
      continue;
    }
    // Unchanged markers are not counted here. Only runTick() counts, so a recheck can clear a
    // stall but never lengthen it, however often progress signals arrive.
    if (sample->marker == watch->marker) continue;
    watch->marker = sample->marker;
    watch->unchangedTicks = 0;
    watch->keptWaiting = false;
    changed = true;
    const auto job = jobs_.find(stall.downloadId);
    if (job != jobs_.end()) recover(*job, job->reportedPhase.value_or(watch->phase));
  }
  if (changed) publish();
}

qint64 DownloadStallWatchdog::takeMaxStallMs(qint64 downloadId) {
  if (disposed_) return 0;
  // Copied before the removal because the phase may be needed as a fallback for the recovery
  // report.
  const std::optional<Watch> watch =
      watches_.contains(downloadId) ? std::optional<Watch>(watches_.value(downloadId)) : std::nullopt;
  if (removeWatch(downloadId)) publish();
  const auto found = jobs_.find(downloadId);
  if (found == jobs_.end()) return 0;
  // The job leaves the table before recover() runs the listener, so a nested call for the same id
  // answers 0 and cannot report twice.
  Job job = *found;
  jobs_.erase(found);
  if (job.reported && !job.recoveryReported) {
    recover(job, job.reportedPhase.value_or(watch ? watch->phase : StallPhase::download));
  }
  // Covers stalls too short to be reported as well. If the interval were 10000 ms, a longest run
  // of 4 unchanged ticks would give 40000.
  return static_cast<qint64>(job.maxTicks) * kInterval.count();
}

void DownloadStallWatchdog::keepWaiting(qint64 downloadId) {
  if (disposed_) return;
  Watch* watch = watchOf(downloadId);
  if (!watch) return;
  // Hides the stall while ticks go on counting. The flag falls when the marker moves, so a later
  // stall is shown again.
  watch->keptWaiting = true;
  publish();
}

// Ends the watch but keeps the job, so takeMaxStallMs() still knows the longest stall; forget()
// drops both.
void DownloadStallWatchdog::endWindow(qint64 downloadId) {
  if (disposed_) return;
  if (removeWatch(downloadId)) publish();
}

void DownloadStallWatchdog::forget(qint64 downloadId) {
  if (disposed_) return;
  jobs_.remove(downloadId);
  if (removeWatch(downloadId)) publish();
}

// Leaves the visible list as it is and emits nothing, so destruction sends no stallsChanged().
void DownloadStallWatchdog::dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (timer_) {
    timer_->cancel();
    timer_.reset();
  }
  sampler_ = nullptr;
  onStalled_ = nullptr;
  onRecovered_ = nullptr;
}

std::optional<DownloadStall> DownloadStallWatchdog::stallOf(qint64 downloadId) const {
  for (const DownloadStall& stall : stalls_) {
    if (stall.downloadId == downloadId) return stall;
  }
  return std::nullopt;
}

void DownloadStallWatchdog::report(const ReportCallback& callback, const Job& job, StallPhase phase,
                                   const Watch* bucketFrom) {
  if (!callback) return;
  StallReport stallReport{job.downloadKey, phase, static_cast<qint64>(job.stalledTicks) * kInterval.count(),
                          bucketFrom ? bucketFrom->qualityBucket : std::nullopt};
  try {
    callback(stallReport);
  } catch (...) {
    // A listener's failure must not stop the watchdog; the flags stay set so nothing repeats.
  }
}

void DownloadStallWatchdog::recover(Job& job, StallPhase phase) {
  if (!job.reported || job.recoveryReported) return;
  // Set before the callback, so each attempt reports at most one recovery.
  job.recoveryReported = true;
  report(onRecovered_, job, phase, nullptr);
}

void DownloadStallWatchdog::publish() {
  if (disposed_) return;
  QList<DownloadStall> next;
  for (const qint64 id : std::as_const(watchOrder_)) {
    // Each id in watchOrder_ must have a watch, which runTick() and removeWatch() ensure by
    // changing both together; operator[] would otherwise insert an empty one.
    const Watch& watch = watches_[id];
    if (watch.unchangedTicks >= kStallTicks && !watch.keptWaiting) {
      next.append(DownloadStall{id, watch.phase, watch.unchangedTicks, kInterval});
    }
  }
  if (next == stalls_) return;
  stalls_ = std::move(next);
  Q_EMIT stallsChanged();
}

}  // namespace app::downloads
