#pragma once

// What the download lists do to many downloads at once (pause, resume, delete, move, rename), the
// clear actions of the history and home screens, and the rows that record failed link analyses.
// Every bulk command runs the single command one download after another, each awaited, so one
// failure never stops the rest; eligibility is decided once, from the state at the start.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/domain/services/batch_file_operations_service.h"
#include "features/downloads/public/queue/downloads_state.h"
#include "features/downloads/records/download_error_code.h"
#include "features/settings/public/domain/settings_state.h"

#include <QtCore/QSet>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace app::media_output {
class DownloadThumbnailService;
}

namespace app::downloads {

class DownloadFailureReporting;
class DownloadRepository;

class DownloadBulkOperations final : public std::enable_shared_from_this<DownloadBulkOperations> {
public:
  // The single commands a bulk command runs one after another.
  struct Single {
    std::function<QCoro::Task<bool>(qint64 id)> pause;
    std::function<QCoro::Task<bool>(qint64 id)> resume;
    std::function<QCoro::Task<bool>(qint64 id, bool completedOnly, bool deleteFile)> deleteEntry;
    std::function<void(qint64 id)> invalidateRecovery;
    std::function<QCoro::Task<std::optional<DownloadEntity>>(qint64 id)> readRow;
    std::function<void(qint64 id)> clearWatchProgress;
  };
  // The notifier's state as the bulk commands see it.
  struct Board {
    std::function<const DownloadsState&()> state;
    std::function<void(DownloadsState next)> publish;
  };
  struct Dependencies {
    std::shared_ptr<DownloadRepository> repository;
    // None: no local thumbnails are deleted.
    std::shared_ptr<media_output::DownloadThumbnailService> thumbnails;
    // Moves and renames the files of a selection; none: every such request fails.
    std::shared_ptr<BatchFileOperationsService> batchFiles;
    // The local failure record of extraction failures; none: not recorded.
    std::shared_ptr<DownloadFailureReporting> failureReports;
    // Origin of the video platform's thumbnail images, for extraction failure rows without one.
    QString thumbnailOrigin = QStringLiteral("https://i.ytimg.com");
    // The download folder of new extraction failure rows.
    std::function<settings::SettingsState()> settings;
    Board board;
    Single single;
  };

  static std::shared_ptr<DownloadBulkOperations> create(Dependencies dependencies);
  DownloadBulkOperations(const DownloadBulkOperations&) = delete;
  DownloadBulkOperations& operator=(const DownloadBulkOperations&) = delete;

  // Nothing more is published; a clean-up under way stops.
  void dispose() { disposed_ = true; }

  // Over the downloading rows among `ids` (one-shot browser POSTs excepted), in list order:
  // (paused, not paused); ids that were not eligible count in neither.
  QCoro::Task<std::pair<int, int>> bulkPause(QList<qint64> ids);
  QCoro::Task<QSet<qint64>> bulkPauseAcceptedIds(QList<qint64> ids);
  // Pauses each of `ids` in turn whether the list shows it or not (the caller picked them from
  // the stored rows); answers the ids whose pause was accepted.
  QCoro::Task<QSet<qint64>> pauseEachAcceptedIds(QList<qint64> ids);
  // The same over the paused rows; failed rows are not resumed here.
  QCoro::Task<std::pair<int, int>> bulkResume(QList<qint64> ids);
  QCoro::Task<QSet<qint64>> bulkResumeAcceptedIds(QList<qint64> ids);
  // One after the other in the given order; the state shows the first failure only.
  QCoro::Task<BatchResult> bulkDelete(QList<qint64> ids, bool deleteFiles);
  QCoro::Task<QSet<qint64>> bulkDeleteAcceptedIds(QList<qint64> ids, bool deleteFiles);
  // The state shows every failure, joined with "; ".
  QCoro::Task<BatchResult> bulkMove(QList<qint64> ids, QString folder);
  QCoro::Task<BatchResult> bulkRename(QList<qint64> ids, QString pattern);
  // The number of rows removed (or hidden, without files); none on failure. Rows waiting for a
  // slot stay.
  QCoro::Task<std::optional<qint64>> deleteFailedDownloads(bool deleteFiles = false);
  QCoro::Task<std::optional<qint64>> deleteCompletedDownloads(bool deleteFiles = false);
  // Hides the completed rows among `ids` whose files are gone; a row whose file is back loses
  // its missing flag instead. Answers how many were hidden.
  QCoro::Task<int> deleteOrphanedDownloads(QSet<qint64> ids);
  // A failed analysis of `link` as a failed row of its own (reused for the same link); none when
  // it could not be stored.
  QCoro::Task<std::optional<DownloadEntity>> recordExtractionFailure(QString failure, std::optional<QString> thumbnail,
                                                                     std::optional<QString> title,
                                                                     std::optional<QString> uploader, QString link);
  // Gives every extraction failure row of `link` what a later preview found.
  QCoro::Task<void> enrichFailedExtractionMetadata(std::optional<QString> thumbnail, std::optional<QString> title,
                                                   std::optional<QString> uploader, QString link);

private:
  explicit DownloadBulkOperations(Dependencies dependencies);
  const DownloadsState& state() const { return deps_.board.state(); }
  void publish(DownloadsState next);
  void publishCommandError(const QString& message);
  QCoro::Task<std::pair<QSet<qint64>, BatchResult>> bulkDeleteWithResult(QList<qint64> ids, bool deleteFiles);
  QList<qint64> eligibleIds(const QList<qint64>& ids, DownloadStatus status) const;
  void recordExtractionFacts(const DownloadEntity& row, DownloadErrorCode code);
  QCoro::Task<QSet<qint64>> remainingDownloadIds();

  Dependencies deps_;
  bool disposed_ = false;
};

}  // namespace app::downloads
