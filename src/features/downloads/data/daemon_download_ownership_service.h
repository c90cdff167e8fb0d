#pragma once

// Hands direct downloads to the native download daemon and keeps each download row bound to
// exactly one daemon job through its ownership record (download_engine_links). Commands carry a
// receipt naming the job revision they expect; the daemon's snapshots are projected back into the
// rows, one projection at a time, and only while the stored revision still matches.
//
// Call dispose() and wait for it before destroying the service.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/queries/download_queries.h"
#include "core/database/queries/engine_link_queries.h"
#include "core/errors/result.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/engines/public/native/download_native_data_source.h"

#include <QCoro/QCoroTask>
#endif

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace app::downloads {

class DaemonDownloadOwnershipService final : public QObject {
  Q_OBJECT

 public:
  struct Timings {
    // Long-poll bound of each projection read.
    std::chrono::milliseconds projectionWait{25000};
    // How long a library delete waits for the daemon to let go of the job.
    std::chrono::milliseconds removalDeadline{10000};
    std::chrono::milliseconds removalPollWait{500};
  };

  // A command is sent at most this often when the daemon answers "revisionConflict".
  static constexpr int kMaxCommandAttempts = 3;

  DaemonDownloadOwnershipService(database::AppDatabase& db, const engines::DownloadNativeDataSource& nativeDataSource,
                                 Timings timings, QObject* parent = nullptr);
  DaemonDownloadOwnershipService(database::AppDatabase& db, const engines::DownloadNativeDataSource& nativeDataSource,
                                 QObject* parent = nullptr);
  ~DaemonDownloadOwnershipService() override;

  // Starts, once, projecting the daemon's snapshots into download rows.
  void startProjection();
  // Applies one snapshot; answers how many jobs were projected.
  QCoro::Task<core::Result<int>> reconcileProjection(engines::NativeDownloadDaemonProjection projection);

  // Prepares the ownership record for `commandId` (the same command may claim again), creates the
  // daemon job, binds the record to it and writes the job's state into the row.
  QCoro::Task<core::Result<engines::NativeDownloadDaemonCreateOutcome>> claimAndCreateDirectJob(
      QString commandId, qint64 downloadId, std::optional<QString> browserIntentId, QString targetPath, QString url);

  QCoro::Task<core::Result<engines::NativeDownloadDaemonCommandOutcome>> pause(qint64 downloadId);
  QCoro::Task<core::Result<engines::NativeDownloadDaemonCommandOutcome>> resume(qint64 downloadId);
  QCoro::Task<core::Result<engines::NativeDownloadDaemonCommandOutcome>> cancel(qint64 downloadId);
  QCoro::Task<core::Result<engines::NativeDownloadDaemonCommandOutcome>> retry(qint64 downloadId);
  QCoro::Task<core::Result<engines::NativeDownloadDaemonCommandOutcome>> remove(qint64 downloadId);
  // 10 low, 50 normal, 90 high.
  QCoro::Task<core::Result<engines::NativeDownloadDaemonCommandOutcome>> setPriority(qint64 downloadId, quint32 priority);

  // Waits until the daemon has let go of the download's job (cancelling a running job once and
  // removing a settled one); fails after the removal deadline (10 s).
  QCoro::Task<core::Result<void>> removeForLibraryDelete(qint64 downloadId);

  // Stops projecting and waits until the projection in hand has been applied (and, for up to a
  // second, until the daemon read in flight has come back).
  QCoro::Task<> dispose();

  // The download status a daemon state projects to; nothing for a state the table does not know.
  static std::optional<QString> downloadStatusForDaemonState(const QString& state);
  // The id of a later command: "vrx-<word>-<job id>-r<revision>". The same command against the
  // same revision always has the same id, so the daemon can tell a repeat.
  static QString commandReceipt(const QString& word, const QString& jobId, qint64 revision);
  // The stored error text of a failed job: "<download error code>:<detail>".
  static QString storedErrorForDaemonFailure(const std::optional<QString>& errorCode);

 Q_SIGNALS:
  // After each projection of the daemon watch was applied (or failed to apply).
  void projectionApplied();

 private:
  struct SpeedSample {
    qint64 bytes = 0;
    qint64 epochMs = 0;
  };
  using Send = std::function<QCoro::Task<core::Result<engines::NativeDownloadDaemonCommandOutcome>>(QString commandId,
                                                                                         qint64 revision,
                                                                                         QString jobId)>;

  QCoro::Task<core::Result<engines::NativeDownloadDaemonCommandOutcome>> command(qint64 downloadId, QString word, Send send);
  // A command that names only the job: pause, resume, cancel, retry, remove.
  using JobCall = QCoro::Task<core::Result<engines::NativeDownloadDaemonCommandOutcome>> (engines::DownloadNativeDataSource::*)(
      QString commandId, qint64 expectedRevision, QString jobId) const;
  QCoro::Task<core::Result<engines::NativeDownloadDaemonCommandOutcome>> jobCommand(qint64 downloadId, QString word, JobCall call);
  // Records an accepted command's revision; false when the record has moved to something else.
  QCoro::Task<core::Result<bool>> recordCommandAnswer(database::DownloadEngineLink record, qint64 revision);
  QCoro::Task<core::Result<bool>> confirmOwnership(QString commandId, QString jobId, qint64 revision);
  QCoro::Task<core::Result<bool>> projectJob(engines::NativeDownloadDaemonJob job);
  QCoro::Task<core::Result<std::optional<database::DownloadEngineLink>>> importBrowserJob(engines::NativeDownloadDaemonJob job);
  QCoro::Task<> drain();

  database::GeneratedAppDatabase& db_;
  const engines::DownloadNativeDataSource& native_;
  Timings timings_;
  database::EngineLinkQueries links_;
  database::DownloadQueries downloads_;
  // Snapshots reach the rows through the download data source, like every other row write.
  DownloadLocalDataSource rows_;
  bool started_ = false;
  bool disposed_ = false;
  QPointer<engines::NativeDaemonProjectionWatch> watch_;
  std::deque<engines::NativeDownloadDaemonProjection> pending_;
  bool applying_ = false;
  QHash<QString, SpeedSample> speedSamples_;
};

}  // namespace app::downloads
