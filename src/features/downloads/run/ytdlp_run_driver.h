#pragma once

// One yt-dlp process of a download, driven from its start to the end of its events: the working
// folder it reports is stored at once (a live capture reports nothing else until it is stopped)
// and again before the next event, every reading reaches the live progress, the row hears of it
// about once a second, and a post-processing phase moves a running row to its status under a
// watchdog that stops the process when its budget runs out. A new download's run and a retry's
// both go through it; each keeps its own request and its own settlement, which it does from the
// terminal events the driver hands back in the order they arrive, with the pieces of settlement
// both must do alike (a pause that won, the restart's claim of the row, the failure's code, the
// adaptive-stream leftovers) asked of the driver.

#include "core/utils/task_forward.h"
#include "features/downloads/domain/services/post_processing_watchdog.h"
#include "features/downloads/records/download_error_code.h"
#include "features/downloads/records/download_status.h"
#include "features/engines/public/ytdlp/ytdlp_download_request.h"
#include "features/engines/public/ytdlp/ytdlp_events.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <optional>

namespace QCoro {
template <typename T>
class AsyncGenerator;
}

namespace app::downloads {

struct RetryDownloadPlan;

class YtDlpRunDriver final : public std::enable_shared_from_this<YtDlpRunDriver> {
 public:
  static constexpr qint64 kProgressWriteIntervalMs = 1000;
  static constexpr double kAlwaysWritePercent = 99.5;

  using TempDirCallback = std::function<void(const QString& folder)>;

  // The engine the process runs in.
  struct Engine {
    std::function<QCoro::AsyncGenerator<engines::YtDlpProgressEvent>(engines::YtDlpDownloadRequest, TempDirCallback)> start;
    // Stops the process and keeps its workspace (the watchdog's stop).
    std::function<QCoro::Task<void>(qint64 downloadId)> stopKeepingWorkspace;
    // Waiting for an output slot is not post-processing time.
    std::function<bool(qint64 downloadId)> isAwaitingOutputSlot;
  };
  // The engine side of any source with yt-dlp's three calls: the data source itself, or the engine
  // port of the start use cases.
  template <typename Source>
  static Engine engineOf(std::shared_ptr<Source> source) {
    Engine engine;
    engine.start = [source](engines::YtDlpDownloadRequest request, TempDirCallback onTempDir) {
      return source->downloadWithProgress(std::move(request), std::move(onTempDir));
    };
    engine.stopKeepingWorkspace = [source](qint64 downloadId) { return source->cancelByDownloadId(downloadId, true); };
    engine.isAwaitingOutputSlot = [source](qint64 downloadId) { return source->isAwaitingMediaOutputSlot(downloadId); };
    return engine;
  }

  // What the events change in the row; each write may throw, which ends the run with it (the
  // immediate store of the working folder only logs).
  struct Row {
    std::function<QCoro::Task<void>(std::optional<QString> folder)> storeWorkingFolder;
    std::function<void(qint64 downloaded, qint64 total, qint64 speed)> recordLive;
    std::function<QCoro::Task<void>(qint64 downloaded, qint64 speed, qint64 total)> writeProgress;
    // One conditional write: the row moves to `status` only while it is in `expected`; true when
    // it moved. A pause or cancel that landed first keeps the row.
    std::function<QCoro::Task<bool>(QList<DownloadStatus> expected, DownloadStatus status)> moveIfCurrent;
    // The row's status now; none when it is gone or cannot be read.
    std::function<QCoro::Task<std::optional<DownloadStatus>>()> readStatus;
    // The first bytes of the run; a throw is logged and the run goes on.
    std::function<QCoro::Task<void>(qint64 downloaded, double progress)> observeStart;
  };

  // Time and the post-processing watchdog.
  struct Watch {
    // Milliseconds of a steady clock (the progress throttle); none: a real one.
    std::function<qint64()> nowMs;
    // The budget of a phase from the bytes it works on and whether a conversion began.
    std::function<std::chrono::seconds(qint64 budgetBytes, bool conversionSeen)> budget;
    // A watchdog with this budget and these hooks; none: a real one.
    std::function<std::unique_ptr<PostProcessingWatchdog>(std::chrono::seconds, PostProcessingWatchdog::Hooks)>
        makeWatchdog;
    std::function<std::optional<QDateTime>(qint64 downloadId)> mediaOutputProgressAt;
    // Runs once when the budget ran out, before the process is stopped.
    std::function<void(std::chrono::seconds budget)> onTimeout;
  };

