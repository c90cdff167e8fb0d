/*
 * Builds the sweeper of download workspaces and gives it callbacks that read the download table.
 * One callback lists the jobs, one reads a single row again to confirm a job, one logs the
 * outcome, and the last goes through the folders that no job covers. The callbacks share ownership
 * of the data source, so it lives as long as they do. Rows can change between any two awaited
 * steps, which is why they are read again before something is removed.
 */
#include "features/downloads/data/workspace_retention.h"

#include "core/logging/app_logger.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/records/download_status.h"
#include "features/engines/public/ytdlp/ytdlp_workspace.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QList>

#include <optional>
#include <utility>

namespace app::downloads {

namespace {

bool retentionIdleStatus(const QString& stored) {
  static const QList<DownloadStatus> idle{DownloadStatus::pending,   DownloadStatus::queued,
                                          DownloadStatus::paused,    DownloadStatus::failed,
                                          DownloadStatus::cancelled, DownloadStatus::waitingForNetwork,
                                          DownloadStatus::completed};
  // A status missing from this list counts as active, so a newly added one protects its workspace
  // until it is listed here.
  return idle.contains(DownloadStatuses::fromDbString(stored));
}

// Whether the leftover pass may take the folder of the download: its row is gone, or completed
// and not in the vault. Nothing when the row cannot be read.
QCoro::Task<std::optional<bool>> retentionLeftoverOwnerDone(std::shared_ptr<DownloadLocalDataSource> downloads, qint64 id) {
  core::Result<std::optional<database::Download>> found = co_await downloads->getDownloadById(id);
  // A read error must stay apart from a missing row: taken for one, it would give up the folder of
  // a download that still exists.
  if (found.isFailure()) co_return std::nullopt;
  // A success without a row: the download was deleted.
  const std::optional<database::Download> row = found.dataOrNull();
  // A missing row answers true before anything is dereferenced. A completed row outside the vault
  // is true as well; a paused row, or a completed one in the vault, is false.
  co_return !row || (!row->isVaulted && DownloadStatuses::fromDbString(row->status) == DownloadStatus::completed);
}

// A kill between a download's completion and the removal of its workspace (or during that
// removal, which may have taken the journal first) leaves folders no checkpoint pass will visit.
QCoro::Task<void> retentionSweepLeftovers(std::shared_ptr<DownloadLocalDataSource> downloads, engines::YtDlpWorkspace workspace,
                                          media_output::MediaRetentionReport& report) {
  // The one step here that adds to reclaimedBytes; folders removed in the loop below are logged
  // one by one instead.
  report.reclaimedBytes += co_await workspace.removeDiscarded();
  for (const engines::YtDlpWorkspace::DownloadFolder& folder : co_await workspace.downloadFolders()) {
    const std::optional<bool> done = co_await retentionLeftoverOwnerDone(downloads, folder.downloadId);
    if (!done) {
      // The folder stays, and the report is marked so that it is logged even when no bytes were
      // reclaimed.
      report.complete = false;
      continue;
    }
    if (!*done) continue;
    bool discarded = false;
    if (engines::hasMediaCheckpointState(folder.path)) {
      // Retired under its lease, and only when it records a finished delivery.
      discarded = co_await workspace.discardFinishedCheckpoint(folder.downloadId, folder.path);
    } else {
      // Asked again right before the folder goes: a download started again meanwhile keeps it.
      const std::optional<bool> stillDone = co_await retentionLeftoverOwnerDone(downloads, folder.downloadId);
      // An unreadable row counts as "not done" this time, so the folder is kept.
      if (stillDone.value_or(false)) discarded = co_await workspace.discardTempDownload(folder.downloadId, folder.path);
    }
    // Covers a checkpoint that was not discarded as well as a download that became active again;
    // neither marks the report incomplete.
    if (!discarded) continue;
    core::appLogger.info(QStringLiteral("Media temp maintenance: removed the leftover workspace of download #%1").arg(folder.downloadId));
    core::Result<std::optional<database::Download>> row = co_await downloads->getDownloadById(folder.downloadId);
    const std::optional<database::Download> current = row.dataOrNull();
    // Only a row that still points at the removed folder is cleared. One that was given another
    // folder meanwhile keeps it, and a deleted row has nothing to clear.
    if (current && current->tempDirPath == folder.path) {
      // The result is dropped on purpose: the folder is already gone, and the loop goes on to the
      // next one either way.
      static_cast<void>(co_await downloads->fields().updateTempDirPath(folder.downloadId, std::nullopt));
    }
  }
}

}  // namespace

std::unique_ptr<media_output::MediaOutputRetention> mediaOutputRetentionProvider(std::shared_ptr<DownloadLocalDataSource> downloads,
                                                                   QString workspaceRoot) {
  auto loadJobs = [downloads]() -> QCoro::Task<QList<media_output::MediaRetentionJob>> {
    // The captured pointer lives in the lambda object, not in the coroutine frame, so it is used
    // before the first suspension and not after it.
    core::Result<DownloadLocalDataSource::Rows> rows = co_await downloads->getDownloadsWithTempDir();
    QList<media_output::MediaRetentionJob> jobs;
    // A failed read throws out of the task here and does not pass for an empty list of jobs.
    for (const database::Download& row : std::move(rows).dataOrThrow()) {
      if (!row.tempDirPath || row.tempDirPath->isEmpty() || row.isVaulted) continue;
      // Folder and update time are the snapshot that isEligible later compares with the row. The
      // fourth value is the active flag: false for a paused row, true for a status outside the
      // idle list.
      jobs.append({row.id, *row.tempDirPath, row.updatedAt, !retentionIdleStatus(row.status), std::nullopt});
    }
    co_return jobs;
  };
  auto isEligible = [downloads](media_output::MediaRetentionJob job) -> QCoro::Task<bool> {
    core::Result<std::optional<database::Download>> found = co_await downloads->getDownloadById(job.downloadId);
    const std::optional<database::Download> row = found.dataOrNull();
    // The update time must match exactly: a job listed at 10:00 is turned down if its row was
    // written at 10:01, even when status and folder are the same.
    co_return row && !row->isVaulted && retentionIdleStatus(row->status) && row->tempDirPath == job.workspace &&
        row->updatedAt == job.updatedAt;
  };
  auto onReport = [](const media_output::MediaRetentionReport& report) {
    // A complete pass that reclaimed nothing logs nothing.
    if (report.reclaimedBytes > 0 || !report.complete) {
      core::appLogger.info(QStringLiteral("Media temp maintenance: reclaimed %1 bytes; protected/unresolved jobs=%2; complete=%3")
                               .arg(report.reclaimedBytes)
                               .arg(report.unresolvedJobs)
                               .arg(report.complete ? QStringLiteral("true") : QStringLiteral("false")));
    }
  };
  const engines::YtDlpWorkspace workspace(workspaceRoot.isEmpty() ? engines::YtDlpWorkspace::defaultRootPath() : workspaceRoot);
  auto sweepLeftovers = [downloads, workspace](media_output::MediaRetentionReport& report) {
    // A plain lambda, not a coroutine: source and workspace are copied into the parameters of the
    // called task, whose frame keeps them across its many suspensions.
    return retentionSweepLeftovers(downloads, workspace, report);
  };
  auto retention = std::make_unique<media_output::MediaOutputRetention>(std::move(loadJobs), std::move(isEligible),
                                                          media_output::MediaOutputRetention::kDefaultRetainedBytesBudget, std::move(onReport),
                                                          [] { return QDateTime::currentDateTime(); },
                                                          std::move(sweepLeftovers));
  retention->start();
  return retention;
}

}  // namespace app::downloads
