#pragma once

// What one yt-dlp run of a download is asked to do, whichever way it began: a new download its
// slot admitted at once and a stored download the queue, a retry or a restart runs again are both
// described by it, and the engine request of either is made from it by one function. A first
// start and a later run of the same plan therefore launch yt-dlp with the same arguments; what
// differs is only what a run knows besides the plan (its working folder, its YouTube attempt, a
// one-shot browser request, the headers of its page), which each run lays on afterwards.

#include "features/downloads/public/domain/retry_download_plan.h"
#include "features/downloads/run/run_description_checks.h"
#include "features/engines/public/ytdlp/ytdlp_download_request.h"

#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::downloads {

struct YtDlpRunPlan {
  qint64 downloadId = 0;
  QString url;
  QString savePath;
  // The row's file name; the output template is made from it and the plan's template.
  QString fileName;
  // Every option of the run; the caller's cookies go in its cookie fields.
  RetryDownloadPlan plan;
  std::optional<QString> qualityLabel;
  std::optional<qint64> sectionStartMs;
  std::optional<qint64> sectionEndMs;
  bool requireAudioStream = true;
  bool isVault = false;
  // The row records a failed read of its link and has no name of its own.
  bool namedAsFailedRead = false;

  // The engine request of the plan: format, output, cookies, network, chapters and sections.
  engines::YtDlpDownloadRequest request() const;
  // The extension the plan promises ("mp3" or "mp4" when it names none).
  QString promisedExtension() const;
  // The checks of a run that describes its media (see RetryDownloadPlan::describedByRun).
  std::shared_ptr<RunDescriptionChecks> describeGate(RunDescriptionChecks::Dependencies checks) const;
};

}  // namespace app::downloads
