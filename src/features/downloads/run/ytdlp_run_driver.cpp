/*
 * Drives one engine process at a time over a download's row: it starts the stream, turns progress
 * events into live readings, spaced row writes and status moves, and hands other events to the
 * caller's end handler. Work after the transfer runs under a watchdog, armed on a post-processing
 * phase and dropped at a terminal event or the end of the stream. A time-out asks the engine to
 * stop, and the outcome still arrives through the stream. Each attempt resets its own state, while
 * the highest byte count, working folder and save-folder snapshot outlive it. The snapshot has to
 * be taken before the leftovers are cleaned up.
 */
#include "features/downloads/run/ytdlp_run_driver.h"

#include "core/logging/app_logger.h"
#include "features/downloads/data/ytdlp_run_settlement.h"
#include "features/downloads/public/domain/retry_download_plan.h"
#include "features/downloads/domain/services/post_processing_budgets.h"
#include "features/downloads/records/download_error_classifier.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cmath>
#include <exception>

namespace app::downloads {

using core::appLogger;

namespace {

// An empty result tells onProgress that the phase has no row status of its own, so it neither
// moves the row nor arms the watchdog.
std::optional<DownloadStatus> rowStatusOfPhase(engines::YtDlpDownloadStatus phase) {
  switch (phase) {
    case engines::YtDlpDownloadStatus::postProcessing: return DownloadStatus::postProcessing;
    case engines::YtDlpDownloadStatus::merging: return DownloadStatus::merging;
    case engines::YtDlpDownloadStatus::remuxing: return DownloadStatus::remuxing;
    case engines::YtDlpDownloadStatus::converting: return DownloadStatus::converting;
    default: return std::nullopt;
  }
}

bool isProgress(const engines::YtDlpProgressEvent& event) { return std::holds_alternative<engines::YtDlpProgressUpdate>(event); }

// Counts from the first call on a clock meant for intervals, so a changed system time does not
// disturb the spacing of writes. Only differences between two readings mean anything.
qint64 steadyMs() {
  static QElapsedTimer clock = [] {
    QElapsedTimer started;
    started.start();
    return started;
  }();
  return clock.elapsed();
}

// Stored at once as well as before the next event: a live capture reports no event until it is
// stopped, and a row that does not know its folder loses the recording to a crash.
QCoro::Task<> storeDetached(std::function<QCoro::Task<>(std::optional<QString>)> store, qint64 id, QString folder) {
  // The caller drops this task, so nobody would receive an exception. While the driver lives, a
  // failure costs little: flushWorkingFolder stores the same folder again before the next event is
  // handled.
  try {
    co_await store(folder);
  } catch (...) {
    appLogger.debug(QStringLiteral("Temp folder of #%1 not stored yet").arg(id));
  }
}

// The regular files directly in a folder (links and folders left out).
QSet<QString> regularFilesIn(const QString& folder) {
  QSet<QString> names;
  // Hidden files are listed too, because a file missing from the snapshot could later be taken for
  // one the run left.
  const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QFileInfo& entry : entries) {
    if (!entry.isSymLink()) names.insert(entry.fileName());
  }
  return names;
}

}  // namespace

const QList<DownloadStatus>& YtDlpRunDriver::runningStatuses() { return YtDlpRunSettlements::runningStatuses(); }

// The stem is escaped, so brackets or dots in a title match literally. With the stem "clip", the
// names "clip.f137.mp4", "clip.f140-drc.m4a" and "clip.fhls-720.mp4" match; "clip.mp4" does not,
// nor does "clip.f137.mp4.part", since only one extension may follow the format part.
bool YtDlpRunDriver::isAdaptiveLeftoverName(const QString& fileName, const QString& stem) {
  const QRegularExpression pattern(QLatin1Char('^') + QRegularExpression::escape(stem) +
                                   QStringLiteral("\\.(?:f\\d+(?:-[A-Za-z0-9_]+)*[va]?|f(?:hls|dash|https?)-[^./\\\\]+)\\.\\w+$"));
  return pattern.match(fileName).hasMatch();
}

