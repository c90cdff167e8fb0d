#pragma once

// Start-up recovery: rows left active by the previous run of the app (a crash, a forced quit, a
// power loss) are brought into a state the queue can act on, before the queue starts anything.

#include "core/utils/task_forward.h"
#include "features/downloads/public/data/download_local_data_source.h"

#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::engines {
class YtDlpDataSource;
}

namespace app::downloads {

struct DownloadEntity;

namespace ports {
class BrowserDirectRequestVault;
}

class DownloadStartupRecovery final {
 public:
  struct Dependencies {
    std::shared_ptr<DownloadLocalDataSource> localDataSource;
    // Absent: no yt-dlp workspace to reconcile or clean.
    std::shared_ptr<engines::YtDlpDataSource> ytDlpDataSource;
    std::shared_ptr<ports::BrowserDirectRequestVault> directRequestVault;
    // The daemon's projection owns a row it has a link for; throws a database failure.
    std::function<QCoro::Task<bool>(qint64 id)> isDaemonOwned;
    // The row's working folder holds media-output checkpoint state.
    std::function<QCoro::Task<bool>(const DownloadEntity& row)> hasRetainedMediaCheckpoint;
    // Completes a row that is still active; true when this call completed it.
    std::function<QCoro::Task<bool>(qint64 id, qint64 bytes, QString filename, DownloadEntity snapshot)>
        completeIfActive;
    // Forgets the browser's secrets of a row that will not run again.
    std::function<QCoro::Task<void>(std::optional<QString> browserIntentId, qint64 id)> deleteBrowserSecrets;
  };

  explicit DownloadStartupRecovery(Dependencies dependencies);
  ~DownloadStartupRecovery();
  Q_DISABLE_COPY_MOVE(DownloadStartupRecovery)

  // The whole pass; the count of rows it made ready to run again. Throws when the work list
  // cannot be read; a row that fails is logged and left for the next launch.
  QCoro::Task<qint64> run();

 private:
  struct CheckpointAnswer {
    bool applicable = false;
    qint64 checkpointBytes = 0;
    bool valid = true;
  };
  // One row of the work list; true when it counts.
  QCoro::Task<bool> recoverRow(qint64 id);
  QCoro::Task<bool> recoverConversion(const database::Download& row);
  QCoro::Task<bool> recoverTransfer(const database::Download& row);
  QCoro::Task<void> cancelHiddenDownload(const database::Download& row);
  QCoro::Task<CheckpointAnswer> reconcileYouTubeCheckpoint(qint64 id, std::optional<QString> tempFolder);
  QCoro::Task<QSet<QString>> protectedYouTubeTempFolders(const DownloadLocalDataSource::Rows& activeRows);
  QCoro::Task<void> clearDanglingTempPaths();
  // Completed yt-dlp rows whose workspace journal lacks its durable delivery go back to the queue.
  QCoro::Task<qint64> recheckUndurableDeliveries();
  // Finishes a move into the save folder that a YouTube promotion receipt journals; whether the
  // row completed.
  QCoro::Task<bool> finishYouTubePromotion(const database::Download& row);
  // A failed YouTube download whose folder keeps intact checkpoints for a later retry.
  QCoro::Task<bool> holdsRecoverableYouTubeData(const database::Download& row);
  // The engine kill switch that stops granting an extra run to interrupted downloads.
  bool requeueSwitchOn() const;
  // Gallery plans: whether the row's plan reads as one, and whether it replays a media conversion.
  static bool hasReadableGalleryPlan(const database::Download& row);
  static bool galleryPlanReplaysMediaOutput(const database::Download& row);

  Dependencies deps_;
};

}  // namespace app::downloads
