#pragma once

// The file a run's completion names, checked the same way by every run of a plan before its row
// completes: the file is there and not empty (looked at once more, as it may land a moment after
// the event), it passes the integrity check against its source unless a verified checkpoint or a
// subtitle-only plan spares it, and its container is the one the plan promised or an accepted
// stand-in. What a run does with the verdict (how it writes the row) is its own.

#include "core/utils/task_forward.h"
#include "features/downloads/data/ytdlp_run_settlement.h"
#include "features/engines/public/ytdlp/ytdlp_events.h"

#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::media_output::ports {
class FileIntegrityService;
}

namespace app::downloads {

struct YtDlpRunPlan;

namespace ports {
}  // namespace ports

struct DeliveredOutput {
  QString path;
  qint64 size = 0;
  // What ends the run instead of a completion; none: the file completes the download.
  std::optional<YtDlpRunEnd> refusal;
  YtDlpRunEndFacts facts;
  // The file was there but is refused: the run's working folder is of no further use.
  bool dropsWorkingFolder = false;
};

// `sourceUrl`: the page the media came from, which the integrity check asks about its streams.
QCoro::Task<DeliveredOutput> checkDeliveredOutput(engines::YtDlpDownloadComplete complete, YtDlpRunPlan plan,
                                                  std::shared_ptr<media_output::ports::FileIntegrityService> integrity,
                                                  QString sourceUrl);

}  // namespace app::downloads