  // What one process showed besides its terminal events.
  struct Attempt {
    qint64 knownTotal = 0;
    bool conversionSeen = false;
    bool watchdogFired = false;
    std::chrono::seconds budget{0};
  };

  // A terminal event as it arrives, the watchdog already stopped; false: stop reading.
  using EndHandler = std::function<QCoro::Task<bool>(engines::YtDlpProgressEvent event)>;

  // The save folder's files before the run: a file already there is never a leftover of it.
  struct SaveFolderSnapshot {
    QSet<QString> files;
    QDateTime takenAt;
  };

  // The statuses of a row whose process runs: the phases move only between them.
  static const QList<DownloadStatus>& runningStatuses();
  // Files named like the adaptive-stream leftovers of `stem` ("<stem>.f137.mp4", "<stem>.fhls-720.ts").
  static bool isAdaptiveLeftoverName(const QString& fileName, const QString& stem);
  // The code a failed run's row keeps: an expired YouTube session asks for a new login whatever
  // else the line matched.
  static DownloadErrorCode settledFailureCode(const engines::YtDlpException& failure);
  // The options of the plan that a new download's process and a retry's take alike: format,
  // output, subtitles, network and chapters. Each run sets the rest from what it knows.
  static void takePlanOptions(const RetryDownloadPlan& plan, engines::YtDlpDownloadRequest& request);

  YtDlpRunDriver(qint64 downloadId, bool contentBlind, Engine engine, Row row, Watch watch);
  ~YtDlpRunDriver();
  Q_DISABLE_COPY_MOVE(YtDlpRunDriver)

  // Runs one process to the end of its events (or until `onEnd` or `stillWanted` says stop).
  QCoro::Task<void> runAttempt(engines::YtDlpDownloadRequest request, EndHandler onEnd,
                               std::function<bool()> stillWanted = {});
  void stopWatchdog();

  // A cancellation event that a pause caused (the pause wrote its row first): the row stays paused
  // with its workspace.
  QCoro::Task<bool> pauseOwnsRow();
  // Claims the row for the next process of a restart; false when a pause, cancel or completion got
  // there first, and then nothing restarts.
  QCoro::Task<bool> claimForRestart();

  // Before the first process; a restart carries the snapshot of the run it continues.
  QCoro::Task<void> snapshotSaveFolder(QString folder);
  const std::optional<SaveFolderSnapshot>& saveFolderSnapshot() const { return saveFolder_; }
  void setSaveFolderSnapshot(std::optional<SaveFolderSnapshot> snapshot) { saveFolder_ = std::move(snapshot); }
  // After a committed completion: removes the adaptive-stream files this run left beside its
  // output (regular files only, none that was there before the run).
  QCoro::Task<void> cleanupAdaptiveLeftovers(QString outputPath);

  const Attempt& attempt() const { return attempt_; }
  // The most bytes any reading of the run showed; a retry starts from what its folder holds.
  qint64 maxDownloaded() const { return maxDownloaded_; }
  void setMaxDownloaded(qint64 bytes) { maxDownloaded_ = bytes; }
  // A floor for the bytes a phase budget counts (the row's known size).
  void setBudgetBytesFloor(qint64 bytes) { budgetBytesFloor_ = bytes; }
  // The folder the engine reported for this run; kept across attempts until reset.
  const std::optional<QString>& workingFolder() const { return workingFolder_; }
  void resetWorkingFolder() {
    workingFolder_.reset();
    workingFolderUnsaved_ = false;
  }
  bool hasWatchdog() const { return watchdog_ != nullptr; }

 private:
  QCoro::Task<void> flushWorkingFolder();
  QCoro::Task<void> onProgress(const engines::YtDlpProgress& progress);
  void armWatchdog(std::chrono::seconds budget);
  void onWatchdogTimeout();

  qint64 id_;
  bool contentBlind_;
  Engine engine_;
  Row row_;
  Watch watch_;

  Attempt attempt_;
  qint64 maxDownloaded_ = 0;
  qint64 budgetBytesFloor_ = 0;
  std::optional<qint64> lastProgressWriteMs_;
  std::optional<QString> workingFolder_;
  bool workingFolderUnsaved_ = false;
  std::unique_ptr<PostProcessingWatchdog> watchdog_;
  std::optional<SaveFolderSnapshot> saveFolder_;
};

}  // namespace app::downloads
