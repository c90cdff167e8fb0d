#pragma once

// Frees the disk a download filled: a row that failed for a full disk keeps its partial files in
// its work folder, which holds the space until the row is deleted. Only the engine's own work
// folders of that download go (never a link, never a folder named for another download or outside
// the engine's roots); the row stays failed, and its next retry starts the transfer afresh.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QtGlobal>

#include <memory>

namespace app::engines {
class YtDlpDataSource;
}

namespace app::downloads {

class DownloadLocalDataSource;

class DiskFullPartialRelease final {
 public:
  struct Dependencies {
    std::shared_ptr<DownloadLocalDataSource> localDataSource;
    // Absent: only a direct transfer's workspace beside the save folder is recognised.
    std::shared_ptr<engines::YtDlpDataSource> ytDlpDataSource;
  };

  explicit DiskFullPartialRelease(Dependencies dependencies);
  Q_DISABLE_COPY_MOVE(DiskFullPartialRelease)

  // The bytes of the files that went. A download error when the row is not a full-disk failure;
  // a storage error when a work folder of its own could not be removed.
  QCoro::Task<core::Result<qint64>> freePartials(qint64 id);

 private:
  Dependencies deps_;
};

}  // namespace app::downloads
