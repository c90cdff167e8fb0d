#pragma once

// The start branches of the app: a decided start goes to the yt-dlp run, the gallery-dl run or
// the subtitle-only run, each of which creates the record, admits or parks it and starts its
// engine without waiting for the download.

#include "features/downloads/public/domain/usecases/start_download_usecase.h"

#include <memory>

namespace app::downloads {

struct StartRunServices;

class EngineStartBranches final : public StartDownloadBranches {
 public:
  explicit EngineStartBranches(StartRunServices services);
  QCoro::Task<core::Result<DownloadEntity>> start(DecidedDownloadStart start) override;

 private:
  std::shared_ptr<const StartRunServices> services_;
};

}  // namespace app::downloads
