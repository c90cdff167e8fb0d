#pragma once

// How a failed YouTube attempt of a yt-dlp run earns its restart, for a new download's first run
// and a run from the stored plan alike: the bytes the attempt moved (the engine's count, its
// detail and the partial files on disk), the rules' decision and its log line, and, before the
// next process, an authentication switch's partial files and the row's folder cleared and the row
// claimed; and the loop of a run's engine processes, which both runs go through. Each run keeps
// only what it carries into the next process (its attempt, its chain's counts, the plan without
// its resolved description).

#include "core/utils/task_forward.h"
#include "features/downloads/domain/services/ytdlp_settlement_rules.h"
#include "features/engines/public/ytdlp/ytdlp_events.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::downloads {

class YtDlpRunDriver;

class YouTubeRestarts final {
 public:
  // What the restarts touch of the row and the working folder.
  struct Seams {
    // The database under the row (or the run's owner) went: nothing more is done.
    std::function<bool()> gone;
    // Bytes of partial download files in the folder.
    std::function<QCoro::Task<qint64>(QString folder)> partialBytesIn;
    // Removes the folder on the engine's worker; false: it stays.
    std::function<QCoro::Task<bool>(QString folder)> discardWorkingFolder;
    std::function<QCoro::Task<void>()> clearWorkingFolder;
  };

  // The attempt that failed, as its run knows it; `run.hasTempFolder` follows `workingFolder`.
  struct FailedAttempt {
    engines::YtDlpException failure;
    std::optional<QString> workingFolder;
    // The most bytes the run saw.
    qint64 highestDownloaded = 0;
    YouTubeRestartChain chain;
    YouTubeRestartRun run;
  };

  // How one engine process of the run ended, as the loop reads it.
  struct Ended {
    // Kind none: the attempt settled its row (or the database went), and the run is over.
    YouTubeRestartDecision restart;
    // The folder of the attempt's partial files as the process left it.
    std::optional<QString> workingFolder;
    std::shared_ptr<YtDlpRunDriver> driver;
  };

  // The run's side of the loop.
  struct Turns {
    // Runs one engine process to its end and settles the row unless the process earned a restart.
    std::function<QCoro::Task<Ended>()> attempt;
    // Takes the earned restart into the next attempt's inputs; false: the run cannot take it and
    // ends with the row as the attempt left it.
    std::function<bool(const Ended& ended)> carry;
    // The restart could not begin (a pause or a cancel won, the database went); none: nothing
    // more is done.
    std::function<QCoro::Task<void>(const Ended& ended)> refused;
  };

  YouTubeRestarts(qint64 downloadId, bool vault, Seams seams);

  // The run's engine processes, one after another: each attempt runs and ends; one that earned a
  // restart is carried into the next attempt's inputs, its process readied (`begin`) and run; any
  // other end is the run's last.
  QCoro::Task<void> loop(Turns turns);

  // The restart the failure earns, logged; `kind` none: the run settles the failure (also when the
  // database went meanwhile).
  QCoro::Task<YouTubeRestartDecision> decide(FailedAttempt attempt);
  // Readies the row for the restart's process: an authentication switch drops the failed
  // attempt's partial files and the row's folder, then the row is claimed. False: a pause or a
  // cancel won meanwhile, or the database went, and nothing restarts.
  QCoro::Task<bool> begin(YouTubeRestartDecision decision, std::optional<QString> workingFolder,
                          YtDlpRunDriver& driver);

 private:
  bool gone() const { return seams_.gone && seams_.gone(); }

  qint64 downloadId_ = 0;
  bool vault_ = false;
  Seams seams_;
};

}  // namespace app::downloads
