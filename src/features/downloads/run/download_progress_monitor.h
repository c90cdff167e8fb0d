#pragma once

// Follows one new yt-dlp download from its first engine process to its one terminal state: it
// consumes the engine's events, writes throttled progress to the record, signals a live start
// once, maps post-processing phases to statuses under a watchdog, and when the stream ends settles
// the outcome: completion (integrity, container guard, labels, workspace), cancellation, failure
// with its report, or a YouTube restart of the engine process.
//
// The monitor is launched without being awaited and reaches the user only through the record. It
// never throws: an error before the terminal write fails the download, one after it is logged.

#include "core/utils/task_forward.h"
#include "features/downloads/data/ytdlp_run_settlement.h"
#include "features/downloads/domain/services/ytdlp_settlement_rules.h"
#include "features/downloads/run/youtube_restarts.h"
#include "features/engines/public/ytdlp/ytdlp_events.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::engines {
struct YtDlpDownloadRequest;
}

namespace app::downloads {

class YtDlpRunDriver;
class YtDlpRunSettler;
struct RunDescriptionOutcome;
struct StartRunServices;
struct YtDlpRunContext;
struct YtDlpRunPlan;

// Tells the source execution once that a live download has begun to receive media.
class LiveDownloadStartedSignalGate final {
 public:
  using Callback = std::function<QCoro::Task<bool>(qint64 downloadId)>;

  LiveDownloadStartedSignalGate(bool armed, qint64 downloadId, Callback callback);

  // Awaits the callback the first time bytes or progress above 0 are seen on an armed gate;
  // answers whether it fired now. A throwing callback leaves the gate unfired.
  QCoro::Task<bool> observe(qint64 downloadedBytes, double progress);
  bool hasFired() const { return fired_; }

 private:
  bool armed_;
  qint64 downloadId_;
  Callback callback_;
  bool fired_ = false;
};

class DownloadProgressMonitor final : public std::enable_shared_from_this<DownloadProgressMonitor> {
 public:
  static constexpr qint64 kProgressWriteIntervalMs = 1000;
  static constexpr double kAlwaysWritePercent = 99.5;

  // `storeLiveness`: true while the database under the repository exists; once it is false the
  // monitor stops at its next resumption without touching the rows or its reports (null: always there).
  DownloadProgressMonitor(std::shared_ptr<const StartRunServices> services, std::shared_ptr<YtDlpRunContext> context,
                          std::shared_ptr<const bool> storeLiveness = nullptr);
  ~DownloadProgressMonitor();

  // The whole monitor; completes after the terminal write (or the restart chain's last one).
  QCoro::Task<void> run();

  // "0 B/s", "512 B/s", "1.5 KB/s", "2.0 MB/s".
  static QString formatSpeed(std::optional<double> bytesPerSecond);

 private:
  struct AttemptState;

  // The shared driver of the engine process over this download's record and seams.
  std::shared_ptr<YtDlpRunDriver> makeDriver();
  QCoro::Task<void> runAttempt();
  // The plan of this run, as a later run from its stored plan reads it.
  YtDlpRunPlan runPlan() const;
  engines::YtDlpDownloadRequest buildRequest() const;
  // A terminal event of the attempt, kept for the settlement.
  void onEnd(const engines::YtDlpProgressEvent& event);
  void onComplete(const engines::YtDlpDownloadComplete& complete);
  void stopWatchdog();
  void emitAttemptOutcome();
  // Settles the ended stream unless the attempt earned a restart, which the loop then begins.
  QCoro::Task<YouTubeRestarts::Ended> settle(YouTubeRestarts& restarts);
  QCoro::Task<void> settleTimeout();
  // The restarts this run shares with a run from the stored plan, over this download's record.
  YouTubeRestarts makeRestarts();
  QCoro::Task<YouTubeRestartDecision> decideRestart(YouTubeRestarts& restarts);
  // The restart's attempt, chain counts and plan for the next process.
  void carryRestart(const YouTubeRestartDecision& decision);
  // The settlement this run shares with a run from the stored plan, over this download's record.
  std::unique_ptr<YtDlpRunSettler> makeSettler();
  void reportFailure(DownloadErrorCode code, const QString& message, const QVariantMap& details);
  // `onlyFrom`: written only while the row's status is still that one (the status the caller
  // read); true when the failure was written.
  QCoro::Task<bool> failTerminal(QString message, std::optional<DownloadErrorCode> code,
                                 std::optional<DownloadStatus> onlyFrom = std::nullopt);
  // writeTerminal, with no statement once the database has gone.
  QCoro::Task<core::Result<void>> writeStoredTerminal(QString label,
                                                      std::function<QCoro::Task<core::Result<void>>()> write);
  void commonCleanup();
  QString scrubbed(const core::ExceptionPtr& error) const;
  bool storeGone() const { return storeLiveness_ && !*storeLiveness_; }

  std::shared_ptr<const StartRunServices> services_;
  std::shared_ptr<YtDlpRunContext> context_;
  std::shared_ptr<const bool> storeLiveness_;
  qint64 id_ = 0;

  // Kept across process attempts, with the working folder, the most bytes seen and the progress
  // throttle, which the driver keeps.
  std::shared_ptr<YtDlpRunDriver> driver_;
  std::unique_ptr<YtDlpRunSettler> settler_;
  qint64 nextAttemptIndex_ = 0;
  qint64 attemptIndex_ = 0;
  QString recoveryReason_ = QStringLiteral("initial");
  bool allowCookieSnapshot_ = true;
  qint64 locatorRefreshesUsed_ = 0;
  bool hlsFallbackUsed_ = false;
  std::optional<engines::YtDlpException> firstFailure_;
  std::unique_ptr<LiveDownloadStartedSignalGate> liveGate_;
  bool committed_ = false;
  // A run that describes its media: what the checks made of the description.
  std::shared_ptr<RunDescriptionOutcome> description_;

  std::unique_ptr<AttemptState> attempt_;
};

}  // namespace app::downloads
