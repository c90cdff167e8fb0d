#pragma once

// How a yt-dlp run settles its row once a terminal event ended its process, for a new download's
// first run and a run from the stored plan alike: the delivered file's check and commit, a
// cancellation (or the watchdog's stop behind it), a deferred live start, and a failure with its
// report, its network wait and its text. The steps are written once, with the run's path as a
// parameter where the two still differ; each run writes through its own store (`Row`) and keeps
// only its restarts and its own bookkeeping.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/data/ytdlp_run_settlement.h"
#include "features/downloads/records/download_error_code.h"
#include "features/downloads/records/download_status.h"
#include "features/engines/public/ytdlp/ytdlp_events.h"

#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace app::media_output::ports {
class FileIntegrityService;
}

namespace app::downloads {

class YtDlpRunDriver;
struct RunDescriptionOutcome;
struct RetryDownloadPlan;
struct YtDlpRunPlan;

namespace ports {
}  // namespace ports

class YtDlpRunSettler final {
 public:
  // The row's writes and reads. A step that throws ends the run with it (a run from the stored
  // plan lets its monitor settle the row then); a step may be left empty where its comment says.
  struct Row {
    // The database under the row (or the run's owner) went: nothing more is written.
    std::function<bool()> gone;
    std::function<QCoro::Task<void>()> clearWorkingFolder;
    // The settlement as the row stores it; `status` replaces the settlement's own.
    std::function<QCoro::Task<void>(YtDlpRunSettlement settled, std::optional<DownloadStatus> status)> fail;
    // false: the cancellation could not be recorded.
    std::function<QCoro::Task<bool>()> cancel;
    // Commits the delivered file of `bytes` under `fileName`; false: the row is not the run's any
    // more (or the database went), and nothing more follows.
    std::function<QCoro::Task<bool>(qint64 bytes, QString fileName)> complete;
    // The quality label the delivered file is labelled against, read after the commit.
    std::function<std::optional<QString>()> qualityLabel;
    std::function<QCoro::Task<void>(QString label)> writeLabel;
    // Removes the working folder on the engine's worker; false: it stays.
    std::function<QCoro::Task<bool>(QString folder)> discardWorkingFolder;
    // Takes a row whose user did not want it beside another download off the list; none: it stays.
    std::function<QCoro::Task<core::Result<void>>()> withdraw;
    // The live watch takes a deferred start back (true); none, or false: the row fails.
    std::function<QCoro::Task<bool>()> requeueDeferredLiveStart;
    // Names the row as a failed read of its link.
    std::function<QCoro::Task<void>()> nameAsFailedRead;
    // The failure's report; none: no report (a vault row never sends one).
    std::function<void(DownloadErrorCode code, const QString& message, const QVariantMap& details)> report;
    // Whether the failure waits for the network instead; none: it never does.
    std::function<QCoro::Task<bool>(DownloadErrorCode code)> waitsForNetwork;
    // A pause, cancel or completion that landed while the network was probed; none: none can.
    std::function<QCoro::Task<bool>(DownloadErrorCode code)> settledDuringProbe;
    // After a completion's last step.
    std::function<QCoro::Task<void>()> afterCompletion;
  };

  struct Run {
    YtDlpRunPath path = YtDlpRunPath::newDownload;
    qint64 downloadId = 0;
    bool vault = false;
    std::shared_ptr<YtDlpRunDriver> driver;
    // The plan the run's process was asked from, as its later checks read it.
    std::function<YtDlpRunPlan()> plan;
    std::shared_ptr<media_output::ports::FileIntegrityService> integrity;
    // A run that describes its media: what the checks made of the description; none: it does not.
    std::shared_ptr<RunDescriptionOutcome> description;
    // The folder of the run's partial files, if any.
    std::function<std::optional<QString>()> workingFolder;
  };

  YtDlpRunSettler(Run run, Row row);
  ~YtDlpRunSettler();

  // The file the completion names: checked, then committed, labelled and its leftovers removed.
  // False when the commit did not happen (the row was no longer the run's, or the database went).
  QCoro::Task<bool> settleCompletion(engines::YtDlpDownloadComplete complete, QString sourceUrl);
  // A cancellation event: a pause that caused it keeps the row, the watchdog's stop fails it, and
  // otherwise the row is cancelled (unless `alreadyFailed`). True when the run recorded a failure.
  QCoro::Task<bool> settleCancellation(bool alreadyFailed = false);
  // A live start the engine deferred: the live watch takes it back or the row fails.
  QCoro::Task<void> settleDeferredLiveStart();
  // A failure the run will not restart from; `firstFailure`: what a restart's first attempt met,
  // which the user sees instead unless the last one found the session expired. True when the
  // failure was written (no pause, cancel or completion landed first).
  QCoro::Task<bool> settleFailure(engines::YtDlpException failure, std::optional<engines::YtDlpException> firstFailure = std::nullopt);
  // The settlement the shared rules give `end` on the run's path, with the run's own facts.
  YtDlpRunSettlement settlementOf(YtDlpRunEnd end, YtDlpRunEndFacts facts = {}) const;
  // Fails the row with the text the shared settlement gives `end` on the run's path.
  QCoro::Task<void> failAs(YtDlpRunEnd end, YtDlpRunEndFacts facts = {},
                           std::optional<DownloadStatus> status = std::nullopt);

 private:
  bool gone() const { return row_.gone && row_.gone(); }
  bool stored() const { return run_.path == YtDlpRunPath::retry; }

  Run run_;
  Row row_;
};

}  // namespace app::downloads