// Overwrites each field assigned here, even with an empty plan value; the request's other fields
// keep what the caller put there. An option added to the plan reaches the request by this path
// only if it gets a line here.
void YtDlpRunDriver::takePlanOptions(const RetryDownloadPlan& plan, engines::YtDlpDownloadRequest& request) {
  request.extras = plan.extras;
  request.autoSubsOnly = plan.autoSubsOnly;
  request.requireSubtitles = plan.requireSubtitles;
  request.speedLimitBytes = plan.speedLimitBytes;
  request.format = plan.format;
  request.sortOptions = plan.sortOptions;
  request.cookiesNetscapeContent = plan.cookiesNetscapeContent;
  request.resolvedMediaInfoJson = plan.resolvedMediaInfoJson;
  request.extractAudio = plan.extractAudio;
  request.playbackTarget = plan.playbackTarget;
  request.outputVideoCodec = plan.outputVideoCodec;
  request.outputAudioCodec = plan.outputAudioCodec;
  request.maxVideoHeight = plan.maxVideoHeight;
  request.targetVideoHeight = plan.targetVideoHeight;
  request.splitChapters = plan.splitChapters;
  request.tiktokRemoveWatermark = plan.tiktokRemoveWatermark;
  request.proxyUrl = plan.proxyUrl;
  request.geoBypass = plan.geoBypass;
  request.geoBypassCountry = plan.geoBypassCountry;
  request.archiveFile = plan.archiveFile;
  request.socketTimeout = plan.socketTimeout;
  request.maxRetries = plan.maxRetries;
  request.httpChunkSizeMb = plan.httpChunkSizeMb;
  request.numSegments = plan.numSegments;
  request.selectedChapterRanges = plan.selectedChapterRanges;
}

// The message is checked first, so an expired YouTube session becomes loginRequired whatever code
// the failure itself carries.
DownloadErrorCode YtDlpRunDriver::settledFailureCode(const engines::YtDlpException& failure) {
  if (DownloadErrorClassifier::isYouTubeSessionExpired(failure.message)) return DownloadErrorCode::loginRequired;
  return failure.effectiveDownloadErrorCode();
}

// Fills in the clock and the watchdog factory if the caller gave none, which lets onProgress and
// armWatchdog call them unchecked. The engine's start must be set; the row's callbacks may be
// empty and are tested before use.
YtDlpRunDriver::YtDlpRunDriver(qint64 downloadId, bool contentBlind, Engine engine, Row row, Watch watch)
    : id_(downloadId),
      contentBlind_(contentBlind),
      engine_(std::move(engine)),
      row_(std::move(row)),
      watch_(std::move(watch)) {
  if (!watch_.nowMs) watch_.nowMs = steadyMs;
  if (!watch_.makeWatchdog) {
    watch_.makeWatchdog = [](std::chrono::seconds budget, PostProcessingWatchdog::Hooks hooks) {
      return std::make_unique<PostProcessingWatchdog>(budget, std::move(hooks));
    };
  }
}

YtDlpRunDriver::~YtDlpRunDriver() { stopWatchdog(); }

