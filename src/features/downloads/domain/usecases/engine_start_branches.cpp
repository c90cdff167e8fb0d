/*
 * Passes a start whose engine is already decided to the run for its branch and returns that run's
 * result unchanged. One services object, built at construction, is shared read-only by the runs.
 */
#include "features/downloads/domain/usecases/engine_start_branches.h"

#include "features/downloads/domain/usecases/gallery_download_run.h"
#include "features/downloads/domain/usecases/start_run_support.h"
#include "features/downloads/domain/usecases/subtitle_only_download_run.h"
#include "features/downloads/domain/usecases/ytdlp_download_run.h"

#include <QCoro/QCoroTask>

namespace app::downloads {

EngineStartBranches::EngineStartBranches(StartRunServices services) {
  // Defaults go in before the move, since the shared object is const afterwards.
  services.fillDefaults();
  services_ = std::make_shared<const StartRunServices>(std::move(services));
}

QCoro::Task<core::Result<DownloadEntity>> EngineStartBranches::start(DecidedDownloadStart start) {
  switch (start.branch) {
    case StartBranch::ytdlp: co_return co_await YtDlpDownloadRun::start(services_, std::move(start));
    case StartBranch::galleryDl: co_return co_await GalleryDownloadRun::start(services_, std::move(start));
    case StartBranch::subtitle: co_return co_await SubtitleOnlyDownloadRun::start(services_, std::move(start));
  }
  // Catches a branch value outside the three cases and treats it as yt-dlp.
  co_return co_await YtDlpDownloadRun::start(services_, std::move(start));
}

}  // namespace app::downloads
