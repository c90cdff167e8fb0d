#pragma once
// The retention of the output pipeline over the download table and the engine's workspace root.
#include "features/media_output/public/checkpoint/media_output_retention.h"

#include <QtCore/QString>

#include <memory>

namespace app::downloads {

class DownloadLocalDataSource;

// The application's sweeper, started at once: every download row with a temp folder that is not in
// the vault is a job, active unless its status is an idle one (pending, queued, paused, failed,
// cancelled, waitingForNetwork, completed); a job stays eligible while its row still exists
// unchanged (same status class, temp folder and last update); budget 10,000,000,000 bytes.
// Then, in the engine's workspace root: discard-named folders go, and so do the workspaces of
// downloads that are completed or no longer listed: without a journal at once, with one once it
// records a finished delivery. A workspace of any other row stays.
std::unique_ptr<media_output::MediaOutputRetention> mediaOutputRetentionProvider(std::shared_ptr<DownloadLocalDataSource> downloads,
                                                                   QString workspaceRoot = {});

}  // namespace app::downloads