// Asks stillWanted again after each wait, because the answer may change while the coroutine is
// suspended; an empty one counts as wanted. Once it says no, no further event is handled and the
// folder is not flushed. The end handler can also stop the reading by returning false.
QCoro::Task<> YtDlpRunDriver::runAttempt(engines::YtDlpDownloadRequest request, EndHandler onEnd,
                                         std::function<bool()> stillWanted) {
  // A restart begins with no known total, no conversion seen and no time-out fired. maxDownloaded_
  // is deliberately outside this state, so the row's bytes do not drop when a new process counts
  // from zero.
  attempt_ = Attempt{};
  const std::weak_ptr<YtDlpRunDriver> weak = weak_from_this();
  const auto store = row_.storeWorkingFolder;
  const qint64 id = id_;
  // The folder callback holds the driver weakly and carries its own copies of the store and the
  // id, so the folder is still stored if the driver is gone by then.
  auto stream = engine_.start(std::move(request), [weak, store, id](const QString& folder) {
    if (const auto self = weak.lock()) {
      self->workingFolder_ = folder;
      self->workingFolderUnsaved_ = true;
    }
    if (store) static_cast<void>(storeDetached(store, id, folder));
  });
  const auto wanted = [&stillWanted] { return !stillWanted || stillWanted(); };
  for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
    if (!wanted()) break;
    co_await flushWorkingFolder();
    if (!wanted()) break;
    engines::YtDlpProgressEvent event = *it;
    if (const auto* update = std::get_if<engines::YtDlpProgressUpdate>(&event)) {
      co_await onProgress(update->progress);
      if (!wanted()) break;
      continue;
    }
    // Stopped before the end handler runs, so that a slow settlement cannot be hit by the time-out
    // of work that has already ended.
    stopWatchdog();
    if (!isProgress(event) && onEnd) {
      const bool goOn = co_await onEnd(std::move(event));
      if (!goOn || !wanted()) break;
    }
  }
  // Covers a stream that ends without a terminal event and the early breaks above.
  stopWatchdog();
  if (wanted()) co_await flushWorkingFolder();
}

QCoro::Task<> YtDlpRunDriver::flushWorkingFolder() {
  if (!workingFolderUnsaved_) co_return;
  // Cleared before the wait, so a folder reported during the write sets it again and is stored by
  // the next call. Unlike the detached store, a failure here reaches the caller of runAttempt.
  workingFolderUnsaved_ = false;
  if (row_.storeWorkingFolder) co_await row_.storeWorkingFolder(workingFolder_);
}

QCoro::Task<> YtDlpRunDriver::onProgress(const engines::YtDlpProgress& progress) {
  // The total only grows within an attempt: after 800 bytes, a later stream of 50 leaves it at
  // 800. A missing or zero total changes nothing.
  if (progress.totalBytes && *progress.totalBytes >= 1) {
    attempt_.knownTotal = std::max(attempt_.knownTotal, *progress.totalBytes);
  }
  qint64 downloaded = 0;
  if (progress.downloadedBytes) {
    downloaded = *progress.downloadedBytes;
  } else if (attempt_.knownTotal >= 1) {
    // Estimates the bytes from the percentage: 25 percent of a known total of 2000 gives 500. With
    // no total either, the reading stays 0 and the maximum below keeps the earlier count.
    downloaded = std::llround(progress.progress * static_cast<double>(attempt_.knownTotal) / 100.0);
  }
  maxDownloaded_ = std::max(maxDownloaded_, downloaded);
  const qint64 speed = progress.speed ? std::llround(*progress.speed) : 0;

  if (row_.observeStart) {
    // A failed notification is logged and the download goes on. For a content-blind run the
    // exception's text is kept out of the log.
    try {
      co_await row_.observeStart(downloaded, progress.progress);
    } catch (const std::exception& error) {
      appLogger.warning(QStringLiteral("[Source execution] Could not persist live-start notification for Download #%1: %2")
                            .arg(id_)
                            .arg(contentBlind_ ? QStringLiteral("vault") : QString::fromUtf8(error.what())));
    } catch (...) {
      appLogger.warning(
          QStringLiteral("[Source execution] Could not persist live-start notification for Download #%1: unknown")
              .arg(id_));
    }
  }

  // Every reading is live progress; the row gets it only at its checkpoints.
  if (row_.recordLive) row_.recordLive(maxDownloaded_, attempt_.knownTotal, speed);
  const qint64 now = watch_.nowMs();
  // The first reading is written at once and later ones after the interval, counted from the last
  // write even across attempts. From kAlwaysWritePercent on every reading is written, so the last
  // bytes are not held back by the interval.
  if (!lastProgressWriteMs_ || now - *lastProgressWriteMs_ >= kProgressWriteIntervalMs ||
      progress.progress >= kAlwaysWritePercent) {
    lastProgressWriteMs_ = now;
    if (row_.writeProgress) co_await row_.writeProgress(maxDownloaded_, speed, attempt_.knownTotal);
  }

  // The bytes are already recorded, but the row's status stays as it is; settling the failure is
  // left to the terminal event.
  if (progress.status == engines::YtDlpDownloadStatus::error) {
    appLogger.error(QStringLiteral("❌ [yt-dlp] FFmpeg/Merger error detected in stdout"));
    co_return;
  }
  const std::optional<DownloadStatus> phase = rowStatusOfPhase(progress.status);
  if (!phase) co_return;
  if (progress.startsAppOutput) stopWatchdog();
  // The first converting event drops a watchdog armed for the merge, so the block below arms a new
  // one with a conversion's budget instead of what was left of the merge's. Later converting
  // events leave that one running.
  if (progress.status == engines::YtDlpDownloadStatus::converting && !attempt_.conversionSeen) {
    attempt_.conversionSeen = true;
    stopWatchdog();
  }
  if (!watchdog_ && watch_.budget) {
    const qint64 known = std::max({attempt_.knownTotal, maxDownloaded_, budgetBytesFloor_});
    const qint64 bytes = co_await PostProcessingBudgets::mergeBudgetBytes(known, workingFolder_);
    // A terminal event may have stopped the attempt while the folder was measured.
    if (!watchdog_) armWatchdog(watch_.budget(bytes, attempt_.conversionSeen));
  }
  // Moves the row only from a running status, so a row paused in the meantime stays paused.
  if (row_.moveIfCurrent) static_cast<void>(co_await row_.moveIfCurrent(runningStatuses(), *phase));
  appLogger.info(QStringLiteral("🔄 [yt-dlp] Post-processing (%1)").arg(name(*phase)));
}

