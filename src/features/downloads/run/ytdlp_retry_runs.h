#pragma once

// The yt-dlp runs of retried downloads: one new run of a stored download, its events written to
// the row, its YouTube restarts, and the monitor that settles a row the run left active. The
// retry's preparation (budget, back-off, disk preflight, the claim of the row) happens before a
// run is launched here.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/data/retry_request_context.h"
#include "features/downloads/data/ytdlp_run_settlement.h"
#include "features/downloads/records/download_error_code.h"
#include "features/downloads/records/download_status.h"
#include "features/downloads/run/run_description_checks.h"
#include "features/downloads/run/youtube_restarts.h"
#include "features/engines/public/ytdlp/ytdlp_download_request.h"
#include "features/engines/public/ytdlp/ytdlp_events.h"

#include <QtCore/QMultiHash>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::media_output::ports {
class FileIntegrityService;
}

namespace app::engines {
class YtDlpDataSource;
}

namespace app::downloads {

class DownloadLocalDataSource;
class DownloadRowRepository;
class YtDlpRunDriver;
class YtDlpRunSettler;
struct DownloadEntity;
struct YtDlpRunPlan;

namespace ports {
class DownloadProgressRegistry;
}  // namespace ports

class YtDlpRetryRuns final {
 public:
  // The dependencies come in two parts; `Dependencies` joins them.
  struct Sources {
    std::shared_ptr<DownloadLocalDataSource> localDataSource;
    std::shared_ptr<engines::YtDlpDataSource> ytDlpDataSource;
    std::shared_ptr<media_output::ports::FileIntegrityService> fileIntegrityService;
    std::shared_ptr<ports::DownloadProgressRegistry> progressRegistry;
    // Where a run that describes its media writes the description; none: it is not written.
    std::shared_ptr<DownloadRowRepository> rows;
    // Whether a folder holds media-output checkpoint state; none: it never does.
    std::function<QCoro::Task<bool>(QString folder)> mediaCheckpointHasState;
    std::function<bool()> isQualityFallbackEnabled;
    // The live watch: a deferred live start goes back under it (true: taken back; otherwise the
    // row fails); a started one is told once.
    std::function<QCoro::Task<bool>(qint64 downloadId)> onLiveStartupDeferred;
    std::function<QCoro::Task<bool>(qint64 downloadId)> onLiveDownloadStarted;
  };
  // Steps of the repository; they throw.
  struct RepositorySteps {
    std::function<QCoro::Task<DownloadEntity>(qint64 id)> requireDownload;
    std::function<QCoro::Task<bool>(qint64 id, qint64 bytes, std::optional<QString> filename, DownloadEntity snapshot)>
        completeIfActive;
    std::function<QCoro::Task<void>(std::optional<QString> browserIntentId, qint64 id)> deleteBrowserSecrets;
    std::function<QCoro::Task<bool>(DownloadErrorCode code, std::optional<DownloadEntity> row)> waitsForNetwork;
    std::function<QCoro::Task<bool>(qint64 id, DownloadErrorCode code, std::optional<DownloadStatus> statusBefore)>
        settledDuringProbe;
    // Takes a row whose user did not want it beside another download off the list.
    std::function<QCoro::Task<core::Result<void>>(qint64 id)> removeWithdrawn;
  };
  struct Dependencies : Sources, RepositorySteps {};

  // The password of a stored proxy address (which keeps its user name); none: the address runs as stored.
  using ProxyPasswordLookup = std::function<QCoro::Task<std::optional<QString>>(QString address)>;

  explicit YtDlpRetryRuns(Dependencies dependencies);
  ~YtDlpRetryRuns();
  Q_DISABLE_COPY_MOVE(YtDlpRetryRuns)

  void setProxyPasswordLookup(ProxyPasswordLookup lookup) { proxyPasswordLookup_ = std::move(lookup); }

