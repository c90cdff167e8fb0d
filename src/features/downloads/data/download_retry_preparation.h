#pragma once

// What happens to a stored row before a retry runs: the retry budget and its reset, the back-off,
// the checkpoint and workspace the run continues from, the disk preflight of a full restart, the
// request context of the first run, and the guarded claim of the row. The dispatch to an engine
// happens afterwards, outside this class.

#include "core/utils/task_forward.h"
#include "features/downloads/public/data/retry_request_context.h"
#include "features/downloads/data/services/remote_media_size.h"
#include "features/downloads/public/domain/retry_download_plan.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/download_status.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::engines {
class YtDlpDataSource;
}

namespace app::downloads {

class DaemonDownloadOwnershipService;
class DownloadLocalDataSource;
struct RetryDownloadOptions;

namespace ports {
class BrowserDirectRequestVault;
class BrowserRecipeRestorer;
class VaultDirectDownloadAdmission;
}  // namespace ports

// The row's temp folder, else the yt-dlp durable workspace, holds media-output checkpoint state.
QCoro::Task<bool> hasRetainedMediaCheckpoint(const DownloadEntity& row, const engines::YtDlpDataSource* ytDlpDataSource,
                                             const std::function<QCoro::Task<bool>(QString)>& checkpointHasState);

class DownloadRetryPreparation final {
 public:
  // The dependencies come in two parts; `Dependencies` joins them.
  struct Sources {
    std::shared_ptr<DownloadLocalDataSource> localDataSource;
    std::shared_ptr<engines::YtDlpDataSource> ytDlpDataSource;
    std::shared_ptr<ports::VaultDirectDownloadAdmission> vaultAdmission;
    // Absent unless the daemon direct engine is enabled.
    std::shared_ptr<DaemonDownloadOwnershipService> daemonOwnership;
    // Restores the browser hand-off of a retried download; none: the stored direct-request context
    // or the source page stands in.
    std::shared_ptr<ports::BrowserRecipeRestorer> browserRecipeRestorer;
    std::shared_ptr<ports::BrowserDirectRequestVault> directRequestVault;
    // Whether a folder holds media-output checkpoint state; none: it never does.
    std::function<QCoro::Task<bool>(QString folder)> mediaCheckpointHasState;
  };
  // The room a full restart needs.
  struct DiskRoom {
    std::function<QCoro::Task<std::optional<bool>>(QString path, qint64 requiredBytes)> diskSpaceProbe;
    // The server's size of a link's media when the row knows none, asked with what the retry
    // sends; nothing when it cannot tell.
    std::function<QCoro::Task<std::optional<qint64>>(QString url, RemoteMediaSize::RequestContext context)> remoteMediaBytes;
    // The system temp folder a full restart needs room in; empty: QDir::tempPath().
    QString systemTempFolder;
  };
  // Steps of the repository; they throw.
  struct RepositorySteps {
    std::function<QCoro::Task<DownloadEntity>(qint64 id)> requireDownload;
    // Refuses a resume or retry that would start a new capture over a savable live one.
    std::function<QCoro::Task<void>(const DownloadEntity& row)> liveResumeGuard;
    // A gallery pause of the row is under way.
    std::function<bool(qint64 id)> isGalleryPausing;
  };
  struct Dependencies : Sources, DiskRoom, RepositorySteps {};

  // What the preparation found, handed to the dispatch.
  struct Prepared {
    DownloadEntity row;
    DownloadStatus statusAtStart = DownloadStatus::pending;
    qint64 retryCount = 0;
    std::optional<QString> workingFolder;
    bool hasCheckpoint = false;
    std::optional<RetryDownloadPlan> plan;
    std::optional<RetryRequestContext> requestContext;
    bool daemonOwned = false;
  };

  explicit DownloadRetryPreparation(Dependencies dependencies);
  ~DownloadRetryPreparation();
  Q_DISABLE_COPY_MOVE(DownloadRetryPreparation)

  // Prepares the stored row and moves it to downloading; none when there is nothing left to
  // start. Throws the refusals (complete, one-shot, budget spent, no room, ...), after failing the
  // row where the refusal is the row's.
  QCoro::Task<std::optional<Prepared>> prepare(qint64 id, bool applyRetryBackoff,
                                               bool consumeRetryAttempt, std::optional<RetryDownloadPlan> plan,
                                               RetryDownloadOptions options);

 private:
  // Throws "Not enough disk space to retry this download" (and fails the row) when a full restart
  // would not fit in the save folder or twice over in the system temp folder.
  QCoro::Task<void> guardYtdlpFullRestartDiskSpace(const DownloadEntity& row, const Prepared& preparation);
  QCoro::Task<void> resetOrphanedHlsForRestart(qint64 id, QString workingFolder);
  // Restores the request context of the first run into `prepared` (plan and Referer context).
  QCoro::Task<void> restoreRequestContext(const DownloadEntity& row, Prepared& prepared, bool browserRecipeFallback);

  Dependencies deps_;
};

}  // namespace app::downloads