// The hooks hold copies of the callbacks and a weak reference, never the driver itself, because
// stopWatchdog may leave the object alive until the event loop deletes it. The budget is kept for
// the time-out report.
void YtDlpRunDriver::armWatchdog(std::chrono::seconds budget) {
  attempt_.budget = budget;
  const std::weak_ptr<YtDlpRunDriver> weak = weak_from_this();
  const qint64 id = id_;
  PostProcessingWatchdog::Hooks hooks;
  hooks.isQueued = [isAwaiting = engine_.isAwaitingOutputSlot, id] { return isAwaiting && isAwaiting(id); };
  hooks.progressAt = [progressAt = watch_.mediaOutputProgressAt, id]() -> std::optional<QDateTime> {
    return progressAt ? progressAt(id) : std::nullopt;
  };
  hooks.onTimeout = [weak] {
    if (const auto self = weak.lock()) self->onWatchdogTimeout();
  };
  watchdog_ = watch_.makeWatchdog(budget, std::move(hooks));
}

void YtDlpRunDriver::onWatchdogTimeout() {
  // Only the first time-out of an attempt counts. The watch is told before the engine is asked to
  // stop, so it knows of the time-out before the resulting cancellation arrives.
  if (attempt_.watchdogFired) return;
  attempt_.watchdogFired = true;
  if (watch_.onTimeout) watch_.onTimeout(attempt_.budget);
  if (!engine_.stopKeepingWorkspace) return;
  // The stream then ends with a cancellation, which settles the time-out.
  static_cast<void>([](std::function<QCoro::Task<>(qint64)> stop, qint64 id) -> QCoro::Task<> {
    // The id and the stop function are parameters, not captures: the coroutine frame keeps
    // parameters, whereas captures would vanish with the temporary lambda at the first suspension.
    try {
      co_await stop(id);
    } catch (...) {
      appLogger.warning(QStringLiteral("[FFmpeg] Could not stop download #%1 after its time-out").arg(id));
    }
  }(engine_.stopKeepingWorkspace, id_));
}