  // Runs a stored yt-dlp download once more and writes every outcome to its row; the row is
  // already downloading. A failure is an error outside the run's guarded steps (database,
  // engine), which leaves the row for the caller to settle.
  // `answers`: what the screens that started a download its run describes answer (see
  // RunDescriptionAnswers); without them the description is checked and written all the same.
  QCoro::Task<core::Result<void>> run(YtdlpRetryRunInput input, bool isVault, RunDescriptionAnswers answers = {});
  // Runs it detached under a monitor that settles a row the run left active.
  void launch(YtdlpRetryRunInput input, bool isVault, RunDescriptionAnswers answers = {});
  // Runs whose monitor still waits for them.
  int runningMonitorCount() const { return static_cast<int>(runningMonitors_.size()); }
  // Interrupts every run launched here and waits until each monitor has returned, leaving their
  // rows for the next start.
  QCoro::Task<void> stopAll();

  // The post-processing budget of a retry: a plain merge by its bytes, a conversion by height and
  // media duration.
  static qint64 postProcessingBudgetSeconds(bool extractAudio, qint64 bytes, const std::optional<QString>& target,
                                            std::optional<qint64> height, std::optional<qint64> durationSeconds);

 private:
  // The named inputs of a run, set only by the run's own restarts; the run's state.
  struct Options;
  struct Run;

  // The run and its YouTube restarts, one engine process after another.
  QCoro::Task<void> runChain(YtdlpRetryRunInput input, Options options, bool isVault);
  // One engine process of the run; the run as it ended (its restart, if it earned one).
  QCoro::Task<std::shared_ptr<Run>> runFrom(YtdlpRetryRunInput input, const Options& options, bool isVault);
  // Detached; never fails: waits for the run and settles a row it left active.
  QCoro::Task<void> monitor(qint64 id, QCoro::Task<core::Result<void>> run, bool isVault);
  QCoro::Task<void> settleAbandoned(qint64 id, bool isVault, core::ExceptionPtr error);
  // The plan the run's process is asked from (the stored one, before the proxy password).
  static YtDlpRunPlan runPlanOf(const Run& run);
  QCoro::Task<engines::YtDlpDownloadRequest> requestFor(const Run& run);
  // false: stop reading events.
  QCoro::Task<bool> onEvent(std::shared_ptr<Run> run, engines::YtDlpProgressEvent event);
  QCoro::Task<bool> onComplete(std::shared_ptr<Run> run, engines::YtDlpDownloadComplete complete);
  QCoro::Task<void> onError(std::shared_ptr<Run> run, engines::YtDlpException failure);
  QCoro::Task<void> onCancelled(std::shared_ptr<Run> run);
  // The settlement the run shares with a new download's first run, over the run's row.
  std::unique_ptr<YtDlpRunSettler> makeSettler(const std::shared_ptr<Run>& run);
  // The shared driver of the run's engine process over its row.
  std::shared_ptr<YtDlpRunDriver> makeDriver(const std::shared_ptr<Run>& run);
  // YouTube attempts of a retry: policy, receipt, chain, reason and locator budget; the attempt.
  QCoro::Task<void> setUpYouTube(std::shared_ptr<Run> run);
  void planAttempt(Run& run) const;
  // After a failure: whether the run restarts (locator refresh, HLS fallback or authentication
  // switch) once its events end, instead of recording the failure.
  QCoro::Task<bool> asksForRestart(std::shared_ptr<Run> run, const engines::YtDlpException& failure, DownloadErrorCode code);
  // The next process's input and options after the restart `run` earned; false: it cannot restart.
  static bool carryRestart(const Run& run, const YouTubeRestarts::Ended& ended, YtdlpRetryRunInput& input,
                           Options& options);
  // The restarts shared with a new download's first run, over the row.
  YouTubeRestarts makeRestarts(qint64 id, bool isVault) const;

  Dependencies deps_;
  ProxyPasswordLookup proxyPasswordLookup_;
  // Runs that ended with a pause or an interruption by app shutdown.
  QSet<qint64> pausedOrInterrupted_;
  // The downloads of the monitors still running, once per monitor.
  QMultiHash<qint64, int> runningMonitors_;
  // Monitors hold a weak reference and stop once this is gone.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
  // True while the database under the rows exists.
  std::shared_ptr<const bool> storeLiveness_;
  bool storeGone() const { return storeLiveness_ && !*storeLiveness_; }
};

}  // namespace app::downloads