// Without a reader, or with an empty status, the answer is false.
QCoro::Task<bool> YtDlpRunDriver::pauseOwnsRow() {
  if (!row_.readStatus) co_return false;
  co_return co_await row_.readStatus() == std::optional<DownloadStatus>(DownloadStatus::paused);
}

// Moves the row back to downloading only if it is still in a running status, for example from
// merging. If a pause or another change came first, the result is false and that status stands.
QCoro::Task<bool> YtDlpRunDriver::claimForRestart() {
  const bool claimed = row_.moveIfCurrent && co_await row_.moveIfCurrent(runningStatuses(), DownloadStatus::downloading);
  if (!claimed) appLogger.info(QStringLiteral("[yt-dlp] Download #%1 left the running states; no restart").arg(id_));
  co_return claimed;
}

QCoro::Task<> YtDlpRunDriver::snapshotSaveFolder(QString folder) {
  // Taken before the listing, so a file that appears while the folder is being read is not older
  // than the snapshot. The listing runs on a pool thread to keep a slow folder from blocking the
  // caller.
  const QDateTime takenAt = QDateTime::currentDateTimeUtc();
  QFuture<QSet<QString>> listing = QtConcurrent::run([folder]() { return regularFilesIn(folder); });
  saveFolder_ = SaveFolderSnapshot{co_await listing, takenAt};
}

QCoro::Task<> YtDlpRunDriver::cleanupAdaptiveLeftovers(QString outputPath) {
  // Without a snapshot nothing tells this run's files from a user's.
  if (!saveFolder_) co_return;
  const QFileInfo output(outputPath);
  const QString folder = output.absolutePath();
  // Drops only the last extension: "clip.final.mp4" gives "clip.final", so "clip.final.f137.mp4"
  // is recognised as its leftover.
  const QString stem = output.completeBaseName();
  const QSet<QString> before = saveFolder_->files;
  // Leaves slack for file times rounded down: with a snapshot at 12:00:10, files modified from
  // 12:00:08 on still count.
  const QDateTime since = saveFolder_->takenAt.addSecs(-2);
  // Copied like the values above, so the worker thread touches no member of the driver.
  const bool vault = contentBlind_;
  // Only regular files this run left: a user's file that merely matches the pattern stays.
  QFuture<void> cleaning = QtConcurrent::run([folder, stem, before, since, vault]() {
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
      if (entry.isSymLink() || !entry.isFile() || before.contains(entry.fileName())) continue;
      if (!isAdaptiveLeftoverName(entry.fileName(), stem)) continue;
      if (entry.lastModified().toUTC() < since) continue;
      // A file that cannot be removed is only logged and the loop goes on to the next.
      if (QFile::remove(entry.absoluteFilePath())) {
        appLogger.debug(vault ? QStringLiteral("Cleaned up Vault DASH intermediate")
                              : QStringLiteral("🗑️ Cleaned up DASH original: ") + entry.fileName());
      } else {
        appLogger.debug(vault ? QStringLiteral("Vault DASH intermediate cleanup failed")
                              : QStringLiteral("⚠️ Failed to cleanup: ") + entry.fileName());
      }
    }
  });
  co_await cleaning;
}

// Can be called repeatedly. watchdog_ is empty on return, so a new one can be armed at once while
// the old object still waits for its deletion.
void YtDlpRunDriver::stopWatchdog() {
  if (!watchdog_) return;
  watchdog_->cancel();
  // Dropped from the event loop, never from inside its own tick.
  PostProcessingWatchdog* done = watchdog_.release();
  // Without an application object there is no event loop to hand the deletion to, so it happens
  // directly.
  if (QCoreApplication::instance()) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done] { delete done; }, Qt::QueuedConnection);
  } else {
    delete done;
  }
}

}  // namespace app::downloads
